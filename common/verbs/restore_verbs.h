// The no-query restore requests, the restartable-restore list and its
// cancel.
//
//   NoQueryRestore        83    58  4 node, 8 fsID (4), 12 objType, 13 owner,
//                                   17 pitRestDate, 24 requestMigrInfo (0),
//                                   25 confirmsRequested, 26 aclInfoRequested,
//                                   27 mountWait, 28 qualifierCount (2, 1),
//                                   30 qualifierStart (2), 32 includeTopDir,
//                                   33 restart, 34 maxTxnByteLimit (4),
//                                   38 minFileSize (4), 42 options,
//                                   46 processLAN, 47 timeStamp, 54 stAgentName
//   NoQueryRestoreEnh 0x65200   91  12 version (1), then the same fields 9
//                                   bytes further on; 67..90 zero
//   ObjectNoQueryRestore 0x1600 105 12 version (2), 13 setNode, 17 setOwner,
//                                   21 objectSetName, 25 objectSetType,
//                                   26 node, 30 owner, 34 objType, 35 fsName,
//                                   39 hl, 43 ll, 47 pitDate (zero),
//                                   54 includeTopDir, 55 confirmsRequested,
//                                   56 minFileSize (4), 60 maxTxnByteLimit (4),
//                                   64 lastRequested, 65 tocSetToken (4),
//                                   69 dataType (0)
//   RestoreQry            98    20  4 node, 8 owner
//   RestoreQryResp        99    65  one restartable restore (see the reader)
//   RestoreQryEnhResp 0x65100   75  the same behind the extended header
//   CancelRestore        100    26  4 sessionNum (4), 8 restStartTime
//
// The qualifier of the two NoQueryRestore forms is the path and the file
// name, each behind a 2-byte length of its own, at qualifierStart of the
// data area; the names keep '*' and '?' as wildcards.
//
// Every builder returns 136 when the session has no verb buffer, 109 for a
// request the verb cannot carry, and otherwise the send's code. Every
// function runs on the thread that holds the session.
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "common/restore/restart_entry.h"

class Sess_o;
struct fileSpec_t;

// Room of the node and owner buffers of cuGetRestQryResp, the terminator not
// counted: a longer name is a protocol error.
inline constexpr uint32_t kRestQryNodeMax = 64;
inline constexpr uint32_t kRestQryOwnerMax = 64;

// Values of the restart byte.
inline constexpr uint8_t kNqrNew = 0;
inline constexpr uint8_t kNqrRestart = 1;
inline constexpr uint8_t kNqrEnd = 2;

// Sends NoQueryRestore, or NoQueryRestoreEnh when the server's map has bit
// 40. The file specification needs a file space number; pitDate is required; node, owner,
// processLAN, timeStamp and stAgentName may be null. processLAN, timeStamp
// and stAgentName travel only to a server with bit 21.
int cuNoQryRestore(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                   const RestartOpts_t* opts, uint8_t restart, const uint8_t* options,
                   uint16_t optionsLength, const nfDate* pitDate, const uint8_t* processLAN,
                   const nfDate* timeStamp, const char* stAgentName);
int cuNoQryRestoreEnh(Sess_o* sess, fileSpec_t* spec, const char* node, const char* owner,
                      const RestartOpts_t* opts, uint8_t restart, const uint8_t* options,
                      uint16_t optionsLength, const nfDate* pitDate, const uint8_t* processLAN,
                      const nfDate* timeStamp, const char* stAgentName);
// Sends ObjectNoQueryRestore; every string may be null.
int cuObjNoQryRestore(Sess_o* sess, const char* setNode, const char* setOwner,
                      const char* objectSetName, uint8_t objectSetType, const char* node,
                      const char* owner, uint8_t objType, fileSpec_t* spec, uint8_t includeTopDir,
                      uint8_t confirmsRequested, uint32_t minFileSize, uint32_t maxTxnByteLimit,
                      uint8_t lastRequested, uint32_t tocSetToken);
// Sends RestoreQry; node and owner may be null.
int cuRestQry(Sess_o* sess, const char* node, const char* owner);
// Reads one answer of the list: 0 with the restore's node and owner (into
// buffers of kRestQryNodeMax and kRestQryOwnerMax characters and the
// terminator; either may be null), its options and the address and length
// of its option block inside the received verb (valid until the next verb is
// received); 121 at the end of the list; the server's reason when it aborts;
// 136 for another verb or a broken answer; or the receipt's code.
int cuGetRestQryResp(Sess_o* sess, char* node, char* owner, RestartOpts_t* opts,
                     uint8_t** optionBlock, uint16_t* optionLength);
// Cancels the restartable restore of the entry in a transaction of its own:
// 0, the server's abort reason, or the failing code.
int cuCancelRestore(Sess_o* sess, const RestartEntry_t* entry);
