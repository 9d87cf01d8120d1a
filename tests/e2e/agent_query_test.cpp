// The GUI's queries through a started vltagent against vltserver, after
// vltc backed up the fixture tree: backup objects, date bounds, the pacing
// of confirmations, the correlation tables, directory entries and the
// management classes of vltserver's default policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/agent_query_case.h"

namespace {

using agent_query_test::AgentQueryCase;
using agent_query_test::BackQry;
using agent_query_test::corrTableQuery;
using agent_query_test::fieldText;
using agent_query_test::kBackRespData;
using agent_query_test::kCorrEntryData;
using agent_query_test::kDirEntryData;
using agent_query_test::QueryResult;
using agent_query_test::response;
using agent_query_test::runQuery;
using agent_query_test::u32At;
using agent_query_test::u8At;
using agent_test::AgentClient;
using ic_test::Bytes;
using ic_test::VerbBytes;

// Compares what the GUI receives with what the server's store holds, so objects that are missing,
// extra or sent twice all fail. The same query is then repeated with an owner and with names that
// match nothing.
TEST_F(AgentQueryCase, BackupQueryAnswersEveryActiveObjectThenCommits) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  QueryResult r = runQuery(gui, backQry().str());
  EXPECT_EQ(r.vote(), 1) << agent.errors();
  // Vote 1 with reason 121 is the normal end of a backup query, also when the list is empty, as
  // the last part of this test shows.
  EXPECT_EQ(r.reason(), 121);
  EXPECT_EQ(r.confirms, 0);
  std::multiset<std::string> want = activeNames();
  // Without this, an empty store and an empty answer would agree and the test would prove nothing.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(namesOf(r), want);
  for (const Bytes& v : r.responses) {
    SCOPED_TRACE(fieldText(v, 28, kBackRespData) + fieldText(v, 32, kBackRespData));
    EXPECT_EQ(AgentClient::typeOf(v), 0x11400u);
    EXPECT_EQ(fieldText(v, 14, kBackRespData), "ALPHA");
    EXPECT_EQ(fieldText(v, 18, kBackRespData), fsName);
    // The name and number expected here were found by prepare() in the server's correlation table,
    // so the two kinds of query are checked against each other.
    EXPECT_EQ(u32At(v, 22), fsID);
    EXPECT_EQ(u32At(v, 44), 0u);  // owner (0, 0)
    EXPECT_EQ(u8At(v, 76), 0);    // mediaClass
    EXPECT_EQ(u8At(v, 77), 1);    // active
    EXPECT_EQ(v.substr(92, 7), v.substr(78, 7));  // backupDate = insDate
    EXPECT_EQ(v.substr(113, 7), Bytes(7, '\0'));  // createDate: minus infinity
    EXPECT_EQ(u8At(v, 112), 3);                   // inexstat
    EXPECT_EQ(fieldText(v, 172, kBackRespData), "STANDARD");
    EXPECT_EQ(AgentClient::u16At(v, 102), 136u);  // objInfo: header and platform part
  }

  // Owner "root" asks for every owner.
  BackQry root = backQry();
  root.owner = "root";
  QueryResult all = runQuery(gui, root.str());
  EXPECT_EQ(namesOf(all), want);
  EXPECT_EQ(all.vote(), 1);

  // Nothing matches: only the end.
  BackQry none = backQry();
  none.hl = "/no/such/place/";
  none.ll = "/nothing";
  QueryResult empty = runQuery(gui, none.str());
  EXPECT_TRUE(empty.responses.empty());
  EXPECT_EQ(empty.vote(), 1);
  EXPECT_EQ(empty.reason(), 121);
}

