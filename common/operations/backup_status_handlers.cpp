// The handlers of the backup status codes 64 to 102.
//
// Incomplete: every handler traces its name and carries on (140); their counting,
// messages, audit lines and events come with the backup status handlers.
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_messages.h"
#include "common/operations/tasklet_status.h"
#include "common/operations/txn_block.h"

#define LEAST_HANDLER(name, ...)                                                    \
  int DccTaskletStatus::name(__VA_ARGS__) {                                         \
    if (TR_ENTER && TR_DEBUG)                                                       \
      trPrintf(__FILE__, __LINE__, "Entering --> DccTaskletStatus::" #name "\n");   \
    return kCcRcNoAnswer;                                                           \
  }

LEAST_HANDLER(ccMsgStart, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgCommitted, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgFailed, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgTimer, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgProcessed, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgSent, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgWait, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgReopen, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgStatus, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgKey, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgCreateDRCD, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgFsRenamePrompt, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgRemoteOperation, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgJournal, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgAssign, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgCache, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgRemoved, uint16_t, TxnBlock*)
LEAST_HANDLER(ccMsgProcessedGroup, uint16_t, TxnBlock*)
