// Keys of the node, policy and proxy-rule database: golden texts and
// component tables from the key tables, parsing back with and without a
// table, and the keys that cannot be built or parsed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/repository/node_proxy_db.h"

namespace {

using repository::kFmDbKeySize;

// Pins down the key format by building keys, comparing their text and component tables with fixed
// values, and parsing them back. This helper exposes a table as 16 raw bytes, four entries of a
// 16-bit length and a 16-bit offset, low byte first, so the stored layout itself is under test.
// Further cases cover names that hold the separator, the longest key that fits, and input that
// builders answer with null and parsers with -1.
std::vector<uint8_t> tableBytes(const keyCompInfo* table) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(table);
  return std::vector<uint8_t>(p, p + 16);
}

struct KeyCase {
  const char* what;
  std::string key;
  std::vector<uint8_t> table;
};

TEST(NodeProxyKeys, GoldenKeysAndComponentTables) {
  char key[kFmDbKeySize];
  keyCompInfo t[4];
  std::vector<KeyCase> cases;
  // The builder call is an argument of take, so it has filled t before the lambda body reads it.
  // Refilling t with 0xAA afterwards means that the zeros expected in unused entries must have
  // been written by the builder.
  auto take = [&](const char* what, const char* built) {
    cases.push_back({what, built != nullptr ? built : "(none)", tableBytes(t)});
    memset(t, 0xAA, sizeof t);
  };
  memset(t, 0xAA, sizeof t);
  take("domain", buildDomainKey("D", key, t));
  take("policy set", buildPSKey("D", "P", key, t));
  take("class", buildMCKey("D", "P", "M", key, t));
  take("copy group", buildCGKey("D", "P", "M", "C", key, t));
  take("proxy rule", buildProxyRuleKey("T", "A", key, t));
  take("node", buildUserKey("N", key, t));
  take("longer names", buildCGKey("DOM", "PS", "MCLASS", "CG1", key, t));
  // In the domain row the length 1 is followed by offset 0x0D, because ::POLICYDOM:: has 13
  // characters. In the policy-set row P starts at 0x10, which is 13 plus 1 for D plus 2 for the
  // separator.
  const std::vector<KeyCase> expected = {
      {"domain", "::POLICYDOM::D", {0x01, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"policy set", "::POLICYSET::D::P", {0x01, 0, 0x0D, 0, 0x01, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"class", "::POLICYMC::D::P::M", {0x01, 0, 0x0C, 0, 0x01, 0, 0x0F, 0, 0x01, 0, 0x12, 0, 0, 0, 0, 0}},
      {"copy group",
       "::POLICYCG::D::P::M::C",
       {0x01, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x12, 0x00, 0x01, 0x00, 0x15, 0x00}},
      {"proxy rule", "::PROXYRULE::T::A", {0x01, 0x00, 0x0D, 0x00, 0x01, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"node", "::USERNODE::N", {0x01, 0x00, 0x0C, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // (3,12) (2,12+3+2) (6,3+2+16) (3,3+2+6+18)
      {"longer names", "::POLICYCG::DOM::PS::MCLASS::CG1", {3, 0, 12, 0, 2, 0, 17, 0, 6, 0, 21, 0, 3, 0, 29, 0}},
  };
  // The loop indexes both lists together, so differing lengths have to stop the test here.
  ASSERT_EQ(cases.size(), expected.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].key, expected[i].key) << expected[i].what;
    EXPECT_EQ(cases[i].table, expected[i].table) << expected[i].what;
  }
}

TEST(NodeProxyKeys, BuilderWithoutTableWritesOnlyTheKey) {
  char key[kFmDbKeySize];
  EXPECT_STREQ(buildProxyRuleKey("T", "A", key, nullptr), "::PROXYRULE::T::A");
}

TEST(NodeProxyKeys, MissingOrEmptyNameOrOversizedKeyBuildsNone) {
  char key[kFmDbKeySize];
  keyCompInfo t[4];
  EXPECT_EQ(buildDomainKey("", key, t), nullptr);
  EXPECT_EQ(buildDomainKey(nullptr, key, t), nullptr);
  EXPECT_EQ(buildPSKey("D", "", key, t), nullptr);
  EXPECT_EQ(buildMCKey("D", "P", nullptr, key, t), nullptr);
  EXPECT_EQ(buildCGKey("", "P", "M", "C", key, t), nullptr);
  EXPECT_EQ(buildProxyRuleKey("T", "", key, t), nullptr);
  EXPECT_EQ(buildUserKey("", key, t), nullptr);
  EXPECT_EQ(buildUserKey("N", nullptr, t), nullptr);
  // The key and its terminator must stay below the store's key size.
  std::string fits(kFmDbKeySize - 1 - 12, 'n'), over(kFmDbKeySize - 12, 'n');
  // The node prefix has 12 characters, so the first name gives a key of kFmDbKeySize - 1 with the
  // terminator in the last byte. The second name is one character longer and no longer fits.
  ASSERT_NE(buildUserKey(fits.c_str(), key, t), nullptr);
  EXPECT_EQ(strlen(key), size_t(kFmDbKeySize - 1));
  EXPECT_EQ(buildUserKey(over.c_str(), key, t), nullptr);
}

// Names that hold "::" come back whole through the table; without it the
// text is split at the first separators.
TEST(NodeProxyKeys, NamesHoldingSeparatorsParseBackWithTheTable) {
  char key[kFmDbKeySize];
  keyCompInfo t[4];
  char d[kFmDbKeySize], p[kFmDbKeySize], m[kFmDbKeySize], c[kFmDbKeySize];
  // The table records A::B at offset 12, P at 18, ::M at 21 and C:: at 26; the text alone cannot
  // show where one name ends.
  ASSERT_NE(buildCGKey("A::B", "P", "::M", "C::", key, t), nullptr);
  EXPECT_STREQ(key, "::POLICYCG::A::B::P::::M::C::");
  ASSERT_EQ(parseCGKey(key, d, p, m, c, t), 0);
  EXPECT_STREQ(d, "A::B");
  EXPECT_STREQ(p, "P");
  EXPECT_STREQ(m, "::M");
  EXPECT_STREQ(c, "C::");
  ASSERT_EQ(parseCGKey(key, d, p, m, c, nullptr), 0);
  EXPECT_STREQ(d, "A");
  EXPECT_STREQ(p, "B");
  EXPECT_STREQ(m, "P");
  EXPECT_STREQ(c, "::M::C::") << "the last takes the rest";

  ASSERT_NE(buildProxyRuleKey("T::1", "A", key, t), nullptr);
  ASSERT_EQ(parseProxyRuleKey(key, d, p, t), 0);
  EXPECT_STREQ(d, "T::1");
  EXPECT_STREQ(p, "A");
  ASSERT_NE(buildPSKey("D", "P::Q", key, t), nullptr);
  ASSERT_EQ(parsePSKey(key, d, p, t), 0);
  EXPECT_STREQ(p, "P::Q");
  ASSERT_NE(buildMCKey("D", "P", "M", key, t), nullptr);
  ASSERT_EQ(parseMCKey(key, d, p, m, t), 0);
  EXPECT_STREQ(m, "M");
  // Domain and node: the text after the prefix, with a table or without.
  ASSERT_NE(buildUserKey("N::X", key, t), nullptr);
  ASSERT_EQ(parseUserKey(key, d, t), 0);
  EXPECT_STREQ(d, "N::X");
  // A key with a single name needs no table: that name is also the last, so it takes everything
  // after the prefix.
  ASSERT_EQ(parseUserKey(key, d, nullptr), 0);
  EXPECT_STREQ(d, "N::X");
  ASSERT_NE(buildDomainKey("D::1", key, t), nullptr);
  ASSERT_EQ(parseDomainKey(key, d, nullptr), 0);
  EXPECT_STREQ(d, "D::1");
}

TEST(NodeProxyKeys, ParsersRefuseWhatDoesNotFit) {
  char key[kFmDbKeySize];
  keyCompInfo t[4];
  char a[kFmDbKeySize], b[kFmDbKeySize];
  ASSERT_NE(buildProxyRuleKey("T", "A", key, t), nullptr);
  EXPECT_EQ(parseProxyRuleKey(nullptr, a, b, t), -1);
  EXPECT_EQ(parseProxyRuleKey("", a, b, t), -1);
  EXPECT_EQ(parseProxyRuleKey(key, a, nullptr, t), -1);
  EXPECT_EQ(parseUserKey(key, a, nullptr), -1) << "another kind's key";
  keyCompInfo bad[4];
  memcpy(bad, t, sizeof bad);
  // The key has 17 characters and the first name starts at 13, so a length of 40 would run to 53.
  bad[0].length = 40;  // past the key
  EXPECT_EQ(parseProxyRuleKey(key, a, b, bad), -1);
  // Restoring the good table first makes the bad offset the only thing the parser can object to.
  memcpy(bad, t, sizeof bad);
  bad[1].offset = 200;
  EXPECT_EQ(parseProxyRuleKey(key, a, b, bad), -1);
  memset(bad, 0, sizeof bad);  // a zero table points into the prefix
  EXPECT_EQ(parseProxyRuleKey(key, a, b, bad), -1);
}

}  // namespace
