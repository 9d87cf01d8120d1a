// Operands: backup, restore and destination operands against a fixture mount
// table and correlation table, with the working directory set per case; the
// canonical form, the component iterator and the small helpers.
#include "common/core/operand_parse.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/server_table_test_support.h"
#include "common/platform/mount_test_support.h"

namespace {

using mount_test::MountCase;

class Operands : public MountCase {
 protected:
  void SetUp() override {
    MountCase::SetUp();
    ASSERT_NE(getcwd(savedCwd, sizeof savedCwd), nullptr);
    add("/", "ext4", "/dev/sda1");
    exportMp = mp("export");
    add(exportMp, "zfs", "pool/export");
    writeTables();
  }
  void TearDown() override {
    ASSERT_EQ(chdir(savedCwd), 0);
    MountCase::TearDown();
  }
  void inDirectory(const std::string& relative) { ASSERT_EQ(chdir(mp(relative).c_str()), 0); }

  char savedCwd[PATH_MAX];
  std::string exportMp;
};

TEST_F(Operands, BackupOperandsSplitIntoFileSpacePathAndName) {
  const struct {
    const char* cwd;       // below the temporary directory
    std::string operand;   // "@" stands for the temporary directory
    const char* fs;        // "@" likewise
    const char* hl;
    const char* ll;
  } cases[] = {
      {"home/u", "a/b/../c", "/", "@/home/u/a", "/c"},
      {"home/u", "/data/", "/", "/data", "/*"},
      {"home/u", "/", "/", "", "/*"},
      {"home/u", "./x//y/.", "/", "@/home/u/x", "/y"},
      {"home/u", "@/export/home/u/f", "@/export", "/home/u", "/f"},
      {"export", "f", "@/export", "", "/f"},
      {"export", "", "@/export", "", "/*"},
      {"home/u", "@/export/", "@/export", "", "/*"},
      {"home/u", "/etc/passwd", "/", "/etc", "/passwd"},
  };
  auto expand = [&](const std::string& text) {
    std::string out = text;
    if (!out.empty() && out[0] == '@') out = dir.path() + out.substr(1);
    return out;
  };
  for (const auto& c : cases) {
    inDirectory(c.cwd);
    int rc = -1;
    fileSpec_t* spec = parseBackOperand(expand(c.operand).c_str(), &rc, 1);
    ASSERT_NE(spec, nullptr) << c.operand << " rc " << rc;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(spec->fs, expand(c.fs)) << c.operand;
    EXPECT_EQ(spec->hl, expand(c.hl)) << c.operand;
    EXPECT_STREQ(spec->ll, c.ll) << c.operand;
    EXPECT_EQ(spec->fsBasicType, kFsTypeUndetermined);  // lite
    EXPECT_EQ(spec->dirDelimiter, '/');
    fmDeleteFileSpec(spec);
  }
}

TEST_F(Operands, BackupOperandTypeComesFromItsFileSystem) {
  int rc = -1;
  fileSpec_t* spec = parseBackOperand((exportMp + "/f").c_str(), &rc, 0);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(spec->fsBasicType, 59);
  fmDeleteFileSpec(spec);
  spec = parseBackOperand("/etc/hosts", &rc, 0);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->fsBasicType, 52);
  fmDeleteFileSpec(spec);
}

TEST_F(Operands, BackupOperandLimits) {
  inDirectory("w");
  std::string cwd = dir.path() + "/w";
  // cwd + "/" + operand: exactly 1279 is accepted, 1280 is not.
  size_t room = 1279 - cwd.size() - 1;
  std::string operand;
  while (operand.size() + 101 <= room) operand += std::string(100, 'c') + "/";
  operand += std::string(room - operand.size(), 'z');
  ASSERT_EQ(cwd.size() + 1 + operand.size(), 1279u);
  int rc = -1;
  fileSpec_t* spec = parseBackOperand(operand.c_str(), &rc, 1);
  ASSERT_NE(spec, nullptr) << rc;
  fmDeleteFileSpec(spec);
  EXPECT_EQ(parseBackOperand((operand + "z").c_str(), &rc, 1), nullptr);
  EXPECT_EQ(rc, 128);
  std::string absolute = "/" + std::string(1279, 'p');
  EXPECT_EQ(parseBackOperand(absolute.c_str(), &rc, 1), nullptr);
  EXPECT_EQ(rc, 128);

  // The low-level name: 255 characters after its delimiter, not 256.
  spec = parseBackOperand(("/data/" + std::string(255, 'n')).c_str(), &rc, 1);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(strlen(spec->ll), 256u);
  fmDeleteFileSpec(spec);
  EXPECT_EQ(parseBackOperand(("/data/" + std::string(256, 'n')).c_str(), &rc, 1), nullptr);
  EXPECT_EQ(rc, 119);
}

