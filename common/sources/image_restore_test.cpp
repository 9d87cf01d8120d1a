// Image queries and image restore against the scripted image plug-in: the
// query request, the list builders, the matching check, the restore of one
// image with its posts, the restore callback and the disk query.
#include <cstring>
#include <string>
#include <vector>

#include "common/core/linked_list.h"
#include "common/files/attrib.h"
#include "common/files/server_table_test_support.h"
#include "common/restore/restore_callback_data.h"
#include "common/sources/image_test_support.h"

namespace {

using image_test::ImageFixture;

// The record starts zeroed, so a case sets just the fields it checks. The marker defaults to 0,
// which is what the filtered disaster recovery list leaves out.
piImgGetQueryRespOut response(const char* fs, uint32_t id, int32_t drMarker = 0) {
  piImgGetQueryRespOut r{};
  r.stVersion = 2;
  strcpy(r.fsName, fs);
  r.objIdLo = id;
  r.drMarker = drMarker;
  return r;
}

// One post of the restore status callback.
struct RPost {
  int code;
  int rc;
  uint64_t value;
  double time;
  int flag;
  uint32_t fsID;
};
// The callback is a plain function, so it reaches the running case's posts through this pointer.
// ImageRestore::SetUp points it at the fixture's vector, and that has to happen before a restore
// can post.
std::vector<RPost>* rposts = nullptr;
// ImageRestore::SetUp puts this back to 140, so a case that changes the answer does not affect the
// next one.
int rAnswer = 140;

int recordRestore(int code, rCallBackData* d, void*, int rc, uint64_t value, double time, int flag) {
  // The file space id is copied at the time of the post, because the callback data is one record
  // that later posts share. A null record gives 0.
  rposts->push_back({code, rc, value, time, flag, d != nullptr ? d->fsID : 0});
  return rAnswer;
}

class ImageQuery : public ImageFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    ASSERT_NE(makeImage(), nullptr);
    ASSERT_EQ(imgOpen(image), 0);
  }
  void TearDown() override {
    delete_LinkedList(list);
    ImageFixture::TearDown();
  }
  // Walks the list from its head, which a null current item asks for, and collects the low object
  // ids. The order of the result is therefore the order of the list, and a case can compare both
  // content and order at once.
  std::vector<uint32_t> ids() {
    std::vector<uint32_t> out;
    for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n))
      out.push_back(static_cast<imgListEntry_t*>(llGetData(list, n))->resp.objIdLo);
    return out;
  }
  // Owned by the case: TearDown deletes whatever is left here. A case that deletes the list itself
  // has to set the pointer back to null.
  LinkedList_t* list = nullptr;
};

TEST_F(ImageQuery, APointInTimeListsInactiveImagesAsWell) {
  image->queryType = 1;
  image->objState = 1;
  // No point in time has been set by the case yet, so the request carries the object's own state,
  // 1. The owner "root" is the string the fixture stored in the session under 8.
  EXPECT_EQ(imgBeginQuery(image), 0);
  EXPECT_EQ(script->query.objState, 1);
  EXPECT_EQ(script->query.stVersion, 3);
  EXPECT_EQ(script->query.objType, 6);
  EXPECT_EQ(script->query.queryKind, 1);
  EXPECT_STREQ(script->query.owner, "root");
  EXPECT_STREQ(script->query.fsName, volume.c_str());
  nfDate highest;
  // The infinite date stands for "no limit": the request must look like the first one, with state
  // 1 and not 255.
  dateSetPlusInfinite(&highest);
  image->pitDate = highest;
  EXPECT_EQ(imgBeginQuery(image), 0);
  EXPECT_EQ(script->query.objState, 1) << "the highest date is no point in time";
  // A real date switches the state to 255 although the object still says 1, and the date is split
  // into the request's fields: 2026 arrives as the year and 7 as the second.
  dsDate_t when{2026, 3, 4, 5, 6, 7};
  dateDsdateToNfdate(&when, &image->pitDate);
  EXPECT_EQ(imgBeginQuery(image), 0);
  EXPECT_EQ(script->query.objState, 255);
  EXPECT_EQ(script->query.pitYear, 2026);
  EXPECT_EQ(script->query.pitSecond, 7);
}

