// The server verb codec's no-query restore: the two request forms, the
// restartable-restore list and its cancel, the verbs a server streams to a
// no-query restore between its objects (object start, media mount, restore
// object information, the end of the stream) and the client's answers to
// them; and the backup-set volume question of the backup-set server.
//
//   NoQueryRestore        0x53     58  4 node, 8 fsID (4), 12 objType, 13 owner,
//                                      17 pitRestDate, 24 requestMigrInfo,
//                                      25 confirmsRequested, 26 aclInfoRequested,
//                                      27 mountWait, 28 qualifierCount (2),
//                                      30 qualifierStart (2), 32 includeTopDir,
//                                      33 restart, 34 maxTxnByteLimit (4),
//                                      38 minFileSize (4), 42 options (binary),
//                                      46 processLAN, 47 timeStamp, 54 stAgentName
//   NoQueryRestoreEnh  0x65200     91  12 version, then the same fields 9 bytes on
//   EndNoQueryRestore     0x55      5  4 abortReasonCode
//   RestoreQryResp        0x63     65  4 node, 8 fsID (4), 12 objType, 13 owner,
//                                      17 restStartTime, 24 pitRestDate,
//                                      31 requestMigrInfo, 32 confirmsRequested,
//                                      33 aclInfoRequested, 34 mountWait,
//                                      35 qualifierCount (2), 37 qualifierStart (2),
//                                      39 includeTopDir, 40 restart,
//                                      41 maxTxnByteLimit (4), 45 minFileSize (4),
//                                      49 options (binary), 53 sessionNum (4)
//   CancelRestore         0x64     26  4 sessionNum (4), 8 restStartTime
//   MediaMount            0x57     36  4 devClassName, 8 volumeName, 12 hl, 16 ll,
//                                      20 versIdHi (4), 24 versIdLo (4)
//   MediaMountResp        0x58      5  4 resp
//   ConfirmRespNum        0x56      7  4 resp, 5 nextConfirm (2)
//   EndTxnResp            0x54      6  4 resp, 5 confirmReq
//   RestoreObjectInfo  0x7200      48  13 lanFreePath (2), 15 lanPath (2),
//                                      17 timeStamp
//   GetVolumeInfo     0x10000      35  12 version (1), 13 volumeOrder, 14 volumeNumber
//   GetVolumeInfoResp 0x10001      38  12 version, 13 volumeType, 14 volumeName,
//                                      18 recSpecs (binary)
//   BackInsNorm           0x8F     66  5 node, 9 platform, 13 domain, 17 fsName,
//                                      21 objType, 22 hl, 26 ll, 30 copyGroupName,
//                                      34 mgmtClassName, 38 owner, 42 objInfo,
//                                      46 sizeEstimate (8), 63 groupType,
//                                      64 groupObjId (8)
//   BackInsNormEnhanced   0xC5    104  as BackInsNorm, and 72 objBackState,
//                                      82 clientEncrKey (binary)
//
// Parsers check every reference before writing any output (136 otherwise)
// and leave the verb with the caller. Builders give 136 without a buffer or
// when the fields do not fit, else the send's result.
#pragma once

#include <cstdint>
#include <string>

#include "common/core/dates.h"
#include "common/vserver/pvr_dev_open.h"

class DccVirtualServerSession;

