// The server side of the verb protocol, as the in-process virtual server and
// the server stand-in speak it: a codec object without data whose operations
// parse a received verb into plain values or build an answer in a session's
// verb buffer. The layouts are written beside each group of operations.
#pragma once

#include <cstdint>

#include "common/vserver/vs_codec_constants.h"

class DccVirtualServerSession;
class DFccBuffer;
class DString;
struct LinkedList_t;
struct nfDate;
struct policyObject_t;
struct ObjectSetInsNormData;
struct ObjectSetTOCData;
struct ObjectSetTOCIndexData;
struct ObjectSetMTOCData;
struct ObjectSetVolData;
struct ObjectInsNormData;
struct FramedDataData;
struct ObjectNoQueryRestoreData;

class DccVirtualServerCU {
 public:
  DccVirtualServerCU() = default;
  ~DccVirtualServerCU() = default;

  // ---- Framing, sign-on and session verbs.
  //
  // Verb frame: 0 length (2), 2 code (1; 8 for an extended verb), 3 magic
  // 0xA5; an extended verb has its type (4) at 4 and its length (4) at 8.
  // Fixed fields follow up to the verb's fixed length (header counted); the
  // data area starts there. A reference is offset (2, from the data area)
  // and length (2). Numbers big-endian, dates the 7-byte nfDate.
  //
  //   Identify            0x1D   4  -
  //   IdentifyResp        0x1E  45  4 version, 5 charSet, 6 serverDateTime (7),
  //                                 13 serverName, 17 serverType (refs), 21 serverVer,
  //                                 23 serverRel, 25 serverLev, 27 serverSubLev (2 each),
  //                                 29 funcMap (16)
  //   SignOn              0x1A  42  4 version, 5 platform, 9 sessType, 10 idType, 11 id,
  //                                 15 owner, 19 matchMethod, 20 language,
  //                                 24 anyMatchChar, 25 exactMatchChar, 26 funcMap (16)
  //   SignOnResp          0x1C  18  4 platform, 8 resultCode, 9 regMethod, 10 compression,
  //                                 11 encryption, 12 archDel, 13 backDel,
  //                                 14 disasterBackDel, 15 authentication, 16 txnGroupLimit (2)
  //   SignOnEnhanced      0x1B  33  4, 6, 8, 10 client version, release, level, sublevel,
  //                                 12 clntOSLevel, 16 applType, 17 userid,
  //                                 21 reqUseridAuths (2), 23 serverAffinityID (2)
  //   SignOnEnhanced2     0x2A  41  4 version, 6 dataOffset (not read), 8..14 the four
  //                                 levels, 16 clntOSLevel, 20 applType, 21 userid,
  //                                 25 reqUseridAuths, 27 serverAffinityID, 29 tcpipName,
  //                                 33 tcpipAddr, 37 guid (not read)
  //   SignOnEResp         0x1F  29  4 resultCode, 5 eventVector, 9 commTimeout (4),
  //                                 13 useridAuths, 15 serverAffinityID (2 each),
  //                                 17 subfileBackup, 18 autofsrename, 19 protocol,
  //                                 20 maxNumMP (2), 22..28 zero
  //   SignOnAsAdmin       0x27  20  4 adminName, 8 adminToken (not read)
  //   SignOnAsAdminResp   0x28  16  4 authority (2) = 3, 6 authentication = 1,
  //                                 7 resultCode = 0, 8..15 zero
  //   SignOnAuth          0x16   8  4 authMsg (bytes)
  //   SignOnAuthEx        0x3A  32  4 authMsgNode, 8 authMsgUserid (bytes), 12..31 zero
  //   AuthResult          0x11  12  4 lastAccess (7), 11 resultCode
  //   AuthResultEx        0x3B  44  4 lastAccessNode (7), 11 lastAccessUserid (7),
  //                                 18 resultCodeNode, 19 resultCodeUserid,
  //                                 20 remoteClientSessKey (empty), 24..43 zero
  //   SignOff             0x14   4  -
  //   SignOffEnhanced     0x10   6  4 version = 1, 5 signOffType = 1
  //   Ping                0x18   4  -
  //   Confirm             0x09   4  -
  //   ConfirmResp         0x0A   5  4 resp = 1
  //   ConfirmRespNum      0x56   7  4 resp, 5 nextConfirm (2, not read)
  //   BeginTxn            0x12   4  -
  //   BeginTxnEnhanced    0xC4  20  4 txnBytesHi (4), 8 txnBytesLo (4), 12 txnFilesOnly
  //   EndTxn              0x13   6  4 vote, 5 abortReasonCode
  //   EndTxnEnhanced      0x3C  28  4 vote, 5 abortReasonCode (2), 7 deferredVote,
  //                                 8 deferredAbortReasonCode (2), 10 txnTune (2),
  //                                 12 version (2), 14 grpLeaderHi (4), 18 grpLeaderLo (4),
  //                                 22..27 zero
  //   CRC             0x30000   21  12 crcVer, 13 crcValue (4), 17 vbFollowing (4)
  //
  // Parsers compare only the verb's code (an extended verb whose type equals
  // a plain code passes) and give 136 with no output touched for another
  // code, for a verb shorter than its fixed part, and for a reference that
  // reaches outside the verb or a string field over 8,192 bytes; every
  // reference is checked before the first output is written. Null outputs
  // are skipped. Builders give 136 without a send buffer (Ping and Confirm:
  // -72), else the send's code. A parser that hands its verb back to the
  // session also clears the session buffer object's data pointer, so that
  // no later builder writes into a buffer the pool may have given away.

