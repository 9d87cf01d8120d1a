// SET, QUERY and DELETE ACCESS against a raw peer with the real catalogue,
// and the other-server logon entries on a temporary password directory.
#include "programs/vltc/cli/access_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/platform/password_file.h"
#include "common/platform/setuid.h"
#include "libraries/console/console_password.h"
#include "common/sources/access_check.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/group_answer_test_support.h"
#include "programs/vltc/drivers/scripted_stdin_test_support.h"

namespace {

using backup_verbs_test::fieldOf;
using backup_verbs_test::Layout;
using verb_test::Bytes;

// The size is passed because the text begins with a zero byte, at which a plain C string would
// end. Byte 2 holds the verb's type, the byte the tests below compare.
const Bytes kBeginTxn("\x00\x04\x12\xA5", 4);
constexpr uint8_t kVerbAuthDefEnhanced = 200;
constexpr uint8_t kVerbAuthDel = 3;

// Replaces the session check and succeeds at once, so the first verb the peer reads comes from the
// command under test and not from a sign-on.
int signOn(Sess_o*, int) { return 0; }
void wideScreen(int* rows, int* cols) {
  *rows = 24;
  *cols = 200;
}

// An AuthQryResp (194, 29); '*' goes on the wire as 0x18.
Bytes rule(uint32_t number, uint8_t repository, const std::string& node, const std::string& owner,
           uint32_t fsId, const std::string& hl, const std::string& ll) {
  // Takes its text by value, so the caller's strings keep their '*' while the copy gets the wire's
  // byte.
  auto wire = [](std::string s) {
    for (char& c : s)
      if (c == '*') c = '\x18';
    return s;
  };
  Layout l(194, 29);
  // The offsets fill the fixed part without gaps: the number takes bytes 4 to 7, the repository 8,
  // and each field or word four more, so the last field starts at 25 and ends the 29 bytes.
  l.word(4, number).byte(8, repository).field(9, wire(node)).field(13, wire(owner));
  l.word(17, fsId).field(21, wire(hl)).field(25, wire(ll));
  return l.verb();
}

// What the fake operand check answers, and the fileSpec_t it gives.
int validateRc = 0;
// With the file space "/fs" these make the "/fs/data/x*" that the refusal messages are expected to
// quote, whatever operand the test passes.
const char* validateHl = "/data";
const char* validateLl = "/x*";
// Hands out a new specification even when it answers with a failure code, because the command
// builds its message from that specification after the check has failed.
int fakeValidate(Sess_o*, char, fileSpec_t** spec, corrSTable_t*, char*) {
  *spec = fmNewFileSpec("/fs", validateHl, validateLl);
  return validateRc;
}

// Runs each command on the test's own thread against a raw peer. The server's answers must
// therefore be queued with sendBytes before the command starts; what the command sent is read from
// the peer afterwards, verb by verb and in order.
class AccessRules : public group_answer_test::ServedCommandCase {
 protected:
  void SetUp() override {
    ServedCommandCase::SetUp();
    // A fatal failure in the base SetUp leaves only that function, so without this test the hooks
    // would be set on a fixture that is half built.
    if (HasFatalFailure()) return;
    cli::checkSession = signOn;
    cli::screenSizeSource = wideScreen;
    cli::validateAccess = fakeValidate;
    // This is a global and outlives a test: the operand check test ends with a failure code in it,
    // which would make a later SET ACCESS fail.
    validateRc = 0;
    clcResetPagedOutput();
  }
  // The real functions go back before the base class takes the session down, so no later test in
  // the program meets the replacements.
  void TearDown() override {
    cli::checkSession = CheckSession;
    cli::screenSizeSource = clcGetScreenSize;
    cli::validateAccess = buValidateAccess;
    ServedCommandCase::TearDown();
  }
  void command(int cmd, std::vector<const char*> operands) {
    vltcCB.command = cmd;
    vltcCB.subCommand = kSubAccess;
    // Only the pointers are kept, so the strings must live until the command has run, and ops has
    // room for eight. Entries of an earlier, longer call stay behind the new ones; numOperands is
    // what keeps them out.
    for (size_t i = 0; i < operands.size(); ++i) ops[i] = const_cast<char*>(operands[i]);
    vltcCB.operandList = ops;
    vltcCB.numOperands = static_cast<int>(operands.size());
  }
  // Searches the captured messages and the standard error of the last run. The captured messages
  // pile up until they are cleared, which is why the loops over cases clear them first; otherwise
  // one case could pass on the message of another.
  bool said(const std::string& fragment) {
    return messages_test::countCaptured(fragment) > 0 || err.find(fragment) != std::string::npos;
  }
  // Runs a command with its standard error kept in err.
  template <typename F>
  int run(F f) {
    testing::internal::CaptureStderr();
    int rc = f();
    err = testing::internal::GetCapturedStderr();
    return rc;
  }
  std::string err;
  // The rule definition sent, after its BeginTxn.
  Bytes definitionSent() {
    // Takes two verbs from the peer, so the next one a caller reads is the transaction's EndTxn.
    EXPECT_EQ(served.peer.readVerb(), kBeginTxn);
    return served.peer.readVerb();
  }
  char* ops[8] = {};
};

// No answer is queued for the refused commands. That they sent nothing is shown at the end, where
// a valid rule follows on the same connection and its BeginTxn has to be the first verb waiting
// there.
TEST_F(AccessRules, SetAccessRefusesBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::vector<const char*> operands;
    bool asNode;
    int rc;
    const char* message;
  };
  // The first case has three valid operands, so the session flag alone turns it down, with its own
  // code 5749; the other two are operand errors and give 1.
  const Case cases[] = {
      {"acting as another node", {"backup", "/fs/*", "NODEB"}, true, 5749, "VLM1538E"},
      {"two operands", {"backup", "/fs/*"}, false, 1, "VLM1140E"},
      {"an unknown type", {"x", "/fs/*", "NODEB"}, false, 1, "VLM1140E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_test::captured().clear();
    command(kCmdSet, c.operands);
    // Written for every case, 0 as well as 1, so that the flag of the first case does not refuse
    // the next ones.
    served.sess->sessSetBool(74, c.asNode ? 1 : 0);
    EXPECT_EQ(run(SetAccess), c.rc);
    EXPECT_TRUE(said(c.message));
  }
  served.sess->sessSetBool(74, 0);
  // The next rule's BeginTxn is the first thing the peer sees.
  ASSERT_TRUE(served.peer.sendBytes(backup_verbs_test::endTxn(1, 0)));
  command(kCmdSet, {"b", "/fs/*", "NODEB"});
  EXPECT_EQ(SetAccess(), 0);
  EXPECT_EQ(definitionSent()[2], char(kVerbAuthDefEnhanced));
}

// Each case queues the server's verdict, runs the command and then takes the whole transaction
// apart: BeginTxn, the definition, EndTxn.
TEST_F(AccessRules, SetAccessSendsTheRuleWithItsRepositoryAndUser) {
  struct Case {
    const char* what;
    std::vector<const char*> operands;
    int reason;
    int rc;
    uint8_t repository;
    const char* owner;
    const char* message;
  };
  // Without a fourth operand the owner sent is "*", for all users; "root" goes out as an empty
  // owner. Reason 28 is the one refusal by the server: the rule is still sent in full, and the
  // command returns 1.
  const Case cases[] = {
      {"b is backup, all users", {"b", "/fs/*", "NODEB"}, 0, 0, 11, "*", "Set Access completed"},
      {"ar is archive, root is stored empty",
       {"ar", "/fs/*", "NODEB", "root"}, 0, 0, 10, "", "Set Access completed"},
      {"a named user", {"BACKUP", "/fs/*", "NODEB", "ann"}, 0, 0, 11, "ann", "Set Access completed"},
      {"an unknown node", {"backup", "/fs/*", "NODEZ"}, 28, 1, 11, "*",
       "The Backup access rule for node NODEZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_test::captured().clear();
    ASSERT_TRUE(served.peer.sendBytes(c.reason == 0 ? backup_verbs_test::endTxn(1, 0)
                                                    : backup_verbs_test::endTxn(2, c.reason)));
    command(kCmdSet, c.operands);
    EXPECT_EQ(run(SetAccess), c.rc);
    Bytes sent = definitionSent();
    // Stops the test on a short verb, since the lines below read at fixed offsets and would run
    // past its end.
    ASSERT_GE(sent.size(), 44u);
    EXPECT_EQ(sent[2], char(kVerbAuthDefEnhanced));
    EXPECT_EQ(static_cast<uint8_t>(sent[4]), c.repository);
    // The owner comes back in wire form, so 0x18 is turned into '*' again before the comparison,
    // the reverse of what rule() does.
    std::string owner = fieldOf(sent, 12, 44);
    for (char& ch : owner)
      if (ch == '\x18') ch = '*';
    EXPECT_EQ(owner, c.owner);
    // Reading the EndTxn also clears the way for the next case, whose definitionSent would
    // otherwise find it in place of a BeginTxn.
    EXPECT_EQ(served.peer.readVerb()[2], char(0x13));  // its EndTxn
    EXPECT_TRUE(said(c.message));
  }
}

TEST_F(AccessRules, SetAccessReportsWhatTheOperandCheckFound) {
  struct Case {
    const char* what;
    const char* type;
    const char* operand;
    int check;
    const char* message;
  };
  // The same check code gives different messages by repository and by the operand's form:
  // kAccessNoMatch for "/fs/x*" says that no object matches, while for "/fs/d/", which ends in the
  // delimiter, it speaks of a missing file space.
  const Case cases[] = {
      {"backup, no file space", "backup", "/nofs/*", kAccessUnknownFs, "VLM1084E"},
      {"archive, no file space", "archive", "/nofs/*", kAccessUnknownFs, "VLM1083E"},
      {"backup, no match", "backup", "/fs/x*", kAccessNoMatch, "No backed-up object matches /fs/data/x*"},
      {"archive, no match", "archive", "/fs/x*", kAccessNoMatch, "No archived object matches"},
      {"backup, a directory with no match", "backup", "/fs/d/", kAccessNoMatch,
       "no backup file space for '/fs/data/x*'"},
      {"archive, a directory with no match", "archive", "/fs/d/", kAccessNoMatch,
       "no archive file space for '/fs/data/x*'"},
      {"the query failed", "backup", "/fs/*", kAccessQueryFailed, "VLM1091E"},
      {"the operand does not parse", "backup", "/fs/*", kAccessUnparsable, "VLM1140E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_test::captured().clear();
    // The fake returns this code for any operand, so the operand's text matters only for the
    // command's own choice of message.
    validateRc = c.check;
    command(kCmdSet, {c.type, c.operand, "NODEB"});
    EXPECT_EQ(run(SetAccess), 1);
    EXPECT_TRUE(said(c.message)) << err;
  }
}

TEST(AccessRuleHelpers, DirectoryAndRuleComparison) {
  fileSpecPtr spec(fmNewFileSpec("/fs", "/d", "/f"));
  EXPECT_EQ(isADirectory("/fs/d/", spec.get()), 1);
  EXPECT_EQ(isADirectory("/fs/d", spec.get()), 0);
  EXPECT_EQ(isADirectory("", spec.get()), 0);
  // Arrays and not literals, because the record's fields point to char that may be changed.
  char n[] = "N", o[] = "o", f[] = "/f", o2[] = "p";
  accessRule a{n, o, f, 1, kNoRuleNum, 11, nullptr, 0};
  // A copy of the record shares its strings. Neither record may go to freeTheRule, since the
  // strings are locals and not heap memory.
  accessRule b = a;
  b.ruleNum = 2;
  // The rule number is left out of the comparison; this is what lets several server rules become
  // one listed record.
  EXPECT_EQ(compareRule(&a, &b), 0);
  b.repository = 10;
  EXPECT_NE(compareRule(&a, &b), 0);
  // Starts again from a, so that the owner is the only difference; with repository 10 still in b
  // the next check would pass without looking at the owner.
  b = a;
  b.owner = o2;
  EXPECT_NE(compareRule(&a, &b), 0);
}

class AccessListing : public AccessRules {
 protected:
  // Queues the rules, the query's EndTxn and then the bytes of after, which answer the
  // transactions that follow the query, such as deletions. answer is what the user types at the
  // prompt, and the listing's standard output is returned.
  std::string list(int mode, const std::vector<Bytes>& rules, const std::string& answer = "",
                   int* rc = nullptr, const Bytes& after = Bytes()) {
    Bytes out;
    for (const Bytes& r : rules) out += r;
    out += backup_verbs_test::endTxn(1, 0) + after;
    EXPECT_TRUE(served.peer.sendBytes(out));
    command(mode == 0 ? kCmdQuery : kCmdDelete, {});
    drivers_test::ScriptedStdin in(answer);
    testing::internal::CaptureStdout();
    int got = run([mode] { return PrintAccess(mode); });
    if (rc != nullptr) *rc = got;
    std::string text = testing::internal::GetCapturedStdout();
    // Both verbs of the query are read here, so that deletions() starts at the BeginTxn of the
    // first deletion.
    EXPECT_EQ(served.peer.readVerb(), kBeginTxn);
    EXPECT_EQ(served.peer.readVerb()[2], char(4));  // AuthQry
    return text;
  }
  // The rule numbers of the deletions sent, each in a transaction.
  std::vector<uint32_t> deletions(size_t count) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(served.peer.readVerb(), kBeginTxn);
      Bytes del = served.peer.readVerb();
      EXPECT_EQ(del[2], char(kVerbAuthDel));
      // A verb under 8 bytes has no whole rule number. The list then comes back short and the
      // caller's comparison fails.
      if (del.size() < 8) break;
      // The number is stored high byte first, so 00 00 00 0A gives 10. The inner cast to uint8_t
      // is needed where char is signed: a byte of 0x80 or more would otherwise spread ones over
      // the higher bits.
      out.push_back((uint32_t(uint8_t(del[4])) << 24) | (uint32_t(uint8_t(del[5])) << 16) |
                    (uint32_t(uint8_t(del[6])) << 8) | uint8_t(del[7]));
      EXPECT_EQ(served.peer.readVerb()[2], char(0x13));
    }
    return out;
  }
};

TEST_F(AccessListing, QueryShowsOneLinePerDistinctRule) {
  int rc = -1;
  // Three rules make two lines. The empty owner of the first two must be shown as root, matching
  // the way SET ACCESS sends root, and the 0x18 of the third must be shown as '*'.
  std::string text = list(0, {rule(1, 11, "NODEB", "", 0, "/data/", "x*"),
                              rule(2, 11, "NODEB", "", 0, "/data/", "x*"),
                              rule(3, 10, "NODEC", "ann", 0, "*", "/*")},
                          "", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(text.find("Backup   NODEB       root        "), std::string::npos) << text;
  EXPECT_NE(text.find("Archive  NODEC       ann         *"), std::string::npos) << text;
  // Rules 1 and 2 differ only in their numbers.
  size_t first = text.find("NODEB");
  EXPECT_EQ(text.find("NODEB", first + 1), std::string::npos) << text;
  EXPECT_TRUE(said("Query Access completed"));
}

TEST_F(AccessListing, QueryListsEveryRulePastTheArraysGrowth) {
  std::vector<Bytes> rules;
  for (uint32_t i = 1; i <= 150; ++i)
    rules.push_back(rule(i, 11, "N" + std::to_string(i), "u", 0, "/d/", "f"));
  int rc = -1;
  std::string text = list(0, rules, "", &rc);
  EXPECT_EQ(rc, 0);
  // The blanks around the name keep the search exact: "N1" alone would also be found in "N10" or
  // "N150".
  for (uint32_t i = 1; i <= 150; ++i)
    EXPECT_NE(text.find(" N" + std::to_string(i) + " "), std::string::npos) << i;
}

TEST_F(AccessListing, DeleteRemovesEveryServerRuleOfTheChosenLines) {
  // Seven rules make five lines. The record for A holds 10 as its rule number, 12 as the second
  // and 14 among the further ones, so all three places for a number are covered.
  const std::vector<Bytes> rules = {
      rule(10, 11, "A", "u", 0, "/d/", "f"), rule(11, 11, "B", "u", 0, "/d/", "f"),
      rule(12, 11, "A", "u", 0, "/d/", "f"), rule(13, 11, "C", "u", 0, "/d/", "f"),
      rule(14, 11, "A", "u", 0, "/d/", "f"), rule(15, 11, "D", "u", 0, "/d/", "f"),
      rule(16, 11, "E", "u", 0, "/d/", "f")};
  // Lines: 1 A (10, 12, 14), 2 B, 3 C, 4 D, 5 E.
  Bytes answers;
  for (int i = 0; i < 4; ++i) answers += backup_verbs_test::endTxn(1, 0);
  int rc = -1;
  // A comma and a blank both separate numbers. The bad word x is reported but does not stop the
  // deletion of the valid lines, and the result stays 0.
  std::string text = list(1, rules, "1, 5 x\n", &rc, answers);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(text.find("  1   Backup   A "), std::string::npos) << text;
  EXPECT_NE(text.find("  5   Backup   E "), std::string::npos) << text;
  EXPECT_EQ(deletions(4), (std::vector<uint32_t>{10, 12, 14, 16}));
  EXPECT_TRUE(said("'x' is not a rule number"));
  EXPECT_TRUE(said("Delete Access completed"));
}

TEST_F(AccessListing, DeleteAnswersThatDeleteNothing) {
  struct Case {
    const char* what;
    std::string answer;
    int rc;
    const char* message;
  };
  // Two lines are listed, so in "0 3" neither number names one; nothing is chosen and the result
  // is 121, as for an empty line. Only "q" gives 101, and it alone is followed by the completion
  // message.
  const Case cases[] = {
      {"an empty line", "\n", 121, nullptr},
      {"q", "q\n", 101, "VLM1074E"},
      {"end of input", "", 121, "VLM1116E"},
      {"out of range", "0 3\n", 121, "'3' is not a rule number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages_test::captured().clear();
    int rc = -1;
    // Reading the query's verbs in list() also checks the case before: a deletion sent there would
    // be found in place of this query's BeginTxn.
    list(1, {rule(1, 11, "A", "u", 0, "/d/", "f"), rule(2, 11, "B", "u", 0, "/d/", "f")},
         c.answer, &rc);
    EXPECT_EQ(rc, c.rc);
    if (c.message != nullptr) {
      EXPECT_TRUE(said(c.message));
    }
    EXPECT_EQ(said("Delete Access completed"), c.rc == 101);
  }
}

TEST_F(AccessListing, DeleteReadsTheWholeAnswerLine) {
  // Past 128 characters the answer line is still read whole, so that its
  // rest never becomes the next command.
  std::string answer = std::string(130, ' ') + "delete archive /x\nNEXT\n";
  Bytes out = rule(1, 11, "A", "u", 0, "/d/", "f") + backup_verbs_test::endTxn(1, 0);
  ASSERT_TRUE(served.peer.sendBytes(out));
  command(kCmdDelete, {});
  // The command is run here and not through list(), whose scripted input is a local that is gone
  // on return, while this test has to read on from the same input.
  drivers_test::ScriptedStdin in(answer);
  testing::internal::CaptureStdout();
  EXPECT_EQ(PrintAccess(1), 121);
  testing::internal::GetCapturedStdout();
  char next[16] = "";
  // The answer ends at the first line end, after 130 blanks and the words behind them. If the
  // command had read just a first part, this would return the rest of that line instead of NEXT.
  ASSERT_NE(std::fgets(next, sizeof next, stdin), nullptr);
  EXPECT_STREQ(next, "NEXT\n");
}

}  // namespace

// ---- Other-server logon entries ---------------------------------------------------------------

namespace {

// The entries to be typed, used in order. An empty string is an entry left blank; running out of
// entries is a failed read.
std::vector<std::string> typed;
size_t typedNext = 0;
std::vector<char*> buffersSeen;
int scriptedPassword(char* buffer, uint16_t size) {
  buffersSeen.push_back(buffer);
  if (typedNext >= typed.size()) return -1;
  std::snprintf(buffer, size, "%s", typed[typedNext++].c_str());
  return 0;
}

// Gives the served session its own options and a password file in a temporary directory, so that
// stored() can read back what SetLogonInfo wrote.
class LogonInfo : public AccessRules {
 protected:
  void SetUp() override {
    AccessRules::SetUp();
    if (HasFatalFailure()) return;
    std::snprintf(options.passwordDir, sizeof options.passwordDir, "%s", dir.path().c_str());
    std::snprintf(options.nodeName, sizeof options.nodeName, "NODE1");
    std::snprintf(options.serverName, sizeof options.serverName, "SRV1");
    sess = served.sess.get();
    sess->sessOptions = &options;
    sess->sessSetString(5, "NODE1");
    // Sets the process's permission block aside, to be put back after the test.
    savedPerms = platform::replaceExtPerms(nullptr);
    psSetpswdA();
    ASSERT_EQ(sess->sessNewpswdFI(), 0);
    psSetPswdFileOption(dir.path().c_str(), "", path);
    cli::readPassword = scriptedPassword;
    typed.clear();
    typedNext = 0;
    buffersSeen.clear();
  }
  void TearDown() override {
    cli::readPassword = clUtReadPasswordCS;
    // The swap comes before the free, so the block being freed is no longer the installed one.
    extPerms* made = platform::replaceExtPerms(savedPerms);
    vltFree(made, __FILE__, __LINE__);
    AccessRules::TearDown();
  }
  std::string stored(const char* server) {
    char user[65] = "", password[65] = "";
    if (pswdFGetOtherPswd(sess, server, user, password, 3) != 0) return "<none>";
    return std::string(user) + ":" + password;
  }
  int logon(std::vector<const char*> operands) {
    for (size_t i = 0; i < operands.size(); ++i) ops[i] = const_cast<char*>(operands[i]);
    return run([&] { return SetLogonInfo(ops, static_cast<int>(operands.size()), sess, 3); });
  }
  core_test::TempDir dir;
  char path[4096] = "";
  Sess_o* sess = nullptr;
  extPerms* savedPerms = nullptr;
};

TEST_F(LogonInfo, RefusesBadOperands) {
  // One character more than the 64 that fit a buffer of 65 with its terminator. Both strings must
  // outlive the table below, which keeps pointers into them.
  const std::string longName(65, 'n'), longPassword(65, 'p');
  struct Case {
    const char* what;
    std::vector<const char*> operands;
    int rc;
    const char* message;
  };
  const Case cases[] = {
      {"one operand", {"srv"}, -1, "VLM2830E"},
      {"four operands", {"srv", "u", "p", "x"}, -1, "VLM2830E"},
      {"an empty server", {"", "u", "p"}, -1, nullptr},
      {"a user of 65", {"srv", longName.c_str(), "p"}, -1, nullptr},
      {"a password of 65", {"srv", "u", longPassword.c_str()}, 173, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(logon(c.operands), c.rc);
    if (c.message != nullptr) {
      EXPECT_TRUE(said(c.message)) << err;
    }
  }
  // None of the refused calls may have left an entry; the lookup uses the upper-cased name under
  // which one would be stored.
  EXPECT_EQ(stored("SRV"), "<none>");
}

TEST_F(LogonInfo, StoresUnderTheUpperCasedServer) {
  EXPECT_EQ(logon({"vmhost", "admin", "secret1"}), 0);
  EXPECT_TRUE(said("VLM0302I"));
  EXPECT_EQ(stored("VMHOST"), "admin:secret1");
  // The password must not be echoed in the command's output on standard error.
  EXPECT_EQ(err.find("secret1"), std::string::npos);
}

TEST_F(LogonInfo, AsksThreeTimesAtMost) {
  // Each attempt takes an entry and its repetition: a and b differ, the next pair is empty, c and
  // d differ. The third failure ends the call with -1. The prompt shows the server as typed, in
  // lower case.
  typed = {"a", "b", "", "", "c", "d"};
  EXPECT_EQ(logon({"srv", "u"}), -1);
  EXPECT_TRUE(said("VLM11311E"));
  EXPECT_TRUE(said("VLM1051E"));
  EXPECT_TRUE(said("u@srv"));
  EXPECT_EQ(stored("SRV"), "<none>");

  // The first pair is empty and the second agrees, so the call succeeds on its second attempt,
  // after four reads.
  typed = {"", "", "pw9", "pw9"};
  typedNext = 0;
  buffersSeen.clear();
  EXPECT_EQ(logon({"srv", "u"}), 0);
  EXPECT_EQ(stored("SRV"), "u:pw9");
  // The two buffers are wiped before the call returns.
  ASSERT_EQ(buffersSeen.size(), 4u);
  for (char* b : {buffersSeen[0], buffersSeen[1]})
    for (int i = 0; i < 65; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST_F(LogonInfo, AFailedReadEnds173) {
  // With nothing to type, the first read fails. The result 173 sets this apart from the -1 of
  // three bad entries.
  typed = {};
  EXPECT_EQ(logon({"srv", "u"}), 173);
  EXPECT_EQ(stored("SRV"), "<none>");
}

}  // namespace
