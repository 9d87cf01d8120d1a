// The read side of a handle against a raw verb peer: the requests a begin
// sends (golden bytes), the checks before anything is sent, and objects
// streamed by scripted verbs coming back through caller buffers of every
// size, plain, compressed and enciphered, with the failures that drain the
// stream and those that end it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/backup/data_stream.h"
#include "common/comm/crypto.h"
#include "common/core/lzw.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_writer_test_support.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_query.h"
#include "libraries/api/api_restore.h"
#include "libraries/api/api_send.h"
#include "libraries/api/api_send_case_support.h"
#include "libraries/api/vltapi.h"

namespace {

using namespace api_send_test;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

const Bytes kPing = hex("00 04 18 A5");
const Bytes kBeginTxn = hex("00 04 12 A5");

Bytes be32b(uint32_t v) {
  Bytes b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (24 - 8 * i));
  return b;
}
Bytes idBytes(uint64_t id) { return be32b(static_cast<uint32_t>(id >> 32)) + be32b(static_cast<uint32_t>(id)); }

Bytes beginObj(uint64_t id) { return shortVerb(0x50, idBytes(id)); }
Bytes endObj(uint64_t id, uint8_t reason = 0) { return shortVerb(0x51, idBytes(id) + Bytes(1, static_cast<char>(reason))); }
Bytes endTxn(uint8_t vote, uint8_t reason) { return shortVerb(0x13, Bytes{static_cast<char>(vote), static_cast<char>(reason)}); }
Bytes dataVerb(const Bytes& payload) { return shortVerb(7, payload); }
Bytes extData(const Bytes& payload) { return extendedVerb(0x100, payload); }

// The sender's transforms of the restore writer's tests, on strings.
Bytes lzw(const Bytes& in) {
  const restore_test::Bytes out = restore_test::lzwCompress(restore_test::Bytes(in.begin(), in.end()));
  return Bytes(out.begin(), out.end());
}
Bytes encipher(uint8_t type, const char* key, const Bytes& in) {
  const restore_test::Bytes out = restore_test::encrypt(type, key, restore_test::Bytes(in.begin(), in.end()));
  return Bytes(out.begin(), out.end());
}

// The framings of an object's data.
enum Form { kPlain, kLzw, kDes, kAes, kLzwAes };
const char* formName(Form f) {
  static const char* names[] = {"plain", "LZW", "DES", "AES", "LZW+AES"};
  return names[f];
}

const char* const kUserKey = "user-secret";

// The data bytes of an object in the given form: marker or data header,
// then the stream header and the caller's bytes, compressed and enciphered.
Bytes objectPayload(const Bytes& data, Form form, uint8_t settingsBits = 0, const char* key = kUserKey) {
  const Bytes stream = kStreamHeader + data;
  switch (form) {
    case kPlain: return Bytes(1, '\0') + stream;
    case kLzw: return Bytes(1, '\2') + lzw(stream);
    default: break;
  }
  const bool aes = form != kDes;
  const uint8_t settings = static_cast<uint8_t>((aes ? 0x82 : 0x81) | settingsBits);
  const Bytes plain = form == kLzwAes ? lzw(stream) : stream;
  uint8_t header[10];
  sdWriteDataHeader(header, form == kLzwAes ? 2 : 0, settings,
                    Crypto::encChecksum(reinterpret_cast<const unsigned char*>(plain.data()), 10));
  return Bytes(reinterpret_cast<char*>(header), 10) + encipher(aes ? CRYPTO_AES128 : CRYPTO_DES56, key, plain);
}

// The payload in data verbs: the first of first bytes, then pieces of chunk.
std::vector<Bytes> dataVerbs(const Bytes& payload, size_t first, size_t chunk, bool extended = false) {
  std::vector<Bytes> out;
  size_t pos = 0;
  size_t n = std::min(first, payload.size());
  while (pos < payload.size()) {
    Bytes piece = payload.substr(pos, n);
    out.push_back(extended ? extData(piece) : dataVerb(piece));
    pos += n;
    n = chunk;
  }
  return out;
}

Bytes script(uint64_t id, const Bytes& payload, size_t first, size_t chunk, bool extended = false) {
  Bytes s = beginObj(id);
  for (const Bytes& v : dataVerbs(payload, first, chunk, extended)) s += v;
  return s + endObj(id);
}