  int vscuGetIdentifyRequest(DccVirtualServerSession* sess);
  // The session's server function map goes out as funcMap; identity null:
  // the defaults of vs_codec_constants.h.
  int vscuSendIdentifyResp(DccVirtualServerSession* sess,
                           const vscuServerIdentity* identity = nullptr);
  // Strings are converted from clientCS (21 ASCII, 22 EBCDIC); the two match
  // characters come back as one-character strings, funcMap as 16 bytes.
  int vscuGetSignOn(DccVirtualServerSession* sess, uint8_t* verb, uint8_t clientCS,
                    uint8_t* version, DString* platform, uint8_t* sessType, uint8_t* idType,
                    DString* id, DString* owner, uint8_t* matchMethod, DString* language,
                    DString* anyMatchChar, DString* exactMatchChar, uint8_t* funcMap);
  int vscuSendSignOnResp(DccVirtualServerSession* sess, uint8_t authentication, char resultCode,
                         const vscuServerIdentity* identity = nullptr);
  int vscuGetSignOnEnhanced(DccVirtualServerSession* sess, uint8_t* verb, uint8_t clientCS,
                            uint16_t* version, uint16_t* release, uint16_t* level,
                            uint16_t* subLevel, DString* osLevel, uint8_t* applType,
                            DString* userId, uint16_t* reqUseridAuths,
                            uint16_t* serverAffinityId);
  int vscuGetSignOnEnhanced2(DccVirtualServerSession* sess, uint8_t* verb, uint8_t clientCS,
                             uint16_t* version, uint16_t* release, uint16_t* level,
                             uint16_t* subLevel, DString* osLevel, uint8_t* applType,
                             DString* userId, uint16_t* reqUseridAuths,
                             uint16_t* serverAffinityId, DString* tcpipName);
  int vscuSendSignOnEnhancedResp(DccVirtualServerSession* sess, char resultCode,
                                 const vscuServerIdentity* identity = nullptr);
  // Hands the verb back to the session unread: 0.
  int vscuGetSignOnAsAdmin(DccVirtualServerSession* sess, uint8_t* verb);
  // The authority of the administrator named, the authentication flag and
  // the result (0 signed on, 3 no such administrator).
  int vscuSendSignOnAsAdminResp(DccVirtualServerSession* sess, uint16_t authority = 3,
                                uint8_t authentication = 1, uint8_t resultCode = 0);
  // The messages travel as the buffers' bytes (dataStart, dataLen); 136 for
  // messages that do not fit one verb.
  int vscuSendSignOnAuth(DccVirtualServerSession* sess, DFccBuffer* msg);
  int vscuSendSignOnAuthEx(DccVirtualServerSession* sess, DFccBuffer* nodeMsg,
                           DFccBuffer* userMsg);
  // Receive one verb (one CRC verb before it is checked and skipped) and copy
  // the message into the buffer's bytes, dataLen its length: 136 for another
  // verb or a message longer than the buffer's bufSize (the buffer then
  // untouched), 109 for a mode other than vsReceiveNow, else as
  // recvVerbSkippingCrc. The verb goes back to the session on every path.
  int vscuGetSignOnAuth(DccVirtualServerSession* sess, receiveVerb_t mode, DFccBuffer* msg);
  int vscuGetSignOnAuthEx(DccVirtualServerSession* sess, receiveVerb_t mode,
                          DFccBuffer* nodeMsg, DFccBuffer* userMsg);
  // Result codes travel as their low byte; the session managers pass 1 for
  // an accepted proof.
  int vscuSendAuthResult(DccVirtualServerSession* sess, const nfDate* lastAccess, int result);
  int vscuSendAuthResultEx(DccVirtualServerSession* sess, const nfDate* nodeDate,
                           const nfDate* userDate, int nodeResult, int userResult,
                           const uint8_t* remoteKey = nullptr, uint16_t remoteKeyLength = 0);
  int vscuSendSignOff(DccVirtualServerSession* sess);
  int vscuSendSignOffEnhanced(DccVirtualServerSession* sess);
  int vscuGetPingRequest(DccVirtualServerSession* sess);
  int vscuSendPingResp(DccVirtualServerSession* sess);
  int vscuSendPing(DccVirtualServerSession* sess);
  int vscuSendConfirmRequest(DccVirtualServerSession* sess);
  // *accepted is 0 at once, then 1 unless the answer's resp is 2.
  int vscuGetConfirmNumResponse(DccVirtualServerSession* sess, int* accepted);
  int vscuSendConfirmResp(DccVirtualServerSession* sess);
  // Both hand the verb back to the session, also for a wrong code.
  int vscuGetBeginTxnRequest(DccVirtualServerSession* sess);
  int vscuGetBeginTxnEnhanced(DccVirtualServerSession* sess, uint64_t* txnBytes,
                              int* filesOnly);
  // Reason 0: vote 1 (commit), else vote 2 (abort) with the reason (EndTxn:
  // its low byte).
  int vscuSendEndTxnResp(DccVirtualServerSession* sess, int reason);
  int vscuSendEndTxnEnhancedResp(DccVirtualServerSession* sess, int reason, uint8_t deferredVote,
                                 uint64_t groupLeader);
  // Every field given: the vote (1, 2, or 4 when the outcome comes later),
  // its reason, the deferred vote and reason of an earlier transaction.
  int vscuSendEndTxnEnhancedResp(DccVirtualServerSession* sess, uint8_t vote, int reason,
                                 uint8_t deferredVote, uint16_t deferredReason,
                                 uint64_t groupLeader);
  // The trace name of the verbs the session managers trace by code;
  // "Unknown" for any other.
  const char* GetVerbName(uint32_t code);

  // The receive step of the receive-and-parse operations, for a server's own
  // verb loop: the next verb into *verb, held as sessRecvVerb leaves it (the
  // caller's in stream mode, named by the receive cell when buffers are
  // shared). A CRC verb in front of it (21 bytes, else 136) is checked
  // against it with the client transport's CRC: 113 when a second CRC verb
  // follows or the type differs from the one announced, 236 when the CRC
  // does not match; a CRC verb of another version is skipped unchecked. On
  // every failure the buffers are back with the session and *verb is null;
  // the receive's own code is returned as it came.
  static int recvVerbSkippingCrc(DccVirtualServerSession* sess, uint8_t** verb);

  // ---- Policy, proxy-node, register-daemon and administrative-command verbs.
  //
  // Offsets from the start of the verb; ref is a reference (2 bytes offset
  // into the data area, 2 bytes length); extended verbs (code 8) carry their
  // fields from 12. Strings are field kind 9 unless said otherwise.
  //   PSQry            0xA0     8  4 node
  //   PSQryResp        0xA1     8  4 psData (binary)
  //   PSQryEnhanced    0x9100  37  12 version = 1, 13 node, 17 ssName
  //   ProxyNodeQry     0x31400 26  12 proxQryVer, 13 qryType, 14 targetNode
  //   ProxyNodeQryResp 0x31500 48  12 proxQryRVer = 1, 13 opRc (2) = 0,
  //                                15 authTargetNode, 19 peerTargetNode,
  //                                23 hlAddress, 27 llAddress, 31 addrType = 1
  //   ProxyNodeBegin   0x31100 31  12 proxBegVer = 1, 13 targetNode,
  //                                17 platform, 21 serverAffinityID (2)
  //   ProxyNodeOpResp  0x31200 50  12 verbVer = 1, 13 opType, 14 opRc (2),
  //                                16 nodeName, 20 platform, 24 compression,
  //                                25 encryption, 26 archDel, 27 backDel,
  //                                28 disasterBackDel, 29..39 zero,
  //                                40 serverAffinityID (2), 42..49 zero
  //   ProxyNodeEnd     0x31300 25  12 proxEndVer = 1
  //   RegisterCad      0x31600 38  12 version, 13 hlAddress, 17 llAddress,
  //                                21 addrType
  //   RegisterCadResp  0x31700 33  12 regCadRespVer = 1, 13 opRC (4)
  //   AdmCmd           0xF0    10  4 command (binary), 8 impliedCommit,
  //                                9 confirmation
  //   AdmCmdResp       0xF1        text record: 4 type 1, 5 length n (2),
  //                                7 n bytes of text (total 7 + n); end
  //                                record: 4 type 0xFF, 5 return code (2),
  //                                7..10 zero (total 11)
  //   CSQryPending     0x20    20  4 nodeName, 8 addressType (4),
  //                                12 hlAddress, 16 llAddress
  // Parsers give 136 for a verb shorter than its fixed part and for a
  // reference outside the verb or longer than its work area (8,192 bytes;
  // 71 for a RegisterCad address), before any output is written. A parser
  // that hands its verb back also clears the buffer object when it names
  // that verb. Builders "in place" answer in the session's buffer object's
  // data (the verb being processed), or in a pool buffer when it names
  // none; the others take a pool buffer. After any builder call the caller
  // holds no buffer: sent, it is the peer's or the pool's (the buffer object
  // no longer names it); a build that fails gives it back to the pool.

