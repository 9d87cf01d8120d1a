/*
 * Handles one load verb from the GUI: reads the request, chooses who serves it and, unless the
 * action is the end, sends one answer back. A start, or whatever arrives while the marker sits in
 * the caller's user data, stays on the NAS side; other actions except an end are relayed over the
 * server session. The marker therefore carries the choice from one call to the next, so calls of
 * one load must share the same diUserData. The NAS object itself lives in the connection marks.
 */
#include "programs/vltagent/toc_load.h"

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/nas_object.h"
#include "common/verbs/remote_op_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/dicu/toc_verbs.h"

namespace {

constexpr uint8_t kActionStart = 1;
constexpr uint8_t kActionEnd = 4;

bool loadMarked(const diUserData* userData) {
  return userData->kind == kDiUserDataLoadMarker && userData->word != nullptr;
}

// The word 1 is a flag and not an address, hence no release function. User data of another kind is
// released before it is overwritten.
void markLoad(diUserData* userData) {
  if (userData->kind != kDiUserDataLoadMarker) diReleaseUserData(userData);
  userData->word = reinterpret_cast<void*>(1);
  userData->kind = kDiUserDataLoadMarker;
  userData->release = nullptr;
}

void dropMarker(diUserData* userData) {
  if (userData->kind == kDiUserDataLoadMarker) diReleaseUserData(userData);
}

}  // namespace

int diLoadToc(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diLoadToc\n");
  bool marked = loadMarked(userData);
  dicu::LoadTocRequest req;
  LinkedList_t* ids = nullptr;
  int rc = dicu::dicuGetLoadTocRequest(agentSess, &req, &ids);
  if (rc != 0) {
    if (ids != nullptr) delete_LinkedList(ids);
    dropMarker(userData);
    if (req.action != kActionEnd)
      dicu::dicuSendLoadTocResp(agentSess, req.token, dicu::kLoadTocFailedStatus,
                                dicu::kLoadTocFailedReason, 0, 0);
    return rc;
  }

  // Actions answered without a plug-in or server carry the request's token
  // and zeros.
  uint32_t token = req.token;
  uint8_t status = agent::kLoadTocQuietStatus;
  uint16_t reason = agent::kLoadTocQuietReason;
  uint8_t percent = agent::kLoadTocQuietPercent;
  uint16_t delay = agent::kLoadTocQuietDelay;
  bool nasPath = false;
  agent::ConnectionMarks& marks = agent::connectionMarks();
  if (marked || req.action == kActionStart) {
    // A start, and every later action of a marked load, go to the NAS
    // front; the end closes it.
    nasPath = true;
    // With no NAS object neither branch runs and rc stays 0, so the preset values are the answer.
    if (marks.nas != nullptr && req.action == kActionEnd) {
      nasClose(marks.nas);
      delete_NasObject(marks.nas);
      marks.nas = nullptr;
    } else if (marks.nas != nullptr) {
      rc = nasLoadToc(marks.nas, req.action, ids, &token, &status, &reason, &percent, &delay,
                      static_cast<uint32_t>(req.merge));
    }
  } else if (req.action != kActionEnd) {
    // The first failing step decides rc. An end without a marker comes to neither path and sends
    // the server nothing.
    rc = CheckSession(serverSess, 0);
    if (rc == 0) rc = cuSendLoadToc(serverSess, req.action, ids, req.token, req.merge);
    if (rc == 0) rc = cuGetLoadTocResp(serverSess, &token, &status, &reason, &percent, &delay);
  }
  // Done even when the NAS call failed, so later actions still stay off the server. For an end,
  // the marker is dropped again just below.
  if (nasPath) markLoad(userData);

  if (req.action == kActionEnd) {
    dropMarker(userData);
  } else if (rc == 0) {
    rc = dicu::dicuSendLoadTocResp(agentSess, token, status, reason, percent, delay);
  } else {
    // Uses req.token because the local token was passed by address to the calls that read an
    // answer.
    dicu::dicuSendLoadTocResp(agentSess, req.token, dicu::kLoadTocFailedStatus,
                              dicu::kLoadTocFailedReason, 0, 0);
  }
  delete_LinkedList(ids);
  return rc;
}
