// Unix file access: the open modes and the registry of names held by other
// threads, the file-data mechanism with holes, the write check, the making
// of missing directories, the reset of the access time, the platform
// answers, and the walk below a marked destination root that no planted
// link can redirect.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/anchor.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/platform/attrib_set_calls.h"
#include "common/platform/file_systems.h"
#include "common/platform/platform_constants.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/resolve_beneath.h"

namespace {

using core_test::TempDir;

// Copies raw bytes, so zero bytes count in the comparisons. A file that cannot be opened gives an
// empty string, the same as an empty file, so a case that cares about presence asks exists as
// well.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates what is there and follows links like an ordinary open. Nothing reports a failed write;
// the stream is flushed and closed when it goes out of scope, so the bytes are in the file once
// the function returns.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Uses lstat, so a link counts as existing even when its target is gone, and a check on the far
// side of a link sees just what was made there.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A specification of dir + hl + ll, freed with the object.
struct Spec {
  Spec(const std::string& fs, const std::string& hl, const std::string& ll)
      : spec(fmNewFileSpec(fs.c_str(), hl.c_str(), ll.c_str())) {}
  // The object owns the specification. The implicit copy would share the pointer and both
  // destructors would delete it, so the cases keep a Spec in place or, as marked does, behind a
  // unique_ptr.
  ~Spec() { fmDeleteFileSpec(spec); }
  fileSpec_t* operator->() { return spec; }
  fileSpec_t* spec;
};

// Builds the record of an ordinary file. The owner is the effective user, so a restore can set it
// without root, and the times lie far in the past, so a restored time cannot be mistaken for the
// moment the test wrote the file.
Attrib fileAttrib(uint64_t size, uint32_t mode = S_IFREG | 0644) {
  Attrib a{};
  a.type = kAttrKindFile | kAttrPlaceOrdinary;
  a.size = size;
  a.dep.depVersion = kAttribDepVersionHere;
  a.dep.mode = mode;
  a.dep.uid = geteuid();
  a.dep.gid = getegid();
  a.dep.mtime = 946684800;  // 2000-01-01
  a.dep.atime = 946684800;
  return a;
}

// The file system answer of the write modes, so that no test depends on the
// machine's own.
int ext4Answer(fileSpec_t*, fioStatFSInfo* info) {
  info->fsBasicType = platform::kFsCodeExt4;
  return 0;
}

// Process-wide state the cases share: options, the mutex, the anchor with
// its thread manager in slot 0.
class FileAccess : public ::testing::Test {
 protected:
  // The current options pointer is saved before it is replaced, and the object that replaces it
  // belongs to the fixture. A derived fixture calls this first and then changes options, which it
  // can do only once the object exists.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    savedOptions = optionsP;
    options = std::make_unique<clientOptions>(CLBackup);
    optionsP = options.get();
    ASSERT_EQ(fioMutexInit(), 0);
    files::setStatFsCall(ext4Answer);
  }
  // The hooks and optionsP are process-wide, so they are put back here even when a case stopped at
  // a failed assertion. This runs before the members are destroyed, so optionsP no longer points
  // at options when that object is freed.
  void TearDown() override {
    files::setStatFsCall(nullptr);
    files::setBeforeOpenHook(nullptr);
    platform::setOpenat2Call(nullptr);
    optionsP = savedOptions;
  }

  // Opens for writing, writes the bytes in pieces of the given size, closes
  // the mechanism and the low-level handle: 0 or the first failure.
  int restore(fileSpec_t* spec, Attrib* attr, uint16_t mode, const std::string& bytes, size_t piece = 65536,
              off_t* sizeBeforeClose = nullptr) {
    void* hl = nullptr;
    // A failed open returns at once with nothing to close; the cases that look at the handle after
    // a refusal find it null.
    int rc = HlOpen(spec, attr, mode, nullptr, nullptr, &hl);
    if (rc != 0) return rc;
    void* mech = nullptr;
    rc = FileOpen(spec, attr, mode, nullptr, &mech, hl);
    // The last piece is cut to what is left: 10000 bytes in pieces of 3000 go out as 3000, 3000,
    // 3000 and 1000. Empty input makes no write at all, and a failed FileOpen skips the loop
    // through rc.
    for (size_t at = 0; rc == 0 && at < bytes.size(); at += piece) {
      uint32_t n = static_cast<uint32_t>(std::min(piece, bytes.size() - at));
      uint32_t written = 0;
      rc = FileWrite(mech, const_cast<char*>(bytes.data() + at), n, &written);
      // A write that reports success but a smaller count becomes -1, so a short write cannot pass
      // for a good restore.
      if (rc == 0 && written != n) rc = -1;
    }
    // Measured after the last write and before FileClose, because the close may still lengthen or
    // cut the file. The hole cases tell skipped zeros from written ones by this size.
    if (sizeBeforeClose != nullptr) {
      struct stat st {};
      fstat(static_cast<HlHandle*>(hl)->fd, &st);
      *sizeBeforeClose = st.st_size;
    }
    // Both closes run even after a failed write, the mechanism before the handle it works on. A
    // null mechanism is passed over.
    int closeRc = mech != nullptr ? FileClose(mech) : 0;
    int hlRc = HlClose(hl);
    // The earliest failure wins: the open or write first, then FileClose, then HlClose. So the
    // attribute cases see the code of FileClose even though HlClose ran after it.
    return rc != 0 ? rc : closeRc != 0 ? closeRc : hlRc;
  }

  TempDir dir;
  clientOptions* savedOptions = nullptr;
  std::unique_ptr<clientOptions> options;
};

// ---- HlOpen modes ------------------------------------------------------------

TEST_F(FileAccess, ModeTwoOverwritesInPlaceOnlyWhenTheOldFileIsNotLarger) {
  // The old size is compared with the size in the record, not with the bytes that arrive later.
  // With 300 old bytes and a record of 500 the open leaves O_TRUNC out; with 500 and 300 it sets
  // it. An empty old file also counts as in place.
  struct Case {
    size_t existing, restored;
    bool inPlace;
  } cases[] = {{300, 500, true}, {500, 300, false}, {0, 10, true}};
  for (const Case& c : cases) {
    std::string name = "f" + std::to_string(c.existing) + "_" + std::to_string(c.restored);
    writeFile(dir.file(name), std::string(c.existing, 'o'));
    Spec spec(dir.path(), "", "/" + name);
    ASSERT_EQ(fioCheckFileAccess(spec.spec, 2), 0);
    EXPECT_EQ(spec->accessChecked, 1u);
    Attrib attr = fileAttrib(c.restored);
    void* hl = nullptr;
    ASSERT_EQ(HlOpen(spec.spec, &attr, 2, nullptr, nullptr, &hl), 0) << name;
    EXPECT_EQ((static_cast<HlHandle*>(hl)->openFlags & O_TRUNC) == 0, c.inPlace) << name;
    // O_NOFOLLOW is expected in both variants, so the last component of the name may not be a link
    // whichever way the file is opened.
    EXPECT_NE(static_cast<HlHandle*>(hl)->openFlags & O_NOFOLLOW, 0u) << name;
    EXPECT_EQ(static_cast<HlHandle*>(hl)->existingSize, c.existing) << name;
    ASSERT_EQ(HlClose(hl), 0);
    std::string bytes(c.restored, 'n');
    // The handle test above opened and closed the file without data. This second pass goes through
    // the whole restore and compares the contents, which would show leftover bytes of the old
    // file.
    ASSERT_EQ(restore(spec.spec, &attr, 2, bytes), 0) << name;
    EXPECT_EQ(readFile(dir.file(name)), bytes) << name;
  }
}

// The record promises 500 bytes, so the 300 old ones are opened without truncation, but only 200
// arrive. Without the cut at close, bytes 200 to 299 would still be the old ones.
TEST_F(FileAccess, FileCloseCutsAnInPlaceFileToTheBytesWritten) {
  writeFile(dir.file("f"), std::string(300, 'o'));
  Spec spec(dir.path(), "", "/f");
  ASSERT_EQ(fioCheckFileAccess(spec.spec, 2), 0);
  Attrib attr = fileAttrib(500);
  ASSERT_EQ(restore(spec.spec, &attr, 2, std::string(200, 'n')), 0);
  EXPECT_EQ(readFile(dir.file("f")), std::string(200, 'n'));
}