  // The node of a PSQry, in the client's set: 0, 136 or a conversion error.
  int vscuGetPSQry(DccVirtualServerSession* sess, uint8_t clientCS, uint8_t* verb, DString* node);
  // Sends buffer, whose policy data the caller placed at offset 8, as a
  // PSQryResp: the send's result, -72 for a null buffer, 136 (the buffer
  // back in the pool) for a length the session cannot send.
  int vscuSendPSQryResp(DccVirtualServerSession* sess, uint8_t* buffer, uint16_t length);
  // Copies the policy data into psData (its length set): 0, or 136 for
  // another verb, a bad reference or data larger than psData.
  int vscuGetPSQryResp(DccVirtualServerSession* sess, uint8_t* verb, DFccBuffer* psData);
  // Both names are upper-cased in place. The send's result, -72 without a
  // buffer, or the insertion's error.
  int vscuSendPSQryEnhanced(DccVirtualServerSession* sess, uint8_t cs, DString& node,
                            DString& ssName);
  // The management class and copy group an insert verb (or VsTxnMcSetting)
  // names, looked up in the policy (call type 1); flag optional. A verb it
  // does not know, a class the policy lacks or a class without the copy
  // group gives 0 and 0. 0, or 136 (0 and 0) for a verb too short for its
  // fields or a bad class-name reference.
  int vscuReadMCFromVerb(DccVirtualServerSession* sess, uint8_t* verb, uint8_t clientCS,
                         policyObject_t* policy, uint32_t* mcId, uint32_t* cgId, int* flag);
  // The target node (session character set): 0, 136 or a conversion error.
  int vscuGetProxyNodeQry(DccVirtualServerSession* sess, uint8_t* verb, DString* targetNode);
  // Each name at most 271 bytes. The send's result, 136 without a buffer,
  // or the insertion's error.
  int vscuSendProxyNodeQryResp(DccVirtualServerSession* sess, uint8_t cs, DString& authTargetNode,
                               DString& peerTargetNode, DString& hlAddress, DString& llAddress);
  // Hands the verb back: 0, 136 or a conversion error.
  int vscuGetProxyNodeBegin(DccVirtualServerSession* sess, uint8_t* verb, DString* targetNode,
                            DString* platform, uint16_t* serverAffinityID);
  // In place: the send's result, 136 without a buffer, or the insertion's
  // error.
  int vscuSendProxyNodeOpResp(DccVirtualServerSession* sess, uint16_t opRc, uint8_t opType,
                              DString& nodeName, DString& platform, uint8_t compression,
                              uint8_t encryption, uint8_t archDel, uint8_t backDel,
                              uint8_t disasterBackDel, uint16_t serverAffinityID);
  // The target (at most 110 bytes, upper-cased; omitted when empty)
  // and the session's platform (attribute 4, at most 110 bytes). The send's
  // result, 136 without a buffer, or the insertion's error.
  int vscuSendProxyNodeBegin(DccVirtualServerSession* sess, DString& targetNode,
                             uint16_t serverAffinityID);
  // A server's answer; the verb stays with the caller. 0 with attributes 20,
  // 21 and 22 set; opRc + 5701 when the server refused; 113 for no verb or
  // another verb; 136 for a bad reference; or a conversion error.
  int vscuGetProxyNodeOpResp(DccVirtualServerSession* sess, uint8_t* verb, uint8_t cs,
                             uint16_t* opRc);
  // The send's result, or 136 without a buffer.
  int vscuSendProxyNodeEnd(DccVirtualServerSession* sess);
  // Hands the verb back: 0, 136 (also for an address over 71 bytes) or a
  // conversion error.
  int vscuGetRegisterCad(DccVirtualServerSession* sess, uint8_t* verb, DString* hlAddress,
                         DString* llAddress);
  // In place: the send's result, 136 without a buffer.
  int vscuSendRegisterCadResp(DccVirtualServerSession* sess, uint32_t opRc);
  // The command text, deciphered with the session key when attribute 24 is
  // 1 (cipher type of attribute 23). 0; 136 for a bad reference or a text
  // over 8,192 bytes; the error of new_Crypto or of the decipher (command
  // left as it was).
  int vscuGetAdmCmd(DccVirtualServerSession* sess, uint8_t* verb, DString* command,
                    uint8_t* impliedCommit, uint8_t* confirmation);
  // One reply record, in place: type 1 a text line (at most 32,763 bytes,
  // and no more than the session's verbs hold; a longer one is cut), 0xFF
  // the end with the return code. The send's result, 136 without a buffer,
  // 109 for another record type.
  int vscuSendAdmCmdResp(DccVirtualServerSession* sess, uint8_t recordType, uint16_t rc,
                         DString& text);
  // The addresses are read only for address type 1, which also sets the
  // flag. 0, 136 or a conversion error.
  int vscuGetCSQryPending(DccVirtualServerSession* sess, uint8_t clientCS, uint8_t* verb,
                          DString* nodeName, uint32_t* addressType, DString* hlAddress,
                          DString* llAddress, int* withAddress);
  // The addresses go out only for address type 1. The send's result, -72
  // without a buffer, or the insertion's error.
  int vscuSendCSQryPending(DccVirtualServerSession* sess, uint8_t cs, DString& nodeName,
                           uint32_t addressType, DString& hlAddress, DString& llAddress);

