/*
 * Plays the GUI's end of a conversation with a running agent over one TCP socket. The static
 * builders return finished verbs for send(), and receive() hands back one whole verb or an empty
 * string. typeOf() turns that empty string into 0, so a timeout or a lost connection shows up as a
 * wrong type. prove() combines these into the two-round password exchange, which the tests run
 * after identify and sign-on on the same connection.
 */
#include "tests/e2e/agent_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/core/secure_wipe.h"

namespace agent_test {

namespace {

// The deadline covers the whole read: the time left is worked out anew on each pass, so bytes
// trickling in cannot extend it. After false, some bytes may already be consumed and the stream no
// longer stands at a verb boundary.
bool readExactly(int fd, char* out, size_t length, std::chrono::steady_clock::time_point end) {
  size_t got = 0;
  while (got < length) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
    ssize_t n = read(fd, out + got, length - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

AgentClient::~AgentClient() {
  if (fd_ >= 0) close(fd_);
}

bool AgentClient::connectTo(int port, const std::string& address) {
  if (fd_ >= 0) close(fd_);
  bool v6 = address.find(':') != std::string::npos;
  fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return false;
  int rc = -1;
  if (v6) {
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
    rc = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    rc = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  return rc == 0;
}

bool AgentClient::send(const Bytes& verb) {
  size_t sent = 0;
  while (sent < verb.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the agent has closed would raise SIGPIPE and
    // end the test process instead of returning an error.
    ssize_t n = ::send(fd_, verb.data() + sent, verb.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

Bytes AgentClient::receive(int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char header[12];
  if (!readExactly(fd_, header, 4, end)) return "";
  Bytes verb(header, 4);
  size_t total;
  // An 8 in byte 2 marks the long header of 12 bytes with the total length in bytes 8 to 11.
  // Otherwise bytes 0 and 1 hold it: 00 1E is a verb of 30 bytes, 4 of them read already and 26 to
  // come.
  if (static_cast<uint8_t>(header[2]) == 8) {
    if (!readExactly(fd_, header + 4, 8, end)) return "";
    verb.assign(header, 12);
    total = (static_cast<uint32_t>(static_cast<uint8_t>(header[8])) << 24) |
            (static_cast<uint32_t>(static_cast<uint8_t>(header[9])) << 16) |
            (static_cast<uint32_t>(static_cast<uint8_t>(header[10])) << 8) |
            static_cast<uint8_t>(header[11]);
  } else {
    total = (static_cast<uint32_t>(static_cast<uint8_t>(header[0])) << 8) |
            static_cast<uint8_t>(header[1]);
  }
  // The total includes the header, so a smaller value would make the subtraction below wrap
  // around; the upper limit bounds the allocation.
  if (total < verb.size() || total > 1048576) return "";
  Bytes rest(total - verb.size(), '\0');
  if (!rest.empty() && !readExactly(fd_, rest.data(), rest.size(), end)) return "";
  return verb + rest;
}

bool AgentClient::closedByAgent(int seconds) {
  pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, seconds * 1000) != 1) return false;
  char byte;
  // End of stream or an error counts as closed. Pending data does not, and one byte of it is
  // consumed here, so no verb can be read properly afterwards.
  return read(fd_, &byte, 1) <= 0;
}

Bytes AgentClient::identify(const std::string& nodeName, uint8_t standAlone) {
  return VerbBytes(0x10400, 46, 45).u16(12, 1).u16(14, 21).ucs(18, nodeName).u8(28, standAlone).str();
}

Bytes AgentClient::signOn(const std::string& id, const Bytes& certificate, const std::string& token) {
  return VerbBytes(0x10600, 72, 72)
      .u16(12, 1)
      .ucs(14, id)
      .bytes(18, certificate)
      .ucs(52, token)
      .str();
}

Bytes AgentClient::signOnAuth(const Bytes& msg) {
  return VerbBytes(0x10800, 34, 34).u16(12, 1).bytes(14, msg).str();
}

Bytes AgentClient::signOnAuthEx(const Bytes& nodeMsg, const Bytes& userMsg) {
  return VerbBytes(0x14000, 38, 38).u16(12, 1).bytes(14, nodeMsg).bytes(18, userMsg).str();
}

Bytes AgentClient::beginVerUpd() { return VerbBytes(0x13300, 30, 30).u16(12, 1).str(); }

Bytes AgentClient::verUpd(const Bytes& oldVerifier, const Bytes& newVerifier) {
  return VerbBytes(0x13400, 38, 38).u16(12, 1).bytes(14, oldVerifier).bytes(18, newVerifier).str();
}

Bytes AgentClient::sendOption(uint16_t type, const std::string& key, const std::string& value) {
  return VerbBytes(0x1D000, 40, 40).u16(12, 1).u16(14, type).ucs(16, key).ucs(20, value).str();
}

Bytes AgentClient::ping() { return VerbBytes(0x10A00, 30, 30).u16(12, 1).str(); }
Bytes AgentClient::disconnect() { return VerbBytes(0x11B00, 30, 30).u16(12, 1).str(); }
Bytes AgentClient::shutdownAgent() { return VerbBytes(0x19100, 30, 30).u16(12, 1).str(); }

// Round one sends two random keys, K1 and a challenge, encrypted with the password. The peer
// proves itself by returning the challenge under K1 together with a value Y of its own; round two
// sends Y back under K1 and collects the result codes. The buffer of 32 bytes limits a key to 16.
AgentClient::Proof AgentClient::prove(const std::string& password, bool extended, bool userSlot,
                                      uint8_t cipher, uint8_t charSet) {
  Proof proof;
  int rc = 0;
  Crypto* crypto = new_Crypto(cipher, &rc);
  if (crypto == nullptr) return proof;
  const uint32_t k = crypto->getKeySize();
  unsigned char keys[32] = {};
  crypto->utRandKey(keys);
  crypto->utRandKey(keys + k);
  unsigned char message[64] = {};
  uint32_t length = sizeof message;
  rc = encryptBufferWithPswd(cipher, password.c_str(), keys, 2 * k, message, &length, charSet);
  auto wrap = [&](const unsigned char* data, uint32_t n) {
    Bytes msg(reinterpret_cast<const char*>(data), n);
    if (!extended) return signOnAuth(msg);
    return userSlot ? signOnAuthEx("", msg) : signOnAuthEx(msg, "");
  };
  // Mirrors wrap(): 34 and 38 are the lengths of the fixed parts in signOnAuth() and
  // signOnAuthEx(), where the variable data starts.
  auto peerMessage = [&](const Bytes& verb) {
    if (!extended) return refAt(verb, 14, 34);
    return refAt(verb, userSlot ? 18 : 14, 38);
  };
  const uint32_t answerType = extended ? 0x14000u : 0x10800u;
  if (rc == 0 && send(wrap(message, length))) {
    proof.last = receive();
    proof.lastType = typeOf(proof.last);
  }
  // Any other answer ends the exchange here. The result fields then keep their initial values,
  // even if that answer was a 0x14100, and last and lastType show what came.
  if (rc == 0 && proof.lastType == answerType) {
    const Bytes answer = peerMessage(proof.last);
    unsigned char plain[64] = {};
    uint32_t plainLength = sizeof plain;
    bool read = answer.size() >= 2 * k &&
                crypto->cipherData(0, keys, reinterpret_cast<const unsigned char*>(answer.data()),
                                   2 * k, plain, &plainLength) == 0;
    proof.peerProved = read && memcmp(plain, keys + k, k) == 0;
    // Set even when the peer failed its proof; callers seal the verifiers for verUpd() under this
    // key.
    proof.key.assign(reinterpret_cast<const char*>(keys), k);
    // Y back under K1 (zeros when the answer could not be read).
    unsigned char token[64] = {};
    uint32_t tokenLength = sizeof token;
    // Not conditional on peerProved: with a wrong password the agent still has to receive a token
    // before it gives its verdict, such as 137.
    if (crypto->cipherData(1, keys, plain + k, k, token, &tokenLength) == 0 &&
        send(wrap(token, tokenLength))) {
      proof.last = receive();
      proof.lastType = typeOf(proof.last);
      // The extended answer has one result byte per slot. The classic one has a single byte, which
      // lands in userResult even when the node's password was proved.
      if (proof.lastType == 0x14100u && proof.last.size() >= 30) {
        proof.nodeResult = static_cast<uint8_t>(proof.last[28]);
        proof.userResult = static_cast<uint8_t>(proof.last[29]);
      } else if (proof.lastType == 0x10900u && proof.last.size() >= 22) {
        proof.userResult = static_cast<uint8_t>(proof.last[21]);
      }
    }
    core::secureWipe(plain, sizeof plain);
    core::secureWipe(token, sizeof token);
  }
  core::secureWipe(keys, sizeof keys);
  core::secureWipe(message, sizeof message);
  delete_Crypto(crypto);
  return proof;
}

// Big-endian in bytes 4 to 7: 00 01 05 00 gives 0x10500.
uint32_t AgentClient::typeOf(const Bytes& verb) {
  if (verb.size() < 12) return 0;
  uint32_t t = 0;
  for (int i = 4; i < 8; ++i) t = (t << 8) | static_cast<uint8_t>(verb[i]);
  return t;
}

uint16_t AgentClient::u16At(const Bytes& verb, size_t at) {
  if (verb.size() < at + 2) return 0xFFFF;
  return static_cast<uint16_t>((static_cast<uint8_t>(verb[at]) << 8) | static_cast<uint8_t>(verb[at + 1]));
}

// The field is an offset, counted from dataStart, followed by a length. Offset 0 and length 32
// with dataStart 38 give bytes 38 to 69. If the verb ends before the field, u16At() returns 0xFFFF
// twice, the sum of 131108 exceeds the size and the result is empty.
Bytes AgentClient::refAt(const Bytes& verb, size_t at, size_t dataStart) {
  uint16_t offset = u16At(verb, at), length = u16At(verb, at + 2);
  if (verb.size() < dataStart + offset + length) return "";
  return verb.substr(dataStart + offset, length);
}

}  // namespace agent_test