TEST_F(AgentQueryCase, SpecialKindsAndBrokenRequestsEndWithoutAResponse) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  // 0xFF is the object type backQry() sends by default, so the first two cases differ from an
  // ordinary query in vssType alone.
  auto with = [&](uint32_t vssType, uint8_t objType) {
    BackQry q = backQry();
    q.vssType = vssType;
    q.objType = objType;
    return q.str();
  };
  struct Case {
    const char* what;
    Bytes query;
    uint16_t reason;
    // Most cases end with vote 2. The NAS case names its own vote, 1, because an empty list counts
    // as a success.
    uint8_t vote = 2;
  };
  // In the three broken requests the fixed part is followed by no data, so even a reference to 2
  // bytes points past the end of the verb.
  const Case cases[] = {
      {"vssType 14", with(14, 0xFF), 0},
      {"vssType 15", with(15, 0xFF), 906},
      // The NAS and image lists go first, whatever vssType says: without a
      // sign-on through the client API there is no NAS object (an empty
      // list), and no image plug-in is installed here (4004).
      {"NAS objects", with(14, 14), 121, 1},
      {"images", with(15, 16), 4004},
      {"a reference past the verb", VerbBytes(0x11300, 119, 119).u16(12, 1).ref(29, 0, 40).str(),
       136},
      {"a correlation-table reference past the verb",
       VerbBytes(0x11500, 47, 47).u16(12, 1).ref(23, 8, 2).str(), 136},
      {"a directory reference past the verb",
       VerbBytes(0x11E00, 50, 50).u16(12, 1).ref(20, 0, 2).str(), 136},
  };
  // The cases share one connection, so each also shows that the one before it left the agent ready
  // for another transaction.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueryResult r = runQuery(gui, c.query);
    EXPECT_TRUE(r.responses.empty());
    EXPECT_EQ(r.vote(), c.vote) << agent.errors();
    EXPECT_EQ(r.reason(), c.reason);
  }
  // The conversation goes on.
  QueryResult after = runQuery(gui, backQry().str());
  EXPECT_FALSE(after.responses.empty());
  EXPECT_EQ(after.vote(), 1);
}

TEST_F(AgentQueryCase, DateBoundsKeepDirectoriesAndTheBoundsThemselves) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  QueryResult r = runQuery(gui, backQry().str());
  ASSERT_FALSE(r.responses.empty());
  // A file's insertion date as both bounds: the file stays, every
  // directory stays; a bound in the far future keeps only the directories.
  Bytes fileDate;
  size_t dirs = 0;
  for (const Bytes& v : r.responses) {
    // The value 2 in this field marks a directory. The first object of another kind supplies the
    // date for the bounds.
    if (AgentClient::u16At(v, 26) == 2)
      ++dirs;
    else if (fileDate.empty())
      fileDate = v.substr(78, 7);
  }
  // Both kinds must be present, or the counts below would hold without testing the bounds.
  ASSERT_FALSE(fileDate.empty());
  ASSERT_GT(dirs, 0u);
  BackQry exact = backQry();
  // The dates are sent together with this flag; backQry() leaves it at 0 and both dates at zero.
  exact.isFromToSet = 1;
  exact.fromDate = fileDate;
  exact.toDate = fileDate;
  QueryResult kept = runQuery(gui, exact.str());
  size_t keptDirs = 0, keptFiles = 0;
  for (const Bytes& v : kept.responses) {
    if (AgentClient::u16At(v, 26) == 2) {
      ++keptDirs;
    } else {
      ++keptFiles;
      // Lower and upper bound are the same instant, so a file passes only if both ends are
      // inclusive.
      EXPECT_EQ(v.substr(78, 7), fileDate);
    }
  }
  EXPECT_EQ(keptDirs, dirs);
  // Other files may have been stored with the same date, so the number is open upwards. The file
  // that supplied the date must be among them.
  EXPECT_GE(keptFiles, 1u);
  BackQry later = backQry();
  later.isFromToSet = 1;
  later.fromDate = Bytes("\x08\x34\x01\x01\x00\x00\x00", 7);  // 2100
  later.toDate = Bytes("\x08\x35\x01\x01\x00\x00\x00", 7);
  QueryResult onlyDirs = runQuery(gui, later.str());
  // The upper bound, 0x0835, is 2101, so the range lies after every stored date. The total equals
  // the number of directories, which means that no file got through.
  EXPECT_EQ(onlyDirs.responses.size(), dirs);
  for (const Bytes& v : onlyDirs.responses) EXPECT_EQ(AgentClient::u16At(v, 26), 2u);
  EXPECT_EQ(onlyDirs.vote(), 1);
}

TEST_F(AgentQueryCase, NoConfirmationWithoutAnIntervalHoweverSlow) {
  // prepare() restarts the server with the delay after the backup is done, so the backup itself is
  // not slowed down.
  ASSERT_NO_FATAL_FAILURE(prepare({"--delay", "300"}));
  QueryResult r = runQuery(gui, backQry().str());
  // The query leaves confirms at 0, and that alone must keep the agent from asking, even though
  // the answers are slow.
  EXPECT_EQ(r.confirms, 0);
  EXPECT_FALSE(r.responses.empty());
  EXPECT_EQ(r.vote(), 1);
}

// Each answer to a diConfirm, on a server slow enough (600 ms per answer
// verb) that a one-second interval asks during the list.
struct ConfirmCase {
  const char* what;
  Bytes answer;
  uint8_t vote;
  uint16_t reason;
  // Tells whether the list is delivered in full after this answer. It decides if the number of
  // responses must equal the stored total or stay below it.
  bool complete;
};

