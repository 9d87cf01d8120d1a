// The repository's policy, node, file-space, query, show and help commands
// over fresh databases: the lines each sends, its result code, and what it
// leaves in the databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/repository/admin_test_support.h"

namespace {

using namespace repository_admin_test;

using Lines = std::vector<std::string>;

// The headings are compared character for character: the node list is underlined with 41 hyphens,
// the other lists with 38.
const std::string kNodesHeading = "\nNodes\n" + std::string(41, '-') + "\n";
// Strings at namespace scope in one file are initialised in the order of their definitions, so
// this one has to stay above the headings that append it.
const std::string kHyphens38 = std::string(38, '-') + "\n";
const std::string kProxyHeading = "\nProxy Relationships (Target -- Agent)\n" + kHyphens38;
const std::string kFilespaceHeading = "\nFilespaces (NODENAME -- FILESPACE)\n" + kHyphens38;
const std::string kDomainHeading = "\nDOMAINS\n" + kHyphens38;
const std::string kPolicySetHeading = "\nPOLICYSETS\n" + kHyphens38;
const std::string kClassHeading = "\nMGMTCLASS\n" + kHyphens38;
const std::string kCopyGroupHeading = "\nCOPYGROUPS\n" + kHyphens38;

// Runs tables of commands and can read a stored copy group past the interpreter, so a row can
// check values that its own reply does not show.
class AdminCommands : public AdminCase {
 protected:
  // One row of a table. Since check has a default, a row may stop after lines, as {"DEFINE alone",
  // {}, "DEFINE", 3, {}} does.
  struct Case {
    const char* what;
    std::vector<std::string> before;  // commands that must succeed first
    std::string text;                 // after the marker
    unsigned short result;
    // The command's own lines without the closing text, which runCases derives from result.
    Lines lines;
    // Runs after the reply was compared, with the row's databases still in place, so it may send
    // further commands.
    std::function<void()> check = nullptr;
  };
  void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The rows share one test; without this a domain defined by one row would turn the next
      // row's DEFINE of it from 0 into 10.
      fresh();
      for (const std::string& b : c.before) ok(b);
      // A fatal assertion leaves just the function it stands in, so a failed setup has to be
      // looked for here. Going on would judge the row on a state it did not ask for. The return
      // drops the remaining rows as well.
      if (HasFatalFailure()) return;
      Reply r = command("*KVD* " + c.text);
      // The call's return code and the command's result are separate: a row that expects result 3
      // still expects rc 0.
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.result, c.result);
      EXPECT_EQ(r.lines(), c.lines);
      EXPECT_EQ(r.closing(), c.result == 0 ? kSuccess : "\n");
      if (c.check) c.check();
    }
  }
  // The copy group's values as stored.
  std::vector<int> copyGroup(const char* d, const char* p, const char* m, const char* c) {
    // Reads the database directly, so this open needs the close at the end; the commands open the
    // same database for themselves.
    fmDbNodeProxyDatabase* db = owner->getNodeProxyDb();
    EXPECT_EQ(db->fmDbNodeProxyDbOpen(1, 10, 0), 0);
    // Value-initialised, so whatever the four names do not fill is zero.
    fmDbPolicyQueryCriteria criteria{};
    strcpy(criteria.domain, d);
    strcpy(criteria.policySet, p);
    strcpy(criteria.mgmtClass, m);
    strcpy(criteria.copyGroup, c);
    // Stays empty when the query cannot start or finds nothing, so a comparison with four expected
    // values fails in that case.
    std::vector<int> out;
    if (fmQueryHandle* q = db->fmDbNodeProxyDbQueryBegin(fmDbQueryCopyGroup, &criteria)) {
      void* item = nullptr;
      if (db->fmDbNodeProxyDbGetNextQueryResult(q, &item) == 0 && item != nullptr) {
        auto* r = static_cast<fmDbPolicyQueryResults*>(item);
        // The order is VERE, VERD, RETE, RETO: after an UPDATE with RETO=7 alone the result is {2,
        // 1, 30, 7}.
        out = {r->info.verDataExists, r->info.verDataDeleted, r->info.verRetainExtra, r->info.verRetainOnly};
        // The item is freed before its query ends, and the query ends before the database is
        // closed.
        db->fmDbNodeProxyDbFreeQueryResult(fmDbQueryCopyGroup, item);
      }
      db->fmDbNodeProxyDbQueryEnd(q);
    }
    db->fmDbNodeProxyDbClose(0, 0);
    return out;
  }
};