dsStruct64_t idOf(uint64_t id) { return {static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id)}; }

class ApiRestoreCase : public ApiSendCase {
 protected:
  void TearDown() override {
    for (vltHandle_t h : handles) {
      S_DSANCHOR* a = nullptr;
      if (anFindAnchor(h, &a) == 0 && getRecordOf(a->dsData) != nullptr) {
        getRecordOf(a->dsData)->txnOpen = 0;
        kvdEndGetDataExIn_t in{1, h};
        kvdEndGetDataExOut_t out{};
        kvdEndGetDataEx(&in, &out);
      }
    }
    ApiSendCase::TearDown();
  }

  // Begins a get of the ids (the peer's ping answer queued first); the
  // verbs it sends stay in the socket.
  int16_t beginGet(VerbPeer& peer, vltHandle_t h, std::vector<dsStruct64_t>& ids, uint32_t getType = 0,
                   uint8_t mountWait = 0, uint32_t token = 0, std::vector<PartialObjData>* ranges = nullptr,
                   uint16_t listVersion = 1) {
    EXPECT_TRUE(peer.sendBytes(kPing));
    list = {};
    list.stVersion = ranges != nullptr ? 3 : listVersion;
    list.numObjId = static_cast<uint32_t>(ids.size());
    list.objId = ids.empty() ? nullptr : ids.data();
    list.partialObjData = ranges != nullptr ? ranges->data() : nullptr;
    kvdBeginGetDataIn_t in{};
    in.stVersion = 1;
    in.handle = h;
    in.mountWait = mountWait;
    in.getType = getType;
    in.objList = &list;
    in.tocSetToken = token;
    return kvdBeginGetDataEx(&in);
  }
  // The verbs a begin sent: ping, BeginTxn and the request.
  Bytes request(VerbPeer& peer) {
    EXPECT_EQ(d->sess->sessFlushVerb(), 0);
    EXPECT_EQ(peer.readVerb(), kPing);
    EXPECT_EQ(peer.readVerb(), kBeginTxn);
    return peer.readVerb();
  }
  // A handle with a get of object (1, 2) begun and the request read away.
  vltHandle_t openGet(VerbPeer& peer, int largeVerbs = 0) {
    vltHandle_t h = open(peer, largeVerbs);
    if (h == 0) return 0;
    ids = {idOf(0x100000002ull)};
    EXPECT_EQ(beginGet(peer, h, ids), 0);
    request(peer);
    return h;
  }
  // The object's data through buffers of size bytes: the bytes, the calls'
  // results in *results.
  Bytes readObject(vltHandle_t h, uint64_t id, size_t size, std::vector<int>* results, int* last) {
    std::vector<char> buffer(size);
    dsStruct64_t objId = idOf(id);
    int rc = kvdGetObj(h, &objId, nullptr);
    Bytes got;
    *last = rc;
    if (rc != 2200) return got;
    for (int guard = 0; guard < 2000000; ++guard) {
      DataBlk b{};
      b.stVersion = 2;
      b.bufferLen = static_cast<uint32_t>(size);
      b.bufferPtr = buffer.data();
      rc = kvdGetData(h, &b);
      if (results != nullptr) results->push_back(rc);
      got.append(buffer.data(), b.numBytes);
      if (rc != 2200) break;
    }
    *last = rc;
    return got;
  }

  kvdGetList list{};
  std::vector<dsStruct64_t> ids;
};

// ---- the requests ----

