// The reading host of the client API library against vltserver: api_send
// stores objects of every size in each way the library frames data, and
// api_get brings each back through kvdGetData with buffers of 1 byte,
// 4 KiB and 1 MiB (or through the library's buffers), archive copies by
// getType 1, and ranges of a plain object; every line says whether the
// bytes are those sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/api_vltserver_test_support.h"

namespace {

constexpr uint32_t kSizes[] = {0, 1, 2039, 32753, 32754, 1048577};

struct Way {
  const char* mode;
  const char* sys;
  const char* arg;
  bool plain;  // stored as sent, not compressed or enciphered
};

const Way kWays[] = {
    {"plain", "  COMPRESSION NO\n  LARGECOMMBUFFERS NO\n", nullptr, true},
    {"lzw", "  COMPRESSION YES\n  LARGECOMMBUFFERS YES\n", nullptr, false},
    {"des",
     "  COMPRESSION NO\n  ENCRYPTIONTYPE DES56\n  ENCRYPTKEY PROMPT\n"
     "  INCLUDE.ENCRYPTION /apisend/.../*\n",
     "apikey1", false},
    {"aes",
     "  COMPRESSION NO\n  ENCRYPTIONTYPE AES128\n  ENCRYPTKEY GENERATE\n"
     "  INCLUDE.ENCRYPTION /apisend/.../*\n  LARGECOMMBUFFERS YES\n",
     nullptr, false},
    {"both",
     "  COMPRESSION YES\n  ENCRYPTIONTYPE AES128\n  ENCRYPTKEY GENERATE\n"
     "  INCLUDE.ENCRYPTION /apisend/.../*\n",
     nullptr, false},
    {"buffers", "  LARGECOMMBUFFERS YES\n  COMPRESSION NO\n", "buffers", true},
};

class ApiGetHostCase : public api_e2e::ApiSessionCase {
 protected:
  int runHost(const char* program, const std::vector<std::string>& args, std::string* out) {
    vltc_test::VltcChild child;
    std::vector<std::string> env = {"VLTI_DIR=" + installDir, "VLTI_CONFIG=" + installDir + "/vlt.opt",
                                    "VLTI_LOG=" + logDir, std::string("LD_LIBRARY_PATH=") + VLT_BIN_DIR,
                                    "PATH=/usr/bin:/bin"};
    EXPECT_TRUE(child.start(installDir, args, env, 0, 0, program));
    int code = child.finish();
    EXPECT_EQ(child.err, "");
    *out = child.out;
    return code;
  }
};

TEST_F(ApiGetHostCase, EveryStoredObjectComesBackByteForByte) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--backup-delete"}));
  for (const Way& w : kWays) {
    SCOPED_TRACE(w.mode);
    sysExtra = w.sys;
    pointAt(port);
    std::vector<std::string> send = {"SECRET1", "send", w.mode};
    std::vector<std::string> get = {"SECRET1", w.mode};
    if (w.arg != nullptr) {
      send.push_back(w.arg);
      get.push_back(w.arg);
    }
    std::string out;
    ASSERT_EQ(runHost(API_SEND_PROGRAM, send, &out), 0) << out;
    ASSERT_EQ(runHost(API_GET_PROGRAM, get, &out), 0) << out;
    EXPECT_NE(out.find("listed 12\n"), std::string::npos) << out;
    const bool byBuffers = w.arg != nullptr && std::string(w.arg) == "buffers";
    for (const char* kind : {"b", "a"}) {
      for (uint32_t size : kSizes) {
        std::vector<std::string> ways;
        if (byBuffers) {
          ways = {"buffers"};
        } else {
          if (size <= 32754) ways.push_back("buffer=1");
          ways.push_back("buffer=4096");
          ways.push_back("buffer=1048576");
        }
        for (const std::string& way : ways) {
          char line[160];
          snprintf(line, sizeof line, "get %s%u %s rc=121 bytes=%u match=1 end=0,0\n", kind, size,
                   way.c_str(), size);
          EXPECT_NE(out.find(line), std::string::npos) << line << out;
        }
        if (size == 2039 && !byBuffers) {
          char line[160];
          if (w.plain) {
            snprintf(line, sizeof line, "get %s2039 range=100,50 rc=121 bytes=50 match=1 end=0,0\n", kind);
          } else {
            // A range of stored bytes is not a range of the data.
            snprintf(line, sizeof line, "get %s2039 range=100,50 rc=150 bytes=0 match=1 end=0,0\n", kind);
          }
          EXPECT_NE(out.find(line), std::string::npos) << line << out;
          snprintf(line, sizeof line, "get %s2039 range=0,0 rc=121 bytes=2039 match=1 end=0,0\n", kind);
          EXPECT_NE(out.find(line), std::string::npos) << line << out;
        }
      }
    }
    EXPECT_NE(out.find("kvdTerminate rc=0\n"), std::string::npos) << out;
    ASSERT_EQ(runHost(API_SEND_PROGRAM, {"SECRET1", "delete", w.mode}, &out), 0) << out;
  }
}

}  // namespace
