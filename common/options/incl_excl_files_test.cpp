// Statements as the readers give them: from the system options file of a
// temporary installation directory, from the include/exclude files it names
// and from the server's option set, with the real catalogue and the error log
// in a file of the case. Then walks on threads while the lists change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/environment_table.h"
#include "common/core/linked_list.h"
#include "common/core/return_code.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/options/incl_excl_reload.h"
#include "common/options/incl_excl_test_support.h"

namespace {

class InclExclFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue_.setUp(dir.path());
    if (HasFatalFailure()) return;
    logPath_ = dir.path() + "/error.log";
    errorLogFile.stream = fopen(logPath_.c_str(), "w+");
    ASSERT_NE(errorLogFile.stream, nullptr);
    errorLogFile.enabled = 1;
    gRC = GlobalRC::Instance();
    gRC->clearAllRC();
    o = new clientOptions(CLBackup);
    ASSERT_NE(o->optGetShTabP(), nullptr);
    o->optEnvVarInit();
    error = new_optError();
    ASSERT_NE(error, nullptr);
  }
  void TearDown() override {
    delete_optError(error);
    delete o;
    fclose(errorLogFile.stream);
    errorLogFile.stream = nullptr;
    errorLogFile.enabled = 0;
    gRC->clearAllRC();
    catalogue_.tearDown();
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The system options file with these lines in the stanza of server A.
  int readSys(const std::string& lines) {
    write("vlt.sys", "SERVERNAME a\n" + lines);
    char nameBuf[kOptPathSize] = "";
    return o->optProcessOptions(optStoreSystem, nameBuf, 1, error);
  }
  std::string errorLog() {
    fflush(errorLogFile.stream);
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return log_capture::withoutStamps(s.str());
  }
  static size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  inclExclObj* lists() { return o->inclExcl; }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const ieStmtText* t = lists()->stmtTexts; t != nullptr; t = t->next)
      out.push_back(t->text);
    return out;
  }
  const mxInclExcl* find(const char* pattern) {
    for (const mxInclExcl* e = lists()->fileInExList; e != nullptr; e = e->next)
      if (e->iePattern != nullptr && strcmp(e->iePattern, pattern) == 0) return e;
    return nullptr;
  }

  core_test::TempDir dir;
  clientOptions* o = nullptr;
  optError* error = nullptr;

 private:
  incl_excl_test::CatalogueOverDir catalogue_;
  std::string logPath_;
};

TEST_F(InclExclFiles, AFileReadLaterDecidesAndItsStatementsNameTheFile) {
  std::string inclexcl = write("keep.excl", "* kept on the scratch disk\nINCLUDE /scratch/keep/*\n"
                                            "INCLUDE /scratch/also/* MIDCLASS\n");
  ASSERT_EQ(readSys(" EXCLUDE /scratch/.../*\n INCLEXCL " + inclexcl + "\n EXCLUDE /after/*\n"), 0);
  EXPECT_EQ(lists()->checkIncludeExclude(lists()->fileInExList, "/scratch/keep/a", 1, 1),
            kIEModeInclude);
  EXPECT_EQ(lists()->checkIncludeExclude(lists()->fileInExList, "/scratch/x/a", 1, 1),
            kIEModeExclude);

  const mxInclExcl* kept = find("/scratch/also/*");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->sourceTag, 4u);
  EXPECT_STREQ(kept->mcName, "MIDCLASS");
  EXPECT_EQ(kept->lineNumber, 3);  // the comment counts as a line
  EXPECT_STREQ(lists()->GetIEFileName(kept->sourceTag), ("\"" + inclexcl + "\"").c_str());
  // The reader's tag comes back behind the file.
  ASSERT_NE(find("/after/*"), nullptr);
  EXPECT_EQ(find("/after/*")->sourceTag, 0u);
  EXPECT_EQ(find("/scratch/.../*")->sourceTag, 0u);
  EXPECT_EQ(o->ieSourceTag, 0u);
  // The editor sees the file as the one line that named it.
  EXPECT_EQ(texts(), (std::vector<std::string>{"EXCLUDE \"/after/*\" ",
                                               "INCLEXCL \"" + inclexcl + "\"",
                                               "EXCLUDE \"/scratch/.../*\" "}));
}

