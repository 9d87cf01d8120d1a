// The queries for the client option set and the policy set that the server
// holds for a node. Both replies are opaque blocks that the options and
// policy code decode; these functions only move them.
//
//   OptQry      162  16  4..15 zero
//   OptQryResp  163  20  4 optData (binary reference)
//   PSQry       160   8  4 node (string reference, kind 9, upper-cased)
//   PSQryResp   161   8  4 psData (binary reference)
//
// The server ends each list with EndTxn; a vote of 2 carries its reason.
// Every function runs on the thread that holds the session.
#pragma once

#include <cstdint>

class Sess_o;

// The code a reply block of the option query gives.
inline constexpr int kVerbRcOptBlock = 140;
// The policy query's failure when the server aborts with reason 2.
inline constexpr int kVerbRcNoPolicySet = 188;

// Opens a transaction and sends OptQry: 0, the failed cuBeginTxn's code,
// -72 without a buffer, or the send's code.
int cuOptQry(Sess_o* sess);
// Receives one reply: 140 with *data and *length set to a block of option
// data (pointing into the received verb, valid until the next receipt), 0 at
// the end, the server's abort reason, 136 for another verb or a block that
// lies outside the verb, or the receipt's code. Both outputs are cleared
// first.
int cuGetOptQryResp(Sess_o* sess, uint8_t** data, uint16_t* length);

// Opens a transaction and sends PSQry for the node (node: at most 64
// characters; null or empty sends an empty name): 0, the failed
// cuBeginTxn's code, 136 without a buffer or for a longer name, or the
// send's code.
int cuPSQry(Sess_o* sess, const char* node);
// Receives one reply: 0 with a block of policy-set data (as above), 121 at
// the end, 188 when the server aborts with reason 2, any other abort reason
// as it is, 136 for another verb or a bad block, or the receipt's code.
int cuGetPSQryResp(Sess_o* sess, uint8_t** data, uint16_t* length);

namespace verbs {

// Traces a verb that a parser did not expect (caller names the parser) and
// dumps it when verb detail is traced.
void logUnexpectedVerb(const char* file, int line, const char* caller, const uint8_t* verb);
// The largest verb the session sends and receives: 32,768 bytes, or
// 1,048,576 with large verbs (attribute 40).
uint32_t sessionVerbCapacity(Sess_o* sess);

}  // namespace verbs
