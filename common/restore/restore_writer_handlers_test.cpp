// The writer's companions: the user's answers turned into the writer's next
// step, in use and disk full through the file layer's seams, the parent
// directories' times for one session and for sessions that share them, the
// directory test, the subfile paths, and writes that stay below the root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/session_check.h"
#include "common/core/list_classes.h"
#include "common/core/return_code.h"
#include "common/core/mutex_wrappers.h"
#include "common/files/file_access.h"
#include "common/files/file_data.h"
#include "common/files/object_stream.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/threads.h"
#include "common/restore/held_dir_attribs.h"
#include "common/restore/restore_writer_test_support.h"

namespace {

using namespace restore_test;

// The tests on this fixture share one restore object `o`, one stream's data `rd` and the
// operation-wide `global`. `answers` scripts the user's replies by callback code, and `calls`
// records the questions that were asked.
class Handlers : public WriterFixture {};

// One scripted answer and the state it must leave behind. `overWrite` 9 is a marker, not a value
// the writer stores: the loop sets the object's field to 7 first, and a row with 9 expects to find
// that 7 again.
struct HandlerRow {
  const char* handler;
  int answer;
  int result;
  uint8_t overWrite;  // 9: not changed
  uint8_t replaceMode;
  uint32_t fileOpen;
  uint32_t objFailed;
  uint32_t skipped;
};

TEST_F(Handlers, AnswersBecomeTheWritersNextStep) {
  // The same answer can act differently by handler. 904 moves the operation's mode to 2 when asked
  // about an existing file, but to 4 for access and in use. 905 moves the mode to 3 and counts a
  // skip at an existing file, while at the other two it leaves mode 1 and sets just the object's
  // `overWrite` to 0. An answer the access handler has no case for, 777, comes back as the result
  // with the file still open.
  const HandlerRow rows[] = {
      {"access", 101, 101, 9, 1, 0, 0, 0},  {"access", 140, 159, 9, 1, 0, 1, 0},
      {"access", 144, 159, 9, 1, 0, 1, 0},  {"access", 143, 143, 2, 1, 1, 0, 0},
      {"access", 904, 143, 2, 4, 1, 0, 0},  {"access", 905, 159, 0, 1, 0, 0, 0},
      {"access", 777, 777, 9, 1, 1, 0, 0},  {"exists", 101, 101, 9, 1, 0, 0, 0},
      {"exists", 141, 0, 1, 1, 1, 0, 0},    {"exists", 904, 0, 1, 2, 1, 0, 0},
      {"exists", 142, 159, 9, 1, 0, 0, 1},  {"exists", 905, 159, 0, 3, 0, 0, 1},
      {"exists", 140, 159, 9, 1, 0, 0, 0},  {"inuse", 101, 101, 9, 1, 0, 0, 0},
      {"inuse", 144, 159, 9, 1, 0, 1, 0},   {"inuse", 143, 143, 2, 1, 1, 0, 0},
      {"inuse", 904, 143, 2, 4, 1, 0, 0},   {"inuse", 905, 159, 0, 1, 0, 0, 0},
      {"diskfull", 101, 101, 9, 1, 0, 0, 0}, {"diskfull", 111, 111, 9, 1, 1, 0, 0},
      {"diskfull", 431, 431, 9, 1, 1, 0, 0}, {"diskfull", 143, 143, 9, 1, 1, 0, 0},
      {"diskfull", 140, 144, 9, 1, 0, 0, 0},
  };
  // `o`, `rd` and `global` live across the rows, so each field a handler may change is set back
  // first. Otherwise a 904 row would leave its mode 2 or 4 to the rows after it.
  for (const HandlerRow& r : rows) {
    SCOPED_TRACE(std::string(r.handler) + " answered " + std::to_string(r.answer));
    global.replaceMode = 1;
    // 7 is a value no row expects, so an untouched field cannot be mistaken for one the handler
    // set to 0, 1 or 2.
    o->overWrite = 7;
    o->cbData->rebootReplace = 0;
    rd.fileOpen = 1;
    rd.objFailed = 0;
    rd.skipped = 0;
    destination("", "/h", fileAttrib());
    answers.clear();
    // The callback code tells which question the user sees: 5 for an existing file, 6 for a full
    // disk, 7 for both denied access and a file in use.
    int code = std::string(r.handler) == "exists" ? 5 : std::string(r.handler) == "diskfull" ? 6 : 7;
    answers[code] = {r.answer};
    calls.clear();
    int rc = 0;
    std::string h = r.handler;
    if (h == "access") rc = rcHandleAccessCallBack(o, nullptr, &rd);
    if (h == "exists") rc = rcHandleFileExistsCallBack(o, nullptr, &rd);
    if (h == "inuse") rc = rcHandleInUseCallBack(o, nullptr, &rd);
    // The last argument is the disk-full code that led here. Without a restore spec the result
    // follows the answer instead: answered 431 the handler returns 431 although it was given 111,
    // and answered 140 it returns 144.
    if (h == "diskfull") rc = rcHandleDiskFullCallBack(o, nullptr, &rd, 111);
    EXPECT_EQ(rc, r.result);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, code);
    EXPECT_EQ(o->overWrite, r.overWrite == 9 ? 7 : r.overWrite);
    EXPECT_EQ(global.replaceMode.load(), r.replaceMode);
    EXPECT_EQ(rd.fileOpen, r.fileOpen);
    EXPECT_EQ(rd.objFailed, r.objFailed);
    EXPECT_EQ(rd.skipped, r.skipped);
    // The callback must have been shown the object's own destination. Disk full carries no such
    // expectation, so its rows compare the field with itself.
    EXPECT_EQ(o->cbData->destSpec, h == "diskfull" ? o->cbData->destSpec : dest);
    if (h == "inuse" && r.result == 143) {
      // Written under a new name beside the target, its own name kept.
      EXPECT_EQ(o->cbData->rebootReplace, 1);
      // The handler gives the destination a new last part and keeps "/h" in `ownName`, which the
      // close needs to rename the finished copy to. The `rfind` with position 0 is a starts-with
      // test: the temporary name must lie under the root, where the target is.
      EXPECT_STREQ(o->cbData->ownName, "/h");
      EXPECT_STRNE(dest->ll, "/h");
      EXPECT_EQ(std::string(o->cbData->tempName).rfind(root + "/", 0), 0u) << o->cbData->tempName;
    }
  }
}

