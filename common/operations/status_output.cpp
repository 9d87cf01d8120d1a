#include "common/operations/status_output.h"

#include "common/core/frontend_hooks.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"


namespace {

void storeLastMsgID(DccStatusBlock* block, uint16_t msgID) {
  if (block != nullptr) block->lastMsgId = static_cast<uint8_t>(msgID & 0xFF);
}

using Handler = int (DccBStatusOutput::*)(DccStatusBlock*, DccTaskletMsg*);

// The handler of each id 0-57; null for the invalid ids. The restore forms
// of Start, Failed, Wait, Key and Reopen share the backup handlers, and the
// LAN-free statistics go to the Status handler.
constexpr Handler kHandlers[kMsgIdHighest + 1] = {
    nullptr,                                    // 0
    &DccBStatusOutput::ccMsgStart,              // 1 Start
    &DccBStatusOutput::ccMsgSent,               // 2 Sent
    &DccBStatusOutput::ccMsgStatus,             // 3 Status
    &DccBStatusOutput::ccMsgCommitted,          // 4 Committed
    &DccBStatusOutput::ccMsgFailed,             // 5 Failed
    &DccBStatusOutput::ccMsgWait,               // 6 Wait
    &DccBStatusOutput::ccMsgReopen,             // 7 Reopen
    &DccBStatusOutput::ccMsgKey,                // 8 Key
    &DccBStatusOutput::ccMsgFsRenamePrompt,     // 9 FsRenamePrompt
    &DccBStatusOutput::ccMsgStart,              // 10 StartRs
    &DccBStatusOutput::ccMsgFinished,           // 11 Finished
    &DccBStatusOutput::ccMsgRestoring,          // 12 Restoring
    &DccBStatusOutput::ccMsgEncWrongKey,        // 13 EncWrongKey
    &DccBStatusOutput::ccMsgRestored,           // 14 Restored
    &DccBStatusOutput::ccMsgFailed,             // 15 FailedRs
    &DccBStatusOutput::ccMsgObjFailed,          // 16 ObjFailed
    &DccBStatusOutput::ccMsgMissingComponent,   // 17 MissingComponent
    &DccBStatusOutput::ccMsgFileExists,         // 18 FileExists
    &DccBStatusOutput::ccMsgDiskFull,           // 19 DiskFull
    &DccBStatusOutput::ccMsgAccessDenied,       // 20 AccessDenied
    &DccBStatusOutput::ccMsgWait,               // 21 WaitRs
    &DccBStatusOutput::ccMsgWakeup,             // 22 Wakeup
    &DccBStatusOutput::ccMsgDataUnavailable,    // 23 DataUnavailable
    &DccBStatusOutput::ccMsgDataSkipped,        // 24 DataSkipped
    &DccBStatusOutput::ccMsgFileReadonly,       // 25 FileReadonly
    &DccBStatusOutput::ccMsgDirRest,            // 26 DirRest
    &DccBStatusOutput::ccMsgSizeExceeded,       // 27 SizeExceeded
    &DccBStatusOutput::ccMsgWaitMsg,            // 28 WaitMsg
    &DccBStatusOutput::ccMsgKey,                // 29 KeyRs
    &DccBStatusOutput::ccMsgWaitForFiles,       // 30 WaitForFiles
    &DccBStatusOutput::ccMsgRestartNotPossible,  // 31 RestartNotPossible
    &DccBStatusOutput::ccMsgBackupSetGetVolume,  // 32 BackupSetGetVolume
    &DccBStatusOutput::ccMsgReopen,             // 33 ReopenRs
    &DccBStatusOutput::ccMsgRestartRsmComplete,  // 34 RestartRsmComplete
    &DccBStatusOutput::ccMsgRestartRsmFailed,   // 35 RestartRsmFailed
    &DccBStatusOutput::ccMsgRestartRsmPrompt,   // 36 RestartRsmPrompt
    &DccBStatusOutput::ccMsgArchiveDelete,      // 37 ArchiveDelete
    &DccBStatusOutput::ccMsgDestLarger,         // 38 DestLarger
    &DccBStatusOutput::ccMsgRKFRestWarning,     // 39 RKFRestWarning
    &DccBStatusOutput::ccMsgRebootWarning,      // 40 RebootWarning
    &DccBStatusOutput::ccMsgFilesProcessed,     // 41 FilesProcessed
    &DccBStatusOutput::ccMsgNullSymlink,        // 42 NullSymlink
    &DccBStatusOutput::ccMsgBackupExpire,       // 43 BackupExpire
    &DccBStatusOutput::ccMsgRemoteOperation,    // 44 RemoteOperation
    &DccBStatusOutput::ccMsgArchiveDeleteConfirm,  // 45 ArchiveDeleteConfirm
    &DccBStatusOutput::ccMsgEncNotAuthorized,   // 46 EncNotAuthorized
    &DccBStatusOutput::ccMsgEncSkipChecksum,    // 47 EncSkipChecksum
    &DccBStatusOutput::ccMsgStatus,             // 48 LanFreeStats
    nullptr,                                    // 49
    &DccBStatusOutput::ccMsgDeleteGroup,        // 50 DeleteGroup
    &DccBStatusOutput::ccMsgRetentionEvent,     // 51 RetentionEvent
    &DccBStatusOutput::ccMsgBackupDeleteConfirm,  // 52 BackupDeleteConfirm
    &DccBStatusOutput::ccMsgBackupDelete,       // 53 BackupDelete
    nullptr,                                    // 54
    nullptr,                                    // 55
    &DccBStatusOutput::ccMsgYesNoPrompt,        // 56 YesNoPrompt
    &DccBStatusOutput::ccMsgQueryBackupSetGetVolume,  // 57 QueryBackupSetGetVolume
};

}  // namespace

