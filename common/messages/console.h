// The console object of programs without a terminal of their own (the agent
// and the acceptor daemon): their output callbacks hand every message to it.
// It gives each line an optional prefix (date and time, "(tag) ", "[tid] "),
// writes it to standard error or, while the web-client log is open, to that
// log, and passes the formatted text to registered listeners.
//
// A record of operations with a private part that follows it in the same
// allocation; made and freed by new_ConsoleObj and delete_ConsoleObj. Any
// thread may write: the object's mutex serialises writes and resets, and
// listeners run under it (they must not write to the same console).
#pragma once

#include <cstdint>
#include <cstdio>

struct llNode_t;
struct consolePrivate_t;

// Events of a listener.
enum consoleMsg_t : int {
  consoleMsgInstall = 0,  // registered (no text)
  consoleMsgLine = 1,     // a formatted text
  consoleMsgRemove = 2,   // removed, or the console deleted (no text)
};
typedef int (*consoleCallback_t)(consoleMsg_t event, const char* text, void* userData);

struct consoleCallbackItem {
  consoleCallback_t callback;
  void* userData;
};

// The options of setBool and getBool.
enum consBoolIds_t : int {
  consDateTimePrefix = 0,  // date and time before each line (on at creation)
  consProgramPrefix = 1,   // "(tag) " (on when a tag is set)
  consOption2 = 2,         // kept and returned only
  consThreadPrefix = 3,    // "[thread id] "
  consOption4 = 4,         // kept and returned only
};

inline constexpr int kConsTagMax = 10;  // characters of the program tag shown
inline constexpr int kConsWebLogNameSize = 1283;
inline constexpr int kConsSecondTextSize = 1281;
inline constexpr int kConsLineBufferSize = 2336;  // first size; the buffer grows

struct consoleObj_o {
  // Program tag, web-client log name, a second text and value (kept only).
  void (*resetConsObj)(consoleObj_o* obj, const char* tag, const char* webLogName,
                       const char* secondText, uint16_t secondValue);
  // Formats and writes the text; 0.
  int (*writeMessage)(consoleObj_o* obj, const char* text);
  void (*setBool)(consoleObj_o* obj, consBoolIds_t id, int value);
  // The option's value; 0 for an id outside 0 to 4.
  int (*getBool)(consoleObj_o* obj, consBoolIds_t id);
  // Calls the listener with consoleMsgInstall and appends it: its list item,
  // null when the list or the item cannot be made.
  llNode_t* (*installConsoleCallback)(consoleObj_o* obj, consoleCallback_t callback,
                                      void* userData);
  // Removes a listener (it receives consoleMsgRemove): 1, or 0 when it is
  // not in the list.
  int (*removeConsoleCallback)(consoleObj_o* obj, llNode_t* item);

  consolePrivate_t* priv;
};

// Null unless bit 0 of flags is set, or when memory is short.
consoleObj_o* new_ConsoleObj(uint16_t flags, const char* tag, const char* webLogName,
                             const char* secondText, uint16_t secondValue);
// Closes the web-client log when it is open, removes every listener and
// frees the object; null is ignored.
void delete_ConsoleObj(consoleObj_o* obj);

// A ready-made listener: prints each text on standard output. 0, or -1 for a
// text event without text and for unknown events.
int consolePrintfCallback(consoleMsg_t event, const char* text, void* userData);

// Flushes and closes file and clears it: 0 (also for null). -1 when the
// flush fails (the file stays open and set) or the close fails (the stream
// is gone, and the pointer is cleared all the same).
int CloseLogFile(FILE*& file);
