// The storing host of the client API library against vltserver: api_send
// backs up and archives objects of every size in each way the library
// frames data (plain, LZW, DES under the user's key, AES under the
// generated key, LZW then AES, library buffers; classic and large verbs).
// Its lines are compared, each object is read back by ObjRtrv through the
// client's verb layer and found framed as sent and, expanded and
// deciphered, equal to the caller's bytes; deleted objects leave the
// queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/verb_framing.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send_test_support.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_send_test::Bytes;

constexpr uint32_t kSizes[] = {0, 1, 2039, 32753, 32754, 1048577};

Bytes dataOf(uint32_t n) {
  Bytes d(n, '\0');
  for (uint32_t i = 0; i < n; ++i) d[i] = "0123456789abcdef"[(i / 3 + i % 5 + n) % 16];
  return d;
}

struct Way {
  const char* mode;
  const char* sys;   // lines of vlt.sys
  const char* arg;   // api_send's fourth argument: "buffers", the user's key, or none
  bool compress;     // objects of 2,039 bytes and more go compressed
  int encryption;    // the records' encryptionType of an object with data
  uint8_t settings;  // the data header's encryption byte
};

const Way kWays[] = {
    {"plain", "  COMPRESSION NO\n  LARGECOMMBUFFERS NO\n", nullptr, false, 0, 0},
    {"lzw", "  COMPRESSION YES\n  LARGECOMMBUFFERS YES\n", nullptr, true, 0, 0},
    {"lzwsmall", "  COMPRESSION YES\n  LARGECOMMBUFFERS NO\n", nullptr, true, 0, 0},
    {"des",
     "  COMPRESSION NO\n  ENCRYPTIONTYPE DES56\n  ENCRYPTKEY PROMPT\n"
     "  INCLUDE.ENCRYPTION /apisend/.../*\n",
     "apikey1", false, 1 | 4, 0x81},
    {"aes",
     "  COMPRESSION NO\n  ENCRYPTIONTYPE AES128\n  ENCRYPTKEY GENERATE\n"
     "  INCLUDE.ENCRYPTION /apisend/.../*\n  LARGECOMMBUFFERS YES\n",
     nullptr, false, 2 | 8, 0xC2},
    {"both",
     "  COMPRESSION YES\n  ENCRYPTIONTYPE AES128\n  ENCRYPTKEY GENERATE\n"
     "  INCLUDE.ENCRYPTION /apisend/.../*\n",
     nullptr, true, 2 | 8, 0xC2},
    {"buffers", "  LARGECOMMBUFFERS YES\n  COMPRESSION YES\n", "buffers", false, 0, 0},
};

struct Stored {
  std::string kind;  // "backup" or "archive"
  uint32_t size = 0;
  int compress = 0, encryption = 0;
  uint64_t id = 0;
};

std::vector<Stored> storedOf(const std::string& out) {
  std::vector<Stored> found;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    char kind[16], ll[64];
    unsigned size, compress, encryption, hi, lo, info = 0;
    if (sscanf(line.c_str(), "backup %63s size=%u compress=%u encryption=%u info=%u id=%u.%u", ll, &size,
               &compress, &encryption, &info, &hi, &lo) == 7) {
      strcpy(kind, "backup");
    } else if (sscanf(line.c_str(), "archive %63s size=%u compress=%u encryption=%u id=%u.%u", ll, &size,
                      &compress, &encryption, &hi, &lo) == 6) {
      strcpy(kind, "archive");
    } else {
      continue;
    }
    found.push_back({kind, size, static_cast<int>(compress), static_cast<int>(encryption),
                     (static_cast<uint64_t>(hi) << 32) | lo});
  }
  return found;
}

// One object by ObjRtrv: its data verbs' payloads, and the generated key
// when the server sent one (opened with the session's key).
int retrieve(Sess_o* sess, const Stored& s, Bytes* payloads, std::string* key) {
  int rc = cuObjRtrv(sess, &s.id, 1, s.kind == "backup" ? 11 : 10, 1);
  if (rc != 0) return rc;
  for (int guard = 0; guard < 100000; ++guard) {
    uint8_t* verb = nullptr;
    if ((rc = sess->sessRecvVerb(&verb)) != 0) return rc;
    const uint32_t type = verbs::verbType(verb), length = verbs::verbLength(verb);
    const Bytes v(reinterpret_cast<char*>(verb), length);
    if (type == 0x13) return 0;
    if (type == 7 || type == 0x100) *payloads += api_send_test::dataPayload(v);
    if (type == 0x50100 && length >= 41) {
      const uint16_t off = static_cast<uint16_t>((verb[21] << 8) | verb[22]);
      const uint16_t klen = static_cast<uint16_t>((verb[23] << 8) | verb[24]);
      if (klen == 0 || 41u + off + klen > length || sess->decryptHook == nullptr) return 4580;
      unsigned char in[512], out[512] = {};
      uint32_t outLength = sizeof out - 1;
      memcpy(in, verb + 41 + off, klen);
      if ((rc = sess->decryptHook(sess, in, klen, out, &outLength, 0, nullptr)) != 0) return rc;
      // Four marker bytes, then the key.
      if (outLength < 4) return 4580;
      key->assign(reinterpret_cast<char*>(out) + 4, strnlen(reinterpret_cast<char*>(out) + 4, outLength - 4));
    }
  }
  return -1;
}

