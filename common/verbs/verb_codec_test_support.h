// Test support for the verb builders read back by the server's codec: the
// client talks to a raw verb peer on loopback, and what the peer reads goes
// into a buffer of the server's pool, as a receive leaves it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/comm/session.h"
#include "common/core/byte_buffer.h"
#include "common/core/dstring.h"
#include "common/verbs/verb_session_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_wire_codec_test_support.h"

namespace verb_codec_test {

inline std::string text(const DString& s) { return s.getAsString(); }

struct BufferDeleter {
  void operator()(DFccBuffer* b) const { delete b; }
};
using BufferPtr = std::unique_ptr<DFccBuffer, BufferDeleter>;

// ClientCase is a verb session case (it has connect()); the client session
// is open to the peer and the server's session to its pool before each test.
template <typename ClientCase>
class ClientToCodecCase : public ClientCase, public vs_codec_test::ServerSide {
 protected:
  void SetUp() override {
    ClientCase::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    ServerSide::open();
    if (::testing::Test::HasFatalFailure()) return;
    client = this->connect(peer);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    client.reset();
    ServerSide::close();
    ClientCase::TearDown();
  }
  // What the client sent next.
  verb_test::Bytes clientVerb() {
    EXPECT_EQ(client->sessFlushVerb(), 0);
    return peer.readVerb();
  }
  // What the client sent next, in a pool buffer as the server receives it.
  uint8_t* fromClient() { return received(clientVerb()); }

  verb_test::VerbPeer peer;
  verb_session_test::SessionPtr client;
  DccVirtualServerCU cu;
};

}  // namespace verb_codec_test
