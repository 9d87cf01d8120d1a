// The client information a storage agent or the in-process virtual server
// asks for (GetClientInfo, 0x10002) and the answer that carries it
// (GetClientInfoResp, 0x10003).
//
//   GetClientInfo      0x10002  33  12 version (1); 13..32 reserved
//   GetClientInfoResp  0x10003  37  12 version (1) = 2, 13 verifier (reference,
//                                   the session's password as a name field),
//                                   17 lanFreeOptionsStruct (reference to the
//                                   record below, placed behind the verifier),
//                                   21..36 reserved, zero
//
// The record travels as it lies in memory: host byte order, 32-bit integers,
// character fields terminated by a zero byte; the receiver (the LAN-free
// protocol of the in-process virtual server) reads the same image, so both
// sides change together. The two address fields would tell a peer where the
// server and node names lie in this process: they are always zero.
#pragma once

#include <cstddef>
#include <cstdint>

class Sess_o;

inline constexpr uint32_t kGetClientInfoType = 0x10002;
inline constexpr uint32_t kGetClientInfoRespType = 0x10003;
inline constexpr uint32_t kGetClientInfoLength = 33;
inline constexpr uint32_t kGetClientInfoRespLength = 37;
inline constexpr uint8_t kGetClientInfoRespVersion = 2;

struct lanFreeOptions {
  int32_t useTrustedAgent;           // session attribute 24
  char passwordDir[1024];            // PASSWORDDIR
  char installDir[1024];             // the installation directory
  uint32_t serverNameAddress;        // always 0
  char serverName[65];               // SERVERNAME
  char language[1025];               // LANGUAGE
  char errorLogName[1025];           // ERRORLOGNAME, at most 1,024 characters
  char reserved1[257];
  int32_t clientType;                // cliType_t
  uint32_t pswdFileWord;             // always 0 (see sendClientInfo)
  uint32_t nodeNameAddress;          // always 0
  int32_t tcpPort;                   // TCPPORT
  int32_t tcpClientPort;             // TCPCLIENTPORT
  int32_t tcpWindowSize;             // TCPWINDOWSIZE
  int32_t tcpDebug;                  // TCPDEBUG
  int32_t tcpNoDelay;                // TCPNODELAY
  uint32_t tcpBuffSize;              // TCPBUFFSIZE
  char icssName[8];                  // ICSSNAME, 8 characters, no terminator
  char tcpServerAddress[65];         // TCPSERVERADDRESS
  char tcpClientAddress[65];         // TCPCLIENTADDRESS
  char reserved2[2];
  int32_t commMethod;                // COMMMETHOD
  int32_t enableLanFree;             // ENABLELANFREE
  int32_t lanFreeCommMethod;         // LANFREECOMMMETHOD
  int32_t lanFreeTcpPort;            // LANFREETCPPORT
  char lanFreeTcpServerAddress[65];  // LANFREETCPSERVERADDRESS
  char reserved3[3];
  int32_t lanFreeShmPort;            // LANFREESHMPORT
};
static_assert(sizeof(lanFreeOptions) == 4692, "the record is 4,692 bytes");
static_assert(offsetof(lanFreeOptions, useTrustedAgent) == 0);
static_assert(offsetof(lanFreeOptions, passwordDir) == 4);
static_assert(offsetof(lanFreeOptions, installDir) == 1028);
static_assert(offsetof(lanFreeOptions, serverNameAddress) == 2052);
static_assert(offsetof(lanFreeOptions, serverName) == 2056);
static_assert(offsetof(lanFreeOptions, language) == 2121);
static_assert(offsetof(lanFreeOptions, errorLogName) == 3146);
static_assert(offsetof(lanFreeOptions, reserved1) == 4171);
static_assert(offsetof(lanFreeOptions, clientType) == 4428);
static_assert(offsetof(lanFreeOptions, pswdFileWord) == 4432);
static_assert(offsetof(lanFreeOptions, nodeNameAddress) == 4436);
static_assert(offsetof(lanFreeOptions, tcpPort) == 4440);
static_assert(offsetof(lanFreeOptions, tcpClientPort) == 4444);
static_assert(offsetof(lanFreeOptions, tcpWindowSize) == 4448);
static_assert(offsetof(lanFreeOptions, tcpDebug) == 4452);
static_assert(offsetof(lanFreeOptions, tcpNoDelay) == 4456);
static_assert(offsetof(lanFreeOptions, tcpBuffSize) == 4460);
static_assert(offsetof(lanFreeOptions, icssName) == 4464);
static_assert(offsetof(lanFreeOptions, tcpServerAddress) == 4472);
static_assert(offsetof(lanFreeOptions, tcpClientAddress) == 4537);
static_assert(offsetof(lanFreeOptions, reserved2) == 4602);
static_assert(offsetof(lanFreeOptions, commMethod) == 4604);
static_assert(offsetof(lanFreeOptions, enableLanFree) == 4608);
static_assert(offsetof(lanFreeOptions, lanFreeCommMethod) == 4612);
static_assert(offsetof(lanFreeOptions, lanFreeTcpPort) == 4616);
static_assert(offsetof(lanFreeOptions, lanFreeTcpServerAddress) == 4620);
static_assert(offsetof(lanFreeOptions, reserved3) == 4685);
static_assert(offsetof(lanFreeOptions, lanFreeShmPort) == 4688);

// Fills the client-information record from the session and its options and
// sends it with the session's password: 0 or the send's code, 136 without a
// verb buffer. Options the session lacks leave their fields zero. The first
// word of the password-file record (the address of its file name here) is
// written as zero like the two address fields.
int sendClientInfo(Sess_o* sess);
// Sends GetClientInfoResp with the verifier (at most 64 characters) and the
// record: 0 or the send's code, 136 without a verb buffer or for a longer
// verifier. A failing send is logged.
int cuSendGetClientInfoResp(Sess_o* sess, const char* verifier, const lanFreeOptions* record);
// Answers a GetClientInfo that arrived while the session waited for another
// verb (the identification or the extended authentication). The password
// goes only to the in-process relay of a LAN-free path (attribute 61 = 1);
// there the client information is sent with the server's character set
// taken as ASCII (21) unless it is 21 or 22: 0 or the send's code. On any
// other path the verb is logged, nothing is sent and the result is 136.
int answerGetClientInfo(Sess_o* sess, const uint8_t* verb);
