// Test support for the repository session manager: a scripted client on the
// in-memory wire of the session tests. The case queues the client's verbs;
// when the manager wants to read past them, the script's next step runs
// (it may answer what the manager sent so far) and the run ends when no
// step adds input. The owner lives in a temporary staging directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/messages/trace_test_support.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/node_proxy_db.h"
#include "common/repository/repository_constants.h"
#include "common/repository/vsfm.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace repository {

// The manager's state, for the cases.
struct SessionManagerPeer {
  // The accessors return references, so a case can force a state before a run as well as read it
  // afterwards.
  static int32_t& signedOn(DccFMVirtualServerSessionManager& m) { return m.signedOn; }
  static int32_t& inTxn(DccFMVirtualServerSessionManager& m) { return m.inTxn; }
  static int32_t& txnVote(DccFMVirtualServerSessionManager& m) { return m.txnVote; }
  static uint32_t& lastVerb(DccFMVirtualServerSessionManager& m) { return m.lastVerb; }
};

}  // namespace repository

namespace repository_session_test {

using vs_codec_test::Bytes;
using vs_codec_test::DataArea;
using vs_codec_test::eight;
using vs_codec_test::four;
using vs_codec_test::hex;
using vs_codec_test::one;
using vs_codec_test::shortVerb;
using vs_codec_test::extendedVerb;
using vs_codec_test::two;
using vs_codec_test::zeros;

// One verb the manager sent.
struct Sent {
  // The one-byte code of a short header or the four-byte code of an extended one; bytes holds the
  // whole verb, header included.
  uint32_t code;
  Bytes bytes;
};

// Tells the two header forms apart by byte 2. A short header has its length in bytes 0 and 1 and
// its code in byte 2, so 00 06 13 is a verb of 6 bytes with code 0x13. The value 8 there marks the
// extended form, with the code in bytes 4 to 7 and the length in bytes 8 to 11, all high byte
// first.
inline std::vector<Sent> splitVerbs(const Bytes& stream) {
  std::vector<Sent> out;
  size_t at = 0;
  while (at + 4 <= stream.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(stream.data() + at);
    bool ext = p[2] == 8;
    uint32_t length = ext ? (uint32_t(p[8]) << 24 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 8 | p[11])
                          : (uint32_t(p[0]) << 8 | p[1]);
    uint32_t code = ext ? (uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7]) : p[2];
    // A length of 0 would keep the loop at the same place for ever, and a verb that runs past the
    // stream is incomplete; both end the split with the verbs found so far.
    if (length < 4 || at + length > stream.size()) break;
    out.push_back({code, stream.substr(at, length)});
    at += length;
  }
  return out;
}

