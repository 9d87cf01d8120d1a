// The write side of a handle against a raw verb peer that captures what the
// library sends: the object-information header, the framing of data verbs
// on every path, the send rules, the checks in their order, the totals of
// an object's end, the votes of a transaction's end and the deletes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/corr_table.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/option_table.h"
#include "common/verbs/txn_verbs.h"
#include "common/verbs/verb_session_test_support.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"
#include "libraries/api/api_send_case_support.h"
#include "libraries/api/api_send_test_support.h"
#include "libraries/api/vltapi.h"

namespace {

using namespace api_send_test;
using api_send_test::Bytes;
using api_send_test::dataPayload;
using api_send_test::kStreamHeader;
using api_send_test::readBack;
using api_send_test::sameBytes;
using verb_session_test::VerbSessionCase;
using verb_test::hex;
using verb_test::shortVerb;
using verb_test::VerbPeer;

// ---- the object-information header ----

TEST(ApiObjectInformation, TheHeaderHasTheTablesBytes) {
  // Read by offset, the expected header is 22 bytes: its own length 0x16 at byte 2, the caller's
  // information length at 4, the size as two big-endian words at 8 and 12, and flags at 18 and 19.
  // In the table, compress 2 sets 0x20 and any encryption setting 0x80 in byte 18, so both give
  // A0; byte 19 is 03 for setting 0xC2 and 00 for 0x81.
  struct Case {
    const char* what;
    uint64_t size;
    const char* appl;
    uint8_t compress, encryption;
    Bytes expected;
  } cases[] = {
      {"plain, 100 bytes", 100, "", 0, 0, hex("08 09 16 00 05 0C FF 02 00000000 00000064 0001 00 00 22 00")},
      {"KVDNAS", 100, "KVDNAS", 0, 0, hex("08 09 16 00 05 18 2D 03 00000000 00000064 0001 00 00 22 00")},
      {"compressed, AES, generated key", 100, "", 2, 0xC2,
       hex("08 09 16 00 05 0C FF 02 00000000 00000064 0001 A0 03 22 00")},
      {"DES, the user's key", 100, "", 0, 0x81, hex("08 09 16 00 05 0C FF 02 00000000 00000064 0001 80 00 22 00")},
      {"2^32 + 1 bytes", (1ull << 32) + 1, "", 0, 0, hex("08 09 16 00 05 0C FF 02 00000001 00000001 0001 00 00 22 00")},
  };
  for (const Case& c : cases) {
    // The buffer has exactly the 22 bytes the call reports, so the header must not grow without
    // changing this size and every offset the later tests rely on.
    uint8_t out[22];
    EXPECT_EQ(ApiAttribToNet(out, 5, c.size, c.appl, c.compress, c.encryption), 22) << c.what;
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 22), c.expected) << c.what;
  }
}

// A null data block sends the insert alone and leaves the object open. The caller's information
// must follow the 22-byte header directly, with its length 5 repeated in byte 4 of the header.
TEST_F(ApiSendCase, TheInsertCarriesTheHeaderAndTheCallersInformation) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  begin(peer, h);
  kvdObjName n = nameOf("/f");
  bind(n);
  kvdObjAttr attr = attrOf(100);
  attr.objInfoLength = 5;
  attr.objInfo = "INFO5";
  ASSERT_EQ(kvdSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 0);
  std::vector<Bytes> verbs = sent(peer);
  ASSERT_EQ(verbs.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(verbs[0][2]), 141) << "BackIns";
  EXPECT_NE(verbs[0].find(hex("08 09 16 00 05 0C FF 02 00000000 00000064 0001 00 00 22 00") + "INFO5"),
            std::string::npos);
  EXPECT_EQ(d->state, stInSendObject);
}

// ---- framing ----

TEST_F(ApiSendCase, ThreePlainBuffersGiveThreeVerbs) {
  // One pass uses the 4-byte classic verb header and one the 12-byte large header; everything
  // after the header must be the same in both.
  for (int large : {0, 1}) {
    VerbPeer peer;
    vltHandle_t h = open(peer, large);
    ASSERT_NE(h, 0u);
    begin(peer, h);
    kvdEndSendObjExOut_t out{};
    const Bytes data = pattern(300);
    ASSERT_EQ(sendWhole(h, nameOf("/f"), attrOf(300), data, 100, &out), 0);
    std::vector<Bytes> verbs = sent(peer);
    ASSERT_EQ(verbs.size(), 4u) << "insert and three data verbs";
    // Each length counts the whole verb. The first payload is a 00 byte, the 10-byte stream header
    // and 100 data bytes, 111 in all: 4 + 111 = 115 = 0x73 classic, 12 + 111 = 123 = 0x7B large.
    const Bytes head = large ? hex("00 00 08 A5 00 00 01 00 00 00 00 7B") : hex("00 73 07 A5");
    EXPECT_EQ(verbs[1], head + hex("00") + kStreamHeader + data.substr(0, 100));
    // The leading byte and the stream header go out once per object, so later verbs are header and
    // data alone: 4 + 100 = 0x68 and 12 + 100 = 0x70.
    const Bytes next = large ? hex("00 00 08 A5 00 00 01 00 00 00 00 70") : hex("00 68 07 A5");
    EXPECT_EQ(verbs[2], next + data.substr(100, 100));
    EXPECT_EQ(verbs[3], next + data.substr(200, 100));
    // The caller's total is 300 although 311 payload bytes went out, because the 11 bytes the
    // library puts in front are taken off again at the end.
    EXPECT_EQ(out.totalBytesSent.lo, 300u);
    EXPECT_EQ(out.objCompressed, 0u);
    EXPECT_EQ(out.encryptionType, 0);
  }
}

