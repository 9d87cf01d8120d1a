// The local entry lister of the GUI's directory-entry query over fixture
// directories: which entries go out, with which dirEmpty, what unreadable,
// corrupted and case-twin entries do, and the name limits of the scan.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/core/event_collector.h"
#include "common/core/operand_parse.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/verbs/verb_session_test_support.h"
#include "programs/vltagent/query_direntry.h"
#include "programs/vltagent/scripted_session_test_support.h"

namespace {

using verb_test::Bytes;

// Length of the entry verb's fixed part; the offsets in its string descriptors count from here.
constexpr size_t kDirEntryData = 88;

// The names the scan reads, in this order, and the attribute codes of some.
std::vector<std::string> gNames;
// Index into gNames of the next name to hand out. It moves on with each read of the listed
// directory and has to go back to 0 before the directory is listed again.
size_t gNext = 0;
// An entry whose attribute read is to fail with rc. The name is given without the leading slash
// that the file spec's ll carries.
struct Fault {
  std::string name;
  int rc;
};
std::vector<Fault> gFaults;

// Inode of the directory whose reads are scripted. The read function gets only an open directory
// handle, so the inode is how it tells the listing from the probe of a subdirectory.
ino_t gListed = 0;

// The listed directory reads the names in order; any other (a probe) reads
// its real entries.
int scriptedReadDir(void* dir, char* name, size_t room) {
  struct stat st {};
  if (fstat(dirfd(static_cast<DIR*>(dir)), &st) != 0 || st.st_ino != gListed) {
    for (;;) {
      // readdir returns null both at the end and on an error and leaves errno alone at the end, so
      // errno must be cleared first to tell the two apart. The end is reported as -1, an error as
      // its positive errno.
      errno = 0;
      struct dirent* e = readdir(static_cast<DIR*>(dir));
      if (e == nullptr) return errno != 0 ? errno : -1;
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      snprintf(name, room, "%s", e->d_name);
      return 0;
    }
  }
  if (gNext >= gNames.size()) return -1;
  snprintf(name, room, "%s", gNames[gNext++].c_str());
  return 0;
}

// A faulted name fails with its code without the disk being asked, so the file may well exist in
// the fixture; every other name gets its real attributes.
int faultyGetAttrib(fileSpec_t* spec, Attrib* attr, int follow) {
  std::string ll = spec->ll != nullptr ? spec->ll : "";
  for (const Fault& f : gFaults)
    if (ll == "/" + f.name) return f.rc;
  return fioGetAttrib(spec, attr, follow);
}

// Keeps the reported messages in memory. The three insert strings are joined without a separator,
// so tests search for a part of the name rather than compare the whole.
class Recorder : public DEventCollector {
 public:
  Recorder() : DEventCollector(nullptr) {}
  int AddEvent(int msgNum, const char* t1, const char* t2, const char* t3) override {
    events.push_back({msgNum, std::string(t1) + t2 + t3});
    return 0;
  }
  struct Event {
    int msgNum;
    std::string names;
  };
  std::vector<Event> events;
};

struct Sent {
  std::string ll;
  uint8_t dirEmpty;
};

class EntryLister : public agent_test::ScriptedSessionCase {
 protected:
  void SetUp() override {
    ScriptedSessionCase::SetUp();
    if (HasFatalFailure()) return;
    // With bit 28 a name may have 512 characters instead of 256; tests that need the short limit
    // clear the bits again.
    verb_session_test::setServerBits(serverSess.get(), {28, 40});
    gNames.clear();
    gNext = 0;
    gFaults.clear();
    GlobalRC::Instance()->clearAllRC();
  }
  void TearDown() override {
    // The scan functions and the case awareness are set outside the fixture object, so they would
    // carry over into the next test if they were not put back here.
    files::dirScanSetSeams(nullptr);
    fsubSetCaseSensitiveAware(0);
    ScriptedSessionCase::TearDown();
  }