TEST_F(ApiRestoreCase, TheRequestsHaveTheirBytes) {
  struct Case {
    const char* what;
    std::vector<uint64_t> ids;
    uint32_t getType;
    uint8_t mountWait;
    uint32_t token;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    Bytes expected;
  } cases[] = {
      {"backup (1, 2)", {0x100000002ull}, 0, 0, 0, {}, hex("00 12 48 A5 0B 01 00 00 00 08 00 00 00 01 00 00 00 02")},
      {"archive with mount wait", {0x100000002ull, 3}, 1, 1, 0, {},
       hex("00 1A 48 A5 0A 02 00 00 00 10 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 03")},
      {"backup-set token 7", {0x100000002ull}, 0, 0, 7, {},
       hex("00 00 08 A5 00 02 F4 00 00 00 00 30 00 01 0B 01 00 00 00 07 00 00 00 08") + Bytes(16, '\0') +
           hex("00 00 00 01 00 00 00 02")},
      {"range (100, 50)", {0x100000002ull}, 0, 0, 0, {{100, 50}},
       hex("00 22 49 A5 0B 01 00 00 00 18 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 6F 00 00 00 00 00 00 00 32")},
      {"range (0, 0): the whole object", {0x100000002ull}, 0, 0, 0, {{0, 0}},
       hex("00 22 49 A5 0B 01 00 00 00 18 00 00 00 01 00 00 00 02") + Bytes(16, '\0')},
      {"range (0, 10)", {0x100000002ull}, 0, 0, 0, {{0, 10}},
       hex("00 22 49 A5 0B 01 00 00 00 18 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 0B 00 00 00 00 00 00 00 0A")},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = open(peer);
    ASSERT_NE(h, 0u);
    verb_session_test::setServerBits(d->sess, {3});
    std::vector<dsStruct64_t> list;
    for (uint64_t id : c.ids) list.push_back(idOf(id));
    std::vector<PartialObjData> ranges;
    for (auto [offset, length] : c.ranges) ranges.push_back({1, idOf(offset), idOf(length)});
    ASSERT_EQ(beginGet(peer, h, list, c.getType, c.mountWait, c.token, c.ranges.empty() ? nullptr : &ranges), 0)
        << c.what;
    EXPECT_EQ(request(peer), c.expected) << c.what;
    EXPECT_EQ(d->state, stInGetData) << c.what;
  }
}

// The short form takes the process-wide backup-set token.
TEST_F(ApiRestoreCase, TheShortFormSendsTheProcessToken) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(peer.sendBytes(kPing));
  std::vector<dsStruct64_t> list{idOf(0x100000002ull)};
  kvdGetList l{1, 1, list.data(), nullptr};
  globalTocSetToken = 7;
  EXPECT_EQ(kvdBeginGetData(h, 0, 0, &l), 0);
  globalTocSetToken = 0;
  Bytes r = request(peer);
  ASSERT_GE(r.size(), 20u);
  EXPECT_EQ(r.substr(0, 8), hex("00 00 08 A5 00 02 F4 00"));
  EXPECT_EQ(r.substr(16, 4), hex("00 00 00 07"));
}

// Refusals send no BeginTxn: the next begin's verbs follow at once.
TEST_F(ApiRestoreCase, TheBeginsChecksComeBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    size_t count;
    bool ranges;
    bool buffers;
    bool partialBit;
    uint16_t listVersion;
    int16_t expected;
    bool pinged;  // the session check ran
  } cases[] = {
      {"4,081 ids", 4081, false, false, true, 1, 2029, false},
      {"1,301 ranges", 1301, true, false, true, 3, 2029, false},
      {"ranges with library buffers", 1, true, true, true, 3, 2051, false},
      {"list version 0", 1, false, false, true, 0, 2065, true},
      {"list version 4", 1, false, false, true, 4, 2065, true},
      {"no ids", 0, false, false, true, 1, 2063, true},
      {"ranges without bit 3", 1, true, false, false, 3, 2231, true},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = open(peer);
    ASSERT_NE(h, 0u);
    if (c.buffers) useBuffers(2);
    if (c.partialBit) verb_session_test::setServerBits(d->sess, {3});
    std::vector<dsStruct64_t> list(c.count, idOf(5));
    std::vector<PartialObjData> ranges(c.count, PartialObjData{1, idOf(0), idOf(0)});
    if (c.pinged) {
      ASSERT_TRUE(peer.sendBytes(kPing));
    }
    kvdGetList l{c.listVersion, static_cast<uint32_t>(c.count), c.count != 0 ? list.data() : nullptr,
                 c.ranges ? ranges.data() : nullptr};
    kvdBeginGetDataIn_t in{1, h, 0, 0, &l, 0};
    EXPECT_EQ(kvdBeginGetDataEx(&in), c.expected) << c.what;
    EXPECT_EQ(d->state, stSignedOn) << c.what;
    ASSERT_EQ(markEnd(), 0);
    if (c.pinged) {
      EXPECT_EQ(peer.readVerb(), kPing) << c.what;
    }
    EXPECT_EQ(peer.readVerb(), kBeginTxn) << c.what;
    if (c.buffers) {
      d->useKvdBuffers = 0;
      delete_sbArray(d->buffArray);
      d->buffArray = nullptr;
    }
  }
}

