// The terminal mode an operation holds while its keyboard is polled for the
// abort key: non-canonical, no echo, reads that never wait, so that a Q
// typed between two polls is not echoed into the output. The saved modes
// come back when the hold ends, around every question (which reads whole
// lines) and at process exit.
#pragma once

namespace cli {
// Takes the hold when standard input is a terminal; nested holds count.
void holdKeyboard();
void releaseKeyboard();
// 1 while the terminal is in the held mode.
int keyboardHeld();

// The saved modes for the time of one question.
class CookedInput {
 public:
  CookedInput();
  ~CookedInput();
  CookedInput(const CookedInput&) = delete;
  CookedInput& operator=(const CookedInput&) = delete;

 private:
  bool wasHeld;
};
}  // namespace cli
