// BACKUP ENUMLIST and the shadow-copy test groups with scripted standard
// input, a recording fake controller and a recording group layer: the
// request and its enumeration entry, the recursion answers, end of input at
// each prompt, and the leaders each answer makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/files/server_table_test_support.h"
#include "common/operations/status_output.h"
#include "common/sources/object_enum.h"
#include "programs/vltc/cli/console_status_output.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/leader_calls.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/scripted_stdin_test_support.h"
#include "programs/vltc/drivers/vss_groups.h"

namespace {

using namespace drivers;

using drivers_test::ScriptedStdin;

// ---- The recording fakes ------------------------------------------------------------

struct Item {
  std::string dir, name;
  uint32_t recursive;
  uint8_t kind;
};
// Holds copies, not pointers: fakeRequest frees the file spec of a request it accepts, and the
// tests look at these values after the driver has returned.
struct Request {
  uint32_t backType = 0, filesOnly = 0, sparse = 1;
  std::string fs, virtualFs;
  uint64_t group = 0;
  std::vector<Item> items;
  uint32_t mc[2] = {}, mcDest1[2] = {};
};
// One recordCreate call. head keeps the attribute record's os, fs and client bytes in that order,
// and parent is the id of the group above, 0 when there is none.
struct Leader {
  std::string fs, hl, ll;
  uint8_t type;
  uint64_t parent;
  uint8_t head[3];
  uint32_t mgmtClass, copyGroup;
};

// The fakes are plain functions reached through pointers and get no context argument, so what they
// record has to live at file scope. SetUp empties it, which lets a test count from zero.
std::vector<Request> requests;
std::vector<Leader> leaders;
std::vector<uint64_t> closed;
std::vector<std::vector<uint64_t>> assigned;
// requestRc is an input: a test sets it nonzero to have fakeRequest refuse. The other three count
// calls to the fakes.
int requestRc = 0, waits = 0, controllers = 0, deleted = 0;
// recordCreate hands these out in sequence, so within a test the first leader gets 1000 and the
// second 1001. The checks tell parent from child by these numbers.
uint64_t nextId = 1000;

// A real controller object, since fakeErrorSpec calls a method on it. fakeDelete is its
// counterpart, and the two counters show whether creation and deletion pair up.
DccBackupController* fakeNew() {
  ++controllers;
  return new DccBackupController();
}
int fakeInit(DccBackupController*, Thread_o*, std::atomic<int>* finished, Sess_o*, Sess_o*,
             uint32_t, int, cliFuncState_t, int) {
  // The caller's flag starts at 0 and none of the fakes raises it; the end of the work is reported
  // through fakeBool instead.
  finished->store(0);
  return 0;
}
void fakeSetOutput(DccBackupController*, DccStatusOutput*, int, int, int) {}
int fakeRequest(DccBackupController*, Sess_o*, backupSpec* spec) {
  Request r;
  r.backType = spec->backType;
  r.filesOnly = spec->filesOnly;
  r.sparse = spec->bSparseTree;
  r.fs = spec->fileSpecP->fs != nullptr ? spec->fileSpecP->fs : "";
  r.virtualFs = spec->fileSpecP->virtualFSName != nullptr ? spec->fileSpecP->virtualFSName : "";
  r.mc[0] = spec->leaderMcBinding[0];
  r.mc[1] = spec->leaderMcBinding[1];
  r.mcDest1[0] = spec->leaderMcBindingDest1[0];
  r.mcDest1[1] = spec->leaderMcBindingDest1[1];
  LinkedList_t* enums = spec->objEnumGroupList;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used in
  // a function that returns int. The null check after it is therefore needed.
  EXPECT_NE(enums, nullptr);
  if (enums != nullptr) {
    EXPECT_EQ(llGetNumItems(enums), 1u);
    auto* e = static_cast<objEnum_t*>(llGetData(enums, llGetNextItem(enums, nullptr)));
    r.group = e->groupObjId;
    for (llNode_t* n = llGetNextItem(e->fileList, nullptr); n != nullptr;
         n = llGetNextItem(e->fileList, n)) {
      auto* f = static_cast<objEnumFile_t*>(llGetData(e->fileList, n));
      // The strings are built straight from the two pointers, so the driver has to set both the
      // path and the name of an entry.
      r.items.push_back({f->dirPath, f->fileName, f->recursive, f->objKind});
    }
  }
  requests.push_back(r);
  // Ownership follows the result: on 0 the taker of the request frees the file spec, on another
  // code it stays with the caller. The strings were copied above, so the order matters.
  if (requestRc == 0) fmDeleteFileSpec(spec->fileSpecP);
  return requestRc;
}
int fakeBool(DccBackupController*, baCtype_t code) {
  // Not finished until fakeWait has run once. A loop that asks and then waits therefore goes round
  // one time and leaves waits at 1. Other codes are answered with 0.
  if (code == bacGetFinished) return waits > 0 ? 1 : 0;
  return 0;
}
int fakeWait(DccBackupController*, int) {
  ++waits;
  return 0;
}
fileSpec_t* fakeErrorSpec(DccBackupController* c) { return c->bacGetErrorFileSpec(); }
DccTaskStatus* fakeTask(DccBackupController*) { return nullptr; }
void fakeDelete(DccBackupController* c) {
  ++deleted;
  delete c;
}
DccStatusOutput* fakeOutput() { return new DccBStatusOutput(); }
int fakeMounts(fsMountEntry_t** list, int) {
  *list = nullptr;
  return 0;
}
int fakeSignedOn(Sess_o*) { return 1; }
int fakeLoadTable(corrCTable_t*, uint16_t, const char*, const char*, Comm_p*) { return 0; }
// Filled by position, so the order has to follow the fields of BackupCalls; a function moved here
// must move there too.
const BackupCalls kFakeCalls = {fakeNew,     fakeInit,   fakeSetOutput, fakeRequest,
                                fakeBool,    fakeWait,   fakeErrorSpec, fakeTask,
                                fakeDelete,  fakeOutput, fakeMounts,    fakeSignedOn,
                                fakeLoadTable};

// Takes the place of creating a leader on the server: it notes the names, a null one as empty
// text, hands back the next id and reports success.
int recordCreate(Sess_o*, fileSpec_t* spec, Attrib* attrib, uint64_t parent, uint64_t* id,
                 uint8_t type) {
  leaders.push_back({spec->fs != nullptr ? spec->fs : "", spec->hl != nullptr ? spec->hl : "",
                     spec->ll != nullptr ? spec->ll : "", type, parent,
                     {attrib->os, attrib->fs, attrib->client}, attrib->mgmtClass,
                     attrib->copyGroup});
  *id = nextId++;
  return 0;
}
int recordClose(Sess_o*, fileSpec_t*, uint8_t, uint64_t id, uint32_t, uint32_t) {
  closed.push_back(id);
  return 0;
}
int recordAssign(Sess_o*, uint8_t, uint64_t* group, LinkedList_t* members) {
  // The braces make one element holding the group's id; parentheses would make that many zeros
  // instead. The members' ids follow in list order, so a row reads group first.
  std::vector<uint64_t> ids{*group};
  for (llNode_t* n = llGetNextItem(members, nullptr); n != nullptr; n = llGetNextItem(members, n))
    ids.push_back(*static_cast<uint64_t*>(llGetData(members, n)));
  assigned.push_back(ids);
  return 0;
}
const LeaderCalls kRecording = {recordCreate, recordClose, recordAssign};

class GroupDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    requests.clear();
    leaders.clear();
    closed.clear();
    assigned.clear();
    requestRc = waits = controllers = deleted = 0;
    nextId = 1000;
    // Both call tables must be in place before a driver runs, or it would not reach the recording
    // functions.
    setBackupCalls(&kFakeCalls);
    setLeaderCalls(&kRecording);
    InitVltcCB(&vltcCB, 0);
    ASSERT_TRUE(served.open());
  }
  void TearDown() override {
    setBackupCalls(nullptr);
    setLeaderCalls(nullptr);
    // The control block is global to the program, so options a test has set in it are wiped again
    // before other tests run.
    InitVltcCB(&vltcCB, 0);
  }
  // The server's file spaces for the next table fill.
  void fileSpaces(const std::vector<server_table_test::FsRow>& rows) {
    // A fatal failure here leaves just this helper; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(served.answer(rows));
  }
  // Runs the command with the answers as its whole standard input. What it prints to standard
  // output is kept in prompts, and the driver's own result is returned. Text that runs out acts as
  // end of input, which several cases rely on.
  int enumList(const std::string& answers) {
    ScriptedStdin in(answers);
    testing::internal::CaptureStdout();
    int rc = WqcBackupEnumList(served.sess.get());
    prompts = testing::internal::GetCapturedStdout();
    return rc;
  }

  server_table_test::ServedSession served;
  std::string prompts;
};

