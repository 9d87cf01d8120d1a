// Test support: the GUI's half of the agent's conversation. Verbs are built
// from their layout tables (ic_test::VerbBytes), never by the agent's
// packers; answers are read whole from the socket and, where the client half
// has one, unpacked with the landed iccuUnpack*. Every wait is bounded.
#pragma once

#include <cstdint>
#include <string>

#include "common/comm/inter_client_test_support.h"

namespace agent_test {

using ic_test::Bytes;
using ic_test::VerbBytes;

class AgentClient {
 public:
  AgentClient() = default;
  ~AgentClient();
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  // Connects to the agent's port on the address (IPv4 or IPv6 text).
  bool connectTo(int port, const std::string& address = "127.0.0.1");
  bool send(const Bytes& verb);
  // One whole verb; empty when the agent closed the connection or nothing
  // came within the seconds given.
  Bytes receive(int seconds = 30);
  // True when the agent closed the connection (the next read gives its end).
  bool closedByAgent(int seconds = 30);

  // The verbs of the conversation.
  static Bytes identify(const std::string& nodeName = "", uint8_t standAlone = 0);
  static Bytes signOn(const std::string& id, const Bytes& certificate = "",
                      const std::string& token = "");
  static Bytes signOnAuth(const Bytes& msg);
  static Bytes signOnAuthEx(const Bytes& nodeMsg, const Bytes& userMsg);
  static Bytes beginVerUpd();
  static Bytes verUpd(const Bytes& oldVerifier, const Bytes& newVerifier);
  static Bytes sendOption(uint16_t type, const std::string& key, const std::string& value);
  static Bytes ping();
  static Bytes disconnect();
  static Bytes shutdownAgent();

  // The GUI's half of a challenge-response, run after a sign-on that asked
  // for one: K1 and K2 go under the password's key, the peer's answer must
  // hold K2 under K1 followed by its challenge Y, and Y goes back under K1.
  // The agent either relays the exchange to the server or answers it itself
  // (local authentication); the GUI cannot tell. Extended sends
  // diSignOnAuthEx with the message in the node slot (userSlot false) or the
  // user slot, else diSignOnAuth. The third message is sent even when the
  // peer's answer is wrong, so that the peer gives its result.
  struct Proof {
    bool peerProved = false;  // the peer's answer held K2
    int nodeResult = -1;      // diAuthResultEx's node result
    int userResult = -1;      // its user result, or diAuthResult's result
    uint32_t lastType = 0;    // the type of the last verb received (0: none)
    Bytes last;               // that verb
    Bytes key;                // K1: the session key the exchange agreed on
  };
  Proof prove(const std::string& password, bool extended, bool userSlot, uint8_t cipher = 1,
              uint8_t charSet = 0);

  static uint32_t typeOf(const Bytes& verb);
  static uint16_t u16At(const Bytes& verb, size_t at);
  // The referenced bytes of the field at the offset, the data area starting
  // at dataStart.
  static Bytes refAt(const Bytes& verb, size_t at, size_t dataStart);

 private:
  int fd_ = -1;
};

}  // namespace agent_test
