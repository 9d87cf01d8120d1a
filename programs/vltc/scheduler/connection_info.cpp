// The connection information a sign-on shows (login request 8).
#include "common/comm/logon.h"
#include "common/comm/session_check.h"
#include "common/messages/message_output.h"
#include "programs/vltc/scheduler/session_requestor.h"

namespace {
// The fields may be null but are printed as strings, so null is turned into an empty text.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

// A sign-on without connection information is not an error: nothing is printed and the result is
// 0, as it is after a full display.
int DoConnectionInfo(loginStruct_t* login) {
  if (login == nullptr || login->connectionInfo == nullptr) return 0;
  const auto* info = static_cast<const sessConnectionInfo_t*>(login->connectionInfo);
  nlprintf(11370);
  nlprintf(11360, orEmpty(info->serverName));
  nlprintf(11361, orEmpty(info->serverType));
  nlprintf(11367, orEmpty(info->retentionProtection));
  nlprintf(11362, orEmpty(info->serverVersion));
  nlprintf(11365, orEmpty(info->lastAccess));
  nlprintf(11363, orEmpty(info->backupDelete));
  nlprintf(11364, orEmpty(info->archiveDelete));
  nlprintf(11281);
  nlprintf(11366, orEmpty(info->nodeName));
  const char* user = orEmpty(info->owner);
  // A null or empty owner is shown as "root", a named one such as "alice" as it is.
  nlprintf(11368, user[0] != '\0' ? user : "root");
  nlprintf(11281);
  // The agent's three lines and their closing blank line appear only when the flag is set.
  if (info->storageAgent) {
    nlprintf(1982, orEmpty(info->saName));
    nlprintf(1983, orEmpty(info->saType));
    nlprintf(1984, orEmpty(info->saVersion));
    nlprintf(11281);
  }
  if (info->sslInfo != nullptr && info->sslInfo[0] != '\0') {
    nlprintf(11441, info->sslInfo);
    nlprintf(11281);
  }
  return 0;
}
