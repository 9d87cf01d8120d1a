#include "common/platform/trusted_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/core/secure_wipe.h"
#include "common/files/file_subsystem.h"
#include "common/messages/messages_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/fd_io.h"
#include "common/platform/password_file.h"
#include "common/platform/platform_constants.h"
#include "common/platform/process.h"
#include "common/verbs/auth_verbs.h"

namespace {

std::atomic<int> answerTimeoutMs{platform::kTaAnswerTimeoutMs};

constexpr size_t kBufferMax = 64;
constexpr size_t kKeySlotsSize = 192;
constexpr size_t kKeyMaterialSize = 16;
constexpr size_t kSessionKeyMax = 16;
constexpr size_t kProgramPathSize = 4096;
constexpr int kRcBadParm = 109;

// Session attributes.
constexpr uint8_t kAttrSessId = 5;
constexpr uint8_t kAttrCodeSet = 10;
constexpr uint8_t kAttrSessionType = 19;
constexpr uint8_t kAttrChangeFlag = 23;
constexpr uint8_t kAttrServerName = 34;
constexpr uint8_t kAttrCipher = 79;
// The session type of a node's verifier update.
constexpr uint8_t kSessTypeVerifierUpdate = 3;

const char* text(const char* value) { return value != nullptr ? value : ""; }

// The session's values that every request passes to the agent.
struct AgentValues {
  uint8_t cipherType;
  int clientType;
  const char* dsDir;
  const char* passwordDir;
  const char* sessServerName;
  const char* serverName;
  const char* pswdFileName;
  const char* language;
  const char* errorLogName;
  const char* sessId;
  uint8_t codeSet;
};

AgentValues valuesOf(Sess_o* sess) {
  const clientOptions* options = sess->sessOptions != nullptr ? sess->sessOptions : optionsP;
  AgentValues values{};
  values.cipherType = sess->sessGetUint8(kAttrCipher);
  values.clientType = cuGetClientType(sess);
  values.dsDir = options != nullptr ? options->dsDir : "";
  values.passwordDir = options != nullptr ? options->passwordDir : "";
  values.sessServerName = text(sess->sessGetString(kAttrServerName));
  values.serverName = options != nullptr ? options->serverName : "";
  values.pswdFileName = sess->pswdFInfo != nullptr ? text(sess->pswdFInfo->fileName) : "";
  values.language = options != nullptr ? options->language : "";
  values.errorLogName = options != nullptr ? options->errorLogName : "";
  values.sessId = text(sess->sessGetString(kAttrSessId));
  values.codeSet = sess->sessGetUint8(kAttrCodeSet);
  return values;
}

int forkAgent(const AgentValues& v, char request, int* readFd, int* writeFd, pid_t* pid) {
  return ForkTA(v.cipherType, v.clientType, v.dsDir, v.passwordDir, v.sessServerName,
                v.serverName, v.pswdFileName, v.language, v.errorLogName, v.sessId, request,
                readFd, writeFd, pid);
}

class PswdFLock {
 public:
  PswdFLock() { psMutexLock(&pswdFMutex, 1); }
  ~PswdFLock() { psMutexUnlock(&pswdFMutex); }
  PswdFLock(const PswdFLock&) = delete;
  PswdFLock& operator=(const PswdFLock&) = delete;
};

// An agent that ended early must not kill the client with SIGPIPE: the
// calling thread blocks it for the exchange and takes back a signal that its
// writes raised.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    sigset_t pending;
    sigpending(&pending);
    wasPending = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
      timespec none{};
      sigtimedwait(&pipeSet, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipeSet;
  sigset_t previous;
  bool wasPending = false;
};

// How long the client still waits for the agent; unlimited while the agent
// may be waiting for a debugger.
class Deadline {
 public:
  Deadline() : unlimited(TEST_DSTA_STOP.on != 0) {
    clock_gettime(CLOCK_MONOTONIC, &end);
    long long ms = platform::taAnswerTimeoutMs();
    end.tv_sec += static_cast<time_t>(ms / 1000);
    end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
      end.tv_sec += 1;
      end.tv_nsec -= 1000000000L;
    }
  }
  // Milliseconds left for poll: -1 unlimited, 0 when past.
  int remainingMs() const {
    if (unlimited) return -1;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (end.tv_sec - now.tv_sec) * 1000LL + (end.tv_nsec - now.tv_nsec) / 1000000;
    return left > 0 ? static_cast<int>(left) : 0;
  }
  bool passed() const { return !unlimited && remainingMs() == 0; }

 private:
  bool unlimited;
  timespec end{};
};

