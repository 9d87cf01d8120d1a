// Reading option files: the user options file, the system options file and
// its stanzas, the two prescans, post-processing, the USERS/GROUPS check and
// the language of a user options file. Fixtures are small files in each
// case's own directory; the environment is put back after every case.
#include "common/options/option_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/environment_table.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_subsystem.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/process.h"

namespace {

using namespace options;

// SetUp clears these six and TearDown puts them back, so the settings of the shell that starts the
// tests cannot reach a case.
constexpr const char* kEnvNames[] = {"VLT_DIR", "VLT_CONFIG", "VLT_LOG", "VLTI_DIR",
                                     "VLTI_CONFIG", "VLTI_LOG"};

// Gives each case a directory of its own as VLT_DIR, a message catalog whose output is captured, a
// backup client's options object and an error record. Cases write vlt.opt or vlt.sys there and
// read them through the same entry point as the programs.
class OptionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kEnvNames) {
      const char* v = getenv(name);
      // Whether the variable existed is kept apart from its text, since an empty variable and a
      // missing one have to be restored differently.
      saved_.push_back({name, v != nullptr ? std::string(v) : std::string(), v != nullptr});
      unsetenv(name);
    }
    setenv("VLT_DIR", dir.path().c_str(), 1);
    // The table is filled after VLT_DIR is set; the options object made further down takes its
    // settings from the environment.
    euGetEnvironment(nullptr);
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    make(CLBackup);
    error = new_optError();
    ASSERT_NE(error, nullptr);
  }
  // The options object goes before the message system and the environment table that it was set up
  // with. The variables are put back once the table has been freed.
  void TearDown() override {
    delete_optError(error);
    delete o;
    nlterm();
    destroyNlsGlobalObject();
    euFreeEnvironment(nullptr);
    for (const Saved& s : saved_) {
      if (s.had)
        setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        unsetenv(s.name.c_str());
    }
    // These hooks outlive the options object, so a case that sets one must not leave it to the
    // next.
    setSystemExcludeSource(nullptr);
    setExclusionObserver(nullptr);
  }
  // Replaces the object, so a case can start from fresh values or as another client type. The
  // error record, the captured messages and the files stay.
  void make(int32_t type) {
    delete o;
    o = new clientOptions(type);
    ASSERT_NE(o->optGetShTabP(), nullptr);
    o->optEnvVarInit();
  }
  // Needed after a setenv in the middle of a case: the table keeps what it read before. A new
  // object is then needed as well, to take up the new values.
  void reloadEnvironment() {
    euFreeEnvironment(nullptr);
    euGetEnvironment(nullptr);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // An empty name makes the opener look for the default vlt.opt. nameBuf afterwards holds the name
  // that was used, which some cases check or pass on.
  int readUser(const std::string& name = "", int skip = 0) {
    strcpy(nameBuf, name.c_str());
    return o->optProcessOptions(optStoreUser, nameBuf, 1, error, skip);
  }
  // Writes the file and reads it under its default name. The object is kept between calls, so a
  // server name chosen by one reading selects the stanza of the next.
  int readSys(const std::string& text, int skip = 0) {
    std::string path = write("vlt.sys", text);
    nameBuf[0] = '\0';
    return o->optProcessOptions(optStoreSystem, nameBuf, 1, error, skip);
  }

  struct Saved {
    std::string name;
    std::string value;
    bool had;
  };
  std::vector<Saved> saved_;
  core_test::TempDir dir;
  clientOptions* o = nullptr;
  optError* error = nullptr;
  char nameBuf[kOptPathSize] = "";
};

// ---- the user options file -------------------------------------------------------

TEST_F(OptionFiles, MissingUserFileIsAnErrorOnlyWhenNamed) {
  // The missing default file is no error, yet both name fields are filled with the path that was
  // tried.
  EXPECT_EQ(readUser(), 0);
  EXPECT_EQ(std::string(nameBuf), dir.path() + "/vlt.opt");
  EXPECT_EQ(std::string(o->optFileName), dir.path() + "/vlt.opt");

  std::string missing = dir.path() + "/missing.opt";
  EXPECT_EQ(readUser(missing), 406);
  EXPECT_EQ(std::string(error->fileName), missing);
  EXPECT_EQ(error->rc, 406u);

  // A file named by VLT_CONFIG counts as asked for, though the caller passes an empty name.
  setenv("VLT_CONFIG", missing.c_str(), 1);
  reloadEnvironment();
  make(CLBackup);
  EXPECT_EQ(readUser(), 406);
  EXPECT_EQ(std::string(nameBuf), missing);
}

TEST_F(OptionFiles, UserFileIsReadAndAnOptionOfAnotherFileIsReportedAndPassedOver) {
  // Covers a comment, an empty line, a line of white space, mixed case, an abbreviated keyword and
  // a CR before the LF. TCPSERVERADDRESS belongs to the system file, so it is reported with line
  // number 5 and the reading goes on.
  std::string path = write("vlt.opt",
                           "* a comment\n"
                           "\n"
                           "   \t\n"
                           "SERVERNAME  alpha\n"
                           "tcpserveraddress host.example\n"
                           "SCROLLL 20\r\n"
                           "SUBDIR yes\n");
  EXPECT_EQ(readUser(), 0);
  EXPECT_STREQ(o->serverName, "ALPHA");
  EXPECT_EQ(o->scrollLines, 20);
  EXPECT_EQ(o->subdir, 1);
  EXPECT_STREQ(o->tcpServerAddress, "");  // a system options file option
  EXPECT_EQ(messages_test::countCaptured("VLM1691W"), 1);
  EXPECT_EQ(messages_test::countCaptured("TCPSERVERADDRESS"), 1);
  EXPECT_EQ(messages_test::countCaptured(path + ", line 5"), 1);
  EXPECT_EQ(std::string(o->optFile), path);  // OPTFILE takes the file read
  uint8_t source = 0;
  o->optGetSourceEntry(356, &source);
  EXPECT_EQ(source, kOptSrcFile);
}

