#include "standins/server/admin_session.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/crypto.h"
#include "common/core/byte_buffer.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/core/secure_wipe.h"
#include "common/platform/big_endian.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/vs_admin_reply.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"
#include "standins/server/admin_accounts.h"
#include "standins/server/admin_commands.h"
#include "standins/server/catalogue.h"
#include "standins/server/serve_constants.h"
#include "standins/server/server_auth.h"
#include "standins/server/server_log.h"
#include "standins/server/server_session.h"
#include "standins/server/server_verbs.h"

namespace server {

namespace {

constexpr uint32_t kVbSignOn = 0x1A;
constexpr uint32_t kVbSignOff = 0x14;
constexpr uint32_t kVbPing = 0x18;
constexpr uint32_t kVbBeginTxn = 0x12;
constexpr uint32_t kVbEndTxn = 0x13;
constexpr uint32_t kVbVerUpd = 0xDA;
constexpr uint32_t kVbAdmCmd = 0xF0;
// SignOn's version byte of an administrator, and the identity type.
constexpr uint8_t kAdminSignOnVersion = 0x67;
constexpr uint8_t kIdTypeAdmin = 1;
constexpr uint8_t kTypeConsole = 6;
constexpr uint8_t kTypeGeneral = 7;
constexpr uint8_t kTypeAdminUpdate = 8;
constexpr uint8_t kTypeMount = 10;
// AdmCmd: the command's reference at 4, impliedCommit at 8, confirmation at
// 9, the data area from 10.
constexpr uint32_t kAdmCmdHeader = 10;
constexpr uint8_t kDecipher = 0;
// Set by HALT; the console and mount sessions send their end records.
std::atomic<bool> gHalting{false};
// The console and mount sessions that have not yet sent their end record.
std::atomic<int> gFeeds{0};

void dateOf(int64_t seconds, nfDate* date) {
  memset(date, 0, sizeof *date);
  if (seconds <= 0) return;
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  localtime_r(&t, &fields);
  dateConvert(&fields, date);
}

class AdminSession {
 public:
  explicit AdminSession(AdminSessionHooks& h)
      : h(h), settings(h.shared->settings), catalogue(h.shared->catalogue), log(h.shared->log),
        accounts(h.shared->catalogue) {}
  ~AdminSession() { core::secureWipe(sessionKey, sizeof sessionKey); }
  int run();

 private:
  int signOn(bool* signedOn);
  int authenticate(const AdminRecord& admin, bool* signedOn);
  int sendAuthResult(const nfDate& lastAccess, int result);
  int commandLoop();
  int doAdmCmd(AdminCommands& commands, bool* halt);
  int passwordChangeLoop();
  int feed(bool showLog);
  int receive(uint8_t** verb);
  bool dropNow() { return h.dropDue && h.dropDue(); }
  int send(const vserver::AdmReplyWriter& reply);
  void halt();

