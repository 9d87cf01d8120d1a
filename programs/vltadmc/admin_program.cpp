// The vltadmc program: start-up, the session, the modes and the exit.
#include "programs/vltadmc/admin_program.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/anchor.h"
#include "common/core/bounded_copy.h"
#include "common/core/common_startup.h"
#include "common/core/dates.h"
#include "common/core/frontend_hooks.h"
#include "common/core/thread_manager.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/operations/rc_map.h"
#include "common/options/client_options.h"
#include "common/platform/setuid.h"
#include "common/platform/threads.h"
#include "common/verbs/auth_verbs.h"
#include "common/verbs/verb_framing.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_password.h"
#include "libraries/console/console_screen.h"
#include "libraries/console/line_editor.h"
#include "programs/vltadmc/admin_constants.h"
#include "programs/vltadmc/admin_dialogs.h"
#include "programs/vltadmc/admin_loop.h"
#include "programs/vltadmc/admin_options.h"
#include "programs/vltadmc/admin_output.h"
#include "programs/vltadmc/admin_reply.h"

namespace {

constexpr int kOptionFileMissing = 406;
// Session attributes.
constexpr uint8_t kAttrServerCS = 10;
constexpr uint8_t kAttrSessionType = 19;
constexpr uint8_t kAttrIdentityType = 22;
constexpr uint8_t kAttrKeyUsed = 23;
constexpr uint8_t kAttrAbort = 31;
constexpr uint8_t kAttrServerName = 34;
constexpr uint8_t kAttrNoRetry = 52;
constexpr uint8_t kAttrDataOnly = 69;
constexpr uint8_t kAttrCipher = 79;
constexpr uint8_t kAttrAdmin92 = 92;
// Sign-on session types of the modes.
constexpr uint8_t kTypeConsole = 6;
constexpr uint8_t kTypeGeneral = 7;
constexpr uint8_t kTypeMount = 10;
constexpr uint8_t kEncipher = 1;
// How long the signal thread waits for the main thread to leave the session.
constexpr int kSignalWaitSeconds = 10;

Sess_o* staticSessP = nullptr;
std::atomic<Sess_o*> gSignalSess{nullptr};
// SIGINT was taken: the main thread parks when it leaves a session call.
std::atomic<int> gInterrupted{0};
// The main thread is inside a call of the session layer.
std::atomic<int> gInSession{0};
std::atomic<int> gExiting{0};

[[noreturn]] void park() {
  for (;;) pause();
}

// Marks the main thread's stay in the session layer; once SIGINT was taken
// the thread stops there, for the signal thread's exit.
struct InSession {
  InSession() { ++gInSession; }
  ~InSession() {
    --gInSession;
    if (gInterrupted.load()) park();
  }
};

void raiseMaxrc(int rc) { admc.maxrc.raiseMagnitude(rc); }

// The session with the server, as the command loop and the replies see it.
class SessionLink : public AdmcLink {
 public:
  explicit SessionLink(Sess_o* sess) : sess(sess) {}
  int Ping() override {
    InSession in;
    return cuPing(sess);
  }
  int Reestablish() override {
    InSession in;
    CloseServerSession(sess);
    return EstablishServerSession(sess);
  }
  int SendVerb(const std::vector<uint8_t>& verb) override {
    InSession in;
    uint8_t* buffer = sess->sessGetBufferP();
    if (buffer == nullptr) return admin::kRcBadReply;
    std::memcpy(buffer, verb.data(), verb.size());
    return sess->sessSendVerb(buffer);
  }
  // cuGetAdmCmdResp, with the failure handling of the reply reading.
  int ReceivePayload(std::vector<uint8_t>& payload) override {
    int rc;
    {
      InSession in;
      uint8_t* verb = nullptr;
      rc = sess->sessRecvVerb(&verb);
      if (rc == 0) rc = admcAdmCmdRespPayload(verb, verbs::verbLength(verb), payload);
    }
    if (rc == 0) return 0;
    raiseMaxrc(rc);
    DisplayErrorMessage(rc);
    OutMsg(1, 8001, rc);
    OutMsg(1, 8064);
    {
      InSession in;
      CloseServerSession(sess);
    }
    if (admc.mode != 1) ExitClient(sess, admc.maxrc.load());
    if (Reestablish() != 0) return -1;
    admc.needAliasHalt = 1;
    return rc;
  }
  uint8_t CodeSet() override { return sess->sessGetUint8(kAttrServerCS); }
  bool Authenticated() override { return sess->sessGetUint8(kAttrKeyUsed) == 1; }
  int Encipher(std::vector<uint8_t>& text) override {
    int rc = 0;
    Crypto* crypto = new_Crypto(sess->sessGetUint8(kAttrCipher), &rc);
    if (crypto == nullptr) return rc != 0 ? rc : 102;
    std::vector<uint8_t> out(text.size() + 16);
    uint32_t length = static_cast<uint32_t>(out.size());
    rc = crypto->cipherData(kEncipher, sess->sessionKey, text.data(), static_cast<uint32_t>(text.size()),
                            out.data(), &length);
    delete_Crypto(crypto);
    if (rc == 0) text.assign(out.begin(), out.begin() + length);
    return rc;
  }
  std::string ServerName() override { return sess->sessGetString(kAttrServerName); }

