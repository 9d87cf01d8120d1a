// The option-file line model on fixture files: finding options and stanzas,
// rebuilding a line in the user's layout, new stanzas, statements, the
// wizard's stanza, byte-exact round trips, refused lines and a write that
// fails half way.
#include "libraries/guiopts/option_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/trace_test_support.h"
#include "common/options/client_options.h"
#include "common/options/option_ids.h"

using core::copyBounded;
using options::kOptIdCompression;

namespace {

std::string readBytes(const std::string& path) { return trace_test::fileBytes(path); }

// Fixture for the tests that need real files. A test passes the starting bytes to openUser or
// openSystem, edits the returned model in memory, calls setFile and compares the file's bytes with
// the expected ones. The comparison covers layout and line ends as well as option values.
class OptionFile : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    ASSERT_FALSE(dir.path().empty());
    options = std::make_unique<clientOptions>(CLBackup);
    // The system file object gets no file name, just the options object, so dsDir has to point at
    // the test's directory for vlt.sys to be found there.
    copyBounded(options->dsDir, sizeof options->dsDir, dir.path().c_str());
    userPath = dir.file("vlt.opt");
    sysPath = dir.file("vlt.sys");
  }
  void TearDown() override {
    // The writer is set for the whole process, so a failing one left in place would break the
    // setFile calls of later tests.
    guiopts::setLineWriter(nullptr);
    // Both file objects keep a plain pointer to the options object, so they are released before
    // it.
    user.reset();
    sys.reset();
    options.reset();
    TraceCase::TearDown();
  }
  void write(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // getFile opens the file. Binary mode leaves CR and LF as given.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  optionUserFileClass& openUser(const std::string& bytes, const char* mode = "r+") {
    write(userPath, bytes);
    // A second call destroys the object the first call returned, so a test that opens the file
    // again as g must not touch its earlier f.
    user = std::make_unique<optionUserFileClass>(options.get(), userPath.c_str());
    // EXPECT is used because an ASSERT macro returns without a value and cannot stand in a
    // function that returns a reference.
    EXPECT_EQ(user->getFile(mode), 1);
    return *user;
  }
  optionSystemFileClass& openSystem(const std::string& bytes) {
    write(sysPath, bytes);
    sys = std::make_unique<optionSystemFileClass>(options.get());
    EXPECT_EQ(sys->getFile("r+"), 1);
    return *sys;
  }

  // Declared first and therefore destroyed last, after the objects that may still hold a stream
  // open in the directory.
  core_test::TempDir dir;
  std::unique_ptr<clientOptions> options;
  std::unique_ptr<optionUserFileClass> user;
  std::unique_ptr<optionSystemFileClass> sys;
  std::string userPath, sysPath;
};

// ---- finding ----------------------------------------------------------------------------

TEST_F(OptionFile, NodeNameFindsTheFirstLineOtherOptionsTheLast) {
  optionUserFileClass& f = openUser(
      "* NODENAME commented\n"
      "\n"
      "NODE nodeA\n"
      "tcpport 1500\n"
      "NODENAME nodeB\n"
      "TCPP 1600\n"
      "*TCPPORT 1700\n");
  int known = 0;
  osListElement_t* node = f.locateOption("NODENAME", &known);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(known, 1);
  EXPECT_STREQ(node->text, "NODE nodeA");
  // Here the last match counts: 1600 comes after 1500, and the 1700 line is a comment.
  EXPECT_STREQ(f.getOptionString("TCPPORT"), "TCPP 1600");
  // A null result has two causes, and known tells them apart: 0 for a word missing from the
  // keyword table, 1 for a real option that no line holds.
  EXPECT_EQ(f.locateOption("NOSUCHOPTIONWORD", &known), nullptr);
  EXPECT_EQ(known, 0);
  EXPECT_EQ(f.locateOption("", &known), nullptr);
  EXPECT_EQ(f.locateOption("COMPRESSION", &known), nullptr);
  EXPECT_EQ(known, 1);  // a known option no line holds
  EXPECT_EQ(f.createFile(), 0);
  EXPECT_EQ(f.getStringCount(), 7);
  char path[guiopts::kOptFilePathSize];
  ASSERT_EQ(f.getPathFileName(path), 1);
  EXPECT_EQ(std::string(path), userPath);
}

