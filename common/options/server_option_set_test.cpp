// The server's option set applied item by item, with the items fed in
// directly: the INCLEXCL redirection, who wins between the server and a
// local value, the options the server may never set, the encryption guard,
// and the report of a value that fails its validation.
#include "common/options/server_option_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/environment_table.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"

namespace {

// Each value is copied into a writable array because ConvertInclExcl rewrites it in place. For
// "exclude.dir   /scratch/a b" the first word is upper-cased in a separate buffer and looked up as
// 189, the blanks behind it are skipped, and the remainder is moved to the front with its inner
// blank intact. A refused item returns 0 before the move, which is why those rows expect their
// text unchanged.
TEST(ConvertInclExcl, AStatementWordIsRedirectedAndAnythingElseIsSkipped) {
  struct Case {
    int id;
    const char* value;
    int expectedId;
    const char* expectedValue;  // the text afterwards
  };
  const Case cases[] = {
      {222, "EXCLUDE.DIR /scratch", 189, "/scratch"},
      {222, "exclude.dir   /scratch/a b", 189, "/scratch/a b"},
      {222, "EXCLUDE.D /x", 189, "/x"},  // the keyword's minimum abbreviation
      {222, "INCLUDE /home/.../*", 223, "/home/.../*"},
      {222, "INCLUDE.ENCRYPTION /secret/*", 469, "/secret/*"},
      {222, "EXCLUDE.FS.NAS nas1/vol", 498, "nas1/vol"},
      // Not statements the server may send this way.
      {222, "DOMAIN /home", 0, "DOMAIN /home"},
      {222, "DOMAIN.NAS all-nas", 0, "DOMAIN.NAS all-nas"},
      {222, "QUIET", 0, "QUIET"},
      {222, "VERBOSE", 0, "VERBOSE"},
      {222, "EXCLUDE.SYSTEMSERVICE eventlog", 0, "EXCLUDE.SYSTEMSERVICE eventlog"},
      {222, "TCPPORT 1500", 0, "TCPPORT 1500"},
      {222, "NOSUCHWORD /x", 0, "NOSUCHWORD /x"},
      {222, "", 0, ""},
      {222, "   ", 0, "   "},
      // Other items pass unchanged, even when their text looks like a statement.
      {313, "EXCLUDE.DIR /x", 313, "EXCLUDE.DIR /x"},
      {189, "/scratch", 189, "/scratch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " [" + c.value + "]");
    char value[64];
    snprintf(value, sizeof value, "%s", c.value);
    EXPECT_EQ(ConvertInclExcl(c.id, value), c.expectedId);
    EXPECT_STREQ(value, c.expectedValue);
  }
}

// The bytes 0x01 0x39 give 256 + 57 = 313, and the length 0x0008 covers the 5 header bytes plus
// the three digits of the value. Reading either field in the other byte order would give a
// different number, so both expectations pin the order.
TEST(GetItemFields, TheHeaderIsReadBigEndian) {
  const uint8_t item[] = {0x00, 0x08, 0x01, 0x39, 0x01, '1', '0', '0'};
  uint16_t id = 0, length = 0;
  uint8_t forced = 0;
  const uint8_t* value = nullptr;
  GetItemFields(item, &id, &length, &forced, &value);
  EXPECT_EQ(id, 313);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(forced, 1);
  // The value pointer refers into the item itself and is neither copied nor terminated, so it is
  // usable only as long as the item's bytes are.
  EXPECT_EQ(value, item + 5);
}

// An options object of the command-line client over a temporary
// installation directory, the real catalogue with captured output, and the
// error log in a file of the case.
class ServerOptionSet : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dirVar = getenv("VLT_DIR");
    // The text is copied before setenv, which may invalidate the pointer that getenv returned. The
    // separate flag keeps an unset variable apart from an empty one, so that TearDown can restore
    // either state.
    savedDir_ = dirVar != nullptr ? dirVar : "";
    hadDir_ = dirVar != nullptr;
    setenv("VLT_DIR", dir.path().c_str(), 1);
    euGetEnvironment(nullptr);
    messages_test::clearLocaleEnvironment();
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    nlInitMutex();
    logPath_ = dir.path() + "/error.log";
    errorLogFile.stream = fopen(logPath_.c_str(), "w+");
    ASSERT_NE(errorLogFile.stream, nullptr);
    errorLogFile.enabled = 1;
    gRC = GlobalRC::Instance();
    gRC->clearAllRC();
    // The options object comes last, once the environment, the message catalogue and the error log
    // it may use are set up; TearDown deletes it first for the same reason.
    make(CLBackup);
  }
  void TearDown() override {
    delete o;
    fclose(errorLogFile.stream);
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    gRC->clearAllRC();
    nlterm();
    destroyNlsGlobalObject();
    euFreeEnvironment(nullptr);
    if (hadDir_)
      setenv("VLT_DIR", savedDir_.c_str(), 1);
    else
      unsetenv("VLT_DIR");
  }
  // Replaces the fixture's options object, so a table-driven test can call it per case and start
  // from default values and sources. The first call deletes a null pointer, which does nothing.
  void make(int32_t type) {
    delete o;
    o = new clientOptions(type);
    ASSERT_NE(o->optGetShTabP(), nullptr);
    o->optEnvVarInit();
  }
  // The system options file with these lines in the stanza of server A.
  int readSys(const std::string& lines) {
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before optProcessOptions reads it. Opening it truncates, so a second call
    // replaces the earlier lines instead of adding to them.
    std::ofstream(dir.path() + "/vlt.sys") << "SERVERNAME a\n" << lines;
    optError* error = new_optError();
    char nameBuf[kOptPathSize] = "";
    int rc = o->optProcessOptions(optStoreSystem, nameBuf, 1, error);
    delete_optError(error);
    return rc;
  }
  // Calls optApplyServerOption directly, without the INCLEXCL redirection, so id must already be
  // the option's own. The text goes through a local buffer because the method takes a writable
  // pointer.
  int apply(int id, const char* value, int forced) {
    char text[kOptItemValueBufferSize];
    snprintf(text, sizeof text, "%s", value);
    return o->optApplyServerOption(id, text, forced);
  }
  uint8_t source(int id) {
    // Starts from a value other than 0, so that a lookup which wrote nothing would not pass for
    // "only the table default".
    uint8_t s = 0xEE;
    o->optGetSourceEntry(id, &s);
    return s;
  }
  std::string errorLog() {
    // The log is read back through a second stream, which would miss whatever stdio still holds in
    // its buffer.
    fflush(errorLogFile.stream);
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return log_capture::withoutStamps(s.str());
  }