// ---- DEFINE, UPDATE and DELETE of policy ---------------------------------------------------------

TEST_F(AdminCommands, PolicyCommandsCheckTheirWordsAndReportTheDatabasesAnswer) {
  // p1 and m1 go one level further down each time, so that a row about a class or a copy group
  // finds the objects above it defined.
  const std::vector<std::string> p1 = {"DEFINE DOMAIN D1", "DEFINE POLICYSET D1 P1"};
  const std::vector<std::string> m1 = {"DEFINE DOMAIN D1", "DEFINE POLICYSET D1 P1", "DEFINE MGMTCLASS D1 P1 M1"};
  // The UPDATE row needs C1 to exist, since UPDATE of a missing copy group gives 11.
  std::vector<std::string> c1 = m1;
  c1.push_back("DEFINE COPYGROUP D1 P1 M1 C1");
  // Too few words, = in a name and DEFAULT as a class give 3, an unknown object word 2; a name of
  // 31 characters gets as far as the database and gives 4. STANDARD exists in fresh databases,
  // hence 10 without any setup. Copy-group values that are absent or too large become 2, 1, 30 and
  // 60: VERD=99999 and VERD=10001 both store 1, while 10000, which is also what NOLIMIT stores, is
  // kept. VERD=abc stores 0 and RETO=12x stores 12; X=1 and a bare VERE change nothing.
  runCases({
      {"DEFINE alone", {}, "DEFINE", 3, {}},
      {"DEFINE DOMAIN without a name", {}, "DEFINE DOMAIN", 3, {}},
      {"DEFINE POLICYSET with one name", {"DEFINE DOMAIN D1"}, "DEF PO D1", 3, {}},
      {"DEFINE MGMTCLASS with two names", p1, "DEFINE MGMTCLASS D1 P1", 3, {}},
      {"DEFINE COPYGROUP with three names", m1, "DEFINE COPYGROUP D1 P1 M1", 3, {}},
      {"an unknown object word", {}, "DEFINE FOO", 2, {}},
      {"DEFINE DOMAIN", {}, "define domain d1", 0, {},
       [this] {
         // The domain is already defined here, yet the query gives 4 until a node is registered.
         // The second query then finds it as D1 although it was typed as d1, because the words are
         // upper-cased.
         Reply q = command("*KVD* QUERY DOMAIN D1");
         EXPECT_EQ(q.result, 4);  // no node is registered
         ok("REGISTER NODE N1");
         EXPECT_EQ(command("*KVD* QUERY DOMAIN D1").lines(), (Lines{kDomainHeading, "D1\n"}));
       }},
      {"DEFINE of a domain that exists", {"DEFINE DOMAIN D1"}, "DEFINE DOMAIN D1", 10, {}},
      {"DEFINE of the default domain", {}, "DEFINE DOMAIN STANDARD", 10, {}},
      {"UPDATE of a domain that does not exist", {}, "UPDATE DOMAIN D9", 11, {}},
      {"UPDATE of a domain", {"DEFINE DOMAIN D1"}, "UPD DO D1", 0, {}},
      {"a name holding =", {}, "DEFINE DOMAIN D1 VERE=3", 3, {}},
      {"= in the policy-set slot", {"DEFINE DOMAIN D1"}, "DEFINE POLICYSET D1 P=1", 3, {}},
      {"a class named default", p1, "DEFINE MGMTCLASS D1 P1 default", 3, {}},
      {"a class named DEFAULT by UPDATE", p1, "UPDATE MGMTCLASS D1 P1 DEFAULT", 3, {}},
      {"a class", p1, "DEFINE MGMTCLASS D1 P1 M1", 0, {}},
      {"a class that exists", m1, "DEFINE MGMTCLASS D1 P1 M1", 10, {}},
      {"UPDATE of a copy group that does not exist", m1, "UPDATE COPYGROUP D1 P1 M1 C9", 11, {}},
      {"a name longer than the database holds", {}, "DEFINE DOMAIN " + std::string(31, 'D'), 4, {}},
      {"the copy group's keywords", m1, "DEFINE COPYGROUP D1 P1 M1 C1 VERE=NOLIMIT RETO=90 VERD=99999 X=1 VERE", 0, {},
       [this] { EXPECT_EQ(copyGroup("D1", "P1", "M1", "C1"), (std::vector<int>{10000, 1, 30, 90})); }},
      {"a later word wins, runs of = are one", m1,
       "DEFINE COPYGROUP D1 P1 M1 C1 VERE=5 ==VERE===7 RETE=NOL VERD=abc RETO=12x", 0, {},
       [this] { EXPECT_EQ(copyGroup("D1", "P1", "M1", "C1"), (std::vector<int>{7, 0, 10000, 12})); }},
      {"the edge values", m1, "DEFINE COPYGROUP D1 P1 M1 C1 VEREXISTS=10000 VERDELETED=10001 RETEXTRA=0", 0, {},
       [this] { EXPECT_EQ(copyGroup("D1", "P1", "M1", "C1"), (std::vector<int>{10000, 1, 0, 60})); }},
      {"UPDATE writes the defaults for the values not given", c1, "UPDATE COPYGROUP D1 P1 M1 C1 RETO=7", 0, {},
       [this] { EXPECT_EQ(copyGroup("D1", "P1", "M1", "C1"), (std::vector<int>{2, 1, 30, 7})); }},
  });
}

