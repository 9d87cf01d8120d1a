// The backup queries against vltserver: the client's query builders on a
// signed-on session, the answers read verb by verb. One catalogue of
// versions serves a table of queries: names with the two wildcards, the
// states, a point in time, the type codes that stand for several types, a
// node the verb names, and the answer forms the server's map selects.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "common/core/dates.h"
#include "common/files/file_spec.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/verbs/access_verbs.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/objset_verbs.h"
#include "common/verbs/restore_verbs.h"
#include "common/verbs/session_verbs.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace {

using namespace objectstore_test;

constexpr int64_t kT0 = 1000000000;  // 2001
constexpr int64_t kT1 = 1100000000;  // 2004
constexpr int64_t kT2 = 1200000000;  // 2008
constexpr uint64_t kBase = (uint64_t{1} << 32) + 1;

fileSpecPtr spec(uint32_t fsId, const char* hl, const char* ll) {
  fileSpecPtr s(fmNewFileSpec("/data", hl, ll));
  fmSetfsID(s.get(), fsId);
  fmSetFSCaseSensitivity(s.get(), 1);
  return s;
}

class BackupQueries : public SeededStoreCase {
 protected:
  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    serve();
    if (HasFatalFailure()) return;
    fsId = addFileSpace(sess.get(), "/data");
    ASSERT_NE(fsId, 0u);
  }

  // The catalogue every query of the table reads: ids out of name order, so
  // that only the (hl, ll) order can put the answers in line.
  void seedVersions() {
    Seeder seeder(dataDir);
    auto file = [&](uint64_t n, const char* hl, const char* ll, uint8_t state, int64_t ins,
                    int64_t inact, uint8_t type = 1) {
      Seed s;
      s.id = kBase + n;
      s.fsId = fsId;
      s.objType = type;
      s.hl = hl;
      s.ll = ll;
      s.state = state;
      s.insertedAt = ins;
      s.inactivatedAt = inact;
      s.objInfo = "INFO" + std::to_string(n);
      ASSERT_TRUE(seeder.add("ALPHA", s));
    };
    file(6, "/data/v/", "ab", 1, kT1, 0);
    file(1, "/data/u/", "a", 2, kT0, kT1);  // the older version of a
    file(5, "/data/u/sub/", "c", 1, kT1, 0);
    file(4, "/data/u/", "b", 1, kT2, 0);
    file(2, "/data/u/", "a", 1, kT1, 0);
    file(3, "/data/u/", "sub", 1, kT0, 0, 2);  // a directory
  }

  uint32_t fsId = 0;
};

// hl + ll of every answer of a backup query list, and how it ended.
std::string listed(const std::vector<Verb>& verbs, uint32_t answerCode, size_t fixed) {
  std::string out;
  for (const Verb& v : verbs) {
    if (v.type() == kEndTxnCode) continue;
    if (v.type() != answerCode) return "unexpected verb " + std::to_string(v.type());
    if (!out.empty()) out += " ";
    out += v.field(9, fixed) + v.field(13, fixed);
  }
  return out + " | " + endOf(verbs);
}

TEST_F(BackupQueries, BackActiveQryListsTheActiveObjectsOfTheTypeInNameOrder) {
  seedVersions();
  ASSERT_EQ(cuBackActiveQry(sess.get(), fsId, 1), 0);
  std::vector<Verb> verbs = receiveList(sess.get());
  ASSERT_EQ(endOf(verbs), "1/0");
  std::vector<std::string> names;
  for (size_t i = 0; i + 1 < verbs.size(); ++i) {
    const Verb& v = verbs[i];
    ASSERT_EQ(v.type(), 0x61u);
    // No file space number: hl 4, ll 8, copyGroup 12, owner 20, objInfo 32.
    names.push_back(v.field(4, 36) + v.field(8, 36));
    EXPECT_EQ(v.word(12), 1u);
    EXPECT_EQ(v.field(20, 36), "ann");
    EXPECT_EQ(v.field(32, 36).substr(0, 4), "INFO");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"/data/u/a", "/data/u/b", "/data/u/sub/c",
                                             "/data/v/ab"}));
  EXPECT_EQ(verbs[0].field(32, 36), "INFO2");  // the active a, not the older one

  ASSERT_EQ(cuBackActiveQry(sess.get(), fsId, 2), 0);
  EXPECT_EQ(endOf(verbs = receiveList(sess.get())), "1/0");
  EXPECT_EQ(verbs.size(), 2u);
  // A file space without objects: no match.
  uint32_t empty = addFileSpace(sess.get(), "/empty");
  ASSERT_EQ(cuBackActiveQry(sess.get(), empty, 1), 0);
  verbs = receiveList(sess.get());
  EXPECT_EQ(verbs.size(), 1u);
  EXPECT_EQ(endOf(verbs), "2/2");
}

