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
  int vscuSendSignOnAsAdminResp(DccVirtualServerSession* sess);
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
                           const nfDate* userDate, int nodeResult, int userResult);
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
  // 71 for a RegisterCad address), before any output is written.

  // The node of a PSQry, in the client's set: 0, 136 or a conversion error.
  int vscuGetPSQry(DccVirtualServerSession* sess, uint8_t clientCS, uint8_t* verb, DString* node);
  // Sends buffer, whose policy data the caller placed at offset 8, as a
  // PSQryResp: the send's result, -72 for a null buffer, 136 for a length
  // the session cannot send.
  int vscuSendPSQryResp(DccVirtualServerSession* sess, uint8_t* buffer, uint16_t length);
  // Copies the policy data into psData (its length set): 0, or 136 for
  // another verb, a bad reference or data larger than psData.
  int vscuGetPSQryResp(DccVirtualServerSession* sess, uint8_t* verb, DFccBuffer* psData);
  // Both names are upper-cased in place. The send's result, -72 without a
  // buffer, or the insertion's error (the buffer back in the pool).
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
  // or the insertion's error (the buffer back in the pool).
  int vscuSendProxyNodeQryResp(DccVirtualServerSession* sess, uint8_t cs, DString& authTargetNode,
                               DString& peerTargetNode, DString& hlAddress, DString& llAddress);
  // Hands the verb back: 0, 136 or a conversion error.
  int vscuGetProxyNodeBegin(DccVirtualServerSession* sess, uint8_t* verb, DString* targetNode,
                            DString* platform, uint16_t* serverAffinityID);
  // Built in the session's buffer object: the send's result, 136 without
  // one, or the insertion's error.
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
  // Built in the session's buffer object: the send's result, 136 without one.
  int vscuSendRegisterCadResp(DccVirtualServerSession* sess, uint32_t opRc);
  // The command text, deciphered with the session key when attribute 24 is
  // 1 (cipher type of attribute 23). 0; 136 for a bad reference or a text
  // over 8,192 bytes; the error of new_Crypto or of the decipher (command
  // left as it was).
  int vscuGetAdmCmd(DccVirtualServerSession* sess, uint8_t* verb, DString* command,
                    uint8_t* impliedCommit, uint8_t* confirmation);
  // One reply record in the session's buffer object: type 1 a text line (at
  // most 32,763 bytes), 0xFF the end with the return code. The send's
  // result, 136 without a buffer, 109 for another record type.
  int vscuSendAdmCmdResp(DccVirtualServerSession* sess, uint8_t recordType, uint16_t rc,
                         DString& text);
  // The addresses are read only for address type 1, which also sets the
  // flag. 0, 136 or a conversion error.
  int vscuGetCSQryPending(DccVirtualServerSession* sess, uint8_t clientCS, uint8_t* verb,
                          DString* nodeName, uint32_t* addressType, DString* hlAddress,
                          DString* llAddress, int* withAddress);
  // The addresses go out only for address type 1. The send's result, -72
  // without a buffer, or the insertion's error (the buffer back in the pool).
  int vscuSendCSQryPending(DccVirtualServerSession* sess, uint8_t cs, DString& nodeName,
                           uint32_t addressType, DString& hlAddress, DString& llAddress);

  // ---- File-space and backup-object verbs.
};