// ---- DccStatusOutput ------------------------------------------------------------

DccStatusOutput::DccStatusOutput() : quietMode(0), eraseProgress(0), queryADRest(0) {}

DccStatusOutput::~DccStatusOutput() = default;

int DccStatusOutput::ccStatusOutput(DccStatusBlock*, DccTaskletMsg*) { return kCcRcNoAnswer; }

int DccStatusOutput::ccPeriodicUpdate(DccStatusBlock*) { return kCcRcNoAnswer; }

void DccStatusOutput::ccActionComplete(DccStatusBlock*) {}

void DccStatusOutput::ccSetQuietMode(int flag) { quietMode = flag; }

int DccStatusOutput::ccGetQuietMode() const { return quietMode; }

void DccStatusOutput::ccSetQueryADRest(int flag) { queryADRest = flag; }

int DccStatusOutput::ccGetQueryADRest() const { return queryADRest; }

void DccStatusOutput::ccEraseProgressInd(int flag) { eraseProgress = flag; }

// ---- DccBStatusOutput -----------------------------------------------------------

DccBStatusOutput::DccBStatusOutput() : abortSeen(0) {}

DccBStatusOutput::~DccBStatusOutput() = default;

int DccBStatusOutput::ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg) {
  if (msg == nullptr) return -1;
  storeLastMsgID(block, msg->msgID);
  int rc = -1;
  Handler handler = msg->msgID <= kMsgIdHighest ? kHandlers[msg->msgID] : nullptr;
  if (handler != nullptr) rc = (this->*handler)(block, msg);
  if (rc == kCcRcAbort) abortSeen = 1;
  SwitchProcess(0);
  return rc;
}

