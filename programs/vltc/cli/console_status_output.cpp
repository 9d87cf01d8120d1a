// The console's status output: per-object lines, counts in steps of 500, a
// spinner in quiet periods on a terminal, and Q Q to stop.
#include "programs/vltc/cli/console_status_output.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/dates.h"
#include "common/core/number_format.h"
#include "common/core/return_code.h"
#include "common/core/string_utils.h"
#include "common/core/timers.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/rc_log.h"
#include "common/operations/rc_map.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/options/client_options.h"
#include "common/platform/files.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_screen.h"
#include "programs/vltagent/console_relay.h"
#include "programs/vltc/cli/keyboard_hold.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace cli {
// The table is a local static, so it is built on first use and is ready whenever another
// initializer calls this. It stays constant and serves to undo changes made to consoleSeams.
const ConsoleSeams& defaultConsoleSeams() {
  static const ConsoleSeams seams = {dsHasTimerPopped, psKeyhit, psGetkey,
                                     clUtIsStdoutRedirected};
  return seams;
}
// A changeable copy of the defaults. The redirection entry is read once, when an output object is
// built; the timer and key entries are read at each poll. A replacement must therefore be in place
// before the object is constructed.
ConsoleSeams consoleSeams = defaultConsoleSeams();
}  // namespace cli

