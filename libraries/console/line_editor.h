// The line editor of the interactive prompt.
#pragma once

// Starts the editor into *handle: 0, or 102.
int StartEditor(void** handle, int plainReading);
// Reads one line of at most size - 1 characters into buffer, the line end
// removed: 1 when a line was read, 0 at end of input.
int Edit(void* handle, char* buffer, int size, const char* prompt);
void EndEditor(void** handle);