TEST_F(OptionFile, ServerNamesOpenTheirStanzaWithoutRegardToCase) {
  optionSystemFileClass& f = openSystem(
      "TCPPORT 1400\n"
      "servername Alpha\n"
      "   TCPPORT 1500\n"
      "SERVERNAME ALPHA\n"
      "   TCPPORT 1501\n"
      "SE beta\n"
      "   TCPPORT 1600\n");
  osListElement_t* alpha = f.locateServer("alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_STREQ(alpha->text, "servername Alpha");
  EXPECT_EQ(f.locateFirstServer(), alpha);
  int known = 0;
  // The second SERVERNAME line ends the stanza although it repeats the name, so the answer is
  // 1500. Neither 1501 nor the 1400 ahead of the first stanza belongs to it.
  EXPECT_STREQ(f.getOptionString("ALPHA", "TCPPORT"), "   TCPPORT 1500");
  EXPECT_STREQ(f.getOptionString("Beta", "TCPPORT"), "   TCPPORT 1600");
  EXPECT_EQ(f.locateOption("gamma", "TCPPORT", &known), nullptr);
  EXPECT_EQ(known, 1);
  // The stanza does hold TCPPORT; passing null for known is what makes the lookup fail.
  EXPECT_EQ(f.locateOption("alpha", "TCPPORT", nullptr), nullptr);
}

// ---- rebuilding and removing lines --------------------------------------------------------

TEST_F(OptionFile, ARebuiltLineKeepsItsIndentAndComment) {
  optionUserFileClass& f = openUser(
      "* my settings\n"
      "  tcpport 1500   * old port\n"
      "\tCOMPRESSION no\n");
  // The indent of two blanks stays and the keyword is spelled as in the new line. The comment
  // keeps its own leading blanks and gains one more, so three blanks before the star become four.
  ASSERT_EQ(f.setOptionString("TCPPORT 1600"), 1);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(userPath),
            "* my settings\n"
            "  TCPPORT 1600    * old port\n"
            "\tCOMPRESSION no\n");
}

TEST_F(OptionFile, AnEmptyNodeNameRemovesTheLineOrChangesNothing) {
  optionUserFileClass& f = openUser("NODENAME nodeA\nTCPPORT 1500\n");
  // The trailing blank matters: "NODENAME " is the form that blanks the line, and setFile then
  // leaves the blanked line out.
  ASSERT_EQ(f.setOptionString("NODENAME "), 1);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), "TCPPORT 1500\n");

  optionUserFileClass& g = openUser("TCPPORT 1500\n* NODENAME x\n");
  // The sole NODENAME here is inside a comment, so there is nothing to blank. The call still
  // succeeds and must not append a bare keyword.
  ASSERT_EQ(g.setOptionString("NODENAME "), 1);
  ASSERT_EQ(g.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), "TCPPORT 1500\n* NODENAME x\n");
}

TEST_F(OptionFile, ALineAlreadyHoldingTheValueStaysAsItStands) {
  const std::string bytes =
      "tcpp    1500\t* kept\n"
      "NODENAME MyNode\n"
      "COMPRESSION yes\n";
  optionUserFileClass& f = openUser(bytes);
  // Keyword abbreviation, blanks and tab would all be lost in a rebuild, so an equal value must
  // leave the line alone. Node names are equal without regard to case: MyNode matches MYNODE.
  EXPECT_EQ(f.setOptionString("TCPPORT 1500"), 1);
  EXPECT_EQ(f.setOptionString("NODENAME MYNODE"), 1);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), bytes);
  // A value that differs only in case is a change for other options.
  optionUserFileClass& g = openUser(bytes);
  EXPECT_EQ(g.setOptionString("COMPRESSION YES"), 1);
  ASSERT_EQ(g.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), "tcpp    1500\t* kept\nNODENAME MyNode\nCOMPRESSION YES\n");
}

