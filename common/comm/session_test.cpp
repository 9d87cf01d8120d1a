// The session object: its attributes and defaults, its life cycle over a
// communication method in memory, its place in the session table.
#include "common/comm/session.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/comm/logon.h"
#include "common/comm/session_test_support.h"

namespace {

using session_test::wire;

// Ends a session through delete_SessionObject, so that a share held elsewhere still counts. The
// call may null the pointer it is given, which here is only the parameter's own copy.
struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

// Replacements for the negotiation hook; 53 is the code that OpenSess has to hand back unchanged
// when negotiation fails.
int negotiateFails(Sess_o*) { return 53; }
int negotiateSignsOn(Sess_o*) { return 0; }

// A whole SignOff verb: the two-byte length 4, high byte first and counting the header itself,
// then the code 0x14 and the magic 0xA5.
const std::vector<uint8_t> kSignOff = {0x00, 0x04, 0x14, 0xA5};

// Brings a session to the state by legal steps over the fake wire.
void reach(Sess_o* sess, sessStateType state) {
  // The wire is shared by the cases, so bytes, counters and return codes left by an earlier one
  // are dropped before anything else happens.
  wire() = session_test::FakeWire{};
  if (state == sUninit) return;
  if (state == sTRANSERR) {
    sess->sessOpen();  // illegal in sUninit
    return;
  }
  ASSERT_EQ(session_test::initOverFakeWire(sess), 0);
  if (state == sInit) return;
  ASSERT_EQ(sess->sessOpen(), 0);
  // A successful sessOpen already ends in sSignedOn, so sOpened has to be written straight into
  // attribute 32, which holds the state.
  if (state == sOpened) sess->sessSetUint8(32, sOpened);
}

// Runs each of the seven operations from each of the five states, 35 cells in all. Each cell gets
// its own session, because an illegal call leaves sTRANSERR behind and would spoil the next one.
TEST(SessionLifeCycle, EveryCellOfTheTransitionTable) {
  using Op = int (*)(Sess_o*);
  const struct {
    const char* name;
    Op op;
    // The index is the starting state. For sessClose the fourth entry is sInit, so a close from
    // sSignedOn must answer 0 and end in sInit; its fifth is sTRANSERR, so a close in the error
    // state must answer 136 and stay there.
    sessStateType after[kSessStates];  // from sUninit .. sTRANSERR; sTRANSERR: 136
  } rows[] = {
      {"sessInit", [](Sess_o* s) {
         // For sUninit and sTRANSERR reach returns without choosing a method, so one is set here
         // before the two inits that have to succeed.
         s->sessSetUint16(26, kCommMethodTcpIp);
         return s->sessInit();
       },
       {sInit, sTRANSERR, sTRANSERR, sTRANSERR, sInit}},
      {"sessOpen", [](Sess_o* s) { return s->sessOpen(); },
       {sTRANSERR, sSignedOn, sTRANSERR, sTRANSERR, sTRANSERR}},
      {"sessSendVerb", [](Sess_o* s) {
         uint8_t ping[4] = {0x00, 0x04, 0x1D, 0xA5};
         return s->sessSendVerb(ping);
       },
       {sTRANSERR, sInit, sOpened, sSignedOn, sTRANSERR}},
      {"sessFlushVerb", [](Sess_o* s) { return s->sessFlushVerb(); },
       {sTRANSERR, sInit, sOpened, sSignedOn, sTRANSERR}},
      {"sessRecvVerb", [](Sess_o* s) {
         // reach starts from an empty wire, so a whole four-byte verb is supplied here; without it
         // a legal receive would have nothing to read.
         wire().input = {0x00, 0x04, 0x1D, 0xA5};
         uint8_t* verb = nullptr;
         return s->sessRecvVerb(&verb);
       },
       {sTRANSERR, sInit, sOpened, sSignedOn, sTRANSERR}},
      {"sessClose", [](Sess_o* s) { return s->sessClose(); },
       {sUninit, sInit, sInit, sInit, sTRANSERR}},
      {"sessTerminate", [](Sess_o* s) { return s->sessTerminate(); },
       {sUninit, sUninit, sTRANSERR, sTRANSERR, sTRANSERR}},
  };
  for (const auto& row : rows) {
    for (int from = sUninit; from <= sTRANSERR; from++) {
      SessionPtr sess(new_SessionObject(nullptr, 0));
      ASSERT_NE(sess, nullptr);
      reach(sess.get(), static_cast<sessStateType>(from));
      ASSERT_EQ(sess->sessGetState(), from) << row.name;
      int rc = row.op(sess.get());
      sessStateType expected = row.after[from];
      EXPECT_EQ(sess->sessGetState(), expected) << row.name << " from " << sessStateNames[from];
      // No legal step in the table ends in sTRANSERR, so that one value can also stand for the
      // return code 136. The only way out of sTRANSERR is the sessInit row, which expects sInit
      // and 0.
      EXPECT_EQ(rc, expected == sTRANSERR ? 136 : 0) << row.name << " from " << sessStateNames[from];
    }
  }
}

TEST(SessionLifeCycle, OpenInUninitIsIllegalUntilTheNextInit) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(sess->sessOpen(), 136);
  EXPECT_EQ(sess->sessGetState(), sTRANSERR);
  EXPECT_EQ(sess->sessClose(), 136);
  EXPECT_EQ(sess->sessGetState(), sTRANSERR);
  // The refused close above changed nothing; a new init is what makes the session usable again
  // after an illegal call.
  ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
  EXPECT_EQ(sess->sessGetState(), sInit);
  // An init alone makes no connection; that is left to sessOpen.
  EXPECT_EQ(wire().opens, 0);
}