namespace {

// The two results that steer the caller: 140 goes on with the operation, 101 stops it.
constexpr int kRcContinue = 140;
constexpr int kRcStop = 101;
constexpr unsigned kQuietSeconds = 3;
constexpr unsigned kKeySeconds = 3;
constexpr uint32_t kCountStep = 500;
// Blanks written beyond progressWidth when the progress text is erased, to cover the byte count
// that the width does not include.
constexpr int kErasePad = 22;

// The four frames must have equal length, because progressWidth is measured from the first one,
// and each must take exactly one string. The fourth repeats the second so that the dash swings
// back instead of jumping.
const char* const progressStyles[4] = {"<%s> [-  ]", "<%s> [ - ]", "<%s> [  -]", "<%s> [ - ]"};

// Function states the handlers tell apart.
constexpr int kStateRetrieve = 6;
constexpr int kStateImageA = 14;
constexpr int kStateImageB = 15;
constexpr int kStateSkipSentA = 20;
constexpr int kStateImageC = 21;
constexpr int kStateSkipSentB = 28;
constexpr int kStateBackupDeleteAlt = 41;

// Return codes that 1228 does not report: the engine reported them itself.
constexpr int kQuietFailures[] = {184, 186, 650, 651, 652, 653, 657, 659, 662,
                                  663, 668, 671, 672, 673, 702, 703, 918};

// Used for message inserts, so that a missing name part prints as nothing instead of passing a
// null to a text format.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The shown length of a message with its inserts, for line fitting.
template <typename... Args>
int shownLength(int msgNum, Args... args) {
  // Formats the message a second time just to measure it. The catalog hands over an allocated
  // text, which is freed here; a message that cannot be formatted counts as length 0.
  char* text = nullptr;
  if (nlMessage(text, msgNum, args...) == nullptr) return 0;
  int n = static_cast<int>(std::strlen(text));
  vltFree(text, __FILE__, __LINE__);
  return n;
}

// Prints a message and returns its width for fitLine. With count false it returns 0 and spares the
// second formatting, which suits redirected output, where lines are not fitted.
template <typename... Args>
int say(bool count, int msgNum, Args... args) {
  nlprintf(msgNum, args...);
  return count ? shownLength(msgNum, args...) : 0;
}

std::string sizeText(uint64_t size) {
  char buffer[36];
  return numFormatUint64ToString(size, buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Gives the label for a sent object's kind, or 0 for a kind without one, which ccMsgSent takes as
// "print no label". The special flag matters just for kinds 1, 6, 23 and 25: kind 6 gives 11138
// with it and 11124 without.
int sentLabel(int kind, bool special) {
  switch (kind) {
    case 1: case 6: case 23: case 25: return special ? 11138 : 11124;
    case 21: return 11124;
    case 24: case 28: return 11125;
    case 4: case 31: case 32: return 11126;
    case 2: case 29: return 11127;
    case 5: return 11128;
    case 7: return 11129;
    case 8: case 39: return 11130;
    case 9: case 26: case 27: return 11131;
    case 30: return 11132;
    case 48: return 11133;
    case 33: return 1142;
    case 38: return 1296;
    default: return 0;
  }
}

// Picks the end of the line from the return code. The report kind counts only when the code is 0;
// a code not listed gets the general failure ending, 11122.
int sentSuffix(int rc, uint16_t reportKind) {
  switch (rc) {
    case 0: return reportKind == kSentReportAssigned ? 11134 : 11119;
    case 152: return 11116;
    case 153: return 11117;
    case 155: return 1360;
    default: return 11122;
  }
}

// States whose objects take the restore label. ccMsgRestored makes one exception to this list, for
// state 28.
bool restoreState(int state) {
  return state == 5 || state == 20 || state == 28 || state == 40 || state == 22;
}

// Returns the width of the stamp, or 0 when the trace switch is off, so callers can add the result
// to their column count without testing the switch.
int timeStamp(bool count) {
  if (!TEST_CLC_TIMESTAMP.on) return 0;
  char date[kDateTimeTextSize] = "";
  nfDate now{};
  unsigned long micros = 0;
  GetTimeOfDay(&now, &micros);
  dateNfDateToString(&now, date);
  return say(count, 11136, date);
}

}  // namespace

uint16_t cgMsgGetCompMsgId(int componentKind) {
  switch (componentKind) {
    case 1: return 13019;
    case 2: return 13020;
    case 3: return 13021;
    default: return 13022;
  }
}

// Redirection is sampled once here and kept, so that the destructor releases the keyboard exactly
// when the constructor held it. progressWidth is the first frame's 10 characters, with %s counted
// as two, plus 2, which makes 12.
DclBStatusOutput::DclBStatusOutput()
    : outputRedirected(cli::consoleSeams.outputRedirected()),
      screenRows(0),
      screenColumns(0),
      progressWidth(static_cast<uint16_t>(std::strlen(progressStyles[0]) + 2)),
      quietTimer(nullptr),
      keyTimer(dsCreateTimer()),
      spinner(0),
      sessionReopen(0),
      processedMilestone(0),
      showBytes(1),
      cacheAddedMilestone(0),
      cacheExaminedMilestone(0),
      nothingShownFor(nullptr) {
  cli::screenSizeSource(&screenRows, &screenColumns);
  // The key timer runs from the start, so the first look at the keyboard comes after three
  // seconds. The quiet timer stays null until the first status message.
  dsStartTimer(keyTimer, kKeySeconds);
  // The keyboard is polled only when the output is a terminal.
  if (!outputRedirected) cli::holdKeyboard();
}

DclBStatusOutput::~DclBStatusOutput() {
  if (!outputRedirected) cli::releaseKeyboard();
  dsDestroyTimer(quietTimer);
  dsDestroyTimer(keyTimer);
}

// With any value but 1 the spinner still turns, but its angle brackets stay empty.
void DclBStatusOutput::ccShowProgressBytes(int show) { showBytes = show; }

// Lets the base class handle the message first, then restarts the quiet timer, so the spinner
// appears only after three seconds without a message. A user abort replaces the handler's result
// with 101, whatever that result was.
int DclBStatusOutput::ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg) {
  int rc = DccBStatusOutput::ccStatusOutput(block, msg);
  if (quietTimer == nullptr) quietTimer = dsCreateTimer();
  dsStartTimer(quietTimer, kQuietSeconds);
  return CheckForUserAbort() == 1 ? kRcStop : rc;
}

// Called between messages. Counts are shown on redirected output too, but the spinner needs a
// terminal. Quiet mode drops both, and the abort check still runs.
int DclBStatusOutput::ccPeriodicUpdate(DccStatusBlock* block) {
  if (!quietMode) {
    struct Counter {
      uint32_t value;
      uint32_t* milestone;
      int msgNum;
    };
    const Counter counters[] = {{block->objectsProcessed, &processedMilestone, 1898},
                                {block->cacheAdded, &cacheAddedMilestone, 2200},
                                {block->cacheExamined, &cacheExaminedMilestone, 2201}};
    for (const Counter& c : counters) {
      // A count is rounded down to a step of 500 before it is shown. From milestone 0 a value of
      // 1234 prints 1000 once, not 500 and 1000, and the next line waits until the value reaches
      // 1500.
      if (c.value != *c.milestone && c.value >= *c.milestone + kCountStep) {
        *c.milestone = c.value - c.value % kCountStep;
        char buffer[32];
        const char* shown = numFormatUint32ToString(*c.milestone, buffer, 20, 0);
        nlprintf(c.msgNum, shown != nullptr ? shown : "");
      }
    }
    if (!outputRedirected) {
      if (eraseProgress) {
        // Writes 12 + 22 = 34 blanks over the old progress text and returns to the start of the
        // line, so that text printed next is not mixed with it.
        std::printf("%*s\r", progressWidth + kErasePad, " ");
        std::fflush(stdout);
      } else if (quietTimer != nullptr && cli::consoleSeams.timerPopped(quietTimer)) {
        spinner = static_cast<uint16_t>((spinner + 1) % 4);
        char bytes[32] = "";
        const char* shown = "";
        // If the byte count cannot be formatted, shown stays empty and the frame is printed
        // without it.
        if (showBytes == 1) {
          const char* scaled = numFormatUint64ToMegKB(block->bytesTransferred, bytes, 12);
          if (scaled != nullptr) shown = bytes;
        }
        int n = std::printf(progressStyles[spinner], shown);
        std::fflush(stdout);
        // The number of characters just printed is what has to be stepped back over. printf gives
        // a negative number on failure, and then nothing is stepped back.
        if (n > 0) doBackSpace(n, 0);
      }
    }
  }
  return CheckForUserAbort() == 1 ? kRcStop : kRcContinue;
}

// Stopping takes two presses of Q, so one stray key does not end a long operation. The result is
// kept in abortSeen: once set, later calls return it without looking at the keyboard.
int DclBStatusOutput::CheckForUserAbort() {
  if (abortSeen || quietMode || outputRedirected) return abortSeen;
  // Limits the keyboard check to once in three seconds, since this runs after every message and
  // periodic update.
  if (!cli::consoleSeams.timerPopped(keyTimer)) return abortSeen;
  char key = 0;
  if (cli::consoleSeams.keyhit(&key) && (key == 'q' || key == 'Q')) {
    nlprintf(11350);
    // The request for the second key has no line end to push it out, so it is flushed before the
    // key is read.
    std::fflush(stdout);
    char next = cli::consoleSeams.getkey();
    if (next == 'q' || next == 'Q') abortSeen = 1;
  }
  // Restarted after the keys are handled, so time spent on the second key does not count towards
  // the next poll.
  dsStartTimer(keyTimer, kKeySeconds);
  return abortSeen;
}

// Starts a new line when too little room is left for what follows. With 80 columns, a progress
// width of 12 and extra 2 the limit is 70: 150 characters end at column 70 and stay, 151 end at 71
// and break.
void DclBStatusOutput::fitLine(int printed, int extra) {
  if (outputRedirected || screenColumns <= 0) return;
  int column = printed % screenColumns;
  if (column > screenColumns - progressWidth + extra) std::fputs("\n", stdout);
}

// Builds one line from an optional stamp, retry number, label, size with name, and result. The
// widths are added up on the way because the result must be placed by fitLine before it is
// printed.
int DclBStatusOutput::ccMsgSent(DccStatusBlock* block, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgSent*>(base);
  int kind = msg->objKind;
  if (quietMode || kind == 36 || block->funcState == kStateSkipSentA ||
      block->funcState == kStateSkipSentB)
    return kRcContinue;
  {
    // The line's pieces leave together, in one write.
    NlsFlushHold oneWrite;
    bool count = !outputRedirected;
    int printed = timeStamp(count);
    // Kind 35, the delete, is left out here because its line has its own messages and shows no
    // retry number.
    if (msg->retryNum != 0 && kind != 35) printed += say(count, 11123, static_cast<int>(msg->retryNum));
    if (int label = sentLabel(kind, msg->kindBits4 != 0); label != 0) printed += say(count, label);
    const char* fs = strCheckRoot(orEmpty(msg->fsName), msg->hlName);
    const char* hl = orEmpty(msg->hlName);
    const char* ll = orEmpty(msg->llName);
    std::string size = sizeText(msg->objSize);
    // Kind 33 names a file space as a whole, so the two lower name parts are passed empty; the
    // message still needs all four inserts.
    if (kind == 33)
      printed += say(count, 11167, size.c_str(), orEmpty(msg->fsName), "", "");
    else if (kind == 35)
      printed += say(count, msg->rc == 0 ? 11553 : 11554, fs, hl, ll);
    else
      printed += say(count, 11167, size.c_str(), fs, hl, ll);
    if (kind != 35) {
      fitLine(printed, 2);
      // Printed after fitLine, so that a long name cannot leave the result split across the
      // screen's edge.
      nlprintf(sentSuffix(msg->rc, msg->reportKind));
    } else {
      // The delete's line has no suffix; it still ends its line.
      std::fputs("\n", stdout);
    }
  }
  if (TR_GENERAL && msg->rc != 0) {
    char* text = nullptr;
    if (nlMessage(text, 21956, msg->rc) != nullptr) {
      trPrintf(__FILE__, __LINE__, "%s", text);
      vltFree(text, __FILE__, __LINE__);
    }
  }
  // The hold on the output ended with the block above, so this flush comes after the whole line
  // has been released.
  std::fflush(stdout);
  return kRcContinue;
}

// Shows one restored object. Its wording depends on three things: whether the object went to
// another place (cbValue2 is 1), whether it belongs to a named component, and whether the state
// counts as a restore.
int DclBStatusOutput::ccMsgRestored(DccStatusBlock* block, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgRestored*>(base);
  if (quietMode) return kRcContinue;
  bool count = !outputRedirected;
  int printed = timeStamp(count);
  // This status has a message of its own that needs just the last name part; size, label and line
  // ending are skipped.
  if (msg->restStatus == 52) {
    printed += say(count, 25840, orEmpty(msg->llName));
  } else {
    std::string component;
    if (msg->cbValue1 != 0) {
      char* text = nullptr;
      if (nlMessage(text, cgMsgGetCompMsgId(msg->cbValue1)) != nullptr) {
        component = text;
        vltFree(text, __FILE__, __LINE__);
      }
    }
    int state = block->funcState;
    bool elsewhere = msg->cbValue2 == 1;
    // State 28 gets the restore label only when the object went elsewhere. For example, state 28
    // gives 11141 with cbValue2 at 1 and 11142 otherwise, while state 5 gives 11141 both times.
    bool restoring = elsewhere ? restoreState(state) : restoreState(state) && state != 28;
    char* label = nullptr;
    std::string labelText;
    if (nlMessage(label, restoring ? 11141 : 11142) != nullptr) {
      labelText = label;
      vltFree(label, __FILE__, __LINE__);
    }
    // Objects of type 2 show a blank in the size column instead of a number.
    std::string size = msg->objType == 2 ? " " : sizeText(msg->objSize);
    const char* sfs = orEmpty(msg->srcFsName);
    const char* shl = orEmpty(msg->srcHlName);
    const char* sll = orEmpty(msg->srcLlName);
    if (elsewhere) {
      // The root check is applied to the destination's file space; the source parts are shown as
      // they arrived.
      const char* dfs = strCheckRoot(orEmpty(msg->fsName), msg->hlName);
      if (!component.empty())
        printed += say(count, 11102, labelText.c_str(), size.c_str(), sfs, shl, sll, dfs,
                       orEmpty(msg->hlName), orEmpty(msg->llName), component.c_str());
      else
        printed += say(count, 11172, labelText.c_str(), size.c_str(), sfs, shl, sll, dfs,
                       orEmpty(msg->hlName), orEmpty(msg->llName));
    } else if (!component.empty()) {
      printed += say(count, 11103, labelText.c_str(), size.c_str(), sfs, shl, sll,
                     component.c_str());
    } else {
      printed += say(count, 11171, labelText.c_str(), size.c_str(), sfs, shl, sll);
    }
    fitLine(printed, 0);
    nlprintf(11120);
    // An extra name adds a second message, after the ending of the object's own line.
    if (msg->extraName != nullptr && msg->extraName[0] != '\0')
      nlprintf(1139, sfs, shl, sll, msg->extraName);
  }
  std::fflush(stdout);
  return kRcContinue;
}

// Sorts failures from the specific to the general. Codes 185, 159 and 153 return early with their
// own messages and are not added to the block's failure list; the rest are mapped, entered in the
// exit code, shown or logged, and then listed.
int DclBStatusOutput::ccMsgFailed(DccStatusBlock* block, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  int state = block->funcState;
  // An image covers a whole file space, so the lower name parts are blanked for these states and
  // just the file space is named.
  bool image = state == kStateImageA || state == kStateImageB || state == kStateImageC;
  const char* fs = strCheckRoot(orEmpty(msg->fsName), image ? "" : msg->hlName);
  const char* hl = image ? "" : orEmpty(msg->hlName);
  const char* ll = image ? "" : orEmpty(msg->llName);
  int rc = msg->rc;
  // This variant shows text only for code 159 and otherwise leaves a trace line. It touches
  // neither the exit code nor the failure list.
  if (msg->msgID == kMsgFailedRs) {
    if (rc == 159) {
      nlprintf(11122);
      nlprintf(11550, fs, hl, ll);
    } else if (TR_GENERAL) {
      trPrintf(__FILE__, __LINE__, "Failed %s%s%s, rc %d\n", fs, hl, ll, rc);
    }
    return kRcContinue;
  }
  if (rc == 185) {
    timeStamp(false);
    char* text = nullptr;
    if (nlMessage(text, 1115, fs, hl, ll) != nullptr) {
      std::fputs(text, stdout);
      vltFree(text, __FILE__, __LINE__);
    }
    // The text above is written by hand and the exit code is set separately, so the test switch
    // can leave the code alone while the warning still shows.
    if (!TEST_DISABLE_VLM1115W_RC4.on) GlobalRC::Instance()->set(1115);
    return kRcContinue;
  }
  if (rc == 159) {
    timeStamp(false);
    nlprintf(11550, fs, hl, ll);
    return kRcContinue;
  }
  bool reported = false;
  // A code in the list suppresses only the general 1228 line. It is still mapped and recorded
  // below.
  for (int quiet : kQuietFailures) reported = reported || quiet == rc;
  if (!reported) {
    timeStamp(false);
    nlprintf(1228, fs, hl, ll);
  }
  // 153 is not among the quiet codes, so 1228 has been shown by now and this line adds the reason.
  // Returning here skips the mapping.
  if (rc == 153) {
    timeStamp(false);
    clErrPrintf(14037, fs, hl, ll);
    return kRcContinue;
  }
  // Two codes are kept from here on: the raw one from the engine and the mapped one. The exit code
  // takes the mapped one, and the failure list keeps both.
  uint16_t mapped = DccRCMap::ccMap(rc);
  GlobalRC::Instance()->set(mapped);
  // The event log stamps what it shows itself under the same switch, so a
  // line that goes through it is not stamped twice.
  if (mapped == 1104) {
    timeStamp(false);
    nlprintf(1008, fs, hl, ll);
  } else if (mapped == 1105) {
    timeStamp(false);
    nlprintf(1007, fs, hl, ll);
  } else {
    DccRCLog::ccLog(nullptr, 7, mapped, rc, fs, hl, ll, 0);
  }
  block->ccAddFailure(block->funcState, static_cast<uint32_t>(rc), mapped, fs, hl, ll);
  return kRcContinue;
}

// Returns the message's own code where the neighbouring handlers return 140, so the caller sees
// the failure itself.
int DclBStatusOutput::ccMsgObjFailed(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  timeStamp(false);
  if (msg->rc == 159) {
    nlprintf(11550, orEmpty(msg->fsName), orEmpty(msg->hlName), orEmpty(msg->llName));
  } else {
    nlprintf(11122);
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Object %s failed, rc %d\n", orEmpty(msg->llName), msg->rc);
  }
  return msg->rc;
}

int DclBStatusOutput::ccMsgMissingComponent(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  // A null and an empty name are treated alike: without a component to name, nothing is printed.
  const char* component = msg->llName != nullptr && msg->llName[0] != '\0' ? msg->llName : nullptr;
  if (component == nullptr) return kRcContinue;
  nlprintf(11122);
  nlprintf(1300, component);
  return kRcContinue;
}

// Common body of the delete, expire, group and event handlers, which differ just in the label
// before the name and the ending after it.
int DclBStatusOutput::deleteLine(DccStatusBlock*, DccTaskletMsg* base, int label, int suffix) {
  if (quietMode) return kRcContinue;
  // The delete, expire, group and event records carry the size in two words.
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(base);
  // The high word must be widened before the shift, since shifting a 32-bit value by 32 is
  // undefined. High 1 and low 0 give 4,294,967,296.
  std::string size = sizeText((static_cast<uint64_t>(msg->sizeHi) << 32) | msg->sizeLo);
  nlprintf(label);
  nlprintf(11167, size.c_str(), strCheckRoot(orEmpty(msg->fsName), msg->hlName),
           orEmpty(msg->hlName), orEmpty(msg->llName));
  nlprintf(suffix);
  std::fflush(stdout);
  return kRcContinue;
}

int DclBStatusOutput::ccMsgArchiveDelete(DccStatusBlock* b, DccTaskletMsg* m) {
  return deleteLine(b, m, 11129, 11119);
}
int DclBStatusOutput::ccMsgBackupDelete(DccStatusBlock* b, DccTaskletMsg* m) {
  // State 41 gets its own label; other states use the general one for backup deletes.
  return deleteLine(b, m, b->funcState == kStateBackupDeleteAlt ? 11464 : 11029, 11119);
}
int DclBStatusOutput::ccMsgBackupExpire(DccStatusBlock* b, DccTaskletMsg* m) {
  return deleteLine(b, m, 11128, 11119);
}
int DclBStatusOutput::ccMsgDeleteGroup(DccStatusBlock* b, DccTaskletMsg* m) {
  return deleteLine(b, m, 1296, 1297);
}
int DclBStatusOutput::ccMsgRetentionEvent(DccStatusBlock* b, DccTaskletMsg* m) {
  return deleteLine(b, m, 11130, 11119);
}

int DclBStatusOutput::ccMsgDirRest(DccStatusBlock*, DccTaskletMsg* base) {
  if (quietMode) return kRcContinue;
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  nlprintf(11146, strCheckRoot(orEmpty(msg->fsName), msg->hlName), orEmpty(msg->hlName),
           orEmpty(msg->llName), '/');
  return kRcContinue;
}

// Does not test quiet mode, so this total is shown there too.
int DclBStatusOutput::ccMsgFilesProcessed(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgFilesProcessed*>(base);
  char buffer[32];
  const char* shown = i64toca(msg->filesProcessed, buffer, sizeof buffer, 0);
  nlprintf(1899, shown != nullptr ? shown : "");
  return kRcContinue;
}

int DclBStatusOutput::ccMsgNullSymlink(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  // The message takes a single insert, so the three name parts are joined first.
  std::string full = std::string(strCheckRoot(orEmpty(msg->fsName), msg->hlName)) +
                     orEmpty(msg->hlName) + orEmpty(msg->llName);
  nlprintf(1805, full.c_str());
  return kRcContinue;
}

int DclBStatusOutput::ccMsgEncWrongKey(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  // Code 0 has a message without a name; another code names the object concerned.
  if (msg->rc == 0)
    nlprintf(8013);
  else
    nlprintf(1469, orEmpty(msg->fsName), orEmpty(msg->hlName), orEmpty(msg->llName));
  return kRcContinue;
}

int DclBStatusOutput::ccMsgEncSkipChecksum(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  nlprintf(8052, orEmpty(msg->fsName), orEmpty(msg->hlName), orEmpty(msg->llName));
  return kRcContinue;
}

// ---- Operation status ---------------------------------------------------------------

namespace {

constexpr int kEventInformation = 4;
constexpr int kEventWarning = 5;
constexpr int kNameBufferSize = 1280;
// A marker that fileSpaceEnded treats like 0: the value is then no usable count, and the block's
// own failure count is shown instead.
constexpr int32_t kValueFailureCount = 67108864;

// Read at each call, so a report made before the options exist counts as logging off.
int eventLogging() { return optionsP != nullptr ? optionsP->eventLogging : 0; }

template <typename... Args>
void report(int type, int msgNum, Args... args) {
  psLogNlsMsg(msgNum, type, eventLogging(), args...);
}

bool imageState(int state) { return state == kStateImageA || state == kStateImageB || state == kStateImageC; }

// The name a file-space line shows.
std::string displayName(int state, const DccTaskletMsgStatus* msg) {
  // Chooses among three names: the bare file space for an image state, the text in slot 2 when
  // values[1] is set and that text is not empty, and otherwise the joined parts.
  const char* fs = orEmpty(msg->fsName);
  if (imageState(state)) return fs;
  const char* alt = msg->texts[2];
  if (msg->values[1] == 0 || alt == nullptr || *alt == '\0') {
    const char* hl = orEmpty(msg->hlName);
    const char* ll = orEmpty(msg->llName);
    // With both lower parts empty the file space is returned as given, without passing through
    // strCheckRoot.
    if (*hl == '\0' && *ll == '\0') return fs;
    return std::string(strCheckRoot(fs, hl)) + hl + ll;
  }
  return alt;
}

// Copies the catalog text so that the allocated one can be freed here. A message that is not found
// gives an empty label, and the caller's line is still printed.
std::string catalogueText(int msgNum) {
  char* text = nullptr;
  if (nlMessage(text, msgNum) == nullptr) return "";
  std::string shown = text;
  vltFree(text, __FILE__, __LINE__);
  return shown;
}

std::string fullName(const DccTaskletMsgStatus* msg) {
  const char* hl = orEmpty(msg->hlName);
  std::string name = std::string(strCheckRoot(orEmpty(msg->fsName), hl)) + hl + orEmpty(msg->llName);
  return name.empty() ? orEmpty(msg->fsName) : name;
}

// A system object was backed up: the value is its kind's bit.
void systemObjectProcessed(const DccTaskletMsgStatus* msg) {
  const uint32_t kind = static_cast<uint32_t>(msg->values[1]);
  // These two bits are the registry. It is the one object here whose return code is looked at and
  // which is also entered in the event log.
  if (kind == 32 || kind == 131072) {
    if (msg->rc != 0) {
      nlprintf(1435);
      return;
    }
    nlprintf(11568);
    nlprintf(13008);
    std::fputs("\n", stdout);
    report(kEventInformation, 1910, "Registry");
    return;
  }
  // The fallback when the value matches no case. The value is compared whole, so two bits
  // together, such as 64 + 128 = 192, also end up with this text.
  int shown = 13013;
  switch (kind) {
    case 64: shown = 13004; break;
    case 128: shown = 13009; break;
    case 256: shown = 13010; break;
    case 512: shown = 13006; break;
    case 4096: shown = 13005; break;
    case 8192: shown = 13007; break;
    case 16384: shown = 13012; break;
    case 32768: shown = 13011; break;
    case 65536: shown = 13003; break;
    case 2097152: shown = 13014; break;
    default: break;
  }
  nlprintf(11568);
  nlprintf(shown);
  std::fputs("\n", stdout);
}

}  // namespace

// Writes the closing line for a file space, by function state. What counts as success differs
// between states, so a change to one case should not be copied to the others unchecked.
void DclBStatusOutput::fileSpaceEnded(DccStatusBlock* block, DccTaskletMsgStatus* msg,
                                      const char* name) {
  int state = block->funcState;
  int rc = msg->values[0];  // the step's return code
  // Failed objects spoil the result only when a file list was given. With three failures and no
  // list this is still true, and the step's return code alone decides.
  bool clean = block->objectsFailed == 0 || !vltcCB.fileListGiven;
  switch (state) {
    case kCliFuncBackup:
    case 27:
    case kCliFuncArchive: {
      bool archive = state == kCliFuncArchive;
      // 104 adds its own note first and then counts as success, so two lines can appear.
      if (rc == 104) nlprintf(1016);
      if ((rc == 0 || rc == 104) && clean) {
        // Quiet mode leaves before the event log call as well, so a quiet success is not logged.
        // The failure branches do not test it.
        if (quietMode) return;
        nlprintf(archive ? 11330 : 11331, name);
        if (!archive) report(kEventInformation, 11331, name);
      } else if (archive) {
        nlprintf(1803, name);
      } else {
        nlprintf(1804, name);
        report(kEventWarning, 1804, name);
      }
      return;
    }
    case kCliFuncIncrBackup: {
      // Remembers the block the note was shown for, so an operation over several file spaces shows
      // it once, not once per file space.
      if (block->objectsProcessed == 0 && nothingShownFor != block) {
        nlprintf(1016);
        nothingShownFor = block;
      }
      if ((rc == 0 || rc == 104) && clean) {
        if (msg->values[3] == 1) nlprintf(1760, name, msg->values[2], static_cast<int>(msg->values[0]));
        // Unlike the other success lines, an incremental backup's result is shown in quiet mode
        // too.
        nlprintf(11145, name);
        report(kEventInformation, 11145, name);
      } else {
        int count = msg->values[1];
        // A missing count is replaced by the number of failures in the block. For example,
        // values[1] at 0 with 7 failed objects prints 7.
        if (count == 0 || count == kValueFailureCount) count = static_cast<int>(block->objectsFailed);
        nlprintf(1802, name, count);
        report(kEventWarning, 1802, name, count);
      }
      return;
    }
    case kStateImageA:
    case kStateImageB:
    case kStateImageC:
      // 104 is a success for two of the image states but a failure for kStateImageB.
      if (rc == 0 || (rc == 104 && state != kStateImageB)) {
        if (!quietMode) nlprintf(1812, name);
      } else {
        nlprintf(1813, name);
      }
      return;
    case 16:
      if (rc == 0 || rc == 104) {
        if (quietMode) return;
        nlprintf(1884, name);
        report(kEventInformation, 1884, name);
      } else {
        nlprintf(1885, name, msg->values[1]);
        report(kEventWarning, 1885, name, msg->values[1]);
      }
      return;
    case kCliFuncGroupFull:
    case kCliFuncGroupIncr:
      if (rc == 104) nlprintf(1016);
      // Groups are judged by the failure count; the step's return code only decides whether note
      // 1016 comes first.
      if (block->objectsFailed == 0) {
        if (quietMode) return;
        nlprintf(1955, name);
        report(kEventInformation, 1955, name);
      } else {
        nlprintf(1954, name);
        report(kEventWarning, 1954, name);
      }
      return;
    case 29:
      if (rc == 0 || rc == 104) {
        if (quietMode) return;
        nlprintf(1291, name);
        report(kEventInformation, 1291, name);
      } else {
        nlprintf(1292, name, msg->values[1]);
        report(kEventWarning, 1292, name, msg->values[1]);
      }
      return;
    default:
      return;
  }
}

// Works in two passes over the status kind. The first holds what must be shown even in quiet mode,
// and its cases return directly; kinds that reach the quiet mode test are shown only in normal
// mode.
int DclBStatusOutput::ccMsgStatus(DccStatusBlock* block, DccTaskletMsg* base) {
  // The LAN-free statistics come here too, and are no status message: their
  // counters are in the block already, and nothing is shown for them.
  if (base == nullptr || base->msgID == kMsgLanFreeStats) return kRcContinue;
  auto* msg = static_cast<DccTaskletMsgStatus*>(base);
  int state = block->funcState;
  std::string name = fullName(msg);
  switch (msg->statusKind) {
    case 14: nlprintf(1180); return kRcContinue;
    case 19: nlprintf(1524, name.c_str()); return kRcContinue;
    case 21: {
      char buffer[32];
      const char* count = numFormatUint32ToString(static_cast<uint32_t>(msg->values[2]), buffer, 20, 0);
      nlprintf(1527, count != nullptr ? count : "", name.c_str());
      return kRcContinue;
    }
    case 30: nlprintf(1756); return kRcContinue;
    case 31: nlprintf(1757); return kRcContinue;
    case 32: nlprintf(1758); return kRcContinue;
    case 33: nlprintf(1759); return kRcContinue;
    case 34: nlprintf(1761, name.c_str()); return kRcContinue;
    case 35: nlprintf(2205, name.c_str()); return kRcContinue;
    case 23: nlprintf(1575); return kRcContinue;
    case 24: nlprintf(1574); return kRcContinue;
    case 22: {
      // After the user has asked to stop, no further operation is announced as starting.
      if (abortSeen) return kRcContinue;
      std::string shown = displayName(state, msg);
      int label = 11044;  // the label of any other operation
      switch (state) {
        case kCliFuncBackup: label = 11042; break;
        case kCliFuncIncrBackup: label = 11041; break;
        case kCliFuncArchive: label = 11043; break;
        case kStateImageA: case kStateImageB: case kStateImageC: label = 15009; break;
        case 16: label = 1886; break;
        case 29: label = 1293; break;
        case 42:
          // This state prefers the plain file space name to the one displayName chose, but falls
          // back on the latter when the file space is empty.
          if (msg->fsName != nullptr && msg->fsName[0] != '\0') shown = msg->fsName;
          break;
        default: break;
      }
      nlprintf(1999, catalogueText(label).c_str(), shown.c_str());
      return kRcContinue;
    }
    case 12: {
      std::string shown = displayName(state, msg);
      // Caps the name at 1279 bytes, which leaves room for a terminating zero within 1280.
      if (shown.size() >= kNameBufferSize) shown.resize(kNameBufferSize - 1);
      fileSpaceEnded(block, msg, shown.c_str());
      return kRcContinue;
    }
    default: break;
  }
  if (quietMode) return kRcContinue;
  switch (msg->statusKind) {
    case 7:
      systemObjectProcessed(msg);
      break;
    case 16:
    case 29:
      // The text comes ready made, so it is written as it stands; using it as a format would
      // interpret percent signs in it.
      if (msg->texts[3] != nullptr) std::fputs(msg->texts[3], stdout);
      break;
    case 20:
      nlprintf(1525, name.c_str());
      nlprintf(1526);
      break;
    // The next three kinds follow the same rule as this one: the message belongs to value 128, and
    // other values are passed over silently.
    case 8: if (msg->values[1] == 128) nlprintf(1337); break;
    case 9: if (msg->values[1] == 128) nlprintf(1338); break;
    case 10: if (msg->values[1] == 128) nlprintf(1339); break;
    case 11: if (msg->values[1] == 128) nlprintf(1336); break;
    case 17: nlprintf(24016); break;
    case 18: nlprintf(310); break;
    case 36: nlprintf(11588); break;
    case 25: nlprintf(5261, msg->values[1]); break;
    case 28: nlprintf(15889, orEmpty(msg->texts[3])); break;
    case 38:
      nlprintf(18050, orEmpty(msg->texts[3]));
      // Returns to the start of the line without ending it, so that later output can write over
      // this text.
      std::fputs("\r", stdout);
      break;
    default: break;
  }
  return kRcContinue;
}

// State 40 shows nothing here, which is why it is missing from the list below although
// restoreState includes it.
int DclBStatusOutput::ccMsgFinished(DccStatusBlock* block, DccTaskletMsg* msg) {
  int state = block->funcState;
  if (quietMode || state == 40) return kRcContinue;
  bool restoring = state == 5 || state == 20 || state == 28 || state == 22;
  std::string label = catalogueText(restoring ? 11139 : 11140);
  nlprintf(msg->rc == 0 ? 11160 : 11161, label.c_str());
  return kRcContinue;
}

// Follows a lost session through its steps. Step 5 sets sessionReopen, steps 2, 3 and 4 clear it,
// and step 1 leaves it as it was.
int DclBStatusOutput::ccMsgReopen(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgReopen*>(base);
  switch (msg->subState) {
    // Begins with a line end because a progress text or an unfinished line may still be on the
    // screen.
    case 1: std::fputs("\n", stdout); nlprintf(1809); std::fflush(stdout); break;
    case 2: nlprintf(11551); sessionReopen = 0; break;
    case 3: std::fputs("\n", stdout); sessionReopen = 0; break;
    case 4: nlprintf(11552); sessionReopen = 0; break;
    case 5:
      nlprintf(11025, orEmpty(msg->text));
      sessionReopen = 1;
      std::fflush(stdout);
      break;
    default: break;
  }
  return kRcContinue;
}

int DclBStatusOutput::ccMsgWaitMsg(DccStatusBlock*, DccTaskletMsg*) {
  if (quietMode) return kRcContinue;
  nlprintf(11121);
  nlprintf(1114);
  return kRcContinue;
}

int DclBStatusOutput::ccMsgWaitForFiles(DccStatusBlock*, DccTaskletMsg*) {
  nlprintf(1247);
  std::fputs("\n", stdout);
  return kRcContinue;
}

int DclBStatusOutput::ccMsgEncNotAuthorized(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  // The message needs all three name parts. If one is missing nothing is shown, and the operation
  // still goes on.
  if (msg->fsName != nullptr && msg->hlName != nullptr && msg->llName != nullptr)
    nlprintf(1101, msg->fsName, msg->hlName, msg->llName);
  return kRcContinue;
}

int DclBStatusOutput::ccMsgRestartRsmComplete(DccStatusBlock*, DccTaskletMsg* base) {
  nlprintf(1338);
  // The message is a prompt by type, so an answer must be stored even though nothing is asked.
  // Both the answer and the return value are 0, not the usual 140.
  static_cast<DccTaskletMsgPrompt*>(base)->answer = 0;
  return 0;
}

int DclBStatusOutput::ccMsgRestartRsmFailed(DccStatusBlock*, DccTaskletMsg* base) {
  nlprintf(1339);
  static_cast<DccTaskletMsgPrompt*>(base)->answer = 0;
  return 0;
}

// Prints the details of a remote operation for sub-state 7. The display flags at the end are
// obeyed for the other sub-states too.
int DclBStatusOutput::ccMsgRemoteOperation(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgRemoteOperation*>(base);
  // The record's status bytes: status, abort reason, and the values the
  // display leaves out (2: no byte count on the indicator, 4: none here).
  const uint8_t ignored = msg->byteValues2[2];
  if (msg->subState == 7) {
    nlprintf(1095);
    nlprintf(2004, msg->opNumber);
    char date[kDateTextSize] = "", time[kTimeTextSize] = "";
    dateFmt(&msg->startDate, date, time);
    nlprintf(1325, date, time);
    nlprintf(2006, orEmpty(msg->texts2[1]));
    switch (msg->byteValues1[1]) {
      case 1: nlprintf(2007); break;
      case 2: nlprintf(2013); break;
      case 3: nlprintf(2014); break;
      case 4: nlprintf(2015); break;
      case 9: nlprintf(2028); break;
      default: nlprintf(2016); break;
    }
    nlprintf(2008, orEmpty(msg->texts2[0]));
    std::string names[2];
    for (int side = 0; side < 2; ++side) {
      // The six name parts lie in one array: side 0 uses entries 0 to 2 and side 1 uses 3 to 5.
      fileSpec_t* spec = fmNewFileSpec(orEmpty(msg->texts1[3 * side]),
                                       orEmpty(msg->texts1[3 * side + 1]),
                                       orEmpty(msg->texts1[3 * side + 2]));
      // Gives up with 102 when no file spec can be made. The lines printed before this point stay
      // on the screen.
      if (spec == nullptr) return 102;
      const char* full = fmGetFullName(spec);
      // Copied into a string before the file spec that it was taken from is deleted.
      names[side] = full != nullptr ? full : "";
      fmDeleteFileSpec(spec);
    }
    nlprintf(2009, names[0].c_str());
    // The second name is optional, and an empty one leaves its line out.
    if (!names[1].empty()) nlprintf(2010, names[1].c_str());
    if ((ignored & 4) == 0) {
      char scaled[32] = "";
      const char* bytes = numFormatUint64ToMegKB(msg->count, scaled, 10);
      nlprintf(2024, bytes != nullptr ? bytes : "");
    }
    std::fputs("\n", stdout);
  }
  // Turns off the byte count for the later spinner lines of this output object. The two flags are
  // independent: a value of 6 drops both this count and the line above, while 2 drops this count
  // alone.
  if ((ignored & 2) != 0) ccShowProgressBytes(0);
  return kRcContinue;
}