// DELETE answers 4 both for a default entry and for one that does not exist, where UPDATE answers
// 11 for a missing one.
TEST_F(AdminCommands, DeleteRefusesTheDefaultsAndWhatDoesNotExist) {
  // The node has no part in the deletions; it is there for the QUERY in the copy group's check,
  // which would otherwise give 4.
  std::vector<std::string> c1 = {"DEFINE DOMAIN D1", "DEFINE POLICYSET D1 P1", "DEFINE MGMTCLASS D1 P1 M1",
                                 "DEFINE COPYGROUP D1 P1 M1 C1", "REGISTER NODE N1"};
  runCases({
      {"DELETE alone", {}, "DELETE", 3, {}},
      {"DELETE DOMAIN without a name", {}, "DELETE DOMAIN", 3, {}},
      {"DELETE COPYGROUP with three names", {}, "DELETE COPYGROUP D1 P1 M1", 3, {}},
      {"an unknown object word", {}, "DELETE FOO BAR", 2, {}},
      {"the default domain", {"REGISTER NODE N1"}, "DELETE DOMAIN STANDARD", 4, {},
       [this] {
         // Shows that the refused DELETE left the domain in place, not merely that it returned 4.
         EXPECT_EQ(command("*KVD* QUERY DOMAIN").lines(), (Lines{kDomainHeading, "STANDARD\n"}));
       }},
      {"the default copy group", {}, "DELETE COPYGROUP STANDARD STANDARD STANDARD STANDARD", 4, {}},
      {"a domain that does not exist", {}, "DELETE DOMAIN D9", 4, {}},
      {"a copy group", c1, "DEL COP D1 P1 M1 C1", 0, {},
       [this] {
         // The heading alone means that the query ran and found no copy group; without a
         // registered node not even the heading would come.
         EXPECT_EQ(command("*KVD* QUERY COPYGROUP D1").lines(), (Lines{kCopyGroupHeading}));
       }},
      {"a class", c1, "DELETE MGMTCLASS D1 P1 M1", 0, {}},
      {"a policy set", c1, "DELETE POLICYSET D1 P1", 0, {}},
      {"a domain; = is no concern of DELETE", {"DEFINE DOMAIN D1"}, "DELETE DOMAIN D1 X=1", 0, {}},
  });
}

// ---- nodes and file spaces ----------------------------------------------------------------------