TEST(SessionLifeCycle, AMethodThatCannotLoadLeavesTheStateAndSetsTheAbortFlag) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint16(26, 2);  // named pipes: not a method of this platform
  EXPECT_EQ(sess->sessInit(), 156);
  // A method that fails to load is not an illegal call: the session stays in sUninit instead of
  // going to sTRANSERR, and the abort flag, attribute 31, is what records the failure.
  EXPECT_EQ(sess->sessGetState(), sUninit);
  EXPECT_EQ(sess->sessGetUint8(31), 1);
}

TEST(SessionLifeCycle, AFailedOpenClosesAndAnswersItsCode) {
  SessionPtr sess(new_SessionObject(nullptr, 1));
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
  wire().openRc = -50;
  EXPECT_EQ(sess->sessOpen(), -50);
  // A transport failure falls back to sInit, from where sessOpen is legal again without another
  // init. Only a call that the state forbids leads to sTRANSERR.
  EXPECT_EQ(sess->sessGetState(), sInit);
  EXPECT_TRUE(wire().output.empty());  // nothing was open: no SignOff
}

// The SignOff needs both a server session and a clear abort flag. The transport is closed in all
// three cases, so the SignOff bytes are the only difference on the wire.
TEST(SessionClose, ASignedOnServerSessionSendsOneSignOff) {
  const struct {
    const char* what;
    int serverSession;
    uint8_t abortFlag;
    std::vector<uint8_t> sent;
  } cases[] = {
      {"server session", 1, 0, kSignOff},
      {"server session after an abort", 1, 1, {}},
      {"session to another client", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SessionPtr sess(new_SessionObject(nullptr, c.serverSession));
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
    ASSERT_EQ(sess->sessOpen(), 0);
    EXPECT_EQ(sess->sessGetState(), sSignedOn);
    sess->sessSetUint8(31, c.abortFlag);
    EXPECT_EQ(sess->sessClose(), 0) << c.what;
    EXPECT_EQ(wire().output, c.sent) << c.what;
    EXPECT_EQ(wire().closes, 1) << c.what;
    // The flag must still be as the caller set it when the transport closes; sending the SignOff
    // does not change it.
    EXPECT_EQ(wire().abortAtClose, c.abortFlag) << c.what;
    EXPECT_EQ(sess->sessGetState(), sInit) << c.what;
    // Closed already: a second close touches nothing.
    EXPECT_EQ(sess->sessClose(), 0) << c.what;
    EXPECT_EQ(wire().output, c.sent) << c.what;
    EXPECT_EQ(wire().closes, 1) << c.what;
  }
}

TEST(SessionClose, AFailingCloseSetsTheAbortFlag) {
  SessionPtr sess(new_SessionObject(nullptr, 1));
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
  ASSERT_EQ(sess->sessOpen(), 0);
  wire().closeRc = -55;
  EXPECT_EQ(sess->sessClose(), -55);
  EXPECT_EQ(sess->sessGetUint8(31), 1);
  // The SignOff goes out before the transport is closed, so it has been sent in full even though
  // the close then fails.
  EXPECT_EQ(wire().output, kSignOff);
  EXPECT_EQ(wire().closes, 1);
}

TEST(SessionClose, ASignOffThatCannotGoClosesOnceAndReportsTheClose) {
  SessionPtr sess(new_SessionObject(nullptr, 1));
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
  ASSERT_EQ(sess->sessOpen(), 0);
  // Two different codes show which failure is reported: the -50 of the SignOff write is dropped
  // and the -55 of the close is returned. The failed write must not keep the transport from being
  // closed, nor cause a second close.
  wire().writeRc = -50;
  wire().closeRc = -55;
  EXPECT_EQ(sess->sessClose(), -55);
  EXPECT_EQ(sess->sessGetUint8(31), 1);
  EXPECT_EQ(wire().closes, 1);
  EXPECT_EQ(wire().abortAtClose, 1);  // the broken connection closes abortively
}

TEST(SessionOpen, OpenSessNegotiatesAfterTheTransportOpened) {
  const struct {
    const char* what;
    int (*hook)(Sess_o*);
    // negotiated tells whether the state ends as sSignedOn, not whether the hook ran or succeeded.
    // It is 1 with no hook and also when the hook answers 53, since sessOpen has set the state by
    // then; only a failed transport gives 0.
    int openRc, rc, negotiated;
  } cases[] = {
      {"negotiation succeeds", negotiateSignsOn, 0, 0, 1},
      {"negotiation fails", negotiateFails, 0, 53, 1},
      {"no negotiation hook", nullptr, 0, 0, 1},
      {"the transport fails", negotiateSignsOn, -50, -50, 0},
  };
  for (const auto& c : cases) {
    SessionPtr sess(new_SessionObject(nullptr, 0));
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
    // Takes the place of the NegotiateSession that a new session carries, so no real sign-on runs
    // over the fake wire. With a null hook OpenSess skips the step and answers 0.
    sess->negotiateHook = c.hook;
    sess->sessSetString(8, "");
    wire().openRc = c.openRc;
    EXPECT_EQ(OpenSess(sess.get()), c.rc) << c.what;
    EXPECT_EQ(sess->sessGetState() == sSignedOn, c.negotiated == 1) << c.what;
  }
  // A null session is answered with a code of its own, 109, and not with the 136 of an illegal
  // state.
  EXPECT_EQ(OpenSess(nullptr), 109);
}

// A new session has working functions in all five hooks, so a caller that wants other behaviour
// must replace them after construction and before OpenSess, as the test above does with
// negotiateHook.
TEST(SessionOpen, AFreshSessionSignsOnThroughTheDefaultHooks) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(sess->negotiateHook, NegotiateSession);
  EXPECT_EQ(sess->getPasswordHook, GetPassword);
  EXPECT_EQ(sess->encryptHook, scPswdEncrypt);
  EXPECT_EQ(sess->decryptHook, scPswdDecrypt);
  EXPECT_EQ(sess->passwordExpiredHook, PasswordExpiredGenerate);
}

}  // namespace

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/session_table.h"
#include "common/options/client_options.h"
#include "common/platform/threads.h"