#define STATUS_OUTPUT_HANDLER(name)                                                              \
  int DccBStatusOutput::name(DccStatusBlock*, DccTaskletMsg*) {                                  \
    if (TR_ENTER && TR_DEBUG) trPrintf(__FILE__, __LINE__, "Entering --> DccBStatusOutput::" #name "\n"); \
    return kCcRcNoAnswer;                                                                        \
  }

STATUS_OUTPUT_HANDLER(ccMsgSent)
STATUS_OUTPUT_HANDLER(ccMsgStatus)
STATUS_OUTPUT_HANDLER(ccMsgStart)
STATUS_OUTPUT_HANDLER(ccMsgCommitted)
STATUS_OUTPUT_HANDLER(ccMsgFailed)
STATUS_OUTPUT_HANDLER(ccMsgWait)
STATUS_OUTPUT_HANDLER(ccMsgKey)
STATUS_OUTPUT_HANDLER(ccMsgEncNotAuthorized)
STATUS_OUTPUT_HANDLER(ccMsgReopen)
STATUS_OUTPUT_HANDLER(ccMsgFsRenamePrompt)
STATUS_OUTPUT_HANDLER(ccMsgFinished)
STATUS_OUTPUT_HANDLER(ccMsgRestoring)
STATUS_OUTPUT_HANDLER(ccMsgEncWrongKey)
STATUS_OUTPUT_HANDLER(ccMsgEncSkipChecksum)
STATUS_OUTPUT_HANDLER(ccMsgRestored)
STATUS_OUTPUT_HANDLER(ccMsgObjFailed)
STATUS_OUTPUT_HANDLER(ccMsgMissingComponent)
STATUS_OUTPUT_HANDLER(ccMsgFileExists)
STATUS_OUTPUT_HANDLER(ccMsgDiskFull)
STATUS_OUTPUT_HANDLER(ccMsgAccessDenied)
STATUS_OUTPUT_HANDLER(ccMsgWakeup)
STATUS_OUTPUT_HANDLER(ccMsgDataUnavailable)
STATUS_OUTPUT_HANDLER(ccMsgDataSkipped)
STATUS_OUTPUT_HANDLER(ccMsgFileReadonly)
STATUS_OUTPUT_HANDLER(ccMsgDirRest)
STATUS_OUTPUT_HANDLER(ccMsgSizeExceeded)
STATUS_OUTPUT_HANDLER(ccMsgWaitMsg)
STATUS_OUTPUT_HANDLER(ccMsgWaitForFiles)
STATUS_OUTPUT_HANDLER(ccMsgRestartNotPossible)
STATUS_OUTPUT_HANDLER(ccMsgQueryBackupSetGetVolume)
STATUS_OUTPUT_HANDLER(ccMsgBackupSetGetVolume)
STATUS_OUTPUT_HANDLER(ccMsgRestartRsmComplete)
STATUS_OUTPUT_HANDLER(ccMsgRestartRsmFailed)
STATUS_OUTPUT_HANDLER(ccMsgRestartRsmPrompt)
STATUS_OUTPUT_HANDLER(ccMsgArchiveDelete)
STATUS_OUTPUT_HANDLER(ccMsgBackupDelete)
STATUS_OUTPUT_HANDLER(ccMsgArchiveDeleteConfirm)
STATUS_OUTPUT_HANDLER(ccMsgBackupDeleteConfirm)
STATUS_OUTPUT_HANDLER(ccMsgDestLarger)
STATUS_OUTPUT_HANDLER(ccMsgRKFRestWarning)
STATUS_OUTPUT_HANDLER(ccMsgRebootWarning)
STATUS_OUTPUT_HANDLER(ccMsgFilesProcessed)
STATUS_OUTPUT_HANDLER(ccMsgNullSymlink)
STATUS_OUTPUT_HANDLER(ccMsgBackupExpire)
STATUS_OUTPUT_HANDLER(ccMsgDeleteGroup)
STATUS_OUTPUT_HANDLER(ccMsgRemoteOperation)
STATUS_OUTPUT_HANDLER(ccMsgRetentionEvent)
STATUS_OUTPUT_HANDLER(ccMsgYesNoPrompt)
