// Trace classes by name (TRACEFLAGS), test flags (TESTFLAGS) and the
// listings of both tables.
#include "common/messages/trace_classes.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace.h"
#include "common/messages/trace_test_support.h"

namespace {

using trace_test::TraceCase;

// Walks ClassTable up to its null-name row, so the result holds names rather than indexes and two
// results compare equal whatever the table order.
std::set<std::string> classesOn() {
  std::set<std::string> on;
  for (int i = 0; ClassTable[i].name != nullptr; ++i)
    if (*ClassTable[i].flag) on.insert(ClassTable[i].name);
  return on;
}

// The piece behind the last separator is kept too: "a, b" gives two parts, and a text without a
// separator gives one. The separator must not be empty, because start would then never advance.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

class TraceFlags : public TraceCase {};

TEST_F(TraceFlags, TablesHoldTheirRowsOnceWithTheNullRowLast) {
  std::set<std::string> names;
  int rows = 0;
  for (; ClassTable[rows].name != nullptr; ++rows) names.insert(ClassTable[rows].name);
  EXPECT_EQ(rows, 192);
  // A set drops duplicates, so a size below the row count means that some name occurs twice.
  EXPECT_EQ(names.size(), 192u);
  EXPECT_STREQ(ClassTable[0].name, "ERROR");
  EXPECT_EQ(ClassTable[0].flag, &TR_ERROR);
  EXPECT_STREQ(ClassTable[191].name, "FMDB");

  std::set<std::string> comm;
  for (int i = 0; i < rows; ++i)
    if (ClassTable[i].comm) comm.insert(ClassTable[i].name);
  EXPECT_EQ(comm, (std::set<std::string>{"COMM", "COMMDETAIL", "COMMFULL", "DELTA", "DELTASTAT"}));

  int aggregates = 0;
  while (AggrTable[aggregates].name != nullptr) ++aggregates;
  EXPECT_EQ(aggregates, 24);
  int tests = 0;
  std::set<std::string> testNames;
  for (; TestClassTable[tests].name != nullptr; ++tests) testNames.insert(TestClassTable[tests].name);
  EXPECT_EQ(tests, 318);
  EXPECT_EQ(testNames.size(), 318u);
}

// FindSimple returns a row index, or -1 for a name the table does not hold. Comparing flag
// addresses proves which global a row drives, which its name alone does not show.
TEST_F(TraceFlags, RowsWhoseGlobalHasAnotherName) {
  EXPECT_EQ(ClassTable[FindSimple("COMPRESS_DETAIL", ClassTable)].flag, &TR_COMPRESSDETAIL);
  EXPECT_EQ(ClassTable[FindSimple("ZQ41177", ClassTable)].flag, &TR_WARN_FAILED);
  EXPECT_EQ(ClassTable[FindSimple("QUERYSTATS", ClassTable)].flag, &TR_BAQSTATS);
  EXPECT_EQ(ClassTable[FindSimple("KELBASE", ClassTable)].flag, &TR_KELBASE);
  EXPECT_EQ(TestClassTable[FindSimple("DISPLAYNATIVECP", TestClassTable)].flag, &TEST_NO_UTF8);
  EXPECT_EQ(TestClassTable[FindSimple("KELBASE", TestClassTable)].flag, &TEST_KELBASE);
  EXPECT_EQ(FindSimple("service", ClassTable), -1);  // names are compared exactly
  EXPECT_EQ(FindAggregate("SERVICE", AggrTable), 20);
}

TEST_F(TraceFlags, EveryAggregateMemberResolves) {
  for (int i = 0; AggrTable[i].name != nullptr; ++i) {
    EXPECT_EQ(ResolveName(AggrTable[i].members, 1, 0, ClassTable, AggrTable), 0)
        << AggrTable[i].name;
    // Clears what this aggregate switched on before the next one is resolved. The argument 0
    // leaves the trace output open.
    trReset(0);
  }
}

TEST_F(TraceFlags, NamesAreUpperCasedSoServiceEqualsSERVICE) {
  ASSERT_EQ(trEnable("SERVICE", 0), 0);
  std::set<std::string> upper = classesOn();
  // Without this reset the flags of the first call would still be on, and the lower-case call
  // would pass even if it did nothing.
  trReset(0);
  ASSERT_EQ(trEnable("service", 0), 0);
  EXPECT_EQ(classesOn(), upper);
  // Equality alone would also hold for two empty sets, so one member and two excluded classes are
  // checked by name.
  EXPECT_TRUE(upper.count("GENERAL"));
  EXPECT_FALSE(upper.count("NLS"));
  EXPECT_FALSE(upper.count("SMSIGNALHANDLER"));
}

TEST_F(TraceFlags, AllLeavesTimestampAndPrefixToTheFirstEnable) {
  // The first enable after a reset switches TIMESTAMP and PREFIX on before the names are applied,
  // so -PREFIX still has the last word.
  ASSERT_EQ(trEnable("ALL -PREFIX", 0), 0);
  EXPECT_EQ(TR_TIMESTAMP, 1);
  EXPECT_EQ(TR_PREFIX, 0);
  EXPECT_EQ(TR_NLS, 1);

  // Later enables leave them alone.
  TR_TIMESTAMP = 0;
  ASSERT_EQ(trEnable("ALL", 0), 0);
  EXPECT_EQ(TR_TIMESTAMP, 0);
  EXPECT_EQ(TR_PREFIX, 0);
}

TEST_F(TraceFlags, SubtractingAnAggregateSwitchesOffItsSubtractedMembersToo) {
  // Subtracting clears every class the aggregate touches. It does not invert the aggregate, which
  // would have left NLS on.
  ASSERT_EQ(trEnable("ALL -SERVICE", 0), 0);
  std::set<std::string> on = classesOn();
  // SERVICE is ALL minus a list, so all of ALL goes off, NLS included.
  EXPECT_FALSE(on.count("NLS"));
  EXPECT_FALSE(on.count("GENERAL"));
  EXPECT_FALSE(on.count("MEMORY"));
  EXPECT_TRUE(on.count("TIMESTAMP"));  // from the first enable, not from ALL
}

TEST_F(TraceFlags, AnUnknownNameStopsAtOnceAndIsReported) {
  ::testing::internal::CaptureStdout();
  // Names take effect from left to right: GENERAL is already on when BOGUS fails, and ENTER is
  // never reached. Nothing is rolled back.
  EXPECT_EQ(trEnable("GENERAL bogus ENTER", 0), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Invalid trace flag: BOGUS\n");
  EXPECT_EQ(TR_GENERAL, 1);
  EXPECT_EQ(TR_ENTER, 0);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(trEnable("bogus", 1), -1);  // quiet
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(trGetTraceState(), 1);  // active even after a failure
}

TEST_F(TraceFlags, CommTracingFollowsTheCommClasses) {
  // SUBFILE is not among the rows marked comm in ClassTable, yet enabling it must start
  // communication tracing, and subtracting it must stop it, just like the marked ones.
  for (const char* name : {"COMM", "COMMDETAIL", "COMMFULL", "DELTA", "DELTASTAT", "SUBFILE"}) {
    ASSERT_EQ(trEnable(name, 0), 0);
    EXPECT_EQ(trIsCommTracingEnabled(), 1) << name;
    ASSERT_EQ(trEnable(std::string("-").append(name).c_str(), 0), 0);
    EXPECT_EQ(trIsCommTracingEnabled(), 0) << name;
    trReset(0);
  }
  ASSERT_EQ(trEnable("GENERAL ENTER", 0), 0);
  EXPECT_EQ(trIsCommTracingEnabled(), 0);
}

TEST_F(TraceFlags, ResetKeepsError) {
  TR_ERROR = 1;
  ASSERT_EQ(trEnable("ALL", 0), 0);
  trReset(1);
  EXPECT_EQ(TR_ERROR, 1);
  // Comparing the whole set shows that TIMESTAMP and PREFIX, set by the first enable, are cleared
  // as well.
  EXPECT_EQ(classesOn(), std::set<std::string>{"ERROR"});
}

TEST_F(TraceFlags, AggregatesThatNameEachOtherInALoopFail) {
  // Resolving A leads to B and back to A, so the resolver has to give up with -1 instead of
  // recursing without end. The local table needs its own null row, as lookups stop there.
  const TrAggrClass loop[] = {{"A", "GENERAL B"}, {"B", "A"}, {nullptr, nullptr}};
  EXPECT_EQ(ResolveName("A", 1, 1, ClassTable, loop), -1);
}

class TestFlags : public TraceCase {};

TEST_F(TestFlags, ValueTable) {
  // A null flagText is an expectation too: the flag's text pointer must then be null.
  struct Case {
    const char* text;
    int rc;
    const TestFlag_t* flag;
    uint8_t on;
    uint32_t value;
    const char* flagText;
  };
  // Names joined by "/" combine into one value, and one unknown name rejects the whole token,
  // leaving the flag off with value 0. Likewise "12ab" is refused rather than read as 12.
  // NOSUCHFLAG has no global of its own, so an unrelated flag is checked to be untouched.
  const Case cases[] = {
      {"INSTRUMENT:detail/api", 0, &TEST_INSTRUMENT, 1, 3, nullptr},
      {"instrument:DBOPS", 0, &TEST_INSTRUMENT, 1, 4, nullptr},
      {"INSTRUMENT:detail/bogus", -1, &TEST_INSTRUMENT, 0, 0, nullptr},
      {"CACHESIZE:12", 0, &TEST_CACHESIZE, 1, 12, nullptr},
      {"cachesize:12ab", -1, &TEST_CACHESIZE, 0, 0, nullptr},
      {"NODETACH", 0, &TEST_NO_DETACH, 1, 0, nullptr},
      {"APIDATAFILE:\"text\"", 0, &TEST_APIDATAFILE, 1, 0, "text"},
      {"APIDATAFILE:\"text", -1, &TEST_APIDATAFILE, 0, 0, nullptr},
      {"NOSUCHFLAG", -1, &TEST_APIDATAFILE, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trProcTestFlags(c.text), c.rc) << c.text;
    EXPECT_EQ(c.flag->on, c.on) << c.text;
    EXPECT_EQ(c.flag->value, c.value) << c.text;
    if (c.flagText != nullptr)
      EXPECT_STREQ(c.flag->text, c.flagText) << c.text;
    else
      EXPECT_EQ(c.flag->text, nullptr) << c.text;
    // The flags are globals that outlive a case. Deleting the object clears them, so that a value
    // left by one row cannot satisfy the next.
    delete_TraceObject();
    new_TraceObject(CLBackup, 0, nullptr);
  }
}

TEST_F(TestFlags, EarlierTokensStayWhenALaterOneFails) {
  // The bad number in the second token ends the scan, so TIMEOUT is never looked at, while
  // NODETACH keeps its effect.
  EXPECT_EQ(trProcTestFlags("NODETACH CACHESIZE:x TIMEOUT:5"), -1);
  EXPECT_EQ(TEST_NO_DETACH.on, 1);
  EXPECT_EQ(TEST_TIMEOUT.on, 0);
}

TEST_F(TestFlags, AllSetsEveryRow) {
  ASSERT_EQ(trProcTestFlags("ALL:5"), 0);
  for (int i = 0; TestClassTable[i].name != nullptr; ++i) {
    EXPECT_EQ(TestClassTable[i].flag->on, 1) << TestClassTable[i].name;
    EXPECT_EQ(TestClassTable[i].flag->value, 5u) << TestClassTable[i].name;
  }
  ASSERT_EQ(trProcTestFlags("ALL:\"t\""), 0);  // every row its own copy
  EXPECT_STREQ(TEST_CRC.text, "t");
  // With a shared pointer, releasing the text of one flag would leave the other one dangling.
  EXPECT_NE(TEST_CRC.text, TEST_TIMEOUT.text);
}

TEST_F(TestFlags, DisableConsistentRcIgnoresTheScheduleCommands) {
  // The order in the string does not protect SHOWALLCONSISTENTRC: it is set first and switched off
  // again once DISABLECONSISTENTRC is on.
  ASSERT_EQ(trProcTestFlags("SHOWALLCONSISTENTRC DISABLECONSISTENTRC"), 0);
  EXPECT_EQ(TEST_IGNOREPRESCHEDULECMD.on, 1);
  EXPECT_EQ(TEST_IGNOREPOSTSCHEDULECMD.on, 1);
  EXPECT_EQ(TEST_SHOWALLCONSISTENTRC.on, 0);
  // Any later single flag applies the rule again.
  ASSERT_EQ(trProcTestFlags("SHOWALLCONSISTENTRC"), 0);
  EXPECT_EQ(TEST_SHOWALLCONSISTENTRC.on, 0);
}

TEST_F(TestFlags, DeleteReleasesTheTexts) {
  ASSERT_EQ(trProcTestFlags("APIDATAFILE:\"x\""), 0);
  delete_TraceObject();
  EXPECT_EQ(TEST_APIDATAFILE.on, 0);
  // The flag outlives the trace object, so its pointer must be null and not merely freed.
  EXPECT_EQ(TEST_APIDATAFILE.text, nullptr);
}

class Listings : public TraceCase {};

TEST_F(Listings, TestFlagListingNamesEveryRowOnce) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(trQueryTestFlags(), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string head = "Test Class Table:\n";
  ASSERT_EQ(out.compare(0, head.size(), head), 0);
  ASSERT_EQ(out.back(), '\n');
  // The heading and the final line end are cut off first; otherwise they would stick to the first
  // and last names and break the comparison with the table.
  std::vector<std::string> names = split(out.substr(head.size(), out.size() - head.size() - 1), ", ");
  ASSERT_EQ(names.size(), 318u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], TestClassTable[i].name);
}

TEST_F(Listings, TraceFlagListingHasBothTables) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(trQueryTraceFlags(), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The 30 characters are the 19 of the heading with its line end and the first 11 of the list.
  EXPECT_EQ(out.compare(0, 30, "Trace Class Table:\nERROR, ACTI"), 0);
  EXPECT_NE(out.find(", FMDB\n\nTrace Aggregate Table:\nALL_API = API API_DETAIL\n"),
            std::string::npos);
  EXPECT_NE(out.find("\nOPTIONS = CONFIG\n"), std::string::npos);
  // The heading stays attached to the first name here, which does not change the number of parts.
  EXPECT_EQ(split(out.substr(0, out.find("\n\n")), ", ").size(), 192u);
}

// One line of the 'g' listing: two classes, each padded to 23 columns.
std::string pair(const std::string& a, const std::string& aState, const std::string& b,
                 const std::string& bState) {
  // ERROR, with 5 characters, gets 18 blanks. Names may have at most 23 characters, since the
  // unsigned subtraction would wrap around for longer ones.
  return "  " + a + std::string(23 - a.size(), ' ') + aState + "     " + "  " + b +
         std::string(23 - b.size(), ' ') + bState + "\n";
}

// The listing headings are catalog messages, so these tests need a message system loaded from the
// test catalog on top of the trace object.
class Status : public TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    obj = newNlsGlobalObject(nullptr, 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
  }
  // Undoes SetUp in reverse order: messages first, then the trace fixture.
  void TearDown() override {
    nlterm();
    destroyNlsGlobalObject();
    TraceCase::TearDown();
  }
  nlsObject_t* obj = nullptr;
};

