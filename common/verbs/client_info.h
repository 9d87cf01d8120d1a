// The client information a storage agent or the in-process virtual server
// asks for (GetClientInfo, 0x10002) and the answer that carries it
// (GetClientInfoResp, 0x10003).
#pragma once

#include <cstdint>

class Sess_o;
struct lanFreeOptions;

// Fills the client-information record from the session and its options and
// sends it with the session's password: 0 or the send's code.
int sendClientInfo(Sess_o* sess);
// Sends GetClientInfoResp with the verifier and the record: 0 or the send's
// code, 136 without a verb buffer.
int cuSendGetClientInfoResp(Sess_o* sess, const char* verifier, const lanFreeOptions* record);
// Answers a GetClientInfo that arrived while the session waited for another
// verb (the identification or the extended authentication). The password
// goes only to the in-process relay of a LAN-free path (attribute 61 = 1);
// there the client information is sent with the server's character set
// taken as ASCII (21) unless it is 21 or 22: 0 or the send's code. On any
// other path the verb is logged, nothing is sent and the result is 136.
int answerGetClientInfo(Sess_o* sess, const uint8_t* verb);