  // ---- File-space and backup-object verbs.
  //
  // Request layouts (offsets from the start of the verb; ref a reference
  // into the data area at the fixed length; 64-bit values high word first):
  //   FSAdd        0xB0  35  4 fsName (tagged), 8 fsType, 12 fsInfo (binary),
  //                          16 dirDelimiter, 17 codePage (2),
  //                          19 occupancy (8), 27 capacity (8)
  //   FSQry        0xB3  12  4 node, 8 fsName (tagged)
  //   FSUpd        0xB1  39  4 fsID (4), 8 actionVector (2), 10 fsName
  //                          (tagged), 14 fsType, 18 fsInfo (binary),
  //                          22 dirDelimiter, 23 occupancy (8), 31 capacity (8)
  //   EndTxnEnhanced 0x3C 28 4 vote, 5 reason (2), 7 deferredVote,
  //                          8 deferredReason (2), 10 txnTune (2),
  //                          14 grpLeader (8)
  //   BackQry      0x47  43  4 node, 8 fsID (4), 12 objType, 13 hl, 17 ll,
  //                          21 copyGroup (4), 25 mgmtClass (4), 29 owner,
  //                          33 objState, 34 defunct, 35 ordering, 36 pitDate
  //   BackQryEnhanced3 0x3F00 80 12 node, 16 fsID (4), 20 objType, 21 hl,
  //                          25 ll, 29 copyGroup (4), 33 mgmtClass (4),
  //                          37 owner, 41 objState, 42 pitDate, 49 versId (8),
  //                          57 groupType, 58 defunct, 59 ordering,
  //                          60 tocSetToken (4)
  //   GroupHandler 0x3E00 47 12 action (2), 14 groupType, 16 leaderId (8),
  //                          24 objCount (4), 28 objList (binary, 8 per id)
  //   BackQryGroups 0x4E 43  5 node, 9 fsID (4), 13 owner, 17 groupType,
  //                          18 grpLeader (8), 26 objType, 27 hl,
  //                          31 objState, 32 tocSetToken (4)
  //   BackInsNormEnhanced 0xC5 104  5 node, 9 platform, 13 domain,
  //                          17 fsName (tagged), 21 objType, 22 hl, 26 ll,
  //                          30 copyGroupName, 34 mgmtClassName, 38 owner,
  //                          42 objInfo (binary), 46 sizeEstimate (8),
  //                          54 backupDate, 61 spaceWait, 62 mountWait,
  //                          63 groupType, 64 groupObjId (8), 72 backupState,
  //                          73 sendClientHdr, 86 bypassRecogToken
  //   ObjRtrv      0x48  10  4 repository, 5 mountWait, 6 versIdList
  //   BackUpd      0x91  31  4 fsID (4), 8 objType, 9 hl, 13 ll,
  //                          17 copyGroup (4), 21 actionVector (2), 23 owner,
  //                          27 objInfo (binary)
  //   BackRebind   0x90  25  4 fsID (4), 8 objType, 9 hl, 13 ll,
  //                          17 copyGroup (4), 21 newMgmtClass (4)
  //   BackRenameEnhanced 0x97 43 5 fsID (4), 9 objType, 10 hl, 14 ll,
  //                          18 newHl, 22 newLl, 26 merge, 27 forceMerge
  //   ObjectDel    0x9A  30  5 repository, 6 versId (8)
  //   BackDel      0x8C  21  4 fsID (4), 8 objType, 9 hl, 13 ll,
  //                          17 copyGroup (4)
  // Field kinds: file-space names 0 (tagged), hl 1, ll 2, new names 6 and 7,
  // owners 8, other strings 9; the client's set is attribute 13. The
  // parsers take a verb the caller has dispatched on (they do not check its
  // code), check every reference before writing any output (136), and hand
  // the verb back to the pool on every path, as above. A required pair of
  // names that is not wanted gives 109; a new buffer that cannot be made
  // 102. The builders follow the buffer rules above.