constexpr ssize_t kTimedOut = -2;

// Reads up to size bytes: until size (exact) or the end of the data; the
// count, -1 on an error, kTimedOut when the agent took too long.
ssize_t readFromAgent(int fd, void* buffer, size_t size, const Deadline& deadline) {
  size_t got = 0;
  while (got < size) {
    pollfd watch{fd, POLLIN, 0};
    int ready = poll(&watch, 1, deadline.remainingMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return kTimedOut;
    ssize_t n = read(fd, static_cast<char*>(buffer) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool readExactly(int fd, void* buffer, size_t size, const Deadline& deadline, bool* timedOut) {
  ssize_t got = readFromAgent(fd, buffer, size, deadline);
  if (got == kTimedOut) *timedOut = true;
  return got == static_cast<ssize_t>(size);
}

// Waits until the agent has ended, yielding between the calls; an agent that
// outlives the deadline is killed. The exit status is not looked at.
void reapAgent(pid_t pid, const char* who, const Deadline& deadline) {
  bool killed = false;
  for (;;) {
    int status = 0;
    pid_t dead = waitpid(pid, &status, WUNTRACED | WNOHANG);
    int error = dead < 0 ? errno : 0;
    if (dead != 0 && TR_TRUSTED)
      trPrintf(__FILE__, __LINE__, "%s in wait loop deadChildPID >%d< errno >%d<.\n", who,
               static_cast<int>(dead), error);
    if (dead < 0 && error == EINTR) continue;
    if (dead < 0) return;  // ECHILD: nothing left to wait for
    if (dead == 0) {
      if (!killed && deadline.passed()) {
        kill(pid, SIGKILL);
        killed = true;
      }
      psThreadDelay(5);
    }
    psThreadYield();
  }
}

// The common part of the 'A' and 'B' requests.
int oneRequest(const char* who, const AgentValues& values, char request, uint8_t type,
               const unsigned char* in, uint32_t inLength, const unsigned char* keyMaterial,
               unsigned char* out, uint32_t* outLength, size_t answerMax) {
  if (out == nullptr || outLength == nullptr || (in == nullptr && inLength > 0) ||
      inLength > kBufferMax)
    return kRcBadParm;
  PswdFLock lock;
  if (TR_TRUSTED) trPrintf(__FILE__, __LINE__, "Entered %s.\n", who);
  pkInstallSignalHandler(SIGCHLD, SIG_DFL);
  int readFd = -1, writeFd = -1;
  pid_t pid = -1;
  int rc = forkAgent(values, request, &readFd, &writeFd, &pid);
  if (rc != 0) return rc;

  Deadline deadline;
  ssize_t got = -1;
  {
    SigpipeGuard guard;
    bool sent = platform::writeAll(writeFd, &type, 1);
    if (type == 0) {
      sent = sent && platform::writeAll(writeFd, &values.codeSet, 1) &&
             (inLength == 0 || platform::writeAll(writeFd, in, inLength));
    } else {
      unsigned char material[kKeyMaterialSize] = {};
      if (keyMaterial != nullptr) memcpy(material, keyMaterial, sizeof material);
      sent = sent && platform::writeAll(writeFd, material, sizeof material);
      core::secureWipe(material, sizeof material);
    }
    size_t capacity = *outLength < answerMax ? *outLength : answerMax;
    if (sent) got = readFromAgent(readFd, out, capacity, deadline);
  }
  if (got > 0) {
    *outLength = static_cast<uint32_t>(got);
    rc = 0;
  } else {
    rc = kRcTaNoAnswer;
    if (got == kTimedOut) kill(pid, SIGKILL);
  }
  close(readFd);
  close(writeFd);
  reapAgent(pid, who, deadline);
  return rc;
}

}  // namespace

void platform::setTaAnswerTimeoutMs(int milliseconds) {
  answerTimeoutMs.store(milliseconds > 0 ? milliseconds : kTaAnswerTimeoutMs);
}

int platform::taAnswerTimeoutMs() { return answerTimeoutMs.load(); }

// ---- Finding and starting the agent ------------------------------------------------------

int GetProgramPath(int clientType, const char* dsDir, const char* programName, char* path) {
  const char* programDir = platform::systemInfoBlock()->programDir;
  std::string full = clientType == CLAPI ? text(dsDir) : text(programDir);
  if (full.empty() || full.back() != '/') full += '/';
  full += text(programName);
  snprintf(path, kProgramPathSize, "%s", full.c_str());

  struct stat info;
  if (stat(path, &info) != 0)
    return errno == ENOENT ? kRcTaMissing : errno == EACCES ? kRcTaNoAccess : kRcTaNotTrusted;
  if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & S_ISUID) == 0)
    return kRcTaNotTrusted;
  if (access(path, X_OK) != 0) return kRcTaNoAccess;
  return 0;
}

int ForkTA(uint8_t cipherType, int clientType, const char* dsDir, const char* passwordDir,
           const char* sessServerName, const char* serverName, const char* pswdFileName,
           const char* language, const char* errorLogName, const char* sessId, char request,
           int* readFd, int* writeFd, pid_t* pid) {
  *readFd = *writeFd = -1;
  *pid = -1;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "ForkTA: Enter.\n");
  char programPath[kProgramPathSize];
  int rc = GetProgramPath(clientType, dsDir, kTaProgramName, programPath);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_TRUSTED,
                "Unable to locate valid trusted communication agent.\n");
    trLogPrintf(__FILE__, __LINE__, TR_TRUSTED, "tcaPath is >%s<.  rc is %d \n", programPath, rc);
    return rc;
  }

  // Both pipes close on exec except the two ends the agent is given.
  int toAgent[2], fromAgent[2];
  if (pipe2(toAgent, O_CLOEXEC) != 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Unable to open pipe, errno = %d.\n", errno);
    return -1;
  }
  if (pipe2(fromAgent, O_CLOEXEC) != 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Unable to open pipe, errno = %d.\n", errno);
    close(toAgent[0]);
    close(toAgent[1]);
    return -1;
  }

  char passwordFile[kPswdPathSize];
  psSetPswdFileOption(passwordDir, "", passwordFile);
  static const char* const kNames[kTaArgumentCount] = {
      "tcaProgramPath", "tcaDebugStop",    "tcaAlertString",  "tcaPipe0",
      "tcaPipe1",       "tcaPipe2",        "tcaPipe3",        "tcaPswdFileName",
      "tcaLang",        "tcaErrorLog",     "tcaDsDir",        "tcaRequest",
      "tcaSessID",      "tcaServerName",   "tcaPasswordFile", "tcaPasswordDir",
      "tcaBuildDate",   "tcaBuildTime",    "tcaCliType",      "tcaTraceTrusted",
      "tcaClusterEnabled", "tcaCryptoType"};
  std::string args[kTaArgumentCount] = {
      programPath,
      TEST_DSTA_STOP.on ? "1" : "0",
      platform::kTrustedAgentAlert,
      std::to_string(toAgent[0]),
      std::to_string(toAgent[1]),
      std::to_string(fromAgent[0]),
      std::to_string(fromAgent[1]),
      text(pswdFileName),
      text(language),
      text(errorLogName),
      text(dsDir),
      std::string(1, request),
      text(sessId),
      text(psGetServerName(sessServerName, serverName)),
      passwordFile,
      text(passwordDir),
      BUILDDATE,
      BUILDTIME,
      clientType == 0 ? std::string() : std::string(1, static_cast<char>(clientType)),
      TR_TRUSTED ? "1" : "0",
      fsubIsClusterEnabled() ? "1" : "0",
      std::to_string(cipherType)};
  if (TR_GENERAL) {
    std::string block = "Calling SpawnTask with\n";
    for (int i = 0; i < kTaArgumentCount; i++) {
      // The alert text proves the caller to the agent: it is not shown.
      const std::string& shown = i == 2 ? std::string("********")
                                 : i == 18 ? std::string("N/A")
                                           : args[i];
      block += "   " + std::string(kNames[i]) + " = >" + shown + "<\n";
    }
    trPrintf(__FILE__, __LINE__, "%s", block.c_str());
  }
  char* argv[kTaArgumentCount + 1];
  for (int i = 0; i < kTaArgumentCount; i++) argv[i] = args[i].data();
  argv[kTaArgumentCount] = nullptr;

  const int passed[2] = {toAgent[0], fromAgent[1]};
  pid_t child = platform::spawnTaskPassing(argv, passed, 2);
  close(toAgent[0]);
  close(fromAgent[1]);
  if (child < 0) {
    trLogPrintf(__FILE__, __LINE__, TR_TRUSTED, "Unable to create child process for TA, errno = %d.\n",
                errno);
    close(toAgent[1]);
    close(fromAgent[0]);
    return kRcTaNoChild;
  }
  *pid = child;
  *readFd = fromAgent[0];
  *writeFd = toAgent[1];
  return 0;
}