// Checks the exact edge of a classic verb. The first buffer leaves no room at all: 4 header bytes
// + 1 + 10 + 32753 = 32768, so the second buffer must start a new verb.
TEST_F(ApiSendCase, AFirstBufferOf32753BytesFillsOneClassicVerb) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  begin(peer, h);
  // A later verb holds 32768 - 4 = 32764 data bytes, so 32765 bytes need one full verb and a
  // second one with a single byte.
  const Bytes first = pattern(32753), second = pattern(32765, 3);
  kvdObjName n = nameOf("/f");
  bind(n);
  kvdObjAttr attr = attrOf(first.size() + second.size());
  attr.objCompressed = 1;  // so that the bytes travel as they are
  DataBlk b = blockOf(first);
  verb_session_test::ClientCall call([&] {
    int16_t rc = kvdSendObj(h, stBackup, nullptr, &n, &attr, &b);
    DataBlk c = blockOf(second);
    if (rc == 0) rc = kvdSendData(h, &c);
    // The library reports through numBytes how much of the block it took. Anything short of the
    // whole second buffer is turned into -1, which no later call can overwrite.
    if (rc == 0 && c.numBytes != second.size()) rc = -1;
    if (rc == 0) rc = kvdEndSendObj(h);
    // The mark is set on failure too, since readToMark on the peer's side reads until it finds it.
    markEnd();
    return static_cast<int>(rc);
  });
  std::vector<Bytes> verbs = readToMark(peer);
  EXPECT_EQ(call.result(), 0);
  ASSERT_EQ(verbs.size(), 4u);
  // The length field holds 0x8000, that is 32768, so it has to be read as unsigned.
  EXPECT_EQ(verbs[1].substr(0, 4), hex("80 00 07 A5"));
  EXPECT_EQ(verbs[1].size(), 32768u);
  EXPECT_TRUE(sameBytes(verbs[1], hex("80 00 07 A5 00") + kStreamHeader + first));
  EXPECT_TRUE(sameBytes(verbs[2], hex("80 00 07 A5") + second.substr(0, 32764)));
  EXPECT_EQ(verbs[3], hex("00 05 07 A5") + second.substr(32764));
}

// Runs each cipher and key source with both verb headers and undoes the result. Enciphered
// payloads begin with a 10-byte data header in place of the bare leading byte: six bytes that name
// the settings, then a 32-bit check value.
TEST_F(ApiSendCase, EncipheredDataStartsWithTheDataHeader) {
  struct Case {
    const char* what;
    // Bit 0x40 selects the generated key over the user's key, and bit 0x02 selects AES over DES.
    // 0xC2 is therefore AES with the generated key and 0x81 DES with the user's key.
    uint8_t settings;
    int compression;
    const char* key;
  } cases[] = {
      {"DES, the user's key", 0x81, 0, "userkey"},
      {"AES, the generated key, compressed", 0xC2, 1, "GENKEY123"},
      {"AES, the user's key", 0x82, 0, "userkey"},
      {"DES, compressed", 0x81, 1, "userkey"},
  };
  for (const Case& c : cases) {
    for (int large : {0, 1}) {
      VerbPeer peer;
      vltHandle_t h = open(peer, large);
      ASSERT_NE(h, 0u);
      // Setting a key and a cipher is not enough: the object must also match an INCLUDE.ENCRYPTION
      // pattern, otherwise it goes out in clear.
      ASSERT_EQ(options.optValidateOptionCL("/fs/dir/*", "INCLUDE.ENCRYPTION", 0, 1, kOptSrcFile), 0);
      options.compression = c.compression;
      d->encryptionChoice = c.settings;
      strcpy((c.settings & 0x40) != 0 ? d->generatedKey : d->encryptionKey, c.key);
      begin(peer, h);
      // 70000 bytes in steps of 4096 make 17 full buffers and a last one of 368, so the cipher and
      // the compressor have to carry their state over many calls and finish on an uneven one.
      const Bytes data = pattern(70000);
      kvdEndSendObjExOut_t out{};
      verb_session_test::ClientCall call([&] {
        int rc = sendWhole(h, nameOf("/f"), attrOf(data.size()), data, 4096, &out);
        markEnd();
        return rc;
      });
      std::vector<Bytes> verbs = readToMark(peer);
      ASSERT_EQ(call.result(), 0) << c.what;
      ASSERT_GE(verbs.size(), 2u) << c.what;
      const Bytes all = payloads(verbs);
      Bytes header;
      // readBack deciphers and expands the joined payloads and hands out the data header
      // separately. The comparison covers the stream header as well, since that is enciphered and
      // compressed together with the data.
      EXPECT_TRUE(sameBytes(readBack(all, c.key, &header), kStreamHeader + data)) << c.what << " large " << large;
      const Bytes start = hex(c.compression ? "80 03 02" : "80 03 00") + Bytes(1, static_cast<char>(c.settings)) + hex("22 00");
      EXPECT_EQ(header.substr(0, 6), start) << c.what;
      uint32_t check = api_send_test::be32(header, 6);
      // The check value is taken over the first ten bytes that enter the cipher. Without
      // compression these are the stream header, so the value can be computed here; with
      // compression they are compressor output, and the next test checks that value exactly.
      if (c.compression == 0) {
        EXPECT_EQ(check, Crypto::encChecksum(reinterpret_cast<const unsigned char*>(kStreamHeader.data()), 10)) << c.what;
      } else {
        EXPECT_NE(check, 0u) << c.what;
      }
      EXPECT_EQ(out.totalBytesSent.lo, data.size()) << c.what;
      EXPECT_EQ(out.objCompressed, c.compression ? 1u : 0u) << c.what;
      // The reported type combines the key source, 1 user or 2 generated, with the cipher, 4 DES
      // or 8 AES. 0x81 gives 5, 0x82 gives 9 and 0xC2 gives 10.
      EXPECT_EQ(out.encryptionType, ((c.settings & 0x40) ? 2 : 1) | ((c.settings & 2) ? 8 : 4)) << c.what;
      EXPECT_NE(verbs[0].find(Bytes(1, static_cast<char>(c.compression ? 0xA0 : 0x80))), std::string::npos);
      // The options belong to the fixture and outlive the pass, so without the reset the patterns
      // of one pass would still apply in the next.
      options.inclExcl->ResetIncludeExcludeList();
    }
  }
}