// A list of the length at which answers queued whole before the first was
// sent would no longer fit: every answer arrives, in name order.
TEST_F(BackupQueries, AHundredThousandAnswersStreamInNameOrder) {
  constexpr int kCount = 100000;
  {
    Seeder seeder(dataDir);
    ASSERT_TRUE(seeder.begin());
    for (int i = 0; i < kCount; ++i) {
      Seed s;
      s.id = kBase + 1000 + static_cast<uint64_t>((i * 7919) % kCount);  // ids out of name order
      s.fsId = fsId;
      char ll[16];
      snprintf(ll, sizeof ll, "f%06d", i);
      s.hl = "/many/";
      s.ll = ll;
      ASSERT_TRUE(seeder.add("ALPHA", s));
    }
    ASSERT_TRUE(seeder.commit());
  }
  ASSERT_EQ(cuBackActiveQry(sess.get(), fsId, 1), 0);
  int answers = 0;
  std::string last;
  bool ordered = true;
  for (;;) {
    uint8_t* verb = nullptr;
    ASSERT_EQ(sess->sessRecvVerb(&verb), 0) << "after " << answers << " answers";
    Verb v{Bytes(reinterpret_cast<const char*>(verb), verbs::verbLength(verb))};
    if (v.type() == kEndTxnCode) {
      EXPECT_EQ(v.byte(4), 1);
      break;
    }
    ASSERT_EQ(v.type(), 0x61u);
    std::string name = v.field(8, 36);
    ordered = ordered && name > last;
    last = name;
    ++answers;
  }
  EXPECT_EQ(answers, kCount);
  EXPECT_TRUE(ordered);
}

