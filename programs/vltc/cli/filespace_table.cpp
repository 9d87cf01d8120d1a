// The file-space table: the lines of the node's file spaces, the plain
// listing of QUERY FILESPACE and the pick-and-delete step of DELETE
// FILESPACE.
#include "programs/vltc/cli/filespace_table.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/keyword_match.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/verbs/fs_verbs.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_prompts.h"
#include "programs/vltc/cli/catalogue_text.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/pick_list.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// Turns the file spaces of a correlation table into text lines and then, by mode, prints them,
// offers them in a pick dialogue or deletes the picked ones. PrintFilespaceTable fills two
// parallel vectors, lines and entries, so that a mark at position i names both the text shown and
// the table entry to act on. The dialogue is reached through the pointer cli::filespacePick, which
// starts as fullScreenPick. Its answer steers the rest: 1 leads to deletePicked in delete mode, 0
// is a cancel, and a negative code means that no dialogue ran.
constexpr int kRcNoTable = 124;
constexpr int kRcNoMemory = 102;
constexpr uint8_t kAttrFromNode = 38;
// Longest line that lineOf returns; its buffer has one byte more for the terminator.
constexpr size_t kLineMax = 2048;
constexpr int kRcNotAuthorised = 27;
constexpr int kRcFsNotFound = 20;
constexpr uint8_t kRepositoryAll = 1;

void raise(int msgNum) {
  if (GlobalRC* rc = GlobalRC::Instance(); rc != nullptr) rc->set(msgNum);
}

// A title or column text for the pick list's header, its line ends dropped.
void headerLine(char* out, const char* text) {
  std::snprintf(out, kPickHeaderSize, "%s", text != nullptr ? text : "");
  size_t n = std::strlen(out);
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r')) out[--n] = '\0';
}

// The full-screen pick list over the table's lines, in the table's mode.
int fullScreenPick(const std::vector<std::string>& lines, std::vector<int>* marked,
                   const char* title, const char* columns, int mode) {
  const auto count = static_cast<uint32_t>(lines.size());
  // One entry more than there are lines, so the request is not for zero elements even when the
  // vector is empty.
  auto* entries = static_cast<pickTextEntry*>(
      vltCalloc(count + 1, sizeof(pickTextEntry), __FILE__, __LINE__));
  // The sign is the signal to PrintFilespaceTable: a negative result means no dialogue. Delete
  // mode turns it back into 102, query mode falls back to the plain listing.
  if (entries == nullptr) return -kRcNoMemory;
  for (uint32_t i = 0; i < count; ++i) {
    if (!pkSetEntryText(&entries[i], lines[i].c_str())) {
      DeletePickArray(entries, count);
      return -kRcNoMemory;
    }
  }
  pickHeader_t header{};
  headerLine(header.title, title);
  headerLine(header.columns, columns);
  const int picked = ProcessPick(entries, count, &header, mode, 0);
  // The flags must be copied before the array is deleted. marked is indexed without a check, so
  // the caller sizes it to lines.size() beforehand.
  for (uint32_t i = 0; i < count; ++i) (*marked)[i] = entries[i].selected;
  DeletePickArray(entries, count);
  // Any other result of ProcessPick counts as a cancel, so the caller does not take it for a
  // missing dialogue.
  return picked == 1 ? 1 : 0;
}

// Formats one entry. The column layout follows vltcCB.detail, the same flag that picks the header
// and rule in PrintFilespaceTable, so a change to one format needs the matching catalogue texts.
std::string lineOf(corrSTable_t* table, corrSInfo_t* e) {
  char date[32] = "", time[32] = "";
  nfDate done = table->ctGetBackCompleteDate(table, e);
  dateFmt(&done, date, time);
  const char* type = table->ctGetFilespaceType(table, e);
  const char* name = table->ctGetFilespaceName(table, e);
  std::vector<char> buffer(kLineMax + 1);
  if (vltcCB.detail)
    std::snprintf(buffer.data(), buffer.size(), "%s %s   %-6s  %4d  %-7s  %-12s", date, time,
                  type != nullptr ? type : "", static_cast<int>(table->ctGetfsID(table, e)),
                  clcCatalogueText(e->codePage == kCtUnicodeCodePage ? 15643 : 15644).c_str(),
                  name != nullptr ? name : "");
  else
    std::snprintf(buffer.data(), buffer.size(), "%s %s   %-6s  %-12s", date, time,
                  type != nullptr ? type : "", name != nullptr ? name : "");
  std::string line = buffer.data();
  if (TR_GENERAL || TR_FILEOPS) line += " fsID: " + std::to_string(table->ctGetfsID(table, e));
  // The trace suffix is added after snprintf has already limited the text, so the limit is applied
  // a second time.
  if (line.size() > kLineMax) line.resize(kLineMax);
  return line;
}

int screenColumns() {
  int rows = 0, cols = 0;
  cli::screenSizeSource(&rows, &cols);
  // The fallback also keeps the width above zero; with a width of 0 the cutting loop in printPlain
  // would not advance.
  return cols > 0 ? cols : 80;
}

// A scheduled run keeps the listing in the schedule log as well.
void toScheduleLog(const std::string& text) {
  if (!vltcCB.scheduleLogging) return;
  std::string line(text);
  line.push_back('\n');
  LogSchedMsg(line.c_str());
}