TEST_F(OptionFiles, FirstBadLineEndsTheReadingAndFillsTheRecord) {
  write("vlt.opt", "SCROLLLINES 10\nSUBDIR maybe\nSCROLLLINES 30\n");
  EXPECT_EQ(readUser(), 400);
  EXPECT_EQ(o->scrollLines, 10);  // values before the failing line remain
  EXPECT_STREQ(error->optionName, "SUBDIR");
  EXPECT_STREQ(error->line, "SUBDIR maybe");
  EXPECT_EQ(error->lineNumber, 2u);
  EXPECT_EQ(error->rc, 400u);
  EXPECT_EQ(std::string(error->fileName), dir.path() + "/vlt.opt");
}

TEST_F(OptionFiles, ARefusedLineEndsTheReadingWithItsOwnNumber) {
  // The star and 3583 letters fill exactly the 3584 bytes a line may have. A reader that cut the
  // line there would take the rest, SCROLLLINES 30, for a line of its own and set 30.
  const std::string longComment = "*" + std::string(3583, 'x') + " SCROLLLINES 30";
  struct Case {
    const char* what;
    bool system;
    std::string text;
    const char* message;
    uint32_t line;
  };
  // The NUL case gives its length of 31, as the string would otherwise end at the NUL. Its literal
  // is split because the digit after \0 would be read as part of the escape.
  const std::vector<Case> cases = {
      {"a comment longer than the limit", false,
       "SCROLLLINES 10\n" + longComment + "\nSCROLLLINES 40\n", "VLM1692E", 2},
      {"a NUL byte in a value", false, std::string("SCROLLLINES 10\nSCROLLLINES 3\0" "0\n", 31),
       "VLM1693E", 2},
      {"a long line in the stanza of the system file", true,
       "SERVERNAME alpha\n  SCROLLLINES 10\n" + longComment + "\n", "VLM1692E", 3},
      {"a long line before the first stanza", true, longComment + "\nSERVERNAME alpha\n",
       "VLM1692E", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(CLBackup);
    messages_test::captured().clear();
    // The record is reused by each case, so the line number and name of the last one must not be
    // mistaken for new ones.
    error->reset(error);
    std::string path = dir.path() + (c.system ? "/vlt.sys" : "/vlt.opt");
    int rc;
    if (c.system) {
      rc = readSys(c.text);
    } else {
      write("vlt.opt", c.text);
      rc = readUser();
    }
    EXPECT_EQ(rc, 400);
    EXPECT_EQ(error->lineNumber, c.line);
    EXPECT_EQ(std::string(error->fileName), path);
    EXPECT_EQ(messages_test::countCaptured(std::string(c.message) + " The line " +
                                           std::to_string(c.line) + " of the file " + path),
              1);
    // Nothing of the refused line or after it was taken.
    EXPECT_NE(o->scrollLines, 30);
    // 40 stands on the line after the refused one, so it shows that the reading really ended
    // there.
    EXPECT_NE(o->scrollLines, 40);
  }
}

TEST_F(OptionFiles, AnOptionsFileThatIsNotARegularFileCannotBeRead) {
  std::string fifo = dir.path() + "/fifo.opt";
  // A FIFO exists but is not a regular file, which is what sets 401 apart from the 406 of a
  // missing file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readUser(fifo), 401);
  EXPECT_EQ(std::string(error->fileName), fifo);
  EXPECT_EQ(error->rc, 401u);
  // nameBuf still holds the FIFO's name from readUser. Each of the two files is opened by a full
  // reading and by a prescan, so each is reported twice.
  EXPECT_EQ(o->optPrescanTrOpt(nameBuf, error), 401);
  ASSERT_EQ(mkfifo((dir.path() + "/vlt.sys").c_str(), 0600), 0);
  nameBuf[0] = '\0';
  EXPECT_EQ(o->optProcessOptions(optStoreSystem, nameBuf, 1, error, 0), 401);
  EXPECT_EQ(o->optPrescanSysOptFile(error), 401);
  EXPECT_EQ(messages_test::countCaptured("VLM1694E The file " + fifo), 2);
  EXPECT_EQ(messages_test::countCaptured("VLM1694E The file " + dir.path() + "/vlt.sys"), 2);
}

TEST_F(OptionFiles, SecretsNeverReachTheRecord) {
  // The quote is not closed, so the value is refused and the line lands in the error record, where
  // it has to be masked.
  write("vlt.opt", "PASSWORD \"s3cr3t\n");
  o->validMode = kOptModeAny;
  EXPECT_NE(readUser(), 0);
  EXPECT_STREQ(error->optionName, "PASSWORD");
  EXPECT_STREQ(error->line, "PASSWORD ****");
  EXPECT_EQ(std::string(error->line).find("s3cr3t"), std::string::npos);
  // Nor from a password line that is refused for its length.
  write("vlt.opt", "PASSWORD " + std::string(4000, 's') + "\n");
  EXPECT_EQ(readUser(), 400);
  EXPECT_STREQ(error->line, "PASSWORD ****");
}

// Buffers the options wiped before releasing them, seen through the wipe
// seam: each one's size and whether all of it was zero at that moment.
struct Wiped {
  size_t size;
  bool zero;
};
std::vector<Wiped>& wiped() {
  static std::vector<Wiped> seen;
  return seen;
}
// The buffer is examined during the call, since it may be gone once the observer returns; only its
// size and the finding are kept.
void recordWipe(const void* buffer, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  wiped().push_back({size, std::all_of(p, p + size, [](unsigned char c) { return c == 0; })});
}
// How many zeroed buffers of the size were seen.
size_t wipedOfSize(size_t size) {
  return static_cast<size_t>(std::count_if(wiped().begin(), wiped().end(), [&](const Wiped& w) {
    return w.size == size && w.zero;
  }));
}

// Adds the wipe observer to the fixture. It is set after the common SetUp and removed before the
// common TearDown, so wipes of the fixture's own setting up and clearing away are not recorded.
class OptionSecrets : public OptionFiles {
 protected:
  void SetUp() override {
    OptionFiles::SetUp();
    wiped().clear();
    optSetWipeObserver(recordWipe);
  }
  void TearDown() override {
    optSetWipeObserver(nullptr);
    OptionFiles::TearDown();
  }
};

const char kSecret[] = "AVeryLongSecretOfTheNode";

TEST_F(OptionSecrets, TheValueCopiesOfAValidatedPasswordAreWipedBeforeRelease) {
  // The extra blanks around the secret make the stripped copies shorter than what stood after the
  // keyword. sizeof kSecret is 25, the 24 characters and the terminator, and two buffers of just
  // that size are expected.
  std::string line = std::string("PASSWORD   ") + kSecret + "  ";
  ASSERT_EQ(o->optValidateAnyOptionStr(line.c_str(), 1, kOptSrcAppl), 0);
  EXPECT_STRCASEEQ(o->password, kSecret);  // stored before the copies went
  // The string form's copy of the value and the validation's stripped copy.
  EXPECT_EQ(wipedOfSize(sizeof kSecret), 2u);
  for (const Wiped& w : wiped()) EXPECT_TRUE(w.zero) << w.size;
}

TEST_F(OptionSecrets, ALineBufferThatHeldAPasswordIsWipedWhenTheReaderIsDone) {
  // The shorter line after the secret leaves its end in the buffer.
  struct Case {
    const char* keyword;
    std::string file;
  };
  // In the first two cases a shorter TCPPORT line follows the secret, so the flag has to outlast
  // the line that set it. The others end with the secret and cover further secret keywords.
  const Case cases[] = {
      {"PASSWORD", std::string("SERVERNAME alpha\n  PASSWORD ") + kSecret + "\n  TCPPORT 1501\n"},
      {"pas, abbreviated", std::string("SERVERNAME alpha\n  pas ") + kSecret + "\n  TCPPORT 1501\n"},
      {"VMCPW", std::string("SERVERNAME alpha\n  VMCPW ") + kSecret + "\n"},
      {"ICATPASSWORD", std::string("SERVERNAME alpha\n  ICATPASSWORD ") + kSecret + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    wiped().clear();
    EXPECT_EQ(readSys(c.file), 0);
    EXPECT_GE(wipedOfSize(kOptErrLineSize), 1u) << "the line buffer was not wiped";
  }
  // The two prescans pass over the secret line, but it was read all the same.
  write("vlt.opt", std::string("PASSWORD ") + kSecret + "\nTRACEMAX 7\n");
  nameBuf[0] = '\0';
  wiped().clear();
  // PASSWORD is no prescan option and is passed over, but nextLine has already read it into the
  // buffer.
  EXPECT_EQ(o->optPrescanTrOpt(nameBuf, error), 0);
  EXPECT_EQ(wipedOfSize(kOptErrLineSize), 1u) << "the user prescan's line buffer";
  write("vlt.sys", std::string("SERVERNAME alpha\n PASSWORD ") + kSecret + "\n ERRORLOGMAX 5\n");
  wiped().clear();
  EXPECT_EQ(o->optPrescanSysOptFile(error), 0);
  EXPECT_EQ(wipedOfSize(kOptErrLineSize), 1u) << "the system prescan's line buffer";

  // The language reader is a separate path through a user file; it too reads past the password
  // before it reaches LANGUAGE.
  char abbrev[27] = "";
  std::string path = write("lang.opt", std::string("PASSWORD ") + kSecret + "\nLANGUAGE german\n");
  wiped().clear();
  EXPECT_TRUE(o->optGetLanguage(abbrev, path.c_str()));
  EXPECT_STREQ(abbrev, "deu");
  EXPECT_EQ(wipedOfSize(kOptErrLineSize), 1u) << "the language reader's line buffer";
}

TEST_F(OptionFiles, SkipPassesOverPrescanOptionsAndRefusesUnknownWords) {
  write("vlt.opt", "SERVERNAME alpha\nSCROLLLINES 9\n");
  // SERVERNAME is a prescan option and is left out with skip set, while SCROLLLINES is read as
  // usual.
  EXPECT_EQ(readUser("", 1), 0);
  EXPECT_STREQ(o->serverName, "");
  EXPECT_EQ(o->scrollLines, 9);
  write("vlt.opt", "SCROLLLINES 9\nNOTANOPTION 1\n");
  EXPECT_EQ(readUser("", 1), 400);
  EXPECT_STREQ(error->optionName, "NOTANOPTION");
}

TEST_F(OptionFiles, CommandLineCompressionSurvivesTheUserFile) {
  // The command line's value is set first, so it has to outlast both the reset to defaults and the
  // YES in the file.
  ASSERT_EQ(o->optValidateOptionCL("no", "COMPRESSION", 0, 1, kOptSrcAppl), 0);
  write("vlt.opt", "COMPRESSION YES\n");
  EXPECT_EQ(readUser(), 0);
  EXPECT_EQ(o->compression, 0);
}

TEST_F(OptionFiles, BlanksOfUnquotedValuesAreReduced) {
  struct Case {
    // Covers a plain run, mixed tabs and blanks, a value that opens with a quote, a quote further
    // on and an empty value. In the fourth case the blanks before the quote shrink and those
    // inside it stay.
    const char* value;
    const char* reduced;
  } cases[] = {{"a   b", "a b"},
               {"a \t\t b  c", "a b c"},
               {"\"a   b\"", "\"a   b\""},
               {"x   \"a   b\"", "x \"a   b\""},
               {"", ""}};
  for (const Case& c : cases) {
    char text[32];
    strcpy(text, c.value);
    optReduceBlanks(text);
    EXPECT_STREQ(text, c.reduced) << c.value;
  }
}

TEST_F(OptionFiles, UpdateKeepsTheCurrentValues) {
  write("vlt.opt", "SCROLLLINES 12\n");
  ASSERT_EQ(readUser(), 0);
  // Set by hand, so no file holds it: a reset to defaults during the update would lose it.
  o->subdir = 1;
  write("upd.opt", "SCROLLLINES 13\n");
  strcpy(nameBuf, (dir.path() + "/upd.opt").c_str());
  EXPECT_EQ(o->optProcessOptions(optStoreUpdate, nameBuf, 1, error), 0);
  EXPECT_EQ(o->scrollLines, 13);
  EXPECT_EQ(o->subdir, 1);  // no reset to defaults
  strcpy(nameBuf, (dir.path() + "/none.opt").c_str());
  EXPECT_EQ(o->optProcessOptions(optStoreUpdate, nameBuf, 1, error), 406);
  // Store 9 lies beyond optStoreUpdate and gives 109, as does a null record.
  EXPECT_EQ(o->optProcessOptions(9, nameBuf, 1, error), 109);
  EXPECT_EQ(o->optProcessOptions(optStoreUser, nameBuf, 1, nullptr), 109);
}

TEST_F(OptionFiles, WholeFileModeAcceptsOptionsOfBothFiles) {
  // One option of each file stands in the same file. Both are taken, and validMode is back to the
  // user file's mode afterwards.
  std::string path = write("edit.opt", "TCPPORT 1666\nSUBDIR yes\n");
  strcpy(nameBuf, path.c_str());
  EXPECT_EQ(o->optProcessOptions(optStoreWholeFile, nameBuf, 1, error), 0);
  EXPECT_EQ(o->tcpPort, 1666);
  EXPECT_EQ(o->subdir, 1);
  EXPECT_EQ(o->validMode, kOptModeUserFile);
}

TEST_F(OptionFiles, Error420OfAnInclExclFileIsKept) {
  write("vlt.opt", "SCROLLLINES 5\n");
  // Stands for a code left by an include-exclude file. The reading returns 0 but must not write
  // that 0 over it.
  error->rc = 420;
  EXPECT_EQ(readUser(), 0);
  EXPECT_EQ(error->rc, 420u);
}

// ---- the system options file -------------------------------------------------------

TEST_F(OptionFiles, OnlyGlobalOptionsStandBeforeTheFirstStanza) {
  // Covers the three refusals of the global part: a known option in the wrong place gives 410, an
  // unknown word 400, and a global option with a bad value 400.
  EXPECT_EQ(readSys("TCPPORT 1500\nSERVERNAME a\n"), 410);
  EXPECT_STREQ(error->optionName, "TCPPORT");
  EXPECT_EQ(error->lineNumber, 1u);
  EXPECT_EQ(readSys("NOSUCHWORD 1\nSERVERNAME a\n"), 400);
  EXPECT_EQ(readSys("MAXRECALLDAEMONS 500\nSERVERNAME a\n"), 400);  // out of range
}

TEST_F(OptionFiles, DefaultServerChoosesTheStanza) {
  // Stanza A comes first and sets port 1601. Finding 1602 shows that the reader passed it over for
  // the default server.
  EXPECT_EQ(readSys("DEFAULTSERVER B\n"
                    "SERVERNAME A\n"
                    "  TCPPORT 1601\n"
                    "SERVERNAME B\n"
                    "  TCPPORT 1602\n"
                    "  TCPSERVERADDRESS host.b\n"),
            0);
  EXPECT_STREQ(o->serverName, "B");
  EXPECT_STREQ(o->migrateServer, "B");
  EXPECT_EQ(o->tcpPort, 1602);
  EXPECT_STREQ(o->tcpServerAddress, "HOST.B");
  EXPECT_EQ(o->validMode, kOptModeUserFile);
  EXPECT_EQ(std::string(nameBuf), dir.path() + "/vlt.sys");
}

TEST_F(OptionFiles, WithoutAChoiceTheFirstStanzaIsTaken) {
  // No server is chosen, so FIRST is taken for both names, and the reading stops at the second
  // SERVERNAME line before 1612.
  EXPECT_EQ(readSys("SERVERNAME first\n TCPPORT 1611\nSERVERNAME second\n TCPPORT 1612\n"), 0);
  EXPECT_STREQ(o->serverName, "FIRST");
  EXPECT_STREQ(o->migrateServer, "FIRST");
  EXPECT_EQ(o->tcpPort, 1611);
}

TEST_F(OptionFiles, ServerNameFromTheCommandLineSelectsItsStanza) {
  // The lower-case c is stored upper-cased and so matches stanza C. migrateServer does not follow
  // that choice: without DEFAULTSERVER it takes the first stanza, A.
  ASSERT_EQ(o->optValidateOptionCL("c", "SERVERNAME", 0, 1, kOptSrcAppl), 0);
  EXPECT_EQ(readSys("SERVERNAME a\n TCPPORT 1621\nSERVERNAME C\n TCPPORT 1623\n"), 0);
  EXPECT_EQ(o->tcpPort, 1623);
  EXPECT_STREQ(o->migrateServer, "A");
}

TEST_F(OptionFiles, BadOrMissingStanzas) {
  std::string longName(65, 'x');
  // 65 characters are one too many and end the reading with 400; 64 are just allowed.
  EXPECT_EQ(readSys("SERVERNAME " + longName + "\n TCPPORT 1\n"), 400);
  EXPECT_EQ(readSys("SERVERNAME " + std::string(64, 'y') + "\n TCPPORT 1631\n"), 0);
  EXPECT_EQ(o->tcpPort, 1631);

  // Set directly, since the reading before has already chosen a server. Neither stanza matches,
  // and the record names the server that was sought.
  strcpy(o->serverName, "ZED");
  EXPECT_EQ(readSys("SERVERNAME a\n TCPPORT 1\nSERVERNAME b\n"), 409);
  EXPECT_STREQ(error->optionName, "ZED");
  EXPECT_EQ(error->rc, 409u);

  unlink((dir.path() + "/vlt.sys").c_str());
  nameBuf[0] = '\0';
  EXPECT_EQ(o->optProcessOptions(optStoreSystem, nameBuf, 1, error), 406);
  EXPECT_EQ(std::string(error->fileName), dir.path() + "/vlt.sys");
}

TEST_F(OptionFiles, StanzaLinesOfTheUserFileAreReportedOrRefused) {
  // Without skip the user-file option is reported, subdir keeps its 2 and the next line is still
  // read. With skip the same line is refused with 400.
  EXPECT_EQ(readSys("SERVERNAME a\n SUBDIR yes\n TCPPORT 1641\n"), 0);
  EXPECT_EQ(o->subdir, 2);
  EXPECT_EQ(o->tcpPort, 1641);
  EXPECT_EQ(messages_test::countCaptured("VLM1691W"), 1);
  EXPECT_EQ(readSys("SERVERNAME a\n SUBDIR yes\n", 1), 400);
  EXPECT_STREQ(error->optionName, "SUBDIR");
}

TEST_F(OptionFiles, SystemFileMarksTheEndOfItsDomainsForBackupPrograms) {
  // The domain list is empty, so the mark stays null while sysOptionsRead becomes 1. An
  // administrative client sets neither.
  EXPECT_EQ(readSys("SERVERNAME a\n"), 0);
  EXPECT_EQ(o->sysOptionsRead, 1);
  EXPECT_EQ(o->optRefreshLocal(), 1);
  EXPECT_EQ(o->domainSysMark, nullptr);
  make(CLAdmin);
  EXPECT_EQ(readSys("SERVERNAME a\n"), 0);
  EXPECT_EQ(o->sysOptionsRead, 0);
}

// ---- prescans ----------------------------------------------------------------------------

TEST_F(OptionFiles, UserPrescanTakesOnlyPrescanOptions) {
  write("vlt.opt", "SERVERNAME early\nSCROLLLINES 44\nTRACEMAX 7\nOPTFILE /other\n");
  // optFile is a character field that already has a value, so the prescan must leave it alone
  // although the file holds another.
  strcpy(o->optFile, "/keep");
  EXPECT_EQ(o->optPrescanTrOpt(nameBuf, error), 0);
  EXPECT_STREQ(o->serverName, "EARLY");
  EXPECT_EQ(o->scrollLines, 1);  // not a prescan option
  EXPECT_EQ(o->traceMax, 7u);
  EXPECT_STREQ(o->optFile, "/keep");
  uint8_t source = 0;
  o->optGetSourceEntry(348, &source);
  // Prescan values are stored with the application as their source, not the file.
  EXPECT_EQ(source, kOptSrcAppl);

  // A trace size that is already set wins over the file's 9. This call also goes through the form
  // without an error record.
  o->traceMax = 5;
  write("vlt.opt", "TRACEMAX 9\n");
  EXPECT_EQ(o->optPrescanTrOpt(nameBuf), 0);
  EXPECT_EQ(o->traceMax, 5u);
}

TEST_F(OptionFiles, UserPrescanRefusesLogOptions) {
  // Each option would be valid in the system file. In the user file the prescan refuses it before
  // looking at its value.
  for (const char* line : {"ERRORLOGNAME /tmp/x.log", "ERRORLOGMAX 10", "SCHEDLOGNAME /tmp/s",
                           "AUDITLOGNAME /tmp/a", "SCHEDLOGRETENTION 5"}) {
    write("vlt.opt", std::string(line) + "\n");
    EXPECT_EQ(o->optPrescanTrOpt(nameBuf, error), 400) << line;
    EXPECT_EQ(error->rc, 400u);
  }
  write("vlt.opt", "BOGUSWORD 1\n");
  EXPECT_EQ(o->optPrescanTrOpt(nameBuf, error), 400);
  strcpy(nameBuf, (dir.path() + "/absent.opt").c_str());
  EXPECT_EQ(o->optPrescanTrOpt(nameBuf, error), 406);
  EXPECT_EQ(std::string(error->fileName), dir.path() + "/absent.opt");
}

TEST_F(OptionFiles, SystemPrescanReadsTheChosenStanzasLogOptions) {
  // The default server b leads past stanza a and its limit of 5. The 10 of stanza b is stored as
  // 10 times 1048576 bytes, while TCPPORT is passed over and keeps 1500.
  write("vlt.sys",
        "DEFAULTSERVER b\n"
        "SERVERNAME a\n ERRORLOGMAX 5\n"
        "SERVERNAME b\n ERRORLOGMAX 10\n TCPPORT 1652\n SCHEDLOGNAME /var/s.log\n");
  EXPECT_EQ(o->optPrescanSysOptFile(error), 0);
  EXPECT_STREQ(o->serverName, "B");
  EXPECT_STREQ(o->defaultServer, "B");
  EXPECT_EQ(o->errorLogMax, 10u * 1048576u);
  EXPECT_EQ(o->tcpPort, 1500);  // not a prescan option
  EXPECT_STREQ(o->schedLogName, "/var/s.log");
  EXPECT_EQ(o->validMode, kOptModeUserFile);

  make(CLBackup);
  // Marks the schedule log name as already given, so the stanza's /var/s.log must not replace
  // /front.log.
  o->optSetPreparsedSchLogName();
  strcpy(o->schedLogName, "/front.log");
  // No stanza has this name, so the prescan ends with 409 and names it. The same object then
  // succeeds once the name is B.
  strcpy(o->serverName, "NONE");
  EXPECT_EQ(o->optPrescanSysOptFile(error), 409);
  EXPECT_STREQ(error->optionName, "NONE");
  strcpy(o->serverName, "B");
  EXPECT_EQ(o->optPrescanSysOptFile(error), 0);
  EXPECT_STREQ(o->schedLogName, "/front.log");

  write("vlt.sys", "SERVERNAME " + std::string(65, 'q') + "\n");
  make(CLBackup);
  EXPECT_EQ(o->optPrescanSysOptFile(error), 400);
  unlink((dir.path() + "/vlt.sys").c_str());
  EXPECT_EQ(o->optPrescanSysOptFile(error), 406);
}

// ---- post-processing ------------------------------------------------------------------------

std::vector<std::pair<std::string, uint32_t>>& handedOver() {
  static std::vector<std::pair<std::string, uint32_t>> seen;
  return seen;
}
void observe(const char* statement, uint32_t origin) {
  handedOver().push_back({statement, origin});
}
// The list frees its entries when it is deleted, so a string literal cannot go in; each entry is a
// copy from vltMalloc.
char* dupString(const char* text) {
  char* copy = static_cast<char*>(vltMalloc(strlen(text) + 1, __FILE__, __LINE__));
  strcpy(copy, text);
  return copy;
}
// The first and the last entry are the same, which the post-processing has to reduce to one.
int threeExcludes(LinkedList_t* list) {
  for (const char* s : {"EXCLUDE /proc/.../*", "EXCLUDE.DIR /sys", "EXCLUDE /proc/.../*"})
    list->InsertAtBottom(list, dupString(s));
  return 0;
}
// 5 is neither 0 nor the code for no exclusions, so it has to end the post-processing and come
// back unchanged.
int failingExcludes(LinkedList_t*) { return 5; }

TEST_F(OptionFiles, PostProcessingHandsOverExclusionsWithTheirOrigins) {
  handedOver().clear();
  setExclusionObserver(observe);
  setSystemExcludeSource(threeExcludes);
  strcpy(o->traceFile, "/tmp/trace out");
  EXPECT_EQ(o->optPostProcessOptions(error), 0);
  // Three statements went in and two come out with origin 2. The client's own follow with origin
  // 3, the trace file quoted because of its blank.
  std::vector<std::pair<std::string, uint32_t>> expected = {
      {"EXCLUDE /proc/.../*", 2},
      {"EXCLUDE.DIR /sys", 2},
      {"EXCLUDE \"/tmp/trace out\"", 3},
      {"EXCLUDE.ARCHIVE \"/tmp/trace out\"", 3},
      {"EXCLUDE.DIR /.../.KvdCacheDir", 3}};
  EXPECT_EQ(handedOver(), expected);
  EXPECT_EQ(o->ieSourceTag, 0u);

  handedOver().clear();
  // An API client gets neither kind of exclusion, although the source is still set.
  make(CLAPI);
  EXPECT_EQ(o->optPostProcessOptions(error), 0);
  EXPECT_TRUE(handedOver().empty());

  setSystemExcludeSource(failingExcludes);
  make(CLBackup);
  EXPECT_EQ(o->optPostProcessOptions(error), 5);
  EXPECT_EQ(error->rc, 5u);
}

TEST_F(OptionFiles, LogSizeAndRetentionExcludeEachOther) {
  // A size limit together with a retention of 7 is refused. With 10000 the error log pair passes
  // and the check reaches the schedule log pair, whose 425 shows the order.
  o->errorLogMax = 10u * 1048576u;
  o->errorLogRetention = 7;
  EXPECT_EQ(o->optPostProcessOptions(error), 424);
  EXPECT_EQ(error->rc, 424u);
  o->errorLogRetention = 10000;
  o->schedLogMax = 1048576;
  o->schedLogRetention = 3;
  EXPECT_EQ(o->optPostProcessOptions(error), 425);
  o->schedLogRetention = 10000;
  EXPECT_EQ(o->optPostProcessOptions(error), 0);
}

TEST_F(OptionFiles, PostProcessingDerivesBuffersNodeAndLogNames) {
  struct Case {
    int32_t type;
    uint32_t given;
    int lanFree;
    uint32_t size;
    int large;
  } cases[] = {{CLBackup, 0, 0, 32, 0},     {CLBackup, 64, 0, 64, 1},  {CLBackup, 32, 0, 32, 0},
               {CLSpaceMGT, 0, 0, 1023, 1}, {CLAPI, 0, 0, 1023, 1},    {CLAPI, 0, 1, 32, 0},
               {CLSpaceMGT, 16, 0, 16, 0}};
  for (const Case& c : cases) {
    make(c.type);
    o->diskBuffSize = c.given;
    o->enableLanFree = c.lanFree;
    ASSERT_EQ(o->optPostProcessOptions(error), 0);
    EXPECT_EQ(o->diskBuffSize, c.size) << c.type << " " << c.given;
    EXPECT_EQ(o->useLargeBuffers, c.large) << c.type << " " << c.given;
  }

  make(CLBackup);
  // No log names were preparsed, so both are placed in the error log's directory. The password
  // directory has two levels that do not exist yet.
  strcpy(o->errorLogName, "/var/log/vlt/err.log");
  strcpy(o->passwordDir, (dir.path() + "/pw/sub").c_str());
  ASSERT_EQ(o->optPostProcessOptions(error), 0);
  EXPECT_STREQ(o->schedLogName, "/var/log/vlt/vltsched.log");
  EXPECT_STREQ(o->auditLogName, "/var/log/vlt/vltaudit.log");
  struct stat st {};
  EXPECT_EQ(stat((dir.path() + "/pw/sub").c_str(), &st), 0);
  char computer[kOptNameSize] = "";
  psGetComputerName(computer);
  for (char* p = computer; *p; ++p) *p = static_cast<char>(toupper(*p));
  EXPECT_STREQ(o->nodeName, computer);

  make(CLBackup);
  // The front end's node name and schedule log name are marked as preparsed, so neither the
  // computer name nor the error log's directory may replace them.
  strcpy(o->nodeName, "FRONTNODE");
  o->optSetPreparsedNodename();
  o->optSetPreparsedSchLogName();
  strcpy(o->schedLogName, "/given/sched.log");
  ASSERT_EQ(o->optPostProcessOptions(error), 0);
  EXPECT_STREQ(o->nodeName, "FRONTNODE");
  EXPECT_STREQ(o->schedLogName, "/given/sched.log");
}

TEST_F(OptionFiles, PostProcessingHandsTheClusterSwitchesToTheFileLayer) {
  fileSybsystemInfo_t* fsub = getFileSubsystemInfoHandle();
  // The file layer's state is shared by the whole process, so it is copied here and written back
  // at the end.
  const fileSybsystemInfo_t saved = *fsub;
  ASSERT_EQ(FileSubsystemInit(), 0);

  // Without CLUSTERNODE the cluster is never set up.
  o->clusterDisksOnly = 1;
  o->caseSensitiveAware = 1;
  ASSERT_EQ(o->optPostProcessOptions(error), 0);
  EXPECT_EQ(fsub->clusterInitDone, 0u);
  EXPECT_EQ(IsClusterNode(), 0);
  EXPECT_EQ(fsubClusterDisksOnly(), 1);
  EXPECT_EQ(fsubIsCaseSensitiveAware(), 1);

  // With it, this platform has no cluster: its code ends post-processing
  // before any switch is passed on, and a second run asks no more.
  make(CLBackup);
  o->clusterNode = 1;
  // The run ends before the switches are handed over: IsClusterNode stays 0 and the
  // case-sensitivity setting still has the 1 of the run before.
  EXPECT_EQ(o->optPostProcessOptions(error), 4605);
  EXPECT_EQ(error->rc, 4605u);
  EXPECT_EQ(fsub->clusterInitDone, 1u);
  EXPECT_EQ(IsClusterNode(), 0);
  EXPECT_EQ(fsubIsCaseSensitiveAware(), 1);
  EXPECT_EQ(o->optPostProcessOptions(error), 4605);

  // A cluster the platform found: the node name becomes its name.
  fsub->clusterAvailable = 1;
  fsub->clusterRC = 0;
  strcpy(fsub->clusterName, "HaPair");
  make(CLBackup);
  o->clusterNode = 1;
  o->clusterDisksOnly = 0;
  o->caseSensitiveAware = 0;
  ASSERT_EQ(o->optPostProcessOptions(error), 0);
  EXPECT_EQ(IsClusterNode(), 1);
  EXPECT_EQ(fsubClusterDisksOnly(), 0);
  EXPECT_EQ(fsubIsCaseSensitiveAware(), 0);
  // The cluster name HaPair becomes the node name in upper case, ahead of the computer name.
  EXPECT_STREQ(o->nodeName, "HAPAIR");
  *fsub = saved;
}

TEST_F(OptionFiles, DirectoryOfAPath) {
  std::string file = dir.path() + "/a/b/file.txt";
  // With 1 the path ends in a file name, and the directory checked is the part before it. With 0
  // the whole path names the directory, with or without a slash at its end.
  EXPECT_EQ(optCreateDirPath(file.c_str(), 1), 0);
  struct stat st {};
  EXPECT_EQ(stat((dir.path() + "/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  std::string d = dir.path() + "/c/d/";
  EXPECT_EQ(optCreateDirPath(d.c_str(), 0), 0);
  EXPECT_EQ(stat((dir.path() + "/c/d").c_str(), &st), 0);
  // An empty, a null and a relative path are each refused with -1.
  EXPECT_EQ(optCreateDirPath("", 0), -1);
  EXPECT_EQ(optCreateDirPath(nullptr, 0), -1);
  EXPECT_EQ(optCreateDirPath("relative", 0), -1);
}

// ---- USERS and GROUPS -----------------------------------------------------------------------

void setList(clientOptions* o, char** field, const char* text) {
  ASSERT_EQ(o->optStoreString(field, text, 0), 0);
}

// 403 is the answer for a user who may go on, 404 for one who may not. Root gets 403 even with
// lists that do not name it.
TEST_F(OptionFiles, TheSuperUserAndOtherProgramsAreAlwaysAllowed) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_EQ(o->optCheckUser(), 403);
  setList(o, &o->users, " nobody ");
  setList(o, &o->groups, " nogroup ");
  EXPECT_EQ(o->optCheckUser(), 403);
}

TEST_F(OptionFiles, UsersAndGroupsDecideForOtherUsers) {
  platform_test::TestUser user = platform_test::testUser();
  if (getuid() != 0 || !user.found) GTEST_SKIP() << "needs root and the test user";
  // Users and groups add to each other: a match in either list is enough, and two empty lists
  // admit everyone. vlttest2 shows that names are compared whole. The last two client types are
  // not held to the lists.
  struct Case {
    int32_t type;
    const char* users;
    const char* groups;
    int rc;
  } cases[] = {
      {CLBackup, "", "", 403},
      {CLBackup, " vlttest ", "", 403},
      {CLBackup, " other vlttest2 ", "", 404},
      {CLBackup, " other ", " vlttest ", 403},
      {CLBackup, "", " wheel staff ", 404},
      {DIWebClient, " other ", "", 404},
      {CLAdmin, " other ", "", 403},
      {DICAD, " other ", " none ", 403},
  };
  for (const Case& c : cases) {
    make(c.type);
    if (*c.users) setList(o, &o->users, c.users);
    if (*c.groups) setList(o, &o->groups, c.groups);
    fflush(nullptr);
    // Giving up root cannot be undone within a process, so each case checks its user in a child.
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      // The group has to change first, since after setuid the process may no longer do it. 99
      // reads back as 499, which no case expects.
      if (setgid(user.gid) != 0 || setuid(user.uid) != 0) _exit(99);
      // An exit status holds 8 bits, so 403 and 404 travel as 3 and 4 and the parent adds the 400
      // again.
      _exit(o->optCheckUser() - 400);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) + 400, c.rc) << c.type << " [" << c.users << "] [" << c.groups
                                               << "]";
  }
}

// ---- language of a user options file ------------------------------------------------------

TEST_F(OptionFiles, LanguageOfAUserOptionsFile) {
  char abbrev[27] = "";
  // Both lines set the language, the second by an abbreviated keyword, and the later one wins.
  std::string path = write("lang.opt", "LANGUAGE french\nLANG german\n");
  EXPECT_TRUE(o->optGetLanguage(abbrev, path.c_str()));
  EXPECT_STREQ(abbrev, "deu");
  // An unknown long name is refused, while the unknown three-letter xyz is taken as an
  // abbreviation as it stands.
  path = write("lang.opt", "LANGUAGE klingon\n");
  EXPECT_FALSE(o->optGetLanguage(abbrev, path.c_str()));
  path = write("lang.opt", "LANGUAGE xyz\n");
  EXPECT_TRUE(o->optGetLanguage(abbrev, path.c_str()));
  EXPECT_STREQ(abbrev, "xyz");
  // A file without a LANGUAGE line still succeeds and gives enu; a file that is missing fails.
  path = write("lang.opt", "SUBDIR yes\n");
  EXPECT_TRUE(o->optGetLanguage(abbrev, path.c_str()));
  EXPECT_STREQ(abbrev, "enu");
  EXPECT_FALSE(o->optGetLanguage(abbrev, (dir.path() + "/none.opt").c_str()));
}

}  // namespace
