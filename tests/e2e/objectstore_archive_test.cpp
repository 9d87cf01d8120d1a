// The archive queries against vltserver: ArchQry filtered by names, owner,
// description and the four date bounds, answered in the enhanced form (the
// classic one without logical grouping); ArchDescQry answered once per
// description, file space and owner, read back with the client's reader.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "common/core/dates.h"
#include "common/files/file_spec.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/query_resp.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace {

using namespace objectstore_test;

constexpr int64_t kDay = 86400;
// The three instants lie 100,000,000 seconds (about 1157 days) apart, so neither a bound moved by
// one day nor the 30 days until expiry reaches the neighbouring instant.
constexpr int64_t kT0 = 1000000000, kT1 = 1100000000, kT2 = 1200000000;
// 4294967297 does not fit in 32 bits, so an answer that lost the high word of an id would fail the
// id check.
constexpr uint64_t kBase = (uint64_t{1} << 32) + 1;

class ArchiveQueries : public SeededStoreCase {
 protected:
  void SetUp() override {
    SeededStoreCase::SetUp();
    // A fatal assertion in a called function returns from that function alone, so the failure has
    // to be tested here before the next step relies on its result.
    if (HasFatalFailure()) return;
    serve();
    if (HasFatalFailure()) return;
    fsData = addFileSpace(sess.get(), "/data");
    fsOther = addFileSpace(sess.get(), "/other");
    // The ArchDescQry test expects monthly on /data ahead of monthly on /other; this pins the ids
    // to the same order.
    ASSERT_LT(fsData, fsOther);
    Seeder seeder(dataDir);
    // Stores one copy under the id kBase + n, expiring 30 days after its insertion. A failed add
    // ends just this call, but the fatal failure still keeps the test body from running.
    auto copy = [&](uint64_t n, uint32_t fs, const char* hl, const char* ll, const char* descr,
                    const char* owner, int64_t at, uint8_t repository = 10) {
      Seed s;
      s.id = kBase + n;
      s.fsId = fs;
      s.repository = repository;
      s.hl = hl;
      s.ll = ll;
      s.description = descr;
      s.owner = owner;
      s.insertedAt = at;
      s.expiresAt = at + 30 * kDay;
      ASSERT_TRUE(seeder.add("ALPHA", s));
    };
    // The copies go in neither by id nor by name, so an answer in plain insertion order would
    // start with r3 and miss the expected lists.
    copy(4, fsData, "/data/", "r3", "yearly", "bob", kT2);
    copy(1, fsData, "/data/", "r1", "monthly", "ann", kT0);
    copy(3, fsData, "/data/sub/", "r1", "monthly", "ann", kT1);
    copy(2, fsData, "/data/", "r2", "monthly", "ann", kT1);
    copy(5, fsOther, "/x/", "y", "monthly", "ann", kT1);
    copy(6, fsData, "/data/", "r0", "", "ann", kT0, 11);  // a backup version, never listed
  }

  uint32_t fsData = 0, fsOther = 0;
};

// hl + ll (and the description) of every answer, and how the list ended.
std::string listed(const std::vector<Verb>& verbs, uint32_t code, size_t fixed, size_t descrRef) {
  std::string out;
  for (const Verb& v : verbs) {
    // The closing EndTxn is no entry; endOf reports it after the bar.
    if (v.type() == kEndTxnCode) continue;
    // Returning text instead of asserting lets the caller's comparison fail with the odd type
    // shown in the message.
    if (v.type() != code) return "unexpected verb " + std::to_string(v.type());
    if (!out.empty()) out += " ";
    // Both answer forms keep the hl and ll references at 9 and 13; they differ in where the fixed
    // part ends and where the description reference sits, hence the two parameters. Joining hl and
    // ll gives /data/r1 whichever of them carries the slash.
    out += v.field(9, fixed) + v.field(13, fixed) + "(" + v.field(descrRef, fixed) + ")";
  }
  // With no entries the text before the bar is empty, so a query without a match reads " | 2/2",
  // leading space included.
  return out + " | " + endOf(verbs);
}

