/*
 * Closes an operation's statistics: it refreshes the status block, turns its counters into
 * numbered catalogue lines, and after certain backups writes an HTML report. ccFinalStats drives
 * the sequence: the lines go through fsLogLine to the event log, fsReportDue decides about the
 * report, and ccLastBackupReport joins fsReportPath, fsReportText and fsWriteReplacing. The
 * figures must be refreshed before a line is built. The session lock spans the summary lines and
 * is released before the report, the trace and the event flush. The one piece of file-wide state
 * is the replaceable event hook.
 */
#include "common/operations/final_stats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <atomic>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/list_classes.h"
#include "common/core/number_format.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/status_output.h"
#include "common/options/client_options.h"
#include "common/verbs/event_log.h"

namespace operations {

// States without a case of their own, such as 35, get 14953. The numbers are shared with other
// lines: for state 4 message 14957 carries objectsCompleted, while in a backup's summary the same
// number carries objectsDeleted.
int fsCompletedMsg(cliFuncState_t funcState) {
  switch (static_cast<int>(funcState)) {
    case 0: case 1: case 2: case 14: case 15: case 16: case 17: case 21:
    case 25: case 26: case 27: case 29: case 39: case 42:
      return 14954;
    case 5: case 20: case 22: case 28: case 40:
      return 14955;
    case 6:
      return 14956;
    case 4: case 36: case 41:
      return 14957;
    default:
      return 14953;
  }
}

// A null name counts as empty and so ends at the working directory. The slash stays in the copied
// part, so "/vlterror.log", with its slash at index 0, gives "/vltreport.html".
std::string fsReportPath(const char* errorLogName) {
  std::string path = errorLogName != nullptr ? errorLogName : "";
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return "./vltreport.html";
  return path.substr(0, slash + 1) + "vltreport.html";
}

// Works byte by byte, so multi-byte UTF-8 characters pass through unchanged, and a null text gives
// an empty string. Apply it once per text: a second pass would escape the ampersands that the
// first one wrote.
std::string fsHtmlEscape(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}

// Three conditions must hold together: one of the listed states, a client view of 1, and VLT_CDP
// not exactly "1". An unset variable or "0" leaves the report due.
bool fsReportDue(cliFuncState_t funcState, int clientView) {
  switch (static_cast<int>(funcState)) {
    case 0: case 1: case 2: case 14: case 15: case 21: break;
    default: return false;
  }
  if (clientView != 1) return false;
  const char* cdp = std::getenv("VLT_CDP");
  return cdp == nullptr || std::strcmp(cdp, "1") != 0;
}

// The old report stays in place until the final rename, so a failure at an earlier step leaves it
// as it was.
int fsWriteReplacing(const std::string& path, const std::string& text) {
  const std::string::size_type slash = path.rfind('/');
  // The temporary file has to sit in the target's own directory because rename cannot move a file
  // across file systems.
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string temp;
  int fd = -1;
  // Only a name already taken leads to another attempt; other open errors are returned at once.
  // Process 4321 tries .vltreport.4321.0.tmp, then .vltreport.4321.1.tmp, and after 100 taken
  // names the caller gets EEXIST.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + (dir.back() == '/' ? "" : "/") + ".vltreport." + std::to_string(getpid()) + "." +
           std::to_string(attempt) + ".tmp";
    // O_EXCL makes the open fail if anything, a symbolic link included, already has this name, so
    // the text goes only into a file created by this call.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  const char* data = text.data();
  size_t left = text.size();
  // write may take fewer bytes than it was offered, so the loop advances by the count returned
  // until nothing is left. An empty text skips the loop and yields an empty file.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    // A return of zero sets no errno, so it is reported as EIO; counting it as progress would
    // repeat the same write forever.
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      return err;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // The close is checked before the rename because some file systems report a failed write only
  // then. In that case the rename does not run and the old report survives.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved first, because unlink may change errno.
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  return 0;
}

namespace {

// A catalogue text, "" when it cannot be built.
std::string msgText(int msgNum, ...) {
  // Stays null if nlvsprintf builds nothing, and the result is then the empty string. The
  // arguments travel as varargs without type checks, so callers must pass exactly the int or C
  // string that the message expects.
  char* built = nullptr;
  va_list args;
  va_start(args, msgNum);
  nlvsprintf(built, msgNum, args);
  va_end(args);
  std::string text = built != nullptr ? built : "";
  vltFree(built, __FILE__, __LINE__);
  return text;
}

// The attribute lets the compiler check the arguments against the format string.
std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printfText(const char* format, ...) {
  // Output beyond 4095 characters is cut, with the terminator kept. The failure rows, whose names
  // can be long, are appended in fsReportText without passing through this buffer.
  char buffer[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Null means that cuLogEvent is used. It is atomic so that one thread can log a line while another
// sets the hook.
std::atomic<fsEventSeam_t> eventSeam{nullptr};

}  // namespace

void fsSetEventSeam(fsEventSeam_t seam) { eventSeam.store(seam); }

int fsLogLine(uint8_t flags, Sess_o* sess, int msgNum, const char* value) {
  // Loaded once into a local, so a reset between the test and the call cannot lead to a call
  // through null.
  fsEventSeam_t seam = eventSeam.load();
  if (seam != nullptr) return seam(flags, sess, msgNum, value);
  return value != nullptr ? cuLogEvent(flags, sess, msgNum, value) : cuLogEvent(flags, sess, msgNum);
}

// The block must not be null, which ccLastBackupReport checks beforehand. The number of failures
// is the length of the failure list, not objectsFailed, and a block without a list counts as zero.
std::string fsReportText(DccStatusBlock* block, const struct tm& t) {
  const uint32_t failures = block->failedObjs != nullptr ? block->failedObjs->GetNumItems() : 0;
  // Microseconds rounded to the nearest second: 99600000 gives 99.6 + 0.5, cut to 100, which is
  // shown as 1 minute 40 seconds.
  const long seconds = static_cast<long>(block->elapsedTime / 1000000.0 + 0.5);
  const int minutes = static_cast<int>(seconds / 60);
  const int secs = static_cast<int>(seconds % 60);
  char bytes[64] = {};
  const char* bytesText = numFormatUint64ToMegKB(block->bytesTransferred, bytes, 30);
  char rate[64] = {};
  numCalcXferRate(block->bytesTransferred, block->elapsedTime, rate, sizeof rate);

  // A label is escaped here, before it enters the message, and the page then inserts the summary
  // unchanged; escaping it again would spoil the label's character references. Without a label the
  // summary is still raw and is escaped on insertion.
  std::string summary = block->label != nullptr && block->label[0] != '\0'
                            ? msgText(11617, fsHtmlEscape(block->label).c_str(), static_cast<int>(failures),
                                      minutes, secs, static_cast<int>(block->objectsCompleted))
                            : msgText(11618, static_cast<int>(failures), minutes, secs,
                                      static_cast<int>(block->objectsCompleted));
  // tm counts years from 1900 and months from 0, so 126 and 11 appear as 2026 and 12. The last
  // number is the completed count.
  std::string out = printfText("<!-- %d %d %d %d %d %d %d -->\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                               t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(block->objectsCompleted));
  out += printfText(
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
      "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
      "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
      "<title>%s</title>\n"
      "<style type=\"text/css\">\nh2, h3 { color: #17497C; }\nbody { font-family: Arial; font-size: 14px; }\n"
      "</style>\n</head>\n<body bgcolor=#FFFFFF text=#000000>\n"
      "<h2><u>%s</u></h2>\n%s\n<h3>%s</h3>\n%s<br>\n<h3>%s</h3>\n%s<br>\n%s\n",
      fsHtmlEscape(msgText(11627).c_str()).c_str(), fsHtmlEscape(msgText(11615).c_str()).c_str(),
      fsHtmlEscape(msgText(11616).c_str()).c_str(), fsHtmlEscape(msgText(11628).c_str()).c_str(),
      block->label != nullptr && block->label[0] != '\0' ? summary.c_str() : fsHtmlEscape(summary.c_str()).c_str(),
      fsHtmlEscape(msgText(11629).c_str()).c_str(),
      fsHtmlEscape(msgText(11619, bytesText != nullptr ? bytesText : "").c_str()).c_str(),
      fsHtmlEscape(msgText(11625, rate).c_str()).c_str());
  // The heading, table and link depend on a non-empty list, which also guarantees that the
  // iterator gets a list that is not null.
  if (failures > 0) {
    out += printfText(
        "<h3>%s</h3>\n<table width=75%% border=1 cellspacing=0 cellpadding=2>\n<tr>\n"
        "  <td bgcolor=#A5C3D1>%s</td>\n  <td bgcolor=#A5C3D1>%s</td>\n</tr>\n",
        fsHtmlEscape(msgText(11661).c_str()).c_str(), fsHtmlEscape(msgText(11622).c_str()).c_str(),
        fsHtmlEscape(msgText(11624).c_str()).c_str());
    DFcgLinkedListIterator it(block->failedObjs);
    for (it.First(); !it.IsDone(); it.Next()) {
      auto* failed = static_cast<DccFailedObj*>(it.GetCurrentDataItem());
      out += "<tr>\n   <td>" + fsHtmlEscape(failed->objName) + "</td>\n   <td>" + fsHtmlEscape(failed->msgText) +
             "</td>\n</tr>\n";
    }
    out += "</table>\n<br>\n<a href=\"vlterror.log\">" + fsHtmlEscape(msgText(11626).c_str()) + "</a>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace operations

namespace {

bool oneOf(int value, std::initializer_list<int> set) {
  for (int v : set)
    if (v == value) return true;
  return false;
}

// The local buffer ends with the call, so its text is copied into the returned string. A null from
// the formatter becomes an empty string.
std::string countText(uint64_t value) {
  char buffer[40] = {};
  const char* text = numFormatUint64ToString(value, buffer, sizeof buffer);
  return text != nullptr ? text : "";
}

std::string bytesText(uint64_t value) {
  char buffer[64] = {};
  const char* text = numFormatUint64ToMegKB(value, buffer, 30);
  return text != nullptr ? text : "";
}

std::string rateText(uint64_t bytes, double microseconds) {
  char buffer[64] = {};
  numCalcXferRate(bytes, microseconds, buffer, sizeof buffer);
  return buffer;
}

constexpr uint8_t kSessNodeKind = 19;  // 8-bit: 5 a scheduled node session
constexpr uint8_t kFuncSchedRestore = 29;

}  // namespace

// Without a status block, or when no object was processed and no activity was seen, it ends early:
// no summary line, no report and no trace of the figures.
void DccTaskStatus::ccFinalStats() {
  if (schedLogFlag == 1) {
    std::string text = operations::msgText(11434);
    if (!text.empty()) LogSchedMsg(text.c_str());
  }
  DccStatusBlock* b = statBlock;
  if (b == nullptr) return;
  // One hold of statMutex covers the refresh, the recalculation and the completion call, so the
  // output object is called before another holder of the mutex can change the block.
  if (statMutex != nullptr) pkAcquireMutex(statMutex);
  ccUpdateStats();
  b->ccCalcGeneralStats();
  if (outputObject != nullptr) outputObject->ccActionComplete(b);
  if (statMutex != nullptr) pkReleaseMutex(statMutex);
  if (b->objectsProcessed == 0 && b->activitySeen == 0) return;

  // Bit 8 asks for the server's event log and bit 2 for the console. Bit 8 is withdrawn below when
  // the session is not usable; with neither bit left the summary is skipped, while the report and
  // the trace still run.
  uint8_t flags = 8;
  if (printFlag == 1) flags |= 2;
  bool changedKind = false;
  // A session of kind 5 that is not signed on acts as kind 4 while the lines are sent. changedKind
  // records the switch, so the end of this method touches only a session altered here.
  if (session != nullptr && session->sessGetUint8(kSessNodeKind) == 5 && session->sessGetState() != sSignedOn) {
    session->sessSetUint8(kSessNodeKind, 4);
    changedKind = true;
  }
  // Kept apart because a session can be locked and still fail CheckSession. It then carries no
  // events but must be unlocked all the same.
  bool locked = false;
  bool usable = false;
  if (session != nullptr && session->sessLock(GETLOCK) == 0) {
    locked = true;
    usable = CheckSession(session, 0) == 0;
  }
  if (!usable) flags &= static_cast<uint8_t>(~8u);
  if (printFlag == 1) fputs("\n", stdout);

  const int f = static_cast<int>(b->funcState);
  const int completed = operations::fsCompletedMsg(b->funcState);
  // value.c_str() is never null, so these lines take the event form with a value. State 28 calls
  // fsLogLine directly because its message has none.
  auto line = [&](int msgNum, const std::string& value) {
    if ((flags & (8 | 2)) != 0) operations::fsLogLine(flags, usable ? session : nullptr, msgNum, value.c_str());
  };
  // The state picks the set of counts. State 5 with 3 completed and 1 failed sends 14955 with 3,
  // then 14959 with 1. A backup in state 1 falls through to the long list in the last branch.
  if (oneOf(f, {4, 5, 6, 22, 35, 36, 40, 41})) {
    line(completed, countText(b->objectsCompleted));
    line(14959, countText(b->objectsFailed));
    if (f == 35) line(14960, countText(b->retentionEvents));
  } else if (f == 28) {
    if ((flags & (8 | 2)) != 0)
      operations::fsLogLine(flags, usable ? session : nullptr, b->objectsFailed != 0 ? 2030 : 2029, nullptr);
  } else if (f == 17 || f == 20) {
    line(completed, countText(b->objectsCompleted));
    line(14959, countText(b->objectsFailed));
  } else if (f == 39) {
    line(14952, countText(b->objectsProcessed));
    line(completed, countText(b->objectsCompleted));
    line(14959, countText(b->objectsFailed));
  } else {
    line(14952, countText(b->objectsProcessed));
    if (f == 26) line(14951, countText(b->objectsAssigned));
    line(completed, countText(b->objectsCompleted));
    line(14958, countText(b->objectsUpdated));
    line(14960, countText(b->retentionEvents));
    line(14957, countText(b->objectsDeleted));
    line(14970, countText(b->objectsExpired));
    line(14959, countText(b->objectsFailed));
    if (b->subfilePossible) line(14965, countText(b->subfileObjects));
  }
  // The state selects one of two counters: state 1 shows lanFreeBytes3, state 5 shows
  // lanFreeBytes4. Summary and trace both use this choice.
  const uint64_t lanFree = oneOf(f, {5, 6, 20, 22, 28, 40}) ? b->lanFreeBytes4 : b->lanFreeBytes3;
  // A negative or unset figure counts as none; converting it would overflow.
  const double shownTime = b->transferTime > 0 ? b->transferTime / 10000.0 : 0.0;
  // Whole hundredths of a second, cut and not rounded: 1239999 microseconds give 123, printed as
  // 1.23. The padding zero keeps 105 hundredths from reading 1.5 instead of 1.05.
  const uint64_t hundredths = static_cast<uint64_t>(shownTime);
  const std::string transfer = std::to_string(hundredths / 100) + "." + (hundredths % 100 < 10 ? "0" : "") +
                               std::to_string(hundredths % 100);
  char clock[16];
  snprintf(clock, sizeof clock, "%02d:%02d:%02d", b->elapsedClock.hour, b->elapsedClock.min,
           b->elapsedClock.sec);
  if (!oneOf(f, {17, 20, 28})) {
    line(14961, bytesText(b->bytesTransferred));
    if (b->lanFreeInUse && !oneOf(f, {4, 36, 41})) line(14971, bytesText(lanFree));
    line(14963, transfer);
    // The two rates divide the same byte count by different times, first the transfer time and
    // then the elapsed time.
    line(14966, rateText(b->bytesTransferred, b->transferTime));
    line(14967, rateText(b->bytesTransferred, b->elapsedTime));
    if (!oneOf(f, {5, 6, 22})) line(14968, std::to_string(b->compressionReduction));
    if (b->subfilePossible) line(14969, std::to_string(b->subfileReduction));
    line(14964, clock);
  }
  // Pairs with the GETLOCK above. An early return added between the two would leave the session
  // locked.
  if (locked) session->sessLock(FREELOCK);

  // Without thread options the view counts as 0, which fsReportDue turns down.
  if (operations::fsReportDue(b->funcState, [] {
        clientOptions* o = optGetThreadOptionP();
        return o != nullptr ? o->clientView : 0;
      }()))
    ccLastBackupReport();

  if (TR_STATS) {
    const auto tr = [](int msgNum, const std::string& value) {
      std::string text = operations::msgText(msgNum, value.c_str());
      TRACE_Fkt(__FILE__, __LINE__)(TR_STATS, "%s", text.c_str());
    };
    // The trace is not filtered by state as the summary is; for a restore it also shows the
    // updated, expired and compression figures.
    tr(14952, countText(b->objectsProcessed));
    tr(completed, countText(b->objectsCompleted));
    tr(14958, countText(b->objectsUpdated));
    TRACE_Fkt(__FILE__, __LINE__)(TR_STATS, "Total number of journal objects:   %8s", countText(b->journalObjects).c_str());
    tr(14960, countText(b->retentionEvents));
    tr(14957, countText(b->objectsDeleted));
    tr(14970, countText(b->objectsExpired));
    tr(14959, countText(b->objectsFailed));
    tr(14961, bytesText(b->bytesTransferred));
    tr(14971, bytesText(lanFree));
    tr(14963, transfer);
    tr(14966, rateText(b->bytesTransferred, b->transferTime));
    tr(14967, rateText(b->bytesTransferred, b->elapsedTime));
    TRACE_Fkt(__FILE__, __LINE__)(TR_STATS, "Total number of bytes pre-compress:  %8s",
                                  countText(b->bytesBeforeCompression).c_str());
    TRACE_Fkt(__FILE__, __LINE__)(TR_STATS, "Total number of bytes post-compress: %8s",
                                  countText(b->bytesAfterCompression).c_str());
    tr(14968, std::to_string(b->compressionReduction));
    if (b->subfilePossible) {
      tr(14965, countText(b->subfileObjects));
      tr(14969, std::to_string(b->subfileReduction));
    }
    tr(14964, clock);
    // The average size before compression per completed object; the test prevents a division by
    // zero.
    if (b->objectsCompleted != 0) tr(14962, bytesText(b->bytesBeforeCompression / b->objectsCompleted));
  }

  if (usable) session->sessFlushEvent();
  if (schedLogFlag == 1) {
    std::string text = operations::msgText(11435);
    if (!text.empty()) LogSchedMsg(text.c_str());
  }
  // Acts only if the kind was switched above and is still 4. A session that has signed on
  // meanwhile is closed first, and kind 5 returns only when the function map test succeeds;
  // otherwise the session stays at 4.
  if (changedKind && session->sessGetUint8(kSessNodeKind) == 4) {
    if (session->sessGetState() == sSignedOn) session->sessClose();
    if (session->sessTestFuncMap(kFuncSchedRestore)) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_STATS, "ccFinalStats: Restoring to SESS_NODE_SCHED");
      session->sessSetUint8(kSessNodeKind, 5);
    }
  }
}

void DccTaskStatus::ccLastBackupReport() {
  if (statBlock == nullptr) return;
  clientOptions* o = optGetThreadOptionP();
  // The name in errorLogFile comes first, then the one from the options. With neither, the empty
  // name puts the report in the working directory.
  const char* logName = errorLogFile.fileName[0] != '\0' ? errorLogFile.fileName
                        : o != nullptr                   ? o->errorLogName
                                                         : "";
  const time_t now = time(nullptr);
  struct tm local {};
  // localtime_r fills the caller's own struct, so time conversions in other threads cannot
  // overwrite it.
  localtime_r(&now, &local);
  operations::fsWriteReplacing(operations::fsReportPath(logName), operations::fsReportText(statBlock, local));
}

