// The paged line printer the query listings share, and its scroll prompt.
#pragma once

#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"

// Prints one text as screen lines (cut at the column count), with the
// listing's header on the first line of each page and the scroll prompt
// after SCROLLLINES lines: 0, 101 when the user quit, 999 for an empty text.
// *lines counts the lines of the current page.
int WqcDisplayResp(const char* text, int* lines);
// The scroll prompt (message 11320), asked once *lines reaches SCROLLLINES
// while SCROLLPROMPT is on and the output has not been made continuous:
// quit answers 101; continuous (message 11322) switches prompting off for
// the rest of the command and sets *noMorePrompts. Otherwise 0, with the
// counter reset for the next page.
int CheckPrompt(int* lines, int* firstPage, int* noMorePrompts);
// A new command: the next listing starts on its first page.
void clcResetPagedOutput(void);

// The message with its inserts through WqcDisplayResp (an empty text shows
// as a blank line): false once the user quit the display.
template <typename... Inserts>
bool clcShowMessage(int* lines, int msgNum, Inserts... inserts) {
  char* text = nullptr;
  nlsprintf(text, msgNum, inserts...);
  int rc = WqcDisplayResp(text != nullptr && text[0] != '\0' ? text : " ", lines);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return rc != 101;
}

namespace cli {
// Where the screen size comes from (clcGetScreenSize); tests replace it.
extern void (*screenSizeSource)(int* rows, int* columns);
}  // namespace cli
