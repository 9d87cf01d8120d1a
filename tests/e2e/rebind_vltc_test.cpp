// A change of management class through `vltc incremental` against a
// vltserver child whose policy holds a second class: the versions already
// stored move to the new class and its copy group, and nothing is sent
// again. The class changes either by an INCLUDE statement naming the second
// class or by the policy's default class changing on the server.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "standins/server/server_constants.h"
#include "tests/e2e/backup_vltc_test_support.h"

namespace backup_test {
namespace {

// The class and copy group numbers the second class takes in the seed.
constexpr unsigned kOtherClass = 2;
constexpr unsigned kOtherGroup = 9;

// Runs SQL on the server's catalogue beside it.
void execCatalogue(const std::string& dataDir, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string path = dataDir + "/" + server::kCatalogueFileName;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 15000);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string text = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text << " in " << sql;
}

// One stored version with its binding.
struct Bound {
  std::string id, state;
  unsigned mgmtClass = 0, copyGroup = 0;
  unsigned long long inserted = 0, data = 0;
};

// The files of the fixture tree (directories and links aside): INCLUDE
// binds files only.
const char* const kFiles[] = {"empty",
                              "one",
                              "a/odd",
                              "a/b/text.txt",
                              "a/b/c/deep",
                              "with blank/file with blank",
                              "gr\xC3\xB6\xC3\x9F" "e/\xC3\xBC" "bersicht"};

class RebindVltc : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    if (HasFatalFailure()) return;
    makeFixtureTree();
    if (HasFatalFailure()) return;
    // A second class in the active policy set, with a backup copy group of
    // its own that keeps the default's rules.
    execCatalogue(dataDir,
                  "CREATE TEMP TABLE c AS SELECT * FROM management_classes WHERE class_number = 1;"
                  "UPDATE c SET class_number = 2, name = 'OTHER', description = 'second';"
                  "INSERT INTO management_classes SELECT * FROM c;"
                  "CREATE TEMP TABLE g AS SELECT * FROM copy_groups "
                  "WHERE class_number = 1 AND kind = 1;"
                  "UPDATE g SET group_number = 9, class_number = 2;"
                  "INSERT INTO copy_groups SELECT * FROM g;");
    if (HasFatalFailure()) return;
    startServer();
  }

  // The backup versions below the tree by their path relative to it, with
  // the class and copy group the server keeps for each.
  std::map<std::string, std::vector<Bound>> bindings() {
    std::string listing;
    EXPECT_EQ(vltc_test::runVltserver({"list-objects", "--data-dir", dataDir}, "", &listing), 0)
        << listing;
    std::map<std::string, std::vector<Bound>> out;
    std::istringstream lines(listing);
    std::string line;
    const std::string marker = "/backup-tree/";
    while (std::getline(lines, line)) {
      std::vector<StoredObject> parsed = parseObjects(line);
      if (parsed.size() != 1 || parsed[0].repo != "backup") continue;
      std::string name = parsed[0].name();
      size_t at = name.find(marker);
      if (at == std::string::npos) continue;
      Bound b;
      b.id = parsed[0].id;
      b.state = parsed[0].state;
      b.inserted = parsed[0].inserted;
      b.data = parsed[0].data;
      b.mgmtClass = static_cast<unsigned>(std::stoul(plainField(line, "class")));
      b.copyGroup = static_cast<unsigned>(std::stoul(plainField(line, "group")));
      out[name.substr(at + marker.size())].push_back(b);
    }
    return out;
  }

  void expectRebind(const std::function<void()>& change, bool everything);
};

// Backs the tree up, changes the binding, and runs the incremental again:
// every version stays the one stored, with its data, and the files (every
// object when everything is set) are bound to the second class and its
// copy group. A third run then finds nothing to do.
void RebindVltc::expectRebind(const std::function<void()>& change, bool everything) {
  std::string out, err;
  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  std::map<std::string, std::vector<Bound>> before = bindings();
  for (const std::string& e : treeEntries()) ASSERT_EQ(before[e].size(), 1u) << e << "\n" << out;
  // Directories take the class of the longest retention, which may be the
  // second already; files take the default.
  for (const char* file : kFiles) EXPECT_EQ(before[file][0].mgmtClass, server::kDefaultClassNumber) << file;

  change();
  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  EXPECT_EQ(statistic(out, kBackedUp), 0) << out;
  EXPECT_EQ(statistic(out, kFailed), 0) << out;
  std::map<std::string, std::vector<Bound>> after = bindings();
  ASSERT_EQ(after.size(), before.size()) << out;
  for (const auto& [name, versions] : after) {
    SCOPED_TRACE(name);
    // The same version, its data untouched: a rebind only.
    ASSERT_EQ(versions.size(), 1u) << out;
    const Bound& was = before[name][0];
    const Bound& now = versions[0];
    EXPECT_EQ(now.id, was.id);
    EXPECT_EQ(now.state, "active");
    EXPECT_EQ(now.inserted, was.inserted);
    EXPECT_EQ(now.data, was.data);
    if (everything) {
      EXPECT_EQ(now.mgmtClass, kOtherClass) << out;
    }
  }
  for (const char* file : kFiles) {
    SCOPED_TRACE(file);
    ASSERT_EQ(after[file].size(), 1u);
    EXPECT_EQ(after[file][0].mgmtClass, kOtherClass) << out;
    EXPECT_EQ(after[file][0].copyGroup, kOtherGroup) << out;
  }

  ASSERT_EQ(vltc({"incremental", tree + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  EXPECT_EQ(statistic(out, kBackedUp), 0) << out;
  std::map<std::string, std::vector<Bound>> again = bindings();
  for (const auto& [name, versions] : again) {
    ASSERT_EQ(versions.size(), 1u) << name;
    EXPECT_EQ(versions[0].id, after[name][0].id) << name;
    EXPECT_EQ(versions[0].mgmtClass, after[name][0].mgmtClass) << name;
  }
}

TEST_F(RebindVltc, AnIncludeNamingAnotherClassRebindsTheFiles) {
  expectRebind(
      [&] {
        std::ofstream(installDir + "/vlt.sys", std::ios::app)
            << "  INCLUDE " << tree << "/.../* OTHER\n";
      },
      false);
}

TEST_F(RebindVltc, ANewDefaultClassRebindsEveryObject) {
  expectRebind(
      [&] {
        execCatalogue(dataDir,
                      "UPDATE policy_domains SET default_class = 'OTHER' WHERE domain_id = 1;");
      },
      true);
}

}  // namespace
}  // namespace backup_test
