// The frame over the in-memory API calls: the query block, initialisation
// and its refusals, handles, the control object and its updates, the trace
// hook, the message callback, termination and the operations still to come.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <string>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_pending.h"
#include "plugins/volume/img_snapshot.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/img_queue.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

using volume_test::InitRecord;
using volume_test::VolumeCase;

fake_api::State& api() { return fake_api::state(); }

// The query comes before any init and creates the global object itself. Init must then take over
// that object and not make a second one, which is why the pointer is compared before and after.
TEST_F(VolumeCase, QueryBeforeInitDescribesThePluginAndInitKeepsItsGlobalObject) {
  piQueryAppIn_t in{};
  in.stVersion = 1;
  piQueryAppOut_t out;
  // The fill makes a field that piQueryApp leaves unwritten show up as 0x55 bytes, not as a lucky
  // zero.
  memset(&out, 0x55, sizeof out);
  ASSERT_EQ(piQueryApp(&in, &out), 0);
  const std::string stars(54, '*');
  EXPECT_EQ(out.stVersion, 3);
  EXPECT_STREQ(out.piName, "PIIMAGE");
  EXPECT_STREQ(out.libName, "libPiVolume.so");
  EXPECT_EQ(std::string(out.description), stars + "\nMorvane Depot Image Utility\n" + stars);
  // 54 stars, a line break, 27 characters of name, a line break and 54 stars: 54 + 1 + 27 + 1 + 54
  // = 137.
  EXPECT_EQ(strlen(out.description), 137u);
  EXPECT_EQ(out.version, 6);
  EXPECT_EQ(out.release, 1);
  EXPECT_EQ(out.level, 5);
  EXPECT_EQ(out.funcMap, 1u);
  EXPECT_EQ(out.piType, 5);
  EXPECT_EQ(out.specificBlock, nullptr);
  EXPECT_EQ(out.sublevel, 0);
  EXPECT_STREQ(out.versionText, " ");
  piImgGlobalObj* global = piImgglobalObjP.load();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(api().setUpCalls, 0) << "the query sets nothing up";
  initialise();
  EXPECT_EQ(piImgglobalObjP.load(), global);
}

TEST_F(VolumeCase, InitSetsUpTheApiWithTheFrontEndsRecord) {
  InitRecord record(&util);
  ASSERT_EQ(record.run(), 0);
  EXPECT_EQ(record.out.stVersion, 1);
  EXPECT_EQ(record.out.libVersion, 615);
  EXPECT_EQ(api().setUpCalls, 1);
  EXPECT_EQ(api().setUpMtFlag, 1u);
  const kvdEnvSetUp& block = api().setUpBlock;
  EXPECT_EQ(block.stVersion, 4);
  EXPECT_STREQ(block.vltiDir, "/opt/vlt/install");
  EXPECT_STREQ(block.vltiConfig, "/opt/vlt/install/vlt.opt");
  EXPECT_STREQ(block.vltiLog, "/var/log/vlt");
  EXPECT_STREQ(block.logName, "/var/log/vlt/vlterror.log");
  EXPECT_EQ(block.argv, volume_test::kArgv);
  EXPECT_EQ(block.repeatSetUpAllowed, 1u);
  EXPECT_EQ(block.matchCaseSensitive, 0u);
  piImgGlobalObj* global = piImgglobalObjP.load();
  EXPECT_EQ(global->GetClientUtil(), &util);
  // Classes 0 and 2 are on and class 1 is off. The trace test further down counts its lines on
  // this setting.
  EXPECT_EQ(global->GetTraceFlag(0), 1);
  EXPECT_EQ(global->GetTraceFlag(1), 0);
  EXPECT_EQ(global->GetTraceFlag(2), 1);

  // Init puts an entry of its own into slot 0 of the control array, with API handle 0. That is why
  // the first handle an open returns is 1.
  ASSERT_EQ(array()->Count(), 1u);
  auto* entry = static_cast<CtrlObject*>(array()->GetItem(0));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->opKind, 2);
  EXPECT_EQ(entry->queryType, 16u);
  EXPECT_EQ(entry->apiHandle, 0u);

  // A repeated init answers 0 but must leave both the API and the array as they were.
  InitRecord again(&util);
  EXPECT_EQ(again.run(), 0);
  EXPECT_EQ(api().setUpCalls, 1) << "a second init does nothing";
  EXPECT_EQ(array()->Count(), 1u) << "and makes no second entry";
}

