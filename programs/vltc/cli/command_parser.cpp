/*
 * Turns one line of text into a command in the control block and sets the options that stand on
 * it. clcParseCmdLine picks the source of the line (program arguments, a scheduled command, or the
 * terminal or a macro file through argSetup) and passes it to clcParseLine. That finds the command
 * and subcommand, walks the remaining words as options or operands, and then checks them against
 * each other. Operands stay in the line itself and the control block only points to them, so the
 * line has to live until the command is done.
 */
#include "programs/vltc/cli/command_parser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/core/common_startup.h"
#include "common/core/cstring.h"
#include "common/core/environment_table.h"
#include "common/files/corr_table.h"
#include "common/core/keyword_match.h"
#include "common/core/return_code.h"
#include "common/core/secure_wipe.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/option_file_reader.h"
#include "common/platform/process.h"
#include "common/platform/threads.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_screen.h"
#include "libraries/console/line_editor.h"
#include "programs/vltc/cli/command_line_options.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/snapshot_checks.h"
#include "programs/vltc/cli/option_reset.h"
#include "programs/vltc/cli/password_args.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// The buffer of argSetup has 2560 bytes and fgets is given 2559, so it delivers at most 2558
// characters and the terminator.
constexpr int kLineLimit = 2558;
constexpr int kArgLimit = 1278;
constexpr size_t kLineGrow = 512;
constexpr size_t kLineSlack = 10;
constexpr int kTraceLineSize = 2560;
constexpr int kOperandLimit = 20;
constexpr int kTestOperandLimit = 512;
constexpr int kAnyNumber = -1;
constexpr int kSessVirtualServerMode = 61;
constexpr int kMsgNotRegularFile = 1694;

// State of one clcParseLine call. allowed and commandRow stay null until the command word is
// known, and allowed moves on to the table of the subcommand when there is one. Nothing here is
// owned.
struct ParseState {
  VltcGlobalCB_t* cb;
  bool programLine;
  bool collect;
  const uint16_t* allowed;
  const cmdtab* commandRow;
};

// Overwrites the characters in place, so it has to run before the string is destroyed or changed.
void secureWipeString(std::string& text) {
  if (!text.empty()) core::secureWipe(text.data(), text.size());
}