namespace {


TEST(SessionAttributes, AFreshSessionHasTheTabledDefaults) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  const struct {
    uint8_t attribute;
    uint8_t value;
  } bytes[] = {{19, 4}, {22, 2}, {53, 1}, {56, 1}, {62, 2}, {4, 0}, {31, 0}, {61, 0}, {86, 0}};
  // The cast makes a failure print the attribute as a number; a uint8_t would be streamed as a
  // character.
  for (const auto& c : bytes) EXPECT_EQ(sess->sessGetUint8(c.attribute), c.value) << int(c.attribute);
  EXPECT_STREQ(sess->sessGetString(7), "SUN SOLARIS");
  EXPECT_STREQ(sess->sessGetString(5), "");
  EXPECT_STREQ(sess->sessGetString(75), "");
  EXPECT_EQ(sess->sessGetState(), sUninit);
  EXPECT_EQ(sess->sessGetBool(73), 0);
  EXPECT_EQ(sess->sessGetVoid(71), nullptr);
}

TEST(SessionAttributes, TheOptionsGiveThePathAndTheAsNode) {
  clientOptions options(CLBackup);
  options.enableLanFree = 1;
  snprintf(options.asNodeName, sizeof options.asNodeName, "%s", "PROXYNODE");
  // Both options are filled in before construction, which is where the session picks them up. The
  // LAN-free switch becomes path 1 in attribute 61, and the as-node name also raises 73, the mark
  // of a proxy request still to be made.
  SessionPtr sess(new_SessionObject(&options, 0));
  ASSERT_NE(sess, nullptr);
  EXPECT_EQ(sess->sessGetUint8(61), 1);
  EXPECT_STREQ(sess->sessGetString(75), "PROXYNODE");
  EXPECT_EQ(sess->sessGetBool(73), 1);
}