// Each refusal has its own code: 4105 for a newer struct version, 4107 for an API older than
// needed, 4103 for a missing argument. None of them may get as far as the API set-up.
TEST_F(VolumeCase, InitRefusals) {
  InitRecord newer(&util);
  newer.init.stVersion = 2;
  EXPECT_EQ(newer.run(), 4105);
  // The out record carries its version even when the call is refused.
  EXPECT_EQ(newer.out.stVersion, 1);
  EXPECT_TRUE(fake_api::traced("piImgInit(): Caller Struct version is higher"));

  api().version = kvdApiVersionEx{2, 6, 1, 4, 9, 0};
  InitRecord oldApi(&util);
  EXPECT_EQ(oldApi.run(), 4107);
  EXPECT_TRUE(fake_api::traced("piImgInit(): Run time API level is lower"));
  EXPECT_EQ(api().setUpCalls, 0);

  InitRecord bad(&util);
  bad.generic.initArg = nullptr;
  EXPECT_EQ(bad.run(), 4103);
  EXPECT_EQ(piImgInit(nullptr, nullptr), 4103);
}

// A refused init must not count as done. Until a good one has run, an open is turned away before a
// session is started, and the good one still does the whole set-up and fills slot 0.
TEST_F(VolumeCase, AnInitRefusedForItsVersionLeavesTheNextOneToSetUp) {
  InitRecord newer(&util);
  newer.init.clientLevel = 6;
  EXPECT_EQ(newer.run(), 4104);
  EXPECT_TRUE(fake_api::traced("imginit(): Caller's Image Library version is higher"));
  EXPECT_EQ(api().setUpCalls, 0);
  int16_t rc = 0;
  EXPECT_EQ(open("SECRET1", &rc), 0u);
  EXPECT_EQ(rc, 4103) << "no open before a good init";
  EXPECT_TRUE(api().initEx.empty());

  InitRecord good(&util);
  ASSERT_EQ(good.run(), 0);
  EXPECT_EQ(api().setUpCalls, 1);
  ASSERT_NE(array()->GetItem(0), nullptr);
  EXPECT_EQ(static_cast<CtrlObject*>(array()->GetItem(0))->opKind, 2);
  EXPECT_EQ(open(), 1u);
}

// The API's own code, 406, comes back unchanged. The array stays empty and the set-up isn't marked
// as done, so the second init calls it again and the count reaches 2.
TEST_F(VolumeCase, AFailedSetUpIsReturnedAndTriedAgain) {
  api().setUpRc = 406;
  InitRecord first(&util);
  EXPECT_EQ(first.run(), 406);
  EXPECT_TRUE(fake_api::traced("imginit(): vltSetUP failed.  rc = 406"));
  EXPECT_EQ(array()->Count(), 0u);
  api().setUpRc = 0;
  InitRecord second(&util);
  EXPECT_EQ(second.run(), 0);
  EXPECT_EQ(api().setUpCalls, 2);
  EXPECT_EQ(open(), 1u);
}

TEST_F(VolumeCase, ALogNameTooLongForTheApiIsRefusedNotCut) {
  InitRecord record(&util);
  // All bytes but the last are filled, the longest text the field can hold with its end. The name
  // is refused before the set-up is called, and a later init with a normal name succeeds.
  memset(record.init.errorLogName, 'x', sizeof record.init.errorLogName - 1);
  EXPECT_EQ(record.run(), 4103);
  EXPECT_EQ(api().setUpCalls, 0);
  EXPECT_TRUE(fake_api::traced("imginit(): a path of the init record is too long"));
  InitRecord good(&util);
  EXPECT_EQ(good.run(), 0);
}