// Prints at most the return code line; the message itself is up to the caller. The result is
// kParseError whatever the message number.
int fail(int msgNum) {
  HandleConsistentRC(__FILE__, __LINE__, msgNum);
  return kParseError;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char* skipBlanks(char* p) {
  while (*p != '\0' && isSpace(*p)) ++p;
  return p;
}

// The text up to the next blank or tab.
std::string firstWord(const char* text) {
  const char* end = text;
  while (*end != '\0' && *end != ' ' && *end != '\t') ++end;
  return std::string(text, static_cast<size_t>(end - text));
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Gives a useful answer only once the command and subcommand are stored, that is, after the parse.
bool isSetPassword(const VltcGlobalCB_t* cb) {
  return cb->command == kCmdSet && cb->subCommand == kSubPassword;
}

// Masked text longer than 2544 characters (2560 - 16) is cut there and gets a mark of 12
// characters, 2556 in all.
void traceCommand(const char* line) {
  if (!TR_GENERAL) return;
  std::string masked = clcMaskedLine(line, false);
  if (masked.size() > static_cast<size_t>(kTraceLineSize) - 16)
    masked = masked.substr(0, kTraceLineSize - 16) + "  (more) ...";
  trPrintf(__FILE__, __LINE__, "Current command:\n%s\n", masked.c_str());
}

// ---- operand limits ----

// The most operands the command takes (kAnyNumber: no limit of its own);
// general is set when the general rule decides.
int commandLimit(const VltcGlobalCB_t* cb, bool* general) {
  *general = false;
  // A result of kAnyNumber has two meanings, told apart by general. When general is false the
  // command takes any number, as QUERY with kSubSystemInfo does; when it is true, as for ARCHIVE,
  // the count is left to generalLimitAtEnd.
  int sub = cb->subCommand;
  switch (cb->command) {
    case kCmdHelp:
    case kCmdRestore:
    case kCmdRetrieve:
      if (sub == kSubBackupSet) return 3;
      if (sub == kSubAdObjects) return 1;
      return 2;
    case kCmdQuery:
      if (sub == kSubAccess || sub == kSubMgmtClass || sub == kSubRestore ||
          sub == kSubSchedule || sub == kSubTraceStatus || sub == kSubSystemState)
        return 0;
      if (sub == kSubSystemInfo) return kAnyNumber;
      return 1;
    case kCmdLoop:
      return 0;
    case kCmdDelete:
      return sub == kSubAccess || sub == kSubFilespace ? 0 : 1;
    case kCmdSet:
      if (sub == kSubAccess) return 4;
      if (sub == kSubPassword) return 3;
      if (sub == kSubEvent) return kAnyNumber;
      break;
    case kCmdSchedule:
    case kCmdMacro:
      return 1;
    case kCmdCancel:
      return sub == kSubRestore || sub == kSubProcess ? 0 : 1;
    case kCmdRestart:
      return sub == kSubRestore ? 0 : 1;
    case kCmdMonitor:
      return sub == kSubProcess ? 0 : 1;
    case kCmdBackup:
      if (sub == kSubRapidKeep) return 0;
      // fileListGiven is raised while the options are read, so the answer can change in the middle
      // of a line.
      if (cb->fileListGiven) return kAnyNumber;
      break;
    default:
      break;
  }
  *general = true;
  return kAnyNumber;
}

// 0 to add the operand, 1 to drop it (reported), -1 an error (reported).
int applyOperandLimit(ParseState& s, const char* operand) {
  VltcGlobalCB_t* cb = s.cb;
  bool general = false;
  int limit = commandLimit(cb, &general);
  if (general) {
    // Reached by operands that follow the file list option on the line; those that came before it
    // are reported by checkConsistency.
    if (cb->fileListGiven) {
      nlprintf(1490, operand);
      return 1;
    }
    // The limit of 20 on the program's line is checked once the whole line
    // is read, so that REMOVEOPERANDLIMIT counts wherever it stands.
    return 0;
  }
  if (limit == 0) {
    nlprintf(1038);
    nlprintf(1820);
    return fail(1820);
  }
  // Tested before the new operand is added: with a limit of 2, the third operand finds numOperands
  // at 2 and fails.
  if (limit != kAnyNumber && cb->numOperands >= limit) {
    nlprintf(1102);
    if (cb->command != kCmdCancel && cb->command != kCmdRestart && cb->command != kCmdMonitor)
      nlprintf(1133);
    return fail(1102);
  }
  return 0;
}

// Applies only to the program's line and to commands without a limit of their own. Without
// REMOVEOPERANDLIMIT, 20 operands pass and 21 give message 1102; the test flag moves the limit to
// 512.
int generalLimitAtEnd(ParseState& s) {
  VltcGlobalCB_t* cb = s.cb;
  bool general = false;
  commandLimit(cb, &general);
  if (!general || !s.programLine || cb->removeOperandLimit) return 0;
  int limit = TEST_NOOPERANDLIMIT.on ? kTestOperandLimit : kOperandLimit;
  if (cb->numOperands <= limit) return 0;
  if (TEST_NOOPERANDLIMIT.on && TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Not more then %d operands allowed with NOOPERANDLIMIT testflag\n",
             kTestOperandLimit);
  nlprintf(1102);
  nlprintf(1133);
  return fail(1102);
}

// Stores the operand that starts at start (its token already read into
// token) as a pointer into the line, without its quotes.
int addOperand(ParseState& s, char* start, const char* token) {
  // Without collect the operands are neither counted nor written back, so addOperand leaves the
  // line as it was for a later parse.
  if (!s.collect) return 0;
  VltcGlobalCB_t* cb = s.cb;
  int rc = applyOperandLimit(s, token);
  // A dropped operand (1) is no error for the caller, so the walk along the line goes on.
  if (rc != 0) return rc > 0 ? 0 : rc;
  if (clGetParsingSpace(&cb->operandArray, &cb->numOperands, &cb->operandCapacity, 0) != 0) {
    nlprintf(1075, __FILE__, __LINE__);
    return kParseError;
  }
  // The unquoted text is never longer than the text it was read from.
  size_t length = strlen(token);
  // The quoted word "my file" takes 9 characters in the line, its text only 8 with the terminator.
  // The stored pointer is valid as long as the line is.
  memmove(start, token, length + 1);
  cb->operandArray[cb->numOperands++] = start;
  return 0;
}

// ---- options ----

bool optionAllowed(ParseState& s, int id, const std::string& written, bool* skip) {
  *skip = false;
  // The tables of the command and of the common options hold everywhere; initialOpts counts only
  // on the program's line and schedOpts only in schedule mode.
  if (InTable(s.allowed, id) || InTable(commonOpts, id)) return true;
  std::string command = s.commandRow != nullptr ? s.commandRow->keyword : "";
  if (s.programLine) {
    if (InTable(initialOpts, id)) return true;
    nlprintf(1108, written.c_str(), command.c_str());
    return false;
  }
  if (!ScheduleMode) {
    nlprintf(1108, written.c_str(), command.c_str());
    return false;
  }
  if (InTable(schedOpts, id)) return true;
  // In schedule mode an option that may not stand here is reported and passed over, so the
  // scheduled command still runs without it.
  nlprintf(1389, written.c_str(), command.c_str());
  HandleConsistentRC(__FILE__, __LINE__, 1389);
  *skip = true;
  return false;
}

// Handles -NAME and -NAME=value. For -subdir=yes the '=' is at position 7, which gives the name
// subdir and the value yes. A lone '-' or '-=x' leaves the name empty and ends in message 1107.
int processOption(ParseState& s, const char* token) {
  VltcGlobalCB_t* cb = s.cb;
  std::string written = token;
  std::string name = written.substr(1);
  std::string value;
  bool hasValue = false;
  size_t equals = written.find('=');
  if (equals != std::string::npos) {
    name = written.substr(1, equals - 1);
    value = written.substr(equals + 1);
    // An '=' needs its value right behind it. The message shows only the part before the '='.
    if (value.empty() || isSpace(value[0])) {
      nlprintf(1107, written.substr(0, equals).c_str());
      return fail(1107);
    }
    hasValue = true;
  }
  std::string upperName = upper(name);
  // The sign of the id tells who keeps the option: negative ones go to the control block through
  // ValidateOption and clcPostProc, the others to clientOptions. The tables are searched with the
  // plain number, hence absId.
  int id = cb->optGetOptionId(upperName.c_str());
  int absId = id < 0 ? -id : id;
  bool secret = clcIsSecretOptionName(name.c_str(), name.size()) != 0;
  // The form for messages and traces, in which the value of a secret option is replaced by ****.
  std::string shown = secret && hasValue ? written.substr(0, equals + 1) + "****" : written;
  if (absId == kIdNoMatch || absId == kIdLanguage || name.empty()) {
    nlprintf(1107, shown.c_str());
    return fail(1107);
  }
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "Argument is: '%s', value: '%s'\n", upperName.c_str(),
             !hasValue ? "No value supplied" : secret ? "****" : value.c_str());
  bool skip = false;
  if (!optionAllowed(s, absId, "-" + upperName, &skip)) return skip ? 0 : fail(1108);

  if (id < 0) {
    int rc = cb->ValidateOption(value.c_str(), name.c_str(), 1);
    if (rc != 0) {
      // -1 is turned into the parse error for 1107; other codes are reported here and handed back
      // as they are.
      if (rc != -1)
        ReportOptionError(rc, 0, ("-" + upperName).c_str(), shown.c_str(), "Command Line");
      return rc == -1 ? fail(1107) : rc;
    }
    // Runs only after the value has been accepted, because it checks and completes what is in the
    // control block.
    return clcPostProc(absId, upperName.c_str());
  }
  clientOptions* options = optionsP;
  if (options == nullptr) {
    nlprintf(1107, shown.c_str());
    return fail(1107);
  }
  // On the program's line an option holds for the whole run.
  if (!s.programLine) clcSaveOptionField(options, absId);
  // This works on the options that the whole program shares. Off the program's line the field was
  // therefore saved first, and LoopCleanup restores it after the command.
  int rc = options->optValidateOptionCL(value.c_str(), name.c_str(), 0, 1, kOptSrcAppl);
  if (rc == 408) {
    nlprintf(1219);
    return fail(1219);
  }
  if (rc != 0) {
    nlprintf(1107, firstWord(shown.c_str()).c_str());
    return fail(1107);
  }
  if (absId == kIdAsNodeName && ScheduleMode) cb->asNodeInSchedule = 1;
  if (absId == kIdSubdir) cb->subdirGiven = 1;
  return 0;
}

// ---- the words after the command ----

int processTokens(ParseState& s, char* p) {
  for (;;) {
    p = skipBlanks(p);
    if (*p == '\0') return 0;
    // p moves on with the token while start keeps the place in the line, where addOperand writes
    // the unquoted text.
    char* start = p;
    char token[kMaxQuotedToken + 1];
    int rc = GetQuotedToken(&p, token);
    if (rc == kRcTokenTooLong) {
      nlprintf(1246, kMaxQuotedToken);
      return fail(1246);
    }
    if (rc != 0) {
      // An unclosed quote: the rest of the line cannot be read.
      nlprintf(1125, firstWord(start).c_str());
      return fail(1125);
    }
    // Both characters are tested so that quotes turn an option into an operand: "-x" in quotes
    // starts with a quote in the line and is taken as a name.
    if (start[0] == '-' && token[0] == '-') {
      rc = processOption(s, token);
    } else {
      rc = addOperand(s, start, token);
    }
    if (rc != 0) return rc;
  }
}

// ---- consistency of the options with each other ----

int checkConsistency(ParseState& s) {
  VltcGlobalCB_t* cb = s.cb;
  clientOptions* options = optionsP;
  // Has to come before the PITDATE step, which clears latest: this way LATEST with PICK is refused
  // even when PITDATE is given.
  if (cb->latest && cb->pick) {
    nlprintf(1117);
    return fail(1117);
  }
  if (cb->toTimeGiven && !cb->toDateGiven) {
    nlprintf(1571, "TOTIME", "TODATE");
    return fail(1571);
  }
  if (cb->fromTimeGiven && !cb->fromDateGiven) {
    nlprintf(1571, "FROMTIME", "FROMDATE");
    return fail(1571);
  }
  if (cb->pitTimeGiven && !cb->pitDateGiven) {
    nlprintf(1571, "PITTIME", "PITDATE");
    return fail(1571);
  }
  // PITDATE overrides INACTIVE and LATEST without a message, but FROMDATE or TODATE beside it is
  // an error.
  if (cb->pitDateGiven) {
    cb->inactive = 0;
    cb->latest = 0;
    if (cb->fromDateGiven || cb->toDateGiven) {
      nlprintf(1573);
      return fail(1573);
    }
  }
  if (cb->dirsOnly && cb->filesOnly) {
    nlprintf(1143);
    return fail(1143);
  }
  if (cb->delType == 2 && cb->pick && !TEST_ALLOWPICK.on) {
    nlprintf(1597);
    return fail(1597);
  }
  if (cb->location == kLocationServer && cb->backupSetName[0] != '\0') StrUpper(cb->backupSetName);
  // The checks below need the operand count, so a parse that does not collect operands leaves them
  // out.
  if (cb->snapshotRootGiven && s.collect) {
    if (cb->virtualFsNameGiven || cb->fileListGiven || cb->groupNameGiven) {
      nlprintf(7526);
      return fail(7526);
    }
    const int imageProvider = options != nullptr ? options->snapshotProviderImage : 0;
    if (cb->command == kCmdBackup && cb->subCommand == kSubImage &&
        !(TEST_ENABLE_IMAGE_SNAPSHOTROOT.on && (imageProvider == 2 || imageProvider == 4))) {
      nlprintf(7529, cb->snapshotRoot);
      return fail(7529);
    }
    // Beyond its message, this test guarantees that operandArray[0] exists for the read below.
    if (cb->numOperands != 1) {
      nlprintf(7527, cb->numOperands);
      return fail(7527);
    }
    const std::string target = cb->operandArray[0];
    char name[kSnapshotNameRoom] = "";
    const int rc = WqcValidateSnapshotroot(target.c_str(), cb->snapshotRoot, name);
    if (rc != 0) {
      if (rc == 102) nlprintf(1075, __FILE__, __LINE__);
      else if (rc == 124) nlprintf(7533, name);
      else if (rc == 198) nlprintf(7529, name);
      else nlprintf(1078, rc);
      // Goes with the message printed above: 102 gives 1075, 124 gives 7533, 198 gives 7529 and
      // the rest 1078.
      return fail(rc == 102 ? 1075 : rc == 124 ? 7533 : rc == 198 ? 7529 : 1078);
    }
  }
  bool restoreLike = cb->command == kCmdRestore || cb->command == kCmdRetrieve;
  // RESTORE and RETRIEVE may have one operand beside a file list; in the other cases the operands
  // are reported one by one, and the parse goes on.
  if (cb->fileListGiven && cb->numOperands > 0 && !(restoreLike && cb->numOperands == 1)) {
    for (int i = 0; i < cb->numOperands; ++i) nlprintf(1490, cb->operandArray[i]);
  }
  if (options != nullptr && ScheduleMode && options->replace == 1) options->replace = 3;
  // Not an error: subdir 1 is changed to 2 after message 1891 and the command goes on.
  if (options != nullptr && cb->fileListGiven && options->subdir == 1) {
    nlprintf(1891);
    options->subdir = 2;
  }
  if (cb->v2Archive && cb->dirsOnly) {
    nlprintf(1189);
    return fail(1189);
  }
  if (options != nullptr && options->asNodeName[0] != '\0' && cb->fromNodeGiven) {
    nlprintf(1537);
    return fail(1537);
  }
  if (cb->snapDiff) {
    const int rc = WqcSnapdiffCheckConsistency();
    if (rc != 0) return rc;
  }
  if (cb->command == kCmdSet && cb->subCommand == kSubEvent && cb->eventType == 0) {
    nlprintf(1288);
    return fail(1288);
  }
  if (cb->command == kCmdBackup && cb->subCommand == kSubGroup &&
      (!cb->groupNameGiven || !cb->virtualFsNameGiven || !cb->fileListGiven)) {
    nlprintf(1956);
    return fail(1956);
  }
  if ((cb->command == kCmdIncremental || cb->command == kCmdBackup) && cb->diffSnapshot != 0 &&
      !cb->snapDiff) {
    nlprintf(1343, "DIFFSNAPSHOT", "SNAPDIFF");
    return fail(1343);
  }
  if (cb->subCommand == kSubKelbaseUdb || cb->subCommand == kSubKelbaseConfig) {
    if (!cb->databaseGiven) {
      nlprintf(2700);
      return fail(2700);
    }
    if (cb->command == kCmdRestore && cb->dbPartitionName[0] != '\0' && cb->dbHostName[0] == '\0') {
      nlprintf(2703);
      return fail(2703);
    }
  }
  cb->verbose = options != nullptr && options->verbose == 4 ? 1 : 0;
  // clGetParsingSpace may replace operandArray as it grows, so operandList is taken from it only
  // after the last operand.
  FinalizeOpList(cb);
  return 0;
}

}  // namespace