  AdminSessionHooks& h;
  const ServeSettings& settings;
  Catalogue& catalogue;
  ServerLog& log;
  AdminAccounts accounts;
  std::string name;
  uint8_t type = 0;
  char anyMatch = '*';
  char exactMatch = '?';
  uint8_t sessionKey[16] = {};
  bool keySet = false;
};

int AdminSession::run() {
  bool signedOn = false;
  int rc = signOn(&signedOn);
  if (rc != 0 || !signedOn) return rc;
  if (h.signedOn) h.signedOn();
  // The SignOn was counted where it arrived.
  if (dropNow()) return vserver::kVsRcSessionError;
  switch (type) {
    case kTypeConsole:
      return feed(true);
    case kTypeMount:
      return feed(false);
    case kTypeAdminUpdate:
      return passwordChangeLoop();
    default:
      return commandLoop();
  }
}

int AdminSession::signOn(bool* signedOn) {
  uint8_t idType = 0;
  DString platform, id, any, exact;
  int rc = h.cu->vscuGetSignOn(h.sess, h.current(), 21, nullptr, &platform, &type, &idType, &id,
                               nullptr, nullptr, nullptr, &any, &exact, nullptr);
  if (rc != 0) {
    log.write("session %u: unreadable administrator SignOn (%d)", h.number, rc);
    return rc;
  }
  std::string a = any.getAsString(), e = exact.getAsString();
  if (a.size() == 1) anyMatch = a[0];
  if (e.size() == 1) exactMatch = e[0];
  AdminRecord admin;
  bool typeOk = type == kTypeConsole || type == kTypeGeneral || type == kTypeAdminUpdate ||
                type == kTypeMount;
  bool known = idType == kIdTypeAdmin && typeOk && accounts.findAdmin(id.getAsString(), &admin) == kCatOk;
  uint8_t result = known ? kSignOnOk : kSignOnNotRegistered;
  bool slotRefused = known && h.claimSlot && !h.claimSlot();
  if (slotRefused) result = kSignOnSessionsInUse;
  if (!h.answerBuffer()) return vserver::kVsRcSessionError;
  rc = h.cu->vscuSendSignOnResp(h.sess, !settings.authentication ? 0 : 1, static_cast<char>(result),
                                &h.identity);
  h.answered();
  if (rc != 0) return rc;
  if (slotRefused) {
    log.write("session %u: administrator sign-on refused, all %u sessions are in use", h.number,
              settings.maxSessions);
    return vserver::kVsRcSessionError;
  }
  if (!known) {
    log.write("session %u: administrator sign-on refused (session type %d)", h.number, type);
    return 0;
  }
  name = admin.name;
  return authenticate(admin, signedOn);
}

int AdminSession::sendAuthResult(const nfDate& lastAccess, int result) {
  if (!h.answerBuffer()) return vserver::kVsRcSessionError;
  int rc = h.cu->vscuSendAuthResult(h.sess, &lastAccess, result);
  h.answered();
  return rc;
}

int AdminSession::authenticate(const AdminRecord& admin, bool* signedOn) {
  nfDate lastAccess;
  dateOf(admin.registeredAt, &lastAccess);
  if (!settings.authentication) {
    int rc = sendAuthResult(lastAccess, kAuthPassed);
    if (rc != 0) return rc;
    *signedOn = true;
    log.write("session %u: administrator %s signed on (authentication off, session type %d)", h.number,
              name.c_str(), type);
    return 0;
  }
  DFccBuffer message(kAuthMessageMax);
  int rc = h.cu->vscuGetSignOnAuth(h.sess, vsReceiveNow, &message);
  if (rc != 0) {
    log.write("session %u: no authentication message from administrator %s (%d)", h.number, name.c_str(), rc);
    return rc;
  }
  ServerChallenge challenge;
  uint8_t reply[kAuthMessageLength];
  bool answered = challenge.answer(admin.key, message.dataStart, message.dataLen, reply);
  if (!answered) comm::cryptoRandomBytes(reply, sizeof reply);
  DFccBuffer out(kAuthMessageLength);
  memcpy(out.dataStart, reply, sizeof reply);
  out.dataLen = sizeof reply;
  core::secureWipe(reply, sizeof reply);
  if (!h.answerBuffer()) return vserver::kVsRcSessionError;
  rc = h.cu->vscuSendSignOnAuth(h.sess, &out);
  h.answered();
  core::secureWipe(out.dataStart, kAuthMessageLength);
  if (rc != 0) return rc;
  message.dataLen = 0;
  rc = h.cu->vscuGetSignOnAuth(h.sess, vsReceiveNow, &message);
  if (rc != 0) {
    log.write("session %u: no proof from administrator %s (%d)", h.number, name.c_str(), rc);
    return rc;
  }
  bool passed = answered && challenge.verify(message.dataStart, message.dataLen) && !settings.refusePassword;
  int result = !passed ? kAuthFailed
               : admin.passwordExpired && type != kTypeAdminUpdate ? kAuthExpired
                                                                  : kAuthPassed;
  rc = sendAuthResult(lastAccess, result);
  if (rc != 0) return rc;
  if (result == kAuthFailed) {
    log.write("session %u: authentication of administrator %s failed", h.number, name.c_str());
    return vserver::kVsRcAuthFailed;
  }
  if (result == kAuthExpired) {
    log.write("session %u: password of administrator %s has expired", h.number, name.c_str());
    return vserver::kVsRcAuthFailed;
  }
  memcpy(sessionKey, challenge.sessionKey(), kAuthKeyLength);
  keySet = true;
  *signedOn = true;
  log.write("session %u: administrator %s signed on (session type %d)", h.number, name.c_str(), type);
  return 0;
}

int AdminSession::receive(uint8_t** verb) {
  int rc = h.receiveNext(verb);
  if (rc == 0 && h.verbCounted) h.verbCounted();
  return rc;
}

int AdminSession::send(const vserver::AdmReplyWriter& reply) {
  for (const std::vector<uint8_t>& verb : reply.verbs(settings.respChunk)) {
    uint8_t* buffer = h.answerBuffer();
    if (buffer == nullptr) return vserver::kVsRcSessionError;
    if (verb.size() > kCommBufferSize) {
      h.answered();
      return vserver::kVsRcSessionError;
    }
    memcpy(buffer, verb.data(), verb.size());
    int rc = h.sess->sessSendVerb(buffer);
    h.answered();
    if (rc != 0) return rc;
  }
  return 0;
}

void AdminSession::halt() {
  adminFeedsStop();
  kill(getpid(), SIGTERM);
}

int AdminSession::commandLoop() {
  AdminCommands commands(catalogue, log, h.number, name, settings.aliasHalt);
  commands.setMatchCharacters(anyMatch, exactMatch);
  for (;;) {
    uint8_t* verb = nullptr;
    int rc = receive(&verb);
    if (rc != 0) {
      log.write("session %u: receive ended with %d", h.number, rc);
      return rc;
    }
    uint32_t code = verbs::verbType(verb);
    if (code == kVbSignOff) {
      log.write("session %u: administrator %s signed off", h.number, name.c_str());
      return 0;
    }
    if (code == kVbPing) {
      rc = h.cu->vscuGetPingRequest(h.sess);
      if (rc == 0 && !h.answerBuffer()) rc = vserver::kVsRcSessionError;
      if (rc == 0) {
        rc = h.cu->vscuSendPingResp(h.sess);
        h.answered();
      }
    } else if (code == kVbAdmCmd) {
      bool haltNow = false;
      rc = doAdmCmd(commands, &haltNow);
      if (haltNow) {
        commands.rollback();
        halt();
        return 0;
      }
    } else {
      log.write("session %u: verb 0x%X is not served on an administrator's session", h.number, code);
      return vserver::kVsRcBadParameter;
    }
    if (rc != 0) return rc;
    if (dropNow()) return vserver::kVsRcSessionError;
  }
}

int AdminSession::doAdmCmd(AdminCommands& commands, bool* halt) {
  uint8_t* verb = h.current();
  uint32_t length = verbs::verbLength(verb);
  std::vector<uint8_t> text;
  uint8_t implied = 1, confirm = 0;
  bool valid = length >= kAdmCmdHeader;
  if (valid) {
    uint32_t offset = GetTwo(verb + 4), count = GetTwo(verb + 6);
    implied = verb[8];
    confirm = verb[9];
    valid = offset + count <= length - kAdmCmdHeader && count <= kMaxAdmCommandLength;
    if (valid) text.assign(verb + kAdmCmdHeader + offset, verb + kAdmCmdHeader + offset + count);
  }
  core::secureWipe(verb, length);
  if (valid && keySet && !text.empty()) {
    // The text travelled enciphered under the session key.
    int rc = 0;
    Crypto* crypto = new_Crypto(1, &rc);
    std::vector<uint8_t> plain(text.size() + 16);
    uint32_t plainLength = static_cast<uint32_t>(plain.size());
    valid = crypto != nullptr && crypto->cipherData(kDecipher, sessionKey, text.data(),
                                                    static_cast<uint32_t>(text.size()), plain.data(),
                                                    &plainLength) == 0 &&
            plainLength <= plain.size();
    if (crypto != nullptr) delete_Crypto(crypto);
    core::secureWipe(text.data(), text.size());
    text.assign(plain.begin(), plain.begin() + (valid ? plainLength : 0));
    core::secureWipe(plain.data(), plain.size());
  }
  vserver::AdmReplyWriter reply;
  std::string command(text.begin(), text.end());
  core::secureWipe(text.data(), text.size());
  for (char& c : command)
    if (c == '\0') c = ' ';
  if (!valid) {
    log.write("session %u: unreadable AdmCmd", h.number);
    reply.message(h.number, "", vserver::admMessageText(kAdmMsgInvalidOperand, 'E', "The command cannot be read."));
    reply.end(kAdmRcInvalid, 0);
  } else {
    *halt = commands.execute(command, implied != 0, confirm != 0, keySet, reply);
  }
  core::secureWipe(command.data(), command.size());
  if (*halt) return 0;
  return send(reply);
}

int AdminSession::passwordChangeLoop() {
  bool inTxn = false, failed = false;
  std::string fresh;
  for (;;) {
    uint8_t* verb = nullptr;
    int rc = receive(&verb);
    if (rc != 0) break;
    uint32_t code = verbs::verbType(verb);
    if (code == kVbSignOff) break;
    if (code == kVbBeginTxn) {
      rc = h.cu->vscuGetBeginTxnRequest(h.sess);
      h.answered();
      if (rc != 0) break;
      inTxn = true;
      failed = false;
      core::secureWipe(fresh.data(), fresh.size());
      fresh.clear();
    } else if (code == kVbVerUpd && inTxn) {
      VerUpdRequest request;
      rc = parseVerUpd(verb, verbs::verbLength(verb), &request);
      core::secureWipe(verb, verbs::verbLength(verb));
      char oldText[65] = {}, newText[65] = {};
      AdminRecord admin;
      bool ok = rc == 0 && keySet && !request.oldVerifier.empty() &&
                openVerifier(sessionKey, reinterpret_cast<const uint8_t*>(request.oldVerifier.data()),
                             static_cast<uint32_t>(request.oldVerifier.size()), oldText) &&
                openVerifier(sessionKey, reinterpret_cast<const uint8_t*>(request.newVerifier.data()),
                             static_cast<uint32_t>(request.newVerifier.size()), newText) &&
                accounts.findAdmin(name, &admin) == kCatOk;
      uint8_t key[kNodeKeyLength] = {};
      ok = ok && Catalogue::deriveNodeKey(oldText, strlen(oldText), key) == kCatOk &&
           memcmp(key, admin.key, sizeof key) == 0;
      core::secureWipe(key, sizeof key);
      if (ok) fresh.assign(newText);
      else failed = true;
      core::secureWipe(oldText, sizeof oldText);
      core::secureWipe(newText, sizeof newText);
      core::secureWipe(request.oldVerifier.data(), request.oldVerifier.size());
      core::secureWipe(request.newVerifier.data(), request.newVerifier.size());
      log.write("session %u: password change of administrator %s %s", h.number, name.c_str(),
                ok ? "staged" : "refused");
    } else if (code == kVbEndTxn && inTxn) {
      ClientEndTxn vote;
      rc = parseEndTxn(verb, verbs::verbLength(verb), &vote);
      int reason = rc != 0 ? kAbortInvalid : failed || fresh.empty() ? kAbortRefused : 0;
      if (reason == 0 && vote.vote == 1 &&
          accounts.setPassword(name, fresh.data(), fresh.size(), false) != kCatOk)
        reason = kAbortRefused;
      core::secureWipe(fresh.data(), fresh.size());
      fresh.clear();
      inTxn = false;
      if (!h.answerBuffer()) break;
      rc = h.cu->vscuSendEndTxnResp(h.sess, reason);
      h.answered();
      if (rc != 0) break;
      if (reason == 0) log.write("session %u: password of administrator %s changed", h.number, name.c_str());
    } else if (code == kVbPing) {
      rc = h.cu->vscuGetPingRequest(h.sess);
      if (rc != 0 || !h.answerBuffer()) break;
      rc = h.cu->vscuSendPingResp(h.sess);
      h.answered();
      if (rc != 0) break;
    } else {
      log.write("session %u: verb 0x%X is not served on a password-change session", h.number, code);
      break;
    }
    if (dropNow()) {
      core::secureWipe(fresh.data(), fresh.size());
      return vserver::kVsRcSessionError;
    }
  }
  core::secureWipe(fresh.data(), fresh.size());
  return 0;
}

// Follows the server's log from its end: every new line goes to a console
// session as a type-1 record; a mount session gets none. The end record
// follows adminFeedsStop (HALT).
int AdminSession::feed(bool showLog) {
  ++gFeeds;
  // Answers wait in the session until it receives again, which a feed never
  // does: each goes out at once.
  h.sess->sessFlush();
  std::string path = settings.dataDir + "/" + kLogFileName;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) lseek(fd, 0, SEEK_END);
  // From this line on the feed shows everything the log receives.
  log.write("session %u: %s feed of administrator %s started", h.number, showLog ? "console" : "mount",
            name.c_str());
  std::string partial;
  int rc = 0;
  bool stopping = false;
  while (rc == 0 && !stopping) {
    if (h.activity != nullptr) h.activity->store(steadySeconds());
    std::vector<std::string> lines;
    char buffer[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) {
      partial.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = partial.find('\n')) != std::string::npos) {
        lines.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
      }
    }
    vserver::AdmReplyWriter reply;
    for (const std::string& line : lines) {
      if (!showLog) continue;
      // '~' ends a line on the client: the log's own tildes are escaped.
      std::string text;
      for (char c : line) {
        if (c == '~') text += '\\';
        text += c;
      }
      reply.text(text + "~");
    }
    if (gHalting) stopping = true;
    if (stopping) reply.end(0, 0);
    if (!reply.bytes().empty()) {
      rc = send(reply);
      if (rc == 0) rc = h.sess->sessFlush();
    }
    if (!stopping && rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(kConsolePollMs));
  }
  if (fd >= 0) close(fd);
  --gFeeds;
  log.write("session %u: %s feed of administrator %s ended (%d)", h.number, showLog ? "console" : "mount",
            name.c_str(), rc);
  return rc;
}

}  // namespace