TEST_F(ImageQuery, ListsKeepThePluginsOrderAndAnEmptyQueryIsNoFailure) {
  // The script holds no responses yet. The builder still hands back a list, an empty one, returns
  // 0 and ends the query once.
  EXPECT_EQ(imgMakeImageList(image, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(script->calls[image_slot::kEndQuery], 1);

  script->respCount = 3;
  script->resp[0] = response("/dev/a", 1);
  script->resp[1] = response("/dev/b", 2, 1);
  script->resp[2] = response("/dev/c", 3);
  // The count goes back to zero before the query is repeated, so the second list starts from
  // resp[0].
  script->calls[image_slot::kGetQueryResp] = 0;
  EXPECT_EQ(imgMakeImageList(image, &list), 0);
  EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(script->getQueryHandle, 77u);
}

// An object made for a delete never names its query kind: the list is
// still the backup query of the volume's images; a kind given stays.
TEST_F(ImageQuery, AListOfAnObjectWithoutAKindIsTheBackupQuery) {
  image->queryType = 0;
  EXPECT_EQ(imgMakeImageList(image, &list), 0);
  EXPECT_EQ(script->query.queryKind, 1);
  EXPECT_EQ(script->query.objType, 6);
  image->queryType = 2;
  EXPECT_EQ(imgMakeImageList(image, &list), 0);
  EXPECT_EQ(script->query.queryKind, 2);
}

TEST_F(ImageQuery, AFailingQueryIsEndedAndItsCodeReturned) {
  // With no responses queued, the first answer is already the failing one. The code 9 comes
  // through unchanged, and the query that had begun is still ended.
  script->lastRespRc = 9;
  EXPECT_EQ(imgMakeImageList(image, &list), 9);
  EXPECT_EQ(script->calls[image_slot::kEndQuery], 1);
  // Here the query does not even begin, and the begin code 33 is returned in place of the 9 that
  // is still set for the responses.
  script->beginQueryRc = 33;
  EXPECT_EQ(imgMakeImageList(image, &list), 33);
}

TEST_F(ImageQuery, TheDisasterRecoveryListKeepsOnlyMarkedImagesWhenFiltered) {
  script->respCount = 3;
  script->resp[0] = response("/dev/a", 1);
  script->resp[1] = response("/dev/b", 2, 1);
  script->resp[2] = response("/dev/c", 3, 1);
  // The last argument turns the filter on. Image 1 has marker 0 and is dropped, while 2 and 3 have
  // marker 1 and stay in their order.
  EXPECT_EQ(imgMakeDRList(image, &list, 1), 0);
  EXPECT_EQ(ids(), (std::vector<uint32_t>{2, 3}));
  // The first list is freed before the second is built, because the pointer is about to be reused.
  // The null keeps TearDown from deleting it twice should the next call leave it unset.
  delete_LinkedList(list);
  list = nullptr;
  script->calls[image_slot::kGetQueryResp] = 0;
  EXPECT_EQ(imgMakeDRList(image, &list, 0), 0);
  EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(ImageQuery, TheMatchingCheckTellsHowTheQueryEnded) {
  struct Case {
    int16_t lastRc;
    int32_t respCount;
    int want;
  };
  // A normal end gives 121 whether there were 0 or 2 responses, so the result does not tell if
  // anything was found. Code 2 is passed on as it is, while 57 comes back as 3.
  for (Case c : {Case{kImgRcFinished, 0, 121}, Case{kImgRcFinished, 2, 121}, Case{2, 0, 2},
                 Case{57, 0, 3}}) {
    script->lastRespRc = c.lastRc;
    script->respCount = c.respCount;
    script->calls[image_slot::kGetQueryResp] = 0;
    // The close count keeps growing over the loop, so the check is made against the value just
    // before the call: one run, one more close, whatever the outcome.
    const int closes = script->calls[image_slot::kClose];
    EXPECT_EQ(DoImageQuery(image), c.want) << c.lastRc;
    EXPECT_EQ(script->calls[image_slot::kClose], closes + 1);
    EXPECT_EQ(image->queryType, 1u);
  }
  // An open failure is not mapped like the response codes: 31 comes back as 31.
  script->openRc = 31;
  EXPECT_EQ(DoImageQuery(image), 31);
}

TEST_F(ImageQuery, ImageInformationKeepsTheLastResponse) {
  script->respCount = 2;
  script->resp[0] = response("/dev/a", 1);
  script->resp[1] = response("/dev/a", 2);
  // The object asks for 255, yet the request below carries 1 and an empty owner. This query
  // therefore does not take its state from the object, nor the owner "root" that imgBeginQuery
  // sends.
  image->objState = 255;
  // Both responses are read and the later one overwrites the earlier, so id 2 remains in the
  // object.
  EXPECT_EQ(imgGetImageInfo(image), 0);
  EXPECT_EQ(image->queryResp.objIdLo, 2u);
  EXPECT_EQ(script->query.objState, 1);
  EXPECT_STREQ(script->query.owner, "");
  script->calls[image_slot::kGetQueryResp] = 0;
  script->lastRespRc = 8;
  // Taken after the successful query, so the comparison covers the failing one alone. This differs
  // from imgMakeImageList, which does end a failed query.
  const int ends = script->calls[image_slot::kEndQuery];
  EXPECT_EQ(imgGetImageInfo(image), 8);
  EXPECT_EQ(script->calls[image_slot::kEndQuery], ends) << "a failed query is not ended";
}

TEST_F(ImageQuery, DiskQueryCopiesTheRecordAndEndsWith4122) {
  strcpy(script->disk.name, "sda");
  strcpy(script->disk.name2, "ata disk");
  script->disk.value = 5;
  int marker = 0;
  // The address of a local serves as a recognisable cursor value. The check on c2 shows that the
  // plug-in's pointer is handed through.
  script->diskCursor = &marker;
  void* c1 = nullptr;
  void* c2 = nullptr;
  char name[64], name2[128];
  unsigned value = 0;
  EXPECT_EQ(imgQueryDisk(image, &c1, &c2, name, name2, &value), 0);
  EXPECT_STREQ(name, "sda");
  EXPECT_STREQ(name2, "ata disk");
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(c1, &script->disk);
  EXPECT_EQ(c2, &marker);
  // The second call passes in the cursors left by the first. The request then shows the old first
  // cursor, the script's disk record, while the caller's copy is null once the end is reported,
  // which lets a loop stop on it.
  script->queryDiskRc = kImgRcFinished;
  EXPECT_EQ(imgQueryDisk(image, &c1, &c2, name, name2, &value), kImgRcFinished);
  EXPECT_EQ(c1, nullptr);
  EXPECT_EQ(script->diskQuery.cursor1, &script->disk);
  EXPECT_EQ(imgRecover(image, nullptr), 0);
}

class ImageWithoutDiskQuery : public ImageFixture {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which loads the plug-in named here.
    pluginFile = VLT_TEST_PI_SCRIPT_IMAGE_NO_DISK;
    ImageFixture::SetUp();
  }
};

TEST_F(ImageWithoutDiskQuery, DiskQueryGives4105) {
  ASSERT_NE(makeImage(), nullptr);
  void* c1 = nullptr;
  void* c2 = nullptr;
  unsigned value = 0;
  // The name buffers can be null here because the call gives up with 4105 before there is a record
  // to copy.
  EXPECT_EQ(imgQueryDisk(image, &c1, &c2, nullptr, nullptr, &value), 4105);
}

// ---- Restoring one image ----------------------------------------------------------

class ImageRestore : public ImageFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    rposts = &posts;
    rAnswer = 140;
    ASSERT_NE(makeImage(), nullptr);
    ASSERT_TRUE(served.open());
    table = server_table_test::newTable("NODE1");
    // File space "/dev/vol1" gets id 7, the number the posts are later expected to carry. Other
    // names are unknown to this table.
    ASSERT_EQ(served.fill(table.get(), {{"/dev/vol1", 7}}), 0);
    image->corrSTable = table.get();
    fmSetFileSpace(spec, "/dev/vol1");
    dest = fmNewFileSpec("/dev/vol2", "", "");
    image->destFileSpec = dest;
    // The response is written straight into the object, so a restore can run without a query
    // first. Its id 99 is what the get request must name.
    image->queryResp = response("/dev/vol1", 99);
    image->queryResp.storedSizeLo = 5000;
    rcb = rCallBackData{};
    rcb.attrib = &attr;
    imgSetRCallback(image, recordRestore, nullptr, &rcb);
    ASSERT_EQ(imgOpen(image), 0);
    sources::ImageCalls calls{};
    calls.isValidLVPath = [](const char*, fileSpec_t*) { return lvAnswer; };
    sources::imgSetCalls(&calls);
    lvAnswer = 0;
  }
  void TearDown() override {
    image->corrSTable = nullptr;  // the case's
    fmDeleteFileSpec(dest);
    ImageFixture::TearDown();
  }
  std::vector<int> codes() {
    std::vector<int> out;
    for (const RPost& p : posts) out.push_back(p.code);
    return out;
  }
  // Static because the lambda given to imgSetCalls captures nothing and so cannot reach a member
  // of the fixture.
  static inline int lvAnswer = 0;
  server_table_test::ServedSession served;
  server_table_test::TablePtr table;
  fileSpec_t* dest = nullptr;
  rCallBackData rcb{};
  Attrib attr{};
  std::vector<RPost> posts;
};