TEST_F(Operands, AWildcardFileSpaceAndAVanishedDirectory) {
  std::string star = mp("st*r");
  add(star, "ext4", "/dev/sdb1");
  writeTables();
  int rc = -1;
  EXPECT_EQ(parseBackOperand((star + "/f").c_str(), &rc, 1), nullptr);
  EXPECT_EQ(rc, 135);
  // A wildcard below the file space is a pattern, not an error.
  fileSpec_t* spec = parseBackOperand((exportMp + "/*.c").c_str(), &rc, 1);
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->ll, "/*.c");
  fmDeleteFileSpec(spec);

  inDirectory("doomed");
  ASSERT_EQ(rmdir((dir.path() + "/doomed").c_str()), 0);
  EXPECT_EQ(parseBackOperand("f", &rc, 1), nullptr);
  EXPECT_EQ(rc, 114);  // getcwd: ENOENT
}

TEST(CanonicalForm, DotsAndDelimiters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/./b/../c/", "/a/c/"}, {"//srv//x/..", "/srv"}, {"/a/..", "/"},
      {"/../a", "/a"},           {"a/./b", "a/b"},        {"a/..", ""},
      {"/", "/"},                {"", ""},                {"/a/../", "/"},
      {"/a/b/c/../../d", "/a/d"}, {"/...", "/..."},       {"/a./.b", "/a./.b"},
  };
  for (const auto& c : cases) {
    char path[64];
    strcpy(path, c.in);
    DoCanon(path, '/');
    EXPECT_STREQ(path, c.out) << c.in;
  }
  char other[] = "\\\\a\\.\\b";
  DoCanon(other, '\\');
  EXPECT_STREQ(other, "\\a\\b");
}

TEST(Components, ParsePathWalksEachComponentOnce) {
  pathParse_t state{};
  EXPECT_EQ(parsePath(&state, "/a/bc/d"), nullptr);
  std::vector<std::string> parts;
  for (char* c = parsePath(&state, nullptr); c != nullptr; c = parsePath(&state, nullptr))
    parts.push_back(c);
  EXPECT_EQ(parts, (std::vector<std::string>{"/a", "/bc", "/d"}));
  EXPECT_EQ(parsePath(&state, nullptr), nullptr);

  pathParse_t escaped{};
  escaped.escape = '\\';
  parsePath(&escaped, "/a\\/b/c/");
  parts.clear();
  for (char* c = parsePath(&escaped, nullptr); c != nullptr; c = parsePath(&escaped, nullptr))
    parts.push_back(c);
  EXPECT_EQ(parts, (std::vector<std::string>{"/a\\/b", "/c"}));

  pathParse_t empty{};
  parsePath(&empty, "");
  EXPECT_EQ(parsePath(&empty, nullptr), nullptr);
  pathParse_t root{};
  parsePath(&root, "/");
  EXPECT_EQ(parsePath(&root, nullptr), nullptr);
}

// The table is filled by the server's answer; every parse that loads it
// (a name without braces) is answered with the same file spaces again.
class RestoreOperands : public Operands {
 protected:
  void SetUp() override {
    Operands::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(served.open());
    table = server_table_test::newTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(served.fill(table.get(), rows), 0);
  }
  fileSpec_t* rest(const char* operand, char* fsName, bool loads = true) {
    if (loads) {
      EXPECT_TRUE(served.answer(rows));
    }
    fileSpec_t* spec = parseRestOperand(operand, "node", fsName, table.get(), served.sess.get());
    if (loads) {
      served.peer.readVerb();
      served.peer.readVerb();
    }
    return spec;
  }
  const std::vector<server_table_test::FsRow> rows = {
      {"/", 1, "EXT4"},
      {"/data", 7, "ZFS", 0x7000}};
  server_table_test::ServedSession served;
  server_table_test::TablePtr table;
};

