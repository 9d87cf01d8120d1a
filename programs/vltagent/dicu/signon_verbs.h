// Packers and unpackers of the verbs that identify a GUI connection, sign
// it on, authenticate it, change its password, ask the GUI for login data
// and store one GUI setting. Offsets are from the start of the verb; the
// framing is agent_verb.h's.
//
//   verb                  fixed  data  fields
//   diIdentify            46     45    14 charSet(2) 17 forceDES 18 nodeName
//                                      22 multiNodeName 28 isStandAloneMode
//   diIdentifyResp        203    203   see dicuIdentifyInfo
//   diSignOn              72     72    14 id 18 certificate 52 agentToken
//   diSignOnResp          45     45    14 platform 18 resultCode(2) 20-25 flags
//                                      26 authorityLevel(2) 28 isUnicode
//   diSignOnAuth          34     34    14 authMsg
//   diSignOnAuthEx        38     38    14 authMsgNode 18 authMsgUserid
//   diAuthResult          38     -     14 lastAccess(7) 21 resultCode(1)
//   diAuthResultEx        46     -     14, 21 dates 28 node rc 29 user rc
//   diVerUpd              38     38    14 oldVerifier 18 newVerifier
//   diVerUpdResp          32     -     14 resultCode(2)
//   diGetLoginInfo        451    66    14 loginMsg 16 nodeName 20 nodeNameMax
//                                      22 userId 26 userIdMax 28 verifierMax
//                                      30 contactInfoMax 32 enablePassword
//                                      33 useEAuth (reserved 34-65)
//   diGetLoginInfoResp    68     68    14 resultCode 16 node 20 user
//                                      24 verifier 28 newVerifier 32 contact
//   diSignOnThruApi       35     35    14 pluginType 15 nodeName
//   diSignOnThruApiResp   31     -     14 response
//   diSendOption          40     40    14 optionType(2) 16 key 20 value
//   diSendOptionResp      16     -     14 rc(2)
//   diPing (answer)       30     -     no field
//
// Unpackers: 0, or 136 for a wrong type, a short verb, a reference outside
// the verb or a field past its limit; the outputs are written only on 0.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/dates.h"

namespace dicu {

struct IdentifyRequest {
  uint16_t charSet = 0;
  uint8_t forceDES = 0;
  std::string nodeName;
  std::string multiNodeName;
  uint8_t isStandAloneMode = 0;
};
int dicuGetIdentifyRequest(const uint8_t* verb, IdentifyRequest* out);

// Every field of diIdentifyResp, as the identify handler collects them.
struct dicuIdentifyInfo {
  uint8_t version = 0;
  nfDate serverDateTime = {};
  std::string serverName, serverType;
  uint16_t serverVer = 0, serverRel = 0, serverLev = 0, serverSubLev = 0;
  unsigned char agentFuncMap[16] = {};
  unsigned char funcMap[16] = {};
  uint8_t serverCharSet = 0;
  std::string owner, machineName, authNodeName;
  uint8_t authentication = 0;
  uint16_t resultCode = 0;
  std::string win32ComputerName, win32UserName;
  uint8_t win32LocalSystemAcct = 0, isClusterEnabled = 0, bClusterDisksOnly = 0;
  unsigned char isSupported[4] = {};
  uint8_t proxyState = 0, isLocalBackupset = 0;
  uint8_t isLanFreeMode = 0;  // the SA fields travel only when it is 1
  std::string SAName, SAType;
  uint16_t SAVer = 0, SARel = 0, SALev = 0, SASubLev = 0;
  uint8_t clientView = 0;
  nfDate lastBackupDate = {};
  uint32_t lastBackupFiles = 0;
  uint8_t cViewUpgradePrompt = 1;
  uint8_t isLanFreeInRetry = 0;
  uint8_t isRunningAsAdministrator = 0;
  uint8_t isBootDriveFound = 0;
};
// Clears 32768 bytes and packs the answer: 0, 109 or 113.
int dicuPackIdentifyResp(uint8_t* verb, const dicuIdentifyInfo& info);

struct SignOnRequest {
  std::string id;
  uint32_t certificateLength = 0;
};
// The token must equal agentToken exactly (checked first); the certificate
// is copied into certificate (capacity bytes).
int dicuGetSignOnRequest(const uint8_t* verb, const char* agentToken, uint8_t* certificate,
                         uint32_t capacity, SignOnRequest* out);

struct SignOnRespInfo {
  std::string platform;
  uint16_t resultCode = 0;
  uint8_t regMethod = 0, compression = 0, encryption = 0, archDel = 0, backDel = 0,
          disasterBackDel = 0;
  uint16_t authorityLevel = 0;
};
int dicuPackSignOnResp(uint8_t* verb, const SignOnRespInfo& info);

// Messages of at most 64 bytes.
int dicuPackSignOnAuth(uint8_t* verb, const uint8_t* msg, uint32_t length);
int dicuGetSignOnAuthRequest(const uint8_t* verb, uint8_t* msg, uint32_t* length);
int dicuPackSignOnAuthEx(uint8_t* verb, const uint8_t* nodeMsg, uint32_t nodeLength,
                         const uint8_t* userMsg, uint32_t userLength);
int dicuGetSignOnAuthExRequest(const uint8_t* verb, uint8_t* nodeMsg, uint32_t* nodeLength,
                               uint8_t* userMsg, uint32_t* userLength);

int dicuPackAuthResult(uint8_t* verb, const nfDate& lastAccess, uint8_t resultCode);
int dicuPackAuthResultEx(uint8_t* verb, uint8_t nodeResult, uint8_t userResult,
                         const nfDate& nodeLastAccess, const nfDate& userLastAccess);

int dicuGetBeginVerUpdRequest(const uint8_t* verb);
// Each verifier at most capacity - 1 bytes.
int dicuGetVerUpdRequest(const uint8_t* verb, uint8_t* oldVerifier, uint32_t oldCapacity,
                         uint32_t* oldLength, uint8_t* newVerifier, uint32_t newCapacity,
                         uint32_t* newLength);
int dicuPackVerUpdResp(uint8_t* verb, uint16_t resultCode);

int dicuPackGetLoginInfo(uint8_t* verb, uint16_t loginMsg, const char* nodeName,
                         uint16_t nodeNameMax, const char* userId, uint16_t userIdMax,
                         uint16_t verifierMax, uint16_t contactInfoMax, uint8_t enablePassword,
                         uint8_t useEAuth);
struct LoginInfoResp {
  std::string nodeName, userId, verifier, newVerifier, contactInfo;
};
// The GUI's result code when it is not 0 (nothing filled); 101 for a
// diDisconnect in its place, 136 for another verb.
int dicuGetGetLoginInfoResp(const uint8_t* verb, LoginInfoResp* out);

// pluginType 1 needs a node name (empty: 113); other types leave it empty.
int dicuGetSignOnThruApiRequest(const uint8_t* verb, uint8_t* pluginType, std::string* nodeName);
int dicuPackSignOnThruApiResp(uint8_t* verb);

struct OptionRequest {
  uint16_t optionType = 0;
  std::string key, value;
};
int dicuGetOptionRequest(const uint8_t* verb, OptionRequest* out);
// 102 without a buffer.
int dicuPackOptionResp(uint8_t* verb, uint16_t rc);

int dicuPackPingResp(uint8_t* verb);

}  // namespace dicu
