/*
 * Carries out the vltserver command line: vltserverMain picks a function by the command word, and
 * that function's result becomes the exit code. A one-shot command parses its arguments into a
 * CommandLine, opens the data directory through openDataDir, makes its catalogue or object store
 * call and reports with a numbered message. The catalogue's result codes turn into messages and
 * exit codes in a few shared helpers. Opened holds the lock, the log and the catalogue for as long
 * as the command runs, so whatever uses them must end before it does. Commands that take a
 * password read it only after the directory is open and wipe it straight after use.
 */
#include "standins/server/server_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/core/secure_wipe.h"
#include "common/options/keyword_table.h"
#include "common/options/option_table.h"
#include "standins/server/cad_registry.h"
#include "standins/server/admin_accounts.h"
#include "standins/server/backup_set_export.h"
#include "standins/server/backup_sets.h"
#include "standins/server/catalogue.h"
#include "standins/server/data_dir.h"
#include "standins/server/object_store.h"
#include "standins/server/class_define.h"
#include "standins/server/schedule_verbs.h"
#include "standins/server/server_constants.h"
#include "standins/server/server_log.h"
#include "standins/server/server_settings.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

namespace {

// The numbered messages of the command line.
enum MessageNumber {
  // The values are written out because they are printed: kMsgBadNodeName with severity E appears
  // as VLS0009E. A new message needs a number that is free, and the list is not in numeric order
  // (70 to 73 stand before 60 and 61), so look through all of it before choosing one.
  kMsgUsage = 1,
  kMsgUnknownCommand = 2,
  kMsgBadCommandLine = 3,
  kMsgPasswordOnCommandLine = 4,
  kMsgPasswordUnreadable = 5,
  kMsgPasswordBounds = 6,
  kMsgDataDir = 7,
  kMsgCatalogue = 8,
  kMsgBadNodeName = 9,
  kMsgNodeUnknown = 10,
  kMsgNodeExists = 11,
  kMsgFailed = 12,
  kMsgBadKeyword = 13,
  kMsgBadOptionValue = 14,
  kMsgProxyExists = 15,
  kMsgProxyUnknown = 16,
  kMsgProxySelf = 17,
  kMsgDataDirInUse = 18,
  kMsgNodeRegistered = 20,
  kMsgPasswordSet = 21,
  kMsgNodeRemoved = 22,
  kMsgProxyGranted = 23,
  kMsgProxyRevoked = 24,
  kMsgOptionAdded = 25,
  kMsgOptionsCleared = 26,
  kMsgBadTime = 30,
  kMsgBadRetention = 31,
  kMsgClassUnknown = 32,
  kMsgExpired = 33,
  kMsgCopyGroupSet = 34,
  kMsgObjectStore = 35,
  kMsgAdminUnknown = 40,
  kMsgAdminExists = 41,
  kMsgAdminRegistered = 42,
  kMsgAdminRemoved = 43,
  kMsgAdminPasswordSet = 44,
  kMsgScheduleUnknown = 50,
  kMsgScheduleExists = 51,
  kMsgScheduleDone = 52,
  kMsgBackupSetDone = 70,
  kMsgBackupSetFailed = 71,
  kMsgBackupSetsExpired = 72,
  kMsgBackupSetExported = 73,
  kMsgClassExists = 60,
  kMsgClassDefined = 61,
};

// Printed whole, to standard error after a usage error and to standard output for help. Nothing
// ties this text to the parsers: a new switch needs its line here, its place in the allowed list
// of its command and, when it takes a value, an entry in the valued test of parseCommandLine.
constexpr const char* kUsage =
    "Usage: vltserver COMMAND --data-dir DIR ...\n"
    "  serve         [--listen HOST:PORT] [--auth on|off] [--open-registration]\n"
    "                [--backup-delete] [--subfile-backup] [--refuse-password]\n"
    "                [--abort-txn N|all:REASON]\n"
    "                [--abort-object-txn N|all:REASON]\n"
    "                [--abort-object-txns K:REASON]   (test: the first K object transactions)\n"
    "                [--drop-after N [--once]] [--crash-at-verb CODE] [--delay MS]\n"
    "                [--funcmap HEX] [--crc-mode 0|1|2]\n"
    "                [--max-sessions N] [--txn-group-limit N] [--defer-vote N] [--volumes N]\n"
    "                [--mount-delay MS] [--ask-volume K] [--nqr-paths N] [--resp-chunk N]\n"
    "                [--arch-desc-confirm N]\n"
    "                [--alias-halt NAME] [--max-pending N] [--signon-limit SECONDS]\n"
    "                [--idle-limit SECONDS] [--refuse-startop] [--sched-mode-answer N]\n"
    "                [--sched-retries N] [--sched-retry-period N] [--sched-query-period N]\n"
    "                [--storage-agent HOST:PORT [--agent-name NAME]] [--register-cad-rc N]\n"
    "                [--compression 1|2|3]\n"
    "  register-node NODE [--password-file FILE] [--expired] [--contact TEXT]\n"
    "  set-password  NODE [--password-file FILE] [--expired]\n"
    "  remove-node   NODE\n"
    "  grant-proxy   TARGET AGENT [--revoke]\n"
    "  option-set    NODE KEYWORD VALUE [--force] | NODE --clear\n"
    "  set-copygroup [--class NAME] KEYWORD=VALUE... (VEREXISTS VERDELETED RETEXTRA RETONLY\n"
    "                RETVER RETMIN; 0 to 9999 or NOLIMIT; RETINIT=CREATION or EVENT;\n"
    "                LANFREE=YES or NO)\n"
    "  define-class  NAME [--backup DEST] [--archive DEST]\n"
    "  expire        [--now SECONDS]   (seconds since 1970, UTC; default the clock; the\n"
    "                backup sets whose retention has run out go too)\n"
    "  list-objects\n"
    "  list-events\n"
    "  list-cads\n"
    "  generate-backupset NODE NAME [--description TEXT] [--retention DAYS]\n"
    "  delete-backupset NODE NAME\n"
    "  export-backupset NODE NAME --file PATH [--volume-bytes N]\n"
    "  define-schedule NAME [ACTION=A] [OPTIONS=TEXT] [OBJECTS=TEXT] [START=+N|DATE [TIME]]\n"
    "                [DURATION=N] [DURUNITS=U] [PERIOD=N] [PERUNITS=U] [DAYOFWEEK=D]\n"
    "                [EXPIRATION=+N|DATE] [STYLE=CLASSIC|ENHANCED] [MONTHMAP=HEX]\n"
    "                [DAYOFMONTHMAP=HEX] [WEEKOFMONTHMAP=HEX] [DAYOFWEEKMAP=HEX]\n"
    "  delete-schedule NAME\n"
    "  define-association SCHEDULE NODE...   delete-association SCHEDULE NODE...\n"
    "  set-node-address NODE HOST PORT   (where a prompted node listens for the server)\n"
    "  register-admin NAME [--password-file FILE] [--expired] [--authority N]\n"
    "  remove-admin  NAME\n"
    "  set-password  --admin NAME [--password-file FILE] [--expired]\n"
    "A password is read from FILE (- for standard input) or standard input, never from the\n"
    "command line.\n";

// The attribute tells the compiler that parameter 3 is a printf format and that its arguments
// start at parameter 4, so a mismatch is reported at build time.
void message(int number, char severity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void message(int number, char severity, const char* format, ...) {
  FILE* out = severity == 'I' ? stdout : stderr;
  fprintf(out, "VLS%04d%c ", number, severity);
  va_list args;
  va_start(args, format);
  vfprintf(out, format, args);
  va_end(args);
  fputc('\n', out);
  fflush(out);
}

// Gives back kExitUsage so that a caller can report and leave in one return statement. The reason
// may contain text the user typed, so it goes through "%s" and a percent sign in it is not taken
// for a format.
int usageError(const std::string& why) {
  message(kMsgBadCommandLine, 'E', "%s", why.c_str());
  fputs(kUsage, stderr);
  return kExitUsage;
}

// The arguments of a one-shot command: switches with or without a value,
// and the names in order.
struct CommandLine {
  std::string dataDir;
  std::string passwordFile;
  std::string contact;
  std::string authority;  // register-admin: the authority bits, decimal or 0x hex
  bool expired = false;
  bool revoke = false;
  bool force = false;
  bool clear = false;
  // Kept as text, as are the other numeric switches; the command that uses one converts it and
  // words its own error. An empty string means the switch was not given.
  std::string now;
  std::string className;
  // Holds whatever is not a switch, in the order typed. For set-copygroup these are the
  // KEYWORD=VALUE pairs, and the schedule commands get their settings this way too.
  std::vector<std::string> names;
  // define-class: the destinations of the copy groups named
  bool hasBackup = false, hasArchive = false;
  // The two flags tell a switch left out from one given with an empty value: --backup "" still
  // counts as naming the backup copy group, with an empty destination.
  std::string backupDest, archiveDest;
  // generate-backupset
  std::string description, retention;
  // export-backupset
  std::string file, volumeBytes;
};

// Switches each command accepts, besides --data-dir.
bool parseCommandLine(const std::string& command, const std::vector<std::string>& args,
                      const std::vector<std::string>& allowed, CommandLine* line,
                      std::string* error) {
  // Looks a switch up in the command's own list. --data-dir is not expected there, since the test
  // below lets it through for each command.
  auto allows = [&](const std::string& name) {
    for (const std::string& a : allowed)
      if (a == name) return true;
    return false;
  };
  bool names = false;  // after "--" everything is a name
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only arguments that begin with two dashes are switches. A lone "-" or something like "-x" is
    // therefore taken as a name.
    if (names || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      line->names.push_back(a);
      continue;
    }
    // The marker itself is dropped. After it even "--odd" is a name, which is the way to pass a
    // name that begins with two dashes.
    if (a == "--") {
      names = true;
      continue;
    }
    // Switches listed here consume the argument that follows. One left out would be accepted
    // without effect, and its value would turn up among the names.
    bool valued = a == "--data-dir" || a == "--password-file" || a == "--contact" ||
                  a == "--now" || a == "--class" || a == "--authority" || a == "--backup" ||
                  a == "--archive" || a == "--description" || a == "--retention" ||
                  a == "--file" || a == "--volume-bytes";
    if (a != "--data-dir" && !allows(a)) {
      *error = "unknown switch '" + a + "' for " + command;
      return false;
    }
    if (valued) {
      if (i + 1 >= args.size()) {
        *error = "the switch " + a + " needs a value";
        return false;
      }
      // The next argument is taken as it stands, even when it looks like a switch: "--contact
      // --expired" stores the text "--expired" and does not set the flag. When a switch is
      // repeated, the last value wins.
      const std::string& v = args[++i];
      if (a == "--data-dir") line->dataDir = v;
      if (a == "--password-file") line->passwordFile = v;
      if (a == "--contact") line->contact = v;
      if (a == "--description") line->description = v;
      if (a == "--retention") line->retention = v;
      if (a == "--file") line->file = v;
      if (a == "--volume-bytes") line->volumeBytes = v;
      if (a == "--now") line->now = v;
      if (a == "--class") line->className = v;
      if (a == "--authority") line->authority = v;
      if (a == "--backup") line->hasBackup = true, line->backupDest = v;
      if (a == "--archive") line->hasArchive = true, line->archiveDest = v;
    } else if (a == "--expired") {
      line->expired = true;
    } else if (a == "--revoke") {
      line->revoke = true;
    } else if (a == "--force") {
      line->force = true;
    } else if (a == "--clear") {
      line->clear = true;
    }
  }
  // Checked after the loop because the switch may stand anywhere. An empty value counts as
  // missing.
  if (line->dataDir.empty()) {
    *error = command + " needs --data-dir DIR";
    return false;
  }
  return true;
}

// The number 11 is the length of "--password=", so "--password-file" does not match: its eleventh
// character is a dash. The test looks at each argument wherever it stands, so it also catches one
// that parseCommandLine would take as a value or a name.
bool hasPasswordSwitch(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--password" || a.compare(0, 11, "--password=") == 0) return true;
  return false;
}

// Reads the first line of fd into *password (kept without the line end).
// Echo is off while a terminal is read.
bool readPasswordLine(int fd, std::string* password, std::string* why) {
  struct termios saved;
  // Echo is changed only when the present settings could be read, because those same settings are
  // put back after the line.
  bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards what was typed before the prompt, so stray earlier keys do not
    // become part of the password.
    tcsetattr(fd, TCSAFLUSH, &quiet);
    // The prompt goes to standard error, which leaves standard output to the command's own result.
    fputs("Password: ", stderr);
    fflush(stderr);
  }
  char buffer[kPasswordReadLimit];
  size_t used = 0;
  bool ended = false;
  // Reads one byte at a time so that nothing past the line end is taken from the descriptor; what
  // follows on standard input stays there for another reader. A read broken off by a signal is
  // repeated. End of input ends the line too, so a file whose only line has no newline still gives
  // its password.
  while (used < sizeof buffer) {
    ssize_t n = read(fd, buffer + used, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (buffer[used] == '\n') {
      ended = true;
      break;
    }
    ++used;
  }
  // The terminal is restored before the line is judged, so no return path leaves echo off. The
  // newline stands in for the user's own Enter, which was not echoed.
  if (terminal) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    fputc('\n', stderr);
  }
  // A full buffer without a line end means the line may go on, and cutting it would set a password
  // other than the one given. The longest line that passes is kPasswordReadLimit - 1 bytes plus
  // its newline.
  if (!ended && used == sizeof buffer) {
    core::secureWipe(buffer, sizeof buffer);
    *why = "the line is too long";
    return false;
  }
  // Drops the carriage return of a file with CRLF line ends, which would otherwise become the last
  // character of the password. Only one is removed.
  if (used > 0 && buffer[used - 1] == '\r') --used;
  password->assign(buffer, used);
  core::secureWipe(buffer, sizeof buffer);
  return true;
}

