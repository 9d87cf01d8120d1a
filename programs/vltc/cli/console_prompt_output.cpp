// The questions the operation engine asks through the console: an object
// that exists, access denied, a full disk, a mount, a backup-set volume and
// the delete confirmations. Answers come from standard input, also when it
// is redirected, so that scripts can answer.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/string_utils.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_access.h"
#include "common/messages/message_output.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/tasklet_status.h"
#include "common/core/number_format.h"
#include "common/platform/process.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_password.h"
#include "libraries/console/console_prompts.h"
#include "libraries/console/console_screen.h"
#include "common/core/stream_wrappers.h"
#include "programs/vltc/cli/console_status_output.h"
#include "programs/vltc/cli/keyboard_hold.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// The codes go back to the engine in two ways, as return value and in the message's answer field;
// some questions below give a different value in each.
constexpr int kContinue = 140;
constexpr int kAbort = 101;
constexpr int kReplace = 141;
constexpr int kAllPositive = 904;
constexpr int kSkip = 142;
constexpr int kSkipAll = 905;
constexpr int kRetry = 143;
constexpr int kSkipObject = 144;
// Stored in the message when the disk-full question may not be asked.
constexpr int kNoAnswer = 111;
constexpr int kQuotaReached = 431;  // the disk-full question's code for a quota
constexpr int kKeyInSchedule = 4581;
constexpr int kResume = 272;
constexpr int kObjTypeDirectory = 2;
constexpr size_t kVolumeNameSize = 1280;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Microseconds since start, what the engine leaves out of its rates.
class AnswerClock {
 public:
  // A steady clock is used so that setting the system time during a question can't distort the
  // measured wait or make it negative.
  AnswerClock() : start(std::chrono::steady_clock::now()) {}
  double micros() const {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start;
};

// Borrowed pointers into the message or to constant text; they must not be kept beyond the
// handling of that message.
struct Names {
  const char* fs;
  const char* hl;
  const char* ll;
};
Names namesOf(const DccTaskletMsgName* msg) {
  return {strCheckRoot(orEmpty(msg->fsName), msg->hlName), orEmpty(msg->hlName),
          orEmpty(msg->llName)};
}

// A menu: the choices' messages, then the closing line and the prompt;
// the answer's position among the prompt's letters.
int menu(std::initializer_list<int> choices, int prompt) {
  // Lives until the function returns, so it also covers the reading of the answer in CheckResp.
  cli::CookedInput cooked;
  nlprintf(11401);
  for (int c : choices) nlprintf(c);
  // The closing line is a choice too. It takes the position after the listed ones, and the callers
  // map it to kAbort: 5 after four choices with prompt 11422, 3 after two with prompt 11420. A new
  // choice therefore needs a prompt with a matching number of letters.
  nlprintf(11410);
  nlprintf(prompt);
  // The prompt may not end in a newline, so it could stay in the buffer while the program already
  // waits for input.
  std::fflush(stdout);
  return CheckResp(prompt);
}

bool restoreState(int state) { return state == 5 || state == 20 || state == 28 || state == 22; }

std::string catalogueText(int msgNum) {
  char* text = nullptr;
  if (nlMessage(text, msgNum) == nullptr) return "";
  // Copied so that the catalogue's buffer can be freed here and callers have nothing to release.
  std::string shown = text;
  vltFree(text, __FILE__, __LINE__);
  return shown;
}

// Yes goes on (140), no stops the operation (101); the answer and the time
// taken go into the message.
int confirmInto(DccTaskletMsg* msg, int32_t* answerField) {
  AnswerClock clock;
  cli::CookedInput cooked;
  // Any result other than 1 counts as No, so a deletion or overwrite is not confirmed by a missing
  // answer.
  int answer = PromptYN() == 1 ? kContinue : kAbort;
  *answerField = answer;
  msg->answerTime = clock.micros();
  return answer;
}
int confirm(DccTaskletMsg* base) {
  // The cast is unchecked: the message must be a DccTaskletMsgPrompt. Handlers of a
  // DccTaskletMsgNamePrompt call confirmInto with that type's own answer field instead.
  return confirmInto(base, &static_cast<DccTaskletMsgPrompt*>(base)->answer);
}

// Asks for a backup-set volume name: the name, empty after two empty
// answers. A name that must be a file and is not is refused with 297.
std::string askVolumeName() {
  cli::CookedInput cooked;
  int empties = 0;
  for (;;) {
    std::fputs("\n", stderr);
    nlfprintf(stderr, 11356);
    std::fputs(" ", stderr);
    std::fflush(stderr);
    char line[kVolumeNameSize + 2] = "";
    // End of input or a read error becomes an empty line, so it counts as an empty answer and the
    // loop ends after two of them.
    if (pkFgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';
    size_t n = std::strlen(line);
    // The newline is removed before the length is tested, so a bare Enter counts as empty.
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    std::fputs("\n", stderr);
    if (n == 0) {
      if (++empties >= 2) return "";
      continue;
    }
    if (vltcCB.location == kLocationFile) {
      int rc = 0;
      if (!fioFileExists(line, &rc)) {
        clErrPrintf(297);
        // Only empty answers in a row count: after empty, a refused name and empty again, the
        // counter is 1 and the question is repeated.
        empties = 0;
        continue;
      }
    }
    return line;
  }
}

int backupSetVolume(DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgBackupset*>(base);
  DccBackupsetVolume* volume = msg->payload;
  // Without the payload there is nowhere to put a name, so the operation stops without a question.
  if (volume == nullptr) return kAbort;
  AnswerClock clock;
  std::string name;
  if (volume->volFlag == 1) {
    // The BACKUPSETNAME option serves the first volume only.
    name = vltcCB.backupSetName;
    // Cleared once used, so the name can't be taken a second time. If it was empty already,
    // nothing is asked and the answer below is kAbort.
    vltcCB.backupSetName[0] = '\0';
  } else {
    name = askVolumeName();
    msg->answerTime = clock.micros();
  }
  // Cuts a name that is too long for the field and ends it with a NUL in any case.
  std::snprintf(volume->volName, sizeof volume->volName, "%s", name.c_str());
  int answer = name.empty() ? kAbort : kContinue;
  // The answer word tells the kind of volume named (1 a tape, 0 a file);
  // the volume's order in volKind stays as the question gave it.
  volume->answer = vltcCB.location == kLocationTape ? 1 : 0;
  return answer;
}

}  // namespace

// Returns 908 to 912 for positions 1 to 5 and 101 for the sixth. Positions 3 and 4 count only if
// their flag is 1; otherwise another line is printed in their place, so the numbering of the later
// choices stays the same.
int ciDoMountPrompt(const char* objectName, const char* volume, const char* device,
                    int skipAllowed, int fourthAllowed) {
  nlprintf(11381);
  nlprintf(11382);
  nlprintf(11383, objectName);
  nlprintf(11384, volume);
  nlprintf(11385, device);
  nlprintf(11401);
  nlprintf(11387);
  nlprintf(11388);
  nlprintf(skipAllowed == 1 ? 11406 : 11393);
  nlprintf(fourthAllowed == 1 ? 11390 : 11394);
  nlprintf(11391);
  nlprintf(11410);
  cli::CookedInput cooked;
  for (int tries = 0;; ++tries) {
    nlprintf(11423);
    std::fflush(stdout);
    // A disallowed or unknown reply leaves only the switch, and the prompt is printed again
    // without the menu. With skipAllowed 0, a reply of 3 asks once more.
    switch (CheckResp(11423)) {
      case 1: return 908;
      case 2: return 909;
      case 3:
        if (skipAllowed == 1) return 910;
        break;
      case 4:
        if (fourthAllowed == 1) return 911;
        break;
      case 5: return 912;
      case 6: return kAbort;
      case 0: return kAbort;  // end of input: nothing can ever answer
      default: break;
    }
  }
}

int DclBStatusOutput::ccMsgFileExists(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgFileError*>(base);
  Names n = namesOf(msg);
  bool directory = msg->objTypeBits == kObjTypeDirectory;
  // Skipping is the starting value, so a replaceChoice other than 1, 2 or 4 leaves the existing
  // object alone.
  int answer = kSkip;
  if (msg->replaceChoice == 1) {
    AnswerClock clock;
    std::fputs("\n", stdout);
    nlprintf(11400);
    nlprintf(directory ? 11503 : 11502, n.fs, n.hl, n.ll);
    switch (menu({11404, 11405, 11406, 11408}, 11422)) {
      case 1: answer = kReplace; break;
      case 2: answer = kAllPositive; break;
      case 3: answer = kSkip; break;
      case 4: answer = kSkipAll; break;
      case 5: answer = kAbort; break;
      default: answer = kSkip; break;
    }
    msg->answerTime = clock.micros();
  } else if (msg->replaceChoice == 2 || msg->replaceChoice == 4) {
    answer = kReplace;
  }
  // Reports each object left as it was, whether by answer or by default; replacing and aborting
  // print nothing here.
  if (answer == kSkip || answer == kSkipAll) nlprintf(directory ? 1947 : 1946, n.fs, n.hl, n.ll);
  msg->answer = answer;
  return answer;
}

int DclBStatusOutput::ccMsgAccessDenied(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgFileError*>(base);
  std::fputs("\n", stdout);
  // Here the object is skipped without a question, and the answer is stored as if the user had
  // given it.
  if (msg->secondFlag == 1) {
    msg->answer = kSkipObject;
    return kSkipObject;
  }
  Names n = namesOf(msg);
  AnswerClock clock;
  nlprintf(11400);
  int answer = kRetry;
  // firstFlag decides what is offered: with 0 the user can also retry, once or for all; otherwise
  // only skipping and stopping remain.
  if (msg->firstFlag == 0) {
    nlprintf(11500, n.fs, n.hl, n.ll);
    switch (menu({11402, 11403, 11406, 11407}, 11422)) {
      case 1: answer = kRetry; break;
      case 2: answer = kAllPositive; break;
      case 3: answer = kSkipObject; break;
      case 4: answer = kSkipAll; break;
      case 5: answer = kAbort; break;
      default: answer = kRetry; break;
    }
  } else {
    nlprintf(11504, n.fs, n.hl, n.ll);
    switch (menu({11406, 11507}, 11420)) {
      case 1: answer = kSkipObject; break;
      case 2: answer = kSkipAll; break;
      case 3: answer = kAbort; break;
      default: answer = kRetry; break;
    }
  }
  msg->answerTime = clock.micros();
  msg->answer = answer;
  return answer;
}

int DclBStatusOutput::ccMsgDiskFull(DccStatusBlock* block, DccTaskletMsg* base) {
  // The task status raises the disk-full question as a failure prompt.
  auto* msg = static_cast<DccTaskletMsgFailedPrompt*>(base);
  // Asks only outside ScheduleMode 1, with queryADRest 0, and when a prompt is possible or
  // standard input is redirected and may hold the answer.
  bool ask = ScheduleMode != 1 && (psCanPrompt() || clUtIsStdinRedirected()) && queryADRest == 0;
  if (!ask) {
    msg->answer = kNoAnswer;
    msg->answerTime = 0;
    return kContinue;
  }
  Names n = namesOf(msg);
  AnswerClock clock;
  std::fputs("\n", stdout);
  nlprintf(11400);
  std::string label = catalogueText(restoreState(block->funcState) ? 11139 : 11140);
  // The question says what ran out: the disk, or the quota.
  nlprintf(msg->rc == kQuotaReached ? 11505 : 11501, label.c_str(), n.fs, n.hl, n.ll);
  int answer = kContinue;
  switch (menu({11409, 11406}, 11420)) {
    case 1: answer = kRetry; break;
    case 2: answer = kSkipObject; break;
    case 3: answer = kAbort; break;
    default: answer = kContinue; break;
  }
  msg->answerTime = clock.micros();
  msg->answer = answer;
  // The engine has to read the decision from msg->answer: the return value is 140 on each path,
  // even when the user chose to abort.
  return kContinue;
}

int DclBStatusOutput::ccMsgFileReadonly(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgName*>(base);
  Names n = namesOf(msg);
  bool directory = false;
  // Not every message that arrives here is a DccTaskletMsgFailed, hence the checked cast; others
  // are reported as files. The type is in the low three bits: 0x0A & 0x7 is 2, a directory.
  if (auto* failed = dynamic_cast<DccTaskletMsgFailed*>(base))
    directory = (failed->attrBits & 0x7) == kObjTypeDirectory;
  nlprintf(directory ? 1947 : 1946, n.fs, n.hl, n.ll);
  return kSkip;
}

int DclBStatusOutput::ccMsgFsRenamePrompt(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(base);
  // Without a file space name there is nothing to ask about, so it answers 954, the same as the
  // third choice.
  if (msg->fsName == nullptr || msg->fsName[0] == '\0') {
    msg->answer = 954;
    return 954;
  }
  nlprintf(11094, msg->fsName, msg->fsName, msg->fsName, msg->fsName);
  int answer = 0;
  switch (menu({11090, 11091, 11092, 11093}, 11422)) {
    case 1: answer = 952; break;
    case 2: answer = 953; break;
    case 3: answer = 954; break;
    case 4: answer = 955; break;
    case 5: answer = kAbort; break;
    // No usable answer: returns 0 and leaves msg->answer as it was.
    default: return 0;
  }
  msg->answer = answer;
  return answer;
}

int DclBStatusOutput::ccMsgKey(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgKey*>(base);
  // Any schedule mode other than 0 prevents the question, because nobody is there to type a key;
  // ccMsgDiskFull tests for mode 1 only.
  if (ScheduleMode != 0) {
    msg->answer = kKeyInSchedule;
    msg->answerTime = 0;
    return kKeyInSchedule;
  }
  AnswerClock clock;
  nlprintf(11400);
  if (msg->promptFs != nullptr && msg->promptHl != nullptr && msg->promptLl != nullptr)
    nlprintf(11019, msg->promptFs, msg->promptHl, msg->promptLl);
  cli::CookedInput cooked;
  int answer = msg->keyContext != nullptr
                   ? wqcKeyPrompt(static_cast<char*>(msg->keyContext), msg->msgID == kMsgKeyRs ? 1 : 0)
                   : kAbort;
  msg->answerTime = clock.micros();
  msg->answer = answer;
  // A result of 0 from the key prompt stays 0 in the message but is returned as 140.
  return answer != 0 ? answer : kContinue;
}

int DclBStatusOutput::ccMsgWait(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgWait*>(base);
  // In this state there is only a notice to print, no question; the message gets no answer.
  if (msg->subState == 6) {
    if (!quietMode) nlprintf(1114);
    return kContinue;
  }
  Names n = namesOf(msg);
  std::string full = std::string(n.fs) + n.hl + n.ll;
  // Kept in a variable because volume and device may point into it until the prompt returns.
  std::string unknown = catalogueText(18502);
  const char* volume = msg->volume != nullptr ? msg->volume : unknown.c_str();
  const char* device = msg->text2 != nullptr ? msg->text2 : unknown.c_str();
  AnswerClock clock;
  msg->answer = ciDoMountPrompt(full.c_str(), volume, device, msg->waitFlag, msg->mediaValue);
  msg->answerTime = clock.micros();
  return kContinue;
}

int DclBStatusOutput::ccMsgRestartNotPossible(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgPrompt*>(base);
  AnswerClock clock;
  nlprintf(1249);
  nlprintf(1250);
  std::fflush(stdout);
  cli::CookedInput cooked;
  // End of input (0) is no answer: it stops, as No does, rather than start
  // the whole restore again unasked.
  const int reply = CheckResp(1249);
  int answer = reply == 2 || reply == 0 ? kAbort : kRetry;
  msg->answer = answer;
  msg->answerTime = clock.micros();
  return answer;
}

int DclBStatusOutput::ccMsgRestartRsmPrompt(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgPrompt*>(base);
  // Asks nothing: the answer follows from the restart setting of the control block, 272 or 0.
  int answer = vltcCB.restart ? kResume : 0;
  msg->answer = answer;
  return answer;
}

int DclBStatusOutput::ccMsgRebootWarning(DccStatusBlock* block, DccTaskletMsg* base) {
  // The base class decides; this override only adds the answer to the message.
  int answer = DccBStatusOutput::ccMsgRebootWarning(block, base);
  static_cast<DccTaskletMsgPrompt*>(base)->answer = answer;
  return answer;
}

int DclBStatusOutput::ccMsgQueryBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) {
  return backupSetVolume(msg);
}

