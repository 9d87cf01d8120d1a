// The backup preview of temporary trees under a session of a vltserver
// child whose policy set is loaded: the preview file's headings and rows,
// the statements and sources that decided each object, the excluded start
// directory, the traversal, the filters, the console rows and the errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/backup/backup_spec.h"
#include "common/files/file_spec.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/platform/privilege_test_support.h"
#include "common/sources/backup_preview.h"
#include "standins/server/serve_test_support.h"

namespace {

namespace fs = std::filesystem;

// A separator at the very end yields no empty last part, so a text of two lines that ends in a
// line end gives two parts.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) out.push_back(part);
  return out;
}

// Gives each test a small tree, three include-exclude statements and a loaded policy set. The
// tests share one pattern: open the preview file, run one or more requests into it, then compare
// the rows read back.
class PreviewOnServer : public serve_test::SignedOnCase {
 protected:
  void SetUp() override {
    SignedOnCase::SetUp();
    // A fatal failure in the base class only leaves its own SetUp, so this one has to stop by
    // itself.
    if (HasFatalFailure()) return;
    savedOptions = optionsP;
    // The global options pointer is borrowed for the test; TearDown gives it back before the base
    // class cleans up.
    optionsP = &options;
    snprintf(options.dsDir, sizeof options.dsDir, "%s", install.path().c_str());
    policy = sess->policyObject;
    ASSERT_NE(policy, nullptr);
    ASSERT_EQ(policy->psqSendQuery(policy, sess.get(), nullptr), 0);
    top = tree.path();
    // mkdir makes one level at a time, so "/sub" has to come before "/sub/deeper".
    for (const char* d : {"/sub", "/excl", "/sub/deeper"}) ASSERT_EQ(mkdir((top + d).c_str(), 0700), 0);
    for (const char* f : {"/a.b.c", "/noext", "/keep.txt", "/skip.tmp", "/sub/in.txt",
                          "/sub/deeper/low.txt", "/excl/hidden.txt"})
      std::ofstream(top + f) << "12345";
    lists = options.inclExcl;
    ASSERT_EQ(lists->AddIncludeExcludeEntry(&options, 1, "*.tmp", kIEModeExclude, kIEFuncAll, 8, 1,
                                            kIESrcOptFile),
              0);
    ASSERT_EQ(lists->AddIncludeExcludeEntry(&options, 1, (top + "/keep.txt").c_str(), kIEModeInclude,
                                            kIEFuncAll, 8, 1, kIESrcOptFile),
              0);
    ASSERT_EQ(lists->AddExcludeDir(&options, (top + "/excl").c_str(), kIESrcOptFile), 0);
    // The options file's name, which the tests expect in the source column of rows decided by a
    // statement.
    sysName = install.path() + "/vlt.sys";
    previewPath = out.file("preview.txt");
  }
  void TearDown() override {
    // previewFileClose clears the pointer, so a test that closed the file itself does not cause a
    // second close.
    if (file != nullptr) previewFileClose(file);
    for (fileSpec_t* s : specs) fmDeleteFileSpec(s);
    optionsP = savedOptions;
    SignedOnCase::TearDown();
  }
  // A request for the directory and name pattern (ll, "" for none).
  backupSpec request(const std::string& dir, const char* ll, uint32_t type = 2) {
    fileSpec_t* s = fmNewFileSpec("/", dir.c_str(), ll);
    // The fixture keeps and frees the specification, so a request can be copied or dropped freely.
    specs.push_back(s);
    backupSpec b(s);
    b.backType = type;
    // Preview picks its way of scanning by this flag and does not look for the star itself, so the
    // flag has to agree with ll.
    b.isWildcarded = strchr(ll, '*') != nullptr ? 1 : 0;
    return b;
  }
  // The rows written so far, each split at its tabs.
  std::vector<std::vector<std::string>> rows() {
    // The file is still open, and without the flush its last rows could be missing from what is
    // read back.
    fflush(file);
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> lines = split(serve_test::readFile(previewPath), '\n');
    // Starts at 2 to skip the heading lines. Rows of earlier runs remain in the file, so tests
    // with several runs compare counts or start from an earlier size.
    for (size_t i = 2; i < lines.size(); ++i) out.push_back(split(lines[i], '\t'));
    return out;
  }
  // The pointer leads into all, so the caller must keep that vector alive and unchanged while
  // using it.
  const std::vector<std::string>* row(const std::vector<std::vector<std::string>>& all,
                                      const std::string& name) {
    for (const auto& r : all)
      if (!r.empty() && r[0] == name) return &r;
    return nullptr;
  }
  int run(backupSpec& b, previewFlags flags = {}) { return Preview(sess.get(), &b, file, flags); }
  void open() {
    ASSERT_EQ(previewFileOpen(previewPath.data(), file), 0);
  }

  core_test::TempDir tree, out;
  std::string top, sysName, previewPath;
  policyObject_t* policy = nullptr;
  inclExclObj* lists = nullptr;
  FILE* file = nullptr;
  std::vector<fileSpec_t*> specs;
  clientOptions* savedOptions = nullptr;
};

