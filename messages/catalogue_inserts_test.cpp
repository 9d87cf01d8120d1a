// The inserts of every call that passes a literal message number agree with
// the entry's format: as many arguments as the text reads, each of a kind
// its conversion takes, so that no text drops, reorders or reads past the
// caller's inserts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/operations/rc_map.h"
#include "messages/catalogue_scan_test_support.h"

namespace {

using catalogue_scan::Call;
using catalogue_scan::insertMismatch;
using catalogue_scan::messageCalls;

TEST(CatalogueInserts, CallsAreSplitIntoTheirInserts) {
  std::vector<Call> calls = messageCalls(
      "nlfprintf(stderr, 1075, \"a, (b\", f(x, y), arr[1, 2]);\n"
      "// nlprintf(1111, a);\n"
      "/* nlprintf(1112, a); */ clErrPrintf(1503,\n  opt->serverName);\n"
      "trNlsLogPrintf(__FILE__, __LINE__, TR_X, 20115, rc);\n"
      "psLogNlsMsg(1850, 6, enabled, \"name\");\n"
      "nlvsprintf(text, 1400, args);\n"
      "nlprintf(msgNum, a); nlprintf(kMsgX); obj->suNlprintf(14, 'c', 2L);\n"
      "constexpr int kMsgNamed = 1850;\n nlfprintf(out, kMsgNamed, name);\n");
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].function, "nlfprintf");
  EXPECT_EQ(calls[0].number, 1075);
  EXPECT_EQ(calls[0].inserts, (std::vector<std::string>{"\"a, (b\"", "f(x, y)", "arr[1, 2]"}));
  EXPECT_EQ(calls[1].number, 1503);
  EXPECT_EQ(calls[1].line, 3);
  EXPECT_EQ(calls[1].inserts, (std::vector<std::string>{"opt->serverName"}));
  EXPECT_EQ(calls[2].number, 20115);
  EXPECT_EQ(calls[2].inserts, (std::vector<std::string>{"rc"}));
  EXPECT_EQ(calls[3].inserts, (std::vector<std::string>{"\"name\""}));
  EXPECT_EQ(calls[4].number, 1400);
  EXPECT_FALSE(calls[4].takesInserts);
  EXPECT_EQ(calls[5].inserts, (std::vector<std::string>{"'c'", "2L"}));
  EXPECT_EQ(calls[6].number, 1850);
  EXPECT_EQ(calls[6].inserts, (std::vector<std::string>{"name"}));
}

TEST(CatalogueInserts, AMismatchOfCountOrKindIsFound) {
  const struct {
    const char* call;
    const char* body;
    const char* why;  // "" when the call agrees with the body
  } cases[] = {
      {"nlprintf(1, name);", "\001File %s not found.\n", ""},
      {"nlprintf(1, name, rc);", "\001File %s: code %d.\n", ""},
      {"nlprintf(1);", "\001No inserts, 100%% sure.\n", ""},
      {"nlprintf(1, w, p, name);", "\001%*.*s\n", ""},
      {"nlprintf(1, L\"wide\", 3L, 4LL, 2.5, 'x');", "\001%ls %ld %lld %f %c\n", ""},
      {"nlprintf(1, args...);", "\001%s %s\n", ""},
      {"nlvfprintf(out, 1, args);", "\001%s %s\n", ""},
      // The text drops the caller's second insert.
      {"nlprintf(1, name, rc);", "\001File %s failed.\n", "reads 1 inserts, the call passes 2"},
      // The text reads past the inserts given.
      {"clErrPrintf(1, server);", "\001Server %s, code %d.\n", "reads 2 inserts, the call passes 1"},
      {"nlprintf(1);", "\001Name %s.\n", "reads 1 inserts, the call passes 0"},
      // Inserts in another order than the text reads them.
      {"nlprintf(1, 12, \"name\");", "\001File %s, code %d.\n", "insert 1 (12)"},
      {"nlprintf(1, name.c_str(), \"x\");", "\001%d %s\n", "insert 1 (name.c_str())"},
      {"nlprintf(1, L\"wide\");", "\001%s\n", "insert 1 (L\"wide\")"},
      {"nlprintf(1, 3L);", "\001%d\n", "insert 1 (3L)"},
      {"nlprintf(1, \"w\", name);", "\001%*s\n", "fills a '*' width"},
  };
  for (const auto& c : cases) {
    std::vector<Call> calls = messageCalls(c.call);
    ASSERT_EQ(calls.size(), 1u) << c.call;
    std::string why = insertMismatch(calls[0], c.body);
    if (c.why[0] == '\0') {
      EXPECT_EQ(why, "") << c.call;
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.call << ": " << why;
    }
  }
}

TEST(CatalogueInserts, EveryCallPassesTheInsertsItsTextReads) {
  catalogue_scan::Checked catalogue =
      catalogue_scan::checkSource(catalogue_scan::readFile(catalogue_scan::catalogueSource()));
  int checked = 0;
  for (const auto& file : catalogue_scan::scannedSources()) {
    for (const Call& call : messageCalls(catalogue_scan::readFile(file))) {
      auto entry = catalogue.bodies.find(call.number);
      if (entry == catalogue.bodies.end()) continue;  // the registry test reports it
      ++checked;
      std::string why = insertMismatch(call, entry->second);
      EXPECT_EQ(why, "") << file.string() << ":" << call.line << ": " << call.function << "("
                         << call.number << ", ...): " << why;
    }
  }
  EXPECT_GT(checked, 100);
}

// The texts that the return-code map yields are built by callers that know
// the code, not the text: the event log and the status output pass the
// object's three names (file space, path, name), others pass three empty
// names, and 14014 and 14015 take the code before them. A mapped text reads
// no more than that.
TEST(CatalogueInserts, EveryTextOfTheReturnCodeMapReadsAtMostTheObjectsNames) {
  catalogue_scan::Checked catalogue =
      catalogue_scan::checkSource(catalogue_scan::readFile(catalogue_scan::catalogueSource()));
  std::vector<int> numbers;
  for (const operations::RcMessage& row : operations::rcMapRows()) numbers.push_back(row.msgNum);
  numbers.push_back(11574);  // what ccMap gives for a code without a row
  for (int number : numbers) {
    auto entry = catalogue.bodies.find(number);
    ASSERT_NE(entry, catalogue.bodies.end()) << "message " << number << " has no entry";
    std::vector<catalogue_scan::Conversion> conversions;
    std::string why;
    ASSERT_TRUE(catalogue_scan::conversionsOf(entry->second, &conversions, &why)) << number;
    size_t first = 0;
    if (number == 14014 || number == 14015) {
      ASSERT_FALSE(conversions.empty()) << number << " takes the code first";
      EXPECT_EQ(conversions[0].letter, 'd') << number;
      first = 1;
    }
    EXPECT_LE(conversions.size() - first, 3u) << "message " << number;
    for (size_t k = first; k < conversions.size(); ++k)
      EXPECT_TRUE(conversions[k].letter == 's' && conversions[k].stars == 0 &&
                  conversions[k].length.empty())
          << "message " << number << " insert " << k + 1 << " is not a name";
  }
}

}  // namespace
