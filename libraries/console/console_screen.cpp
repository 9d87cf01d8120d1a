/*
 * Tells callers how much fits on a line and where the standard streams lead, judged afresh at each
 * call. clUtGetScreenSize goes from the stream's type to the terminal's own report. The test of
 * standard input also decides clUtUseFget, unless the editor option has already done so.
 */
#include "libraries/console/console_screen.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/options/client_options.h"

namespace {

constexpr int kRows = 23;
constexpr int kTerminalColumns = 79;
constexpr int kFileColumns = 1024;
// Cursor home and erase the whole screen.
constexpr const char kClearSequence[] = "\033[H\033[2J";

}  // namespace

void clUtGetScreenSize(int* rows, int* columns) {
  if (rows == nullptr || columns == nullptr) return;
  int fd = fileno(stdout);
  struct stat out {};
  if (fd < 0 || fstat(fd, &out) != 0 || S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode) ||
      !isatty(fd)) {
    *rows = kRows;
    *columns = kFileColumns;
    return;
  }
  struct stat console {};
  // The console can pass isatty, so it is recognised by sharing inode and device number with
  // /dev/console.
  if (stat("/dev/console", &console) == 0 && console.st_ino == out.st_ino &&
      console.st_rdev == out.st_rdev) {
    *rows = kRows;
    *columns = kFileColumns;
    return;
  }
  *rows = kRows;
  *columns = kTerminalColumns;
  struct winsize size {};
  // A terminal that reports 0 by 0 keeps the defaults set above.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row >= 1 && size.ws_col >= 1) {
    *rows = size.ws_row;
    *columns = size.ws_col;
  }
}

void clcGetScreenSize(int* rows, int* columns) { clUtGetScreenSize(rows, columns); }

int clUtIsStdoutRedirected(void) { return isatty(fileno(stdout)) ? 0 : 1; }

int clUtIsStdinRedirected(void) { return isatty(fileno(stdin)) ? 0 : 1; }

int clUtUseFget(void) {
  if (optionsP != nullptr && optionsP->editor == 0) return 1;
  return clUtIsStdinRedirected();
}

void ClearScrn(void) {
  fputs(kClearSequence, stdout);
  fflush(stdout);
}

int clUtCanPrintInCleanUp(void) { return 1; }