// ---- The requests -------------------------------------------------------------------------

namespace {

AgentValues valuesFrom(uint8_t cipherType, int clientType, const char* dsDir,
                       const char* passwordDir, const char* sessServerName, const char* serverName,
                       const char* pswdFileName, const char* language, const char* errorLogName,
                       const char* sessId, uint8_t codeSet) {
  return AgentValues{cipherType, clientType, dsDir,        passwordDir, sessServerName, serverName,
                     pswdFileName, language,  errorLogName, sessId,      codeSet};
}

}  // namespace

int encryptNonRootBuffer(uint8_t cipherType, int clientType, const char* dsDir,
                         const char* passwordDir, const char* sessServerName,
                         const char* serverName, const char* pswdFileName, const char* language,
                         const char* errorLogName, const char* sessId, uint8_t codeSet,
                         const unsigned char* in, uint32_t inLength, unsigned char* out,
                         uint32_t* outLength, uint8_t /*type*/) {
  AgentValues values = valuesFrom(cipherType, clientType, dsDir, passwordDir, sessServerName,
                                  serverName, pswdFileName, language, errorLogName, sessId, codeSet);
  return oneRequest("encryptNonRootBuffer", values, kTaEncrypt, 0, in, inLength, nullptr, out,
                    outLength, kBufferMax);
}

