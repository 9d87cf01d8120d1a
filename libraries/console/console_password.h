// Reading passwords and encryption keys without echo, and the terminal modes
// kept from start-up to exit.
#pragma once

#include <cstdint>

// Reads a secret from /dev/tty with echo off into buffer, whose size counts
// the terminating NUL: at most size - 1 characters are kept, the rest of the
// line is read and dropped. The plain form upper-cases (7-bit). Under
// TEST_ENABLE_SCRIPT_INPUT the line comes from standard input. 0, or -1 when
// the terminal cannot be opened or set (echo is then as it was).
int clUtReadPassword(char* buffer, uint16_t size);
int clUtReadPasswordCS(char* buffer, uint16_t size);
// Saves the terminal's modes (no terminal is no error): always 0.
int clUtConsoleInit(void);
// Writes the saved modes back when the process is in the terminal's
// foreground group. Safe to call from the signal thread.
void clUtConsoleTerm(void);
// 1 once clUtConsoleInit saved the modes.
extern int clUtConsoleSuccess;

// Results of wqcKeyPrompt.
inline constexpr int kKeyPromptCancelled = 101;
inline constexpr int kKeyPromptSkipObject = 159;
inline constexpr int kKeyPromptSkipAll = 962;
// Asks for an encryption key into key (at least 64 bytes): mode 0 a key for
// new data (checked by the character rule), mode 1 the key of existing data.
// 0, 101, 159, 962 or 102. The work buffers are wiped on every path.
int wqcKeyPrompt(char* key, int mode);
