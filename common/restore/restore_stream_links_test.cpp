// The links of a no-query restore on a temporary tree: symbolic-link
// objects fed verb by verb as the stream brings them, and further names of
// a file filed in the list and linked to their first name.

#include "common/restore/restore_stream_links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_test_support.h"
#include "common/restore/restore_writer_test_support.h"

namespace {

using restore_test::Bytes;
using restore_test::Verb;

// The type sits in one of two header forms. The short form is four bytes: a two-byte length of 4,
// the type and 0xA5. The 0x1000 form is twelve: 8 in the type byte, the real type in bytes 4 to 7
// and the length, 12, in the last four.
Verb startVerb(uint32_t type = 0x8F) {
  if (type == 0x1000) return Verb{type, Bytes{0, 0, 8, 0xA5, 0, 0, 0x10, 0, 0, 0, 0, 12}};
  return Verb{type, Bytes{0, 4, static_cast<uint8_t>(type), 0xA5}};
}
Verb dataOf(const std::string& s) {
  return restore_test::dataVerb(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
// The length field counts the 12-byte header as well, so "../f" goes out with 16.
Verb extData(const std::string& s) {
  Bytes b{0, 0, 8, 0xA5, 0, 0, 1, 0};
  restore_test::putBE32(b, static_cast<uint32_t>(12 + s.size()));
  b.insert(b.end(), s.begin(), s.end());
  return Verb{0x100, b};
}
// The reason is written over byte 12 of the support helper's end verb, and 0 is an ordinary end.
Verb endVerb(uint8_t reason = 0) {
  Verb v = restore_test::endVerb();
  v.bytes[12] = reason;
  return v;
}

std::string readLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
}

class StreamLinks : public restore_test::WriterFixture {
 protected:
  void SetUp() override {
    restore_test::WriterFixture::SetUp();
    mpPoolInit();
  }
  // alias is still null in tests that made no hard link. The fixture owns it; the record only
  // borrows the pointer.
  void TearDown() override {
    fmDeleteFileSpec(alias);
    restore_test::WriterFixture::TearDown();
  }

  // A symbolic-link object of size bytes at root/hl/ll, its verbs fed to the
  // handler as the stream loop does; the result of the last verb, or the
  // first non-zero one.
  int linkObject(const std::string& hl, const std::string& ll, uint64_t size,
                 std::vector<Verb> verbs) {
    Attrib a = restore_test::fileAttrib();
    a.type = kAttrTypeSymLink;
    a.dep.mode = S_IFLNK | 0777;
    // An owner other than root, so that TheLinkGetsItsOwnerOnlyAsRoot can tell a changed owner
    // from the creator's.
    a.dep.uid = 65534;
    a.dep.gid = 65534;
    a.size = size;
    destination(hl, ll, a);
    // In a stream the object start has run before these verbs arrive, so its two flags are set
    // here again for each object.
    rd.fileOpen = 1;
    rd.openPending = 1;
    for (Verb& v : verbs) {
      fill(v);
      int rc = HandleSymLink(o, nullptr, &rd);
      // Copied before the early return, so dest follows the record even when the verb fails and
      // does not keep pointing at a released specification.
      dest = rd.destSpec;  // the end verb releases it
      if (rc != 0) return rc;
    }
    return 0;
  }

  // Files no list entry: the first name is given directly as the specification that rpAddHL would
  // have returned. One call does the whole link, since no verbs are fed. The first name need not
  // exist, which the missing-name case uses.
  int hardLinkObject(const std::string& hl, const std::string& ll, const std::string& firstHl,
                     const std::string& firstLl) {
    Attrib a = restore_test::fileAttrib();
    destination(hl, ll, a);
    fmDeleteFileSpec(alias);
    alias = fmNewFileSpec(root.c_str(), firstHl.c_str(), firstLl.c_str());
    rd.firstAliasFileSpec = alias;
    rd.firstAliasFullName = nullptr;
    return HandleHardLink(o, nullptr, &rd);
  }

  // lstat looks at the name itself, not at what a link points to. Two missing names both give 0,
  // so comparing inodes proves a link only while the first name exists.
  ino_t inode(const std::string& rel) {
    struct stat st{};
    return lstat(path(rel).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // First name of the latest hard-link object, replaced by each hardLinkObject call and deleted at
  // tear-down.
  fileSpec_t* alias = nullptr;
};

TEST_F(StreamLinks, TargetsComeFromTheDataVerbs) {
  ASSERT_EQ(mkdir(path("/d").c_str(), 0755), 0);
  struct Case {
    const char* name;
    uint64_t size;
    std::vector<Verb> verbs;
    int rc;
    std::string target;  // "<none>" when no link may be made
  };
  std::string exact(40, 'x');
  // Size is the limit for the collected target: 40 bytes against 39 give 115, and so do 4 + 2
  // bytes against 5, where only the second verb goes over. A leading NUL is dropped from the
  // target, and "lead00" passes with three bytes for a size of 2, so that NUL is not held against
  // the size.
  std::vector<Case> cases = {
      {"exact", 40, {startVerb(), dataOf(exact), endVerb()}, 0, exact},
      {"over", 39, {startVerb(), dataOf(exact), endVerb()}, 115, "<none>"},
      {"lead01", 3, {startVerb(), dataOf(std::string("\0\x01" "a", 3)), endVerb()}, 0, "\x01" "a"},
      {"lead00", 2, {startVerb(), dataOf(std::string("\0" "ab", 3)), endVerb()}, 0, "ab"},
      {"split", 6, {startVerb(), dataOf("/t/a"), dataOf("/b"), endVerb()}, 0, "/t/a/b"},
      {"split-over", 5, {startVerb(), dataOf("/t/a"), dataOf("/b"), endVerb()}, 115, "<none>"},
      {"ext", 4, {startVerb(0x1000), extData("../f"), endVerb()}, 0, "../f"},
      {"enhanced", 2, {startVerb(0xC5), dataOf("zz"), endVerb()}, 0, "zz"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts below are per case, so the calls of the case before must go.
    calls.clear();
    EXPECT_EQ(linkObject("/d", std::string("/") + c.name, c.size, c.verbs), c.rc);
    EXPECT_EQ(readLink(path("/d/") + c.name), c.target);
    if (c.rc == 0) {
      EXPECT_EQ(countOf(3), 1);
    } else {
      EXPECT_EQ(countOf(3), 0);
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back().code, 4);
      EXPECT_EQ(calls.back().value, c.rc);
      if (rd.destSpec != nullptr) {
        // The failed object's end verb still releases its destination.
        Verb e = endVerb();
        fill(e);
        // linkObject stopped at the verb that failed, so the end verb has not been seen yet. It
        // answers 0, not 115 a second time, because the failure was already reported.
        EXPECT_EQ(HandleSymLink(o, nullptr, &rd), 0);
        dest = rd.destSpec;
      }
    }
    EXPECT_EQ(rd.destSpec, nullptr);
  }
}

TEST_F(StreamLinks, EmptyTargetIsANullLinkAndMissingDirectoriesAreMade) {
  // With size 0 and no data verb there is no target: the object ends with 0 and one status 19 in
  // place of status 3, and no link is made.
  EXPECT_EQ(linkObject("/d", "/empty", 0, {startVerb(), endVerb()}), 0);
  EXPECT_EQ(readLink(path("/d/empty")), "<none>");
  EXPECT_EQ(countOf(19), 1);
  EXPECT_EQ(countOf(3), 0);

  calls.clear();
  // None of /a, /b and /c exists, so the first attempt at the link fails and it succeeds only
  // after the directories are made.
  EXPECT_EQ(linkObject("/a/b/c", "/l", 4, {startVerb(), dataOf("../x"), endVerb()}), 0);
  EXPECT_EQ(readLink(path("/a/b/c/l")), "../x");
}

TEST_F(StreamLinks, AnObjectWithoutDataNeverTakesAnEarlierTarget) {
  ASSERT_EQ(mkdir(path("/d").c_str(), 0755), 0);
  EXPECT_EQ(linkObject("/d", "/one", 3, {startVerb(), dataOf("abc"), endVerb()}), 0);
  // Same size as the object before, but no data verb. If "abc" were left over from /one, this link
  // would be made with it. Only a non-zero result is asked for, not a certain code.
  EXPECT_NE(linkObject("/d", "/two", 3, {startVerb(), endVerb()}), 0);
  EXPECT_EQ(readLink(path("/d/two")), "<none>");
}

TEST_F(StreamLinks, EndReasons) {
  ASSERT_EQ(mkdir(path("/d").c_str(), 0755), 0);
  // Reason 5 drops the object quietly with 0, while reason 12 below comes back as the result.
  // Neither makes a link, though the target had arrived in full.
  EXPECT_EQ(linkObject("/d", "/r5", 1, {startVerb(), dataOf("a"), endVerb(5)}), 0);
  EXPECT_EQ(readLink(path("/d/r5")), "<none>");
  EXPECT_EQ(linkObject("/d", "/r12", 1, {startVerb(), dataOf("a"), endVerb(12)}), 12);
  EXPECT_EQ(readLink(path("/d/r12")), "<none>");
  EXPECT_EQ(rd.destSpec, nullptr);
  // Without a record nothing is touched.
  EXPECT_EQ(HandleSymLink(o, nullptr, nullptr), 109);
  EXPECT_EQ(createSymLink(o, nullptr), 109);
}

TEST_F(StreamLinks, AnExistingDestinationByReplaceMode) {
  ASSERT_EQ(mkdir(path("/d").c_str(), 0755), 0);
  struct Case {
    uint8_t mode;
    int answer;  // to the file-exists question (0: none asked)
    int rc;
    bool replaced;
  };
  // Mode 3 keeps the old file and modes 2 and 4 replace it, all with result 0. Mode 1 follows the
  // answer: 141 replaces, 142 keeps the file and gives 159, 101 stops with 101.
  const Case cases[] = {{3, 0, 0, false}, {2, 0, 0, true}, {4, 0, 0, true},
                        {1, 141, 0, true}, {1, 142, 159, false}, {1, 101, 101, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    std::string ll = "/e" + std::to_string(n++);
    restore_test::writeFile(path("/d" + ll), "old");
    restore::rcSetReplaceMode(o, c.mode);
    calls.clear();
    answers.clear();
    // Answers are queued by status code, and 5 is the file-exists question.
    if (c.answer != 0) answers[5].push_back(c.answer);
    int rc = linkObject("/d", ll, 3, {startVerb(), dataOf("new"), endVerb()});
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(readLink(path("/d" + ll)), c.replaced ? "new" : "<none>");
    if (!c.replaced) {
      EXPECT_EQ(restore_test::readFile(path("/d" + ll)), restore_test::textBytes("old"));
    }
    // Status 5 is also raised in mode 3, where no answer is queued; only modes 2 and 4 pass
    // without it.
    EXPECT_EQ(countOf(5), c.mode == 2 || c.mode == 4 ? 0 : 1);
    // A result of 159 or 101 can stop linkObject before the end verb, which leaves the destination
    // with the record. Both pointers name the same specification, so both are cleared after the
    // one delete.
    if (rd.destSpec != nullptr) {
      fmDeleteFileSpec(rd.destSpec);
      rd.destSpec = dest = nullptr;
    }
  }
}

TEST_F(StreamLinks, AMountPointTargetMakesNothing) {
  // A name whose second character is '.': nothing may be made there.
  fmDeleteFileSpec(dest);
  const std::string fs = "/.vlt-mount-point-test";
  Attrib a = restore_test::fileAttrib();
  a.type = kAttrTypeSymLink;
  a.size = 6;
  // Built by hand because linkObject places its objects below the temporary root, and this name
  // has to stand directly under "/".
  dest = fmNewFileSpec(fs.c_str(), "/d", "/m");
  rd.destSpec = dest;
  rd.attrib = a;
  rd.fileOpen = 1;
  rd.openPending = 1;
  for (Verb v : {startVerb(), dataOf("#share"), endVerb()}) {
    fill(v);
    EXPECT_EQ(HandleSymLink(o, nullptr, &rd), 0);
  }
  dest = rd.destSpec;
  // The object still counts as restored, although nothing was made for it.
  EXPECT_EQ(countOf(3), 1);
  struct stat st;
  // Not even the directory may appear, so the file space itself is looked up and not just the
  // link.
  EXPECT_NE(lstat(fs.c_str(), &st), 0);
}

TEST_F(StreamLinks, TheLinkGetsItsOwnerOnlyAsRoot) {
  ASSERT_EQ(mkdir(path("/d").c_str(), 0755), 0);
  EXPECT_EQ(linkObject("/d", "/own", 1, {startVerb(), dataOf("t"), endVerb()}), 0);
  struct stat st{};
  // The target "t" does not exist, so stat would fail here; lstat reads the owner of the link
  // itself.
  ASSERT_EQ(lstat(path("/d/own").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, getuid() == 0 ? 65534u : getuid());
}

TEST_F(StreamLinks, FurtherNamesJoinTheFirstOnTheSameFileSpace) {
  Attrib a = restore_test::fileAttrib();
  a.type |= kAttrTypeHardLinked;
  // All rows share this inode number, so only the file space id separates the last row from the
  // first three.
  a.dep.inode = 77;
  a.size = 5;
  ServerAttrib s = restore_test::srvAttr(1);
  struct Row {
    uint32_t fsID;
    const char* ll;
    int found;
    const char* first;  // the first alias's name
  };
  // /b and /c both get /a as their first name, not each other. /a on file space 2 starts a file of
  // its own.
  const Row rows[] = {{1, "/a", 0, ""}, {1, "/b", 1, "/a"}, {1, "/c", 1, "/a"}, {2, "/a", 0, ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ll);
    fileSpec_t* d = fmNewFileSpec(root.c_str(), "/h", r.ll);
    // Starts at a value the function does not set, so an output left untouched fails the check.
    int found = -1;
    fileSpec_t* first = nullptr;
    ASSERT_EQ(rpAddHL(o, nullptr, r.fsID, "/fs", "/h", r.ll, d, &a, &s, &found, &first), 0);
    EXPECT_EQ(found, r.found);
    if (r.found) {
      ASSERT_NE(first, nullptr);
      // The first name comes back as its destination below root, not as the source name under
      // "/fs".
      EXPECT_EQ(std::string(fmGetFullName(first)), root + "/h" + r.first);
    } else {
      EXPECT_EQ(first, nullptr);
    }
    fmDeleteFileSpec(first);
    // Deleted in every round, so the later rows find /a after the specification it was filed with
    // is gone.
    fmDeleteFileSpec(d);
  }
  // Four names make two entries, one for each file space. The two further names are counted in
  // listExtra and hang on the first entry's nextLink chain, which ends after them.
  EXPECT_EQ(o->listSize, 2u);
  EXPECT_EQ(o->listExtra, 2);
  ASSERT_NE(o->restList[0]->nextLink, nullptr);
  EXPECT_EQ(o->restList[0]->nextLink->nextLink->nextLink, nullptr);
  int found = 0;
  fileSpec_t* first = nullptr;
  EXPECT_EQ(rpAddHL(o, nullptr, 1, "/fs", "/h", "/x", nullptr, &a, &s, &found, &first), 109);
}

TEST_F(StreamLinks, AFurtherNameBecomesAHardLink) {
  ASSERT_EQ(mkdir(path("/d").c_str(), 0755), 0);
  restore_test::writeFile(path("/d/first"), "data");
  // Missing, and in missing directories.
  EXPECT_EQ(hardLinkObject("/d", "/second", "/d", "/first"), 0);
  EXPECT_EQ(inode("/d/second"), inode("/d/first"));
  EXPECT_EQ(hardLinkObject("/n/e/w", "/third", "/d", "/first"), 0);
  EXPECT_EQ(inode("/n/e/w/third"), inode("/d/first"));
  EXPECT_EQ(countOf(3), 2);
  struct stat st{};
  ASSERT_EQ(stat(path("/d/first").c_str(), &st), 0);
  // The three names are first, second and third.
  EXPECT_EQ(st.st_nlink, 3u);
  // Its own first name: counted, nothing made.
  calls.clear();
  EXPECT_EQ(hardLinkObject("/d", "/first", "/d", "/first"), 0);
  EXPECT_EQ(countOf(3), 1);
  // The first name is missing: the link's code, reported.
  calls.clear();
  // Status 4 carries the same code that the call returns.
  EXPECT_EQ(hardLinkObject("/d", "/fourth", "/d", "/gone"), 104);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().code, 4);
  EXPECT_EQ(calls.back().value, 104);
  EXPECT_EQ(HandleHardLink(o, nullptr, nullptr), 109);
}

TEST_F(StreamLinks, AnExistingDestinationOfAHardLinkByDecision) {
  ASSERT_EQ(mkdir(path("/d").c_str(), 0755), 0);
  restore_test::writeFile(path("/d/first"), "data");
  struct Case {
    uint8_t overWrite;
    uint8_t mode;
    int answer;  // to the file-exists question (0: none asked)
    int rc;
    bool linked;
  };
  // A non-zero overWrite links without asking, even in mode 1. With 0 the mode or the answer
  // decides: 141 and 904 link, 142 and 905 keep the file. Keeping it gives 0 here, where a
  // symbolic link gives 159 for answer 142.
  const Case cases[] = {
      {2, 1, 0, 0, true},     {1, 1, 0, 0, true},      {0, 3, 0, 0, false},
      {0, 1, 141, 0, true},   {0, 1, 142, 0, false},   {0, 1, 904, 0, true},
      {0, 1, 905, 0, false},  {0, 1, 101, 101, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    std::string ll = "/x" + std::to_string(n++);
    restore_test::writeFile(path("/d" + ll), "other");
    // Set again for each case, because answers 904 and 905 change these settings on the restore
    // object.
    restore::rcSetReplaceMode(o, c.mode);
    o->overWrite = c.overWrite;
    calls.clear();
    answers.clear();
    if (c.answer != 0) answers[5].push_back(c.answer);
    EXPECT_EQ(hardLinkObject("/d", ll, "/d", "/first"), c.rc);
    EXPECT_EQ(inode("/d" + ll) == inode("/d/first"), c.linked);
    EXPECT_EQ(countOf(5), c.overWrite == 0 ? 1 : 0);
    // 904 holds for later files too: overWrite becomes 1 and the mode 2. 905 likewise leaves mode
    // 3 behind.
    if (c.answer == 904) {
      EXPECT_EQ(o->overWrite, 1);
      EXPECT_EQ(restore::rcGetReplaceMode(o), 2);
    }
    if (c.answer == 905) {
      EXPECT_EQ(restore::rcGetReplaceMode(o), 3);
    }
  }
}

}  // namespace
