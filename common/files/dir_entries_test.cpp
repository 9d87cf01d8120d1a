// The directory scan and the entry lists over real trees in a temporary
// directory; names Linux cannot hold and vanishing file systems come through
// the read, status and availability seams.
#include "common/files/dir_entries.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <sys/acl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/core/event_collector.h"
#include "common/core/memory_pool.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/files/fs_statistics.h"
#include "common/messages/log_files.h"
#include "common/options/incl_excl.h"
#include "common/options/pattern_match.h"
#include "common/options/policy_object.h"
#include "common/platform/acl.h"
#include "common/platform/file_systems.h"
#include "common/platform/privilege_test_support.h"

namespace {

using Names = std::vector<std::string>;

// Records the numbers of the events it is given.
class RecordingCollector : public DEventCollector {
 public:
  RecordingCollector() : DEventCollector(nullptr) {}
  // Notes the number before passing the event on, and returns whatever the base class answers, so
  // a caller sees the ordinary result.
  int AddEvent(int msgNum, const char* t1, const char* t2, const char* t3) override {
    numbers.push_back(msgNum);
    return DEventCollector::AddEvent(msgNum, t1, t2, t3);
  }
  // Kept in the order of arrival and compared whole, so an extra or a missing event fails a case.
  // Nothing empties it between two listings of one test; a case that needs a fresh start clears it
  // itself.
  std::vector<int> numbers;
};

// The file space is the mount point that holds the directory, as the
// availability check expects; hl is the rest of the path.
fileSpecPtr specFor(const std::string& dir) {
  // Climbs from the directory towards the root for as long as the parent is on the same device. If
  // /tmp is its own mount, /tmp/x/d climbs to /tmp/x and then /tmp, stops because / has another
  // st_dev, and gives the file space /tmp with hl "/x/d".
  std::string mount = dir;
  // Zeroed because stat may fail for a directory that does not exist. Its st_dev then stays 0,
  // matches no real parent, and the climb ends at once with the whole path as file space and an
  // empty hl.
  struct stat here {};
  stat(dir.c_str(), &here);
  for (;;) {
    size_t slash = mount.find_last_of('/');
    // For "/tmp" the last slash is at position 0 and substr would give an empty string, so the
    // root is named outright.
    std::string parent = slash == 0 ? "/" : mount.substr(0, slash);
    struct stat up {};
    if (mount == "/" || stat(parent.c_str(), &up) != 0 || up.st_dev != here.st_dev) break;
    mount = parent;
  }
  // Under the root file space the whole path is hl; cutting one character off for "/" would lose
  // the leading slash that hl needs.
  std::string hl = mount == "/" ? dir : dir.substr(mount.size());
  return fileSpecPtr(fmNewFileSpec(mount.c_str(), hl.c_str(), ""));
}

// Copies the names in list order, so that a comparison checks both content and order. A null list
// gives an empty vector, which compares equal to Names{}.
Names names(const S_DirEntNode* list) {
  Names out;
  for (; list != nullptr; list = list->next) out.push_back(list->name);
  return out;
}

// Takes the name with its leading slash, as the nodes carry it. The result points into the list
// itself and is null when nothing matches, so it is good only as long as the list's pool.
const S_DirEntNode* find(const S_DirEntNode* list, const std::string& name) {
  for (; list != nullptr; list = list->next)
    if (name == list->name) return list;
  return nullptr;
}

// The whole tree the cases use, made by one function.
void buildTree(const std::string& root) {
  mkdir((root + "/d").c_str(), 0755);
  // The two names tell byte order from alphabetical order: "B" is 0x42 and sorts before "a", 0x61.
  for (const char* f : {"a", "B"}) close(creat((root + "/d/" + f).c_str(), 0644));
  mkdir((root + "/d/c").c_str(), 0755);
  mkdir((root + "/links").c_str(), 0755);
  // The targets are relative to the links directory. "missing" does not exist there, and the next
  // two links point at each other, so following either one does not end.
  symlink("missing", (root + "/links/dangling").c_str());
  symlink("loop2", (root + "/links/loop1").c_str());
  symlink("loop1", (root + "/links/loop2").c_str());
  mkfifo((root + "/links/fifo").c_str(), 0644);
  mkdir((root + "/t").c_str(), 0755);
  mkdir((root + "/t/x").c_str(), 0755);
  mkdir((root + "/t/y").c_str(), 0755);
  mkdir((root + "/empty").c_str(), 0755);
  mkdir((root + "/fileonly").c_str(), 0755);
  // A directory with a file but no subdirectory, which separates the two answers of
  // fioDoSubdirsExist.
  close(creat((root + "/fileonly/f").c_str(), 0644));
  // Only the owner may open this one; the case that lists as another user depends on it.
  mkdir((root + "/closed").c_str(), 0700);
}

// Fed names for the read seam, in order, and status answers by name.
struct Fed {
  std::vector<std::string> names;
  // Index of the next name to hand out. Setting it back to 0 feeds the same names again with the
  // same status answers.
  size_t next = 0;
  // A name without an entry here is answered with rc 0 and an ordinary file. Entries outlive
  // feedNames, so a later feeding in the same test still gets them.
  std::map<std::string, std::pair<int, uint16_t>> status;  // last component: rc, type
  int availability = 0;
  std::vector<uint16_t> typesSeen;  // the file spec's basic type at each attribute read
};
// The seam functions reach their data through this pointer. SetUp aims it at the fixture's feed,
// which must happen before a seam is called, since none of them checks it for null.
Fed* fed = nullptr;

// Hands out one name per call with 0, then -1 once the names are used up, which ends the scan.
int fedRead(void*, char* name, size_t room) {
  if (fed->next >= fed->names.size()) return -1;
  // Cuts the name to room - 1 bytes and terminates it, so an overlong fed name cannot run past the
  // caller's buffer.
  snprintf(name, room, "%s", fed->names[fed->next++].c_str());
  return 0;
}
int fedAttrib(fileSpec_t* spec, Attrib* attr, int) {
  // Noted before the answer is looked up, so that entries answered with an error are counted as
  // well.
  fed->typesSeen.push_back(spec->fsBasicType);
  // Size, mode, ACL fields and the rest read as zero; only the type is filled in below.
  memset(attr, 0, sizeof *attr);
  // Steps over the leading slash, because the status map is keyed by the bare name: "/m3" is
  // looked up as "m3".
  std::string ll = spec->ll + 1;
  auto it = fed->status.find(ll);
  int rc = it != fed->status.end() ? it->second.first : 0;
  attr->type = it != fed->status.end() ? it->second.second : (kAttrKindFile | kAttrPlaceOrdinary);
  return rc;
}
int fedAvailability(fileSpec_t*) { return fed->availability; }

// Each case gets its own tree, pools and log. list() runs one listing and leaves its results in
// dirs, objs and spec; feedNames() replaces the real directory by fed names and answers for the
// rest of the test.
class DirEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(messages.ok());
    buildTree(dir.path());
    dirPool = vltpCreate(4, __FILE__, __LINE__);
    objPool = vltpCreate(4, __FILE__, __LINE__);
    // The return code is process-wide, so what an earlier test left would otherwise show up in the
    // checks of this one.
    gRC->clearAllRC();
    // The two null places leave reading and attributes to the real functions, so the cases see the
    // tree on disk; only the availability answer is fed. Being static, the table stays valid after
    // SetUp returns.
    static files::dirScanSeams onlyAvailability{nullptr, nullptr, fedAvailability};
    fed = &feed;
    files::dirScanSetSeams(&onlyAvailability);
  }
  void TearDown() override {
    // The seams go before fed is cleared, because they use that pointer unchecked.
    files::dirScanSetSeams(nullptr);
    fed = nullptr;
    // Awareness is a process-wide switch. Resetting it here covers a test that turned it on and
    // left early on a failed assertion.
    fsubSetCaseSensitiveAware(0);
    vltpDestroy(dirPool, __FILE__, __LINE__);
    vltpDestroy(objPool, __FILE__, __LINE__);
  }
  // Replaces the names and rewinds, and puts all three seams in place. Status answers, the
  // availability answer and typesSeen stay as they were; a test that feeds twice clears what it
  // compares.
  void feedNames(std::vector<std::string> list) {
    feed.names = std::move(list);
    feed.next = 0;
    static files::dirScanSeams all{fedRead, fedAttrib, fedAvailability};
    files::dirScanSetSeams(&all);
  }
  // The defaults describe a sorted backup listing of directories and objects without policy,
  // limits or flags. One sort value serves both lists, and events and stats go on adding up over
  // repeated calls.
  int list(const std::string& sub, int sort = 1, cliFuncState_t kind = kCliFuncBackup,
           int scanFlag = 0, fileNameLimits* limits = nullptr, int noExclude = 0,
           bool withObjects = true, policyObject_t* policy = nullptr, fileSpec_t* given = nullptr) {
    // Built even when a specification is given, and kept as a member so that a test can use its
    // parts after the listing. The previous one is released here.
    spec = specFor(dir.file(sub));
    fileSpec_t* s = given != nullptr ? given : spec.get();
    // The heads are reset so that a listing that fails early shows empty lists and not those of
    // the call before.
    dirs = objs = nullptr;
    return fioGetDirEntries2(policy, dirPool, objPool, s, &dirs, withObjects ? &objs : nullptr,
                             kind, scanFlag, limits, sort, sort, 0, noExclude, &events,
                             static_cast<cliType_t>(0), &stats);
  }

  core_test::TempDir dir{0755};
  // Declared before messages, whose initializer asks this directory for the log's path; members
  // are built in the order of declaration.
  core_test::TempDir logDir;
  platform_test::MessageSystem messages{logDir.file("error.log")};
  int dirPool = -1, objPool = -1;
  fileSpecPtr spec;
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* objs = nullptr;
  RecordingCollector events;
  fsStatsObject stats{"/fs", 0};
  Fed feed;
};

