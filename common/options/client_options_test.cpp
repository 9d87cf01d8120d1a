// The options object: construction per program type, the error record,
// secrets in lines, validation through the readers' entry points, sources,
// the environment's file locations and the small helpers.
#include "common/options/client_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/core/common_startup.h"
#include "common/core/environment_table.h"
#include "common/messages/trace_classes.h"

namespace {

// An options object that goes away with the case.
struct Options {
  // The constructor gives no error back; a failed construction shows as a null optGetShTabP(), so
  // a case that may fail has to check that before it uses the object.
  explicit Options(int32_t type = CLBackup) : o(new clientOptions(type)) {}
  clientOptions* operator->() { return o.get(); }
  clientOptions& operator*() { return *o; }
  std::unique_ptr<clientOptions> o;
};

// Sets or clears environment variables for one case and re-reads the
// environment table; everything is put back afterwards.
class EnvCase : public ::testing::Test {
 protected:
  // Changes the process environment at once, but the environment table keeps its old content until
  // load() runs. A null value unsets the variable.
  void set(const char* name, const char* value) {
    // The old value is copied into a string before setenv or unsetenv runs, because the pointer
    // from getenv may not survive the change.
    saved_.push_back({name, getenv(name) != nullptr, getenv(name) ? getenv(name) : ""});
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Has to follow the last set() and come before optEnvVarInit, or the options object works from a
  // table read before the changes.
  void load() {
    euFreeEnvironment(nullptr);
    euGetEnvironment(nullptr);
  }
  void TearDown() override {
    // Undone newest first, so a name set twice ends at its first value: A changed to B and then C
    // saves A and B, and restoring B, then A, leaves A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
    // Drops the table built from this case's values, so it does not outlive the variables just put
    // back.
    euFreeEnvironment(nullptr);
  }

 private:
  struct Saved {
    std::string name;
    // Tells an unset variable from one set to empty text; value is "" for both, and TearDown must
    // unset the first but set the second.
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(OptionsObject, ProgramTypesTakeTheirClassAndTypesWithoutClassFail) {
  struct Case {
    int32_t type;
    uint16_t cls;
  } cases[] = {{CLBackup, 0x001}, {CLAdmin, 0x002},   {GUIBackup, 0x004},
               {ODBCDriver, 0x008}, {CLAPI, 0x040},   {CLSpaceMGT, 0x020},
               {DICAD, 0x080},    {DIWebClient, 0x100}, {DIJavaGUI, 0x200}};
  for (const Case& c : cases) {
    Options o(c.type);
    ASSERT_NE(o->optGetShTabP(), nullptr) << c.type;
    EXPECT_EQ(o->clientClass, c.cls) << c.type;
    // Starts at a value no case uses, so a getter that wrote nothing would be noticed.
    int32_t type = -1;
    EXPECT_EQ(o->optGetClientType(&type), 0);
    EXPECT_EQ(type, c.type);
  }
  // For these types the constructor leaves both the tables and the source array null, so nothing
  // that validates or reads sources may be called on such an object.
  for (int32_t type : {JBBDaemon, UtlAppl, CLUtlAppl, GUIUtlAppl}) {
    Options o(type);
    EXPECT_EQ(o->optGetShTabP(), nullptr) << type;
    EXPECT_EQ(o->optSource, nullptr);
  }
  Options o;
  // A refused type leaves the current one in place; an accepted one, as DICAD below, moves
  // clientClass along with it.
  EXPECT_EQ(o->optSetClientType(UtlAppl), 109);
  EXPECT_EQ(o->clientType, CLBackup);
  EXPECT_EQ(o->optSetClientType(DICAD), 0);
  EXPECT_EQ(o->clientClass, 0x080);
}

TEST(OptionsObject, DefaultsOutsideTheTable) {
  Options backup;
  EXPECT_EQ(backup->tcpPort, 1500);
  EXPECT_STREQ(backup->errorLogRetentionDisp, "D");
  EXPECT_STREQ(backup->schedLogRetentionDisp, "D");
  EXPECT_EQ(backup->errorLogRetention, 10000);
  EXPECT_EQ(backup->implicitLocal, 1);
  EXPECT_EQ(backup->imageGapUnit, 1);
  // The expected default depends on the effective user running the test: 3 for root, 1 for
  // everyone else.
  EXPECT_EQ(backup->lanFreeCommMethod, geteuid() == 0 ? 3 : 1);
  EXPECT_EQ(backup->validMode, kOptModeUserFile);
  EXPECT_EQ(backup->currentSource, kOptSrcNone);
  EXPECT_NE(backup->inclExcl, nullptr);
  EXPECT_STREQ(backup->language, "vltclientV3.cat");
  EXPECT_EQ(backup->encryptKey, 1);
  EXPECT_EQ(backup->passwordAccess, 0);

  // These two defaults vary with the program type: encryptKey is 1 for CLBackup and 3 for CLAPI,
  // passwordAccess 0 for CLBackup and 1 for CLSpaceMGT.
  Options api(CLAPI);
  EXPECT_EQ(api->encryptKey, 3);
  Options hsm(CLSpaceMGT);
  EXPECT_EQ(hsm->passwordAccess, 1);
}

TEST(OptionsObject, ErrorRecordCarriesItsOperations) {
  optError* error = new_optError();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->newError, new_optError);
  EXPECT_EQ(error->deleteError, delete_optError);
  EXPECT_EQ(error->reset, optErrorReset);
  EXPECT_EQ(error->log, optErrorLog);
  // Dirties the text and the result so that the reset has something to clear. The reset must also
  // put the four operations back after zeroing, since the calls below go through those pointers.
  strcpy(error->line, "TCPPORT x");
  error->rc = 400;
  error->reset(error);
  EXPECT_STREQ(error->line, "");
  EXPECT_EQ(error->rc, 0u);
  EXPECT_EQ(error->deleteError, delete_optError);
  error->log(error);
  error->deleteError(error);
  delete_optError(nullptr);
}

TEST(OptionsObject, SecretValuesAreMaskedInLines) {
  // Leading blanks and the keyword as typed are kept, and everything after it becomes one blank
  // and "****", even when there is no value. An abbreviation such as "pas" counts as the keyword,
  // but PASSWORDACCESS does not, so a match on the first letters is not enough.
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {"PASSWORD secret", "PASSWORD ****"},
      {"  pas   s3cr3t  ", "  pas ****"},
      {"vmcpw a b c", "vmcpw ****"},
      {"ICATPASSWORD \"x y\"", "ICATPASSWORD ****"},
      {"PASSWORD", "PASSWORD ****"},
      {"PASSWORDACCESS generate", "PASSWORDACCESS generate"},
      {"TCPPORT 1500", "TCPPORT 1500"},
      {"* PASSWORD in a comment", "* PASSWORD in a comment"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    optMaskSecretLine(c.line, out, sizeof out);
    EXPECT_STREQ(out, c.shown) << c.line;
  }
  // Four bytes leave room for three characters and the terminator, so an ordinary line is cut to
  // "TCP".
  char small[4];
  optMaskSecretLine("TCPPORT 1500", small, sizeof small);
  EXPECT_STREQ(small, "TCP");
  EXPECT_TRUE(optIsSecretOption(302));
  EXPECT_TRUE(optIsSecretOption(759));
  EXPECT_TRUE(optIsSecretOption(732));
  EXPECT_FALSE(optIsSecretOption(303));
}

TEST(OptionsObject, ValidationRefusesNamesThatAreNoOption) {
  Options o;
  // With the default user file mode TCPPORT would be passed over with result 0 and the port left
  // unchanged, so the last check here needs the wider mode.
  o->validMode = kOptModeAny;
  EXPECT_EQ(o->optValidateOption("1", "", 0, 1, kOptSrcAppl), 400);
  EXPECT_EQ(o->optValidateOption("1", nullptr, 0, 1, kOptSrcAppl), 400);
  EXPECT_EQ(o->optValidateOption("1", "NOSUCHOPTION", 0, 1, kOptSrcAppl), 400);
  EXPECT_EQ(o->optValidateOption("1", "PP", 0, 1, kOptSrcAppl), 400);  // a command parameter
  EXPECT_EQ(o->optValidateOption("1600", "tcpp", 0, 1, kOptSrcAppl), 0);  // any case
  EXPECT_EQ(o->tcpPort, 1600);
}

TEST(OptionsObject, StoringMarksTheSourceAndCheckingChangesNothing) {
  Options o;
  // A filler that differs from the expected 0, so the check below proves the byte was written.
  // Note that this getter returns 1 for success, unlike the validation calls, which return 0.
  uint8_t source = 0xEE;
  EXPECT_EQ(o->optGetSourceEntry(367, &source), 1);
  EXPECT_EQ(source, 0);
  // Store 0 checks the value without keeping it: the port stays 1500 and no source is marked.
  // Store 1 below does both.
  EXPECT_EQ(o->optValidateOptionCL("1700", "TCPPORT", 0, 0, kOptSrcAppl), 0);
  EXPECT_EQ(o->tcpPort, 1500);
  o->optGetSourceEntry(367, &source);
  EXPECT_EQ(source, 0);

  EXPECT_EQ(o->optValidateOptionCL("1700", "TCPPORT", 0, 1, kOptSrcFile), 0);
  EXPECT_EQ(o->optValidateOptionCL("1701", "TCPPORT", 0, 1, kOptSrcServerForced), 0);
  EXPECT_EQ(o->tcpPort, 1701);
  o->optGetSourceEntry(367, &source);
  // 0x05 holds the file bit 0x01 and the server-forced bit 0x04; optIsOptServerForced looks at the
  // latter.
  EXPECT_EQ(source, 0x05);
  int forced = 0;
  EXPECT_EQ(o->optIsOptServerForced(367, &forced), 0);
  EXPECT_EQ(forced, 1);
  EXPECT_EQ(o->optIsOptServerForced(348, &forced), 0);
  EXPECT_EQ(forced, 0);
  // 999 is the first id out of range, and the two getters report it differently: 400 here, but 0
  // from optGetSourceEntry, which leaves the caller's byte at 0x77.
  EXPECT_EQ(o->optIsOptServerForced(999, &forced), 400);
  source = 0x77;
  EXPECT_EQ(o->optGetSourceEntry(999, &source), 0);
  EXPECT_EQ(source, 0x77);
}

TEST(OptionsObject, CommandLineModeIsRestoredAndTheUserFileModeRefusesSystemOptions) {
  Options o;
  EXPECT_EQ(o->validMode, kOptModeUserFile);
  // TCPPORT belongs in the system options file: in the user file's mode it
  // is refused with 429, which the readers report and pass over.
  EXPECT_EQ(o->optValidateOption("1600", "TCPPORT", 3, 1, kOptSrcFile), 0);
  // The result 0 above does not mean the value was stored; the unchanged port is what shows the
  // refusal.
  EXPECT_EQ(o->tcpPort, 1500);
  EXPECT_EQ(o->optValidateOptionCL("1600", "TCPPORT", 0, 1, kOptSrcAppl), 0);
  EXPECT_EQ(o->tcpPort, 1600);
  // If the command line's mode stayed in force, later lines of a user options file could set
  // options that belong in the system file.
  EXPECT_EQ(o->validMode, kOptModeUserFile);
}

TEST(OptionsObject, OptionStringsAndAnyContext) {
  Options admin(CLAdmin);
  // COMPRESSION is not an option of the administrative client: ignored.
  EXPECT_EQ(admin->optValidateOptionStr("COMPRESSION yes", 1, kOptSrcAppl), 0);
  // An option of another program also gives 0, so a caller cannot tell "ignored" from "stored" by
  // the result.
  EXPECT_EQ(admin->compression, 0);
  // The same option is accepted here because class and mode are widened for this one call. The
  // extra blanks before and after the value do not become part of it.
  EXPECT_EQ(admin->optValidateAnyOptionStr("COMPRESSION   yes  ", 1, kOptSrcAppl), 0);
  EXPECT_EQ(admin->compression, 1);
  // Both must be back afterwards, or the next ordinary call would accept options that this program
  // does not have.
  EXPECT_EQ(admin->validMode, kOptModeUserFile);
  EXPECT_EQ(admin->clientClass, kOptClassCLAdmin);
  EXPECT_EQ(admin->optValidateAnyOptionStr(L"TCPPORT 1777", 1, kOptSrcAppl), 0);
  EXPECT_EQ(admin->tcpPort, 1777);
  // A string of blanks holds no name token, so it fails as an unknown option does.
  EXPECT_EQ(admin->optValidateOptionStr("   ", 1, kOptSrcAppl), 400);
  EXPECT_EQ(admin->optValidateAnyOptionStr("TCPPORT", 1, kOptSrcAppl), 400);  // empty value
}

TEST(OptionsObject, ValuesFixedBeforeTheFilesAreNotOverwritten) {
  Options o;
  o->validMode = kOptModeAny;
  // The name is written straight into the field, as a value found ahead of the files; the flag set
  // next is what protects it.
  strcpy(o->serverName, "FRONT");
  o->optSetPreparsedServerName();
  EXPECT_EQ(o->optValidateOption("OTHER", "SERVERNAME", 1, 1, kOptSrcFile), 0);
  EXPECT_STREQ(o->serverName, "FRONT");
  uint8_t source = 0;
  o->optGetSourceEntry(348, &source);
  // A value that is passed over leaves no source mark either, so the source byte does not claim
  // that the file set the name.
  EXPECT_EQ(source, 0);

  // No preparsed flag is set for this one: an optFile that already holds a name is enough to keep
  // the later value out.
  strcpy(o->optFile, "/first.opt");
  EXPECT_EQ(o->optValidateOption("/second.opt", "OPTFILE", 1, 1, kOptSrcFile), 0);
  EXPECT_STREQ(o->optFile, "/first.opt");
}

TEST(OptionsObject, CommandLineCompressionIsOnlyCheckedByALaterFile) {
  Options o;
  EXPECT_EQ(o->optValidateOptionCL("no", "COMPRESSION", 0, 1, kOptSrcAppl), 0);
  // Switches from the command line to the state of a system options file reader; the earlier "no"
  // is recognised by the source it left behind.
  o->validMode = kOptModeSysFile;
  o->currentSource = kOptSrcFile;
  EXPECT_EQ(o->optValidateOption("yes", "COMPRESSION", 4, 1, kOptSrcFile), 0);
  EXPECT_EQ(o->compression, 0);
  // The file's value is still validated although it would not be stored, so a bad one is reported
  // as usual.
  EXPECT_EQ(o->optValidateOption("maybe", "COMPRESSION", 4, 1, kOptSrcFile), 400);

  // Not for another program, and not when the command line did not set it.
  Options gui(GUIBackup);
  gui->validMode = kOptModeSysFile;
  gui->currentSource = kOptSrcFile;
  // The same steps as above, but for GUIBackup the file's "yes" replaces the command line's "no",
  // giving 1 instead of 0.
  EXPECT_EQ(gui->optValidateOptionCL("no", "COMPRESSION", 0, 1, kOptSrcAppl), 0);
  EXPECT_EQ(gui->optValidateOption("yes", "COMPRESSION", 4, 1, kOptSrcFile), 0);
  EXPECT_EQ(gui->compression, 1);
}

TEST(OptionsObject, FollowUpsOfStoredOptions) {
  Options o;
  o->validMode = kOptModeAny;
  EXPECT_EQ(o->optValidateOption("yes", "SSL", 0, 1, kOptSrcAppl), 400);
  // The same value passes with store 0 on the next line, so the refusal belongs to storing it and
  // not to its syntax.
  EXPECT_EQ(o->optValidateOption("50", "SNAPSHOTCACHESIZE", 0, 1, kOptSrcAppl), 400);
  EXPECT_EQ(o->optValidateOption("50", "SNAPSHOTCACHESIZE", 0, 0, kOptSrcAppl), 0);

  // The suffix, in either case, selects the unit: k is 1, m is 2, g is 3. Without a suffix the
  // unit is 1 again, not what the previous value left: "77" follows "1g" and takes the unit from 3
  // back to 1.
  struct Gap {
    const char* value;
    int unit;
  } gaps[] = {{"32k", 1}, {"1M", 2}, {"1g", 3}, {"77", 1}};
  for (const Gap& g : gaps) {
    // Cleared on each pass, so the flag seen afterwards was set by this value and not by an
    // earlier one.
    o->imageGapSizeGiven = 0;
    EXPECT_EQ(o->optValidateOption(g.value, "IMAGEGAPSIZE", 0, 1, kOptSrcAppl), 0) << g.value;
    EXPECT_EQ(o->imageGapUnit, g.unit) << g.value;
    EXPECT_EQ(o->imageGapSizeGiven, 1);
  }

  o->optSetPreparsedSchLogName();
  // Marking the schedule log name must not mark the audit log name as well; that flag is set by
  // storing AUDITLOGNAME below.
  EXPECT_EQ(o->preparsedAudLogName, 0);
  EXPECT_EQ(o->optValidateOption("/var/log/a.log", "AUDITLOGNAME", 0, 1, kOptSrcAppl), 0);
  EXPECT_EQ(o->preparsedAudLogName, 1);

  // A virtual node name turns saved passwords into prompts.
  o->virtualNodeName = 1;
  // Both start non-zero so that the change is visible. The option stored next has nothing to do
  // with passwords: storing it is enough to trigger the adjustment.
  o->passwordAccess = 1;
  o->encryptKey = 1;
  EXPECT_EQ(o->optValidateOption("1600", "TCPPORT", 0, 1, kOptSrcAppl), 0);
  EXPECT_EQ(o->passwordAccess, 0);
  EXPECT_EQ(o->encryptKey, 0);
}

TEST(OptionsObject, AdminPostProcessingTakesTheAdminPort) {
  Options o(CLAdmin);
  EXPECT_EQ(o->optPostProcessAdminOptions(), 0);
  // An admin port of 0 counts as not given, so the port keeps its default.
  EXPECT_EQ(o->tcpPort, 1500);
  o->tcpAdminPort = 1505;
  EXPECT_EQ(o->optPostProcessAdminOptions(), 0);
  EXPECT_EQ(o->tcpPort, 1505);
}

TEST(OptionsObject, AuditLoggingAndBlinkcopyManager) {
  Options o;
  EXPECT_FALSE(o->optIsAuditLoggingEnabled());
  // Any non-zero value counts as enabled and basic, while full needs exactly 4; with 4, basic is
  // therefore true as well.
  o->auditLogging = 1;
  EXPECT_TRUE(o->optIsAuditLoggingEnabled());
  EXPECT_TRUE(o->optIsAuditLoggingBasic());
  EXPECT_FALSE(o->optIsAuditLoggingFull());
  o->auditLogging = 4;
  EXPECT_TRUE(o->optIsAuditLoggingFull());

  // Both conditions must hold: the address matches in any case, and the program type is one that
  // may be a manager. CLBackup and GUIBackup are refused even with the right address.
  struct Case {
    int32_t type;
    const char* address;
    bool manager;
  } cases[] = {{CLAdmin, "blinkcopymanager", true}, {CLAPI, "BLINKCOPYMANAGER", true},
               {DICAD, "BlinkCopyManager", true},   {DIWebClient, "BLINKCOPYMANAGER", true},
               {CLBackup, "BLINKCOPYMANAGER", false}, {GUIBackup, "BLINKCOPYMANAGER", false},
               {CLAdmin, "server1", false}};
  for (const Case& c : cases) {
    Options x(c.type);
    strcpy(x->tcpServerAddress, c.address);
    EXPECT_EQ(x->optIsBlinkcopyManager(), c.manager) << c.type << " " << c.address;
  }
}

TEST(OptionsObject, LanguageTable) {
  struct Case {
    const char* token;
    int useDefault;
    int rc;
    const char* abbrev;
  } cases[] = {{"german", 0, 0, "deu"},   {"DEU", 0, 0, "deu"},   {"AmEng", 0, 0, "enu"},
               {"bportuguese", 0, 0, "ptb"}, {"rus", 0, 0, "rus"}, {"klingon", 0, 400, "---"},
               {"klingon", 1, 0, "enu"}};
  for (const Case& c : cases) {
    // The filler shows that a failed lookup without default leaves the buffer untouched, while the
    // same unknown name with useDefault gives "enu" and result 0.
    char abbrev[27] = "---";
    EXPECT_EQ(optLangToken2Abbrev(c.token, abbrev, c.useDefault), c.rc) << c.token;
    EXPECT_STREQ(abbrev, c.abbrev) << c.token;
  }
  char abbrev[27] = "x";
  EXPECT_EQ(optLangToken2Abbrev(nullptr, abbrev, 1), 109);
  EXPECT_EQ(optLangAbbrev2Radio(nullptr, 1), 109);
  EXPECT_EQ(optLangAbbrev2Radio(abbrev, 0), 0);
  EXPECT_STREQ(abbrev, "x");
  // Only the length is looked at: "x" has one character and becomes the default, "fra" has three
  // and stays. With flag 0, as above, even "x" is left alone.
  EXPECT_EQ(optLangAbbrev2Radio(abbrev, 1), 0);
  EXPECT_STREQ(abbrev, "enu");
  strcpy(abbrev, "fra");
  EXPECT_EQ(optLangAbbrev2Radio(abbrev, 1), 0);
  EXPECT_STREQ(abbrev, "fra");
}

TEST(OptionsObject, FullNames) {
  // One separator stands between the parts whether or not the directory ends in it, and an empty
  // or null directory adds none, so the name stays relative.
  struct Case {
    const char* dir;
    const char* name;
    const char* full;
  } cases[] = {{"/opt/x", "vlt.opt", "/opt/x/vlt.opt"},
               {"/opt/x/", "vlt.opt", "/opt/x/vlt.opt"},
               {"", "vlt.opt", "vlt.opt"},
               {nullptr, "vlt.opt", "vlt.opt"},
               {"/", "a", "/a"}};
  for (const Case& c : cases) {
    char out[64];
    optBuildFullName(c.dir, c.name, '/', out, sizeof out);
    EXPECT_STREQ(out, c.full);
  }
  // Eight bytes hold seven characters and the terminator, so "/opt/longer/name" is cut inside the
  // directory part, with nothing to tell the caller.
  char small[8];
  optBuildFullName("/opt/longer", "name", '/', small, sizeof small);
  EXPECT_STREQ(small, "/opt/lo");
}

using OptionEnvironment = EnvCase;

TEST_F(OptionEnvironment, LocationsComeFromTheEnvironment) {
  set("VLT_DIR", "/inst/dir/");
  set("VLT_LOG", "/logs/");
  set("VLT_CONFIG", nullptr);
  set("PWD", "/work");
  load();
  Options o;
  ASSERT_EQ(o->optEnvVarInit(), 0);
  // The trailing slash of both variables is dropped, so the names built from them below hold
  // single separators.
  EXPECT_STREQ(o->dsDir, "/inst/dir");
  EXPECT_STREQ(o->logDir, "/logs");
  EXPECT_STREQ(o->envLogDir, "/logs");
  EXPECT_STREQ(o->language, "/inst/dir/vltclientv3.cat");
  // VLT_LOG wins over PWD: no log name is placed under "/work".
  EXPECT_STREQ(o->errorLogName, "/logs/vlterror.log");
  EXPECT_STREQ(o->schedLogName, "/logs/vltsched.log");
  EXPECT_STREQ(o->auditLogName, "/logs/vltaudit.log");
}

TEST_F(OptionEnvironment, WithoutALogDirectoryLogsGoToPwd) {
  set("VLT_DIR", nullptr);
  set("VLT_LOG", nullptr);
  set("PWD", "/work/here");
  load();
  Options o;
  // The flag keeps the name stored next from being replaced by a default, while the schedule log
  // below, which has no flag, gets one.
  o->optSetPreparsedErrLogName();
  strcpy(o->errorLogName, "/mine.log");
  ASSERT_EQ(o->optEnvVarInit(), 0);
  EXPECT_STREQ(o->dsDir, "/opt/morvane/kvd/client/ba/bin");
  // The fallback to PWD goes into the log names alone; logDir itself stays empty, so it cannot be
  // used to find where the logs are.
  EXPECT_STREQ(o->logDir, "");
  EXPECT_STREQ(o->errorLogName, "/mine.log");
  EXPECT_STREQ(o->schedLogName, "/work/here/vltsched.log");
}

TEST_F(OptionEnvironment, TheApiTakesItsOwnVariablesAndOnlyTheErrorLog) {
  set("VLTI_DIR", "/api/dir");
  set("VLTI_LOG", "/api/logs");
  set("VLTI_CONFIG", "/api/vlt.opt");
  set("VLT_LOG", "/not/this");
  load();
  Options api(CLAPI);
  // A bare name set beforehand is kept and placed in the log directory, becoming
  // "/api/logs/my.log", although no preparsed flag is set.
  strcpy(api->errorLogName, "my.log");
  ASSERT_EQ(api->optEnvVarInit(), 0);
  EXPECT_STREQ(api->dsDir, "/api/dir");
  EXPECT_STREQ(api->logDir, "/api/logs");
  EXPECT_STREQ(api->optFileName, "/api/vlt.opt");
  EXPECT_STREQ(api->errorLogName, "/api/logs/my.log");
  // For this program type the schedule log gets no default name, so an empty name is the normal
  // state here.
  EXPECT_STREQ(api->schedLogName, "");

  // A second object without a preset name shows the API's own default, which differs from the
  // "vlterror.log" of the backup client.
  Options fresh(CLAPI);
  fresh->optEnvVarInit();
  EXPECT_STREQ(fresh->errorLogName, "/api/logs/wqierror.log");
}

}  // namespace