// Parses line in place, so it has to be writable and to outlive the operands. On the program's
// line a first word that is no command starts the interactive session; elsewhere it is error 1141.
int clcParseLine(VltcGlobalCB_t* cb, char* line, int programLineFlag, int collectFlag) {
  bool programLine = programLineFlag != 0;
  bool collect = collectFlag != 0;
  ParseState s{cb, programLine, collect, nullptr, nullptr};
  traceCommand(line);
  cb->numOperands = 0;
  char* p = skipBlanks(line);
  char* first = p;
  char token[kMaxQuotedToken + 1];
  int rc = GetQuotedToken(&p, token);
  if (rc == kRcTokenTooLong) {
    nlprintf(1246, kMaxQuotedToken);
    return fail(1246);
  }
  // Malformed quotes are not final yet: on the program's line processTokens reads the word again
  // and reports 1125, elsewhere message 1141 follows.
  if (rc != 0 && rc != kRcMalformedQuotes) return 102;
  int index = -1;
  int code = rc == 0 ? ParseCommand(token, &index, cb->commandRunning) : kCmdNone;
  if (code == kCmdNone) {
    if (!programLine) {
      nlprintf(1141, rc == 0 ? token : firstWord(first).c_str());
      return fail(1141);
    }
    // No command word on the program's line: the session is interactive and
    // the word is an option or an operand.
    cb->command = kCmdLoop;
    cb->subCommand = kSubNoSubcommand;
    s.commandRow = clcCommandRow(kCmdLoop);
    s.allowed = s.commandRow != nullptr ? s.commandRow->options : nullptr;
    // Starts again at first, because the word just read was not a command. LOOP takes no operands,
    // so when operands are collected a mistyped command word ends in message 1820, while a leading
    // option is processed normally.
    rc = processTokens(s, first);
    return rc != 0 ? rc : checkConsistency(s);
  }
  cb->command = code;
  // Leaves before index is used, and ignores the rest of the line.
  if (code == kCmdEscape) return 0;
  s.commandRow = &cmdTable[index];
  if (code == kCmdPreview) {
    cb->filter = 0;
    // Only an unset name or the bare default is replaced. With VLT_LOG at /var/log the name
    // becomes /var/log/vltprev.txt; a name of another form is kept.
    if (cb->previewFile[0] == '\0' || strcmp(cb->previewFile, "vltprev.txt") == 0) {
      if (envVLT_LOG != nullptr && envVLT_LOG[0] != '\0')
        snprintf(cb->previewFile, sizeof cb->previewFile, "%s/vltprev.txt", envVLT_LOG);
      else
        snprintf(cb->previewFile, sizeof cb->previewFile, "vltprev.txt");
    }
  }
  s.allowed = s.commandRow->options;
  p = skipBlanks(p);
  if (s.commandRow->subKind == kSubNone) {
    cb->subCommand = kSubNoSubcommand;
  } else {
    char* subStart = p;
    char word[kMaxQuotedToken + 1] = "";
    // A cursor of its own: p moves past the word only when it proves to be a subcommand, otherwise
    // processTokens reads the word again as an option or operand.
    char* after = p;
    int subRc = *p != '\0' ? GetQuotedToken(&after, word) : 0;
    int subIndex = -1;
    // A word in quotes is not taken as a subcommand, so a file with the name of one can still be
    // given as an operand.
    int sub = subRc == 0 && word[0] != '\0' && subStart[0] != '"' && subStart[0] != '\''
                  ? ParseSubCommand(word, s.commandRow->subTable, &subIndex)
                  : 0;
    if (sub == 0) {
      if (s.commandRow->subKind == kSubRequired) {
        nlprintf(1138, s.commandRow->keyword);
        return fail(1138);
      }
      cb->subCommand = kSubNoSubcommand;
    } else {
      cb->subCommand = sub;
      const cmdtab* subRow = &s.commandRow->subTable[subIndex];
      // The subcommand's table replaces that of the command instead of adding to it, so an option
      // valid for both has to be in both or in a shared table.
      s.allowed = subRow->options;
      p = after;
      if (sub == kSubSnapshot && !TEST_ENABLE_SNAPSHOT_COMMANDS.on) {
        std::string both = upper(std::string(s.commandRow->keyword) + " " + word);
        if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "%s command is not available.\n", both.c_str());
        nlprintf(1141, both.c_str());
        // Cleared so that the control block does not keep the refused command.
        cb->command = 0;
        cb->subCommand = 0;
        return fail(1141);
      }
    }
  }
  rc = processTokens(s, p);
  if (rc != 0) return rc;
  rc = generalLimitAtEnd(s);
  if (rc != 0) return rc;
  return checkConsistency(s);
}

