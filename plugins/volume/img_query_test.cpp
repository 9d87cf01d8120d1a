// The server image queries over the in-memory API calls: the handle and
// version checks, the query block sent, the response record decoded, and
// the ends of a query and of a restore's get.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugins/volume/img_query.h"
#include "plugins/volume/img_utilities.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

// Drives each image query call through a stack block, so a test states just the handle, version or
// kind it varies. The in-memory API supplies queued answers and records the blocks it was sent.
class ServerQuery : public volume_test::VolumeCase {
 protected:
  // Fills every field that the block checks later compare, each with a distinct value, so two
  // swapped fields would show up in an expectation.
  piImgBeginQueryIn request(uint32_t handle, int32_t type) {
    piImgBeginQueryIn in{};
    in.stVersion = 3;
    in.handle = handle;
    in.queryKind = type;
    strcpy(in.fsName, "/export/data");
    strcpy(in.virtualFsName, "/fs");
    in.objType = 6;
    in.objState = 1;
    strcpy(in.owner, "root");
    in.pitYear = 2026;
    in.pitMonth = 12;
    in.pitDay = 29;
    in.pitHour = 18;
    in.pitMinute = 5;
    in.pitSecond = 7;
    in.tocSetToken = 77;
    in.fsID = 88;
    return in;
  }
  // Takes the block by value, so one test can change a field of its own copy and send it again
  // without touching the first.
  int16_t begin(piImgBeginQueryIn in) {
    piImgBeginQueryOut out{};
    return piImgBeginQuery(&in, &out);
  }
  int16_t next(uint32_t handle, piImgGetQueryRespOut* out, uint16_t version = 1) {
    piImgGetQueryRespIn in{version, handle};
    // Cleared before each call, so a field left over from an earlier answer can't satisfy an
    // expectation on the next one.
    memset(out, 0, sizeof *out);
    return piImgGetQueryResp(&in, out);
  }
  int16_t end(uint32_t handle, uint16_t version = 1) {
    piImgEndQueryIn in{version, handle};
    piImgEndQueryOut out{};
    return piImgEndQuery(&in, &out);
  }
  // Queues one answer behind those already waiting; a test that needs several responses calls this
  // once for each, in the order they are to be handed out.
  void answer(int16_t rc, const kvdQryRespBackupData& resp = {}) {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().answers.push_back({rc, resp});
  }
};

TEST_F(ServerQuery, VersionsAndHandlesAreChecked) {
  initialise();
  uint32_t handle = open();
  piImgBeginQueryIn in = request(handle, 1);
  // Version 3 is accepted in the other tests and 4 is refused with 4105. The later calls show that
  // a get or an end block is already refused at version 2.
  in.stVersion = 4;
  EXPECT_EQ(begin(in), 4105);
  in = request(0, 1);
  EXPECT_EQ(begin(in), 4106);
  EXPECT_TRUE(fake_api::traced("piImgBeginQuery(): Invalid imgHandle.  imgHandle = 0."));
  in = request(handle + 5, 1);
  // A non-zero handle that was not opened gives the same 4106 as handle 0, but only the zero case
  // is checked for its trace text.
  EXPECT_EQ(begin(in), 4106);
  piImgGetQueryRespOut out;
  EXPECT_EQ(next(handle, &out, 2), 4105);
  EXPECT_EQ(next(0, &out), 4106);
  EXPECT_EQ(end(handle, 2), 4105);
  EXPECT_EQ(end(handle + 5), 4106);
}