TEST_F(DirEntries, ListsSortedByBytesOrInDirectoryOrder) {
  ASSERT_EQ(list("d", 1), 0);
  EXPECT_EQ(names(objs), (Names{"/B", "/a"}));
  EXPECT_EQ(names(dirs), (Names{"/c"}));

  // Unsorted: the order readdir gives, "." and ".." left out.
  Names order;
  // The expected order is read from the same directory rather than written down, since it depends
  // on the file system. "c" is skipped because it is a directory and belongs to the other list.
  DIR* d = opendir(dir.file("d").c_str());
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && strcmp(e->d_name, "c") != 0)
      order.push_back(std::string("/") + e->d_name);
  closedir(d);
  ASSERT_EQ(list("d", 0), 0);
  EXPECT_EQ(names(objs), order);
  EXPECT_EQ(names(dirs), (Names{"/c"}));
  EXPECT_EQ(gRC->get(), 0);
}

// The sorted lists follow the byte order of the whole name: names that agree
// in their first 16 bytes and part later, a name that is the start of
// another, bytes above 0x7F, and a directory large enough to be sorted from
// a scrambled order.
TEST_F(DirEntries, SortFollowsTheBytesOfTheWholeName) {
  // Plain byte order differs from number order here: "-10" comes before "-2", because '1' is below
  // '2', and "-1" comes before "-10", being its start.
  std::vector<std::string> fed = {"a-name-of-sixteen-2", "a-name-of-sixteen-10", "a-name-of-sixteen",
                                  "a-name-of-sixteen-1", "a-name-of-sixteeN", "\xC3\xA9t\xC3\xA9",
                                  "Zeta", "abc", "abcd", "ab", "a-name-of-sixteen-1\x7F",
                                  "a-name-of-sixteen-1\xC3\xA9"};
  // 7919 and 1000 share no factor, so the 300 numbers are all different while they jump about: 0,
  // 919, 838, 757 and so on.
  for (int i = 0; i < 300; ++i) fed.push_back("entry-" + std::to_string((i * 7919) % 1000));
  feedNames(fed);
  ASSERT_EQ(list("d", 1), 0);
  Names expected;
  for (const std::string& n : fed) expected.push_back("/" + n);
  // std::string compares characters as unsigned bytes, so 0xC3 comes after 0x7F. A comparison of
  // signed chars would put it first.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(objs), expected);
  EXPECT_EQ(names(dirs), Names{});
}