namespace {

// Returns null when memory runs out; the caller owns the copy and releases it with vltFree.
char* heapCopy(const char* text) {
  size_t length = strlen(text);
  char* copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

// Prints the current code as message 1900 inside macros or when the test flag asks for it;
// TEST_DISABLECONSISTENTRC wins over both. The three arguments are not used.
void HandleConsistentRC(const char* /*file*/, int /*line*/, int /*msgNum*/) {
  if ((TEST_SHOWALLCONSISTENTRC.on || vltcCB.macroDepth > 0) && !TEST_DISABLECONSISTENTRC.on) {
    GlobalRC* rc = GlobalRC::Instance();
    long code = rc != nullptr ? rc->get() : 12;
    nlprintf(1900, static_cast<int>(code));
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "External RC is %ld\n", code);
  }
}

int FinalizeOpList(VltcGlobalCB_t* cb) {
  if (cb->numOperands > 0) cb->operandList = cb->operandArray;
  return 0;
}

// Rebuilds one line from argv, so that program arguments pass through the same parser as typed
// lines. On success *line is a new block that the caller owns; on failure the result is -1 and
// *line is not touched.
int remakeCmdLine(int argc, char** argv, char** line) {
  size_t capacity = kLineGrow;
  char* out = static_cast<char*>(vltMalloc(capacity, __FILE__, __LINE__));
  if (out == nullptr) {
    nlprintf(1075, __FILE__, __LINE__);
    return -1;
  }
  size_t used = 0;
  out[0] = '\0';
  auto append = [&](const char* text, size_t length) {
    // Keeps more than 10 bytes free. With 512 bytes and nothing used yet, 501 characters fit (511
    // < 512), while 502 make the block grow to 1024.
    while (used + length + kLineSlack >= capacity) {
      char* bigger =
          static_cast<char*>(vltRealloc(out, capacity + kLineGrow, __FILE__, __LINE__));
      // out keeps its old value here, and the code that called append frees it.
      if (bigger == nullptr) return false;
      out = bigger;
      capacity += kLineGrow;
    }
    memcpy(out + used, text, length);
    used += length;
    out[used] = '\0';
    return true;
  };
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    // A blanked argument reads as it was given.
    const char* original = clcSavedArgText(i);
    std::string arg = original != nullptr ? original : argv[i];
    size_t equals = arg.find('=');
    if (arg.size() > static_cast<size_t>(kArgLimit)) {
      nlprintf(1246, kMaxQuotedToken);
      secureWipeString(arg);
      vltFree(out, __FILE__, __LINE__);
      return -1;
    }
    std::string written = arg;
    bool blank = arg.find_first_of(" \t") != std::string::npos;
    if (blank) {
      // The shell has removed the quotes, so text with blanks needs them back: -desc=my text
      // becomes -desc="my text", and my file becomes "my file".
      if (arg[0] == '-' && equals != std::string::npos)
        written = arg.substr(0, equals + 1) + "\"" + arg.substr(equals + 1) + "\"";
      else
        written = "\"" + arg + "\"";
    } else if (arg[0] == '-' && equals != std::string::npos && equals + 1 == arg.size()) {
      // processOption refuses an '=' with nothing after it, so a description left empty gets a
      // pair of quotes to carry it through.
      std::string name = upper(arg.substr(1, equals - 1));
      int id = optGetOptionId(name.c_str());
      if (id == kIdDescription) written += "\"\"";
    }
    written += ' ';
    bool ok = append(written.c_str(), written.size());
    // Both copies can hold a password, because clcSavedArgText gives back the text from before the
    // argument was blanked.
    secureWipeString(written);
    secureWipeString(arg);
    if (!ok) {
      nlprintf(1075, __FILE__, __LINE__);
      vltFree(out, __FILE__, __LINE__);
      return -1;
    }
  }
  *line = out;
  return 0;
}

