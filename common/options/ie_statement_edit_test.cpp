// Include/exclude statement editing on fixture option files, compared byte
// for byte: where a statement goes in the current server's stanza, what it
// replaces and what it leaves, the withdrawal of directory exclusions from
// vlt.sys and from INCLEXCL files, patterns that would write lines of their
// own, and the lookup of the deciding statement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/log_files.h"
#include "common/options/client_options.h"
#include "common/options/ie_statement_edit.h"
#include "common/options/incl_excl.h"
#include "common/options/incl_excl_test_support.h"
#include "common/options/policy_object.h"
#include "common/platform/privilege_test_support.h"

namespace {

// Gives each test its own temporary directory, message catalogue, error log and options object for
// server SRV1. The globals optionsP and errorLogFile are swapped in SetUp and put back in
// TearDown, so tests do not see each other's state.
class StatementEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue.setUp(dir.path());
    // A fatal failure inside a called function returns from that function only, so SetUp has to
    // ask for it and stop by itself.
    if (HasFatalFailure()) return;
    logPath = dir.file("error.log");
    savedLog = errorLogFile.stream;
    errorLogFile.stream = fopen(logPath.c_str(), "w+");
    errorLogFile.enabled = 1;
    GlobalRC::Instance()->clearAllRC();
    o = new clientOptions(CLBackup);
    o->optEnvVarInit();
    snprintf(o->dsDir, sizeof o->dsDir, "%s", dir.path().c_str());
    snprintf(o->serverName, sizeof o->serverName, "SRV1");
    savedOptions = optionsP;
    // GetIEFileName builds the name of vlt.sys from the global optionsP and its dsDir, so both
    // must be set for source tag 0 to lead to the file in the temporary directory.
    optionsP = o;
    sys = dir.file("vlt.sys");
  }
  void TearDown() override {
    // Put back before the delete, so the global does not point at a freed object.
    optionsP = savedOptions;
    delete o;
    fclose(errorLogFile.stream);
    errorLogFile.stream = savedLog;
    errorLogFile.enabled = 0;
    catalogue.tearDown();
  }
  static void write(const std::string& path, const std::string& text) {
    // Binary mode keeps CR LF pairs as written. The unnamed stream closes at the end of the
    // statement, so the text is on disk before the code under test opens the file.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string errorLog() {
    // The log is written through a buffered stdio stream but read back by path. Without the flush
    // the newest messages could be missing.
    fflush(errorLogFile.stream);
    return read(logPath);
  }
  int add(const char* pattern, uint8_t code, uint8_t kind = kIEFuncAll) {
    // iePrepareStatement takes a writable pattern and may cut it in place, so it gets a copy and
    // not the literal.
    std::string copy = pattern;
    return iePrepareStatement(o, nullptr, copy.data(), "", code, kind);
  }
  int withdraw(const std::string& statement, const char* alt = "") {
    std::string copy = statement;
    // Code 1 together with the directory kind is what selects a withdrawal. The same code with
    // another kind adds an INCLUDE.
    return iePrepareStatement(o, nullptr, copy.data(), alt, kIECodeInclude, kIEFuncDir);
  }
  int statements() {
    int n = 0;
    for (const mxInclExcl* e = o->inclExcl->fileInExList; e != nullptr; e = e->next) ++n;
    return n;
  }
  int dirExcludes() {
    int n = 0;
    for (const mxDirExcl* e = o->inclExcl->dirExList; e != nullptr; e = e->next) ++n;
    return n;
  }

  core_test::TempDir dir;
  incl_excl_test::CatalogueOverDir catalogue;
  std::string logPath, sys;
  FILE* savedLog = nullptr;
  clientOptions* o = nullptr;
  clientOptions* savedOptions = nullptr;
};