TEST(SessionAttributes, TheAsNodeNameRules) {
  const struct {
    const char* what;
    int proxyActive;
    const char* value;
    const char* stored;
    // Expected value of attribute 73. It is raised when the session has to change the node it acts
    // for: to another node, or back to its own while a proxy is active. NODEA with no proxy active
    // is no change, so the name is stored empty and the result is 0.
    int pending;
  } cases[] = {
      {"another node", 0, "OTHER", "OTHER", 1},
      {"the node itself", 0, "NODEA", "", 0},
      {"the node itself while the proxy is active", 1, "NODEA", "", 1},
      {"empty", 0, "", "", 0},
      {"empty while the proxy is active", 1, "", "", 1},
  };
  for (const auto& c : cases) {
    SessionPtr sess(new_SessionObject(nullptr, 0));
    ASSERT_NE(sess, nullptr);
    sess->sessSetString(5, "NODEA");
    // Differs from NODEA, so it leaves both a stored name and a raised 73 behind. The cases that
    // expect an empty name or 0 therefore prove that the second write clears them.
    sess->sessSetString(75, "STALE");
    sess->sessSetBool(74, c.proxyActive);
    sess->sessSetString(75, c.value);
    EXPECT_STREQ(sess->sessGetString(75), c.stored) << c.what;
    EXPECT_EQ(sess->sessGetBool(73), c.pending) << c.what;
  }
}

TEST(SessionAttributes, WhileTheProxyIsActiveTheNodeReadsAsTheAsNode) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  sess->sessSetString(5, "NODEA");  // writes 38 as well
  sess->sessSetString(8, "root");   // writes 39 as well
  sess->sessSetString(75, "TARGET");
  EXPECT_STREQ(sess->sessGetString(38), "NODEA");
  EXPECT_STREQ(sess->sessGetString(39), "root");
  // Attribute 74 changes what is read, not what is stored: 5 and 38 now answer the as-node and 76
  // still gives the session's own node. Clearing 74 brings NODEA back without another write.
  sess->sessSetBool(74, 1);
  EXPECT_STREQ(sess->sessGetString(5), "TARGET");
  EXPECT_STREQ(sess->sessGetString(38), "TARGET");
  EXPECT_STREQ(sess->sessGetString(76), "NODEA");
  sess->sessSetBool(74, 0);
  EXPECT_STREQ(sess->sessGetString(5), "NODEA");
  // A null value leaves the old one; fixed fields never overflow.
  sess->sessSetString(5, nullptr);
  EXPECT_STREQ(sess->sessGetString(5), "NODEA");
  // Attribute 35 keeps at most 16 characters, so the other 24 of these 40 are cut off and the text
  // still ends with a null.
  sess->sessSetString(35, std::string(40, 'P').c_str());
  EXPECT_EQ(std::string(sess->sessGetString(35)), std::string(16, 'P'));
}

TEST(SessionAttributes, UnknownNumbersReadAsEmpty) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  // A write to a number that is no attribute is dropped without an error, so the read below gives
  // 0 and not 9.
  sess->sessSetUint8(200, 9);
  EXPECT_EQ(sess->sessGetUint8(200), 0);
  EXPECT_STREQ(sess->sessGetString(200), "");
  EXPECT_EQ(sess->sessGetVoid(3), nullptr);
  nfDate date = sess->sessGetDate(3);
  // The OR is 0 only when all four bytes are 0, so one check covers the whole empty date.
  EXPECT_EQ(date.year[0] | date.year[1] | date.mon | date.day, 0);
}

