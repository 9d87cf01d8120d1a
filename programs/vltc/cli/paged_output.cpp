// Paged output of the query listings: pieces of the screen width, a header
// per page and the scroll prompt between pages.
#include "programs/vltc/cli/paged_output.h"

#include <cstdio>
#include <cstring>

#include "common/messages/message_output.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "libraries/console/console_prompts.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace cli {
// Asked again for each text displayed; pointing it at another function changes the page width used
// for wrapping.
void (*screenSizeSource)(int* rows, int* columns) = clcGetScreenSize;
}  // namespace cli

namespace {

constexpr int kRcQuit = 101;
constexpr int kRcEmpty = 999;
// Longer texts are cut to this many characters before they are split into lines.
constexpr size_t kTextMax = 2048;
constexpr int kAnswerQuit = 1;
constexpr int kAnswerContinuous = 2;

constexpr int kSubBackupSetContents = 23;
constexpr int kSubSystemObject = 40;
constexpr int kSubActiveDirectory = 47;
constexpr int kSubLastSystemObject = 51;
constexpr int kSubVss = 60;
constexpr int kSubVm = 61;

// The paging state of the current command's listing.
struct PageState {
  // Stays 1 until the first scroll prompt, which keeps the first page from clearing the screen.
  int firstPage = 1;
  int headerOnPage = 0;
  int noMorePrompts = 0;
};
PageState page;

// A 0 in the list stands for a blank line.
void printMessages(std::initializer_list<int> numbers) {
  for (int n : numbers) {
    if (n == 0)
      std::fputs("\n", stdout);
    else
      nlprintf(n);
  }
}

// Picks the column headings from the command, subcommand and class in the control block;
// combinations without headings print nothing. Heading lines are not added to the caller's line
// counter.
void printHeader() {
  const VltcGlobalCB_t& cb = vltcCB;
  int sub = cb.subCommand;
  bool nas = cb.classValue == 1;
  switch (cb.command) {
    case kCmdRestore: printMessages({11560}); return;
    case kCmdDelete:
      if (sub == kSubAccess)
        printMessages({11011, 11012});
      else if (nas)
        printMessages({1284, 1285});
      return;
    case kCmdCancel:
      if (sub == kSubRestore) printMessages({11560});
      if (sub == kSubProcess) printMessages({2001});
      return;
    case kCmdMonitor:
      if (sub == kSubProcess) printMessages({2002});
      return;
    case kCmdQuery:
    case kCmdShow:
      break;
    default:
      return;
  }
  // Has to precede the next test, which would give these backups the ordinary headings.
  if (sub == kSubBackup && nas) return printMessages({24017});
  if (sub == kSubBackup || sub == kSubBackupSetContents ||
      (sub >= kSubSystemObject && sub <= kSubLastSystemObject && sub != kSubActiveDirectory)) {
    if (cb.queryDetail) return printMessages({11662, 11663});
    return printMessages({11017, 11018});
  }
  switch (sub) {
    case kSubNode: return printMessages({9872, 9956, 9957});
    case kSubGroup: return printMessages({0, 11027, 0, 11028});
    case kSubSystemState: return printMessages({11491, 11492});
    case kSubArchive:
      if (cb.queryDetail) return printMessages({11657, 11658});
      return printMessages({11015, 11016});
    case kSubAccess: return printMessages({11009, 11010});
    case kSubRestore: return printMessages({11560});
    case kSubImage: return printMessages({1167});
    case kSubBackupSet: return printMessages({1176});
    case kSubFilespace:
      if (!nas) return;
      if (cb.detail) return printMessages({1284, 1285});
      return printMessages({1282, 1283});
    case kSubKelbaseUdb: return printMessages({16300});
    case kSubVss: return printMessages({17006});
    case kSubVm:
      std::fputs("  #       Backup Date       Mgmt Class           Type   A/I Virtual Machine\n",
                 stdout);
      std::fputs("---  -------------------  --------------------  -----  ---  ---------------\n",
                 stdout);
      return;
    default: return;
  }
}

}  // namespace

// Needed before a new listing: a header mark left from the last one would suppress the headings.
// The continuous setting in the control block is not touched.
void clcResetPagedOutput(void) { page = PageState{}; }

int CheckPrompt(int* lines, int* firstPage, int* noMorePrompts) {
  if (optionsP == nullptr || !optionsP->scrollPrompt || vltcCB.scrollPromptOff) return 0;
  // The prompt comes before the line that would overflow: with 20 scroll lines it appears ahead of
  // the 21st.
  if (*lines < optionsP->scrollLines) return 0;
  *firstPage = 0;
  nlprintf(11320);
  // Makes the prompt visible before the program waits for the answer.
  std::fflush(stdout);
  int answer = CheckResp(11320);
  if (answer == kAnswerQuit) return kRcQuit;
  if (answer == kAnswerContinuous) {
    nlprintf(11322);
    // Kept in the control block, so later calls skip the prompt even after the page state is
    // reset.
    vltcCB.scrollPromptOff = 1;
    *noMorePrompts = 1;
  }
  *lines = 0;
  return 0;
}

int WqcDisplayResp(const char* text, int* lines) {
  if (text == nullptr || *text == '\0') return kRcEmpty;
  int rows = 0, columns = 0;
  cli::screenSizeSource(&rows, &columns);
  // A width of 0 would give empty pieces, and the loop below would never advance.
  if (columns < 1) columns = 1;
  char copy[kTextMax + 1];
  std::snprintf(copy, sizeof copy, "%s", text);
  size_t length = std::strlen(copy);
  // Trailing blanks could otherwise wrap into an extra empty line. With the test flag on, just one
  // final newline is removed.
  if (TEST_KEEP_TRAILING_BLANKS.on) {
    if (length > 0 && copy[length - 1] == '\n') copy[--length] = '\0';
  } else {
    while (length > 0 && (copy[length - 1] == ' ' || copy[length - 1] == '\n')) copy[--length] = '\0';
  }
  size_t width = static_cast<size_t>(columns);
  size_t at = 0;
  // The body runs at least once, so a text of nothing but blanks still prints an empty line.
  do {
    int counterBefore = *lines;
    // Checked for every piece, so a quit in the middle of a long text leaves its remainder
    // unprinted.
    if (CheckPrompt(lines, &page.firstPage, &page.noMorePrompts) == kRcQuit) return kRcQuit;
    // A prompt answered for the next page starts a page that shows the
    // header again; continuous output shows it no more.
    if (*lines == 0 && counterBefore != 0 && !page.noMorePrompts) page.headerOnPage = 0;
    if (*lines == 0 && !page.headerOnPage) {
      if (!page.firstPage) ClearScrn();
      printHeader();
      page.headerOnPage = 1;
    }
    // On 80 columns a text of 200 characters becomes pieces of 80, 80 and 40, and the counter
    // grows by three.
    size_t piece = length - at > width ? width : length - at;
    std::printf("%.*s\n", static_cast<int>(piece), copy + at);
    ++*lines;
    at += piece;
  } while (at < length);
  return 0;
}