// A new stream starts the object's overwrite decision from the operation's
// and forgets the last object's names and in-use state.
TEST_F(Handlers, ANewStreamStartsFromTheOperationsSettings) {
  // Every field starts with a leftover value that differs from the one expected afterwards, so a
  // reset that is left out shows up. The operation's settings go in the other direction: `global`
  // is the source, and `o` must end up with mode 2 and overwrite 1.
  global.replaceMode = 2;
  global.replaceAnswer = 1;
  o->overWrite = 2;
  o->cbData->rebootReplace = 1;
  o->cbData->inUse = 1;
  snprintf(o->cbData->ownName, sizeof o->cbData->ownName, "/old");
  rd.fdbPartial = 1;
  rd.transparentKeyOn = 1;
  snprintf(rd.transparentKey, sizeof rd.transparentKey, "secret");
  rcSetupRestData(o, nullptr, &rd);
  EXPECT_EQ(o->overWrite, 1);
  EXPECT_EQ(o->cbData->replaceMode, 2);
  EXPECT_EQ(o->cbData->rebootReplace, 0);
  EXPECT_EQ(o->cbData->inUse, 0);
  EXPECT_STREQ(o->cbData->ownName, "");
  EXPECT_EQ(rd.fdbPartial, 0u);
  EXPECT_EQ(rd.transparentKeyOn, 0u);
  // All six bytes are compared, not just the first. Ending the string early with one zero would
  // still leave five characters of the key in memory.
  EXPECT_EQ(std::string(rd.transparentKey, 6), std::string(6, '\0'));
}

TEST_F(Handlers, ReplaceModeAllAnswersAnInUseFileWithoutAsking) {
  // No answer is scripted, so the empty `calls` below shows that mode 4 alone decides. The result
  // is the same 143 the user's own answer would give, and the file is still set up for replacement
  // at the close.
  global.replaceMode = 4;
  destination("", "/busy", fileAttrib());
  EXPECT_EQ(rcHandleInUseCallBack(o, nullptr, &rd), 143);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(o->cbData->rebootReplace, 1);
}

TEST_F(Handlers, NoToAllAtFileExistsKeepsEveryLaterFile) {
  answers[5] = {905};
  destination("", "/e", fileAttrib());
  EXPECT_EQ(rcHandleFileExistsCallBack(o, nullptr, &rd), 159);
  // Answer 905 is stored as mode 3 in the shared settings, not in the object. That is why
  // `rcSetOverWrite` can derive 0 from it again for the next file.
  EXPECT_EQ(global.replaceMode.load(), 3);
  rcSetOverWrite(o);
  EXPECT_EQ(o->overWrite, 0);
  // A second restore object of the operation starts from the same mode.
  RestorePrivObject_t* other = new_RestoreObj(nullptr, 0, nullptr, nullptr);
  // The settings must be attached before `rcSetOverWrite`, which derives the new object's decision
  // from them.
  rmSetRestGlobalData(other, &global);
  rcSetOverWrite(other);
  EXPECT_EQ(other->overWrite, 0);
  delete_RestoreObj(other);
}

TEST_F(Handlers, OneConsumersAnswerNeverReachesAnotherConsumersObject) {
  RestorePrivObject_t* other = new_RestoreObj(nullptr, 0, nullptr, nullptr);
  rmSetRestGlobalData(other, &global);
  rcSetOverWrite(other);
  // 141 is a yes for this one file. It may change `o->overWrite` to 1, but neither the other
  // object nor the shared `replaceAnswer` may see it, or another consumer would replace a file its
  // user was not asked about.
  answers[5] = {141};
  destination("", "/one", fileAttrib());
  EXPECT_EQ(rcHandleFileExistsCallBack(o, nullptr, &rd), 0);
  EXPECT_EQ(o->overWrite, 1);
  EXPECT_EQ(other->overWrite, 0);
  EXPECT_EQ(global.replaceAnswer.load(), 0);
  delete_RestoreObj(other);
}

TEST_F(Handlers, DiskFullInABackupSetRestoreReturnsTheDiskFullCode) {
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  char setName[] = "SET1";
  // With a backup set name in the spec, answer 143 does not come back as the result. The handler
  // returns the disk-full code it was given, 431, and closes the file, whereas the plain 143 row
  // in the table above leaves `fileOpen` at 1.
  spec->objectSetName = setName;
  // One answer for each of the two calls below.
  answers[6] = {143, 143};
  destination("", "/full", fileAttrib());
  EXPECT_EQ(rcHandleDiskFullCallBack(o, spec, &rd, 431), 431);
  EXPECT_EQ(rd.fileOpen, 0u);
  // The name points at a local array, so it is taken out before the spec is deleted. Without it
  // the same answer gives 143 again, which shows that the name alone made the difference.
  spec->objectSetName = nullptr;
  EXPECT_EQ(rcHandleDiskFullCallBack(o, spec, &rd, 111), 143);
  delete_RestoreSpec(spec);
}

TEST_F(Handlers, ReopenReasonsBecomeTheirStatusCodes) {
  char text[] = "reopened";
  for (int reason : {1, 3, 5, 6}) {
    calls.clear();
    // The assignment makes the compiler check that the handler has the signature the session layer
    // calls back with.
    sessReconnectCallback_t asGiven = rcHandleReopenCallBack;
    EXPECT_EQ(asGiven(nullptr, reason, o, text), 0);
    ASSERT_EQ(calls.size(), 1u);
    // Reasons up to 5 are moved up by 19, so 1, 3 and 5 become 20, 22 and 24. Reason 6 is passed
    // on as it is.
    EXPECT_EQ(calls[0].code, reason <= 5 ? 19 + reason : reason);
    EXPECT_STREQ(o->cbData->reopenText, "reopened");
  }
}

// ---- Seams of the file layer: in use, disk full, access at the write -------

std::atomic<int> busyOpens{0};
std::atomic<int> failWrites{0};
std::atomic<int> failCode{0};
std::atomic<unsigned> createdMode{0};

// Mode 2 opens report 933 while `busyOpens` lasts, and other modes go through to the real open. A
// mode 4 open that brings attributes leaves its permission bits in `createdMode`, so a test can
// see what a file was created with, before its final mode is set.
int busyHlOpen(fileSpec_t* s, Attrib* a, uint16_t m, void* p, uint64_t* z, void** h) {
  if (m == 2 && busyOpens.load() > 0) {
    busyOpens--;
    return 933;
  }
  if (m == 4 && a != nullptr) createdMode = a->dep.mode & 07777;
  return HlOpen(s, a, m, p, z, h);
}

