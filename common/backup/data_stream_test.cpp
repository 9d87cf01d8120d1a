// The data step of one object, captured on a session over a wire in memory:
// the data header and verb framing laid out from their tables, the verb size
// bounds at several DISKBUFFSIZE settings with and without large verbs, the
// LZW and cipher streams read back to exactly the object's stream, marker
// verbs around the metadata part, compression that grows, and files that
// change while they are sent.
#include "common/backup/data_stream.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/backup/confirm_settings.h"
#include "common/backup/send_marker_state.h"
#include "common/core/timers.h"
#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/core/lzw.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_spec.h"
#include "common/files/object_stream.h"
#include "common/messages/log_test_support.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/platform/file_systems.h"
#include "common/platform/platform_constants.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Replaces the file system query through files::setStatFsCall, so each path reports ext4 whatever
// the temporary directory really lies on and the outcome does not depend on the host's mounts.
int ext4Answer(fileSpec_t*, fioStatFSInfo* info) {
  info->fsBasicType = platform::kFsCodeExt4;
  return 0;
}

// total counts the verb's own header, so payload.size() is total less 4 for a classic verb and
// total less 12 for an extended one. type holds either the one-byte classic code (7 data, 9
// Confirm) or the 32-bit extended code (0x100 data, 0x400 marker).
struct Verb {
  uint32_t type;
  uint32_t total;
  Bytes payload;
};

// The verbs the session wrote, split by their headers.
std::vector<Verb> sentVerbs() {
  // This is a reference to everything written since the output was last cleared, so a caller has
  // to clear it before the send it wants to look at; send() does that itself.
  const auto& out = session_test::wire().output;
  std::vector<Verb> verbs;
  size_t at = 0;
  // Four bytes are the shortest header. A shorter tail ends the loop and is then caught by the
  // comparison of at with out.size() below.
  while (at + 4 <= out.size()) {
    Verb v{};
    size_t hdr = 4;
    // An 8 in the third byte marks the extended form, whose real type and length follow as
    // big-endian words at offsets 4 and 8. For example 00 00 08 A5 00 00 04 00 00 00 00 0D gives
    // type 0x400 and total 13, which leaves one payload byte behind the 12-byte header.
    if (out[at + 2] == 8) {
      v.type = (uint32_t{out[at + 4]} << 24) | (uint32_t{out[at + 5]} << 16) |
               (uint32_t{out[at + 6]} << 8) | out[at + 7];
      v.total = (uint32_t{out[at + 8]} << 24) | (uint32_t{out[at + 9]} << 16) |
                (uint32_t{out[at + 10]} << 8) | out[at + 11];
      hdr = 12;
    } else {
      v.type = out[at + 2];
      v.total = (uint32_t{out[at]} << 8) | out[at + 1];
    }
    EXPECT_EQ(out[at + 3], 0xA5);
    // A total shorter than its header would give assign a reversed range, and a zero total would
    // keep the loop in place; one past the end would read beyond the buffer. Breaking off leaves
    // at short of the end, so the check after the loop fails too.
    if (v.total < hdr || at + v.total > out.size()) {
      ADD_FAILURE() << "a verb runs past what was written";
      break;
    }
    v.payload.assign(out.begin() + at + hdr, out.begin() + at + v.total);
    verbs.push_back(v);
    at += v.total;
  }
  EXPECT_EQ(at, out.size());
  return verbs;
}

// Markers and Confirm verbs fall outside both codes, which lets the callers pick out the stream's
// own verbs from what was written around them.
bool isData(const Verb& v) { return v.type == 7 || v.type == 0x100; }

// One stored part: its data header and the bytes behind it.
struct Part {
  // The header is the ten plain bytes; the body is still as stored, so possibly compressed and
  // enciphered.
  Bytes header;
  Bytes body;
};