TEST_F(ServerQuery, ABackupQuerySendsTheImageNameAndTheInputsFields) {
  initialise();
  uint32_t handle = open();
  ASSERT_EQ(begin(request(handle, 1)), 0);
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  ASSERT_EQ(fake_api::state().beginQueries.size(), 1u);
  // The high-level name is the file-system name with the image suffix added: "/export/data"
  // becomes "/export/data/KVDImage-SUN". The file-space name comes from virtualFsName, not from
  // fsName.
  const fake_api::BeginQueryCall& call = fake_api::state().beginQueries[0];
  EXPECT_EQ(call.type, 1u);
  EXPECT_EQ(call.stVersion, 3);
  EXPECT_STREQ(call.name.fs, "/fs");
  EXPECT_STREQ(call.name.hl, "/export/data/KVDImage-SUN");
  EXPECT_STREQ(call.name.ll, "/FULL");
  EXPECT_EQ(call.name.objType, 6);
  EXPECT_EQ(call.owner, "root");
  EXPECT_EQ(call.objState, 1);
  EXPECT_EQ(call.pitDate.year, 2026);
  EXPECT_EQ(call.pitDate.month, 12);
  EXPECT_EQ(call.pitDate.second, 7);
  EXPECT_EQ(call.tocSetToken, 77u);
  EXPECT_EQ(call.fsIdInToc, 88u);
  // The control object remembers the kind of query; the calls that get a response and end the
  // query are later judged by it.
  EXPECT_EQ(imgCtrlObj(handle)->queryType, 1u);
  EXPECT_EQ(imgCtrlObj(handle)->opKind, 6);
}

TEST_F(ServerQuery, AFailedBeginPassesTheApiCodeOn) {
  initialise();
  uint32_t handle = open();
  fake_api::state().beginQueryRc = 2041;
  EXPECT_EQ(begin(request(handle, 1)), 2041);
  EXPECT_TRUE(fake_api::traced("piImgBeginQuery(): vltBeginquery() failed. rc  = 2041"));
}

// The image information record as the server keeps it, from its layout:
// version 3, static, read-only 1, ext4, 2^32 + 512 bytes, bytes 35 and 74.
kvdQryRespBackupData imageResponse() {
  kvdQryRespBackupData resp{};
  strcpy(resp.objName.fs, "/export/data");
  strcpy(resp.objName.hl, "/export/data/KVDImage-SUN");
  strcpy(resp.objName.ll, "/FULL");
  resp.objId = dsStruct64_t{3, 99};
  strcpy(resp.mcName, "STANDARD");
  resp.objState = 1;
  resp.insDate = vltDate{2026, 12, 1, 10, 20, 30};
  resp.sizeEstimate = dsStruct64_t{0, 777};
  // Numbers in the record run high byte first: 00 00 00 34 is 52, which the output names "EXT4",
  // and the last eight bytes give a high word of 1 and a low word of 512. Bytes not listed are
  // zero.
  const uint8_t record[92] = {
      0x00, 0x03,                                      // version
      0x01,                                            // byte 2
      0x00, 0x00, 0x00, 0x01,                          // bytes 3-6
      0x00, 0x00, 0x00, 0x34,                          // file-system type 52
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00,  // size 2^32 + 512
  };
  memcpy(resp.objInfo, record, sizeof record);
  // Set after the copy, because the copy covers all 92 bytes and would put zeros back here.
  resp.objInfo[35] = 0x23;
  resp.objInfo[74] = 0x4A;
  resp.objInfolen = 92;
  return resp;
}

TEST_F(ServerQuery, AResponseFillsTheOutputFromTheRecord) {
  initialise();
  uint32_t handle = open();
  ASSERT_EQ(begin(request(handle, 1)), 0);
  answer(2200, imageResponse());
  piImgGetQueryRespOut out;
  // An API code of 2200 with a record reaches the caller as 4123; once no answer is queued, API
  // code 121 becomes 4122 and marks the end.
  ASSERT_EQ(next(handle, &out), 4123);
  EXPECT_EQ(out.stVersion, 2);
  EXPECT_STREQ(out.fsName, "/export/data");
  EXPECT_EQ(out.objIdHi, 3u);
  EXPECT_EQ(out.objIdLo, 99u);
  EXPECT_EQ(out.imageSizeHi, 1u);
  EXPECT_EQ(out.imageSizeLo, 512u);
  // The stored size comes from the response's own estimate, while the image size above comes from
  // the bytes of the record.
  EXPECT_EQ(out.storedSizeLo, 777u);
  EXPECT_STREQ(out.fsType, "EXT4");
  EXPECT_STREQ(out.mgmtClass, "STANDARD");
  EXPECT_EQ(out.objState, 1);
  EXPECT_EQ(out.insYear, 2026);
  EXPECT_EQ(out.insSecond, 30);
  ASSERT_EQ(out.objInfoLen, 92);
  EXPECT_EQ(out.objInfo[2], 0x01);
  EXPECT_EQ(out.objInfo[6], 0x01);
  EXPECT_EQ(out.objInfo[35], 0x23);
  EXPECT_EQ(out.objInfo[74], 0x4A);
  // The output's record bytes must still decode as the stored form, since a restore takes its
  // image information from them.
  ImgObjInfo info{};
  nfImgObjInfo record{};
  memcpy(record.bytes, out.objInfo, 92);
  GetImgObjInfo(&record, &info);
  EXPECT_EQ(info.isStatic, 1u);
  EXPECT_EQ(info.readOnly, 1u);
  {
    // The inner scope gives the state lock back before the next query call is made.
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    ASSERT_EQ(fake_api::state().nextBlocks.size(), 1u);
    EXPECT_EQ(fake_api::state().nextBlocks[0].first, 6);
    EXPECT_EQ(fake_api::state().nextBlocks[0].second, sizeof(kvdQryRespBackupData));
  }
  EXPECT_EQ(next(handle, &out), 4122);
  EXPECT_TRUE(fake_api::traced("piImgGetQueryResp(): vltGetNextQObj() Query Finish rc = 121"));
  EXPECT_EQ(end(handle), 0);
  EXPECT_EQ(fake_api::state().endQueries, 1);
}

