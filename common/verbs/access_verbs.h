// Access rules (which nodes and owners may restore or retrieve this node's
// objects), acting for another node (proxy operation), and the acceptor
// daemon's registration of its address.
//
//   AuthDef              193  25  4 repository (1), 5 node, 9 owner,
//                                 13 fsId (4), 17 hl, 21 ll
//   AuthDefEnhanced      200  44  4 repository (1), 5 version (1) = 1,
//                                 6 codePage (2), 8 node, 12 owner,
//                                 16 fsId (4), 20 hl, 24 ll, 28..43 zero
//   AuthDel                3   8  4 ruleNum (4)
//   AuthQry                4   4  -
//   AuthQryResp          194  29  4 ruleNum (4), 8 repository (1), 9 node,
//                                 13 owner, 17 fsId (4), 21 hl, 25 ll
//   AuthQryRespEnhanced  199  48  4 version (1), 5 ruleNum (4),
//                                 9 repository (1), 10 node, 14 owner,
//                                 18 codePage (2), 20 fsId (4), 24 hl, 28 ll
//   ProxyNodeBegin   0x31100  31  12 proxBegVer (1) = 1, 13 targetNode,
//                                 17 platform, 21 serverAffinityID (2)
//   ProxyNodeOpResp  0x31200  50  12 verbVer, 13 opType, 14 opRc (2),
//                                 16 nodeName, 20 platform, 24 compression,
//                                 25 encryption, 26 archDel, 27 backDel,
//                                 28 disasterBackDel, 29 txnGroupLimit (2),
//                                 31 subfileBackup, 32 autofsrename,
//                                 33 maxNumMP (2), 35 protocol,
//                                 36 eventVector (binary), 40 serverAffinityID (2)
//   ProxyNodeEnd     0x31300  25  12 proxEndVer (1) = 1
//   ProxyNodeQry     0x31400  26  12 proxQryVer (1) = 1, 13 qryType (1),
//                                 14 targetNode
//   ProxyNodeQryResp 0x31500  48  12 proxQryRVer, 13 opRc (2),
//                                 15 authTargetNode, 19 peerTargetNode,
//                                 23 hlAddress, 27 llAddress, 31 addrType
//   RegisterCad      0x31600  38  12 registerCadVer (1) = 1, 13 hlAddress,
//                                 17 llAddress, 21 addrType (1) = 1
//   RegisterCadResp  0x31700  33  12 regCadRespVer, 13 opRC (4)
//
// Unlisted fields are one byte; node, owner, target and address names are
// string references of kind 9 (owner kind 8), hl and ll of kinds 1 and 2.
// Every function runs on the thread that holds the session; each returns 136
// without a verb buffer, for a reply of the wrong kind, and for a reply
// string longer than the caller's buffer (the bounds below).
#pragma once

#include <cstdint>

class Sess_o;
struct fileSpec_t;

// Bounds of the names, terminator not counted: node, owner, target nodes,
// addresses and the server's platform name as the session keeps it.
inline constexpr uint32_t kAccessNameMax = 64;
inline constexpr uint32_t kAccessPathMax = 8192;  // hl
inline constexpr uint32_t kAccessFileMax = 512;   // ll
inline constexpr uint32_t kProxyPlatformMax = 16;
// A refused proxy operation gives this plus the server's code.
inline constexpr int kProxyRcBase = 5701;

// Define one rule inside a transaction of its own: repository 10 (archive)
// or 11 (backup), the node and owner granted (patterns, null or empty for
// none; node and owner at most 64 characters) and the objects of the file
// specification (its file-space id, hl at most 8,192 and ll at most 512
// bytes). 0, the server's abort reason, or the code of the failed
// transaction verb or send (logged); 136 for a longer name, nothing sent.
// cuAuthDefEnh uses AuthDefEnhanced when the server's map has bit 19.
int cuAuthDef(Sess_o* sess, uint8_t repository, const char* node, const char* owner,
              fileSpec_t* spec);
int cuAuthDefEnh(Sess_o* sess, uint8_t repository, const char* node, const char* owner,
                 fileSpec_t* spec);
// Deletes the rule the server numbered ruleNum, in a transaction: as above.
int cuAuthDel(Sess_o* sess, uint32_t ruleNum);

// Opens a transaction and asks for the rules: 0, or the code of the failed
// BeginTxn or send.
int cuAuthQry(Sess_o* sess);
// One rule per call: 0 with the rule number, repository, node and owner
// (node, owner: 65 bytes each) and the file specification's file-space id, path
// and file name; 121 after the last; the server's abort reason (2 when there
// are no rules, node and owner then empty); 136 as above.
int cuGetAuthQryResp(Sess_o* sess, uint32_t* ruleNum, uint8_t* repository, char* node,
                     char* owner, fileSpec_t* spec);

// Asks to act for targetNode (omitted when null or empty), or to stop; the
// answer of either is read with cuGetProxyNodeOpResp. 0 or the send's code.
int cuProxyNodeBegin(Sess_o* sess, const char* targetNode);
int cuProxyNodeEnd(Sess_o* sess);
// 0 with the server's settings handed to the session (its platform as
// attribute 35, the affinity as 87, the rights and limits, the event
// vector); 5701 plus the server's code when it refuses; 136; or the
// receipt's code.
int cuGetProxyNodeOpResp(Sess_o* sess);

// Asks which nodes this node may act for (qryType as the caller's operation
// defines it), for targetNode only when given.
int cuProxyNodeQry(Sess_o* sess, uint8_t qryType, const char* targetNode);
// One answer per call: 0 with the four names (65 bytes each), 5701 plus the
// server's code, the abort reason of the server's EndTxn (2: no match), 121
// after another vote, 136, or the receipt's code.
int cuProxyNodeQryResp(Sess_o* sess, char* authTargetNode, char* peerTargetNode, char* hlAddress,
                       char* llAddress);

// Registers the acceptor's address (each part at most 64 characters,
// omitted when null or empty) in a transaction: 0 with the server's result
// in *result; the server's abort reason when it votes abort; 136; or the
// code of the failed transaction verb, send or receipt.
int cuRegisterCad(Sess_o* sess, const char* hlAddress, const char* llAddress, uint32_t* result);
