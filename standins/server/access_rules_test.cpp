// Access rules on vltserver through the client's own verbs: numbered when
// stored, never renumbered, listed in order, deleted by number, refused for
// a node the server does not know; and the pattern match the reads use.
#include "standins/server/access_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files/file_spec.h"
#include "common/verbs/access_verbs.h"
#include "standins/server/serve_test_support.h"

namespace {

struct Listed {
  uint32_t number;
  uint8_t repository;
  std::string node, owner, hl, ll;
  uint32_t fsId;
};

// ALPHA and BETA registered, ALPHA signed on through sess.
class AccessRuleServe : public serve_test::ServeCase {
 protected:
  void SetUp() override {
    ServeCase::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before going on.
    if (HasFatalFailure()) return;
    registerNode("ALPHA", "Secret1");
    registerNode("BETA", "Secret2");
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start({}));
    sess = signedOn(*server, "ALPHA", "Secret1");
    ASSERT_NE(sess, nullptr);
  }
  std::unique_ptr<serve_test::ServerProcess> server;
  // Declared after server and so destroyed before it: the session is let go while the server
  // object still exists.
  serve_test::SessionPtr sess;
  int define(uint8_t repository, const char* node, const char* owner, const char* hl,
             const char* ll, uint32_t fsId = 0) {
    fileSpecPtr spec(fmNewFileSpec("", hl, ll));
    fmSetfsID(spec.get(), fsId);
    return cuAuthDefEnh(sess.get(), repository, node, owner, spec.get());
  }
  // The rules and the list's end code.
  std::vector<Listed> list(int* end) {
    // Reads answers until a non-zero code, which goes to end: 121 after at least one rule, 2 when
    // there were none.
    std::vector<Listed> out;
    EXPECT_EQ(cuAuthQry(sess.get()), 0);
    // One spec receives each answer in turn, so its strings are copied into a Listed before the
    // next call.
    fileSpecPtr spec(fmNewFileSpec("", "", ""));
    for (;;) {
      Listed l{};
      // Room for the 64 bytes the server accepts in a name, plus the terminator.
      char node[65] = "", owner[65] = "";
      int rc = cuGetAuthQryResp(sess.get(), &l.number, &l.repository, node, owner, spec.get());
      if (rc != 0) {
        *end = rc;
        return out;
      }
      l.node = node;
      l.owner = owner;
      // Building a std::string from a null pointer is undefined, so a missing path or name becomes
      // an empty string.
      l.hl = spec->hl != nullptr ? spec->hl : "";
      l.ll = spec->ll != nullptr ? spec->ll : "";
      l.fsId = spec->fsID;
      out.push_back(l);
    }
  }
};

TEST_F(AccessRuleServe, RulesAreNumberedListedAndDeleted) {
  int end = 0;
  EXPECT_TRUE(list(&end).empty());
  EXPECT_EQ(end, 2);  // no rules: the server's 2/2

  EXPECT_EQ(define(11, "BETA", "", "/data", "/x*", 3), 0);
  EXPECT_EQ(define(10, "B*", "ann", "*", "/*"), 0);
  // An exact name must belong to a registered node, while the pattern "B*" above is accepted. The
  // refused rule is not stored, which the count of two below confirms.
  EXPECT_EQ(define(11, "NOSUCH", "", "/data", "/x*"), 28);
  std::vector<Listed> rules = list(&end);
  EXPECT_EQ(end, 121);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].repository, 11);
  EXPECT_EQ(rules[0].node, "BETA");
  EXPECT_EQ(rules[0].owner, "");
  EXPECT_EQ(rules[0].hl, "/data");
  EXPECT_EQ(rules[0].ll, "/x*");
  EXPECT_EQ(rules[0].fsId, 3u);
  EXPECT_EQ(rules[1].repository, 10);
  EXPECT_EQ(rules[1].node, "B*");
  EXPECT_EQ(rules[1].owner, "ann");
  EXPECT_LT(rules[0].number, rules[1].number);

  // A deleted rule's number is never given again.
  const uint32_t first = rules[0].number, second = rules[1].number;
  // Deleting the highest number is the telling case, since a table without AUTOINCREMENT would
  // hand that same number to the next insert.
  EXPECT_EQ(cuAuthDel(sess.get(), second), 0);
  EXPECT_EQ(cuAuthDel(sess.get(), second), 2);  // no longer there
  EXPECT_EQ(define(11, "BETA", "", "/data", "/y"), 0);
  rules = list(&end);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].number, first);
  EXPECT_GT(rules[1].number, second);
}

TEST_F(AccessRuleServe, ANodeSeesOnlyItsOwnRules) {
  EXPECT_EQ(define(11, "BETA", "", "/data", "/x*"), 0);
  serve_test::SessionPtr beta = signedOn(*server, "BETA", "Secret2");
  ASSERT_NE(beta, nullptr);
  ASSERT_EQ(cuAuthQry(beta.get()), 0);
  fileSpecPtr spec(fmNewFileSpec("", "", ""));
  uint32_t number = 0;
  uint8_t repository = 0;
  char node[65] = "", owner[65] = "";
  // The rule names BETA as the reader but belongs to ALPHA, and listing goes by the granting node,
  // so BETA gets the empty-list code at once.
  EXPECT_EQ(cuGetAuthQryResp(beta.get(), &number, &repository, node, owner, spec.get()), 2);
  // Nor may it delete another node's rule.
  int end = 0;
  std::vector<Listed> rules = list(&end);
  ASSERT_EQ(rules.size(), 1u);
  // The same code as for a number that does not exist, so BETA cannot tell from it that ALPHA has
  // such a rule.
  EXPECT_EQ(cuAuthDel(beta.get(), rules[0].number), 2);
  EXPECT_EQ(list(&end).size(), 1u);
}

TEST(AccessPatterns, StarAndQuestionMark) {
  struct Row {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // The rows cover a star standing for nothing, a star running across slashes, text that ends
  // before the pattern does, and the retry with two stars. In the last row the final "c" is left
  // over after "b", and moving the second star further finds no other "b".
  const Row rows[] = {
      {"*", "", true},           {"*", "/a/b", true},     {"/data/x*", "/data/x1", true},
      {"/data/x*", "/data/y", false}, {"/d?ta/*", "/data/q", true}, {"B*", "BETA", true},
      {"BETA", "BET", false},    {"*a*b", "xaxxb", true}, {"*a*b", "xaxxbc", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(server::accessPatternMatches(r.pattern, r.text), r.matches)
        << r.pattern << " " << r.text;
}

}  // namespace