TEST_F(AdminCommands, NodeCommandsRegisterAndRemoveNodesWithTheirProxyRules) {
  // REGISTER of a node that exists succeeds, unlike DEFINE, which gives 10 for an existing entry,
  // while REMOVE of an unknown node gives 4. The rows with an unknown object word also check that
  // the node named after it was neither added nor taken away.
  runCases({
      {"REGISTER NODE without a name", {}, "REGISTER NODE", 3, {}},
      {"REGISTER of an unknown object", {}, "REGISTER FOO NODE1", 2, {},
       [this] { EXPECT_FALSE(nodeExists("NODE1")); }},
      {"REGISTER NODE", {}, "reg n node1", 0, {}, [this] { EXPECT_TRUE(nodeExists("NODE1")); }},
      {"REGISTER of a node that exists", {"REGISTER NODE NODE1"}, "REGISTER NODE NODE1", 0, {}},
      {"a rule each way with every other node", {"REGISTER NODE A", "REGISTER NODE B"}, "REGISTER NODE C", 0, {},
       [this] {
         Reply q = command("*KVD* QUERY PROXY");
         EXPECT_EQ(q.result, 0);
         // Each ordered pair of different nodes has a rule, so three nodes give 3 * 2 = 6 lines,
         // and the order of the lines is part of the check.
         Lines want = {kProxyHeading, "A -- B\n", "A -- C\n", "B -- A\n", "B -- C\n", "C -- A\n", "C -- B\n"};
         EXPECT_EQ(q.lines(), want);
       }},
      {"REMOVE NODE without a name", {}, "REMOVE NODE", 3, {}},
      {"REMOVE of an unknown node", {"REGISTER NODE A"}, "REMOVE NODE B", 4, {}},
      {"REMOVE of an unknown object", {"REGISTER NODE A"}, "REMOVE FOO A", 2, {},
       [this] { EXPECT_TRUE(nodeExists("A")); }},
      {"REMOVE NODE takes its rules with it", {"REGISTER NODE A", "REGISTER NODE B", "REGISTER NODE C"},
       "REMOVE NODE B", 0, {},
       [this] {
         // Of the six rules the four that name B, as target or as agent, are gone, which leaves A
         // and C with one rule each way.
         EXPECT_FALSE(nodeExists("B"));
         EXPECT_EQ(command("*KVD* QUERY PROXY").lines(), (Lines{kProxyHeading, "A -- C\n", "C -- A\n"}));
       }},
  });
}