 private:
  Sess_o* sess;
};

// The messages of the sign-on's status reports (login request 6).
int reportStatus(uint16_t selector, const char* serverName) {
  switch (selector) {
    case 1:
      nlfprintf(stderr, 1801);
      nlfprintf(stderr, 1507);
      break;
    case 2: nlfprintf(stderr, 1801); break;
    case 4: nlfprintf(stderr, 3014); break;
    case 5: nlfprintf(stderr, 11313); break;
    case 6: nlfprintf(stderr, 1144); break;
    case 10: nlfprintf(stderr, 1051); break;
    case 11: nlfprintf(stderr, 1502); break;
    case 12: nlfprintf(stderr, 1503, serverName != nullptr ? serverName : ""); break;
    case 15: nlfprintf(stderr, 1262); break;
    default: break;
  }
  return 0;
}

int DoLoginSuccessful(const loginStruct_t* login) {
  if (login->connected != 1) return 0;
  char date[kDateTextSize], time[kDateTextSize], date2[kDateTextSize], time2[kDateTextSize];
  nfDate serverDate = login->serverDate, lastAccess = login->lastAccessDate;
  dateFmt(&serverDate, date, time);
  dateFmt(&lastAccess, date2, time2);
  OutMsg(1, 11109);
  OutMsg(1, 11110, login->serverName != nullptr ? login->serverName : "",
         login->serverType != nullptr ? login->serverType : "");
  OutMsg(1, 11111, login->serverVersion, login->serverRelease, login->serverLevel, login->serverSublevel);
  OutMsg(1, 11112, date, time);
  OutMsg(1, 11113, date2, time2);
  return 0;
}

int loginHook(int request, loginStruct_t* login) {
  if (login == nullptr) return 0;
  if (request == kLoginReportStatus) return reportStatus(login->statusCode, login->serverName);
  if (request == kLoginConnected) return DoLoginSuccessful(login);
  return gsLoginCallback(static_cast<uint16_t>(request), login);
}

int betweenFiles(int argc, char** argv) { return ParseCommandLine(argc, argv); }

// The current password typed in a password dialogue: the session proves
// itself with it, and so does every later sign-on.
void takeTypedPassword(const char* password) {
  if (staticSessP != nullptr) staticSessP->sessSetPassword(password);
  admcSetPassword(password);
}

int consoleInit(dsInitInfo*) { return clUtConsoleInit(); }

void consoleTerm(void) { clUtConsoleTerm(); }

// SIGINT and the other shutdown signals, taken here rather than in a handler.
int signalThread(void* anchorArgument) {
  DccAnchor* anchor = static_cast<DccAnchor*>(anchorArgument);
  Thread_o* threads = anchor != nullptr ? static_cast<Thread_o*>(anchor->get(0)) : nullptr;
  if (threads == nullptr || threads->WaitforShutdown(threads) != 0) return 0;
  gInterrupted = 1;
  clUtConsoleTerm();
  OutMsg(0, 11281);
  OutMsg(0, 8035);
  Sess_o* sess = gSignalSess.load();
  if (sess != nullptr) {
    // The main thread's wait on the server ends with the connection.
    sess->sessSetUint8(kAttrAbort, 1);
    sess->sessTcpShutDown();
  }
  for (int i = 0; i < kSignalWaitSeconds * 10 && gInSession.load() > 0; ++i) usleep(100 * 1000);
  ExitClient(sess, admc.maxrc.load());
}

void consoleMode(SessionLink& link) {
  admin::RespStream stream([&](std::vector<uint8_t>& payload) { return link.ReceivePayload(payload); });
  admin::ReplyOutput out;
  out.out = [](const std::string& text, int redirectable) { OutText(text, redirectable); };
  int rows = 23, columns = 79;
  clUtGetScreenSize(&rows, &columns);
  out.rows = 0;  // no paging in console and mount mode
  out.columns = columns;
  out.displayMode = admc.displayMode;
  out.commaDelim = admc.commadelim;
  out.tabDelim = admc.tabdelim;
  out.dataOnly = admc.dataOnly;
  out.stdoutTerminal = isatty(1);
  out.codeSet = link.CodeSet();
  int rc = admin::ProcessCommandResponse(stream, out);
  raiseMaxrc(rc);
}

}  // namespace