int decryptNonRootBuffer(uint8_t cipherType, int clientType, const char* dsDir,
                         const char* passwordDir, const char* sessServerName,
                         const char* serverName, const char* pswdFileName, const char* language,
                         const char* errorLogName, const char* sessId, uint8_t codeSet,
                         const unsigned char* in, uint32_t inLength, unsigned char* out,
                         uint32_t* outLength, uint8_t /*type*/) {
  AgentValues values = valuesFrom(cipherType, clientType, dsDir, passwordDir, sessServerName,
                                  serverName, pswdFileName, language, errorLogName, sessId, codeSet);
  return oneRequest("decryptNonRootBuffer", values, kTaDecrypt, 0, in, inLength, nullptr, out,
                    outLength, kBufferMax);
}

int getKeyforNonRootUser(uint8_t cipherType, int clientType, const char* dsDir,
                         const char* passwordDir, const char* sessServerName,
                         const char* serverName, const char* pswdFileName, const char* language,
                         const char* errorLogName, const char* sessId, uint8_t codeSet,
                         const unsigned char* /*in*/, uint32_t /*inLength*/, unsigned char* out,
                         uint32_t* outLength, uint8_t /*type*/, const unsigned char* keyMaterial) {
  AgentValues values = valuesFrom(cipherType, clientType, dsDir, passwordDir, sessServerName,
                                  serverName, pswdFileName, language, errorLogName, sessId, codeSet);
  return oneRequest("getKeyforNonRootBuffer", values, kTaEncrypt, 1, nullptr, 0, keyMaterial, out,
                    outLength, kKeySlotsSize);
}

void psPtrsInitTCA(Sess_o* sess) {
  if (sess == nullptr) return;
  sess->encryptHook = taPswdEncrypt;
  sess->decryptHook = taPswdDecrypt;
  sess->passwordExpiredHook = taPswdExpGenerate;
}

int taPswdEncrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t type, unsigned char* keyMaterial) {
  if (type > 1) return 0;
  if (sess == nullptr) return kRcBadParm;
  AgentValues v = valuesOf(sess);
  if (type == 0)
    return encryptNonRootBuffer(v.cipherType, v.clientType, v.dsDir, v.passwordDir,
                                v.sessServerName, v.serverName, v.pswdFileName, v.language,
                                v.errorLogName, v.sessId, v.codeSet, in, inLength, out, outLength,
                                type);
  return getKeyforNonRootUser(v.cipherType, v.clientType, v.dsDir, v.passwordDir, v.sessServerName,
                              v.serverName, v.pswdFileName, v.language, v.errorLogName, v.sessId,
                              v.codeSet, in, inLength, out, outLength, type, keyMaterial);
}

int taPswdDecrypt(Sess_o* sess, unsigned char* in, uint32_t inLength, unsigned char* out,
                  uint32_t* outLength, uint8_t type, unsigned char* keyMaterial) {
  if (type > 1) return 0;
  if (sess == nullptr) return kRcBadParm;
  AgentValues v = valuesOf(sess);
  // The key ring reads a stored encryption key through the decrypt hook;
  // only the agent can fetch it for a user who may not read the file.
  if (type == 1)
    return getKeyforNonRootUser(v.cipherType, v.clientType, v.dsDir, v.passwordDir,
                                v.sessServerName, v.serverName, v.pswdFileName, v.language,
                                v.errorLogName, v.sessId, v.codeSet, in, inLength, out, outLength,
                                type, keyMaterial);
  return decryptNonRootBuffer(v.cipherType, v.clientType, v.dsDir, v.passwordDir,
                              v.sessServerName, v.serverName, v.pswdFileName, v.language,
                              v.errorLogName, v.sessId, v.codeSet, in, inLength, out, outLength,
                              type);
}

