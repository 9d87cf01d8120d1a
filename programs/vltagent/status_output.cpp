#include "programs/vltagent/status_output.h"

#include <cstring>
#include <string>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/number_format.h"
#include "common/core/secure_wipe.h"
#include "common/core/string_utils.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/answer_verbs.h"
#include "programs/vltagent/dicu/restore_verbs.h"
#include "programs/vltagent/dicu/stats_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/return_code_map.h"

namespace {

constexpr int kHandled = 140;
constexpr int kStop = 101;
constexpr uint8_t kAttrWaitsForUser = 50;
constexpr uint8_t kAttrCipher = 79;
constexpr uint32_t kJournalListMax = 4862;  // bytes, with the 4 the test adds
constexpr uint32_t kLenEncryptKey = 43, kDataEncryptKey = 42;
constexpr uint32_t kLenEncryptKeyResp = 37;
constexpr uint32_t kLenAutoFsRename = 34;
constexpr uint32_t kEncKeyWireMax = 79;
constexpr uint16_t kObjTypeDirectory = 2;
constexpr uint16_t kMsgTypeFileSpace = 51;

// 0 is handled, a failed transport stops the operation, a positive code
// goes back as it is.
int sendResult(int rc) { return rc == 0 ? kHandled : rc < 0 ? kStop : rc; }

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// A file space "/" travels empty unless a name part follows that does not
// begin with "/".
const char* rootChecked(const char* fs, const char* hl) {
  return strCheckRoot(orEmpty(fs), hl != nullptr && hl[0] != '\0' ? hl : nullptr);
}

void setElapsedDate(DccStatusBlock* block) {
  block->elapsedClock.year[0] = 1993 >> 8;
  block->elapsedClock.year[1] = 1993 & 0xFF;
  block->elapsedClock.mon = 12;
  block->elapsedClock.day = 4;
}

// Keeps the built text in the block's last-error text (cut to fit).
void keepLastError(DccStatusBlock* block, char* text) {
  if (text == nullptr) return;
  strncpy(block->displayText1, text, sizeof block->displayText1 - 1);
  block->displayText1[sizeof block->displayText1 - 1] = '\0';
  vltFree(text, __FILE__, __LINE__);
}

struct AnswerClock {
  struct timeval start = {};
  AnswerClock() { GetTod(&start); }
  double micros() {
    struct timeval now = {};
    GetTod(&now);
    return SubTod(&now, &start);
  }
};

}  // namespace

// ---- the object ---------------------------------------------------------------------------------

DdiBStatusOutput::DdiBStatusOutput(Sess_o* serverSess, Sess_o* agentSess)
    : agentSess_(agentSess), timer_(dsCreateTimer()), serverSess_(serverSess) {}

DdiBStatusOutput::~DdiBStatusOutput() { dsDestroyTimer(timer_); }

void DdiBStatusOutput::initBStatusOutput(unsigned seconds) { dsStartTimer(timer_, seconds); }

int DdiBStatusOutput::sendStats(DccStatusBlock* b, uint8_t completed, uint8_t tsType,
                                bool statusCache) {
  dicu::StatsNew s;
  s.funcType = static_cast<uint8_t>(b->funcState);
  s.objectsExamined = b->objectsProcessed;
  s.objectsCompleted = b->objectsCompleted;
  s.objectsFailed = b->objectsFailed;
  s.objectsDeleted = b->objectsDeleted;
  s.elapTime = b->elapsedClock;
  s.transferRate = transferRate_;
  s.aggrTransferRate = aggrRate_;
  s.aggrRateProgress = b->aggregateGauge;
  s.networkRateProgress = b->networkGauge;
  s.totalBytes = b->bytesTransferred;
  s.lastErrMsg = b->displayText1;
  s.statusMsg = b->displayText2;
  s.validFlag = static_cast<uint32_t>(b->displayFlag);
  s.completedFlag = completed;
  s.objectsExpired = b->objectsExpired;
  s.objectsUpdated = b->objectsUpdated;
  s.objectsSubfile = b->subfileObjects;
  s.postCompressBytes = b->bytesAfterCompression;
  s.preCompressBytes = b->bytesBeforeCompression;
  s.compressRatio = static_cast<uint32_t>(b->compressionReduction);
  s.subfileRatio = static_cast<uint32_t>(b->subfileReduction);
  s.usingJournal = usingJournal_;
  s.journaledFs = journaledFs_.c_str();
  s.lanfreeEnabled = static_cast<uint8_t>(b->lanFreeInUse);
  s.vsAgntBytesSent = b->lanFreeBytes1;
  s.vsAgntBytesRecv = b->lanFreeBytes2;
  s.vsAgntDataBytesSent = b->lanFreeBytes3;
  s.vsAgntDataBytesRecv = b->lanFreeBytes4;
  s.miniStats = b->miniStats;
  s.tsType = tsType;
  if (statusCache) {
    s.addingToCache = 1;
    s.examiningFromCache = 1;
  } else {
    s.objectsAddedToCache = b->cacheAdded;
    s.objectsExaminedFromCache = b->cacheExamined;
    s.addingToCache = static_cast<uint8_t>(b->cacheAddState);
    s.examiningFromCache = static_cast<uint8_t>(b->cacheExamineState);
  }
  return dicu::dicuSendStatsNewVerb(agentSess_, s);
}