TEST_F(StatementEdit, WithoutAStanzaForTheServerTheLineIsAppended) {
  // The last line has no terminator, so the test also covers that the old line is ended before the
  // new one is appended.
  write(sys, "SERVERNAME other\n   TCPPORT 1500");
  ASSERT_EQ(add("/a/*", kIECodeExclude), 0);
  EXPECT_EQ(read(sys), "SERVERNAME other\n   TCPPORT 1500\nEXCLUDE \"/a/*\"\n");
  ASSERT_EQ(statements(), 1);
  EXPECT_EQ(o->inclExcl->fileInExList->mode, kIEModeExclude);
  EXPECT_EQ(o->inclExcl->fileInExList->sourceTag, 0u);
}

TEST_F(StatementEdit, TheOppositeStatementIsReplacedInsideTheStanza) {
  // The stanza head is abbreviated, in mixed case and ended by CR LF, yet must be recognised as
  // SRV1. The same statement in a comment and in the other stanza must survive, and the file's
  // last line must stay without a terminator.
  write(sys,
        "* options\n"
        "Serv sRv1\r\n"
        "   NODENAME n1\n"
        "\n"
        "INCLUDE \"/a/*\"\n"
        "* EXCLUDE \"/a/*\" stays\n"
        "\n"
        "SERVERNAME other\n"
        "INCLUDE \"/a/*\"");
  ASSERT_EQ(add("/a/*", kIECodeExclude), 0);
  // The new line goes behind the last line of the stanza that is not blank, here the comment. The
  // blank line that parts the two stanzas stays where it was.
  EXPECT_EQ(read(sys),
            "* options\n"
            "Serv sRv1\r\n"
            "   NODENAME n1\n"
            "\n"
            "* EXCLUDE \"/a/*\" stays\n"
            "EXCLUDE \"/a/*\"\n"
            "\n"
            "SERVERNAME other\n"
            "INCLUDE \"/a/*\"");

  // The archive forms replace each other as well, and a second add of the
  // same statement leaves one line.
  ASSERT_EQ(add("/b/*", kIECodeInclude, kIEFuncArchive), 0);
  ASSERT_EQ(add("/b/*", kIECodeExclude, kIEFuncArchive), 0);
  ASSERT_EQ(add("/b/*", kIECodeExclude, kIEFuncArchive), 0);
  EXPECT_EQ(read(sys),
            "* options\n"
            "Serv sRv1\r\n"
            "   NODENAME n1\n"
            "\n"
            "* EXCLUDE \"/a/*\" stays\n"
            "EXCLUDE \"/a/*\"\n"
            "EXCLUDE.ARCHIVE \"/b/*\"\n"
            "\n"
            "SERVERNAME other\n"
            "INCLUDE \"/a/*\"");
}

TEST_F(StatementEdit, TheLastStanzaTakesTheLineAfterItsLastStatement) {
  write(sys, "SERVERNAME other\nSERVERNAME srv1\nEXCLUDE.DIR \"/x\"\n\n\n");
  ASSERT_EQ(add("/y", kIECodeExclude, kIEFuncDir), 0);
  EXPECT_EQ(read(sys),
            "SERVERNAME other\nSERVERNAME srv1\nEXCLUDE.DIR \"/x\"\nEXCLUDE.DIR \"/y\"\n\n\n");
  // One and not two: "/x" stands only in the file, which this test does not load into memory.
  EXPECT_EQ(dirExcludes(), 1);
  write(sys, "SERVERNAME srv1");
  ASSERT_EQ(add("/z", kIECodeInclude), 0);
  EXPECT_EQ(read(sys), "SERVERNAME srv1\nINCLUDE \"/z\"\n") << "the old last line gets its end";
}

