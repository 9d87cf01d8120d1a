// The administrative client's process-wide settings, its command-line
// options and command words, and the text helpers the command loop shares.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

// A value that the signal thread reads for the exit at SIGINT while the
// main thread may write it: every write and read of it is atomic. Copies
// (a state reset in tests) carry the value over.
template <typename T>
class AdmcShared {
 public:
  AdmcShared() = default;
  AdmcShared(const AdmcShared& other) : value(other.load()) {}
  AdmcShared& operator=(const AdmcShared& other) {
    store(other.load());
    return *this;
  }
  T load() const { return value.load(std::memory_order_acquire); }
  void store(T v) { value.store(v, std::memory_order_release); }

 protected:
  std::atomic<T> value{};
};

// The exit status, raised by the loop.
class AdmcMaxRc : public AdmcShared<int> {
 public:
  // Takes rc when it is larger than the value.
  void raise(int rc);
  // Takes rc, sign and all, when its magnitude is larger than the value's.
  void raiseMagnitude(int rc);
};

// Process-wide state of vltadmc (one process, one session).
struct AdmcState {
  int mode = 1;  // 0 command, 1 interactive, 2 console, 3 mount
  std::string fullcmd;
  std::string outfile;
  int fileout = 0;
  int fileopenrc = 0;
  int batchRedirectOutput = 0;
  int quietmode = 0;
  int echoall = 0;
  int displayMode = 0;
  int commadelim = 0;
  int tabdelim = 0;
  int justdoit = 0;
  int itemcommit = 0;
  int dataOnly = 0;
  int alwaysPrompt = 0;
  int newlineAfterPrompt = 0;
  int checkAliasHalt = 0;
  int needAliasHalt = 1;
  int notrace = 0;
  int redirectlevel = -1;
  int macrolevel = 0;
  int macrorc = 0;
  AdmcMaxRc maxrc;
  // The line editor that standard input is read through in interactive
  // mode (StartEditor); ended by ExitClient, which may run on the signal
  // thread.
  AdmcShared<void*> editorHandle;
  std::string adminName;  // the administrator, upper-cased outside quotes
};
extern AdmcState admc;

// The administrator's password, in memory of its own that is wiped at exit
// and never in the argument list or the environment.
const char* admcPassword(void);
void admcSetPassword(const char* value);
void admcWipePassword(void);

// Handles an option that is none of vltadmc's own: 0 taken, else refused.
// The default refuses unknown options and LANGUAGE, TCPPORT and
// TCPSERVERADDRESS and sets the rest in the client options.
using AdmcGeneralOption = std::function<int(const std::string& name, const std::string& value)>;
int admcDefaultGeneralOption(const std::string& name, const std::string& value);

// The options and the command words (argv[1] on): 0, or -1 after the
// messages. The '=' and value of ID and PASSWORD are blanked in argv.
int ParseCommandLine(int argc, char** argv, const AdmcGeneralOption& general = admcDefaultGeneralOption);
// 1 when text (the argument after its '-' or '/') names keyword in at least
// shortest characters, with a value of 1 to longest characters exactly when
// wantValue is set.
int ValidateParam(const char* text, const char* keyword, int shortest, int wantValue, int longest);
// Opens the output file (truncated, unbuffered): 0, or 8 after message 8020.
int OpenOutputFile(const char* name);
// The output file of OUTFILE, or null.
FILE* admcOutputFile(void);

// ---- Text helpers -----------------------------------------------------------
// Token number (from 1) of text: blank-separated; a quoted token keeps its
// quotes and is empty when the closing quote is missing; at most longest - 1
// characters; empty beyond the last.
std::string GetAToken(const std::string& text, int number, int longest);
// The text with comments dropped (only while a macro is read: inMacro):
// its length, -1 for a quote left open, -2 for a comment left open.
int ParseString(std::string& dest, const std::string& source, int inMacro);
// a-z to A-Z outside quoted parts.
std::string UpperCase(const std::string& text);
// One pair of enclosing quote characters removed (texts of three or more).
std::string stripChar(const std::string& source, char quote);
