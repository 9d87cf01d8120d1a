// Options and command words of the administrative client, and the text
// helpers of its command loop.
#include "programs/vltadmc/admin_options.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"

namespace {

// Checks how command-line words become settings in admc, and the text helpers and exit status
// rules beside them. The fixture turns a list of strings into a writable argv, since parsing
// blanks secrets in place, and passes a general handler that accepts only GOOD. Messages go to a
// capture buffer that shown searches by id. Since parsing leaves its mark in admc, a test with
// several scenarios calls SetUp between them. The plain TEST cases below use no fixture because
// they work on their arguments and local objects alone.
class AdminOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    admc = AdmcState();
    // The password is kept outside AdmcState, so the reset above does not clear it.
    admcWipePassword();
  }
  void TearDown() override {
    admcWipePassword();
    nlterm();
  }
  // Parses the words (the program name is added); general options other
  // than "GOOD" are refused.
  int parse(std::vector<std::string> words) {
    args_ = {"vltadmc"};
    for (auto& w : words) args_.push_back(w);
    argv_.clear();
    // Pointers are taken only after args_ is complete, because a later push_back could move the
    // strings. They stay valid after parse, so tests can look at the blanked arguments.
    for (auto& a : args_) argv_.push_back(a.data());
    return ParseCommandLine(static_cast<int>(argv_.size()), argv_.data(),
                            [](const std::string& name, const std::string&) { return name == "GOOD" ? 0 : -1; });
  }
  bool shown(const char* id) { return messages_test::countCaptured(id) > 0; }
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

TEST_F(AdminOptions, OptionsAndTheirRefusals) {
  struct Case {
    std::vector<std::string> words;
    int rc;
    const char* message;  // null: none
  };
  // "-P=x" is below the two letters PASSWORD needs and falls through to the general handler, as do
  // the empty OUTFILE value and the unknown display mode. The last word is one character over the
  // limit of 1500.
  const Case cases[] = {
      {{"-PA=x"}, 0, nullptr},
      {{"-P=x"}, -1, "VLM8017E"},
      {{"-OUTFILE="}, -1, "VLM8017E"},
      {{"-DISPLAYMODE=WIDE"}, -1, "VLM8017E"},
      {{"-TCPPORT=1"}, -1, "VLM8017E"},
      {{"-GOOD=1"}, 0, nullptr},
      {{"query", "node"}, -1, "VLM8019E"},
      {{"-id=a", "query"}, -1, "VLM8019E"},
      {{"-consolemode", "-id=a", "-pa=b", "query"}, -1, "VLM8018E"},
      {{"-mountmode", "-id=a", "-pa=b", "query"}, -1, "VLM8036E"},
      {{std::string(1501, 'a')}, -1, "VLM8016E"},
  };
  for (const Case& c : cases) {
    // Without a reset, the mode 0 left by a command word would make the next case's options part
    // of a command, and earlier messages would still be found.
    SetUp();
    EXPECT_EQ(parse(c.words), c.rc) << c.words[0];
    if (c.message != nullptr) {
      EXPECT_TRUE(shown(c.message)) << c.words[0];
    }
  }
}

TEST_F(AdminOptions, SettingsTakenFromTheTable) {
  // Several words are at their shortest accepted length, such as -dispL with 5 letters, -checka
  // with 6, -alwaysp with 7 and -newlineafterp with 13.
  ASSERT_EQ(parse({"-OUTFILE", "-dispL=tab", "-dataonly=y", "-noc", "-i", "-q", "-comma", "-checka",
                   "-newlineafterp", "-alwaysp", "-echo", "-tab"}),
            0);
  // OUTFILE without a value sets a different flag from OUTFILE with one, and opens no file.
  EXPECT_EQ(admc.batchRedirectOutput, 1);
  EXPECT_EQ(admc.fileout, 0);
  EXPECT_EQ(admc.displayMode, 1);
  EXPECT_EQ(admc.dataOnly, 1);
  // Each flag is 0 or 1, so a sum of 9 means that all nine were set.
  EXPECT_EQ(admc.justdoit + admc.itemcommit + admc.quietmode + admc.commadelim + admc.checkAliasHalt +
                admc.newlineAfterPrompt + admc.alwaysPrompt + admc.echoall + admc.tabdelim,
            9);
  SetUp();
  ASSERT_EQ(parse({"-displaymode=list", "-dataonly=no", "-con"}), 0);
  EXPECT_EQ(admc.displayMode, 2);
  // 0 is also the default; that "no" was understood shows in the result of 0 above, since an
  // unknown word would go to the handler and be refused.
  EXPECT_EQ(admc.dataOnly, 0);
  EXPECT_EQ(admc.mode, 2);
}

