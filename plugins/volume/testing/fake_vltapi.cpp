#include "plugins/volume/testing/fake_vltapi.h"

#include "plugins/volume/testing/fake_vltapi_nas.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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

namespace fake_api {

void failAt(const std::string& name, int n, int16_t rc) {
  std::lock_guard<std::mutex> lock(stateMutex());
  state().faults.push_back({name, {n, rc}});
}

std::vector<TxnCall> callsNamed(const std::string& name) {
  std::lock_guard<std::mutex> lock(stateMutex());
  std::vector<TxnCall> out;
  for (const TxnCall& call : state().txnCalls)
    if (call.name == name) out.push_back(call);
  return out;
}

dsStruct64_t storeObject(uint32_t idLo, const std::string& data) {
  std::lock_guard<std::mutex> lock(stateMutex());
  StoredObject object;
  object.id = dsStruct64_t{0, idLo};
  object.data = data;
  state().stored.push_back(object);
  return object.id;
}

void addMember(dsStruct64_t leader, uint8_t objType, dsStruct64_t objId, const std::string& objInfo,
               uint64_t sizeEstimate) {
  std::lock_guard<std::mutex> lock(stateMutex());
  GroupMember member;
  member.leader = leader;
  member.objType = objType;
  member.record.stVersion = 6;
  member.record.objId = objId;
  member.record.objInfolen = static_cast<uint16_t>(std::min<size_t>(objInfo.size(), sizeof member.record.objInfo));
  memcpy(member.record.objInfo, objInfo.data(), member.record.objInfolen);
  member.record.sizeEstimate = dsStruct64_t{static_cast<uint32_t>(sizeEstimate >> 32),
                                            static_cast<uint32_t>(sizeEstimate)};
  state().members.push_back(member);
}

}  // namespace fake_api

namespace {
std::string copy(const char* text) { return text != nullptr ? text : ""; }

// Counts the call and gives its scripted answer (0 without a fault); the
// caller holds the state lock.
int16_t scripted(const std::string& name) {
  fake_api::State& s = fake_api::state();
  int number = 0;
  for (auto& entry : s.callCounts)
    if (entry.first == name) number = ++entry.second;
  if (number == 0) {
    s.callCounts.push_back({name, 1});
    number = 1;
  }
  for (const auto& fault : s.faults)
    if (fault.first == name && fault.second.first == number) return fault.second.second;
  return 0;
}

fake_api::TxnCall& record(const char* name, uint32_t handle) {
  fake_api::State& s = fake_api::state();
  s.txnCalls.push_back({});
  s.txnCalls.back().name = name;
  s.txnCalls.back().handle = handle;
  return s.txnCalls.back();
}

void keepAttr(fake_api::TxnCall& call, const kvdObjAttr* attr) {
  if (attr == nullptr) return;
  call.attr = *attr;
  if (attr->objInfo != nullptr) call.objInfo.assign(attr->objInfo, attr->objInfoLength);
  call.attr.objInfo = nullptr;
  call.attr.mcNameP = nullptr;
  if (attr->mcNameP != nullptr) call.tag = attr->mcNameP;
}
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
    } else if (type == qtBackupGroups || type == qtOpenGroups) {
      const auto* block = static_cast<const kvdQryBackupGroups*>(record);
      s.groupQueries.push_back({static_cast<uint32_t>(type), block->stVersion, block->groupType,
                                copy(block->fsName), block->groupLeaderObjId, block->objType});
      if (!s.members.empty() && type == qtBackupGroups) {
        s.memberFound = -1;
        s.memberGiven = false;
        for (size_t i = 0; i < s.members.size(); ++i)
          if (s.members[i].objType == block->objType && s.members[i].leader.hi == block->groupLeaderObjId.hi &&
              s.members[i].leader.lo == block->groupLeaderObjId.lo)
            s.memberFound = static_cast<int>(i);
      }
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
  if (s.memberFound != -2) {
    block->numBytes = 0;
    if (s.memberFound == -1) return 2;
    if (s.memberGiven) return 121;
    s.memberGiven = true;
    if (block->bufferLen < sizeof(kvdQryRespBackupData)) return 2200;
    uint16_t version = *reinterpret_cast<uint16_t*>(block->bufferPtr);
    memcpy(block->bufferPtr, &s.members[s.memberFound].record, sizeof(kvdQryRespBackupData));
    *reinterpret_cast<uint16_t*>(block->bufferPtr) = version;
    block->numBytes = sizeof(kvdQryRespBackupData);
    return 2200;
  }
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
  fake_api::state().memberFound = -2;
  fake_api::nas().calls.push_back("kvdEndQuery");
  return fake_api::state().endQueryRc;
}