// The applet's cancel at a confirmation also cancels a remote operation on
// the server when it came as diRemoteOpCancel.
int DdiBStatusOutput::confirmExchange(DccStatusBlock* block) {
  int rc = dicu::dicuDoConfirm(agentSess_, timer_);
  if (rc == 0) return 0;
  if (rc == dicu::kRespCancel) {
    uint8_t* verb = agentSess_->sessGetBufferP();
    if (verb != nullptr && dicu::verbTypeOf(verb, nullptr) == VB_diRemoteOpCancel) {
      int cancelRc = dicu::dicuRemoteOpCancel(serverSess_, agentSess_,
                                              block != nullptr ? block->bytesTransferred : 0);
      if (cancelRc != 0) return cancelRc;
    }
    dsStopTimer(timer_);
    return kStop;
  }
  return rc < 0 ? kStop : rc;
}

int DdiBStatusOutput::ccPeriodicUpdate(DccStatusBlock* block) {
  if (quietMode) return kHandled;
  setElapsedDate(block);
  int rc = confirmExchange(block);
  if (rc != 0) return rc;
  transferRate_ = static_cast<uint64_t>(numCalcOnlyXferRate(block->bytesTransferred, block->transferTime));
  aggrRate_ = static_cast<uint64_t>(numCalcOnlyXferRate(block->bytesTransferred, block->elapsedTime));
  lastStatsType_ = 1;
  return sendResult(sendStats(block, 0, 1, false));
}

void DdiBStatusOutput::ccActionComplete(DccStatusBlock* block) {
  if (quietMode) return;
  setElapsedDate(block);
  lastStatsType_ = 2;
  sendStats(block, 1, 2, false);
}

// ---- status texts -------------------------------------------------------------------------------

int DdiBStatusOutput::ccMsgStatus(DccStatusBlock* block, DccTaskletMsg* base) {
  if (quietMode || base == nullptr || base->msgID == kMsgLanFreeStats) return kHandled;
  auto* msg = static_cast<DccTaskletMsgStatus*>(base);
  switch (msg->statusKind) {
    case 14:
    case 19:
    case 21: {
      std::string name = orEmpty(msg->fsName);
      usingJournal_ = 1;
      // Whole names only: a name already in the list sends nothing, and
      // the flag stays for the next statistics.
      std::string padded(1, ' ');
      padded.append(journaledFs_).push_back(' ');
      std::string needle(1, ' ');
      needle.append(name).push_back(' ');
      if (!name.empty() && padded.find(needle) != std::string::npos) return kHandled;
      if (journaledFs_.size() + name.size() + 4 < kJournalListMax) {
        if (!journaledFs_.empty()) journaledFs_ += ' ';
        journaledFs_ += name;
      }
      setElapsedDate(block);
      transferRate_ = static_cast<uint64_t>(numCalcOnlyXferRate(block->bytesTransferred, block->transferTime));
      aggrRate_ = static_cast<uint64_t>(numCalcOnlyXferRate(block->bytesTransferred, block->elapsedTime));
      int rc = sendStats(block, 0, 3, false);
      usingJournal_ = 0;
      return rc;
    }
    case 25:
    case 28:
    case 29:
    case 36: {
      char* text = nullptr;
      if (msg->statusKind == 25) {
        nlsprintf(text, 5261, msg->values[1]);
      } else if (msg->statusKind == 28) {
        nlsprintf(text, 15889, orEmpty(msg->texts[3]));
      } else if (msg->statusKind == 36) {
        nlsprintf(text, 11588);
      }
      std::string shown = msg->statusKind == 29 ? orEmpty(msg->texts[3]) : orEmpty(text);
      if (text != nullptr) vltFree(text, __FILE__, __LINE__);
      // The catalogue's texts end in a line feed; only a text there is trimmed.
      if (!shown.empty()) shown.pop_back();
      strncpy(block->displayText2, shown.c_str(), sizeof block->displayText2 - 1);
      block->displayText2[sizeof block->displayText2 - 1] = '\0';
      setElapsedDate(block);
      int rc = sendStats(block, 0, lastStatsType_, true);
      return rc;
    }
    default:
      return kHandled;
  }
}

