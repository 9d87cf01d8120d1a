// The registry rules of messages/README.md, checked over vltclientV3.msg and
// over the sources: every entry has the registry's form, and every message
// number passed as a literal to the message and log functions has an entry.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "messages/catalogue_scan_test_support.h"

namespace {

using catalogue_scan::Checked;
using catalogue_scan::checkSource;
using catalogue_scan::readFile;

// The numbers are checked first because a catalogue that yields no entries could also yield no
// problems and slip through the loop. ADD_FAILURE records a failure and goes on, so one run lists
// every problem.
TEST(CatalogueSource, EveryEntryHasTheRegistryForm) {
  Checked checked = checkSource(readFile(catalogue_scan::catalogueSource()));
  EXPECT_FALSE(checked.numbers.empty());
  for (const std::string& p : checked.problems) ADD_FAILURE() << p;
}

TEST(CatalogueSource, TheCheckFindsEachBrokenRule) {
  const char* const head = "$quote \"\n$set 1\n";
  const struct {
    const char* entry;
    // A fragment of the expected problem text, which ties these cases to the wording checkSource
    // uses.
    const char* why;
  } cases[] = {
      {"12 \"VLM12E \\001short number\"", "identifier"},
      {"12 \"VLM0013E \\001wrong number\"", "identifier"},
      {"12345 \"VLM2345E \\001four digits above 9999\"", "identifier"},
      {"12 \"VLM0012X \\001letter\"", "severity letter"},
      {"12 \"VLM0012E body without marker\"", "blank and \\001"},
      {"12 \"VLM0012E\\001no blank\"", "blank and \\001"},
      {"12 \"VLM0012E \\001cut\\000here\"", "\\000"},
      {"12 \"VLM0012E \\020\\020\\020\\020\\020\\020compiled\"", "blank and \\001"},
      {"12 \"VLM0012E \\001pseudo\\020null\"", "\\020"},
      {"12 \"VLM0012W \\001Go on?\\022abcdefghijklmno\"", "response"},
      {"12 \"VLM0012E \\001%n writes\"", "conversion"},
      {"12 \"VLM0012E \\001trailing %\"", "conversion"},
      {"12 \"VLM0012E \\001bad \\q escape\"", "escape"},
      {"12 VLM0012E unquoted", "form"},
      {"12 \"VLM0012E \\001Gr\\303\\266\\303\\237e\"", "escape above"},
      {"12 \"VLM0012E \\001Gr\xF6\xDF"
       "e in Latin-1\"",
       "UTF-8"},
      {"12 \"VLM0012E \\001The operation failed (condition 12).\\n\"", "placeholder"},
      {"12 \"VLM0012E \\001Processing of %s failed (condition 12).\\n\"", "placeholder"},
  };
  for (const auto& c : cases) {
    Checked checked = checkSource(std::string(head) + c.entry + "\n");
    // Exactly one problem is wanted, so a broken entry must not set off follow-on reports. ASSERT
    // leaves the test at once, which keeps problems[0] from being read in an empty vector.
    ASSERT_EQ(checked.problems.size(), 1u) << c.entry;
    EXPECT_NE(checked.problems[0].find(c.why), std::string::npos) << checked.problems[0];
  }
  std::string tooLong = std::string(head) + "12 \"VLM0012E \\001" + std::string(2300, 'x') + "\"\n";
  EXPECT_EQ(checkSource(tooLong).problems.size(), 1u);
  // Both identifiers match their numbers, so 11 coming after 12 is the only rule broken.
  Checked order =
      checkSource(std::string(head) + "12 \"VLM0012I \\001b\"\n11 \"VLM0011I \\001a\"\n");
  ASSERT_EQ(order.problems.size(), 1u);
  EXPECT_NE(order.problems[0].find("not above"), std::string::npos);
  // The forms that must pass: a comment line, a number padded to four digits (5 as 0005),
  // five-digit numbers, flags with width and precision, %%, a star width, response letters and
  // UTF-8 text. The last literal is split after \x9F because a hex escape would take the following
  // e as one more digit.
  Checked good =
      checkSource(std::string(head) +
                  "$ a comment\n5 \"VLM0005W \\001Replace %s (%-10.3lu)? 100%%\\n\\022ynaq\"\n"
                  "10001 \"VLM10001T \\001trace %*d\"\n"
                  "10002 \"VLM10002Z \\001Gr\xC3\xB6\xC3\x9F"
                  "e\"\n");
  // The streamed text is evaluated only when the expectation fails, so problems[0] is not touched
  // while the vector is empty.
  EXPECT_TRUE(good.problems.empty()) << good.problems[0];
}

std::set<int> literalMessageNumbers(const std::string& code) {
  std::set<int> numbers;
  for (const catalogue_scan::Call& call : catalogue_scan::messageCalls(code))
    numbers.insert(call.number);
  return numbers;
}

TEST(CatalogueSource, ScannerFindsLiteralNumbersInCalls) {
  // The sample covers a number after other arguments, one on the next line, a name the text does
  // not define and a declaration. The last two must add nothing to the set.
  std::set<int> found = literalMessageNumbers(
      "nlprintf(1234, a);\n nlfprintf(stderr, 1075, __FILE__);\n nlMessage(text,\n  5250, f);\n"
      "trNlsPrintf(__FILE__, __LINE__, 20001);\n trNlsLogPrintf(__FILE__, __LINE__, TR_X, 20115, "
      "rc);\n"
      "nlprintf(kConstant);\n int nlprintf(int msgNum, ...);\n nlsprintf(p, 2);");
  // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
  // Comparing whole sets also catches numbers found by mistake.
  EXPECT_EQ(found, (std::set<int>{2, 1075, 1234, 5250, 20001, 20115}));
}

TEST(CatalogueSource, EveryLiteralMessageNumberHasAnEntry) {
  std::set<int> registered = checkSource(readFile(catalogue_scan::catalogueSource())).numbers;
  for (const auto& file : catalogue_scan::scannedSources())
    for (int number : literalMessageNumbers(readFile(file)))
      EXPECT_TRUE(registered.count(number) == 1)
          << "message " << number << " used in " << file.string() << " has no entry";
}

}  // namespace