// The restore reads an image from its group's members only when the answer
// says the image leads a group.
TEST_F(ServerQuery, TheGroupWordSaysWhetherTheImageLeadsAGroup) {
  initialise();
  uint32_t handle = open();
  ASSERT_EQ(begin(request(handle, 1)), 0);
  kvdQryRespBackupData leader = imageResponse();
  leader.isGroupLeader = 1;
  answer(2200, leader);
  // The second answer leaves the leader word at zero, so the flag must follow each response and
  // not stick from the one before.
  answer(2200, imageResponse());
  piImgGetQueryRespOut out;
  ASSERT_EQ(next(handle, &out), 4123);
  EXPECT_EQ(out.trailingFlag, 1);
  ASSERT_EQ(next(handle, &out), 4123);
  EXPECT_EQ(out.trailingFlag, 0);
  EXPECT_EQ(end(handle), 0);
}

TEST_F(ServerQuery, AnOlderRecordIsTakenWhole) {
  initialise();
  uint32_t handle = open();
  ASSERT_EQ(begin(request(handle, 5)), 0);
  ImgObjInfo old{};
  old.version = 2;
  old.fsType = 37;
  old.volSize = dsStruct64_t{0, 8192};
  kvdQryRespBackupData resp = imageResponse();
  // Copies the structure as it lies in memory, with no conversion to the high-byte-first form, and
  // sets the length to the structure's size. Type 37 must come out as "EXT3" and 8192 bytes as 0
  // and 8192.
  memcpy(resp.objInfo, &old, sizeof old);
  resp.objInfolen = sizeof old;
  answer(2200, resp);
  piImgGetQueryRespOut out;
  ASSERT_EQ(next(handle, &out), 4123);
  EXPECT_STREQ(out.fsType, "EXT3");
  EXPECT_EQ(out.imageSizeHi, 0u);
  EXPECT_EQ(out.imageSizeLo, 8192u);
}

TEST_F(ServerQuery, OtherApiCodesPassThroughAndTheQueryCanEndAfterThem) {
  initialise();
  uint32_t handle = open();
  ASSERT_EQ(begin(request(handle, 1)), 0);
  answer(2);
  piImgGetQueryRespOut out;
  EXPECT_EQ(next(handle, &out), 2);
  EXPECT_TRUE(fake_api::traced("piImgGetQueryResp(): vltGetNextQObj() failed. rc = 2"));
  // A failed get leaves the query open, so it can still be ended. The end passes 2041 on, yet the
  // query counts as over: another get gives 4120 and another end 4121.
  fake_api::state().endQueryRc = 2041;
  EXPECT_EQ(end(handle), 2041);
  EXPECT_EQ(next(handle, &out), 4120);
  EXPECT_EQ(end(handle), 4121);
}