TEST_F(OptionFile, AStarInsideQuotesIsNoComment) {
  optionUserFileClass& f = openUser("PRESCHEDULECMD \"echo * now\"  * run it\n");
  // The first star is within the quotes and belongs to the old value; the comment starts at the
  // second. Its two leading blanks become three.
  ASSERT_EQ(f.setOptionString("PRESCHEDULECMD \"date\""), 1);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), "PRESCHEDULECMD \"date\"   * run it\n");
}

TEST_F(OptionFile, AnUnchangedValueInACrLfFileStaysAsItStands) {
  const std::string bytes = "tcpport 1500\r\nNODENAME abc\r\n";
  optionUserFileClass& f = openUser(bytes);
  // In memory the text is "tcpport 1500" followed by a CR. The comparison has to leave the CR out,
  // or 1500 would look changed and the keyword would be rewritten in capitals.
  ASSERT_EQ(f.setOptionString("TCPPORT 1500"), 1);
  ASSERT_EQ(f.setOptionString("NODENAME ABC"), 1);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), bytes);
}

TEST_F(OptionFile, AnUnknownOrInvalidLineIsRefused) {
  const std::string bytes = "TCPPORT 1500\n";
  optionUserFileClass& f = openUser(bytes);
  EXPECT_EQ(f.setOptionString("NOSUCHOPTIONWORD 1"), 0);
  // The keyword is known, so this refusal comes from the check of the value.
  EXPECT_EQ(f.setOptionString("TCPPORT notanumber"), 0);
  EXPECT_EQ(f.setOptionString("* TCPPORT 1"), 0);
  EXPECT_EQ(f.setOptionString(""), 0);
  EXPECT_EQ(f.setOptionString(nullptr), 0);
  EXPECT_EQ(f.appendOptionString("* comment"), 0);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), bytes);
  // The managed services in the option reader's order.
  ASSERT_EQ(f.getFile("r+"), 1);
  EXPECT_EQ(f.setOptionString("MANAGEDSERVICES SCHEDULE WEBCLIENT"), 1);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), bytes + "MANAGEDSERVICES SCHEDULE WEBCLIENT\n");
}

TEST_F(OptionFile, ALineHoldingCrOrLfIsRefusedAndNothingWritten) {
  const std::string user = "TCPPORT 1500\n";
  const std::string system = "SERVERNAME a\n   TCPPORT 1500\n";
  optionUserFileClass& f = openUser(user);
  optionSystemFileClass& s = openSystem(system);
  // The breaks sit inside quotes, in mid-line and at the very end. Even a final LF is refused,
  // because a line's end is stored apart from its text.
  for (const char* line : {"PRESCHEDULECMD \"x\nTCPPORT 1\"", "TCPPORT 1600\rNODENAME x",
                           "TCPPORT 1600\n"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(f.setOptionString(line), 0);
    EXPECT_EQ(f.appendOptionString(line), 0);
    EXPECT_EQ(s.setOptionString("a", line), 0);
    EXPECT_EQ(s.appendOptionString("a", line), 0);
    EXPECT_EQ(s.appendString(line), 0);
  }
  // The server name is checked too, since it becomes the text of a new "servername" line and a
  // break in it would add a second line to the file.
  EXPECT_EQ(s.setOptionString("NEW\nTCPPORT 9", "TCPPORT 1600"), 0);
  EXPECT_EQ(s.appendOptionString("NEW\rX", "TCPPORT 1600"), 0);
  char* text = f.head->text;
  EXPECT_EQ(f.replaceOptionString(&f.head->text, "TCPPORT 1\nX"), 0);
  // This compares addresses, not characters: a refused replacement must leave the caller's text
  // pointer as it was.
  EXPECT_EQ(f.head->text, text);
  ASSERT_EQ(f.setFile(), 1);
  ASSERT_EQ(s.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), user);
  EXPECT_EQ(readBytes(sysPath), system);
}

// ---- the system file ------------------------------------------------------------------------