TEST_F(GroupDrivers, EnumListWithNoEntriesStillMakesBothLeaders) {
  fileSpaces({server_table_test::FsRow("VIRTUALFSNAME", 9)});
  // Four lines name the parent and the child, and the 0 ends the entry loop at its first question.
  // The path prompt therefore appears once in the output below.
  ASSERT_EQ(enumList("/P\nparent\n/P/C\nchild\n0\n"), 0);
  EXPECT_EQ(prompts,
            "Enter hl for parent group (with starting delim): "
            "Enter ll for parent group (no starting delim)  : "
            "Enter hl for child group (with starting delim) : "
            "Enter ll for child group (no starting delim)   : "
            "Enter path name for file list entry [0 to quit]: ");
  ASSERT_EQ(leaders.size(), 2u);
  EXPECT_EQ(leaders[0].fs, "VIRTUALFSNAME");
  EXPECT_EQ(leaders[0].hl, "/P");
  EXPECT_EQ(leaders[0].ll, "parent");
  EXPECT_EQ(leaders[0].type, 20);
  // The parent has no group above it and gets 0. The child further down carries 1000, the id that
  // recordCreate returned for the parent, which shows that the parent is made first.
  EXPECT_EQ(leaders[0].parent, 0u);
  EXPECT_EQ(leaders[0].mgmtClass, 1u);
  EXPECT_EQ(leaders[0].copyGroup, 1u);
  EXPECT_EQ(leaders[1].hl, "/P/C");
  EXPECT_EQ(leaders[1].ll, "child");
  EXPECT_EQ(leaders[1].parent, 1000u);
  EXPECT_EQ(closed, std::vector<uint64_t>{1000}) << "only the parent is closed";
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].backType, 36u);
  EXPECT_EQ(requests[0].filesOnly, 1u);
  EXPECT_EQ(requests[0].sparse, 0u);
  EXPECT_EQ(requests[0].fs, "VIRTUALFSNAME");
  EXPECT_EQ(requests[0].virtualFs, "VIRTUALFSNAME");
  // 1001 is the child's id: the enumeration entry is tied to the child group, and the parent is
  // linked through the child's leader alone.
  EXPECT_EQ(requests[0].group, 1001u);
  EXPECT_TRUE(requests[0].items.empty());
  EXPECT_EQ(requests[0].mc[0], 1u);
  EXPECT_EQ(requests[0].mcDest1[1], 1u);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(deleted, 1);
}