TEST_F(Status, BufferFormsTable) {
  ASSERT_EQ(trSetMaxTraceSize(4), 0);
  // A maximum of 4 MB in segments of 2 MB gives (4 - 1) / 2 + 1 = 2 segments. The size must be set
  // first, as a segment size is capped by the maximum already known.
  ASSERT_EQ(trSetMaxTraceSegSize(2), 0);
  // Setting the globals directly bypasses trEnable, so TIMESTAMP and PREFIX stay off, the 'e' list
  // has just these two classes, and the status remains Disabled.
  TR_GENERAL = 1;
  TR_FMDB = 1;
  const std::string heading =
      "  TRACEFILE:    \n  TRACEMAX :    4\n  TRACESEGSIZE: 2\n  TRACE STATUS: Disabled\n\n";
  // The heading message keeps its identifier ("VLM..."); its text follows.
  struct Case {
    int kind;
    std::string after;  // the end of the heading message and what follows it
  };
  const Case cases[] = {
      {'e', "Trace classes that are on:\n  GENERAL\n  FMDB\n"},
      {'f', "Trace classes that are off:\n  ERROR\n  ACTIVEDIR\n"},
      {'g', "Trace classes and their state:\n" + pair("ERROR", "OFF", "ACTIVEDIR", "OFF")},
      {'h', ""},
  };
  for (const Case& c : cases) {
    // trStatus is given no length, so the buffer must have the full agreed size. Reading it back
    // through c_str() cuts the text at its terminator.
    std::string buffer(kTrStatusBufferSize, '\0');
    EXPECT_EQ(trStatus(c.kind, buffer.data()), 0);
    std::string text = buffer.c_str();
    ASSERT_EQ(text.compare(0, heading.size(), heading), 0) << text;
    std::string rest = text.substr(heading.size());
    // Searching for an empty string always succeeds, so the kind without a listing needs its own
    // check that nothing follows the heading.
    if (c.after.empty()) {
      EXPECT_EQ(rest, "");
      continue;
    }
    EXPECT_EQ(rest.compare(0, 3, "VLM"), 0) << rest;
    EXPECT_NE(rest.find(c.after), std::string::npos) << c.kind << ": " << rest;
  }
  // The loop only proves that expected text is present; this checks that a class which is off is
  // left out.
  std::string onOnly(kTrStatusBufferSize, '\0');
  trStatus('e', onOnly.data());
  EXPECT_EQ(std::string(onOnly.c_str()).find("ERROR"), std::string::npos);
  std::string buffer(kTrStatusBufferSize, '\0');
  trStatus('g', buffer.data());
  std::string all = buffer.c_str();
  // GENERAL has 7 characters, and 16 blanks fill the column to 23. "ON " carries a blank to be as
  // wide as "OFF".
  EXPECT_NE(all.find("  GENERAL" + std::string(16, ' ') + "ON "), std::string::npos);
  EXPECT_EQ(all.substr(all.size() - 2), "\n\n");  // the last pair, then the final line end
}

}  // namespace