  // A name that may end with the UCS-2 marker, which stays part of it;
  // wildcard bytes become '*' and '?'. ref points at the reference in the
  // fixed part, dataArea at the data area of dataLength received bytes.
  // 0, 115 for a null dest, 136 for a field outside the data area or over
  // 8,192 bytes, or the conversion's error.
  int extractTaggedUnicodeStringAsDsChar(DString* dest, const uint8_t* ref,
                                         const uint8_t* dataArea, uint32_t dataLength,
                                         uint8_t kind, uint8_t cs);
  int vscuGetFSAdd(DccVirtualServerSession* sess, uint8_t* verb, DString* fsName, DString* fsType,
                   DFccBuffer** fsInfo, char* dirDelimiter, uint16_t* codePage,
                   uint64_t* occupancy, uint64_t* capacity);
  int vscuGetFSQry(DccVirtualServerSession* sess, uint8_t* verb, DString* node, DString* fsName);
  int vscuGetFSUpd(DccVirtualServerSession* sess, uint8_t* verb, uint32_t* fsID,
                   uint16_t* actionVector, DString* fsName, DString* fsType, DFccBuffer** fsInfo,
                   char* dirDelimiter, uint64_t* occupancy, uint64_t* capacity);
  int vscuGetEndTxnEnhanced(DccVirtualServerSession* sess, uint8_t* verb, uint8_t* vote,
                            uint16_t* abortReason, uint8_t* deferredVote,
                            uint16_t* deferredAbortReason, uint16_t* txnTune,
                            uint64_t* grpLeaderId);
  int vscuGetBackQry(DccVirtualServerSession* sess, uint8_t* verb, DString* node, uint32_t* fsID,
                     uint8_t* objType, DString* hl, DString* ll, uint32_t* copyGroup,
                     uint32_t* mgmtClass, DString* owner, uint8_t* objState, uint8_t* defunct,
                     uint8_t* ordering, nfDate* pitDate);
  int vscuGetBackQryEnhanced3(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                              uint32_t* fsID, uint8_t* objType, DString* hl, DString* ll,
                              uint32_t* copyGroup, uint32_t* mgmtClass, DString* owner,
                              uint8_t* objState, nfDate* pitDate, uint64_t* versId,
                              uint8_t* groupType, uint8_t* defunct, uint8_t* ordering,
                              uint32_t* tocSetToken);
  // The member ids go to the top of list one by one (so the list holds them
  // in reverse order), each a new uint64_t the caller owns; an id that
  // cannot be allocated ends the list there. 136 when objCount ids do not
  // fit in objList.
  int vscuGetGroupHandler(DccVirtualServerSession* sess, uint8_t* verb, uint16_t* action,
                          uint8_t* groupType, uint64_t* leaderId, uint32_t* objCount,
                          LinkedList_t* list);
  int vscuGetBackQryGroups(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                           uint32_t* fsID, DString* owner, uint8_t* groupType,
                           uint64_t* grpLeaderId, uint8_t* objType, DString* hl,
                           uint8_t* objState, uint32_t* tocSetToken);
  int vscuGetBackInsNormEnhanced(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                                 DString* platform, DString* domain, DString* fsName,
                                 uint8_t* objType, DString* hl, DString* ll,
                                 DString* copyGroupName, DString* mgmtClassName, DString* owner,
                                 DFccBuffer** objInfo, uint64_t* sizeEstimate,
                                 nfDate* backupDate, uint8_t* spaceWait, uint8_t* mountWait,
                                 uint8_t* groupType, uint64_t* groupObjId, uint8_t* backupState,
                                 uint8_t* sendClientHdr, uint8_t* bypassRecogToken);
  // The version-id list is left as it is.
  int vscuGetObjRtrv(DccVirtualServerSession* sess, uint8_t* verb, uint8_t* repository,
                     uint8_t* mountWait, LinkedList_t* versIdList);
  int vscuGetBackUpd(DccVirtualServerSession* sess, uint8_t* verb, uint32_t* fsID,
                     uint8_t* objType, DString* hl, DString* ll, uint32_t* copyGroup,
                     uint16_t* actionVector, DString* owner, DFccBuffer** objInfo);
  int vscuGetBackRebind(DccVirtualServerSession* sess, uint8_t* verb, uint32_t* fsID,
                        uint8_t* objType, DString* hl, DString* ll, uint32_t* copyGroup,
                        uint32_t* newMgmtClass);
  int vscuGetBackRenameEnhanced(DccVirtualServerSession* sess, uint8_t* verb, uint32_t* fsID,
                                uint8_t* objType, DString* hl, DString* ll, DString* newHl,
                                DString* newLl, uint8_t* merge, uint8_t* forceMerge);
  int vscuGetObjectDel(DccVirtualServerSession* sess, uint8_t* verb, uint8_t* repository,
                       uint64_t* versId);
  int vscuGetBackDel(DccVirtualServerSession* sess, uint8_t* verb, uint32_t* fsID,
                     uint8_t* objType, DString* hl, DString* ll, uint32_t* copyGroup);
  // BackQryRespEnhanced3 (0x4D, fixed 131), in place:
  //   4 fsID (4), 8 objType, 9 hl, 13 ll, 17 copyGroup (4), 21 mgmtClass (4),
  //   25 owner, 29 versId (8), 37 restoreOrder (5 x 4), 57 mediaClass,
  //   58 objState, 59 insDate, 66 expDate, 73 defunct, 74 objInfo,
  //   78 groupType, 79 groupObjId (8), 87 baseRestoreOrder (5 x 4),
  //   107 baseObjInfo, 111 isGroupLeader, 112 tocStatus, 113 groupInfo,
  //   117..130 zero; data in the order hl, ll, owner, objInfo, baseObjInfo,
  //   groupInfo; names in the local set (kinds 1, 2, 8). Without groupInfo,
  //   a group object id and object type 1 make a 9-byte groupInfo: 2, then
  //   the id high word first. The send's result, 136 without a buffer or
  //   when the fields do not fit, or the insertion's error (nothing sent).
  // The fields of a BackQryRespEnhanced3 answer: each is optional, null
  // leaving the field zero or its reference empty; a binary field is its bytes
  // and their length.
  struct vscuBackQryResp_t {
    const uint32_t* fsID = nullptr;
    const uint8_t* objType = nullptr;
    const char* hl = nullptr;
    const char* ll = nullptr;
    const uint32_t* copyGroup = nullptr;
    const uint32_t* mgmtClass = nullptr;
    const char* owner = nullptr;
    const uint64_t* versId = nullptr;
    const uint32_t* restoreOrder = nullptr;  // five words
    const uint8_t* mediaClass = nullptr;
    const uint8_t* objState = nullptr;
    const nfDate* insDate = nullptr;
    const nfDate* expDate = nullptr;
    const uint8_t* defunct = nullptr;
    const uint8_t* objInfo = nullptr;
    uint16_t objInfoLength = 0;
    const uint8_t* groupType = nullptr;
    const uint64_t* groupObjId = nullptr;
    const uint32_t* baseRestoreOrder = nullptr;  // five words
    const uint8_t* baseObjInfo = nullptr;
    uint16_t baseObjInfoLength = 0;
    const uint8_t* isGroupLeader = nullptr;
    const uint8_t* tocStatus = nullptr;
    const uint8_t* groupInfo = nullptr;
    uint16_t groupInfoLength = 0;
  };
  int vscuSendBackQryRespEnhanced3(DccVirtualServerSession* sess, const vscuBackQryResp_t& resp);
  // NoQueryRestore (0x53, fixed 58): restart 33, processLAN 46, timeStamp 47,
  // stAgentName ref 54. NoQueryRestoreEnh (0x65200, fixed 91): restart 42,
  // processLAN 55, timeStamp 56, stAgentName ref 63.
  // Another verb gives processLAN 1, the all-zero date and restart
  // unchanged. 0, or 136 for a verb shorter than its fixed part.
  int vscuReadRestInfoFromVerb(DccVirtualServerSession* sess, uint8_t* verb, uint8_t* processLAN,
                               uint8_t* restart, nfDate* timeStamp);
  // Stores processLAN and appends the storage agent's name (upper-cased in
  // place, at most 8,192 bytes, kind 9) behind the verb, which grows. 0 (also
  // for another verb), 136 when the verb is short or cannot grow that far,
  // or the insertion's error.
  int vscuInsertRestInfoIntoVerb(DccVirtualServerSession* sess, uint8_t* verb, uint8_t cs,
                                 const uint8_t* processLAN, DString* stAgentName);

  // FSQryRespEnhanced (0xB5, fixed 76), in place, every
  // argument optional: 4 fsName (kind 5), 8 fsID (4), 12 fsType (kind 11),
  // 16 fsInfo, 20 dirDelimiter, 21 codePage (2), 23 backStartDate,
  // 30 backCompleteDate, 37..52 zero, 53 incrImageDate, 60 fsRenameState,
  // 61..75 zero. The send's result, 136 without a buffer, or the insertion's
  // error. Incomplete: the other object-set verbs come with the backup-set
  // server.
  // One backup set of an ObjectSetQuery (ObjectSetInsNorm, 0x1100, 122):
  // 13 nodeName, 17 platform, 21 domainName, 25 objectSetName, 29
  // objectSetType, 30 tocExists, 31 fsNameList, 35 descr, 39 command, 43
  // langAttr (texts of kind 11, null for none), 47 retention (4), 51
  // generationDate, 58 objId (hi, lo), 78 serverName, 82 protocol, 83
  // dataType, 84 baseObjId (hi, lo), 92 nodeNmList, 96 baseDataType. The
  // send's result. Incomplete: the fields a later server fills stay zero.
  struct vscuObjectSetQueryResp_t {
    const char* nodeName = nullptr;
    const char* platform = nullptr;
    const char* domainName = nullptr;
    const char* objectSetName = nullptr;
    uint8_t objectSetType = 0;
    uint8_t tocExists = 0;
    const char* fsNameList = nullptr;
    const char* descr = nullptr;
    const char* command = nullptr;
    const char* langAttr = nullptr;
    uint32_t retention = 0;
    const nfDate* generationDate = nullptr;  // null: the zero date
    uint64_t objId = 0;
    const char* serverName = nullptr;
    uint8_t protocol = 0;
    uint8_t dataType = 0;
    uint64_t baseObjId = 0;
    const char* nodeNmList = nullptr;
    uint8_t baseDataType = 0;
  };
  int vscuSendObjectSetQueryResp(DccVirtualServerSession* sess, const vscuObjectSetQueryResp_t& r);

