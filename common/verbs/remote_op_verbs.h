// The remote-operation family: work the server runs for the client (NAS
// backup and restore through a data mover), the queries of the nodes and
// file spaces it may touch, the loading of a backup image's table of
// contents, and the retrieval of one object out of such an image. Every verb
// is extended (code byte 8) and carries a 2-byte verbVersion at 12.
//
//   QryAuthNodes      0x20000 48  14 nodeType
//   QryRemoteFS       0x20200 51  14 nodeName; data from 50
//   RemoteOpInit      0x20400 57  14 remoteMoverType, 15 operation,
//                                 16 mountWait, 17 destinationPool,
//                                 21 nodeName, 25 diskList
//   RemoteRefNDMPBck  0x20C00 47  -
//   RemoteRefNDMPRst  0x20D00 58  14 destFsName, 18 destHL, 22 destLL
//   RemoteDataRef     0x21000 50  14 extentList
//   RemoteOpEndDef    0x20600 51  14 nodeName; data from 50
//   RemoteOpProgress  0x20800 51  14 procToken; data from 50
//   RemoteOpQry       0x20A00 51  14 nodeName (a pattern), 18 remoteMoverType
//   RemoteOpCancel    0x21200 51  14 procToken; data from 50
//   LoadToc           0x22200 56  14 action, 15 idList, 19 tocSetToken (4),
//                                 23 mergeActive; data from 55
//   ImageObjRtrv      0x22400 73  14 fsID (4), 18 objType, 19 hl, 23 ll,
//                                 27 objIdHi, 31 objIdLo, 35 objState,
//                                 36 tocSetToken (4); data from 72
// A request whose data starts before the end of its fixed part still counts
// the whole fixed part in its length: zero bytes follow the data.
//
// A token of a remote process is held in kRemoteOpTokenSize bytes: a length
// byte and up to 31 bytes, the rest zero.
//
// The builders return 136 without a verb buffer, 109 for a request the verb
// cannot carry, otherwise the send's code. The readers receive one verb and
// return 0 with their outputs filled, 113 for a verb of another type or
// version, a reference outside the received verb, a token longer than its
// field or a name longer than its buffer, or the receipt's code. Every
// function runs on the thread that holds the session.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;
struct LinkedList_t;

inline constexpr uint32_t kRemoteOpTokenSize = 32;
inline constexpr uint32_t kRemoteOpTokenMax = kRemoteOpTokenSize - 1;
// Room of the readers' name buffers, the terminator not counted: node,
// platform, domain, file-space type and administrator names, and file-space
// names, paths and file names.
inline constexpr uint32_t kRemoteOpNameMax = 64;
inline constexpr uint32_t kRemoteOpPathMax = 1024;
// The delay the progress reader reports for a server that does not set one.
inline constexpr uint16_t kRemoteOpDefaultDelay = 3;
// A handle list longer than the caller's buffer.
inline constexpr int kRemoteOpRcHandleListTooLong = 151;
// ImageObjRtrv without a file name.
inline constexpr int kRemoteOpRcNoName = 935;

int cuSendQryAuthNodes(Sess_o* sess, uint8_t nodeType);
// The next node of the list: 0; 121 at the end; the server's reason when it
// aborts (2: no node matched). Every output is required.
int cuGetQryAuthNodesResp(Sess_o* sess, char* nodeName, char* platform, char* policyDomain,
                          uint32_t* daysSinceLastAccess, uint32_t* daysSincePasswordSet,
                          int* locked);
int cuSendQryRemoteFS(Sess_o* sess, const char* nodeName);
// The next file space of a NAS node; fsName and fsType may be null.
int cuGetQryRemoteFSResp(Sess_o* sess, char* fsName, char* fsType, uint64_t* occupancy,
                         uint64_t* capacity);
int cuSendRemoteOpInit(Sess_o* sess, uint8_t moverType, uint8_t operation, uint8_t mountWait,
                       const char* destinationPool, const char* nodeName, int diskListLength,
                       const uint8_t* diskList);
// The server's answer to RemoteOpInit: its result code (0 accepted) and the
// handle list, copied into handleList when it fits capacity bytes (151
// otherwise); a reply of a version the server's map rules out is 113.
int cuGetRemoteOpInitResp(Sess_o* sess, uint16_t* resultCode, int* handleListLength,
                          int capacity, uint8_t* handleList);
int cuSendRemoteRefNDMPBck(Sess_o* sess);
int cuSendRemoteRefNDMPRst(Sess_o* sess, const char* destFsName, const char* destHL,
                           const char* destLL);
int cuSendRemoteDataRef(Sess_o* sess, uint16_t extentListLength, const uint8_t* extentList);
int cuSendRemoteOpEndDef(Sess_o* sess, const char* nodeName);
// The process the server started; each name buffer may be null, token takes
// kRemoteOpTokenSize bytes.
int cuGetRemoteOpEndDefResp(Sess_o* sess, uint32_t* processID, nfDate* startTime, uint8_t* token,
                            uint8_t* moverType, uint8_t* operationType, char* sourceFsName,
                            char* sourceHL, char* sourceLL, char* destFsName, char* destHL,
                            char* destLL, uint64_t* totalBytes, char* nodeName,
                            char* initiatingAdmin, uint8_t* status, uint8_t* abortReason,
                            uint8_t* valuesToIgnore);
int cuSendRemoteOpProgress(Sess_o* sess, const uint8_t* token);
// The status query delay is the server's only when its map has bit 29, else
// kRemoteOpDefaultDelay.
int cuGetRemoteOpProgressResp(Sess_o* sess, uint32_t* processID, nfDate* endTime,
                              uint32_t* elapsedTime, uint64_t* bytesMoved, uint8_t* status,
                              uint8_t* abortReason, uint8_t* percentComplete,
                              uint16_t* statusQryDelay);
int cuSendRemoteOpQry(Sess_o* sess, const char* nodeName, uint8_t moverType);
// The next remote process of the list; each name buffer may be null.
int cuGetRemoteOpQryResp(Sess_o* sess, uint32_t* processID, nfDate* startTime, uint8_t* token,
                         uint8_t* moverType, uint8_t* operationType, char* sourceFsName,
                         char* sourceHL, char* sourceLL, char* destFsName, char* destHL,
                         char* destLL, uint32_t* elapsedTime, uint64_t* bytesMoved,
                         uint64_t* totalBytes, char* nodeName, uint8_t* status,
                         uint8_t* percentComplete, char* initiatingAdmin,
                         uint8_t* valuesToIgnore);
// Cancels the process in a transaction of its own: 0, the server's abort
// reason, or the failing code.
int cuRemoteOpCancel(Sess_o* sess, const uint8_t* token);
// Asks the server to load (action 5) or report the load (action 2) of the
// tables of contents of the images whose ids the list holds (each item a
// uint64_t; the list may be null). 109 when the ids would not fit the
// reference or the session's largest verb.
int cuSendLoadToc(Sess_o* sess, uint8_t action, LinkedList_t* ids, uint32_t token, int merge);
// The state of the load: status 2 means complete; a non-zero abort reason
// that it failed.
int cuGetLoadTocResp(Sess_o* sess, uint32_t* token, uint8_t* status, uint16_t* abortReason,
                     uint8_t* percentComplete, uint16_t* statusQryDelay);
// 935 without sending when ll is null.
int cuSendImageObjRtrv(Sess_o* sess, uint32_t fsID, uint8_t objType, const char* hl,
                       const char* ll, uint32_t objIdHi, uint32_t objIdLo, uint8_t objState,
                       uint32_t token);