TEST_F(FileAccess, ModeFourRefusesAnExistingFileAndUnknownModesAreRefused) {
  writeFile(dir.file("old"), "x");
  Spec spec(dir.path(), "", "/old");
  Attrib attr = fileAttrib(1);
  // Starts as a non-null value, so the null found after the refused open proves that HlOpen
  // cleared it.
  void* hl = reinterpret_cast<void*>(1);
  EXPECT_NE(HlOpen(spec.spec, &attr, 4, nullptr, nullptr, &hl), 0);
  EXPECT_EQ(hl, nullptr);
  // Mode 3 and a missing attribute record both give 109, while the flag set below gives 204, so a
  // caller can tell bad arguments from a refused record.
  EXPECT_EQ(HlOpen(spec.spec, &attr, 3, nullptr, nullptr, &hl), 109);
  EXPECT_EQ(HlOpen(spec.spec, nullptr, 1, nullptr, nullptr, &hl), 109);
  Attrib refused = fileAttrib(1);
  refused.flags = 0x0800;
  EXPECT_EQ(HlOpen(spec.spec, &refused, 2, nullptr, nullptr, &hl), 204);
  EXPECT_EQ(HlClose(nullptr), 110);
  // A handle on the stack is enough, because HlClose answers from the eyeCatcher. A handle already
  // marked closed gives the same 110 as a null one.
  HlHandle closed{};
  closed.eyeCatcher = kHandleClosed;
  EXPECT_EQ(HlClose(&closed), 110);
}

TEST_F(FileAccess, ReadModesReportTheSizeAndReadTheBytes) {
  writeFile(dir.file("f"), "hello world");
  Spec spec(dir.path(), "", "/f");
  Attrib attr = fileAttrib(11);
  for (uint16_t mode : {1, 8}) {
    void* hl = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(HlOpen(spec.spec, &attr, mode, nullptr, &size, &hl), 0);
    EXPECT_EQ(size, 11u);
    void* mech = nullptr;
    uint64_t reported = 0;
    ASSERT_EQ(FileOpen(spec.spec, &attr, mode, &reported, &mech, hl), 0);
    EXPECT_EQ(reported, 11u);
    char buf[32];
    uint32_t got = 0;
    ASSERT_EQ(FileRead(mech, buf, sizeof buf, &got), 0);
    EXPECT_EQ(std::string(buf, got), "hello world");
    // The end of the file is a successful read with a count of 0, not an error code, so a reading
    // loop has to test the count.
    ASSERT_EQ(FileRead(mech, buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 0u);
    uint32_t written = 0;
    // A mechanism opened for reading refuses a write with 106 in both modes.
    EXPECT_EQ(FileWrite(mech, buf, 1, &written), 106);
    EXPECT_EQ(FileClose(mech), 0);
    EXPECT_EQ(HlClose(hl), 0);
  }
  // A read of an empty file makes no mechanism.
  Attrib empty = fileAttrib(0);
  // The file still holds 11 bytes; only the record says 0. So it is the size in the record that
  // decides whether a mechanism is made, and a caller must accept success together with a null
  // mechanism.
  void* hl = nullptr;
  ASSERT_EQ(HlOpen(spec.spec, &empty, 1, nullptr, nullptr, &hl), 0);
  // A non-null start value again, to show that FileOpen itself stores the null.
  void* mech = reinterpret_cast<void*>(1);
  EXPECT_EQ(FileOpen(spec.spec, &empty, 1, nullptr, &mech, hl), 0);
  EXPECT_EQ(mech, nullptr);
  EXPECT_EQ(FileRead(nullptr, nullptr, 0, nullptr), 110);
  EXPECT_EQ(HlClose(hl), 0);
}

TEST_F(FileAccess, ModeEightWithFsZeroHoldsAWholeFileReadLock) {
  writeFile(dir.file("f"), "data");
  Spec spec(dir.path(), "", "/f");
  // The two values differ only in the fs field of the record: 0 must leave a lock on the open file
  // and 7 must leave none.
  for (uint8_t fs : {0, 7}) {
    Attrib attr = fileAttrib(4);
    attr.fs = fs;
    void* hl = nullptr;
    ASSERT_EQ(HlOpen(spec.spec, &attr, 8, nullptr, nullptr, &hl), 0);
    // An open-file-description lock conflicts with the process's record
    // lock, so this process can see it.
    int probe = open(dir.file("f").c_str(), O_RDWR);
    ASSERT_GE(probe, 0);
    // The structure has to be zeroed, since the open-file-description commands require l_pid to be
    // 0. Asking for a write lock makes a held read lock show as a conflict; asking for a read lock
    // would not.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(probe, F_OFD_GETLK, &lock), 0);
    // F_OFD_GETLK takes no lock. It overwrites the request with the lock in the way, or sets
    // l_type to F_UNLCK when there is none, so both outcomes can be read from the same field.
    EXPECT_EQ(lock.l_type, fs == 0 ? F_RDLCK : F_UNLCK) << int(fs);
    if (fs == 0) {
      EXPECT_EQ(lock.l_start, 0);
      EXPECT_EQ(lock.l_len, 0);  // to the end of the file, however long
    }
    close(probe);
    EXPECT_EQ(HlClose(hl), 0);
  }
}

TEST_F(FileAccess, ASocketIsRefusedAndAFifoIsMadeNotOpened) {
  Spec sock(dir.path(), "", "/sock");
  Attrib sockAttr{};
  sockAttr.type = kAttrKindDevice | kAttrPlaceOrdinary;
  sockAttr.dep.mode = S_IFSOCK | 0600;
  void* hl = nullptr;
  EXPECT_EQ(HlOpen(sock.spec, &sockAttr, 2, nullptr, nullptr, &hl), 172);
  EXPECT_EQ(hl, nullptr);

  // The ordinary file shows that mode 2 replaces what stands under the name. The restore has to
  // create the FIFO without opening it for writing, since such an open blocks until a reader
  // comes.
  writeFile(dir.file("fifo"), "a file in the way");
  Spec fifo(dir.path(), "", "/fifo");
  Attrib fifoAttr{};
  fifoAttr.type = kAttrKindDevice | kAttrPlaceOrdinary;
  fifoAttr.dep.mode = S_IFIFO | 0640;
  fifoAttr.dep.uid = geteuid();
  fifoAttr.dep.gid = getegid();
  fifoAttr.dep.mtime = 946684800;
  ASSERT_EQ(restore(fifo.spec, &fifoAttr, 2, ""), 0);
  struct stat st {};
  ASSERT_EQ(lstat(dir.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 946684800);
}

// ---- The registry ---------------------------------------------------------------

// One manager for the whole program, as start-up makes it.
Thread_o* processManager() {
  // Static because the manager is handed this table and lives until the program ends. The manager
  // is built once, on the first call, and pkTSDinit has to come before it.
  static tsdCleanUp_t cleanUps[kTsdCleanUpEntries] = {};
  static Thread_o* manager = [] {
    pkTSDinit();
    return new_ThreadMgrObject(cleanUps);
  }();
  return manager;
}

// Steps a started thread takes on the test's word, each wait bounded.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int step = 0;
  // Waits for a step at least as high as the wanted one, so a thread that arrives after the step
  // was taken passes at once. Returns false when 20 seconds go by first.
  bool waitFor(int wanted) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return step >= wanted; });
  }
  // Steps must rise: a lower number would hold back threads that have not yet reached their wait.
  // The value changes under the mutex, so a waiter cannot miss it between its test and its sleep.
  void go(int next) {
    std::lock_guard<std::mutex> lock(m);
    step = next;
    cv.notify_all();
  }
};

// Lives on the stack of the case while the thread uses it through a pointer, as does the gate, so
// a case waits for done before it ends. The value -1 in rc means that the open has not answered
// yet.
struct Writer {
  fileSpec_t* spec;
  uint16_t mode;
  Gate* gate;
  int openAt, closeAt;  // steps to wait for before the open and the close
  std::atomic<int> rc{-1};
  std::atomic<bool> done{false};
};

// Opens, then stays alive (holding the handle when it has one) until the
// close step.
int writerThread(void* argument) {
  auto* w = static_cast<Writer*>(argument);
  Attrib attr = fileAttrib(1);
  void* hl = nullptr;
  // When the gate does not open in time the body is skipped, rc stays -1 and done is still set, so
  // the waiting case ends with a failed expectation and does not hang.
  if (w->gate->waitFor(w->openAt)) {
    int rc = HlOpen(w->spec, &attr, w->mode, nullptr, nullptr, &hl);
    w->rc = rc;
    // The result is ignored on purpose of the next line: whether the step came or the time ran
    // out, the handle is closed and its name given up.
    w->gate->waitFor(w->closeAt);
    if (hl != nullptr) HlClose(hl);
  }
  // The last access to the Writer. After it the case may return and the object may go.
  w->done = true;
  return 0;
}