// Gets the password from the file or standard input and checks its bounds, reporting any failure
// itself, so callers only return kExitFailed. On success the caller owns the text and has to wipe
// it.
bool readPassword(const CommandLine& line, std::string* password) {
  std::string why;
  bool ok;
  if (line.passwordFile.empty() || line.passwordFile == "-") {
    ok = readPasswordLine(STDIN_FILENO, password, &why);
  } else {
    // O_NONBLOCK keeps open() from waiting when the path is a FIFO that has no writer. O_CLOEXEC
    // keeps the descriptor from any program started later.
    int fd = open(line.passwordFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0) {
      why = line.passwordFile + ": " + strerror(errno);
      ok = false;
    } else if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      why = line.passwordFile + " is not a file";
      ok = false;
    } else {
      // Reads must wait again from here on. With the flag still set, a read that finds no data yet
      // would fail with EAGAIN, and readPasswordLine would take that for the end of the line.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      ok = readPasswordLine(fd, password, &why);
    }
    if (fd >= 0) close(fd);
  }
  if (!ok) {
    message(kMsgPasswordUnreadable, 'E', "The password cannot be read: %s.", why.c_str());
    return false;
  }
  // A zero byte is refused together with the bad lengths, as code that treats the password as a C
  // string would see only the part before it. The text is wiped and cleared before the message, so
  // the caller is left with an empty string.
  if (password->empty() || password->size() > kMaxPasswordLength ||
      password->find('\0') != std::string::npos) {
    core::secureWipe(password->data(), password->size());
    password->clear();
    message(kMsgPasswordBounds, 'E', "A password is 1 to %zu characters.", kMaxPasswordLength);
    return false;
  }
  return true;
}

