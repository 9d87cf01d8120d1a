// The status output interface: how a front end sees an operation's
// progress, failures and prompts. The front end creates the output object,
// hands it to the operation's controller before the operation starts and
// destroys it after the controller; the task status never owns it. Every
// call comes from the thread that runs the message loop (or from a worker
// draining the queue itself), one message at a time.
#pragma once

#include <cstdint>

class DccStatusBlock;
class DccTaskletMsg;

// The minimal interface: whole messages, periodic progress, completion.
class DccStatusOutput {
 public:
  DccStatusOutput();
  virtual ~DccStatusOutput();

  // 140; does nothing.
  virtual int ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg);
  // About once a second after the statistics were refreshed; 140. A result
  // of 101 makes the task status set its abort flag.
  virtual int ccPeriodicUpdate(DccStatusBlock* block);
  // Once, after the last refresh of the final statistics.
  virtual void ccActionComplete(DccStatusBlock* block);

  void ccSetQuietMode(int flag);
  int ccGetQuietMode() const;
  // Set by the agent for a directory-database restore.
  void ccSetQueryADRest(int flag);
  int ccGetQueryADRest() const;
  // Only records the flag; the loop gives 1 when the operation ends and
  // derived classes read it to erase their progress line.
  void ccEraseProgressInd(int flag);

 protected:
  int32_t quietMode;
  int32_t eraseProgress;
  int32_t queryADRest;
};

// Delivery turned into one handler per message kind; every handler does
// nothing and returns 140, so a prompt no derived class answers keeps the
// answer its raiser preset.
class DccBStatusOutput : public DccStatusOutput {
 public:
  DccBStatusOutput();
  ~DccBStatusOutput() override;

  // Stores the id's low byte in the block, calls the id's handler and
  // returns its result (-1 for an invalid id: no handler is called). A
  // result of 101 sets abortSeen.
  int ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg) override;

  int ccGetAbortSeen() const { return abortSeen; }

  virtual int ccMsgSent(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgStatus(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgStart(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgCommitted(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgFailed(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgWait(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgKey(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgEncNotAuthorized(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgReopen(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgFsRenamePrompt(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgFinished(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgRestoring(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgEncWrongKey(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgEncSkipChecksum(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgRestored(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgObjFailed(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgMissingComponent(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgFileExists(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgDiskFull(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgAccessDenied(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgWakeup(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgDataUnavailable(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgDataSkipped(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgFileReadonly(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgDirRest(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgSizeExceeded(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgWaitMsg(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgWaitForFiles(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgRestartNotPossible(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgQueryBackupSetGetVolume(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgBackupSetGetVolume(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgRestartRsmComplete(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgRestartRsmFailed(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgRestartRsmPrompt(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgArchiveDelete(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgBackupDelete(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgArchiveDeleteConfirm(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgBackupDeleteConfirm(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgDestLarger(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgRKFRestWarning(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgRebootWarning(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgFilesProcessed(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgNullSymlink(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgBackupExpire(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgDeleteGroup(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgRemoteOperation(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgRetentionEvent(DccStatusBlock* block, DccTaskletMsg* msg);
  virtual int ccMsgYesNoPrompt(DccStatusBlock* block, DccTaskletMsg* msg);

 protected:
  int32_t abortSeen;  // a handler answered 101
};