TEST_F(RestoreOperands, FileSpaceFromBracesOrTheTable) {
  char fsName[kOperandPathMax];
  fileSpec_t* spec = rest("{/data}/a/b", fsName, false);
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->fs, "/data");
  EXPECT_STREQ(spec->hl, "/a");
  EXPECT_STREQ(spec->ll, "/b");
  EXPECT_EQ(spec->fsID, 7u);
  EXPECT_EQ(spec->fsCsType, 1);
  EXPECT_STREQ(fsName, "/data");
  fmDeleteFileSpec(spec);

  spec = rest("/data/x/", fsName);
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->fs, "/data");
  EXPECT_STREQ(spec->hl, "/x");
  EXPECT_STREQ(spec->ll, "/*");
  fmDeleteFileSpec(spec);

  spec = rest("/etc/../etc/hosts", fsName);
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->fs, "/");
  EXPECT_STREQ(spec->hl, "/etc");
  EXPECT_STREQ(spec->ll, "/hosts");
  EXPECT_EQ(spec->fsID, 1u);
  fmDeleteFileSpec(spec);

  EXPECT_EQ(rest("{/data/x", fsName, false), nullptr);
  std::string longName = "/data/" + std::string(513, 'n');
  EXPECT_EQ(rest(longName.c_str(), fsName), nullptr);
}

TEST_F(RestoreOperands, SystemObjectsAndTableLoads) {
  const struct {
    const char* operand;
    int systemObject;
  } cases[] = {
      {"SYSTEMOBJECT", 1}, {"systemobj", 1}, {"SYSTEMSTATE", 1}, {"systemst", 1},
      {"SYSTEMS", 0},      {"/data/f", 0},
  };
  for (const auto& c : cases) {
    fileSpec_t* spec = rest(c.operand, nullptr);
    ASSERT_NE(spec, nullptr) << c.operand;
    EXPECT_EQ(spec->bIsSystemObject, c.systemObject) << c.operand;
    fmDeleteFileSpec(spec);
  }

  // Another node's table: the server refuses the query, and its reason is
  // the result; then it lists one file space, loaded once for the parse.
  server_table_test::TablePtr remote = server_table_test::newTable(nullptr);
  ASSERT_NE(remote, nullptr);
  int rc = 0;
  ASSERT_TRUE(served.answer({}, 41));
  EXPECT_EQ(parseRestOperand("/data/f", "other", nullptr, remote.get(), served.sess.get(), -1, 1,
                             &rc),
            nullptr);
  EXPECT_EQ(rc, 41);
  served.peer.readVerb();
  std::string query = served.peer.readVerb();
  EXPECT_NE(query.find("OTHER"), std::string::npos);
  ASSERT_TRUE(served.answer({{"/data", 9, "EXT4"}}));
  fileSpec_t* spec =
      parseRestOperand("/data/f", "me", nullptr, remote.get(), served.sess.get(), -1, 1, &rc);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->fsID, 9u);
  EXPECT_EQ(remote->ctGetNumEntries(remote.get()), 1u);  // loaded once
  fmDeleteFileSpec(spec);
}

TEST_F(RestoreOperands, DestinationsAndTheirLimits) {
  traceToConsole();
  TR_ERROR = 1;
  fileSpec_t* source = rest("/data/f", nullptr);
  ASSERT_NE(source, nullptr);
  inDirectory("restore");
  fileSpec_t* dest = parseDestOperand(source, "into/here/");
  ASSERT_NE(dest, nullptr);
  EXPECT_STREQ(dest->fs, "/");
  EXPECT_EQ(std::string(dest->hl), dir.path() + "/restore/into/here");
  EXPECT_STREQ(dest->ll, "/");
  EXPECT_EQ(dest->restoreDestFlag, 1);
  fmDeleteFileSpec(dest);
  dest = parseDestOperand(source, (exportMp + "/x/y").c_str());
  ASSERT_NE(dest, nullptr);
  EXPECT_EQ(std::string(dest->fs), exportMp);
  EXPECT_STREQ(dest->hl, "/x");
  EXPECT_STREQ(dest->ll, "/y");
  fmDeleteFileSpec(dest);
  dest = parseDestOperand(source, L"/wide/name");
  ASSERT_NE(dest, nullptr);
  EXPECT_STREQ(dest->ll, "/name");
  fmDeleteFileSpec(dest);

  EXPECT_EQ(parseDestOperand(source, "/a/*"), nullptr);
  EXPECT_EQ(parseDestOperand(source, ""), nullptr);
  EXPECT_EQ(trace_test::consoleText().find(" is too long."), std::string::npos);

  const std::string limits[] = {
      "/" + std::string(2302, 'd'),                          // over 2302 characters
      "/" + std::string(200, 'p') + "/" + std::string(200, 'p') + "/" + std::string(200, 'p') +
          "/" + std::string(200, 'p') + "/" + std::string(200, 'p') + "/" + std::string(30, 'p') +
          "/f",                                              // a path over 1024
      "/a/" + std::string(256, 'c') + "/f",                  // a 256-character component
      "/a/" + std::string(256, 'c'),                         // as the last name
  };
  for (const std::string& operand : limits) {
    trace_test::consoleText().clear();
    EXPECT_EQ(parseDestOperand(source, operand.c_str()), nullptr) << operand.size();
    EXPECT_NE(trace_test::consoleText().find(" is too long."), std::string::npos) << operand.size();
  }
  dest = parseDestOperand(source, ("/a/" + std::string(255, 'c') + "/f").c_str());
  EXPECT_NE(dest, nullptr);
  fmDeleteFileSpec(dest);
  fmDeleteFileSpec(source);
}