TEST_F(ServerQuery, AJustOpenedHandleIsNotRefused) {
  initialise();
  uint32_t handle = open();
  // A fresh handle holds 10 as its query type, which the get and the end both accept: the get
  // reports the end of data and the end reaches the API once.
  ASSERT_EQ(imgCtrlObj(handle)->queryType, 10u);
  piImgGetQueryRespOut out;
  EXPECT_EQ(next(handle, &out), 4122);
  EXPECT_EQ(end(handle), 0);
  EXPECT_EQ(fake_api::state().endQueries, 1);
}

TEST_F(ServerQuery, ArchiveAndActiveQueriesPassSizedVersionedBlocks) {
  initialise();
  uint32_t handle = open();
  // Both kinds run on one handle, which shows that a finished query leaves it ready for another.
  // The response block's version and size must match the kind: 5 with the archive record, 1 with
  // the active one.
  for (int32_t type : {0, 2}) {
    ASSERT_EQ(begin(request(handle, type)), 0);
    answer(2200, imageResponse());
    piImgGetQueryRespOut out;
    EXPECT_EQ(next(handle, &out), 4123);
    EXPECT_EQ(end(handle), 0);
  }
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  const fake_api::State& s = fake_api::state();
  ASSERT_EQ(s.beginQueries.size(), 2u);
  EXPECT_EQ(s.beginQueries[0].stVersion, 1);
  EXPECT_STREQ(s.beginQueries[0].name.hl, "/export/data/KVDImage-SUN");
  EXPECT_EQ(s.beginQueries[1].stVersion, 1);
  EXPECT_STREQ(s.beginQueries[1].name.fs, "/fs");
  ASSERT_EQ(s.nextBlocks.size(), 2u);
  EXPECT_EQ(s.nextBlocks[0].first, 5);
  EXPECT_EQ(s.nextBlocks[0].second, sizeof(kvdQryRespArchiveData));
  EXPECT_EQ(s.nextBlocks[1].first, 1);
  EXPECT_EQ(s.nextBlocks[1].second, sizeof(kvdQryARespBackupData));
}

TEST_F(ServerQuery, ARestoresGetEndsWithBothGetCalls) {
  initialise();
  uint32_t handle = open();
  imgCtrlObj(handle)->queryType = 3;
  fake_api::state().endGetObjRc = 2302;
  fake_api::state().endGetDataRc = 2303;
  // Both end calls run even though the first fails, and the first failure is the one returned:
  // 2302 hides 2303, which shows only after the object end gives 0.
  EXPECT_EQ(end(handle), 2302);
  EXPECT_EQ(fake_api::state().endGetObjs, 1);
  EXPECT_EQ(fake_api::state().endGetDatas, 1);
  EXPECT_EQ(fake_api::state().endQueries, 0);
  EXPECT_TRUE(fake_api::traced("piImgEndQuery(): vltEndGetObj() failed.  rc = 2302"));
  imgCtrlObj(handle)->queryType = 3;
  fake_api::state().endGetObjRc = 0;
  EXPECT_EQ(end(handle), 2303);
  imgCtrlObj(handle)->queryType = 3;
  fake_api::state().endGetDataRc = 0;
  EXPECT_EQ(end(handle), 0);
}

TEST(ImageTypeNames, EveryRowOfTheTable) {
  // Different codes may share a name, as 20 and 28 do with "FAT" and 0 and 47 with "RAW". Code 6
  // is a gap between known codes, and the largest value lies beyond the table; both give
  // "UNKNOWN".
  const std::pair<uint32_t, const char*> rows[] = {
      {0, "RAW"},   {1, "DSRIxora"}, {2, "NFS"},   {3, "ZFX"},    {4, "AFS"},     {5, "CDROM"},
      {7, "DFS"},   {20, "FAT"},     {21, "HPFS"}, {26, "HFS"},   {27, "NTFS"},   {28, "FAT"},
      {31, "UFS"},  {32, "VXFS"},    {34, "EXT2"}, {35, "REISER"}, {36, "ZFXLX"}, {37, "EXT3"},
      {38, "XFSLX"}, {43, "UDFS"},   {44, "ZFX2"}, {47, "RAW"},   {51, "NT5CSC"}, {52, "EXT4"},
      {6, "UNKNOWN"}, {0xFFFFFFFFu, "UNKNOWN"}};
  for (const auto& [code, name] : rows) EXPECT_STREQ(imgFsTypeToString(code), name) << code;
}

}  // namespace
