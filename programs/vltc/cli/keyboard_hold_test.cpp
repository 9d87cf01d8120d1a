// The keyboard hold on a pseudo-terminal: non-canonical and silent while an
// operation runs, the saved modes back around a question, at the end and
// at exit.
#include "programs/vltc/cli/keyboard_hold.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

bool cooked(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}
bool raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  return (t.c_lflag & (ICANON | ECHO)) == 0 && t.c_cc[VMIN] == 0;
}

// Runs body in a child on a new pseudo-terminal; its exit code, or -1 when
// it did not end within the wait. *master stays open for the caller.
int onPty(int (*body)(), int* master) {
  pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
  if (pid < 0) return -2;
  if (pid == 0) std::exit(body());
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    char drain[256];
    pollfd p = {*master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) (void)!read(*master, drain, sizeof drain);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int holdAndRelease() {
  if (!cooked(0)) return 10;
  cli::holdKeyboard();
  if (!raw(0) || cli::keyboardHeld() != 1) return 11;
  cli::holdKeyboard();  // nested
  cli::releaseKeyboard();
  if (!raw(0)) return 12;
  {
    cli::CookedInput question;
    if (!cooked(0)) return 13;
  }
  if (!raw(0)) return 14;
  cli::releaseKeyboard();
  if (!cooked(0) || cli::keyboardHeld() != 0) return 15;
  return 0;
}

int holdAndExit() {
  cli::holdKeyboard();
  if (!raw(0)) return 20;
  // exit without a release: the saved modes come back at exit.
  return 0;
}

TEST(KeyboardHold, HeldForTheOperationCookedForQuestions) {
  int master = -1;
  EXPECT_EQ(onPty(holdAndRelease, &master), 0);
  if (master >= 0) close(master);
}

TEST(KeyboardHold, ExitRestoresTheSavedModes) {
  int master = -1;
  EXPECT_EQ(onPty(holdAndExit, &master), 0);
  // The master reads the terminal's modes as the child left them.
  EXPECT_TRUE(cooked(master));
  if (master >= 0) close(master);
}

}  // namespace