  void mkdir(const std::string& rel) { ASSERT_EQ(::mkdir(dir.file(rel).c_str(), 0700), 0) << rel; }
  void touch(const std::string& rel) { std::ofstream(dir.file(rel)) << "x"; }

  // Serves the names in this order (they exist in the fixture unless faulted).
  void scan(std::vector<std::string> names) {
    gNames = std::move(names);
    gNext = 0;
    struct stat st {};
    ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
    gListed = st.st_ino;
    // Static because the scan uses the table later, in list(), after this function has returned.
    static const files::dirScanSeams seams{scriptedReadDir, faultyGetAttrib, nullptr};
    files::dirScanSetSeams(&seams);
  }

  // Lists the fixture directory; the entries sent, in order.
  int list(std::vector<Sent>* sent, uint8_t subdirObjs = 1, uint8_t dirsOnly = 0,
           uint8_t filesOnly = 0, cliFuncState_t state = kCliFuncBackup) {
    int rc = 0;
    fileSpecPtr spec(parseBackOperand((dir.path() + "/*").c_str(), &rc, 0));
    EXPECT_NE(spec, nullptr);
    if (spec == nullptr) return -1;
    // The operand was parsed with a trailing wildcard; clearing the file name leaves a spec that
    // names only the directory.
    EXPECT_EQ(fmSetFileName(spec.get(), ""), 0);
    rc = GetEntryList(serverSess.get(), agentSess, nullptr, 0, spec.get(), state, 1, dirsOnly,
                      filesOnly, subdirObjs, 1, &events);
    // Entries may still wait in the session's send buffer; without the flush the reads below could
    // miss the last ones.
    EXPECT_EQ(agentSess->sessFlushVerb(), 0);
    for (;;) {
      Bytes v = guiPeer.readVerb(300);
      // A read that brings nothing, or a verb shorter than an entry's fixed part, ends the
      // collection.
      if (v.size() < kDirEntryData) break;
      sent->push_back({field(v, 22), static_cast<uint8_t>(v[26])});
    }
    return rc;
  }
  // Reads a string through its descriptor at `at`: a 2-byte offset and a 2-byte length, both
  // big-endian. The text has two bytes per character and only the low one is kept, which is enough
  // for the plain ASCII names used here. A length of 8 takes bytes 1, 3, 5 and 7 and gives four
  // characters.
  static std::string field(const Bytes& v, size_t at) {
    size_t offset = (static_cast<uint8_t>(v[at]) << 8) | static_cast<uint8_t>(v[at + 1]);
    size_t length = (static_cast<uint8_t>(v[at + 2]) << 8) | static_cast<uint8_t>(v[at + 3]);
    std::string out;
    for (size_t i = 1; i < length; i += 2) out += v[kDirEntryData + offset + i];
    return out;
  }

