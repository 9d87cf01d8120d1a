// The object-set verbs: queries of object sets (backup sets) by description
// or by name, of the file spaces an object set holds and of its contents,
// and the answer to the server's question about the volume an object set
// lies on. Offsets from the verb's first byte; references are 2 bytes of
// offset into the data area (at the fixed length) and 2 of length; integers
// big-endian; dates 7-byte nfDate; every fixed part is cleared first.
//
//   ObjectDescQry        184   48  4 version = 1, 5 node (kind 9, upper-cased
//                                  7-bit), 9 descr (kind 10, encoded), 13 owner
//                                  (kind 8, encoded; "*" without one),
//                                  17 insDateLowerBound, 24 insDateUpperBound,
//                                  31 objectSetType, 32 objectSetDataType = 0
//   ObjectSetQuery    0x1400   90  12 version = 2, 13 node (kind 9, 7-bit upper),
//                                  17 owner (kind 8, encoded, "*"), 21
//                                  objectSetName (kind 9, upper-cased, encoded),
//                                  25 objectSetType, 26 descr (kind 11, encoded),
//                                  30, 37, 44, 51 insertion and expiry bounds,
//                                  58 objectSetDataType, 59 tocReqd
//   ObjectSetContentsQuery 0x1500 79 12 version = 1, 13 setNode (kind 9, 7-bit
//                                  upper), 17 setOwner (kind 9, encoded, "*"),
//                                  21 objectSetName (kind 9, upper-cased),
//                                  25 objectSetType, 26 node (kind 9, 7-bit
//                                  upper), 30 owner (kind 8, encoded, "*"),
//                                  34 objType, 35 fsName (kind 5), 39 hl (kind
//                                  1), 43 ll (kind 2), the three encoded and
//                                  upper-cased on a case-insensitive file space
//   FSObjectSetQry       186   49  4 node (kind 9, 7-bit upper), 8 fsName (kind
//                                  0, encoded), 12 objSetName (kind 9, upper-
//                                  cased unless kept), 16 volType, 17 dataType = 0
//   ObjectSetforFSQuery 0x2F000 38 12 verbVersion (2) = 1, 14 node (kind 9,
//                                  7-bit upper), 18 fsName (kind 0, encoded)
//   GetVolumeInfoResp  0x10001 38  12 version = 2, 13 volumeType, 14 volumeName
//                                  (kind 9), 18 recSpecs (bytes); the data area
//                                  holds recSpecs first, the name behind them
// Received:
//   ObjectDescQryResp    185   38  5 descr, 9 owner (kind 11), 13 insDate,
//                                  20 descrVer, 21 objectSetType
//   ObjectSetInsNorm  0x1100  122  13 nodeName, 17 platform, 21 domainName,
//                                  25 objectSetName, 29 objectSetType,
//                                  30 tocExists, 31 fsNameList, 35 descr,
//                                  39 command, 43 langAttr (kind 11),
//                                  47 retention (4), 51 generationDate,
//                                  58 objIdHi, 62 objIdLo, 78 serverName,
//                                  82 protocol, 83 dataType, 84 baseObjIdHi,
//                                  88 baseObjIdLo, 92 nodeNmList, 96 baseDataType
//   ObjectInsNorm     0x1000  149  12 version, 26 fsName (kind 5), 34 dirDelim,
//                                  35 objType, 36 hl, 40 ll (kinds 1, 2),
//                                  56 objInfo, 68 insertDate, 83 objIdHi,
//                                  87 objIdLo, 118 codepage (version 2 on),
//                                  133 objState
//   ObjectSetTOC      0x1200  170  26 fsName (kind 5)
//   FSQryRespEnhanced    181   76  4 fsName (kind 5), 8 fsID, 12 fsType
//                                  (kind 11), 16 fsInfo, 20 dirDelimiter,
//                                  21 codePage, 23 backStartDate,
//                                  30 backCompleteDate, 53 incrImageDate,
//                                  60 fsRenameState (bit 19)
//   GetVolumeInfo     0x10000  35  13 volumeOrder, 14 volumeNumber
//
// Every reader takes one verb per call. Beside its own answer: Confirm gives
// 4219 (the caller answers it); the server's EndTxn gives 121 for a commit
// and the abort reason for an abort; GetVolumeInfo gives 4200 for volume
// order 1, 4201 for 3 and 4202 otherwise (the contents reader always 4200),
// and the caller answers with cuSendGetVolumeInfoResp; any other verb, a
// fixed part that did not arrive whole, or a string longer than the caller's
// buffer or reaching past the verb gives 136. The functions run on the thread
// that holds the session.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;
struct Attrib;
struct ServerAttrib;
struct fileSpec_t;

