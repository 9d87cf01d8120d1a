// PITReconQry against vltserver: versions on either side of the two dates,
// answered in PITReconQryRespEnh and read at the offsets of its layout.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "common/core/dates.h"
#include "common/files/attrib.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace {

using namespace objectstore_test;

constexpr uint64_t kBase = (uint64_t{1} << 32) + 1;
constexpr int64_t kFrom = 1600000000, kTo = 1700000000;

class Reconcile : public SeededStoreCase {
 protected:
  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    serve();
    if (HasFatalFailure()) return;
    fs = addFileSpace(sess.get(), "/p");
    Seeder seeder(dataDir);
    auto add = [&](uint64_t n, const char* ll, uint8_t type, int64_t in, int64_t out) {
      Seed s;
      s.id = kBase + n;
      s.fsId = fs;
      s.objType = type;
      s.hl = "/p/";
      s.ll = ll;
      s.insertedAt = in;
      s.inactivatedAt = out;
      s.state = out == 0 ? 1 : 2;
      ASSERT_TRUE(seeder.add("ALPHA", s));
    };
    add(0, "a", 1, kFrom - 100, 0);           // there throughout
    add(1, "b", 1, kFrom - 100, kFrom + 100);  // gone before toDate
    add(2, "c", 1, kFrom - 100, kFrom + 50);   // replaced after fromDate ...
    add(3, "c", 1, kFrom + 50, 0);             // ... by this version
    add(4, "d", 1, kFrom + 10, 0);             // new after fromDate
    add(5, "e", 1, kFrom - 100, kTo + 100);    // still active at toDate
    add(6, "c", 2, kFrom - 100, kFrom + 10);   // a directory of the file's name, gone
  }

  // "action:id" of each answer, then how the list ended.
  std::string reconcile(const char* node, uint8_t objType, uint8_t action, int64_t to) {
    const nfDate from = localDate(kFrom), toDate = localDate(to);
    EXPECT_EQ(cuBeginTxn(sess.get()), 0);
    EXPECT_EQ(cuPitReconQry(sess.get(), node, fs, objType, action, &from, to != 0 ? &toDate : nullptr),
              0);
    std::string out;
    std::vector<Verb> verbs = receiveList(sess.get());
    for (const Verb& v : verbs) {
      if (v.type() == kEndTxnCode) continue;
      if (v.type() != 0x4C) return "unexpected verb " + std::to_string(v.type());
      out += std::to_string(v.byte(4)) + ":" + std::to_string(v.id(13) - kBase) + "(" +
             v.field(5, 99) + v.field(9, 99) + " type " + std::to_string(v.byte(45)) + ") ";
    }
    return out + "| " + endOf(verbs);
  }
  uint32_t fs = 0;
};

TEST_F(Reconcile, ActionsOverVersionsOnEitherSideOfTheDates) {
  struct Case {
    const char* what;
    const char* node;
    uint8_t objType, action;
    int64_t to;
    const char* want;
  } cases[] = {
      {"gone: active at fromDate, none active at toDate", nullptr, 254, 1, kTo,
       "1:1(/p/b type 1) 1:6(/p/c type 2) "},
      {"gone, files only", nullptr, 1, 1, kTo, "1:1(/p/b type 1) "},
      {"changed: the version active at toDate came after fromDate", nullptr, 254, 2, kTo,
       "2:3(/p/c type 1) 2:4(/p/d type 1) "},
      {"an open toDate is now", nullptr, 254, 1, 0,
       "1:1(/p/b type 1) 1:6(/p/c type 2) 1:5(/p/e type 1) "},
      {"the node's own name", "ALPHA", 254, 2, kTo, "2:3(/p/c type 1) 2:4(/p/d type 1) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reconcile(c.node, c.objType, c.action, c.to), std::string(c.want) + "| 1/0");
  }
}

TEST_F(Reconcile, NoMatchAnotherNodeAndABadActionEndTheListWithAnAbort) {
  struct Case {
    const char* what;
    const char* node;
    uint8_t action;
    const char* end;
  } cases[] = {
      {"another node's file space without a grant", "BETA", 1, "2/2"},
      {"a node that does not exist", "NOBODY", 1, "2/2"},
      {"an action the server does not know", nullptr, 9, "2/43"},
  };
  const nfDate from = localDate(kFrom), to = localDate(kTo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cuBeginTxn(sess.get()), 0);
    EXPECT_EQ(cuPitReconQry(sess.get(), c.node, fs, 254, c.action, &from, &to), 0);
    std::vector<Verb> verbs = receiveList(sess.get());
    EXPECT_EQ(verbs.size(), 1u);
    EXPECT_EQ(endOf(verbs), c.end);
  }
  // Nothing changed between two dates after every version.
  const nfDate later = localDate(kTo + 1000), latest = localDate(kTo + 2000);
  EXPECT_EQ(cuBeginTxn(sess.get()), 0);
  EXPECT_EQ(cuPitReconQry(sess.get(), nullptr, fs, 254, 2, &later, &latest), 0);
  EXPECT_EQ(endOf(receiveList(sess.get())), "2/2");
}

TEST_F(Reconcile, TheClientsReaderTakesTheGoneObjectsApart) {
  const nfDate from = localDate(kFrom), to = localDate(kTo);
  ASSERT_EQ(cuBeginTxn(sess.get()), 0);
  ASSERT_EQ(cuPitReconQry(sess.get(), nullptr, fs, 1, 1, &from, &to), 0);
  uint32_t fsId = fs;
  char hl[8193] = {}, ll[513] = {};
  Attrib attrib, base;
  ServerAttrib server;
  uint8_t action = 0;
  ASSERT_EQ(cuGetPitReconQryResp(sess.get(), &fsId, hl, ll, &attrib, &base, &server, &action, 0,
                                 nullptr, 0),
            0);
  EXPECT_EQ(action, 1);
  EXPECT_EQ(std::string(hl) + "|" + ll, "/p|/b");
  EXPECT_EQ(server.objId, kBase + 1);
  EXPECT_EQ(cuGetPitReconQryResp(sess.get(), &fsId, hl, ll, &attrib, &base, &server, &action, 0,
                                 nullptr, 0),
            121);
}

}  // namespace
