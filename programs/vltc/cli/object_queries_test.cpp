// QUERY BACKUP and QUERY ARCHIVE against a raw peer with canned answers:
// the refusals before anything is sent, the date bounds, the second query
// of SUBDIR, the statistics, a stop at the page prompt that drains the
// answer, and the file-list form line by line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/return_code.h"
#include "common/sources/group_leader.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_test_support.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/object_query_print.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/stdin_answers_test_support.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/group_answer_test_support.h"
#include "programs/vltc/drivers/kelbase_group_create.h"

namespace {

using group_answer_test::day;
using group_answer_test::endOfList;
using group_answer_test::Row;
using verb_test::Bytes;

constexpr uint8_t kVerbBackQry = 71;

int signOnCalls = 0;
int fakeSignOn(Sess_o*, int) {
  ++signOnCalls;
  return 0;
}
void wideScreen(int* rows, int* cols) {
  *rows = 24;
  *cols = 250;
}

Row object(const std::string& hl, const std::string& ll, uint64_t id, int insertedDay,
           uint64_t size = 0, uint8_t type = 1) {
  Row r;
  r.hl = hl;
  r.ll = ll;
  r.id = id;
  r.objType = type;
  r.inserted = day(insertedDay);
  r.isLeader = 0;
  r.lb = group_answer_test::form(day(insertedDay), size, 1);
  return r;
}

class ObjectQueries : public group_answer_test::ServedCommandCase {
 protected:
  void SetUp() override {
    ServedCommandCase::SetUp();
    if (HasFatalFailure()) return;
    vltcCB.command = kCmdQuery;
    vltcCB.subCommand = kSubBackup;
    cli::checkSession = fakeSignOn;
    cli::screenSizeSource = wideScreen;
    signOnCalls = 0;
    savedStdin = dup(0);
  }
  void TearDown() override {
    dup2(savedStdin, 0);
    close(savedStdin);
    clearerr(stdin);
    cli::checkSession = CheckSession;
    cli::screenSizeSource = clcGetScreenSize;
    ServedCommandCase::TearDown();
  }
  void operand(const char* text) {
    operands[0] = const_cast<char*>(text);
    vltcCB.operandList = operands;
    vltcCB.numOperands = 1;
    table = server_table_test::newTable("NODE1");
    vltcCB.corrTable = table.get();
  }
  static Bytes fileSpaces() {
    return server_table_test::fsAnswer(server_table_test::FsRow("/vsstest", 7)) +
           server_table_test::kEndTxnCommit();
  }
  std::vector<Bytes> queries() {
    std::vector<Bytes> out;
    for (;;) {
      Bytes v = served.peer.readVerb(1000);
      if (v.empty()) return out;
      if (v.size() > 43 && static_cast<uint8_t>(v[2]) == kVerbBackQry) out.push_back(v);
    }
  }
  int runQuery(int mode, std::string* out, std::string* err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = QueryBA(mode);
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }

  server_table_test::TablePtr table;
  char* operands[1] = {};
  int savedStdin = -1;
};

TEST_F(ObjectQueries, RefusalsBeforeAnythingIsSent) {
  std::string out, err;
  vltcCB.numOperands = 0;
  EXPECT_EQ(runQuery(kQryModeBackup, &out, &err), -1);
  EXPECT_NE(err.find("VLM1079E"), std::string::npos) << err;
  EXPECT_EQ(signOnCalls, 0);
  // A point in time on a server that cannot query one.
  operand("/vsstest/dir/*");
  verb_session_test::setServerBits(served.sess.get(), {15, 19});
  vltcCB.pitDateGiven = 1;
  EXPECT_EQ(runQuery(kQryModeBackup, &out, &err), -1);
  EXPECT_NE(err.find("VLM1093E"), std::string::npos) << err;
  vltcCB.pitDateGiven = 0;
  // File spaces the server lacks: backup 1084, archive 1083.
  struct Case {
    int mode;
    const char* message;
  } cases[] = {{kQryModeBackup, "VLM1084E"}, {kQryModeArchive, "VLM1083E"}};
  for (const Case& c : cases) {
    operand("/elsewhere/dir/*");
    ASSERT_TRUE(served.peer.sendBytes(fileSpaces()));
    EXPECT_EQ(runQuery(c.mode, &out, &err), -1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(queries().empty());
  }
}

TEST_F(ObjectQueries, NothingMatchedPrintsNoStatistics) {
  operand("/vsstest/dir/*");
  vltcCB.querySummary = 1;
  ASSERT_TRUE(served.peer.sendBytes(fileSpaces() + backup_verbs_test::endTxn(2, 2)));
  std::string out, err;
  EXPECT_EQ(runQuery(kQryModeBackup, &out, &err), 0);
  EXPECT_NE(err.find("VLM1092E"), std::string::npos) << err;
  EXPECT_EQ(messages_test::countCaptured("Totals"), 0);
  EXPECT_EQ(messages_test::countCaptured("VLM1778I"), 0);
}

TEST_F(ObjectQueries, DateBoundsAreInclusiveAndOthersAreNeitherShownNorCounted) {
  operand("/vsstest/dir/*");
  vltcCB.fromDateGiven = vltcCB.toDateGiven = 1;
  vltcCB.fromDate = day(15);
  vltcCB.toDate = day(20);
  ASSERT_TRUE(served.peer.sendBytes(
      fileSpaces() + group_answer_test::answer(object("/dir", "/early", 1, 10)) +
      group_answer_test::answer(object("/dir", "/first", 2, 15)) +
      group_answer_test::answer(object("/dir", "/last", 3, 20)) +
      group_answer_test::answer(object("/dir", "/late", 4, 25)) + endOfList()));
  std::string out, err;
  EXPECT_EQ(runQuery(kQryModeBackup, &out, &err), 0) << err;
  EXPECT_NE(out.find("/vsstest/dir/first"), std::string::npos) << out;
  EXPECT_NE(out.find("/vsstest/dir/last"), std::string::npos) << out;
  EXPECT_EQ(out.find("early"), std::string::npos) << out;
  EXPECT_EQ(out.find("late"), std::string::npos) << out;
  // Nothing inside the bounds: 1092 although objects were read.
  ASSERT_TRUE(served.peer.sendBytes(
      fileSpaces() + group_answer_test::answer(object("/dir", "/early", 1, 10)) + endOfList()));
  EXPECT_EQ(runQuery(kQryModeBackup, &out, &err), 0);
  EXPECT_NE(err.find("VLM1092E"), std::string::npos) << err;
}

TEST_F(ObjectQueries, SubdirQueriesTwiceWithOneLineCounter) {
  operand("/vsstest/dir/a.txt");
  options.subdir = 1;
  // The first query matches nothing; the second finds the file below.
  ASSERT_TRUE(served.peer.sendBytes(
      fileSpaces() + backup_verbs_test::endTxn(2, 2) +
      group_answer_test::answer(object("/dir/sub", "/a.txt", 9, 20, 1024)) + endOfList()));
  std::string out, err;
  EXPECT_EQ(runQuery(kQryModeBackup, &out, &err), 0) << err;
  std::vector<Bytes> q = queries();
  ASSERT_EQ(q.size(), 2u);
  // The path gains the delimiter and the wildcard (0x18 on the wire).
  const std::string below = "/dir/\x18/a.txt";
  EXPECT_EQ(q[0].find(below), std::string::npos);
  EXPECT_NE(q[1].find(below), std::string::npos) << testing::PrintToString(q[1]);
  EXPECT_NE(out.find("/vsstest/dir/sub/a.txt"), std::string::npos) << out;
  EXPECT_EQ(err.find("VLM1092E"), std::string::npos) << err;
  // A wildcard in the path: one query only.
  operand("/vsstest/*/a.txt");
  ASSERT_TRUE(served.peer.sendBytes(
      fileSpaces() + group_answer_test::answer(object("/dir", "/a.txt", 9, 20)) + endOfList()));
  EXPECT_EQ(runQuery(kQryModeBackup, &out, &err), 0) << err;
  EXPECT_EQ(queries().size(), 1u);
}

TEST_F(ObjectQueries, StatisticsOfDirectoriesAloneAverageZero) {
  operand("/vsstest/dir/*");
  vltcCB.queryDetail = 1;
  ASSERT_TRUE(served.peer.sendBytes(
      fileSpaces() + group_answer_test::answer(object("/dir", "/d1", 1, 20, 0, 2)) +
      group_answer_test::answer(object("/dir", "/d2", 2, 20, 0, 2)) + endOfList()));
  std::string out, err;
  EXPECT_EQ(runQuery(kQryModeBackup, &out, &err), 0) << err;
  EXPECT_EQ(messages_test::countCaptured("Totals"), 1);
  EXPECT_EQ(messages_test::countCaptured("Number of volumes: 1"), 1);
  // The totals line: no files, two directories, an average of 0.
  EXPECT_NE(out.find("         0           2     0 Bytes       0 Bytes   0000    Fixed\n"
                     "         0           2     0 Bytes       0 Bytes   350 Bytes\n"),
            std::string::npos)
      << out;
}

TEST_F(ObjectQueries, AStopAtThePagePromptDrainsTheAnswer) {
  operand("/vsstest/dir/*");
  options.scrollPrompt = 1;
  options.scrollLines = 1;
  cli_test::answerStdin("q\n");
  Bytes rows;
  for (uint64_t i = 1; i <= 5; ++i)
    rows += group_answer_test::answer(object("/dir", "/f" + std::to_string(i), i, 20));
  ASSERT_TRUE(served.peer.sendBytes(fileSpaces() + rows + endOfList()));
  std::string out, err;
  EXPECT_EQ(runQuery(kQryModeBackup, &out, &err), -1);
  EXPECT_EQ(messages_test::countCaptured("VLM11323I"), 1);
  EXPECT_EQ(messages_test::countCaptured("VLM11324I"), 1);
  EXPECT_EQ(err.find("VLM1092E"), std::string::npos) << err;
  EXPECT_EQ(out.find("/vsstest/dir/f3"), std::string::npos) << out;
  // The session is usable: the next query reads its own answer.
  options.scrollPrompt = 0;
  clcResetPagedOutput();
  ASSERT_TRUE(served.peer.sendBytes(
      fileSpaces() + group_answer_test::answer(object("/dir", "/next", 9, 20)) + endOfList()));
  EXPECT_EQ(runQuery(kQryModeBackup, &out, &err), 0) << err;
  EXPECT_NE(out.find("/vsstest/dir/next"), std::string::npos) << out;
}

TEST_F(ObjectQueries, FileListLinesGoOnAfterOneMatchesNothing) {
  const std::string list = install.path() + "/list.txt";
  std::ofstream(list) << "/vsstest/dir/none\n* a comment\n\n/vsstest/dir/w*\n/vsstest/dir/one\n";
  std::snprintf(vltcCB.fileList, sizeof vltcCB.fileList, "%s", list.c_str());
  vltcCB.fileListGiven = 1;
  table = server_table_test::newTable("NODE1");
  vltcCB.corrTable = table.get();
  // Each name is parsed against the server's file spaces.
  ASSERT_TRUE(served.peer.sendBytes(fileSpaces() + backup_verbs_test::endTxn(2, 2) + fileSpaces() +
                                    group_answer_test::answer(object("/dir", "/one", 5, 20)) +
                                    endOfList()));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int rc = QueryFileListBA(kQryModeBackup);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(err.find("VLM1081E"), std::string::npos) << err;  // the wildcard line
  EXPECT_EQ(err.find("VLM1092E"), std::string::npos) << err;
  EXPECT_NE(out.find("/vsstest/dir/one"), std::string::npos) << out;
  EXPECT_EQ(queries().size(), 2u);
  // An empty list: 960 for no name at all.
  std::ofstream(list) << "* nothing\n";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(QueryFileListBA(kQryModeBackup), 0);
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE((out + err).find("VLM1345E"), std::string::npos) << out << err;
  EXPECT_TRUE(queries().empty());
}

TEST_F(ObjectQueries, SizeColumnUnitsAndWidths) {
  struct Case {
    uint64_t size;
    uint8_t kind;
    const char* text;
    uint16_t width;
  } cases[] = {
      {1024, 1, "1,024 Bytes", 17},
      {99999999999ULL, 1, "99,999,999,999 Bytes", 17},
      {100000000000ULL, 1, "97,656,250 KB", 17},
      {0xFFFFFFFFULL, 2, "UNKNOWN", 13},
      {~0ULL, 2, "UNKNOWN", 13},
      {100000000ULL, 2, "97,656 KB", 13},
  };
  for (const Case& c : cases) {
    char text[64];
    uint16_t width = 0;
    FormatNumberBuffer(c.size, c.kind, text, &width);
    EXPECT_STREQ(text, c.text) << c.size;
    EXPECT_EQ(width, c.width) << c.size;
  }
}

}  // namespace

namespace {

// An archive answer (ArchQryRespEnhanced2) of one object of /vsstest.
Bytes archiveAnswer(const std::string& hl, const std::string& ll, uint64_t size, uint32_t volume,
                    uint8_t retInit, uint8_t held) {
  localBkupDepAttrib_t lb = group_answer_test::form(day(20), size, 1);
  Attrib a;
  kelbaseGroupInitializeAttribs(&a, &lb);
  a.size = size;
  fileSpec_t* copy = fmNewFileSpec("/vsstest", hl.c_str(), ll.c_str());
  uint8_t block[1536];
  uint32_t length = 0;
  EXPECT_EQ(baGroupObjInfo(copy, &a, block, &length), 0);
  fmDeleteFileSpec(copy);
  const std::string wireHl = hl + "/", wireLl = ll.substr(1);
  const nfDate ins = day(20), never = {{0xFF, 0xFF}, 0, 0, 0, 0, 0};
  DccVirtualServerCU::vscuArchQryResp_t r;
  r.fsID = 7;
  r.objType = 1;
  r.hl = wireHl.c_str();
  r.ll = wireLl.c_str();
  r.copyGroup = 1;
  r.mgmtClass = 1;
  r.owner = "";
  r.versId = 77;
  r.restoreOrder[0] = volume;
  r.mediaClass = 0x10;
  r.insDate = &ins;
  r.expDate = &never;
  r.descr = "d1";
  r.objInfo = block;
  r.objInfoLength = static_cast<uint16_t>(length);
  r.retentionInitiated = retInit;
  r.objHeld = held;
  vs_codec_test::ScriptedSession scripted;
  DccVirtualServerCU cu;
  EXPECT_EQ(cu.vscuSendArchQryRespEnhanced2(scripted, r), 0);
  return scripted.sent.back();
}

std::string blanks(size_t n) { return std::string(n, ' '); }

// The lines of the listing formats, written from their field widths: size
// right-aligned in 17 columns, the date in 10, the time in 9 (backup) or 10
// (archive), the class centred in 30.
TEST_F(ObjectQueries, LinesOfEveryFormat) {
  const Bytes items = [] {
    auto two = [](uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; };
    auto four = [&](uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); };
    auto item = [&](uint16_t code, const Bytes& data) {
      return two(static_cast<uint32_t>(data.size() + 4)) + two(code) + data;
    };
    return item(2040, "STANDARD") + item(2050, four(1)) + item(2060, four(9)) +
           item(3000, item(3010, "STANDARD") + item(3020, four(1)));
  }();
  policyObject_t* policy = served.sess->policyObject;
  ASSERT_EQ(policy->psqSetObjectFromVerbPsDataBuf(policy, 21,
                                                  reinterpret_cast<const uint8_t*>(items.data()),
                                                  static_cast<uint16_t>(items.size()), 0),
            0);
  const std::string size = blanks(6) + "1,024 Bytes";
  const std::string when = "  12/20/2026 12:00:00";
  const std::string cls = blanks(11) + "STANDARD" + blanks(11);
  struct Case {
    const char* name;
    int mode, subCommand, queryDetail, detail, groupsTrace;
    uint8_t objType;
    std::string line;
  } cases[] = {
      {"backup", kQryModeBackup, kSubBackup, 0, 0, 0, 1,
       size + when + "  " + cls + "  A  /vsstest/dir/a"},
      {"backup QUERYDETAIL", kQryModeBackup, kSubBackup, 1, 0, 0, 1,
       size + when + "  " + cls + "  A    0000  /vsstest/dir/a"},
      {"group VM", kQryModeGroup, 61, 0, 0, 0, 1,
       "  1   12/20/2026 12:00:00   STANDARD" + blanks(12) + " VMFULL  A  a"},
      {"group FULL", kQryModeGroup, kSubGroup, 0, 0, 0, 20,
       size + when + "  " + cls + "  A  FULL /vsstest/dir/a"},
      {"group DIFF", kQryModeGroup, kSubGroup, 0, 0, 0, 21,
       size + when + "  " + cls + "  A  DIFF /vsstest/dir/a"},
      {"group", kQryModeGroup, kSubGroup, 0, 0, 0, 1,
       size + when + "  " + cls + "  A  /vsstest/dir/a"},
      {"group GROUPS trace", kQryModeGroup, kSubGroup, 0, 0, 1, 1,
       size + when + "  " + cls + "  A  /vsstest/dir/a id:0-50"},
      {"archive", kQryModeArchive, kSubArchive, 0, 0, 0, 1,
       size + when + blanks(4) + "/vsstest/dir/a Never d1"},
      {"archive QUERYDETAIL", kQryModeArchive, kSubArchive, 1, 0, 0, 1,
       size + when + blanks(5) + "001A   /vsstest/dir/a Never d1"},
      {"archive DETAIL", kQryModeArchive, kSubArchive, 0, 1, 0, 1,
       size + when + blanks(4) + "/vsstest/dir/a Never d1  RetInit:STARTED  ObjHeld:NO"},
      {"archive DETAIL QUERYDETAIL", kQryModeArchive, kSubArchive, 1, 1, 0, 1,
       size + when + blanks(6) + "001A  /vsstest/dir/a Never d1  RetInit:PENDING  ObjHeld:YES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vltcCB.subCommand = c.subCommand;
    vltcCB.queryDetail = c.queryDetail;
    vltcCB.detail = c.detail;
    TR_GROUPS = static_cast<unsigned char>(c.groupsTrace);
    clcResetPagedOutput();
    if (c.mode == kQryModeArchive) {
      bool second = c.queryDetail && c.detail;
      ASSERT_TRUE(served.peer.sendBytes(
          archiveAnswer("/dir", "/a", 1024, 0x1A, second ? 2 : 1, second ? 2 : 1) + endOfList()));
    } else {
      Row r = object("/dir", "/a", 50, 20, 1024, c.objType);
      ASSERT_TRUE(served.peer.sendBytes(group_answer_test::answer(r) + endOfList()));
    }
    fileSpec_t* spec = fmNewFileSpec("/vsstest", "/dir", "/a");
    int lines = 0;
    testing::internal::CaptureStdout();
    int rc = PrintQryResp(spec, c.mode, &lines, kGroupFilterAll, nullptr, nullptr, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    fmDeleteFileSpec(spec);
    TR_GROUPS = 0;
    EXPECT_EQ(rc, 0);
    // The object's line, whole, after any headings of the listing.
    EXPECT_NE(("\n" + out).find("\n" + c.line + "\n"), std::string::npos) << c.line << "\n" << out;
    if (c.detail) {
      EXPECT_NE(out.find("Modified:"), std::string::npos) << out;
    }
  }
}

}  // namespace