TEST_F(BackupQueries, BackQryFiltersByPatternStateTypeAndPointInTime) {
  seedVersions();
  const nfDate between = localDate((kT0 + kT1) / 2), later = localDate((kT1 + kT2) / 2);
  struct Case {
    const char* what;
    const char* hl;
    const char* ll;
    uint8_t type, state;
    const nfDate* pit;
    const char* want;
  } cases[] = {
      {"the files directly in /data/u", "/data/u", "/*", 1, 1, nullptr,
       "/data/u/a /data/u/b | 1/0"},
      {"* in the path crosses directories", "/data/*", "/*", 1, 1, nullptr,
       "/data/u/a /data/u/b /data/u/sub/c /data/v/ab | 1/0"},
      {"? is one character", "/data/v", "/a?", 1, 1, nullptr, "/data/v/ab | 1/0"},
      {"? is exactly one", "/data/v", "/?", 1, 1, nullptr, " | 2/2"},
      {"an exact name", "/data/u", "/b", 1, 1, nullptr, "/data/u/b | 1/0"},
      {"inactive versions", "/data/u", "/*", 1, 2, nullptr, "/data/u/a | 1/0"},
      {"both states, older first", "/data/u", "/*", 1, 0xFF, nullptr,
       "/data/u/a /data/u/a /data/u/b | 1/0"},
      {"type 254 is any type", "/data/u", "/*", 254, 1, nullptr,
       "/data/u/a /data/u/b /data/u/sub | 1/0"},
      {"type 255 is files and directories", "/data/u", "/*", 255, 1, nullptr,
       "/data/u/a /data/u/b /data/u/sub | 1/0"},
      {"a directory", "/data/u", "/*", 2, 1, nullptr, "/data/u/sub | 1/0"},
      {"before b existed, the older a was the active one", "/data/u", "/*", 1, 1, &between,
       "/data/u/a | 1/0"},
      {"later, the newer a", "/data/u", "/*", 1, 1, &later, "/data/u/a | 1/0"},
      {"no match", "/nothing", "/*", 1, 1, nullptr, " | 2/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fileSpecPtr s = spec(fsId, c.hl, c.ll);
    // The classic verb, then the enhanced one; both get the enhanced answer.
    ASSERT_EQ(cuBackQry(sess.get(), nullptr, s.get(), c.type, 0, 0, nullptr, c.state, 0, c.pit, 0),
              0);
    std::vector<Verb> verbs = receiveList(sess.get());
    EXPECT_EQ(listed(verbs, 0x4D, 131), c.want);
    ASSERT_EQ(cuBackQryEnh(sess.get(), nullptr, s.get(), c.type, 0, 0, nullptr, c.state, 0, c.pit,
                           0, 0),
              0);
    EXPECT_EQ(listed(receiveList(sess.get()), 0x4D, 131), c.want);
  }
  // The point in time picks the version: the older a before the newer one existed.
  fileSpecPtr s = spec(fsId, "/data/u", "/a");
  ASSERT_EQ(cuBackQry(sess.get(), nullptr, s.get(), 1, 0, 0, nullptr, 1, 0, &between, 0), 0);
  std::vector<Verb> verbs = receiveList(sess.get());
  ASSERT_EQ(verbs.size(), 2u);
  EXPECT_EQ(verbs[0].id(29), kBase + 1);
  EXPECT_EQ(verbs[0].field(74, 131), "INFO1");
}

TEST_F(BackupQueries, TheEnhancedAnswerCarriesTheServersViewOfTheVersion) {
  seedVersions();
  fileSpecPtr s = spec(fsId, "/data/u", "/b");
  ASSERT_EQ(cuBackQry(sess.get(), nullptr, s.get(), 1, 0, 0, nullptr, 1, 0, nullptr, 0), 0);
  std::vector<Verb> verbs = receiveList(sess.get());
  ASSERT_EQ(verbs.size(), 2u);
  const Verb& v = verbs[0];
  EXPECT_EQ(v.word(4), fsId);
  EXPECT_EQ(v.byte(8), 1);
  EXPECT_EQ(v.id(29), kBase + 4);
  // restoreOrder (volume 1, 0, 0, volume 1, sequence): QUERYDETAIL reads the
  // volume from the first word; mediaClass 0x10, active.
  EXPECT_EQ(v.word(37), 1u);
  EXPECT_EQ(v.word(49), 1u);
  EXPECT_EQ(v.word(53), 5u);  // the low word of the id stands for the commit order
  EXPECT_EQ(v.byte(57), 0x10);
  EXPECT_EQ(v.byte(58), 1);
  nfDate ins = localDate(kT2);
  EXPECT_EQ(v.bytes.substr(59, 7), std::string(reinterpret_cast<const char*>(&ins), 7));
  EXPECT_EQ(v.field(25, 131), "ann");
}

TEST_F(BackupQueries, AServerWithoutLogicalGroupingAnswersInTheClassicForm) {
  // The default map less bit 15.
  sess.reset();
  server->stop();
  serve({"--funcmap", "F77ABF6EF690"});
  ASSERT_FALSE(HasFatalFailure());
  seedVersions();
  fileSpecPtr s = spec(fsId, "/data/u", "/*");
  ASSERT_EQ(cuBackQry(sess.get(), nullptr, s.get(), 1, 0, 0, nullptr, 1, 0, nullptr, 0), 0);
  std::vector<Verb> verbs = receiveList(sess.get());
  EXPECT_EQ(listed(verbs, 0x0E, 66), "/data/u/a /data/u/b | 1/0");
  ASSERT_EQ(verbs.size(), 3u);
  // restoreOrderHi, restoreOrderLo: the volume and the sequence.
  EXPECT_EQ(verbs[0].word(37), 1u);
  EXPECT_EQ(verbs[0].word(41), 3u);
  EXPECT_EQ(verbs[0].byte(46), 1);
}

TEST_F(BackupQueries, ANamedNodeIsReadOnlyWithAGrant) {
  Seeder seeder(dataDir);
  Seed theirs;
  theirs.id = kBase + 50;
  theirs.fsId = fsId;  // a number of ALPHA's, but BETA's row
  theirs.hl = "/data/u/";
  theirs.ll = "secret";
  ASSERT_TRUE(seeder.add("BETA", theirs));
  fileSpecPtr s = spec(fsId, "/data/u", "/*");
  ASSERT_EQ(cuBackQry(sess.get(), "BETA", s.get(), 1, 0, 0, nullptr, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(listed(receiveList(sess.get()), 0x4D, 131), " | 2/2");
  // Nor does a query without a node see them.
  ASSERT_EQ(cuBackActiveQry(sess.get(), fsId, 1), 0);
  EXPECT_EQ(endOf(receiveList(sess.get())), "2/2");

  std::string output;
  ASSERT_NO_FATAL_FAILURE(whileStopped(
      [&] { ASSERT_EQ(command({"grant-proxy", "BETA", "ALPHA"}, "", &output), 0) << output; }));
  ASSERT_EQ(cuBackQry(sess.get(), "BETA", s.get(), 1, 0, 0, nullptr, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(listed(receiveList(sess.get()), 0x4D, 131), "/data/u/secret | 1/0");
}

TEST_F(BackupQueries, AProxySessionQueriesItsTargetsObjects) {
  seedVersions();
  std::string output;
  ASSERT_NO_FATAL_FAILURE(whileStopped(
      [&] { ASSERT_EQ(command({"grant-proxy", "ALPHA", "BETA"}, "", &output), 0) << output; }));
  serve_test::SessionPtr agent = signedOn(*server, "BETA", "Secret2");
  ASSERT_NE(agent, nullptr);
  ASSERT_EQ(cuBackActiveQry(agent.get(), fsId, 1), 0);
  EXPECT_EQ(endOf(receiveList(agent.get())), "2/2");
  ASSERT_EQ(cuProxyNodeBegin(agent.get(), "ALPHA"), 0);
  ASSERT_EQ(cuGetProxyNodeOpResp(agent.get()), 0);
  ASSERT_EQ(cuBackActiveQry(agent.get(), fsId, 1), 0);
  std::vector<Verb> verbs = receiveList(agent.get());
  EXPECT_EQ(verbs.size(), 5u);
  EXPECT_EQ(endOf(verbs), "1/0");
  ASSERT_EQ(cuProxyNodeEnd(agent.get()), 0);
  ASSERT_EQ(cuGetProxyNodeOpResp(agent.get()), 0);
  ASSERT_EQ(cuBackActiveQry(agent.get(), fsId, 1), 0);
  EXPECT_EQ(endOf(receiveList(agent.get())), "2/2");
}

TEST_F(BackupQueries, ObjectSetAndRestoreQueriesAnswerTheEmptyList) {
  // No backup set matches: reason 42.
  ASSERT_EQ(cuObjectDescQry(sess.get(), 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(endOf(receiveList(sess.get())), "2/42");
  ASSERT_EQ(cuObjectSetQuery(sess.get(), nullptr, nullptr, "SET", 1, nullptr, nullptr, nullptr,
                             nullptr, nullptr, 0, 0),
            0);
  EXPECT_EQ(endOf(receiveList(sess.get())), "2/42");
  ASSERT_EQ(cuRestQry(sess.get(), nullptr, nullptr), 0);
  EXPECT_EQ(endOf(receiveList(sess.get())), "2/2");
}

TEST_F(BackupQueries, AMalformedQueryEndsItsListAndTheSessionGoesOn) {
  seedVersions();
  const Bytes shortQuery = verb_test::hex("00 08 60 A5 00 00 00 01");
  uint8_t* buffer = sess->sessGetBufferP();
  ASSERT_NE(buffer, nullptr);
  memcpy(buffer, shortQuery.data(), shortQuery.size());
  ASSERT_EQ(sess->sessSendVerb(buffer), 0);
  std::vector<Verb> verbs = receiveList(sess.get());
  EXPECT_EQ(verbs.size(), 1u);
  EXPECT_EQ(endOf(verbs), "2/43");
  ASSERT_EQ(cuBackActiveQry(sess.get(), fsId, 1), 0);
  EXPECT_EQ(endOf(receiveList(sess.get())), "1/0");
}

}  // namespace
