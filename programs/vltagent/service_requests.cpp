// The small requests of the agent's backups (see service_requests.h).
#include "programs/vltagent/service_requests.h"

#include <string>

#include "common/comm/session.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/ie_statement_edit.h"
#include "common/options/incl_excl.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/backup_handler.h"
#include "programs/vltagent/dicu/answer_verbs.h"
#include "programs/vltagent/dicu/backup_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"

namespace {

constexpr int kMsgNotSnapshot = 2835;
constexpr size_t kPatternSize = 9729;

bool holdsControlCharacter(const std::string& text) {
  for (unsigned char ch : text)
    if (ch < 0x20 || ch == 0x7F) return true;
  return false;
}

}  // namespace

int diBackupDb(Sess_o*, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diBackupDb()\n");
  dicu::BackupDbRequest req;
  int rc = dicu::dicuUnpackBackupDbRequest(agentSess->sessGetBufferP(), &req);
  if (rc == 0) rc = dicu::dicuSendBackupDbResp(agentSess, 0);
  if (rc == 0)
    agent::qfSendEnd(agentSess, dicu::kVoteCommit, 0);
  else
    agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
  return 0;
}

int diGetIEInfo(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diGetIEInfo()\n");
  char pattern[kPatternSize] = {};
  uint32_t source = 0;
  if (agent::checkLocked(serverSess, 1) == 0) {
    dicu::IEInfoRequest req;
    if (dicu::dicuUnpackGetIEInfo(agentSess->sessGetBufferP(), &req) == 0 &&
        serverSess->policyObject != nullptr)
      ieGetPattern(serverSess->policyObject, req.fullName.c_str(), req.fsType, req.type,
                   req.funcType, req.nodeType, pattern, sizeof pattern, source);
  }
  clientOptions* o = agent::sessionOptions(serverSess);
  char fileName[1024] = {};
  if (o != nullptr && o->inclExcl != nullptr)
    o->inclExcl->GetIEFileName(source, fileName, sizeof fileName);
  return dicu::dicuSendGetIEInfoResp(agentSess, pattern, fileName);
}

int diInclExcl(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diInclExcl()\n");
  int rc = agent::checkLocked(serverSess, 1);
  if (rc == 0) {
    dicu::InclExclRequest req;
    rc = dicu::dicuUnpackInclExcl(agentSess->sessGetBufferP(), &req);
    // A control character would start another line of the option file.
    if (rc == 0 && holdsControlCharacter(req.pattern)) rc = agent::kRcRefusedName;
    if (rc == 0) {
      std::string pattern = req.pattern;
      std::string alt = req.pattern;
      rc = iePrepareStatement(agent::sessionOptions(serverSess), serverSess->policyObject,
                              pattern.data(), alt.c_str(), req.mode, req.function);
    }
  }
  dicu::dicuSendResponse(agentSess, static_cast<uint16_t>(rc & 0xFFFF));
  return 0;
}

int diSnapshot(Sess_o*, Sess_o* agentSess, diUserData* userData) {
  if (TR_ENTER)
    trPrintf(__FILE__, __LINE__, "=========> Entering diSnapshot() *dataP = %p\n", userData->word);
  nlprintf(kMsgNotSnapshot);
  controllerInfo_t* info = nullptr;
  if (userData->kind == kDiUserDataProcessRecord && userData->word != nullptr)
    info = static_cast<controllerInfo_t*>(static_cast<diProcessRecord*>(userData->word));
  if (info == nullptr) info = agent::controllerInfoOfThread();
  // The whole clean-up of a backup: its open groups go to group recovery
  // and its mail-server object is closed.
  diCleanUpControllerInfo(info);
  *userData = diUserData{};
  agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(-1));
  return -1;
}

int diSnapshotQry(Sess_o*, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diSnapshotQry()\n");
  nlprintf(kMsgNotSnapshot);
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "%s() exiting -- not snapshot environment\n", "disnapshotqry");
  agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(-1));
  return -1;
}

int diQryADObjects(Sess_o*, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diQryADObjects()\n");
  agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(agent::kRcNotOffered));
  return 0;
}

int diSetupServices(Sess_o*, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter: function %s()\n", "diSetupServices");
  int rc = agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(agent::kRcNotOffered));
  if (TR_EXIT) trPrintf(__FILE__, __LINE__, "Exit: function %s() rc=%d\n", "diSetupServices", rc);
  return 0;
}