TEST_F(ImageRestore, OutcomesOfTheGet) {
  struct Case {
    int16_t getRc;
    int want;
    std::vector<int> codes;
    int lastRc;
  };
  // Codes 1 and 2 come before the get. Results 0 and 4130 both go on to 3 and 9, but 4130 is also
  // reported in post 3 and returned, while the closing 9 carries 0. Result 143 ends without a
  // further post. The other failure, 27, ends in a 4 that carries the code.
  const std::vector<Case> cases = {
      {0, 0, {1, 2, 3, 9}, 0},
      {4130, 4130, {1, 2, 3, 9}, 0},
      {143, 143, {1, 2}, 0},
      {27, 27, {1, 2, 4}, 27},
  };
  for (const Case& c : cases) {
    posts.clear();
    script->getRc = c.getRc;
    EXPECT_EQ(imgRestorePick(image), c.want);
    EXPECT_EQ(codes(), c.codes) << c.getRc;
    EXPECT_EQ(posts.back().rc, c.lastRc);
    if (c.getRc == 4130) {
      EXPECT_EQ(posts[2].rc, 4130);
    }
    // The stored size is announced when the image size is 0.
    EXPECT_EQ(posts[0].value, 5000u);
    // The id was looked up in the server table by the source file space, so it is in the data by
    // the second post.
    EXPECT_EQ(posts[1].fsID, 7u);
  }
  // The script keeps the last request, here the one of the 27 case. The fields checked do not
  // depend on the result of the get.
  const piImgGetIn& get = script->get;
  EXPECT_EQ(get.stVersion, 4);
  EXPECT_STREQ(get.srcFsName, "/dev/vol1");
  EXPECT_STREQ(get.destFsName, "/dev/vol2");
  EXPECT_EQ(get.xx[0], 'X');
  EXPECT_EQ(get.objIdLo, 99u);
  EXPECT_EQ(get.writeSize, 262144);
  EXPECT_EQ(get.cbKind, 1);
  EXPECT_EQ(get.destFileName, nullptr);
}

