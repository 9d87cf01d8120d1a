/*
 * Answers client API calls from a script held in memory, so that code built on them can run
 * without a server. A typical call takes stateMutex(), stores its input in NasState, passes its
 * name and handle to called(), fills the output block from the script and returns the code
 * called() found. Tests set the codes and output blocks beforehand and read the records
 * afterwards. Sign-on and terminate also share the open handle list in State, and the version,
 * clean-up code and end-get count live there too.
 */
#include "plugins/volume/testing/fake_vltapi_nas.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace fake_api {

// Hands out the one shared instance without locking, so the caller must hold stateMutex() while
// using the reference.
NasState& nas() {
  static NasState s;
  return s;
}

// Takes the lock itself and returns a copy; calling it with stateMutex() already held would lock a
// non-recursive mutex twice.
std::vector<std::string> nasCalls() {
  std::lock_guard<std::mutex> lock(stateMutex());
  return nas().calls;
}

}  // namespace fake_api

namespace {

// A null pointer is recorded as an empty text, since building a std::string from null is
// undefined; the records therefore can't tell null from empty.
std::string copy(const char* text) { return text != nullptr ? text : ""; }

// Names the call, notes the handle and answers its scripted code.
int16_t called(const char* name, vltHandle_t handle) {
  // The caller must already hold stateMutex(). A scripted code applies to each call of that name,
  // not to one numbered call: with rc["kvdRegisterFS"] = 137, two registrations both get 137.
  // Looking up with find keeps unscripted names out of the map. Both lists grow together, so an
  // index in calls matches the same index in handlesUsed.
  fake_api::NasState& s = fake_api::nas();
  s.calls.push_back(name);
  s.handlesUsed.push_back(handle);
  auto it = s.rc.find(name);
  return it != s.rc.end() ? it->second : 0;
}

}  // namespace

void vltQueryApiVersionEx(kvdApiVersionEx* version) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  // The assignment below overwrites the whole block, so the caller's version is saved first and
  // put back after it.
  uint16_t asked = version->stVersion;
  *version = fake_api::state().version;
  version->stVersion = asked;
}

vltRC_t vltTerminate(vltHandle_t handle) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  // The scripted code is ignored here; the answer depends on openHandles. Terminating an open
  // handle 40 gives 0 and removes one entry, and a second try gives 2014 if no other entry for 40
  // is left.
  called("vltTerminate", handle);
  fake_api::State& s = fake_api::state();
  s.terminated.push_back(handle);
  for (auto it = s.openHandles.begin(); it != s.openHandles.end(); ++it) {
    if (*it == handle) {
      s.openHandles.erase(it);
      return 0;
    }
  }
  return 2014;
}

vltRC_t vltCleanUp(uint32_t mtFlag) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  // Noted with handle 0, as the call has no session; the answer is cleanUpRc from State, not a
  // code from the rc map.
  called("vltCleanUp", 0);
  fake_api::nas().cleanUps.push_back(mtFlag);
  return fake_api::state().cleanUpRc;
}

vltRC_t kvdLogEventEx(vltHandle_t handle, kvdLogExIn_t* in, kvdLogExOut_t*) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  // Logged events go only to logs: they bypass called(), so they don't appear in calls or
  // handlesUsed and can't be given a failing code.
  fake_api::nas().logs.push_back(
      {handle, in->severity, copy(in->appmsgID), in->logFlags, copy(in->message)});
  return 0;
}

#ifdef VLT_FAKE_API_NAS_TXN
vltRC_t kvdRCMsg(vltHandle_t, int16_t rc, char* msg) {
  // The code is padded to four digits, so 137 gives "VLM0137E (RC137) API text". The buffer must
  // hold VLT_MSG_LENGTH bytes. No shared state is touched, hence no lock.
  snprintf(msg, VLT_MSG_LENGTH, "VLM%04dE (RC%d) API text", rc, rc);
  return 0;
}
#endif

vltRC_t kvdSignOnAsAdmin(vltHandle_t* handle, kvdSignOnIn_t* in, kvdSignOnOut_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.signOns.push_back({in->stVersion, copy(in->nodeName), copy(in->ownerName), copy(in->userName),
                       copy(in->applType), copy(in->options), in->configfile == nullptr,
                       in->dirDelimiter, in->useUnicode, in->crossPlatform});
  int16_t rc = called("kvdSignOnAsAdmin", 0);
  *out = s.signOnOut;
  *handle = rc == 0 || rc == 52 ? s.signOnHandle : 0;
  // Codes 0 and 52 both yield signOnHandle, while other codes yield 0. A handle given out is
  // listed as open so that a later vltTerminate finds it; repeated sign-ons get the same number
  // and add an entry each.
  if (*handle != 0) fake_api::state().openHandles.push_back(*handle);
  return rc;
}

vltRC_t kvdSignOnAuthEx(vltHandle_t handle, kvdSignOnAuthEx_t* in, kvdSignOnAuthEx_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.authExIns.push_back(*in);
  int16_t rc = called("kvdSignOnAuthEx", handle);
  *out = s.authExOut;
  return rc;
}

vltRC_t kvdSoAuthResult(vltHandle_t* handle, kvdSoAuthResultIn_t* in, kvdSoAuthResultOut_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.soAuthIns.push_back(*in);
  // Noted before the handle may be replaced below, so handlesUsed shows the one the caller passed
  // in.
  int16_t rc = called("kvdSoAuthResult", *handle);
  *out = s.soAuthOut;
  // The replacement does not depend on rc, so a failing code can still come with a new handle.
  if (s.soAuthNewHandle != 0) *handle = s.soAuthNewHandle;
  return rc;
}