TEST(SessionEventVector, OnlyA125ByteVectorEnablesEvents) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  // 125 bytes of 8 bits cover the 1000 events from 14000 to 14999, the highest bit of each byte
  // first. Event 14009 has offset 9, which is byte 1 and bit 1 from the top, hence 0x40; 14999 has
  // offset 999, the lowest bit of byte 124.
  std::vector<unsigned char> vector(125, 0);
  vector[0] = 0x80;    // 14000
  vector[124] = 0x01;  // 14999
  vector[1] = 0x40;    // 14009
  sess->sessSetEventVector(vector.data(), 125);
  EXPECT_EQ(sess->sessTestEventVector(14000), 1);
  EXPECT_EQ(sess->sessTestEventVector(14999), 1);
  EXPECT_EQ(sess->sessTestEventVector(14009), 1);
  EXPECT_EQ(sess->sessTestEventVector(14001), 0);
  EXPECT_EQ(sess->sessTestEventVector(13999), 0);
  EXPECT_EQ(sess->sessTestEventVector(15000), 0);
  // A vector of the wrong size clears the one before.
  std::vector<unsigned char> full(126, 0xFF);
  // The length passed in decides, not the size of the buffer. With 124 the set bits are ignored
  // and the events enabled before are gone too, so a bad vector leaves no event enabled.
  sess->sessSetEventVector(full.data(), 124);
  for (int event = 14000; event < 15000; event++)
    ASSERT_EQ(sess->sessTestEventVector(event), 0) << event;
}

TEST(SessionTable, AFullTableFailsConstruction) {
  // Placeholders fill the free slots: a real session owns 1 MiB.
  static char marker;
  // This pointer only marks a slot as taken. It does not point to a session and must not be
  // followed, so the slots are emptied again before the test ends.
  Sess_o* placeholder = reinterpret_cast<Sess_o*>(&marker);
  std::vector<int> filled;
  psMutexLock(&sessGlobalMutex, 1);
  for (int i = 0; i < kSessTableSlots; i++) {
    if (globalSessionArray[i] == nullptr) {
      globalSessionArray[i] = placeholder;
      // Remembers just the slots filled here, so that the cleanup does not remove a real session
      // that was in the table before.
      filled.push_back(i);
    }
  }
  // One slot left.
  globalSessionArray[filled.back()] = nullptr;
  // Released before the constructions below, which need the table themselves to enter their
  // sessions.
  psMutexUnlock(&sessGlobalMutex);

  int before = getnumServerSessions();
  // Takes the one slot left free, so the next construction finds none and has to answer null.
  Sess_o* last = new_SessionObject(nullptr, 1);
  EXPECT_NE(last, nullptr);
  EXPECT_EQ(new_SessionObject(nullptr, 1), nullptr);
  EXPECT_EQ(getnumServerSessions(), before + 1);  // the failed one is not counted
  delete_SessionObject(last);
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(getnumServerSessions(), before);

  psMutexLock(&sessGlobalMutex, 1);
  for (int i : filled) globalSessionArray[i] = nullptr;
  psMutexUnlock(&sessGlobalMutex);
  SessionPtr again(new_SessionObject(nullptr, 0));
  EXPECT_NE(again, nullptr);
}

TEST(SessionTable, ASharedSessionOutlivesADelete) {
  Sess_o* sess = new_SessionObject(nullptr, 1);
  ASSERT_NE(sess, nullptr);
  // The session now has two holders, so it takes two deletes to end it. The first lowers the count
  // and leaves its argument alone; the second destroys the object and nulls its argument. Each
  // delete gets its own copy of the pointer so that both results can be seen.
  ASSERT_EQ(sess->sessRequestToShare(), 0);
  Sess_o* first = sess;
  delete_SessionObject(first);
  EXPECT_EQ(first, sess);  // still alive, pointer unchanged
  sess->sessSetString(34, "SERVER1");
  EXPECT_STREQ(sess->sessGetString(34), "SERVER1");
  Sess_o* second = sess;
  delete_SessionObject(second);
  EXPECT_EQ(second, nullptr);
  Sess_o* none = nullptr;
  delete_SessionObject(none);  // ignored
  Sess_o stack;                 // not made by new_SessionObject, yet in the table
  EXPECT_EQ(stack.sessRequestToShare(), 0);
}