std::atomic<int> failCloses{0};

// The close runs, then says what failCode says (a tail that did not fit).
int failingClose(void* mech) {
  // The real close comes first, so the descriptor is released even when the caller is told that
  // the close failed.
  int rc = FileClose(mech);
  if (failCloses.load() > 0) {
    // Counting down lets the closes that follow succeed, for example those of the cleanup or of
    // the next object.
    failCloses--;
    return failCode.load();
  }
  return rc;
}

// A failing write touches nothing and reports zero bytes written, so a retry has to bring the
// whole buffer again.
int failingWrite(void* mech, void* buf, uint32_t len, uint32_t* written) {
  if (failWrites.load() > 0) {
    failWrites--;
    *written = 0;
    return failCode.load();
  }
  return FileWrite(mech, buf, len, written);
}

// Runs the writer with the open, close and write above put between it and the file layer. The file
// layer is handed a pointer to `calls_`, a member of the fixture, so the table has to be taken out
// again before the fixture goes.
class Seams : public WriterFixture {
 protected:
  void SetUp() override {
    WriterFixture::SetUp();
    calls_.hlOpen = busyHlOpen;
    calls_.fileData = {FileOpen, failingClose, FileRead, failingWrite};
    files::setStreamCalls(&calls_);
  }
  void TearDown() override {
    // The table comes out first, because the base class's cleanup may not run through the failing
    // calls. The counters are globals that outlive the test: one that ends early on an ASSERT
    // would otherwise hand its unused failures to the next test.
    files::setStreamCalls(nullptr);
    busyOpens = 0;
    failWrites = 0;
    failCloses = 0;
    WriterFixture::TearDown();
  }
  // Data verbs first, the end verb last. The object is closed at the end verb, so a test can hold
  // that one back and change the disk between the last write and the close.
  std::vector<Verb> objectVerbs(const Bytes& content) {
    std::vector<Verb> verbs;
    appendDataVerbs(verbs, wirePart(fileStream(content), PartForm{3, false, 0}), 0, 60000);
    verbs.push_back(endVerb());
    return verbs;
  }
  files::streamCalls_t calls_{};
};

// A close that runs out of space leaves the object not whole: a new file is
// removed, and a file it was to replace (written beside it) stays as it was.
TEST_F(Seams, ACloseThatRunsOutOfSpaceLeavesNothingOfTheObject) {
  // Every code is tried on a new file and then on an existing one. The code must come back from
  // the run unchanged, not turned into a general failure.
  for (int code : {111, 431, 166}) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::to_string(code) + (existing ? ", replacing" : ", new"));
      if (existing) {
        writeFile(path("/tail"), "old contents");
        o->overWrite = 1;
        global.replaceMode = 2;
      }
      // Just the first close fails. Later closes of the same run work normally.
      failCloses = 1;
      failCode = code;
      Bytes content = sampleContent(5000);
      Attrib a = fileAttrib();
      a.size = content.size();  // an object that announces data replaces by a rename
      destination("", "/tail", a);
      EXPECT_EQ(runObject(objectVerbs(content)), code);
      EXPECT_EQ(rd.objFailed, 1u);
      EXPECT_EQ(rd.fileOpen, 0u);
      if (existing)
        EXPECT_EQ(readFile(path("/tail")), textBytes("old contents"));
      else
        EXPECT_EQ(access(path("/tail").c_str(), F_OK), -1);
      // Counting the regular files catches a leftover temporary copy under whatever name it has:
      // one file is the untouched old one, none is the case of a new file.
      int entries = 0;
      for (auto& e : std::filesystem::directory_iterator(root)) entries += e.is_regular_file() ? 1 : 0;
      EXPECT_EQ(entries, existing ? 1 : 0);
      // The next round starts from an empty directory, since its first case expects no file at
      // all.
      unlink(path("/tail").c_str());
    }
  }
}