// Polls every 5 milliseconds for at most 20 seconds and returns the flag as it then stands, so a
// case that gives up reports a failure.
bool waitUntil(const std::atomic<bool>& flag) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flag;
}

// Lets a case go on as soon as the open has answered, while the thread still lives and keeps its
// handle. That is what the registry cases need; waiting for done would come too late.
bool waitUntilSet(const std::atomic<int>& value) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (value == -1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return value != -1;
}

class Registry : public FileAccess {
 protected:
  // Each case gets a fresh anchor, but the manager in slot 0 is the one of the whole process. The
  // base fixture is set up first because it prepares the mutex and the options.
  void SetUp() override {
    FileAccess::SetUp();
    mgr = processManager();
    ASSERT_NE(mgr, nullptr);
    savedAnchor = GAnchorP;
    anchor = std::make_unique<DccAnchor>();
    anchor->store(0, mgr);
    GAnchorP = anchor.get();
  }
  // The old anchor goes back before the fixture's own one is freed with its unique_ptr, so
  // GAnchorP does not point at a dead object between cases.
  void TearDown() override {
    GAnchorP = savedAnchor;
    FileAccess::TearDown();
  }
  // A failed assertion leaves this helper only, not the calling case. The case then runs into its
  // bounded wait and fails there.
  void start(Writer& w, const char* name) {
    ASSERT_EQ(mgr->BeginNamedThread(mgr, writerThread, &w, nullptr, name, 0), 0);
  }
  Thread_o* mgr = nullptr;
  std::unique_ptr<DccAnchor> anchor;
  DccAnchor* savedAnchor = nullptr;
};

TEST_F(Registry, AWriterIsRefusedANameAnotherThreadHoldsUntilItIsClosed) {
  writeFile(dir.file("f"), "x");
  Spec first(dir.path(), "", "/f");
  // A second specification object with the same name as the first. The refusal below therefore
  // rests on the name, not on the address of the specification.
  Spec second(dir.path(), "", "/f");
  Spec other(dir.path(), "", "/g");
  Gate gate;
  // The holder opens at step 0, which is already reached, and keeps the file until step 3. The
  // other two wait for step 1, which the case gives only after the holder's open has succeeded, so
  // the order of the opens does not depend on scheduling.
  Writer holder{first.spec, 2, &gate, 0, 3};
  Writer refused{second.spec, 2, &gate, 1, 1};
  Writer elsewhere{other.spec, 4, &gate, 1, 1};
  start(holder, "holder");
  ASSERT_TRUE(waitUntilSet(holder.rc));
  ASSERT_EQ(holder.rc, 0);
  start(refused, "refused");
  start(elsewhere, "elsewhere");
  gate.go(1);
  ASSERT_TRUE(waitUntil(refused.done));
  ASSERT_TRUE(waitUntil(elsewhere.done));
  // The same name is refused with 106 while it is held, and at the same step a different name
  // opens without trouble.
  EXPECT_EQ(refused.rc, 106);
  EXPECT_EQ(elsewhere.rc, 0);
  gate.go(3);
  ASSERT_TRUE(waitUntil(holder.done));
  // Uses the very specification refused before. Its success shows that closing the holder's handle
  // took the name out of the registry.
  Writer after{second.spec, 8, &gate, 3, 3};
  start(after, "after");
  ASSERT_TRUE(waitUntil(after.done));
  EXPECT_EQ(after.rc, 0);
}

TEST_F(Registry, AFailedOpenLeavesNoEntry) {
  writeFile(dir.file("f"), "x");
  Spec spec(dir.path(), "", "/f");
  Gate gate;
  gate.go(5);
  // Mode 4 fails on the existing file after it registered the name.
  Writer failing{spec.spec, 4, &gate, 5, 9};
  start(failing, "failing");
  ASSERT_TRUE(waitUntilSet(failing.rc));
  EXPECT_NE(failing.rc, 0);
  // The code 106 would mean that the registry refused the name. Another code shows that the open
  // itself failed, which is the path that has to remove the entry again.
  EXPECT_NE(failing.rc, 106);
  // Its thread is still live while the second asks.
  Writer next{spec.spec, 2, &gate, 5, 5};
  start(next, "next");
  ASSERT_TRUE(waitUntil(next.done));
  // With a leftover entry this open would get 106, as the case above shows. The failing thread
  // waits for step 9, so the entry cannot have gone merely because its thread ended.
  EXPECT_EQ(next.rc, 0);
  gate.go(9);
  ASSERT_TRUE(waitUntil(failing.done));
}

// ---- Holes ---------------------------------------------------------------------

class Holes : public FileAccess {
 protected:
  void SetUp() override {
    FileAccess::SetUp();
    // The setting and the mark that sparseAttrib puts into the record are both needed before zeros
    // are skipped. The case with the plain file and the switched-off setting takes each away in
    // turn.
    options->makeSparseFile = 1;
  }
  Attrib sparseAttrib(uint64_t size) {
    Attrib a = fileAttrib(size);
    a.flags = kAttribFlagSparse;
    return a;
  }
};

TEST_F(Holes, ZeroBlocksAreSeekedOverAndOneZeroByteEndsTheFile) {
  Spec spec(dir.path(), "", "/zeros");
  Attrib attr = sparseAttrib(4096);
  off_t before = -1;
  // The size is 0 before the close and 4096 after it. A seek alone does not lengthen a file, so
  // the close has to write the last byte for the record's length to be reached.
  ASSERT_EQ(restore(spec.spec, &attr, 2, std::string(4096, '\0'), 65536, &before), 0);
  EXPECT_EQ(before, 0) << "no data was written, only a seek";
  EXPECT_EQ(readFile(dir.file("zeros")), std::string(4096, '\0'));
}

TEST_F(Holes, DataAroundAHoleLandsWhereItBelongsWhateverThePieces) {
  // Data lies at 0 to 699, 5000 to 5009 and 9990 to 9999, with zeros between. The pieces cut these
  // borders at different places: 100 gives a hundred small writes, 3000 gives four, and 65536
  // hands over everything at once.
  std::string bytes(10000, '\0');
  bytes.replace(0, 700, std::string(700, 'a'));
  bytes.replace(5000, 10, "0123456789");
  bytes.replace(9990, 10, std::string(10, 'z'));
  for (size_t piece : {100, 1000, 1024, 3000, 65536}) {
    std::string name = "mixed" + std::to_string(piece);
    Spec spec(dir.path(), "", "/" + name);
    Attrib attr = sparseAttrib(bytes.size());
    ASSERT_EQ(restore(spec.spec, &attr, 2, bytes, piece), 0) << piece;
    EXPECT_EQ(readFile(dir.file(name)), bytes) << piece;
  }
  // A zero tail: the last byte is written at close.
  std::string tail = std::string(100, 'h') + std::string(8000, '\0');
  // The input is 8100 bytes, 100 of data and 8000 zeros. A size below 8100 before the close shows
  // that the zero tail was skipped.
  Spec spec(dir.path(), "", "/tail");
  Attrib attr = sparseAttrib(tail.size());
  off_t before = -1;
  ASSERT_EQ(restore(spec.spec, &attr, 2, tail, 65536, &before), 0);
  EXPECT_LT(before, static_cast<off_t>(tail.size()));
  EXPECT_EQ(readFile(dir.file("tail")), tail);
}

TEST_F(Holes, AStreamHeaderAtTheStartTurnsHoleDetectionOff) {
  // The two bytes at offsets 2 and 3 decide. With 1 followed by 7, 8 or 11 all 4096 bytes are on
  // disk before the close; with 1 followed by 9 the zeros after them are still skipped and the
  // file is shorter at that point.
  struct Case {
    char byte3;
    bool whole;
  } cases[] = {{7, true}, {8, true}, {11, true}, {9, false}};
  for (const Case& c : cases) {
    std::string bytes(4096, '\0');
    bytes[2] = 1;
    bytes[3] = c.byte3;
    std::string name = "hdr" + std::to_string(int(c.byte3));
    Spec spec(dir.path(), "", "/" + name);
    Attrib attr = sparseAttrib(bytes.size());
    off_t before = -1;
    ASSERT_EQ(restore(spec.spec, &attr, 2, bytes, 65536, &before), 0);
    // Without holes the whole piece is on disk before the close.
    EXPECT_EQ(before == 4096, c.whole) << int(c.byte3);
    EXPECT_EQ(readFile(dir.file(name)), bytes);
  }
}

