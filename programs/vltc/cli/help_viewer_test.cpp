// HELP over fixture help files: lookups by section, word and message number,
// the language directory, broken files, and the pager's answers on scripted
// input. Each case runs in a child with its output caught in files.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "programs/vltc/cli/console_case_test_support.h"
#include "programs/vltc/cli/help_viewer.h"

namespace {

// The parts stand in the order a help file needs: a preamble line, contents entries, body sections
// repeating the same numbers, then messages, each led by a row of hyphens. Section 2.1 has seven
// lines, so it overflows the five-line page of PagerAnswers. The last line lacks its newline on
// purpose, so reading must cope with a file that ends in mid-line. Changing a text here can break
// the present and absent lists of several cases.
const char kFixture[] =
    "Preamble line\n"
    "1.0 INTRO \"Getting started\"\n"
    "2.1 ARCHIVE FILES\n"
    "2.2 ARCHIVE OPTIONS\n"
    "2.3 QUERY ARCHIVE\n"
    "2.4 QUERY BACKUP\n"
    "2.5 RESTORE FILES\n"
    "1.0 Getting started\n"
    "intro text\n"
    "2.1 Archive files\n"
    "archive text\n"
    "line a\nline b\nline c\nline d\nline e\n"
    "2.2 Archive options\n"
    "options text\n"
    "2.3 Query archive\n"
    "query archive text\n"
    "2.4 Query backup\n"
    "query backup text\n"
    "2.5 Restore files\n"
    "restore text\n"
    "--------------------------------------------------\n"
    "VLM1234E The sample error.\n"
    "explanation of 1234\n"
    "--------------------------------------------------\n"
    "VLM2100I Message twenty-one hundred.\n"
    "--------------------------------------------------\n"
    "VLM0021W Message twenty-one.\n"
    "last line without newline";

using Capture = cli_test::StreamCapture;

// Takes the words by value because Help wants writable char pointers: argv points into these
// copies, which live until Help returns, and a row's own words stay untouched. The closing null is
// not counted in the operand count.
int help(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return Help(1, static_cast<int>(words.size()), argv.data());
}

// Each case calls start() inside its child process, so the environment, the options and the open
// help file of one run do not reach the next.
class HelpCase : public cli_test::ConsoleCase {
 protected:
  void start(const std::string& input, const char* fixture = kFixture) {
    startConsole(input);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Help can open it. A stream creates no directories, so EN_US must already exist under
    // the install path.
    std::ofstream(install.path() + "/EN_US/vltc.hlp") << fixture;
    optionsP = &options;
    snprintf(options.dsDir, sizeof options.dsDir, "%s", install.path().c_str());
    // Shields the case from the LANG of the machine it runs on. A case that wants another language
    // must set it after start(), or this line overwrites it.
    setenv("LANG", "C", 1);
  }
  // The texts of the messages shown, as the catalogue hands them out.
  static std::string shown() {
    std::string all;
    for (const auto& c : messages_test::captured()) all += c.text;
    return all;
  }
  clientOptions options;
};

TEST_F(HelpCase, LookupsByNumberWordAndMessage) {
  struct Row {
    std::vector<std::string> words;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // With no words the contents are shown and no section text. "21" has no dot, so it reaches
  // message VLM2100I and not section 2.1. "archive" takes 2.1 and 2.2 but not 2.3 QUERY ARCHIVE,
  // since the first topic word decides. "restore" is the last section and must stop at the
  // hyphens, hence no "VLM" in its output.
  const std::vector<Row> rows = {
      {{}, {"1.0 INTRO", "2.5 RESTORE FILES"}, {"99.99.99", "intro text"}},
      {{"1234"}, {"VLM1234E The sample error.\nexplanation of 1234\n"}, {"VLM2100I"}},
      {{"vlm1234"}, {"VLM1234E The sample error."}, {}},
      {{"2.1"}, {"2.1 Archive files\narchive text\n"}, {"options text"}},
      {{"21"}, {"VLM2100I"}, {"archive text"}},
      {{"archive"}, {"archive text", "options text"}, {"query archive text"}},
      {{"QUERY", "BACKUP"}, {"query backup text"}, {"query archive text"}},
      {{"query"}, {"query archive text", "query backup text"}, {"restore text"}},
      {{"restore"}, {"restore text\n"}, {"VLM"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words.empty() ? "(none)" : row.words[0]);
    // Help keeps its file and contents between calls, so without a new process for each row the
    // later rows would run on what the first one loaded.
    messages_test::inFreshProcess([&] {
      start("");
      Capture out(1);
      EXPECT_EQ(help(row.words), 0);
      std::string text = out.text();
      for (const std::string& p : row.present) EXPECT_NE(text.find(p), std::string::npos) << p << text;
      for (const std::string& a : row.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << text;
      // Redirected output: the topic is written whole and nothing is asked.
      EXPECT_EQ(shown().find("VLM11162"), std::string::npos);
    });
  }
}

// A word takes every section that follows while their first topic word
// starts with it, and stops at the first that does not: a later section of
// the same word, past a gap, is not shown, nor is the messages part after a
// range that runs to the end of the body.
const char kArchiveFixture[] =
    "1.0 INTRO\n"
    "2.1 ARCHIVE FILES\n"
    "2.2 ARCHIVE OPTIONS\n"
    "2.3 ARCHIVER NOTES\n"
    "2.4 QUERY ARCHIVE\n"
    "2.5 ARCHIVE LATE\n"
    "2.6 RESTORE FILES\n"
    "2.7 RESTORE OPTIONS\n"
    "1.0 Intro\n"
    "intro text\n"
    "2.1 Archive files\n"
    "first archive section\n"
    "2.2 Archive options\n"
    "second archive section\n"
    "2.3 Archiver notes\n"
    "third archive section\n"
    "2.4 Query archive\n"
    "query archive section\n"
    "2.5 Archive late\n"
    "late archive section\n"
    "2.6 Restore files\n"
    "restore files section\n"
    "2.7 Restore options\n"
    "restore options section\n"
    "--------------------------------------------------\n"
    "VLM1234E The sample error.\n";

TEST_F(HelpCase, AWordShowsItsConsecutiveSectionsOnly) {
  struct Row {
    std::vector<std::string> words;
    std::string shown;  // one piece of the output, in this order
    std::vector<std::string> absent;
  };
  // Each expected piece spans a heading between two texts, which shows that the sections follow
  // one another with nothing in between. For ARCHIVE the run is 2.1, 2.2 and 2.3, as ARCHIVER also
  // starts with the word; 2.4 QUERY ends it, so 2.5 is left out although it matches again.
  const std::vector<Row> rows = {
      {{"ARCHIVE"},
       "2.1 Archive files\nfirst archive section\n2.2 Archive options\nsecond archive section\n"
       "2.3 Archiver notes\nthird archive section\n",
       {"2.4 Query", "query archive section", "late archive section"}},
      {{"arch"}, "first archive section\n2.2 Archive options\n", {"query archive section"}},
      // Two words: the one section whose two topic words match.
      {{"ARCHIVE", "OPT"}, "2.2 Archive options\nsecond archive section\n",
       {"first archive section", "third archive section"}},
      // The range ends with the body, before the messages part.
      {{"RESTORE"},
       "2.6 Restore files\nrestore files section\n2.7 Restore options\nrestore options section\n",
       {"VLM1234E", "-----", "late archive section"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words[0] + (row.words.size() > 1 ? " " + row.words[1] : ""));
    messages_test::inFreshProcess([&] {
      start("", kArchiveFixture);
      Capture out(1);
      EXPECT_EQ(help(row.words), 0);
      std::string text = out.text();
      EXPECT_NE(text.find(row.shown), std::string::npos) << text;
      for (const std::string& a : row.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << text;
    });
  }
}

TEST_F(HelpCase, UnknownTopicsAndLongWords) {
  struct Row {
    std::vector<std::string> words;
    const char* message;
    int rc;
  };
  // A topic that is not found is an answer and not a failure: the message goes to the error output
  // and the result stays 0, where a missing help file gives -1. The word of 65 letters is one past
  // the limit of 64.
  const std::vector<Row> rows = {
      {{"12345678"}, "Help topic 12345678 was not found", 0},
      {{"nosuch"}, "Help topic nosuch was not found", 0},
      {{std::string(65, 'a')}, "longer than 64 characters", 0},
  };
  for (const Row& row : rows) {
    messages_test::inFreshProcess([&] {
      start("");
      Capture err(2);
      EXPECT_EQ(help(row.words), row.rc);
      EXPECT_NE(err.text().find(row.message), std::string::npos) << err.text();
    });
  }
}

TEST_F(HelpCase, LanguageDirectoryComesFromLang) {
  // The part from the dot on is dropped and the rest put in upper case, so de_DE.ISO8859-1 gives
  // DE_DE; zh_TW is the exception and gives Zh_TW. A slash makes the whole value fall back to
  // EN_US, which keeps the directory name from leading out of the installation directory.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"de_DE.ISO8859-1", "DE_DE"}, {"C", "EN_US"},        {"POSIX", "EN_US"},
      {"zh_TW.BIG5", "Zh_TW"},      {"ja_JP", "JA_JP"},    {"../../etc", "EN_US"},
      {"a/b.UTF-8", "EN_US"},       {"sr_RS@latin", "SR_RS@LATIN"},
  };
  for (const auto& [lang, dir] : rows) {
    // This case changes LANG in the test process itself and leaves it unset; the others are not
    // disturbed because start() sets it again.
    setenv("LANG", lang, 1);
    EXPECT_EQ(cli::helpLanguageDirectory(), dir) << lang;
  }
  unsetenv("LANG");
  EXPECT_EQ(cli::helpLanguageDirectory(), "EN_US");
}

TEST_F(HelpCase, AMissingLanguageFallsBackToEnglish) {
  messages_test::inFreshProcess([&] {
    start("");
    // Only EN_US holds a help file, so DE_DE must fail first. The failed attempt is reported, yet
    // the command still returns 0 because the English file serves the request.
    setenv("LANG", "de_DE.UTF-8", 1);
    Capture out(1);
    Capture err(2);
    EXPECT_EQ(help({"restore"}), 0);
    EXPECT_NE(err.text().find("DE_DE/vltc.hlp could not be opened"), std::string::npos) << err.text();
    EXPECT_NE(out.text().find("restore text"), std::string::npos);
  });
}

TEST_F(HelpCase, BrokenFilesFailTheCommand) {
  messages_test::inFreshProcess([&] {
    // Contents entries with no body after them: the file opens but is refused as not valid.
    start("", "1.0 INTRO WORDS\n2.1 A B\n");
    Capture err(2);
    EXPECT_EQ(help({}), -1);
    EXPECT_NE(err.text().find("is not valid"), std::string::npos) << err.text();
  });
  messages_test::inFreshProcess([&] {
    start("");
    unlink((install.path() + "/EN_US/vltc.hlp").c_str());
    Capture err(2);
    EXPECT_EQ(help({}), -1);
    EXPECT_NE(err.text().find("could not be opened"), std::string::npos);
  });
  // No messages part: said once; a message number then finds nothing.
  messages_test::inFreshProcess([&] {
    start("", "1.0 INTRO WORDS\n2.1 A B\n1.0 Intro\ntext\n2.1 A\nmore\n");
    Capture out(1);
    Capture err(2);
    EXPECT_EQ(help({"1234"}), 0);
    // The second call works on the file already loaded, so the notice about the messages part must
    // not come again.
    EXPECT_EQ(help({"1234"}), 0);
    std::string errors = err.text();
    EXPECT_NE(errors.find("holds no messages part"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Help topic 1234 was not found"), std::string::npos) << errors;
    // Equal first and last positions mean one occurrence. The check for npos above is needed as
    // well, since two failed searches would also compare equal.
    EXPECT_EQ(errors.find("holds no messages part"), errors.rfind("holds no messages part"));
  });
}

TEST_F(HelpCase, ASecondHelpReusesTheOpenFile) {
  messages_test::inFreshProcess([&] {
    start("");
    Capture out(1);
    EXPECT_EQ(help({"archive"}), 0);
    // On POSIX systems an unlinked file stays readable through an open handle, so the next call
    // succeeds only if the file was kept open. After HelpCleanup the path must be opened anew, and
    // that fails.
    unlink((install.path() + "/EN_US/vltc.hlp").c_str());
    EXPECT_EQ(help({"restore"}), 0);
    EXPECT_NE(out.text().find("restore text"), std::string::npos);
    HelpCleanup();
    EXPECT_EQ(help({"restore"}), -1);
  });
}

TEST_F(HelpCase, PagerAnswers) {
  // TEST_HELPCONTROL:9 pages five lines at a time on redirected output; a
  // next page begins with the last three lines of the one before.
  struct Row {
    const char* input;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Page one is the heading, "archive text" and lines a to c. An empty answer repeats a, b, c and
  // adds d and e; another repeats c, d, e and adds the heading and text of 2.2. "n" then "b" goes
  // forward and back, so "options text" is never reached. "c" shows the contents, and a word such
  // as "restore" opens that topic from the prompt.
  const std::vector<Row> rows = {
      {"q\n", {"line c"}, {"line d"}},
      {"\nq\n", {"line e"}, {"options text"}},
      {"\n\nq\n", {"options text"}, {}},
      {"n\nb\nq\n", {"line e\n\n", "line a\nline b\nline c\n\n"}, {"options text"}},
      {"c\nq\n", {"1.0 INTRO"}, {}},
      {"restore\nq\n", {"restore text"}, {}},
      {"", {"line c"}, {"line d"}},  // end of input ends HELP
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    messages_test::inFreshProcess([&] {
      start(row.input);
      // Set inside the child, so the forced paging ends with it and the other cases still see
      // unpaged output.
      TEST_HELPCONTROL.on = 1;
      TEST_HELPCONTROL.value = 9;
      Capture out(1);
      EXPECT_EQ(help({"archive"}), 0);
      std::string text = out.text();
      for (const std::string& p : row.present) EXPECT_NE(text.find(p), std::string::npos) << p;
      for (const std::string& a : row.absent) EXPECT_EQ(text.find(a), std::string::npos) << a;
      if (HasFailure()) fprintf(stderr, "[%s]\n", out.text().c_str());
    });
  }
}

}  // namespace