TEST_F(ApiRestoreCase, TheLimitsThemselvesPass) {
  for (auto [count, ranges] : {std::pair<size_t, bool>{4080, false}, {1300, true}}) {
    VerbPeer peer;
    vltHandle_t h = open(peer);
    ASSERT_NE(h, 0u);
    verb_session_test::setServerBits(d->sess, {3});
    std::vector<dsStruct64_t> list(count, idOf(5));
    std::vector<PartialObjData> r(count, PartialObjData{1, idOf(0), idOf(0)});
    ASSERT_EQ(beginGet(peer, h, list, 0, 0, 0, ranges ? &r : nullptr), 0) << count;
    Bytes req = request(peer);
    EXPECT_EQ(req.size(), 10 + count * (ranges ? 24 : 8)) << count;
  }
}

// ---- the data ----

// Every framing, split at every interesting place, read through buffers of
// 1, 7 and 4,096 bytes, comes back whole.
TEST_F(ApiRestoreCase, AnObjectComesBackWholeThroughEveryBuffer) {
  const Bytes data = pattern(300, 3);
  struct Split {
    const char* what;
    size_t first, chunk;
  } splits[] = {
      {"one verb", 100000, 100000},
      {"marker alone", 1, 40},
      {"data header split", 5, 64},
      {"stream header split", 4, 3},
      {"block header split", 13, 50},
  };
  for (Form form : {kPlain, kLzw, kDes, kAes, kLzwAes}) {
    const Bytes payload = objectPayload(data, form);
    for (const Split& s : splits) {
      for (size_t size : {size_t{1}, size_t{7}, size_t{4096}}) {
        VerbPeer peer;
        vltHandle_t h = openGet(peer);
        ASSERT_NE(h, 0u);
        strcpy(d->encryptionKey, kUserKey);
        ASSERT_TRUE(peer.sendBytes(script(0x100000002ull, payload, s.first, s.chunk) + endTxn(1, 0)));
        std::vector<int> results;
        int last = 0;
        Bytes got = readObject(h, 0x100000002ull, size, &results, &last);
        const std::string what = std::string(formName(form)) + ", " + s.what + ", buffer " + std::to_string(size);
        EXPECT_EQ(last, 121) << what;
        EXPECT_TRUE(sameBytes(got, data)) << what;
        if (size == 1) {
          // One byte a call, each 2200 until the end; a plain object's end
          // comes in a call of its own. A cipher's last bytes come with the
          // end.
          const size_t calls = form == kPlain ? 301 : results.size();
          EXPECT_TRUE(calls == 300 || calls == 301) << what;
          ASSERT_EQ(results.size(), calls) << what;
          EXPECT_EQ(static_cast<size_t>(std::count(results.begin(), results.end(), 2200)), calls - 1) << what;
        }
        EXPECT_EQ(kvdEndGetObj(h), 0) << what;
        EXPECT_EQ(kvdEndGetData(h), 0) << what;
        EXPECT_EQ(d->state, stSignedOn) << what;
      }
    }
  }
}

// A large object in extended verbs on a session with large verbs.
TEST_F(ApiRestoreCase, ALargeObjectInExtendedVerbsComesBack) {
  const Bytes data = noise(3 << 20);
  for (Form form : {kPlain, kLzwAes}) {
    VerbPeer peer;
    vltHandle_t h = openGet(peer, 1);
    ASSERT_NE(h, 0u);
    strcpy(d->encryptionKey, kUserKey);
    const Bytes s = script(0x100000002ull, objectPayload(data, form), 1000000, 1000000, true) + endTxn(1, 0);
    std::thread sender([&] { peer.sendBytes(s); });
    int last = 0;
    Bytes got = readObject(h, 0x100000002ull, 1 << 20, nullptr, &last);
    sender.join();
    EXPECT_EQ(last, 121) << formName(form);
    EXPECT_TRUE(sameBytes(got, data)) << formName(form);
    EXPECT_EQ(kvdEndGetObj(h), 0);
    EXPECT_EQ(kvdEndGetData(h), 0);
  }
}