// The data verbs cut into parts: a new part starts with the verb after the
// one that a metadata-end marker announced.
std::vector<Part> partsOf(const std::vector<Verb>& verbs) {
  std::vector<Part> parts;
  // The first data verb of an object carries a header, hence newPart starts out true. Marker 1,
  // data A, marker 2, data B, data C come out as two parts: A alone, then B and C joined. Without
  // markers all data verbs make one part.
  bool newPart = true, afterMetaEnd = false;
  for (const Verb& v : verbs) {
    if (v.type == 0x400) {
      if (v.payload == Bytes{1}) afterMetaEnd = true;
      continue;
    }
    if (!isData(v)) continue;
    if (newPart) {
      parts.push_back({});
      // Cutting ten bytes out of a shorter payload would run past its end, so the parts gathered
      // so far are returned with the failure already recorded.
      if (v.payload.size() < 10) {
        ADD_FAILURE() << "a part starts without its header";
        return parts;
      }
      parts.back().header.assign(v.payload.begin(), v.payload.begin() + 10);
      parts.back().body.assign(v.payload.begin() + 10, v.payload.end());
    } else {
      parts.back().body.insert(parts.back().body.end(), v.payload.begin(), v.payload.end());
    }
    // The metadata-end marker comes before the verb that closes the metadata part, so the flag
    // takes effect one data verb later: that verb still belongs to the old part and the next one
    // opens a new part.
    newPart = afterMetaEnd;
    afterMetaEnd = false;
  }
  return parts;
}

Bytes decipher(const Bytes& in, uint8_t encrType, const char* key) {
  int rc = 0;
  // A new cipher object is made for each call, so each part is deciphered from the key's starting
  // state and not from where the part before it left off. A code other than 0x82 is taken as
  // DES-56; restoredStream calls this only for a nonzero code.
  Crypto* c = new_Crypto(encrType == 0x82 ? CRYPTO_AES128 : CRYPTO_DES56, &rc);
  EXPECT_NE(c, nullptr) << rc;
  if (c == nullptr) return {};
  EXPECT_EQ(c->encDataInit(0, key), 0);
  // The spare 32 bytes leave room beyond the input length; n then cuts the result to what the
  // cipher really produced.
  Bytes out(in.size() + 32);
  uint32_t n = 0;
  EXPECT_EQ(c->encData(1, in.data(), static_cast<uint32_t>(in.size()), out.data(), &n), 0);
  out.resize(n);
  delete_Crypto(c);
  return out;
}

Bytes expand(const Bytes& in) {
  cmExpand_t* e = cmNewExpansion();
  EXPECT_EQ(cmInitExpand(e, 16), 0);
  Bytes out;
  Bytes buf(1 << 16);
  const uint8_t* p = in.data();
  uint32_t n = static_cast<uint32_t>(in.size());
  // The bound turns an expander that does not reach its end code 121 into a failed comparison in
  // the test instead of a hang.
  for (int guard = 0; guard < 100000; ++guard) {
    uint32_t got = 0;
    int32_t status = 0;
    int rc = cmExpandData(e, p, n, buf.data(), static_cast<uint32_t>(buf.size()), &got, &status);
    if (rc == 121) break;
    // The buffer is filled on after a call that wants input; it is whole
    // only when the expander says so.
    if (status == CM_OUTPUT_FULL) out.insert(out.end(), buf.begin(), buf.begin() + got);
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    // The whole input was handed over with the first call, so when the expander wants more it gets
    // a null pointer and length 0, and the following calls only draw out what it still holds.
    if (status == CM_NEED_INPUT) {
      p = nullptr;
      n = 0;
    }
  }
  cmDeleteExpansion(e);
  return out;
}

