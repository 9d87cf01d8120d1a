// The image, image-delete, NAS and mail-database restores against recording
// fakes of their fronts: the request's choices against what the front
// object was given, the calls made in order, the restore list and the
// result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/options/client_options.h"
#include "common/restore/image_nas_restores.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/special_restores.h"
#include "common/sources/image_object.h"
#include "common/sources/mail_front.h"
#include "common/sources/nas_object.h"
#include "common/verbs/query_resp.h"

namespace {

// ---- The recording fronts --------------------------------------------------------

struct Fronts {
  // Zero results make every fake succeed, so a case sets just the one code whose failure it wants
  // to see.
  int newRc = 0, openRc = 0, infoRc = 0, listRc = 0, recoverRc = 0, pitRc = 0, sessionRc = 0;
  int nqrSendRc = 0, nqrPerformRc = 0, lanFree = 0;
  // Read by position, so {143, 0} fails the first attempt and lets the second succeed.
  std::vector<int> pickRcs;  // one per imgRestorePick, then 0
  uint32_t infoFsType = 5;   // the file-system word imgGetImageInfo answers
  std::vector<piImgGetQueryRespOut> images;  // what imgMakeImageList lists

  // Names are pushed in call order, and the tests compare the whole sequence, so an extra, missing
  // or moved call fails a case.
  std::vector<std::string> calls;
  uint32_t tokenGiven = 0;
  // The image object as imgRestorePick (or imgRecover, imgMakeImageList) saw it.
  uint8_t objState = 0;
  // These start at -1 so that a field no fake has filled in differs from a real 0, such as the
  // noPrompt of 0 expected when the request asks.
  int32_t noPrompt = -1, retry = -1, restoreKind = -1, toFile = -1, options = -1;
  uint32_t fsID = 0;
  std::string srcFs, destFs, rcbDestFs, rcbFs;
  nfDate pitDate{};
  bool callbackGiven = false;
  // rpDoPitRecon's arguments.
  nfDate fromDate{}, toDate{};
  int deleteFlag = -1;
  // The request as nqrSendObjectNQRRequest saw it.
  uint32_t nqrToken = 0;
  int nqrLast = -1, procSubDirs = -1;
  uint8_t objectSetType = 0;
  uint32_t preservePath = 0;
  std::string nqrFs, nqrHl, nqrLl;
  // NAS and mail database.
  std::string nasSrc, nasDest;
  int32_t nasInactive = -1;
  // The callback record the NAS front was given, and its report buffers,
  // which it points the record's names at while it runs (as the real one).
  rCallBackData* nasRecord = nullptr;
  char nasReport[6][32] = {"src", "srchl", "srcll", "dst", "dsthl", "dstll"};
  std::vector<std::string> databases;
  std::vector<int> lasts;
  // One result per vdmRecv call in list order; calls past the end get 0.
  std::vector<int> recvRcs;
};
// The fakes are plain function pointers with no context argument that leads back to the test, so
// they reach its record through this global. SetUp points it at the fixture's member and TearDown
// clears it; a fake called outside a test would dereference null.
Fronts* f = nullptr;
RestoreSpec_t* spec_ = nullptr;  // the case's request, for the row lambdas

std::string text(const char* t) { return t != nullptr ? t : ""; }
// Joins the three name parts with bars, so "/data" with empty hl and ll reads "/data||". A null
// specification gives "" with no bars, which keeps a missing one apart from one whose parts are
// all empty ("||").
std::string full(const fileSpec_t* s) {
  return s == nullptr ? "" : text(s->fs) + "|" + text(s->hl) + "|" + text(s->ll);
}

// Copies the values and texts out instead of keeping the pointer: deleteImage frees the object
// before the front returns, and the test looks at the record only afterwards. Each call overwrites
// the last, so after a retry the record describes the second attempt.
void seeImage(imageObject_t* image) {
  f->objState = image->objState;
  f->noPrompt = image->noPrompt;
  f->retry = image->retry;
  f->restoreKind = image->restoreKind;
  f->toFile = image->restoreToFile;
  f->options = image->restoreOptions;
  f->fsID = image->fsID;
  f->srcFs = full(image->fileSpec);
  f->destFs = full(image->destFileSpec);
  f->pitDate = image->pitDate;
  f->rcbDestFs = image->rcbData != nullptr ? text(image->rcbData->destFsName) : "";
  f->rcbFs = image->rcbData != nullptr ? text(image->rcbData->fsName) : "";
}

// Logs "new" even when it fails, in which case there is no object and no matching "delete". The
// object is zeroed by calloc, so fields the front never sets read as 0 or null, and deleteImage
// must release it with free.
imageObject_t* newImage(Sess_o*, int* rc, int, char*, uint32_t token) {
  f->calls.push_back("new");
  f->tokenGiven = token;
  *rc = f->newRc;
  if (f->newRc != 0) return nullptr;
  return static_cast<imageObject_t*>(calloc(1, sizeof(imageObject_t)));
}
void deleteImage(imageObject_t* image) {
  f->calls.push_back("delete");
  free(image);
}
int open(imageObject_t*) {
  f->calls.push_back("open");
  return f->openRc;
}
int close(imageObject_t*) {
  f->calls.push_back("close");
  return 0;
}
// Storing the record in the image matters here: seeImage reads the file-space names through
// image->rcbData.
void setRCallback(imageObject_t* image, restore::frontCallback_t callback, void*,
                  rCallBackData* data) {
  f->calls.push_back("callback");
  f->callbackGiven = callback != nullptr && data != nullptr;
  image->rcbData = data;
}
int recover(imageObject_t* image, LinkedList_t*) {
  f->calls.push_back("recover");
  seeImage(image);
  return f->recoverRc;
}
// Answers the file-system word the case chose and a fixed backup date of 2026-03-04, which the
// reconcile test expects back as the start of its date range. The word is copied as bytes into
// objInfo, so no cast or alignment is involved. The answer is filled in even when infoRc reports a
// failure.
int info(imageObject_t* image) {
  f->calls.push_back("info");
  memcpy(image->queryResp.objInfo, &f->infoFsType, sizeof f->infoFsType);
  image->queryResp.insYear = 2026;
  image->queryResp.insMonth = 3;
  image->queryResp.insDay = 4;
  return f->infoRc;
}
int pick(imageObject_t* image) {
  // Counted before this call is logged, so n is the zero-based number of the attempt. With pickRcs
  // {143, 0} the first call sees n = 0 and returns 143, the second sees n = 1 and returns 0; a
  // third would run past the end and also get 0.
  const size_t n = std::count(f->calls.begin(), f->calls.end(), "pick");
  f->calls.push_back("pick");
  seeImage(image);
  return n < f->pickRcs.size() ? f->pickRcs[n] : 0;
}
void freeEntry(void* p) { free(p); }
// Hands over a list even when listRc is an error, so the caller has one to release on both paths.
// Entries come from calloc to match freeEntry, which the list is given as its release function.
int makeList(imageObject_t* image, LinkedList_t** list) {
  f->calls.push_back("list");
  seeImage(image);
  *list = new_LinkedList(freeEntry, 0);
  for (const piImgGetQueryRespOut& r : f->images) {
    auto* e = static_cast<imgListEntry_t*>(calloc(1, sizeof(imgListEntry_t)));
    e->resp = r;
    (*list)->InsertAtBottom(*list, e);
  }
  return f->listRc;
}
int pitRecon(void*, const char*, fileSpec_t*, fileSpec_t*, uint32_t, nfDate from, nfDate to,
             int deleteFlag, uint8_t) {
  f->calls.push_back("pitRecon");
  f->fromDate = from;
  f->toDate = to;
  f->deleteFlag = deleteFlag;
  return f->pitRc;
}
int checkSession(Sess_o*, int) {
  f->calls.push_back("checkSession");
  return f->sessionRc;
}
// Takes copies during the call because the request is changed only for its duration: the reconcile
// test checks that DoImageRestore has its own fileSpec back afterwards, so reading the request
// later would show different names.
int nqrSend(void*, RestoreSpec_t* spec, int last, uint32_t token) {
  f->calls.push_back("nqrSend");
  f->nqrToken = token;
  f->nqrLast = last;
  f->procSubDirs = spec->procSubDirs;
  f->objectSetType = spec->objectSetType;
  f->preservePath = spec->preservePath;
  f->nqrFs = text(spec->fileSpec->fs);
  f->nqrHl = text(spec->fileSpec->hl);
  f->nqrLl = text(spec->fileSpec->ll);
  return f->nqrSendRc;
}
int nqrPerform(void*, RestoreSpec_t*) {
  f->calls.push_back("nqrPerform");
  return f->nqrPerformRc;
}
void nasCallback(nasObject_t*, restore::frontCallback_t, void*, rCallBackData* data) {
  f->calls.push_back("nasCallback");
  f->nasRecord = data;
}
int nasPick(nasObject_t* nas) {
  f->calls.push_back("nasPick");
  // Points the record's names at buffers inside the test's record, which are not heap memory.
  // DoNasRestore must therefore release the copies it made itself and not whatever the record
  // points at after the pick; freeing these would be an invalid free.
  if (rCallBackData* d = f->nasRecord; d != nullptr) {
    d->fsName = f->nasReport[0];
    d->hl = f->nasReport[1];
    d->ll = f->nasReport[2];
    d->destFsName = f->nasReport[3];
    d->destHl = f->nasReport[4];
    d->destLl = f->nasReport[5];
  }
  f->nasSrc = full(nas->fileSpec);
  f->nasDest = full(nas->destFileSpec);
  f->nasInactive = nas->inactive;
  return 12;  // reported through the callback, not the result
}
int nasClosed(nasObject_t*) {
  f->calls.push_back("nasClose");
  return 0;
}
// Releases the object together with both file specifications, so DoNasRestore must not hand the
// front a specification that the request still owns. TearDown frees the request's own pair
// separately.
void nasDeleted(nasObject_t* nas) {
  f->calls.push_back("nasDelete");
  fmDeleteFileSpec(nas->fileSpec);
  fmDeleteFileSpec(nas->destFileSpec);
  free(nas);
}
void vdmCallback(vdmObject_t*, restore::frontCallback_t, void*, rCallBackData*) {
  f->calls.push_back("vdmCallback");
}
// Records the database name and last flag in their own vectors and leaves calls alone, which is
// why the mail-database test finds only "vdmCallback" there. The message is written within
// msgSize, as the plug-in would fill the caller's buffer.
int vdmRecv(vdmObject_t*, int, char* dbName, char*, vdmqryRespBackupData*, int msgSize,
            char* msg, int, int, int, int, nfDate, int, char*, char*, char*, char*, int, int,
            int last) {
  const size_t n = f->databases.size();
  f->databases.push_back(dbName);
  f->lasts.push_back(last);
  snprintf(msg, static_cast<size_t>(msgSize), "message of %s", dbName);
  return n < f->recvRcs.size() ? f->recvRcs[n] : 0;
}
int lanFree(Sess_o*) { return f->lanFree; }

// Filled by position, so the order must follow the members of FrontCalls. open, close, info and
// pick share one signature, and swapping any of them would still compile.
const restore::FrontCalls kFakes = {newImage,   deleteImage, open,       close,    setRCallback,
                                    recover,    info,        pick,       makeList, pitRecon,
                                    checkSession, nqrSend,   nqrPerform, nasCallback,
                                    nasPick,    nasClosed,   nasDeleted, vdmCallback,
                                    vdmRecv,    lanFree};

// ---- A server table of one file space -------------------------------------------------

uint32_t tableToken = 0;
// An opaque handle: it only has to be non-null, because the table fakes ignore the entry they are
// given. It must not be dereferenced, as the storage behind it is just the token.
corrSInfo_t* const kEntry = reinterpret_cast<corrSInfo_t*>(&tableToken);
// Reads the variable at call time, so a case can change tableToken after SetUp has wired the
// table. Zero stands for no backup set.
uint32_t token(corrSTable_t*) { return tableToken; }
corrSInfo_t* find(corrSTable_t*, uint32_t, const char* fs) {
  return strcmp(fs, "/data") == 0 ? kEntry : nullptr;
}
uint32_t fsIdOf(corrSTable_t*, corrSInfo_t*) { return 41; }
int csTypeOf(corrSTable_t*, corrSInfo_t*) { return 0; }

// The zeroed dsDate_t leaves the fields after the day at 0, so two calls with the same day compare
// equal under dateCmp.
nfDate date(int year, int mon, int day) {
  dsDate_t d{};
  d.year = static_cast<uint16_t>(year);
  d.month = static_cast<uint8_t>(mon);
  d.day = static_cast<uint8_t>(day);
  nfDate out{};
  dateDsdateToNfdate(&d, &out);
  return out;
}

class FrontRestores : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mpPoolInit(); }
  void SetUp() override {
    // The fronts member keeps its address when a test assigns a fresh Fronts{} to it, so this
    // pointer stays good for every row of a table.
    f = &fronts;
    restore::setFrontCalls(&kFakes);
    restore::rsStopRecording();
    ro = new_RestoreObj(&sess, 0, nullptr, nullptr);
    ASSERT_NE(ro, nullptr);
    // Answers 0 to every report. Tests that build a new restore object do not get this callback or
    // the global data again.
    ro->callback = [](int, rCallBackData*, void*, int, uint64_t, double, int) { return 0; };
    ro->restGlobalData = &global;
    table.ctGetTocSetToken = token;
    table.ctFindItem = find;
    table.ctGetfsID = fsIdOf;
    table.ctGetFsCsType = csTypeOf;
    tableToken = 0;
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    spec->fileSpec = fmNewFileSpec("/data", "", "");
    spec->corrTable = &table;
    spec->prompt = 1;
  }
  void TearDown() override {
    // The replacement calls and the failure count are global to the program, so both are put back
    // here; a failure left unused would otherwise hit the next test that allocates a record.
    restore::setFrontCalls(nullptr);
    restore::setFrontRecordFailures(0);
    fmDeleteFileSpec(spec->fileSpec);
    fmDeleteFileSpec(spec->destFileSpec);
    delete_RestoreSpec(spec);
    delete_RestoreObj(ro);
    f = nullptr;
  }
  // Every image object made was deleted.
  void expectBalanced() {
    // Holds only when the creation succeeded, since a failed newImage logs "new" without a
    // "delete".
    EXPECT_EQ(std::count(fronts.calls.begin(), fronts.calls.end(), "new"),
              std::count(fronts.calls.begin(), fronts.calls.end(), "delete"));
  }

  // Declared before sess, which takes its address while being constructed; members are initialised
  // in declaration order.
  clientOptions options{CLBackup};
  Sess_o sess{&options};
  RestorePrivObject_t* ro = nullptr;
  DccRestoreGlobalData global;
  corrSTable_t table{};
  RestoreSpec_t* spec = nullptr;
  Fronts fronts;
};