// The stream's blocks: a block header cut over two verbs, blocks of a
// length of their own, and an empty block between them.
TEST_F(ApiRestoreCase, BlocksOfTheStreamAreJoined) {
  Bytes stream = hex("02");
  stream += hex("02 00 00 00 00 00 00 00 05") + "hello";
  stream += hex("02 00 00 00 00 00 00 00 00");
  stream += hex("02 00 00 00 00 00 00 00 06") + " world";
  const Bytes payload = Bytes(1, '\0') + stream;
  for (size_t chunk : {size_t{1}, size_t{4}, size_t{100}}) {
    VerbPeer peer;
    vltHandle_t h = openGet(peer);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(peer.sendBytes(script(0x100000002ull, payload, chunk, chunk) + endTxn(1, 0)));
    int last = 0;
    EXPECT_EQ(readObject(h, 0x100000002ull, 3, nullptr, &last), "hello world") << chunk;
    EXPECT_EQ(last, 121);
  }
}

// The first call reads the object's first data into the block it is given.
TEST_F(ApiRestoreCase, GetObjReadsTheFirstData) {
  VerbPeer peer;
  vltHandle_t h = openGet(peer);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(peer.sendBytes(script(0x100000002ull, objectPayload("abcdef", kPlain), 100, 100) + endTxn(1, 0)));
  char buffer[4];
  DataBlk b{2, sizeof buffer, 0, buffer, 0};
  dsStruct64_t id = idOf(0x100000002ull);
  EXPECT_EQ(kvdGetObj(h, &id, &b), 2200);
  EXPECT_EQ(Bytes(buffer, b.numBytes), "abcd");
  EXPECT_EQ(kvdGetData(h, &b), 121);
  EXPECT_EQ(Bytes(buffer, b.numBytes), "ef");
  EXPECT_EQ(kvdGetData(h, &b), 121);
  EXPECT_EQ(b.numBytes, 0u);
}

// Asking for a later id passes over the data of the objects before it;
// a Confirm among them is answered.
TEST_F(ApiRestoreCase, ALaterIdPassesOverTheSkippedObject) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  ids = {idOf(1), idOf(2)};
  ASSERT_EQ(beginGet(peer, h, ids), 0);
  request(peer);
  Bytes s = script(1, objectPayload(pattern(5000), kPlain), 1000, 1000);
  s += shortVerb(9, "");
  s += script(2, objectPayload("second", kPlain), 100, 100) + endTxn(1, 0);
  ASSERT_TRUE(peer.sendBytes(s));
  int last = 0;
  EXPECT_EQ(readObject(h, 2, 4096, nullptr, &last), "second");
  EXPECT_EQ(last, 121);
  // ConfirmResp yes.
  EXPECT_EQ(peer.readVerb(), hex("00 05 0A A5 01"));
}

// Confirms inside the data are answered and the data goes on.
TEST_F(ApiRestoreCase, AConfirmInsideTheDataIsAnswered) {
  VerbPeer peer;
  vltHandle_t h = openGet(peer);
  ASSERT_NE(h, 0u);
  const Bytes data = pattern(100);
  const Bytes payload = objectPayload(data, kPlain);
  Bytes s = beginObj(0x100000002ull) + dataVerb(payload.substr(0, 50)) + shortVerb(9, "") +
            dataVerb(payload.substr(50)) + endObj(0x100000002ull) + endTxn(1, 0);
  ASSERT_TRUE(peer.sendBytes(s));
  int last = 0;
  EXPECT_EQ(readObject(h, 0x100000002ull, 4096, nullptr, &last), data);
  EXPECT_EQ(last, 121);
  EXPECT_EQ(peer.readVerb(), hex("00 05 0A A5 01"));
}

// How the server ends a stream or an object, and verbs out of place.
TEST_F(ApiRestoreCase, TheServersEndsGiveTheirResults) {
  struct Case {
    const char* what;
    Bytes verbs;  // after BeginObjData
    int expected;
  } cases[] = {
      {"EndTxn abort reason 5 is a normal end", dataVerb(objectPayload("ab", kPlain)) + endTxn(2, 5), 121},
      {"EndTxn abort reason 12", dataVerb(objectPayload("ab", kPlain)) + endTxn(2, 12), 12},
      {"EndObjData reason 5", dataVerb(objectPayload("ab", kPlain)) + endObj(0x100000002ull, 5), 121},
      {"EndObjData reason 14", dataVerb(objectPayload("ab", kPlain)) + endObj(0x100000002ull, 14), 14},
      {"another verb", dataVerb(objectPayload("ab", kPlain)) + shortVerb(0x31, "xxxx"), 131},
      {"stream version 3", dataVerb(Bytes(1, '\0') + hex("03 02 FF FF FF FF FF FF FF FF") + "ab"), 150},
      {"an unknown marker", dataVerb(Bytes(1, '\5') + kStreamHeader + "ab"), 150},
      {"an end verb cut short", dataVerb(objectPayload("ab", kPlain)) + shortVerb(0x51, idBytes(1)), 136},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = openGet(peer);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(peer.sendBytes(beginObj(0x100000002ull) + c.verbs + endTxn(1, 0)));
    int last = 0;
    readObject(h, 0x100000002ull, 4096, nullptr, &last);
    EXPECT_EQ(last, c.expected) << c.what;
  }
}