TEST_F(VolumeCase, AnOpenReadsEveryTextNoFurtherThanItsField) {
  initialise();
  piImgOpenIn in;
  // With each byte set to 'n' no field has a terminator, so a plain string copy would run on into
  // the next field. The two numbers are set afterwards because the fill would otherwise give a
  // struct version far above 1.
  memset(&in, 'n', sizeof in);  // no text of the record is ended
  in.stVersion = 1;
  in.serverFunc23 = 0;
  piImgOpenOut out{};
  ASSERT_EQ(piImgOpen(&in, &out), 0);
  const fake_api::InitExCall& call = api().initEx.back();
  // The expected lengths are the limits at which reading stops, one for each text.
  EXPECT_EQ(call.nodeName, std::string(64, 'n'));
  EXPECT_EQ(call.nodePassword, std::string(64, 'n'));
  EXPECT_EQ(call.applType, std::string(33, 'n'));
  EXPECT_EQ(call.options, std::string(1026, 'n'));
  // serverOption follows serverFunc23, which was set to 0 above.
  EXPECT_EQ(imgCtrlObj(out.handle)->serverOption, 0u);
}

// Without a global object the entries still have to answer with a code: 4103 for an open or a null
// record, 4106 for a handle that can't exist.
TEST_F(VolumeCase, EntriesBeforeAnyInitAnswerWithACode) {
  int16_t rc = 0;
  EXPECT_EQ(open("SECRET1", &rc), 0u);
  EXPECT_EQ(rc, 4103);
  EXPECT_EQ(close(1), 4106);
  EXPECT_EQ(piQueryApp(nullptr, nullptr), 4103);
  EXPECT_EQ(piImgOpen(nullptr, nullptr), 4103);
  EXPECT_EQ(piImgClose(nullptr, nullptr), 4103);
  // Termination works with nothing to end. Each of the two calls passes on to the API clean-up,
  // hence the count of 2 below.
  piTerminate();
  piTerminate();
  EXPECT_EQ(piImgglobalObjP.load(), nullptr);
  EXPECT_EQ(api().cleanUps.size(), 2u);
  EXPECT_TRUE(api().initEx.empty());
}

TEST_F(VolumeCase, HandlesStartAtOneAndAreReused) {
  initialise();
  EXPECT_EQ(open(), 1u);
  EXPECT_EQ(open(), 2u);
  EXPECT_EQ(close(1), 0);
  // The freed slot is taken again before a new one, so handle 1 comes back while 2 is still open.
  EXPECT_EQ(open(), 1u);
  // Slot 0 does hold an entry, the one made by init, so handle 0 needs a refusal of its own; the
  // trace text differs from that of a freed or unknown index.
  EXPECT_EQ(close(0), 4106);
  EXPECT_TRUE(fake_api::traced("piImgClose(): Invalid imgHandle.  imgHandle = 0."));
  EXPECT_EQ(close(2), 0);
  EXPECT_EQ(close(2), 4106);
  EXPECT_TRUE(fake_api::traced("piImgClose(): Invalid imgHandle.  index = 2."));
  EXPECT_EQ(close(77), 4106);
  EXPECT_EQ(close(0xFFFFFFFF), 4106);
  // The second argument is the struct version. Version 2 gives 4105 here and in the open below.
  EXPECT_EQ(close(1, 2), 4105);
  int16_t rc = 0;
  EXPECT_EQ(open("SECRET1", &rc, 2), 0u);
  EXPECT_EQ(rc, 4105);
  EXPECT_TRUE(fake_api::traced("piImgOpen(): Caller Struct version is higher"));
}

TEST_F(VolumeCase, AnOpenStartsItsOwnSessionAndAFailedStartMakesNoHandle) {
  initialise();
  uint32_t handle = open();
  ASSERT_EQ(handle, 1u);
  ASSERT_EQ(api().initEx.size(), 1u);
  const fake_api::InitExCall& call = api().initEx[0];
  EXPECT_EQ(call.stVersion, 4);
  EXPECT_TRUE(call.apiVersionGiven);
  EXPECT_EQ(call.nodeName, "ALPHA");
  EXPECT_EQ(call.ownerName, "root");
  EXPECT_EQ(call.nodePassword, "SECRET1");
  EXPECT_EQ(call.applType, "KVDIMG");
  EXPECT_EQ(call.options, "-TCPPORT=1500");
  EXPECT_TRUE(call.configFileNull);

  // Two ways for the session start to fail: the fake rejects one password with 137, then returns
  // 53 whatever is passed. Both codes reach the caller unchanged and the handle is 0.
  api().wrongPassword = "WrongOne77";
  int16_t rc = 0;
  EXPECT_EQ(open("WrongOne77", &rc), 0u);
  EXPECT_EQ(rc, 137);
  EXPECT_TRUE(fake_api::traced("piImgOpen(): vltInitEx() failed.  rc = 137"));
  api().initExRc = 53;
  EXPECT_EQ(open("SECRET1", &rc), 0u);
  EXPECT_EQ(rc, 53);
  // The count of 2 is the init entry and handle 1. As no slot was used up, the next good open gets
  // handle 2.
  EXPECT_EQ(array()->Count(), 2u) << "no slot for a failed open";
  api().initExRc = 0;
  EXPECT_EQ(open(), 2u);

  // The API handle is read before the close, since the control object can't be reached through its
  // handle afterwards.
  uint32_t apiHandle = imgCtrlObj(1)->apiHandle;
  EXPECT_EQ(close(1), 0);
  EXPECT_EQ(api().terminated, std::vector<uint32_t>{apiHandle});
}