// Pins the order of the steps: compress, take the check value, encipher. The payload is therefore
// undone in reverse, deciphering what follows the clear 10-byte header before expanding it.
TEST_F(ApiSendCase, TheCompressedCheckValueIsOverTheCompressorsFirstTenBytes) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(options.optValidateOptionCL("/fs/dir/*", "INCLUDE.ENCRYPTION", 0, 1, kOptSrcFile), 0);
  options.compression = 1;
  d->encryptionChoice = 0xC2;
  strcpy(d->generatedKey, "GENKEY123");
  begin(peer, h);
  const Bytes data = pattern(5000);
  kvdEndSendObjExOut_t out{};
  ASSERT_EQ(sendWhole(h, nameOf("/f"), attrOf(data.size()), data, data.size(), &out), 0);
  const Bytes all = payloads(sent(peer));
  ASSERT_GT(all.size(), 10u);
  const Bytes compressed = api_send_test::decipher(CRYPTO_AES128, "GENKEY123", all.substr(10));
  EXPECT_EQ(all.substr(0, 6), hex("80 03 02 C2 22 00"));
  // The check value sits in bytes 6 to 9, after the six bytes compared above, and must match the
  // deciphered but still compressed data. Taking it from the plain data or from the enciphered
  // bytes would fail here.
  EXPECT_EQ(api_send_test::be32(all, 6),
            Crypto::encChecksum(reinterpret_cast<const unsigned char*>(compressed.data()), 10));
  EXPECT_TRUE(sameBytes(api_send_test::expand(compressed), kStreamHeader + data));
}

// ---- send rules ----

TEST_F(ApiSendCase, TheSendRulesDecideCompressionAndEncryption) {
  struct Case {
    const char* what;
    uint64_t size;
    // The server's setting comes first: 1 forces compression, 2 forbids it, and 3 leaves the
    // choice to the client. Under 3, a backup's override of 1 or 2 beats the option and 0 follows
    // it, while an archive looks at the option alone.
    int option;          // COMPRESSION
    uint8_t server;      // SignOnResp's setting
    uint32_t override_;  // the version-3 override
    uint8_t type;
    uint32_t sendType;
    bool compressed;
  } cases[] = {
      {"2,038 bytes never", 2038, 1, 3, 0, 1, stBackup, false},
      {"2,039 bytes compressed", 2039, 1, 3, 0, 1, stBackup, true},
      {"COMPRESSION no", 2039, 0, 3, 0, 1, stBackup, false},
      {"the server always", 2039, 0, 1, 0, 1, stBackup, true},
      {"the server never", 2039, 1, 2, 0, 1, stBackup, false},
      {"override yes", 2039, 0, 3, 1, 1, stBackup, true},
      {"override no", 2039, 1, 3, 2, 1, stBackup, false},
      {"archive ignores the override", 2039, 0, 3, 1, 1, stArchive, false},
      {"archive follows the option", 2039, 1, 3, 0, 1, stArchive, true},
      {"a large high word", (1ull << 32), 1, 3, 0, 6, stBackup, true},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = open(peer);
    ASSERT_NE(h, 0u);
    options.compression = c.option;
    // The setting has to be in the session before the object is sent, because kvdSendObj fixes the
    // compression choice and writes it into the insert.
    serverSettings(d->sess, c.server, 10);
    begin(peer, h);
    kvdObjName n = nameOf("/f", c.type);
    bind(n);
    // The rule goes by the declared size, not by the 3000 bytes really sent. That is how the 2^32
    // case can run: its low word is 0, so a test of the low word alone would wrongly see an object
    // below 2,039 bytes.
    kvdObjAttr attr = attrOf(c.size);
    attr.compressOverride = c.override_;
    kvdArchiveSendBuf arch{1, "d"};
    const Bytes data = pattern(3000);
    DataBlk b = blockOf(data);
    ASSERT_EQ(kvdSendObj(h, static_cast<kvdSendType>(c.sendType), &arch, &n, &attr, &b), 0) << c.what;
    ASSERT_EQ(kvdEndSendObj(h), 0) << c.what;
    std::vector<Bytes> verbs = sent(peer);
    ASSERT_GE(verbs.size(), 2u) << c.what;
    // None of these objects carries caller information, so byte 4 of the header is 00 and the five
    // bytes serve to find it within the insert.
    const Bytes info = hex("08 09 16 00 00");
    const size_t at = verbs[0].find(info);
    ASSERT_NE(at, std::string::npos) << c.what;
    // The choice shows in two places that must agree: flag 0x20 at byte 18 of the header and the
    // first payload byte, 2 for compressed and 0 for plain.
    EXPECT_EQ(static_cast<uint8_t>(verbs[0][at + 18]), c.compressed ? 0x20 : 0) << c.what;
    EXPECT_EQ(static_cast<uint8_t>(payloads(verbs)[0]), c.compressed ? 2 : 0) << c.what;
    EXPECT_TRUE(sameBytes(readBack(payloads(verbs), ""), kStreamHeader + data)) << c.what;
  }
}

