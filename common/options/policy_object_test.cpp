// The policy object's fill from policy-set items and its look-up by name:
// items nested as the item stream lays them out, the default class, and
// streams that must be refused.
#include "common/options/policy_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using Bytes = std::string;

Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
// 2-byte length counting the 4-byte header, 2-byte code, data.
Bytes item(uint16_t code, const Bytes& data) {
  return two(static_cast<uint32_t>(data.size() + 4)) + two(code) + data;
}
Bytes group(const Bytes& name, uint32_t number) {
  return item(4010, name) + item(4020, four(number));
}

struct PolicyDeleter {
  void operator()(policyObject_t* p) const { delete_PolicyObject(p); }
};
using PolicyPtr = std::unique_ptr<policyObject_t, PolicyDeleter>;

int fill(policyObject_t* p, const Bytes& items, int append = 0, uint8_t codePage = 21) {
  return p->psqSetObjectFromVerbPsDataBuf(p, codePage,
                                          reinterpret_cast<const uint8_t*>(items.data()),
                                          static_cast<uint16_t>(items.size()), append);
}

TEST(PolicyObject, ClassesAndTheirCopyGroupsAreFoundByExactName) {
  PolicyPtr p(new_PolicyObject(nullptr));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->psqGetMC(p.get(), "DEFAULT", 1), nullptr);  // nothing loaded yet
  const Bytes items =
      item(2010, "DOM") + item(2040, "STANDARD") + item(2050, four(3)) + item(2060, four(9)) +
      item(3000, item(3010, "STANDARD") + item(3020, four(3)) + item(3030, "skipped") +
                     item(4000, group("B", 11) + item(4999, "unknown inside")) +
                     item(4001, group("A", 12))) +
      item(3000, item(3010, "BKONLY") + item(3020, four(5)) + item(4000, group("B2", 7)));
  ASSERT_EQ(fill(p.get(), items), 0);

  S_mclass* mc = p->psqGetMC(p.get(), "BKONLY", 1);
  ASSERT_NE(mc, nullptr);
  EXPECT_EQ(mc->number, 5u);
  ASSERT_NE(mc->backupCG, nullptr);
  EXPECT_EQ(mc->backupCG->number, 7u);
  EXPECT_STREQ(mc->backupCG->name, "B2");
  EXPECT_EQ(mc->archiveCG, nullptr);
  EXPECT_EQ(p->psqGetMC(p.get(), "bkonly", 1), nullptr);
  EXPECT_EQ(p->psqGetMC(p.get(), "NOSUCH", 1), nullptr);

  for (const char* name : {"DEFAULT", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name == nullptr ? "null" : name);
    S_mclass* def = p->psqGetMC(p.get(), name, 1);
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->name, "DEFAULT");
    EXPECT_EQ(def->number, 3u);
    ASSERT_NE(def->backupCG, nullptr);
    EXPECT_EQ(def->backupCG->number, 11u);
    ASSERT_NE(def->archiveCG, nullptr);
    EXPECT_EQ(def->archiveCG->number, 12u);
  }
}

TEST(PolicyObject, AppendAddsToTheSetAndAFreshFillReplacesIt) {
  PolicyPtr p(new_PolicyObject(nullptr));
  ASSERT_EQ(fill(p.get(), item(3000, item(3010, "ONE") + item(3020, four(1)))), 0);
  ASSERT_EQ(fill(p.get(), item(3000, item(3010, "TWO") + item(3020, four(2))), 1), 0);
  EXPECT_NE(p->psqGetMC(p.get(), "ONE", 1), nullptr);
  EXPECT_NE(p->psqGetMC(p.get(), "TWO", 1), nullptr);
  ASSERT_EQ(fill(p.get(), item(3000, item(3010, "THREE") + item(3020, four(3)))), 0);
  EXPECT_EQ(p->psqGetMC(p.get(), "ONE", 1), nullptr);
  EXPECT_NE(p->psqGetMC(p.get(), "THREE", 1), nullptr);
  // Call type 0 reads the node's own set, which only the query fills.
  EXPECT_EQ(p->psqGetMC(p.get(), "THREE", 0), nullptr);
}

TEST(PolicyObject, TextsOfAnEbcdicServerAreConverted) {
  PolicyPtr p(new_PolicyObject(nullptr));
  // "AB" in EBCDIC.
  ASSERT_EQ(fill(p.get(), item(3000, item(3010, "\xC1\xC2") + item(3020, four(4))), 0, 22), 0);
  EXPECT_NE(p->psqGetMC(p.get(), "AB", 1), nullptr);
}

TEST(PolicyObject, MalformedStreamsAreRefused) {
  struct Case {
    const char* what;
    Bytes items;
    int rc;
  };
  Bytes overrun = item(3000, item(3010, "X"));
  overrun[1] = static_cast<char>(overrun[1] + 1);  // one byte more than there is
  Bytes nestedOverrun = item(3000, two(40) + two(3010) + "X");
  const Case cases[] = {
      {"an unknown top-level item", item(2999, "x"), 136},
      {"an item past the buffer", overrun, 136},
      {"a nested item past its class", nestedOverrun, 136},
      {"an item shorter than its header", two(2) + two(2010), 136},
      {"a truncated header", two(8), 136},
      {"two backup groups", item(3000, item(4000, group("A", 1)) + item(4000, group("B", 2))), 181},
      {"two archive groups", item(3000, item(4001, group("A", 1)) + item(4001, group("B", 2))),
       182},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PolicyPtr p(new_PolicyObject(nullptr));
    EXPECT_EQ(fill(p.get(), c.items), c.rc);
  }
}

}  // namespace
