// Test support for the handle's calls against a raw verb peer that plays
// the server: a handle signed on over a session to the peer, with the file
// spaces /fs (id 5) and /g (id 7) in its table, and the verbs it sends read
// past the pings of its session checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "common/files/corr_table.h"
#include "common/files/server_table_test_support.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"
#include "libraries/api/vltapi.h"

namespace api_peer_test {

using verb_test::Bytes;

// Every call that checks its session first pings it; the peer answers.
inline const Bytes& ping() {
  static const Bytes v = verb_test::hex("00 04 18 A5");
  return v;
}

// The verb's type: the extended type of an extended verb, else its code.
inline uint32_t verbType(const Bytes& v) {
  if (v.size() >= 12 && v[2] == 8)
    return (uint32_t(uint8_t(v[4])) << 24) | (uint32_t(uint8_t(v[5])) << 16) |
           (uint32_t(uint8_t(v[6])) << 8) | uint8_t(v[7]);
  return v.size() >= 3 ? uint8_t(v[2]) : 0;
}

class PeerHandleCase : public comm_test::CatalogueCase {
 protected:
  void SetUp() override {
    comm_test::CatalogueCase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(served.open());
    server_table_test::TablePtr table = server_table_test::newTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(served.fill(table.get(), {{"/fs", 5}, {"/g", 7}}), 0);
    S_DSANCHOR* a = nullptr;
    ASSERT_EQ(anCreateAnchor(&a), 0);
    a->dsData->sess = served.sess.release();
    a->dsData->corrTable = table.release();
    a->dsData->state = stSignedOn;
    a->dsData->dirDelimiter = '/';
    handle = a->handle;
    anchor = a;
  }
  void TearDown() override {
    if (handle != 0) {
      // Options a case lent the handle are the session's own, not its.
      if (anchor->dsData->options == &served.options) {
        apiForgetFromValues(&served.options);
        anchor->dsData->options = nullptr;
      }
      anDeleteAnchor(handle);
    }
    comm_test::CatalogueCase::TearDown();
  }
  Sess_o* sess() { return anchor->dsData->sess; }
  void queue(const Bytes& bytes) { ASSERT_TRUE(served.peer.sendBytes(bytes)); }
  // The next verb the handle sent, past the pings of its session checks.
  Bytes sentPastPings() {
    Bytes v = served.peer.readVerb();
    while (v == ping()) v = served.peer.readVerb();
    return v;
  }
  // The next record of the running query into a buffer of room bytes.
  int16_t next(void* record, uint32_t room) {
    DataBlk block{};
    block.stVersion = 1;
    block.bufferLen = room;
    block.bufferPtr = static_cast<char*>(record);
    return kvdGetNextQObj(handle, &block);
  }

  server_table_test::ServedSession served;
  vltHandle_t handle = 0;
  S_DSANCHOR* anchor = nullptr;
};

}  // namespace api_peer_test