TEST_F(InclExclFiles, AFileNamedTwiceIsReadOnceAndANameWithBlanksIsTakenWhole) {
  std::string a = write("a b.excl", "EXCLUDE /from/a\n");
  std::string b = write("b.excl", "EXCLUDE /from/b\n");
  ASSERT_EQ(readSys(" INCLEXCL " + a + "\n INCLEXCL " + b + "\n INCLEXCL \"" + a + "\"\n"), 0);
  int fromA = 0;
  for (const mxInclExcl* e = lists()->fileInExList; e != nullptr; e = e->next)
    if (strcmp(e->iePattern, "/from/a") == 0) ++fromA;
  EXPECT_EQ(fromA, 1);
  EXPECT_EQ(lists()->ieFiles->GetNumItems(lists()->ieFiles), 2u);
  ASSERT_NE(find("/from/b"), nullptr);
  EXPECT_EQ(find("/from/b")->sourceTag, 5u);
  EXPECT_EQ(errorLog().find("VLM1496W"), std::string::npos);
}

TEST_F(InclExclFiles, AnUnreadableFileGives400With420Recorded) {
  std::string missing = dir.path() + "/missing.excl";
  EXPECT_EQ(readSys(" EXCLUDE /before\n INCLEXCL " + missing + "\n EXCLUDE /behind\n"), 400);
  EXPECT_EQ(error->rc, 420u);
  EXPECT_STREQ(error->fileName, missing.c_str());
  EXPECT_NE(find("/before"), nullptr);
  EXPECT_EQ(find("/behind"), nullptr);  // reading stops at the line in error
}

TEST_F(InclExclFiles, ALineInErrorInsideAFileIsRecordedWithThatFilesNameAndLine) {
  std::string bad = write("bad.excl", "INCLUDE /ok/*\n\n* comment\nExclude '/unbalanced\n");
  EXPECT_EQ(readSys(" INCLEXCL " + bad + "\n"), 402);
  EXPECT_EQ(error->rc, 402u);
  EXPECT_STREQ(error->fileName, bad.c_str());
  EXPECT_EQ(error->lineNumber, 4u);
  EXPECT_STREQ(error->optionName, "EXCLUDE");  // the keyword upper-cased
  EXPECT_STREQ(error->line, "Exclude '/unbalanced");
  EXPECT_NE(find("/ok/*"), nullptr);  // statements before it stay
}

TEST_F(InclExclFiles, ARepeatedStatementIsReportedAndKeptTwice) {
  ASSERT_EQ(readSys(" EXCLUDE /tmp/x\n EXCLUDE /tmp/X\n EXCLUDE /tmp/x\n"), 0);
  std::string log = errorLog();
  EXPECT_EQ(occurrences(log, "VLM1496W"), 1u) << log;
  EXPECT_NE(log.find("EXCLUDE /tmp/x"), std::string::npos) << log;
  EXPECT_EQ(gRC->get(), 8);
  int n = 0;
  for (const mxInclExcl* e = lists()->fileInExList; e != nullptr; e = e->next) ++n;
  EXPECT_EQ(n, 3);

  // From the server's option set the report is 1497.
  char first[] = "/srv/*";
  char second[] = "/srv/*";
  ASSERT_EQ(o->optApplyServerOption(223, first, 0), 0);
  ASSERT_EQ(o->optApplyServerOption(223, second, 0), 0);
  log = errorLog();
  EXPECT_EQ(occurrences(log, "VLM1497W"), 1u) << log;
  EXPECT_NE(log.find("INCLUDE /srv/*"), std::string::npos) << log;
  EXPECT_EQ(lists()->fileInExList->sourceTag, kIESrcServer);

  // Mask 6 with any tag drops only what the server gave.
  lists()->TypeFreeInExList(6, -1);
  EXPECT_EQ(find("/srv/*"), nullptr);
  EXPECT_NE(find("/tmp/x"), nullptr);
}

