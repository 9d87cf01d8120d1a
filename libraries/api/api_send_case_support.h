// Test support for the write side of the client API library: a handle
// whose session is open to a raw verb peer that captures what it sends,
// with the file space /fs known, a bound name and a transaction begun, and
// the records a caller fills.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/files/corr_table.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_session_test_support.h"
#include "libraries/api/api_handle_test_support.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"
#include "libraries/api/api_send_test_support.h"
#include "libraries/api/vltapi.h"

namespace api_send_test {

using verb_session_test::VerbSessionCase;
using verb_test::hex;
using verb_test::VerbPeer;

inline char zcxDirectory[] = VLT_ZCX_DIR;

inline Bytes pattern(size_t n, unsigned seed = 1) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>("abcabcabd"[(i + seed) % 9]);
  return b;
}
inline Bytes noise(size_t n) {
  Bytes b(n, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<char>(x);
  }
  return b;
}

inline kvdObjName nameOf(const char* ll, uint8_t type = 1) {
  kvdObjName n{};
  strcpy(n.fs, "/fs");
  strcpy(n.hl, "/dir");
  strcpy(n.ll, ll);
  n.objType = type;
  return n;
}

inline kvdObjAttr attrOf(uint64_t size, uint16_t version = 3) {
  kvdObjAttr a{};
  a.stVersion = version;
  a.sizeEstimate = {static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
  return a;
}

inline DataBlk blockOf(const Bytes& data) {
  DataBlk b{};
  b.stVersion = 2;
  b.bufferLen = static_cast<uint32_t>(data.size());
  b.bufferPtr = const_cast<char*>(data.data());
  return b;
}

using api_handle_test::serverSettings;

class ApiSendCase : public VerbSessionCase {
 protected:
  static void SetUpTestSuite() {
    TEST_LOCALZCX.on = 1;
    TEST_LOCALZCX.text = zcxDirectory;
    ASSERT_EQ(zcxGlobalInit(), 0);
    // The library stays loaded; each case's trace set-up clears the flags.
    TEST_LOCALZCX.on = 0;
    TEST_LOCALZCX.text = nullptr;
  }
  static void TearDownTestSuite() { zcxGlobalCleanUp(); }
  void SetUp() override {
    VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    // The first Confirm of a transaction comes a second after its begin,
    // which a loaded machine reaches inside a case: the peer here answers
    // none, so none is due.
    TEST_CNFRM_INIT.on = 1;
    TEST_CNFRM_INIT.value = 36000;
    options.compression = 0;
    options.compressAlways = 0;
    strcpy(options.nodeName, "ALPHA");
  }
  void TearDown() override {
    for (vltHandle_t h : handles) {
      S_DSANCHOR* a = nullptr;
      if (anFindAnchor(h, &a) == 0) a->dsData->options = nullptr;  // the fixture's
      anDeleteAnchor(h);
    }
    apiForgetFromValues(&options);
    VerbSessionCase::TearDown();
  }

  // A signed-on handle over the peer, the file space /fs known, a limit of
  // ten objects a transaction and the server leaving compression to us.
  vltHandle_t open(VerbPeer& peer, int largeVerbs = 0) {
    verb_session_test::SessionPtr sess = connect(peer, largeVerbs);
    if (sess == nullptr) return 0;
    S_DSANCHOR* a = api_handle_test::handleOver(sess.release(), &options, "/fs");
    if (a == nullptr) return 0;
    handles.push_back(a->handle);
    d = a->dsData;
    return a->handle;
  }
  // The handle takes n library-owned buffers, as a version-4 start with
  // useKvdBuffers does.
  void useBuffers(uint8_t n) { api_handle_test::useBuffers(d, n); }
  // What kvdBindMC leaves: the name bound and the handle in InTxnBound.
  void bind(const kvdObjName& name, const char* dest = "DISK") {
    d->bindBlock->name = name;
    d->bindBlock->name.dirDelimiter = '/';
    strcpy(d->bindBlock->cgDest, dest);
    if (d->state == stInTxn) d->state = stInTxnBound;
  }
  // Begins a transaction; the BeginTxn verb is read away.
  // The session check pings first: the peer's Ping waits in the socket.
  void begin(VerbPeer& peer, vltHandle_t h) {
    ASSERT_TRUE(peer.sendBytes(hex("00 04 18 A5")));
    ASSERT_EQ(kvdBeginTxn(h), 0);
    ASSERT_EQ(d->sess->sessFlushVerb(), 0);
    ASSERT_EQ(peer.readVerb(), hex("00 04 18 A5"));
    ASSERT_EQ(peer.readVerb(), hex("00 04 12 A5"));
  }
  // Every verb sent since the last look: a BeginTxn of the test's own marks
  // the end.
  std::vector<Bytes> sent(VerbPeer& peer) {
    markEnd();
    return readToMark(peer);
  }
  // The two halves of sent(), for a call on a thread of its own that sends
  // more than the socket holds: the call marks, the test thread reads.
  int markEnd() {
    int rc = cuBeginTxn(d->sess);
    return rc != 0 ? rc : d->sess->sessFlushVerb();
  }
  std::vector<Bytes> readToMark(VerbPeer& peer) {
    std::vector<Bytes> out;
    for (int guard = 0; guard < 10000; ++guard) {
      Bytes v = peer.readVerb();
      if (v.empty() || v == hex("00 04 12 A5")) break;
      out.push_back(v);
    }
    return out;
  }
  static Bytes payloads(const std::vector<Bytes>& verbs) {
    Bytes all;
    for (const Bytes& v : verbs) all += dataPayload(v);
    return all;
  }
  // One object sent whole: the first buffer with kvdSendObj, the rest by
  // kvdSendData in pieces of step bytes, then its end.
  int16_t sendWhole(vltHandle_t h, const kvdObjName& name, kvdObjAttr attr, const Bytes& data,
                    size_t step, kvdEndSendObjExOut_t* out, uint32_t sendType = stBackup) {
    bind(name);
    Bytes first = data.substr(0, std::min(step, data.size()));
    DataBlk b = blockOf(first);
    kvdObjName n = name;
    kvdArchiveSendBuf arch{1, "descr"};
    int16_t rc = kvdSendObj(h, static_cast<kvdSendType>(sendType), &arch, &n, &attr, data.empty() ? nullptr : &b);
    if (rc != 0) return rc;
    for (size_t pos = b.numBytes; pos < data.size(); pos += step) {
      Bytes piece = data.substr(pos, step);
      DataBlk p = blockOf(piece);
      if ((rc = kvdSendData(h, &p)) != 0) return rc;
      if (p.numBytes != piece.size()) return -1000;
    }
    kvdEndSendObjExIn_t in{1, h};
    out->stVersion = 2;
    return kvdEndSendObjEx(&in, out);
  }

  DSDATA* d = nullptr;
  std::vector<vltHandle_t> handles;
};

}  // namespace api_send_test
