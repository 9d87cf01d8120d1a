// The session's open state as its stand-in keeps it: what OpenSess and
// sessClose answer before, after and without a way to open.
#include "common/comm/session.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

int openFails(Sess_o*) { return 53; }
int openSignsOn(Sess_o*) { return 0; }

TEST(SessionOpenState, ACloseSucceedsOnlyAfterAGoodOpen) {
  using Hook = int (*)(Sess_o*);
  const struct {
    const char* what;
    Hook hook;
    int open;        // OpenSess
    int firstClose;  // sessClose after it
  } cases[] = {
      {"no way to open", nullptr, 136, 136},
      {"an open that fails", openFails, 53, 53},
      {"an open that signs on", openSignsOn, 0, 0},
  };
  for (const auto& c : cases) {
    Sess_o sess;
    sess.openHook = c.hook;
    EXPECT_EQ(OpenSess(&sess), c.open) << c.what;
    EXPECT_EQ(sess.sessClose(), c.firstClose) << c.what;
    EXPECT_EQ(sess.sessClose(), c.firstClose) << c.what << ", closed again";
  }
}

TEST(SessionOpenState, ACloseAnswersTheLastOpen) {
  Sess_o sess;
  EXPECT_EQ(sess.sessClose(), 136);  // constructed, never opened
  sess.openHook = openSignsOn;
  ASSERT_EQ(OpenSess(&sess), 0);
  sess.openHook = openFails;
  EXPECT_EQ(OpenSess(&sess), 53);   // the reconnect failed: the session is not open
  EXPECT_EQ(sess.sessClose(), 53);
  sess.openHook = openSignsOn;
  ASSERT_EQ(OpenSess(&sess), 0);
  EXPECT_EQ(sess.sessClose(), 0);
  EXPECT_EQ(OpenSess(nullptr), 109);
}

TEST(SessionOpenState, TheVerifierUpdateWithoutItsVerbFailsLikeTheOpen) {
  Sess_o sess;
  unsigned char verifier[4] = {1, 2, 3, 4};
  EXPECT_EQ(cuSendVerUpdVerb(&sess, verifier, 4, verifier, 4), 136);
  EXPECT_EQ(cuSendVerUpdVerb(nullptr, verifier, 4, verifier, 4), 136);
}

}  // namespace

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/session_table.h"
#include "common/options/client_options.h"

namespace {

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

TEST(SessionAttributes, AFreshSessionHasTheTabledDefaults) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  const struct {
    uint8_t attribute;
    uint8_t value;
  } bytes[] = {{19, 4}, {22, 2}, {53, 1}, {56, 1}, {62, 2}, {4, 0}, {31, 0}, {61, 0}, {86, 0}};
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
  sess->sessSetBool(74, 1);
  EXPECT_STREQ(sess->sessGetString(5), "TARGET");
  EXPECT_STREQ(sess->sessGetString(38), "TARGET");
  EXPECT_STREQ(sess->sessGetString(76), "NODEA");
  sess->sessSetBool(74, 0);
  EXPECT_STREQ(sess->sessGetString(5), "NODEA");
  // A null value leaves the old one; fixed fields never overflow.
  sess->sessSetString(5, nullptr);
  EXPECT_STREQ(sess->sessGetString(5), "NODEA");
  sess->sessSetString(35, std::string(40, 'P').c_str());
  EXPECT_EQ(std::string(sess->sessGetString(35)), std::string(16, 'P'));
}

TEST(SessionAttributes, UnknownNumbersReadAsEmpty) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint8(200, 9);
  EXPECT_EQ(sess->sessGetUint8(200), 0);
  EXPECT_STREQ(sess->sessGetString(200), "");
  EXPECT_EQ(sess->sessGetVoid(3), nullptr);
  nfDate date = sess->sessGetDate(3);
  EXPECT_EQ(date.year[0] | date.year[1] | date.mon | date.day, 0);
}

TEST(SessionEventVector, OnlyA125ByteVectorEnablesEvents) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  ASSERT_NE(sess, nullptr);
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
  sess->sessSetEventVector(full.data(), 124);
  for (int event = 14000; event < 15000; event++)
    ASSERT_EQ(sess->sessTestEventVector(event), 0) << event;
}

TEST(SessionTable, AFullTableFailsConstruction) {
  // Placeholders fill the free slots: a real session owns 1 MiB.
  static char marker;
  Sess_o* placeholder = reinterpret_cast<Sess_o*>(&marker);
  std::vector<int> filled;
  psMutexLock(&sessGlobalMutex, 1);
  for (int i = 0; i < kSessTableSlots; i++) {
    if (globalSessionArray[i] == nullptr) {
      globalSessionArray[i] = placeholder;
      filled.push_back(i);
    }
  }
  // One slot left.
  globalSessionArray[filled.back()] = nullptr;
  psMutexUnlock(&sessGlobalMutex);

  int before = getnumServerSessions();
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
  // (the sanitizer sees a second destruction) and leaves the table.
  int grantedRounds = 0;
  for (int round = 0; round < 200; round++) {
    Sess_o* sess = new_SessionObject(nullptr, 1);
    ASSERT_NE(sess, nullptr);
    std::atomic<bool> go{false};
    int shareRc = 1;
    std::thread sharer([&] {
      while (!go.load()) std::this_thread::yield();
      shareRc = sess->sessRequestToShare();
      if (shareRc == 0) {
        Sess_o* mine = sess;
        delete_SessionObject(mine);
      }
    });
    Sess_o* owner = sess;
    go = true;
    delete_SessionObject(owner);
    sharer.join();
    EXPECT_EQ(owner, nullptr);
    EXPECT_TRUE(shareRc == 0 || shareRc == -1) << shareRc;
    if (shareRc == 0) grantedRounds++;
    bool present = false;
    psMutexLock(&sessGlobalMutex, 1);
    for (Sess_o* slot : globalSessionArray) present = present || slot == sess;
    psMutexUnlock(&sessGlobalMutex);
    EXPECT_FALSE(present);
  }
  RecordProperty("grantedRounds", grantedRounds);
}

}  // namespace
