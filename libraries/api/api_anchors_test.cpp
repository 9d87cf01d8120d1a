// The handle anchors, the per-handle state machine (every cell of states by
// events), the buffer slots and the small conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "common/comm/session.h"
#include "common/platform/threads.h"
#include "libraries/api/api_internal.h"

namespace {

// The table as its rows read, state by state: for each next state the
// events that lead there. Terminated has none.
struct Row {
  // The current state that every move in this row starts from.
  int state;
  // Each pair lists events and the one state they share as target. An event in none of the row's
  // lists is expected to be refused with 2041.
  std::vector<std::pair<std::vector<int>, int>> moves;
};

// Numbering restarts at 18, 24 and 28, so 0, 16, 17, 23 and 27 have no name here. The last name,
// TerminateBuffersHeld, comes out as 41. A name inserted mid-list shifts those after it up to the
// next explicit value, and the table would then test other events.
enum : int {
  BeginGetData = 1, BeginQuery, BeginTxn, BindMC, ChangePW, DeleteFS, DeleteObj, EndGetData,
  EndGetObj, EndQuery, EndSendObj, EndTxnCommit, GetData, GetNextQObj, GetObj,
  RegisterFS = 18, SendData, SendObj, Terminate, UpdateFS, EndTxnAbort = 24, UpdateObj,
  LogEvent, QuerySessOptions = 28, SetAccess, QueryAccess, DeleteAccess, RenameObj, RemoteInit,
  RemoteBegin, RemoteRef, RemoteCancel, RemoteProgress, GroupHandler, SendImageObjRtrv,
  RetentionEvent, TerminateBuffersHeld
};
// Fifteen states numbered 1 to 16, with 13 left out. The sweep below uses that gap as a state
// number that has no row.
enum : int {
  Terminated = 1, InGetData, InGetDataBound, InGetObject, InGetObjectBound, InQuery,
  InQueryBound, InSendObject, SignedOn, SignedOnBound, InTxn, InTxnBound, TxnRetention = 14,
  TxnRetentionBound, Terminating
};

// Built once, on the first call, and handed out by reference. Row order carries no meaning,
// because the sweep sets the state itself before each event. Every row but Terminated sends
// Terminate to Terminated and TerminateBuffersHeld to Terminating, and SendObj has a move only
// from InTxnBound.
const std::vector<Row>& expectedTable() {
  static const std::vector<Row> rows = {
      {SignedOn,
       {{{BeginTxn}, InTxn},
        {{Terminate}, Terminated},
        {{TerminateBuffersHeld}, Terminating},
        {{RegisterFS, DeleteFS, UpdateFS, ChangePW}, SignedOn},
        {{BindMC}, SignedOnBound},
        {{BeginGetData}, InGetData},
        {{BeginQuery}, InQuery},
        {{LogEvent, QuerySessOptions, RemoteInit, RemoteBegin, RemoteCancel, RemoteProgress,
          SetAccess, QueryAccess, DeleteAccess},
         SignedOn}}},
      {SignedOnBound,
       {{{BeginTxn}, InTxnBound},
        {{Terminate}, Terminated},
        {{TerminateBuffersHeld}, Terminating},
        {{RegisterFS, DeleteFS, UpdateFS, ChangePW, BindMC}, SignedOnBound},
        {{BeginGetData}, InGetDataBound},
        {{BeginQuery}, InQueryBound},
        {{LogEvent, QuerySessOptions, RemoteInit, RemoteBegin, RemoteCancel, RemoteProgress,
          SetAccess, QueryAccess, DeleteAccess},
         SignedOnBound}}},
      {InTxn,
       {{{BindMC}, InTxnBound},
        {{EndTxnCommit}, SignedOn},
        {{DeleteObj}, InTxn},
        {{TerminateBuffersHeld}, Terminating},
        {{Terminate}, Terminated},
        {{EndTxnAbort}, SignedOn},
        {{RenameObj, GroupHandler}, InTxn},
        {{RetentionEvent}, TxnRetention},
        {{SendImageObjRtrv, RemoteRef}, InTxn}}},
      {TxnRetention,
       {{{EndTxnCommit}, SignedOn}, {{TerminateBuffersHeld}, Terminating}, {{Terminate}, Terminated}}},
      {InTxnBound,
       {{{BindMC, DeleteObj}, InTxnBound},
        {{SendObj}, InSendObject},
        {{UpdateObj}, InTxnBound},
        {{EndTxnCommit, EndTxnAbort}, SignedOnBound},
        {{TerminateBuffersHeld}, Terminating},
        {{Terminate}, Terminated},
        {{RenameObj}, InTxnBound},
        {{RetentionEvent}, TxnRetentionBound},
        {{GroupHandler}, InTxnBound}}},
      {TxnRetentionBound,
       {{{EndTxnCommit}, SignedOnBound},
        {{TerminateBuffersHeld}, Terminating},
        {{Terminate}, Terminated}}},
      {InSendObject,
       {{{SendData, RemoteRef}, InSendObject},
        {{EndSendObj}, InTxnBound},
        {{EndTxnAbort}, SignedOn},
        {{TerminateBuffersHeld}, Terminating},
        {{Terminate}, Terminated}}},
      {InGetData,
       {{{GetObj}, InGetObject},
        {{EndGetData}, SignedOn},
        {{TerminateBuffersHeld}, Terminating},
        {{Terminate}, Terminated},
        {{RemoteRef}, InGetData}}},
      {InGetDataBound,
       {{{GetObj}, InGetObjectBound},
        {{EndGetData}, SignedOnBound},
        {{TerminateBuffersHeld}, Terminating},
        {{Terminate}, Terminated},
        {{RemoteRef}, InGetData}}},
      {InGetObject,
       {{{GetData}, InGetObject},
        {{EndGetObj}, InGetData},
        {{EndGetData}, SignedOn},
        {{TerminateBuffersHeld}, Terminating},
        {{Terminate}, Terminated}}},
      {InGetObjectBound,
       {{{GetData}, InGetObjectBound},
        {{EndGetObj}, InGetDataBound},
        {{EndGetData}, SignedOnBound},
        {{TerminateBuffersHeld}, Terminating},
        {{Terminate}, Terminated}}},
      {InQuery,
       {{{GetNextQObj}, InQuery},
        {{EndQuery}, SignedOn},
        {{TerminateBuffersHeld}, Terminating},
        {{Terminate}, Terminated}}},
      {InQueryBound,
       {{{GetNextQObj}, InQueryBound},
        {{EndQuery}, SignedOnBound},
        {{TerminateBuffersHeld}, Terminating},
        {{Terminate}, Terminated}}},
      {Terminating, {{{TerminateBuffersHeld}, Terminating}, {{Terminate}, Terminated}}},
      {Terminated, {}},
  };
  return rows;
}

// Anchors and the thread mode outlive a single test, so this fixture clears both after each one.
struct AnchorCase : ::testing::Test {
  void TearDown() override {
    // Tries handles 1 to 15 and ignores the codes, since most of them were never created. An
    // anchor left behind would make the next single-threaded anCreateAnchor answer 2041 and would
    // shift the handle numbers another test expects.
    for (vltHandle_t h = 1; h < 16; ++h) anDeleteAnchor(h);
    psSetThreadMode(0);
  }
};

// Runs each row against events 0 to 45 and compares both the return code and the pending state. A
// move is only proposed by anRunStateMachine: pendingState takes the target while state stays as
// it was.
TEST_F(AnchorCase, EveryCellOfStatesByEventsIsThePartsTable) {
  psSetThreadMode(0);
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anCreateAnchor(&a), 0);
  int cells = 0;
  for (const Row& row : expectedTable()) {
    // Flattens the row to one entry per event, so that {BindMC, DeleteObj} to InTxnBound becomes
    // two entries. An event listed twice in a row would silently keep its last target.
    std::map<int, int> next;
    for (const auto& [events, to] : row.moves)
      for (int e : events) next[e] = to;
    // The range goes past the last named event, 41, and covers the unnamed numbers too, so these
    // must be refused in every state.
    for (int event = 0; event <= 45; ++event) {
      a->dsData->state = static_cast<uint16_t>(row.state);
      // Cleared for every cell, because an accepted event leaves its target here and the next
      // refused event is checked to leave it at 0.
      a->dsData->pendingState = 0;
      int16_t rc = anRunStateMachine(a, static_cast<int16_t>(event));
      auto it = next.find(event);
      if (it == next.end()) {
        EXPECT_EQ(rc, 2041) << "state " << row.state << " event " << event;
        EXPECT_EQ(a->dsData->pendingState, 0) << "state " << row.state << " event " << event;
      } else {
        EXPECT_EQ(rc, 0) << "state " << row.state << " event " << event;
        EXPECT_EQ(a->dsData->pendingState, it->second) << "state " << row.state << " event " << event;
        EXPECT_EQ(a->dsData->state, row.state) << "the current state waits for the finish";
      }
      ++cells;
    }
  }
  // 15 rows by 46 events make 690 cells; a row dropped from the table fails here instead of going
  // untested.
  EXPECT_EQ(cells, 15 * 46);
  // A state number outside the table has no rows either.
  a->dsData->state = 13;
  EXPECT_EQ(anRunStateMachine(a, BeginTxn), 2041);
}