// Returns 0 for a line with text, 1 for an empty line or lack of memory, and -1 at the end of a
// macro file. The end of input outside a macro does not return: the program exits with the highest
// code of the run.
int argSetup(char** line) {
  VltcGlobalCB_t* cb = &vltcCB;
  char* prompt = nullptr;
  if (cb->macroDepth == 0 && !clUtIsStdinRedirected()) {
    nlprintf(11001);
    fflush(stdout);
  }
  char buffer[kLineLimit + 2];
  bool got;
  if (cb->currentInput == stdin) {
    nlMessage(prompt, 11001);
    got = Edit(cb->editor, buffer, sizeof buffer - 1, prompt != nullptr ? prompt : "") != 0;
    if (prompt != nullptr) vltFree(prompt, __FILE__, __LINE__);
  } else {
    got = fgets(buffer, sizeof buffer - 1, cb->currentInput) != nullptr;
  }
  if (!got) {
    // Goes back to the macro file that was being read before this one, or to stdin after the
    // outermost one.
    if (cb->macroDepth > 0) {
      fclose(cb->macroFiles[cb->macroDepth - 1]);
      cb->macroFiles[cb->macroDepth - 1] = nullptr;
      --cb->macroDepth;
      cb->currentInput = cb->macroDepth > 0 ? cb->macroFiles[cb->macroDepth - 1] : stdin;
      return -1;
    }
    psThreadDelay(1000);
    if (!clUtIsStdinRedirected() && !psCanPrompt()) {
      nlprintf(1116);
      HandleConsistentRC(__FILE__, __LINE__, 1116);
    }
    if (cb->sess != nullptr && cb->sess->sessGetUint8(kSessVirtualServerMode) == 1)
      cb->sess->sessClose();
    GlobalRC* rc = GlobalRC::Instance();
    int code = rc != nullptr ? rc->getMax() : 12;
    fflush(stdout);
    dsCommonExit();
    exit(code);
  }
  size_t length = strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
  // Lines from a macro file are shown in verbose mode, with their secrets masked.
  if (cb->currentInput != stdin && cb->verbose) {
    printf("%s\n", clcMaskedLine(buffer, false).c_str());
    fflush(stdout);
  }
  char* text = skipBlanks(buffer);
  // Frees the previous line, so operands that pointed into it are no longer valid.
  if (*line != nullptr) vltFree(*line, __FILE__, __LINE__);
  *line = heapCopy(text);
  if (*line == nullptr) {
    nlprintf(1075, __FILE__, __LINE__);
    return 1;
  }
  return **line == '\0' ? 1 : 0;
}