// The stored bytes read back: every part deciphered and expanded as its
// header says; the header checks are the caller's.
Bytes restoredStream(const std::vector<Part>& parts, const char* key) {
  Bytes out;
  for (const Part& p : parts) {
    Bytes body = p.body;
    // Deciphering has to come before expanding, because the sender compresses first and enciphers
    // the result. Each part goes by its own header, so a metadata part and a data part are undone
    // separately and then joined.
    if (p.header[3] != 0) body = decipher(body, p.header[3], key);
    if (p.header[2] != 0) body = expand(body);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

char zcxDirectory[] = VLT_ZCX_DIR;

class DataStream : public ::testing::Test {
 protected:
  // The directory override is set before zcxGlobalInit and withdrawn only after zcxGlobalCleanUp,
  // so it holds for the whole time the library is initialised and is off again for later suites.
  static void SetUpTestSuite() {
    TEST_LOCALZCX.on = 1;
    TEST_LOCALZCX.text = zcxDirectory;
    ASSERT_EQ(zcxGlobalInit(), 0);
  }
  static void TearDownTestSuite() {
    zcxGlobalCleanUp();
    TEST_LOCALZCX.on = 0;
    TEST_LOCALZCX.text = nullptr;
  }
  // optionsP is shared with the code under test, so the earlier pointer is kept for TearDown to
  // put back; otherwise it would point at options that are freed together with the fixture.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    saved = optionsP;
    options = std::make_unique<clientOptions>(CLBackup);
    optionsP = options.get();
    ASSERT_EQ(fioMutexInit(), 0);
    files::setStatFsCall(ext4Answer);
  }
  void TearDown() override {
    files::setStatFsCall(nullptr);
    optionsP = saved;
    TEST_DISABLE_STREAM_PROTOCOL.on = 0;
  }

  // A session over the wire in memory with the given verbs and server bits.
  bool openSession(uint32_t diskBuffKB, bool large, bool streamProtocol) {
    // The buffer size is set before the session is built from the options. reset drops the session
    // of an earlier call, so a test may call this again in a loop with other settings. False comes
    // back at the first step that fails.
    options->diskBuffSize = diskBuffKB;
    sess.reset(new_SessionObject(options.get(), 0));
    if (sess == nullptr || session_test::initOverFakeWire(sess.get()) != 0) return false;
    if (sess->sessOpen() != 0) return false;
    // Large verbs and the function map are put in place after sessOpen, so these values hold
    // whatever the opening settled. Bit 43 of the map is the one that lets marker verbs go out.
    sess->sessSetBool(40, large ? 1 : 0);
    unsigned char map[16];
    if (streamProtocol)
      verb_session_test::setBits(map, {43});
    else
      verb_session_test::setBits(map, {});
    sess->sessCopyFuncMap(map);
    return true;
  }

  // O_TRUNC lets a test write the same name again, which is how a file is changed between reading
  // its attributes and sending it. The ASSERT macros leave only this helper, not the test that
  // called it.
  void writeFile(const std::string& name, const std::string& bytes) {
    int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  // The entry for user 1234 goes beyond what mode bits can express, so the object gets a real
  // extended ACL and with it a metadata part. False means the file system refused it, and the
  // callers then fail the test.
  bool setAcl(const std::string& name) {
    acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r-x,m::r-x,o::---");
    bool ok = acl_set_file(dir.file(name).c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    return ok;
  }

  // The leading slash belongs to the file name: "ten" becomes "/ten" under the temporary directory
  // as file space, with an empty path between them.
  fileSpecPtr specOf(const std::string& name) {
    return fileSpecPtr(fmNewFileSpec(dir.path().c_str(), "", ("/" + name).c_str()));
  }

  // The object's stream as fioRead gives it, with or without the split.
  Bytes streamOf(fileSpec_t* spec, Attrib* attr, uint32_t split) {
    // This gives the reference that the tests hold the sent bytes against. It reads through the
    // same fioOpen and fioRead as the data step, so metadata framing is part of the expected bytes
    // and the stream is longer than the file.
    void* h = nullptr;
    EXPECT_EQ(fioOpen(spec, attr, 1, nullptr, &h), 0);
    sendMarkerState sms{};
    sms.StreamProtocol = split;
    Bytes out, buf(1 << 16);
    for (;;) {
      uint32_t got = 0;
      int rc = fioRead(h, buf.data(), static_cast<uint32_t>(buf.size()), &got, &sms);
      if (rc != 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    fioClose(h);
    return out;
  }

  // read counts stream bytes. sent differs by path: a plain send counts the stream bytes without
  // the header, while a compressed send counts the compressed bytes plus 10 for each data header.
  struct Sent {
    int rc;
    uint64_t read;
    uint64_t sent;
  };
  // The wire is cleared first, so sentVerbs afterwards sees this send alone. attr is in and out:
  // after a 153 it holds the fresh attributes, so it cannot be reused as the old state. No
  // callback and no Confirm settings are passed.
  Sent send(fileSpec_t* spec, Attrib* attr, uint8_t compress, uint8_t encr, int always = 0,
            int action = 1) {
    session_test::wire().output.clear();
    Sent s{};
    s.rc = SendFileData(sess.get(), spec, attr, nullptr, compress, always, encr,
                        const_cast<char*>(kKey), nullptr, nullptr, 0, attr->size + 1,
                        &s.read, &s.sent, action, nullptr);
    return s;
  }

  // send and restoredStream have to use the same key, or the deciphered parts would not match the
  // stream.
  static constexpr const char* kKey = "the object key";
  // Members are destroyed in reverse order, so the session goes before the options it was built
  // from, and the temporary directory goes last.
  core_test::TempDir dir;
  std::unique_ptr<clientOptions> options;
  clientOptions* saved = nullptr;
  verb_session_test::SessionPtr sess;
};

// mt19937 yields a sequence fixed by the standard for a given seed, so a failing case comes back
// with the same bytes. The low eight bits of each draw leave LZW nothing to gain.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The complete output is compared, so an extra verb or a stray byte fails the test as well. The
// single computed length byte suffices while the stream has at most 241 bytes: 4 + 10 + 241 = 255.
TEST_F(DataStream, OneSmallFileIsOneClassicVerbBehindThePlainHeader) {
  ASSERT_TRUE(openSession(32, false, false));
  writeFile("ten", "0123456789");
  fileSpecPtr spec = specOf("ten");
  Attrib attr{};
  ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
  Bytes stream = streamOf(spec.get(), &attr, 0);
  Sent s = send(spec.get(), &attr, 0, 0);
  ASSERT_EQ(s.rc, 0);
  // {u16 length, 07, A5}, then 80 03 00 00 22 00 and a zero check value.
  Bytes expected = {0x00, static_cast<uint8_t>(4 + 10 + stream.size()), 0x07, 0xA5,
                    0x80, 0x03, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), stream.begin(), stream.end());
  EXPECT_EQ(session_test::wire().output, expected);
  // The ten header bytes are not counted here: on a plain send both counters equal the stream
  // length.
  EXPECT_EQ(s.sent, stream.size());
  EXPECT_EQ(s.read, stream.size());
}

TEST_F(DataStream, LargeVerbsUseTheExtendedHeader) {
  ASSERT_TRUE(openSession(32, true, false));
  writeFile("ten", "0123456789");
  fileSpecPtr spec = specOf("ten");
  Attrib attr{};
  ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
  Bytes stream = streamOf(spec.get(), &attr, 0);
  ASSERT_EQ(send(spec.get(), &attr, 0, 0).rc, 0);
  // The 16-bit length stays 0 in the extended form and the true total sits in the last four header
  // bytes. Only the lowest of them is filled in, which holds for a stream of up to 233 bytes: 12 +
  // 10 + 233 = 255.
  const uint32_t total = static_cast<uint32_t>(12 + 10 + stream.size());
  Bytes expected = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                    static_cast<uint8_t>(total), 0x80, 0x03, 0x00, 0x00, 0x22, 0x00,
                    0x00, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), stream.begin(), stream.end());
  EXPECT_EQ(session_test::wire().output, expected);
}

// No verb passes what the session takes, and the parts read back to the
// stream, at every buffer size, with and without large verbs, compression
// and a cipher.
TEST_F(DataStream, VerbsStayWithinTheSessionsLimitAndReadBackToTheStream) {
  const std::string compressible(300000, 'a');
  const std::string incompressible = randomBytes(200000, 5);
  struct Input {
    const char* name;
    const std::string* bytes;
  } inputs[] = {{"compressible", &compressible}, {"incompressible", &incompressible}};
  // The sizes fall on different sides of the bounds. 16 gives 16,384 payload bytes, below both; 32
  // gives 32,768, which classic verbs cut to 32,764; 1023 gives 1,047,552, which fits a large verb
  // and is cut to 32,764 for a classic one. With the inner loops this makes 72 sends.
  for (uint32_t kb : {16u, 32u, 1023u}) {
    for (bool large : {false, true}) {
      for (const Input& in : inputs) {
        for (uint8_t compress : {0, 2}) {
          for (uint8_t encr : {0, 0x81, 0x82}) {
            SCOPED_TRACE(std::string(in.name) + " kb " + std::to_string(kb) + " large " +
                         std::to_string(large) + " compress " + std::to_string(compress) +
                         " encr " + std::to_string(encr));
            ASSERT_TRUE(openSession(kb, large, false));
            writeFile("f", *in.bytes);
            fileSpecPtr spec = specOf("f");
            Attrib attr{};
            // The attributes are read after the file was written, so the change check at the end
            // of the send finds nothing altered and the result is 0.
            ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
            Bytes stream = streamOf(spec.get(), &attr, 0);
            Sent s = send(spec.get(), &attr, compress, encr);
            ASSERT_EQ(s.rc, 0);
            // These are whole verb lengths, header included, because they are held against
            // v.total; the payload bounds are 12 and 4 bytes lower.
            const uint32_t limit = large ? 1048576 : 32768;
            std::vector<Verb> verbs = sentVerbs();
            ASSERT_FALSE(verbs.empty());
            for (const Verb& v : verbs) EXPECT_LE(v.total, limit);
            std::vector<Part> parts = partsOf(verbs);
            // One part is expected even where compression was given up: that attempt ends before a
            // verb has gone out, so the plain send that follows brings the only header.
            ASSERT_EQ(parts.size(), 1u);
            const Bytes& h = parts[0].header;
            EXPECT_EQ(h[0], 0x80);
            EXPECT_EQ(h[1], 3);
            // Incompressible data falls back to a plain send of the same object.
            const uint8_t expectCompress = compress != 0 && in.bytes == &compressible ? 2 : 0;
            EXPECT_EQ(h[2], expectCompress);
            EXPECT_EQ(h[3], encr);
            EXPECT_EQ(restoredStream(parts, kKey), stream);
            if (encr == 0) {
              EXPECT_EQ(h[6] | h[7] | h[8] | h[9], 0);
            }
          }
        }
      }
    }
  }
}

TEST_F(DataStream, ClassicVerbsAt32KCarryTheHeaderAnd32754StreamBytesFirst) {
  ASSERT_TRUE(openSession(32, false, false));
  writeFile("f", randomBytes(100000, 9));
  fileSpecPtr spec = specOf("f");
  Attrib attr{};
  ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
  ASSERT_EQ(send(spec.get(), &attr, 0, 0).rc, 0);
  std::vector<Verb> verbs = sentVerbs();
  // 100,000 file bytes need at least four verbs here, since 32,754 + 2 x 32,764 = 98,282. Both
  // verbs examined below are therefore full ones from the middle of the stream and not its tail.
  ASSERT_GE(verbs.size(), 3u);
  // 32 x 1,024 is 32,768, cut to a payload of 32,764 so that the 4-byte header still fits. Ten of
  // those bytes are the data header, which leaves 32,754 for the stream.
  EXPECT_EQ(verbs[0].total, 32768u);
  EXPECT_EQ(verbs[0].payload.size(), 10u + 32754u);
  EXPECT_LE(verbs[1].total, 32768u);
  EXPECT_GE(verbs[1].total, 32768u - 8u);  // the stream may stop short of a block header
}

TEST_F(DataStream, TheKeyCheckValueCoversTheFirstTenPlaintextBytes) {
  ASSERT_TRUE(openSession(32, false, false));
  writeFile("f", "some bytes of a file to encipher");
  fileSpecPtr spec = specOf("f");
  Attrib attr{};
  ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
  Bytes stream = streamOf(spec.get(), &attr, 0);
  for (uint8_t encr : {0x81, 0x82}) {
    SCOPED_TRACE(int(encr));
    ASSERT_EQ(send(spec.get(), &attr, 0, encr).rc, 0);
    std::vector<Part> parts = partsOf(sentVerbs());
    ASSERT_EQ(parts.size(), 1u);
    // The check is taken over the stream, which begins with framing, and not over the file's own
    // text. Nothing is compressed here, so the stream's first ten bytes are exactly the first ten
    // that get enciphered.
    uint32_t check = Crypto::encChecksum(stream.data(), 10);
    Bytes expected = {0x80, 0x03, 0x00, encr, 0x22, 0x00, static_cast<uint8_t>(check >> 24),
                      static_cast<uint8_t>(check >> 16), static_cast<uint8_t>(check >> 8),
                      static_cast<uint8_t>(check)};
    EXPECT_EQ(parts[0].header, expected);
    EXPECT_EQ(restoredStream(parts, kKey), stream);
  }
}

TEST_F(DataStream, GrowthAfterVerbsWentOutGives155AndCompressAlwaysNeverStops) {
  ASSERT_TRUE(openSession(32, false, false));
  // The run of z shrinks so far that the first verbs go out with a gain. The 400,000 random bytes
  // behind it then use that gain up, so the growth shows only when a silent change to a plain send
  // is no longer possible.
  writeFile("f", std::string(65536, 'z') + randomBytes(400000, 3));
  fileSpecPtr spec = specOf("f");
  Attrib attr{};
  ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
  Bytes stream = streamOf(spec.get(), &attr, 0);
  Sent grew = send(spec.get(), &attr, 2, 0);
  EXPECT_EQ(grew.rc, kRcCompressGrew);
  EXPECT_FALSE(sentVerbs().empty());

  Sent always = send(spec.get(), &attr, 2, 0, 1);
  ASSERT_EQ(always.rc, 0);
  std::vector<Part> parts = partsOf(sentVerbs());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].header[2], 2);
  EXPECT_EQ(restoredStream(parts, kKey), stream);
  EXPECT_EQ(always.read, stream.size());
  // The count covers the stored body plus its one 10-byte header, unlike the plain send, which
  // leaves the header out.
  EXPECT_EQ(always.sent, parts[0].body.size() + 10);
}

