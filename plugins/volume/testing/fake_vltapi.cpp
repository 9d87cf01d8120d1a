#include "plugins/volume/testing/fake_vltapi.h"

#include "plugins/volume/testing/fake_vltapi_nas.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace fake_api {

State& state() {
  static State s;
  return s;
}

std::mutex& stateMutex() {
  static std::mutex m;
  return m;
}

void reset() {
  std::lock_guard<std::mutex> lock(stateMutex());
  state() = State{};
  nas() = NasState{};
}

bool traced(const std::string& text) {
  std::lock_guard<std::mutex> lock(stateMutex());
  for (const TraceLine& line : state().traces)
    if (line.text.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace fake_api

namespace {
std::string copy(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

void kvdQueryApiVersionEx(kvdApiVersionEx* version) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  uint16_t asked = version->stVersion;
  *version = fake_api::state().version;
  version->stVersion = asked;
}

vltRC_t kvdSetUp(uint32_t mtFlag, kvdEnvSetUp* setUp) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  s.setUpCalls += 1;
  fake_api::nas().calls.push_back("kvdSetUp");
  s.setUpMtFlag = mtFlag;
  if (setUp != nullptr) memcpy(&s.setUpBlock, setUp, sizeof s.setUpBlock);
  return s.setUpRc;
}

vltRC_t kvdCleanUp(uint32_t mtFlag) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::state().cleanUps.push_back(mtFlag);
  return fake_api::state().cleanUpRc;
}

vltRC_t kvdInitEx(vltHandle_t* handle, kvdInitExIn_t* in, kvdInitExOut_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  fake_api::InitExCall call{};
  call.stVersion = in->stVersion;
  call.apiVersionGiven = in->apiVersion != nullptr;
  call.nodeName = copy(in->nodeName);
  call.ownerName = copy(in->ownerName);
  call.nodePassword = copy(in->nodePassword);
  call.userName = copy(in->userName);
  call.userPassword = copy(in->userPassword);
  call.applType = copy(in->applType);
  call.options = copy(in->options);
  call.configFileNull = in->configfile == nullptr;
  call.dirDelimiter = in->dirDelimiter;
  call.useUnicode = in->useUnicode;
  call.crossPlatform = in->crossPlatform;
  s.initEx.push_back(call);
  fake_api::nas().calls.push_back("kvdInitEx");
  if (out != nullptr) out->userAuthority = 0;
  *handle = 0;
  if (s.initExRc != 0) return s.initExRc;
  if (!s.wrongPassword.empty() && call.nodePassword == s.wrongPassword) return 137;
  *handle = s.nextHandle++;
  s.openHandles.push_back(*handle);
  return 0;
}

vltRC_t kvdTerminate(vltHandle_t handle) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  s.terminated.push_back(handle);
  auto it = std::find(s.openHandles.begin(), s.openHandles.end(), handle);
  if (it == s.openHandles.end()) return 2014;
  s.openHandles.erase(it);
  return 0;
}

vltRC_t kvdTrace(vltHandle_t handle, const char* text) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  if (fake_api::state().keepTraces) fake_api::state().traces.push_back({handle, copy(text), -1});
  return 0;
}

vltRC_t kvdTraceEx(kvdTraceExIn_t* in) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  if (fake_api::state().keepTraces)
    fake_api::state().traces.push_back({in->handle, copy(in->text), in->traceOn});
  return 0;
}

vltRC_t kvdBeginQuery(vltHandle_t handle, kvdQueryType type, void* record) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  fake_api::BeginQueryCall call{};
  call.handle = handle;
  call.type = static_cast<uint32_t>(type);
  if (record != nullptr) {
    call.stVersion = *static_cast<const uint16_t*>(record);
    if (type == qtBackup || type == 5) {
      const auto* block = static_cast<const kvdQryBackupData*>(record);
      if (block->objName != nullptr) call.name = *block->objName;
      call.owner = copy(block->owner);
      call.objState = block->objState;
      call.pitDate = block->pitDate;
      call.tocSetToken = block->tocSetToken;
      call.fsIdInToc = block->fsIdInToc;
    } else if (type == qtArchive) {
      const auto* block = static_cast<const kvdQryArchiveData*>(record);
      if (block->objName != nullptr) call.name = *block->objName;
      call.owner = copy(block->owner);
    } else if (type == qtBackupActive) {
      const auto* block = static_cast<const kvdQryABackupData*>(record);
      if (block->objName != nullptr) call.name = *block->objName;
    } else if (type == qtFilespace) {
      call.text = copy(static_cast<const kvdQryFSData*>(record)->fsName);
    } else if (type == qtRemoteFS) {
      call.text = static_cast<const kvdQryRemoteFSData*>(record)->nodeName;
    } else if (type == qtOptions) {
      call.text = static_cast<const char*>(record) + sizeof(uint16_t);
    } else if (type == qtTocBackup) {
      const auto* block = static_cast<const kvdQryTocBackupData*>(record);
      if (block->objName != nullptr) call.name = *block->objName;
      call.owner = copy(block->owner);
      call.objState = block->objState;
      call.pitDate = block->pitDate;
      call.tocSetToken = block->tocSetToken;
    }
  }
  s.beginQueries.push_back(call);
  fake_api::nas().calls.push_back("kvdBeginQuery");
  return s.beginQueryRc;
}