// Second step for an option kept in the control block. Many cases only raise a Given flag, which
// checkConsistency tests to tell an option that was written from a field that holds its default.
int clcPostProc(int id, const char* /*name*/) {
  VltcGlobalCB_t* cb = &vltcCB;
  switch (id) {
    case kIdDescription: {
      char token[kMaxQuotedToken + 1];
      char* position = cb->description;
      if (GetQuotedToken(&position, token) != 0) token[0] = '\0';
      // A quoted description may hold blanks: it is the whole quoted text.
      std::string text = cb->description[0] == '"' || cb->description[0] == '\''
                             ? std::string(token)
                             : std::string(cb->description);
      // Only ARCHIVE replaces an empty description by a generated one; the other commands store it
      // empty.
      if (cb->command == kCmdArchive && text.empty()) {
        nlprintf(1261);
        GenDefaultArchDescription(cb->description);
      } else {
        snprintf(cb->description, sizeof cb->description, "%s", text.c_str());
      }
      cb->descriptionGiven = 1;
      return 0;
    }
    case kIdFromDate: cb->fromDateGiven = 1; return 0;
    case kIdToDate: cb->toDateGiven = 1; return 0;
    case kIdPitDate: cb->pitDateGiven = 1; return 0;
    case kIdFromTime: cb->fromTimeGiven = 1; return 0;
    case kIdToTime: cb->toTimeGiven = 1; return 0;
    case kIdPitTime: cb->pitTimeGiven = 1; return 0;
    case kIdFromNode: cb->fromNodeGiven = 1; return 0;
    case kIdFileList:
      // A file list is read line by line like an options file: a FIFO would
      // hold the command and a device would never end.
      if (!options::optCheckRegularFile(cb->fileList)) return fail(kMsgNotRegularFile);
      cb->fileListGiven = 1;
      return 0;
    case kIdSnapshotRoot: cb->snapshotRootGiven = 1; return 0;
    case kIdDatabase: cb->databaseGiven = 1; return 0;
    case kIdDynamicImage: cb->dynamicImageGiven = 1; return 0;
    case kIdAdLocation: cb->adLocationGiven = 1; return 0;
    case kIdMode: {
      bool nasOrGroup = cb->subCommand == kSubNas || cb->subCommand == kSubGroup;
      bool fullOrDiff = cb->mode == 3 || cb->mode == 4;
      // Modes 3 and 4 go with kSubNas and kSubGroup and with nothing else, and these two accept no
      // other mode. clcParseLine stores the subcommand before it reads the options, so it can be
      // tested here.
      if (nasOrGroup != fullOrDiff) {
        nlprintf(1107, "MODE");
        return fail(1107);
      }
      return 0;
    }
    case kIdGroupName:
      if (strchr(cb->groupName, '/') != nullptr) {
        nlprintf(1107, "GROUPNAME");
        return fail(1107);
      }
      cb->groupNameGiven = 1;
      return 0;
    case kIdVirtualFsName:
      if (cb->snapshotRoot[0] != '/' || clmAnyWildCards(cb->snapshotRoot)) {
        nlprintf(1107, "VIRTUALFSNAME");
        return fail(1107);
      }
      cb->virtualFsNameGiven = 1;
      return 0;
    case kIdBackupSetName:
      if (!(cb->command == kCmdQuery && cb->subCommand == kSubBackupSet) &&
          clmAnyWildCards(cb->backupSetName)) {
        nlprintf(1107, "BACKUPSETNAME");
        return fail(1107);
      }
      // The correlation table is told the name as well; LoopCleanup resets it there after the
      // command.
      if (cb->corrTable != nullptr && cb->corrTable->ctSetBackupSetNames != nullptr)
        cb->corrTable->ctSetBackupSetNames(cb->corrTable, cb->backupSetName);
      return 0;
    default:
      return 0;
  }
}