TEST_F(VolumeCase, ANewControlObjectStartsAsItsTableSays) {
  initialise();
  uint32_t handle = open();
  CtrlObject* ctrl = imgCtrlObj(handle);
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(ctrl->imgHandle, handle);
  EXPECT_EQ(ctrl->apiHandle, 1u);
  EXPECT_EQ(ctrl->opKind, 3);
  EXPECT_EQ(ctrl->queryType, 10u);
  EXPECT_EQ(ctrl->serverOption, 1u);
  EXPECT_EQ(ctrl->queryCursor, -1);
  // The done flags and bUseCondition start at 1, unlike threadParked, although no transfer has run
  // on this handle.
  EXPECT_EQ(ctrl->producerDone.load(), 1u);
  EXPECT_EQ(ctrl->consumerDone.load(), 1u);
  EXPECT_EQ(ctrl->bUseCondition.load(), 1u);
  EXPECT_EQ(ctrl->threadParked.load(), 0u);
  ASSERT_NE(ctrl->obfBuffer, nullptr);
  const unsigned char zeros[30] = {};
  EXPECT_EQ(memcmp(ctrl->obfBuffer, zeros, sizeof zeros), 0);
  ASSERT_NE(ctrl->snapStatus, nullptr);
  EXPECT_EQ(ctrl->snapStatus->stVersion, 1);
  EXPECT_EQ(ctrl->snapStatus->status, 0u);
  EXPECT_EQ(ctrl->snapStatus->snapRc, 0);
  // Each bundle needs its own mutex and starts unposted; a post left over from before would
  // release the first wait at once.
  for (imgConditionBundle* bundle : {ctrl->waitThreadCb, ctrl->conThreadCb, ctrl->prodThreadCb}) {
    ASSERT_NE(bundle, nullptr);
    EXPECT_NE(bundle->mutex, nullptr);
    EXPECT_EQ(bundle->posted.load(), 0u);
  }
  EXPECT_NE(ctrl->waitThreadCb, ctrl->conThreadCb);
  ASSERT_NE(ctrl->timer, nullptr);
  EXPECT_EQ(ctrl->timer->record->running, 0u);
  EXPECT_EQ(ctrl->groupTag[0], '\0');
  // The two halves are joined by OR, so the check passes only if both are 0, which together with
  // the empty tag means no open group.
  EXPECT_EQ(ctrl->groupLeaderId.hi | ctrl->groupLeaderId.lo, 0u);
  EXPECT_EQ(ctrl->queueObjP, nullptr);
  EXPECT_EQ(ctrl->snapProvider, 0u);
}