vltRC_t kvdGetNextQObj(vltHandle_t, DataBlk* block) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  s.nextBlocks.emplace_back(block->bufferPtr != nullptr ? *reinterpret_cast<uint16_t*>(block->bufferPtr)
                                                         : 0,
                            block->bufferLen);
  fake_api::nas().calls.push_back("kvdGetNextQObj");
  if (!s.rawAnswers.empty()) {
    std::string raw = s.rawAnswers.front();
    s.rawAnswers.erase(s.rawAnswers.begin());
    if (block->bufferPtr == nullptr) return 2200;
    uint16_t version = *reinterpret_cast<uint16_t*>(block->bufferPtr);
    size_t n = std::min<size_t>(raw.size(), block->bufferLen);
    memcpy(block->bufferPtr, raw.data(), n);
    *reinterpret_cast<uint16_t*>(block->bufferPtr) = version;
    block->numBytes = static_cast<uint32_t>(n);
    return 2200;
  }
  if (s.answers.empty()) return 121;
  fake_api::QueryAnswer answer = s.answers.front();
  s.answers.erase(s.answers.begin());
  if (answer.rc == 2200 && block->bufferLen >= sizeof answer.backup) {
    uint16_t version = *reinterpret_cast<uint16_t*>(block->bufferPtr);
    memcpy(block->bufferPtr, &answer.backup, sizeof answer.backup);
    *reinterpret_cast<uint16_t*>(block->bufferPtr) = version;
    block->numBytes = sizeof answer.backup;
  }
  return answer.rc;
}

vltRC_t kvdEndQuery(vltHandle_t) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::state().endQueries += 1;
  fake_api::nas().calls.push_back("kvdEndQuery");
  return fake_api::state().endQueryRc;
}

// The restore's get calls the API library does not have yet.
extern "C" vltRC_t kvdEndGetObj(vltHandle_t) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::state().endGetObjs += 1;
  fake_api::nas().calls.push_back("kvdEndGetObj");
  return fake_api::state().endGetObjRc;
}

extern "C" vltRC_t kvdEndGetData(vltHandle_t) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::state().endGetDatas += 1;
  fake_api::nas().calls.push_back("kvdEndGetData");
  return fake_api::state().endGetDataRc;
}

vltRC_t kvdSendData(vltHandle_t, DataBlk* block) {
  int delay = 0;
  void (*hook)(int) = nullptr;
  int call = 0;
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    delay = fake_api::state().sendDelayMs;
    hook = fake_api::state().beforeSend;
    call = ++fake_api::state().sendCalls;
  }
  if (hook != nullptr) hook(call);
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  s.sendLengths.push_back(block->bufferLen);
  s.sendPointers.push_back(block->bufferPtr);
  s.sendVersions.push_back(block->stVersion);
  if (s.sendFailAt > 0 && static_cast<int>(s.sendLengths.size()) >= s.sendFailAt) {
    block->numBytes = 0;
    return s.sendRc;
  }
  if (s.keepData) s.sent.append(block->bufferPtr, block->bufferLen);
  s.sentBytes += block->bufferLen;
  block->numBytes = block->bufferLen;
  if (block->stVersion >= 2) block->numBytesCompressed = s.compressTo;
  return 0;
}

vltRC_t kvdEndSendObjEx(kvdEndSendObjExIn_t* in, kvdEndSendObjExOut_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  s.endSends.push_back(*in);
  s.endSendOutVersions.push_back(out->stVersion);
  uint16_t version = out->stVersion;
  *out = s.endSendOut;
  out->stVersion = version;
  return s.endSendRc;
}

vltRC_t kvdEndTxnEx(kvdEndTxnExIn_t* in, kvdEndTxnExOut_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  s.endTxns.push_back(*in);
  s.endTxnOutVersions.push_back(out->stVersion);
  out->reason = s.endTxnReason;
  return s.endTxnRc;
}