TEST_F(OptionFile, AMissingStanzaIsAppendedWithTheOptionUnderIt) {
  optionSystemFileClass& f = openSystem("SERVERNAME alpha\n   TCPPORT 1500\n");
  // The new stanza is its servername line, an empty line and then the option. The empty line has a
  // text of length zero and is written, unlike a blanked line.
  ASSERT_EQ(f.setOptionString("beta", "TCPPORT 1600"), 1);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(sysPath),
            "SERVERNAME alpha\n   TCPPORT 1500\n"
            "servername beta\n\nTCPPORT 1600\n");
}

TEST_F(OptionFile, InAnExistingStanzaTheOptionGoesRightUnderServerName) {
  optionSystemFileClass& f = openSystem(
      "SERVERNAME alpha\n   TCPPORT 1500\n"
      "SERVERNAME beta\n   COMPRESSION yes\n"
      "SERVERNAME gamma\n   TCPPORT 1700\n");
  // beta has no TCPPORT yet, so the line goes in directly below SERVERNAME and without an indent.
  // In gamma the option exists, so its line is rebuilt in place and keeps its three blanks.
  ASSERT_EQ(f.setOptionString("BETA", "TCPPORT 1600"), 1);
  ASSERT_EQ(f.setOptionString("gamma", "TCPPORT 1800"), 1);
  // appendOptionString does not search the stanza first; it puts the line straight under
  // SERVERNAME.
  ASSERT_EQ(f.appendOptionString("alpha", "USERS alice"), 1);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(sysPath),
            "SERVERNAME alpha\nUSERS alice\n   TCPPORT 1500\n"
            "SERVERNAME beta\nTCPPORT 1600\n   COMPRESSION yes\n"
            "SERVERNAME gamma\n   TCPPORT 1800\n");
}

TEST_F(OptionFile, RemovalsReachOnlyTheServersStanzaAndTheLinesBeforeTheFirst) {
  optionSystemFileClass& f = openSystem(
      "ERRORLOGMAX 10\n"
      "SERVERNAME alpha\n   ERRORLOGMAX 20\n   TCPPORT 1500\n"
      "SERVERNAME beta\n   ERRORLOGMAX 30\n");
  // The value 10 ahead of the first stanza and beta's 30 go, while alpha's 20 stays.
  f.removeLines("beta", "ERRORLOGMAX");
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(sysPath),
            "SERVERNAME alpha\n   ERRORLOGMAX 20\n   TCPPORT 1500\n"
            "SERVERNAME beta\n");
}

TEST_F(OptionFile, TheWizardsStanzaLosesOnlyItsAddressAndServerName) {
  optionSystemFileClass& f = openSystem(
      "SERVERNAME alpha\n   TCPSERVERADDRESS a.example\n"
      "SERVERNAME SetupWizardDefaultServerName\n"
      "   TCPSERVERADDRESS 127.0.0.1\n"
      "   TCPPORT 1500\n");
  // The port line survives, and with its SERVERNAME line gone it now falls within alpha's stanza,
  // as stanzas are defined by position alone. Alpha's own address line is untouched.
  f.removeTemporaryServer();
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(sysPath),
            "SERVERNAME alpha\n   TCPSERVERADDRESS a.example\n"
            "   TCPPORT 1500\n");
}

TEST_F(OptionFile, OptionStatementsOfOneStanzaAreBlanked) {
  optionSystemFileClass& f = openSystem(
      "SERVERNAME alpha\n   COMPRESSION yes\n   compressi no\n"
      "SERVERNAME beta\n   COMPRESSION yes\n");
  // Lines are matched by option id, so the abbreviated "compressi" goes as well as the full
  // keyword.
  f.removeOptionStmt("alpha", kOptIdCompression);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(sysPath), "SERVERNAME alpha\nSERVERNAME beta\n   COMPRESSION yes\n");
}

// ---- statements -------------------------------------------------------------------------------

