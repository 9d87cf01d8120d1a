// The NAS queries over the in-memory API: which API query each type asks
// for, how each answer reaches the front end's record, and the order rules.
#include <chrono>
#include <future>

#include "plugins/filer/nas_fixture.h"

namespace {

using nas_test::NasFixture;

template <typename T>
std::string bytesOf(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class NasQuery : public NasFixture {
 protected:
  void SetUp() override {
    NasFixture::SetUp();
    handle = open();
  }
  int16_t begin(int32_t type) {
    piNasBeginQueryIn in{};
    in.stVersion = 1;
    in.handle = handle;
    in.queryType = type;
    snprintf(in.queryName, sizeof in.queryName, "DOMAIN.NAS");
    snprintf(in.nodeName, sizeof in.nodeName, "nas1");
    snprintf(in.fsName, sizeof in.fsName, "/vol/a");
    snprintf(in.hlName, sizeof in.hlName, "/NAS");
    snprintf(in.llName, sizeof in.llName, "/IMAGE");
    in.objType = 253;
    in.objState = 1;
    in.pitDate = piNasDate_t{2026, 12, 1, 10, 20, 30};
    in.objTypeValue = 77;
    piNasVersionOut out{};
    return piNasBeginQuery(&in, &out);
  }
  int16_t next(piNasGetQueryRespOut* out) {
    piNasHandleIn in{1, handle};
    *out = piNasGetQueryRespOut{};
    return piNasGetQueryResp(&in, out);
  }
  int16_t end() {
    piNasHandleIn in{1, handle};
    piNasVersionOut out{};
    return piNasEndQuery(&in, &out);
  }
  void answer(const std::string& raw) {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().rawAnswers.push_back(raw);
  }
  uint32_t handle = 0;
};

TEST_F(NasQuery, EachTypeAsksTheApiForItsQueryWithItsBlock) {
  struct Case {
    int32_t type;
    uint32_t apiType;
    uint16_t version;
    std::string text;
  } cases[] = {{2, 3, 1, "/vol/a"},
               {7, 6, 1, "nas1"},
               {8, 8, 1, "DOMAIN.NAS"},
               {9, 11, 1, ""},
               {1, 1, 3, ""}};
  for (const Case& c : cases) {
    ASSERT_EQ(begin(c.type), 0) << c.type;
    fake_api::State s = apiState();
    ASSERT_FALSE(s.beginQueries.empty());
    const fake_api::BeginQueryCall& call = s.beginQueries.back();
    EXPECT_EQ(call.handle, 1u);
    EXPECT_EQ(call.type, c.apiType) << c.type;
    EXPECT_EQ(call.stVersion, c.version) << c.type;
    EXPECT_EQ(call.text, c.text) << c.type;
    NasCtrlObject ctrlObj = ctrl(handle);
    EXPECT_EQ(ctrlObj.opKind, 6);
    EXPECT_EQ(ctrlObj.queryType, static_cast<uint32_t>(c.type));
    if (c.type == 9 || c.type == 1) {
      EXPECT_STREQ(call.name.fs, "/vol/a");
      EXPECT_STREQ(call.name.hl, "/NAS");
      EXPECT_STREQ(call.name.ll, "/IMAGE");
      EXPECT_EQ(call.name.objType, 253);
      EXPECT_EQ(call.objState, 1);
      EXPECT_EQ(call.pitDate.year, 2026);
      EXPECT_EQ(call.pitDate.second, 30);
    }
    if (c.type == 9) {
      EXPECT_EQ(call.tocSetToken, 77u);
    }
    EXPECT_EQ(end(), 0);
  }
  // A local query asks the API for nothing.
  size_t before = apiState().beginQueries.size();
  EXPECT_EQ(begin(4), 0);
  EXPECT_EQ(apiState().beginQueries.size(), before);
  piNasGetQueryRespOut out{};
  EXPECT_EQ(next(&out), 0);
  forgetCalls();
  EXPECT_EQ(end(), 0);
  EXPECT_TRUE(nasState().calls.empty());
}

TEST_F(NasQuery, TheOptionAndFilerAnswersAreCopied) {
  ASSERT_EQ(begin(8), 0);
  char option[1282] = {};
  snprintf(option + 2, sizeof option - 2, "nas1");
  answer(std::string(option, sizeof option));
  piNasGetQueryRespOut out{};
  EXPECT_EQ(next(&out), 4123);
  EXPECT_EQ(out.stVersion, 2);
  EXPECT_EQ(out.queryType, 8);
  EXPECT_STREQ(out.optionValue, "nas1");
  EXPECT_EQ(next(&out), 4122);
  EXPECT_TRUE(fake_api::traced("piNasGetQueryResp(): vltGetNextQObj() Query Finish rc = 121"));
  EXPECT_EQ(end(), 0);

  ASSERT_EQ(begin(7), 0);
  kvdQryRespRemoteFSData fs{};
  snprintf(fs.fsName, sizeof fs.fsName, "/vol/a");
  snprintf(fs.fsType, sizeof fs.fsType, "WAFL");
  fs.occupancy = dsStruct64_t{1, 2};
  fs.capacity = dsStruct64_t{3, 4};
  answer(bytesOf(fs));
  EXPECT_EQ(next(&out), 4123);
  EXPECT_STREQ(out.fsName, "/vol/a");
  EXPECT_STREQ(out.fsType, "WAFL");
  EXPECT_EQ(out.fsOccupancyHi, 1u);
  EXPECT_EQ(out.fsOccupancyLo, 2u);
  EXPECT_EQ(out.fsCapacityHi, 3u);
  EXPECT_EQ(out.fsCapacityLo, 4u);

  std::vector<std::pair<uint16_t, uint32_t>> blocks = apiState().nextBlocks;
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], std::make_pair(uint16_t{2}, uint32_t{1282}));
  EXPECT_EQ(blocks[2], std::make_pair(uint16_t{1}, static_cast<uint32_t>(sizeof fs)));
}

