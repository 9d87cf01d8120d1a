// What the backup insert and maintenance builders share: names made ready
// for the wire (copies the delimiter move and upper-casing may change) and a
// verb under construction in the session's buffer whose fields either fit or
// refuse the request.
#pragma once

#include <cstdint>
#include <vector>

#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"

class Sess_o;
struct fileSpec_t;

namespace backup_verbs {

// The key travels behind four marker bytes in a work string of 81 bytes.
inline constexpr uint32_t kMaxClientKeyLength = 81 - 4 - 1;

// The client encryption key field of the normalised inserts, enciphered
// under the session key (or empty); wiped when it goes. The room holds the
// work string rounded up to the cipher's block and a block more.
struct ClientKeyField {
  uint8_t bytes[128] = {};
  uint32_t length = 0;
  ClientKeyField() = default;
  ClientKeyField(const ClientKeyField&) = delete;
  ClientKeyField& operator=(const ClientKeyField&) = delete;
  ~ClientKeyField();
};

// Fills field with the file specification's client key, four bytes 0xA5 before
// it, enciphered with the session's encrypt hook. 0 with the field empty when
// the server lacks function-map bit 33 or the file specification has no key. A key never
// travels in clear: 113 (message 2230 logged) on a session without a session
// key (attribute 23). 109 for a key longer than kMaxClientKeyLength; the
// hook's code when it fails. Every work copy of the key is wiped.
int prepareClientKey(Sess_o* sess, fileSpec_t* spec, const char* who, ClientKeyField* field);

// The largest field a 16-bit reference describes.
inline constexpr uint32_t kMaxFieldLength = 0xFFFF;

// 0, or 109 (traced) for a field longer than a reference can describe.
int checkFieldLength(const char* who, const char* field, uint32_t length);

// A path and a file name as they are sent: the delimiter moved from the start
// of the file name to the end of the path (cuInsertSlashHack).
struct Names {
  // Null texts are taken as "". present: either name was given.
  Names(const char* hl, const char* ll, char delimiter);
  // The same, both names upper-cased first (cuUpper) for a case-insensitive
  // file space of a client other than the API client.
  Names(const char* hl, const char* ll, char delimiter, Sess_o* sess, fileSpec_t* spec);
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;

  std::vector<char> hl;
  std::vector<char> ll;
  char* llStart = nullptr;  // into ll, behind a moved delimiter
  bool present = false;

 private:
  void prepare(const char* hlText, const char* llText, Sess_o* sess, fileSpec_t* spec, bool upper,
               char delimiter);
};

class Build {
 public:
  // type and fixedLength (header included) of the verb; who names the
  // builder in traces.
  Build(Sess_o* sess, uint32_t type, uint32_t fixedLength, const char* who);
  ~Build();
  Build(const Build&) = delete;
  Build& operator=(const Build&) = delete;

  // Takes the session's buffer and clears the fixed part: false without one.
  bool start();
  uint8_t* verb() const { return build_.verb; }
  // The fields: appended at the running offset, their reference stored at
  // ref. 0, 109 when the field or the verb grows past what the session can
  // send, or the insertion's code. text copies the string first (null: "").
  int text(uint32_t ref, uint8_t kind, encode_t mode, const char* value, int32_t fsCsType);
  int binary(uint32_t ref, const uint8_t* data, uint32_t length);
  // hl with kind hlKind, then ll with llKind and llMode; both NOENCODE
  // otherwise.
  int names(uint32_t hlRef, uint32_t llRef, Names& names, int32_t fsCsType,
            uint8_t hlKind = kFieldHl, uint8_t llKind = kFieldLl, encode_t llMode = NOENCODE);
  // Bytes appended so far.
  uint32_t dataLength() const { return build_.dataLength; }
  // Writes the header, traces the verb (verb detail) and sends it: 0, 136 or
  // the send's code. The buffer is the transport's from here on.
  int send();
  // After send: wipes the data area when the buffer is the session's own
  // (one of the method's pool went back to it with the send).
  void wipeData();
  // Hands an unsent buffer back and returns rc.
  int abandon(int rc);

 private:
  int refused(int rc);

  Sess_o* sess_;
  uint32_t type_;
  const char* who_;
  verbs::VerbBuild build_;
  bool held_ = false;
};

}  // namespace backup_verbs