TEST_F(PreviewOnServer, TheFileOpensInNewDirectoriesWithItsHeadings) {
  previewPath = out.file("new/deeper/preview.txt");
  open();
  previewFileClose(file);
  const std::vector<std::string> lines = split(serve_test::readFile(previewPath), '\n');
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Backup preview made ", 0), 0u) << lines[0];
  EXPECT_EQ(split(lines[1], '\t').size(), 7u) << lines[1];
  // An empty path fails to open and has no slash, so no directory is tried.
  char empty[] = "";
  EXPECT_EQ(previewFileOpen(empty, file), 164);
  EXPECT_EQ(file, nullptr);
  // An ordinary file stands where a directory is needed, so neither building the path nor the
  // second open can succeed.
  std::ofstream(out.file("blocker")) << "x";
  std::string under = out.file("blocker") + "/p.txt";
  EXPECT_EQ(previewFileOpen(under.data(), file), 164);
}

TEST_F(PreviewOnServer, RowsNameTheDecidingStatementAndItsSource) {
  open();
  backupSpec b = request(top, "/*");
  ASSERT_EQ(run(b), 0);
  const auto all = rows();
  for (const auto& r : all) EXPECT_EQ(r.size(), 7u) << r[0];
  const auto* abc = row(all, top + "/a.b.c");
  ASSERT_NE(abc, nullptr);
  EXPECT_EQ((*abc)[1], "5 Bytes");
  EXPECT_EQ((*abc)[2], ".c");
  EXPECT_EQ((*abc)[3], "Included");
  EXPECT_EQ((*abc)[4], "-") << "included without a statement";
  EXPECT_EQ((*abc)[5], "-");
  EXPECT_NE((*abc)[6], "-") << "bound to a class";
  const auto* noext = row(all, top + "/noext");
  ASSERT_NE(noext, nullptr);
  EXPECT_EQ((*noext)[2], "-");
  const auto* keep = row(all, top + "/keep.txt");
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ((*keep)[3], "Included");
  EXPECT_EQ((*keep)[4], top + "/keep.txt");
  EXPECT_EQ((*keep)[5], sysName);
  const auto* skip = row(all, top + "/skip.tmp");
  ASSERT_NE(skip, nullptr);
  EXPECT_EQ((*skip)[3], "Excluded");
  // The statement was given as "*.tmp"; the row shows the pattern as mxDisplayPattern writes it.
  EXPECT_EQ((*skip)[4], "/.../*.tmp") << "the display form";
  EXPECT_EQ((*skip)[5], sysName);
  const auto* sub = row(all, top + "/sub");
  ASSERT_NE(sub, nullptr);
  // Directories take this column from the message catalogue, not from an extension.
  EXPECT_EQ((*sub)[2], "-") << "a directory's type";
  EXPECT_EQ((*sub)[3], "Included");
  EXPECT_EQ((*sub)[4], "-");
  const auto* excl = row(all, top + "/excl");
  ASSERT_NE(excl, nullptr) << "an excluded directory is listed";
  EXPECT_EQ((*excl)[3], "Excluded");
  EXPECT_EQ((*excl)[4], top + "/excl");
  EXPECT_EQ((*excl)[5], sysName);
  EXPECT_EQ(row(all, top + "/sub/in.txt"), nullptr) << "no traversal";

  // Only the names the pattern matches.
  backupSpec txt = request(top, "/*.txt");
  const size_t before = rows().size();
  ASSERT_EQ(run(txt), 0);
  const auto after = rows();
  // The pattern does not filter directories, so "/sub" and "/excl" come first and the one matching
  // file third, at index before + 2.
  ASSERT_EQ(after.size(), before + 3) << "the directories, then keep.txt";
  EXPECT_EQ(after[before + 2][0], top + "/keep.txt");
}

TEST_F(PreviewOnServer, AnExcludedStartDirectoryIsOneRow) {
  open();
  backupSpec b = request(top + "/excl", "/*");
  ASSERT_EQ(run(b), 0);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0][0], top + "/excl");
  // The row for an excluded start has a fixed "0", not the directory's real size.
  EXPECT_EQ(all[0][1], "0");
  EXPECT_EQ(all[0][2], "-");
  EXPECT_EQ(all[0][3], "Excluded");
  EXPECT_EQ(all[0][4], top + "/excl");
  EXPECT_EQ(all[0][5], sysName);

  previewFlags included;
  included.filter = 1;
  ASSERT_EQ(run(b, included), 0);
  // The one row is still that of the first run.
  EXPECT_EQ(rows().size(), 1u) << "filter 1 writes nothing";

  // Type 4 is an archive, for which Preview does not test the start directory against the
  // exclusions.
  backupSpec archive = request(top + "/excl", "/*", 4);
  ASSERT_EQ(run(archive), 0);
  all = rows();
  EXPECT_NE(row(all, top + "/excl/hidden.txt"), nullptr) << "an archive ignores it";
}