TEST_F(NasQuery, AFileSpaceTypeLosesItsApiPrefixOnly) {
  struct Case {
    const char* type;
    const char* shown;
  } cases[] = {{"API:NAS", "NAS"}, {"NTFS", "NTFS"}, {"X API:WAFL", "WAFL"}, {"API:", ""}};
  for (const Case& c : cases) {
    ASSERT_EQ(begin(2), 0);
    kvdQryRespFSData fs{};
    snprintf(fs.fsName, sizeof fs.fsName, "/vol/b");
    snprintf(fs.fsType, sizeof fs.fsType, "%s", c.type);
    fs.occupancy = dsStruct64_t{0, 500};
    fs.capacity = dsStruct64_t{0, 900};
    fs.fsInfolen = 3;
    memcpy(fs.fsInfo, "inf", 3);
    fs.backCompleteDate = vltDate{2026, 11, 30, 1, 2, 3};
    answer(bytesOf(fs));
    piNasGetQueryRespOut out{};
    EXPECT_EQ(next(&out), 4123);
    EXPECT_STREQ(out.fsType, c.shown) << c.type;
    EXPECT_STREQ(out.fsName, "/vol/b");
    EXPECT_EQ(out.fsOccupancyLo, 500u);
    EXPECT_EQ(out.fsCapacityLo, 900u);
    EXPECT_EQ(out.objInfoLen, 3);
    EXPECT_EQ(memcmp(out.objInfo, "inf", 3), 0);
    EXPECT_EQ(out.fullBackupDate.year, 2026);
    EXPECT_EQ(out.fullBackupDate.day, 30);
    EXPECT_EQ(apiState().nextBlocks.back(),
              std::make_pair(uint16_t{4}, static_cast<uint32_t>(sizeof(kvdQryRespFSData))));
    EXPECT_EQ(end(), 0);
  }
}

TEST_F(NasQuery, ImageAndTocAnswersCarryTheObjectNameIdAndInformation) {
  for (int32_t type : {1, 9}) {
    ASSERT_EQ(begin(type), 0);
    kvdQryRespBackupData b{};
    snprintf(b.objName.fs, sizeof b.objName.fs, "/vol/a");
    snprintf(b.objName.hl, sizeof b.objName.hl, "/NAS");
    snprintf(b.objName.ll, sizeof b.objName.ll, "/IMAGE");
    b.objState = 1;
    b.objId = dsStruct64_t{5, 6};
    b.objInfolen = 4;
    memcpy(b.objInfo, "\x01\x02\x03\x04", 4);
    b.sizeEstimate = dsStruct64_t{0, 4096};
    answer(bytesOf(b));
    piNasGetQueryRespOut out{};
    EXPECT_EQ(next(&out), 4123) << type;
    EXPECT_EQ(out.queryType, type);
    EXPECT_STREQ(out.fsName, "/vol/a");
    EXPECT_STREQ(out.hlName, "/NAS");
    EXPECT_STREQ(out.llName, "/IMAGE");
    EXPECT_EQ(out.objState, 1);
    EXPECT_EQ(out.objIdHi, 5u);
    EXPECT_EQ(out.objIdLo, 6u);
    EXPECT_EQ(out.objInfoLen, 4);
    EXPECT_EQ(out.objInfo[3], 4);
    EXPECT_EQ(out.sizeEstimateLo, 4096u);
    EXPECT_EQ(apiState().nextBlocks.back(),
              std::make_pair(uint16_t{6}, static_cast<uint32_t>(sizeof(kvdQryRespBackupData))));
    EXPECT_EQ(end(), 0);
  }
}