vltRC_t kvdBeginGetDataEx(kvdBeginGetDataIn_t* in) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  fake_api::BeginGetCall call{in->stVersion, in->handle, in->mountWait, in->getType, 0, {}, in->tocSetToken};
  if (in->objList != nullptr) {
    call.listVersion = in->objList->stVersion;
    for (uint32_t i = 0; i < in->objList->numObjId; ++i) call.ids.push_back(in->objList->objId[i]);
  }
  s.beginGets.push_back(call);
  s.current = -1;
  fake_api::nas().calls.push_back("kvdBeginGetDataEx");
  return scripted("beginGet");
}

vltRC_t kvdGetObj(vltHandle_t, dsStruct64_t* objId, DataBlk*) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  s.getObjIds.push_back(*objId);
  fake_api::nas().calls.push_back("kvdGetObj");
  int16_t rc = scripted("getObj");
  if (rc != 0) return rc;
  for (size_t i = 0; i < s.stored.size(); ++i)
    if (s.stored[i].id.hi == objId->hi && s.stored[i].id.lo == objId->lo) {
      s.current = static_cast<int>(i);
      s.offset = 0;
      return 2200;
    }
  return 2063;
}

vltRC_t kvdGetData(vltHandle_t, DataBlk* block) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  s.getDataLengths.push_back(block->bufferLen);
  block->numBytes = 0;
  if (block->stVersion >= 2) block->numBytesCompressed = 0;
  int16_t rc = scripted("getData");
  if (rc != 0) return rc;
  if (s.current < 0) return 2063;
  const fake_api::StoredObject& object = s.stored[s.current];
  uint64_t left = object.length() - s.offset;
  uint64_t room = block->bufferLen;
  if (s.getPiece != 0 && s.getPiece < room) room = s.getPiece;
  uint32_t n = static_cast<uint32_t>(std::min(left, room));
  if (object.fill != nullptr)
    object.fill(s.offset, block->bufferPtr, n);
  else
    memcpy(block->bufferPtr, object.data.data() + s.offset, n);
  s.offset += n;
  block->numBytes = n;
  return s.offset < object.length() || (n != 0 && n == block->bufferLen) ? 2200 : 121;
}

vltRC_t kvdEndGetDataEx(kvdEndGetDataExIn_t*, kvdEndGetDataExOut_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::State& s = fake_api::state();
  s.endGetDataExs += 1;
  s.current = -1;
  fake_api::nas().calls.push_back("kvdEndGetDataEx");
  uint16_t version = out->stVersion;
  *out = s.endGetOut;
  out->stVersion = version;
  return scripted("endGetDataEx");
}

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
  record("endSendObjEx", in->handle);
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
  record("endTxnEx", in->handle).vote = in->vote;
  out->reason = s.endTxnReason;
  bool opened = s.groupOpenedInTxn;
  s.groupOpenedInTxn = false;
  int16_t rc = scripted("endTxnEx");
  if (rc == 2302) {
    out->reason = s.abortReason;
    return rc;
  }
  if (rc != 0) return rc;
  if (opened && in->vote == 1) {
    out->groupLeaderObjId.hi = 0;
    out->groupLeaderObjId.lo = s.nextLeaderId++;
  }
  return s.endTxnRc;
}

