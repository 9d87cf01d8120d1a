// The NAS file-space delete with the server session signed on to vltserver
// (a child on port 0) and the NAS front's list and delete faked: the number
// is looked up in the NAS list, the listed name is what the delete gets, and
// a number the list lacks, a failed listing or a failed delete is the answer.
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
#include "common/files/file_spec.h"
#include "common/sources/nas_object.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/agent_test_support.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/fs_delete.h"
#include "programs/vltagent/image_nas_lists.h"
#include "standins/server/serve_test_support.h"

namespace {

using ic_test::VerbBytes;
using verb_test::Bytes;
using verb_test::VerbPeer;

// The NAS list the fake front answers, and what the delete was asked.
struct NasScript {
  std::vector<uint32_t> listedNumbers;  // each the file space "/vol/fsN"
  int listRc = 0;
  int deleteRc = 0;
  int32_t queryType = -1;
  std::string listedFs;               // the file space the listing was asked for
  std::vector<std::string> deleted;   // file spaces handed to the delete
  uint8_t operation = 0;
};
NasScript* gScript = nullptr;

int scriptedNasList(nasObject_t* nas, LinkedList_t** list) {
  gScript->queryType = nas->queryType;
  gScript->listedFs = nas->fileSpec->fs != nullptr ? nas->fileSpec->fs : "";
  if (gScript->listRc != 0) return gScript->listRc;
  *list = new_LinkedList(StandardFreeDestructor, 0);
  for (uint32_t number : gScript->listedNumbers) {
    auto* e = static_cast<nasListEntry_t*>(vltMalloc(sizeof(nasListEntry_t), __FILE__, __LINE__));
    std::memset(e, 0, sizeof *e);
    e->resp.objIdLo = number;
    snprintf(e->resp.fsName, sizeof e->resp.fsName, "/vol/fs%u", number);
    (*list)->InsertAtBottom(*list, e);
  }
  return 0;
}

int scriptedNasDelete(nasObject_t* nas) {
  gScript->deleted.push_back(nas->fileSpec->fs != nullptr ? nas->fileSpec->fs : "");
  gScript->operation = nas->repository;
  return gScript->deleteRc;
}

class NasFileSpaceDelete : public serve_test::SignedOnCase {
 protected:
  void SetUp() override {
    SignedOnCase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(slots.start());
    agentSess = agent_test::openGuiSession(guiOptions, guiPeer);
    ASSERT_NE(agentSess, nullptr);
    agent::ListerFronts fronts{};
    fronts.nasMakeNasList = scriptedNasList;
    fronts.nasDelete = scriptedNasDelete;
    agent::setListerFronts(&fronts);
  }
  void TearDown() override {
    agent::setListerFronts(nullptr);
    gScript = nullptr;
    if (agentSess != nullptr) delete_SessionObject(agentSess);
    slots.stop();
    SignedOnCase::TearDown();
  }

  // diFSDelete of a NAS file space with the given NAS object held by the
  // connection thread: the handler's result and the resp of its one answer
  // (-1 without one).
  int run(uint32_t fsID, nasObject_t* nas, int* resp) {
    VerbBytes v(0x12800, 40, 40);
    v.u16(12, 1).u32(14, fsID).u8(18, 1).u8(23, 1);
    EXPECT_TRUE(guiPeer.sendBytes(v.str()));
    uint8_t* verb = nullptr;
    EXPECT_EQ(agentSess->sessRecvVerb(&verb), 0);
    auto call = std::async(std::launch::async, [&] {
      agent::connectionMarks().nas = nas;
      int rc = diFSDelete(sess.get(), agentSess, &userData);
      agent::connectionMarks().nas = nullptr;
      return rc;
    });
    EXPECT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    int rc = call.get();
    *resp = -1;
    Bytes a = guiPeer.readVerb(2000);
    if (a.size() >= 16) {
      EXPECT_EQ(dicu::verbTypeOf(reinterpret_cast<const uint8_t*>(a.data()), nullptr), 0x12000u);
      *resp = (static_cast<uint8_t>(a[14]) << 8) | static_cast<uint8_t>(a[15]);
    }
    EXPECT_LT(guiPeer.readVerb(200).size(), 4u) << "a second answer";
    return rc;
  }

  agent_test::ThreadSlots slots;
  clientOptions guiOptions{CLBackup};
  VerbPeer guiPeer;
  Sess_o* agentSess = nullptr;
  diUserData userData;
};

TEST_F(NasFileSpaceDelete, TheNumberIsLookedUpInTheNasList) {
  struct Case {
    const char* what;
    uint32_t fsID;
    int listRc, deleteRc;
    int resp;
    std::vector<std::string> deleted;
  } cases[] = {
      {"a listed number is deleted by its name", 5, 0, 0, 0, {"/vol/fs5"}},
      {"the first listed number", 3, 0, 0, 0, {"/vol/fs3"}},
      {"the delete's failure is the answer", 3, 0, 17, 17, {"/vol/fs3"}},
      {"a number the list lacks", 7, 0, 0, agent::kRcNasFsNotListed, {}},
      {"the listing's failure is the answer", 5, 12, 0, 12, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NasScript script;
    script.listedNumbers = {3, 5};
    script.listRc = c.listRc;
    script.deleteRc = c.deleteRc;
    gScript = &script;
    nasObject_t nas{};
    nas.fileSpec = fmNewFileSpec("/old", "/hl", "/ll");
    ASSERT_NE(nas.fileSpec, nullptr);
    int resp = -1;
    EXPECT_EQ(run(c.fsID, &nas, &resp), 0);
    fmDeleteFileSpec(nas.fileSpec);
    gScript = nullptr;
    EXPECT_EQ(resp, c.resp);
    EXPECT_EQ(script.queryType, kNasQueryFileSpaces);
    EXPECT_EQ(script.listedFs, "*");
    EXPECT_EQ(script.deleted, c.deleted);
    if (!c.deleted.empty()) {
      EXPECT_EQ(script.operation, 11);
    }
  }
}

}  // namespace