// In a template an all-ones value means "leave this field alone": 0xFFFFFFFF for queryType, -1 for
// queryCursor. Other values are copied, 0 included.
TEST_F(VolumeCase, AnUpdateKeepsWhatTheTemplateMarksAndRefusesAFreedSlot) {
  initialise();
  uint32_t handle = open();
  CtrlObject* ctrl = imgCtrlObj(handle);
  ctrl->queryType = 5;
  ctrl->queryCursor = 3;
  struct Row {
    uint32_t queryType;
    int32_t cursor;
    uint32_t wantType;
    int32_t wantCursor;
  };
  // The rows build on each other. From type 5 and cursor 3, the first keeps both, the second sets
  // the type to 4, the third keeps that 4 and sets the cursor to 7, and the last shows that cursor
  // 0 is a value and not a keep mark.
  const Row rows[] = {{0xFFFFFFFF, -1, 5, 3}, {4, -1, 4, 3}, {0xFFFFFFFF, 7, 4, 7}, {1, 0, 1, 0}};
  for (const Row& r : rows) {
    CtrlObject templ{};
    templ.apiHandle = ctrl->apiHandle;
    templ.opKind = 4;
    templ.queryType = r.queryType;
    templ.queryCursor = r.cursor;
    templ.updateWord = 99;
    strcpy(templ.nameArea, "kept-name");
    EXPECT_EQ(piUpdateImgCtrlObj(&templ, ctrl), 0);
    EXPECT_EQ(ctrl->queryType, r.wantType) << r.queryType;
    EXPECT_EQ(ctrl->queryCursor, r.wantCursor) << r.cursor;
    EXPECT_EQ(ctrl->opKind, 4);
    EXPECT_EQ(ctrl->updateWord, 99u);
    EXPECT_STREQ(ctrl->nameArea, "kept-name");
  }
  CtrlObject keepAll;
  // Filling the template with 0xFF puts the keep mark into its fields in one step; updateWord and
  // nameArea then get ordinary values. The API handle, the kind and the file handle must come
  // through unchanged.
  memset(static_cast<void*>(&keepAll), 0xFF, sizeof keepAll);
  keepAll.updateWord = 1;
  memset(keepAll.nameArea, 0, sizeof keepAll.nameArea);
  uint32_t apiHandle = ctrl->apiHandle;
  EXPECT_EQ(piUpdateImgCtrlObj(&keepAll, ctrl), 0);
  EXPECT_EQ(ctrl->apiHandle, apiHandle);
  EXPECT_EQ(ctrl->opKind, 4);
  EXPECT_EQ(ctrl->fileHandle.fd, 0);

  // A separate object carries the closed handle's number, so the test doesn't touch the control
  // object that the close has ended. The update is refused because the slot is empty, not because
  // of the object passed.
  CtrlObject stale{};
  stale.imgHandle = handle;
  ASSERT_EQ(close(handle), 0);
  CtrlObject templ{};
  EXPECT_EQ(piUpdateImgCtrlObj(&templ, &stale), 4106);
  EXPECT_TRUE(fake_api::traced("piUpdateImgCtrlObj(): UpdateItem() failed. Invalid imgHandle. handle = 1"));
}

TEST_F(VolumeCase, TheLookUpByApiHandleFindsTheFirstMatchTheInitEntryIncluded) {
  initialise();
  open();
  open();
  uint32_t key = 0;
  // FindItem returns the index of the match and -1 for none. Key 0 finds slot 0, because the init
  // entry has API handle 0; a caller looking for a session must not pass 0.
  EXPECT_EQ(array()->FindItem(&key, SearchOnHandle), 0);
  key = imgCtrlObj(2)->apiHandle;
  EXPECT_EQ(array()->FindItem(&key, SearchOnHandle), 2);
  key = 999;
  EXPECT_EQ(array()->FindItem(&key, SearchOnHandle), -1);
  CtrlObject a{}, b{};
  a.apiHandle = 3;
  b.apiHandle = 5;
  uint32_t three = 3;
  EXPECT_EQ(SearchOnHandle(&a, &three), dsEqual);
  // The result places the item against the key: item 5 is greater than key 3 and smaller than key
  // 9.
  EXPECT_EQ(SearchOnHandle(&b, &three), dsGreater);
  uint32_t nine = 9;
  EXPECT_EQ(SearchOnHandle(&b, &nine), dsSmaller);
}

TEST_F(VolumeCase, TheArrayGrowsOnlyForLiveHandles) {
  initialise();
  // Trace lines are not kept here, or 40000 rounds would pile them up in memory.
  api().keepTraces = false;
  for (int i = 0; i < 40000; ++i) {
    uint32_t handle = open();
    ASSERT_EQ(handle, 1u) << i;
    ASSERT_EQ(close(handle), 0) << i;
  }
  // Ten slots are the init entry and handles 1 to 9. Handle 10 needs an eleventh slot, and the
  // array then grows by half, to 15.
  EXPECT_EQ(array()->Capacity(), 10u);
  for (uint32_t want = 1; want <= 9; ++want) EXPECT_EQ(open(), want);
  EXPECT_EQ(array()->Capacity(), 10u);
  EXPECT_EQ(open(), 10u);
  EXPECT_EQ(array()->Capacity(), 15u);
}