// How a command takes the data directory's lock: serve and every one-shot
// command that changes the catalogue must hold it, so that no second server
// (nor its start-up clean-up) works on a directory in use and no command
// changes what a running server serves; such a command is refused while a
// server runs. The lists only read and take none.
enum class DirLock { kNone, kRequired };

// The data directory, its log and its catalogue, opened for one command.
struct Opened {
  // Assigning through reset() here, rather than leaving it to the members' own destructors, is
  // what puts the closing of the lock after both of them.
  ~Opened() {
    // The lock goes last: a server may start only once the catalogue and the
    // log are closed.
    catalogue.reset();
    log.reset();
    if (lockFd >= 0) close(lockFd);
  }
  // Stays -1 when the directory was opened with DirLock::kNone, and the destructor then has
  // nothing to close.
  int lockFd = -1;
  std::unique_ptr<ServerLog> log;
  std::unique_ptr<Catalogue> catalogue;
};

// Opens in a fixed order: directory, lock, log, catalogue. The lock comes before the log and the
// catalogue so that neither is opened in a directory another process holds. On failure the message
// is already printed and whatever was opened stays in *opened, whose destructor releases it. The
// default is the required lock, so a command that does without it has to say so.
bool openDataDir(const std::string& dir, Opened* opened, DirLock lock = DirLock::kRequired) {
  std::string error;
  if (!dataDirOpen(dir, &error)) {
    message(kMsgDataDir, 'E', "The data directory cannot be used: %s.", error.c_str());
    return false;
  }
  if (lock != DirLock::kNone) {
    bool inUse = false;
    // A negative descriptor has two meanings, and inUse tells them apart: another vltserver holds
    // the directory, or the lock could not be taken for the reason in error.
    opened->lockFd = dataDirLock(dir, &inUse, &error);
    if (opened->lockFd < 0) {
      if (inUse)
        message(kMsgDataDirInUse, 'E',
                "The data directory %s is in use by another vltserver; stop it first.",
                dir.c_str());
      else
        message(kMsgDataDir, 'E', "The data directory cannot be used: %s.", error.c_str());
      return false;
    }
  }
  if (!(opened->log = ServerLog::open(dir, &error))) {
    message(kMsgDataDir, 'E', "The data directory cannot be used: %s.", error.c_str());
    return false;
  }
  opened->catalogue = Catalogue::open(dir, &error);
  if (!opened->catalogue) {
    message(kMsgCatalogue, 'E', "The catalogue cannot be opened: %s.", error.c_str());
    // The log is open by now, so this failure leaves a trace in it as well as on the terminal.
    // Earlier failures can only be printed.
    opened->log->write("catalogue cannot be opened: %s", error.c_str());
    return false;
  }
  // The catalogue receives a plain pointer and Opened keeps ownership, which is why the catalogue
  // is released before the log.
  opened->catalogue->setLog(opened->log.get());
  return true;
}

// The message for a failed catalogue call about a node; the exit code.
int nodeFailure(int rc, const std::string& name) {
  // Turns a catalogue result into one message. The name is used only by the first three cases; the
  // default prints the result's text and points to the log, so callers with no name at hand pass
  // an empty string. Do not call it with kCatOk, which would be reported as a failure.
  switch (rc) {
    case kCatInvalid:
      message(kMsgBadNodeName, 'E',
              "The node name '%s' is not valid: 1 to %zu bytes without control characters.",
              name.c_str(), kMaxNodeNameLength);
      break;
    case kCatNotFound:
      message(kMsgNodeUnknown, 'E', "The node %s is not registered.", name.c_str());
      break;
    case kCatExists:
      message(kMsgNodeExists, 'E', "The node %s is already registered.", name.c_str());
      break;
    default:
      message(kMsgFailed, 'E', "The catalogue could not be changed (%s); see %s.", catRcText(rc),
              kLogFileName);
      break;
  }
  return kExitFailed;
}

// A name as messages show it: upper case, as stored.
std::string shown(const std::string& name) {
  // A name that cannot be normalised comes back as typed, so an error message can still show what
  // the user wrote.
  std::string stored;
  return Catalogue::normaliseNodeName(name, &stored) == kCatOk ? stored : name;
}

bool needNames(const std::string& command, const CommandLine& line, size_t count, const char* what,
               int* exitCode) {
  // Needs the exact number, so a surplus name is an error as well as a missing one. *exitCode is
  // written only on failure, after the usage text has been printed.
  if (line.names.size() == count) return true;
  *exitCode = usageError(command + " takes " + what);
  return false;
}

int registerNode(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  int exitCode = kExitOk;
  if (!parseCommandLine("register-node", args, {"--password-file", "--expired", "--contact"}, &line,
                        &error))
    return usageError(error);
  if (!needNames("register-node", line, 1, "one node name", &exitCode)) return exitCode;
  // The name and the contact text are checked before the data directory is touched, so a plain
  // typing error neither takes the lock nor asks for a password.
  std::string stored;
  if (Catalogue::normaliseNodeName(line.names[0], &stored) != kCatOk)
    return nodeFailure(kCatInvalid, line.names[0]);
  if (line.contact.size() > kMaxContactLength)
    return usageError("the contact text is longer than " + std::to_string(kMaxContactLength) +
                      " bytes");
  // Opened before the password is read: when the directory is in use, the command ends without
  // asking anyone to type one.
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  std::string password;
  if (!readPassword(line, &password)) return kExitFailed;
  int rc = opened.catalogue->registerNode(stored, password.data(), password.size(), line.expired,
                                          line.contact);
  // Wiped right after the call and before the result is looked at, so the failing path is covered
  // too. The log line below records the name and the result only.
  core::secureWipe(password.data(), password.size());
  opened.log->write("register-node %s: %s", stored.c_str(), catRcText(rc));
  if (rc != kCatOk) return nodeFailure(rc, stored);
  message(kMsgNodeRegistered, 'I', "The node %s is registered in the policy domain %s%s.",
          stored.c_str(), kDefaultDomainName, line.expired ? "; its password has expired" : "");
  return kExitOk;
}

int setPassword(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  int exitCode = kExitOk;
  if (!parseCommandLine("set-password", args, {"--password-file", "--expired"}, &line, &error))
    return usageError(error);
  if (!needNames("set-password", line, 1, "one node name", &exitCode)) return exitCode;
  std::string stored;
  if (Catalogue::normaliseNodeName(line.names[0], &stored) != kCatOk)
    return nodeFailure(kCatInvalid, line.names[0]);
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  // Looks the node up first, so an unknown name is refused before the password prompt. The record
  // itself is not used further. setPassword reports its own result, which is checked again below.
  NodeRecord node;
  int rc = opened.catalogue->findNode(stored, &node);
  if (rc != kCatOk) return nodeFailure(rc, stored);
  std::string password;
  if (!readPassword(line, &password)) return kExitFailed;
  rc = opened.catalogue->setPassword(stored, password.data(), password.size(), line.expired);
  core::secureWipe(password.data(), password.size());
  opened.log->write("set-password %s%s: %s", stored.c_str(), line.expired ? " (expired)" : "",
                    catRcText(rc));
  if (rc != kCatOk) return nodeFailure(rc, stored);
  message(kMsgPasswordSet, 'I', "The password of node %s is set%s.", stored.c_str(),
          line.expired ? " and has expired: the node must change it at its next sign-on" : "");
  return kExitOk;
}

