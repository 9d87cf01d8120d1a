/*
 * Lists the management classes of the policy held by the server session. diMCQry reads the
 * confirmation seconds from the agent session's buffer, gets the class names from the policy
 * object, then fetches and sends the classes one by one. The first send or confirmation that fails
 * stops the loop, and its code goes to the GUI through qfEndZero.
 */
#include "programs/vltagent/query_mgmtclass.h"

#include <cstdlib>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/query_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"

namespace {
constexpr psqCallType kCallType = 1;
}  // namespace

int diMCQry(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diMCQry\n");
  int rc = CheckSession(serverSess, 0);
  uint16_t confirms = 0;
  if (rc == 0) rc = dicu::dicuGetMCQryRequest(agentSess->sessGetBufferP(), &confirms);
  if (rc != 0) return agent::qfEndZero(agentSess, rc);
  policyObject_t* policy = serverSess->policyObject;
  pmPolicyHdr* header = policy != nullptr ? policy->psqGetPolHdr(policy, kCallType) : nullptr;
  char** names = policy != nullptr ? policy->psqGetMCList(policy, kCallType) : nullptr;
  agent::QueryTimer timer(confirms);
  if (names == nullptr || !timer.made()) {
    if (names != nullptr) free(names);
    return agent::qfEndZero(agentSess, agent::kRcNoMemory);
  }
  const char* defaultName = header != nullptr ? header->defaultMCName : nullptr;
  for (char** name = names; *name != nullptr && rc == 0; ++name) {
    S_mclass* mc = policy->psqGetMC(policy, *name, kCallType);
    // A name that yields no class is passed over with rc still 0, so the names after it are still
    // sent.
    if (mc == nullptr) continue;
    rc = dicu::dicuSendMCQryResp(agentSess, *mc, defaultName);
    if (rc == 0) rc = dicu::dicuDoConfirm(agentSess, timer.get());
  }
  // The loop walks this array itself, so it can be freed only after the last name is read.
  free(names);
  return agent::qfEndZero(agentSess, rc);
}
