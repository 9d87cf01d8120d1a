// The end of an operation's statistics: DccTaskStatus::ccFinalStats (declared
// with the task status) refreshes them a last time, sends the summary lines
// to the server's event log (and to the console when the operation prints),
// traces them, and after a backup under CLIENTVIEW BRISKO writes the report
// of the last backup, vltreport.html, beside the error log.
//
// The report holds object names and message texts, which anyone who can name
// a file controls: every inserted text is escaped, and the file is written
// whole into a new private temporary file that is then renamed over the old
// report, so a reader never sees half a report and a link planted under the
// report's name is replaced, not followed.
#pragma once

#include <cstdint>
#include <string>

#include "common/operations/task_status.h"

class DccStatusBlock;
class Sess_o;

namespace operations {

// The catalogue message of the "objects completed" line for the function
// state.
int fsCompletedMsg(cliFuncState_t funcState);

// The report's path: the directory of the error log (the path up to and
// including its last "/"; the working directory "./" for a name without
// one) and "vltreport.html".
std::string fsReportPath(const char* errorLogName);

// The text with &, <, > and " replaced by their character references.
std::string fsHtmlEscape(const char* text);

// The report's whole text for the block at the local time given.
std::string fsReportText(DccStatusBlock* block, const struct tm& localTime);

// Writes the text to path through a temporary file (O_EXCL, mode 0600) in the
// same directory, renamed over the old file: 0, or the errno of the step
// that failed (nothing is left behind).
int fsWriteReplacing(const std::string& path, const std::string& text);

// One summary line through the event-log verb (a null value: the message
// has none). Tests replace the verb to see the lines.
using fsEventSeam_t = int (*)(uint8_t flags, Sess_o* sess, int msgNum, const char* value);
void fsSetEventSeam(fsEventSeam_t seam);
int fsLogLine(uint8_t flags, Sess_o* sess, int msgNum, const char* value);

// Whether the last-backup report is due for the function state, the
// CLIENTVIEW value and the environment's VLT_CDP.
bool fsReportDue(cliFuncState_t funcState, int clientView);

}  // namespace operations