int removeNode(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  int exitCode = kExitOk;
  if (!parseCommandLine("remove-node", args, {}, &line, &error)) return usageError(error);
  if (!needNames("remove-node", line, 1, "one node name", &exitCode)) return exitCode;
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  std::string name = shown(line.names[0]);
  int rc = opened.catalogue->removeNode(line.names[0]);
  opened.log->write("remove-node %s: %s", name.c_str(), catRcText(rc));
  // Nothing is deleted from disk unless the catalogue removal succeeded; files whose rows still
  // exist must stay.
  if (rc != kCatOk) return nodeFailure(rc, line.names[0]);
  // The node's object files have no catalogue row any more: they go now,
  // not at the next start of serve (the lock keeps any server away).
  std::unique_ptr<ObjectStore> store = ObjectStore::open(*opened.catalogue, line.dataDir, &error);
  // recover() is given no node name: it reports how many files it removed, and that number is what
  // the log shows for this node.
  uint64_t removed = 0;
  if (store != nullptr) store->setLog(opened.log.get());
  // By this point the node has already left the catalogue. A failure here means that object files
  // could not be cleaned up, not that the node is still registered, and the message says so.
  if (store == nullptr || store->recover(&removed) != kCatOk) {
    message(kMsgObjectStore, 'E', "The object files of node %s cannot be removed: %s.",
            name.c_str(), store == nullptr ? error.c_str() : "see vltserver.log");
    return kExitFailed;
  }
  opened.log->write("remove-node %s: %llu object files removed", name.c_str(),
                    static_cast<unsigned long long>(removed));
  message(kMsgNodeRemoved, 'I',
          "The node %s is removed with its file spaces, option set and proxy grants.",
          name.c_str());
  return kExitOk;
}

int grantProxy(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  int exitCode = kExitOk;
  if (!parseCommandLine("grant-proxy", args, {"--revoke"}, &line, &error)) return usageError(error);
  if (!needNames("grant-proxy", line, 2, "a target node and an agent node", &exitCode))
    return exitCode;
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  // The first name is the target, the node acted for; the second is the agent, the node that acts.
  // The messages below name the agent first, so the arguments swap places there.
  std::string target = shown(line.names[0]), agent = shown(line.names[1]);
  int rc = line.revoke ? opened.catalogue->revokeProxy(line.names[0], line.names[1])
                       : opened.catalogue->grantProxy(line.names[0], line.names[1]);
  opened.log->write("grant-proxy %s %s%s: %s", target.c_str(), agent.c_str(),
                    line.revoke ? " (revoke)" : "", catRcText(rc));
  if (rc == kCatOk) {
    if (line.revoke)
      message(kMsgProxyRevoked, 'I', "The node %s may no longer act for the node %s.",
              agent.c_str(), target.c_str());
    else
      message(kMsgProxyGranted, 'I', "The node %s may act for the node %s.", agent.c_str(),
              target.c_str());
    return kExitOk;
  }
  if (rc == kCatExists) {
    message(kMsgProxyExists, 'E', "The node %s may already act for the node %s.", agent.c_str(),
            target.c_str());
    return kExitFailed;
  }
  // This result has two causes, and the lookup separates them. With --revoke ALPHA BETA, a missing
  // BETA gives message 10 for that node; when both are registered, it is the grant that does not
  // exist, and message 16 follows.
  if (rc == kCatNotFound) {
    NodeRecord node;
    for (const std::string& name : line.names)
      if (opened.catalogue->findNode(name, &node) != kCatOk)
        return nodeFailure(kCatNotFound, shown(name));
    message(kMsgProxyUnknown, 'E', "The node %s has no grant to act for the node %s.",
            agent.c_str(), target.c_str());
    return kExitFailed;
  }
  // Here too there are two causes. If either name fails to normalise, that name is reported; if
  // both are well formed, as in ALPHA ALPHA, what is left is a node paired with itself, message
  // 17.
  if (rc == kCatInvalid) {
    std::string stored;
    for (const std::string& name : line.names)
      if (Catalogue::normaliseNodeName(name, &stored) != kCatOk)
        return nodeFailure(kCatInvalid, name);
    message(kMsgProxySelf, 'E', "A node cannot be granted to act for itself (%s).", target.c_str());
    return kExitFailed;
  }
  return nodeFailure(rc, target);
}

int optionSet(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  int exitCode = kExitOk;
  if (!parseCommandLine("option-set", args, {"--force", "--clear"}, &line, &error))
    return usageError(error);
  // The two forms take different numbers of names: one with --clear, three without. --force
  // belongs to an added value and has no meaning for clearing, so the pair is refused rather than
  // ignored.
  if (line.clear) {
    if (line.force) return usageError("--clear takes no --force");
    if (!needNames("option-set --clear", line, 1, "one node name", &exitCode)) return exitCode;
  } else if (!needNames("option-set", line, 3, "a node name, an option keyword and a value",
                        &exitCode)) {
    return exitCode;
  }
  uint16_t optionId = 0;
  std::string keyword;
  if (!line.clear) {
    keyword = line.names[1];
    for (char& c : keyword)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // kOptHighestId serves as upper bound and as failure mark: when the table did not initialise,
    // id takes that value and the range test below refuses the keyword. Valid ids run from 1 to
    // kOptHighestId - 1.
    optSharedTable table(optSharedOptionTable, kOptHighestId);
    int id = table.initialized ? table.optSTStringToId(keyword.c_str()) : kOptHighestId;
    if (id <= 0 || id >= kOptHighestId) {
      message(kMsgBadKeyword, 'E', "'%s' is not an option keyword.", line.names[1].c_str());
      return kExitFailed;
    }
    optionId = static_cast<uint16_t>(id);
    // From here on messages show the table's own spelling of the keyword; the upper-cased input
    // stays when the table has none.
    keyword = table.optSTGetKeyWord(id) != nullptr ? table.optSTGetKeyWord(id) : keyword;
    const std::string& value = line.names[2];
    // The length is tested before the directory is opened, so an oversized value leaves neither a
    // lock nor a log line.
    if (value.size() > kMaxOptionValueLength) {
      message(kMsgBadOptionValue, 'E', "The value of %s is longer than %zu bytes.", keyword.c_str(),
              kMaxOptionValueLength);
      return kExitFailed;
    }
  }
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  std::string name = shown(line.names[0]);
  int rc;
  // Both branches log the node's name and the result, so a refused change can be found in the log
  // as well.
  if (line.clear) {
    rc = opened.catalogue->clearOptionSet(line.names[0]);
    opened.log->write("option-set %s clear: %s", name.c_str(), catRcText(rc));
  } else {
    rc = opened.catalogue->addOptionItem(line.names[0], optionId, line.force, line.names[2]);
    // The value may be anything the administrator typed; only the id is logged.
    opened.log->write("option-set %s option %u%s: %s", name.c_str(), optionId,
                      line.force ? " (forced)" : "", catRcText(rc));
  }
  if (rc != kCatOk) return nodeFailure(rc, line.names[0]);
  if (line.clear)
    message(kMsgOptionsCleared, 'I', "The option set of node %s is empty.", name.c_str());
  else
    message(kMsgOptionAdded, 'I', "The option set of node %s holds %s (option %u)%s.", name.c_str(),
            keyword.c_str(), optionId, line.force ? ", forced" : "");
  return kExitOk;
}