// ---- failures -----------------------------------------------------------------------------------

int DdiBStatusOutput::ccMsgFailed(DccStatusBlock* block, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  const char* fs = orEmpty(msg->fsName);
  const char* hl = orEmpty(msg->hlName);
  const char* ll = orEmpty(msg->llName);
  if (TR_AUDIT) trPrintf(__FILE__, __LINE__, "Failed %s%s%s\n", fs, hl, ll);
  uint16_t mapped = diMap(msg->rc);
  char* text = nullptr;
  if (msg->msgID == kMsgFailed) {
    if (msg->rc == 0) return kHandled;
    dicu::BackupResp r;
    r.fs = rootChecked(fs, hl);
    r.hl = hl;
    r.ll = ll;
    r.resultCode = msg->rc;
    int rc = dicu::dicuSendBackupResp(agentSess_, r);
    const char* file = (msg->llName == nullptr || strcmp(ll, fs) == 0) ? "" : ll;
    switch (mapped) {
      case 5129: nlLogsprintf(text, 1008, fs, hl, file); break;
      case 5128: nlLogsprintf(text, 1007, fs, hl, file); break;
      case 1115: nlLogsprintf(text, 1115, fs, hl, file); break;
      case 5131: case 1753: case 1754: case 14042: case 1740: case 1741:
        nlLogsprintf(text, mapped, fs, hl, ll);
        break;
      case 15599: {
        char* first = nullptr;
        nlLogsprintf(first, 14987, fs, hl, ll);
        if (first != nullptr) vltFree(first, __FILE__, __LINE__);
        nlLogsprintf(text, 15599);
        break;
      }
      case 1751: case 1668: {
        std::string joined = std::string(fs) + hl + ll;
        nlLogsprintf(text, mapped, joined.c_str());
        break;
      }
      default: nlLogsprintf(text, mapped); break;
    }
    block->ccAddFailure(block->funcState, static_cast<uint32_t>(msg->rc), mapped, fs, hl, ll);
    keepLastError(block, text);
    return sendResult(rc);
  }
  if (msg->rc == 159) {
    nlLogsprintf(text, mapped, fs, hl, ll);
    keepLastError(block, text);
    return kHandled;
  }
  nlsprintf(text, mapped, fs, hl, ll);
  dicu::RestoreResp r;
  r.msgType = kMsgFailedRs;
  r.srcHL = hl;
  r.srcLL = ll;
  r.destFS = rootChecked(fs, hl);
  r.destHL = hl;
  r.destLL = ll;
  r.resultCode = msg->rc;
  r.genericString = text;
  int rc = dicu::dicuSendRestoreResp(agentSess_, r);
  keepLastError(block, text);
  return sendResult(rc);
}

// ---- prompts ------------------------------------------------------------------------------------

int DdiBStatusOutput::ccMsgWait(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgWait*>(base);
  if (quietMode || msg->subState == 6) return kHandled;
  char* unknown = nullptr;
  nlsprintf(unknown, 15662);
  dicu::MediaMount m;
  m.devClass = msg->text2 != nullptr && msg->text2[0] != '\0' ? msg->text2 : orEmpty(unknown);
  m.volume = msg->volume != nullptr && msg->volume[0] != '\0' ? msg->volume : orEmpty(unknown);
  m.srcFS = rootChecked(msg->fsName, msg->hlName);
  m.srcHL = msg->hlName;
  m.srcLL = msg->llName;
  m.skipVolumeSupported = static_cast<uint8_t>(msg->mediaValue);
  AnswerClock clock;
  agentSess_->sessSetBool(kAttrWaitsForUser, 1);
  int rc = dicu::dicuSendMediaMount(agentSess_, m);
  uint16_t resp = 0;
  if (rc == 0) rc = dicu::dicuGetResponse(agentSess_, &resp);
  agentSess_->sessSetBool(kAttrWaitsForUser, 0);
  if (unknown != nullptr) vltFree(unknown, __FILE__, __LINE__);
  msg->answerTime = clock.micros();
  if (rc != 0) {
    msg->answer = rc < 0 ? kStop : rc;
    return msg->answer;
  }
  msg->answer = resp;
  return kHandled;
}

