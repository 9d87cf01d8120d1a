// vltserver's half of the sign-on challenge-response (DES-56, 8-byte keys).
//
//   client -> server  E(Kp, Ks || Rc)   Kp: the node's password-derived key
//   server -> client  E(Ks, Rc || Rs)   Rs: the server's fresh challenge
//   client -> server  E(Ks, Rs)         the client's proof
//
// Kp is what the catalogue keeps: utEncKey of the upper-cased password. The
// session key Ks, Rc and Rs live only in this object and are wiped when it
// goes; none of them is ever traced or logged.
#pragma once

#include <cstdint>
#include <string>

class DESCrypt;

namespace server {

inline constexpr uint32_t kAuthKeyLength = 8;        // DES-56
inline constexpr uint32_t kAuthMessageLength = 16;   // two keys
inline constexpr uint32_t kAuthMessageMax = 64;      // the client's buffer

class ServerChallenge {
 public:
  ServerChallenge();
  ~ServerChallenge();
  ServerChallenge(const ServerChallenge&) = delete;
  ServerChallenge& operator=(const ServerChallenge&) = delete;

  // Opens the client's first message under the node key and writes the
  // answer (16 bytes) to reply. false, nothing written, when the message is
  // not exactly two keys long or cannot be deciphered.
  bool answer(const uint8_t nodeKey[kAuthKeyLength], const uint8_t* message, uint32_t length,
              uint8_t reply[kAuthMessageLength]);
  // True when the client's proof deciphers under Ks to exactly Rs. A proof
  // before answer(), or a second one, never passes.
  bool verify(const uint8_t* proof, uint32_t length);
  // The session key once answer() succeeded (kAuthKeyLength bytes, the rest
  // of the 16-byte session key zero).
  const uint8_t* sessionKey() const { return sessionKey_; }

 private:
  DESCrypt* cipher_;
  bool answered_ = false;
  uint8_t sessionKey_[16] = {};
  uint8_t challenge_[kAuthKeyLength] = {};
};

// Deciphers a verifier that travelled under the session key (VerUpd): the
// password text into text (room for 65 bytes, terminated). false for a
// length outside 1 to 64.
bool openVerifier(const uint8_t sessionKey[16], const uint8_t* verifier, uint32_t length,
                  char text[65]);

// A client encryption key travels as a key block: four bytes 0xA5 and the
// key, enciphered (DES, one shot) under the key the client's session encrypt
// hook uses, which is the node's password-derived key (NodeRecord::key);
// sessionKey below is that key, 16 bytes with the DES key in the first 8. openClientKey deciphers a block
// received and gives the key without the check bytes: false when it does not
// decipher, lacks the check bytes, or the key is empty or over
// kMaxClientKeyLength bytes. sealClientKey builds the block for a session:
// false when the key is empty or too long. Work buffers are wiped.
bool openClientKey(const uint8_t sessionKey[16], const uint8_t* block, uint32_t length,
                   std::string* key);
bool sealClientKey(const uint8_t sessionKey[16], const std::string& key, std::string* block);

}  // namespace server
