// The handlers of the restore status codes 1 to 52 and 83 to 94.
//
// Incomplete: every handler traces its name and carries on (140); their counting,
// messages, questions, audit lines and events come with the restore status
// handlers.
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_messages.h"
#include "common/operations/tasklet_status.h"
#include "common/restore/restore_callback_data.h"

#define LEAST_HANDLER(name, ...)                                                    \
  int DccTaskletStatus::name(__VA_ARGS__) {                                         \
    if (TR_ENTER && TR_DEBUG)                                                       \
      trPrintf(__FILE__, __LINE__, "Entering --> DccTaskletStatus::" #name "\n");   \
    return kCcRcNoAnswer;                                                           \
  }

LEAST_HANDLER(ccMsgStartRs, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgRestoring, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgRestored, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgFailedRs, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgFileExists, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgDiskFull, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgAccessDenied, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgWaitRs, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgFinished, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgWakeup, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgDataUnavailable, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgFileReadonly, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgDirRest, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgSizeExceeded, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgWaitMsg, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgWaitForFiles, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgRestartNotPossible, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgFilesProcessed, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgNullSymlink, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgReopenRs, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgRestartRsm, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgBackupSetGetVolume, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgArchiveDelete, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgDataSkipped, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgDestLarger, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgRKFRestWarning, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgRebootWarning, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgMissingComponent, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgObjFailed, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgBackupExpire, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgArchiveDeleteConfirm, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgRemoteOperation, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgDeleteGroup, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgRetentionEvent, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgEncWrongKey, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgKeyRs, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgEncNotAuthorized, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgEncSkipChecksum, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgLanFreeStats, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgStatusMessage, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgBackupDeleteConfirm, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgBackupDelete, uint16_t, rCallBackData*, int, uint64_t, double, int)
LEAST_HANDLER(ccMsgYesNoResponse, uint16_t, rCallBackData*, int, uint64_t, double, int)