TEST_F(RestoreOperands, AFailedDestinationInTheCallersPoolLeavesThatPool) {
  fileSpec_t* source = rest("/data/f", nullptr);
  ASSERT_NE(source, nullptr);
  int pool = vltpCreate(4, __FILE__, __LINE__);
  char* kept = mpStrDup(pool, "kept");
  EXPECT_EQ(parseDestOperand(source, "/a/*", pool), nullptr);
  EXPECT_EQ(parseDestOperand(source, ("/a/" + std::string(256, 'c')).c_str(), pool), nullptr);
  EXPECT_EQ(mpStatus(pool), 0);  // still a pool in use
  EXPECT_STREQ(kept, "kept");
  fileSpec_t* dest = parseDestOperand(source, "/x/y", pool);
  ASSERT_NE(dest, nullptr);
  EXPECT_EQ(dest->memPool, pool);
  vltpDestroy(pool, __FILE__, __LINE__);
  fmDeleteFileSpec(source);
}

TEST_F(Operands, FullyQualifiedAndMailServerNames) {
  char** cache = nullptr;
  fileSpec_t* spec = parseFullQName((exportMp + "/dir/file").c_str(), &cache);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(std::string(spec->fs), exportMp);
  EXPECT_STREQ(spec->hl, "/dir");
  EXPECT_STREQ(spec->ll, "/file");
  fmDeleteFileSpec(spec);
  ASSERT_NE(cache, nullptr);
  spec = parseFullQName((exportMp + "/").c_str(), &cache);
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->ll, "/");  // no "*" for a bare delimiter
  fmDeleteFileSpec(spec);
  platform::freeFSList(cache);

  spec = parseVdmOperand("/mail/db/");
  ASSERT_NE(spec, nullptr);
  EXPECT_STREQ(spec->fs, "VERDMAIL");
  EXPECT_STREQ(spec->hl, "/mail/db");
  EXPECT_STREQ(spec->ll, "/*");
  EXPECT_EQ(spec->tsaType, 9);
  EXPECT_EQ(spec->nameSpace, 0);
  fmDeleteFileSpec(spec);
}

TEST(OperandHelpers, UncNamesParsingSpaceAndOtherTypes) {
  char server[32], share[32];
  const char* rest = nullptr;
  parseUncName("SrvA/ShareB/dir/f", server, share, &rest);
  EXPECT_STREQ(server, "srva");
  EXPECT_STREQ(share, "shareb");
  EXPECT_STREQ(rest, "/dir/f");
  parseUncName("SrvA/ShareB/dir", server, share, nullptr);
  EXPECT_STREQ(share, "shareb/dir");
  parseUncName("Only", server, share, &rest);
  EXPECT_STREQ(server, "only");
  EXPECT_STREQ(share, "");

  char** array = nullptr;
  int used = 0, capacity = 0;
  ASSERT_EQ(getParsingSpace(&array, &used, &capacity), 0);
  EXPECT_EQ(capacity, 20);
  used = 20;
  array[19] = reinterpret_cast<char*>(0x1);
  ASSERT_EQ(getParsingSpace(&array, &used, &capacity), 0);
  EXPECT_EQ(capacity, 40);
  EXPECT_EQ(array[19], reinterpret_cast<char*>(0x1));
  for (int i = 20; i < 40; ++i) EXPECT_EQ(array[i], nullptr);
  used = 21;
  ASSERT_EQ(getParsingSpace(&array, &used, &capacity), 0);
  EXPECT_EQ(capacity, 40);
  vltFree(array, __FILE__, __LINE__);

  for (int type = 0; type < 8; ++type)
    EXPECT_EQ(isOtherType(static_cast<uint8_t>(type)), type >= 3 && type <= 5 ? 1 : 0) << type;
}

}  // namespace