// Under the stream protocol: the metadata-end marker right before the verb
// that ends the metadata part, the data-start marker before the data part's
// first verb, which starts with a header of its own; a directory (metadata
// only) sends nothing after its marked verb.
TEST_F(DataStream, MarkersSurroundTheMetadataPart) {
  // 70,000 random bytes do not fit in two classic verbs, so the data part runs over several and
  // only its first one may carry a header.
  writeFile("acl", randomBytes(70000, 4));
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0750), 0);
  if (!setAcl("acl") || !setAcl("d")) {
    ADD_FAILURE() << "the temporary directory takes no ACLs";
    return;
  }
  for (uint8_t compress : {0, 2}) {
    for (uint8_t encr : {0, 0x82}) {
      for (const char* name : {"acl", "d"}) {
        SCOPED_TRACE(std::string(name) + " compress " + std::to_string(compress) + " encr " +
                     std::to_string(encr));
        ASSERT_TRUE(openSession(32, false, true));
        fileSpecPtr spec = specOf(name);
        Attrib attr{};
        ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
        // The split is switched on so that the reference is read the way the sender reads it under
        // the stream protocol.
        Bytes stream = streamOf(spec.get(), &attr, 1);
        // compressAlways is set because random bytes grow under LZW; with the metadata verb
        // already out, that growth could end the send with 155.
        ASSERT_EQ(send(spec.get(), &attr, compress, encr, 1).rc, 0);
        std::vector<Verb> verbs = sentVerbs();
        ASSERT_GE(verbs.size(), 2u);
        // This is the fixed 12-byte marker header. Its length word of 13 counts one more byte, the
        // marker kind, which is checked through the payload below.
        const Bytes marker = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x04, 0x00,
                              0x00, 0x00, 0x00, 0x0D};
        const auto& out = session_test::wire().output;
        EXPECT_TRUE(std::equal(marker.begin(), marker.end(), out.begin()));
        EXPECT_EQ(verbs[0].type, 0x400u);
        EXPECT_EQ(verbs[0].payload, Bytes{1});
        EXPECT_TRUE(isData(verbs[1]));
        if (std::string(name) == "d") {
          // Marker and metadata verb are all a directory gives. A file adds a data-start marker
          // and at least one data verb, hence the minimum of four.
          EXPECT_EQ(verbs.size(), 2u);
        } else {
          ASSERT_GE(verbs.size(), 4u);
          EXPECT_EQ(verbs[2].type, 0x400u);
          EXPECT_EQ(verbs[2].payload, Bytes{2});
        }
        std::vector<Part> parts = partsOf(verbs);
        ASSERT_EQ(parts.size(), std::string(name) == "d" ? 1u : 2u);
        EXPECT_EQ(restoredStream(parts, kKey), stream);
      }
    }
  }
}