TEST_F(ArchiveQueries, ArchQryFiltersByNamesOwnerDescriptionAndDates) {
  // r1, r2 and r3 were inserted at kT0, kT1 and kT2. As a lower bound, beforeT1 drops r1; as an
  // upper bound it keeps r1 alone; paired with afterT1 it leaves r2.
  const nfDate beforeT1 = localDate(kT1 - kDay), afterT1 = localDate(kT1 + kDay);
  // Expiry is insertion plus 30 days: an upper bound at kT1 is passed by r2 (kT1 + 30 days) but
  // not by r1, and a lower bound at kT2 + 1 day is met by r3 alone.
  const nfDate expBeforeT1 = localDate(kT1), expAfterT2 = localDate(kT2 + kDay);
  // A null pointer leaves that filter out of the query. The wanted text is the whole output of
  // listed, so order and ending are checked too.
  struct Case {
    const char* what;
    const char* hl;
    const char* ll;
    const char* owner;
    const char* descr;
    const nfDate *insLower, *insUpper, *expLower, *expUpper;
    const char* want;
  } cases[] = {
      {"every copy in /data", "/data", "/*", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
       "/data/r1(monthly) /data/r2(monthly) /data/r3(yearly) | 1/0"},
      {"* in the path crosses directories", "/data*", "/r1", nullptr, nullptr, nullptr, nullptr,
       nullptr, nullptr, "/data/r1(monthly) /data/sub/r1(monthly) | 1/0"},
      {"by description", "/data", "/*", nullptr, "year*", nullptr, nullptr, nullptr, nullptr,
       "/data/r3(yearly) | 1/0"},
      {"by owner", "/data", "/*", "ann", nullptr, nullptr, nullptr, nullptr, nullptr,
       "/data/r1(monthly) /data/r2(monthly) | 1/0"},
      {"archived from a date", "/data", "/*", nullptr, nullptr, &beforeT1, nullptr, nullptr,
       nullptr, "/data/r2(monthly) /data/r3(yearly) | 1/0"},
      {"archived up to a date", "/data", "/*", nullptr, nullptr, nullptr, &beforeT1, nullptr,
       nullptr, "/data/r1(monthly) | 1/0"},
      {"archived between two dates", "/data", "/*", nullptr, nullptr, &beforeT1, &afterT1,
       nullptr, nullptr, "/data/r2(monthly) | 1/0"},
      {"expiring up to a date", "/data", "/*", nullptr, nullptr, nullptr, nullptr, nullptr,
       &expBeforeT1, "/data/r1(monthly) | 1/0"},
      {"expiring from a date", "/data", "/*", nullptr, nullptr, nullptr, nullptr, &expAfterT2,
       nullptr, "/data/r3(yearly) | 1/0"},
      {"no match", "/data", "/*", nullptr, "weekly", nullptr, nullptr, nullptr, nullptr,
       " | 2/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fileSpecPtr s(fmNewFileSpec("/data", c.hl, c.ll));
    fmSetfsID(s.get(), fsData);
    fmSetFSCaseSensitivity(s.get(), 1);
    ASSERT_EQ(cuArchQry(sess.get(), nullptr, s.get(), 1, 0, 0, c.owner, 0, c.insLower, c.insUpper,
                        c.expLower, c.expUpper, c.descr),
              0);
    // The list is read to its end before the next case, since all cases share one session and an
    // unread verb would be taken for the next answer.
    EXPECT_EQ(listed(receiveList(sess.get()), 0xC3, 97, 72), c.want);
  }
}

TEST_F(ArchiveQueries, TheEnhancedAnswerCarriesTheCopysServerFields) {
  fileSpecPtr s(fmNewFileSpec("/data", "/data", "/r2"));
  fmSetfsID(s.get(), fsData);
  fmSetFSCaseSensitivity(s.get(), 1);
  ASSERT_EQ(cuArchQry(sess.get(), nullptr, s.get(), 1, 0, 0, nullptr, 0, nullptr, nullptr,
                      nullptr, nullptr, nullptr),
            0);
  std::vector<Verb> verbs = receiveList(sess.get());
  // One entry for r2 and the verb that ends the list.
  ASSERT_EQ(verbs.size(), 2u);
  const Verb& v = verbs[0];
  EXPECT_EQ(v.word(4), fsData);
  EXPECT_EQ(v.id(29), kBase + 2);
  EXPECT_EQ(v.word(49), 1u);  // restoreOrder (volume, 0, 0, volume, sequence)
  EXPECT_EQ(v.byte(57), 0x10);
  nfDate ins = localDate(kT1), exp = localDate(kT1 + 30 * kDay);
  // Dates are compared as their seven raw bytes, as they stand in the verb.
  EXPECT_EQ(v.bytes.substr(58, 7), std::string(reinterpret_cast<const char*>(&ins), 7));
  EXPECT_EQ(v.bytes.substr(65, 7), std::string(reinterpret_cast<const char*>(&exp), 7));
  EXPECT_EQ(v.field(25, 97), "ann");
}

TEST_F(ArchiveQueries, AServerWithoutLogicalGroupingAnswersInTheClassicForm) {
  // The old session belongs to the server being stopped. The seeded copies outlast the restart, so
  // fsData still names the same file space.
  sess.reset();
  server->stop();
  serve({"--funcmap", "F77ABF6EF690"});
  ASSERT_FALSE(HasFatalFailure());
  fileSpecPtr s(fmNewFileSpec("/data", "/data", "/*"));
  fmSetfsID(s.get(), fsData);
  fmSetFSCaseSensitivity(s.get(), 1);
  ASSERT_EQ(cuArchQry(sess.get(), nullptr, s.get(), 1, 0, 0, nullptr, 0, nullptr, nullptr,
                      nullptr, nullptr, "y*"),
            0);
  // The classic form has a shorter fixed part, 69 bytes against 97, with the description reference
  // at 60 instead of 72.
  EXPECT_EQ(listed(receiveList(sess.get()), 0x0D, 69, 60), "/data/r3(yearly) | 1/0");
}

struct Description {
  // The date is held as its seven raw bytes in a string, so that entries compare with plain ==.
  std::string descr, fsName, owner;
  uint32_t fsId;
  std::string date;
};

TEST_F(ArchiveQueries, ArchDescQryAnswersOncePerDescriptionFileSpaceAndOwner) {
  auto query = [&](const char* owner, const nfDate* lower, const char* descr, int* end) {
    std::vector<Description> out;
    // A non-fatal check, because ASSERT_EQ returns without a value and this lambda returns the
    // list.
    EXPECT_EQ(cuArchDescQry(sess.get(), nullptr, owner, lower, nullptr, descr, 0), 0);
    // The bound keeps the test from hanging if the reader never reports an end; in that case *end
    // keeps its former value.
    for (int i = 0; i < 100; ++i) {
      char d[256] = {}, fs[1025] = {}, o[65] = {};
      uint32_t fsId = 0;
      nfDate at{};
      uint8_t version = 0, ucs2 = 0;
      int rc = cuGetArchDescQryResp(sess.get(), d, fs, &fsId, o, &at, &version, 1, &ucs2);
      if (rc != 0) {
        *end = rc;
        break;
      }
      out.push_back({d, fs, o, fsId, std::string(reinterpret_cast<char*>(&at), 7)});
    }
    return out;
  };
  const nfDate d0 = localDate(kT0), d1 = localDate(kT1), d2 = localDate(kT2);
  const std::string t0(reinterpret_cast<const char*>(&d0), 7);
  const std::string t1(reinterpret_cast<const char*>(&d1), 7);
  const std::string t2(reinterpret_cast<const char*>(&d2), 7);
  int end = 0;
  std::vector<Description> all = query(nullptr, nullptr, nullptr, &end);
  EXPECT_EQ(end, 121);
  // Five archive copies fall into three groups: copies 1, 2 and 3 (monthly, /data, ann), copy 5
  // (monthly, /other, ann) and copy 4 (yearly, /data, bob). The backup version with its empty
  // description adds none.
  ASSERT_EQ(all.size(), 3u);
  // monthly on /data by ann holds three copies; its date is the first one's.
  EXPECT_EQ(all[0].descr, "monthly");
  EXPECT_EQ(all[0].fsName, "/data");
  EXPECT_EQ(all[0].fsId, fsData);
  EXPECT_EQ(all[0].owner, "ann");
  EXPECT_EQ(all[0].date, t0);
  EXPECT_EQ(all[1].descr, "monthly");
  EXPECT_EQ(all[1].fsName, "/other");
  EXPECT_EQ(all[1].date, t1);
  EXPECT_EQ(all[2].descr, "yearly");
  EXPECT_EQ(all[2].owner, "bob");
  EXPECT_EQ(all[2].date, t2);

  std::vector<Description> bob = query("bob", nullptr, nullptr, &end);
  ASSERT_EQ(bob.size(), 1u);
  EXPECT_EQ(bob[0].descr, "yearly");
  // The bound is the very instant of copies 2, 3 and 5, so it has to be inclusive for them to
  // count. Copy 1 at kT0 falls out, which moves the date of monthly on /data from t0 to t1.
  const nfDate fromT1 = localDate(kT1);
  std::vector<Description> recent = query(nullptr, &fromT1, "month*", &end);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].date, t1);  // the first copy of monthly on /data from then on
  EXPECT_TRUE(query("nobody", nullptr, nullptr, &end).empty());
  // An empty answer ends with 2, whereas a list that had entries ends with 121.
  EXPECT_EQ(end, 2);
}

}  // namespace