TEST_F(GroupDrivers, EnumListEntriesAndTheirRecursionAnswers) {
  // With this flag set the file space name comes from snapshotRoot, here /VFS, in place of the
  // VIRTUALFSNAME seen in the other cases. The served table has a row of the same name.
  vltcCB.virtualFsNameGiven = 1;
  snprintf(vltcCB.snapshotRoot, sizeof vltcCB.snapshotRoot, "%s", "/VFS");
  fileSpaces({server_table_test::FsRow("/VFS", 9)});
  // An entry takes three lines: path, name and the recursion answer. No 0 follows the fifth entry,
  // so the loop ends at a path prompt that finds no input, and the entries gathered so far are
  // kept.
  ASSERT_EQ(enumList("/P\nparent\n/P/C\nchild\n"
                     "/d1\nf1\ny\n"
                     "/d2\nf2\nyes\n"
                     "/d3\nf3\n\n"
                     "/d4\nf*\nN\n"
                     "/d5\nf5\nYES\n"),  // and then the end of input, as "0"
            0);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].fs, "/VFS");
  const std::vector<Item>& items = requests[0].items;
  ASSERT_EQ(items.size(), 5u);
  // In the order of the answers: y and yes give 1, an empty line and N give 0, and YES gives 1.
  // Case does not matter, and no answer means not recursive.
  const uint32_t recursive[] = {1, 1, 0, 0, 1};
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].dir, "/d" + std::to_string(i + 1));
    EXPECT_EQ(items[i].recursive, recursive[i]) << i;
    EXPECT_EQ(items[i].kind, 1);
  }
  // The wildcard reaches the request as typed; the driver does not expand it.
  EXPECT_EQ(items[3].name, "f*");
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(GroupDrivers, EnumListEndOfInputInsideAnEntryDropsIt) {
  fileSpaces({server_table_test::FsRow("VIRTUALFSNAME", 9)});
  // The input stops after the second entry's name, before its recursion answer. That entry is
  // dropped, /d1 stays, and the command still sends its request and returns 0.
  ASSERT_EQ(enumList("/P\nparent\n/P/C\nchild\n/d1\nf1\nn\n/d2\nf2"), 0);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].items.size(), 1u);
  EXPECT_EQ(requests[0].items[0].dir, "/d1");
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(GroupDrivers, EnumListEndOfInputBeforeTheGroupsMakesNothing) {
  // Three answers for four prompts: the child's second name is missing. The driver gives up with
  // -1 before it creates a leader or a controller, so nothing is left to close.
  EXPECT_EQ(enumList("/P\nparent\n/P/C\n"), -1);
  EXPECT_TRUE(leaders.empty());
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(controllers, 0);
}