// "  #   " and the header, the rule, then each line as "%3d   %s" cut into
// pieces of the screen width.
void printPlain(const std::vector<std::string>& lines, const std::string& header,
                const std::string& rule) {
  std::string head(6, ' ');
  head[2] = '#';
  head.append(header);
  std::printf("%s\n", head.c_str());
  std::printf("%s\n", rule.c_str());
  toScheduleLog(head);
  toScheduleLog(rule);
  for (size_t i = 0; i < lines.size(); ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%3d   ", static_cast<int>(i + 1));
    std::string whole = number + lines[i];
    // The schedule log gets the line whole; the cutting below is for the screen alone.
    toScheduleLog(whole);
    size_t at = 0;
    // With 80 columns a text of 170 characters prints as 80, 80 and 10. One of exactly 160 gives
    // two pieces and no blank third, because the test runs after at has moved on.
    do {
      size_t width = static_cast<size_t>(screenColumns());
      std::printf("%s\n", whole.substr(at, width).c_str());
      at += width;
    } while (at < whole.size());
  }
}

// Asks for and deletes each marked file space in turn. A failure does not stop the others, and the
// result is the code of the last failure: 27 followed by a success still returns 27.
int deletePicked(corrSTable_t* table, const std::vector<corrSInfo_t*>& entries,
                 const std::vector<int>& marked) {
  Sess_o* sess = vltcCB.sess;
  int result = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The pick function is replaceable and may change the vector, so an entry without a flag
    // counts as not marked.
    if (i >= marked.size() || !marked[i]) continue;
    const char* name = table->ctGetFilespaceName(table, entries[i]);
    nlprintf(11317, name);
    // A "no" skips this one file space and leaves the result unchanged.
    if (!PromptYN()) continue;
    nlprintf(1119, name);
    int rc = cuFSDel(sess, table->ctGetfsID(table, entries[i]), kRepositoryAll);
    if (rc == 0) {
      nlprintf(1121, name);
      continue;
    }
    result = rc;
    clErrPrintf(1120, name);
    if (rc == kRcNotAuthorised)
      clErrPrintf(1126);
    else if (rc == kRcFsNotFound)
      clErrPrintf(1122, name);
    else
      ProcessError2(rc, sess, name, nullptr, nullptr, 0, __FILE__, __LINE__);
  }
  return result;
}

}  // namespace

namespace cli {
// Can be pointed at another function; both the delete and the query mode call through it.
FsPickFn filespacePick = fullScreenPick;
}  // namespace cli

int PrintFilespaceTable(corrSTable_t* table, const char* pattern, int mode) {
  if (table == nullptr || table->ctGetNumEntries(table) == 0) return kRcNoTable;
  unsigned count = table->ctGetNumEntries(table);
  corrSInfo_t** index = table->ctMakeIndexArray(table);
  if (index == nullptr) return -1;
  const bool filtered = pattern != nullptr && pattern[0] != '\0';
  std::vector<std::string> lines;
  std::vector<corrSInfo_t*> entries;
  for (unsigned i = 0; i < count; ++i) {
    const char* name = table->ctGetFilespaceName(table, index[i]);
    // Entries without a name get neither a line nor a place in entries, which keeps the two
    // vectors in step.
    if (name == nullptr) continue;
    if (filtered && !Match(name, static_cast<int>(std::strlen(name)), pattern,
                           static_cast<int>(std::strlen(pattern)), '*', '?', 0))
      continue;
    lines.push_back(lineOf(table, index[i]));
    entries.push_back(index[i]);
  }
  // The array can go here because entries holds its own copies of the pointers. The table itself
  // is still needed for the deletions.
  vltFree(index, __FILE__, __LINE__);
  if (lines.empty()) {
    const char* node = vltcCB.sess != nullptr ? vltcCB.sess->sessGetString(kAttrFromNode) : "";
    nlprintf(24008, node != nullptr ? node : "");
    raise(24008);
    return kRcNoTable;
  }
  const std::string header = clcCatalogueText(vltcCB.detail ? 11007 : 11002);
  const std::string rule = clcCatalogueText(vltcCB.detail ? 11008 : 11003);
  if (mode == kFsTableDelete) {
    std::vector<int> marked(lines.size(), 0);
    // The title is a temporary string that lives until this call returns, so a pick function must
    // not keep the pointer.
    int picked =
        cli::filespacePick(lines, &marked, clcCatalogueText(11291).c_str(), header.c_str(), mode);
    if (picked < 0) return -picked;
    if (picked == 0) return 0;
    return deletePicked(table, entries, marked);
  }
  // The pick list is for listings longer than scrollLines: with scrollLines at 20, 20 lines are
  // printed plainly and 21 open the dialogue.
  const bool pick = optionsP != nullptr && optionsP->scrollPrompt && !vltcCB.scrollPromptOff &&
                    static_cast<int>(lines.size()) > optionsP->scrollLines;
  if (pick) {
    std::vector<int> marked(lines.size(), 0);
    int picked =
        cli::filespacePick(lines, &marked, clcCatalogueText(11284).c_str(), header.c_str(), mode);
    // A query only shows the lines, so the marks are dropped and accepting or cancelling both end
    // with 0.
    if (picked >= 0) return 0;
    // No dialogue here: the list is printed plainly instead.
  }
  printPlain(lines, header, rule);
  return 0;
}
