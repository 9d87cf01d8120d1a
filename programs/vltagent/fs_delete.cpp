/*
 * Deletes one file space, given by number, at the GUI's request and answers with a single
 * diResponse. The handler checks the verb in the agent session's buffer, then the server session,
 * and either deletes by number or, for a NAS file space, finds the number in a NAS listing and
 * deletes by the name listed there. The first step that fails supplies the code in the answer,
 * while the return value tells only how sending the answer went.
 */
#include "programs/vltagent/fs_delete.h"

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/sources/nas_object.h"
#include "common/verbs/fs_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/answer_verbs.h"
#include "programs/vltagent/image_nas_lists.h"

namespace {

constexpr uint32_t kVerbFSDelete = 0x12800;
constexpr uint32_t kFSDeleteFixed = 24;
constexpr uint8_t kNasDeleteOperation = 11;

// Works on the connection's own NAS object: the names, query type and operation set here stay in
// it afterwards.
int deleteNasFileSpace(nasObject_t* nas, uint32_t fsID) {
  if (nas == nullptr) return agent::kRcNoNasObject;
  int rc = fmSetFileSpace(nas->fileSpec, "*");
  if (rc == 0) rc = fmSetPathName(nas->fileSpec, "");
  if (rc == 0) rc = fmSetFileName(nas->fileSpec, "");
  if (rc != 0) return rc;
  nas->queryType = kNasQueryFileSpaces;
  LinkedList_t* list = nullptr;
  rc = agent::listerFronts().nasMakeNasList(nas, &list);
  if (rc == 0) {
    // Stands unless an entry matches: with 3 and 5 listed, a request for 7 ends with this code and
    // nothing is deleted.
    rc = agent::kRcNasFsNotListed;
    for (llNode_t* node = list->head; node != nullptr; node = node->next) {
      auto* entry = static_cast<nasListEntry_t*>(list->GetData(list, node));
      // A file-space answer carries the file-space number as its object id.
      if (entry == nullptr || entry->resp.objIdLo != fsID) continue;
      rc = fmSetFileSpace(nas->fileSpec, entry->resp.fsName);
      if (rc != 0) break;
      nas->deleteType = 0;
      nas->repository = kNasDeleteOperation;
      rc = agent::listerFronts().nasDelete(nas);
      break;
    }
  }
  // Also reached after a failed listing, which may have left a list behind.
  if (list != nullptr) delete_LinkedList(list);
  return rc;
}

}  // namespace

int diFSDelete(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diFSDelete\n");
  const uint8_t* verb = agentSess->sessGetBufferP();
  int rc = 0;
  bool extended = false;
  // The fields at 14, 18 and 23 are read only once this check has passed; 24 bytes is the shortest
  // verb that holds byte 23.
  if (verb == nullptr || dicu::verbTypeOf(verb, &extended) != kVerbFSDelete || !extended ||
      dicu::verbLengthOf(verb) < kFSDeleteFixed)
    rc = agent::kRcBadVerb;
  uint32_t fsID = rc == 0 ? GetFour(verb + 14) : 0;
  uint8_t repository = rc == 0 ? verb[18] : 0;
  uint8_t isNas = rc == 0 ? verb[23] : 0;
  // A NAS request without the NAS object needs no server to be refused.
  nasObject_t* nas = agent::connectionMarks().nas;
  if (rc == 0 && isNas != 0 && nas == nullptr) rc = agent::kRcNoNasObject;
  if (rc == 0) rc = CheckSession(serverSess, 1);
  if (rc == 0)
    rc = isNas != 0 ? deleteNasFileSpace(nas, fsID)
                    : cuFSDel(serverSess, fsID, repository);
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "diFSDelete: fsID %u, rc %d\n", fsID, rc);
  // Refusals come through here too, so the GUI gets its answer on every path.
  return dicu::dicuSendResponse(agentSess, static_cast<uint16_t>(rc));
}
