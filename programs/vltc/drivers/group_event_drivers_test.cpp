// DELETE GROUP and SET EVENT against the recording restore engine: one table
// of (operands, options, function-map bits, answers) -> (messages, requests,
// result), and the file lists of SET EVENT from small fixture files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/restore/restore_spec.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restore_engine_test_support.h"
#include "programs/vltc/drivers/scripted_stdin_test_support.h"

namespace {

using namespace drivers_test;

using GroupEventDrivers = RestoreDrivers;

// The rows below fill this by position, so a new field belongs at the end or in every row.
// requests and inits together tell how far a run got before it stopped.
struct Row {
  const char* name;
  int command, sub;
  std::vector<std::string> ops;
  // Called after check has made its default settings, so a row can override them. An empty
  // function leaves the defaults alone.
  std::function<void(GroupEventDrivers*)> set;
  const char* answers;
  int result;
  std::vector<const char*> shownIds;  // each shown once
  std::vector<const char*> notShown;
  int requests;  // taken by the engine
  int inits;     // of the engine
};

// Moves on by one character after a match, so overlapping matches would count too. The message ids
// searched for here cannot overlap themselves.
int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs one row: default settings, the row's own changes, the command with its scripted answers,
// then the comparison of result, messages and engine counters. The trace names the row in a
// failure.
void check(GroupEventDrivers* t, const Row& r) {
  SCOPED_TRACE(r.name);
  t->command(r.command, r.sub, r.ops);
  t->sess->sessSetUint8(14, 1);
  // These bits and the value 1 in attribute 14 let both commands run. A row's own call to bits
  // replaces the set: the server without event retention is made by giving 6 and 29 without 30.
  t->bits({6, 29, 30});
  if (r.set) r.set(t);
  int rc;
  std::string printed;
  {
    // The script and both captures end with this block, so the checks after it print to the real
    // output.
    ScriptedStdin in(r.answers);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Two commands share the table: a row that is not DELETE runs SET EVENT.
    rc = r.command == kCmdDelete ? WqcDeleteGroup(t->sess) : WqcSetRetentionEvent(t->sess);
    printed = testing::internal::GetCapturedStdout();
    printed += testing::internal::GetCapturedStderr();
  }
  // Messages can arrive by standard output, standard error or the recorded message list. Joining
  // the three before counting means an id shown by two routes counts as 2 and fails the row.
  printed += GroupEventDrivers::allShown();
  EXPECT_EQ(rc, r.result) << printed;
  for (const char* id : r.shownIds) EXPECT_EQ(countOf(printed, id), 1) << id << "\n" << printed;
  for (const char* id : r.notShown) EXPECT_EQ(countOf(printed, id), 0) << id << "\n" << printed;
  EXPECT_EQ(static_cast<int>(rec.requests.size()), r.requests);
  EXPECT_EQ(rec.inits, r.inits);
}

TEST_F(GroupEventDrivers, DeleteGroupCases) {
  // none leaves the question in place, so such a row needs an answer or meets the end of input.
  // noPrompt skips the question.
  auto none = [](GroupEventDrivers*) {};
  auto noPrompt = [](GroupEventDrivers*) { vltcCB.noPrompt = 1; };
  // The last two numbers of a row are requests and inits. 0, 0 stops before the engine starts, 0,
  // 1 stops after its start, for instance when the question is answered with n, and 1, 1 hands the
  // request over.
  const Row rows[] = {
      {"a restricted server", kCmdDelete, kSubGroup, {"/data/g1"},
       [](GroupEventDrivers* t) { t->bits({6, 29, 31}); }, "", 929, {"VLM1448E"}, {}, 0, 0},
      {"no operand", kCmdDelete, kSubGroup, {}, none, "", -1, {"VLM1079E"}, {}, 0, 0},
      {"backup delete not permitted", kCmdDelete, kSubGroup, {"/data/g1"},
       [](GroupEventDrivers* t) { t->sess->sessSetUint8(14, 2); }, "", 27, {"VLM1126E"}, {}, 0, 0},
      {"VERBOSE says what runs", kCmdDelete, kSubGroup, {"/data/g1"},
       [](GroupEventDrivers* t) {
         vltcCB.noPrompt = 1;
         t->options->verbose = 1;
       },
       "", 0, {"VLM1290I", "VLM1291I"}, {"VLM1294I"}, 1, 1},
      {"no at the question", kCmdDelete, kSubGroup, {"/data/g1"}, none, "n\n", 0,
       {"VLM1294I", "VLM1074E"}, {"VLM1291I"}, 0, 1},
      {"end of input at the question is no", kCmdDelete, kSubGroup, {"/data/g1"}, none, "", 0,
       {"VLM1074E"}, {}, 0, 1},
      {"yes deletes", kCmdDelete, kSubGroup, {"/data/g1"}, none, "y\n", 0,
       {"VLM1294I", "VLM1291I"}, {"VLM1074E"}, 1, 1},
      {"a wildcard without PICK", kCmdDelete, kSubGroup, {"/data/g*"}, noPrompt, "", -1,
       {"VLM0994E"}, {"VLM1291I"}, 0, 1},
      {"a wildcard with PICK lets the engine choose", kCmdDelete, kSubGroup, {"/data/g*"},
       [](GroupEventDrivers*) {
         // With PICK the wildcard is accepted and one request goes out. The row before it has the
         // same operand without PICK and ends in -1 with VLM0994E.
         vltcCB.noPrompt = 1;
         vltcCB.pick = 1;
       },
       "", 0, {"VLM1291I"}, {"VLM0994E"}, 1, 1},
      {"an unknown file space", kCmdDelete, kSubGroup, {"/nofs/g1"}, noPrompt, "", -1,
       {"VLM0994E"}, {}, 0, 1},
      {"an unknown file space with PICK", kCmdDelete, kSubGroup, {"/nofs/g1"},
       [](GroupEventDrivers*) {
         // PICK helps with a wildcard but not with a file space that does not exist: the result is
         // still -1 and no request is sent.
         vltcCB.noPrompt = 1;
         vltcCB.pick = 1;
       },
       "", -1, {"VLM0994E"}, {}, 0, 1},
      {"the engine's failure", kCmdDelete, kSubGroup, {"/data/g1"},
       [](GroupEventDrivers*) {
         // The request is taken and the wait then fails with 12. The driver does not pass the 12
         // on: it warns with VLM1292W and returns 4.
         vltcCB.noPrompt = 1;
         rec.waitRc = 12;
       },
       "", 4, {"VLM1292W"}, {"VLM1291I"}, 1, 1},
      {"failed objects", kCmdDelete, kSubGroup, {"/data/g1"},
       [](GroupEventDrivers*) {
         // The wait succeeds here, yet three failed objects lead to the same warning and the same
         // 4.
         vltcCB.noPrompt = 1;
         rec.failed = 3;
       },
       "", 4, {"VLM1292W"}, {"VLM1291I"}, 1, 1},
  };
  for (const Row& r : rows) check(this, r);
}

TEST_F(GroupEventDrivers, DeleteGroupOfAFileSpaceAloneNamesEveryGroupInIt) {
  command(kCmdDelete, kSubGroup, {"/data"});
  sess->sessSetUint8(14, 1);
  {
    ScriptedStdin in("y\n");
    // The single y is enough because the driver asks one question for the whole file space.
    EXPECT_EQ(WqcDeleteGroup(sess), 0) << allShown();
  }
  EXPECT_EQ(shown("VLM1294I"), 1);
  ASSERT_EQ(rec.requests.size(), 1u);
  const Taken& t = rec.requests[0];
  EXPECT_EQ(t.func, kFuncDeleteGroup);
  EXPECT_EQ(t.fs, "/data");
  // The operand has nothing below the file space, so the driver fills in a wildcard.
  EXPECT_EQ(t.hl, "*");
  EXPECT_EQ(t.prompt, 0) << "the driver asked once itself";
  EXPECT_EQ(t.last, 1);
  EXPECT_EQ(rec.funcState, 29);
  EXPECT_EQ(rec.restType, 0);
}

TEST_F(GroupEventDrivers, SetEventCases) {
  auto none = [](GroupEventDrivers*) {};
  const Row rows[] = {
      {"a server without event retention reads no file list", kCmdSet, kSubEvent, {},
       [](GroupEventDrivers* t) {
         t->bits({6, 29});
         t->fileList("list", "/data/a\n");
         // The file list's name is replaced by one that cannot be opened. Had the driver tried to
         // read it, VLM1081E would appear; its absence shows that the server check, 929, comes
         // first.
         std::snprintf(vltcCB.fileList, sizeof vltcCB.fileList, "/no/such/list");
       },
       "", 929, {"VLM1448E"}, {"VLM1081E"}, 0, 0},
      {"no operand and no list", kCmdSet, kSubEvent, {}, none, "", -1, {"VLM1079E"}, {}, 0, 0},
      {"a list that cannot be opened", kCmdSet, kSubEvent, {},
       [](GroupEventDrivers*) {
         // The two fields are set directly, without the fixture's helper, since this case needs a
         // name with no file behind it. The 104 comes back before the engine is started.
         vltcCB.fileListGiven = 1;
         std::snprintf(vltcCB.fileList, sizeof vltcCB.fileList, "/no/such/list");
       },
       "", 104, {"VLM1081E"}, {}, 0, 0},
      {"an empty list", kCmdSet, kSubEvent, {},
       [](GroupEventDrivers* t) { t->fileList("list", ""); }, "", 4, {"VLM1081E"}, {}, 0, 1},
      {"a bad source without a list ends at once", kCmdSet, kSubEvent, {"/data/*/a"}, none, "", -1,
       {"VLM1081E"}, {}, 0, 1},
      {"the engine's failure", kCmdSet, kSubEvent, {"/data/a"},
       [](GroupEventDrivers*) { rec.waitRc = 12; }, "", 4, {}, {}, 1, 1},
  };
  // Among these rows an empty list gives 4 while a bad source given as operand gives -1, although
  // both show VLM1081E after the engine has started.
  for (const Row& r : rows) check(this, r);
}

TEST_F(GroupEventDrivers, SetEventRequestsCarryTheTypeAndTheConfirmation) {
  struct Case {
    int eventType;
    bool noPrompt;
    uint8_t wantType;
    int wantPrompt;
  } cases[] = {{1, false, 1, 1}, {2, true, 2, 0}, {3, false, 3, 1}};
  // wantPrompt is the opposite of noPrompt: here the confirmation is left to the engine, whereas
  // DELETE GROUP asks the question itself and sends prompt 0.
  for (const Case& c : cases) {
    command(kCmdSet, kSubEvent, {"/data/u/a.txt"});
    bits({6, 29, 30});
    vltcCB.eventType = c.eventType;
    vltcCB.noPrompt = c.noPrompt ? 1 : 0;
    EXPECT_EQ(WqcSetRetentionEvent(sess), 0) << allShown();
    // Fatal, because the next line takes the first element. A count of one also shows that nothing
    // is carried over from the pass before.
    ASSERT_EQ(rec.requests.size(), 1u);
    const Taken& t = rec.requests[0];
    EXPECT_EQ(t.func, kFuncRetentionEvent);
    EXPECT_EQ(t.retEventType, c.wantType);
    EXPECT_EQ(t.prompt, c.wantPrompt);
    EXPECT_EQ(t.fs, "/data");
    EXPECT_EQ(rec.funcState, 35);
    EXPECT_EQ(rec.restType, 1);
    EXPECT_EQ(rec.doneTokens, 1);
  }
}

TEST_F(GroupEventDrivers, SetEventFileListOneRequestPerLineSkippedOnesFail) {
  command(kCmdSet, kSubEvent, {});
  bits({6, 29, 30});
  vltcCB.eventType = 2;
  vltcCB.noPrompt = 1;
  // Set on purpose, so that the 0 expected in the request below shows the list overriding it.
  vltcCB.pick = 1;
  // The middle line has a wildcard in the middle of its path and is skipped, while the lines
  // around it go out as two requests. The skipped line turns the result into 4 although both
  // requests succeed.
  fileList("list", "/data/u/a.txt\n/data/*/bad\n/home/b.txt\n");
  EXPECT_EQ(WqcSetRetentionEvent(sess), 4) << allShown();
  ASSERT_EQ(rec.requests.size(), 2u);
  EXPECT_EQ(rec.requests[0].fs, "/data");
  EXPECT_EQ(rec.requests[0].fromFileList, 1u);
  EXPECT_EQ(rec.requests[1].fs, "/home");
  EXPECT_EQ(rec.requests[1].pick, 0) << "a file list switches PICK off";
  EXPECT_EQ(rec.requests[1].retEventType, 2);
  EXPECT_EQ(rec.failed, 1u) << "the skipped line joins the failed objects";
}

}  // namespace
