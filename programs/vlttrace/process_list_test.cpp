// The process list of QUERY PIDS, on fixture output of the process status
// command.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/linked_list.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "programs/vlttrace/vlttrace.h"

namespace {

using namespace vlttrace;

class ProcessListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    messages_test::clearLocaleEnvironment();
    dsCoreInit(nullptr, 1);
    ASSERT_EQ(nlinit(kNlsCatalogFile, 10, VLT_TEST_CATALOG_DIR, CLUtlAppl, 0, 0, 0, nullptr,
                     nullptr),
              0);
  }
  void SetUp() override { data.list = new_LinkedList(ProcessEntryDestructor, 0); }
  void TearDown() override { delete_LinkedList(data.list); }

  // Gathers the fixture's processes and sorts them as QUERY PIDS does.
  int gather(const std::string& output, const char* filter) {
    FILE* file = fmemopen(const_cast<char*>(output.data()), output.size(), "r");
    EXPECT_NE(file, nullptr);
    int rc = psParseProcessOutput(&data, file, filter);
    fclose(file);
    data.list->SortList(data.list, ProcessEntryCompare, nullptr);
    return rc;
  }

  std::vector<const processEntry*> entries() {
    std::vector<const processEntry*> all;
    for (llNode_t* n = data.list->GetNextItem(data.list, nullptr); n != nullptr;
         n = data.list->GetNextItem(data.list, n))
      all.push_back(static_cast<const processEntry*>(n->data));
    return all;
  }

  std::vector<std::string> pids() {
    std::vector<std::string> all;
    for (const processEntry* e : entries()) all.push_back(e->pid);
    return all;
  }

  const processEntry* entry(const std::string& pid) {
    for (const processEntry* e : entries())
      if (pid == e->pid) return e;
    return nullptr;
  }

  std::string display() {
    testing::internal::CaptureStdout();
    DisplayProcessData(&data);
    return testing::internal::GetCapturedStdout();
  }

  processData data;
};

const std::string kHeader = "  PID USER                             COMMAND\n";

// Client programs in several spellings, a quoted path with blanks, an
// unbalanced quote in the middle of the output, and two command lines that
// differ only in case around a third that sorts after both.
const std::string kMixed = kHeader +
                           "    1 root                             /sbin/init splash\n"
                           "  200 averyveryverylongusername_of_32c /opt/morvane/kvd/client/ba/bin/vltc -optfile=x\n"
                           "  201 bob                              \"/opt/my dir/vltc\" sched\n"
                           "  202 bob                              /usr/bin/VLTC\n"
                           "  203 bob                              /usr/bin/vltcad\n"
                           "  204 eve                              \"/tmp/unbalanced vltc\n"
                           "  205 eve                              /usr/bin/vltc\n"
                           "  206 eve                              /usr/local/bin/vltzzz -x\n"
                           "  207 eve                              \n";

TEST_F(ProcessListTest, WithoutAFilterTheClientProgramsAreListedWhateverTheirCase) {
  ASSERT_EQ(gather(kMixed, nullptr), 0);
  std::vector<std::string> listed = pids();
  EXPECT_EQ(std::set<std::string>({"200", "201", "202", "203", "205"}),
            std::set<std::string>(listed.begin(), listed.end()));
  EXPECT_STREQ(entry("200")->description, "Backup-Archive Client (CLI)");
  EXPECT_STREQ(entry("200")->user, "averyveryverylongusername_of_32c");
  EXPECT_STREQ(entry("202")->description, "Backup-Archive Client (CLI)");
  EXPECT_STREQ(entry("203")->description, "Client Acceptor");
  // The quoted path is one token; the command line is kept whole.
  EXPECT_STREQ(entry("201")->cmdLine, "\"/opt/my dir/vltc\" sched");
  EXPECT_STREQ(entry("201")->description, "Backup-Archive Client (CLI)");
}

