// The table-of-contents load and the file-space delete between a scripted
// GUI and a scripted server (raw verb peers on loopback): the id list, the
// steps the agent answers itself, the NAS marker in the user-data word and
// the failure answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/sources/nas_object.h"
#include "common/verbs/verb_session_test_support.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/toc_verbs.h"
#include "programs/vltagent/fs_delete.h"
#include "programs/vltagent/scripted_session_test_support.h"
#include "programs/vltagent/session_manager.h"
#include "programs/vltagent/toc_load.h"

namespace {

using ic_test::VerbBytes;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

// The bytes as upper-case hexadecimal pairs separated by spaces.
std::string show(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// diLoadToc with the ids in the data area (whose start is byte 56).
VerbBytes loadToc(uint8_t action, uint32_t token, const Bytes& ids = Bytes(), uint8_t merge = 0) {
  VerbBytes v(0x18300, 56, 56);
  v.u16(12, 1).u8(14, action).u32(19, token).u8(23, merge);
  if (!ids.empty()) v.bytes(15, ids);
  return v;
}

Bytes fsDelete(uint32_t fsID, uint8_t repository, uint8_t isNas) {
  VerbBytes v(0x12800, 40, 40);
  v.u16(12, 1).u32(14, fsID).u8(18, repository).u8(23, isNas);
  return v.str();
}

std::vector<uint64_t> idsOf(LinkedList_t* list) {
  std::vector<uint64_t> out;
  for (llNode_t* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
    out.push_back(*static_cast<uint64_t*>(list->GetData(list, n)));
  return out;
}

TEST(LoadTocVerbs, IdListIsReadInWholeIdsFromTheDataArea) {
  struct Case {
    Bytes ids;
    std::vector<uint64_t> want;
  } cases[] = {
      {hex("00 00 00 01 00 00 00 02 00 00 00 03 FF FF FF FF"),
       {0x0000000100000002ull, 0x00000003FFFFFFFFull}},
      {hex("00 00 00 01"), {}},
      {hex("00 00 00 00 00 00 00 07 01 02 03"), {7}},  // a partial id is not read
  };
  for (const Case& c : cases) {
    Bytes verb = loadToc(5, 77, c.ids, 1).str();
    dicu::LoadTocRequest req;
    LinkedList_t* ids = nullptr;
    EXPECT_EQ(dicu::dicuUnpackLoadTocRequest(reinterpret_cast<const uint8_t*>(verb.data()), &req,
                                             &ids),
              0);
    EXPECT_EQ(idsOf(ids), c.want);
    EXPECT_EQ(req.action, 5);
    EXPECT_EQ(req.token, 77u);
    EXPECT_EQ(req.merge, 1);
    delete_LinkedList(ids);
  }
}

TEST(LoadTocVerbs, IdListPastTheVerbIsRefused) {
  VerbBytes v = loadToc(5, 1, hex("00 00 00 00 00 00 00 01"));
  v.ref(15, 0, 64);  // says 64 bytes where 8 came
  Bytes verb = v.str();
  dicu::LoadTocRequest req;
  LinkedList_t* ids = nullptr;
  EXPECT_EQ(
      dicu::dicuUnpackLoadTocRequest(reinterpret_cast<const uint8_t*>(verb.data()), &req, &ids),
      136);
  if (ids != nullptr) delete_LinkedList(ids);
}

TEST(LoadTocVerbs, AnswerBytes) {
  uint8_t verb[64] = {};
  ASSERT_EQ(dicu::dicuPackLoadTocResp(verb, 0x01020304, 6, 1, 0, 0), 0);
  Bytes want = hex("00 00 08 A5 00 01 84 00 00 00 00 38 00 01 01 02 03 04 06 00 01 00 00 00") +
               Bytes(32, '\0');
  EXPECT_EQ(show(Bytes(reinterpret_cast<char*>(verb), 56)), show(want));
  ASSERT_EQ(dicu::dicuPackLoadTocResp(verb, 9, 2, 0x0102, 50, 0x0A0B), 0);
  EXPECT_EQ(show(Bytes(reinterpret_cast<char*>(verb) + 14, 10)),
            show(hex("00 00 00 09 02 01 02 32 0A 0B")));
}

class TocAndDelete : public agent_test::ScriptedSessionCase {
 protected:
  void TearDown() override {
    agent::clearConnectionMarks();
    if (deadSess != nullptr) delete_SessionObject(deadSess);
    ScriptedSessionCase::TearDown();
  }

  // A server session whose sign-on cannot succeed: nothing listens there.
  Sess_o* unreachableServer() {
    deadOptions.tcpBuffSize = 32768;
    snprintf(deadOptions.tcpServerAddress, sizeof deadOptions.tcpServerAddress, "%s",
             refusing.host());
    deadOptions.tcpPort = refusing.port();
    deadSess = new_SessionObject(&deadOptions, 1);
    if (deadSess != nullptr) deadSess->sessSetUint16(26, kCommMethodTcpIp);
    return deadSess;
  }

  // Runs the handler on the GUI's verb with the server peer answering
  // nothing; the handler's result and the GUI's answers within 2 s.
  int run(diHandler_t handler, Sess_o* server, const Bytes& request, diUserData* userData) {
    EXPECT_TRUE(guiPeer.sendBytes(request));
    uint8_t* verb = nullptr;
    EXPECT_EQ(agentSess->sessRecvVerb(&verb), 0);
    // The NAS object is the connection thread's own.
    auto call = std::async(std::launch::async, [&] {
      agent::connectionMarks().nas = heldNas;
      int rc = handler(server, agentSess, userData);
      heldNas = agent::connectionMarks().nas;
      agent::connectionMarks().nas = nullptr;
      return rc;
    });
    EXPECT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    int rc = call.get();
    answers.clear();
    for (Bytes v = guiPeer.readVerb(500); v.size() >= 12; v = guiPeer.readVerb(500))
      answers.push_back(v);
    return rc;
  }

  clientOptions deadOptions{CLBackup};
  VerbPeer refusing{AF_INET, false};  // bound, never listening
  Sess_o* deadSess = nullptr;
  std::vector<Bytes> answers;
  nasObject_t* heldNas = nullptr;  // the connection's NAS object, before and after
};

TEST_F(TocAndDelete, StartWithoutNasObjectMarksTheLoadAndAnswersZeros) {
  diUserData userData;
  EXPECT_EQ(run(diLoadToc, serverSess.get(), loadToc(1, 0x55).str(), &userData), 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(show(answers[0].substr(14, 10)), "00 00 00 55 00 00 00 00 00 00");
  EXPECT_EQ(userData.kind, kDiUserDataLoadMarker);
  // A later step of the marked load stays with the agent: no server verb.
  EXPECT_EQ(run(diLoadToc, serverSess.get(), loadToc(2, 0x56).str(), &userData), 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(show(answers[0].substr(14, 10)), "00 00 00 56 00 00 00 00 00 00");
  EXPECT_LT(serverPeer.readVerb(200).size(), 4u);
  // diKillProcess finds no process record behind the marker.
  EXPECT_EQ(run(diEndProc, serverSess.get(), hex("00 00 08 A5 00 01 0E 00 00 00 00 10 00 01 00 05"),
                &userData),
            0);
  EXPECT_TRUE(answers.empty());
  // The ending step answers nothing and drops the marker.
  EXPECT_EQ(run(diLoadToc, serverSess.get(), loadToc(4, 0x57).str(), &userData), 0);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(userData.kind, kDiUserDataNone);
  EXPECT_EQ(userData.word, nullptr);
}

TEST_F(TocAndDelete, EndingAMarkedLoadClosesAndDropsTheNasObject) {
  diUserData userData;
  EXPECT_EQ(run(diLoadToc, serverSess.get(), loadToc(1, 0x60).str(), &userData), 0);
  ASSERT_EQ(userData.kind, kDiUserDataLoadMarker);
  // The object the NAS sign-on left (no plug-in behind it here); its memory
  // goes with it, or the leak check says so.
  heldNas = static_cast<nasObject_t*>(vltMalloc(sizeof(nasObject_t), __FILE__, __LINE__));
  ASSERT_NE(heldNas, nullptr);
  std::memset(heldNas, 0, sizeof *heldNas);
  EXPECT_EQ(run(diLoadToc, serverSess.get(), loadToc(4, 0x61).str(), &userData), 0);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(heldNas, nullptr);
  EXPECT_EQ(userData.kind, kDiUserDataNone);
  EXPECT_LT(serverPeer.readVerb(200).size(), 4u);
}

TEST_F(TocAndDelete, FailedSignOnGetsTheFailureAnswer) {
  Sess_o* dead = unreachableServer();
  ASSERT_NE(dead, nullptr);
  diUserData userData;
  EXPECT_NE(run(diLoadToc, dead, loadToc(5, 0x0A0B0C0D).str(), &userData), 0);
  ASSERT_EQ(answers.size(), 1u);
  Bytes want = hex("00 00 08 A5 00 01 84 00 00 00 00 38 00 01 0A 0B 0C 0D 06 00 01 00 00 00") +
               Bytes(32, '\0');
  EXPECT_EQ(show(answers[0]), show(want));
}

TEST_F(TocAndDelete, BadIdListGetsTheFailureAnswerAnd136) {
  diUserData userData;
  VerbBytes v = loadToc(5, 3, hex("00 00 00 00 00 00 00 01"));
  v.ref(15, 0, 4000);
  EXPECT_EQ(run(diLoadToc, serverSess.get(), v.str(), &userData), 136);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(show(answers[0].substr(14, 10)), "00 00 00 03 06 00 01 00 00 00");
}

TEST_F(TocAndDelete, FileSpaceDeleteAnswers) {
  struct Case {
    const char* what;
    bool deadServer;
    uint8_t isNas;
    bool nonZero;  // resp carries a failure
    unsigned resp;
  } cases[] = {
      {"NAS delete without a NAS object", false, 1, true, agent::kRcNoNasObject},
      {"session that cannot sign on", true, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sess_o* server = c.deadServer ? unreachableServer() : serverSess.get();
    ASSERT_NE(server, nullptr);
    diUserData userData;
    EXPECT_EQ(run(diFSDelete, server, fsDelete(7, 1, c.isNas), &userData), 0);
    ASSERT_EQ(answers.size(), 1u);
    const Bytes& a = answers[0];
    ASSERT_GE(a.size(), 16u);
    EXPECT_EQ(dicu::verbTypeOf(reinterpret_cast<const uint8_t*>(a.data()), nullptr), 0x12000u);
    unsigned resp = (static_cast<uint8_t>(a[14]) << 8) | static_cast<uint8_t>(a[15]);
    if (c.resp != 0) {
      EXPECT_EQ(resp, c.resp);
    }
    if (c.nonZero) {
      EXPECT_NE(resp, 0u);
    }
    if (c.deadServer) {
      delete_SessionObject(deadSess);
      deadSess = nullptr;
    }
  }
}

}  // namespace