  int vscuSendObjectSetFsQueryResp(DccVirtualServerSession* sess, const char* fsName,
                                   const uint32_t* fsID, const char* fsType,
                                   const uint8_t* fsInfo, const uint16_t* fsInfoLength,
                                   const char* dirDelimiter, const uint16_t* codePage,
                                   const nfDate* backStartDate, const nfDate* backCompleteDate,
                                   const nfDate* incrImageDate, const uint8_t* fsRenameState);

  // ---- Backup-set volume records (vs_volume_records.h) and the object-set
  // verbs of the backup-set server.
  //
  // The record parsers take a whole record whose kind the caller has
  // dispatched on and fill its data record: 0; 136 for a record shorter
  // than its fixed part, a reference past the record or a string longer
  // than 8,192 bytes (nothing filled); or a conversion error. Strings are
  // taken in the local set (21).
  int vscuGetObjectSetInsNorm(uint8_t* record, ObjectSetInsNormData* out);
  int vscuGetObjectSetTOC(uint8_t* record, ObjectSetTOCData* out);
  int vscuGetObjectSetTOCIndex(uint8_t* record, ObjectSetTOCIndexData* out);
  int vscuGetObjectSetMTOC(uint8_t* record, ObjectSetMTOCData* out);
  int vscuGetObjectSetMTOCIndex(uint8_t* record, ObjectSetTOCIndexData* out);
  int vscuGetObjectInsNorm(uint8_t* record, ObjectInsNormData* out);
  int vscuGetFramedData(uint8_t* record, FramedDataData* out);
  int vscuGetEndFramedData(uint8_t* record, FramedDataData* out);
  // Fills nothing: 0.
  int vscuGetObjectSetVol(uint8_t* record, ObjectSetVolData* out, uint64_t offset);
  // The description of an ObjectSetInsNorm (its ref at 35) in the local set.
  int vscuGetObjectSetDescription(uint8_t* record, DString* descr);
  //
  // Object-set verbs (the request parsers hand the verb back on every path;
  // another code, a short verb, a bad reference or a string longer than its
  // output gives 136 with nothing written):
  //   ObjectDescQryResp 0xB9    38  5 descr (kind 11), 9 owner (empty), the rest 0
  //   ObjectSetContentsQuery 0x1500 79  13 setNode, 17 setOwner,
  //                                 21 objectSetName, 25 objectSetType, 26 node,
  //                                 30 owner, 34 objType, 35 fsName (kind 5),
  //                                 39 hl (1), 43 ll (2), the last three decoded
  //   ObjectSetTOC (answer) 0x1200 170 12 version = 3, 26 fsName, 44 hl, 48 ll
  //   FSObjectSetQry    0xBA    49  4 node, 8 fsName (kind 5, decoded),
  //                                 12 objSetName, 16 volType, 17 dataType
  //   ObjectNoQueryRestore 0x1600 105 21 objectSetName, 26 node, 30 owner,
  //                                 34 objType (5 read as 0xFF), 35 fsName,
  //                                 39 hl, 43 ll (decoded), 64 lastRequested,
  //                                 69 dataType
  //   EndObjectNoQueryRestore 0x1700 29 12 abortReasonCode
  int vscuSendObjectDescQryResp(DccVirtualServerSession* sess, const char* descr);
  // The ObjectSetInsNorm the session's buffer object holds, sent unchanged.
  int vscuSendObjectSetQueryResp(DccVirtualServerSession* sess);
  int vscuGetObjectSetContentsQueryRequest(DccVirtualServerSession* sess, uint8_t* verb,
                                           DString* setNode, DString* setOwner,
                                           DString* objectSetName, uint8_t* objectSetType,
                                           DString* node, DString* owner, uint8_t* objType,
                                           DString* fsName, DString* hl, DString* ll);
  int vscuSendObjectSetTOCResp(DccVirtualServerSession* sess, const char* fsName,
                               const char* hl, const char* ll);
  // *tagged is always 0.
  int vscuGetObjectSetFsQueryRequest(DccVirtualServerSession* sess, uint8_t* verb,
                                     DString* node, DString* fsName, DString* objSetName,
                                     uint8_t* volType, uint8_t* dataType, int* tagged);
  int vscuGetObjectNoQueryRestoreRequest(DccVirtualServerSession* sess, uint8_t* verb,
                                         ObjectNoQueryRestoreData* out);
  int vscuSendEndObjectNoQueryResp(DccVirtualServerSession* sess, uint8_t reason);