// The client's verbs.
inline Bytes identifyVerb() { return shortVerb(0x1D, ""); }
inline Bytes pingVerb() { return shortVerb(0x18, ""); }
inline Bytes beginTxnVerb() { return shortVerb(0x12, ""); }
inline Bytes endTxnVerb() { return shortVerb(0x13, hex("01 00")); }
inline Bytes endTxnEnhancedVerb() { return shortVerb(0x3C, zeros(24)); }
inline Bytes signOffVerb() { return shortVerb(0x14, ""); }
inline Bytes optQryVerb() { return shortVerb(0xA2, zeros(4)); }
// The ref calls collect their text in a.data while the body gets only references to it, so the
// body has to be finished before a.data is appended. The other builders with a DataArea follow the
// same order.
inline Bytes signOnVerb(const std::string& node, uint8_t authType, uint8_t idType) {
  DataArea a;
  Bytes body = one(1) + a.ref("Linux86") + one(authType) + one(idType) + a.ref(node) + a.ref("") +
               one(0) + a.ref("") + "*?" + zeros(16);
  return shortVerb(0x1A, body + a.data);
}
inline Bytes signOnEnhanced2Verb() {
  DataArea a;
  Bytes body = zeros(12) + a.ref("") + one(0) + a.ref("") + two(0) + two(0) + a.ref("") +
               a.ref("") + a.ref("");
  return shortVerb(0x2A, body + a.data);
}
// The fixed part is the 4-byte header and one 4-byte reference, 8 bytes in all; authMessage relies
// on that size.
inline Bytes signOnAuthVerb(const Bytes& message) {
  DataArea a;
  Bytes body = a.ref(message);
  return shortVerb(0x16, body + a.data);
}
// Here the fixed part is 4 + 4 + 4 + 20 = 32 bytes, the other size authMessage knows. Change both
// together.
inline Bytes signOnAuthExVerb(const Bytes& message) {
  DataArea a;
  Bytes body = a.ref(message) + a.ref("") + zeros(20);
  return shortVerb(0x3A, body + a.data);
}
inline Bytes fsAddVerb(const std::string& name) {
  DataArea a;
  Bytes body = a.ref(name) + a.ref("EXT4") + a.ref(hex("01 02")) + "/" + two(0) + eight(10) + eight(20);
  return shortVerb(0xB0, body + a.data);
}
inline Bytes fsQryVerb(const std::string& node, const std::string& name) {
  DataArea a;
  Bytes body = a.ref(node) + a.ref(name);
  return shortVerb(0xB3, body + a.data);
}
// The fixed values differ from those of fsAddVerb (XFS for EXT4, 1 and 2 for 10 and 20), so a case
// can tell an updated field from one left alone.
inline Bytes fsUpdVerb(uint32_t fsId, uint16_t mask, const std::string& name) {
  DataArea a;
  Bytes body = four(fsId) + two(mask) + a.ref(name) + a.ref("XFS") + a.ref("") + "/" + eight(1) + eight(2);
  return shortVerb(0xB1, body + a.data);
}
inline Bytes psQryVerb(const std::string& node) {
  DataArea a;
  Bytes body = a.ref(node);
  return shortVerb(0xA0, body + a.data);
}
inline Bytes insertVerb(const std::string& node, const std::string& fs, const std::string& hl,
                        const std::string& ll, const std::string& mgmtClass = "DEFAULT",
                        uint8_t groupType = 0, uint64_t groupId = 0) {
  DataArea a;
  Bytes body = one(1) + a.ref(node) + a.ref("Linux86") + a.ref("STANDARD") + a.ref(fs) + one(1) +
               a.ref(hl) + a.ref(ll) + a.ref("STANDARD") + a.ref(mgmtClass) + a.ref("root") +
               a.ref(hex("0A 0B")) + eight(0) + zeros(7) + one(0) + one(0) + one(groupType) +
               eight(groupId) + one(0) + one(0) + zeros(12) + a.ref("") + zeros(14);
  return shortVerb(0xC5, body + a.data);
}
// The count is sent as given and not taken from ids, so a case can make the two disagree, for
// example a count of 2 with three ids, whose list is 24 bytes long. The code 0x3E00 does not fit
// the single code byte of a short header, hence the extended form.
inline Bytes groupVerb(uint16_t action, uint8_t type, uint64_t id, uint32_t count,
                       const std::vector<uint64_t>& ids) {
  DataArea a;
  Bytes list;
  for (uint64_t i : ids) list += eight(i);
  Bytes body = two(action) + one(type) + one(0) + eight(id) + four(count) + a.ref(list) + zeros(15);
  return extendedVerb(0x3E00, body + a.data);
}
inline Bytes backQryVerb(const std::string& node, uint32_t fsId, const std::string& hl,
                         const std::string& ll, uint8_t state = 0xFF) {
  DataArea a;
  Bytes body = a.ref(node) + four(fsId) + one(0xFE) + a.ref(hl) + a.ref(ll) + four(0) + four(0) +
               a.ref("") + one(state) + one(0) + one(0) + zeros(7);
  return shortVerb(0x47, body + a.data);
}
inline Bytes objRtrvVerb() {
  DataArea a;
  Bytes body = one(0) + one(0) + a.ref(eight(1));
  return shortVerb(0x48, body + a.data);
}
inline Bytes objectDelVerb(uint64_t id) { return shortVerb(0x9A, one(0) + one(0) + eight(id) + zeros(16)); }
inline Bytes proxyBeginVerb(const std::string& target) {
  DataArea a;
  Bytes body = one(1) + a.ref(target) + a.ref("Linux86") + two(7) + zeros(8);
  return extendedVerb(0x31100, body + a.data);
}
inline Bytes registerCadVerb(const std::string& address, const std::string& port) {
  DataArea a;
  Bytes body = one(1) + a.ref(address) + a.ref(port) + one(1) + zeros(16);
  return extendedVerb(0x31600, body + a.data);
}
inline Bytes admCmdVerb(const std::string& text) {
  DataArea a;
  Bytes body = a.ref(text) + one(0) + one(0);
  return shortVerb(0xF0, body + a.data);
}

