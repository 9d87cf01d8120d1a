/*
 * Sends the option and policy-set queries and receives their replies, one verb per call. A send
 * opens a transaction with cuBeginTxn, takes a buffer, builds the verb and hands it to the
 * session; the matching receive function is then called again and again until it reports the end.
 * Blocks are not copied: the outputs point into the received verb, so the caller must finish with
 * one block before receiving the next. The two receive functions number their results differently:
 * a block is 140 for options but 0 for policy, and the end is 0 for options but 121 for policy.
 */
#include "common/verbs/option_verbs.h"

#include <cstring>

#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/verb_table.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_framing.h"

namespace {

constexpr uint32_t kVerbPSQry = 0xA0;
constexpr uint32_t kVerbPSQryResp = 0xA1;
constexpr uint32_t kVerbOptQry = 0xA2;
constexpr uint32_t kVerbOptQryResp = 0xA3;
constexpr uint32_t kVerbEndTxn = 0x13;

constexpr uint32_t kOptQryLength = 16;
constexpr uint32_t kOptQryRespLength = 20;
constexpr uint32_t kPSQryLength = 8;
constexpr uint32_t kPSQryRespLength = 8;
constexpr uint32_t kEndTxnLength = 6;

// Node names are at most 64 characters.
constexpr size_t kNodeNameMax = 64;

// Changes only ASCII a to z, in place and whatever the locale; digits and other bytes stay as they
// are.
void upper7Bit(char* text) {
  for (; *text != '\0'; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

int sendBuilt(Sess_o* sess, verbs::VerbBuild* build, uint32_t type) {
  // The verb gets its type here, so tracing and sending have to come after it.
  int rc = verbs::finishVerb(build, type);
  if (rc != 0) return rc;
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, build->verb);
  return sess->sessSendVerb(build->verb);
}

// The block that a reply's binary reference at offset 4 names.
int replyBlock(uint8_t* verb, uint32_t fixedLength, uint8_t** data, uint16_t* length) {
  // The reference's offset counts from the end of the fixed part, so the reply's own fixed length
  // must be passed: offset 0 means byte 20 in an option reply and byte 8 in a policy reply.
  verbs::VerbView view = {verb, verbs::verbLength(verb), fixedLength};
  return verbs::getVerbRef(view, 4, verbs::kMaxShortVerbLength, data, length);
}

// 0 with the vote and reason of the server's EndTxn, 136 when it is short.
int endTxnVote(const uint8_t* verb, uint8_t* vote, uint8_t* reason) {
  if (verbs::verbLength(verb) < kEndTxnLength) return verbs::kVerbRcProtocol;
  *vote = verb[4];
  *reason = verb[5];
  return 0;
}

}  // namespace

namespace verbs {

void logUnexpectedVerb(const char* file, int line, const char* caller, const uint8_t* verb) {
  uint32_t type = verbType(verb);
  TRACE_Fkt trace(file, line);
  trace(TR_VERBINFO, "%s: unexpected verb %s (%#x) received\n", caller, trVerbType(type),
        static_cast<unsigned>(type));
  trLogVerb(file, line, TR_GENERAL, verb);
  if (TR_VERBDETAIL) trPrintVerb(file, line, verb);
}

uint32_t sessionVerbCapacity(Sess_o* sess) {
  return sess->sessGetBool(40) ? kMaxLargeVerbLength : kMaxVerbLength;
}

}  // namespace verbs

int cuOptQry(Sess_o* sess) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trace(TR_VERBINFO, "cuOptQry: cuBeginTxn failed, rc = %d\n", rc);
    return rc;
  }
  uint8_t* buffer = sess->sessGetBufferP();
  // The BeginTxn has already gone out in a buffer of its own, so this return does not undo the
  // transaction.
  if (buffer == nullptr) return kVerbRcNoBuffer;
  verbs::VerbBuild build = {buffer, verbs::sessionVerbCapacity(sess), kOptQryLength};
  rc = verbs::beginVerb(&build);
  if (rc != 0) return rc;
  return sendBuilt(sess, &build, kVerbOptQry);
}

int cuGetOptQryResp(Sess_o* sess, uint8_t** data, uint16_t* length) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  *data = nullptr;
  *length = 0;
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  uint32_t type = verbs::verbType(verb);
  if (type == kVerbOptQryResp) {
    rc = replyBlock(verb, kOptQryRespLength, data, length);
    return rc != 0 ? rc : kVerbRcOptBlock;
  }
  if (type == kVerbEndTxn) {
    uint8_t vote = 0, reason = 0;
    rc = endTxnVote(verb, &vote, &reason);
    if (rc != 0) return rc;
    // Any vote but abort ends the list normally, and its reason is ignored.
    if (vote != kVoteAbort) return 0;
    if (reason != 2)
      trace(TR_VERBINFO, "cuGetOptQryResp(): received reason code %d from server.\n", reason);
    return reason;
  }
  trace(TR_VERBINFO, "cuGetOptQryResp: Out of sequence verb received; EndTxn wanted\n");
  verbs::logUnexpectedVerb(__FILE__, __LINE__, "cuGetOptQryResp", verb);
  return verbs::kVerbRcProtocol;
}

int cuPSQry(Sess_o* sess, const char* node) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  char name[kNodeNameMax + 1] = {};
  if (node != nullptr) {
    // Checked before cuBeginTxn so that a refused name sends nothing. 64 characters and the
    // terminator fill the 65 bytes of name exactly.
    if (strlen(node) > kNodeNameMax) return verbs::kVerbRcProtocol;
    strcpy(name, node);
  }
  // Has to precede appendString, which writes the name in the server's character set; the ASCII
  // range test would not hold for EBCDIC bytes.
  upper7Bit(name);
  int rc = cuBeginTxn(sess);
  if (rc != 0) {
    trace(TR_VERBINFO, "cuPSQry: cuBeginTxn failed, rc = %d\n", rc);
    return rc;
  }
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) return verbs::kVerbRcProtocol;
  verbs::VerbBuild build = {buffer, verbs::sessionVerbCapacity(sess), kPSQryLength};
  rc = verbs::beginVerb(&build);
  // Puts the name behind the 8-byte fixed part and its reference at offset 4: node1 gives offset
  // 0, length 5 and a verb of 13 bytes.
  if (rc == 0) rc = verbs::appendString(&build, 4, kFieldName, NOENCODE, name, sess, 0);
  if (rc != 0) return rc;
  return sendBuilt(sess, &build, kVerbPSQry);
}

int cuGetPSQryResp(Sess_o* sess, uint8_t** data, uint16_t* length) {
  TRACE_Fkt trace(__FILE__, __LINE__);
  *data = nullptr;
  *length = 0;
  uint8_t* verb = nullptr;
  int rc = sess->sessRecvVerb(&verb);
  if (rc != 0) return rc;
  uint32_t type = verbs::verbType(verb);
  if (type == kVerbPSQryResp) return replyBlock(verb, kPSQryRespLength, data, length);
  if (type == kVerbEndTxn) {
    uint8_t vote = 0, reason = 0;
    rc = endTxnVote(verb, &vote, &reason);
    if (rc != 0) return rc;
    if (vote != kVoteAbort) return kVerbRcFinished;
    trace(TR_VERBINFO, "cuGetPSQryResp: server aborted the policy query, reason %d\n", reason);
    return reason == 2 ? kVerbRcNoPolicySet : reason;
  }
  verbs::logUnexpectedVerb(__FILE__, __LINE__, "cuGetPSQryResp", verb);
  return verbs::kVerbRcProtocol;
}