  core_test::TempDir dir;
  Recorder events;
};

// No scan is scripted here, so the real, empty fixture directory is read.
TEST_F(EntryLister, EmptyDirectorySendsNothing) {
  std::vector<Sent> sent;
  EXPECT_EQ(list(&sent), 0);
  EXPECT_TRUE(sent.empty());
}

// dirEmpty by subdirObjs: 0 never probes, 1 looks for any entry, 2 for
// subdirectories only; files always go out with dirEmpty 1.
TEST_F(EntryLister, DirEmptyFollowsTheProbeAsked) {
  mkdir("empty");
  mkdir("files");
  touch("files/f");
  mkdir("dirs");
  mkdir("dirs/sub");
  touch("plain");
  struct Case {
    uint8_t subdirObjs;
    // Expected dirEmpty of the three directories. With subdirObjs 1 the file f makes "files"
    // non-empty; with 2 only a subdirectory counts, so "files" is empty again and only "dirs"
    // gives 0.
    uint8_t empty, files, dirs;
  } cases[] = {{0, 1, 1, 1}, {1, 1, 0, 0}, {2, 1, 1, 0}};
  for (const Case& c : cases) {
    scan({"empty", "files", "dirs", "plain"});
    std::vector<Sent> sent;
    ASSERT_EQ(list(&sent, c.subdirObjs), 0) << int(c.subdirObjs);
    ASSERT_EQ(sent.size(), 4u) << int(c.subdirObjs);
    EXPECT_EQ(sent[0].ll, "/empty");
    EXPECT_EQ(sent[0].dirEmpty, c.empty) << int(c.subdirObjs);
    EXPECT_EQ(sent[1].dirEmpty, c.files) << int(c.subdirObjs);
    EXPECT_EQ(sent[2].dirEmpty, c.dirs) << int(c.subdirObjs);
    EXPECT_EQ(sent[3].ll, "/plain");
    EXPECT_EQ(sent[3].dirEmpty, 1);
  }
}

// dirsOnly, filesOnly and archive against ordinary and unreadable entries.
TEST_F(EntryLister, UnreadableEntriesGoOutUnboundExceptForArchive) {
  mkdir("d");
  touch("f");
  touch("gone");
  touch("locked");
  // Both files exist; only their attribute reads fail. Their type therefore stays unknown, and
  // neither dirsOnly nor filesOnly can rule them out, which is why they are all that remains when
  // both are set.
  gFaults = {{"gone", 104}, {"locked", 106}};
  struct Case {
    uint8_t dirsOnly, filesOnly;
    cliFuncState_t state;
    std::vector<std::string> expected;
  } cases[] = {
      {0, 0, kCliFuncBackup, {"/d", "/f", "/gone", "/locked"}},
      {1, 0, kCliFuncBackup, {"/d", "/gone", "/locked"}},
      {0, 1, kCliFuncBackup, {"/f", "/gone", "/locked"}},
      {1, 1, kCliFuncBackup, {"/gone", "/locked"}},
      {0, 0, kCliFuncArchive, {"/d", "/f"}},
  };
  for (const Case& c : cases) {
    scan({"d", "f", "gone", "locked"});
    std::vector<Sent> sent;
    ASSERT_EQ(list(&sent, 1, c.dirsOnly, c.filesOnly, c.state), 0);
    std::vector<std::string> names;
    for (const Sent& s : sent) names.push_back(s.ll);
    EXPECT_EQ(names, c.expected) << int(c.dirsOnly) << int(c.filesOnly) << int(c.state);
    for (const Sent& s : sent) {
      if (s.ll == "/gone" || s.ll == "/locked") {
        EXPECT_EQ(s.dirEmpty, 1);
      }
    }
  }
}

// The first of two names that differ only in case wins. The fixture needs a case-sensitive file
// system, as the second mkdir would fail on any other.
TEST_F(EntryLister, CaseTwinDirectoryIsSkippedAndReported) {
  mkdir("Data");
  mkdir("data");
  touch("file");
  fsubSetCaseSensitiveAware(1);
  scan({"Data", "data", "file"});
  std::vector<Sent> sent;
  EXPECT_EQ(list(&sent), 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].ll, "/Data");
  EXPECT_EQ(sent[1].ll, "/file");
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].msgNum, 14045);
  EXPECT_NE(events.events[0].names.find("/data"), std::string::npos) << events.events[0].names;
  // The list itself returns 0, so the skipped twin shows only in the event and in the raised
  // global return code.
  EXPECT_EQ(GlobalRC::Instance()->get(), GlobalRC::codeForMessage(14045));
  EXPECT_GT(GlobalRC::Instance()->get(), 0);
}

TEST_F(EntryLister, CaseTwinsAreListedWithoutAwareness) {
  mkdir("Data");
  mkdir("data");
  scan({"Data", "data"});
  std::vector<Sent> sent;
  EXPECT_EQ(list(&sent), 0);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_TRUE(events.events.empty());
}

