// Requests for the data of stored objects by their ids, the deletion of one
// object by id, and the open registration of a new node.
//
//   ObjRtrv          72       10  4 repository (1), 5 mountWait (1),
//                                 6 versIdList (binary reference)
//   ObjRtrvEnhanced  0x2F400  40  12 verbVersion (2) = 1, 14 repository (1),
//                                 15 mountWait (1), 16 tocSetToken (4),
//                                 20 versIdList (binary reference), 24..39 zero
//   ObjectDel        154      30  4 version (1) = 0, 5 repository (1),
//                                 6 versIdHi (4), 10 versIdLo (4), 14..29 zero
//   OpenReg          221      12  4 verifier, 8 contact (text references, kind 9)
//
// An id list is 8 bytes per object, high word then low word, in the caller's
// order. Repository 10 is the archive, 11 the backup; mountWait 2 asks the
// server to wait for a mount. Every function runs on the thread that holds
// the session.
#pragma once

#include <cstddef>
#include <cstdint>

class Sess_o;

inline constexpr uint8_t kMountWait = 2;
// Limits of open registration: a verifier of 1 to 64 characters, a contact
// shorter than 256.
inline constexpr size_t kOpenRegVerifierMax = 64;
inline constexpr size_t kOpenRegContactMax = 255;

// Ask for the data of count objects. 0 or the send's code; 136 without a
// verb buffer; 109, nothing sent, when the list does not fit one verb (its
// 16-bit reference, or the session's largest verb: 32,768 bytes, 1,048,576
// with large verbs).
int cuObjRtrv(Sess_o* sess, const uint64_t* ids, uint16_t count, uint8_t repository,
              uint8_t mountWait);
int cuObjRtrvEnhanced(Sess_o* sess, const uint64_t* ids, uint16_t count, uint8_t repository,
                      uint8_t mountWait, uint32_t tocSetToken);
// Sends the deletion; the caller collects the answer in its transaction. 58
// without sending when the server's map lacks bit 15, 136 without a buffer.
int cuObjectDel(Sess_o* sess, uint8_t repository, uint64_t objId);
// Registers this node in a transaction of its own. The verifier (upper-cased
// in place, 7-bit) travels in clear, as no session key exists yet; it is
// never traced. 0, the server's abort reason, 113 (nothing sent, no
// transaction) for a verifier or contact of the wrong length, 136 without a
// buffer, or the failing step's code.
int cuOpenReg(Sess_o* sess, char* verifier, const char* contact);