// The server's own wire read, which asks the script for more when the
// queued input runs out.
inline std::function<bool()>& starved() {
  // One hook for the whole process, since the read function has no pointer to the running case.
  // SetUp fills it and TearDown must empty it.
  static std::function<bool()> fn;
  return fn;
}
// Runs script steps until the unread input covers the request, then leaves the read to fakeRead. A
// step that adds nothing does not end the loop: the next one gets its turn, and only a hook that
// is empty or returns false stops it with too little input.
inline int scriptedRead(Comm_p* comm, uint8_t* buffer, uint32_t length) {
  auto& w = session_test::wire();
  while (w.input.size() - w.readPos < length) {
    if (!starved() || !starved()()) break;
  }
  return session_test::fakeRead(comm, buffer, length);
}

// The client's half of the challenge-response.
struct ClientProof {
  DESCrypt des;
  // Both values are drawn in first and needed again in answer, so one object has to serve both
  // halves of an exchange.
  unsigned char x1[16] = {}, x2[16] = {};
  // Upper-cases the password, derives a key from it and enciphers 8 bytes of x1 followed by 8
  // bytes of x2. Because of the upper-casing, "secret" and "SECRET" give the same key.
  Bytes first(const std::string& password) {
    std::string upper = password;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    unsigned char key[16] = {};
    des.utEncKey(reinterpret_cast<const unsigned char*>(upper.data()), uint32_t(upper.size()), key);
    des.utRandKey(x1);
    des.utRandKey(x2);
    unsigned char m[16], out[32];
    memcpy(m, x1, 8);
    memcpy(m + 8, x2, 8);
    // Goes in as the room in out and comes back as the number of bytes written, which sizes the
    // returned message.
    uint32_t length = sizeof out;
    des.cipherData(1, key, m, 16, out, &length);
    return Bytes(reinterpret_cast<char*>(out), length);
  }
  // The answer to the server's message (its challenge under the session key).
  Bytes answer(const Bytes& reply, bool* serverProved) {
    // Zeroed, so that a short or empty reply leaves zeros to compare and encipher, not leftover
    // stack bytes.
    unsigned char plain[32] = {};
    uint32_t length = sizeof plain;
    // Deciphers with x1 as the key. Bytes 0 to 7 must repeat x2, which shows that the server could
    // read the first message; bytes 8 to 15 are the server's challenge and go back alone,
    // enciphered with the same key. The answer is built even when the comparison fails, so the
    // caller has to look at serverProved.
    des.cipherData(0, x1, reinterpret_cast<const unsigned char*>(reply.data()), uint32_t(reply.size()),
                   plain, &length);
    *serverProved = length >= 16 && memcmp(plain, x2, 8) == 0;
    unsigned char out[16];
    uint32_t outLength = sizeof out;
    des.cipherData(1, x1, plain + 8, 8, out, &outLength);
    return Bytes(reinterpret_cast<char*>(out), outLength);
  }
};

