// The verbs that identify a session and sign it on, and the first verb of a
// session the server opens. Offsets count from the first byte of the verb,
// the fixed length includes the header; strings are references into the
// data area (name fields in the server's character set, host name and
// address as the client holds them).
//
//   Identify          29   4  -
//   IdentifyResp      30  45  4 version (1), 5 charSet (1), 6 serverDateTime (7),
//                             13 serverName (at most 64), 17 serverType (at most 32),
//                             21 serverVer, 23 serverRel, 25 serverLev,
//                             27 serverSubLev (2 each), 29 funcMap (16)
//   SAIdentifyResp   187  45  the same layout, describing a storage agent
//   SignOn            26  42  4 version (1: 0x67 administrator, else 0x66),
//                             5 platform, 9 sessType (1), 10 idType (1), 11 id,
//                             15 owner, 19 matchMethod (1), 20 language,
//                             24 anyMatchChar (1), 25 exactMatchChar (1), 26 funcMap (16)
//   SignOnEnhanced    27  33  4 clntVersion, 6 clntRelease, 8 clntLevel,
//                             10 clntSubLevel (2 each), 12 clntOSLevel, 16 applType (1),
//                             17 userid, 21 reqUseridAuths (2), 23 serverAffinityID (2),
//                             25..32 zero
//   SignOnEnhanced2   42  41  4 version (2) = 1, 6 dataOffset (2) = 41, 8..15 the four
//                             client level numbers, 16 clntOSLevel, 20 applType (1),
//                             21 userid, 25 reqUseridAuths (2), 27 serverAffinityID (2),
//                             29 tcpipName, 33 tcpipAddr, 37 guid (16 raw bytes)
//   SignOnResp        28  18  4 platform (at most 16), 8 resultCode, 9 regMethod,
//                             10 compression, 11 encryption, 12 archDel, 13 backDel,
//                             14 disasterBackDel, 15 authentication (1 each),
//                             16 txnGroupLimit (2)
//   SignOnEResp       31  29  4 resultCode (1), 5 eventVector (raw, at most 313),
//                             9 commTimeout (4), 13 useridAuths (2), 15 serverAffinityID (2),
//                             17 subfileBackup, 18 autofsrename, 19 protocol (1 each),
//                             20 maxNumMP (2), 21..28 not read
//   NewClientSession 165   4  - (the code equals the magic byte)
//
// Builders return 136 without a verb buffer, else the send's code. Parsers
// return the receipt's code when it fails, 136 for a verb they do not expect
// (logged) or a field longer than its place in the session, and a sign-on
// result other than success as the result plus 50.
//
// Every function runs on the thread that holds the session.
#pragma once

#include <cstdint>

class Sess_o;

inline constexpr uint8_t kIdentifyCode = 29;
inline constexpr uint8_t kIdentifyRespCode = 30;
inline constexpr uint8_t kSAIdentifyRespCode = 187;
inline constexpr uint8_t kSignOnCode = 26;
inline constexpr uint8_t kSignOnEnhancedCode = 27;
inline constexpr uint8_t kSignOnEnhanced2Code = 42;
inline constexpr uint8_t kSignOnRespCode = 28;
inline constexpr uint8_t kSignOnERespCode = 31;
inline constexpr uint8_t kNewClientSessionCode = 165;

// A failed sign-on result comes back as the result plus this.
inline constexpr int kSignOnRcBase = 50;
// The result the server gives a session that it takes over from another
// (reported on a primary session by flag 45, not as a failure).
inline constexpr uint8_t kSignOnResultTakenOver = 19;

int cuIdentify(Sess_o* sess);
// Receives the server's identification into the session (version, character
// set, date, name: 65 bytes, type: 33 bytes, level, function map). A storage
// agent's SAIdentifyResp before it is stored (name 65 bytes, type 33 bytes);
// a GetClientInfo before it is answered on a LAN-free path, and on any other
// path gives 136 with nothing sent. The session cipher becomes DES-56
// (attribute 79 = 1).
int cuIdentifyResp(Sess_o* sess);
int cuSignOn(Sess_o* sess);
// SignOnEnhanced2 when the server's map has bit 26, else SignOnEnhanced.
int cuSignOnEnhanced(Sess_o* sess);
int cuSignOnEnhancedPrev(Sess_o* sess);
// The server's platform goes to attribute 35 (17 bytes).
int cuSignOnResp(Sess_o* sess);
int cuSignOnEResp(Sess_o* sess);
// Reads the next verb of a server-initiated connection: 0 when it is
// NewClientSession, else 136.
int cuGetNewClientSession(Sess_o* sess);

// The session requestor's verbs on its main session, header only
// (00 04 code A5), sent and flushed: 0, 136 without a verb buffer, or the
// send's code.
inline constexpr uint8_t kOpenClientSessionCode = 0xA4;
inline constexpr uint8_t kCSEndSchedPingCode = 0xA6;
int cuOpenClientSession(Sess_o* sess);
int cuEndSchedPing(Sess_o* sess);