// The server's EndTxn before the object: the search ends.
TEST_F(ApiRestoreCase, TheSearchEndsAtTheServersEnd) {
  for (auto [reason, expected] : {std::pair<uint8_t, int>{5, 121}, {12, 12}}) {
    VerbPeer peer;
    vltHandle_t h = openGet(peer);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(peer.sendBytes(endTxn(2, reason)));
    dsStruct64_t id = idOf(0x100000002ull);
    EXPECT_EQ(kvdGetObj(h, &id, nullptr), expected);
    EXPECT_FALSE(apiGetStreamOpen(d));
  }
}

// ---- keys and failures that drain the stream ----

// A session that sends object keys under the session key: the test's
// session key is the identity.
int identityDecrypt(Sess_o*, unsigned char* in, uint32_t inLength, unsigned char* out, uint32_t* outLength,
                    uint8_t, unsigned char*) {
  if (*outLength < inLength) return 109;
  memcpy(out, in, inLength);
  *outLength = inLength;
  return 0;
}

Bytes enhancedBegin(uint64_t id, const Bytes& keyBlock, size_t claimed = 0) {
  Bytes body(0x29 - 12, '\0');
  const Bytes idb = idBytes(id);
  for (int i = 0; i < 8; ++i) body[0x0D - 12 + i] = idb[i];
  body[0x15 - 12] = 0;
  body[0x16 - 12] = 0;
  const size_t length = claimed != 0 ? claimed : keyBlock.size();
  body[0x17 - 12] = static_cast<char>(length >> 8);
  body[0x18 - 12] = static_cast<char>(length);
  return extendedVerb(0x50100, body + keyBlock);
}

TEST_F(ApiRestoreCase, TheGeneratedKeyDeciphersItsObject) {
  const Bytes data = pattern(1000);
  const char* generated = "generated-key-1234";
  VerbPeer peer;
  vltHandle_t h = openGet(peer);
  ASSERT_NE(h, 0u);
  d->sess->sessSetUint8(23, 1);
  d->sess->decryptHook = identityDecrypt;
  const Bytes payload = objectPayload(data, kAes, 0x40, generated);
  Bytes s = enhancedBegin(0x100000002ull, hex("A5 A5 A5 A5") + generated);
  for (const Bytes& v : dataVerbs(payload, 300, 300)) s += v;
  ASSERT_TRUE(peer.sendBytes(s + endObj(0x100000002ull) + endTxn(1, 0)));
  int last = 0;
  EXPECT_TRUE(sameBytes(readObject(h, 0x100000002ull, 100, nullptr, &last), data));
  EXPECT_EQ(last, 121);
  EXPECT_EQ(kvdEndGetObj(h), 0);
  EXPECT_EQ(getRecordOf(d)->keyLen, 0u);
  EXPECT_EQ(getRecordOf(d)->overheadTotal, 20u);
}