namespace {

// Keeps the session type of a verifier update for the call and restores the
// caller's on every return.
class SessionTypeScope {
 public:
  explicit SessionTypeScope(Sess_o* sess) : sess(sess), saved(sess->sessGetUint8(kAttrSessionType)) {
    sess->sessSetUint8(kAttrSessionType, kSessTypeVerifierUpdate);
  }
  ~SessionTypeScope() { sess->sessSetUint8(kAttrSessionType, saved); }
  SessionTypeScope(const SessionTypeScope&) = delete;
  SessionTypeScope& operator=(const SessionTypeScope&) = delete;

 private:
  Sess_o* sess;
  uint8_t saved;
};

// Reads one length-prefixed password of request 'C' into buffer.
bool readPassword(int fd, unsigned char* buffer, platform::taLength_t* length,
                  const Deadline& deadline, bool* timedOut) {
  if (!readExactly(fd, length, sizeof *length, deadline, timedOut)) return false;
  if (*length < 0 || *length > platform::kTaPasswordMax) return false;
  return readExactly(fd, buffer, static_cast<size_t>(*length), deadline, timedOut);
}

}  // namespace

int taPswdExpGenerate(Sess_o* sess) {
  static const char kWho[] = "taPswdExpGenerate";
  if (sess == nullptr) return kRcBadParm;
  SessionTypeScope sessionType(sess);
  if (TR_TRUSTED) trPrintf(__FILE__, __LINE__, "Entered taPswdExpGenerate \n");
  pkInstallSignalHandler(SIGCHLD, SIG_DFL);
  int rc = OpenSess(sess);
  if (rc != 0) return rc;
  uint8_t changeFlag = sess->sessGetUint8(kAttrChangeFlag);
  if (changeFlag == 0) return kRcTaNoAnswer;

  AgentValues values = valuesOf(sess);
  PswdFLock lock;
  int readFd = -1, writeFd = -1;
  pid_t pid = -1;
  rc = forkAgent(values, kTaGenerate, &readFd, &writeFd, &pid);
  if (rc != 0) return rc;

  unsigned char oldPassword[platform::kTaPasswordMax + 1] = {};
  unsigned char newPassword[platform::kTaPasswordMax + 1] = {};
  platform::taLength_t oldLength = 0, newLength = 0;
  Deadline deadline;
  bool timedOut = false;
  {
    SigpipeGuard guard;
    uint8_t keyLength = Crypto::getKeySize(values.cipherType);
    if (keyLength > kSessionKeyMax) keyLength = kSessionKeyMax;
    bool exchanged = platform::writeAll(writeFd, &values.codeSet, 1) &&
                     platform::writeAll(writeFd, &changeFlag, 1) &&
                     platform::writeAll(writeFd, &keyLength, 1) &&
                     (keyLength == 0 || platform::writeAll(writeFd, sess->sessionKey, keyLength)) &&
                     readPassword(readFd, oldPassword, &oldLength, deadline, &timedOut) &&
                     readPassword(readFd, newPassword, &newLength, deadline, &timedOut);
    if (!exchanged) {
      rc = kRcTaNoAnswer;
      if (timedOut) kill(pid, SIGKILL);
    } else {
      rc = cuSendVerUpdVerb(sess, oldPassword, static_cast<uint16_t>(oldLength), newPassword,
                            static_cast<uint16_t>(newLength));
      if (rc == 0) {
        // Only now may the agent store the new password.
        int32_t confirmation = platform::kTaConfirmation;
        if (platform::writeAll(writeFd, &confirmation, sizeof confirmation)) {
          if (TR_TRUSTED) trPrintf(__FILE__, __LINE__, "request successfully sent\n");
        } else if (TR_TRUSTED) {
          int error = errno;
          trPrintf(__FILE__, __LINE__, "failed to send request, errno is %d:%s\n", error,
                   strerror(error));
        }
      }
    }
  }
  close(readFd);
  close(writeFd);
  reapAgent(pid, kWho, deadline);
  if (TR_TRUSTED) trPrintf(__FILE__, __LINE__, "Exit taPswdExpGenerate %d \n", rc);
  core::secureWipe(oldPassword, sizeof oldPassword);
  core::secureWipe(newPassword, sizeof newPassword);
  return rc;
}