// Every entry's attributes are read with the file space's basic type that
// the directory asked once; the caller's specification gets its own back.
// A specification that knows its type, or names no file space of its own
// (its entries are asked by their own paths), lends nothing.
TEST_F(DirEntries, EntriesBorrowTheFileSpaceTypeAskedOncePerDirectory) {
  fileSpecPtr probe = specFor(dir.file("d"));
  uint16_t expected = kFsTypeUndetermined;
  ASSERT_EQ(fioStatFSBasicType(probe.get(), &expected), 0);
  // If the file system's type were undetermined, entries that borrowed nothing would look the same
  // as entries that borrowed it.
  ASSERT_NE(expected, kFsTypeUndetermined);

  feedNames({"a", "b", "c"});
  ASSERT_EQ(list("d"), 0);
  EXPECT_EQ(feed.typesSeen, (std::vector<uint16_t>{expected, expected, expected}));
  // The type lent to the three entries is taken back afterwards: the specification is as
  // undetermined as before the listing.
  EXPECT_EQ(spec->fsBasicType, kFsTypeUndetermined);

  fileSpecPtr known = specFor(dir.file("d"));
  // A type set beforehand reaches the entries unchanged, and is still there after the listing.
  fmSetFsBasicType(known.get(), 7);
  feedNames({"a", "b"});
  // Not reset by feedNames; without this the three reads from above would still be in front.
  feed.typesSeen.clear();
  ASSERT_EQ(list("d", 1, kCliFuncBackup, 0, nullptr, 0, true, nullptr, known.get()), 0);
  EXPECT_EQ(feed.typesSeen, (std::vector<uint16_t>{7, 7}));
  EXPECT_EQ(known->fsBasicType, 7);

  fileSpecPtr noSpace = specFor(dir.file("d"));
  // With the file space emptied, the whole path moves into the path name, so the specification
  // still leads to the same directory.
  ASSERT_EQ(fmSetFileSpace(noSpace.get(), ""), 0);
  ASSERT_EQ(fmSetPathName(noSpace.get(), dir.file("d").c_str()), 0);
  feedNames({"a", "b"});
  feed.typesSeen.clear();
  ASSERT_EQ(list("d", 1, kCliFuncBackup, 0, nullptr, 0, true, nullptr, noSpace.get()), 0);
  EXPECT_EQ(feed.typesSeen, (std::vector<uint16_t>{kFsTypeUndetermined, kFsTypeUndetermined}));
}

