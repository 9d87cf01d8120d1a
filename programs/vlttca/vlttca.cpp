// vlttca: the trusted agent. Installed root-owned and set-uid, it serves one
// password request for a client program running under another user: the
// request letter and the pipes come on the command line (22 arguments, see
// common/platform/trusted_agent.h), the exchange itself is agent_requests.h,
// and the exit status is the request's code.
//
// Any local user can start it with any arguments, so what the caller names is
// trusted no further than this: the password file is always KVD.PWD, in a
// directory that only root can change (agent_directory.h); the message
// catalogue comes from the agent's own directory, never the caller's.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/common_startup.h"
#include "common/core/frontend_hooks.h"
#include "common/core/secure_wipe.h"
#include "common/files/file_subsystem.h"
#include "common/messages/log_files.h"
#include "common/messages/message_catalog.h"
#include "common/messages/messages_constants.h"
#include "common/platform/password_file.h"
#include "common/platform/platform_constants.h"
#include "common/platform/trusted_agent.h"
#include "programs/vlttca/agent_directory.h"
#include "programs/vlttca/agent_requests.h"

#if defined(__SANITIZE_ADDRESS__)
// A set-uid process may not read its own /proc entries, which the leak
// checker of the sanitizer builds needs at exit.
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace {

// Positions in the argument vector.
enum {
  kArgDebugStop = 1,
  kArgAlert = 2,
  kArgPipe0 = 3,
  kArgPipe1 = 4,
  kArgPipe2 = 5,
  kArgPipe3 = 6,
  kArgPswdFileName = 7,
  kArgLang = 8,
  kArgDsDir = 10,
  kArgRequest = 11,
  kArgSessID = 12,
  kArgServerName = 13,
  kArgPasswordFile = 14,
  kArgPasswordDir = 15,
  kArgBuildDate = 16,
  kArgBuildTime = 17,
  kArgCliType = 18,
  kArgTraceTrusted = 19,
  kArgClusterEnabled = 20,
  kArgCryptoType = 21,
};

constexpr int kExitBanner = -1;
constexpr int kRcNoMessages = 610;
constexpr int kRcBadLetter = 295;
constexpr uint32_t kMessageCache = 5;
constexpr char kIncompatible[] = "Error : calling program and vlttca are not compatible\n";

// The agent never signs on.
int agentLoginCallback(int, loginStruct_t*) {
  fprintf(stderr, "vlttca: unexpected sign-on request\n");
  abort();
}

[[noreturn]] void finish(int code) {
  dsCoreCleanUp();
  exit(code);
}

[[noreturn]] void banner() {
  fprintf(stderr, "TCA: Version %d, Release %d, Level %d.%d %s\n", 6, 1, 5, 0, " ");
  fprintf(stderr, "     build date : %s \n", BUILDDATE);
  fprintf(stderr, "     This program is not for general use.  It is used only\n");
  fprintf(stderr, "     by the Distributed Depot product.\n");
  finish(kExitBanner);
}

// The directory of the agent's own program file, with its final '/'.
std::string ownDirectory() {
  char path[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string text(path, static_cast<size_t>(n));
  return text.substr(0, text.rfind('/') + 1);
}

// A language is a directory name below the catalogue directory; one that
// would lead out of it gives the default.
const char* messageLanguage(const char* language) {
  if (strchr(language, '/') != nullptr || strstr(language, "..") != nullptr)
    return kNlsEnglishDir;
  return language;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

int dispatch(char letter, const TcaRequest& request) {
  uint8_t flag = 0;
  switch (letter) {
    case kTaEncrypt: {
      if (!tcaReadExact(request.readFd, &flag, 1)) exit(kRcTcaPipe);
      if (flag == 0) return EncryptBuff(request);
      unsigned char keyRecord[kTcaKeyRecordSize] = {};
      if (!tcaReadExact(request.readFd, keyRecord, sizeof keyRecord)) {
        core::secureWipe(keyRecord, sizeof keyRecord);
        exit(kRcTcaPipe);
      }
      int rc = getEncryptKey(request, keyRecord);
      core::secureWipe(keyRecord, sizeof keyRecord);
      return rc;
    }
    case kTaDecrypt:
      if (!tcaReadExact(request.readFd, &flag, 1)) exit(kRcTcaPipe);
      return flag == 0 ? DecryptBuff(request) : 0;
    case kTaGenerate:
      return GeneratePassword(request);
    default:
      return kRcBadLetter;
  }
}

}  // namespace

int main(int argc, char** argv) {
  dsCoreInit(nullptr, 1);
  dsMiscInit();
  FrontEndHooks hooks{};
  hooks.gsLoginCallback = agentLoginCallback;
  feRegisterHooks(&hooks);

  if (argc < 2) banner();
  if (argv[kArgDebugStop][0] == '1') {
    fprintf(stderr, "+++ Debug stop in PID %d +++\n", static_cast<int>(getpid()));
    for (;;) pause();  // until a debugger takes over or a signal ends it
  }
  if (argc == 2 || strcmp(argv[kArgAlert], platform::kTrustedAgentAlert) != 0) banner();
  if (argc != kTaArgumentCount) {
    fputs(kIncompatible, stderr);
    finish(kRcTaNotTrusted);
  }

  int traceTrusted = atoi(argv[kArgTraceTrusted]);
  std::string catalogDir = ownDirectory();
  int32_t cliType = static_cast<unsigned char>(argv[kArgCliType][0]);
  if (nlinit(messageLanguage(argv[kArgLang]), kMessageCache, catalogDir.c_str(), cliType, 0, 0, 0,
             nullptr, nullptr) != 0)
    finish(kRcNoMessages);
  argv[kArgAlert] = const_cast<char*>("");

  if (geteuid() != 0) finish(kRcTaNotTrusted);
  if (strcmp(argv[kArgBuildDate], BUILDDATE) != 0 || strcmp(argv[kArgBuildTime], BUILDTIME) != 0) {
    fputs(kIncompatible, stderr);
    fprintf(stderr, "calling program build date : %s \n", argv[kArgBuildDate]);
    fprintf(stderr, "TCA build date             : %s \n", BUILDDATE);
    LogMsgf("TCA EXIT Build Dates do not match rc = %d\n", kRcTaNotTrusted);
    finish(kRcTaNotTrusted);
  }

  // A caller that closes the reply pipe early gets a short write (297), not
  // a root process killed in the middle of a request.
  signal(SIGPIPE, SIG_IGN);
  TcaRequest request{};
  request.cryptoType = static_cast<uint8_t>(strtol(argv[kArgCryptoType], nullptr, 10) & 0xFF);
  request.readFd = atoi(argv[kArgPipe0]);
  request.writeFd = atoi(argv[kArgPipe3]);
  close(atoi(argv[kArgPipe1]));
  close(atoi(argv[kArgPipe2]));

  int cluster = atoi(argv[kArgClusterEnabled]);
  if (cluster != 0) {
    FileSubsystemInit();
    fsubCheckClusterInit();
    fsubSetClusterNodeFlag(cluster);
  }

  std::string infoName = vlttca::kvdPasswordPath(argv[kArgPswdFileName]);
  std::string pswdFile = vlttca::kvdPasswordPath(argv[kArgPasswordFile]);
  // The access record's name has room for the per-server suffix.
  static char infoNameBuffer[kPswdPathSize];
  if (infoName.size() >= sizeof infoNameBuffer - 12 || pswdFile.size() >= kPswdPathSize)
    exit(kRcTaNoChild);
  memcpy(infoNameBuffer, infoName.c_str(), infoName.size() + 1);
  pswdFileInfo fileInfo{};
  fileInfo.fileName = infoNameBuffer;
  std::string dsDir = argv[kArgDsDir], sessID = argv[kArgSessID];
  std::string serverName = argv[kArgServerName], passwordDir = argv[kArgPasswordDir];
  request.fileInfo = &fileInfo;
  request.sessID = sessID.c_str();
  request.serverName = serverName.c_str();
  request.pswdFile = pswdFile.c_str();
  request.passwordDir = passwordDir.c_str();
  request.dsDir = dsDir.c_str();

  char letter = argv[kArgRequest][0];
  int rc;
  bool known = letter == kTaEncrypt || letter == kTaDecrypt || letter == kTaGenerate;
  // Only the path is ever opened; the access record's name is not.
  if (known && !vlttca::isTrustedPasswordDir(directoryOf(pswdFile)))
    rc = kRcPswdNotFound;
  else
    rc = dispatch(letter, request);

  core::secureWipe(fileInfo.key, sizeof fileInfo.key);
  close(request.readFd);
  close(request.writeFd);
  if (traceTrusted != 0 || rc != 0) LogMsgf("TCA EXIT rc = %d\n", rc);
  finish(rc);
}