// An open session or macro comes first, then schedule mode, then the program's arguments. So once
// a scheduled MACRO has opened its file, the lines come from that file and argv is not read.
int clcParseCmdLine(int argc, char** argv, int collectOperands) {
  VltcGlobalCB_t* cb = &vltcCB;
  cb->command = 0;
  cb->subCommand = 0;
  bool programLine = false;
  if (cb->loopMode || cb->macroDepth > 0) {
    int r = argSetup(&cb->commandLine);
    if (r == 1) return kParseEmptyLine;
    // The end of a macro file is reported as a good parse with command still 0, which gives
    // wqcLoop the chance to print its summary.
    if (r == -1) return kParseOk;
  } else if (ScheduleMode) {
    if (argv == nullptr || argv[0] == nullptr) return kParseError;
    if (cb->commandLine != nullptr) vltFree(cb->commandLine, __FILE__, __LINE__);
    cb->commandLine = heapCopy(argv[0]);
    if (cb->commandLine == nullptr) return 102;
  } else {
    // A line that is already there is parsed as it stands instead of being rebuilt from argv.
    if (cb->commandLine == nullptr && remakeCmdLine(argc, argv, &cb->commandLine) != 0)
      return kParseError;
    programLine = true;
  }
  // The line fit for traces, logs and messages (secrets masked).
  std::string masked = clcMaskedLine(cb->commandLine, false);
  char* line = cb->commandLine;
  // masked had to be taken before this call, because addOperand writes unquoted text and
  // terminators into the line.
  int rc = clcParseLine(cb, line, programLine ? 1 : 0, collectOperands);
  if (rc == 0) cb->parsed = 1;
  // Only after the parse is it known whether this was SET PASSWORD, so the text is masked a second
  // time with that knowledge. It is stored after a failed parse too.
  clcSetCommandText(cb, clcMaskedLine(masked.c_str(), isSetPassword(cb)).c_str());
  return rc;
}