// GoogleTest finds this overload through the namespace of the type and prints the case by its name
// instead of dumping its bytes.
void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.what; }

class ConfirmAnswer : public AgentQueryCase, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmAnswer, GoesOnOrEndsTheList) {
  const ConfirmCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare({"--delay", "600"}));
  BackQry q = backQry();
  q.confirms = 1;
  // Counted in the store and not by a first query, which would itself have to wait for the slow
  // server.
  size_t total = activeNames().size();
  // The number of the confirmation is ignored: every one gets the same answer.
  QueryResult r = runQuery(gui, q.str(), [&](int) { return c.answer; });
  // How often the agent asks depends on timing, so an answer that lets the list go on has only a
  // lower limit. One that ends the list must be the last, which makes the count exactly 1.
  EXPECT_GE(r.confirms, 1);
  if (!c.complete) {
    EXPECT_EQ(r.confirms, 1);
  }
  EXPECT_EQ(r.vote(), c.vote) << agent.errors();
  EXPECT_EQ(r.reason(), c.reason);
  if (c.complete) {
    EXPECT_EQ(r.responses.size(), total);
  } else {
    // Some objects may have been sent before the agent asked, so the list is required to be
    // incomplete, not empty.
    EXPECT_LT(r.responses.size(), total);
  }
  // The conversation goes on: the next query gets the whole list.
  QueryResult next = runQuery(gui, backQry().str());
  EXPECT_EQ(next.responses.size(), total);
  EXPECT_EQ(next.vote(), 1);
}

// The case name also becomes the test name, where GoogleTest accepts only letters, digits and
// underscores; that is why "remoteCancel" is written as one word.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmAnswer,
    ::testing::Values(ConfirmCase{"yes", response(1), 1, 121, true},
                      ConfirmCase{"less", response(3), 1, 121, true},
                      ConfirmCase{"cancel", response(5008), 2, 5008, false},
                      // A diRemoteOpCancel in the answer's place (no token).
                      ConfirmCase{"remoteCancel",
                                  VerbBytes(0x17900, 34, 34).u16(12, 1).str(), 2, 5008,
                                  false},
                      ConfirmCase{"no", response(2), 2, 101, false},
                      ConfirmCase{"ping", AgentClient::ping(), 2, 113, false}),
    [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.what); });

TEST_F(AgentQueryCase, ServerCorrelationTableListsTheFileSpaces) {
  std::string out;
  // BETA is registered before prepare() starts the server and never backs anything up, so it is a
  // known node without file spaces for the query at the end. The "-" takes the password from the
  // input given as the next argument.
  ASSERT_EQ(vltc_test::runVltserver({"register-node", "--data-dir", dataDir, "BETA",
                                     "--password-file", "-"},
                                    "SECRET2\n", &out),
            0)
      << out;
  ASSERT_NO_FATAL_FAILURE(prepare());
  QueryResult r = runQuery(gui, corrTableQuery("ALPHA", 0));
  EXPECT_EQ(r.vote(), 1);
  EXPECT_EQ(r.reason(), 0);
  ASSERT_FALSE(r.responses.empty());
  std::set<uint32_t> ids;
  for (const Bytes& e : r.responses) {
    EXPECT_EQ(AgentClient::typeOf(e), 0x11600u);
    EXPECT_EQ(fieldText(e, 14, kCorrEntryData), "ALPHA");
    EXPECT_EQ(fieldText(e, 22, kCorrEntryData), fieldText(e, 18, kCorrEntryData));
    EXPECT_EQ(e.substr(55, 16), Bytes(16, '\0'));  // occupancy and capacity
    EXPECT_EQ(u8At(e, 111), 1);
    EXPECT_EQ(u8At(e, 38), '/');
    ids.insert(u32At(e, 26));
  }
  // The numbers are gathered in a set, so equal sizes mean that no number came twice.
  EXPECT_EQ(ids.size(), r.responses.size());  // one entry per file space
  // A node without file spaces is no error: the end is the same as for a filled table, just
  // without entries.
  QueryResult none = runQuery(gui, corrTableQuery("BETA", 0));
  EXPECT_TRUE(none.responses.empty());
  EXPECT_EQ(none.vote(), 1);
  EXPECT_EQ(none.reason(), 0);
}