  core_test::TempDir dir;
  clientOptions* o = nullptr;

 private:
  std::string savedDir_;
  bool hadDir_ = false;
  std::string logPath_;
};

// The unforced 7 is turned away with 418 before validation, so neither the value nor its source
// changes. The forced 9 skips that check.
TEST_F(ServerOptionSet, AnUnforcedValueYieldsToTheOptionsFileAndAForcedOneReplacesIt) {
  ASSERT_EQ(readSys(" RESOURCEUTILIZATION 5\n"), 0);
  ASSERT_EQ(o->resourceUtilization, 5);
  ASSERT_EQ(source(313), kOptSrcFile);

  EXPECT_EQ(apply(313, "7", 0), 418);
  EXPECT_EQ(o->resourceUtilization, 5);
  EXPECT_EQ(source(313), kOptSrcFile);

  EXPECT_EQ(apply(313, "9", 1), 0);
  EXPECT_EQ(o->resourceUtilization, 9);
  // The file's bit stays set beside the server's, so a later unforced value for this option would
  // again be answered with 418.
  EXPECT_EQ(source(313), kOptSrcFile | kOptSrcServerForced);
}

// Only the file, caller and editor bits count as local. A value left by an earlier server set
// therefore does not block the next one, while one from the command line or the editor does.
TEST_F(ServerOptionSet, AValueNoLocalSourceSetIsReplacedUnforced) {
  struct Case {
    const char* what;
    uint8_t localSource;  // 0: only the table default
    int rc;
  };
  const Case cases[] = {
      {"table default", 0, 0},
      {"an earlier server value", kOptSrcServer, 0},
      {"an earlier forced server value", kOptSrcServerForced, 0},
      {"the command line", kOptSrcAppl, 418},
      {"the option editor", kOptSrcEditor, 418},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(CLBackup);
    if (c.localSource != 0) {
      // The source is passed in explicitly, so one call can pose as the command line, the editor
      // or an earlier server set.
      ASSERT_EQ(o->optValidateOptionCL("4", "RESOURCEUTILIZATION", 0, 1, c.localSource), 0);
    }
    int before = o->resourceUtilization;
    EXPECT_EQ(apply(313, "7", 0), c.rc);
    EXPECT_EQ(o->resourceUtilization, c.rc == 0 ? 7 : before);
    if (c.rc == 0) {
      // Tests the bit and not the whole byte, since bits of an earlier source can remain set.
      EXPECT_NE(source(313) & kOptSrcServer, 0);
    }
  }
}

