// The daemon's verbs on its TCP listeners: one verb per connection.
//
// diRequestConnection (extended, type 0x10200): only its header is read.
//
// CSSchedPing (code 38, short header), as read here:
//   0 2 verb length   2 1 code 38   3 1 magic 0xA5
//   4 2 nodeName offset into the data area (must be 0)
//   6 2 nodeName length (at most 64)   8 n the node name, no terminator
//
// diRequestConnectionResp (extended, type 0x10300), as written here:
//   0 2 short length 0       2 1 code 8         3 1 magic 0xA5
//   4 4 type 0x10300         8 4 total length 36 + n
//  12 2 verbVersion 1       14 2 connectionData offset 0
//  16 2 connectionData length (bytes)           18 2 resultCode
//  20 16 reserved, zero     36 n the agent's port, decimal digits in UCS-2BE
// All fields big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

class Sess_o;

enum cadVerbType_t : int {
  kCadRequestConnection = 0,
  kCadSchedPing = 1,  // a ping that is accepted
  kCadOtherVerb = 2,
};

// The process-wide flag: 1 while the scheduler timer waits for the server's
// prompt. Shared by the session threads and the scheduler thread.
void setCadWaitingStatus(int waiting);
int getCadWaitingStatus(void);

inline constexpr size_t kConnectionRespFixed = 36;

// The response into out (room for 36 bytes and two per character): its
// length, or 0 when the port text does not fit a verb.
size_t dicuBuildConnectionResp(uint8_t* out, size_t room, const char* portText,
                               uint16_t resultCode);
// Builds and sends it: the send's code.
int dicuSendConnectionResp(Sess_o* sess, const char* portText, int resultCode);
// Receives one verb: 0 for diRequestConnection, 136 for any other, or the
// receive's code.
int dicuGetConnectionRequest(Sess_o* sess);

// What a received verb asks for (the kind is always set: 2 unless stated):
// 0 and kind 0 for a request; for a ping while the timer waits, 0 and kind 1
// when the name matches in ASCII or EBCDIC, else 307; a ping while it does
// not wait 0 and kind 2; any other verb 136. A name that runs past the verb
// is 307 as well. A matching ping clears the waiting flag.
int cadClassifyVerb(const uint8_t* verb, const char* nodeName, cadVerbType_t* kind);
// Receives one verb on the session and classifies it against the session's
// node name: the receive's code, or cadClassifyVerb's.
int cadReceiveAndProcessVerbs(Sess_o* sess, cadVerbType_t* kind);