TEST_F(AgentQueryCase, ClientCorrelationTableListsTheMountedFileSystems) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  // The table type 1 asks for the client's own table; the test before this one uses 0 for the
  // server's.
  QueryResult r = runQuery(gui, corrTableQuery("ALPHA", 1, 1));
  EXPECT_EQ(r.vote(), 1) << agent.errors();
  EXPECT_EQ(r.reason(), 0);
  ASSERT_FALSE(r.responses.empty());
  // The mounted file systems differ from machine to machine, so "/" is the one entry the test
  // insists on.
  bool root = false;
  for (const Bytes& e : r.responses) {
    std::string name = fieldText(e, 18, kCorrEntryData);
    EXPECT_NE(name, "SYSTEM OBJECT");
    EXPECT_NE(fieldText(e, 30, kCorrEntryData), "RAW");
    EXPECT_EQ(u32At(e, 26), 0u);  // no server number in the local table
    EXPECT_EQ(u8At(e, 74), 1);    // available
    root = root || name == "/";
  }
  EXPECT_TRUE(root);
}

TEST_F(AgentQueryCase, DirectoryEntriesOfTheTree) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  // The names are passed as the two halves of a path, so ll starts with a slash, as in "/one".
  auto query = [&](const std::string& hl, const std::string& ll, uint8_t wildcarded) {
    return VerbBytes(0x11E00, 50, 50)
        .u16(12, 1)
        .ucs(16, "")
        .ucs(20, hl)
        .ucs(24, ll)
        .u8(30, wildcarded)
        .u8(31, 1)
        .str();
  };
  // The last name is spelled as UTF-8 bytes. Its literal is split before the "e", because the
  // compiler would otherwise read that letter as part of the hexadecimal escape.
  const std::set<std::string> top = {"/empty", "/one", "/a", "/with blank", "/text-link",
                                     "/gr\xC3\xB6\xC3\x9F" "e"};
  auto names = [](const QueryResult& r) {
    std::set<std::string> out;
    for (const Bytes& v : r.responses) out.insert(fieldText(v, 22, kDirEntryData));
    return out;
  };
  // An empty ll lists hl with "/*"; a complete listing ends with vote 2, reason 0.
  QueryResult r = runQuery(gui, query(tree, "", 0));
  EXPECT_EQ(r.vote(), 2) << agent.errors();
  EXPECT_EQ(r.reason(), 0);
  std::set<std::string> got = names(r);
  for (const char* n : {"/empty", "/one", "/a", "/with blank", "/text-link"})
    EXPECT_EQ(got.count(n), 1u) << n;
  // The five plain names are looked up one by one above; the sixth, with its non-ASCII letters, is
  // covered by the count.
  EXPECT_EQ(got.size(), top.size());
  for (const Bytes& v : r.responses) {
    EXPECT_EQ(AgentClient::typeOf(v), 0x11F00u);
    EXPECT_EQ(u8At(v, 26), 1);  // dirEmpty
    EXPECT_LE(u8At(v, 41), 7);
    EXPECT_LE(u8At(v, 42), 7);
  }
  // isWildcarded clears the low-level name: the whole directory again.
  QueryResult wild = runQuery(gui, query(tree, "/one", 1));
  // If "/one" were still used as a name, the answer would have a single entry instead of the full
  // listing.
  EXPECT_EQ(names(wild), got);
  EXPECT_EQ(wild.vote(), 2);
}

TEST_F(AgentQueryCase, ManagementClassesOfTheDefaultPolicy) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  QueryResult r = runQuery(gui, VerbBytes(0x13600, 32, 32).u16(12, 1).str());
  EXPECT_EQ(r.vote(), 1) << agent.errors();
  EXPECT_EQ(r.reason(), 0);
  // Has to be fatal, because the next line takes the first response without looking whether there
  // is one.
  ASSERT_EQ(r.responses.size(), 1u);
  const Bytes& v = r.responses[0];
  EXPECT_EQ(AgentClient::typeOf(v), 0x13700u);
  EXPECT_EQ(fieldText(v, 14, 105), "STANDARD");
  EXPECT_EQ(u8At(v, 26), 1);
  EXPECT_EQ(u8At(v, 27), 1);
  // The length is given explicitly because the text starts with a zero byte and would otherwise be
  // taken as empty. Comparing hexadecimal text makes a mismatch readable.
  EXPECT_EQ(ic_test::hexOf(v.substr(38, 8)), ic_test::hexOf(Bytes("\x00\x02\x00\x01\x00\x1E\x00\x3C", 8)));
  EXPECT_EQ(u8At(v, 55), 1);
  EXPECT_EQ(u32At(v, 66), 365u);
}

}  // namespace