TEST_F(Seams, AnInUseFileIsReplacedByRenamingAPrivateCopyOverItAtClose) {
  writeFile(path("/busy"), "old contents");
  o->overWrite = 1;
  global.replaceMode = 2;
  // The first replacing open finds the file in use, which leads to the question with code 7.
  // Answer 143 then sends the data to a private copy beside the target.
  busyOpens = 1;
  answers[7] = {143};
  Bytes content = sampleContent(9000);
  destination("", "/busy", fileAttrib(0640, 1555555555));
  ASSERT_EQ(runObject(objectVerbs(content)), 0);
  EXPECT_EQ(readFile(path("/busy")), content);
  // While the data is being written the copy can be read by its owner alone, although the object's
  // mode is 0640. The final mode and time, checked next, come with the finished file. Creating it
  // with 0640 would show a half-written file to the group.
  EXPECT_EQ(createdMode.load(), 0600u);
  struct stat st {};
  ASSERT_EQ(stat(path("/busy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1555555555);
  // The in-use handler had put the temporary name here. After the rename the destination must name
  // the real target again.
  EXPECT_STREQ(dest->ll, "/busy");
  EXPECT_EQ(rd.objFailed, 0u);
  EXPECT_EQ(rmGetRebootMsg(o), 0);
  EXPECT_EQ(countOf(7), 1);
  // Nothing but the target is left in the directory.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(root)) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

TEST_F(Seams, AFailedRenameDeletesThePrivateCopyAndFailsTheObject) {
  writeFile(path("/busy"), "old");
  o->overWrite = 1;
  global.replaceMode = 4;  // in use is replaced without asking
  busyOpens = 1;
  destination("", "/busy", fileAttrib());
  // The end verb is split off so that the run stops with the private copy written and still open,
  // and the target can be changed before the rename.
  std::vector<Verb> verbs = objectVerbs(sampleContent(100));
  Verb end = verbs.back();
  verbs.pop_back();
  ASSERT_EQ(runObject(verbs), 0);
  EXPECT_EQ(countOf(7), 0);
  // The target turns into a directory with an entry: the rename cannot land.
  unlink(path("/busy").c_str());
  // A rename cannot put a regular file over a directory, so this fails for root as well, which a
  // permission change would not achieve.
  mkdir(path("/busy").c_str(), 0700);
  writeFile(path("/busy/x"), "x");
  EXPECT_NE(runObject({end}), 0);
  EXPECT_EQ(rd.objFailed, 1u);
  EXPECT_EQ(countOf(4), 1);
  // The iterator does not go down into "/busy", so "/busy/x" is not counted. A remaining file here
  // could only be the private copy.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(root)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 0);
}

TEST_F(Seams, AccessDeniedAtTheWriteIsRetriedWithTheSameBuffer) {
  // One write is refused with 106 and nothing of the buffer is taken. After answer 143 the whole
  // content must be in the file: a writer that moved on to the next buffer would leave a gap, and
  // one that started over would repeat data.
  failWrites = 1;
  failCode = 106;
  answers[7] = {143};
  Bytes content = sampleContent(5000);
  destination("", "/denied", fileAttrib());
  ASSERT_EQ(runObject(objectVerbs(content)), 0);
  EXPECT_EQ(countOf(7), 1);
  EXPECT_EQ(readFile(path("/denied")), content);
}

// Whatever the answer, a file not written whole is not left behind; the
// answers that let the restore go on mark the object given up alone.
TEST_F(Seams, DiskFullAtTheWriteFollowsTheAnswer) {
  // `givenUp` is what `rcFailedOnFullDisk` must say about the result. Answer 101 is the one that
  // ends the restore, so no mark is set for it. The results differ from the answers in two rows:
  // 144 gives 159, and 140 gives 144.
  struct Row {
    int answer;
    int result;
    bool givenUp;
  } rows[] = {{144, 159, true}, {111, 111, true}, {140, 144, true}, {101, 101, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer);
    failWrites = 1;
    failCode = 111;
    answers[6] = {r.answer};
    destination("", "/full", fileAttrib());
    int rc = runObject(objectVerbs(sampleContent(100)));
    EXPECT_EQ(rc, r.result);
    EXPECT_EQ(access(path("/full").c_str(), F_OK), -1);
    // The handle must be closed and forgotten as well, or the next object would find the last
    // one's file still open.
    EXPECT_EQ(rd.outHandle, nullptr);
    EXPECT_EQ(rcFailedOnFullDisk(&rd, rc), r.givenUp);
    // The mark is taken once.
    EXPECT_FALSE(rcFailedOnFullDisk(&rd, rc));
    // Should a row leave its file behind, the next row still starts without one.
    unlink(path("/full").c_str());
  }
}

// A read-only file of the user's own: asked, the retry opens it in the
// replacement mode that makes it writable for the write.
TEST_F(Handlers, AReadOnlyFileIsReplacedAfterARetryAnswerAsAnOrdinaryUser) {
  platform_test::TestUser user = platform_test::testUser();
  ASSERT_TRUE(user.found) << "the test user vlttest is missing";
  // The body runs as an ordinary user, because root may open a 0444 file for writing and would not
  // be asked. That user needs the root directory for itself to create files in it.
  ASSERT_EQ(chown(root.c_str(), user.uid, user.gid), 0);
  // The body's findings come back as text: the result code, the number of questions and the file's
  // content. "0 1 replaced" therefore means success after exactly one question.
  auto result = platform_test::runAsUser(user.uid, user.gid, [&]() -> std::string {
    writeFile(path("/ro"), "old");
    chmod(path("/ro").c_str(), 0444);
    o->overWrite = 1;
    global.replaceMode = 2;
    answers[7] = {143};
    Bytes content = textBytes("replaced");
    destination("", "/ro", fileAttrib(0444));
    std::vector<Verb> verbs;
    appendDataVerbs(verbs, wirePart(fileStream(content), PartForm{3, false, 0}), 0, 1000);
    verbs.push_back(endVerb());
    int rc = runObject(verbs);
    return std::to_string(rc) + " " + std::to_string(countOf(7)) + " " +
           std::string(reinterpret_cast<const char*>(readFile(path("/ro")).data()), readFile(path("/ro")).size());
  });
  EXPECT_TRUE(result.exitedWith(0));
  EXPECT_EQ(result.output, "0 1 replaced");
}

// ---- Parent directories ---------------------------------------------------------

uint32_t mtimeOf(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mtime) : 0;
}

// Sets the access and the modification time, both to `t` with no fraction of a second.
void setMtime(const std::string& p, time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}

TEST_F(Handlers, TenFilesLeaveTheirDirectoryTimeAsItWas) {
  mkdir(path("/dir").c_str(), 0755);
  setMtime(path("/dir"), 1300000000);
  for (int i = 0; i < 10; i++) {
    destination("/dir", "/file" + std::to_string(i), fileAttrib());
    // Called before each file, so that the directory's time is noted before the first file in it
    // changes that time. Staying in the same directory must not note it again, or the changed time
    // would be kept.
    ASSERT_EQ(rcSetupParentFileSpec(&rd), 0);
    std::vector<Verb> verbs;
    appendDataVerbs(verbs, wirePart(fileStream(sampleContent(100)), PartForm{3, false, 0}), 0, 1000);
    verbs.push_back(endVerb());
    ASSERT_EQ(runObject(verbs), 0);
  }
  // The time has moved by now, which shows that the files did touch the directory and that it is
  // not put back after each one.
  EXPECT_NE(mtimeOf(path("/dir")), 1300000000u);
  // A null destination tells the parent handling that no further file follows. This is the point
  // where the directory is left and its time goes back.
  rd.destSpec = nullptr;
  ASSERT_EQ(rcSetupParentFileSpec(&rd), 0);
  EXPECT_EQ(mtimeOf(path("/dir")), 1300000000u);
}

TEST_F(Handlers, ADirectoryRestoredFirstKeepsItsBackedUpTime) {
  destination("", "/made", dirAttrib(0755, 1111111111));
  // 140 is the success result for an object made without data, a directory here and empty files
  // below.
  ASSERT_EQ(rcCreateZeroLengthFile(o, nullptr, &rd), 140);
  EXPECT_EQ(mtimeOf(path("/made")), 1111111111u);
  for (int i = 0; i < 3; i++) {
    destination("/made", "/f" + std::to_string(i), fileAttrib());
    // The directory is entered after it was restored, so the time noted for it is the backed-up
    // 1111111111 and not the time it was made.
    ASSERT_EQ(rcSetupParentFileSpec(&rd), 0);
    ASSERT_EQ(rcCreateZeroLengthFile(o, nullptr, &rd), 140);
  }
  rd.destSpec = nullptr;
  rcSetupParentFileSpec(&rd);
  EXPECT_EQ(mtimeOf(path("/made")), 1111111111u);
}

TEST_F(Handlers, SessionsSharingAParentListLeaveItToTheLastOne) {
  mkdir(path("/shared").c_str(), 0755);
  setMtime(path("/shared"), 1200000000);
  DFcgLinkedList list(nullptr);
  MutexDesc* mutex = pkCreateMutex();
  ASSERT_NE(mutex, nullptr);
  // The threads count their failures here, and the test judges the sum after the joins.
  std::atomic<int> failures{0};
  // The platform's mutexes (the pools', the list's) lock only in
  // multi-threaded mode, as in a real restore. The sessions enter and leave
  // the directory in any order, which is what the shared list must survive.
  psSetThreadMode(1);
  constexpr int kSessions = 3;
  constexpr int kFiles = 20;
  std::vector<RestorePrivObject_t*> objects;
  std::vector<std::vector<fileSpec_t*>> specs(kSessions);
  // Objects and names are made before the threads start. Each session then works on its own object
  // and its own 20 names, "/s0_0" to "/s2_19" across the three, and shares just the list, its
  // mutex and the operation's settings.
  for (int n = 0; n < kSessions; n++) {
    objects.push_back(new_RestoreObj(nullptr, 0, nullptr, nullptr));
    rmSetRestGlobalData(objects.back(), &global);
    rmSetParentAttr(objects.back(), &list, mutex);
    for (int i = 0; i < kFiles; i++) {
      fileSpec_t* d = fmNewFileSpec(root.c_str(), "/shared", ("/s" + std::to_string(n) + "_" + std::to_string(i)).c_str());
      fmGetFullName(d);
      specs[n].push_back(d);
    }
  }
  auto session = [&](int n) {
    RestorePrivObject_t* so = objects[n];
    RestoreData_t srd;
    for (fileSpec_t* d : specs[n]) {
      srd.destSpec = d;
      srd.attrib = fileAttrib();
      // The last argument is 0 to enter the parent of the next file and 1, after the loop, to
      // leave for good. A session that skipped the leaving call would keep the directory's entry
      // in the list.
      if (rcSetupParentFileSpecNoqry(&srd, so, 0) != 0) failures++;
      if (rcCreateZeroLengthFile(so, nullptr, &srd) != 140) failures++;
      srd.destSpec = nullptr;
    }
    if (rcSetupParentFileSpecNoqry(&srd, so, 1) != 0) failures++;
    srd.parentSpec = nullptr;
  };
  std::thread a(session, 0), b(session, 1), c(session, 2);
  a.join();
  b.join();
  c.join();
  // Back to single-threaded mode only after the joins, since the mutexes stop locking here.
  psSetThreadMode(0);
  EXPECT_EQ(failures.load(), 0);
  // The last session to leave removes the entry and puts the time back. Had an earlier one done
  // so, files created after it would have changed the time again.
  EXPECT_EQ(list.GetNumItems(), 0u);
  EXPECT_EQ(mtimeOf(path("/shared")), 1200000000u);
  for (int n = 0; n < kSessions; n++) {
    for (fileSpec_t* d : specs[n]) fmDeleteFileSpec(d);
    delete_RestoreObj(objects[n]);
  }
  // The mutex goes last, after the objects it was given to.
  pkDestroyMutex(mutex);
}

// Two streams of one restore on one thread, in the order that lost a
// directory's times: the files' stream enters the directory before it
// exists, the other stream restores the directory object, then the files
// are written into it. Held attributes go on when the restore ends, so the
// directory keeps its backed-up times and mode whatever the order.
TEST_F(Handlers, ADirectoryWrittenIntoByAnotherStreamGetsItsAttributesAtTheEnd) {
  DFcgLinkedList list(nullptr);
  MutexDesc* mutex = pkCreateMutex();
  ASSERT_NE(mutex, nullptr);
  restore::HeldDirAttribs held;
  RestorePrivObject_t* other = new_RestoreObj(nullptr, 0, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  // Both streams must share the parent list, its mutex and the held attributes. With a separate
  // holder the files' stream could not affect when the directory's attributes are set.
  for (RestorePrivObject_t* so : {o, other}) {
    rmSetRestGlobalData(so, &global);
    rmSetParentAttr(so, &list, mutex);
    restore::rmSetHeldDirAttribs(so, &held);
  }
  RestoreData_t files;
  std::vector<fileSpec_t*> names;
  // Enters the parent of file `i` for the files' stream, without making the file. The names are
  // kept until the end because `files.destSpec` points at them.
  auto enter = [&](int i) {
    names.push_back(fmNewFileSpec(root.c_str(), "/made", ("/f" + std::to_string(i)).c_str()));
    files.destSpec = names.back();
    files.attrib = fileAttrib();
    return rcSetupParentFileSpecNoqry(&files, other, 0);
  };
  // "/made" does not exist yet, and entering it must still succeed.
  ASSERT_EQ(enter(0), 0);
  // Mode 0550 has no write permission. Set at once, it would keep an ordinary user's later files
  // out of the directory.
  destination("", "/made", dirAttrib(0550, 1111111111));
  ASSERT_EQ(rcCreateZeroLengthFile(o, nullptr, &rd), 140);
  // The directory was made, but its attributes were noted instead of being kept to the parent list
  // alone.
  EXPECT_EQ(held.size(), 1u);
  for (int i = 0; i < 3; i++) {
    // File 0 was entered before the directory existed, so it is just created here.
    if (i > 0) {
      ASSERT_EQ(enter(i), 0);
    }
    ASSERT_EQ(rcCreateZeroLengthFile(other, nullptr, &files), 140);
  }
  // Both streams leave the parent list before `putBack` runs, so nothing they do on leaving can
  // change the directory's time afterwards.
  ASSERT_EQ(rcSetupParentFileSpecNoqry(&files, other, 1), 0);
  ASSERT_EQ(rcSetupParentFileSpecNoqry(&rd, o, 1), 0);
  struct stat st {};
  ASSERT_EQ(stat(path("/made/f2").c_str(), &st), 0);
  // The return value counts the directories whose attributes could not be set. The holder is
  // emptied by the call.
  EXPECT_EQ(held.putBack(), 0u);
  EXPECT_EQ(held.size(), 0u);
  ASSERT_EQ(stat(path("/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1111111111);
  EXPECT_EQ(st.st_mode & 07777, 0550u);
  EXPECT_EQ(list.GetNumItems(), 0u);
  for (fileSpec_t* d : names) fmDeleteFileSpec(d);
  delete_RestoreObj(other);
  pkDestroyMutex(mutex);
}

// Noted twice (a restarted stream restores a directory again): the last
// note holds, and nothing is set before the end.
TEST_F(Handlers, HeldDirectoryAttributesKeepTheLastNoteAndWaitForTheEnd) {
  restore::HeldDirAttribs held;
  rmSetRestGlobalData(o, &global);
  restore::rmSetHeldDirAttribs(o, &held);
  destination("", "/top", dirAttrib(0755, 1000000000));
  ASSERT_EQ(rcCreateZeroLengthFile(o, nullptr, &rd), 140);
  destination("", "/top", dirAttrib(0600, 1222222222));
  ASSERT_EQ(rcCreateZeroLengthFile(o, nullptr, &rd), 140);
  destination("/top", "/inner", dirAttrib(0700, 1333333333));
  ASSERT_EQ(rcCreateZeroLengthFile(o, nullptr, &rd), 140);
  // Two entries for three notes: the second note for "/top" took the place of the first, and
  // "/top/inner" is the other one.
  EXPECT_EQ(held.size(), 2u);
  struct stat st {};
  ASSERT_EQ(stat(path("/top").c_str(), &st), 0);
  EXPECT_NE(st.st_mtime, 1222222222) << "set before the end";
  // Making "/top/inner" changed the time of "/top", which does no harm since the noted time is set
  // after it.
  EXPECT_EQ(held.putBack(), 0u);
  ASSERT_EQ(stat(path("/top/inner").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1333333333);
  ASSERT_EQ(stat(path("/top").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1222222222);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Handlers, AHeldDirectoryWhoseAttributesCannotBeSetEndsTheRunWithAWarning) {
  restore::HeldDirAttribs held;
  rmSetRestGlobalData(o, &global);
  restore::rmSetHeldDirAttribs(o, &held);
  destination("", "/gone", dirAttrib(0755, 1000000000));
  ASSERT_EQ(rcCreateZeroLengthFile(o, nullptr, &rd), 140);
  // With the directory gone, setting its attributes has to fail, whatever user runs the test.
  ASSERT_EQ(rmdir(path("/gone").c_str()), 0);
  // The return code follows the message's severity, read from a catalogue.
  core_test::TempDir catalogue;
  // Message 11506 carries the severity W in its text, and the 8 expected below comes from it.
  // Without a catalogue there would be no severity to read.
  ASSERT_TRUE(messages_test::writeCatalog(
      catalogue.path(), "EN_US", {{11506, "VLM11506W \\001directory %s not set (%d)"}}));
  newNlsGlobalObject(nullptr, 0);
  ASSERT_EQ(getNlsGlobalObjectHandle()->initMsgSys(nullptr, nullptr, 0, 10, catalogue.path().c_str(),
                                                   nullptr),
            0);
  // `GlobalRC` is one object for the whole process. It is cleared before the call so that 8 can
  // come from this warning alone, and after it so that later tests do not inherit the 8.
  GlobalRC* code = GlobalRC::Instance();
  code->clearAllRC();
  EXPECT_EQ(held.putBack(), 1u);
  EXPECT_EQ(code->get(), 8);
  // A failed entry is dropped too, so a second call would not report it again.
  EXPECT_EQ(held.size(), 0u);
  code->clearAllRC();
  destroyNlsGlobalObject();
}

TEST_F(Handlers, TheSharedParentListMustExist) {
  destination("/x", "/y", fileAttrib());
  // No list was attached with `rmSetParentAttr` in this test. That and a missing restore object
  // are answered with the same 131.
  EXPECT_EQ(rcSetupParentFileSpecNoqry(&rd, o, 0), 131);
  EXPECT_EQ(rcSetupParentFileSpecNoqry(&rd, nullptr, 0), 131);
}

// ---- The directory test and the subfile paths ------------------------------------

struct DirRow {
  const char* name;
  uint32_t nameSpace;
  int dirsOnly;
  int singleObject;
  uint32_t preservePath;
  uint32_t targetPathLen;
  bool withRequestDest;
  const char* srcHl;
  const char* srcLl;
  const char* destHl;
  const char* destLl;
  const char* hl;
  const char* ll;
  int needed;
};

TEST(DirectoryNeeded, TheSixStepsDecide) {
  // The rows come in pairs around a limit. The name "/a" with "/bc" is as long as the source path
  // "/a/bc" and is needed, but lies above "/a/bc/d" and is not. With no path kept and no request
  // destination, the same names give 1 for a target length of 3 and 0 for 9. The name space 7 row
  // wins even against a length of 999.
  const DirRow rows[] = {
      {"name space 7 always", 7, 0, 0, 0, 999, true, "/a", "/b", "/x", "/y", "/", "", 1},
      {"root-like server name, longer destination", 2, 0, 0, 2, 0, false, "/a", "/b", "/x", "/y", "/", "", 0},
      {"single object, no request destination", 2, 0, 1, 1, 0, false, "/a", "/b", "/x", "/y", "/a", "/b", 1},
      {"single object, same names", 2, 0, 1, 1, 0, true, "/a", "/b", "/x", "/y", "/a", "/b", 1},
      {"single object, other name", 2, 0, 1, 1, 0, true, "/a", "/b", "/x", "/y", "/a", "/c", 0},
      {"single object, case differs on a case-sensitive system", 2, 0, 1, 1, 0, true, "/a", "/b", "/x", "/y", "/A", "/b", 0},
      {"none, destination beyond the existing target", 2, 0, 0, 0, 3, false, "/a", "/b", "/x", "/yy", "/a", "/b", 1},
      {"none, destination within the existing target", 2, 0, 0, 0, 9, false, "/a", "/b", "/x", "/yy", "/a", "/b", 0},
      {"none with a request destination", 2, 0, 0, 0, 0, true, "/a", "/b", "/x", "/yy", "/a", "/b", 0},
      {"deeper than the source path", 2, 0, 0, 1, 0, true, "/a", "/b", "/x", "/y", "/a/b", "/c", 1},
      {"complete", 2, 0, 0, 2, 0, true, "/a/b/c", "/d", "/x", "/y", "/a", "/b", 1},
      {"partial, exactly the source path", 2, 0, 0, 1, 0, true, "/a/bc", "/d", "/x", "/y", "/a", "/bc", 1},
      {"partial, above the source path", 2, 0, 0, 1, 0, true, "/a/bc/d", "/e", "/x", "/y", "/a", "/bc", 0},
      {"dirs only, none", 2, 1, 0, 0, 99, true, "/a", "/b", "/x", "/y", "/a", "/b", 1},
      {"dirs only, single object", 2, 1, 1, 1, 0, true, "/a", "/b", "/x", "/y", "/a", "/z", 0},
      {"dirs only, by lengths", 2, 1, 0, 3, 99, false, "/a/b/c", "/d", "/x", "/y", "/a", "/b", 0},
  };
  for (const DirRow& r : rows) {
    SCOPED_TRACE(r.name);
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    spec->fileSpec = fmNewFileSpec("/fs", r.srcHl, r.srcLl);
    spec->dirsOnly = r.dirsOnly;
    spec->singleObject = r.singleObject;
    spec->preservePath = r.preservePath;
    spec->targetPathLen = r.targetPathLen;
    fileSpec_t* requestDest = r.withRequestDest ? fmNewFileSpec("/dest", "/x", "/y") : nullptr;
    // The single-object rows compare names by the destination's case rule. With this flag "/A" is
    // not "/a", so that row expects 0.
    if (requestDest != nullptr) requestDest->bIsFSCaseSensitive = 1;
    fileSpec_t* d = fmNewFileSpec("/dest", r.destHl, r.destLl);
    d->nameSpace = r.nameSpace;
    EXPECT_EQ(rcIsDirectoryNeeded(spec, requestDest, d, r.hl, r.ll), r.needed);
    fmDeleteFileSpec(d);
    fmDeleteFileSpec(requestDest);
    fmDeleteFileSpec(spec->fileSpec);
    delete_RestoreSpec(spec);
  }
}

TEST(SubfilePaths, TheWorkingPathNamesTheHashTheTimeAndTheSuffix) {
  char a[64], b[64], empty[64], none[64];
  ASSERT_EQ(rcBuildDcSubPath(a, sizeof a, "A", ".base"), 0);
  ASSERT_EQ(rcBuildDcSubPath(b, sizeof b, "AB", ""), 0);
  ASSERT_EQ(rcBuildDcSubPath(empty, sizeof empty, "", "x"), 0);
  ASSERT_EQ(rcBuildDcSubPath(none, sizeof none, nullptr, "x"), 0);
  // 65 for "A"; 65 * 66 = 4290 for "AB".
  EXPECT_TRUE(std::regex_match(a, std::regex("/~kvdtemp/00000041[0-9a-f]{8}\\.base"))) << a;
  EXPECT_TRUE(std::regex_match(b, std::regex("/~kvdtemp/000010c2[0-9a-f]{8}"))) << b;
  // "SUBFILE": 83*85*66*70*73*76*69 reduced modulo 134217689 step by step.
  uint64_t h = 1;
  // An empty name and a null name both hash as "SUBFILE". Reducing after each step keeps the value
  // below 2^27, so the next product fits easily in 64 bits and the result in eight hex digits.
  for (char ch : std::string("SUBFILE")) h = h * static_cast<unsigned char>(ch) % 134217689u;
  char expected[9];
  snprintf(expected, sizeof expected, "%08x", static_cast<unsigned>(h));
  // The prefix "/~kvdtemp/" is 10 characters long, so the hash starts at offset 10.
  EXPECT_EQ(std::string(empty + 10, 8), expected);
  EXPECT_EQ(std::string(none + 10, 8), expected);
  EXPECT_EQ(rcBuildDcSubPath(nullptr, 0, "A", ""), 102);
}

TEST_F(Handlers, ReplaceModeAllChecksNoSubfileFinalPath) {
  writeFile(path("/final"), "x");
  chmod(path("/final").c_str(), 0444);
  fileSpec_t* final = fmNewFileSpec(root.c_str(), "", "/final");
  destination("", "/final", fileAttrib());
  // The file is read-only, yet mode 4 returns 0 without a question, so the check is passed over
  // and not merely answered.
  global.replaceMode = 4;
  EXPECT_EQ(rcCheckSubFileFinalPath(o, nullptr, &rd, final), 0);
  EXPECT_TRUE(calls.empty());
  // Any other mode asks about the read-only file; the skip answer stands.
  global.replaceMode = 1;
  answers[7] = {144};
  EXPECT_EQ(rcCheckSubFileFinalPath(o, nullptr, &rd, final), 159);
  fileSpec_t* missing = fmNewFileSpec(root.c_str(), "", "/missing");
  // A final path that does not exist has nothing to protect and gives 0 in the asking mode too.
  EXPECT_EQ(rcCheckSubFileFinalPath(o, nullptr, &rd, missing), 0);
  fmDeleteFileSpec(missing);
  fmDeleteFileSpec(final);
}

// ---- Below the root ---------------------------------------------------------------

class Beneath : public WriterFixture {
 protected:
  void SetUp() override {
    WriterFixture::SetUp();
    sentinel = outside.path() + "/file";
    writeFile(sentinel, "sentinel");
  }
  std::vector<Verb> objectVerbs() {
    std::vector<Verb> verbs;
    // The content differs from the sentinel's, so a write that got through would show in the
    // comparison.
    appendDataVerbs(verbs, wirePart(fileStream(textBytes("intruder")), PartForm{3, false, 0}), 0, 1000);
    verbs.push_back(endVerb());
    return verbs;
  }
  core_test::TempDir outside;
  std::string sentinel;
};

TEST_F(Beneath, AServerNameThatClimbsOutIsRefusedBeforeItIsOpened) {
  // The last part of the outside directory's path behind "/..": for two directories side by side
  // this leads from the root straight to the sentinel.
  std::string climb = "/../" + outside.path().substr(outside.path().rfind('/') + 1);
  destination(climb, "/file", fileAttrib());
  // Replacing is allowed without a question, so it is the name alone that stops the object, with
  // 136.
  o->overWrite = 1;
  global.replaceMode = 2;
  EXPECT_EQ(runObject(objectVerbs()), 136);
  EXPECT_EQ(readFile(sentinel), textBytes("sentinel"));
}

TEST_F(Beneath, AnOutwardDirectoryLinkMetOnTheWayFailsTheObject) {
  ASSERT_EQ(symlink(outside.path().c_str(), path("/out").c_str()), 0);
  // Both settings are tried, since creating and replacing a file may open it in different ways.
  // The link must stop either one.
  for (uint8_t overWrite : {0, 1}) {
    SCOPED_TRACE(int(overWrite));
    o->overWrite = overWrite;
    global.replaceMode = overWrite == 1 ? 2 : 1;
    // Cleared per round, so the count of 1 below is this round's single failure report.
    calls.clear();
    destination("/out", "/file", fileAttrib());
    EXPECT_EQ(runObject(objectVerbs()), 106);
    EXPECT_EQ(countOf(4), 1);
    EXPECT_EQ(rd.objFailed, 1u);
    EXPECT_EQ(readFile(sentinel), textBytes("sentinel"));
    // Here the directories beyond the link are missing. They must not be made on the other side
    // either, which would change the outside without touching the sentinel.
    destination("/out/new/deeper", "/file", fileAttrib());
    EXPECT_EQ(runObject(objectVerbs()), 106);
    EXPECT_FALSE(std::filesystem::exists(outside.path() + "/new"));
  }
}

TEST_F(Beneath, ALinkSwappedInBetweenCheckAndOpenIsNotFollowed) {
  writeFile(path("/victim"), "old");
  // The hook is a lambda without captures, which can reach a static but not a local or a member of
  // the fixture.
  static std::string swap;
  swap = sentinel;
  // Runs right before the open, after the checks on the name have passed, and puts a link to the
  // sentinel in the file's place. A writer that relied on the earlier check would now write
  // through the link.
  files::setBeforeOpenHook([](const char* name) {
    unlink(name);
    symlink(swap.c_str(), name);
  });
  o->overWrite = 1;
  global.replaceMode = 2;
  destination("", "/victim", fileAttrib());
  int rc = runObject(objectVerbs());
  // Taken out before the results are judged, so it does not stay in place for later opens.
  files::setBeforeOpenHook(nullptr);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(readFile(sentinel), textBytes("sentinel"));
}

// The root of a request with a destination is that destination, whatever
// file space the local name lies in: a name that only shares the
// destination's first bytes is refused before anything is made, a file as
// well as a directory.
TEST_F(Beneath, ALocalNameBesideTheRequestsDestinationIsRefused) {
  ASSERT_EQ(mkdir(path("/dest").c_str(), 0755), 0);
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  spec->destFileSpec = fmNewFileSpec(root.c_str(), "/dest", "");
  ASSERT_NE(spec->destFileSpec, nullptr);
  // "/destotree" begins with the five bytes of "/dest" but is a sibling of it. A comparison of the
  // first bytes without a look at the next separator would let it pass.
  destination("/destotree", "/file", fileAttrib());
  EXPECT_EQ(rcOpenForRestore(o, spec, &rd, nullptr, 0), 136);
  EXPECT_EQ(rd.outHandle, nullptr);
  destination("/destotree", "/dir", dirAttrib());
  EXPECT_EQ(rcCreateZeroLengthFile(o, spec, &rd), 136);
  EXPECT_FALSE(std::filesystem::exists(path("/destotree")));
  // Beneath the destination the same names are made.
  destination("/dest/tree", "/file", fileAttrib());
  // The missing directory "/dest/tree" is made on the way, so the refusals above were about the
  // place and not about a missing parent.
  EXPECT_EQ(rcOpenForRestore(o, spec, &rd, nullptr, 0), 0);
  EXPECT_EQ(rcCloseFileHandle(o, &rd), 0);
  EXPECT_TRUE(std::filesystem::exists(path("/dest/tree/file")));
  rmDestroyRestSpec(spec);
  delete_RestoreSpec(spec);
}

// Under a hold a destination found to be a directory is not looked at again,
// but one that is not (yet) is looked at each time: the restore may make it.
// The hold's end forgets it.
TEST_F(Beneath, AHeldDestinationIsTakenAsADirectoryOnlyOnceItIsOne) {
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  spec->destFileSpec = fmNewFileSpec(root.c_str(), "", "/dest");
  ASSERT_NE(spec->destFileSpec, nullptr);
  {
    restore::DestinationHold hold;
    // Asked before the directory exists, the same hold must not remember this answer, or the next
    // call would still give the root after the `mkdir`.
    EXPECT_EQ(restore::rcDestRoot(spec, nullptr), root) << "not there: the directory it lies in";
    ASSERT_EQ(mkdir(path("/dest").c_str(), 0755), 0);
    EXPECT_EQ(restore::rcDestRoot(spec, nullptr), path("/dest"));
    destination("/dest/tree", "/file", fileAttrib());
    EXPECT_EQ(rcOpenForRestore(o, spec, &rd, nullptr, 0), 0);
    EXPECT_EQ(rcCloseFileHandle(o, &rd), 0);
    EXPECT_TRUE(std::filesystem::exists(path("/dest/tree/file")));
    // Beside the held destination a name is still refused.
    destination("/destotree", "/file", fileAttrib());
    EXPECT_EQ(rcOpenForRestore(o, spec, &rd, nullptr, 0), 136);
    EXPECT_FALSE(std::filesystem::exists(path("/destotree")));
  }
  // A plain file takes the directory's name. If the first hold's finding had lasted, the new hold
  // would still give "/dest" as the root.
  std::filesystem::remove_all(path("/dest"));
  writeFile(path("/dest"), "plain");
  {
    restore::DestinationHold hold;
    EXPECT_EQ(restore::rcDestRoot(spec, nullptr), root) << "a file now: the hold's end forgot it";
  }
  rmDestroyRestSpec(spec);
  delete_RestoreSpec(spec);
}

// With a retrieve, a directory object whose name is a link to a directory
// inside the root gets its attributes on that directory.
TEST_F(Beneath, ARetrievedDirectoryBehindAnInwardLinkGetsItsAttributes) {
  mkdir(path("/real").c_str(), 0700);
  ASSERT_EQ(symlink(path("/real").c_str(), path("/alias").c_str()), 0);
  rmSetrpType(o, 1);
  destination("", "/alias", dirAttrib(0751, 1222222222));
  EXPECT_EQ(rcCreateZeroLengthFile(o, nullptr, &rd), 140);
  // The time is read from "/real", reached by its own name, so it was set on the directory and not
  // on the link.
  EXPECT_EQ(mtimeOf(path("/real")), 1222222222u);
  struct stat st {};
  // `lstat` looks at the name itself: the link must still be there and not have been replaced by a
  // new directory.
  ASSERT_EQ(lstat(path("/alias").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