TEST_F(OptionFile, InsertedStatementsLeaveOutTheDfsExclude) {
  optionUserFileClass& f = openUser("TCPPORT 1500\nCOMPRESSION yes\n");
  osListElement_t* a = newElement("EXCLUDE.FS /a/.../b");
  a->next = newElement("INCLUDE /x");
  // The file links in copies, so the test still owns its list and frees it before setFile runs.
  ASSERT_EQ(f.insertInclExclStmt(f.head, a), 1);
  listElementListDelete(a);
  EXPECT_EQ(f.insertInclExclStmt(nullptr, nullptr), 0);
  // An empty list of statements is a success that changes nothing; a null line to insert after is
  // a failure.
  EXPECT_EQ(f.insertInclExclStmt(f.tail, nullptr), 1);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), "TCPPORT 1500\nINCLUDE /x\nCOMPRESSION yes\n");
  EXPECT_EQ(optionFileClass::isDfsExclude("exclude.fs /a/.../b"), 1);
  EXPECT_EQ(optionFileClass::isDfsExclude("EXCLUDE.FS /a/b"), 0);
  // Both conditions are needed: the keyword must be EXCLUDE.FS, in either case, and the text must
  // contain "...".
  EXPECT_EQ(optionFileClass::isDfsExclude("EXCLUDE /a/.../b"), 0);
}

TEST_F(OptionFile, StatementsAreBlankedInTheWholeFileOrInOneStanza) {
  optionUserFileClass& f = openUser("TCPPORT 1500\nexclude /a\nINCLUDE.FILE /b\nINCLEXCL /c\n");
  int found = 0;
  osListElement_t* first = f.removeInclExclStmt(nullptr, &found);
  EXPECT_EQ(found, 1);
  // Blanked lines stay linked until the file is written, so the returned line can still serve as
  // the place to insert new statements after.
  EXPECT_EQ(first, f.head->next);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(userPath), "TCPPORT 1500\n");

  optionSystemFileClass& s = openSystem(
      "SERVERNAME alpha\n   EXCLUDE /a\n   TCPPORT 1500\n"
      "SERVERNAME beta\n   EXCLUDE /b\n");
  first = s.removeInclExclStmt("alpha", &found);
  EXPECT_EQ(found, 1);
  // Alpha's statement is already blanked, so nothing is found now and the stanza's SERVERNAME
  // line, the head of this file, comes back as the insertion point.
  first = s.removeInclExclStmt("alpha", &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(first, s.head);
  ASSERT_EQ(s.setFile(), 1);
  EXPECT_EQ(readBytes(sysPath),
            "SERVERNAME alpha\n   TCPPORT 1500\nSERVERNAME beta\n   EXCLUDE /b\n");
}

// ---- reading and writing ----------------------------------------------------------------------

TEST_F(OptionFile, FilesComeBackByteForByte) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
    int lines;
  };
  // The prefix has 7 characters, so the line is 5,000 long.
  const std::string longLine = "DOMAIN " + std::string(4993, 'x');
  // A CR-LF line whose CR falls on the reader's piece boundary.
  const std::string edge = std::string(kOptLineChunk - 1, 'y');
  // A final line end does not count as a further line, and an open last line gains the end of the
  // line before it: LF, or CR-LF when that line has one.
  const Case cases[] = {
      {"last line without line end", "A 1\nB 2", "A 1\nB 2\n", 2},
      {"the only line without line end", "A 1", "A 1\n", 1},
      {"CR-LF lines, the last one open", "A 1\r\nB 2", "A 1\r\nB 2\r\n", 2},
      {"tabs and runs of blanks", "\tA\t 1  \t\n  \n\t\n", "\tA\t 1  \t\n  \n\t\n", 3},
      {"a 5,000-character line", longLine + "\nB\n", longLine + "\nB\n", 2},
      {"a CR on the piece boundary", edge + "\r\nB\r\n", edge + "\r\nB\r\n", 2},
      {"an empty file", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    optionUserFileClass& f = openUser(c.in);
    EXPECT_EQ(f.getStringCount(), c.lines);
    ASSERT_EQ(f.setFile(), 1);
    EXPECT_EQ(readBytes(userPath), c.out);
  }
}

