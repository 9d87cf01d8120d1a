// 'A' requests of a non-root session through the trusted agent (a fork, an
// exec, a catalogue open and a password-file read per request, under the
// agent mutex) against the same password-file read and cipher calls made in
// the process. Needs root, to install a set-uid copy of the agent beside its
// catalogue in a temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/comm/crypto.h"
#include "common/comm/session_test_support.h"
#include "common/core/common_startup.h"
#include "common/core/cstring.h"
#include "common/core/temp_dir_test_support.h"
#include "common/options/client_options.h"
#include "common/platform/password_file.h"
#include "common/platform/process.h"
#include "common/platform/trusted_agent.h"

namespace {

constexpr char kNode[] = "NODEA";
constexpr char kServer[] = "SERVERA";
constexpr int kAgentRequests = 300;
constexpr int kLocalRequests = 30000;

double perSecond(int count, std::chrono::steady_clock::duration elapsed) {
  return count / std::chrono::duration<double>(elapsed).count();
}

// One 'A' request's work without the agent: the stored password, its key and
// the cipher of the 10 bytes.
int localEncrypt(const char* path, const unsigned char* in, uint32_t inLength, unsigned char* out,
                 uint32_t* outLength) {
  char name[kPswdPathSize] = {};
  snprintf(name, sizeof name, "%s", path);
  pswdFileInfo info{};
  info.fileName = name;
  char password[71] = {};
  int rc = dsGetPassword(&info, kPswdTypeServer, nullptr, nullptr, password, kNode, kServer, "", "",
                         name, 0);
  if (rc != 0) return rc;
  Crypto* crypto = new_Crypto(CRYPTO_DES56, &rc);
  if (crypto == nullptr) return rc;
  StrUpper7Bit(password);
  unsigned char key[16] = {};
  crypto->utEncKey(reinterpret_cast<unsigned char*>(password),
                   static_cast<uint32_t>(strlen(password)), key);
  rc = crypto->cipherData(1, key, in, inLength, out, outLength);
  delete_Crypto(crypto);
  return rc;
}

}  // namespace

int main() {
  if (geteuid() != 0) {
    printf("vlttca_bench: needs root to install a set-uid agent; nothing measured\n");
    return 0;
  }
  dsCoreInit(nullptr, 1);
  dsMiscInit();
  core_test::TempDir dir{0755};
  std::error_code error;
  std::filesystem::copy_file(VLT_AGENT, dir.file("vlttca"), error);
  std::filesystem::create_directories(dir.file("EN_US"), error);
  std::filesystem::copy_file(std::string(VLT_CATALOG_DIR) + "/EN_US/vltclientV3.cat",
                             dir.file("EN_US/vltclientV3.cat"), error);
  if (error || chmod(dir.file("vlttca").c_str(), 04755) != 0) {
    printf("vlttca_bench: cannot install the agent in %s\n", dir.path().c_str());
    return 0;
  }
  std::string path = dir.file("KVD.PWD");
  {
    char name[kPswdPathSize] = {};
    snprintf(name, sizeof name, "%s", path.c_str());
    pswdFileInfo info{};
    info.fileName = name;
    dsSetPassword(&info, kPswdTypeServer, "secret7", nullptr, "", kNode, kServer, "", "", name);
  }

  clientOptions options;
  snprintf(options.passwordDir, sizeof options.passwordDir, "%s", dir.path().c_str());
  snprintf(options.serverName, sizeof options.serverName, "%s", kServer);
  snprintf(options.language, sizeof options.language, "EN_US");
  std::string programDir = dir.path() + "/";
  platform::systemInfoBlock()->programDir = programDir.data();
  session_test::ScopedSession sessOwner;
  Sess_o& sess = *sessOwner;
  sess.sessOptions = &options;
  sess.clientType = CLAdmin;
  sess.sessSetString(5, kNode);
  sess.sessSetString(34, kServer);
  sess.sessSetUint8(10, 21);
  sess.sessSetUint8(79, 1);
  if (session_test::initOverFakeWire(&sess) != 0) {
    printf("vlttca_bench: no session\n");
    return 0;
  }

  unsigned char in[10] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '0', '1'};
  unsigned char agentOut[64] = {}, localOut[64] = {};
  uint32_t length = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kAgentRequests; i++) {
    length = sizeof agentOut;
    if (taPswdEncrypt(&sess, in, sizeof in, agentOut, &length, 0, nullptr) != 0) {
      printf("vlttca_bench: the agent request failed\n");
      return 0;
    }
  }
  double agent = perSecond(kAgentRequests, std::chrono::steady_clock::now() - start);

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLocalRequests; i++) {
    uint32_t localLength = sizeof localOut;
    localEncrypt(path.c_str(), in, sizeof in, localOut, &localLength);
  }
  double local = perSecond(kLocalRequests, std::chrono::steady_clock::now() - start);

  printf("'A' requests, 10 bytes, DES\n");
  printf("  through taPswdEncrypt and vlttca %12.1f requests/s\n", agent);
  printf("  in the process                   %12.1f requests/s\n", local);
  printf("  agent / in process               %12.4f (same answer: %s)\n", agent / local,
         memcmp(agentOut, localOut, length) == 0 ? "yes" : "NO");
  return 0;
}