TEST_F(StatementEdit, PatternsThatWouldWriteLinesOfTheirOwnAreRefused) {
  const std::string before = "SERVERNAME srv1\nINCLUDE \"/a\"\n";
  write(sys, before);
  // Each pattern holds a quote, an LF or a CR. The last one has just a closing quote, which shows
  // that a quote alone is enough for the refusal.
  const char* bad[] = {"/a\" \n PRESCHEDULECMD \"rm -rf /", "/a\nPOSTSCHEDULECMD x", "/a\rb",
                       "/q\""};
  for (const char* p : bad) {
    SCOPED_TRACE(p);
    EXPECT_EQ(add(p, kIECodeExclude), 109);
    // Tried as a directory exclusion too, because that kind is kept in a list of its own; both
    // lists must stay empty.
    EXPECT_EQ(add(p, kIECodeExclude, kIEFuncDir), 109);
    EXPECT_EQ(read(sys), before);
    EXPECT_EQ(statements(), 0);
    EXPECT_EQ(dirExcludes(), 0);
  }
  // A withdrawal that is not a whole statement.
  for (const char* w : {"EXCLUDE.DIR", "EXCLUDE.DIR /a", "EXCLUDE.DIR \"\"", "EXCLUDE.DIR \"/a",
                        "EXCLUDE.DIR\"/a\""}) {
    SCOPED_TRACE(w);
    // The cases are a missing pattern, one without quotes, an empty one, one without its closing
    // quote, and no blank between keyword and quote.
    EXPECT_EQ(withdraw(w), 109);
  }
  EXPECT_EQ(read(sys), before);
}

TEST_F(StatementEdit, AFileThatCannotBeRewrittenLeavesFileAndMemory) {
  const std::string before = "SERVERNAME srv1\n";
  write(sys, before);
  platform_test::TestUser user = platform_test::testUser();
  // Giving the file to another user takes root, so the test is skipped elsewhere.
  if (geteuid() != 0 || !user.found) GTEST_SKIP() << "needs root and the test user";
  // A file of another user is never replaced by this process.
  ASSERT_EQ(chown(sys.c_str(), user.uid, user.gid), 0);
  EXPECT_EQ(add("/a/*", kIECodeExclude), 165);
  EXPECT_EQ(read(sys), before);
  // The statement must not stay in memory when the file could not take it, or the two would
  // disagree.
  EXPECT_EQ(statements(), 0);
  EXPECT_NE(errorLog().find("VLM9779E"), std::string::npos);
  EXPECT_NE(errorLog().find(sys), std::string::npos);
  unlink(sys.c_str());
  EXPECT_EQ(add("/a/*", kIECodeExclude), 152) << "no options file";
  EXPECT_EQ(statements(), 0);
}