// The first entry decides: missing gives 104, corrupted 106 and 14046; a
// later corrupted entry ends the list quietly as complete.
TEST_F(EntryLister, FirstAndLaterFaultyEntries) {
  touch("a");
  touch("b");
  touch("c");
  {
    gFaults = {{"a", 104}};
    scan({"a", "b"});
    std::vector<Sent> sent;
    EXPECT_EQ(list(&sent), 104);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(events.events.empty());
  }
  {
    gFaults = {{"a", 199}};
    // The names and the scan functions of the block above are still in place; only the read
    // position has to go back to the start.
    gNext = 0;
    std::vector<Sent> sent;
    // The 199 of the attribute read is not passed on: a corrupted first entry is answered with
    // 106.
    EXPECT_EQ(list(&sent), 106);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].msgNum, 14046);
    EXPECT_GT(GlobalRC::Instance()->get(), 0);
  }
  {
    // Drops the 14046 of the block above so that the count below covers this listing only.
    events.events.clear();
    gFaults = {{"b", 199}};
    scan({"a", "b", "c"});
    std::vector<Sent> sent;
    // One entry has already gone out when b fails, so the result is 0; c, though readable, is not
    // sent.
    EXPECT_EQ(list(&sent), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ll, "/a");
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].msgNum, 14046);
  }
}

// A name longer than the scan's limit ends the list with 14018 reported.
TEST_F(EntryLister, NameOverTheLimitEndsTheListReported) {
  touch("a");
  // The second "a" tells ending from skipping: had the scan only passed over the long name, two
  // entries would arrive.
  scan({"a", std::string(300, 'n'), "a"});
  // With the bits from SetUp the limit would be 512 and the 300 characters would fit.
  verb_session_test::setServerBits(serverSess.get(), {});  // limits 256 and 1024
  std::vector<Sent> sent;
  EXPECT_EQ(list(&sent), 0);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].msgNum, 14018);
}

// The long path needs the server's bits 28 and 40 and the client's bit 31,
// which this client does not offer: the test sets it in the session's map.
TEST_F(EntryLister, NameLimitsFollowTheServerAndTheFunction) {
  // The first row meets every condition for the long path. The next four each take one away and
  // fall back to a path of 1024 while the name stays at 512; without bit 28 the name limit drops
  // to 256 too.
  struct Case {
    std::initializer_list<int> bits;
    bool clientBit31;
    cliFuncState_t state;
    bool disableLong;
    uint16_t name, path;
  } cases[] = {
      {{28, 40}, true, kCliFuncBackup, false, 512, 8192},
      {{28, 40}, false, kCliFuncBackup, false, 512, 1024},
      {{28}, true, kCliFuncBackup, false, 512, 1024},
      {{28, 40}, true, kCliFuncArchive, false, 512, 1024},
      {{28, 40}, true, kCliFuncBackup, true, 512, 1024},
      {{40}, true, kCliFuncBackup, false, 256, 1024},
      {{}, true, kCliFuncBackup, false, 256, 1024},
  };
  // The cast lets the test write into the session's own map in place.
  auto* clientMap =
      reinterpret_cast<unsigned char*>(const_cast<char*>(serverSess->sessGetString(41)));
  ASSERT_NE(clientMap, nullptr);
  for (const Case& c : cases) {
    verb_session_test::setServerBits(serverSess.get(), c.bits);
    // Bits count from the high end of each byte: bit 31 is in byte 3, and 0x80 shifted right by 7
    // is 0x01. The map keeps its state between rows, so the bit has to be cleared as well as set.
    if (c.clientBit31)
      clientMap[31 / 8] |= static_cast<unsigned char>(0x80 >> (31 % 8));
    else
      serverSess->sessResetClientFuncMap(31);
    if (c.disableLong) setenv("TEST_DISABLE_LONG_NAME", "1", 1);
    fileNameLimits limits = entryListLimits(serverSess.get(), c.state);
    // Removed right after the call, so the setting reaches neither the next row nor a later test.
    unsetenv("TEST_DISABLE_LONG_NAME");
    EXPECT_EQ(limits.maxNameLength, c.name) << c.path;
    EXPECT_EQ(limits.maxPathLength, c.path) << c.name;
  }
}

}  // namespace
