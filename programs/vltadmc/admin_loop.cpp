// The command loop, macros, redirection and the AdmCmd verb.
#include "programs/vltadmc/admin_loop.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/verbs/code_sets.h"
#include "libraries/console/console_prompts.h"
#include "libraries/console/console_screen.h"
#include "libraries/console/line_editor.h"
#include "programs/vltadmc/admin_constants.h"
#include "programs/vltadmc/admin_options.h"
#include "programs/vltadmc/admin_output.h"

namespace {

// Counts the characters before the newline. The read buffer is 4 bytes larger, so a line of 1601
// characters still shows up as too long instead of looking like a full line of 1600.
constexpr int kMaxLine = 1600;
// Macro files open at once: with ten on the stack, processMacro refuses the next one with 16.
constexpr int kMaxMacroLevels = 10;
constexpr int kMaxAlias = 69;
constexpr int kMaxRedirectName = 100;

// Kept outside Loop because admcAliasHalt hands out a reference to it, which must outlast any one
// run of the loop.
std::string gAliasHalt = "HALT";

// readCommand also returns kRcCommandTooLong, which therefore has to differ from both values here.
enum ReadResult { kCommandReady = 0, kEndOfInput = 1 };

std::string upper(std::string s) {
  // The cast to unsigned char matters: toupper is undefined for a negative char, which bytes above
  // 0x7F are where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int magnitude(int rc) { return rc < 0 ? -rc : rc; }

// A yes or no answer in any abbreviation: 1, 0, or -1 for neither.
int answerYesNo(const std::string& answer) {
  // The catalog's words and the English ones both count. "y" is a prefix of "YES" and gives 1;
  // "yess" is longer than the word and an empty answer matches nothing, so both give -1 and the
  // caller asks again. Yes is tested first and wins if an answer fits both.
  std::string a = upper(answer);
  auto abbreviates = [&](std::string full) {
    full = upper(full);
    while (!full.empty() && (full.back() == '\n' || full.back() == ' ')) full.pop_back();
    return !a.empty() && a.size() <= full.size() && full.compare(0, a.size(), a) == 0;
  };
  if (abbreviates(message(11088)) || abbreviates("YES")) return 1;
  if (abbreviates(message(11089)) || abbreviates("NO")) return 0;
  return -1;
}

// True when word is a prefix of keyword, in any case, with at least `least` characters. For
// REGISTER with 3, "reg" matches, "re" is too short and "registers" too long. keyword itself must
// be in upper case.
bool abbreviates(const std::string& word, const char* keyword, size_t least) {
  std::string w = upper(word);
  size_t n = std::strlen(keyword);
  return w.size() >= least && w.size() <= n && std::strncmp(w.c_str(), keyword, w.size()) == 0;
}

// The command as its echo shows it: the password of REGISTER and UPDATE of
// a node or an administrator reads "****".
std::string echoed(const std::string& command) {
  std::string verb = GetAToken(command, 1, 30), object = GetAToken(command, 2, 30);
  bool secret = (abbreviates(verb, "REGISTER", 3) || abbreviates(verb, "UPDATE", 3)) &&
                (abbreviates(object, "NODE", 1) || abbreviates(object, "ADMIN", 1));
  // The password is the fourth token; without one there is nothing to hide and the text keeps its
  // own spacing.
  if (!secret || GetAToken(command, 4, admin::kMaxCommand + 1).empty()) return command;
  std::string shown;
  // Rebuilt with one blank between tokens: "register node n1 pw" becomes "register node n1 ****".
  // The result serves display only; the command sent is a different string.
  for (int k = 1;; ++k) {
    std::string token = GetAToken(command, k, admin::kMaxCommand + 1);
    if (token.empty()) break;
    if (!shown.empty()) shown.push_back(' ');
    shown += k == 4 ? "****" : token;
  }
  return shown;
}

// Run takes one command at a time from admc.fullcmd or, when that is empty, from readCommand.
// redirection opens the output file and cuts its name off, processCommand fills in macro
// parameters or opens a macro, and sendCommand sends the text and prints the reply. The depth of
// macros_ is mirrored in admc.macrolevel and decides where input comes from, when a redirection
// ends and who commits.
class Loop {
 public:
  // The stream's reader captures this, so the object must stay where it was built.
  Loop(AdmcLink& link, AdmcConsole& console)
      : link_(link), con_(console), stream_([this](std::vector<uint8_t>& p) { return link_.ReceivePayload(p); }) {}
  // Run can return with files still open, for instance after QUIT inside a macro under itemcommit.
  ~Loop() {
    closeMacros();
    closeRedirect(0);
  }
  void Run();

 private:
  void out(const std::string& text, int redirectable);
  void outMsg(int redirectable, int msgNum, ...);
  int readCommand();
  int processCommand(const std::string& command, int flag);
  int processMacro(const std::string& command);
  int sendCommand(std::string command, int flag, int confirmAllowed);
  void getAliasHalt();
  void closeMacros();
  void closeRedirect(int level);
  int redirection(std::string& command);
  FILE* input() { return macros_.empty() ? con_.input : macros_.back(); }

  AdmcLink& link_;
  AdmcConsole& con_;
  admin::RespStream stream_;
  // A stack: the last file is the one being read. macroCommands_ holds the MACRO command that
  // opened each file, so the two are pushed and popped together.
  std::vector<FILE*> macros_;
  std::vector<std::string> macroCommands_;
  // Non-null only while admc.redirectlevel is 0 or more; that level is the macro depth at which
  // the file was opened.
  FILE* redirectFile_ = nullptr;
  std::string lastCommand_;
};

void Loop::out(const std::string& text, int redirectable) {
  // Redirected text goes to the file instead of the console, not to both. Text passed with
  // redirectable 0 reaches the console even then.
  if (redirectable && admc.redirectlevel >= 0 && !admc.batchRedirectOutput) {
    if (redirectFile_ != nullptr) std::fputs(text.c_str(), redirectFile_);
    return;
  }
  con_.out(text, redirectable);
}

void Loop::outMsg(int redirectable, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  std::string text = vmessage(msgNum, args);
  va_end(args);
  out(text, redirectable);
}

void Loop::closeRedirect(int level) {
  // A redirection ends once the macro depth is back at the level that opened it. With "macro m >
  // f" typed at the prompt the level is 0: after the macro opens, closeRedirect(1) leaves the file
  // alone, and the macro's end calls closeRedirect(0), which closes it.
  if (admc.redirectlevel >= 0 && admc.redirectlevel >= level) {
    if (redirectFile_ != nullptr) std::fclose(redirectFile_);
    redirectFile_ = nullptr;
    admc.redirectlevel = -1;
  }
}

void Loop::closeMacros() {
  for (FILE* f : macros_) std::fclose(f);
  macros_.clear();
  macroCommands_.clear();
  admc.macrolevel = 0;
}

// Gathers one whole command in admc.fullcmd, joining continued lines and dropping back to the
// outer input when a macro file ends. On a too-long result fullcmd may hold a partial command,
// which Run clears.
int Loop::readCommand() {
  bool continuation = false;
  admc.fullcmd.clear();
  while (true) {
    bool fromConsole = macros_.empty();
    if ((fromConsole && con_.inputTerminal) || admc.alwaysPrompt) {
      std::string p = continuation ? message(18024) : message(11281) + message(18023, link_.ServerName().c_str());
      if (admc.newlineAfterPrompt) p += message(11281);
      con_.prompt(p);
    }
    if (fromConsole && admc.mode == 0) {
      // Command mode never reads commands from standard input.
      if (con_.inputTerminal) out(message(8025), 0);
      return kEndOfInput;
    }
    char buffer[kMaxLine + 4];
    // The editor drops the line end and the rest of an over-long line; the
    // checks below see the line as fgets gives it.
    void* editor = fromConsole ? admc.editorHandle.load() : nullptr;
    bool edited = editor != nullptr;
    bool got = edited ? Edit(editor, buffer, kMaxLine + 3,
                             message(18023, link_.ServerName().c_str()).c_str()) != 0
                      : std::fgets(buffer, sizeof buffer, input()) != nullptr;
    // With the newline back, an over-long edited line counts as whole, and the loop that discards
    // the rest of a line does not go on to read standard input.
    if (got && edited) std::strncat(buffer, "\n", sizeof buffer - std::strlen(buffer) - 1);
    if (!got) {
      if (fromConsole) {
        if (con_.inputTerminal) out(message(8025), 0);
        return kEndOfInput;
      }
      std::fclose(macros_.back());
      macros_.pop_back();
      macroCommands_.pop_back();
      admc.macrolevel = static_cast<int>(macros_.size());
      closeRedirect(admc.macrolevel);
      // Remembered before continuation is reset: a macro that ends in the middle of a command
      // loses that command and must not be committed below.
      bool pending = continuation;
      if (continuation) {
        outMsg(1, 8024);
        admc.macrorc = 12;
        admc.fullcmd.clear();
        continuation = false;
      }
      // Commands in a macro are sent without implied commit unless itemcommit is set, so the end
      // of the outermost macro supplies a COMMIT of its own, provided nothing failed.
      if (macros_.empty() && !pending && !admc.itemcommit && admc.macrorc == 0) {
        admc.fullcmd = "COMMIT";
        return kCommandReady;
      }
      continue;
    }
    std::string line = buffer;
    if (fromConsole && admc.fileout && admcOutputFile() != nullptr) {
      // The typed line shows among the output, its password hidden.
      std::string typed = line.substr(0, line.find_last_not_of("\r\n") + 1);
      std::string shown = echoed(typed);
      std::fputs(shown == typed ? buffer : (shown + "\n").c_str(), admcOutputFile());
    }
    bool whole = !line.empty() && line.back() == '\n';
    // A line of 1600 characters plus newline has size 1601 and passes; 1601 plus newline is
    // refused. A last line without a newline may have 1600.
    if (line.size() > static_cast<size_t>(kMaxLine) + (whole ? 1 : 0)) {
      outMsg(1, 8026, kMaxLine);
      // The unread tail is discarded up to the newline, or it would be taken for the next command.
      if (!whole) {
        int c;
        while ((c = std::fgetc(input())) != EOF && c != '\n') {
        }
      }
      return admin::kRcCommandTooLong;
    }
    int parsed = ParseString(line, line, admc.macrolevel >= 1);
    if (parsed == -1 || parsed == -2) {
      outMsg(1, parsed == -1 ? 1043 : 8027);
      return admin::kRcCommandTooLong;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
    // An empty line ends a continued command and submits what has been gathered; elsewhere it is
    // skipped.
    if (line.empty()) {
      if (continuation) return kCommandReady;
      continue;
    }
    // The mark may have blanks after it, and these go with it, while blanks before it stay: "query
    // -" followed by "filespace" gives "query filespace".
    size_t last = line.find_last_not_of(' ');
    bool continues = last != std::string::npos && (line[last] == '-' || line[last] == '\\');
    if (continues) line.erase(last);
    size_t first = line.find_first_not_of(' ');
    // A quoted string split over two lines is joined by removing the closing quote and the same
    // opening quote: "ab" continued with "cd" becomes "abcd" inside one pair of quotes.
    if (first != std::string::npos && (line[first] == '"' || line[first] == '\'')) {
      size_t end = admc.fullcmd.find_last_not_of(' ');
      if (end != std::string::npos && admc.fullcmd[end] == line[first]) {
        admc.fullcmd.erase(end);
        line.erase(0, first + 1);
      }
    }
    // The limit holds for the joined command, so several lines of permitted length can still be
    // refused together.
    if (admc.fullcmd.size() + line.size() >= static_cast<size_t>(admin::kMaxCommand)) {
      outMsg(1, 8028, admin::kMaxCommand);
      return admin::kRcCommandTooLong;
    }
    admc.fullcmd += line;
    continuation = continues;
    if (!continuation) return kCommandReady;
  }
}

int Loop::redirection(std::string& command) {
  // The search starts at the second token and accepts ">" or ">>" only as a token of its own. A
  // missing name or a file that cannot be opened gives 11, and Run then does not send the command.
  for (int k = 2;; ++k) {
    std::string token = GetAToken(command, k, admin::kMaxCommand + 1);
    if (token.empty()) break;
    if (token != ">" && token != ">>") continue;
    std::string name = GetAToken(command, k + 1, kMaxRedirectName + 1);
    if (name.empty()) {
      outMsg(1, 8037);
      return 11;
    }
    // An outer redirection stays in force: the inner one is reported on the console, ignored, and
    // still cut from the command below.
    if (admc.redirectlevel >= 0) {
      outMsg(0, 8008);
      break;
    }
    if (admc.batchRedirectOutput) break;  // all output goes to the console: no file to truncate
    name = stripChar(name, '"');
    redirectFile_ = std::fopen(name.c_str(), token == ">" ? "w" : "a");
    if (redirectFile_ == nullptr) {
      outMsg(1, 8038, name.c_str());
      return 11;
    }
    // Unbuffered, so each text is handed to the system as it is written.
    std::setvbuf(redirectFile_, nullptr, _IONBF, 0);
    admc.redirectlevel = admc.macrolevel;
    break;
  }
  // Runs backwards and cuts the command at the blank before ">" or ">>": "query node > f" becomes
  // "query node". After a cut it starts again from the new end. A backslash before the sign marks
  // it as ordinary text; the backslash turns into a blank and the sign stays.
  for (size_t i = command.size(); i-- > 1;) {
    if (command[i] != '>') continue;
    if (i + 1 >= command.size()) continue;
    char next = command[i + 1];
    if (!std::isspace(static_cast<unsigned char>(next)) && next != '"' && next != '\'') continue;
    size_t before = i;
    if (before >= 1 && command[before - 1] == '>') --before;
    if (before == 0) continue;
    char c = command[before - 1];
    if (std::isspace(static_cast<unsigned char>(c))) {
      command.erase(before - 1);
      i = command.size();
    } else if (c == '\\') {
      command[before - 1] = ' ';
    }
  }
  return 0;
}

// Only opens the file; its lines are read by later readCommand calls, because input() is now this
// file. Failures give 16.
int Loop::processMacro(const std::string& command) {
  if (static_cast<int>(macros_.size()) >= kMaxMacroLevels) {
    outMsg(1, 1145);
    return 16;
  }
  std::string name = GetAToken(command, 2, admin::kMaxCommand);
  if (name.empty()) {
    outMsg(1, 8031);
    return 16;
  }
  name = stripChar(name, '"');
  FILE* f = std::fopen(name.c_str(), "r");
  if (f == nullptr) {
    outMsg(1, 1146, name.c_str());
    return 16;
  }
  // Reset for the outermost macro only, so a nested one does not wipe out an earlier failure that
  // must hold back the final COMMIT.
  if (macros_.empty()) admc.macrorc = 0;
  macros_.push_back(f);
  macroCommands_.push_back(command);
  admc.macrolevel = static_cast<int>(macros_.size());
  return 0;
}

void Loop::getAliasHalt() {
  gAliasHalt = "HALT";
  if (cuAdmCmd(link_, "query option aliashalt", 1, 0) != 0) return;
  std::string alias = "HALT";
  // The value is what follows the first tab. A line without a tab, an empty value or one over 69
  // characters falls back to "HALT". needAliasHalt is cleared only on success, so after a failure
  // the next command asks again.
  int rc = admin::ProcessTableLines(stream_, link_.CodeSet(), [&](const std::string& line) {
    size_t tab = line.find('\t');
    std::string value = tab == std::string::npos ? "" : line.substr(tab + 1);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    alias = tab == std::string::npos || value.size() > static_cast<size_t>(kMaxAlias) || value.empty()
                ? "HALT"
                : UpperCase(value);
  });
  gAliasHalt = alias;
  if (rc == 0) admc.needAliasHalt = 0;
}

// Returns 0 or the failure of the command, -1 when the loop is to end, and, with confirmAllowed, 1
// when the server wants a confirmation first.
int Loop::sendCommand(std::string command, int flag, int confirmAllowed) {
  int rc = link_.Ping();
  if (rc != 0) {
    if (link_.Reestablish() != 0) {
      admc.maxrc.raiseMagnitude(rc);
      outMsg(1, 8041);
      return -1;
    }
    // The alias belongs to the server's settings, so it is asked for again after every new
    // sign-on.
    admc.needAliasHalt = 1;
  }
  if (admc.checkAliasHalt && admc.needAliasHalt) getAliasHalt();
  while (!command.empty() && command.back() == ' ') command.pop_back();
  if (command.empty()) return 0;
  size_t first = command.find_first_not_of(' ');
  // "=" alone repeats the last command, and does nothing when there is none yet.
  if (command.substr(first) == "=") {
    if (lastCommand_.empty()) return 0;
    command = lastCommand_;
  } else {
    lastCommand_ = command;
  }
  if (!admc.dataOnly && (admc.echoall || (flag && (admc.mode == 0 || admc.macrolevel > 0))))
    outMsg(1, 8000, echoed(command).c_str());
  // Outside macros, or with itemcommit, each command commits by itself; otherwise the work stays
  // open for the COMMIT or ROLLBACK that ends the macro.
  uint8_t implied = admc.macrolevel == 0 || admc.itemcommit ? 1 : 0;
  rc = cuAdmCmd(link_, command, implied, confirmAllowed ? 1 : 0);
  if (rc != 0) {
    // With flag 0 the caller gets the code without a message and without a new sign-on.
    if (!flag) return rc;
    admc.maxrc.raiseMagnitude(rc);
    outMsg(1, 8001, rc);
    if (link_.Reestablish() != 0) return -1;
    admc.needAliasHalt = 1;
    stream_.Reset();
    return rc;
  }
  std::string word = upper(GetAToken(command, 1, 30));
  // While confirmation is allowed the server may still answer with a question, so the reply is
  // read as usual.
  if (word == "HALT" || (admc.checkAliasHalt && UpperCase(command) == gAliasHalt)) {
    if (!confirmAllowed) return -1;  // the server is ending: no reply comes
  }
  admin::ReplyOutput r;
  r.out = [this](const std::string& text, int redirectable) { out(text, redirectable); };
  bool console = !(admc.mode == 0 && admc.fileout);
  r.rows = admc.mode >= 2 || admc.redirectlevel >= 0 || admc.quietmode || !console ? 0 : con_.rows;
  // The page question needs someone to see and answer it, so it is set only when both ends are
  // terminals.
  if (con_.inputTerminal && con_.outputTerminal) r.pagePrompt = [] { return CheckResp(18025); };
  r.columns = con_.columns;
  r.redirectOpen = admc.redirectlevel >= 0;
  r.displayMode = admc.displayMode;
  r.commaDelim = admc.commadelim;
  r.tabDelim = admc.tabdelim;
  r.dataOnly = admc.dataOnly;
  r.stdoutTerminal = con_.outputTerminal;
  r.codeSet = link_.CodeSet();
  return admin::ProcessCommandResponse(stream_, r);
}

int Loop::processCommand(const std::string& given, int flag) {
  std::string command = given;
  // Tested before macro parameters are filled in, so the macro line itself must say QUIT.
  if (upper(GetAToken(command, 1, 30)) == "QUIT") return -1;
  if (!macros_.empty()) {
    const std::string& macro = macroCommands_.back();
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < command.size(); ++i) {
      char c = command[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '%' && i + 1 < command.size() && std::isdigit(static_cast<unsigned char>(command[i + 1]))) {
        // %n stands for token n + 2 of the MACRO command: in "macro m a b", %1 is token 3, "a",
        // and %2 is "b". A parameter not given leaves nothing, and text in quotes is copied
        // unchanged.
        size_t j = i + 1;
        int n = 0;
        while (j < command.size() && std::isdigit(static_cast<unsigned char>(command[j]))) {
          // Digits stop counting once n reaches 100000, so n stays at or below 999999 and cannot
          // overflow; the remaining digits are still consumed.
          if (n < 100000) n = n * 10 + (command[j] - '0');
          ++j;
        }
        out += GetAToken(macro, n + 2, admin::kMaxCommand);
        i = j - 1;
        if (out.size() > static_cast<size_t>(admin::kMaxCommand - 1)) break;
        continue;
      }
      out.push_back(c);
    }
    if (out.size() > static_cast<size_t>(admin::kMaxCommand - 1)) {
      outMsg(1, 8030, admin::kMaxCommand);
      return 13;
    }
    command = out;
  } else if (command != "ROLLBACK") {
    // Typed commands are rebuilt with single blanks, and none after a token ending in "=", so the
    // tokens "a=" and "b" become "a=b". The trailing blank is removed in sendCommand.
    std::string rebuilt;
    for (int k = 1;; ++k) {
      std::string token = GetAToken(command, k, admin::kMaxCommand + 1);
      if (token.empty()) break;
      // fioFileSpaceExpand leaves names as they are until file-space names expand.
      rebuilt += token;
      if (rebuilt.back() != '=') rebuilt.push_back(' ');
      if (rebuilt.size() > static_cast<size_t>(admin::kMaxCommand)) {
        outMsg(1, 8028, admin::kMaxCommand);
        return admin::kRcCommandTooLong;
      }
    }
    command = rebuilt;
  }
  // Tested after substitution, so a nested MACRO command receives the outer macro's parameters
  // already filled in.
  if (upper(GetAToken(command, 1, 30)) == "MACRO") return processMacro(command);
  if (admc.mode == 1 && macros_.empty() && !admc.justdoit) {
    int rc = sendCommand(command, flag, 1);
    // 1 means the server asks for confirmation. Yes sends the same command again with confirmation
    // off; No counts as success, and any other answer repeats the question.
    if (rc != 1) return rc;
    while (true) {
      con_.prompt(message(11005) + message(11166));
      char answer[admin::kMaxCommand + 2];
      if (std::fgets(answer, sizeof answer, con_.input) == nullptr) return 0;  // end of input is No
      std::string a = answer;
      while (!a.empty() && (a.back() == '\n' || a.back() == '\r')) a.pop_back();
      int yes = answerYesNo(a);
      if (yes == 1) return sendCommand(command, flag, 0);
      if (yes == 0) return 0;
    }
  }
  return sendCommand(command, flag, 0);
}

void Loop::Run() {
  bool ended = false;
  if (con_.lineEditor && admc.mode != 0 && admc.editorHandle.load() == nullptr) {
    void* editor = nullptr;
    int rc = StartEditor(&editor, clUtUseFget());
    admc.editorHandle.store(editor);
    if (rc != 0) {
      // The program's exit takes this code.
      outMsg(1, 8054);
      admc.maxrc.store(rc);
      return;
    }
  }
  if (admc.mode == 0) {
    // Lines from readCommand are checked as they are read; the command of command mode arrives in
    // fullcmd beforehand and gets the same check here.
    std::string checked;
    int parsed = ParseString(checked, admc.fullcmd, 0);
    if (parsed < 0) {
      outMsg(1, parsed == -1 ? 1043 : 8027);
      admc.maxrc.raise(12);
      if (con_.inputTerminal) out(message(8025), 0);
      return;
    }
  }
  while (!ended) {
    if (admc.fullcmd.empty()) {
      int r = readCommand();
      if (r == kEndOfInput) break;
      if (r != kCommandReady) {
        admc.maxrc.raise(r);
        admc.fullcmd.clear();
        continue;
      }
    }
    std::string command = admc.fullcmd;
    int rc = redirection(command);
    if (rc == 0) {
      // For delimited output going to a file, flag 0 suppresses the command's echo unless echoall
      // is set.
      int flag = (admc.commadelim || admc.tabdelim) && (admc.redirectlevel >= 0 || admc.fileout) ? 0 : 1;
      rc = processCommand(command, flag);
      // Ends the redirection of a plain command at once. After a MACRO command the depth has grown
      // by one, so its file stays open for the macro's output.
      closeRedirect(admc.macrolevel);
    } else {
      admc.maxrc.raise(rc);
      admc.fullcmd.clear();
      if (admc.mode == 0) break;
      continue;
    }
    // Taken after processing, so a MACRO command that has just opened its file counts as inside
    // the macro; this keeps command mode running until the macro's lines are done.
    bool inMacro = !macros_.empty();
    if (rc == 0) {
      if (inMacro) admc.macrorc = std::max(admc.macrorc, 0);
      else if (admc.mode == 0) ended = true;
    } else if (rc == -1) {
      if (inMacro && !admc.itemcommit) {
        closeMacros();
        closeRedirect(0);
        outMsg(1, 8029);
      }
      ended = true;
    } else {
      outMsg(1, 8001, rc);
      // Undoes the open work before anything else is sent. Without itemcommit the failure then
      // abandons every open macro; with it the macro goes on and the failure is kept in macrorc.
      processCommand("ROLLBACK", 0);
      if (inMacro && !admc.itemcommit) {
        closeMacros();
        closeRedirect(0);
        outMsg(1, 8029);
        if (admc.mode == 0) ended = true;
      } else if (inMacro) {
        admc.macrorc = std::max(admc.macrorc, magnitude(rc));
      } else if (admc.mode == 0) {
        ended = true;
      }
    }
    // -1 only tells the loop to end and is no status; sendCommand has already recorded the code of
    // a lost session.
    if (rc != -1) admc.maxrc.raise(magnitude(rc));
    admc.fullcmd.clear();
  }
}

}  // namespace

std::vector<uint8_t> BuildAdmCmd(const std::vector<uint8_t>& command, uint8_t impliedCommit,
                                 uint8_t confirmation) {
  // Lengths are stored high byte first. For the 10 bytes of "query node" the total is 20, so bytes
  // 0 and 1 are 00 14 and bytes 6 and 7 are 00 0A. Both fields truncate silently, so the caller
  // must keep the total within 65535.
  size_t length = 10 + command.size();
  std::vector<uint8_t> verb(length, 0);
  verb[0] = static_cast<uint8_t>(length >> 8);
  verb[1] = static_cast<uint8_t>(length);
  verb[2] = 0xF0;
  verb[3] = 0xA5;
  verb[6] = static_cast<uint8_t>(command.size() >> 8);
  verb[7] = static_cast<uint8_t>(command.size());
  verb[8] = impliedCommit;
  verb[9] = confirmation;
  if (!command.empty()) std::memcpy(verb.data() + 10, command.data(), command.size());
  return verb;
}

int cuAdmCmd(AdmcLink& link, const std::string& command, uint8_t impliedCommit, uint8_t confirmation) {
  std::vector<uint8_t> text(command.begin(), command.end());
  // Converted before enciphering, since afterwards the bytes are no longer characters. The size is
  // checked last because Encipher may change it; the longest text that fits is 65525 bytes.
  Cvt2ServerCS(link.CodeSet(), text.data(), static_cast<uint32_t>(text.size()));
  if (link.Authenticated()) {
    int rc = link.Encipher(text);
    if (rc != 0) return rc;
  }
  // The verb's length field holds 16 bits.
  if (text.size() + 10 > 0xFFFF) return admin::kRcBadReply;
  return link.SendVerb(BuildAdmCmd(text, impliedCommit, confirmation));
}

void CommandModeProcessing(AdmcLink& link, AdmcConsole& console) {
  Loop loop(link, console);
  loop.Run();
}

// The reference follows later changes: when a command makes the loop ask again, the holder sees
// the new name.
const std::string& admcAliasHalt(void) { return gAliasHalt; }

int admcAdmCmdRespPayload(const uint8_t* verb, uint32_t received, std::vector<uint8_t>& payload) {
  // Cleared first, so a refused verb leaves no earlier payload behind. With 12 bytes received and
  // a length of 10, the payload is the 6 bytes after the header, and the 2 beyond the length are
  // ignored.
  payload.clear();
  if (verb == nullptr || received < 4) return admin::kRcBadReply;
  uint32_t length = (static_cast<uint32_t>(verb[0]) << 8) | verb[1];
  if (verb[2] != 0xF1 || verb[3] != 0xA5 || length < 4 || length > received) return admin::kRcBadReply;
  payload.assign(verb + 4, verb + length);
  return 0;
}