TEST_F(ImageRestore, TheImageSizeIsAnnouncedWhenKnown) {
  image->queryResp.imageSizeLo = 8000;
  EXPECT_EQ(imgRestorePick(image), 0);
  // A known image size takes precedence over the stored size: 8000 is announced although 5000 is
  // stored.
  EXPECT_EQ(posts[0].value, 8000u);
  // The stored size is in the record after the get.
  EXPECT_EQ(attr.size, 5000u);
}

TEST_F(ImageRestore, AWebOrGraphicalClientPosts38BeforeTheDataMoves) {
  // For both types the extra post comes after the 2 and before the 3; the other posts keep their
  // order.
  for (int32_t type : {7, 12}) {
    posts.clear();
    options->optSetClientType(type);
    EXPECT_EQ(imgRestorePick(image), 0);
    EXPECT_EQ(codes(), (std::vector<int>{1, 2, 38, 3, 9})) << type;
  }
}

TEST_F(ImageRestore, ABadVolumePathIsReturnedWithNothingMorePosted) {
  lvAnswer = 104;
  EXPECT_EQ(imgRestorePick(image), 104);
  EXPECT_EQ(codes(), (std::vector<int>{1, 2}));
  // The path is checked before the plug-in is asked, so a refusal leaves the get uncalled and the
  // destination untouched by it.
  EXPECT_EQ(script->calls[image_slot::kGet], 0);
  // A restore into a file does not ask.
  posts.clear();
  // lvAnswer is still 104, so the success below shows that the path check is skipped for a file.
  image->restoreToFile = 1;
  fmSetFileSpace(dest, "/tmp");
  fmSetFileName(dest, "/image.out");
  EXPECT_EQ(imgRestorePick(image), 0);
  EXPECT_NE(std::string(script->getDestFileName).find("image.out"), std::string::npos);
}