int DdiBStatusOutput::ccMsgKey(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgKey*>(base);
  auto* key = static_cast<char*>(msg->keyContext);
  if (key != nullptr) memset(key, 0, agent::kEncKeyBufferSize);
  AnswerClock clock;
  agentSess_->sessSetBool(kAttrWaitsForUser, 1);
  int rc = dicu::dicuSendEncKey(agentSess_, orEmpty(msg->promptFs), orEmpty(msg->promptHl),
                                orEmpty(msg->promptLl));
  uint8_t wire[kEncKeyWireMax] = {};
  uint32_t length = 0;
  uint8_t encrypted = 0;
  uint16_t resp = 0;
  if (rc == 0) rc = dicu::dicuGetEncKeyResp(agentSess_, wire, sizeof wire, &length, &encrypted, &resp);
  agentSess_->sessSetBool(kAttrWaitsForUser, 0);
  msg->answerTime = clock.micros();
  if (rc == 0 && resp == kHandled) {
    // A key travels only enciphered under the session key and must fit
    // the 64-byte buffer with its terminator.
    uint8_t plain[kEncKeyWireMax + 16] = {};
    uint32_t plainLength = sizeof plain;
    Crypto* crypto = nullptr;
    int crc = 0;
    if (encrypted == 0) {
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "ccMsgKey(): a key in clear is refused\n");
      rc = agent::kRcKeyRefused;
    } else if ((crypto = new_Crypto(agentSess_->sessGetUint8(kAttrCipher), &crc)) == nullptr ||
               crypto->cipherData(0, agentSess_->sessionKey, wire, length, plain, &plainLength) != 0) {
      rc = agent::kRcKeyRefused;
    } else {
      uint32_t keyLength = static_cast<uint32_t>(strnlen(reinterpret_cast<char*>(plain), plainLength));
      if (keyLength > agent::kEncKeyMax || key == nullptr) {
        if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "ccMsgKey(): a key of %u bytes is refused\n", keyLength);
        rc = agent::kRcKeyRefused;
      } else {
        memcpy(key, plain, keyLength);
        key[keyLength] = '\0';
      }
    }
    if (crypto != nullptr) delete_Crypto(crypto);
    core::secureWipe(plain, sizeof plain);
    if (rc != 0) LogMsgf("The encryption key offered by the GUI was refused (rc = %d).\n", rc);
  }
  core::secureWipe(wire, sizeof wire);
  if (rc != 0) {
    if (key != nullptr) memset(key, 0, agent::kEncKeyBufferSize);
    msg->answer = rc < 0 ? kStop : rc;
    return msg->answer;
  }
  msg->answer = resp;
  return resp;
}

int DdiBStatusOutput::ccMsgFsRenamePrompt(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(base);
  AnswerClock clock;
  agentSess_->sessSetBool(kAttrWaitsForUser, 1);
  int rc = dicu::dicuSendAutoFsRename(agentSess_, orEmpty(msg->fsName));
  uint16_t resp = 0;
  if (rc == 0) rc = dicu::dicuGetResponse(agentSess_, &resp);
  agentSess_->sessSetBool(kAttrWaitsForUser, 0);
  msg->answerTime = clock.micros();
  if (rc != 0) {
    msg->answer = rc < 0 ? kStop : rc;
    return msg->answer;
  }
  msg->answer = resp;
  return kHandled;
}