class ApiSendHostCase : public api_e2e::ApiSessionCase {
 protected:
  int runHost(const std::vector<std::string>& args, std::string* out) {
    vltc_test::VltcChild child;
    std::vector<std::string> env = {"VLTI_DIR=" + installDir, "VLTI_CONFIG=" + installDir + "/vlt.opt",
                                    "VLTI_LOG=" + logDir, std::string("LD_LIBRARY_PATH=") + VLT_BIN_DIR,
                                    "PATH=/usr/bin:/bin"};
    EXPECT_TRUE(child.start(installDir, args, env, 0, 0, API_SEND_PROGRAM));
    int code = child.finish();
    EXPECT_EQ(child.err, "");
    *out = child.out;
    return code;
  }
};

TEST_F(ApiSendHostCase, EveryWayOfSendingReadsBackAsSent) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--backup-delete"}));
  for (const Way& w : kWays) {
    SCOPED_TRACE(w.mode);
    sysExtra = w.sys;
    pointAt(port);
    std::vector<std::string> args = {"SECRET1", "send", w.mode};
    if (w.arg != nullptr) args.push_back(w.arg);
    std::string out;
    ASSERT_EQ(runHost(args, &out), 0) << out;
    for (const char* line : {"kvdSetUp rc=0\n", "kvdInitEx rc=0\n", "kvdRegisterFS rc=ok\n",
                             "kvdEndTxn b rc=0 reason=0\n", "kvdEndTxn a rc=0 reason=0\n",
                             "listed backup=6 archive=6\n", "kvdTerminate rc=0\n", "kvdCleanUp rc=0\n"})
      EXPECT_NE(out.find(line), std::string::npos) << line << out;
    for (const char* kind : {"b", "a"}) {
      for (uint32_t size : kSizes) {
        const std::string name = kind + std::to_string(size);
        EXPECT_NE(out.find("kvdSendObj " + name + " rc=0\n"), std::string::npos) << name << out;
        const bool compressed = w.compress && size >= 2039;
        char end[160];
        snprintf(end, sizeof end, "kvdEndSendObjEx %s rc=0 sent=%u compressed=%d encryption=%d\n",
                 name.c_str(), size, compressed ? 1 : 0, size > 0 ? w.encryption : 0);
        EXPECT_NE(out.find(end), std::string::npos) << end << out;
      }
    }
    std::vector<Stored> stored = storedOf(out);
    ASSERT_EQ(stored.size(), 12u) << out;
    for (const Stored& s : stored) {
      EXPECT_EQ(s.compress, w.compress && s.size >= 2039 ? 1 : 0) << s.kind << s.size;
      EXPECT_EQ(s.encryption, s.size > 0 ? w.encryption : 0) << s.kind << s.size;
    }
    // Each object read back through the verb layer of a session of its own.
    const char* userKey = w.arg != nullptr && strcmp(w.arg, "buffers") != 0 ? w.arg : "";
    expectChild([&] {
      CHILD_CHECK(api_e2e::multiThreadedSetUp() == 0, 1);
      api_e2e::Start s;
      CHILD_CHECK(s.run() == 0, 2);
      S_DSANCHOR* a = nullptr;
      CHILD_CHECK(anFindAnchor(s.handle, &a) == 0, 3);
      int failures = 0;
      for (const Stored& o : stored) {
        Bytes payloads;
        std::string key = userKey;
        int rc = retrieve(a->dsData->sess, o, &payloads, &key);
        const Bytes expected = o.size == 0 ? Bytes() : api_send_test::kStreamHeader + dataOf(o.size);
        Bytes header;
        const Bytes back = api_send_test::readBack(payloads, key.c_str(), &header);
        // Marker, or data header, as sent.
        const bool compressed = w.compress && o.size >= 2039;
        Bytes first;
        if (o.size > 0 && w.encryption == 0)
          first = compressed ? Bytes("\x02", 1) : Bytes("\x00\x02\x02\xFF", 4);
        if (o.size > 0 && w.encryption != 0)
          first = Bytes("\x80\x03", 2) + Bytes(1, compressed ? 2 : 0) + Bytes(1, static_cast<char>(w.settings)) +
                  Bytes("\x22\x00", 2);
        const bool framed = payloads.compare(0, first.size(), first) == 0;
        if (rc != 0 || back != expected || !framed) {
          fprintf(stderr, "%s %u: rc %d, %zu bytes back of %zu, framing %s\n", o.kind.c_str(), o.size, rc,
                  back.size(), expected.size(), framed ? "as sent" : "wrong");
          ++failures;
        }
      }
      CHILD_CHECK(failures == 0, 4);
      CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 5);
      return 0;
    });
    ASSERT_EQ(runHost({"SECRET1", "delete", w.mode}, &out), 0) << out;
    EXPECT_NE(out.find("kvdEndTxn delete rc=0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("kvdDeleteObj backup rc=0\n"), out.find("kvdDeleteObj backup rc="));
    EXPECT_NE(out.find("listed backup=0 archive=0\n"), std::string::npos) << "deleted ones leave the queries\n" << out;
  }
}

}  // namespace