int admcHidePasswords(int argc, char** argv) {
  int blanked = 0;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') continue;
    char* eq = std::strchr(arg, '=');
    if (eq == nullptr) continue;
    std::string name(arg + 1, static_cast<size_t>(eq - arg - 1));
    if (!ValidateParam(name.c_str(), "PASSWORD", 2, 0, 0)) continue;
    std::string value = UpperCase(eq + 1);
    if (value.size() <= 64) admcSetPassword(value.c_str());
    explicit_bzero(value.data(), value.size());
    std::memset(eq + 1, ' ', std::strlen(eq + 1));
    ++blanked;
  }
  return blanked;
}

void admcRegisterHooks(void) {
  FrontEndHooks hooks{};
  hooks.clConsoleInit = consoleInit;
  hooks.clConsoleTerm = consoleTerm;
  hooks.clReportOptionError = clUtReportOptionError;
  hooks.clOutOfMemory = clUtOutOfMemory;
  hooks.clBetweenFiles = betweenFiles;
  hooks.gsLoginCallback = loginHook;
  feRegisterHooks(&hooks);
  admcSetPasswordSink(takeTypedPassword);
}

void DisplayErrorMessage(int rc) {
  static const struct {
    int rc;
    int msg;
  } kMap[] = {{-224, 8059}, {-57, 1275}, {-56, 1274}, {-54, 8053}, {-51, 8049}, {51, 8055},
              {53, 8034},   {60, 8057},  {61, 8056},  {77, 8050},  {102, 8054}, {113, 1026},
              {114, 1235},  {115, 1236}, {131, 8046}, {132, 8055}, {137, 0},    {151, 8047},
              {500, 8045}};
  if (rc == 0) return;
  for (const auto& m : kMap) {
    if (m.rc != rc) continue;
    if (m.msg != 0) OutMsg(1, m.msg);
    return;
  }
  // The map's texts may name a file space and a path (1184, 24318): they
  // get empty texts here, never an argument that is not there.
  int msg = DccRCMap::ccMap(rc);
  if (msg != 0) OutMsg(1, msg, "", "", "");
}

void DisplayProcessingOptions(void) {
  std::string yes = message(11088), no = message(11089);
  for (std::string* w : {&yes, &no})
    while (!w->empty() && (w->back() == '\n' || w->back() == ' ')) w->pop_back();
  int modeMsg = admc.mode == 0 ? 18037 : admc.mode == 2 ? 18038 : admc.mode == 3 ? 18048 : 18039;
  auto text = [](int msg) {
    std::string t = message(msg);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  };
  OutMsg(1, 18036, text(modeMsg).c_str());
  OutMsg(1, 18040, text(admc.itemcommit ? 18041 : 18042).c_str());
  OutMsg(1, 18043, admc.justdoit ? no.c_str() : yes.c_str());
  OutMsg(1, 18044, admc.quietmode ? yes.c_str() : no.c_str());
  if (admc.fileout) OutMsg(1, 18045, admc.outfile.c_str());
  if (admc.mode == 0) OutMsg(1, 18046, admc.fullcmd.c_str());
  OutMsg(1, 11281);
}

int EstablishServerSession(Sess_o* sess) {
  InSession in;
  sess->sessSetUint8(kAttrIdentityType, 1);
  sess->sessSetUint8(kAttrSessionType, admc.mode == 2 ? kTypeConsole : admc.mode == 3 ? kTypeMount : kTypeGeneral);
  sess->sessSetBool(kAttrDataOnly, admc.dataOnly);
  sess->sessSetBool(kAttrAdmin92, 1);
  sess->sessFillSCBadmin('*', '?', 1);
  if (optionsP != nullptr) core::copyBounded(optionsP->nodeName, sizeof optionsP->nodeName, admc.adminName.c_str());
  if (admcPassword()[0] != '\0') sess->sessSetPassword(admcPassword());
  int rc = CheckSession(sess, 0);
  if (rc != 0) DisplayErrorMessage(rc);
  return rc;
}

