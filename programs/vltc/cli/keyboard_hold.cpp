// Holding the terminal in the polling mode for an operation's time.
#include "programs/vltc/cli/keyboard_hold.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Keeps one process-wide count of nested holds: the first holdKeyboard saves the terminal's modes
// and sets the polling ones, and the last release, a CookedInput or process exit puts them back.
struct Hold {
  int depth = 0;
  bool applied = false;
  bool atExitSet = false;
  termios saved{};
};
Hold hold;

void restoreSaved() {
  if (!hold.applied) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &hold.saved);
  hold.applied = false;
}

void apply() {
  if (hold.applied || !isatty(STDIN_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &hold.saved) != 0) return;
  termios raw = hold.saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Registered once, however many holds follow; restoreSaved does nothing when no mode is applied.
  if (!hold.atExitSet) {
    std::atexit(restoreSaved);
    hold.atExitSet = true;
  }
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) hold.applied = true;
}

}  // namespace

namespace cli {

void holdKeyboard() {
  if (hold.depth++ == 0) apply();
}

void releaseKeyboard() {
  if (hold.depth == 0) return;
  if (--hold.depth == 0) restoreSaved();
}

int keyboardHeld() { return hold.applied ? 1 : 0; }

CookedInput::CookedInput() : wasHeld(hold.applied) { restoreSaved(); }

CookedInput::~CookedInput() {
  // The depth is tested again because the hold may have ended during the question.
  if (wasHeld && hold.depth > 0) apply();
}

}  // namespace cli
