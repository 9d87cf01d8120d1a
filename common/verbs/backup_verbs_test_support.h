// Test support for the backup insert and maintenance verbs: the expected
// bytes of a verb laid out field by field from its layout table (fixed part
// at given offsets, data area in the order the fields are appended), the
// file specifications and id lists the builders take, a cipher hook that
// shows what it was handed, and a session case whose policy set names one
// management class.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/verbs/verb_call_test_support.h"
#include "common/verbs/verb_log_test_support.h"

namespace backup_verbs_test {

using verb_session_test::SessionPtr;
using verb_test::Bytes;
using verb_test::VerbPeer;

inline Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
inline Bytes eight(uint64_t v) {
  return four(static_cast<uint32_t>(v >> 32)) + four(static_cast<uint32_t>(v));
}
inline Bytes dateBytes(const nfDate& d) {
  return Bytes(reinterpret_cast<const char*>(&d), sizeof d);
}
// The server's EndTxn with its vote and reason.
inline Bytes endTxn(int vote, int reason) {
  return Bytes{0, 6, 0x13, static_cast<char>(0xA5), static_cast<char>(vote),
               static_cast<char>(reason)};
}

using SpecPtr = fileSpecPtr;

// A specification in file space 7.
inline SpecPtr newSpec(const char* fs = "/home", const char* hl = "/user",
                       const char* ll = "/a.txt") {
  SpecPtr spec(fmNewFileSpec(fs, hl, ll));
  if (spec != nullptr) spec->fsID = 7;
  return spec;
}

struct ListDeleter {
  void operator()(LinkedList_t* list) const { delete_LinkedList(list); }
};
using ListPtr = std::unique_ptr<LinkedList_t, ListDeleter>;

// A list of the ids (not owned by it).
inline ListPtr idList(std::vector<uint64_t>& ids) {
  ListPtr list(new_LinkedList(nullptr, 0));
  for (uint64_t& id : ids) llInsertAtBottom(list.get(), &id);
  return list;
}

// What the session handed its cipher hook, and the code the hook gives.
struct HookCall {
  Bytes in;
  uint32_t outRoom = 0;
  uint8_t flag = 0xFF;
  bool nullKey = false;
  int rc = 0;
  int calls = 0;
};
inline HookCall hookCall;

// A sent key field deciphered under the session's own cipher into *plainText;
// the cipher's code.
inline int decipherKeyField(Sess_o* sess, Bytes field, Bytes* plainText) {
  unsigned char plain[128] = {};
  uint32_t plainLength = sizeof plain;
  int rc = scPswdDecrypt(sess, reinterpret_cast<unsigned char*>(field.data()),
                         static_cast<uint32_t>(field.size()), plain, &plainLength, 0, nullptr);
  *plainText = Bytes(reinterpret_cast<char*>(plain), plainLength);
  return rc;
}

// Enciphers by inverting every byte and adding one of its own.
inline int fakeEncrypt(Sess_o*, unsigned char* in, uint32_t inLength, unsigned char* out,
                       uint32_t* outLength, uint8_t flag, unsigned char* key) {
  hookCall.in.assign(reinterpret_cast<char*>(in), inLength);
  hookCall.outRoom = *outLength;
  hookCall.flag = flag;
  hookCall.nullKey = key == nullptr;
  ++hookCall.calls;
  if (hookCall.rc != 0) return hookCall.rc;
  for (uint32_t i = 0; i < inLength; ++i) out[i] = static_cast<unsigned char>(~in[i]);
  out[inLength] = 0x77;
  *outLength = inLength + 1;
  return 0;
}

// A verb as its table describes it.
struct Layout {
  Layout(uint32_t type, uint32_t fixedLength) : type(type), fixed(fixedLength, '\0') {}
  Layout& put(size_t offset, const Bytes& bytes) {
    fixed.replace(offset, bytes.size(), bytes);
    return *this;
  }
  Layout& byte(size_t offset, uint8_t value) { return put(offset, Bytes(1, char(value))); }
  Layout& word(size_t offset, uint32_t value) { return put(offset, four(value)); }
  // A field appended at the running offset.
  Layout& field(size_t offset, const Bytes& bytes) {
    put(offset, two(static_cast<uint32_t>(data.size())) + two(static_cast<uint32_t>(bytes.size())));
    data += bytes;
    return *this;
  }
  Bytes verb() const {
    Bytes out = fixed + data;
    uint32_t total = static_cast<uint32_t>(out.size());
    if (type <= 255) {
      out.replace(0, 4, two(total) + Bytes{static_cast<char>(type), static_cast<char>(0xA5)});
    } else {
      out.replace(0, 12, two(0) + Bytes{8, static_cast<char>(0xA5)} + four(type) + four(total));
    }
    return out;
  }
  uint32_t type;
  Bytes fixed;
  Bytes data;
};

// The reference stored at offset of a sent verb whose data area starts at
// dataStart, and the bytes it names ("" for an empty reference).
inline Bytes fieldOf(const Bytes& verb, size_t offset, size_t dataStart) {
  size_t at = (static_cast<uint8_t>(verb[offset]) << 8) | static_cast<uint8_t>(verb[offset + 1]);
  size_t length =
      (static_cast<uint8_t>(verb[offset + 2]) << 8) | static_cast<uint8_t>(verb[offset + 3]);
  if (dataStart + at + length > verb.size()) return "<outside>";
  return verb.substr(dataStart + at, length);
}

class BackupVerbCase : public verb_log_test::LoggedVerbCase {
 protected:
  void TearDown() override {
    TEST_NORMVERB.on = 0;
    TEST_BYPASS_RECOGTOKEN.on = 0;
    TR_VERBINFO = 0;
    TR_VERBDETAIL = 0;
    TR_SESSION = 0;
    TR_FILEOPS = 0;
    LoggedVerbCase::TearDown();
  }

