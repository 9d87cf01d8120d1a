// Restartable restores: the diRestartEntry bytes both ways, and the
// handlers' answers that need no server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"
#include "common/verbs/verb_session_test_support.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/restart_verbs.h"
#include "programs/vltagent/restart_restore.h"
#include "programs/vltagent/scripted_session_test_support.h"

namespace {

using ic_test::VerbBytes;
using verb_test::Bytes;
using verb_test::hex;

// The bytes as upper-case hexadecimal pairs separated by spaces.
std::string show(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up give a valid index: A5 becomes digits
  // 10 and 5.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Two bytes for a character, the high one zero: "N" becomes 00 4E. This holds for ASCII text only.
Bytes ucs(const std::string& s) {
  Bytes out;
  for (char c : s) {
    out += '\0';
    out += c;
  }
  return out;
}

TEST(RestartVerbs, EntryGoesOutWithTheTableLayoutAndZeroFlags) {
  RestartEntry_t e;
  // Fields the test does not set must go out as zeros, so the structure is cleared first.
  std::memset(&e, 0, sizeof e);
  std::strcpy(e.node, "N");
  std::strcpy(e.owner, "OW");
  e.pitDate = {{0x07, 0xEA}, 2, 3, 4, 5, 6};
  e.restoreDate = {{0x07, 0xEA}, 7, 8, 9, 10, 11};
  // The flags and numbers have different values next to one another, so two swapped fields would
  // show up in the bytes.
  e.objType = 1;
  e.mountWait = 2;
  e.inclTopDir = 3;
  e.confirmReq = 4;
  e.reqMigr = 5;
  e.aclReq = 6;
  e.maxTxnByteLimit = 0x01020304;
  e.minFileSize = 0x05060708;
  e.preservePath = 7;
  e.replaceFile = 8;
  e.procSubDirs = 9;
  e.sessionNum = 0x0A0B0C0D;
  std::strcpy(e.source, "/s");
  std::strcpy(e.destination, "/d");
  uint8_t verb[256] = {};
  ASSERT_EQ(dicu::dicuPackRestartEntry(verb, e), 0);
  // The length 0x63 is 99: 85 fixed bytes and 2 + 4 + 4 + 4 bytes of text. The descriptors count
  // from the start of the texts, which puts the node at 0, the owner at 2, the source at 6 and the
  // destination at 10. Sixteen zero bytes fill the fixed part up to 85.
  Bytes want =
      hex("00 00 08 A5 00 01 31 00 00 00 00 63 00 01"  // header, 85 + 14 bytes of texts
          " 00 00 00 02 00 02 00 04 00 00"              // node, owner, confirms 0
          " 07 EA 02 03 04 05 06 07 EA 07 08 09 0A 0B"  // the two dates
          " 01 02 03 04 05 06 01 02 03 04 05 06 07 08"  // flags, limits
          " 07 08 09 0A 0B 0C 0D 00 06 00 04 00 0A 00 04"  // preservePath .. destination
          " 00 00") +                                     // cancel, restart
      Bytes(16, '\0') + ucs("N") + ucs("OW") + ucs("/s") + ucs("/d");
  // Compared as hexadecimal text so that a failure shows which bytes differ.
  EXPECT_EQ(show(Bytes(reinterpret_cast<char*>(verb), want.size())), show(want));
}

TEST(RestartVerbs, EntryFromTheGui) {
  VerbBytes v(0x13100, 85, 85);
  // The positions follow the layout of the test above: confirms at 22, session number at 55,
  // source at 59, destination at 63, and the cancel and restart flags at 67 and 68.
  v.u16(12, 1).ucs(14, "NODE").ucs(18, "bob").u16(22, 20).u8(38, 1).u32(55, 77);
  v.ucs(59, "/fs/dir/*").ucs(63, "/tmp/x/").u8(67, 1).u8(68, 1);
  Bytes verb = v.str();
  RestartEntry_t e;
  uint16_t confirms = 0;
  int cancel = 0, restart = 0;
  ASSERT_EQ(dicu::dicuUnpackRestartEntry(reinterpret_cast<const uint8_t*>(verb.data()), &e,
                                         &confirms, &cancel, &restart),
            0);
  EXPECT_STREQ(e.node, "NODE");
  EXPECT_STREQ(e.owner, "bob");
  EXPECT_STREQ(e.source, "/fs/dir/*");
  EXPECT_STREQ(e.destination, "/tmp/x/");
  EXPECT_EQ(e.sessionNum, 77u);
  EXPECT_EQ(confirms, 20);
  EXPECT_EQ(cancel, 1);
  EXPECT_EQ(restart, 1);
  // The same verb with version 2 at byte 12 is refused with 113, although all its other fields are
  // valid.
  v.u16(12, 2);
  verb = v.str();
  EXPECT_EQ(dicu::dicuUnpackRestartEntry(reinterpret_cast<const uint8_t*>(verb.data()), &e,
                                         &confirms, &cancel, &restart),
            113);
}

// Runs a handler between the two scripted peers without a reply script, for requests that are
// settled before the server is needed.
class RestartHandlers : public agent_test::ScriptedSessionCase {
 protected:
  // The handler's result; endVerb gets the GUI's diEndTxn.
  int run(diHandler_t handler, const Bytes& request) {
    EXPECT_TRUE(guiPeer.sendBytes(request));
    uint8_t* verb = nullptr;
    // The handlers read the request from the agent session, so it has to be received there first.
    EXPECT_EQ(agentSess->sessRecvVerb(&verb), 0);
    diUserData userData;
    // The handler runs on its own thread so that the test can report one that has not finished
    // within 30 seconds.
    auto call = std::async(std::launch::async,
                           [&] { return handler(serverSess.get(), agentSess, &userData); });
    EXPECT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    int rc = call.get();
    endVerb = guiPeer.readVerb(2000);
    return rc;
  }
};

TEST_F(RestartHandlers, AnswersThatNeedNoServer) {
  struct Case {
    const char* what;
    diHandler_t handler;
    Bytes verb;
    Bytes endTxn;
  } cases[] = {
      {"entry with neither flag", diProcessRestart,
       VerbBytes(0x13100, 85, 85).u16(12, 1).ucs(59, "/fs/*").str(),
       hex("00 00 08 A5 00 01 0C 00 00 00 00 21 00 01 01 00 00")},
      {"entry of another version", diProcessRestart,
       VerbBytes(0x13100, 85, 85).u16(12, 3).str(),
       hex("00 00 08 A5 00 01 0C 00 00 00 00 21 00 01 02 00 71")},
      {"list request of another version", diGetRestartList,
       VerbBytes(0x13000, 38, 38).u16(12, 2).str(),
       hex("00 00 08 A5 00 01 0C 00 00 00 00 21 00 01 02 00 71")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.handler, c.verb), 0);
    // The end verb states a length of 0x21, or 33 bytes; the comparison stops after the reason.
    EXPECT_EQ(show(endVerb.substr(0, 17)), show(c.endTxn));
    // Fewer than four bytes is less than a verb header, so the server was sent nothing.
    EXPECT_LT(serverPeer.readVerb(200).size(), 4u);
  }
}

}  // namespace