// The object has an ACL, so there is a metadata part that could be marked off; what keeps the
// markers away is the function map alone.
TEST_F(DataStream, WithoutBit43NoMarkerGoesOut) {
  writeFile("acl", "data");
  if (!setAcl("acl")) {
    ADD_FAILURE() << "the temporary directory takes no ACLs";
    return;
  }
  ASSERT_TRUE(openSession(32, false, false));
  fileSpecPtr spec = specOf("acl");
  Attrib attr{};
  ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
  ASSERT_EQ(send(spec.get(), &attr, 0, 0).rc, 0);
  for (const Verb& v : sentVerbs()) EXPECT_TRUE(isData(v));
}

TEST_F(DataStream, AFileChangedWhileSentGives153WithTheFreshAttributes) {
  ASSERT_TRUE(openSession(32, false, false));
  // The sizes differ in both cases, 5 against 13 bytes, so the change can be seen even if both
  // writes fall within one tick of the file system's clock.
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {{"grown", "short", "a longer text"}, {"shrunk", "a longer text", "short"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("f", c.before);
    fileSpecPtr spec = specOf("f");
    Attrib attr{};
    // The order matters: the attributes describe the first content, and the file is rewritten
    // before the send, so attr is out of date when the data step compares it.
    ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
    attr.mgmtClass = 5;
    writeFile("f", c.after);
    EXPECT_EQ(send(spec.get(), &attr, 0, 0).rc, kRcFileChanged);
    EXPECT_EQ(attr.size, c.after.size());
    EXPECT_EQ(attr.mgmtClass, 5u);  // the caller's fields stay
  }
  // The counterpart case: an untouched file must give 0, or the 153 above would prove nothing.
  writeFile("same", "unchanged");
  fileSpecPtr spec = specOf("same");
  Attrib attr{};
  ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
  EXPECT_EQ(send(spec.get(), &attr, 0, 0).rc, 0);
}

// A transaction timer that has popped puts one Confirm between data verbs
// (after the verb that went out), and the timer starts again.
TEST_F(DataStream, APoppedTimerPutsAConfirmBetweenDataVerbs) {
  ASSERT_TRUE(openSession(32, false, false));
  writeFile("f", randomBytes(100000, 8));
  fileSpecPtr spec = specOf("f");
  Attrib attr{};
  ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
  dsConfirmSet* confirm = dsCreateConfirmSettings(0, 60, 0, nullptr);
  ASSERT_NE(confirm, nullptr);
  dsSetupConfirmThresholds(confirm);
  dsStartTxnConfirmTimer(confirm);  // 1 s before the stream's first Confirm
  // Two seconds outlast the first interval of one second, so the timer has popped before the first
  // data verb goes out.
  sleep(2);
  const Bytes yes = {0x00, 0x05, 0x0A, 0xA5, 0x01};  // ConfirmResp: yes
  // The wire in memory does not answer by itself, so the reply has to lie in the input before the
  // send starts: length 5, type 0x0A, 0xA5 and one byte for yes.
  session_test::wire().input.insert(session_test::wire().input.end(), yes.begin(), yes.end());
  // SendFileData is called directly because send() passes no Confirm settings, so the output has
  // to be cleared here by hand.
  session_test::wire().output.clear();
  uint64_t read = 0, sent = 0;
  ASSERT_EQ(SendFileData(sess.get(), spec.get(), &attr, nullptr, 0, 0, 0, nullptr, nullptr,
                         nullptr, 0, attr.size + 1, &read, &sent, 1, confirm),
            0);
  std::vector<Verb> verbs = sentVerbs();
  ASSERT_GE(verbs.size(), 4u);
  EXPECT_EQ(verbs[0].type, 7u);
  EXPECT_EQ(verbs[1].type, 9u);  // Confirm
  EXPECT_EQ(verbs[1].total, 4u);
  // No second Confirm may follow: the timer restarts at 45 seconds, far longer than the remaining
  // verbs take.
  for (size_t i = 2; i < verbs.size(); ++i) EXPECT_EQ(verbs[i].type, 7u);
  EXPECT_EQ(dsGetTotalConfirmsDone(confirm), 1u);
  EXPECT_EQ(confirm->txnTimer->interval, 45.0);  // started again with the interval
  dsDestroyConfirmSettings(confirm);
}

// Under Shared Static a file that shrank while it was read is logged with
// message 1829; one that grew is not (the retry sends it whole anyway).
class DataStreamLog : public log_test::LogCase {
 protected:
  void SetUp() override {
    LogCase::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before anything is built on top.
    if (HasFatalFailure()) return;
    saved = optionsP;
    optionsP = &options;
    ASSERT_EQ(fioMutexInit(), 0);
    files::setStatFsCall(ext4Answer);
    sess.reset(new_SessionObject(&options, 0));
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
    ASSERT_EQ(sess->sessOpen(), 0);
    errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
    ASSERT_NE(errorLogFile.utOpenOutputFile(path("vlterror.log").c_str()), nullptr);
  }
  void TearDown() override {
    files::setStatFsCall(nullptr);
    optionsP = saved;
    LogCase::TearDown();
  }
  clientOptions options{CLBackup};
  clientOptions* saved = nullptr;
  verb_session_test::SessionPtr sess;
  Attrib attr{};
};

TEST_F(DataStreamLog, ASharedStaticFileThatShrankIsLoggedAndOneThatGrewIsNot) {
  S_copyGroup sharedStatic{};
  // Serialization 2 is Shared Static. It is put in the backup group because the send below uses
  // action 1, for which that group applies.
  sharedStatic.copySerial = 2;
  S_mclass cls{};
  cls.backupCG = &sharedStatic;
  struct Case {
    const char* name;
    std::string before, after;
    // The log is not emptied between the cases, so the one that must stay unlogged comes first;
    // after the other, the search would find that earlier message.
    bool logged;
  } cases[] = {{"grown", "short", "a longer text", false},
               {"shrunk", "a longer text", "short", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    // The first pass writes the old content and takes its attributes; the second overwrites the
    // file and leaves attr alone, so attr is out of date when the file is sent.
    for (const std::string* bytes : {&c.before, &c.after}) {
      int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, bytes->data(), bytes->size()), static_cast<ssize_t>(bytes->size()));
      close(fd);
      if (bytes == &c.before) {
        fileSpecPtr spec(fmNewFileSpec(dir.path().c_str(), "", (std::string("/") + c.name).c_str()));
        attr = Attrib{};
        ASSERT_EQ(fioGetAttrib(spec.get(), &attr, 0), 0);
        // This has to follow fioGetAttrib, since attr was reset just before and would lose the
        // class.
        attr.boundClass = &cls;
      }
    }
    fileSpecPtr spec(fmNewFileSpec(dir.path().c_str(), "", (std::string("/") + c.name).c_str()));
    uint64_t read = 0, sent = 0;
    EXPECT_EQ(SendFileData(sess.get(), spec.get(), &attr, nullptr, 0, 0, 0, nullptr, nullptr,
                           nullptr, 0, attr.size + 1, &read, &sent, 1, nullptr),
              kRcFileChanged);
    std::string log = log_test::readFile(path("vlterror.log"));
    EXPECT_EQ(log.find("VLM1829W") != std::string::npos, c.logged) << log;
    if (c.logged) {
      EXPECT_NE(log.find(file), std::string::npos) << log;
    }
  }
}

}  // namespace