// The include-exclude patterns decide per object. Only the insert is needed, since the flags are
// settled before any data arrives, and the declared 5000 bytes are above the size limit so that
// size never explains a missing compression flag.
TEST_F(ApiSendCase, TheIncludeExcludeListChoosesEncryptionAndCompression) {
  struct Case {
    const char* what;
    const char* statement;
    const char* pattern;
    uint8_t type;
    uint32_t sendType;
    bool imageTest;
    uint8_t flags;  // byte 18 of the object information
  } cases[] = {
      {"a file included", "INCLUDE.ENCRYPTION", "/fs/dir/*", 1, stBackup, false, 0x80},
      {"a directory included", "INCLUDE.ENCRYPTION", "/fs/dir/*", 2, stBackup, false, 0x80},
      {"not included", "INCLUDE.ENCRYPTION", "/other/*", 1, stBackup, false, 0x00},
      {"an image object", "INCLUDE.ENCRYPTION", "/fs/dir/*", 6, stBackup, false, 0x00},
      {"an image object under the test switch", "INCLUDE.ENCRYPTION", "/fs/dir/*", 6, stBackup, true, 0x80},
      {"an archived directory", "INCLUDE.ENCRYPTION", "/fs/dir/*", 2, stArchive, false, 0x80},
      {"excluded from compression", "EXCLUDE.COMPRESSION", "/fs/dir/*", 1, stBackup, false, 0x00},
      {"compression elsewhere", "EXCLUDE.COMPRESSION", "/other/*", 1, stBackup, false, 0x20},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = open(peer);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(options.optValidateOptionCL(c.pattern, c.statement, 0, 1, kOptSrcFile), 0) << c.what;
    const bool encryptionCase = strcmp(c.statement, "INCLUDE.ENCRYPTION") == 0;
    // Encryption cases run without compression and the others with it, so byte 18 can only show
    // the flag the case is about. The cipher set below stays without effect in the compression
    // cases, as no INCLUDE.ENCRYPTION pattern is present.
    options.compression = encryptionCase ? 0 : 1;
    options.encryptKey = c.imageTest ? 2 : 0;
    // Type 6 objects stay in clear despite a matching pattern unless this switch and encryptKey 2
    // are set, as the two image cases show. Both are put back at the end of the pass, because the
    // switch is global and would change other tests.
    TEST_ENABLEIMAGEENCRYPT.on = c.imageTest ? 1 : 0;
    d->encryptionChoice = 0x81;
    strcpy(d->encryptionKey, "k");
    begin(peer, h);
    kvdObjName n = nameOf("/f", c.type);
    bind(n);
    kvdObjAttr attr = attrOf(5000);
    kvdArchiveSendBuf arch{1, "d"};
    EXPECT_EQ(kvdSendObj(h, static_cast<kvdSendType>(c.sendType), &arch, &n, &attr, nullptr), 0) << c.what;
    std::vector<Bytes> verbs = sent(peer);
    ASSERT_EQ(verbs.size(), 1u) << c.what;
    const size_t at = verbs[0].find(hex("08 09 16 00 00"));
    ASSERT_NE(at, std::string::npos) << c.what;
    EXPECT_EQ(static_cast<uint8_t>(verbs[0][at + 18]), c.flags) << c.what;
    TEST_ENABLEIMAGEENCRYPT.on = 0;
    options.encryptKey = 0;
    options.inclExcl->ResetIncludeExcludeList();
  }
}

// A declared size of 0 overrules everything else: compression and encryption are both switched on
// and would apply, yet the header flags stay 00 and the end reports neither.
TEST_F(ApiSendCase, AnObjectWithoutDataSendsNoDataVerb) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(options.optValidateOptionCL("/fs/dir/*", "INCLUDE.ENCRYPTION", 0, 1, kOptSrcFile), 0);
  options.compression = 1;
  d->encryptionChoice = 0x81;
  strcpy(d->encryptionKey, "k");
  begin(peer, h);
  kvdObjName n = nameOf("/f");
  bind(n);
  kvdObjAttr attr = attrOf(0);
  const Bytes data = pattern(100);
  DataBlk b = blockOf(data);
  ASSERT_EQ(kvdSendObj(h, stBackup, nullptr, &n, &attr, &b), 0);
  // The block offered 100 bytes, and the call succeeds but sets the count to 0 to tell the caller
  // that none were taken.
  EXPECT_EQ(b.numBytes, 0u);
  // Further data is refused with 2107, but the object stays open, so the end call below still
  // succeeds and the insert stands.
  EXPECT_EQ(kvdSendData(h, &b), 2107);
  kvdEndSendObjExIn_t in{1, h};
  kvdEndSendObjExOut_t out{};
  out.stVersion = 2;
  EXPECT_EQ(kvdEndSendObjEx(&in, &out), 0);
  EXPECT_EQ(out.objCompressed, 0u);
  EXPECT_EQ(out.encryptionType, 0);
  EXPECT_EQ(out.totalBytesSent.lo, 0u);
  std::vector<Bytes> verbs = sent(peer);
  ASSERT_EQ(verbs.size(), 1u) << "the insert alone";
  EXPECT_NE(verbs[0].find(hex("08 09 16 00 00 0C FF 02 00000000 00000000 0001 00 00 22 00")), std::string::npos);
}

// noise() supplies data that does not shrink. The object then fails with 155 unless growth is
// allowed; an override of 1 or 2 decides that in place of COMPRESSALWAYS, and 0 leaves it to the
// option.
TEST_F(ApiSendCase, DataThatGrowsUnderCompressionFailsUnlessCompressAlways) {
  struct Case {
    const char* what;
    size_t size, step;
    int always;
    uint32_t override_;
    int16_t rc;
    // Tells whether payload reached the peer. With 3000 bytes the growth is noticed before the
    // first data verb, with 300000 only after some have gone out, so a caller can see 155 after a
    // partial send.
    bool anyData;
  } cases[] = {
      {"before anything is sent", 3000, 3000, 0, 0, 155, false},
      {"COMPRESSALWAYS yes", 3000, 3000, 1, 0, 0, true},
      {"the override goes on", 3000, 3000, 0, 1, 0, true},
      {"the override fails", 3000, 3000, 1, 2, 155, false},
      {"after verbs went out", 300000, 300000, 0, 0, 155, true},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = open(peer);
    ASSERT_NE(h, 0u);
    options.compression = 1;
    options.compressAlways = c.always;
    begin(peer, h);
    const Bytes data = noise(c.size);
    kvdObjAttr attr = attrOf(c.size);
    attr.compressAlwaysOverride = c.override_;
    kvdEndSendObjExOut_t out{};
    int16_t rc = 0;
    verb_session_test::ClientCall call([&] {
      // The send's result is kept apart from the call's own, since 155 is an expected outcome here
      // and must not look like a failure of the helper.
      rc = sendWhole(h, nameOf("/f"), attr, data, c.step, &out);
      return markEnd();
    });
    std::vector<Bytes> verbs = readToMark(peer);
    EXPECT_EQ(call.result(), 0);
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(payloads(verbs).empty(), !c.anyData) << c.what;
    if (c.rc == 0) {
      EXPECT_TRUE(sameBytes(readBack(payloads(verbs), ""), kStreamHeader + data)) << c.what;
    }
    // After a failure the object may still be open, and the transaction is then ended with an
    // abort vote, 2. The server's answer, vote 2 with reason 3, is queued first because kvdEndTxn
    // waits for it on this same thread.
    if (rc != 0 && d->state == stInSendObject) {
      uint16_t reason = 0;
      ASSERT_TRUE(peer.sendBytes(shortVerb(0x13, Bytes("\x02\x03", 2))));
      EXPECT_EQ(kvdEndTxn(h, 2, &reason), 2302) << c.what;
      peer.readVerb();
    }
  }
}

