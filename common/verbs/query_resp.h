// The readers of the server's answers to backup, archive, point-in-time
// reconcile and archive description queries, and the server's view of a
// stored object (ServerAttrib). The server streams one response per object
// and ends the stream with EndTxn; each call of a reader delivers one object
// and the caller calls again until 121.
//
// Offsets from the verb's first byte; references are 2 bytes of offset into
// the data area and 2 of length; integers big-endian; dates 7-byte nfDate.
//
//   BackQryResp          14  66  4 fsID (4), 8 objType (1), 9 hl, 13 ll,
//                                17 copyGroup (4), 21 mgmtClass (4), 25 owner,
//                                29 versIdHi (4), 33 versIdLo (4),
//                                37 restoreOrderHi (4), 41 restoreOrderLo (4),
//                                45 mediaClass (1), 46 objState (1),
//                                47 insDate, 54 expDate, 61 defunct (1),
//                                62 objInfo
//   BackQryRespEnhanced2 89  94  as BackQryResp to 33; 37..53 restoreOrder1-5
//                                (4 each), 57 mediaClass, 58 objState,
//                                59 insDate, 66 expDate, 73 defunct, 74 objInfo
//   BackQryRespEnhanced3 77 131  as Enhanced2, then 78 groupType (1),
//                                79 groupObjIdHi (4), 83 groupObjIdLo (4),
//                                87..103 baseRestoreOrder1-5 (4 each),
//                                107 baseObjInfo, 111 isGroupLeader (1),
//                                112 tocStatus (1), 113 groupInfo (9-byte
//                                entries: type 1, id high 4, id low 4)
//   BackActiveQryResp    97  36  4 hl, 8 ll, 12 copyGroup (4), 16 mgmtClass (4),
//                                20 owner, 24 insDate, 31 defunct (1), 32 objInfo
//   ArchQryResp          13  69  as BackQryResp to 45 mediaClass; 46 insDate,
//                                53 expDate, 60 descr, 64 defunct, 65 objInfo
//   ArchQryRespEnhanced2 195 97  as Enhanced2 to 57 mediaClass; 58 insDate,
//                                65 expDate, 72 descr, 76 defunct, 77 objInfo,
//                                81 retentionInitiated (1), 82 objHeld (1),
//                                83..96 reserved
//   PITReconQryResp      75  61  4 action (1), 5 hl, 9 ll, 13 objIdHi (4),
//                                17 objIdLo (4), 21..37 restoreOrder1-5,
//                                41 objInfo
//   PITReconQryRespEnh   76  99  as PITReconQryResp, then 45 objType (1),
//                                46 groupType (1), 47 groupObjIdHi (4),
//                                51 groupObjIdLo (4), 55..71 baseRestoreOrder1-5,
//                                75 baseObjInfo
//   ArchDescQryResp      15  44  4 descr, 8 fsName, 12 fsId (4), 16 owner,
//                                20 insDate, 27 descrVer (1), 28 codePage (2),
//                                30..43 reserved
//
// String kinds: hl 1, ll 2, descr 3, owner 8, fsName 0. Every reader runs on
// the thread that holds the session and keeps no state between calls.
#pragma once

#include <cstdint>

#include "common/core/arith64.h"
#include "common/core/dates.h"

class Sess_o;
struct Attrib;
struct ApiReturnAttrib;
struct S_mclass;

// The longest fields a response carries, and the room of the buffers of
// the readers that take no sizes, terminator not counted. A longer field in
// a response is a protocol error (136).
inline constexpr uint32_t kQryHlMax = 8192;
inline constexpr uint32_t kQryLlMax = 512;
inline constexpr uint32_t kQryOwnerMax = 64;
inline constexpr uint32_t kQryDescrMax = 255;
inline constexpr uint32_t kQryFsNameMax = 1024;

// Object states.
inline constexpr uint8_t kObjStateActive = 1;
inline constexpr uint8_t kObjStateInactive = 2;

// Group types.
inline constexpr uint8_t kGroupNone = 0;
inline constexpr uint8_t kGroupDelta = 1;
inline constexpr uint8_t kGroupPeer = 2;
inline constexpr uint8_t kGroupImageDelta = 3;
inline constexpr uint8_t kGroupAttribute = 4;

// Return codes of the readers beside 0, the abort reason and the receive's.
inline constexpr int kQryRcNoMemory = 102;
inline constexpr int kQryRcNameTooLong = 119;
inline constexpr int kQryRcFinished = 121;
inline constexpr int kQryRcUnknownFormat = 122;
inline constexpr int kQryRcProtocol = 136;
inline constexpr int kQryRcConfirmRefused = 907;

// One member of a group, in the server's order.
struct ServerGroupEntry {
  uint8_t groupType;
  uint64_t memberId;
};