TEST_F(ProcessListTest, AnUnbalancedQuoteHidesOnlyItsOwnProcess) {
  ASSERT_EQ(gather(kMixed, "*"), 0);
  std::vector<std::string> listed = pids();
  std::set<std::string> set(listed.begin(), listed.end());
  EXPECT_EQ(set.count("204"), 0u);
  EXPECT_EQ(set.count("205"), 1u);
  EXPECT_EQ(set.count("206"), 1u);
  EXPECT_EQ(set.size(), 8u);  // every process but 204
  EXPECT_STREQ(entry("207")->cmdLine, "Empty command column.");
}

TEST_F(ProcessListTest, CommandLinesDifferingOnlyInCaseAreBothListedSideBySide) {
  ASSERT_EQ(gather(kHeader + "  1 a /usr/bin/VLTC\n  2 a /usr/bin/vltcad\n  3 a /usr/bin/vltc\n",
                   nullptr),
            0);
  std::vector<std::string> order = pids();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[2], "2");
  EXPECT_EQ(std::set<std::string>({order[0], order[1]}), std::set<std::string>({"1", "3"}));
}

TEST_F(ProcessListTest, TheFilterMatchesTheWholeProgramNameWithCaseCounting) {
  struct Case {
    const char* filter;
    std::set<std::string> pids;
  };
  const Case cases[] = {
      {"vlt*", {"200", "201", "203", "205", "206"}},
      {"vltc", {"200", "201", "205"}},
      {"VLTC", {"202"}},
      {"vltc?d", {"203"}},
      {"vlt", {}},
      {"", {"200", "201", "202", "203", "205"}},  // an empty filter is none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    data.list->DeleteAllItems(data.list);
    ASSERT_EQ(gather(kMixed, c.filter), 0);
    std::vector<std::string> listed = pids();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), c.pids);
  }
  data.list->DeleteAllItems(data.list);
  ASSERT_EQ(gather(kMixed, "vlt*"), 0);
  // Listed by the filter, not a client program: no description.
  EXPECT_EQ(entry("206")->description, nullptr);
}

TEST_F(ProcessListTest, TheTailOfAnOverlongLineIsNeverTakenForAProcess) {
  std::string command = "/usr/bin/vltc " + std::string(1100, 'a') + " 999 mallory /usr/bin/vltc";
  std::string line = "  300 eve " + command;
  ASSERT_EQ(gather(kHeader + line + "\n  301 eve /usr/bin/vltc\n", nullptr), 0);
  EXPECT_EQ(pids(), std::vector<std::string>({"301", "300"}));  // sorted by command line
  // The line's first 1,024 characters, less the columns before the command.
  EXPECT_EQ(std::string(entry("300")->cmdLine), line.substr(10, 1024 - 10));
}

TEST_F(ProcessListTest, TheListingAlignsFourColumnsAtLeastAsWideAsTheirHeadings) {
  ASSERT_EQ(gather(kHeader + "  42 root vltc\n   7 bo VLTCAD -x\n", nullptr), 0);
  std::string expected =
      "PROCESS ID   PROCESS OWNER   DESCRIPTION                   EXECUTABLE NAME\n"
      "        42   root            Backup-Archive Client (CLI)   vltc           \n"
      "         7   bo              Client Acceptor               VLTCAD -x      \n";
  EXPECT_EQ(display(), expected);
}

TEST_F(ProcessListTest, AnEmptyListGivesMessage2800AndNothingElse) {
  ASSERT_EQ(gather(kHeader + "    1 root /sbin/init\n", nullptr), 0);
  std::string shown = display();
  EXPECT_EQ(shown.rfind("VLM2800W ", 0), 0u) << shown;
  EXPECT_EQ(shown.find("PROCESS ID"), std::string::npos);
}

TEST_F(ProcessListTest, TheProgramTableIgnoresCaseAndKnowsTheBlankLedRow) {
  EXPECT_STREQ(FindProgramDescription("vLtAgEnT"), "Remote Client Agent");
  EXPECT_STREQ(FindProgramDescription(" vdmvltc"), "Shieldkeep for Verdmail (CLI)");
  EXPECT_STREQ(FindProgramDescription("kvd backup"), "Backup-Archive Client (GUI)");
  EXPECT_EQ(FindProgramDescription("vltcc"), nullptr);
}

}  // namespace