// The object store of an opened data directory.
std::unique_ptr<ObjectStore> openObjectStore(const std::string& dir, Opened* opened) {
  // The store works on the catalogue inside *opened and gets a plain pointer to its log. Callers
  // therefore declare the store after their Opened, so that it is destroyed first. The error is
  // already reported when null comes back.
  std::string error;
  std::unique_ptr<ObjectStore> store = ObjectStore::open(*opened->catalogue, dir, &error);
  if (store == nullptr) {
    message(kMsgObjectStore, 'E', "The object store cannot be used: %s.", error.c_str());
    return nullptr;
  }
  store->setLog(opened->log.get());
  return store;
}

// A retention value: 0 to 9999 days or versions, or NOLIMIT.
bool parseRetention(const std::string& text, int* value) {
  // Only the two spellings in one case are known; "NoLimit" falls through to the digit test and is
  // refused for its length.
  if (text == "NOLIMIT" || text == "nolimit") {
    *value = kRetentionNoLimit;
    return true;
  }
  // Four characters at most is what enforces the limit of 9999 and also rules out an overflow of
  // v. "365" builds up as 3, 36, 365; "0007" gives 7; "10000" is refused before any digit is read.
  // *value is left alone on failure.
  if (text.empty() || text.size() > 4) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// A class of the active policy set with only the copy groups named; the
// sessions signed on after it see it.
int defineClass(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  int exitCode = kExitOk;
  if (!parseCommandLine("define-class", args, {"--backup", "--archive"}, &line, &error))
    return usageError(error);
  if (!needNames("define-class", line, 1, "a class name", &exitCode)) return exitCode;
  std::string name = line.names[0];
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The name is upper-cased above with plain ASCII arithmetic, so the result does not depend on
  // the locale, and the length is counted in bytes.
  if (name.empty() || name.size() > 30) return usageError("a class name has 1 to 30 characters");
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  // A null pointer stands for a copy group that was not named, as opposed to one named with an
  // empty destination. The lambda writes its reason into error, which the log line after it adds
  // when it is not empty.
  int rc = opened.catalogue->withDatabase([&](sqlite3* db) {
    return defineClassRows(db, name, line.hasBackup ? line.backupDest.c_str() : nullptr,
                           line.hasArchive ? line.archiveDest.c_str() : nullptr, &error);
  });
  opened.log->write("define-class %s: %s%s%s", shown(name).c_str(), catRcText(rc),
                    error.empty() ? "" : ": ", error.c_str());
  if (rc == kCatExists) {
    message(kMsgClassExists, 'E', "The management class %s exists already.", shown(name).c_str());
    return kExitFailed;
  }
  if (rc != kCatOk) return nodeFailure(rc, shown(name));
  message(kMsgClassDefined, 'I', "The management class %s is defined.", shown(name).c_str());
  return kExitOk;
}

int setCopyGroup(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  if (!parseCommandLine("set-copygroup", args, {"--class"}, &line, &error))
    return usageError(error);
  if (line.names.empty()) return usageError("set-copygroup takes KEYWORD=VALUE pairs");
  // Collects the whole request before anything is opened. A bad pair anywhere in the list returns
  // at once, so the pairs before it have no effect either. A keyword given twice keeps its last
  // value.
  ObjectStore::RetentionChange change;
  for (const std::string& pair : line.names) {
    // Splits at the first equals sign: "VEREXISTS=5" gives the keyword VEREXISTS and the text "5".
    // Without a sign the whole argument is the keyword and the text stays empty, which each of the
    // three branches below refuses.
    size_t eq = pair.find('=');
    std::string keyword = eq == std::string::npos ? pair : pair.substr(0, eq);
    for (char& c : keyword)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    int value = 0;
    std::string text = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    // LANFREE and RETINIT take words, not numbers, so they are handled before the table of numeric
    // fields and leave the loop round with continue. Their values are compared in upper case, so
    // "yes" works as well.
    if (keyword == "LANFREE") {
      for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (text == "YES" || text == "NO") {
        change.lanFree = text == "YES" ? 1 : 0;
        continue;
      }
      message(kMsgBadRetention, 'E', "'%s' is not a copy-group setting: LANFREE takes YES or NO.",
              pair.c_str());
      return kExitUsage;
    }
    if (keyword == "RETINIT") {
      for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (text == "CREATION" || text == "EVENT") {
        change.retainInit = text == "EVENT" ? kRetainInitEvent : kRetainInitCreation;
        continue;
      }
      message(kMsgBadRetention, 'E',
              "'%s' is not a retention setting: RETINIT takes CREATION or EVENT.", pair.c_str());
      return kExitUsage;
    }
    // Maps the keyword to the member it sets, or to null when it is unknown. For "RETEXTRA=30"
    // field points at retainExtraVersions and 30 is stored through it. A new numeric setting needs
    // its line here and its name in the error text below.
    int* field = keyword == "VEREXISTS"    ? &change.versionsDataExists
                 : keyword == "VERDELETED" ? &change.versionsDataDeleted
                 : keyword == "RETEXTRA"   ? &change.retainExtraVersions
                 : keyword == "RETONLY"    ? &change.retainOnlyVersion
                 : keyword == "RETVER"     ? &change.retainVersions
                 : keyword == "RETMIN"     ? &change.retainMin
                                           : nullptr;
    // The order of the tests matters: the value is parsed only for a known keyword with an equals
    // sign, and the field is written only once all three have passed.
    if (field == nullptr || eq == std::string::npos || !parseRetention(text, &value)) {
      message(kMsgBadRetention, 'E',
              "'%s' is not a retention setting: KEYWORD=VALUE, KEYWORD one of VEREXISTS, "
              "VERDELETED, RETEXTRA, RETONLY, RETVER, RETMIN, VALUE 0 to 9999 or NOLIMIT; "
              "or RETINIT=CREATION or EVENT.",
              pair.c_str());
      return kExitUsage;
    }
    *field = value;
  }
  // Without --class the change goes to the default class. The directory is opened only now, with
  // the complete change in hand.
  std::string className = line.className.empty() ? kDefaultClassName : line.className;
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  std::unique_ptr<ObjectStore> store = openObjectStore(line.dataDir, &opened);
  if (store == nullptr) return kExitFailed;
  int rc = store->setRetention(className, change);
  opened.log->write("set-copygroup %s: %s", className.c_str(), catRcText(rc));
  if (rc == kCatNotFound) {
    message(kMsgClassUnknown, 'E', "The management class %s has no such copy group.",
            className.c_str());
    return kExitFailed;
  }
  if (rc != kCatOk) return nodeFailure(rc, className);
  message(kMsgCopyGroupSet, 'I', "The copy groups of management class %s are changed.",
          className.c_str());
  return kExitOk;
}

int expire(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  if (!parseCommandLine("expire", args, {"--now"}, &line, &error)) return usageError(error);
  if (!line.names.empty()) return usageError("expire takes no names");
  // The clock is the default; --now replaces it, which lets a caller expire as of another moment.
  // The same value is used for the objects and for the backup sets.
  int64_t when = static_cast<int64_t>(time(nullptr));
  if (!line.now.empty()) {
    char* end = nullptr;
    // strtoll sets errno only on an overflow and never resets it, so it has to be zero beforehand.
    // The test after it refuses an overflow, a text without digits, anything left over (in "12h"
    // the pointer stops at the h) and values of zero or less.
    errno = 0;
    long long v = strtoll(line.now.c_str(), &end, 10);
    if (errno != 0 || end == line.now.c_str() || *end != '\0' || v <= 0) {
      message(kMsgBadTime, 'E', "'%s' is not a time: seconds since 1970 (UTC) are needed.",
              line.now.c_str());
      return kExitUsage;
    }
    when = v;
  }
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  std::unique_ptr<ObjectStore> store = openObjectStore(line.dataDir, &opened);
  if (store == nullptr) return kExitFailed;
  ExpireResult result;
  // The objects go first and the sets second. When the first step fails the sets are not touched;
  // when the second fails, the count for the objects has already been printed and stands.
  int rc = store->expire(when, &result);
  if (rc != kCatOk) return nodeFailure(rc, "");
  message(kMsgExpired, 'I', "%" PRIu64 " backup version(s) and %" PRIu64
          " archive cop(ies) expired.", result.versionsDeleted, result.archivesDeleted);
  // A set keeps its versions' data past their expiry, until its own.
  uint32_t setsExpired = 0;
  rc = BackupSets(*opened.catalogue).expire(when, &setsExpired);
  if (rc != kCatOk) return nodeFailure(rc, "");
  if (setsExpired != 0)
    message(kMsgBackupSetsExpired, 'I', "%u backup set(s) expired.", setsExpired);
  return kExitOk;
}

// A name as list-objects shows it: printable bytes as they are, others
// (and the quote and backslash) as \xNN, so that every line stays one line.
std::string quoted(const std::string& bytes) {
  // The loop variable is unsigned, so bytes from 0x80 up compare as large values and print as two
  // digits: a UTF-8 e with an acute accent becomes \xC3\xA9. A quote comes out as \x22 and a
  // backslash as \x5C, so neither can be mistaken for the closing quote or for the start of an
  // escape.
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The groups each object is a member of, as list-objects shows them: the
// leaders' ids in hexadecimal, joined by commas, in id order; and beside
// them (types) the group type of each membership in the same order.
int memberGroupsText(Catalogue& catalogue, std::map<uint64_t, std::string>* out,
                     std::map<uint64_t, std::string>* types) {
  // The ORDER BY does the real work: rows of one member arrive with rising leader ids, and both
  // strings grow by one entry per row, so their entries match by position. A member with leaders 2
  // and 9 gets "0000000000000002,0000000000000009". An object in no group has no entry in either
  // map.
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    sqlite::Stmt s(db, "SELECT member_id, leader_id, group_type FROM object_groups "
                       "ORDER BY member_id, leader_id");
    int step;
    while ((step = s.step()) == SQLITE_ROW) {
      std::string& text = (*out)[static_cast<uint64_t>(s.i64(0))];
      char id[24];
      snprintf(id, sizeof id, "%016" PRIx64, static_cast<uint64_t>(s.i64(1)));
      if (!text.empty()) text.push_back(',');
      text.append(id);
      std::string& type = (*types)[static_cast<uint64_t>(s.i64(0))];
      if (!type.empty()) type.push_back(',');
      type.append(std::to_string(s.i64(2)));
    }
    // A loop that ends on anything other than SQLITE_DONE broke off early, and the maps may then
    // be incomplete; the failure code tells the caller not to use them.
    return step == SQLITE_DONE ? static_cast<int>(kCatOk) : kCatFailed;
  });
}