TEST_F(GroupDrivers, EnumListARefusedRequestStillClosesTheParentAndIsTheResult) {
  fileSpaces({server_table_test::FsRow("VIRTUALFSNAME", 9)});
  // A refused request also leaves the file spec unfreed by the fake, so this run takes the path on
  // which the driver keeps it.
  requestRc = 4;
  testing::internal::CaptureStderr();
  EXPECT_EQ(enumList("/P\nparent\n/P/C\nchild\n0\n"), 4);
  testing::internal::GetCapturedStderr();
  // The driver waits once even after a refusal, and it still closes the parent. The refusal's own
  // code, 4, comes back as the result.
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(closed.size(), 1u);
}

// ---- The shadow-copy test groups ---------------------------------------------------------

class VssGroups : public GroupDrivers {
 protected:
  // A group description as the driver fills it from its answers.
  groupFormat_t* group(int type, int x, int y) {
    // calloc zeroes the fields not set below. The caller owns the record and has to delete
    // memberList before it frees the record itself.
    auto* g = static_cast<groupFormat_t*>(calloc(1, sizeof(groupFormat_t)));
    snprintf(g->fsName, sizeof g->fsName, "vsstest");
    snprintf(g->hl, sizeof g->hl, "/NG");
    snprintf(g->ll, sizeof g->ll, "/LOCAL");
    g->mgmtClass = 1;
    g->copyGroup = 1;
    g->groupType = type;
    // Group type 1 gives object type 20, the type the leaders of the enumeration cases carry;
    // other group types give 21.
    g->objType = type == 1 ? 20 : 21;
    g->memberList = new_LinkedList(nullptr, 0);
    (void)x;
    (void)y;
    return g;
  }
};