TEST_F(AdminOptions, CommandWordsAndTheSecretsInTheArgumentList) {
  ASSERT_EQ(parse({"-id=admin", "-pa=Secret", "macro", "m1", "y"}), 0);
  EXPECT_EQ(admc.mode, 0);
  // The word after macro gains quotes and the others do not.
  EXPECT_EQ(admc.fullcmd, "macro \"m1\" y");
  EXPECT_EQ(admc.adminName, "ADMIN");
  EXPECT_STREQ(admcPassword(), "SECRET");
  // The values are gone from the argument list, which /proc/<pid>/cmdline shows.
  EXPECT_EQ(std::string(argv_[1]), "-id      ");
  EXPECT_EQ(std::string(argv_[2]), "-pa       ");
  EXPECT_EQ(std::string(argv_[2]).find("ecret"), std::string::npos);

  // Words after the command are taken whatever they begin with; past 1500
  // characters the command is refused.
  SetUp();
  ASSERT_EQ(parse({"-id=a", "-pa=b", "q", "-x", "'a b'"}), 0);
  EXPECT_EQ(admc.fullcmd, "q -x 'a b'");
  SetUp();
  // Each added word brings a blank: 1 + 1001 + 500 = 1502 characters.
  EXPECT_EQ(parse({"-id=a", "-pa=b", "q", std::string(1000, 'x'), std::string(499, 'y')}), -1);
  EXPECT_TRUE(shown("VLM8028E"));
}

TEST_F(AdminOptions, OutputFileOpensOrFails) {
  core_test::TempDir dir;
  std::string good = dir.path() + "/out";
  ASSERT_EQ(parse({"-outfile=" + good}), 0);
  EXPECT_EQ(admc.fileopenrc, 0);
  EXPECT_EQ(admc.fileout, 1);
  EXPECT_NE(admcOutputFile(), nullptr);
  // Resets admc but not the open file, which the next OpenOutputFile closes first.
  SetUp();
  // Parsing still returns 0: a file that cannot be opened is reported through fileopenrc and
  // message 8020.
  ASSERT_EQ(parse({"-outfile=" + dir.path() + "/no/such/dir/out"}), 0);
  EXPECT_EQ(admc.fileopenrc, 8);
  EXPECT_EQ(admc.fileout, 0);
  EXPECT_TRUE(shown("VLM8020E"));
}

TEST(AdminText, ValidateParamTable) {
  struct Case {
    const char* text;
    const char* keyword;
    int shortest, want, longest, result;
  } cases[] = {
      {"PA=x", "PASSWORD", 2, 1, 64, 1},      {"P=x", "PASSWORD", 2, 1, 64, 0},
      {"password=x", "PASSWORD", 2, 1, 64, 1}, {"passwordx=x", "PASSWORD", 2, 1, 64, 0},
      {"OUT", "OUTFILE", 3, 0, 0, 1},         {"OUT=", "OUTFILE", 3, 1, 100, 0},
      {"OUT=", "OUTFILE", 3, 0, 0, 0},        {"ID=abc", "ID", 2, 1, 2, 0},
      {"ID='a", "ID", 2, 1, 32, 0},           {"NOC", "NOCONFIRM", 3, 1, 10, 0},
  };
  // Covers both ends of the name length, empty and overlong values, a value missing or unwanted,
  // and an open quote, which is refused although the name fits.
  for (const Case& c : cases)
    EXPECT_EQ(ValidateParam(c.text, c.keyword, c.shortest, c.want, c.longest), c.result) << c.text;
}