// Reads a file whole and unconverted. One that cannot be opened yields an empty string, so a
// missing file shows up as a mismatch against the sent payload.
Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// With the test switch on, the library copies each object's payload to a file named after the low
// level, beside the error log. Object names must not steer that file out of the directory, neither
// through ".." nor through a link already in place.
TEST_F(ApiSendCase, TheTestDataFileStaysInTheLogDirectory) {
  core_test::TempDir logs;
  const std::string outside = logs.path() + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  const std::string dir = logs.path() + "/log";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  snprintf(options.errorLogName, sizeof options.errorLogName, "%s/wqierror.log", dir.c_str());
  // A link where a file would go is not followed.
  ASSERT_EQ(symlink((outside + "/taken").c_str(), (dir + "/linked.SEND").c_str()), 0);
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  begin(peer, h);
  TEST_APIDATAFILE.on = 1;
  struct Case {
    const char* ll;
    const char* file;  // null: none
  } cases[] = {{"/plain", "plain.SEND"}, {"/..", nullptr}, {"/linked", nullptr}};
  for (const Case& c : cases) {
    kvdEndSendObjExOut_t out{};
    // All three sends must succeed, including the two that get no file: trouble with the copy does
    // not fail the object.
    ASSERT_EQ(sendWhole(h, nameOf(c.ll), attrOf(300), pattern(300), 100, &out), 0) << c.ll;
    std::vector<Bytes> verbs = sent(peer);
    if (c.file != nullptr) {
      // The file holds the payload without verb headers, so it includes the leading byte and the
      // stream header as well as the caller's 300 bytes.
      EXPECT_TRUE(sameBytes(fileBytes(dir + "/" + c.file), payloads(verbs))) << c.ll;
      struct stat st {};
      ASSERT_EQ(stat((dir + "/" + c.file).c_str(), &st), 0);
      // The copy contains user data, so only its owner may read or write it.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  TEST_APIDATAFILE.on = 0;
  EXPECT_FALSE(std::filesystem::exists(outside + "/taken"));
  // These are the names a low level of "/.." could produce one level above the log directory.
  EXPECT_FALSE(std::filesystem::exists(logs.path() + "/.SEND"));
  EXPECT_FALSE(std::filesystem::exists(logs.path() + "/...SEND"));
}

// ---- checks ----

TEST_F(ApiSendCase, TheChecksComeInTheirOrder) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  begin(peer, h);
  struct Case {
    const char* what;
    // Each case starts from a valid set of arguments and spoils one thing, so the code returned
    // belongs to that one check. A null function means that the case works by passing a null name
    // or null attributes instead.
    std::function<void(kvdObjName*, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t*)> change;
    bool noName, noAttr;
    int16_t rc;
  };
  const Case cases[] = {
      {"no name", nullptr, true, false, 2000},
      {"file space unterminated", [](kvdObjName* n, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t*) { memset(n->fs, 'a', sizeof n->fs); n->fs[0] = '/'; }, false, false, 2104},
      {"wildcard in the file space", [](kvdObjName* n, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t*) { strcpy(n->fs, "/f*"); }, false, false, 2050},
      {"high level unterminated", [](kvdObjName* n, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t*) { memset(n->hl, 'a', sizeof n->hl); n->hl[0] = '/'; }, false, false, 2102},
      {"wildcard in the high level", [](kvdObjName* n, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t*) { strcpy(n->hl, "/d?r"); }, false, false, 2050},
      {"low level unterminated", [](kvdObjName* n, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t*) { memset(n->ll, 'a', sizeof n->ll); n->ll[0] = '/'; }, false, false, 2105},
      {"low level without delimiter", [](kvdObjName* n, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t*) { strcpy(n->ll, "f"); }, false, false, 2018},
      {"wildcard in the low level", [](kvdObjName* n, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t*) { strcpy(n->ll, "/f*"); }, false, false, 2050},
      {"no attributes", nullptr, false, true, 2004},
      {"attribute version 1", [](kvdObjName*, kvdObjAttr* a, kvdArchiveSendBuf*, uint32_t*) { a->stVersion = 1; }, false, false, 2065},
      {"attribute version 4", [](kvdObjName*, kvdObjAttr* a, kvdArchiveSendBuf*, uint32_t*) { a->stVersion = 4; }, false, false, 2065},
      {"objInfoLength 256", [](kvdObjName*, kvdObjAttr* a, kvdArchiveSendBuf*, uint32_t*) { a->objInfoLength = 256; }, false, false, 2101},
      {"backup of type 3", [](kvdObjName* n, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t*) { n->objType = 3; }, false, false, 2010},
      {"archive of type 6", [](kvdObjName* n, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t* s) { n->objType = 6; *s = stArchive; }, false, false, 2010},
      {"description of 256", [](kvdObjName*, kvdObjAttr*, kvdArchiveSendBuf* b, uint32_t* s) { static const std::string l(256, 'd'); b->descr = l.c_str(); *s = stArchive; }, false, false, 2100},
      {"send type 4", [](kvdObjName*, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t* s) { *s = 4; }, false, false, 2022},
      {"an override of 31 characters", [](kvdObjName*, kvdObjAttr* a, kvdArchiveSendBuf*, uint32_t*) { a->mcNameP = "ABCDEFGHIJKLMNOPQRSTUVWXYZ12345"; }, false, false, 2025},
      {"an unknown override", [](kvdObjName*, kvdObjAttr* a, kvdArchiveSendBuf*, uint32_t*) { a->mcNameP = "NOSUCH"; }, false, false, 2025},
      {"a name not bound", [](kvdObjName* n, kvdObjAttr*, kvdArchiveSendBuf*, uint32_t*) { strcpy(n->ll, "/other"); }, false, false, 2301},
      {"another owner", [](kvdObjName*, kvdObjAttr* a, kvdArchiveSendBuf*, uint32_t*) { strcpy(a->owner, "MALLORY"); }, false, false, 2019},
      {"an archive buffer of version 2", [](kvdObjName*, kvdObjAttr*, kvdArchiveSendBuf* b, uint32_t* s) { b->stVersion = 2; *s = stArchive; }, false, false, 2065},
  };
  // The "another owner" case depends on this: MALLORY is refused with 2019 because it differs from
  // the owner held in the session.
  d->sess->sessSetString(8, "OWNER1");
  for (const Case& c : cases) {
    kvdObjName n = nameOf("/f");
    bind(n);
    kvdObjAttr attr = attrOf(10);
    kvdArchiveSendBuf arch{1, "descr"};
    uint32_t sendType = stBackup;
    if (c.change) c.change(&n, &attr, &arch, &sendType);
    // The altered name is normally bound too, so that the refusal comes from the spoiled field and
    // not from 2301 for an unbound name. In "a name not bound" the binding must stay on /f while
    // the call asks for /other.
    if (c.what == std::string("a name not bound") || c.what == std::string("another owner") ||
        c.what == std::string("an archive buffer of version 2") || c.what == std::string("an unknown override"))
      bind(nameOf("/f"));
    else
      bind(n);
    EXPECT_EQ(kvdSendObj(h, static_cast<kvdSendType>(sendType), &arch, c.noName ? nullptr : &n,
                         c.noAttr ? nullptr : &attr, nullptr),
              c.rc)
        << c.what;
    // A refusal leaves the transaction as it was, which is also what lets the next case run on the
    // same handle.
    EXPECT_EQ(d->state, stInTxnBound) << c.what;
  }
  // An unregistered file space, and kvdSendObj while an object is open.
  kvdObjName other = nameOf("/f");
  strcpy(other.fs, "/unknown");
  // Binding the unknown file space first makes sure that 2061, and not 2301, is the answer.
  bind(other);
  kvdObjAttr attr = attrOf(10);
  EXPECT_EQ(kvdSendObj(h, stBackup, nullptr, &other, &attr, nullptr), 2061);
  kvdObjName n = nameOf("/f");
  bind(n);
  ASSERT_EQ(kvdSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 0);
  EXPECT_EQ(kvdSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 2041);
  EXPECT_TRUE(sent(peer).size() == 1u) << "only the last insert";
}

// The caller's stVersion tells how much of the record exists. Reading the fields of a longer
// version from a version-2 record would pick up whatever lies behind it in the caller's memory.
TEST_F(ApiSendCase, AVersionTwoRecordIsReadToItsEnd) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  options.compression = 0;
  begin(peer, h);
  kvdObjName n = nameOf("/f");
  bind(n);
  // A version-2 record ends before the override fields: what follows it is
  // not the caller's (here: a request to compress).
  auto* block = static_cast<char*>(malloc(sizeof(kvdObjAttr)));
  memset(block, 0, sizeof(kvdObjAttr));
  kvdObjAttr v2 = attrOf(3000, 2);
  // Only the classic part is copied in, and a 1 is then planted where compressOverride would be.
  // With the option off and 3000 bytes declared, honouring that 1 would compress the object, so a
  // compressType of 0 proves it was not read.
  memcpy(block, &v2, VLTAPI_CLASSIC_ATTR_SIZE);
  uint32_t one = 1;
  memcpy(block + offsetof(kvdObjAttr, compressOverride), &one, sizeof one);
  const Bytes data = pattern(3000);
  DataBlk b = blockOf(data);
  ASSERT_EQ(kvdSendObj(h, stBackup, nullptr, &n, reinterpret_cast<kvdObjAttr*>(block), &b), 0);
  // The send state exists only while the object is open, so these two checks have to come before
  // kvdEndSendObj.
  EXPECT_EQ(d->sendState->attr.compressOverride, 0u);
  EXPECT_EQ(d->sendState->compressType, 0);
  ASSERT_EQ(kvdEndSendObj(h), 0);
  free(block);
  // The classic record is 104 bytes: it is never read past.
  void* classic = malloc(sizeof(vltObjAttr));
  vltObjAttr ca{};
  ca.stVersion = 2;
  ca.sizeEstimate = {0, 10};
  memcpy(classic, &ca, sizeof ca);
  S_vltObjName cn{};
  strcpy(cn.fs, "/fs");
  strcpy(cn.hl, "/dir");
  strcpy(cn.ll, "/g");
  cn.objType = 1;
  bind(nameOf("/g"));
  EXPECT_EQ(vltSendObj(h, stBackup, nullptr, &cn, static_cast<vltObjAttr*>(classic), nullptr), 0);
  free(classic);
  EXPECT_EQ(vltEndSendObj(h), 0);
}