TEST_F(InclExclFiles, RepeatsAmongManyStatementsAreReportedInOrderAgainstTheListAsItIsNow) {
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += " EXCLUDE /many/" + std::to_string(i) + "\n";
  // Repeats far back and near the head, in this order; a case apart and a
  // size threshold are not repeats when read from a file.
  lines += " EXCLUDE /many/250\n EXCLUDE /many/3\n EXCLUDE /MANY/4\n EXCLUDE /many/250\n";
  ASSERT_EQ(readSys(lines), 0);
  std::string log = errorLog();
  ASSERT_EQ(occurrences(log, "VLM1496W"), 3u) << log;
  size_t first = log.find("EXCLUDE /many/250");
  size_t second = log.find("EXCLUDE /many/3");
  size_t third = log.find("EXCLUDE /many/250", first + 1);
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  ASSERT_NE(third, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(log.find("/MANY/4"), std::string::npos) << log;

  // A statement removed is no longer there to repeat; one linked in by the
  // server's swap is.
  char server[] = "/srv/*";
  ASSERT_EQ(o->optApplyServerOption(223, server, 0), 0);
  lists()->TypeFreeInExList(6, -1);
  ASSERT_EQ(find("/srv/*"), nullptr);
  char again[] = "/srv/*";
  ASSERT_EQ(o->optApplyServerOption(223, again, 0), 0);
  EXPECT_EQ(occurrences(errorLog(), "VLM1497W"), 0u) << errorLog();

  ieServerStatementStage stage;
  ASSERT_EQ(ieBeginServerStatements(o, &stage), 0);
  char staged[] = "/swapped/*";
  ASSERT_EQ(stage.options->optApplyServerOption(223, staged, 0), 0);
  ieEndServerStatements(o, &stage, 1);
  ASSERT_NE(find("/swapped/*"), nullptr);
  ASSERT_EQ(find("/srv/*"), nullptr);  // the server's old statements went with the swap
  char repeat[] = "/swapped/*";
  ASSERT_EQ(o->optApplyServerOption(223, repeat, 0), 0);
  log = errorLog();
  EXPECT_EQ(occurrences(log, "VLM1497W"), 1u) << log;
  EXPECT_NE(log.find("INCLUDE /swapped/*"), std::string::npos) << log;

  // After the lists are emptied nothing is a repeat.
  ASSERT_EQ(lists()->ResetIncludeExcludeList(), 0);
  char afresh[] = "/swapped/*";
  ASSERT_EQ(o->optApplyServerOption(223, afresh, 0), 0);
  EXPECT_EQ(occurrences(errorLog(), "VLM1497W"), 1u);
}

TEST_F(InclExclFiles, TheEditorsFormFindsARepeatedStatementIgnoringCaseBeyondAscii) {
  std::string savedLocale = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  ASSERT_EQ(readSys(" EXCLUDE /\xC3\xA4rger/x\n"), 0);  // "/ärger/x"
  EXPECT_EQ(errorLog().find("VLM1496W"), std::string::npos);
  ASSERT_EQ(lists()->AddIncludeExcludeEntry(o, 1, L"/\u00C4RGER/X", kIEModeExclude, kIEFuncAll,
                                            kOptSrcEditor, 1, 4, 0),
            0);
  std::string log = errorLog();
  EXPECT_EQ(occurrences(log, "VLM1496W"), 1u) << log;
  // The same text in another case is a new statement when compared exactly.
  ASSERT_EQ(lists()->AddIncludeExcludeEntry(o, 1, L"/\u00C4rger/x", kIEModeExclude, kIEFuncAll,
                                            kOptSrcEditor, 1, 4, 1),
            0);
  EXPECT_EQ(occurrences(errorLog(), "VLM1496W"), 1u);
  setlocale(LC_CTYPE, savedLocale.c_str());
}

// A repeat is found through the keys of the statements before it: the
// editor's form ignores the case of ASCII letters, the exact form does not,
// and another mode or function is another statement.
TEST_F(InclExclFiles, RepeatsAreFoundByModeFunctionAndPatternInEitherCase) {
  ASSERT_EQ(readSys(" EXCLUDE /Data/*.TMP\n INCLUDE /keep/* CLASSA\n"), 0);
  struct Case {
    const wchar_t* pattern;
    uint16_t mode;
    uint8_t function;
    int exact;
    bool repeat;
  };
  const Case cases[] = {
      {L"/data/*.tmp", kIEModeExclude, kIEFuncAll, 0, true},
      {L"/data/*.tmp", kIEModeExclude, kIEFuncAll, 1, false},
      {L"/Data/*.TMP", kIEModeExclude, kIEFuncAll, 1, true},
      {L"/Data/*.TMP", kIEModeInclude, kIEFuncAll, 0, false},
      {L"/Data/*.TMP", kIEModeExclude, kIEFuncBackup, 0, false},
      {L"/KEEP/*", kIEModeInclude, kIEFuncAll, 0, true},
      {L"/keep/*x", kIEModeInclude, kIEFuncAll, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(&c - cases));
    const size_t before = occurrences(errorLog(), "VLM1496W");
    ASSERT_EQ(lists()->AddIncludeExcludeEntry(o, 1, c.pattern, c.mode, c.function, kOptSrcEditor,
                                              1, 4, c.exact),
              0);
    EXPECT_EQ(occurrences(errorLog(), "VLM1496W"), before + (c.repeat ? 1 : 0)) << errorLog();
    // Each case is taken out again, so that the next meets only the file's.
    lists()->TypeFreeInExList(kOptSrcEditor, -1);
    int left = 0;
    for (const mxInclExcl* e = lists()->fileInExList; e != nullptr; e = e->next) ++left;
    ASSERT_EQ(left, 2);
  }
}

// The key folds the case of the letters at either end of the alphabet
// wherever they stand: in the first eight bytes, the next eight or the
// bytes behind the last whole eight.
TEST_F(InclExclFiles, RepeatsInEitherCaseAreFoundWhereverTheLetterStands) {
  const std::string written = "/azazazazazazazazazaz";  // 21 bytes
  ASSERT_EQ(readSys(" EXCLUDE " + written + "\n"), 0);
  struct Case {
    std::string pattern;
    bool repeat;
  };
  std::vector<Case> cases;
  for (size_t at : {1, 2, 7, 8, 15, 16, 19, 20}) {
    std::string pattern = written;
    pattern[at] = static_cast<char>(pattern[at] - 'a' + 'A');
    cases.push_back({pattern, true});
  }
  cases.push_back({"/AZAZAZAZAZAZAZAZAZAZ", true});
  cases.push_back({"/azazazazazazazazazab", false});
  cases.push_back({"/azazazazazazazazaza", false});
  cases.push_back({"/azazazazazazazazazaz/", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::wstring wide(c.pattern.begin(), c.pattern.end());
    const size_t before = occurrences(errorLog(), "VLM1496W");
    ASSERT_EQ(lists()->AddIncludeExcludeEntry(o, 1, wide.c_str(), kIEModeExclude, kIEFuncAll,
                                              kOptSrcEditor, 1, 4, 0),
              0);
    EXPECT_EQ(occurrences(errorLog(), "VLM1496W"), before + (c.repeat ? 1 : 0)) << errorLog();
    lists()->TypeFreeInExList(kOptSrcEditor, -1);
  }
}

TEST_F(InclExclFiles, SizeIncludesAreDuplicatesOnlyWithTheSameThreshold) {
  ASSERT_EQ(readSys(" INCLUDE.SIZE /big/* BIGCLASS size=1024\n"
                    " INCLUDE.SIZE /big/* BIGCLASS size=2048\n"
                    " INCLUDE.SIZE /big/* BIGCLASS size=1024\n"
                    " INCLUDE.FS /users snapshotproviderfs=none\n"),
            0);
  std::string log = errorLog();
  EXPECT_EQ(occurrences(log, "VLM1496W"), 1u) << log;
  EXPECT_NE(log.find("INCLUDE /big/*"), std::string::npos) << log;
  std::vector<uint64_t> thresholds;
  for (const mxInclExcl* e = lists()->sizeInclList; e != nullptr; e = e->next) {
    EXPECT_STREQ(e->mcName, "BIGCLASS");
    thresholds.push_back(e->sizeThreshold);
  }
  EXPECT_EQ(thresholds, (std::vector<uint64_t>{1024, 2048, 1024}));
  // The file-space include reaches the file list, asked two levels down.
  ASSERT_NE(find("/users/*/*"), nullptr);
  int found = 0;
  void* values = lists()->checkIncludeExcludeForOptValues(lists()->fileInExList, "/users/a/b",
                                                          kIEFuncFs, 1, &found);
  EXPECT_NE(values, nullptr);
  EXPECT_EQ(found, 1);
  options::ieReleaseOptValues(kIEFuncFs, values);
}

TEST_F(InclExclFiles, TheServersTheSystemsAndTheClientsStatementsAreNamedFromTheCatalogue) {
  EXPECT_STREQ(lists()->GetIEFileName(kIESrcServer), "Server");
  EXPECT_STREQ(lists()->GetIEFileName(kIESrcSystem), "Operating System");
  EXPECT_STREQ(lists()->GetIEFileName(kIESrcClient), "Client");
}

TEST_F(InclExclFiles, AFileSpaceExcludeOfTheOptionsFileAnswersForTheMountTable) {
  ASSERT_EQ(readSys(" EXCLUDE.FS /data\n EXCLUDE.DIR /data/cache\n"), 0);
  EXPECT_EQ(lists()->CheckFsExclude("/data", 1), 0);
  EXPECT_EQ(lists()->CheckFsExclude("/home", 1), kInclExclNotExcluded);
  ASSERT_NE(lists()->dirExList, nullptr);
  EXPECT_EQ(lists()->dirExList->optSource, kOptSrcFile);
}

// Questions on four threads while the reader's thread adds statements and
// drops the server's: under the walk lock no walk meets a freed entry
// (AddressSanitizer would stop the run) and every answer is one the lists
// could give.
TEST_F(InclExclFiles, WalksOnThreadsWhileStatementsComeAndGo) {
  ASSERT_EQ(readSys(" EXCLUDE /walk/.../*\n EXCLUDE.FS /gone\n"), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<long> walks{0};
  std::vector<std::thread> walkers;
  for (int t = 0; t < 4; ++t) {
    walkers.emplace_back([&] {
      while (!stop.load()) {
        uint16_t mode = lists()->checkIncludeExclude(lists()->fileInExList, "/walk/a/b", 1, 1);
        if (mode != kIEModeInclude && mode != kIEModeExclude) ++wrong;
        if (lists()->CheckFsExclude("/gone", 1) != 0) ++wrong;
        ++walks;
        std::this_thread::yield();
      }
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int rounds = 0;
  for (; rounds < 300 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    o->ieSourceTag = kIESrcServer;
    for (int i = 0; i < 5; ++i) {
      std::string pattern = "/walk/" + std::to_string(i) + "/*";
      ASSERT_EQ(o->optValidateOptionCL(pattern.c_str(), "INCLUDE", 0, 1, kOptSrcServer), 0);
    }
    ASSERT_EQ(o->optValidateOptionCL("/walk/a/*", "INCLUDE", 0, 1, kOptSrcServer), 0);
    ASSERT_EQ(o->optValidateOptionCL("/x", "EXCLUDE.DIR", 0, 1, kOptSrcServer), 0);
    lists()->TypeFreeInExList(6, -1);
  }
  o->ieSourceTag = 0;
  stop = true;
  for (std::thread& w : walkers) w.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(walks.load(), 0);
  EXPECT_GT(rounds, 0);
  // Only the options file's statements are left.
  int n = 0;
  for (const mxInclExcl* e = lists()->fileInExList; e != nullptr; e = e->next) ++n;
  EXPECT_EQ(n, 1);
}

}  // namespace