int DclBStatusOutput::ccMsgBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) {
  // A wrong file name is asked again; earlier failures keep their place in
  // the exit code.
  return backupSetVolume(msg);
}

int DclBStatusOutput::ccMsgArchiveDeleteConfirm(DccStatusBlock*, DccTaskletMsg* msg) {
  std::fputs("\n\n", stdout);
  nlprintf(11316);
  return confirm(msg);
}

int DclBStatusOutput::ccMsgBackupDeleteConfirm(DccStatusBlock* block, DccTaskletMsg* msg) {
  std::fputs("\n\n", stdout);
  // Tested first, so state 41 keeps its own question whatever delType and pick say.
  if (block->funcState == 41)
    nlprintf(11463);
  else if (vltcCB.delType == 2 && !vltcCB.pick)
    nlprintf(11614);
  else
    nlprintf(11100);
  return confirm(msg);
}

int DclBStatusOutput::ccMsgDestLarger(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(base);
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. sizeHi 1 and
  // sizeLo 0 give 4294967296.
  const uint64_t size = (uint64_t{msg->sizeHi} << 32) | msg->sizeLo;
  char scaled[32] = "";
  const char* shown = numFormatUint64ToMegKB(size, scaled, 14);
  std::fputs("\n\n", stdout);
  nlprintf(11021);
  nlprintf(24318, orEmpty(msg->fsName), shown != nullptr ? shown : "");
  return confirmInto(msg, &msg->answer);
}

int DclBStatusOutput::ccMsgRKFRestWarning(DccStatusBlock*, DccTaskletMsg* base) {
  auto* msg = static_cast<DccTaskletMsgNamePrompt*>(base);
  std::fputs("\n\n", stdout);
  nlprintf(11021);
  nlprintf(24320, orEmpty(msg->fsName));
  return confirmInto(msg, &msg->answer);
}

int DclBStatusOutput::ccMsgYesNoPrompt(DccStatusBlock*, DccTaskletMsg* base) {
  // The engine leaves the question in the asking tasklet's status text.
  const DccMiniStat* mini = base->owner != nullptr ? base->owner->miniStat : nullptr;
  // Written with fputs, not as a format, so a percent sign in the text is printed as it stands.
  // Without a text the yes/no question is still asked.
  if (mini != nullptr && mini->statusText[0] != '\0') std::fputs(mini->statusText, stdout);
  return confirm(base);
}