vltRC_t kvdBeginVerifierUpdate(vltHandle_t handle, kvdBeginVerifierUpdateIn_t* in, uint16_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.beginVerifier.emplace_back(in->noSignOn, copy(in->nodeName));
  *out = s.verifierWord;
  return called("kvdBeginVerifierUpdate", handle);
}

vltRC_t kvdVerifierUpdate(vltHandle_t handle, kvdSignOnAuthEx_t* in, uint16_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.verifierIns.push_back(*in);
  *out = s.verifierWord;
  return called("kvdVerifierUpdate", handle);
}

#ifdef VLT_FAKE_API_NAS_TXN
vltRC_t kvdBindMC(vltHandle_t handle, kvdObjName* objName, kvdSendType sendType,
                  kvdMcBindKey* key) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.boundName = *objName;
  s.bindSendType = static_cast<uint32_t>(sendType);
  // The length is that of the destination, which must not exceed the 31 bytes of the scripted
  // mcName. The class is filled in even when the scripted code is a failure.
  memcpy(key->mcName, s.mcName, sizeof key->mcName);
  return called("kvdBindMC", handle);
}
#endif

vltRC_t kvdRegisterFS(vltHandle_t handle, kvdRegFSData* data) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  // Single slots hold just the latest registration. The name and type are also kept as strings,
  // which stay readable after the caller's memory is gone.
  s.registered = *data;
  s.registeredName = copy(data->fsName);
  s.registeredType = copy(data->fsType);
  return called("kvdRegisterFS", handle);
}

vltRC_t kvdUpdateFS(vltHandle_t handle, const char* fsName, kvdFSUpd* update, uint32_t fsUpdAct) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.updatedName = copy(fsName);
  s.updated = *update;
  s.updateMask = fsUpdAct;
  return called("kvdUpdateFS", handle);
}

vltRC_t kvdRemoteInit(vltHandle_t handle, kvdRemoteInitIn_t* in, kvdRemoteInitOut_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.remoteInits.push_back(*in);
  *out = s.remoteInitOut;
  return called("kvdRemoteInit", handle);
}

#ifdef VLT_FAKE_API_NAS_TXN
vltRC_t kvdBeginTxn(vltHandle_t handle) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  return called("kvdBeginTxn", handle);
}
#endif

#ifdef VLT_FAKE_API_NAS_TXN
vltRC_t kvdSendObj(vltHandle_t handle, kvdSendType, void*, kvdObjName* objName, kvdObjAttr* objAttr,
                   DataBlk*) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  // Just the latest send is kept, and the send type and data block are not recorded. sentSize
  // starts as {1, 1}, so an estimate of zero can be told from no send at all.
  s.sentName = *objName;
  s.sentOwner = objAttr->owner;
  s.sentMc = copy(objAttr->mcNameP);
  s.sentSize = objAttr->sizeEstimate;
  s.sentAttrVersion = objAttr->stVersion;
  return called("kvdSendObj", handle);
}
#endif

vltRC_t kvdRemoteRef(vltHandle_t handle, kvdRemoteRefIn_t* in) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::nas().remoteRefs.push_back(*in);
  return called("kvdRemoteRef", handle);
}

#ifdef VLT_FAKE_API_NAS_TXN
vltRC_t kvdEndSendObj(vltHandle_t handle) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  return called("kvdEndSendObj", handle);
}
#endif

#ifdef VLT_FAKE_API_NAS_TXN
vltRC_t kvdEndTxn(vltHandle_t handle, uint8_t vote, uint16_t* reason) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  // Votes accumulate in call order. The reason comes from NasState, not from the field of the same
  // name in State, and is written whatever the code.
  s.votes.push_back(vote);
  *reason = s.endTxnReason;
  return called("kvdEndTxn", handle);
}
#endif

vltRC_t kvdRemoteBegin(vltHandle_t handle, kvdRemoteBeginIn_t* in, kvdRemoteBeginOut_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.remoteBeginNodes.push_back(copy(in->nodeName));
  *out = s.remoteBeginOut;
  return called("kvdRemoteBegin", handle);
}

vltRC_t kvdSendImageObjRtrv(vltHandle_t handle, kvdImageObjRtrvIn_t* in) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::nas().retrieves.push_back(*in);
  return called("kvdSendImageObjRtrv", handle);
}

vltRC_t kvdBeginGetData(vltHandle_t handle, uint8_t mountWait, uint32_t getType,
                        kvdGetList* objList) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.getMountWait = mountWait;
  s.getType = getType;
  // The null test comes first in the condition, so a missing list adds no ids. Ids pile up over
  // calls while the wait and type are overwritten: lists of 2 and then 3 leave 5 ids.
  for (uint32_t i = 0; objList != nullptr && i < objList->numObjId; ++i)
    s.getIds.push_back(objList->objId[i]);
  return called("kvdBeginGetData", handle);
}

vltRC_t vltEndGetData(vltHandle_t handle) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  // Counted in State, but the answer comes from the rc map, not from endGetDataRc.
  fake_api::state().endGetDatas += 1;
  return called("vltEndGetData", handle);
}

vltRC_t kvdDeleteFS(vltHandle_t handle, const char* fsName, uint8_t repository) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.deletedFs = copy(fsName);
  s.deletedRepository = repository;
  return called("kvdDeleteFS", handle);
}

vltRC_t kvdLoadToc(vltHandle_t handle, kvdLoadTocIn_t* in, kvdLoadTocOut_t* out) {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  fake_api::NasState& s = fake_api::nas();
  s.loadTocs.push_back(*in);
  *out = s.loadTocOut;
  return called("kvdLoadToc", handle);
}