TEST_F(NasQuery, InformationLongerThanTheRecordsFieldIsCutToIt) {
  ASSERT_EQ(begin(1), 0);
  kvdQryRespBackupData b{};
  b.objInfolen = 256;
  memset(b.objInfo, 'b', sizeof b.objInfo);
  answer(bytesOf(b));
  piNasGetQueryRespOut out{};
  ASSERT_EQ(next(&out), 4123);
  EXPECT_EQ(out.objInfoLen, kNasObjInfoSize);
  EXPECT_EQ(out.objInfo[kNasObjInfoSize - 1], 'b');
  EXPECT_EQ(out.sizeEstimateHi, 0u) << "the field after the information is untouched";
  EXPECT_EQ(end(), 0);
  ASSERT_EQ(begin(2), 0);
  kvdQryRespFSData fs{};
  fs.fsInfolen = 500;
  memset(fs.fsInfo, 'f', sizeof fs.fsInfo);
  answer(bytesOf(fs));
  ASSERT_EQ(next(&out), 4123);
  EXPECT_EQ(out.objInfoLen, kNasObjInfoSize);
  EXPECT_EQ(out.sizeEstimateHi, 0u);
}

TEST_F(NasQuery, ANextResponseOnAJustOpenedHandleGoesWithoutARecord) {
  piNasGetQueryRespOut out{};
  EXPECT_EQ(next(&out), 4122);
  EXPECT_EQ(apiState().nextBlocks, (std::vector<std::pair<uint16_t, uint32_t>>{{0, 0}}));
  // An end on a just-opened handle is not refused.
  EXPECT_EQ(end(), 0);
}

TEST_F(NasQuery, AfterAnEndTheNextResponseAndASecondEndAreRefused) {
  ASSERT_EQ(begin(2), 0);
  EXPECT_EQ(end(), 0);
  NasCtrlObject c = ctrl(handle);
  EXPECT_EQ(c.opKind, 8);
  EXPECT_EQ(c.queryType, 16u);
  piNasGetQueryRespOut out{};
  EXPECT_EQ(next(&out), 4120);
  EXPECT_EQ(end(), 4121);
  EXPECT_TRUE(
      fake_api::traced("piNasGetQueryResp(): piNasEndQuery() is called before piNasBeginQuery()."));
}

TEST_F(NasQuery, TheApisFailuresAreReturned) {
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().beginQueryRc = 2041;
  }
  EXPECT_EQ(begin(2), 2041);
  EXPECT_TRUE(
      fake_api::traced("piNasBeginQuery(): kvdBeginquery(qtKvdFilespace) failed. rc = 2041"));
  EXPECT_EQ(nasState().logs.back().handle, 1u) << "logged on the handle's session";
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().beginQueryRc = 0;
    fake_api::state().answers.push_back(fake_api::QueryAnswer{2033, {}});
    fake_api::state().endQueryRc = 2002;
  }
  ASSERT_EQ(begin(8), 0);
  piNasGetQueryRespOut out{};
  EXPECT_EQ(next(&out), 2033);
  EXPECT_TRUE(fake_api::traced("piNasGetQueryResp(): vltGetNextQObj() failed. rc = 2033"));
  EXPECT_EQ(end(), 2002);
  EXPECT_TRUE(fake_api::traced("nasquery(1):  piNasEndQuery(): vltEndQuery() failed.  rc = 2002"));
}

TEST_F(NasQuery, AnEndAfterARestoreGetEndsTheObjectAndTheGet) {
  ASSERT_EQ(begin(3), 0);
  piNasGetQueryRespOut out{};
  EXPECT_EQ(next(&out), 0);
  forgetCalls();
  EXPECT_EQ(end(), 0);
  EXPECT_EQ(nasState().calls, (std::vector<std::string>{"kvdEndGetObj", "vltEndGetData"}));
  ASSERT_EQ(begin(3), 0);
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::state().endGetObjRc = 2050;
  }
  EXPECT_EQ(end(), 2050);
  EXPECT_TRUE(fake_api::traced("nasquery(1):  piNasEndQuery(): vltEndGetObj() failed.  rc = 2050"));
}

TEST_F(NasQuery, AFreedSlotIsAnInvalidHandleAndLeavesTheMutexFree) {
  ASSERT_EQ(begin(2), 0);
  close(handle);
  piNasGetQueryRespOut out{};
  EXPECT_EQ(next(&out), 4106);
  EXPECT_EQ(end(), 4106);
  EXPECT_EQ(begin(2), 4106);
  // An open takes the mutex: it would wait for ever on one left held.
  auto reopened = std::async(std::launch::async, [this] { return open(); });
  ASSERT_EQ(reopened.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(reopened.get(), handle);
}

TEST_F(NasQuery, ANewerRecordIsRefused) {
  piNasBeginQueryIn in{};
  in.stVersion = 2;
  in.handle = handle;
  piNasVersionOut out{};
  EXPECT_EQ(piNasBeginQuery(&in, &out), 4105);
  piNasHandleIn h{2, handle};
  piNasGetQueryRespOut resp{};
  EXPECT_EQ(piNasGetQueryResp(&h, &resp), 4105);
  EXPECT_EQ(piNasEndQuery(&h, &out), 4105);
}

}  // namespace
