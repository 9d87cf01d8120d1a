// Output routing of the administrative client.
#include "programs/vltadmc/admin_output.h"

#include <cstdarg>
#include <cstdio>

#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "programs/vltadmc/admin_constants.h"
#include "programs/vltadmc/admin_options.h"

// Turns catalogue messages into strings and sends text through OutText, which picks its targets
// from the global admc state. The variadic functions collect their inserts in a va_list and hand
// them to vmessage, which returns an owned string. The banner and closing lines take the same
// path, so they follow the same routing.
std::string vmessage(int msgNum, va_list args) {
  char* text = nullptr;
  int n = nlvsprintf(text, msgNum, args);
  std::string result = n > 0 && text != nullptr ? std::string(text, static_cast<size_t>(n)) : "";
  // The string above holds its own copy, so the buffer from nlvsprintf goes back to the tracked
  // allocator here.
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return result;
}

std::string message(int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  std::string text = vmessage(msgNum, args);
  va_end(args);
  return text;
}

void OutText(const std::string& text, int /*redirectable*/) {
  FILE* file = admc.fileout ? admcOutputFile() : nullptr;
  // Without an open file, mode 0 still prints to the console.
  bool consoleSilent = admc.quietmode || (admc.mode == 0 && file != nullptr);
  if (!consoleSilent) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
  if (file != nullptr) std::fputs(text.c_str(), file);
}

void OutMsg(int redirectable, int msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  std::string text = vmessage(msgNum, args);
  va_end(args);
  OutText(text, redirectable);
}

void admcBanner(void) {
  if (admc.dataOnly) return;
  OutMsg(1, 18000, admin::kVersion, admin::kRelease, admin::kLevel, admin::kSublevel);
  std::string first = message(15755, admin::kCopyrightYears);
  std::string second = message(15756);
  while (!first.empty() && first.back() == '\n') first.pop_back();
  while (!second.empty() && second.back() == '\n') second.pop_back();
  OutText(first + " " + second + "\n\n", 1);
}

void admcClosingLines(int rc) {
  if (admc.dataOnly) return;
  OutMsg(1, 11281);
  OutMsg(1, 8002, rc);
  OutMsg(1, 11281);
}