int DdiBStatusOutput::ccMsgFileExists(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgFileError*>(base);
  int answer;
  if (msg->replaceChoice == 1) {
    dicu::FileExist f;
    std::string serverPath = std::string(orEmpty(msg->fsName)) + orEmpty(msg->hlName) + orEmpty(msg->llName);
    f.serverPath = serverPath.c_str();
    f.destFS = rootChecked(msg->fsName, msg->hlName);
    f.destHL = msg->hlName;
    f.destLL = msg->llName;
    f.serverDate = msg->otherDate;
    f.serverSize = msg->otherSize;
    f.localDate = msg->localDate;
    f.localSize = msg->objSize;
    f.replaceFile = 1;
    f.msgType = msg->statusCode;
    AnswerClock clock;
    agentSess_->sessSetBool(kAttrWaitsForUser, 1);
    int rc = dicu::dicuSendFileExist(agentSess_, f);
    uint16_t resp = 0;
    if (rc == 0) rc = dicu::dicuGetResponse(agentSess_, &resp);
    agentSess_->sessSetBool(kAttrWaitsForUser, 0);
    msg->answerTime = clock.micros();
    answer = rc != 0 ? (rc < 0 ? kStop : rc) : resp;
  } else if (msg->replaceChoice == 2 || msg->replaceChoice == 4) {
    answer = 141;
  } else {
    answer = 142;
  }
  msg->answer = answer;
  if (answer == 142 || answer == 905) {
    char* text = nullptr;
    if (msg->statusCode == kMsgTypeFileSpace)
      nlLogsprintf(text, 5823, orEmpty(msg->fsName));
    else
      nlLogsprintf(text, msg->objTypeBits == kObjTypeDirectory ? 1947 : 1946, orEmpty(msg->fsName),
                   orEmpty(msg->hlName), orEmpty(msg->llName));
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  }
  return answer;
}

int DdiBStatusOutput::volumePrompt(DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgBackupset*>(base);
  if (msg->payload == nullptr) return agent::kRcNoMemory;
  AnswerClock clock;
  agentSess_->sessSetBool(kAttrWaitsForUser, 1);
  int rc = dicu::dicuGetVolumeInfoReq(agentSess_, static_cast<uint8_t>(msg->payload->volKind),
                                      static_cast<uint8_t>(msg->payload->volFlag));
  uint8_t type = 0;
  char name[dicu::kRestPathSize] = {};
  int resp = 0;
  if (rc == 0) rc = dicu::dicuGetVolumeInfoResp(agentSess_, &type, name, &resp);
  agentSess_->sessSetBool(kAttrWaitsForUser, 0);
  msg->answerTime = clock.micros();
  if (rc != 0) return rc < 0 ? kStop : rc;
  msg->payload->volKind = type;
  memcpy(msg->payload->volName, name, strnlen(name, sizeof msg->payload->volName - 1));
  msg->payload->volName[strnlen(name, sizeof msg->payload->volName - 1)] = '\0';
  msg->payload->answer = resp;
  return resp;
}

int DdiBStatusOutput::ccMsgBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) {
  return volumePrompt(msg);
}

int DdiBStatusOutput::ccMsgQueryBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) {
  return volumePrompt(msg);
}

int DdiBStatusOutput::ccMsgEncWrongKey(DccStatusBlock* block, DccTaskletMsg* base) {
  int rc = confirmExchange(block);
  if (rc != 0) return rc;
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  dicu::RestoreResp r;
  r.msgType = msg->msgID;
  r.srcHL = msg->hlName;
  r.srcLL = msg->llName;
  r.destFS = rootChecked(msg->fsName, msg->hlName);
  r.destHL = msg->hlName;
  r.destLL = msg->llName;
  r.resultCode = msg->rc;
  dicu::dicuSendRestoreResp(agentSess_, r);
  return kHandled;
}

int DdiBStatusOutput::ccMsgRemoteOperation(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgRemoteOperation*>(base);
  // Sub-state 7 with the begin flag: the first byte value, where the engine
  // posts the mover type (1 for an operation the data mover has begun).
  if (msg->subState != 7 || msg->byteValues1[0] != 1) return kHandled;
  uint8_t& kind = msg->byteValues1[1];
  switch (kind) {
    case 1: kind = 18; break;
    case 2: kind = 19; break;
    case 3: case 4: kind = 20; break;
    case 9: kind = 28; break;
    default: break;
  }
  dicu::RemoteOpBegin op;
  op.processID = static_cast<uint32_t>(msg->opNumber);
  op.startTime = msg->startDate;
  uint8_t token[kRemoteOpBlockSize] = {};
  if (msg->block != nullptr && msg->block[0] < kRemoteOpBlockSize) {
    memcpy(token, msg->block, kRemoteOpBlockSize);
    op.token = token;
  }
  op.moverType = 1;
  op.operationType = kind;
  op.sourceFsName = msg->texts1[0];
  op.sourceHL = msg->texts1[1];
  op.sourceLL = msg->texts1[2];
  op.destFsName = msg->texts1[3];
  op.destHL = msg->texts1[4];
  op.destLL = msg->texts1[5];
  op.totalBytes = msg->count;
  op.nodeName = msg->texts2[0];
  op.initiatingAdmin = msg->texts2[1];
  op.status = msg->byteValues2[0];
  op.abortReason = msg->byteValues2[1];
  op.valuesToIgnore = msg->byteValues2[2];
  int rc = dicu::dicuRemoteOpBeginResp(agentSess_, op);
  if (rc == 0) agentSess_->sessFlushVerb();
  return kHandled;
}