TEST(SessionTable, SharesRaceTheLastDelete) {
  // A share either lands before the count reaches 0, and its holder's delete
  // is then the last, or finds no slot: the object is destroyed exactly once
  // (the sanitizer sees a second destruction) and leaves the table. The
  // table mutex locks only in multi-thread mode, as a threaded program runs.
  psSetThreadMode(1);
  int grantedRounds = 0;
  for (int round = 0; round < 200; round++) {
    Sess_o* sess = new_SessionObject(nullptr, 1);
    ASSERT_NE(sess, nullptr);
    std::atomic<bool> go{false};
    // Neither a grant (0) nor a refusal (-1), so a share request that never ran would fail the
    // check after the join.
    int shareRc = 1;
    std::thread sharer([&] {
      while (!go.load()) std::this_thread::yield();
      shareRc = sess->sessRequestToShare();
      if (shareRc == 0) {
        // A copy, because the delete may null its argument while the other thread and the table
        // check below still read sess.
        Sess_o* mine = sess;
        delete_SessionObject(mine);
      }
    });
    Sess_o* owner = sess;
    // Lets the sharer go just before the owner's delete, so that the two calls can meet in either
    // order. Both orders are legal, and the checks below accept both.
    go = true;
    delete_SessionObject(owner);
    sharer.join();
    EXPECT_TRUE(shareRc == 0 || shareRc == -1) << shareRc;
    // Without a share the owner's delete was the last; with one, either
    // delete may be (a session never destroyed is a leak the sanitizer reports).
    if (shareRc != 0) {
      EXPECT_EQ(owner, nullptr);
    }
    if (shareRc == 0) grantedRounds++;
    bool present = false;
    psMutexLock(&sessGlobalMutex, 1);
    // The session is destroyed by now, so its address is only compared with the slots and never
    // followed.
    for (Sess_o* slot : globalSessionArray) present = present || slot == sess;
    psMutexUnlock(&sessGlobalMutex);
    EXPECT_FALSE(present);
  }
  // How many shares are granted depends on thread timing, so the number is recorded and not
  // asserted.
  RecordProperty("grantedRounds", grantedRounds);
  psSetThreadMode(0);
}

}  // namespace

namespace {

TEST(SessionFill, SignOnAndProxyAnswersLandInTheirAttributes) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  // Different values for each argument make a swapped pair visible. 300 does not fit in a byte,
  // which shows that attribute 25 keeps all 16 bits.
  sess->sessFillSCBsignon(1, 2, 3, 4, 5, 6, 7, 300);
  const std::pair<uint8_t, uint8_t> signOn[] = {{21, 1}, {20, 2}, {11, 3}, {13, 4},
                                                {14, 5}, {15, 6}, {16, 7}};
  for (auto [attribute, value] : signOn) EXPECT_EQ(sess->sessGetUint8(attribute), value) << int(attribute);
  EXPECT_EQ(sess->sessGetUint16(25), 300);
  sess->sessFillSCBsignonE(600, 1);
  EXPECT_EQ(sess->sessGetUint32(42), 600u);
  EXPECT_EQ(sess->sessGetUint8(60), 1);
  // The proxy answer overwrites part of what the sign-on stored: attribute 20 goes from 2 to 9, 25
  // from 300 to 40 and 60 from 1 to 2.
  sess->sessFillSCBproxyResp(9, 8, 7, 6, 5, 40, 2, 1, 999, 2);
  const std::pair<uint8_t, uint8_t> proxy[] = {{20, 9}, {11, 8}, {13, 7}, {14, 6},
                                               {15, 5}, {60, 2}, {62, 1}};
  for (auto [attribute, value] : proxy) EXPECT_EQ(sess->sessGetUint8(attribute), value) << int(attribute);
  EXPECT_EQ(sess->sessGetUint16(25), 40);
  EXPECT_EQ(sess->sessGetUint16(65), 999);
  sess->sessFillSCBadmin('*', '?', 1);
  EXPECT_EQ(sess->sessGetChar(1), '*');
  EXPECT_EQ(sess->sessGetChar(2), '?');
  EXPECT_EQ(sess->sessGetUint8(12), 1);
}