TEST_F(Holes, NoHolesWithoutTheMarkTheSettingOrATruncatingOpen) {
  // An ordinary file (sparse clear), the setting off, and an old-format
  // record restored in place over old bytes.
  std::string zeros(8192, '\0');
  {
    Spec spec(dir.path(), "", "/plain");
    Attrib attr = fileAttrib(zeros.size());
    off_t before = -1;
    ASSERT_EQ(restore(spec.spec, &attr, 2, zeros, 65536, &before), 0);
    // Without the sparse mark the 8192 zeros are written as data, so the file has its full size
    // before any close.
    EXPECT_EQ(before, 8192);
  }
  {
    options->makeSparseFile = 0;
    Spec spec(dir.path(), "", "/off");
    Attrib attr = sparseAttrib(zeros.size());
    off_t before = -1;
    ASSERT_EQ(restore(spec.spec, &attr, 2, zeros, 65536, &before), 0);
    EXPECT_EQ(before, 8192);
    // Switched on again for the last block. With the setting off, no holes would be made anyway
    // and that block would prove nothing.
    options->makeSparseFile = 1;
  }
  {
    // Filled with x rather than zeros, because a skipped block in a file that was not truncated
    // keeps its old contents. The new data has the same length, so only a comparison of the bytes
    // can reveal that.
    writeFile(dir.file("old"), std::string(8192, 'x'));
    Spec spec(dir.path(), "", "/old");
    ASSERT_EQ(fioCheckFileAccess(spec.spec, 2), 0);
    Attrib attr = fileAttrib(zeros.size());
    attr.oldFormat = 1;
    ASSERT_EQ(restore(spec.spec, &attr, 2, zeros), 0);
    EXPECT_EQ(readFile(dir.file("old")), zeros) << "old bytes survived where a hole was skipped";
  }
}

TEST(ZeroTests, FirstAndLastBytesDecideTheCandidates) {
  std::string block(1024, '\0');
  EXPECT_TRUE(IsItSparse(block.data(), 0, 1024));
  EXPECT_TRUE(bufferMayContainSparse(block.data(), 1024, 1024));
  std::string middle = block;
  // One byte in the middle separates the two functions: IsItSparse looks through the whole range,
  // while the quick test looks at the ends of a block and still says yes. A yes from the quick
  // test therefore has to be confirmed.
  middle[512] = 1;
  EXPECT_FALSE(IsItSparse(middle.data(), 0, 1024));
  EXPECT_TRUE(bufferMayContainSparse(middle.data(), 1024, 1024));  // a candidate only
  std::string last = block;
  last[1023] = 1;
  EXPECT_FALSE(bufferMayContainSparse(last.data(), 1024, 1024));
  // Longer data: only blocks that end before the data's last block count.
  std::string longer = std::string(1024, 'd') + std::string(1024, '\0');
  // Of 2048 bytes, the zero block at 1024 is the last one and does not count. One more byte makes
  // 2049; the same block now ends before the data does and becomes a candidate.
  EXPECT_FALSE(bufferMayContainSparse(longer.data(), 2048, 1024));
  longer += "d";
  EXPECT_TRUE(bufferMayContainSparse(longer.data(), 2049, 1024));
  EXPECT_TRUE(IsItSparse(longer.data(), 1024, 1024));
  // The third argument is a length. From 1024, 1024 bytes end just before the appended d, and 1025
  // bytes include it.
  EXPECT_FALSE(IsItSparse(longer.data(), 1024, 1025));
}

// ---- Checks ---------------------------------------------------------------------

TEST_F(FileAccess, TheWriteCheckAndTheExistenceTest) {
  writeFile(dir.file("ro"), "x");
  chmod(dir.file("ro").c_str(), 0444);
  writeFile(dir.file("unreadable"), "x");
  chmod(dir.file("unreadable").c_str(), 0200);
  Spec ro(dir.path(), "", "/ro");
  Spec missing(dir.path(), "", "/missing");
  // A missing file gives 104 for the write check and for the plain existence check alike, and
  // fioFileExists passes the same code out through rc.
  EXPECT_EQ(fioCheckFileAccess(missing.spec, 2), 104);
  EXPECT_EQ(fioCheckFileAccess(missing.spec, 0), 104);
  int rc = -1;
  EXPECT_EQ(fioFileExists(dir.file("missing").c_str(), &rc), 0);
  EXPECT_EQ(rc, 104);
  EXPECT_EQ(fioFileExists("", &rc), 0);
  EXPECT_EQ(fioFileExists(nullptr, &rc), 0);
  EXPECT_EQ(fioBuildPath(""), -1);
  EXPECT_EQ(fioBuildPath(nullptr), -1);
  if (geteuid() == 0) {
    // The kernel would let root write a file of mode 0444, so 907 does not come from a denied
    // access. The ordinary user in the second half gets 106 for the same mode.
    EXPECT_EQ(fioCheckFileAccess(ro.spec, 2), 907);
  }

  platform_test::TestUser user = platform_test::testUser();
  // The expectations above have already run and count even when the rest is skipped.
  if (geteuid() != 0 || !user.found) GTEST_SKIP() << "the test user's half needs root and vlttest";
  TempDir userDir(platform_test::kTestUserDirMode);
  std::string roPath = userDir.file("ro"), unreadable = userDir.file("unreadable");
  writeFile(roPath, "x");
  writeFile(unreadable, "x");
  // The files are given to the test user, so it is their own permission bits that deny the access
  // and not a foreign owner.
  ASSERT_EQ(chown(roPath.c_str(), user.uid, user.gid), 0);
  ASSERT_EQ(chown(unreadable.c_str(), user.uid, user.gid), 0);
  chmod(roPath.c_str(), 0444);
  chmod(unreadable.c_str(), 0200);
  // The results travel back as text, and the case compares the text. Expectations made inside the
  // call would not be counted here, since it runs as a process of its own.
  auto result = platform_test::runAsUser(user.uid, user.gid, [&] {
    Spec spec(userDir.path(), "", "/ro");
    int code = -1;
    int found = fioFileExists(unreadable.c_str(), &code);
    return std::to_string(fioCheckFileAccess(spec.spec, 2)) + " " + std::to_string(found) + " " +
           std::to_string(code);
  });
  ASSERT_TRUE(result.exitedWith(0));
  // In order: the write check refuses with 106, the existence test says 1, and its code is 106. A
  // file that cannot be read still exists, so the answer and the code have to be looked at
  // separately.
  EXPECT_EQ(result.output, "106 1 106");
}

TEST_F(FileAccess, SymlinksToNowhereAndTheDeletes) {
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
  writeFile(dir.file("target"), "x");
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  Spec dangling(dir.path(), "", "/dangling");
  Spec link(dir.path(), "", "/link");
  EXPECT_TRUE(fioIsSymlinkToNowhere(dangling.spec));
  EXPECT_FALSE(fioIsSymlinkToNowhere(link.spec));
  // An ordinary file is not a link to nowhere; neither is the link above, whose target is present.
  EXPECT_FALSE(fioUnxIsSymlinkToNowhere(dir.file("target").c_str()));
  // The link goes, never its target.
  fioDeleteIfNeeded(link.spec, dangling.spec);
  EXPECT_FALSE(exists(dir.file("link")));
  EXPECT_TRUE(exists(dir.file("target")));
  Spec target(dir.path(), "", "/target");
  // Called with an ordinary file in place of the link, the same function leaves it alone.
  fioDeleteIfNeeded(target.spec, dangling.spec);
  EXPECT_TRUE(exists(dir.file("target")));
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
  Spec d(dir.path(), "", "/d");
  // fioDelete takes an empty directory as well as a file, and a second delete of the same name
  // gives 104.
  EXPECT_EQ(fioDelete(d.spec), 0);
  EXPECT_FALSE(exists(dir.file("d")));
  EXPECT_EQ(fioDelete(target.spec), 0);
  EXPECT_FALSE(exists(dir.file("target")));
  EXPECT_EQ(fioDelete(target.spec), 104);
}

// ---- Directories -------------------------------------------------------------------