  // ---- Object queries and the retrieval stream.
  //
  // Requests (offsets from the first byte of the verb; ref a reference into
  // the data area at the fixed length):
  //   BackActiveQry     0x60     9  4 fsID (4), 8 objType
  //   ArchQry           0x46    67  4 node, 8 fsID (4), 12 objType, 13 hl,
  //                                 17 ll, 21 copyGroup (4), 25 mgmtClass (4),
  //                                 29 owner, 33 ordering, 34 insDateLowerBound,
  //                                 41 insDateUpperBound, 48 expDateLowerBound,
  //                                 55 expDateUpperBound (7 each), 62 descr,
  //                                 66 defunct
  //   ArchDescQry       0x45    46  4 node, 8 descr, 12 owner,
  //                                 16 insDateLowerBound, 23 insDateUpperBound
  //   ObjRtrv           0x48    10  4 repository, 5 mountWait, 6 versIdList
  //   ObjRtrvEnhanced   0x2F400 40  12 verbVersion (2), 14 repository,
  //                                 15 mountWait, 16 tocSetToken (4),
  //                                 20 versIdList
  //   ObjectDescQry     0xB8    48  4 version, 5 node, 9 descr (kind 10),
  //                                 13 owner, 17 insDateLowerBound,
  //                                 24 insDateUpperBound, 31 objectSetType
  //   ObjectSetQuery    0x1400  90  12 version, 13 node, 17 owner,
  //                                 21 objectSetName, 25 objectSetType,
  //                                 26 descr (kind 11)
  //   RestoreQry        0x62    20  4 node, 8 owner
  // A versIdList holds 8 bytes per id, high word first. Names come out with
  // their wildcard bytes as '*' and '?', as the other query parsers give
  // them. The parsers follow the rules of the file-space group: every
  // reference checked before any output (136), the verb back in the pool on
  // every path; a null output is skipped.
  //
  // Answers, built in place (the buffer rules above; data in the order
  // listed, names in the local set):
  //   BackActiveQryResp 0x61    36  4 hl, 8 ll, 12 copyGroup (4),
  //                                 16 mgmtClass (4), 20 owner, 24 insDate,
  //                                 31 defunct, 32 objInfo; data hl, ll,
  //                                 owner, objInfo
  //   BackQryResp       0x0E    66  4 fsID (4), 8 objType, 9 hl, 13 ll,
  //                                 17 copyGroup, 21 mgmtClass, 25 owner,
  //                                 29 versId (8), 37 restoreOrderHi,
  //                                 41 restoreOrderLo (words 4 and 5 of the
  //                                 five), 45 mediaClass, 46 objState,
  //                                 47 insDate, 54 expDate, 61 defunct,
  //                                 62 objInfo; data hl, ll, owner, objInfo
  //   ArchQryResp       0x0D    69  4 fsID (4), 8 objType, 9 hl, 13 ll,
  //                                 17 copyGroup, 21 mgmtClass, 25 owner,
  //                                 29 versId (8), 37 restoreOrderHi,
  //                                 41 restoreOrderLo, 45 mediaClass,
  //                                 46 insDate, 53 expDate, 60 descr,
  //                                 64 defunct, 65 objInfo
  //   ArchQryRespEnhanced2 0xC3 97  as ArchQryResp to 33; 37 restoreOrder
  //                                 (5 x 4), 57 mediaClass, 58 insDate,
  //                                 65 expDate, 72 descr, 76 defunct,
  //                                 77 objInfo, 81 retentionInitiated,
  //                                 82 objHeld, 83..96 zero
  //                                 (both archive forms: data hl, ll, owner,
  //                                 descr, objInfo)
  //   ArchDescQryResp   0x0F    44  4 descr, 8 fsName (kind 0), 12 fsId (4),
  //                                 16 owner, 20 insDate, 27 descrVer,
  //                                 28 codePage (2), 30..43 zero; data descr,
  //                                 fsName, owner
  //   BeginObjData      0x50    12  4 versId (8)
  //   BeginObjDataEnhanced 0x50100 41  12 version (1), 13 versId (8),
  //                                 21 key (binary), 25..40 zero
  //   EndObjData        0x51    13  4 versId (8), 12 abortReasonCode
  //   Data              0x07     4  the bytes behind the header
  //   ExtData           0x100   12  the bytes behind the extended header
  // The send's result, 136 without a buffer or when the fields do not fit
  // the session's verbs (nothing sent).

  int vscuGetBackActiveQry(DccVirtualServerSession* sess, uint8_t* verb, uint32_t* fsID,
                           uint8_t* objType);
  int vscuGetArchQry(DccVirtualServerSession* sess, uint8_t* verb, DString* node, uint32_t* fsID,
                     uint8_t* objType, DString* hl, DString* ll, uint32_t* copyGroup,
                     uint32_t* mgmtClass, DString* owner, uint8_t* ordering,
                     nfDate* insDateLowerBound, nfDate* insDateUpperBound,
                     nfDate* expDateLowerBound, nfDate* expDateUpperBound, DString* descr);
  int vscuGetArchDescQry(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                         DString* descr, DString* owner, nfDate* insDateLowerBound,
                         nfDate* insDateUpperBound);
  // Either retrieval request, told apart by its code: the ids in list order
  // into ids (room for maxIds), their number in *count; tocSetToken is 0 for
  // ObjRtrv. 136 also for a list whose length is not a multiple of 8, an
  // empty list, or more ids than maxIds (no output written).
  int vscuGetObjRtrvList(DccVirtualServerSession* sess, uint8_t* verb, uint8_t* repository,
                         uint8_t* mountWait, uint32_t* tocSetToken, uint64_t* ids,
                         uint32_t maxIds, uint32_t* count);
  int vscuGetObjectDescQry(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                           DString* descr, DString* owner, nfDate* insDateLowerBound,
                           nfDate* insDateUpperBound, uint8_t* objectSetType);
  // dataType and tocReqd (bytes 58 and 59) are optional.
  int vscuGetObjectSetQueryRequest(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                                   DString* owner, DString* objectSetName,
                                   uint8_t* objectSetType, DString* descr,
                                   uint8_t* dataType = nullptr, uint8_t* tocReqd = nullptr);
  int vscuGetRestoreQry(DccVirtualServerSession* sess, uint8_t* verb, DString* node,
                        DString* owner);

  struct vscuBackActiveQryResp_t {
    const char* hl = nullptr;
    const char* ll = nullptr;
    uint32_t copyGroup = 0;
    uint32_t mgmtClass = 0;
    const char* owner = nullptr;
    const nfDate* insDate = nullptr;  // null: the zero date
    uint8_t defunct = 0;
    const uint8_t* objInfo = nullptr;
    uint16_t objInfoLength = 0;
  };
  int vscuSendBackActiveQryResp(DccVirtualServerSession* sess, const vscuBackActiveQryResp_t& r);
  // The classic answer of a server without logical grouping, from the fields
  // of the enhanced one (the group fields are not sent).
  int vscuSendBackQryResp(DccVirtualServerSession* sess, const vscuBackQryResp_t& r);

  struct vscuArchQryResp_t {
    uint32_t fsID = 0;
    uint8_t objType = 0;
    const char* hl = nullptr;
    const char* ll = nullptr;
    uint32_t copyGroup = 0;
    uint32_t mgmtClass = 0;
    const char* owner = nullptr;
    uint64_t versId = 0;
    uint32_t restoreOrder[5] = {};
    uint8_t mediaClass = 0;
    const nfDate* insDate = nullptr;  // null: the zero date
    const nfDate* expDate = nullptr;
    const char* descr = nullptr;
    uint8_t defunct = 0;
    const uint8_t* objInfo = nullptr;
    uint16_t objInfoLength = 0;
    uint8_t retentionInitiated = 0;  // ArchQryRespEnhanced2 only
    uint8_t objHeld = 0;             // ArchQryRespEnhanced2 only
  };
  int vscuSendArchQryRespEnhanced2(DccVirtualServerSession* sess, const vscuArchQryResp_t& r);
  int vscuSendArchQryResp(DccVirtualServerSession* sess, const vscuArchQryResp_t& r);
  int vscuSendArchDescQryResp(DccVirtualServerSession* sess, const char* descr,
                              const char* fsName, uint32_t fsId, const char* owner,
                              const nfDate* insDate, uint8_t descrVer, uint16_t codePage);

