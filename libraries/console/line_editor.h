// The line editor of the interactive prompt: on a terminal each key is read
// at once (raw mode, no echo) and decoded through a key table chosen from
// TERM; the line can be edited and the last 20 lines recalled with the
// arrow keys. Redirected input, or plain reading asked for, reads whole
// lines and leaves the terminal's modes alone.
#pragma once

// Starts the editor into *handle: 0, or 102.
int StartEditor(void** handle, int plainReading);
// Reads one line into buffer (size bytes with the NUL, counted in the
// locale's multibyte bytes), the line end removed: 1 when a line was read
// (Ctrl-C gives "QUIT", F3 or a lone ESC the escape character alone), 0 at
// end of input. The terminal's saved modes are back on return.
int Edit(void* handle, char* buffer, int size, const char* prompt);
void EndEditor(void** handle);
// Gives the terminal back the modes the editor found, leaving the editor
// itself in place: for a process that ends on another thread while its
// reading thread may still be in Edit with this handle.
void RestoreEditorTerminal(void* handle);

#include <cstdint>

namespace console {
// One key of a terminal: the editor's key code, the bytes the terminal
// sends (a length of 0 matches no input) and a name for traces.
struct termKey {
  int code;
  unsigned char sequence[7];
  uint8_t length;
  const char* name;
};
// The key table of that name ("xtermDesc", "vt100Desc", ...) and its size;
// null for an unknown name.
const termKey* edKeyTable(const char* name, int* size);
}  // namespace console