// Acting for another node rules out a transaction. The first call fails with 36 with no answer
// queued, so it must be decided without waiting for the server; the second needs the queued reply.
TEST_F(ApiSendCase, FromNodeRefusesATransaction) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  apiSetFromValues(&options, "OTHER", nullptr);
  EXPECT_EQ(kvdBeginTxn(h), 36);
  // The first values are dropped before new ones are set, so that OTHER cannot affect the second
  // begin.
  apiForgetFromValues(&options);
  apiSetFromValues(&options, "alpha", nullptr);
  ASSERT_TRUE(peer.sendBytes(hex("00 04 18 A5")));
  EXPECT_EQ(kvdBeginTxn(h), 0) << "the own node, in another case";
  EXPECT_EQ(d->state, stInTxn);
}

// LoadTocResp: version 1, the token, status, abort reason, percent, delay.
Bytes loadTocResp(uint32_t token, uint8_t status, uint16_t delay) {
  Bytes body = hex("0001");
  for (int shift : {24, 16, 8, 0}) body += static_cast<char>((token >> shift) & 0xFF);
  body += static_cast<char>(status);
  body += hex("0000 32");
  body += static_cast<char>(delay >> 8);
  body += static_cast<char>(delay & 0xFF);
  // The fields built above take 2 + 4 + 1 + 3 + 2 = 12 bytes. With the 12-byte extended header and
  // 32 zero bytes the verb reaches its full 56.
  return verb_test::extendedVerb(0x22300, body + Bytes(56 - 12 - body.size(), '\0'));
}