TEST_F(OptionFile, ALongLineIsOneLineAndCanBeRebuilt) {
  const std::string value(5000, 'v');
  optionUserFileClass& f = openUser("VIRTUALMOUNTPOINT /" + value + "\nTCPPORT 1500 * c\n");
  EXPECT_EQ(f.getStringCount(), 2);
  // "VIRTUALMOUNTPOINT /" is 17 letters, a blank and a slash, 19 in all, so the whole text is
  // 5,019 characters.
  EXPECT_EQ(strlen(f.getFirstString()), 19 + value.size());
  EXPECT_STREQ(f.getNextString(), "TCPPORT 1500 * c");
  EXPECT_EQ(f.getNextString(), nullptr);
}

TEST_F(OptionFile, LinesAddedToACrLfFileTakeItsLineEnd) {
  optionSystemFileClass& f = openSystem("SERVERNAME alpha\r\n   tcpport 1500  * old\r\n");
  ASSERT_EQ(f.setOptionString("alpha", "TCPPORT 1600"), 1);
  // The option is new to alpha and goes right under SERVERNAME, hence above the TCPPORT line
  // rebuilt just before.
  ASSERT_EQ(f.setOptionString("alpha", "COMPRESSION yes"), 1);
  // All three lines of the new stanza, the empty one included, take the CR from the lines already
  // there.
  ASSERT_EQ(f.setOptionString("beta", "TCPPORT 1700"), 1);
  ASSERT_EQ(f.setFile(), 1);
  EXPECT_EQ(readBytes(sysPath),
            "SERVERNAME alpha\r\nCOMPRESSION yes\r\n   TCPPORT 1600   * old\r\n"
            "servername beta\r\n\r\nTCPPORT 1700\r\n");
}

TEST_F(OptionFile, AWriteFailingHalfWayLeavesTheOldFileWhole) {
  const std::string bytes = "TCPPORT 1500\nCOMPRESSION yes\n";
  optionUserFileClass& f = openUser(bytes);
  ASSERT_EQ(f.setOptionString("TCPPORT 1600"), 1);
  // Writes the first line and then reports failure. The flush pushes those bytes out to the
  // stream's file, so an unchanged vlt.opt shows that they went elsewhere.
  guiopts::setLineWriter([](FILE* file, osListElement_t* head) {
    fputs(head->text, file);
    fflush(file);
    return 0;
  });
  EXPECT_EQ(f.setFile(), 0);
  EXPECT_EQ(readBytes(userPath), bytes);
  // Nothing is left beside the file.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // The one entry is vlt.opt itself; the partly written new file has been removed.
  EXPECT_EQ(entries, 1);
}

TEST_F(OptionFile, AReadOnlyFileIsNotWritten) {
  const std::string bytes = "TCPPORT 1500\n";
  write(userPath, bytes);
  // The mode must change between writing and opening, so this test does not use openUser. The
  // refusal of "r+" does not depend on the user, so it also holds when the tests run as root.
  chmod(userPath.c_str(), 0444);
  user = std::make_unique<optionUserFileClass>(options.get(), userPath.c_str());
  EXPECT_EQ(user->getFile("r+"), 0);
  ASSERT_EQ(user->getFile("r"), 1);
  // Edits in memory are allowed after a read-only open; it is setFile that refuses.
  ASSERT_EQ(user->setOptionString("TCPPORT 1600"), 1);
  EXPECT_EQ(user->setFile(), 0);
  EXPECT_EQ(readBytes(userPath), bytes);
}