int listObjects(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  if (!parseCommandLine("list-objects", args, {}, &line, &error)) return usageError(error);
  if (!line.names.empty()) return usageError("list-objects takes no names");
  Opened opened;
  // Takes no lock, so the list can be made while a server is running on the same directory.
  if (!openDataDir(line.dataDir, &opened, DirLock::kNone)) return kExitFailed;
  std::unique_ptr<ObjectStore> store = openObjectStore(line.dataDir, &opened);
  if (store == nullptr) return kExitFailed;
  // All memberships are read once, before the walk, so each object needs only a map lookup and not
  // a query of its own.
  std::map<uint64_t, std::string> groupsOf, groupTypesOf;
  if (int grc = memberGroupsText(*opened.catalogue, &groupsOf, &groupTypesOf); grc != kCatOk)
    return nodeFailure(grc, "");
  int rc = store->forEachObject([&](const ObjectRecord& r) {
    // The node's name is looked up for each object, and "?" stands in when the id has no node, so
    // the object is still listed. In the arguments below count() is asked before operator[], which
    // would otherwise add an empty entry for each object without a group; such objects show "-".
    NodeRecord node;
    std::string nodeName =
        opened.catalogue->findNodeById(r.nodeId, &node) == kCatOk ? node.name : "?";
    // A client key is a secret: only whether there is one is shown.
    printf("%016" PRIx64 " node=%s fs=%u repo=%s type=%u state=%s inserted=%lld "
           "inactivated=%lld expires=%lld class=%u group=%u data=%" PRIu64 " key=%s hl=%s ll=%s "
           "owner=%s descr=%s leader=%s groups=%s gtype=%s estimate=%" PRIu64 "\n",
           r.objId, nodeName.c_str(), r.fsId,
           r.repository == kRepositoryArchive ? "archive" : "backup", r.objType,
           r.state == kObjectActive ? "active" : "inactive", static_cast<long long>(r.insertedAt),
           static_cast<long long>(r.inactivatedAt), static_cast<long long>(r.expiresAt),
           r.mgmtClass, r.copyGroup, r.hasData ? r.dataLength : 0, r.hasKey ? "stored" : "none",
           quoted(r.hl).c_str(), quoted(r.ll).c_str(), quoted(r.owner).c_str(),
           quoted(r.description).c_str(), r.groupLeader ? "yes" : "no",
           groupsOf.count(r.objId) != 0 ? groupsOf[r.objId].c_str() : "-",
           groupTypesOf.count(r.objId) != 0 ? groupTypesOf[r.objId].c_str() : "-", r.sizeEstimate);
    return true;
  });
  // The lines so far are flushed before the result is examined, so a walk that fails part of the
  // way still shows what it found, followed by the error.
  fflush(stdout);
  if (rc != kCatOk) return nodeFailure(rc, "");
  return kExitOk;
}

int listEvents(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  if (!parseCommandLine("list-events", args, {}, &line, &error)) return usageError(error);
  if (!line.names.empty()) return usageError("list-events takes no names");
  Opened opened;
  if (!openDataDir(line.dataDir, &opened, DirLock::kNone)) return kExitFailed;
  std::unique_ptr<ObjectStore> store = openObjectStore(line.dataDir, &opened);
  if (store == nullptr) return kExitFailed;
  // The events are gathered completely before the first is printed, so a failed read prints none.
  // Their text goes through quoted(), which keeps one event on one line whatever the client sent.
  std::vector<EventRecord> events;
  int rc = store->listEvents(&events);
  if (rc != kCatOk) return nodeFailure(rc, "");
  for (const EventRecord& e : events)
    printf("%" PRId64 " node=%s at=%lld event=%u severity=%u text=%s\n", e.eventId,
           e.nodeName.c_str(), static_cast<long long>(e.receivedAt), e.eventNum, e.severity,
           quoted(e.text).c_str());
  // The schedule runs follow as ready-made lines in a second part of the list. If reading them
  // fails, the events above have already been written.
  std::vector<std::string> runs;
  if ((rc = scheduleRunLines(*opened.catalogue, &runs)) != kCatOk) return nodeFailure(rc, "");
  // The loop variable hides the CommandLine of the same name; inside the loop, line is the text to
  // print.
  for (const std::string& line : runs) printf("%s\n", line.c_str());
  fflush(stdout);
  return kExitOk;
}