TEST_F(VssGroups, TheMenuRunsTheDriverOnlyForOne) {
  // 2 is not on the menu. Comparing the whole output shows that no further prompt follows, not
  // merely that no group was made.
  ScriptedStdin in("2\n");
  testing::internal::CaptureStdout();
  vssTestDriver(served.sess.get());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "VSS test driver.\n\nPlease select one of the following:\n  1 - Create VSS groups \n"
                 "Choice : \n");
  EXPECT_TRUE(leaders.empty());
}

TEST_F(VssGroups, EndOfInputAtAPromptEndsTheDriver) {
  ScriptedStdin in("1\n\n\n");
  testing::internal::CaptureStdout();
  vssTestDriver(served.sess.get());
  std::string out = testing::internal::GetCapturedStdout();
  // The menu's answer and two names; the third prompt meets the end.
  EXPECT_NE(out.find("\tGroup LL Name [LOCAL]: "), std::string::npos) << out;
  // Neither the next prompt nor the creation message appears, so the driver stops where the input
  // ended and does not go on with default values.
  EXPECT_EQ(out.find("\tGroup dimension"), std::string::npos) << out;
  EXPECT_EQ(out.find("Creating group using"), std::string::npos) << out;
  EXPECT_TRUE(leaders.empty());
}

TEST_F(VssGroups, DimensionsOverOneByteAreRefused) {
  // After the menu's 1, three empty lines answer the names and 300:1 is the dimension. 300 is
  // above 255, the largest value one byte holds, so no leader is created.
  ScriptedStdin in("1\n\n\n\n300:1\n\n\n");
  testing::internal::CaptureStdout();
  vssTestDriver(served.sess.get());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Exit line 3 rc 109\n"), std::string::npos) << out;
  EXPECT_TRUE(leaders.empty());
}

TEST_F(VssGroups, NamesTooLongForTheMembersAreRefused) {
  // The second name is 8150 characters long and the remaining prompts get empty lines. The exit
  // line is numbered 4 here and 3 for the dimension, so the two refusals can be told apart in the
  // output.
  ScriptedStdin in("1\n\n" + std::string(8150, 'h') + "\n\n\n\n\n");
  testing::internal::CaptureStdout();
  vssTestDriver(served.sess.get());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Exit line 4 rc 109\n"), std::string::npos) << out.substr(out.size() - 200);
  EXPECT_TRUE(leaders.empty());
}

TEST_F(VssGroups, AttributeRecords) {
  Attrib a;
  groupFormat_t* g = group(1, 0, 0);
  // Changed from the helper's 1, so that the 3 expected below can have come from the group
  // description and not from a constant.
  g->mgmtClass = 3;
  ASSERT_EQ(handleGrpArttribs(&a, g, nullptr), 0);
  EXPECT_EQ(a.os, 12);
  EXPECT_EQ(a.fs, 48);
  EXPECT_EQ(a.client, 1);
  EXPECT_EQ(a.mgmtClass, 3u);
  EXPECT_EQ(a.copyGroup, 1u);
  EXPECT_EQ(a.size, 0u);
  // A missing attribute record is refused with 109, the same code the driver prints for bad
  // dimensions and long names.
  EXPECT_EQ(handleGrpArttribs(nullptr, g, nullptr), 109);
  EXPECT_EQ(vssGroupInitializeAttribs(nullptr, nullptr), 109);
  // Passing null has to be harmless; the check is that the call returns.
  vssFreeGroupFormat(nullptr);
  // The list goes first, because the record holds the pointer to it.
  delete_LinkedList(g->memberList);
  free(g);
}

}  // namespace