// Joins the names in list order with single blanks; a null list gives an empty string.
std::string domainNames(const DomainEntryList* list) {
  std::string names;
  for (; list != nullptr; list = list->next)
    names += std::string(names.empty() ? "" : " ") + list->name;
  return names;
}

// DOMAIN is in the always-forced list, so the local-source check is passed over even with the
// force flag at 0. The server's value is added behind the file's, and both source bits end up set.
TEST_F(ServerOptionSet, AlwaysForcedOptionsAreAppliedOverAFileValue) {
  ASSERT_EQ(readSys(" DOMAIN /home\n"), 0);
  ASSERT_EQ(source(167) & kOptSrcFile, kOptSrcFile);
  ASSERT_EQ(domainNames(o->domainList), "/home");
  EXPECT_EQ(apply(167, "/data", 0), 0);
  EXPECT_EQ(domainNames(o->domainList), "/home /data");
  EXPECT_EQ(source(167), kOptSrcFile | kOptSrcServer);
}

// The class check comes before the force flag is looked at, so both calls get 417 and no source is
// recorded.
TEST_F(ServerOptionSet, TheServerMayNotSetAnOptionOfClassZeroEvenForced) {
  int before = o->tcpPort;
  EXPECT_EQ(apply(367, "1600", 0), 417);
  EXPECT_EQ(apply(367, "1600", 1), 417);
  EXPECT_EQ(o->tcpPort, before);
  EXPECT_EQ(source(367), 0);
}

TEST_F(ServerOptionSet, AStatementFromTheServerCarriesTheServersOrigin) {
  // Cleared first so that the 1 expected below can only come from the apply call.
  o->ieSourceTag = 0;
  char value[] = "EXCLUDE.DIR /scratch";
  int id = ConvertInclExcl(222, value);
  ASSERT_EQ(id, 189);
  EXPECT_EQ(o->optApplyServerOption(id, value, 0), 0);
  EXPECT_EQ(o->ieSourceTag, 1u);
}

// The platform note is tested before the class and source checks: the option yields message 1832
// and result 0, even when forced.
TEST_F(ServerOptionSet, FileLevelTypeIsReportedAndIgnored) {
  EXPECT_EQ(apply(587, "DYNAMIC", 1), 0);
  EXPECT_EQ(messages_test::countCaptured("VLM1832I"), 1);
  EXPECT_EQ(messages_test::countCaptured("FILELEVELTYPE"), 1);
}

// The value is applied as "KEYWORD value", the keyword being the id's row:
// that keyword must name the same option again, or the server's value would
// land in another option.
TEST_F(ServerOptionSet, TheKeywordOfEveryOptionTheServerMaySetNamesThatOption) {
  optSharedTable* table = o->optGetShTabP();
  int checked = 0;
  for (const optSharedOptionTableEntry_t* k = optSharedOptionTable; k->id != 999; ++k) {
    if (k->keywordClass != kKwClassServer && !optAlwaysForceOpt(k->id)) continue;
    // Looked up by id, as optApplyServerOption does, because that row's keyword is the one put in
    // front of the value.
    const optSharedOptionTableEntry_t* row = table->optSTGetEntry(k->id);
    ASSERT_NE(row, nullptr) << k->keyword;
    EXPECT_EQ(o->optGetOptionId(row->keyword), k->id) << row->keyword;
    ++checked;
  }
  // Keeps the test from passing on an empty or almost wholly skipped table.
  EXPECT_GT(checked, 100);
}

TEST_F(ServerOptionSet, AnIdWithoutAKeywordIsRefused) {
  EXPECT_EQ(apply(998, "x", 1), 400);
  EXPECT_EQ(apply(0, "x", 1), 400);
}

// The validation runs for every program class; an option that the program
// does not take must still not reach its field.
TEST_F(ServerOptionSet, AnOptionOfAnotherProgramIsIgnored) {
  make(CLAdmin);
  int before = o->resourceUtilization;
  EXPECT_EQ(apply(313, "7", 1), 0);
  EXPECT_EQ(o->resourceUtilization, before);
}