// The acceptor daemons the nodes registered: a line per node.
int listCads(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  if (!parseCommandLine("list-cads", args, {}, &line, &error)) return usageError(error);
  if (!line.names.empty()) return usageError("list-cads takes no names");
  Opened opened;
  // Only reads, and so takes no lock and works beside a running server. One line is printed per
  // registration, in the order the registry returned them.
  if (!openDataDir(line.dataDir, &opened, DirLock::kNone)) return kExitFailed;
  std::vector<CadRegistration> registrations;
  int rc = listCadRegistrations(*opened.catalogue, &registrations);
  if (rc != kCatOk) return nodeFailure(rc, "");
  for (const CadRegistration& r : registrations) printf("%s\n", cadRegistrationLine(r).c_str());
  fflush(stdout);
  return kExitOk;
}

// ---- Administrators: the accounts vltadmc signs on with ----------------------------

int adminFailure(int rc, const std::string& name) {
  // Only these two results need wording of their own for an administrator; the rest goes on to
  // nodeFailure, which also supplies the exit code.
  if (rc == kCatNotFound) {
    message(kMsgAdminUnknown, 'E', "The administrator %s is not registered.", name.c_str());
    return kExitFailed;
  }
  if (rc == kCatExists) {
    message(kMsgAdminExists, 'E', "The administrator %s is already registered.", name.c_str());
    return kExitFailed;
  }
  return nodeFailure(rc, name);
}

int registerAdmin(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  int exitCode = kExitOk;
  if (!parseCommandLine("register-admin", args, {"--password-file", "--expired", "--authority"}, &line,
                        &error))
    return usageError(error);
  if (!needNames("register-admin", line, 1, "one administrator name", &exitCode)) return exitCode;
  // An administrator registered without --authority gets all of it; a narrower set has to be asked
  // for.
  uint16_t authority = kAdminAuthorityAll;
  if (!line.authority.empty()) {
    char* end = nullptr;
    // Base 0 lets the prefix decide: "31" and "0x1F" give the same value, while a leading zero
    // means octal, so "010" is 8. strtoul accepts a minus sign and wraps the number round, hence
    // the separate test for it below. Anything above 0xFFFF would not fit the 16 bits stored.
    unsigned long value = strtoul(line.authority.c_str(), &end, 0);
    if (*end != '\0' || value > 0xFFFF || line.authority[0] == '-')
      return usageError("--authority takes a number from 0 to 65535");
    authority = static_cast<uint16_t>(value);
  }
  // Administrator names are put in the same stored form as node names, and a bad one is refused
  // before the directory is opened.
  std::string stored;
  if (Catalogue::normaliseNodeName(line.names[0], &stored) != kCatOk)
    return nodeFailure(kCatInvalid, line.names[0]);
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  std::string password;
  if (!readPassword(line, &password)) return kExitFailed;
  AdminAccounts accounts(*opened.catalogue);
  int rc = accounts.registerAdmin(stored, password.data(), password.size(), line.expired, authority);
  core::secureWipe(password.data(), password.size());
  opened.log->write("register-admin %s: %s", stored.c_str(), catRcText(rc));
  if (rc != kCatOk) return adminFailure(rc, stored);
  message(kMsgAdminRegistered, 'I', "The administrator %s is registered%s.", stored.c_str(),
          line.expired ? "; the password has expired" : "");
  return kExitOk;
}

int removeAdmin(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  int exitCode = kExitOk;
  if (!parseCommandLine("remove-admin", args, {}, &line, &error)) return usageError(error);
  if (!needNames("remove-admin", line, 1, "one administrator name", &exitCode)) return exitCode;
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  // Used for the messages and the log only; the call below gets the name as typed.
  std::string name = shown(line.names[0]);
  AdminAccounts accounts(*opened.catalogue);
  int rc = accounts.removeAdmin(line.names[0]);
  opened.log->write("remove-admin %s: %s", name.c_str(), catRcText(rc));
  if (rc != kCatOk) return adminFailure(rc, name);
  message(kMsgAdminRemoved, 'I', "The administrator %s is removed.", name.c_str());
  return kExitOk;
}

// set-password --admin NAME [--password-file FILE] [--expired]
int setAdminPassword(std::vector<std::string> args) {
  // Takes out the switch and leaves the name after it as an ordinary name: "--admin OPER
  // --expired" becomes "OPER --expired". The arguments come by value so that this copy can be
  // changed. erase() returns the element that moved up, so the iterator is not advanced in that
  // case and nothing is skipped.
  for (auto it = args.begin(); it != args.end();) it = *it == "--admin" ? args.erase(it) : it + 1;
  CommandLine line;
  std::string error;
  int exitCode = kExitOk;
  if (!parseCommandLine("set-password --admin", args, {"--password-file", "--expired"}, &line, &error))
    return usageError(error);
  if (!needNames("set-password --admin", line, 1, "one administrator name", &exitCode)) return exitCode;
  std::string name = shown(line.names[0]);
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  AdminAccounts accounts(*opened.catalogue);
  AdminRecord admin;
  // As for a node, the account is looked up before the prompt, so that no password is asked for
  // when there is no such administrator.
  int rc = accounts.findAdmin(line.names[0], &admin);
  if (rc != kCatOk) return adminFailure(rc, name);
  std::string password;
  if (!readPassword(line, &password)) return kExitFailed;
  rc = accounts.setPassword(line.names[0], password.data(), password.size(), line.expired);
  core::secureWipe(password.data(), password.size());
  opened.log->write("set-password --admin %s%s: %s", name.c_str(), line.expired ? " (expired)" : "",
                    catRcText(rc));
  if (rc != kCatOk) return adminFailure(rc, name);
  message(kMsgAdminPasswordSet, 'I', "The password of administrator %s is set%s.", name.c_str(),
          line.expired ? " and has expired" : "");
  return kExitOk;
}

// Decides by presence alone, wherever the word stands. It only chooses between the node form and
// the administrator form of set-password; the arguments are parsed afterwards.
bool namesAdmin(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--admin") return true;
  return false;
}

// *handled is needed because the exit code cannot say whether a command was recognised: kExitOk is
// returned both after success and for a command that is not one of these. The caller must look at
// the flag first.
int dispatchAdminCommand(const std::string& command, const std::vector<std::string>& args, bool* handled) {
  *handled = true;
  if (command == "register-admin") return registerAdmin(args);
  if (command == "remove-admin") return removeAdmin(args);
  if (command == "set-password" && namesAdmin(args)) return setAdminPassword(args);
  *handled = false;
  return kExitOk;
}

// ---- Client schedules and their nodes ----------------------------------------------

int scheduleCommand(const std::string& command, const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  // No switches beyond --data-dir are allowed. Settings such as ACTION=A have no leading dashes,
  // so they arrive as names and are passed on in their order.
  if (!parseCommandLine(command, args, {}, &line, &error)) return usageError(error);
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  // Unlike most commands, this one learns of a usage error only from the call itself, with the
  // directory already open. Such an error returns before the log line is written.
  bool usage = false;
  std::string detail;
  int rc = runScheduleCommand(command, line.names, *opened.catalogue,
                              opened.catalogue->currentTime(), &usage, &detail);
  if (usage) return usageError(detail);
  // The log names the schedule when there is one; the check on names keeps an empty list from
  // being indexed.
  opened.log->write("%s %s: %s", command.c_str(), line.names.empty() ? "" : line.names[0].c_str(),
                    catRcText(rc));
  switch (rc) {
    case kCatOk:
      message(kMsgScheduleDone, 'I', "%s", detail.c_str());
      return kExitOk;
    case kCatNotFound:
      message(kMsgScheduleUnknown, 'E', "The schedule %s, or a node named with it, is not defined.",
              shown(line.names[0]).c_str());
      return kExitFailed;
    case kCatExists:
      message(kMsgScheduleExists, 'E', "The schedule %s or its association exists already.",
              shown(line.names[0]).c_str());
      return kExitFailed;
    // Reported as a usage error with exit code kExitUsage, since the cause lies in what was typed,
    // whereas an unknown or an existing schedule gives kExitFailed.
    case kCatInvalid:
      return usageError("a schedule name is 1 to 30 characters without blanks; options and "
                        "objects 511 at most; the duration at least 1");
    default:
      return nodeFailure(rc, "");
  }
}