// Failures at the key, the cipher or the expander drain the stream: the
// next get on the handle works.
TEST_F(ApiRestoreCase, KeyAndDataFailuresDrainTheStream) {
  const Bytes data = pattern(500);
  Bytes wideLzw = Bytes(1, '\2') + hex("F1 D9 D1") + Bytes(40, '\x55');
  Bytes shortLzw = objectPayload(data, kLzw);
  shortLzw.resize(shortLzw.size() / 2);
  shortLzw += hex("FF FF FF FF FF FF FF FF FF FF FF FF");
  struct Case {
    const char* what;
    Bytes begin;
    Bytes payload;
    bool sessionKey;
    int expected;
  } cases[] = {
      {"a wrong user key", beginObj(0x100000002ull), objectPayload(data, kDes, 0, "another"), false, 4580},
      {"a wrong AES key", beginObj(0x100000002ull), objectPayload(data, kAes, 0, "another"), false, 4580},
      {"a key not led by A5", enhancedBegin(0x100000002ull, hex("A5 A5 A5 00") + "k"), objectPayload(data, kAes),
       true, 4580},
      {"a generated-key object without its key", beginObj(0x100000002ull), objectPayload(data, kAes, 0x40, "k"),
       false, 2052},
      {"a key sent in clear is not used", enhancedBegin(0x100000002ull, hex("A5 A5 A5 A5") + "k"),
       objectPayload(data, kAes, 0x40, "k"), false, 2052},
      {"a key outside its verb", enhancedBegin(0x100000002ull, hex("A5 A5 A5 A5") + "k", 50),
       objectPayload(data, kAes), true, 136},
      {"an unknown settings byte", beginObj(0x100000002ull),
       [] {
         uint8_t header[10];
         sdWriteDataHeader(header, 0, 0x84, 0);
         return Bytes(reinterpret_cast<char*>(header), 10) + Bytes(40, 'x');
       }(),
       false, 4584},
      {"LZW too wide", beginObj(0x100000002ull), wideLzw, false, 130},
      {"LZW cut short", beginObj(0x100000002ull), shortLzw, false, 176},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = openGet(peer);
    ASSERT_NE(h, 0u);
    strcpy(d->encryptionKey, kUserKey);
    if (c.sessionKey) {
      d->sess->sessSetUint8(23, 1);
      d->sess->decryptHook = identityDecrypt;
    }
    // A long tail of the object behind the failure: all of it is drained.
    Bytes s = c.begin;
    for (const Bytes& v : dataVerbs(c.payload, 200, 200)) s += v;
    s += dataVerb(Bytes(5000, 'z')) + endObj(0x100000002ull) + endTxn(1, 0);
    ASSERT_TRUE(peer.sendBytes(s));
    int last = 0;
    readObject(h, 0x100000002ull, 4096, nullptr, &last);
    EXPECT_EQ(last, c.expected) << c.what;
    EXPECT_FALSE(apiGetStreamOpen(d)) << c.what;
    // A search that failed left the handle where it was.
    if (d->state == stInGetObject) {
      EXPECT_EQ(kvdEndGetObj(h), 0) << c.what;
    }
    EXPECT_EQ(kvdEndGetData(h), 0) << c.what;
    // The next get reads its own object.
    ids = {idOf(9)};
    ASSERT_EQ(beginGet(peer, h, ids), 0) << c.what;
    request(peer);
    ASSERT_TRUE(peer.sendBytes(script(9, objectPayload("next", kPlain), 100, 100) + endTxn(1, 0)));
    EXPECT_EQ(readObject(h, 9, 4096, nullptr, &last), "next") << c.what;
    EXPECT_EQ(last, 121) << c.what;
  }
}

// An object marked as compressed whose data is not: the bytes as they are.
TEST_F(ApiRestoreCase, DataThatIsNotCompressedIsDeliveredAsItIs) {
  VerbPeer peer;
  vltHandle_t h = openGet(peer);
  ASSERT_NE(h, 0u);
  const Bytes payload = Bytes(1, '\2') + kStreamHeader + "plain after all";
  ASSERT_TRUE(peer.sendBytes(script(0x100000002ull, payload, 100, 100) + endTxn(1, 0)));
  int last = 0;
  EXPECT_EQ(readObject(h, 0x100000002ull, 4096, nullptr, &last), "plain after all");
  EXPECT_EQ(last, 121);
}

// The bytes of a range come as the server sends them.
TEST_F(ApiRestoreCase, RangeBytesReachTheCallerAsTheyAre) {
  VerbPeer peer;
  vltHandle_t h = openGet(peer);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(peer.sendBytes(beginObj(0x100000002ull) + shortVerb(0x52, "0123456789") + shortVerb(0x52, "abc") +
                             endObj(0x100000002ull) + endTxn(1, 0)));
  int last = 0;
  EXPECT_EQ(readObject(h, 0x100000002ull, 4, nullptr, &last), "0123456789abc");
  EXPECT_EQ(last, 121);
}

// ---- the calls ----