void CloseServerSession(Sess_o* sess) {
  if (sess == nullptr) return;
  sess->sessClose();
  sess->sessTerminate();
}

void ExitClient(Sess_o* sess, int rc) {
  // The first caller ends the process; a second (the main thread after the
  // signal thread began) waits for that.
  if (gExiting.exchange(1) != 0) park();
  // This may run on the signal thread while the main thread still reads
  // with the editor: the terminal gets its modes back, and the editor stays
  // as it is until the process ends.
  RestoreEditorTerminal(admc.editorHandle.load());
  clUtConsoleTerm();
  if (sess != nullptr) {
    gSignalSess = nullptr;
    CloseServerSession(sess);
    delete_SessionObject(sess);
  }
  admcClosingLines(rc);
  if (admcOutputFile() != nullptr) std::fflush(admcOutputFile());
  ExitProgram(rc);
}

void ExitProgram(int rc) {
  std::fflush(stdout);
  dsCommonExit();
  admcWipePassword();
  std::exit(rc);
}

void admcMain(int argc, char** argv) {
  // 2. The common start-up; ParseCommandLine runs inside it.
  dsInitInfo info{};
  info.clientType = CLAdmin;
  info.argc = argc;
  info.argv = argv;
  info.initCrypto = 1;
  int rc = dsCommonInit(&info);
  if (rc != 0) {
    int code = info.rc != 0 ? info.rc : rc;
    if (code == kOptionFileMissing) {
      std::fprintf(stderr, "Option file \"%s\" not found (RC = %d)\n",
                   info.optFileName != nullptr ? info.optFileName : "", code);
    } else if (!info.errorShown && rc != -1) {
      if (info.msgSysReady) DisplayErrorMessage(code);
      else std::fprintf(stderr, "\nInitialization error, RC = %d\n", code);
    }
    admcWipePassword();
    std::exit(rc);
  }
  if (admc.notrace) trReset(1);
  // 3. InitializeEnvironment.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGUSR1, SIG_IGN);
  // 4. The session.
  Sess_o* sess = new_SessionObject(optionsP, 1);
  if (sess == nullptr) {
    OutMsg(1, 8054);
    ExitProgram(102);
  }
  if (admc.mode == 0) sess->sessSetBool(kAttrNoRetry, 1);
  staticSessP = sess;
  gSignalSess = sess;
  psSetpswdA();
  // 5. The banner; 6. the output file.
  admcBanner();
  if (admc.fileopenrc != 0) {
    if (admc.mode == 0) {
      OutMsg(1, 8021);
      ExitClient(sess, admc.fileopenrc);
    }
    admc.batchRedirectOutput = 0;
    OutMsg(1, 8022);
  }
  // 7. SIGINT goes to the signal thread.
  DccAnchor* anchor = info.anchorP != nullptr ? info.anchorP : GAnchorP;
  Thread_o* threads = anchor != nullptr ? static_cast<Thread_o*>(anchor->get(0)) : nullptr;
  if (threads != nullptr)
    threads->BeginNamedThread(threads, signalThread, anchor, nullptr, "Signal waiting thread", 0);
  // 8. ECHO; 9. the sign-on.
  if (admc.echoall) DisplayProcessingOptions();
  rc = EstablishServerSession(sess);
  if (rc != 0) {
    OutMsg(1, 8023);
    ExitClient(sess, rc);
  }
  // 10. A failed output file leaves the exit status at least 8.
  admc.maxrc.store(admc.fileopenrc);
  // 11. The mode.
  SessionLink link(sess);
  if (admc.mode == 2 || admc.mode == 3) {
    consoleMode(link);
  } else {
    AdmcConsole console;
    console.input = stdin;
    console.lineEditor = 1;
    console.inputTerminal = isatty(0);
    console.outputTerminal = isatty(1);
    console.out = [](const std::string& text, int redirectable) { OutText(text, redirectable); };
    console.prompt = [](const std::string& text) {
      std::fputs(text.c_str(), stdout);
      std::fflush(stdout);
    };
    clUtGetScreenSize(&console.rows, &console.columns);
    CommandModeProcessing(link, console);
  }
  ExitClient(sess, admc.maxrc.load());
}