TEST(SessionFill, StartUpKeepsTheInProcessMethod) {
  const struct {
    // Method numbers for attribute 26. With 0 before, the given one is taken; 5, the in-process
    // method, stays although 1 is given. The other start-up values are stored in all three cases.
    uint16_t before, given, after;
    const char* address;
  } cases[] = {{0, 1, 1, "srv.example"}, {0, 6, 6, "::1"}, {5, 1, 5, "srv.example"}};
  for (const auto& c : cases) {
    SessionPtr sess(new_SessionObject(nullptr, 0));
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint16(26, c.before);
    sess->sessFillSCBstartUp(c.address, 1500, "NODEB", c.given, 1, "AMENG");
    EXPECT_EQ(sess->sessGetUint16(26), c.after);
    EXPECT_STREQ(sess->sessGetString(9), c.address);
    EXPECT_STREQ(sess->sessGetString(5), "NODEB");
    EXPECT_STREQ(sess->sessGetString(6), "AMENG");
    EXPECT_EQ(sess->sessGetBool(40), 1);
  }
}

TEST(SessionEvents, AFlushSendsEveryCachedVerbOnceInOrder) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
  ASSERT_EQ(sess->sessOpen(), 0);
  uint8_t first[5] = {0x00, 0x05, 0x40, 0xA5, 0x01};
  uint8_t second[4] = {0x00, 0x04, 0x41, 0xA5};
  EXPECT_EQ(sess->sessCacheEvent(first), 0);
  EXPECT_EQ(sess->sessCacheEvent(second), 0);
  // The verbs go out in the order they were cached, 5 bytes and then 4, which gives the nine bytes
  // expected below.
  EXPECT_EQ(sess->sessFlushEvent(), 0);
  EXPECT_EQ(wire().output,
            (std::vector<uint8_t>{0x00, 0x05, 0x40, 0xA5, 0x01, 0x00, 0x04, 0x41, 0xA5}));
  // Cleared so that a verb sent again by the second flush would show up.
  wire().output.clear();
  EXPECT_EQ(sess->sessFlushEvent(), 0);  // emptied
  EXPECT_TRUE(wire().output.empty());
}

}  // namespace

namespace {

TEST(SessionClone, ANewSessionTakesTheIdentityAndBorrowsThePolicy) {
  SessionPtr source(new_SessionObject(nullptr, 1));
  ASSERT_NE(source, nullptr);
  source->sessSetString(5, "NODEA");
  source->sessSetString(57, "alice");
  source->sessSetPassword("secret");
  source->sessSetString(75, "TARGET");
  source->sessSetBool(74, 1);
  source->sessSetString(93, "keypw");
  source->sessSetUint16(59, 7);
  source->sessSetUint8(53, 3);
  sessCloneData* clone = source->sessExtractCloneData();
  ASSERT_NE(clone, nullptr);
  {
    SessionPtr target(new_SessionObject(nullptr, 1));
    ASSERT_NE(target, nullptr);
    // By the rules of attribute 75, TARGET counts as another node's name on this session, so the
    // copy leaves a proxy request pending in 73.
    target->sessSetString(5, "NODEA");
    target->sessCopyCloneData(clone);
    EXPECT_STREQ(target->sessGetString(57), "alice");
    // The password was set as "secret" and arrives in upper case, while the user ID and the key
    // password keep their case.
    EXPECT_STREQ(target->sessPasswordBuffer(), "SECRET");
    EXPECT_STREQ(target->sessGetString(75), "TARGET");
    EXPECT_EQ(target->sessGetBool(73), 1);  // the proxy is redone on this session
    EXPECT_EQ(target->sessGetBool(74), 0);
    EXPECT_STREQ(target->sessGetString(93), "keypw");
    EXPECT_EQ(target->sessGetUint16(59), 7);
    EXPECT_EQ(target->sessGetUint8(53), 3);
    // Both sessions now point to one policy object that the source still owns, so the source has
    // to outlive the sessions filled from its clone data. The inner block ends the target first.
    EXPECT_EQ(target->policyObject, source->policyObject);
  }  // the target's end leaves the source's policy object alone (the sanitizer sees a double free)
  EXPECT_NE(source->policyObject, nullptr);
  // Clears both passwords but neither the user ID nor the memory, so it must come after the copy,
  // and delete_sessCloneData is still needed to free the data.
  Sess_o::sessClearCloneDataPwd(clone);
  EXPECT_EQ(clone->password[0], '\0');
  EXPECT_EQ(clone->encryptKeyPassword[0], '\0');
  EXPECT_STREQ(clone->userId, "alice");
  delete_sessCloneData(clone);
}

}  // namespace