  int vscuSendBeginObjData(DccVirtualServerSession* sess, uint64_t versId);
  // The key block goes out as given (the caller has put the check bytes in
  // front and enciphered it); 136 for an empty block or one over 81 bytes.
  int vscuSendBeginObjDataEnhanced(DccVirtualServerSession* sess, uint64_t versId,
                                   const uint8_t* keyBlock, uint16_t keyLength);
  int vscuSendEndObjData(DccVirtualServerSession* sess, uint64_t versId, uint8_t reason);
  // Data (a classic verb, at most 32,768 bytes whatever the session allows)
  // or ExtData (up to the session's verb size); 136 for more bytes than the
  // verb holds.
  int vscuSendObjData(DccVirtualServerSession* sess, bool extended, const uint8_t* bytes,
                      uint32_t length);

  // ---- Storage-agent (LAN-free) verbs: the relay as a client of a server
  // or a storage agent, and the answers it gives its own client.
  //
  //   Identify          0x1D      4  -
  //   IdentifyResp      0x1E     45  as above (its first bytes are kept whole)
  //   SignOn            0x1A     42  as above; id upper-cased, owner kind 8
  //   SignOnResp        0x1C     18  as above; 8 resultCode not read
  //   SignOnEnhanced    0x1B     33  as above; userid upper-cased
  //   SignOnEResp       0x1F     29  5 eventVector (ref), 9 commTimeout (4),
  //                                  13 useridAuths, 15 serverAffinityID (2),
  //                                  17 subfileBackup
  //   AuthResult        0x11     12  4 lastAccess (7), 11 result
  //   AuthResultEx      0x3B     44  4, 11 the two dates, 18 node result,
  //                                  19 user-id result, 20 remoteClientSessKey
  //   QueryConfig       0x9200   29  12 version = 1, 13..28 zero
  //   QueryConfigResp   0x9300   41  12 version, 13 hlAddress, 17 llAddress,
  //                                  21 ssName (refs, kind 9)
  //   GetClientInfo     0x10002  33  12 version = 0, 13..32 zero
  //   GetClientInfoResp 0x10003  37  12 version, 13 verifier (kind 9),
  //                                  17 lanFreeOptionsStruct (binary)
  //   SAIdentifyResp    0xBB     45  an IdentifyResp with the code 0xBB
  //   GetStatsResp      0x10005  81  12 version = 1, 13 bytes sent, 21 bytes
  //                                  received, 29 data bytes sent, 37 data
  //                                  bytes received (8 each, high word
  //                                  first), 45..80 zero
  //
  // A parser given no verb receives the next one itself (one CRC verb before
  // it skipped; QueryConfigResp skips any number) and hands it back when it
  // is done, on every path. Another verb than the one expected, a verb
  // shorter than its fixed part, a reference outside the verb, or a field
  // larger than its work area or the caller's buffer gives 136 with no
  // output written. Builders give 136 without a send buffer, else the
  // send's result (or a conversion error).
  //
  // An authentication result byte maps to a return code: 1 gives 0, 3 gives
  // 52, 4 gives 61, any other 137.

  int vscuSendIdentify(DccVirtualServerSession* sess);
  // rawCopy receives the whole verb (dataLen its length; 136 when it holds
  // fewer bytes than the verb). funcMap takes 16 bytes.
  int vscuGetIdentifyResp(DccVirtualServerSession* sess, uint8_t* verb, uint8_t* version,
                          uint8_t* charSet, nfDate* serverDate, DString* serverName,
                          DString* serverType, uint16_t* serverVer, uint16_t* serverRel,
                          uint16_t* serverLev, uint16_t* serverSubLev, uint8_t* funcMap,
                          DFccBuffer* rawCopy);
  // Strings at most 441 bytes each, in the character set cs; the match
  // characters converted to it when idType is 1.
  int vscuSendSignOn(DccVirtualServerSession* sess, uint8_t cs, uint8_t version,
                     const DString& platform, uint8_t sessType, uint8_t idType, const DString& id,
                     const DString& owner, uint8_t matchMethod, const DString& language,
                     char anyMatchChar, char exactMatchChar, const uint8_t* funcMap);
  int vscuGetSignOnResp(DccVirtualServerSession* sess, receiveVerb_t mode, uint8_t cs,
                        DString* platform, uint8_t* regMethod, uint8_t* compression,
                        uint8_t* encryption, uint8_t* archDel, uint8_t* backDel,
                        uint8_t* disasterBackDel, uint8_t* authentication,
                        uint16_t* txnGroupLimit);
  // Strings at most 116 bytes each.
  int vscuSendSignOnEnhanced(DccVirtualServerSession* sess, uint8_t cs, uint16_t version,
                             uint16_t release, uint16_t level, uint16_t subLevel,
                             const DString& osLevel, uint8_t applType, const DString& userId,
                             uint16_t reqUseridAuths, uint16_t serverAffinityId);
  // The event vector goes into eventVector (room for eventVectorSize bytes)
  // when one is given; a length of 0 leaves its bytes untouched.
  int vscuGetSignOnEnhancedResp(DccVirtualServerSession* sess, receiveVerb_t mode, uint8_t cs,
                                uint8_t* eventVector, uint16_t eventVectorSize,
                                uint16_t* eventVectorLength, uint32_t* commTimeout,
                                uint16_t* useridAuths, uint16_t* serverAffinityId,
                                uint8_t* subfileBackup);
  int vscuGetAuthResult(DccVirtualServerSession* sess, receiveVerb_t mode, nfDate* lastAccess,
                        int* result);
  // The remote session key goes into remoteKey's bytes (bufSize bounds it).
  int vscuGetAuthResultEx(DccVirtualServerSession* sess, receiveVerb_t mode, nfDate* nodeDate,
                          nfDate* userDate, int* nodeResult, int* userResult,
                          DFccBuffer* remoteKey);
  int vscuSendQueryConfig(DccVirtualServerSession* sess);
  // Each address and the name at most 72 bytes.
  int vscuGetQueryConfigResp(DccVirtualServerSession* sess, uint8_t cs, DString* hlAddress,
                             DString* llAddress, DString* ssName);
  int vscuSendGetClientInfo(DccVirtualServerSession* sess);
  // The record's bytes unchanged into options (options bytes of room; the
  // rest zeroed).
  int vscuGetGetClientInfoResp(DccVirtualServerSession* sess, uint8_t* verb, uint8_t cs,
                               DString* verifier, void* options, uint32_t optionsSize);
  // The saved IdentifyResp (dataLen bytes, its own length) with the code
  // SAIdentifyResp: 136 for a saved verb that is no whole IdentifyResp.
  int vscuSendSAIdentifyResponse(DccVirtualServerSession* sess, const DFccBuffer* savedIdentify);
  int vscuGetStatsResp(DccVirtualServerSession* sess, uint64_t bytesSent, uint64_t bytesRecv,
                       uint64_t dataBytesSent, uint64_t dataBytesRecv);
};