TEST_F(FileAccess, MkDirPathMakesTheMissingDirectoriesFromTheTop) {
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
  Spec spec(dir.path(), "/a/b/c", "/file");
  char failed[PATH_MAX] = "";
  ASSERT_EQ(fioMkDirPath(spec.spec, failed), 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The last part of the name is the object itself. Only the directories of the middle part are
  // made.
  EXPECT_FALSE(exists(dir.file("a/b/c/file")));
  EXPECT_EQ(fioMkDirPath(spec.spec, failed), 0);  // all there: nothing to do

  writeFile(dir.file("a/plain"), "x");
  Spec blocked(dir.path(), "/a/plain/c", "/file");
  // A file stands where a directory is needed. The code is 126, and the buffer gets the path of
  // the obstacle, not the full path asked for.
  EXPECT_EQ(fioMkDirPath(blocked.spec, failed), 126);
  EXPECT_EQ(std::string(failed), dir.file("a/plain"));

  // One character over the usual limit of 255 for a single name. Here the buffer receives the bare
  // component without its directories, unlike the blocked path above.
  std::string longName(256, 'n');
  Spec tooLongComponent(dir.path(), "/a/" + longName, "/file");
  EXPECT_EQ(fioMkDirPath(tooLongComponent.spec, failed), 119);
  EXPECT_EQ(std::string(failed), longName);

  std::string deep;
  while (dir.path().size() + deep.size() <= 1024) deep += "/" + std::string(100, 'p');
  // Each component has 100 characters, so no single name is too long and just the sum passes 1024.
  // That separates 128 from the 119 above.
  Spec tooLongPath(dir.path(), deep, "/file");
  EXPECT_EQ(fioMkDirPath(tooLongPath.spec, failed), 128);
  // Not even the first directory exists afterwards, so the length is tested before anything is
  // made and a refused path leaves no half-built tree.
  EXPECT_FALSE(exists(dir.file(std::string(100, 'p'))));
}

TEST_F(FileAccess, MkDirPathUnderTheRootFileSpaceProbesTheWholePath) {
  // The file space "/" is left out of the full name: hl is the whole path.
  std::string hl = dir.path() + "/r1/r2";
  Spec spec("/", hl, "/f");
  ASSERT_EQ(fioMkDirPath(spec.spec, nullptr), 0);
  EXPECT_TRUE(exists(dir.file("r1/r2")));
}

TEST_F(FileAccess, VirtualMountPointsAndTheSpecialFileSystemCheck) {
  ASSERT_EQ(mkdir(dir.file("vmp").c_str(), 0755), 0);
  ASSERT_EQ(optAddDomainEntry(dir.file("vmp").c_str(), &options->virtualMountPoints), 1);
  EXPECT_TRUE(IsVirtual(dir.file("vmp").c_str()));
  // The mount point must match exactly: a name below it is not virtual. IsVirtual gets the name
  // alone, so the list it searches is the one in the current process-wide options.
  EXPECT_FALSE(IsVirtual(dir.file("vmp/below").c_str()));
  EXPECT_EQ(fioCheckIfVmp(dir.file("vmp").c_str()), 0);
  EXPECT_EQ(fioCheckIfVmp(dir.file("vmp/below").c_str()), 0);
  Spec proc("/proc", "", "/self");
  EXPECT_EQ(fioCheckIsSpecialFS(proc.spec), 196);
  Spec plain(dir.path(), "", "/x");
  EXPECT_EQ(fioCheckIsSpecialFS(plain.spec), 0);
  EXPECT_EQ(fioCheckIsSpecialFS(nullptr), 0);
}

TEST_F(FileAccess, MkRestorePathMakesTheParentsOfAMissingObjectOnly) {
  Spec file(dir.path(), "/x/y", "/f");
  Attrib attr = fileAttrib(0);
  EXPECT_EQ(fioMkRestorePath(file.spec, &attr), 0);
  EXPECT_TRUE(exists(dir.file("x/y")));
  EXPECT_FALSE(exists(dir.file("x/y/f")));
  Spec directory(dir.path(), "/x/y", "/sub");
  Attrib dirAttr{};
  dirAttr.type = kAttrKindDirectory | kAttrPlaceOrdinary;
  EXPECT_EQ(fioMkRestorePath(directory.spec, &dirAttr), 0);
  // For a directory record the object itself is made together with its parents, while the file
  // above was left for the open to create.
  EXPECT_TRUE(exists(dir.file("x/y/sub")));
  EXPECT_EQ(fioMkRestorePath(directory.spec, &dirAttr), 0);  // exists: the check's answer
}

// ---- Below a marked destination root ---------------------------------------------

int noOpenat2(int, const char*, int, unsigned long long) {
  errno = ENOSYS;
  return -1;
}

// Each case runs twice, once for each way of resolving a name, and must give the same answers. The
// outside directory lies beside the root, so whatever appears in it got there through a link.
class BelowRoot : public FileAccess, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FileAccess::SetUp();
    if (GetParam()) platform::setOpenat2Call(noOpenat2);
    root = dir.file("root");
    outside = dir.file("outside");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  }
  // A specification of root + hl + ll marked at the root.
  std::unique_ptr<Spec> marked(const std::string& hl, const std::string& ll) {
    // destRootLen is the number of leading bytes of the full name that form the root. The refusal
    // of links applies to what comes after them.
    auto spec = std::make_unique<Spec>(root, hl, ll);
    (*spec)->destRootLen = static_cast<uint32_t>(root.size());
    return spec;
  }
  std::string root, outside;
};

