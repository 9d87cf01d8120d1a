// The statistics and management-class verbs of a LAN-free path (a storage
// agent or the in-process virtual server) and the node query of the
// web-client agent. Extended headers; offsets from the verb's first byte.
//
//   GetStats        0x10004  33  12 version (1) = 1, 13..32 zero
//   GetStatsResp    0x10005  81  12 version (1), then 4 bytes each, high word
//                                first: 13 VsAgntBytesSentHi, 17 ..Lo,
//                                21 VsAgntBytesRecvHi, 25 ..Lo,
//                                29 VsAgntDataBytesSentHi, 33 ..Lo,
//                                37 VsAgntDataBytesRecvHi, 41 ..Lo
//   VsTxnMcSetting  0x10006  41  12 copyGroup (4), 16 mgmtClass (4),
//                                20 txnType (1): 1 archive, else 0; 21..40 zero
//   QryNodes        0x22500  52  12 verbVersion (2) = 1, 14 nodeName (text,
//                                kind 9), 18 nodeType (1), 19..51 zero
//   QryNodesResp    0x22600  68  12 verbVersion (2) = 1, 14 nodeName,
//                                18 nodeType (1), 19 platform, 23 policyDomain
//                                (texts, kind 9), 27 daysSinceLastAccess (4),
//                                31 daysSincePasswordSet (4), 35 locked (1)
//
// Every function runs on the thread that holds the session.
#pragma once

#include <cstdint>

class Sess_o;

// Room of the caller's buffers for the strings of a node-query answer, and
// the longest node name a query takes: 64 characters and the terminator.
inline constexpr int kQryNodesNameSize = 65;
inline constexpr int kQryNodesPlatformSize = 65;
inline constexpr int kQryNodesDomainSize = 65;

// Asks for the transfer statistics: 0 or the send's code, 136 without a
// buffer.
int cuGetStats(Sess_o* sess);
// Reads GetStatsResp into the four counters: 0, the receipt's code, or 136
// (counters untouched) for another or a short verb.
int cuGetStatsRespVerb(Sess_o* sess, uint64_t* bytesSent, uint64_t* bytesRecv,
                       uint64_t* dataBytesSent, uint64_t* dataBytesRecv);
// Tells the agent the management class and copy group of the transaction;
// archive nonzero marks an archive transaction. 0 or the send's code (the
// failure logged), -72 without a buffer.
int cuSendVsTxnMcSetting(Sess_o* sess, uint32_t mgmtClass, uint32_t copyGroup, int archive);
// Asks for the nodes of the given type, all or those matching nodeName (null
// or empty: no name is sent; upper-cased, 7-bit, in a copy). 0 or the send's
// code, 136 without a buffer, 109 (nothing sent) for a name of more than 64
// characters.
int cuSendQryNodes(Sess_o* sess, const char* nodeName, uint8_t nodeType);
// Reads one answer of the node query. nodeName takes kQryNodesNameSize bytes,
// platform kQryNodesPlatformSize, policyDomain kQryNodesDomainSize.
//   QryNodesResp of version 1: 0 with every output filled; another version
//     113; a string longer than its buffer or a reference past the verb 136.
//   EndTxn with vote abort: its reason (2: nothing matched); with another
//     vote 121, the end of the list; an abort without a reason 113.
//   Any other verb: 113.
// The outputs change only with 0.
int cuGetQryNodesResp(Sess_o* sess, char* nodeName, uint8_t* nodeType, char* platform,
                      char* policyDomain, uint32_t* daysSinceLastAccess,
                      uint32_t* daysSincePasswordSet, uint8_t* locked);