// A move takes two calls: the run records InTxn as pending, the finish makes it current. A second
// finish has nothing pending and answers 115.
TEST_F(AnchorCase, FinishMakesThePendingStateCurrentOnce) {
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anCreateAnchor(&a), 0);
  EXPECT_EQ(a->dsData->state, SignedOn);
  ASSERT_EQ(anRunStateMachine(a, BeginTxn), 0);
  EXPECT_EQ(anFinishStateMachine(a), 0);
  EXPECT_EQ(a->dsData->state, InTxn);
  EXPECT_EQ(anFinishStateMachine(a), 115);
  EXPECT_EQ(anRunStateMachine(a, SendObj), 2041) << "SendObj waits for BindMC";
  EXPECT_EQ(anRunStateMachine(nullptr, BeginTxn), 109);
  EXPECT_EQ(anFinishStateMachine(nullptr), 109);
}

// Needs the multithreaded mode, as the other mode allows one handle only. A new number is one
// above the last anchor's, not the lowest free one: with 1 and 2 present, deleting 2 gives 2
// again, but deleting 1 leaves 2 as the last, so the next is 3.
TEST_F(AnchorCase, HandleNumbersFollowTheLastAnchor) {
  psSetThreadMode(1);
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anCreateAnchor(&a), 0);
  EXPECT_EQ(a->handle, 1u);
  ASSERT_EQ(anCreateAnchor(&a), 0);
  EXPECT_EQ(a->handle, 2u);
  ASSERT_EQ(anDeleteAnchor(2), 0);
  ASSERT_EQ(anCreateAnchor(&a), 0);
  EXPECT_EQ(a->handle, 2u) << "the newest number is given out again";
  ASSERT_EQ(anDeleteAnchor(1), 0);
  ASSERT_EQ(anCreateAnchor(&a), 0);
  EXPECT_EQ(a->handle, 3u);
  EXPECT_EQ(anFindAnchor(1, &a), 2014);
  EXPECT_EQ(anDeleteAnchor(1), 2014);
  S_DSANCHOR* found = nullptr;
  ASSERT_EQ(anFindAnchor(3, &found), 0);
  found->eyeCatcher = 0x12345678;
  EXPECT_EQ(anFindAnchor(3, &found), 2014) << "a damaged anchor is not found";
  // Writing through found relies on the failed search above having left the pointer alone. The
  // mark is put back before TearDown deletes the handle.
  found->eyeCatcher = 0x22222222;
}