  // Node NODE1 on Linux86 in domain DOM, whose class 3 MC3 has the backup
  // group CG11 (the set the session's own policy calls read).
  void nameThePolicy(Sess_o* sess) {
    sess->sessSetString(5, "NODE1");
    sess->sessSetString(7, "Linux86");
    auto item = [](uint16_t code, const Bytes& body) {
      return two(static_cast<uint32_t>(body.size() + 4)) + two(code) + body;
    };
    Bytes items = item(2010, "DOM") +
                  item(3000, item(3010, "MC3") + item(3020, four(3)) +
                                 item(4000, item(4010, "CG11") + item(4020, four(11))));
    policyObject_t* policy = sess->policyObject;
    ASSERT_NE(policy, nullptr);
    ASSERT_EQ(policy->psqSetObjectFromVerbPsDataBuf(
                  policy, 21, reinterpret_cast<const uint8_t*>(items.data()),
                  static_cast<uint16_t>(items.size()), 0),
              0);
    // The fill loads the secondary set; the builders read the node's own.
    std::swap(policy->primary, policy->secondary);
  }

  // A session to the peer whose server has exactly the given capability bits.
  SessionPtr connectWithBits(VerbPeer& peer, std::initializer_list<int> bits, int largeVerbs = 0) {
    SessionPtr sess = connect(peer, largeVerbs);
    if (sess != nullptr) verb_session_test::setServerBits(sess.get(), bits);
    return sess;
  }
};

// A case with one session to its peer, opened before each test.
class ConnectedVerbCase : public BackupVerbCase {
 protected:
  void SetUp() override {
    BackupVerbCase::SetUp();
    if (HasFatalFailure()) return;
    sess = connect(peer);
    ASSERT_NE(sess, nullptr);
  }
  void bits(std::initializer_list<int> b) { verb_session_test::setServerBits(sess.get(), b); }
  Bytes sent() { return verb_call_test::sentVerb(peer, sess.get()); }
  void send(const Bytes& bytes) { ASSERT_TRUE(peer.sendBytes(bytes)); }

  VerbPeer peer;
  SessionPtr sess;
};

}  // namespace backup_verbs_test