TEST_P(BelowRoot, NoWriteFollowsAPlantedLink) {
  ASSERT_EQ(symlink(outside.c_str(), (root + "/sub").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/victim").c_str(), (root + "/leaf").c_str()), 0);
  Attrib attr = fileAttrib(3);
  // The first pair has the link as a directory on the way, the second has it as the last
  // component. Both the replacing mode 2 and the creating mode 4 must fail on each.
  for (auto [hl, ll] : {std::pair<std::string, std::string>{"/sub", "/new"}, {"", "/leaf"}}) {
    auto spec = marked(hl, ll);
    EXPECT_NE(restore(spec->spec, &attr, 2, "bad"), 0) << hl << ll;
    EXPECT_NE(restore(spec->spec, &attr, 4, "bad"), 0) << hl << ll;
  }
  EXPECT_FALSE(exists(outside + "/new"));
  // The link leaf points at a file that does not exist, so a create that followed it would make
  // victim outside the root.
  EXPECT_FALSE(exists(outside + "/victim"));
  // Directory creation and deletion do not pass through it either.
  options->followSymbolic = 1;  // the probe sees a directory through the link
  auto below = marked("/sub/d1/d2", "/f");
  EXPECT_NE(fioMkDirPath(below->spec, nullptr), 0);
  EXPECT_FALSE(exists(outside + "/d1"));
  writeFile(outside + "/keep", "k");
  auto keep = marked("/sub", "/keep");
  EXPECT_NE(fioDelete(keep->spec), 0);
  EXPECT_TRUE(exists(outside + "/keep"));
  // An unmarked specification resolves as ever.
  Spec unmarked(root, "/sub", "/plain");
  // The same link is followed when the specification has no mark. This shows that the refusals
  // above come from destRootLen and not from the permissions or the tree.
  EXPECT_EQ(restore(unmarked.spec, &attr, 2, "ok!"), 0);
  EXPECT_EQ(readFile(outside + "/plain"), "ok!");
}

std::string swapRoot;
// The hook is a plain function and cannot capture the fixture's root, hence the global. A second
// call would change nothing: a link cannot be renamed over a directory, and the name sub is
// already taken.
void swapInLink(const char*) {
  rename((swapRoot + "/sub").c_str(), (swapRoot + "/sub.old").c_str());
  symlink((swapRoot + "/../outside").c_str(), (swapRoot + "/sub").c_str());
}

TEST_P(BelowRoot, ALinkSwappedInAfterTheParentWasResolvedIsNotFollowed) {
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  swapRoot = root;
  files::setBeforeOpenHook(swapInLink);
  auto spec = marked("/sub", "/f");
  Attrib attr = fileAttrib(4);
  // The hook runs between the walk to the parent and the open of the file. The descriptor stays
  // with the directory, which is now called sub.old, while the name sub leads outside; a second
  // look at the name would put the file there.
  EXPECT_EQ(restore(spec->spec, &attr, 2, "safe"), 0);
  files::setBeforeOpenHook(nullptr);
  EXPECT_FALSE(exists(outside + "/f"));
  EXPECT_EQ(readFile(root + "/sub.old/f"), "safe");
}

TEST_P(BelowRoot, DirectoriesAreMadeAndDotDotCannotLeave) {
  auto spec = marked("/n1/n2", "/f");
  ASSERT_EQ(fioMkDirPath(spec->spec, nullptr), 0);
  EXPECT_TRUE(exists(root + "/n1/n2"));
  int dirFd = -1;
  std::string leaf;
  // The name begins with the root, but its dot-dot climbs out again, so the comparison of prefixes
  // alone would let it pass. The walk has to refuse it.
  EXPECT_NE(fioOpenParentBeneath((root + "/../outside/x").c_str(), root.size(), &dirFd, &leaf), 0);
  EXPECT_EQ(fioOpenParentBeneath((root + "/n1/n2/f").c_str(), root.size(), &dirFd, &leaf), 0);
  EXPECT_GE(dirFd, 0);
  EXPECT_EQ(leaf, "f");
  // On success the caller owns the descriptor and gives it back through fioCloseParent, not
  // through close, because a hold may want to keep it.
  fioCloseParent(dirFd);
  // Not below the root: the whole name from the current directory.
  EXPECT_EQ(fioOpenParentBeneath(outside.c_str(), root.size(), &dirFd, &leaf), 0);
  // The pair AT_FDCWD and the whole name can be passed to the same openat-style calls as a real
  // parent and its leaf, so callers need no separate branch.
  EXPECT_EQ(dirFd, AT_FDCWD);
  EXPECT_EQ(leaf, outside);
}

TEST_P(BelowRoot, AHeldParentIsWalkedOnceAndClosedWhenTheHoldEnds) {
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/other").c_str()), 0);
  int held = -1;
  {
    files::ParentHold hold;
    std::string leaf;
    ASSERT_EQ(fioOpenParentBeneath((root + "/sub/a").c_str(), root.size(), &held, &leaf), 0);
    ASSERT_GE(held, 0);
    // Under a hold this does not close the descriptor; it stays valid for the next walk to the
    // same directory. F_GETFD serves as a probe that changes nothing.
    fioCloseParent(held);
    EXPECT_GE(fcntl(held, F_GETFD), 0) << "the hold keeps its descriptor open";
    // The same directory again: the kept descriptor, even after a link took
    // the directory's name, so the file lands in the directory first walked.
    ASSERT_EQ(rename((root + "/sub").c_str(), (root + "/sub.old").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/sub").c_str()), 0);
    auto spec = marked("/sub", "/b");
    Attrib attr = fileAttrib(4);
    {
      // Holds nest. When this one ends the descriptor must survive, because the outer hold is
      // still in force.
      files::ParentHold inner;
      EXPECT_EQ(restore(spec->spec, &attr, 2, "kept"), 0);
    }
    EXPECT_GE(fcntl(held, F_GETFD), 0) << "only the outermost hold closes it";
    EXPECT_EQ(readFile(root + "/sub.old/b"), "kept");
    EXPECT_FALSE(exists(outside + "/b"));
    // Another directory is walked afresh and its planted link refused.
    int dirFd = -1;
    EXPECT_NE(fioOpenParentBeneath((root + "/other/c").c_str(), root.size(), &dirFd, &leaf), 0);
    auto through = marked("/other", "/c");
    EXPECT_NE(restore(through->spec, &attr, 2, "bad"), 0);
    EXPECT_FALSE(exists(outside + "/c"));
  }
  // Nothing has been opened since the hold ended, so the number cannot have been reused and -1
  // does mean closed.
  EXPECT_EQ(fcntl(held, F_GETFD), -1) << "the hold's end closes it";
  // Without a hold every call walks again: now the link is refused.
  auto after = marked("/sub", "/d");
  Attrib attr = fileAttrib(4);
  EXPECT_NE(restore(after->spec, &attr, 2, "bad"), 0);
  EXPECT_FALSE(exists(outside + "/d"));
}

// Counts the open descriptors below 1024. The cases compare totals, not numbers, because a closed
// number is handed out again at the next open.
size_t openDescriptors() {
  size_t n = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) >= 0) ++n;
  return n;
}

TEST_P(BelowRoot, AHeldRootServesTheWalksAndEachWalkBelowItStillRefusesLinks) {
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  std::string other = dir.file("other");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  Attrib attr = fileAttrib(4);
  const size_t before = openDescriptors();
  {
    files::RootHold hold;
    auto first = marked("/sub", "/a");
    EXPECT_EQ(restore(first->spec, &attr, 2, "aaaa"), 0);
    EXPECT_EQ(readFile(root + "/sub/a"), "aaaa");
    // The file and its directory are closed again, so exactly one more descriptor than before
    // remains.
    EXPECT_EQ(openDescriptors(), before + 1) << "the root's descriptor is kept";
    // The directory below the root is walked again for the next object: a
    // link that took its name since is refused.
    ASSERT_EQ(rename((root + "/sub").c_str(), (root + "/sub.old").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/sub").c_str()), 0);
    auto second = marked("/sub", "/b");
    // Here the restore is refused, whereas under a ParentHold it lands in sub.old. A RootHold
    // keeps the root alone, and each directory below it is looked up by name again.
    EXPECT_NE(restore(second->spec, &attr, 2, "bbbb"), 0);
    EXPECT_FALSE(exists(outside + "/b"));
    EXPECT_FALSE(exists(root + "/sub.old/b"));
    // A root of another name takes the kept one's place.
    Spec elsewhere(other, "", "/c");
    // Marked by hand, because marked always builds on the fixture's own root.
    elsewhere->destRootLen = static_cast<uint32_t>(other.size());
    EXPECT_EQ(restore(elsewhere.spec, &attr, 2, "cccc"), 0);
    EXPECT_EQ(readFile(other + "/c"), "cccc");
    // Still one more and not two: the first root was closed when the second took its place.
    EXPECT_EQ(openDescriptors(), before + 1);
  }
  EXPECT_EQ(openDescriptors(), before) << "the hold's end closes the root";
  // Without a hold a root is opened and closed for each walk.
  Spec again(other, "", "/d");
  again->destRootLen = static_cast<uint32_t>(other.size());
  EXPECT_EQ(restore(again.spec, &attr, 2, "dddd"), 0);
  EXPECT_EQ(openDescriptors(), before);
}

// The existence check from the walked parent answers as the whole name's
// check does, for a name below a link too; under a hold the walk is kept for
// the object's later steps until it is forgotten.
TEST_P(BelowRoot, TheCheckFromTheParentAnswersAsTheWholeNamesCheck) {
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  writeFile(root + "/sub/here", "h");
  writeFile(outside + "/there", "t");
  ASSERT_EQ(symlink((root + "/sub/here").c_str(), (root + "/sub/alias").c_str()), 0);
  ASSERT_EQ(symlink((root + "/sub/gone").c_str(), (root + "/sub/dangling").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
  // Covers a file, a missing name, a link to a file, a dangling link, names behind a directory
  // link, a missing parent and a name directly below the root. The two functions are compared with
  // each other, so a change to one of them shows up as a difference.
  const std::pair<const char*, const char*> names[] = {
      {"/sub", "/here"}, {"/sub", "/missing"}, {"/sub", "/alias"}, {"/sub", "/dangling"},
      {"/link", "/there"}, {"/link", "/missing"}, {"/nodir", "/x"}, {"", "/sub"}};
  for (auto [hl, ll] : names) {
    auto spec = marked(hl, ll);
    EXPECT_EQ(files::fioCheckExistsBeneath(spec->spec), fioCheckFileAccess(spec->spec, 0)) << hl << ll;
  }
  const size_t before = openDescriptors();
  {
    files::ParentHold hold;
    auto spec = marked("/sub", "/new");
    // Even the answer that the name is missing leaves the parent open, so the create that follows
    // goes to the directory that was checked.
    EXPECT_EQ(files::fioCheckExistsBeneath(spec->spec), 104);
    EXPECT_EQ(openDescriptors(), before + 1) << "the walk is kept for the create";
    Attrib attr = fileAttrib(4);
    EXPECT_EQ(restore(spec->spec, &attr, 4, "nnnn"), 0);
    EXPECT_EQ(files::fioCheckExistsBeneath(spec->spec), 0);
    EXPECT_EQ(openDescriptors(), before + 1);
    // Drops the kept parent while the hold itself goes on; the count returns to the starting value
    // before the scope ends.
    files::forgetHeldParent();
    EXPECT_EQ(openDescriptors(), before);
  }
  EXPECT_EQ(readFile(root + "/sub/new"), "nnnn");
}

// False leaves the platform's own openat2 in place and true installs noOpenat2. The names appear
// in the test names, so a failure tells which way of resolving broke.
INSTANTIATE_TEST_SUITE_P(Resolvers, BelowRoot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PerComponent" : "Openat2"; });

// ---- Attributes at close ------------------------------------------------------------

TEST_F(FileAccess, FileCloseSetsOwnerModeAndTimesOnTheDescriptor) {
  platform_test::TestUser user = platform_test::testUser();
  if (geteuid() != 0 || !user.found) GTEST_SKIP() << "needs root and vlttest";
  Spec spec(dir.path(), "", "/owned");
  // Carries the set-user-id bit, which a change of owner clears on Linux. The bit can be found at
  // the end only if the mode is set after the owner.
  Attrib attr = fileAttrib(2, S_IFREG | 04750);
  attr.dep.uid = user.uid;
  attr.dep.gid = user.gid;
  attr.dep.mtime = 1900000000;  // 2030
  // One hundred seconds apart from the modification time, so swapped times would be noticed.
  attr.dep.atime = 1900000100;
  ASSERT_EQ(restore(spec.spec, &attr, 4, "hi"), 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("owned").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user.uid);
  EXPECT_EQ(st.st_gid, user.gid);
  EXPECT_EQ(st.st_mode & 07777, 04750u);
  EXPECT_EQ(st.st_mtime, 1900000000);
  EXPECT_EQ(st.st_atime, 1900000100);
}

TEST_F(FileAccess, WithoutTheRecordsOwnerTheSetIdBitsStayOff) {
  platform_test::TestUser user = platform_test::testUser();
  if (geteuid() != 0 || !user.found) GTEST_SKIP() << "needs root and vlttest";
  TempDir userDir(platform_test::kTestUserDirMode);
  ASSERT_EQ(chown(userDir.path().c_str(), user.uid, user.gid), 0);
  auto result = platform_test::runAsUser(user.uid, user.gid, [&] {
    // The call needs options of its own for the switched user; they stay on this stack and serve
    // until it ends.
    clientOptions own(CLBackup);
    optionsP = &own;
    Spec spec(userDir.path(), "", "/rootfile");
    Attrib attr = fileAttrib(2, S_IFREG | 06755);
    // The record names root, which an ordinary user cannot give a file to. With the bits of 06755
    // left on, the file would run with the rights of the user who restored it rather than those of
    // the recorded owner.
    attr.dep.uid = 0;
    attr.dep.gid = 0;
    attr.dep.mtime = 915148800;  // 1999
    int rc = restore(spec.spec, &attr, 4, "hi");
    struct stat st {};
    stat(userDir.file("rootfile").c_str(), &st);
    char text[64];
    snprintf(text, sizeof text, "%d %o %ld %d", rc, st.st_mode & 07777, static_cast<long>(st.st_mtime),
             st.st_uid == user.uid ? 1 : 0);
    return std::string(text);
  });
  ASSERT_TRUE(result.exitedWith(0));
  // In order: the restore reports success, the mode is 0755 without the set-id bits, the recorded
  // time is set, and the file still belongs to the test user.
  EXPECT_EQ(result.output, "0 755 915148800 1");
}

int failWith(int error) {
  errno = error;
  return -1;
}
int chownRefused(int, const char*, uid_t, gid_t, int) { return failWith(EPERM); }
int utimesReadOnly(int, const char*, const struct timespec*, int) { return failWith(EROFS); }

TEST_F(FileAccess, FileCloseTriesEveryAttributeCallAndReportsTheFirstFailure) {
  // A refused owner costs the set-id bits, so 04755 becomes 0755, but the times are still set. A
  // refused time costs neither owner nor mode. When both fail the result is 158, the code of the
  // times call, and not 106.
  struct Case {
    const char* name;
    bool failChown, failUtimes;
    int rc;
    mode_t mode;
    bool timesSet;
  } cases[] = {
      {"chown", true, false, 106, 0755, true},
      {"utimes", false, true, 158, 04755, false},
      {"both", true, true, 158, 0755, false},
  };
  for (const Case& c : cases) {
    // Starts from a copy of the present calls, so whichever one is not replaced still does its
    // real work.
    platform::attribSetCalls_t calls = platform::attribSetCalls();
    if (c.failChown) calls.chownAt = chownRefused;
    if (c.failUtimes) calls.utimesAt = utimesReadOnly;
    platform::setAttribSetCalls(&calls);
    Spec spec(dir.path(), "", std::string("/") + c.name);
    Attrib attr = fileAttrib(4, S_IFREG | 04755);
    // Mode 2: the owner is set whoever made the file.
    int rc = restore(spec.spec, &attr, 2, "data");
    // Reset before the first check: calls is local to the loop, and a failed assertion must not
    // leave the substitute in place for later cases.
    platform::setAttribSetCalls(nullptr);
    EXPECT_EQ(rc, c.rc) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(dir.file(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(st.st_mtime == 946684800, c.timesSet) << c.name;
    EXPECT_EQ(readFile(dir.file(c.name)), "data") << c.name;
  }
}

int chownCalls = 0;
// Counts and then does the real change, so owner and mode can still be read from the file
// afterwards.
int chownCounted(int fd, const char* name, uid_t uid, gid_t gid, int flags) {
  ++chownCalls;
  return fchownat(fd, name, uid, gid, flags);
}

// A file a create made has its maker's owner: the owner is set only when the
// record names another, and the set-id bits go on either way.
TEST_F(FileAccess, ACreatedFileGetsItsOwnerSetOnlyWhenTheRecordNamesAnother) {
  platform_test::TestUser user = platform_test::testUser();
  ASSERT_EQ(geteuid(), 0u) << "the test command runs as root";
  ASSERT_TRUE(user.found) << "the test command has user vlttest";
  // The name replaced-mine is new as well; what sets it apart is mode 2. Only the create mode can
  // rely on the file having its maker's owner, so mode 2 makes the call even when the owner
  // already matches.
  struct Case {
    const char* name;
    uint16_t mode;
    bool otherOwner;
    int calls;
  } cases[] = {
      {"created-mine", 4, false, 0},
      {"created-other", 4, true, 1},
      {"replaced-mine", 2, false, 1},
  };
  for (const Case& c : cases) {
    platform::attribSetCalls_t calls = platform::attribSetCalls();
    calls.chownAt = chownCounted;
    platform::setAttribSetCalls(&calls);
    chownCalls = 0;
    Spec spec(dir.path(), "", std::string("/") + c.name);
    Attrib attr = fileAttrib(4, S_IFREG | 06750);
    if (c.otherOwner) {
      attr.dep.uid = user.uid;
      attr.dep.gid = user.gid;
    }
    EXPECT_EQ(restore(spec.spec, &attr, c.mode, "data"), 0) << c.name;
    platform::setAttribSetCalls(nullptr);
    EXPECT_EQ(chownCalls, c.calls) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(dir.file(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, attr.dep.uid) << c.name;
    EXPECT_EQ(st.st_gid, attr.dep.gid) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 06750u) << c.name;
  }
}

// A file gets its record's mode whatever the umask took from the mode it was
// created with; one a create made with that mode already keeps it.
TEST_F(FileAccess, ARestoredFileGetsItsRecordsModeWhateverTheUmaskTook) {
  // With mask 077 a file created as 0644 starts as 0600 and must be brought back to 0644; with
  // mask 022 it is right from the start. A mask of 0777 leaves no bits at all, yet 0751 must come
  // out.
  struct Case {
    const char* name;
    mode_t mask;
    uint32_t mode;
    uint16_t openMode;
  } cases[] = {
      {"made-right", 022, 0644, 4},
      {"masked", 077, 0644, 4},
      {"masked-to-nothing", 0777, 0751, 4},
      {"unmasked", 0, 0600, 4},
      {"replaced", 022, 0640, 2},
  };
  for (const Case& c : cases) {
    if (c.openMode == 2) {
      writeFile(dir.file(c.name), "old");
      // An old mode that differs from the record's 0640, so a replaced file that merely kept its
      // bits would be caught.
      ASSERT_EQ(chmod(dir.file(c.name).c_str(), 0604), 0);
    }
    Spec spec(dir.path(), "", std::string("/") + c.name);
    Attrib attr = fileAttrib(4, S_IFREG | c.mode);
    // The umask belongs to the whole process, so it is put back straight after the restore and
    // before any check that could leave the case.
    const mode_t saved = umask(c.mask);
    const int rc = restore(spec.spec, &attr, c.openMode, "data");
    umask(saved);
    EXPECT_EQ(rc, 0) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(dir.file(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(readFile(dir.file(c.name)), "data") << c.name;
  }
}

int aclResetType(fileSpec_t*, fioStatFSInfo* info) {
  info->fsBasicType = 41;
  return 0;
}

TEST_F(FileAccess, BasicTypesFiftySevenAndFortyOneTakeTheirBranches) {
  writeFile(dir.file("f"), "x");
  Spec spec(dir.path(), "", "/f");
  Attrib attr = fileAttrib(1);
  for (int preserve : {0, 1}) {
    options->preserveLastAccessDate = preserve;
    // Written into the specification by hand. For this type O_NOATIME follows the
    // preserveLastAccessDate option: absent with 0, present with 1.
    spec->fsBasicType = 57;
    void* hl = nullptr;
    ASSERT_EQ(HlOpen(spec.spec, &attr, 1, nullptr, nullptr, &hl), 0);
    EXPECT_EQ((static_cast<HlHandle*>(hl)->openFlags & O_NOATIME) != 0, preserve == 1);
    EXPECT_EQ(HlClose(hl), 0);
  }
  files::setStatFsCall(aclResetType);
  void* hl = nullptr;
  ASSERT_EQ(HlOpen(spec.spec, &attr, 2, nullptr, nullptr, &hl), 0);
  auto* handle = static_cast<HlHandle*>(hl);
  // The open for writing asks the file system call, stores its 41 over the 57 in the specification
  // and notes that a reset is due. FileClose then clears the note, which is read before HlClose
  // because the handle is not used after that.
  EXPECT_EQ(handle->aclResetDue, 1u);
  EXPECT_EQ(spec->fsBasicType, 41u);
  void* mech = nullptr;
  ASSERT_EQ(FileOpen(spec.spec, &attr, 2, nullptr, &mech, hl), 0);
  EXPECT_EQ(FileClose(mech), 0);
  EXPECT_EQ(handle->aclResetDue, 0u);
  EXPECT_EQ(HlClose(hl), 0);
}

TEST_F(FileAccess, ModeThirtyTwoWritesOnlyBeyondTheSessionsDataAndKeepsItsDescriptor) {
  writeFile(dir.file("dm"), "0123456789");
  int fd = open(dir.file("dm").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The session's own descriptor is handed over in dmSessionId, so mode 32 has no file to create
  // and createMode stays 0.
  options->dmSessionId = fd;
  options->dmDataSize = 6;
  Spec spec(dir.path(), "", "/dm");
  Attrib attr = fileAttrib(10);
  void* hl = nullptr;
  ASSERT_EQ(HlOpen(spec.spec, &attr, 32, nullptr, nullptr, &hl), 0);
  EXPECT_EQ(static_cast<HlHandle*>(hl)->createMode, 0u);
  void* mech = nullptr;
  ASSERT_EQ(FileOpen(spec.spec, &attr, 32, nullptr, &mech, hl), 0);
  uint32_t written = 0;
  char present[] = "abcde";
  char beyond[] = "WXYZ!";
  // The session already has 6 bytes. The first write covers 0 to 4 and is dropped, yet the
  // position moves on to 5. The second ends at 10, past 6, and is written from its first byte, so
  // byte 5 is replaced too and the file reads 01234WXYZ!.
  ASSERT_EQ(FileWrite(mech, present, 5, &written), 0);  // ends at 5: already there
  ASSERT_EQ(FileWrite(mech, beyond, 5, &written), 0);   // reaches 10: written whole
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(FileClose(mech), 0);
  EXPECT_EQ(HlClose(hl), 0);
  EXPECT_EQ(readFile(dir.file("dm")), "01234WXYZ!");
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the session's descriptor stays open";
  close(fd);
}

// ---- The access time after a backup ----------------------------------------------------

TEST_F(FileAccess, ResetBackupDatePutsBackTheAccessTimeOnly) {
  writeFile(dir.file("f"), "x");
  // The first entry is the access time and the second the modification time.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("f").c_str(), times, 0), 0);
  Spec spec(dir.path(), "", "/f");
  Attrib saved{};
  ASSERT_EQ(fioGetAttrib(spec.spec, &saved, 0), 0);
  EXPECT_EQ(fioResetBackupDate(&saved, spec.spec), 0);  // unchanged
  // The file is read and changed while it is backed up.
  struct timespec later[2] = {{1100000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("f").c_str(), later, 0), 0);
  // The result tells whether a reset took place: 1 here, 0 above where the access time still
  // matched, and 0 below for a file that is gone. A missing file is therefore not an error.
  EXPECT_EQ(fioResetBackupDate(&saved, spec.spec), 1);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1000000000);
  EXPECT_EQ(st.st_mtime, 1200000000) << "the change's mtime must stay for the next incremental";
  Spec missing(dir.path(), "", "/missing");
  EXPECT_EQ(fioResetBackupDate(&saved, missing.spec), 0);
}

// ---- Small helpers and the platform's answers -----------------------------------------------

TEST(FileAnswers, FixedAnswersOfThisPlatform) {
  int rc = 0;
  // Starts at 7, so the 0 checked below must have been stored by getDfsMountPoint. The calls run
  // while the table is being filled, which is why rc and isMount are checked after it.
  int isMount = 7;
  struct Row {
    const char* name;
    long answer, expected;
  } rows[] = {
      {"vltFileOpen", vltFileOpen(nullptr, nullptr, 0), 0},
      {"fioGetLegacyAcl", fioGetLegacyAcl(nullptr, nullptr, nullptr, nullptr), 0},
      {"fioIsEncrypted", fioIsEncrypted(nullptr), 0},
      {"fioIsFilesizeSupported", fioIsFilesizeSupported(nullptr, nullptr), 1},
      {"fioFsIsCaseSensitive", fioFsIsCaseSensitive(0, nullptr), 1},
      {"fioIsStagingDirSecure", fioIsStagingDirSecure(nullptr), 1},
      {"fioGetObjectAttrib", fioGetObjectAttrib(nullptr, nullptr), 906},
      {"fioSetGroupAttrib", fioSetGroupAttrib(nullptr, nullptr), 906},
      {"fioResetArchiveAttribute", fioResetArchiveAttribute(nullptr, nullptr), 906},
      {"fioCheckObjAccess", fioCheckObjAccess(nullptr, 0), 126},
      {"fioGetNameSpace", fioGetNameSpace(nullptr), 2},
      {"fioGetDriveLetter", fioGetDriveLetter(nullptr), 0},
      {"getDfsMountPoint", getDfsMountPoint(nullptr, nullptr, nullptr, &isMount), 0},
      {"fioTapeDevExists", fioTapeDevExists("/dev/st0", &rc), 0},
      {"smIsFileResident", smIsFileResident("/x"), 1},
  };
  for (const Row& r : rows) EXPECT_EQ(r.answer, r.expected) << r.name;
  EXPECT_EQ(rc, 906);
  EXPECT_EQ(isMount, 0);
  EXPECT_STREQ(fioGetAltName(nullptr), "");
  EXPECT_FALSE(fioSkipOsEncryptedFile(nullptr, nullptr));
  EXPECT_EQ(fioObjScanBegin(0, nullptr), nullptr);
}

TEST(FileHelpers, NamesComparedAndExpanded) {
  // The last argument turns case into a difference: ABC and abc differ with 1 and match with 0. A
  // missing name sorts before a present one.
  EXPECT_EQ(fioCmpObjectName(nullptr, "a", nullptr, nullptr, nullptr, nullptr, 1), 1);
  EXPECT_EQ(fioCmpObjectName(nullptr, nullptr, "a", nullptr, nullptr, nullptr, 1), -1);
  EXPECT_NE(fioCmpObjectName(nullptr, "ABC", "abc", nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(fioCmpObjectName(nullptr, "ABC", "abc", nullptr, nullptr, nullptr, 0), 0);
  char out[PATH_MAX] = "untouched";
  EXPECT_EQ(fioFileSpaceExpand("/home/x", out), 0);
  // A return of 0 means that nothing was expanded, and the buffer is left as it was. A caller must
  // go on with its own name in that case.
  EXPECT_STREQ(out, "untouched");
  char host[65];
  fioStartKey(host);
  // The buffer has room for 64 characters and the terminator, so a shorter length shows that the
  // text was ended inside it.
  EXPECT_LT(strlen(host), 65u);
  Attrib sock{};
  sock.dep.mode = S_IFSOCK | 0777;
  EXPECT_TRUE(IsSocketFile(&sock));
  sock.dep.mode = S_IFREG | 0777;
  EXPECT_FALSE(IsSocketFile(&sock));
}

TEST(FileSpecMark, BothCopiesCarryTheDestinationRootAndTheMarks) {
  fileSpec_t* spec = fmNewFileSpec("/dest", "/a", "/b");
  // The length of /dest. A copy that lost this number would count as unmarked, and its restore
  // would follow links below the root like any ordinary name.
  spec->destRootLen = 5;
  spec->fromFileList = 1;
  spec->notFoundReport = 1;
  fileSpec_t* copy = fmCopyFileSpec(spec);
  fileSpec_t* dup = fmFileSpecDup(spec);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(dup, nullptr);
  for (const fileSpec_t* c : {copy, dup}) {
    EXPECT_EQ(c->destRootLen, 5u);
    EXPECT_EQ(c->fromFileList, 1u);
    EXPECT_EQ(c->notFoundReport, 1u);
  }
  fmDeleteFileSpec(dup);
  fmDeleteFileSpec(spec);
}

}  // namespace