TEST_F(ApiRestoreCase, TheDataCallsCheckTheirArguments) {
  VerbPeer peer;
  vltHandle_t h = openGet(peer);
  ASSERT_NE(h, 0u);
  char buffer[8];
  struct Case {
    const char* what;
    DataBlk block;
    bool null;
    int expected;
  } cases[] = {
      {"no block", {}, true, 2001},
      {"version 3", {3, 8, 0, buffer, 0}, false, 2065},
      {"no length", {2, 0, 0, buffer, 0}, false, 2008},
      {"no buffer", {2, 8, 0, nullptr, 0}, false, 2009},
  };
  for (Case& c : cases) EXPECT_EQ(kvdGetData(h, c.null ? nullptr : &c.block), c.expected) << c.what;
  // Before kvdGetObj.
  DataBlk b{2, 8, 0, buffer, 0};
  EXPECT_EQ(kvdGetData(h, &b), 2041);
  // A table of contents cannot be loaded while the data come.
  kvdLoadTocIn_t in{};
  in.stVersion = 2;
  kvdLoadTocOut_t out{};
  EXPECT_EQ(kvdLoadToc(h, &in, &out), 2041);
  EXPECT_EQ(d->state, stInGetData);
}

TEST_F(ApiRestoreCase, TheEndDrainsAnOpenStream) {
  VerbPeer peer;
  vltHandle_t h = openGet(peer);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(peer.sendBytes(script(0x100000002ull, objectPayload(pattern(20000), kPlain), 8000, 8000) +
                             endTxn(1, 0)));
  dsStruct64_t id = idOf(0x100000002ull);
  ASSERT_EQ(kvdGetObj(h, &id, nullptr), 2200);
  kvdEndGetDataExIn_t in{1, h};
  kvdEndGetDataExOut_t out{};
  out.stVersion = 1;
  EXPECT_EQ(kvdEndGetDataEx(&in, &out), 0);
  EXPECT_EQ(d->state, stSignedOn);
  EXPECT_EQ(d->getBlock, nullptr);
  // The session is free for the next begin.
  ids = {idOf(4)};
  ASSERT_EQ(beginGet(peer, h, ids), 0);
  EXPECT_EQ(request(peer), hex("00 12 48 A5 0B 01 00 00 00 08 00 00 00 00 00 00 00 04"));
}

// With a remote operation on the handle the end of the stream waits for
// its record: 1184, and the stream drained.
// A remote operation's data goes elsewhere: its end commits the
// transaction, and a server abort is the operation's failure with its reason.
TEST_F(ApiRestoreCase, TheEndOfARemoteOperationCommitsItsTransaction) {
  const struct {
    uint8_t vote, reason;
    int16_t rc;
  } cases[] = {{1, 0, 0}, {2, 9, 2302}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    VerbPeer peer;
    vltHandle_t h = openGet(peer);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(peer.sendBytes(endTxn(c.vote, c.reason)));
    uint8_t record[16] = {1};
    d->remoteBlock = record;
    kvdEndGetDataExIn_t in{1, h};
    kvdEndGetDataExOut_t out{};
    out.stVersion = 1;
    EXPECT_EQ(kvdEndGetDataEx(&in, &out), c.rc);
    EXPECT_EQ(out.reason, c.reason);
    d->remoteBlock = nullptr;
    EXPECT_EQ(d->state, stSignedOn);
    EXPECT_EQ(peer.readVerb(), endTxn(1, 0)) << "the commit vote";
  }
}

TEST_F(ApiRestoreCase, TheTestSwitchKeepsTheDataVerbs) {
  core_test::TempDir dir;
  VerbPeer peer;
  vltHandle_t h = openGet(peer);
  ASSERT_NE(h, 0u);
  const std::string log = dir.path() + "/errors.log";
  strcpy(options.errorLogName, log.c_str());
  TEST_APIDATAFILE.on = 1;
  const Bytes payload = objectPayload("kept", kPlain);
  ASSERT_TRUE(peer.sendBytes(script(0x100000002ull, payload, 3, 100) + endTxn(1, 0)));
  int last = 0;
  EXPECT_EQ(readObject(h, 0x100000002ull, 4096, nullptr, &last), "kept");
  EXPECT_EQ(kvdEndGetObj(h), 0);
  TEST_APIDATAFILE.on = 0;
  const std::string path = dir.path() + "/1.2.GET";
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), payload);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