TEST_F(VolumeCase, TraceLinesGoOutForTheClassesThatAreOn) {
  initialise();
  // Init leaves trace lines of its own, so they are dropped before counting.
  api().traces.clear();
  imgTrace(5, "appl line", kTrAppl);
  imgTrace(5, "image line", kTrImage);
  imgTrace(6, "thread line", kTrImageThread);
  imgTrace(5, "past the classes", 4);
  imgTrace(5, nullptr, kTrAppl);
  imgTraceOnFlags();
  // Four lines remain: the two calls in classes 0 and 2, and one line from imgTraceOnFlags() for
  // each of these classes. The class that is off, the number past the classes and the null text
  // give none.
  ASSERT_EQ(api().traces.size(), 4u);
  EXPECT_EQ(api().traces[0].handle, 5u);
  EXPECT_EQ(api().traces[0].text, "appl line");
  EXPECT_EQ(api().traces[0].traceOn, 1);
  EXPECT_EQ(api().traces[1].handle, 6u);
  EXPECT_EQ(api().traces[1].text, "thread line");
  EXPECT_EQ(api().traces[2].text, "imgTraceOnFlags(): TR_APPL is ON");
  EXPECT_EQ(api().traces[3].text, "imgTraceOnFlags(): TR_IMAGE_THREAD is ON");
}

struct Seen {
  int calls = 0;
  piImgCallBackIn in{};
};
// The callback has no parameter for a context, so what it saw goes into a global, which the test
// resets first.
Seen gSeen;
void recordCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  gSeen.calls += 1;
  gSeen.in = *in;
  out->abort = 0;
}

TEST(UiMessage, TheTextReachesTheFrontEndAsAMessageReport) {
  gSeen = Seen{};
  // A made-up address is enough, as the image pointer is passed through and compared but must not
  // be followed.
  auto* image = reinterpret_cast<imageObject_t*>(0x1000);
  piImgUIMessage(recordCallback, 3, 1, image, "the volume is busy", 0, 1112);
  ASSERT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.in.stVersion, 1);
  // The names cross over here: the cbType argument, 1, arrives as cbKind, while the record's
  // cbType is 13, the kind for messages.
  EXPECT_EQ(gSeen.in.cbType, 13);
  EXPECT_EQ(gSeen.in.cbKind, 1);
  EXPECT_STREQ(static_cast<const char*>(gSeen.in.value), "the volume is busy");
  EXPECT_EQ(gSeen.in.imageObj, image);
  EXPECT_EQ(gSeen.in.rc, 0);
  EXPECT_EQ(gSeen.in.msgNum, 1112);
  // A null callback is allowed; the message is dropped and the count stays at 1.
  piImgUIMessage(nullptr, 3, 1, image, "nobody listens", 0, 1112);
  EXPECT_EQ(gSeen.calls, 1);
}

// A complete termination deletes the global object and puts terminating back to 0. The init after
// it has to call the API set-up again and fill slot 0 anew, so handles start at 1 once more.
TEST_F(VolumeCase, TerminationWithoutHandlesEndsTheApiAndAnInitAfterItStartsAfresh) {
  initialise();
  piTerminate();
  EXPECT_EQ(api().cleanUps, std::vector<uint32_t>{1});
  EXPECT_EQ(piImgglobalObjP.load(), nullptr);
  EXPECT_EQ(terminating.load(), 0u);
  EXPECT_TRUE(fake_api::traced("piTerminate: Entered for image..."));

  initialise();
  EXPECT_EQ(api().setUpCalls, 2);
  EXPECT_EQ(array()->Count(), 1u);
  EXPECT_EQ(open(), 1u);
}

TEST_F(VolumeCase, TerminationEndsIdleHandles) {
  initialise();
  uint32_t one = open(), two = open();
  // Read in advance, because termination ends both control objects. The sessions are ended in slot
  // order, followed by a single API clean-up.
  uint32_t apiOne = imgCtrlObj(one)->apiHandle, apiTwo = imgCtrlObj(two)->apiHandle;
  piTerminate();
  EXPECT_EQ(api().terminated, (std::vector<uint32_t>{apiOne, apiTwo}));
  EXPECT_EQ(api().cleanUps.size(), 1u);
  EXPECT_EQ(piImgglobalObjP.load(), nullptr);
  EXPECT_TRUE(fake_api::traced("piTerminate: Calling imgCleanSnapshotPlugin()"));
}