// ---- restore notices and their questions ------------------------------------------------------

int DdiBStatusOutput::restoreRespAndAnswer(const dicu::RestoreResp& resp, uint16_t* answer,
                                           bool marksWait) {
  if (marksWait) agentSess_->sessSetBool(kAttrWaitsForUser, 1);
  int rc = dicu::dicuSendRestoreResp(agentSess_, resp);
  if (rc == 0) rc = dicu::dicuGetResponse(agentSess_, answer);
  if (marksWait) agentSess_->sessSetBool(kAttrWaitsForUser, 0);
  return rc;
}

int DdiBStatusOutput::ccMsgAccessDenied(DccStatusBlock* block, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgFileError*>(base);
  // An earlier answer that applies to every object.
  if (msg->secondFlag == 1) {
    msg->answer = 144;
    return 144;
  }
  dicu::FileExist f;
  std::string serverPath = std::string(orEmpty(msg->fsName)) + orEmpty(msg->hlName) + orEmpty(msg->llName);
  f.serverPath = serverPath.c_str();
  f.destFS = rootChecked(msg->fsName, msg->hlName);
  f.destHL = msg->hlName;
  f.destLL = msg->llName;
  f.serverDate = msg->otherDate;
  f.serverSize = msg->otherSize;
  f.localDate = msg->localDate;
  f.localSize = msg->objSize;
  f.accessDenied = 1;
  f.inUse = msg->firstFlag != 0 ? 1 : 0;
  f.msgType = msg->statusCode;
  AnswerClock clock;
  agentSess_->sessSetBool(kAttrWaitsForUser, 1);
  int rc = dicu::dicuSendFileExist(agentSess_, f);
  uint16_t resp = 0;
  if (rc == 0) rc = dicu::dicuGetResponse(agentSess_, &resp);
  agentSess_->sessSetBool(kAttrWaitsForUser, 0);
  msg->answerTime = clock.micros();
  int answer = rc == 0 ? resp : (rc == kStop || rc < 0) ? kStop : 143;
  msg->answer = answer;
  switch (answer) {
    case 142: case 143: case 144: case 904: case 905: return answer;
    default: break;
  }
  int result = msg->firstFlag != 0 ? 933 : 106;
  dicu::RestoreResp r;
  r.msgType = kMsgFailedRs;
  r.srcHL = msg->hlName;
  r.srcLL = msg->llName;
  r.destFS = rootChecked(msg->fsName, msg->hlName);
  r.destHL = msg->hlName;
  r.destLL = msg->llName;
  r.resultCode = result;
  dicu::dicuSendRestoreResp(agentSess_, r);
  char* text = nullptr;
  nlLogsprintf(text, diMap(result), orEmpty(msg->fsName), orEmpty(msg->hlName), orEmpty(msg->llName));
  keepLastError(block, text);
  return answer;
}

int DdiBStatusOutput::ccMsgRestartNotPossible(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgPrompt*>(base);
  dicu::RestoreResp a;
  a.msgType = msg->msgID;
  uint16_t resp = 0;
  AnswerClock clock;
  int rc = restoreRespAndAnswer(a, &resp, true);
  msg->answerTime = clock.micros();
  msg->answer = rc == 0 ? resp : (rc < 0 ? kStop : rc);
  return msg->answer;
}

int DdiBStatusOutput::ccMsgRestartRsm(DccStatusBlock*, DccTaskletMsg* base) {
  dicu::RestoreResp a;
  a.msgType = base->msgID;
  a.resultCode = base->rc;
  uint16_t resp = 0;
  AnswerClock clock;
  restoreRespAndAnswer(a, &resp, false);  // the answer is read and dropped
  base->answerTime = clock.micros();
  return base->rc < 0 ? kStop : base->rc;
}