// Each listed entry carries the record the attribute reader gives for its
// whole name, ACLs included (the listing reads each entry relative to the
// directory it lists); the ACL sizes show that the cases reach an ACL.
TEST_F(DirEntries, EachEntryCarriesTheRecordOfItsWholeName) {
  const std::string d = dir.file("acls");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  close(creat((d + "/plain").c_str(), 0644));
  close(creat((d + "/acl").c_str(), 0644));
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/inherits").c_str(), 0755), 0);
  ASSERT_EQ(symlink("acl", (d + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
  // The entry for user 1234 takes each ACL beyond what mode bits can express. The file gets an
  // access ACL, the directory only a default ACL, so both sorts must be found.
  for (const auto& [name, type, text] :
       {std::tuple{"/acl", ACL_TYPE_ACCESS, "u::rw-,u:1234:r--,g::r--,m::r--,o::r--"},
        std::tuple{"/inherits", ACL_TYPE_DEFAULT, "u::rwx,u:1234:r-x,g::r-x,m::r-x,o::r-x"}}) {
    acl_t acl = acl_from_text(text);
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl_set_file((d + name).c_str(), type, acl), 0) << "errno " << errno;
    acl_free(acl);
  }
  ASSERT_EQ(list("acls"), 0);
  const struct {
    const char* name;
    bool directory;
    bool acl;
  } cases[] = {{"/plain", false, false}, {"/acl", false, true}, {"/sub", true, false},
               {"/inherits", true, true}, {"/link", false, false},     {"/fifo", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const S_DirEntNode* node = find(c.directory ? dirs : objs, c.name);
    ASSERT_NE(node, nullptr);
    // The same file space and hl with the entry's name as last part, read singly: this is the
    // record that the listed one must match.
    fileSpecPtr one(fmNewFileSpec(spec->fs, spec->hl, c.name));
    Attrib whole{};
    ASSERT_EQ(fioGetAttrib(one.get(), &whole, 0), 0);
    const Attrib& listed = node->attributes;
    EXPECT_EQ(listed.type, whole.type);
    EXPECT_EQ(listed.size, whole.size);
    EXPECT_EQ(listed.dep.inode, whole.dep.inode);
    EXPECT_EQ(listed.dep.mode, whole.dep.mode);
    EXPECT_EQ(listed.dep.aclSize, whole.dep.aclSize);
    EXPECT_EQ(listed.dep.aclChecksum, whole.dep.aclChecksum);
    // Without this check the comparisons above would also hold if neither reading found an ACL and
    // all sizes were 0. "/link" expects none although its target has one: the link itself is read.
    EXPECT_EQ(listed.dep.aclSize != 0, c.acl);
  }
}

// The ACL call's answer for every object, and how often it was asked.
int aclAnswer = 0;  // an errno, or 0 for the mode bits only
int aclCalls = 0;
// Counts each call, then fails with the chosen errno or, for answer 0, reports only the base
// entries when asked for the count.
int countedAclPath(const char*, int command, int, aclent_t*) {
  ++aclCalls;
  if (aclAnswer != 0) {
    errno = aclAnswer;
    return -1;
  }
  return command == platform::kAclGetCount ? kAclBaseEntries : 0;
}
// Does not touch aclCalls, so the counts below are those of the path call alone.
int countedAclFd(int, int, int, aclent_t*) {
  errno = EIO;
  return -1;
}

bool perDevice = true;
bool fedPerDevice(const char*) { return perDevice; }

// A file system that keeps no ACLs, and says so for its whole device, is
// asked once per listing, not for each entry; every entry still carries no
// ACL. One that may answer per object (stacked, user-space, network), and
// any other answer, a failure included, is asked for each file and
// directory again.
TEST_F(DirEntries, AFileSystemWithoutAclsIsAskedOncePerListing) {
  const std::string d = dir.file("five");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  for (const char* f : {"a", "b", "c", "e"}) close(creat((d + "/" + f).c_str(), 0644));
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
  // A failed ASSERT leaves the test function at once. The destructor still runs then, so the
  // replaced ACL calls do not stay in force for later tests.
  struct Restore {
    ~Restore() {
      platform::setAclCalls(nullptr, nullptr);
      platform::setAclPerDeviceCall(nullptr);
    }
  } restore;
  platform::setAclCalls(countedAclPath, countedAclFd);
  platform::setAclPerDeviceCall(fedPerDevice);
  // Five calls are the four files and the one directory, each asked by itself. rc 438 is not the
  // listing's result, which stays 0; it marks the case whose entries must bear kAttrTypeAclFailed.
  const struct {
    int answer;
    bool perDevice;
    int callsPerListing;
    int rc;
  } cases[] = {{EOPNOTSUPP, true, 1, 0}, {EOPNOTSUPP, false, 5, 0}, {0, true, 5, 0}, {EIO, true, 5, 438}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer) + (c.perDevice ? " per device" : " per object"));
    aclAnswer = c.answer;
    perDevice = c.perDevice;
    // The second round shows that the knowledge ends with the listing: the device without ACLs is
    // asked once again, not zero times.
    for (int listing = 1; listing <= 2; ++listing) {
      aclCalls = 0;
      ASSERT_EQ(list("five"), 0);
      EXPECT_EQ(aclCalls, c.callsPerListing);
      EXPECT_EQ(names(objs), (Names{"/a", "/b", "/c", "/e"}));
      EXPECT_EQ(names(dirs), (Names{"/sub"}));
      for (const S_DirEntNode* list : {objs, dirs})
        for (const S_DirEntNode* n = list; n != nullptr; n = n->next) {
          EXPECT_EQ(n->attributes.dep.aclSize, 0u) << n->name;
          EXPECT_EQ((n->attributes.type & kAttrTypeAclFailed) != 0, c.rc == 438) << n->name;
        }
    }
  }
}

TEST_F(DirEntries, EmptyNamesAndDotsNeverAppear) {
  // The empty name stands in the middle, so that a scan which took it for the end would miss "f".
  feedNames({".", "", "..", "f"});
  ASSERT_EQ(list("empty"), 0);
  EXPECT_EQ(names(objs), (Names{"/f"}));
  EXPECT_EQ(dirs, nullptr);
}

TEST_F(DirEntries, ScanFlagsSelectKindsAndObjectModeGivesTheObjectOnce) {
  struct Case {
    int flags;
    Names want;
  } cases[] = {{kScanDirs, {"/c"}}, {kScanObjects, {"/B", "/a"}}, {kScanDirs | kScanObjects, {"/B", "/a", "/c"}}};
  for (const Case& c : cases) {
    fileSpecPtr s = specFor(dir.file("d"));
    std::string path = dir.file("d");
    void* handle = nullptr;
    ASSERT_EQ(fioScanBegin(s.get(), 1, path.c_str(), path.size(), c.flags, 0, &handle, 0, path.c_str(), 0), 0);
    S_DirEntNode node{};
    // The scan fills the caller's own node through this pointer, so the names are read from node
    // after each call.
    S_DirEntNode* np = &node;
    int size = 0;
    Names got;
    int rc;
    while ((rc = fioScanDirEntry(s.get(), &np, &size, handle, nullptr, 0)) == 0) {
      got.push_back(node.name);
      // The size covers the head, the name with its leading slash and the terminating zero; for
      // "/a" it is kDirEntNodeHead + 3.
      EXPECT_EQ(size, static_cast<int>(kDirEntNodeHead + strlen(node.name) + 1));
    }
    // 121 says that nothing is left, so the loop ended by itself and not on an error.
    EXPECT_EQ(rc, 121);
    fioScanEnd(handle);
    // A bare scan follows the directory's order; sorting belongs to the listing above it.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.flags;
  }
  // Directory mode 0: the named object, then 121.
  fileSpecPtr s = specFor(dir.file("d"));
  fmSetFileName(s.get(), "/a");
  void* handle = nullptr;
  // The path given is a bare "x", yet the result is "/a": in this mode the object comes from the
  // file specification.
  ASSERT_EQ(fioScanBegin(s.get(), 0, "x", 1, kScanObjects, 0, &handle, 0, "x", 0), 0);
  S_DirEntNode node{};
  S_DirEntNode* np = &node;
  int size = 0;
  EXPECT_EQ(fioScanDirEntry(s.get(), &np, &size, handle, nullptr, 0), 0);
  EXPECT_STREQ(node.name, "/a");
  EXPECT_EQ(fioScanDirEntry(s.get(), &np, &size, handle, nullptr, 0), 121);
  fioScanEnd(handle);
}

// A listing of directories alone reads the attributes only of the entries
// the directory names as directories, links it follows and entries of
// unknown kind; what it lists is the same as when every entry is read.
std::vector<std::string>* attributeReads = nullptr;
// Notes the entry's name and leaves the answer to the real reader, so the listing behaves as
// usual. attributeReads must point at a vector before the first call.
int countingAttrib(fileSpec_t* spec, Attrib* attr, int follow) {
  attributeReads->push_back(spec->ll != nullptr ? spec->ll : "");
  return fioGetAttrib(spec, attr, follow);
}

TEST_F(DirEntries, ADirectoriesOnlyListingReadsOnlyWhatCanBeADirectory) {
  const std::string top = dir.file("kinds");
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
  close(creat((top + "/file").c_str(), 0644));
  ASSERT_EQ(mkfifo((top + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("sub", (top + "/tosub").c_str()), 0);
  ASSERT_EQ(symlink("file", (top + "/tofile").c_str()), 0);
  static files::dirScanSeams counting{nullptr, countingAttrib, fedAvailability};
  files::dirScanSetSeams(&counting);
  std::vector<std::string> reads;
  attributeReads = &reads;
  // Without objects only "/sub" is worth a read. Following links adds both links, since their
  // targets may be directories, and asking for objects brings in all five entries.
  struct Case {
    int flags;
    bool withObjects;
    Names wantRead;
  } cases[] = {
      {0, false, {"/sub"}},
      {kScanFollowLinks, false, {"/sub", "/tofile", "/tosub"}},
      {0, true, {"/fifo", "/file", "/sub", "/tofile", "/tosub"}},
  };
  for (const Case& c : cases) {
    reads.clear();
    ASSERT_EQ(list("kinds", 1, kCliFuncBackup, c.flags, nullptr, 0, c.withObjects), 0);
    // The sort flag orders the lists, not the reads, which come in directory order.
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(reads, c.wantRead) << c.flags << " " << c.withObjects;
    EXPECT_NE(find(dirs, "/sub"), nullptr) << c.flags << " " << c.withObjects;
    EXPECT_EQ(find(dirs, "/file"), nullptr);
    EXPECT_EQ(find(dirs, "/fifo"), nullptr);
    EXPECT_EQ(find(dirs, "/tofile"), nullptr);
  }
  // The vector is local to the test, so the pointer must not outlast it.
  attributeReads = nullptr;
}

TEST_F(DirEntries, DanglingLinkLoopAndFifo) {
  // Links are followed, yet a link whose target cannot be reached stays listed as an object: the
  // dangling one as a plain link, the looped ones under a place value of their own.
  ASSERT_EQ(list("links", 1, kCliFuncBackup, kScanFollowLinks), 0);
  EXPECT_EQ(names(objs), (Names{"/dangling", "/fifo", "/loop1", "/loop2"}));
  const S_DirEntNode* dangling = find(objs, "/dangling");
  ASSERT_NE(dangling, nullptr);
  EXPECT_EQ(dangling->attributes.type & kAttrPlaceMask, kAttrPlaceSymLink);
  // A missing target does not count as unreadable.
  EXPECT_EQ(dangling->flags, 0);
  for (const char* loop : {"/loop1", "/loop2"}) {
    const S_DirEntNode* n = find(objs, loop);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->attributes.type & kAttrPlaceMask, kAttrPlaceLoopedLink) << loop;
  }
  EXPECT_EQ(find(objs, "/fifo")->attributes.type & kAttrKindMask, kAttrKindDevice);
  EXPECT_EQ(gRC->get(), GlobalRC::codeForMessage(3008));
  EXPECT_NE(messages.errorLog().find("VLM3008W"), std::string::npos);
  EXPECT_NE(messages.errorLog().find("/links/loop1"), std::string::npos);
}

// The loop's failed status read asks the real availability check, which
// must find the temporary directory's file system there.
TEST_F(DirEntries, LinkLoopUnderTheRealAvailabilityCheck) {
  // Takes away the fed availability answer that SetUp put in, so all three functions are the real
  // ones.
  files::dirScanSetSeams(nullptr);
  ASSERT_EQ(list("links", 1, kCliFuncBackup, kScanFollowLinks), 0);
  EXPECT_EQ(names(objs), (Names{"/dangling", "/fifo", "/loop1", "/loop2"}));
}

TEST_F(DirEntries, MountPointsAreNotListed) {
  feedNames({"m3", "m4", "f"});
  // Both kinds of mount point are fed as attribute answers, so the case needs no real mount. Each
  // must be missing from both lists, with "f" showing that the scan went on.
  feed.status["m3"] = {0, kAttrKindDirectory | kAttrPlaceMountPoint};
  feed.status["m4"] = {0, kAttrKindDirectory | kAttrPlaceMountPoint4};
  ASSERT_EQ(list("empty"), 0);
  EXPECT_EQ(names(objs), (Names{"/f"}));
  EXPECT_EQ(dirs, nullptr);
}

// Compiles into a stack buffer first, because the length is known only afterwards, then allocates
// the entry with the program right behind it. The new entry goes in front of next; the caller
// releases it with free.
mxDirExcl* compiled(const char* pattern, mxDirExcl* next) {
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  specialchars set{};
  EXPECT_EQ(mxCompile(pattern, program, sizeof program, &length, &set, 0), 0) << pattern;
  auto* e = static_cast<mxDirExcl*>(calloc(1, sizeof(mxDirExcl) + length));
  memcpy(e->program(), program, length);
  // The tag that fioCheckDirExclude hands back as the matching rule.
  e->sourceTag = 3;
  e->next = next;
  return e;
}

TEST_F(DirEntries, ExcludeDirKeepsTheDirectoryOutUnlessKept) {
  inclExclObj lists;
  lists.dirExList = compiled(dir.file("t/x").c_str(), nullptr);
  policyObject_t* policy = new_PolicyObject(nullptr);
  policy->ieObject = &lists;
  policy->psqSetDirExcl(policy, kPsqDirExclList, &lists.dirExList);

  // Starts at a value that no rule here carries, so the check for 3 proves that the call wrote it.
  uint32_t rule = 99;
  EXPECT_EQ(fioCheckDirExclude(policy, dir.file("t/x").c_str(), 0, 0, &rule), 0);
  EXPECT_EQ(rule, 3u);
  // The same matching path now gives 3 instead of 0, because of the type passed. This 3 is the
  // return value and has nothing to do with the rule's tag.
  for (uint32_t type : {0x800u, 0x4000000u, 0x10u})
    EXPECT_EQ(fioCheckDirExclude(policy, dir.file("t/x").c_str(), 0, type, &rule), 3) << type;

  struct Case {
    cliFuncState_t kind;
    int keep;
    int noExclude;
    Names want;
  } cases[] = {
      {kCliFuncBackup, 0, 0, {"/y"}},
      {kCliFuncIncrBackup, 0, 0, {"/y"}},
      {kCliFuncBackup, 0, 1, {"/x", "/y"}},
      {kCliFuncBackup, 1, 0, {"/x", "/y"}},
  };
  for (const Case& c : cases) {
    fileSpecPtr s = specFor(dir.file("t"));
    s->keepExcludedDirs = c.keep;
    ASSERT_EQ(list("t", 1, c.kind, 0, nullptr, c.noExclude, true, policy, s.get()), 0);
    EXPECT_EQ(names(dirs), c.want) << c.kind << " " << c.keep;
    if (c.keep) {
      // Kept in the list, but with inclExcl 0, which still tells it from an included directory.
      EXPECT_EQ(find(dirs, "/x")->attributes.inclExcl, 0u);
    }
  }
  // For these kinds the same policy takes nothing out, so "/x" stays without keepExcludedDirs or
  // noExclude.
  for (int kind : {3, 7, 8, 25, 26, 27, 33}) {
    ASSERT_EQ(list("t", 1, static_cast<cliFuncState_t>(kind), 0, nullptr, 0, true, policy), 0);
    EXPECT_EQ(names(dirs), (Names{"/x", "/y"})) << kind;
  }
  // The entry came from calloc and is released here; the pointer is cleared before the policy
  // goes, so that nothing can still reach the released entry.
  free(lists.dirExList);
  lists.dirExList = nullptr;
  delete_PolicyObject(policy);
}

TEST_F(DirEntries, UnreadableEntriesGoWhereTheKindAndModeSay) {
  struct Case {
    cliFuncState_t kind;
    bool withObjects;
    Names wantDirs, wantObjs;
  } cases[] = {
      {kCliFuncBackup, true, {"/u"}, {"/f", "/u"}},
      {kCliFuncArchive, true, {"/u"}, {"/f"}},
      {kCliFuncBackup, false, {"/u"}, {}},
  };
  // Both codes are treated alike: the entry is flagged unreadable and the listing itself still
  // returns 0. A backup puts it in both lists, an archive or a listing without objects only among
  // the directories.
  for (int rc : {104, 106}) {
    for (const Case& c : cases) {
      feedNames({"u", "f"});
      feed.next = 0;
      feed.status["u"] = {rc, 0x86};
      ASSERT_EQ(list("empty", 1, c.kind, 0, nullptr, 0, c.withObjects), 0);
      EXPECT_EQ(names(dirs), c.wantDirs) << rc << " " << c.kind;
      EXPECT_EQ(names(objs), c.wantObjs) << rc << " " << c.kind;
      EXPECT_EQ(find(dirs, "/u")->flags & kDirEntUnreadable, kDirEntUnreadable);
    }
  }

  // Listing mode 2 hands the entry back and stops.
  feedNames({"u", "f"});
  feed.next = 0;
  feed.status["u"] = {106, 0x86};
  spec = specFor(dir.file("empty"));
  GetDirEntryData data;
  data.memPoolObj = objPool;
  data.fileSpec = spec.get();
  data.objList = &objs;
  data.listMode = 2;
  int status = 0;
  // The entry's own code is the result, while status holds 121, the code for the end of a scan,
  // although "f" has not been read yet.
  EXPECT_EQ(fioGetFirstDirEntry(&data, &status), 106);
  EXPECT_EQ(status, 121);
  EXPECT_EQ(data.entryReady, 1);
  ASSERT_NE(data.node, nullptr);
  EXPECT_STREQ(data.node->name, "/u");
  EXPECT_EQ(data.node->flags & kDirEntUnreadable, kDirEntUnreadable);
  // In this mode the node is the caller's to free, unlike the listed nodes, which go with their
  // pool.
  free(data.node);
}

TEST_F(DirEntries, DirectoriesThatCannotBeListed) {
  EXPECT_EQ(list("gone"), 105);
  // The directory is as absent as before; only the availability answer changed, and it takes the
  // place of 105.
  feed.availability = 162;
  EXPECT_EQ(list("gone"), 162);
  feed.availability = 0;
  platform_test::TestUser user = platform_test::testUser();
  ASSERT_TRUE(user.found);
  std::string closed = dir.file("closed");
  // Permission bits do not hold back root, so the closed directory is listed by an ordinary user
  // in a child. The result comes back as text, which the parent compares.
  platform_test::ChildResult r = platform_test::runAsUser(user.uid, user.gid, [&] {
    int p = vltpCreate(4, __FILE__, __LINE__);
    fileSpecPtr s = specFor(closed);
    S_DirEntNode* d = nullptr;
    S_DirEntNode* o = nullptr;
    int rc = fioGetDirEntries2(nullptr, p, p, s.get(), &d, &o, kCliFuncBackup, 0, nullptr, 1, 1, 0, 0,
                               nullptr, static_cast<cliType_t>(0), nullptr);
    return std::to_string(rc) + (d == nullptr && o == nullptr ? " empty" : " listed");
  });
  EXPECT_EQ(r.output, "106 empty");
}

TEST_F(DirEntries, LongNamesAndPaths) {
  // Linux file systems commonly hold names of up to 255 bytes, so this one can come only from the
  // feed. The listing drops it with an event and goes on to "ok".
  std::string longName(300, 'n');
  feedNames({longName, "ok"});
  ASSERT_EQ(list("empty"), 0);
  EXPECT_EQ(names(objs), (Names{"/ok"}));
  EXPECT_EQ(events.numbers, (std::vector<int>{14018}));
  EXPECT_EQ(gRC->get(), GlobalRC::codeForMessage(14018));

  // The node of a long name: cut to 253 bytes, type bit 12 set by the list.
  {
    fileSpecPtr s = specFor(dir.file("empty"));
    std::string path = dir.file("empty");
    // Rewinds the feed, so the scan meets the long name first again.
    feed.next = 0;
    void* handle = nullptr;
    ASSERT_EQ(fioScanBegin(s.get(), 1, path.c_str(), path.size(), 3, 0, &handle, 0, path.c_str(), 0), 0);
    S_DirEntNode node{};
    S_DirEntNode* np = &node;
    int size = 0;
    EXPECT_EQ(fioScanDirEntry(s.get(), &np, &size, handle, nullptr, 0), 119);
    // The slash and 253 bytes of the name make 254; the terminating zero brings the size below to
    // 255 past the head.
    EXPECT_EQ(strlen(node.name), 254u);
    EXPECT_EQ(size, static_cast<int>(kDirEntNodeHead + 255));
    fioScanEnd(handle);
  }

  // A deep path: limits apply where they are given and not switched off; with
  // them off the path grows past any fixed buffer.
  std::string deep = dir.file("empty");
  // Each round adds a slash and 100 characters, and every level is made in turn because mkdir
  // creates only the last one.
  while (deep.size() < 1400) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  close(creat((deep + "/f").c_str(), 0644));
  close(creat((deep + "/" + std::string(40, 'g')).c_str(), 0644));
  files::dirScanSeams onlyAvailability{nullptr, nullptr, fedAvailability};
  // Back to the real directory reading, since the files just made are to be found on disk.
  files::dirScanSetSeams(&onlyAvailability);
  // list() puts the test directory in front again, so it is cut off here together with its slash.
  std::string sub = deep.substr(dir.path().size() + 1);
  fileNameLimits limits{4096, 30};
  struct Case {
    fileNameLimits* limits;
    int off;
    Names want;
  } cases[] = {{nullptr, 0, {"/f", "/" + std::string(40, 'g')}},
               {&limits, 1, {"/f", "/" + std::string(40, 'g')}},
               {&limits, 0, {}}};
  // With limits in force even the short "/f" disappears, though the same limits keep a "/f" in the
  // shallow directory below; here the deep path decides.
  for (const Case& c : cases) {
    ASSERT_EQ(list(sub, 1, kCliFuncBackup, 0, c.limits, c.off), 0);
    EXPECT_EQ(names(objs), c.want) << c.off;
  }
  // A short path with limits on: only the name over the maximum goes.
  std::string shallow = dir.file("empty/s");
  mkdir(shallow.c_str(), 0755);
  close(creat((shallow + "/f").c_str(), 0644));
  close(creat((shallow + "/" + std::string(40, 'g')).c_str(), 0644));
  ASSERT_EQ(list("empty/s", 1, kCliFuncBackup, 0, &limits, 0), 0);
  EXPECT_EQ(names(objs), (Names{"/f"}));
}

TEST_F(DirEntries, CaseTooLargeAndCorrupted) {
  fsubSetCaseSensitiveAware(1);
  // "foo" is a directory and "Foo" a file, so the clash is noticed across the two lists; the first
  // one met stays. "big" is answered with 166 and left out with a warning.
  feedNames({"foo", "Foo", "big", "g"});
  feed.status["foo"] = {0, kAttrKindDirectory | kAttrPlaceOrdinary};
  feed.status["big"] = {166, kAttrKindFile | kAttrPlaceOrdinary};
  ASSERT_EQ(list("empty"), 0);
  EXPECT_EQ(names(dirs), (Names{"/foo"}));
  EXPECT_EQ(names(objs), (Names{"/g"}));
  EXPECT_EQ(events.numbers, (std::vector<int>{14045}));
  EXPECT_NE(messages.errorLog().find("VLM1806W"), std::string::npos);
  EXPECT_NE(messages.errorLog().find(">2GB"), std::string::npos);
  EXPECT_EQ(gRC->get(), GlobalRC::codeForMessage(1806));

  // Without awareness both stay.
  fsubSetCaseSensitiveAware(0);
  // Only the names are rewound. The status answers still hold, so "foo" is again a directory and
  // "big" is again left out.
  feed.next = 0;
  ASSERT_EQ(list("empty"), 0);
  EXPECT_EQ(names(objs), (Names{"/Foo", "/g"}));

  // A corrupted entry stops the listing with 199.
  feedNames({"a", "bad", "z"});
  feed.status["bad"] = {199, kAttrKindFile | kAttrPlaceOrdinary};
  // Unsorted, so the list shows how far the scan came: "/a" was already in it, and "z" after the
  // corrupted entry was not reached.
  EXPECT_EQ(list("empty", 0), 199);
  EXPECT_EQ(names(objs), (Names{"/a"}));
}

TEST_F(DirEntries, CodesKeptWithTheEntry) {
  // In each case the entry stays listed and the listing returns 0; what its code leaves behind is
  // a type bit, a flag, a return code or an event. Message 0 means that the return code stays 0.
  struct Case {
    int rc;
    uint16_t typeBits;  // wanted in the listed entry's type
    uint8_t flags;
    int message;        // the process return code's message
    std::vector<int> events;
  } cases[] = {
      {438, kAttrTypeAclFailed, 0, 1740, {}},
      {439, kAttrTypeAclFailed41, 0, 1741, {}},
      {434, 0, 0, 14084, {14084}},
      {144, 0, kDirEntUnreadable, 0, {}},  // read as 106
  };
  for (const Case& c : cases) {
    // Return code and events both outlast a listing, so each case starts them afresh.
    gRC->clearAllRC();
    events.numbers.clear();
    feedNames({"e"});
    feed.status["e"] = {c.rc, kAttrKindFile | kAttrPlaceOrdinary};
    ASSERT_EQ(list("empty"), 0);
    const S_DirEntNode* e = find(objs, "/e");
    ASSERT_NE(e, nullptr) << c.rc;
    EXPECT_EQ(e->attributes.type & c.typeBits, c.typeBits) << c.rc;
    EXPECT_EQ(e->flags, c.flags) << c.rc;
    EXPECT_EQ(gRC->get(), c.message != 0 ? GlobalRC::codeForMessage(c.message) : 0) << c.rc;
    EXPECT_EQ(events.numbers, c.events) << c.rc;
  }
}

TEST_F(DirEntries, ExcludedObjectStaysListedAndIsAudited) {
  std::string audit = logDir.file("audit.log");
  // The audit log is opened by hand on the process-wide object, so the messages land in a file
  // that this test can read.
  auditLogFile.stream = fopen(audit.c_str(), "w");
  auditLogFile.enabled = 1;
  alignas(8) unsigned char program[kIEProgramSize];
  int length = 0;
  specialchars set{};
  std::string pattern = dir.file("d/a");
  ASSERT_EQ(mxCompile(pattern.c_str(), program, sizeof program, &length, &set, 0), 0);
  auto* e = static_cast<mxInclExcl*>(calloc(1, sizeof(mxInclExcl) + length));
  memcpy(e->program(), program, length);
  e->mode = kIEModeExclude;
  e->function = kIEFuncAll;
  e->iePattern = strdup(pattern.c_str());
  e->ownText = 1;
  inclExclObj lists;
  lists.fileInExList = e;
  policyObject_t* policy = new_PolicyObject(nullptr);
  policy->ieObject = &lists;
  policy->psqSetInclExcl(policy, kPsqFileInExList, &lists.fileInExList);

  // The lower level must come first: the file keeps what was written, so a message from level 4
  // would still be found when level 1 is checked.
  for (int level : {1, 4}) {
    policy->psqPolicySetAuditLogging(policy, level);
    ASSERT_EQ(list("d", 1, kCliFuncBackup, 0, nullptr, 0, true, policy), 0);
    EXPECT_EQ(names(objs), (Names{"/B", "/a"}));
    // The excluded file stays in the list and is told apart only by inclExcl being 0.
    EXPECT_EQ(find(objs, "/a")->attributes.inclExcl, 0u);
    EXPECT_NE(find(objs, "/B")->attributes.inclExcl, 0u);
    // The file is read by name while the stream is still open, so buffered text has to be written
    // out first.
    fflush(auditLogFile.stream);
    std::string text = platform_test::fileText(audit);
    EXPECT_EQ(text.find("VLM1660I") != std::string::npos, level > 3) << level;
    EXPECT_EQ(text.find("/d/B"), std::string::npos);
  }
  fclose(auditLogFile.stream);
  // The stream is closed, so the shared object must not keep pointing at it for later tests.
  auditLogFile.stream = nullptr;
  auditLogFile.enabled = 0;
  // The pattern text was made by strdup and is released separately, before the entry that points
  // to it.
  free(e->iePattern);
  free(e);
  lists.fileInExList = nullptr;
  delete_PolicyObject(policy);
}

// Runs the listing of the locale directory in a child with LANG set.
std::string listUnder(const char* lang, const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe";
  // Locale and environment belong to the whole process, so they are changed in a child and the
  // tests that follow keep theirs.
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // LC_ALL and LC_CTYPE take precedence over LANG, so either one, if set outside, would override
    // the locale asked for.
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    setenv("LANG", lang, 1);
    setlocale(LC_ALL, "");
    // The child starts with a copy of the parent's return code, so it is cleared before the
    // listing.
    gRC->clearAllRC();
    int p = vltpCreate(4, __FILE__, __LINE__);
    fileSpecPtr s = specFor(path);
    S_DirEntNode* d = nullptr;
    S_DirEntNode* o = nullptr;
    int rc = fioGetDirEntries2(nullptr, p, p, s.get(), &d, &o, kCliFuncBackup, 0, nullptr, 1, 1, 0, 0,
                               nullptr, static_cast<cliType_t>(0), nullptr);
    // The text reads "0 rc0 0 0 0": the listing's result, the process return code, then one digit
    // per object, 1 where the locale check failed.
    std::string out = std::to_string(rc) + " rc" + std::to_string(gRC->get());
    for (; o != nullptr; o = o->next)
      out += " " + std::to_string(o->attributes.type & kAttrTypeLocaleFailed ? 1 : 0);
    ssize_t ignored = write(fds[1], out.data(), out.size());
    (void)ignored;
    // Ends the child without the exit handlers and buffered output it copied from the parent, and
    // keeps it from running on into the remaining tests.
    _exit(0);
  }
  // The parent gives up its own writing end, or the pipe would stay open and reading to its end
  // would not finish.
  close(fds[1]);
  std::string out = platform_test::readAll(fds[0]);
  close(fds[0]);
  int status = 0;
  // Collects the child so that no zombie is left; its status is not needed, as the text carries
  // the result.
  waitpid(pid, &status, 0);
  return out;
}

TEST_F(DirEntries, LocaleCheckFlagsButKeepsTheName) {
  std::string loc = dir.file("loc");
  mkdir(loc.c_str(), 0755);
  // In name order: UTF-8, Latin-1 and ASCII names.
  for (const char* name : {"/caf\xC3\xA9", "/caf\xE9", "/plain"})
    close(creat((loc + name).c_str(), 0644));
  EXPECT_EQ(listUnder("C", loc), "0 rc0 0 0 0");
  // A lone 0xE9 is not valid UTF-8, so only the middle name is flagged. It stays listed and the
  // result stays 0, but the process return code takes the value for 14042.
  EXPECT_EQ(listUnder("C.UTF-8", loc),
            "0 rc" + std::to_string(GlobalRC::codeForMessage(14042)) + " 0 1 0");
}

TEST_F(DirEntries, StatisticsAndSubdirectories) {
  ASSERT_EQ(list("d"), 0);
  // Both listings feed the same statistics: "d" brings two files and the one directory, "links"
  // four more files, which makes six. The maximum count of 4 comes from "links", and "/dangling"
  // ends the longest path.
  ASSERT_EQ(list("links", 1, kCliFuncBackup, 0), 0);
  EXPECT_EQ(stats.totalLocalDirs, 1u);
  EXPECT_EQ(stats.totalLocalFiles, 6u);
  EXPECT_EQ(stats.maxDirCount, 4u);
  EXPECT_EQ(std::string(stats.maxDirName), dir.file("links"));
  EXPECT_EQ(stats.maxPath, dir.file("links/dangling").size());

  struct Case {
    const char* sub;
    int withObjects;
    bool want;
  } cases[] = {{"empty", 0, false}, {"empty", 1, false}, {"fileonly", 0, false},
               {"fileonly", 1, true}, {"d", 0, true}};
  for (const Case& c : cases) {
    fileSpecPtr s = specFor(dir.file(c.sub));
    // A directory that holds only a file counts only when objects are asked for; "d" counts
    // without them because of "c".
    EXPECT_EQ(fioDoSubdirsExist(s.get(), c.withObjects, kCliFuncBackup, nullptr, 0), c.want)
        << c.sub << " " << c.withObjects;
  }
}

}  // namespace