// A worker inside a call may still use the global object, so termination must not delete it or
// clean up the API while one handle stays busy. Idle handles are ended all the same.
TEST_F(VolumeCase, ABusyHandleWhoseWorkerNeverParksKeepsTheGlobalObject) {
  initialise();
  uint32_t handle = open();
  uint32_t idle = open();
  CtrlObject* ctrl = imgCtrlObj(handle);
  piImgGlobalObj* global = piImgglobalObjP.load();
  {
    HandleCall call(ctrl);  // an entry call that never reaches checkTerminate
    piTerminate();
    EXPECT_TRUE(fake_api::traced(
        "cleanUp: Can't bring image thread piImgHandle = 1 to idle. Leave it  running"));
    EXPECT_EQ(piImgglobalObjP.load(), global);
    EXPECT_TRUE(api().cleanUps.empty());
    // The flag has to drop back to 0, or checkTerminate would put the worker left running to sleep
    // for good.
    EXPECT_EQ(terminating.load(), 0u);
    EXPECT_EQ(imgCtrlObj(handle), ctrl) << "the busy handle stays";
    EXPECT_EQ(imgCtrlObj(idle), nullptr) << "the idle one was ended";
  }
  // The HandleCall is gone by now and the handle is idle again, so a second termination completes
  // what the first left undone.
  piTerminate();
  EXPECT_EQ(piImgglobalObjP.load(), nullptr);
  EXPECT_EQ(api().cleanUps.size(), 1u);
}

TEST_F(VolumeCase, AnOpenGroupIsDeletedOnCloseAndItsFailureDoesNotStopTheClose) {
  initialise();
  uint32_t handle = open();
  // A tag that isn't empty is what marks a group as open; the leader id says which object the
  // close has to delete.
  strcpy(imgCtrlObj(handle)->groupTag, "02/03/2009 09:05:03");
  imgCtrlObj(handle)->groupLeaderId = dsStruct64_t{0, 77};
  // The first delete fails with 4103. deleteOpenGroup then ends its transaction with an abort vote
  // and returns the code, which the close traces but doesn't pass on.
  fake_api::failAt("delete", 1, 4103);
  EXPECT_EQ(close(handle), 0);
  EXPECT_TRUE(fake_api::traced("cleanUp: Deleting open group"));
  EXPECT_TRUE(fake_api::traced("cleanUp: deleteOpenGroup: Image Utility internal error."));
  std::vector<fake_api::TxnCall> deletes = fake_api::callsNamed("delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].objId.lo, 77u);
  EXPECT_EQ(fake_api::callsNamed("endTxn").at(0).vote, 2) << "the failed delete is aborted";
  EXPECT_EQ(imgCtrlObj(handle), nullptr);
}

TEST_F(VolumeCase, OperationsStillToComeAnswerInternalError) {
  initialise();
  uint32_t handle = open();
  // A null request is refused before anything in it is read, and the refusal is traced under the
  // entry's own name.
  EXPECT_EQ(piImgSend(nullptr, nullptr, nullptr), 4103) << "no request";
  EXPECT_EQ(piImgGet(nullptr, nullptr, nullptr), 4103);
  EXPECT_TRUE(fake_api::traced("piImgSend(): Image Utility internal error."));
  CtrlObject* ctrl = imgCtrlObj(handle);
  EXPECT_EQ(imgCleanSnapshotPlugin(ctrl, &util), 0) << "no plug-in object";
  EXPECT_EQ(psEnvSetUp(), 0);
}

TEST_F(VolumeCase, TheLockForOtherCallersRefusesAThreadThatHoldsIt) {
  initialise();
  ASSERT_EQ(piImgLockMutex(), 0);
  // The second lock by the same thread comes back with an error, where an ordinary mutex could
  // hang. A caller may unlock only after a 0: the refused lock adds no hold, so one unlock frees
  // it.
  EXPECT_EQ(piImgLockMutex(), 4103) << "the error-checking lock detects the deadlock";
  EXPECT_TRUE(fake_api::traced("piUpdateImgCtrlObj(): A deadlock was detected rc = 4156"));
  piImgUnlockMutex();
  ASSERT_EQ(piImgLockMutex(), 0);
  piImgUnlockMutex();
}

}  // namespace