// ---- Backup sets -----------------------------------------------------------------

int backupSet(const std::string& command, const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  // Only generate-backupset has switches. With delete-backupset the list is empty, so --retention
  // there is refused as unknown and not silently ignored.
  const std::vector<std::string> allowed =
      command == "generate-backupset" ? std::vector<std::string>{"--description", "--retention"}
                                      : std::vector<std::string>{};
  if (!parseCommandLine(command, args, allowed, &line, &error)) return usageError(error);
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  bool usage = false;
  std::string detail;
  // The outcome comes back in three parts: usage for a malformed request, rc for the result, and
  // detail for the text that is logged and shown in either case. Usage is tested first, and such a
  // request is not logged.
  int rc = backupSetCommand(*opened.catalogue, command, line.names, line.description,
                            line.retention, &detail, &usage);
  if (usage) return usageError(detail);
  opened.log->write("%s: %s", command.c_str(), detail.c_str());
  if (rc == kCatOk) {
    message(kMsgBackupSetDone, 'I', "%s", detail.c_str());
    return kExitOk;
  }
  message(kMsgBackupSetFailed, 'E', "%s", detail.c_str());
  return kExitFailed;
}

// export-backupset NODE NAME --file PATH [--volume-bytes N]
int exportBackupSetCommand(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  if (!parseCommandLine("export-backupset", args, {"--file", "--volume-bytes"}, &line, &error))
    return usageError(error);
  if (line.names.size() != 2) return usageError("export-backupset takes a node name and a backup set name");
  if (line.file.empty()) return usageError("export-backupset needs --file PATH");
  // Stays in force when --volume-bytes is left out. The switch takes a plain decimal number: 4096
  // is the smallest accepted and 4095 is refused.
  uint64_t volumeBytes = kExportDefaultVolumeBytes;
  if (!line.volumeBytes.empty()) {
    char* end = nullptr;
    errno = 0;
    // strtoull would turn a negative number into a huge positive one, so the test below looks for
    // the minus sign itself. It also relies on errno having been cleared above to notice an
    // overflow.
    const unsigned long long v = strtoull(line.volumeBytes.c_str(), &end, 10);
    // A volume holds at least one whole record header.
    if (end == nullptr || *end != '\0' || errno != 0 || line.volumeBytes[0] == '-' || v < 4096)
      return usageError("--volume-bytes takes a number of bytes, 4096 or more");
    volumeBytes = v;
  }
  Opened opened;
  if (!openDataDir(line.dataDir, &opened)) return kExitFailed;
  std::unique_ptr<ObjectStore> store = openObjectStore(line.dataDir, &opened);
  if (store == nullptr) return kExitFailed;
  ExportResult result;
  std::string detail;
  // The export needs both: the catalogue for the set and the store for the object data. detail is
  // filled for the log and for the message, whichever way it ends.
  int rc = exportBackupSet(*opened.catalogue, *store, line.names[0], line.names[1], line.file,
                           volumeBytes, &result, &detail);
  opened.log->write("export-backupset: %s", detail.c_str());
  if (rc == kCatOk) {
    message(kMsgBackupSetExported, 'I', "%s", detail.c_str());
    return kExitOk;
  }
  message(kMsgBackupSetFailed, 'E', "%s", detail.c_str());
  return kExitFailed;
}

int serve(const std::vector<std::string>& args) {
  ServeSettings settings;
  std::string error;
  // serve has a parser of its own, so its switches do not appear in parseCommandLine, and a new
  // one is added there and in the usage text.
  if (!parseServeSettings(args, &settings, &error)) return usageError(error);
  Opened opened;
  // A storage agent works beside its server on the server's directory: the
  // catalogue's own locks keep the two apart.
  if (!openDataDir(settings.dataDir, &opened,
                   settings.storageAgent ? DirLock::kNone : DirLock::kRequired))
    return kExitFailed;
  // A damaged catalogue is not served: every answer from it could be wrong.
  std::string why;
  // Runs before the server is started, so no session is ever answered from a catalogue that failed
  // the check. The reason goes to the terminal and to the log, as a server started in the
  // background may have nobody watching it.
  if (opened.catalogue->checkIntegrity(&why) != kCatOk) {
    message(kMsgCatalogue, 'E',
            "The catalogue of %s fails its integrity check (%s); vltserver does not start.",
            settings.dataDir.c_str(), why.c_str());
    opened.log->write("serve: the catalogue fails its integrity check: %s", why.c_str());
    return kExitFailed;
  }
  // Blocks for as long as the server serves. Opened stays in scope until it returns, so the lock,
  // where one was taken, is held for the whole run and released only after the catalogue and the
  // log are closed.
  return vltserverServe(settings, *opened.catalogue, *opened.log);
}

}  // namespace

// The umask is set before anything else so that it covers the log, the catalogue and whatever a
// command creates: a file requested with mode 0666 ends up as 0600.
int vltserverMain(int argc, char** argv) {
  // Whatever the process creates is its user's alone.
  umask(077);
  if (argc < 2) {
    message(kMsgUsage, 'E', "A command is needed.");
    fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::string command = argv[1];
  // The arguments start after the program name and the command word. The check for at least two
  // entries above is what makes argv + 2 a valid start, possibly of an empty list.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "help") {
    fputs(kUsage, stdout);
    return kExitOk;
  }
  // Comes before any command is dispatched, so a password typed by mistake reaches neither a
  // parser's error text nor the log. The message does not repeat the argument.
  if (hasPasswordSwitch(args)) {
    message(kMsgPasswordOnCommandLine, 'E',
            "A password is never taken from the command line: use --password-file FILE or "
            "standard input.");
    return kExitUsage;
  }
  bool adminCommand = false;
  // Must come before the set-password line below: with --admin among the arguments the command
  // belongs to the administrators, and setPassword would refuse that switch as unknown.
  int adminExit = dispatchAdminCommand(command, args, &adminCommand);
  if (adminCommand) return adminExit;
  if (command == "serve") return serve(args);
  if (command == "register-node") return registerNode(args);
  if (command == "set-password") return setPassword(args);
  if (command == "remove-node") return removeNode(args);
  if (command == "grant-proxy") return grantProxy(args);
  if (command == "option-set") return optionSet(args);
  if (command == "set-copygroup") return setCopyGroup(args);
  if (command == "define-class") return defineClass(args);
  if (command == "expire") return expire(args);
  if (command == "list-objects") return listObjects(args);
  if (command == "list-events") return listEvents(args);
  if (command == "list-cads") return listCads(args);
  if (command == "generate-backupset" || command == "delete-backupset")
    return backupSet(command, args);
  if (command == "export-backupset") return exportBackupSetCommand(args);
  // The schedule commands are recognised by their own module and not by a list here, so this test
  // comes after the fixed names and just before the command is declared unknown.
  if (isScheduleCommand(command)) return scheduleCommand(command, args);
  message(kMsgUnknownCommand, 'E', "'%s' is not a command of vltserver.", command.c_str());
  fputs(kUsage, stderr);
  return kExitUsage;
}

}  // namespace server