using Calls = std::vector<std::string>;

// ---- DoImageRestore ---------------------------------------------------------------------

TEST_F(FrontRestores, ImageRestoreCopiesTheRequestIntoTheFront) {
  struct Case {
    const char* name;
    int inactive, prompt;
    const char* dest;  // null: none
    uint8_t state;
    int32_t noPrompt;
    std::string destSeen;
  };
  // The first row expects state 1 and the second, with inactive set, 255. noPrompt is the reverse
  // of the request's prompt, and without a destination the front is given the source file space as
  // its target.
  const Case cases[] = {
      {"active, asks, onto its own file space", 0, 1, nullptr, 1, 0, "/data||"},
      {"INACTIVE, no prompt, onto another device", 1, 0, "/dev/sdc1", 255, 1, "/dev/sdc1||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fronts = Fronts{};
    spec->inactive = c.inactive;
    spec->prompt = c.prompt;
    fmDeleteFileSpec(spec->destFileSpec);
    spec->destFileSpec = c.dest != nullptr ? fmNewFileSpec(c.dest, "", "") : nullptr;
    // Only the second option is non-zero, so restoreOptions is expected to be exactly 6.
    spec->imgOption1 = 0;
    spec->imgOption2 = 6;
    spec->pitDateSet = 1;
    spec->pitDate = date(2026, 5, 6);
    EXPECT_EQ(DoImageRestore(ro, spec), 0);
    EXPECT_EQ(fronts.calls, (Calls{"new", "callback", "open", "info", "pick", "close", "delete"}));
    EXPECT_EQ(fronts.objState, c.state);
    EXPECT_EQ(fronts.noPrompt, c.noPrompt);
    EXPECT_EQ(fronts.options, 6);
    EXPECT_EQ(fronts.fsID, 41u);
    EXPECT_EQ(fronts.srcFs, "/data||");
    EXPECT_EQ(fronts.destFs, c.destSeen);
    // The callback record carries the file-space name alone, so the expected text is cut at its
    // first bar: "/dev/sdc1||" becomes "/dev/sdc1".
    EXPECT_EQ(fronts.rcbDestFs, c.destSeen.substr(0, c.destSeen.find('|')));
    EXPECT_EQ(fronts.rcbFs, "/data");
    EXPECT_EQ(dateCmp(&fronts.pitDate, &spec->pitDate), 0);
    EXPECT_TRUE(fronts.callbackGiven);
    EXPECT_EQ(fronts.retry, 0);
  }
}

TEST_F(FrontRestores, ImageRestoreResults) {
  struct Case {
    const char* name;
    std::function<void()> given;
    int result;
    Calls calls;
  };
  // In the retry rows open, pick and close run again on the same object, with no second "new",
  // "callback" or "info". Failures after creation still end in "delete", and "close" appears only
  // once the open has succeeded.
  const std::vector<Case> cases = {
      {"143 with ENABLELANFREE: once more over the LAN",
       [] { f->pickRcs = {143, 0}; f->lanFree = 1; }, 0,
       {"new", "callback", "open", "info", "pick", "close", "open", "pick", "close", "delete"}},
      {"143 twice: retried only once", [] { f->pickRcs = {143, 143}; f->lanFree = 1; }, 143,
       {"new", "callback", "open", "info", "pick", "close", "open", "pick", "close", "delete"}},
      {"143 without LAN-free: returned", [] { f->pickRcs = {143}; }, 143,
       {"new", "callback", "open", "info", "pick", "close", "delete"}},
      {"124 comes back as 266", [] { f->pickRcs = {124}; }, 266,
       {"new", "callback", "open", "info", "pick", "close", "delete"}},
      {"no image object: its code", [] { f->newRc = 928; }, 928, {"new"}},
      {"the session does not open", [] { f->openRc = 58; }, 58,
       {"new", "callback", "open", "delete"}},
      {"no image information: closed and returned", [] { f->infoRc = 2; }, 2,
       {"new", "callback", "open", "info", "close", "delete"}},
      {"restore mode 1 recovers the list", [] { spec_->imgRestoreMode = 1; }, 0,
       {"new", "callback", "open", "recover", "close", "delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fronts = Fronts{};
    // The request lives through all rows, so a mode set by one row has to be undone before the
    // next.
    spec->imgRestoreMode = 0;
    spec_ = spec;
    // Must run after the fresh record and spec_ are in place, because the row lambdas write
    // through f and spec_.
    c.given();
    EXPECT_EQ(DoImageRestore(ro, spec), c.result);
    EXPECT_EQ(fronts.calls, c.calls);
    // The row without an image object logs just "new" and would not balance.
    if (c.calls.size() > 1) expectBalanced();
  }
  // The LAN-free fallback flag went to the second attempt.
  fronts = Fronts{};
  // The last row left mode 1, which recovers the list and never reaches the pick whose retry flag
  // is checked here.
  spec->imgRestoreMode = 0;
  fronts.pickRcs = {143, 0};
  fronts.lanFree = 1;
  ASSERT_EQ(DoImageRestore(ro, spec), 0);
  EXPECT_EQ(fronts.retry, 1);
  // No callback record: 102, nothing opened.
  fronts = Fronts{};
  // The image object exists by the time the record allocation fails, so it still has to be
  // deleted, although no callback was set and no session opened.
  restore::setFrontRecordFailures(1);
  EXPECT_EQ(DoImageRestore(ro, spec), 102);
  EXPECT_EQ(fronts.calls, (Calls{"new", "delete"}));
}

TEST_F(FrontRestores, ImageRestoreReconcilesFileSystemImages) {
  struct Case {
    const char* name;
    uint32_t token;
    uint32_t fsType;
    int reconcile;
    int pickRc;
    int nqrPerformRc;
    Calls tail;  // the calls after "close"
    int result;
  };
  // Reconciling takes a successful pick, the request's wish for it and a file-system type other
  // than 0 and 47. The token then chooses the way: 0 goes to pitRecon, anything else to the
  // no-query restore. There a receive result of 2 becomes 0, while 12 is returned as it is.
  const Case cases[] = {
      {"a file system, no backup set: point-in-time reconcile", 0, 5, 1, 0, 0,
       {"pitRecon", "delete"}, 0},
      {"no reconcile asked", 0, 5, 0, 0, 0, {"delete"}, 0},
      {"no file system (type 0)", 0, 0, 1, 0, 0, {"delete"}, 0},
      {"a raw volume (type 47)", 0, 47, 1, 0, 0, {"delete"}, 0},
      {"a failed restore is not reconciled", 0, 5, 1, 12, 0, {"delete"}, 12},
      {"a backup-set image: an object no-query restore, 2 counting as 0", 9, 5, 1, 0, 2,
       {"checkSession", "nqrSend", "nqrPerform", "delete"}, 0},
      {"a backup-set image: the receive fails", 9, 5, 1, 0, 12,
       {"checkSession", "nqrSend", "nqrPerform", "delete"}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fronts = Fronts{};
    tableToken = c.token;
    fronts.infoFsType = c.fsType;
    fronts.pickRcs = {c.pickRc};
    fronts.nqrPerformRc = c.nqrPerformRc;
    spec->imgReconcile = c.reconcile;
    spec->imgDeleteFiles = 1;
    spec->pitDateSet = 0;
    // Set again for each row, so that the 4 expected after a backup-set reconcile must have been
    // written by that run.
    global.replaceMode.store(1);
    // Kept to compare addresses, not texts: TearDown frees whatever spec->fileSpec holds, so a
    // temporary one left behind would lose the original.
    fileSpec_t* own = spec->fileSpec;
    EXPECT_EQ(DoImageRestore(ro, spec), c.result);
    EXPECT_EQ(fronts.tokenGiven, c.token);
    // Each row makes a single attempt, so the first "close" is the only one, and what follows is
    // the reconcile and the cleanup.
    Calls tail(std::find(fronts.calls.begin(), fronts.calls.end(), "close") + 1,
               fronts.calls.end());
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(spec->fileSpec, own);  // the source is put back
    if (c.tail.front() == "pitRecon") {
      // The date the info fake reported for the image. With no point-in-time date in the request,
      // the range runs from that backup to plus infinity.
      const nfDate backedUp = date(2026, 3, 4);
      EXPECT_EQ(dateCmp(&fronts.fromDate, &backedUp), 0);
      nfDate end{};
      dateSetPlusInfinite(&end);
      EXPECT_EQ(dateCmp(&fronts.toDate, &end), 0);
      EXPECT_EQ(fronts.deleteFlag, 1);
    }
    if (c.token != 0) {
      EXPECT_EQ(fronts.nqrToken, c.token);
      EXPECT_EQ(fronts.nqrLast, 1);
      EXPECT_EQ(fronts.objectSetType, 7);
      EXPECT_EQ(fronts.preservePath, 2u);
      EXPECT_EQ(fronts.procSubDirs, 1);
      // The source file space is kept, but the low-level name becomes "*", and with procSubDirs at
      // 1 the request covers the file space and not one object.
      EXPECT_EQ(fronts.nqrFs + "|" + fronts.nqrHl + "|" + fronts.nqrLl, "/data||*");
      EXPECT_EQ(global.replaceMode.load(), 4);
      EXPECT_EQ(global.replaceAnswer.load(), 2);
    }
  }
}

// ---- DoImageDelete -------------------------------------------------------------------------

piImgGetQueryRespOut image(const char* fs, uint64_t id, int year, int mon, int day) {
  piImgGetQueryRespOut r{};
  snprintf(r.fsName, sizeof r.fsName, "%s", fs);
  // Splits the 64-bit number into the two words of the response: (7 << 32) | 5 gives a high word
  // of 7 and a low word of 5.
  r.objIdHi = static_cast<uint32_t>(id >> 32);
  r.objIdLo = static_cast<uint32_t>(id);
  r.insYear = static_cast<uint16_t>(year);
  r.insMonth = static_cast<uint8_t>(mon);
  r.insDay = static_cast<uint8_t>(day);
  return r;
}

std::vector<uint64_t> listedIds(RestorePrivObject_t* ro) {
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < ro->listSize; ++i) ids.push_back(ro->restList[i]->objId);
  return ids;
}

TEST_F(FrontRestores, ImageDeleteAddsTheChosenImage) {
  // A number above 32 bits shows that both words are joined again in the list entry; losing the
  // high one would leave 5.
  piImgGetQueryRespOut chosen = image("/data", (7ull << 32) | 5, 2026, 1, 1);
  spec->imgInfo = &chosen;
  EXPECT_EQ(DoImageDelete(ro, spec), 0);
  EXPECT_TRUE(fronts.calls.empty());
  EXPECT_EQ(listedIds(ro), (std::vector<uint64_t>{(7ull << 32) | 5}));
  EXPECT_EQ(ro->restList[0]->fsID, 41u);
  EXPECT_STREQ(ro->restList[0]->destFsName, "/data");
  // An object chosen from a query.
  spec->imgInfo = nullptr;
  // Needs imgInfo cleared first, so that the number can come only from this record. The second
  // delete adds to the same list, hence the earlier entry is still expected in front of 99.
  ServerAttrib server{};
  server.objId = 99;
  spec->srvAttrib = &server;
  EXPECT_EQ(DoImageDelete(ro, spec), 0);
  EXPECT_EQ(listedIds(ro), (std::vector<uint64_t>{(7ull << 32) | 5, 99}));
  // The record is local to this test while the request lives on into TearDown, so the pointer is
  // dropped here.
  spec->srvAttrib = nullptr;
}

TEST_F(FrontRestores, ImageDeleteListsTheImagesInsideTheDates) {
  struct Case {
    const char* name;
    uint32_t deleteSelect;
    std::function<void(RestoreSpec_t*)> dates;
    std::vector<uint64_t> ids;
    uint8_t state;
  };
  // The limit is inclusive: image 2, made on 2026-02-01, passes a point in time of that same day.
  // Between 01-15 and 02-28 image 1 is too early and image 3 too late, leaving only 2. The state
  // follows the selection: 0 gives 1, 1 gives 2, 2 gives 255, and 9 falls back to 1.
  const std::vector<Case> cases = {
      {"every image, active", 0, [](RestoreSpec_t*) {}, {1, 2, 3}, 1},
      {"at or before a point in time", 1,
       [](RestoreSpec_t* s) { s->pitDateSet = 1; s->pitDate = date(2026, 2, 1); }, {1, 2}, 2},
      {"from and to dates", 2,
       [](RestoreSpec_t* s) {
         s->fromDateSet = 1;
         s->fromDate = date(2026, 1, 15);
         s->toDateSet = 1;
         s->toDate = date(2026, 2, 28);
       },
       {2}, 255},
      {"an unknown selection counts as active", 9, [](RestoreSpec_t*) {}, {1, 2, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The restore list grows with each call, so every row needs a new object for its entries to be
    // compared alone.
    delete_RestoreObj(ro);
    ro = new_RestoreObj(&sess, 0, nullptr, nullptr);
    fronts = Fronts{};
    fronts.images = {image("/data", 1, 2026, 1, 1), image("/data", 2, 2026, 2, 1),
                     image("/data", 3, 2026, 3, 1)};
    // Clears the dates of the row before, which would otherwise go on limiting the selection.
    spec->pitDateSet = spec->fromDateSet = spec->toDateSet = 0;
    spec->deleteSelect = c.deleteSelect;
    c.dates(spec);
    EXPECT_EQ(DoImageDelete(ro, spec), 0);
    EXPECT_EQ(listedIds(ro), c.ids);
    EXPECT_EQ(fronts.objState, c.state);
    EXPECT_EQ(fronts.calls, (Calls{"new", "callback", "open", "list", "close", "delete"}));
  }
  // A failed listing: no entries, the object gone, the code returned.
  fronts = Fronts{};
  fronts.listRc = 3;
  delete_RestoreObj(ro);
  ro = new_RestoreObj(&sess, 0, nullptr, nullptr);
  EXPECT_EQ(DoImageDelete(ro, spec), 3);
  EXPECT_EQ(ro->listSize, 0u);
  expectBalanced();
}

// ---- DoNasRestore and DoVdmRestore -----------------------------------------------------------

TEST_F(FrontRestores, NasRestoreNamesBothSidesAndHandsTheFrontOver) {
  struct Case {
    const char* dest;
    std::string destSeen;
  };
  // Both sides get "/NAS" and "/IMAGE" as their hl and ll, though the request leaves them empty;
  // without a destination the source volume is used for both.
  for (const Case& c : {Case{nullptr, "/vol/a|/NAS|/IMAGE"}, Case{"/vol/b", "/vol/b|/NAS|/IMAGE"}}) {
    SCOPED_TRACE(c.destSeen);
    fronts = Fronts{};
    fmDeleteFileSpec(spec->fileSpec);
    spec->fileSpec = fmNewFileSpec("/vol/a", "", "");
    fmDeleteFileSpec(spec->destFileSpec);
    spec->destFileSpec = c.dest != nullptr ? fmNewFileSpec(c.dest, "", "") : nullptr;
    spec->inactive = 1;
    // DoNasRestore takes this object over and has it deleted, so each run needs a new one. It
    // comes from calloc because nasDeleted releases it with free.
    spec->frontObj = calloc(1, sizeof(nasObject_t));
    EXPECT_EQ(DoNasRestore(ro, spec), 0);  // the front's own failure goes through the callback
    EXPECT_EQ(fronts.calls, (Calls{"nasCallback", "nasPick", "nasClose", "nasDelete"}));
    EXPECT_EQ(fronts.nasSrc, "/vol/a|/NAS|/IMAGE");
    EXPECT_EQ(fronts.nasDest, c.destSeen);
    EXPECT_EQ(fronts.nasInactive, 1);
    // Cleared because the object is gone; a pointer left in the request could be used or freed
    // again.
    EXPECT_EQ(spec->frontObj, nullptr);
    // The record's own copies of the names are released (the leak check
    // sees them), the front's report buffers left alone.
    EXPECT_STREQ(fronts.nasReport[0], "src");
    EXPECT_STREQ(fronts.nasReport[5], "dstll");
  }
  // No callback record: 102, the front closed and deleted.
  fronts = Fronts{};
  spec->frontObj = calloc(1, sizeof(nasObject_t));
  restore::setFrontRecordFailures(1);
  EXPECT_EQ(DoNasRestore(ro, spec), 102);
  // The object is handed over even when the restore cannot start, so it is still closed and
  // deleted, but neither the callback nor the pick is reached.
  EXPECT_EQ(fronts.calls, (Calls{"nasClose", "nasDelete"}));
}

TEST_F(FrontRestores, MailDatabaseRestoreWalksTheDatabases) {
  // An empty list: 0 without the plug-in.
  EXPECT_EQ(DoVdmRestore(ro, spec), 0);
  EXPECT_TRUE(fronts.calls.empty());
  EXPECT_TRUE(fronts.databases.empty());

  char names[3][8] = {"db1", "db2", "db3"};
  vdmRestoreDb_t dbs[3] = {};
  // No release function is given, because the items are elements of a local array and not heap
  // memory.
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  for (int i = 0; i < 3; ++i) {
    dbs[i].dbName = names[i];
    list->InsertAtBottom(list, &dbs[i]);
  }
  spec->vdmParm5 = list;
  // Lives on the stack, so unlike the NAS object it has to stay the caller's: DoVdmRestore must
  // not free it.
  vdmObject_t vdm{};
  spec->frontObj = &vdm;
  // The 12 of the first database does not stop the walk, and it is not kept either: all three are
  // received and the final 7 is returned.
  fronts.recvRcs = {12, 0, 7};
  EXPECT_EQ(DoVdmRestore(ro, spec), 7);  // the last database's result
  EXPECT_EQ(fronts.databases, (std::vector<std::string>{"db1", "db2", "db3"}));
  // Only the final database is flagged as last, which takes knowing the end of the list before
  // each call.
  EXPECT_EQ(fronts.lasts, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(fronts.calls, (Calls{"vdmCallback"}));
  restore::setFrontRecordFailures(1);
  EXPECT_EQ(DoVdmRestore(ro, spec), 102);
  // The list and the front object are local, so the request lets go of both before they disappear.
  spec->vdmParm5 = nullptr;
  spec->frontObj = nullptr;
  delete_LinkedList(list);
}

// A test may still stand in for the fronts by name.
TEST_F(FrontRestores, AScriptStandsInForEachFront) {
  restore::rsReset();
  // Scripted under its name, each front returns 77 at once, and the empty call list afterwards
  // shows that none of its real work ran.
  for (const char* name : {"DoImageRestore", "DoImageDelete", "DoNasRestore", "DoVdmRestore"})
    restore::rsScript(name, 77);
  EXPECT_EQ(DoImageRestore(ro, spec), 77);
  EXPECT_EQ(DoImageDelete(ro, spec), 77);
  EXPECT_EQ(DoNasRestore(ro, spec), 77);
  EXPECT_EQ(DoVdmRestore(ro, spec), 77);
  EXPECT_TRUE(fronts.calls.empty());
  // Scripts are shared between tests, so they are removed here to keep the 77 from answering later
  // ones.
  restore::rsReset();
  restore::rsStopRecording();
}

}  // namespace