namespace vserver {

// The largest option block a request may carry: the client's buffer.
inline constexpr uint32_t kNqrOptionBlockMax = 3594;

// One no-query restore request of either form. Every string is the bytes
// the client inserted: names in the local set, the qualifier with its
// wildcard bytes (0x18 any run, 0x19 one character), the option block
// byte for byte.
struct vscuNoQryRestore_t {
  bool enhanced = false;
  uint8_t version = 0;
  std::string node;
  uint32_t fsID = 0;
  uint8_t objType = 0;
  std::string owner;
  nfDate pitRestDate{};
  uint8_t requestMigrInfo = 0;
  uint8_t confirmsRequested = 0;
  uint8_t aclInfoRequested = 0;
  uint8_t mountWait = 0;
  uint16_t qualifierCount = 0;
  uint16_t qualifierStart = 0;
  uint8_t includeTopDir = 0;
  uint8_t restart = 0;
  uint32_t maxTxnByteLimit = 0;
  uint32_t minFileSize = 0;
  std::string options;
  uint8_t processLAN = 0;
  nfDate timeStamp{};
  std::string stAgentName;
  std::string hl;
  std::string ll;
};

// Reads NoQueryRestore or NoQueryRestoreEnh, told apart by the code. 136
// for another verb, a short one, a reference or qualifier length past the
// verb, a qualifier count other than 1, or an option block over
// kNqrOptionBlockMax bytes; nothing written then.
int vscuGetNoQueryRestore(uint8_t* verb, vscuNoQryRestore_t* request);

int vscuSendEndNoQueryRestore(DccVirtualServerSession* sess, uint8_t reason);

// One restartable restore as RestoreQryResp carries it; the qualifier goes
// into the data area behind the option block, qualifierStart naming it.
struct vscuRestoreQryResp_t {
  const char* node = nullptr;
  uint32_t fsID = 0;
  uint8_t objType = 0;
  const char* owner = nullptr;
  nfDate restStartTime{};
  nfDate pitRestDate{};
  uint8_t requestMigrInfo = 0;
  uint8_t confirmsRequested = 0;
  uint8_t aclInfoRequested = 0;
  uint8_t mountWait = 0;
  uint8_t includeTopDir = 0;
  uint8_t restart = 0;
  uint32_t maxTxnByteLimit = 0;
  uint32_t minFileSize = 0;
  const std::string* options = nullptr;
  const std::string* hl = nullptr;
  const std::string* ll = nullptr;
  uint32_t sessionNum = 0;
};
int vscuSendRestoreQryResp(DccVirtualServerSession* sess, const vscuRestoreQryResp_t& resp);

// CancelRestore: 0, or 136 for another or a short verb.
int vscuGetCancelRestore(uint8_t* verb, uint32_t* sessionNum, nfDate* restStartTime);

int vscuSendMediaMount(DccVirtualServerSession* sess, const char* devClassName,
                       const char* volumeName, const std::string& hl, const std::string& ll,
                       uint64_t versId);

// An answer of the client inside the stream: ConfirmRespNum (resp and the
// next-confirm count), EndTxnResp (resp and its confirm request in *next)
// or MediaMountResp (resp). 0 with its code, or 136 for another or a short
// verb.
int vscuGetStreamAnswer(uint8_t* verb, uint32_t* code, uint8_t* resp, uint16_t* next);

int vscuSendRestoreObjectInfo(DccVirtualServerSession* sess, uint16_t lanFreePath,
                              uint16_t lanPath, const nfDate& timeStamp);

// The object start of a no-query restore stream. Names in the local set;
// objInfo and the key block binary (the key block already enciphered for
// the session, at most 81 bytes; BackInsNormEnhanced only).
struct vscuBackInsNorm_t {
  const char* node = nullptr;
  const char* platform = nullptr;
  const char* domain = nullptr;
  const char* fsName = nullptr;
  uint8_t objType = 0;
  const std::string* hl = nullptr;
  const std::string* ll = nullptr;
  const char* copyGroupName = nullptr;
  const char* mgmtClassName = nullptr;
  const std::string* owner = nullptr;
  const std::string* objInfo = nullptr;
  uint64_t sizeEstimate = 0;
  uint8_t groupType = 0;
  uint64_t groupObjId = 0;
  uint8_t objBackState = 0;
  const std::string* clientEncrKey = nullptr;
};
int vscuSendBackInsNorm(DccVirtualServerSession* sess, const vscuBackInsNorm_t& object,
                        bool enhanced);

// The record specifications of a backup-set volume, as GetVolumeInfoResp
// carries them: four 32-bit words, copied unchanged.
struct pvrSpecs_t {
  uint8_t bytes[16];
};

// The backup-set server's volume question and its answer. Incomplete: the
// rest of the backup-set volume records comes with the backup-set server.
int vscuSendGetVolumeInfoRequest(DccVirtualServerSession* sess, uint8_t volumeOrder,
                                 uint8_t volumeNumber);
// Receives GetVolumeInfoResp (one CRC verb skipped): volumeType 2 gives
// pvrDevTape, any other pvrDevFile; the record specifications copied (up to
// 16 bytes, the rest zero); the volume name into name (capacity bytes with
// the terminator). 0; 101 for an empty name; 136 for another verb, a bad
// reference or a name that does not fit; or the receipt's code. The verb
// goes back to the session on every path.
int vscuGetGetVolumeInfoResp(DccVirtualServerSession* sess, pvrDeviceClass_t* deviceClass,
                             pvrSpecs_t* specs, char* name, uint32_t capacity);

}  // namespace vserver