void adminFeedsStop() {
  gHalting = true;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kHaltConsoleWaitSeconds);
  while (gFeeds.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool isAdminSignOn(const uint8_t* verb, uint32_t length) {
  return verb != nullptr && length > 4 && verbs::verbType(verb) == kVbSignOn && verb[4] == kAdminSignOnVersion;
}

int serveAdministrator(AdminSessionHooks& hooks) {
  AdminSession session(hooks);
  return session.run();
}

int refuseAdmCmd(AdminSessionHooks& hooks) {
  vserver::AdmReplyWriter reply;
  reply.message(hooks.number, "",
                vserver::admMessageText(kAdmMsgNotAuthorised, 'E',
                                        "Administrative commands are taken only from administrators."));
  reply.end(kAdmRcNotAuthorised, 0);
  hooks.shared->log.write("session %u: AdmCmd refused: not an administrator", hooks.number);
  for (const std::vector<uint8_t>& verb : reply.verbs(hooks.shared->settings.respChunk)) {
    uint8_t* buffer = hooks.answerBuffer();
    if (buffer == nullptr) return vserver::kVsRcSessionError;
    memcpy(buffer, verb.data(), verb.size());
    int rc = hooks.sess->sessSendVerb(buffer);
    hooks.answered();
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace server