TEST_F(AnchorCase, SingleThreadedCallerHasOneHandle) {
  psSetThreadMode(0);
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anCreateAnchor(&a), 0);
  EXPECT_EQ(anCreateAnchor(&a), 2041);
  // The refused second create leaves the first anchor in the list.
  EXPECT_FALSE(anListEmpty());
}

TEST_F(AnchorCase, TheSecretsOfAHandleAreWipedBeforeTheyAreFreed) {
  DSDATA d{};
  // The zeroed allocation gives the loop below defined bytes to read beyond the end of the copied
  // string.
  d.password = static_cast<char*>(calloc(1, 65));
  strcpy(d.password, "NODEPASSWORD");
  strcpy(d.encryptionKey, "KEYTEXT");
  strcpy(d.generatedKey, "GENERATEDKEY");
  // Kept apart so the test can tell that the wipe neither replaced nor cleared the pointer, and
  // can still free the memory.
  char* password = d.password;
  apiWipeSessionSecrets(&d);
  EXPECT_EQ(d.password, password) << "the caller frees it";
  for (int i = 0; i < 65; ++i) EXPECT_EQ(password[i], 0);
  for (char c : d.encryptionKey) EXPECT_EQ(c, 0);
  for (char c : d.generatedKey) EXPECT_EQ(c, 0);
  free(password);
}

// Outside the fixture, so it sets the thread mode back itself. The buffers are stack arrays and
// the verb is null: a slot is matched by its number together with the data pointer, and both must
// fit.
TEST(BufferSlots, HandlesRunFromOneAndAWrongPointerChangesNothing) {
  psSetThreadMode(1);
  int16_t rc = -1;
  SESSBUFFARRAY* array = new_sbArray(2, &rc);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(rc, 0);
  char one[4], two[4], other[4];
  EXPECT_EQ(sbCreateBlock(array, nullptr, one, 4), 1);
  EXPECT_EQ(sbCreateBlock(array, nullptr, two, 4), 2);
  EXPECT_EQ(sbFindBlock(array, 0, nullptr), nullptr);
  // numSlots is already one past the last usable handle, and 0 is never a handle, which lets
  // sbCreateBlock return 0 for failure.
  EXPECT_EQ(sbFindBlock(array, array->numSlots, nullptr), nullptr);
  EXPECT_NE(sbFindBlock(array, 1, one), nullptr);
  EXPECT_EQ(sbFindBlock(array, 1, two), nullptr);
  EXPECT_EQ(sbRemoveBlock(array, 1, other), 2045);
  EXPECT_EQ(sbRemoveBlock(array, 0, nullptr), 2045);
  EXPECT_EQ(sbRemoveBlock(array, 3, nullptr), 2045);
  // Both slots are still taken after the three refused removals.
  EXPECT_EQ(array->numFree, 0);
  EXPECT_EQ(sbRemoveBlock(array, 1, one), 0);
  EXPECT_EQ(sbRemoveBlock(array, 1, one), 2045) << "a slot is released once";
  // The released number 1 is handed out again while 2 is still held.
  EXPECT_EQ(sbCreateBlock(array, nullptr, other, 4), 1);
  delete_sbArray(array);
  psSetThreadMode(0);
}