// When the server has the bits set below, kvdBeginTxn first asks for an unload and, while the
// status is 1, asks for the state until it is 2. Status 3 ends the begin with 244.
TEST_F(ApiSendCase, ABeginUnloadsTheTablesOfContentsFirst) {
  struct Case {
    const char* what;
    std::vector<Bytes> answers;
    int16_t rc;
    size_t requests;
  } cases[] = {
      {"complete at once", {loadTocResp(5, 2, 0)}, 0, 1},
      // A delay of 0 is waited as the least, one second.
      {"running, then complete", {loadTocResp(5, 1, 0), loadTocResp(5, 2, 0)}, 0, 2},
      {"an error", {loadTocResp(5, 3, 0)}, 244, 1},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = open(peer);
    ASSERT_NE(h, 0u);
    verb_session_test::setServerBits(d->sess, {36, 37});
    // All answers are queued before the call, in the order they will be read, because kvdBeginTxn
    // blocks this thread until it has them.
    ASSERT_TRUE(peer.sendBytes(hex("00 04 18 A5")));
    // Each load call checks the session again.
    for (const Bytes& a : c.answers) ASSERT_TRUE(peer.sendBytes(hex("00 04 18 A5") + a));
    EXPECT_EQ(kvdBeginTxn(h), c.rc) << c.what;
    std::vector<Bytes> verbs = sent(peer);
    std::vector<uint8_t> actions;
    // An extended verb has its code as a 32-bit value at offset 4 and here the action at offset
    // 14. The length test keeps the short session verbs out and both reads within the string.
    for (const Bytes& v : verbs)
      if (v.size() > 14 && api_send_test::be32(v, 4) == 0x22200) actions.push_back(static_cast<uint8_t>(v[14]));
    ASSERT_EQ(actions.size(), c.requests) << c.what;
    EXPECT_EQ(actions[0], 6) << c.what << ": the unload";
    if (actions.size() > 1) {
      EXPECT_EQ(actions[1], 2) << c.what << ": then the state";
    }
    // An unload that fails leaves the handle signed on with no transaction open, so the caller may
    // simply begin again.
    EXPECT_EQ(d->state, c.rc == 0 ? stInTxn : stSignedOn) << c.what;
  }
}

// ---- the ends ----

TEST_F(ApiSendCase, TheEndsTakeTheirOverheadOff) {
  struct Case {
    const char* what;
    // With 0 nothing is enciphered, even though the pattern set below covers the object in every
    // case.
    uint8_t settings;
    int compression;
    uint8_t encryptionType;
  } cases[] = {
      {"plain", 0, 0, 0},
      {"compressed", 0, 1, 0},
      {"DES, user key", 0x81, 0, 1 | 4},
      {"AES, generated key, compressed", 0xC2, 1, 2 | 8},
  };
  for (const Case& c : cases) {
    VerbPeer peer;
    vltHandle_t h = open(peer);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(options.optValidateOptionCL("/fs/dir/*", "INCLUDE.ENCRYPTION", 0, 1, kOptSrcFile), 0);
    options.compression = c.compression;
    // So few bytes may not shrink, and without this the compressed cases could end with 155
    // instead of reaching their totals.
    options.compressAlways = 1;
    d->encryptionChoice = c.settings;
    strcpy(d->encryptionKey, "key");
    strcpy(d->generatedKey, "key");
    begin(peer, h);
    kvdEndSendObjExOut_t out{};
    // 300 bytes of an object declared large enough to be compressed.
    kvdObjAttr attr = attrOf(5000);
    ASSERT_EQ(sendWhole(h, nameOf("/f"), attr, pattern(300), 300, &out), 0) << c.what;
    EXPECT_EQ(out.totalBytesSent.hi, 0u) << c.what;
    // The total is the caller's 300 bytes whatever was put in front or changed: the leading byte
    // or the data header, the stream header, and any gain or loss from compression.
    EXPECT_EQ(out.totalBytesSent.lo, 300u) << c.what;
    EXPECT_EQ(out.objCompressed, c.compression ? 1u : 0u) << c.what;
    EXPECT_EQ(out.encryptionType, c.encryptionType) << c.what;
    // The end releases the send state and steps back to the bound state, so the next object can
    // follow in the same transaction; the count of 1 is kept in the transaction.
    EXPECT_EQ(d->sendState, nullptr);
    EXPECT_EQ(d->state, stInTxnBound);
    EXPECT_EQ(txnOf(d)->objCount, 1u);
    options.inclExcl->ResetIncludeExcludeList();
  }
}

TEST_F(ApiSendCase, TheEndOfATransactionTakesTheServersVote) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  begin(peer, h);
  // The starting value differs from any reason sent below, so 17 can only come from the server's
  // answer.
  uint16_t reason = 99;
  // Vote 3 is neither commit nor abort and is refused locally, with no answer queued. The
  // transaction survives, so the caller can still end it properly.
  EXPECT_EQ(kvdEndTxn(h, 3, &reason), 2011);
  EXPECT_EQ(d->state, stInTxn) << "the transaction stays open";
  EXPECT_NE(d->txnBlock, nullptr);
  // The server votes abort with reason 17 on a commit.
  ASSERT_TRUE(peer.sendBytes(shortVerb(0x13, hex("02 11"))));
  // A commit the server turns down is reported as 2302 with the server's reason, 0x11 = 17. The
  // transaction is over all the same: its block is gone and the handle is back to signed on.
  EXPECT_EQ(kvdEndTxn(h, 1, &reason), 2302);
  EXPECT_EQ(reason, 17);
  EXPECT_EQ(peer.readVerb(), hex("00 06 13 A5 01 00"));
  EXPECT_EQ(d->state, stSignedOn);
  EXPECT_EQ(d->txnBlock, nullptr);
  begin(peer, h);
  ASSERT_TRUE(peer.sendBytes(shortVerb(0x13, hex("01 00"))));
  kvdEndTxnExIn_t in{1, h, 1};
  kvdEndTxnExOut_t out{};
  out.stVersion = 1;
  EXPECT_EQ(kvdEndTxnEx(&in, &out), 0);
  EXPECT_EQ(out.reason, 0);
  EXPECT_EQ(peer.readVerb(), hex("00 06 13 A5 01 00")) << "EndTxn: no group leader went out";
  // After a group leader the enhanced end carries the leader's id back.
  verb_session_test::setServerBits(d->sess, {23});
  begin(peer, h);
  // Set by hand in place of sending a group leader. The preceding end, with neither this flag nor
  // bit 23, went out as the plain verb 0x13.
  txnOf(d)->groupLeaderSent = 1;
  // The last filled fields are the leader's object id as two words, 1 and 2, which must arrive in
  // groupLeaderObjId.
  ASSERT_TRUE(peer.sendBytes(shortVerb(0x3C, hex("01 0000 00 0000 0000 0001 00000001 00000002 000000000000"))));
  out.stVersion = 1;
  EXPECT_EQ(kvdEndTxnEx(&in, &out), 0);
  EXPECT_EQ(out.groupLeaderObjId.hi, 1u);
  EXPECT_EQ(out.groupLeaderObjId.lo, 2u);
  EXPECT_EQ(static_cast<uint8_t>(peer.readVerb()[2]), 0x3C) << "EndTxnEnhanced";
}