// The authentication message a SignOnAuth or SignOnAuthEx carries (its
// first reference at 4).
inline Bytes authMessage(const Bytes& verb) {
  const auto* p = reinterpret_cast<const uint8_t*>(verb.data());
  // The offset counts from the end of the fixed part, whose size depends on the verb: offset 0 and
  // length 24 in a 0x16 verb select bytes 8 to 31. Any other code is read as the 32-byte form, so
  // pass only the two authentication verbs.
  uint32_t fixed = p[2] == 0x16 ? 8 : 32;
  uint16_t offset = uint16_t(p[4] << 8 | p[5]), length = uint16_t(p[6] << 8 | p[7]);
  return verb.substr(fixed + offset, length);
}

// A case calls makeOwner, queues verbs and steps, calls run and then looks at what was sent. The
// manager exists only after makeOwner, and run uses it without a check.
class RepositoryCase : public trace_test::TraceCase, public vs_codec_test::ServerSide {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    static int cases = 0;
    // The counter gives each case of the process a directory of its own, so no database or
    // password file carries over to the next.
    alt = dir.path() + "/case" + std::to_string(++cases);
    // The same plain concatenation as in vssGetStagingDir, so an owner built from alt ends up in
    // this directory.
    staging = alt + repository::kStagingDirName;
    ASSERT_EQ(mkdir(staging.c_str(), 0700), 0);
    all.clear();
    steps.clear();
    serverProved = false;
    ServerSide::open();
    comm.method.read = scriptedRead;
    if (getenv("REPOSITORY_TEST_TRACE") != nullptr) {
      traceToConsole();
      TR_VERBINFO = TR_SESSION = TR_TXN = TR_FMDB = 1;
    }
    // The hook captures this fixture, so it must not outlive it.
    starved() = [this] { return nextStep(); };
  }
  void TearDown() override {
    // The hook goes first because it points into this object, and the manager goes before the
    // owner it was built on. The password is cleared here as well because the owner's destructor
    // does so only if it loaded one itself.
    starved() = nullptr;
    manager.reset();
    owner.reset();
    ServerSide::close();
    sessClearSnapshotManagerPassword();
    trace_test::TraceCase::TearDown();
  }
  void writePassword(const std::string& text, mode_t mode = 0600) {
    std::string path = staging + "/" + repository::kRepositoryPasswordFile;
    { std::ofstream(path) << text << "\n"; }
    // The stream creates the file with permissions that depend on the umask, so the mode is set
    // afterwards. The owner takes 0600; a case can pass 0644 to have the file ignored.
    chmod(path.c_str(), mode);
  }
  // The owner over the case's staging directory, and a manager of it.
  void makeOwner(const std::string& password = "secret") {
    // The file has to be in place before the owner is built, as the constructor reads it. An empty
    // password writes no file.
    if (!password.empty()) writePassword(password);
    owner = std::make_unique<VSFM>(alt.c_str());
    manager = std::make_unique<DccFMVirtualServerSessionManager>(owner.get());
  }
  // A verb for the client to send; behind a pending step it waits for it.
  void queue(const Bytes& verb) {
    // Keeps the verbs in the order the case queued them: input added directly would overtake the
    // verbs a pending step has yet to produce. The step holds its own copy of the verb, as it runs
    // after this call has returned.
    if (steps.empty())
      queueNow(verb);
    else
      steps.push_back([this, verb] { queueNow(verb); });
  }
  // Steps use this and not queue, which would put their verb behind the steps still waiting.
  void queueNow(const Bytes& verb) {
    auto& in = session_test::wire().input;
    in.insert(in.end(), verb.begin(), verb.end());
  }
  // Steps that run when the manager wants more than is queued.
  void then(std::function<void()> step) { steps.push_back(std::move(step)); }
  bool nextStep() {
    if (steps.empty()) return false;
    // Taken off the list before it runs, so a step may add further steps without disturbing the
    // one being executed.
    auto step = std::move(steps.front());
    steps.pop_front();
    step();
    return true;
  }
  // What the manager sent since the last call, verb by verb.
  std::vector<Sent> replies() {
    auto& out = session_test::wire().output;
    Bytes bytes(out.begin(), out.end());
    // Emptying the output makes the next call return only newer verbs, while all keeps each byte
    // for allSent.
    out.clear();
    all += bytes;
    return splitVerbs(bytes);
  }
  // A whole sign-on with the given password: plain (idType 1) or enhanced,
  // with the plain or the extended exchange.
  void queueSignOn(const std::string& node, const std::string& password, uint8_t authType = 1,
                   uint8_t idType = 2) {
    queue(signOnVerb(node, authType, idType));
    if (idType != 1) queue(signOnEnhanced2Verb());
    const bool ex = authType == 4 || authType == 5;
    // Shared because the step runs long after this function returns and needs the values drawn for
    // the first message; std::function also requires captures that can be copied.
    auto proof = std::make_shared<ClientProof>();
    Bytes first = proof->first(password);
    queue(ex ? signOnAuthExVerb(first) : signOnAuthVerb(first));
    then([this, proof, ex] {
      // The server's answer is the last SignOnAuth it sent.
      Bytes reply;
      // Takes everything out of the output, so later replies calls no longer show these verbs.
      // Without a matching verb the message stays empty.
      for (const Sent& s : replies())
        if (s.code == 0x16 || s.code == 0x3A) reply = authMessage(s.bytes);
      bool proved = false;
      Bytes token = proof->answer(reply, &proved);
      // Set only when the step runs, so it means nothing before run.
      serverProved = proved;
      queueNow(ex ? signOnAuthExVerb(token) : signOnAuthVerb(token));
    });
  }
  int run() {
    int rc = manager->smExecuteSession(sess.get());
    // Moves the remaining output into all, which the trace below prints.
    replies();
    if (getenv("REPOSITORY_TEST_TRACE") != nullptr) {
      for (const Sent& s : splitVerbs(all)) fprintf(stderr, "sent %x (%zu bytes)\n", s.code, s.bytes.size());
      fprintf(stderr, "%s\n", trace_test::consoleText().c_str());
    }
    return rc;
  }
  // Every verb the manager sent over the whole run.
  std::vector<Sent> allSent() {
    // Collects pending output first, so a later call to replies returns none of it.
    replies();
    return splitVerbs(all);
  }
  std::vector<Sent> sentOf(uint32_t code) {
    std::vector<Sent> out;
    for (const Sent& s : allSent())
      if (s.code == code) out.push_back(s);
    return out;
  }
  bool nodeExists(const char* node) {
    fmDbNodeProxyDatabase* db = owner->getNodeProxyDb();
    // False also covers a database that cannot be opened, so it does not by itself prove that the
    // node is absent.
    if (db->fmDbNodeProxyDbOpen(1, 10, 0) != 0) return false;
    fmDbNodeQueryCriteria c{};
    strncpy(c.nodeName, node, sizeof c.nodeName - 1);
    bool found = false;
    if (fmQueryHandle* q = db->fmDbNodeProxyDbQueryBegin(fmDbQueryNode, &c)) {
      void* r = nullptr;
      if (db->fmDbNodeProxyDbGetNextQueryResult(q, &r) == 0 && r != nullptr) {
        found = true;
        // The result is released with the type it was queried by, before the query ends and the
        // database closes.
        db->fmDbNodeProxyDbFreeQueryResult(fmDbQueryNode, r);
      }
      db->fmDbNodeProxyDbQueryEnd(q);
    }
    db->fmDbNodeProxyDbClose(0, 0);
    return found;
  }

  std::string alt, staging;
  // Declared before the manager so that, members being destroyed in reverse order, the manager
  // still goes first if TearDown did not reset them.
  std::unique_ptr<VSFM> owner;
  std::unique_ptr<DccFMVirtualServerSessionManager> manager;
  std::deque<std::function<void()>> steps;
  Bytes all;
  bool serverProved = false;
};

// The EndTxn reply's vote and reason.
inline std::pair<int, int> voteOf(const Sent& s) {
  // Bytes 4 and 5 follow the short header, so the verb needs at least 6 bytes. The casts keep a
  // byte such as 0xFF at 255 where char is signed.
  return {uint8_t(s.bytes[4]), uint8_t(s.bytes[5])};
}

}  // namespace repository_session_test