// With the only slot taken, the create returns handle 0 and puts the reason, 2045, in the optional
// last argument. kvdRequestBuffer and kvdGetBufferData depend on this pair to report a failed
// create.
TEST(BufferSlots, SingleThreadedFullArrayAnswersAtOnce) {
  psSetThreadMode(0);
  SESSBUFFARRAY* array = new_sbArray(1, nullptr);
  ASSERT_NE(array, nullptr);
  char one[4];
  EXPECT_EQ(sbCreateBlock(array, nullptr, one, 4), 1);
  int16_t rc = 0;
  EXPECT_EQ(sbCreateBlock(array, nullptr, one, 4, &rc), 0);
  EXPECT_EQ(rc, 2045);
  delete_sbArray(array);
}

TEST(Conversions, DatesKeepTheirFieldsAndTheYearsByteOrder) {
  // The wire year is two bytes, high byte first: 0x07 * 256 + 0xEA = 1792 + 234 = 2026.
  nfDate wire = {{0x07, 0xEA}, 12, 29, 14, 30, 59};
  vltDate api{};
  Date2VltDate(&api, &wire);
  EXPECT_EQ(api.year, 2026);
  EXPECT_EQ(api.month, 12);
  EXPECT_EQ(api.day, 29);
  EXPECT_EQ(api.hour, 14);
  EXPECT_EQ(api.minute, 30);
  EXPECT_EQ(api.second, 59);
  nfDate back{};
  VltDate2Date(&back, &api);
  EXPECT_EQ(memcmp(&back, &wire, sizeof wire), 0);
}

TEST(Conversions, ObjectNameOfNothingIsAllZeros) {
  kvdObjName out;
  // Filled with a nonzero pattern first, so the comparison proves that the null source clears
  // every byte of the output even though the call answers 109.
  memset(&out, 0xAB, sizeof out);
  EXPECT_EQ(objName2kvdObjName(&out, nullptr), 109);
  kvdObjName zeros;
  memset(&zeros, 0, sizeof zeros);
  EXPECT_EQ(memcmp(&out, &zeros, sizeof out), 0);
  S_vltObjName in{};
  strcpy(in.fs, "/fs");
  strcpy(in.ll, "/file");
  in.objType = 1;
  ASSERT_EQ(objName2kvdObjName(&out, &in), 0);
  EXPECT_STREQ(out.fs, "/fs");
  // in.hl was never set, so an empty field must come through as an empty string.
  EXPECT_STREQ(out.hl, "");
  EXPECT_STREQ(out.ll, "/file");
  EXPECT_EQ(out.objType, 1);
  S_vltObjName round{};
  ASSERT_EQ(kvdObjName2objName(&round, &out), 0);
  EXPECT_STREQ(round.ll, "/file");
}

// Bits count from the high end of each byte. Bit 37 is in byte 4 (37 / 8) with mask 0x80 >> 5 =
// 0x04; 36 and 39 share that byte as 0x08 and 0x01.
void setFuncBit(Sess_o& sess, unsigned bit) { sess.serverFuncMap[bit / 8] |= 0x80 >> (bit % 8); }

TEST(Conversions, TransparentObjectSetNeedsBit37AndOneOf36Or39) {
  struct Case {
    std::vector<unsigned> bits;
    int expected;
  };
  // Bit 37 alone fails, and 36 with 39 fails without it; either of the two next to 37 is enough.
  const Case cases[] = {{{}, 0}, {{37}, 0}, {{37, 36}, 1}, {{37, 39}, 1}, {{36, 39}, 0}};
  for (const Case& c : cases) {
    // A new session for each case, so bits set for one case don't carry into the next.
    Sess_o sess;
    for (unsigned b : c.bits) setFuncBit(sess, b);
    EXPECT_EQ(isValidTransparentOBjSet(&sess), c.expected) << c.bits.size();
  }
  EXPECT_EQ(isValidTransparentOBjSet(nullptr), 0);
}

}  // namespace