TEST(AdminText, TokensParsingAndCase) {
  struct Tok {
    const char* text;
    int n, longest;
    const char* token;
  } toks[] = {
      {"  query  node", 1, 30, "query"}, {"query node", 2, 30, "node"},  {"query node", 3, 30, ""},
      {"a 'b c' d", 2, 30, "'b c'"},     {"a 'b c d", 2, 30, ""},        {"a x\"y\" z", 2, 30, "x"},
      {"a x\"y\" z", 3, 30, "\"y\""},    {"haltxyz", 1, 5, "halt"},
  };
  // An open quote gives an empty token, the same result as a number past the last word.
  for (const Tok& t : toks) EXPECT_EQ(GetAToken(t.text, t.n, t.longest), t.token) << t.text << " " << t.n;

  struct Parse {
    const char* text;
    int inMacro;
    int rc;
    const char* out;
  } parses[] = {
      {"q /* c */ n", 1, 4, "q  n"},   {"q /* c */ n", 0, 11, "q /* c */ n"}, {"q '/*' n", 1, 8, "q '/*' n"},
      {"q /* c", 1, -2, nullptr},      {"q 'open", 0, -1, nullptr},          {"q \"a'b\"", 0, 7, "q \"a'b\""},
  };
  for (const Parse& p : parses) {
    std::string out;
    EXPECT_EQ(ParseString(out, p.text, p.inMacro), p.rc) << p.text;
    // Failing cases have no expected text; only their negative code is compared.
    if (p.out != nullptr) {
      EXPECT_EQ(out, p.out);
    }
  }
  EXPECT_EQ(UpperCase("ab 'cd' \"ef\" gh"), "AB 'cd' \"ef\" GH");
  EXPECT_EQ(stripChar("\"f\"", '"'), "f");
  // Two quotes alone are under the three-character minimum and stay as they are.
  EXPECT_EQ(stripChar("\"\"", '"'), "\"\"");
  EXPECT_EQ(stripChar("\"f", '"'), "\"f");
}

// The exit status keeps the larger code (raise) or the code of larger
// magnitude with its sign (raiseMagnitude), and a state reset carries it.
TEST(AdmcExitStatus, RaiseRulesAndAReaderOnAnotherThread) {
  struct Case {
    int start;
    int rc;
    bool magnitude;
    int want;
  } cases[] = {
      {0, 12, false, 12}, {12, 3, false, 12}, {3, -1, false, 3},   {0, -51, true, -51},
      {-51, 8, true, -51}, {8, -51, true, -51}, {-1, 1, true, -1}, {3, 136, true, 136},
  };
  for (const Case& c : cases) {
    AdmcMaxRc maxrc;
    // store sets the start value directly, past the rules of raise, so negative starts can be
    // tested.
    maxrc.store(c.start);
    if (c.magnitude) maxrc.raiseMagnitude(c.rc);
    else maxrc.raise(c.rc);
    EXPECT_EQ(maxrc.load(), c.want) << c.start << " " << c.rc;
  }
  AdmcState state;
  state.maxrc.store(8);
  // A std::atomic cannot be copied, so this relies on AdmcShared's copy constructor, which loads
  // the value and starts a new atomic with it.
  AdmcState copy = state;
  EXPECT_EQ(copy.maxrc.load(), 8);

  // The signal thread reads while the loop raises: every value it sees is
  // one the loop stored, in rising order.
  AdmcMaxRc maxrc;
  std::atomic<bool> done{false};
  std::vector<int> seen;
  std::thread reader([&] {
    while (!done.load()) seen.push_back(maxrc.load());
    // One more read after done is seen. The flag is set after the last raise, so this read must
    // give 20000, and seen is never empty.
    seen.push_back(maxrc.load());
  });
  for (int rc = 1; rc <= 20000; ++rc) maxrc.raise(rc);
  done = true;
  // Only the reader touches seen until it is joined; after that this thread may read it without a
  // lock.
  reader.join();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 20000);
  // Equal neighbours are allowed, as the reader may load the same value several times between two
  // raises.
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_LE(seen[i - 1], seen[i]);
}

}  // namespace
