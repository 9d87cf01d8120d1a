// The console's status output: what vltc shows of a backup, archive,
// restore, retrieve, delete or expire while it runs. One object per
// operation, called on the command's main thread only.
#pragma once

#include <cstdint>

#include "common/operations/status_output.h"

struct dsTimer_t;
class DccTaskletMsgStatus;

namespace cli {
// What the console output reads of the world; tests replace them.
struct ConsoleSeams {
  int (*timerPopped)(dsTimer_t* timer);
  int (*keyhit)(char* key);
  char (*getkey)(void);
  int (*outputRedirected)(void);
};
extern ConsoleSeams consoleSeams;
const ConsoleSeams& defaultConsoleSeams();
}  // namespace cli

// The mount question: 908 to 912 for choices 1 to 5, 101 for abort; 3 and
// 4 are refused (asked again) unless allowed.
int ciDoMountPrompt(const char* objectName, const char* volume, const char* device,
                    int skipAllowed, int fourthAllowed);

// The message number of a component kind's text: 1 13019, 2 13020,
// 3 13021, any other 13022.
uint16_t cgMsgGetCompMsgId(int componentKind);

class DclBStatusOutput : public DccBStatusOutput {
 public:
  DclBStatusOutput();
  ~DclBStatusOutput() override;
  DclBStatusOutput(const DclBStatusOutput&) = delete;
  DclBStatusOutput& operator=(const DclBStatusOutput&) = delete;

  int ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccPeriodicUpdate(DccStatusBlock* block) override;
  int ccMsgSent(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgEncWrongKey(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgEncSkipChecksum(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestored(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgObjFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgMissingComponent(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDirRest(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgArchiveDelete(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupDelete(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFilesProcessed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgNullSymlink(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupExpire(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDeleteGroup(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRetentionEvent(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgStatus(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFinished(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgReopen(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgWaitMsg(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgWaitForFiles(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgEncNotAuthorized(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmComplete(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFileExists(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgAccessDenied(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDiskFull(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFileReadonly(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFsRenamePrompt(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgKey(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgWait(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartNotPossible(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmPrompt(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRebootWarning(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgQueryBackupSetGetVolume(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupSetGetVolume(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgArchiveDeleteConfirm(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupDeleteConfirm(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDestLarger(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRKFRestWarning(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgYesNoPrompt(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRemoteOperation(DccStatusBlock* block, DccTaskletMsg* msg) override;
  virtual void ccShowProgressBytes(int show);

  // Polls the keyboard for Q Q at most once per key-poll period: the abort
  // flag.
  int CheckForUserAbort();

 private:
  // Prints the result suffix after a newline when the line has passed the
  // room the suffix and the indicator need.
  void fitLine(int printed, int extra);
  int deleteLine(DccStatusBlock* block, DccTaskletMsg* msg, int label, int suffix);

  int outputRedirected;
  int screenRows;
  int screenColumns;
  uint16_t progressWidth;
  dsTimer_t* quietTimer;
  dsTimer_t* keyTimer;
  uint16_t spinner;
  int sessionReopen;
  uint32_t processedMilestone;
  int showBytes;
  uint32_t cacheAddedMilestone;
  uint32_t cacheExaminedMilestone;
  // The block for which "nothing processed" (1016) has been shown.
  const DccStatusBlock* nothingShownFor;

  void fileSpaceEnded(DccStatusBlock* block, DccTaskletMsgStatus* msg, const char* name);
};