// The interpreter upper-cases the words, so /users reaches the command as /USERS, the spelling the
// file space was added with, and node1 as NODE1.
TEST_F(AdminCommands, DeleteFilespaceMatchesNamesWithoutRegardToCase) {
  // Hides the fixture's Case: these rows compare the file spaces that remain, since the command
  // sends no lines of its own.
  struct Case {
    const char* what;
    std::string text;
    unsigned short result;
    std::vector<std::string> left;
  };
  // A name that matches nothing still gives 0, as does *, while a missing fourth word gives 3. In
  // the ../NODE1 row the result is 4 and the file spaces of NODE1 must all be there afterwards.
  const Case cases[] = {
      {"one file space, the word upper-cased", "DELETE FILESPACE node1 /users", 0, {"/home", "/data"}},
      {"every file space", "DEL FI NODE1 *", 0, {}},
      {"a name that matches nothing", "DELETE FILESPACE NODE1 /nothing", 0, {"/USERS", "/home", "/data"}},
      {"three words", "DELETE FILESPACE NODE1", 3, {"/USERS", "/home", "/data"}},
      {"a node name that cannot be a file name", "DELETE FILESPACE ../NODE1 *", 4, {"/USERS", "/home", "/data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    ok("REGISTER NODE NODE1");
    // Three names in mixed case, so that a row can tell the removal of one file space from the
    // removal of all.
    for (const char* fs : {"/USERS", "/home", "/data"}) addFilespace("NODE1", fs);
    Reply r = command("*KVD* " + c.text);
    EXPECT_EQ(r.result, c.result);
    EXPECT_TRUE(r.lines().empty());
    std::vector<std::string> left = filespaces("NODE1");
    std::vector<std::string> want = c.left;
    // Both sides are sorted because the order in which the file spaces come back is not under
    // test; want is a copy since the table is const.
    std::sort(left.begin(), left.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
  }
  // With fresh databases NODE1 is not registered, and the command still succeeds: it does not ask
  // for a registered node as QUERY does.
  fresh();
  EXPECT_EQ(command("*KVD* DELETE FILESPACE NODE1 *").result, 0);  // none registered
}

// ---- QUERY, SHOW and HELP -----------------------------------------------------------------------

TEST_F(AdminCommands, WithoutARegisteredNodeEveryQueryGives4AndNoLine) {
  // FOO is in the list to fix the order of the checks: the missing node is noticed before the
  // unknown object word, which gives 3 once a node exists.
  for (const char* object : {"NODE", "PROXY", "FILESPACE", "DOMAIN", "POLICYSET", "MGMTCLASS", "COPYGROUP", "FOO"}) {
    SCOPED_TRACE(object);
    Reply r = command(std::string("*KVD* QUERY ") + object);
    EXPECT_EQ(r.result, 4);
    // texts holds the closing text too, so a single newline means that not even a heading was
    // sent.
    EXPECT_EQ(r.texts, std::vector<std::string>{"\n"});
  }
}

TEST_F(AdminCommands, QueriesListTheirObjectsLineByLine) {
  // Two nodes are the least that give proxy rules, and any node at all keeps the queries from
  // ending with 4.
  const std::vector<std::string> ab = {"REGISTER NODE A", "REGISTER NODE B"};
  // Two domains, so that a filter has something to leave out. D2 has a policy set but no class,
  // and C1 sets two of its four values, so VERD=1 and RETE=30 in its line are defaults.
  const std::vector<std::string> policy = {"REGISTER NODE A",
                                           "DEFINE DOMAIN D1",
                                           "DEFINE POLICYSET D1 P1",
                                           "DEFINE POLICYSET D1 P2",
                                           "DEFINE MGMTCLASS D1 P1 M1",
                                           "DEFINE COPYGROUP D1 P1 M1 C1 VERE=4 RETO=9",
                                           "DEFINE DOMAIN D2",
                                           "DEFINE POLICYSET D2 Q1"};
  // The built-in copy group shows the four defaults, 2, 1, 30 and 60, and is listed although no
  // command of the setup defined it.
  const std::string standardGroup = "STANDARD:STANDARD:STANDARD:STANDARD::VERE=2,VERD=1,RETE=30,RETO=60\n";
  // QUERY gives 3 for an unknown object word, where DEFINE, DELETE and SHOW give 2. A filter that
  // matches nothing is a success with the heading alone. POLICYSET and MGMTCLASS filter by domain
  // and ignore the names after it, while COPYGROUP also compares the later names, so C2 finds
  // nothing. The length limit holds for names that are used: a domain of 31 characters gives 3,
  // but 40 characters in the ignored second name of POLICYSET give 0.
  runCases({
      {"QUERY alone", ab, "QUERY", 3, {}},
      {"an unknown object word", ab, "QUERY FOO", 3, {}},
      {"PROX is the shortest form of PROXY", ab, "QUERY PRO", 3, {}},
      {"the nodes", ab, "QUERY NODE", 0, {kNodesHeading, "A\n", "B\n"}},
      {"words after NODE are ignored", ab, "Q N A B C", 0, {kNodesHeading, "A\n", "B\n"}},
      {"one node has no proxy rule", {"REGISTER NODE A"}, "QUERY PROX", 0, {kProxyHeading}},
      {"the domains", policy, "QUERY DOMAIN", 0, {kDomainHeading, "D1\n", "D2\n", "STANDARD\n"}},
      {"one domain", policy, "QUERY DO D2", 0, {kDomainHeading, "D2\n"}},
      {"a domain that does not exist", policy, "QUERY DOMAIN D9", 0, {kDomainHeading}},
      {"policy sets of a domain; a second name is not used", policy, "QUERY POLICYSET D1 OTHER", 0,
       {kPolicySetHeading, "D1:P1\n", "D1:P2\n"}},
      {"every policy set", policy, "QUERY POLICYSET", 0,
       {kPolicySetHeading, "D1:P1\n", "D1:P2\n", "D2:Q1\n", "STANDARD:STANDARD\n"}},
      {"the classes of a domain", policy, "QUERY MGMTCLASS D1 NOTUSED NOTUSED", 0, {kClassHeading, "D1:P1:M1\n"}},
      {"the copy groups of STANDARD", policy, "QUERY COPYGROUP STANDARD", 0, {kCopyGroupHeading, standardGroup}},
      {"every copy group", policy, "QUERY COPYGROUP", 0,
       {kCopyGroupHeading, "D1:P1:M1:C1::VERE=4,VERD=1,RETE=30,RETO=9\n", standardGroup}},
      {"a copy group by all its names", policy, "QUERY COPYGROUP D1 P1 M1 C1", 0,
       {kCopyGroupHeading, "D1:P1:M1:C1::VERE=4,VERD=1,RETE=30,RETO=9\n"}},
      {"a copy group name that matches nothing", policy, "QUERY COPYGROUP D1 P1 M1 C2", 0, {kCopyGroupHeading}},
      {"a filter name of 30 characters", policy, "QUERY DOMAIN " + std::string(30, 'X'), 0, {kDomainHeading}},
      {"a filter name over 30 characters", policy, "QUERY DOMAIN " + std::string(31, 'X'), 3, {}},
      {"an unused name over 30 characters", policy, "QUERY POLICYSET D1 " + std::string(40, 'X'), 0,
       {kPolicySetHeading, "D1:P1\n", "D1:P2\n"}},
  });
}

TEST_F(AdminCommands, QueryFilespaceListsEveryNodeOrTheNamedOne) {
  ok("REGISTER NODE MARS");
  ok("REGISTER NODE VENUS");
  addFilespace("MARS", "/home");
  addFilespace("MARS", "/var");
  addFilespace("VENUS", "/");
  Reply all = command("*KVD* QUERY FILESPACE");
  EXPECT_EQ(all.result, 0);
  Lines lines = all.lines();
  // Fatal, because the indexing and the iterator arithmetic below need the heading and three
  // lines.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], kFilespaceHeading);
  // Sorts just the two lines of MARS, at 1 and 2. Their order is left open, but the heading must
  // come first and VENUS after MARS.
  std::sort(lines.begin() + 1, lines.begin() + 3);
  EXPECT_EQ(lines[1], "MARS -- /home\n");
  EXPECT_EQ(lines[2], "MARS -- /var\n");
  EXPECT_EQ(lines[3], "VENUS -- /\n");

  Reply mars = command("*KVD* query filespace mars");
  EXPECT_EQ(mars.result, 0);
  ASSERT_EQ(mars.lines().size(), 3u);
  // rfind with position 0 can match only at the start, so this tests the prefix, in upper case
  // although the query was typed in lower case.
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(mars.lines()[i].rfind("MARS -- ", 0), 0u) << mars.lines()[i];
  // A node that is not registered: the heading alone.
  EXPECT_EQ(command("*KVD* QUERY FILESPACE PLUTO").lines(), (Lines{kFilespaceHeading}));
}

TEST_F(AdminCommands, ShowChecksItsWordsAndListsNothing) {
  // VERS is the shortest form of VERSION: VER counts as an unknown object word and gives 2,
  // whereas a missing node name gives 3. N1 is registered in none of the rows, so SHOW does not
  // depend on the node being known.
  runCases({
      {"SHOW VERSION with a node", {}, "SHOW VERSION N1", 0, {}},
      {"SHOW VERS", {}, "SH VERS N1", 0, {}},
      {"SHOW VERSION without a node", {}, "SHOW VERSION", 3, {}},
      {"an unknown object word", {}, "SHOW FOO N1", 2, {}},
      {"SHOW VER is too short", {}, "SHOW VER N1", 2, {}},
  });
}

TEST_F(AdminCommands, HelpSendsThe38LinesOfTheSyntax) {
  // The words after HELP are ignored.
  Reply r = command("*KVD* HELP ME PLEASE");
  EXPECT_EQ(r.result, 0);
  Lines lines = r.lines();
  // Fatal, because the checks below index up to lines[37].
  ASSERT_EQ(lines.size(), 38u);
  const std::string banner = "************** INTERNAL USE ONLY ! **************";
  // The two banners differ in their newlines: the first has two after it, the last has one.
  EXPECT_EQ(lines[0], "\n" + banner + "\n\n");
  EXPECT_EQ(lines[37], "\n" + banner + "\n");
  const std::string options = std::string(23, ' ') + "[VERE=n] [VERD=n] [RETE=n] [RETO=n]\n";
  // The same options line stands twice, the second time directly under the syntax of UPDATE
  // COPYGROUP at index 35.
  EXPECT_EQ(lines[5], options);
  EXPECT_EQ(lines[36], options);
  EXPECT_EQ(lines[6], "   \n");
  EXPECT_EQ(lines[14], "   DUMP [file-name]\n");
  EXPECT_EQ(lines[23], "   QUERY MGMTCLASS domain policyset mgmtclass \n");
  EXPECT_EQ(lines[30], "   SHOW VERSION nodename\n");
  EXPECT_EQ(lines[35], "   UPDATE COPYGROUP domain policyset mgmtclass copygroup\n");
  EXPECT_EQ(r.closing(), kSuccess);
  // One letter is enough for HELP and gives the same number of lines.
  EXPECT_EQ(command("*KVD* H").lines().size(), 38u);
}

}  // namespace
