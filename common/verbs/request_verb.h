// A request verb under construction in the session's buffer, for the
// restore and remote-operation families: fixed fields set in place, fields
// appended to the data area with or without a reference, and data areas
// that start before the end of the fixed part (the total length still counts
// the whole fixed part, so zero bytes follow the data).
#pragma once

#include <cstdint>

#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"

class Sess_o;

namespace verbs {

class Request {
 public:
  // dataStart is where the data area begins: the fixed length, or less for
  // the verbs that read their data one byte early.
  Request(Sess_o* sess, uint32_t type, uint32_t fixedLength, uint32_t dataStart, const char* who);
  // Without a dataStart: the data area begins at the fixed length.
  Request(Sess_o* sess, uint32_t type, uint32_t fixedLength, const char* who);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Takes the session's buffer and clears clearLength bytes (at least the
  // fixed part): false without a buffer.
  bool start(uint32_t clearLength = 0);
  uint8_t* verb() const { return build_.verb; }
  // Offset in the data area where the next field goes.
  uint32_t dataLength() const { return build_.dataLength; }
  // Fields appended with their reference stored at ref: 0, 109 when they
  // would take the verb past what the session can send, or the insertion's
  // code. text copies the string first (null: "").
  int text(uint32_t ref, uint8_t kind, encode_t mode, const char* value, int32_t fsCsType = 0);
  int binary(uint32_t ref, const uint8_t* data, uint32_t length);
  // A string appended behind a 2-byte length of its own, without a
  // reference: 0, 109 or the insertion's code.
  int prefixedText(uint8_t kind, encode_t mode, const char* value, int32_t fsCsType = 0);
  // Raw bytes appended without a reference: 0 or 109.
  int raw(const uint8_t* data, uint32_t length);
  // Writes the header (the fixed length plus the data), traces the verb
  // (verb detail) and sends it: 0, 109 or the send's code.
  int send();
  // Hands an unsent buffer back and returns rc.
  int abandon(int rc);

 private:
  bool fits(uint32_t length) const;
  int tooLong();

  Sess_o* sess_;
  uint32_t type_;
  uint32_t fixedLength_;
  const char* who_;
  VerbBuild build_;
  bool held_ = false;
};

// The server's verdict on a cancel: reads its EndTxn (a failure traced as
// "who: Received rc: ..." and returned), 0 unless it aborted, then its
// reason, or noReason when an abort gives none (an abort is never success).
int cancelVerdict(Sess_o* sess, const char* who, int noReason);

}  // namespace verbs
