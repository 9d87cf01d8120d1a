// The client API calls the NAS plug-in makes beyond those of fake_vltapi.h,
// in memory: every call is named in order in calls and its block kept; the
// codes come from the script (rc by call name, 0 when not named).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "libraries/api/vltapi.h"
#include "plugins/volume/testing/fake_vltapi.h"

namespace fake_api {

struct LogCall {
  uint32_t handle;
  uint32_t severity;
  std::string msgId;
  uint32_t logFlags;
  std::string text;
};

struct SignOnCall {
  uint16_t stVersion;
  std::string node, owner, user, applType, options;
  bool configFileNull;
  char dirDelimiter;
  uint32_t useUnicode, crossPlatform;
};

struct NasState {
  // The script.
  std::map<std::string, int16_t> rc;
  vltHandle_t signOnHandle = 40;
  kvdSignOnOut_t signOnOut{1, 7};
  kvdSignOnAuthEx_t authExOut{};
  kvdSoAuthResultOut_t soAuthOut{};
  vltHandle_t soAuthNewHandle = 0;  // 0 leaves the handle
  uint16_t verifierWord = 0;
  char mcName[31] = "NASCLASS";
  kvdRemoteInitOut_t remoteInitOut{1, 0};
  uint16_t endTxnReason = 0;
  kvdRemoteBeginOut_t remoteBeginOut{};
  kvdLoadTocOut_t loadTocOut{};

  // What was called.
  std::vector<std::string> calls;
  std::vector<LogCall> logs;
  std::vector<SignOnCall> signOns;
  std::vector<kvdSignOnAuthEx_t> authExIns;
  std::vector<kvdSoAuthResultIn_t> soAuthIns;
  std::vector<std::pair<uint32_t, std::string>> beginVerifier;  // noSignOn, name
  std::vector<kvdSignOnAuthEx_t> verifierIns;
  std::vector<uint32_t> handlesUsed;  // the API handle of every session call
  kvdObjName boundName{};
  uint32_t bindSendType = 0;
  kvdRegFSData registered{};
  std::string registeredName, registeredType;
  std::string updatedName;
  kvdFSUpd updated{};
  uint32_t updateMask = 0;
  std::vector<kvdRemoteInitIn_t> remoteInits;
  kvdObjName sentName{};
  std::string sentOwner, sentMc;
  dsStruct64_t sentSize{1, 1};
  uint16_t sentAttrVersion = 0;
  std::vector<kvdRemoteRefIn_t> remoteRefs;
  std::vector<uint8_t> votes;
  std::vector<std::string> remoteBeginNodes;
  std::vector<kvdImageObjRtrvIn_t> retrieves;
  std::vector<dsStruct64_t> getIds;
  uint8_t getMountWait = 0;
  uint32_t getType = 99;
  std::string deletedFs;
  uint8_t deletedRepository = 0;
  std::vector<kvdLoadTocIn_t> loadTocs;
  std::vector<uint32_t> cleanUps;
};

// Under stateMutex(); reset() clears it too.
NasState& nas();
// The calls named so far, in order.
std::vector<std::string> nasCalls();

}  // namespace fake_api