int DdiBStatusOutput::ccMsgRestartRsmComplete(DccStatusBlock* block, DccTaskletMsg* msg) {
  return ccMsgRestartRsm(block, msg);
}
int DdiBStatusOutput::ccMsgRestartRsmFailed(DccStatusBlock* block, DccTaskletMsg* msg) {
  return ccMsgRestartRsm(block, msg);
}
int DdiBStatusOutput::ccMsgRestartRsmPrompt(DccStatusBlock* block, DccTaskletMsg* msg) {
  return ccMsgRestartRsm(block, msg);
}

int DdiBStatusOutput::ccMsgDestLarger(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(base);
  dicu::RestoreResp a;
  a.msgType = msg->msgID;
  a.destFS = rootChecked(msg->fsName, nullptr);
  a.resultCode = msg->rc;
  if (msg->msgID == kMsgDestLarger)
    a.size = (static_cast<uint64_t>(msg->sizeHi) << 32) | msg->sizeLo;
  uint16_t resp = 0;
  AnswerClock clock;
  int rc = restoreRespAndAnswer(a, &resp, false);
  msg->answerTime = clock.micros();
  msg->answer = rc == 0 ? resp : (rc < 0 ? kStop : rc);
  return rc == 0 ? kHandled : msg->answer;
}

int DdiBStatusOutput::ccMsgRKFRestWarning(DccStatusBlock* block, DccTaskletMsg* msg) {
  return ccMsgDestLarger(block, msg);
}

int DdiBStatusOutput::ccMsgRebootWarning(DccStatusBlock*, DccTaskletMsg* base) {
  dicu::RestoreResp a;
  a.msgType = base->msgID;
  a.resultCode = base->rc;
  uint16_t resp = 0;
  AnswerClock clock;
  restoreRespAndAnswer(a, &resp, false);
  base->answerTime = clock.micros();
  return base->rc < 0 ? kStop : base->rc;
}

int DdiBStatusOutput::ccMsgObjFailed(DccStatusBlock* block, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(base);
  if (msg->rc == 159) return kHandled;
  uint16_t mapped = diMap(msg->rc);
  char* text = nullptr;
  if (mapped == 5825)
    nlsprintf(text, mapped, orEmpty(msg->fsName), orEmpty(msg->hlName));
  else if (mapped == 5830 || mapped == 5842)
    nlsprintf(text, mapped, orEmpty(msg->fsName));
  else
    nlsprintf(text, mapped);
  keepLastError(block, text);
  dicu::RestoreResp r;
  r.msgType = msg->msgID;
  r.srcHL = msg->objText;
  r.resultCode = msg->rc;
  return sendResult(dicu::dicuSendRestoreResp(agentSess_, r));
}

// The logged notices: the mapped message into the last error, then
// diRestoreResp with the names (and the message's text when generic).
int DdiBStatusOutput::failedNotice(DccStatusBlock* block, DccTaskletMsg* base, bool generic,
                                   bool send) {
  auto* msg = static_cast<DccTaskletMsgFailed*>(base);
  char* text = nullptr;
  nlLogsprintf(text, diMap(msg->rc), orEmpty(msg->fsName), orEmpty(msg->hlName),
               orEmpty(msg->llName));
  keepLastError(block, text);
  if (!send) return kHandled;
  dicu::RestoreResp r;
  r.msgType = msg->msgID;
  if (msg->msgID != kMsgMissingComponent) {
    r.srcHL = msg->hlName;
    r.srcLL = msg->llName;
    r.destFS = rootChecked(msg->fsName, msg->hlName);
    r.destHL = msg->hlName;
    r.destLL = msg->llName;
  }
  r.resultCode = msg->rc;
  if (generic) r.genericString = msg->reasonText;
  return sendResult(dicu::dicuSendRestoreResp(agentSess_, r));
}

int DdiBStatusOutput::ccMsgMissingComponent(DccStatusBlock* block, DccTaskletMsg* msg) {
  return failedNotice(block, msg, true, true);
}
int DdiBStatusOutput::ccMsgDataSkipped(DccStatusBlock* block, DccTaskletMsg* msg) {
  return failedNotice(block, msg, false, true);
}
int DdiBStatusOutput::ccMsgFileReadonly(DccStatusBlock* block, DccTaskletMsg* msg) {
  return failedNotice(block, msg, false, true);
}
int DdiBStatusOutput::ccMsgSizeExceeded(DccStatusBlock* block, DccTaskletMsg* msg) {
  return failedNotice(block, msg, true, true);
}
int DdiBStatusOutput::ccMsgDataUnavailable(DccStatusBlock* block, DccTaskletMsg* msg) {
  return failedNotice(block, msg, false, queryADRest == 0);
}

