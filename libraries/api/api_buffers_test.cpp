// Library-owned data buffers against a raw verb peer: the header verb of an
// object's first request, the sizes a buffer takes, buffers held and given
// back (also by another thread while one waits for a slot), and the
// receive side on a scripted stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libraries/api/api_constants.h"
#include "libraries/api/api_send_case_support.h"

namespace {

using namespace api_send_test;
using verb_test::extendedVerb;
using verb_test::shortVerb;

// Runs the calls that lend the library's own data buffers to a caller against a scripted peer, and
// compares both the return codes and the exact verb bytes. Each send test opens an object with
// openObject, takes buffers with request, and gives them back with sendBuffer or release. A handle
// of 0 from openObject means that the setup failed, so its callers check it first. The receive
// test skips the object setup, puts the handle into the get state by hand and lets
// kvdGetBufferData fill the buffers instead.
class ApiBufferCase : public ApiSendCase {
 protected:
  // A handle with n buffers and an object of size bytes open on it.
  vltHandle_t openObject(VerbPeer& peer, uint8_t n, uint64_t size = 100, int largeVerbs = 1) {
    vltHandle_t h = open(peer, largeVerbs);
    if (h == 0) return 0;
    useBuffers(n);
    begin(peer, h);
    kvdObjName name = nameOf("/f");
    bind(name);
    kvdObjAttr attr = attrOf(size);
    // The insert goes out without a data block, because kvdSendObj refuses one with 2046 while
    // library buffers are in use. The data follows through the requested buffers.
    if (kvdSendObj(h, stBackup, nullptr, &name, &attr, nullptr) != 0) return 0;
    return h;
  }
  kvdRequestBufferOut_t request(vltHandle_t h, int16_t* rc) {
    kvdRequestBufferIn_t in{1, h};
    kvdRequestBufferOut_t out{};
    out.stVersion = 1;
    *rc = kvdRequestBuffer(&in, &out);
    return out;
  }
  int16_t sendBuffer(vltHandle_t h, const kvdRequestBufferOut_t& b, uint32_t n) {
    kvdSendBufferDataIn_t in{1, h, b.bufferHandle, b.dataPtr, n};
    return kvdSendBufferData(&in);
  }
  int16_t release(vltHandle_t h, uint8_t slot, char* data) {
    kvdReleaseBufferIn_t in{1, h, slot, data};
    return kvdReleaseBuffer(&in);
  }
};

TEST_F(ApiBufferCase, TheFirstRequestSendsTheStreamHeaderAlone) {
  VerbPeer peer;
  vltHandle_t h = openObject(peer, 2);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(sent(peer).size(), 1u) << "the insert";
  int16_t rc = -1;
  kvdRequestBufferOut_t a = request(h, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(a.bufferLen, 1048564u);
  memcpy(a.dataPtr, "first", 5);
  ASSERT_EQ(sendBuffer(h, a, 5), 0);
  kvdRequestBufferOut_t b = request(h, &rc);
  ASSERT_EQ(rc, 0);
  memcpy(b.dataPtr, "second", 6);
  ASSERT_EQ(sendBuffer(h, b, 6), 0);
  std::vector<Bytes> verbs = sent(peer);
  ASSERT_EQ(verbs.size(), 3u);
  // Each length field counts the 12-byte verb header: 12 + 1 marker byte + 10 stream header bytes
  // = 23 is hex 17, 12 + 5 = 17 is hex 11, and 12 + 6 = 18 is hex 12.
  EXPECT_EQ(verbs[0], hex("00 00 08 A5 00 00 01 00 00 00 00 17 00 02 02 FF FF FF FF FF FF FF FF"));
  EXPECT_EQ(verbs[1], hex("00 00 08 A5 00 00 01 00 00 00 00 11") + "first");
  EXPECT_EQ(verbs[2], hex("00 00 08 A5 00 00 01 00 00 00 00 12") + "second");
  kvdEndSendObjExIn_t in{1, h};
  kvdEndSendObjExOut_t out{};
  out.stVersion = 2;
  EXPECT_EQ(kvdEndSendObjEx(&in, &out), 0);
  // The count covers the caller's bytes alone, 5 + 6; with the marker and the stream header of the
  // first verb it would be 22.
  EXPECT_EQ(out.totalBytesSent.lo, 11u);
  EXPECT_TRUE(sent(peer).empty()) << "no flush of library buffers";
}

TEST_F(ApiBufferCase, ABufferTakesOneVerbsWorth) {
  VerbPeer peer;
  vltHandle_t h = openObject(peer, 1, 3000000);
  ASSERT_NE(h, 0u);
  // Takes the insert off the peer, so that the two verbs counted below are the header verb and the
  // data verb.
  sent(peer);
  int16_t rc = -1;
  kvdRequestBufferOut_t a = request(h, &rc);
  ASSERT_EQ(rc, 0);
  // The limit is 1048576 - 12 = 1048564. One byte more is refused with 2043 and the buffer stays
  // with the caller, so the same slot can be sent at full length below.
  EXPECT_EQ(sendBuffer(h, a, 1048565), 2043);
  memset(a.dataPtr, 'x', 1048564);
  verb_session_test::ClientCall call([&] {
    int16_t r = sendBuffer(h, a, 1048564);
    markEnd();
    return r;
  });
  // The peer reads up to the mark before the result is collected, so a send that has to wait for a
  // megabyte to drain can finish.
  std::vector<Bytes> verbs = readToMark(peer);
  EXPECT_EQ(call.result(), 0);
  ASSERT_EQ(verbs.size(), 2u);
  EXPECT_EQ(verbs[1].size(), 1048576u);
  EXPECT_EQ(verbs[1].substr(0, 12), hex("00 00 08 A5 00 00 01 00 00 10 00 00"));
  // Without large verbs a buffer is one classic-sized extended verb.
  VerbPeer small;
  vltHandle_t s = openObject(small, 1, 100, 0);
  ASSERT_NE(s, 0u);
  kvdRequestBufferOut_t b = request(s, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(b.bufferLen, 32756u);
  EXPECT_EQ(sendBuffer(s, b, 32757), 2043);
  EXPECT_EQ(sendBuffer(s, b, 32756), 0);
}

TEST_F(ApiBufferCase, AWrongPointerLeavesTheBufferHeld) {
  VerbPeer peer;
  vltHandle_t h = openObject(peer, 1);
  ASSERT_NE(h, 0u);
  int16_t rc = -1;
  kvdRequestBufferOut_t a = request(h, &rc);
  ASSERT_EQ(rc, 0);
  // Slot and pointer must both match what request handed out: a shifted pointer, the neighbouring
  // slot and a null pointer each give 2042, and numFree stays 0.
  EXPECT_EQ(release(h, a.bufferHandle, a.dataPtr + 1), 2042);
  EXPECT_EQ(release(h, static_cast<uint8_t>(a.bufferHandle + 1), a.dataPtr), 2042);
  EXPECT_EQ(sendBuffer(h, kvdRequestBufferOut_t{1, a.bufferHandle, nullptr, 0}, 1), 2042);
  EXPECT_EQ(d->buffArray->numFree, 0);
  EXPECT_EQ(kvdTerminate(h), 2044) << "a buffer is held";
  EXPECT_EQ(d->state, stInSendObject);
  // The other calls of the mode: no caller buffers.
  const Bytes data = "abc";
  DataBlk blk = blockOf(data);
  EXPECT_EQ(kvdSendData(h, &blk), 2041);
  EXPECT_EQ(release(h, a.bufferHandle, a.dataPtr), 0);
  EXPECT_EQ(d->buffArray->numFree, 1);
  EXPECT_EQ(release(h, a.bufferHandle, a.dataPtr), 2042) << "given back already";
  kvdObjName name = nameOf("/g");
  kvdObjAttr attr = attrOf(10);
  // The object can end now that its one buffer is back. The insert after it fails for another
  // reason: it brings a data block of the caller.
  EXPECT_EQ(kvdEndSendObj(h), 0);
  bind(name);
  EXPECT_EQ(kvdSendObj(h, stBackup, nullptr, &name, &attr, &blk), 2046);
}

TEST_F(ApiBufferCase, ARequestBeyondTheBuffersWaitsForOneToComeBack) {
  VerbPeer peer;
  vltHandle_t h = openObject(peer, 2);
  ASSERT_NE(h, 0u);
  int16_t rc = -1;
  kvdRequestBufferOut_t a = request(h, &rc);
  ASSERT_EQ(rc, 0);
  kvdRequestBufferOut_t b = request(h, &rc);
  ASSERT_EQ(rc, 0);
  // Round 0 gives back a with release, round 1 gives back b by sending it. The waiter's buffer
  // then takes the place of the one given back, so two buffers are held again at the start of the
  // next round and at the releases after the loop.
  for (int giveBack = 0; giveBack < 2; ++giveBack) {
    std::atomic<bool> done{false};
    kvdRequestBufferOut_t c{};
    int16_t crc = -1;
    std::thread waiter([&] {
      c = request(h, &crc);
      done = true;
    });
    // The third request cannot end while both buffers are held.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load());
    kvdRequestBufferOut_t& back = giveBack == 0 ? a : b;
    if (giveBack == 0) {
      EXPECT_EQ(release(h, back.bufferHandle, back.dataPtr), 0);
    } else {
      memcpy(back.dataPtr, "x", 1);
      EXPECT_EQ(sendBuffer(h, back, 1), 0);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(done.load()) << "the waiter got the buffer given back";
    if (!done.load()) {
      // Free a slot so that the waiter can end and the test with it.
      kvdRequestBufferOut_t& other = giveBack == 0 ? b : a;
      release(h, other.bufferHandle, other.dataPtr);
    }
    // c and crc are plain variables written by the waiter, so they are read after the join.
    waiter.join();
    EXPECT_EQ(crc, 0);
    back = c;
  }
  EXPECT_EQ(release(h, a.bufferHandle, a.dataPtr), 0);
  EXPECT_EQ(release(h, b.bufferHandle, b.dataPtr), 0);
}

// ---- receive ----

Bytes extData(const Bytes& payload) { return extendedVerb(0x100, payload); }

TEST_F(ApiBufferCase, TheReceiveSideHandsOutTheDataOfEachVerb) {
  // rc is the expected result of the first kvdGetBufferData; data is compared for 2200 alone. The
  // marker byte decides the refusals: hex 80 gives 2049, 02 gives 2048, and 00 passes. In the
  // verbs of type 0x13 the second payload byte matters: hex 11 comes back as 17, but 05 as 121.
  struct Case {
    const char* what;
    std::vector<Bytes> stream;
    int16_t rc;
    Bytes data;
  } cases[] = {
      {"an enciphered object", {extData(hex("80 03 00 81 22 00 00000000") + "zzzz")}, 2049, ""},
      {"a compressed object", {extData(hex("02") + kStreamHeader + "zz")}, 2048, ""},
      {"plain data", {extData(hex("00") + kStreamHeader + "hello")}, 2200, "hello"},
      {"a Confirm on the way", {hex("00 04 09 A5"), extData(hex("00") + kStreamHeader + "hi")}, 2200, "hi"},
      {"the object's end", {shortVerb(0x51, hex("00000000 00000001 00"))}, 121, ""},
      // vltserver sends its stored data in classic verbs.
      {"a classic Data verb", {shortVerb(7, hex("00") + kStreamHeader + "x")}, 2200, "x"},
      {"another verb", {shortVerb(0x31, "yyyy")}, 131, ""},
      {"the server aborts", {shortVerb(0x13, hex("02 11"))}, 17, ""},
      {"the stream ends", {shortVerb(0x13, hex("02 05"))}, 121, ""},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = open(peer, 1);
    ASSERT_NE(h, 0u);
    useBuffers(2);
    // A restore has put the handle in InGetObject.
    d->state = stInGetObject;
    d->getBlock = static_cast<apiGetBlock*>(calloc(1, sizeof(apiGetBlock)));
    for (const Bytes& v : c.stream) ASSERT_TRUE(peer.sendBytes(v));
    kvdGetBufferDataIn_t in{1, h};
    kvdGetBufferDataOut_t out{};
    EXPECT_EQ(kvdGetBufferData(&in, &out), c.rc) << c.what;
    if (c.rc == 2200) {
      EXPECT_EQ(Bytes(out.dataPtr, out.numBytes), c.data) << c.what;
      EXPECT_EQ(release(h, out.bufferHandle, out.dataPtr), 0) << c.what;
    }
    if (c.rc == 121) {
      EXPECT_EQ(kvdGetBufferData(&in, &out), 2041) << c.what << ": the object has ended";
    }
    // The Confirm case is the one stream of two verbs. Its answer may still sit in the session's
    // send buffer, so it is flushed before the peer reads.
    if (c.stream.size() == 2) {
      ASSERT_EQ(d->sess->sessFlushVerb(), 0);
      EXPECT_EQ(peer.readVerb(), hex("00 05 0A A5 01")) << "ConfirmResp yes";
    }
  }
  // Later verbs of the object are handed out whole.
  VerbPeer peer;
  vltHandle_t h = open(peer, 1);
  ASSERT_NE(h, 0u);
  useBuffers(2);
  d->state = stInGetObject;
  d->getBlock = static_cast<apiGetBlock*>(calloc(1, sizeof(apiGetBlock)));
  // The second verb carries neither marker nor stream header, which belong to the object's first
  // data. With two buffers the first can stay held while the second is filled.
  ASSERT_TRUE(peer.sendBytes(extData(hex("00") + kStreamHeader + "one") + extData("two")));
  kvdGetBufferDataIn_t in{1, h};
  kvdGetBufferDataOut_t first{}, second{};
  ASSERT_EQ(kvdGetBufferData(&in, &first), 2200);
  ASSERT_EQ(kvdGetBufferData(&in, &second), 2200);
  EXPECT_EQ(Bytes(first.dataPtr, first.numBytes), "one") << "kept while the next came";
  EXPECT_EQ(Bytes(second.dataPtr, second.numBytes), "two");
  EXPECT_EQ(release(h, first.bufferHandle, first.dataPtr), 0);
  EXPECT_EQ(release(h, second.bufferHandle, second.dataPtr), 0);
}

}  // namespace