TEST_F(PreviewOnServer, TraversalEntersIncludedDirectoriesOnly) {
  open();
  previewFlags flags;
  flags.traverse = 1;
  backupSpec b = request(top, "/*");
  ASSERT_EQ(run(b, flags), 0);
  const auto all = rows();
  EXPECT_NE(row(all, top + "/sub/in.txt"), nullptr);
  EXPECT_NE(row(all, top + "/sub/deeper/low.txt"), nullptr);
  EXPECT_NE(row(all, top + "/excl"), nullptr);
  EXPECT_EQ(row(all, top + "/excl/hidden.txt"), nullptr) << "an excluded directory is not entered";
  // The last specification handed out is the one this request was built on, so this proves that no
  // pooled copy was left behind.
  EXPECT_EQ(b.fileSpecP, specs.back()) << "the request's specification is put back";
  // The request's own subdirectory flag asks for the same.
  const size_t once = rows().size();
  b.isSubdirsIncluded = 1;
  ASSERT_EQ(Preview(sess.get(), &b, file), 0);
  // The same rows are appended once more, which doubles the count.
  EXPECT_EQ(rows().size(), 2 * once);

  // Filter 2: only what is excluded.
  previewFlags excluded = flags;
  // The filter hides rows but does not limit the walk: "/sub" is not listed here, yet it is still
  // entered.
  excluded.filter = 2;
  const size_t before = rows().size();
  ASSERT_EQ(run(b, excluded), 0);
  const auto now = rows();
  std::vector<std::string> names;
  for (size_t i = before; i < now.size(); ++i) {
    EXPECT_EQ(now[i][3], "Excluded") << now[i][0];
    names.push_back(now[i][0]);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), top + "/skip.tmp"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), top + "/excl"), names.end())
      << "excluded directories too";
}

TEST_F(PreviewOnServer, AnUnreadableDirectoryIsListedNotEntered) {
  if (!platform_test::privilegeSkipReason(tree.path()).empty() && geteuid() != 0)
    GTEST_SKIP() << "needs root and the test user";
  platform_test::TestUser user = platform_test::testUser();
  if (!user.found) GTEST_SKIP() << "needs the test user vlttest";
  // The mode lets the test user reach the tree, so that only "/locked" turns it away.
  core_test::TempDir shared(platform_test::kTestUserDirMode);
  const std::string base = shared.path();
  for (const char* d : {"/open", "/locked"}) ASSERT_EQ(mkdir((base + d).c_str(), 0755), 0);
  std::ofstream(base + "/open/seen.txt") << "x";
  std::ofstream(base + "/locked/unseen.txt") << "x";
  // The test user can still read the directory's attributes from its parent but cannot open it, so
  // the failure comes from the nested Preview and not from a mark set by the scan.
  ASSERT_EQ(chmod((base + "/locked").c_str(), 0700), 0);
  backupSpec b = request(base, "/*");
  // The child works on the session's policy set in memory and talks to no
  // server.
  platform_test::ChildResult r = platform_test::runAsUser(user.uid, user.gid, [&] {
    Sess_o local(&options);
    // The session's own policy object is set aside and put back before local is destroyed, so the
    // borrowed one stays with its owner.
    policyObject_t* own = local.policyObject;
    local.policyObject = sess->policyObject;
    char* text = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&text, &size);
    previewFlags flags;
    flags.traverse = 1;
    const int rc = Preview(&local, &b, memory, flags);
    // The text pointer and size are only dependable after the stream is flushed or closed, so the
    // close comes before the reading.
    fclose(memory);
    local.policyObject = own;
    // The return code goes on the first line, where the parent looks for "0" before it searches
    // the rows.
    std::string out = std::to_string(rc) + "\n" + (text != nullptr ? text : "");
    free(text);
    return out;
  });
  ASSERT_TRUE(r.exitedWith(0)) << r.output;
  EXPECT_EQ(r.output.rfind("0\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find(base + "/locked\t"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(base + "/open/seen.txt\t"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("unseen.txt"), std::string::npos) << r.output;
}

TEST_F(PreviewOnServer, ConsoleRowsAndTheRequestTypes) {
  open();
  previewFlags flags;
  flags.console = 1;
  backupSpec b = request(top, "/noext");
  testing::internal::CaptureStdout();
  ASSERT_EQ(run(b, flags), 0);
  const std::string console = testing::internal::GetCapturedStdout();
  const auto all = rows();
  const auto* r = row(all, top + "/noext");
  ASSERT_NE(r, nullptr);
  // The expected line is built from the file's own row, so the test shows that file and console
  // carry the same values.
  char expected[4096];
  snprintf(expected, sizeof expected, "%-35s   %-10s   %-10s   %-8s   %-20s   %-14s   %s\n",
           (*r)[0].c_str(), (*r)[1].c_str(), (*r)[2].c_str(), (*r)[3].c_str(), (*r)[4].c_str(),
           (*r)[5].c_str(), (*r)[6].c_str());
  EXPECT_NE(console.find(expected), std::string::npos) << console;

  // Type 3 is neither backup (2) nor archive (4), so the request is refused before any scan.
  backupSpec other = request(top, "/*", 3);
  EXPECT_EQ(run(other), 4321);
}

}  // namespace