TEST_F(StatementEdit, WithdrawingAnExclusionOfAnInclexclFile) {
  const std::string excl = dir.file("inclexcl.txt");
  // Two spellings of one path, a CR LF line and a last line without terminator: the withdrawal has
  // to match regardless of case and leave the other lines' bytes alone.
  write(excl, "EXCLUDE.DIR \"/x/cache\"\r\nEXCLUDE \"/x/*\"\nexclude.dir \"/X/CACHE\"\nEXCLUDE.DIR \"/x/other\"");
  // The file is read as the options name it; vlt.sys then holds the same
  // statement as well, which memory does not know.
  write(sys, "SERVERNAME srv1\n INCLEXCL " + excl + "\n");
  optError* error = new_optError();
  char nameBuf[kOptPathSize] = "";
  ASSERT_EQ(o->optProcessOptions(optStoreSystem, nameBuf, 1, error), 0);
  delete_optError(error);
  // Set again after the options were processed, so that the edits below run for SRV1.
  snprintf(o->serverName, sizeof o->serverName, "SRV1");
  const std::string sysText = "SERVERNAME srv1\n INCLEXCL " + excl + "\nEXCLUDE.DIR \"/x/cache\"\n";
  write(sys, sysText);
  // All three come from the INCLEXCL file, where the two spellings count separately. The line just
  // added to vlt.sys was written after the options were read.
  ASSERT_EQ(dirExcludes(), 3);
  ASSERT_EQ(withdraw("EXCLUDE.DIR \"/x/cache\""), 0);
  // One call removes both spellings, and the last line still has no terminator.
  EXPECT_EQ(read(excl), "EXCLUDE \"/x/*\"\nEXCLUDE.DIR \"/x/other\"");
  EXPECT_EQ(read(sys), sysText) << "vlt.sys is left alone";
  EXPECT_EQ(dirExcludes(), 1);

  // In memory but no longer in its file: 970, and memory keeps it.
  ASSERT_EQ(o->inclExcl->AddExcludeDir(o, "/gone", 4), 0);
  EXPECT_EQ(withdraw("EXCLUDE.DIR \"/gone\""), 970);
  // "/x/other" and "/gone", the latter back in memory after the failed file edit.
  EXPECT_EQ(dirExcludes(), 2);
  // Not in memory at all.
  EXPECT_EQ(withdraw("EXCLUDE.DIR \"/never\""), 970);
  EXPECT_EQ(read(excl), "EXCLUDE \"/x/*\"\nEXCLUDE.DIR \"/x/other\"");
  // The alternate form is tried when the file lacks the first.
  ASSERT_EQ(o->inclExcl->AddExcludeDir(o, "/y/d", 4), 0);
  write(excl, "EXCLUDE.DIR \"/y/d/\"\n");
  EXPECT_EQ(withdraw("EXCLUDE.DIR \"/y/d\"", "/y/d/"), 0);
  // The only line is gone and the file remains, empty.
  EXPECT_EQ(read(excl), "");
}

TEST_F(StatementEdit, WithdrawingFromTheStanzaOfVltSys) {
  write(sys,
        "SERVERNAME srv1\nEXCLUDE.DIR \"/t\"\n\nEXCLUDE.DIR \"/T\"\nSERVERNAME b\nEXCLUDE.DIR \"/t\"\n");
  // Tag 0 sends the file edit to vlt.sys.
  ASSERT_EQ(o->inclExcl->AddExcludeDir(o, "/t", 0), 0);
  ASSERT_EQ(withdraw("EXCLUDE.DIR \"/t\""), 0);
  // "/t" and "/T" both go from the srv1 stanza, while the blank line and the same statement under
  // server b stay.
  EXPECT_EQ(read(sys), "SERVERNAME srv1\n\nSERVERNAME b\nEXCLUDE.DIR \"/t\"\n");
  EXPECT_EQ(dirExcludes(), 0);
}

TEST_F(StatementEdit, TheDecidingStatementOfAnArchivedDirectoryIsTheFileLookup) {
  write(sys, "SERVERNAME srv1\n");
  ASSERT_EQ(add("/d/sub", kIECodeExclude, kIEFuncDir), 0);
  ASSERT_EQ(add("/d/sub", kIECodeExclude, kIEFuncArchive), 0);
  policyObject_t* policy = new_PolicyObject(o);
  ASSERT_NE(policy, nullptr);
  char out[1100];
  // A value no source here uses, so the 0 checked below proves that the call wrote it.
  uint32_t source = 99;
  ieGetPattern(policy, "/d/sub", 0, 0, 0, kIEObjectDir, out, sizeof out, source);
  EXPECT_STREQ(out, "EXCLUDE.DIR \"/d/sub\"");
  EXPECT_EQ(source, 0u);
  // State 3 is archive: the same path as a directory is now decided by the file statements, and
  // the EXCLUDE.DIR that answered before is passed over.
  ieGetPattern(policy, L"/d/sub", 0, 0, 3, kIEObjectDir, out, sizeof out, source);
  EXPECT_STREQ(out, "EXCLUDE.ARCHIVE \"/d/sub\"");
  ieGetPattern(policy, "/d/sub", 0, 0, 0, 9, out, sizeof out, source);
  EXPECT_STREQ(out, "") << "another object kind";
  delete_PolicyObject(policy);
}

}  // namespace