// ---- deletes ----

TEST_F(ApiSendCase, DeletesChooseTheirVerbAndCount) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  begin(peer, h);
  kvdDelInfo info{};
  info.archInfo.stVersion = 1;
  // The dtBackupID calls below use the same structure, and the id and the version set here through
  // archInfo are what they read.
  info.archInfo.objId = {1, 2};
  // Without capability 18 an archive copy goes by ArchDel.
  EXPECT_EQ(kvdDeleteObj(h, dtArchive, info), 0);
  verb_session_test::setServerBits(d->sess, {15, 18});
  EXPECT_EQ(kvdDeleteObj(h, dtArchive, info), 0);
  EXPECT_EQ(kvdDeleteObj(h, dtBackupID, info), 0);
  std::vector<Bytes> verbs = sent(peer);
  ASSERT_EQ(verbs.size(), 3u);
  // The plain verb is 4 + 8 = 12 bytes, header and object id. The other form is 0x1E = 30 bytes
  // and puts a kind before the id, 0A for an archive copy and 0B for a backup id; only its first
  // 14 bytes are compared.
  EXPECT_EQ(verbs[0], hex("00 0C 88 A5 00000001 00000002"));
  EXPECT_EQ(verbs[1].substr(0, 14), hex("00 1E 9A A5 00 0A 00000001 00000002"));
  EXPECT_EQ(verbs[2].substr(0, 14), hex("00 1E 9A A5 00 0B 00000001 00000002"));
  EXPECT_EQ(txnOf(d)->objCount, 3u);
  kvdObjName n = nameOf("/f");
  kvdDelInfo byName{};
  byName.backInfo.stVersion = 1;
  byName.backInfo.objName = &n;
  // A delete by name needs a copy group: 0 is refused with 2081. It is then set to 2 so that the
  // next refusal can only come from the unknown file space.
  byName.backInfo.copyGroup = 0;
  EXPECT_EQ(kvdDeleteObj(h, dtBackup, byName), 2081);
  byName.backInfo.copyGroup = 2;
  strcpy(n.fs, "/unknown");
  EXPECT_EQ(kvdDeleteObj(h, dtBackup, byName), 2061);
  EXPECT_EQ(kvdDeleteObj(h, static_cast<kvdDelType>(3), info), 2023);
  info.archInfo.stVersion = 2;
  EXPECT_EQ(kvdDeleteObj(h, dtArchive, info), 2065);
  EXPECT_EQ(kvdDeleteObj(h, dtBackupID, info), 2065);
  // Each refusal came before anything was sent and before the count was raised, so a failed delete
  // uses up no room in the transaction.
  EXPECT_TRUE(sent(peer).empty()) << "nothing sent for a refusal";
  EXPECT_EQ(txnOf(d)->objCount, 3u) << "refusals do not count";
  strcpy(n.fs, "/fs");
  EXPECT_EQ(kvdDeleteObj(h, dtBackup, byName), 0);
  verbs = sent(peer);
  ASSERT_EQ(verbs.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(verbs[0][2]), 140) << "BackDel";
  // The classic structure is used with no version filled in, and the classic entry point must
  // accept it, while an unknown delete type still gives 2023.
  vltDelInfo classic{};
  classic.archInfo.objId = {0, 9};
  EXPECT_EQ(vltDeleteObj(h, dtBackupID, classic), 0);
  EXPECT_EQ(vltDeleteObj(h, static_cast<kvdDelType>(7), classic), 2023);
  EXPECT_EQ(sent(peer).size(), 1u);
}

// With a limit of 3, the type-13 object takes two places and the next object the third, so one
// more is refused with 2070 even though it has no data.
TEST_F(ApiSendCase, TheTransactionLimitCountsObjectsAndDestinations) {
  VerbPeer peer;
  vltHandle_t h = open(peer);
  ASSERT_NE(h, 0u);
  serverSettings(d->sess, 3, 3);
  begin(peer, h);
  kvdEndSendObjExOut_t out{};
  // A type-13 object counts twice.
  ASSERT_EQ(sendWhole(h, nameOf("/a", 13), attrOf(0), "", 1, &out), 0);
  EXPECT_EQ(txnOf(d)->objCount, 2u);
  // One with data, then one with data for another destination.
  ASSERT_EQ(sendWhole(h, nameOf("/b"), attrOf(10), "0123456789", 10, &out), 0);
  EXPECT_EQ(txnOf(d)->objCount, 3u);
  kvdObjName n = nameOf("/c");
  bind(n);
  kvdObjAttr attr = attrOf(0);
  EXPECT_EQ(kvdSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 2070);
  // Takes the inserts and data verbs off the connection, so that the readVerb after kvdEndTxn gets
  // the end verb and not an older one.
  sent(peer);
  // A new transaction: a data object for DISK, then one for TAPE.
  ASSERT_TRUE(peer.sendBytes(shortVerb(0x13, hex("01 00"))));
  ASSERT_EQ(kvdEndTxn(h, 1, nullptr), 0);
  peer.readVerb();
  begin(peer, h);
  ASSERT_EQ(sendWhole(h, nameOf("/d"), attrOf(10), "0123456789", 10, &out), 0);
  bind(n, "TAPE");
  attr = attrOf(10);
  // Only one object is counted so far, well below 3, so this 2070 comes from the destination: data
  // for TAPE cannot join a transaction that already holds data for DISK.
  EXPECT_EQ(kvdSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 2070);
  attr = attrOf(0);
  // The refusal left the name bound and the transaction usable, so the same object can be sent
  // again at once without a new bind.
  EXPECT_EQ(kvdSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 0) << "no data: any destination";
}

}  // namespace
