// The agent's status output: the operation's progress, failures and prompts
// turned into agent verbs to the GUI over the agent session, on the thread
// that drains the operation's message queue. Results: 140 handled, 101 stop
// the operation, anything else goes back to the engine as the answer.
//
// diEncryptKey 0x15300, fixed 43, texts from byte 42: 14 fs, 18 hl, 22 ll.
// diEncryptKeyResp 0x15400, fixed 37, from the GUI: 12 verbVersion (1);
//   14 2 resp (140 a key is given); 16 1 isKeyEncrypted; 17 keyVerifier
//   (bytes, at most 79).
// diAutoFsRename 0x15700, fixed 34: 14 fsName (text).
#pragma once

#include <cstdint>
#include <string>

#include "common/core/timers.h"
#include "common/operations/status_output.h"

class Sess_o;
namespace dicu {
struct RestoreResp;
}

inline constexpr uint32_t VB_diEncryptKey = 0x15300;
inline constexpr uint32_t VB_diEncryptKeyResp = 0x15400;
inline constexpr uint32_t VB_diAutoFsRename = 0x15700;

class DdiBStatusOutput : public DccBStatusOutput {
 public:
  DdiBStatusOutput(Sess_o* serverSess, Sess_o* agentSess);
  ~DdiBStatusOutput() override;
  DdiBStatusOutput(const DdiBStatusOutput&) = delete;
  DdiBStatusOutput& operator=(const DdiBStatusOutput&) = delete;

  // Starts the confirmation timer; 0 never asks.
  virtual void initBStatusOutput(unsigned seconds);

  int ccPeriodicUpdate(DccStatusBlock* block) override;
  void ccActionComplete(DccStatusBlock* block) override;

  int ccMsgStatus(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgWait(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgKey(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFsRenamePrompt(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFileExists(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRemoteOperation(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupSetGetVolume(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgQueryBackupSetGetVolume(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgEncWrongKey(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgAccessDenied(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartNotPossible(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmComplete(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmPrompt(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDestLarger(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRKFRestWarning(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRebootWarning(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgObjFailed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgMissingComponent(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDataUnavailable(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDataSkipped(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFileReadonly(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgSizeExceeded(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgDiskFull(DccStatusBlock* block, DccTaskletMsg* msg) override;
  // Traced, then the base's answer.
  int ccMsgStart(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFinished(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgRestoring(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgArchiveDelete(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgArchiveDeleteConfirm(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgFilesProcessed(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgNullSymlink(DccStatusBlock* block, DccTaskletMsg* msg) override;
  int ccMsgBackupExpire(DccStatusBlock* block, DccTaskletMsg* msg) override;
  // The restartable-restore notice of ids 34, 35 and 36.
  virtual int ccMsgRestartRsm(DccStatusBlock* block, DccTaskletMsg* msg);

  // What the journal statuses have listed so far (one blank between names).
  const std::string& journaledFs() const { return journaledFs_; }

 private:
  int confirmExchange(DccStatusBlock* block);
  int sendStats(DccStatusBlock* block, uint8_t completed, uint8_t tsType, bool statusCache);
  int askWithAttribute(DccTaskletMsg* msg, int (*send)(DdiBStatusOutput*, void*), void* arg,
                       uint16_t* resp);
  int volumePrompt(DccTaskletMsg* msg);
  // diRestoreResp then diResponse: 0 with the answer, or the exchange's code.
  int restoreRespAndAnswer(const dicu::RestoreResp& resp, uint16_t* answer, bool marksWait);
  int failedNotice(DccStatusBlock* block, DccTaskletMsg* msg, bool generic, bool send);

  int32_t reserved_ = 0;
  Sess_o* agentSess_;
  dsTimer_t* timer_;
  Sess_o* serverSess_;
  uint8_t lastStatsType_ = 1;
  uint8_t usingJournal_ = 0;
  std::string journaledFs_;
  uint64_t transferRate_ = 0;
  uint64_t aggrRate_ = 0;
};

namespace dicu {
int dicuSendEncKey(Sess_o* agentSess, const char* fs, const char* hl, const char* ll);
// Receives diEncryptKeyResp: 0 with the answer in *resp and the key bytes
// (at most room) in key, *keyLength and *encrypted; a negative receive is
// 101, another verb or version 113, a malformed verb or a key past room 136.
int dicuGetEncKeyResp(Sess_o* agentSess, uint8_t* key, uint32_t room, uint32_t* keyLength,
                      uint8_t* encrypted, uint16_t* resp);
int dicuSendAutoFsRename(Sess_o* agentSess, const char* fsName);
}  // namespace dicu