// The server's view of a stored object.
struct ServerAttrib {
  uint64_t objId;
  uint8_t objState;  // 1 active, 2 inactive; archive copies 1
  nfDate insDate;
  nfDate expDate;
  uint8_t objType;
  dsUint160_t restoreOrder;
  uint8_t groupType;
  uint64_t groupObjId;
  dsUint160_t baseRestoreOrder;
  uint16_t groupCount;
  // groupCount entries from vltMalloc; the caller frees them (vltFree)
  // before it calls a reader again, which clears the record.
  ServerGroupEntry* groupList;
  uint8_t retentionInitiated;
  uint8_t objHeld;
};

// What the API readers deliver beside the names and records.
struct ApiQueryResp {
  uint32_t mgmtClass;
  uint32_t copyGroup;
  S_mclass* mcP;  // from the session's policy object; not owned
  nfDate insDate;
  uint8_t mediaClass;
  char owner[kQryOwnerMax + 1];
  // Bits 8 to 10: the binding state, 3 (bits 8 and 9 set).
  uint32_t flags;
  uint32_t sizeLo;
  uint32_t sizeHi;
};
inline constexpr uint32_t kApiQryBindState = 0x300;

// Media class codes.
inline constexpr uint8_t kMediaFixed = 0x10;
inline constexpr uint8_t kMediaLibrary = 0x20;
inline constexpr uint8_t kMediaNetwork = 0x30;
inline constexpr uint8_t kMediaShelf = 0x40;
inline constexpr uint8_t kMediaOffsite = 0x50;
inline constexpr uint8_t kMediaUnavailable = 0xF0;
// The name of a media class, "UNKNOWN" for a code without one.
const char* GetMediaClassName(uint8_t code);

// One object of a backup query. hl and ll hold kQryHlMax and kQryLlMax
// characters and the terminator; caseSensitive must not be null; baseAttrib,
// groupLeader, rawDep (kMaxObjInfoSize bytes), rawDepLength and mediaClass
// may be (without baseAttrib a delta object comes without its base record).
// The group list is read when wantGroupList is 1 and the server has bit 29.
// 0 one object; 121 the stream ended with a commit; the abort reason; 136
// for a verb out of place, a field past its buffer or a name holding a NUL
// byte; 102 when the group list cannot be allocated; the receive's code.
int cuGetBackQryResp(Sess_o* sess, uint32_t* fsId, char* hl, char* ll, Attrib* attrib,
                     Attrib* baseAttrib, ServerAttrib* server, uint8_t codePage,
                     int* caseSensitive, int* groupLeader, int wantGroupList, int hfs,
                     uint8_t* rawDep, uint16_t* rawDepLength, uint8_t* mediaClass);
// One object of an archive query; descr (kQryDescrMax + 1) and mediaClass
// may be null. Codes as cuGetBackQryResp.
int cuGetArchQryResp(Sess_o* sess, uint32_t* fsId, char* hl, char* ll, Attrib* attrib,
                     ServerAttrib* server, char* descr, uint8_t codePage, int hfs,
                     uint8_t* mediaClass);
// One object of a point-in-time reconcile; fsId is not written; action 1
// (remove locally) returns before the attribute record is read.
// caseSensitive may be null. hl and ll are buffers of hlSize and llSize
// bytes, terminator counted (by default those of cuGetBackQryResp). Codes
// as cuGetBackQryResp, and 119 for an object whose names those buffers
// cannot hold: it fails alone (message 14018 names it), hl and ll are
// empty, and the next call reads on.
int cuGetPitReconQryResp(Sess_o* sess, uint32_t* fsId, char* hl, char* ll, Attrib* attrib,
                         Attrib* baseAttrib, ServerAttrib* server, uint8_t* action,
                         uint8_t codePage, int* caseSensitive, int hfs,
                         uint32_t hlSize = kQryHlMax + 1, uint32_t llSize = kQryLlMax + 1);
// One description of an archive description query. descr, fsName
// (kQryFsNameMax + 1), fsId and owner may be null; insDate, descrVer and
// ucs2 may not. Confirm mode 1 answers the server's Confirm with yes, any
// other mode with no, and a commit then gives 907.
int cuGetArchDescQryResp(Sess_o* sess, char* descr, char* fsName, uint32_t* fsId, char* owner,
                         nfDate* insDate, uint8_t* descrVer, int confirmMode, uint8_t* ucs2);

// The API readers: one verb per call, records not cleared (the caller hands
// in cleared ones), hl and ll as for cuGetBackQryResp, an unreadable
// attribute record answered 122.
int16_t apicuGetBackQryResp(Sess_o* sess, uint32_t* fsId, char* hl, char* ll,
                            ApiReturnAttrib* attrib, ServerAttrib* server, ApiQueryResp* resp,
                            uint8_t codePage, ApiReturnAttrib* baseAttrib, int* groupLeader,
                            uint8_t* tocStatus, int wantGroupList);
int16_t apicuGetArchQryResp(Sess_o* sess, uint32_t* fsId, char* hl, char* ll,
                            ApiReturnAttrib* attrib, ServerAttrib* server, char* descr,
                            ApiQueryResp* resp, uint8_t codePage);