TEST_F(ImageRestore, AnUnknownSourceFileSpaceGives2AfterTheStartAlone) {
  // The lookup fails before the second post, so neither a 2 nor a closing 9 or 4 follows the
  // start.
  fmSetFileSpace(spec, "/dev/other");
  EXPECT_EQ(imgRestorePick(image), 2);
  EXPECT_EQ(codes(), (std::vector<int>{1}));
}

TEST_F(ImageRestore, WriteSizeFollowsTheTestSwitchUpToOneMebibyte) {
  struct Case {
    uint32_t value;
    int32_t want;
  };
  // The switch counts in KiB: 1024 gives 1024 * 1024 = 1048576 bytes, the largest size accepted.
  // 4096 would be 4 MiB, so it is ignored and the usual 262144 is used.
  for (Case c : {Case{1024, 1048576}, Case{4096, 262144}}) {
    TEST_IMGWRITESIZE.on = 1;
    TEST_IMGWRITESIZE.value = c.value;
    EXPECT_EQ(imgRestorePick(image), 0);
    EXPECT_EQ(script->get.writeSize, c.want);
  }
  // The switch is global and outlives the case, so it is turned off for the cases that expect the
  // usual size.
  TEST_IMGWRITESIZE.on = 0;
}

TEST_F(ImageRestore, RestoreCallbackReports) {
  static const char kText[] = "copying";
  // The steps hold just the address of this record and of the text, so both must live until the
  // restore has run.
  piImgRemoteOpReport remote{};
  remote.processId = 5;
  remote.totalBytes = 777;
  step(0, 100);
  step(1, 100);
  step(8, 0, 4321);
  step(9);
  step(9);
  step(13, 0, 0, const_cast<char*>(kText));
  step(12, 0, 0, &remote);
  step(14);
  // step has no argument for the byte counts, so the count is written into the step queued last.
  // The next step is a fresh one with 0.
  script->steps[script->stepCount - 1].bytes[0] = 64;
  step(14);  // a zero LAN-free count posts nothing
  EXPECT_EQ(imgRestorePick(image), 0);
  // The nine steps give seven posts, between the opening 1, 2 and the closing 3, 9. The 2 at index
  // 4 is a report from step 8 and carries its object size 4321, unlike the opening 2.
  EXPECT_EQ(codes(), (std::vector<int>{1, 2, 10, 37, 2, 15, 88, 47, 87, 3, 9}));
  EXPECT_EQ(posts[2].value, 100u);
  EXPECT_DOUBLE_EQ(posts[2].time, 1.0e6);
  EXPECT_EQ(posts[4].value, 4321u);
  EXPECT_EQ(posts[5].flag, 0);
  EXPECT_STREQ(rcb.msgText, kText);
  EXPECT_EQ(rcb.opNumber, 5);
  EXPECT_EQ(rcb.opCount, 777u);
  EXPECT_EQ(rcb.lfBytesSent, 64u);
}

TEST_F(ImageRestore, NoPromptSkipsTheQuestionAndAFailureReportAborts) {
  image->noPrompt = 1;
  step(1);
  step(11);
  step(0);
  // Step 1 posts no 37 because of noPrompt. Step 11 posts a 4 with -1 and asks for the abort, so
  // step 0 is not run and stepsRun stays 2. The get then returns 6, which brings the second 4.
  script->getRc = 6;
  EXPECT_EQ(imgRestorePick(image), 6);
  EXPECT_EQ(codes(), (std::vector<int>{1, 2, 4, 4}));
  EXPECT_EQ(posts[2].rc, -1);
  EXPECT_EQ(script->stepsRun, 2);
  EXPECT_EQ(script->steps[1].abortSeen, 1);
}

TEST_F(ImageRestore, TheRoutinesAnswerDecidesAbort) {
  for (int answer : {140, 0, 101}) {
    *script = imgTestScript_t{};
    // Clearing the script also wipes the handle, and the object was opened once in SetUp, so the
    // value is put back. The clearing sets the step count to 0 too, which is why steps[0] is this
    // round's step.
    script->handle = 77;
    step(10, 1);
    rAnswer = answer;
    imgRestorePick(image);
    // Of the three answers, 101 alone stops the plug-in; 0 counts as going on, just as 140 does.
    EXPECT_EQ(script->steps[0].abortSeen, answer == 101 ? 1 : 0) << answer;
  }
}

}  // namespace