TEST_F(OptionFile, TheReplacedFileKeepsItsMode) {
  // Under this mask a file created with mode 0640 would end up as 0600, so finding 0640 at the end
  // shows that the mode was carried over explicitly.
  core_test::UmaskScope mask(077);
  write(userPath, "TCPPORT 1500\n");
  chmod(userPath.c_str(), 0640);
  user = std::make_unique<optionUserFileClass>(options.get(), userPath.c_str());
  ASSERT_EQ(user->getFile("r+"), 1);
  ASSERT_EQ(user->setOptionString("TCPPORT 1600"), 1);
  ASSERT_EQ(user->setFile(), 1);
  struct stat st {};
  ASSERT_EQ(stat(userPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(readBytes(userPath), "TCPPORT 1600\n");
}

TEST_F(OptionFile, ALinkInPlaceOfTheFileIsNotReplaced) {
  const std::string target = dir.file("elsewhere.opt");
  write(target, "TCPPORT 1500\n");
  ASSERT_EQ(symlink(target.c_str(), userPath.c_str()), 0);
  user = std::make_unique<optionUserFileClass>(options.get(), userPath.c_str());
  // Opening follows the link, so reading succeeds. Replacement is refused, since a rename would
  // put a plain file where the link stands.
  ASSERT_EQ(user->getFile("r+"), 1);
  ASSERT_EQ(user->setOptionString("TCPPORT 1600"), 1);
  EXPECT_EQ(user->setFile(), 0);
  EXPECT_EQ(readBytes(target), "TCPPORT 1500\n");
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report the target.
  ASSERT_EQ(lstat(userPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(OptionFile, ReadingAgainDiscardsTheEditsAndTheWalkStopsAtABlankedLine) {
  optionUserFileClass& f = openUser("TCPPORT 1500\nexclude /a\nCOMPRESSION yes\n");
  ASSERT_EQ(f.setOptionString("TCPPORT 1600"), 1);
  ASSERT_EQ(f.appendOptionString("SCROLLLINES 10"), 1);
  ASSERT_EQ(f.getFile("r+"), 1);
  // Three lines, not four: the appended SCROLLLINES is gone along with the changed port.
  EXPECT_EQ(f.getStringCount(), 3);
  EXPECT_STREQ(f.getFirstString(), "TCPPORT 1500");
  int found = 0;
  f.removeInclExclStmt(nullptr, &found);
  EXPECT_EQ(f.getFirstString(), std::string("TCPPORT 1500"));
  // The blanked second line ends the walk, so COMPRESSION after it is not reached, and further
  // calls keep returning null.
  EXPECT_EQ(f.getNextString(), nullptr);
  EXPECT_EQ(f.getNextString(), nullptr);
  EXPECT_EQ(f.unGetFile(), 1);
  EXPECT_EQ(f.head, nullptr);
  EXPECT_EQ(f.getFirstString(), nullptr);
  char path[guiopts::kOptFilePathSize];
  // Releasing the object forgets the path as well as the lines.
  EXPECT_EQ(f.getPathFileName(path), 0);
}

TEST_F(OptionFile, AMissingFileIsNotCreated) {
  user = std::make_unique<optionUserFileClass>(options.get(), dir.file("none.opt").c_str());
  EXPECT_EQ(user->getFile("r+"), 0);
  EXPECT_EQ(user->getFileP(), nullptr);
  EXPECT_EQ(user->head, nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.opt")));
  optionUserFileClass noOptions(nullptr, userPath.c_str());
  EXPECT_EQ(noOptions.getFile("r"), 0);
}

TEST(OptionFileLists, DuplicatesCopyEveryTextInOrder) {
  osListElement_t* a = newElement("one");
  a->next = newElement("two");
  osListElement_t* copy = listElementListDuplicate(a);
  ASSERT_NE(copy, nullptr);
  // The texts must be separate allocations, because each list is freed on its own below.
  EXPECT_NE(copy->text, a->text);
  EXPECT_STREQ(copy->text, "one");
  ASSERT_NE(copy->next, nullptr);
  EXPECT_STREQ(copy->next->text, "two");
  EXPECT_EQ(copy->next->terminator, '\n');
  EXPECT_EQ(copy->next->next, nullptr);
  // The link comes first in this struct, so second is built before first can point to it. Both
  // live on the stack and are not freed.
  optTextList_t second{nullptr, const_cast<char*>("/b")};
  optTextList_t first{&second, const_cast<char*>("/a")};
  osListElement_t* fromText = listElementListDuplicate(nullptr, &first);
  ASSERT_NE(fromText, nullptr);
  EXPECT_STREQ(fromText->text, "/a");
  EXPECT_STREQ(fromText->next->text, "/b");
  EXPECT_EQ(listElementListDuplicate(nullptr), nullptr);
  listElementListDelete(a);
  listElementListDelete(copy);
  listElementListDelete(fromText);
}

}  // namespace