#ifndef VLT_FAKE_API_NAS_TXN
vltRC_t kvdBeginTxn(vltHandle_t handle) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  record("beginTxn", handle);
  fake_api::state().groupOpenedInTxn = false;
  return scripted("beginTxn");
}
#endif

#ifndef VLT_FAKE_API_NAS_TXN
vltRC_t kvdEndTxn(vltHandle_t handle, uint8_t vote, uint16_t* reason) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  record("endTxn", handle).vote = vote;
  fake_api::state().groupOpenedInTxn = false;
  int16_t rc = scripted("endTxn");
  if (reason != nullptr) *reason = rc == 2302 ? fake_api::state().abortReason : 0;
  return rc;
}
#endif

vltRC_t kvdGroupHandler(kvdGroupHandlerIn_t* in) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::TxnCall& call = record("group", in->handle);
  call.groupType = in->groupType;
  call.action = in->actionType;
  call.memberType = in->memberType;
  call.leaderId = in->leaderObjId;
  call.tag = copy(in->uniqueGroupTagP);
  if (in->objNameP != nullptr) call.name_ = *in->objNameP;
  for (uint32_t i = 0; i < in->memberObjList.numObjId && in->memberObjList.objId != nullptr; ++i)
    call.members.push_back(in->memberObjList.objId[i]);
  int16_t rc = scripted("group");
  if (rc == 0 && in->actionType == 2) fake_api::state().groupOpenedInTxn = true;
  return rc;
}

#ifndef VLT_FAKE_API_NAS_TXN
vltRC_t kvdBindMC(vltHandle_t handle, kvdObjName* objName, kvdSendType sendType, kvdMcBindKey* key) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::TxnCall& call = record("bind", handle);
  if (objName != nullptr) call.name_ = *objName;
  call.sendType = static_cast<uint32_t>(sendType);
  int16_t rc = scripted("bind");
  if (rc == 0 && key != nullptr) {
    snprintf(key->mcName, sizeof key->mcName, "%s", fake_api::state().boundClass.c_str());
    snprintf(key->backupCopyDest, sizeof key->backupCopyDest, "%s",
             fake_api::state().copyDest.c_str());
    key->backupCgExists = 1;
  }
  return rc;
}
#endif

#ifndef VLT_FAKE_API_NAS_TXN
vltRC_t kvdSendObj(vltHandle_t handle, kvdSendType sendType, void*, kvdObjName* objName,
                   kvdObjAttr* objAttr, DataBlk*) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::TxnCall& call = record("sendObj", handle);
  if (objName != nullptr) call.name_ = *objName;
  call.sendType = static_cast<uint32_t>(sendType);
  keepAttr(call, objAttr);
  return scripted("sendObj");
}
#endif

#ifndef VLT_FAKE_API_NAS_TXN
vltRC_t kvdEndSendObj(vltHandle_t handle) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  record("endSendObj", handle);
  return scripted("endSendObj");
}
#endif

vltRC_t kvdUpdateObj(vltHandle_t handle, kvdSendType sendType, const char*, kvdObjName* objName,
                     kvdObjAttr* objAttr, uint32_t objUpdAct) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::TxnCall& call = record("update", handle);
  if (objName != nullptr) call.name_ = *objName;
  call.sendType = static_cast<uint32_t>(sendType);
  call.updateAction = objUpdAct;
  keepAttr(call, objAttr);
  return scripted("update");
}

vltRC_t kvdDeleteObj(vltHandle_t handle, kvdDelType delType, kvdDelInfo delInfo) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::TxnCall& call = record("delete", handle);
  call.sendType = static_cast<uint32_t>(delType);
  call.objId = delInfo.backIDInfo.objId;
  return scripted("delete");
}

#ifndef VLT_FAKE_API_NAS_TXN
vltRC_t kvdRCMsg(vltHandle_t, int16_t rc, char* msg) {
  if (msg != nullptr) snprintf(msg, 80, "API code %d", rc);
  return 0;
}
#endif