// The refused text is logged as "KEYWORD value", and the field keeps its former value. The return
// code is checked to be 0 beforehand, so the 8 at the end stems from this one failure.
TEST_F(ServerOptionSet, AValueThatFailsValidationIsLoggedWithTheOptionAndRaisesTheReturnCode) {
  ASSERT_EQ(gRC->get(), 0);
  int before = o->resourceUtilization;
  EXPECT_EQ(apply(313, "500", 1), 400);
  EXPECT_EQ(o->resourceUtilization, before);
  std::string log = errorLog();
  EXPECT_NE(log.find("VLM2038W"), std::string::npos) << log;
  EXPECT_NE(log.find("RESOURCEUTILIZATION 500"), std::string::npos) << log;
  EXPECT_EQ(gRC->get(), 8);
}

// A guarded GENERATE is first validated and stored as 2, then set back to the former 1 and
// reported. PROMPT passes the same guard because it does not result in 2. The two encryption
// statements are refused before validation, so there is nothing to undo.
TEST_F(ServerOptionSet, TheEncryptionGuardUndoesAGeneratedKeyAndRefusesEncryptionStatements) {
  struct Case {
    const char* what;
    int disabled;
    int id;
    const char* value;
    int rc;
    int32_t encryptKey;  // afterwards; the default is SAVE (1)
    int refusals;        // messages 2227
  };
  const Case cases[] = {
      {"GENERATE, guarded", 1, 466, "GENERATE", 417, 1, 1},
      {"PROMPT, guarded", 1, 466, "PROMPT", 0, 0, 0},
      {"GENERATE, not guarded", 0, 466, "GENERATE", 0, 2, 0},
      {"INCLUDE.ENCRYPTION, guarded", 1, 469, "/secret/*", 417, 1, 1},
      {"EXCLUDE.ENCRYPTION, guarded", 1, 470, "/secret/*", 417, 1, 1},
      {"INCLUDE.ENCRYPTION, not guarded", 0, 469, "/secret/*", 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(CLBackup);
    messages_test::captured().clear();
    ASSERT_EQ(readSys(c.disabled ? " SRVOPTSETENCRYPTIONDISABLED YES\n" : ""), 0);
    ASSERT_EQ(o->encryptKey, 1);
    EXPECT_EQ(apply(c.id, c.value, 1), c.rc);
    EXPECT_EQ(o->encryptKey, c.encryptKey);
    EXPECT_EQ(messages_test::countCaptured("VLM2227W"), c.refusals);
    // Only this refusal happens after the value was stored, so only here must the source be put
    // back as well.
    if (c.id == 466 && c.rc == 417) {
      EXPECT_EQ(source(466), 0);  // still the default's
    }
  }
}

// A blank-led or empty value raises the flag of its pair: 309 and 308 the pre flag, 307 and 306
// the post flag. When disabled, the value is validated with store set to 0 and the flags are left
// alone, so the command field stays empty.
TEST_F(ServerOptionSet, ScheduleCommandsOfTheServerAreMarkedAndOnlyCheckedWhenDisabled) {
  struct Case {
    const char* what;
    int disabled;
    int id;
    const char* value;
    int32_t preFlag;
    int32_t postFlag;
    const char* preCommand;  // PRESCHEDULECMD afterwards
  };
  const Case cases[] = {
      // The validation strips the blank: the command is stored as well.
      {"a blank-led pre command", 0, 309, " /bin/true", 1, 0, "/bin/true"},
      {"a blank-led PRENSCHEDULECMD", 0, 308, " /bin/true", 1, 0, ""},  // a field of its own
      {"a blank-led post command", 0, 307, " /bin/true", 0, 1, ""},
      {"an empty POSTNSCHEDULECMD", 0, 306, "", 0, 1, ""},
      {"a command", 0, 309, "/bin/true", 0, 0, "/bin/true"},
      {"a command, disabled", 1, 309, "/bin/true", 0, 0, ""},
      {"a blank-led command, disabled", 1, 309, " /bin/true", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(CLBackup);
    ASSERT_EQ(readSys(c.disabled ? " SRVPREPOSTSCHEDDISABLED YES\n" : ""), 0);
    apply(c.id, c.value, 0);
    EXPECT_EQ(o->srvPreCmd, c.preFlag);
    EXPECT_EQ(o->srvPostCmd, c.postFlag);
    EXPECT_STREQ(o->preSchedCmd, c.preCommand);
  }
}

}  // namespace