int DdiBStatusOutput::ccMsgDiskFull(DccStatusBlock* block, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgFailedPrompt*>(base);
  msg->answer = 111;
  if (queryADRest != 0) {
    char* text = nullptr;
    nlLogsprintf(text, diMap(msg->rc), orEmpty(msg->fsName), orEmpty(msg->hlName),
                 orEmpty(msg->llName));
    keepLastError(block, text);
    return 111;
  }
  dicu::RestoreResp r;
  r.msgType = msg->msgID;
  r.srcHL = msg->hlName;
  r.srcLL = msg->llName;
  r.destFS = rootChecked(msg->fsName, msg->hlName);
  r.destHL = msg->hlName;
  r.destLL = msg->llName;
  r.resultCode = msg->rc;
  return sendResult(dicu::dicuSendRestoreResp(agentSess_, r));
}

// ---- traced notices ----------------------------------------------------------------------------

#define DI_TRACED(name)                                                              \
  int DdiBStatusOutput::name(DccStatusBlock* block, DccTaskletMsg* msg) {            \
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "DdiBStatusOutput::" #name "()\n"); \
    return DccBStatusOutput::name(block, msg);                                       \
  }
DI_TRACED(ccMsgStart)
DI_TRACED(ccMsgFinished)
DI_TRACED(ccMsgRestoring)
DI_TRACED(ccMsgArchiveDelete)
DI_TRACED(ccMsgArchiveDeleteConfirm)
DI_TRACED(ccMsgFilesProcessed)
DI_TRACED(ccMsgNullSymlink)
DI_TRACED(ccMsgBackupExpire)
#undef DI_TRACED

// ---- the prompt verbs of this output --------------------------------------------------------

namespace dicu {

int dicuSendEncKey(Sess_o* agentSess, const char* fs, const char* hl, const char* ll) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  // The texts start one byte before the end of the fixed part.
  AgentVerbWriter w(verb, kLenEncryptKey, kDataEncryptKey, kMaxAgentVerb);
  if (fs[0] != '\0') w.text(14, fs);
  if (hl[0] != '\0') w.text(18, hl);
  if (ll[0] != '\0') w.text(22, ll);
  int rc = w.finish(VB_diEncryptKey);
  if (rc == agent::kRcProtocolViolation) rc = agent::kRcBadVerb;
  if (rc == 0) rc = dicuSendVerb(agentSess, verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

int dicuGetEncKeyResp(Sess_o* agentSess, uint8_t* key, uint32_t room, uint32_t* keyLength,
                      uint8_t* encrypted, uint16_t* resp) {
  uint8_t* verb = nullptr;
  int rc = agentSess->sessRecvVerb(&verb);
  if (rc < 0) return agent::kRcDisconnected;
  if (rc > 0) return rc;
  AgentVerbReader r(verb, VB_diEncryptKeyResp, kLenEncryptKeyResp, kLenEncryptKeyResp);
  if (r.receivedType() != VB_diEncryptKeyResp) return agent::kRcProtocolViolation;
  if (!r.ok()) return r.rc();
  if (r.u16(12) != 1) return agent::kRcProtocolViolation;
  *resp = r.u16(14);
  *encrypted = r.u8(16);
  *keyLength = 0;
  if (*resp == kHandled) r.bytes(17, key, room, keyLength);
  if (r.ok() && *keyLength > 0) {
    // The key leaves the receive buffer once it is copied.
    uint32_t at = kLenEncryptKeyResp + ((static_cast<uint32_t>(verb[17]) << 8) | verb[18]);
    core::secureWipe(verb + at, *keyLength);
  }
  return r.rc();
}

int dicuSendAutoFsRename(Sess_o* agentSess, const char* fsName) {
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcDisconnected;
  AgentVerbWriter w(verb, kLenAutoFsRename, kLenAutoFsRename);
  if (fsName[0] != '\0') w.text(14, fsName);
  int rc = w.finish(VB_diAutoFsRename);
  if (rc == agent::kRcProtocolViolation) rc = agent::kRcBadVerb;
  if (rc == 0) rc = dicuSendVerb(agentSess, verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

}  // namespace dicu