// Room of the readers' buffers, terminator not counted.
inline constexpr uint32_t kObjSetNameMax = 64;       // node, owner, platform, domain, set, server
inline constexpr uint32_t kObjSetDescrMax = 255;
inline constexpr uint32_t kObjSetCommandMax = 1024;
inline constexpr uint32_t kObjSetLangMax = 32;
inline constexpr uint32_t kObjSetFsNameMax = 1024;
inline constexpr uint32_t kObjSetHlMax = 8192;
inline constexpr uint32_t kObjSetLlMax = 512;
inline constexpr uint32_t kObjSetFsTypeMax = 64;
// fsInfo bytes cuGetFSObjSetQryResp copies at most.
inline constexpr uint16_t kObjSetFsInfoMax = 16;

// Reader codes beside 0, 121, 136 and the abort reason.
inline constexpr int kObjSetRcVolumeOrder1 = 4200;
inline constexpr int kObjSetRcVolumeOrder3 = 4201;
inline constexpr int kObjSetRcVolumeOther = 4202;
inline constexpr int kObjSetRcConfirm = 4219;

// ---- Object sets by description.
// Sent inside the caller's transaction; node, owner and descr may be null.
int cuObjectDescQry(Sess_o* sess, uint8_t objectSetType, const char* node, const char* owner,
                    const nfDate* lower, const nfDate* upper, const char* descr);
// descr takes kObjSetDescrMax characters, owner kObjSetNameMax; every
// output may be null.
int cuGetObjectDescQryResp(Sess_o* sess, char* descr, char* owner, nfDate* insDate,
                           uint8_t* descrVer, uint8_t* objectSetType);

// ---- Object sets by name.
int cuObjectSetQuery(Sess_o* sess, const char* node, const char* owner, const char* setName,
                     uint8_t objectSetType, const char* descr, const nfDate* insLower,
                     const nfDate* insUpper, const nfDate* expLower, const nfDate* expUpper,
                     uint8_t dataType, uint8_t tocReqd);
// One ObjectSetInsNorm. The strings take the room of their constants;
// fsNameList is allocated for the caller (vltMalloc, its length plus one;
// the caller frees it with vltFree), null for an empty list.
struct objSetQryResp_t {
  char nodeName[kObjSetNameMax + 1];
  char platform[kObjSetNameMax + 1];
  char domainName[kObjSetNameMax + 1];
  char objectSetName[kObjSetNameMax + 1];
  uint8_t objectSetType;
  uint8_t tocExists;
  char* fsNameList;
  uint16_t fsNameListLength;
  char descr[kObjSetDescrMax + 1];
  char command[kObjSetCommandMax + 1];
  char langAttr[kObjSetLangMax + 1];
  uint32_t retention;
  nfDate generationDate;
  uint64_t objId;
  char serverName[kObjSetNameMax + 1];
  uint8_t protocol;
  uint8_t dataType;
  uint64_t baseObjId;
  char nodeNmList[kObjSetCommandMax + 1];
  uint8_t baseDataType;
};
// 0 with resp filled (cleared first), 102 when the list cannot be
// allocated, or the shared codes.
int cuGetObjectSetQryResp(Sess_o* sess, objSetQryResp_t* resp);

// ---- Contents of an object set.
// spec gives the file space, path and name (their case kept on a
// case-sensitive file space).
int cuObjectSetContentsQuery(Sess_o* sess, const char* setNode, const char* setOwner,
                             const char* setName, uint8_t objectSetType, const char* node,
                             const char* owner, uint8_t objType, fileSpec_t* spec);
// One entry: fsName (kObjSetFsNameMax), hl (kObjSetHlMax) and ll
// (kObjSetLlMax, the delimiter moved back to its front) of an ObjectInsNorm,
// with the server and local attributes (both cleared first; left clear for a
// file space or group base or difference), or only fsName of an
// ObjectSetTOC. csType is the code set of the names.
int cuGetObjectSetTOCResp(Sess_o* sess, char* fsName, char* hl, char* ll, Attrib* attrib,
                          ServerAttrib* server, uint8_t csType);

// ---- File spaces of an object set.
// Both open a transaction first (its failure logged and returned).
int cuFSObjSetQry(Sess_o* sess, const char* node, const char* fsName, const char* setName,
                  uint8_t volType, int keepCase, uint8_t csType);
int cuObjectSetforFSQuery(Sess_o* sess, const char* node, const char* fsName, uint8_t csType);
// One FSQryRespEnhanced; every output may be null. fsInfo takes at most 16
// bytes while *fsInfoLength reports the length the server sent.
int cuGetFSObjSetQryResp(Sess_o* sess, char* fsName, uint32_t* fsID, char* fsType,
                         uint8_t* fsInfo, uint16_t* fsInfoLength, char* dirDelimiter,
                         uint16_t* codePage, nfDate* backStartDate, nfDate* backCompleteDate,
                         nfDate* incrImageDate, uint8_t* fsRenameState);

// ---- The volume an object set lies on.
// Receives GetVolumeInfo: 0 with its order and number, 136 for another verb.
int cuGetVolumeInfoRequest(Sess_o* sess, uint8_t* volumeOrder, uint8_t* volumeNumber);
// The record specifications travel unchanged at the start of the data area.
int cuSendGetVolumeInfoResp(Sess_o* sess, uint8_t volumeType, const char* volumeName,
                            const uint8_t* recSpecs, uint16_t recSpecsLength);
