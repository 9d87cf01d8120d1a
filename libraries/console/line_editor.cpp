// The interactive line editor: raw terminal input decoded into keys through
// a table chosen by TERM, in-line editing and a history of the last lines.
#include "libraries/console/line_editor.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "common/core/stream_wrappers.h"
#include "common/platform/threads.h"
#include "common/platform/wide_stream.h"
#include "libraries/console/console_screen.h"

namespace console {

namespace {

constexpr unsigned char ESC = 27;
constexpr unsigned char DEL = 127;

// Internal key codes.
enum : int {
  kCtrlC = 3,
  kCtrlD = 4,
  kBeep = 7,
  kBackSpace = 8,
  kTabRight = 9,
  kEnter = 10,
  kCtrlL = 12,
  kEnter2 = 13,
  kCtrlR = 18,
  kCtrlZ = 26,
  kEsc = 27,
  // From here on the codes are the editor's own, not input bytes, and many equal printable
  // characters: kUp is 65, the same as A. isKey tells the two apart.
  kInsert = 51,
  kEnd = 52,
  kCtrlLeft = 53,
  kCtrlRight = 54,
  kF1 = 59,
  kF3 = 61,
  kUp = 65,
  kDown = 66,
  kRight = 67,
  kLeft = 68,
  kHome = 72,
  kDelete = 80,
  kTabLeft = 90,
  kCtrlDelete = 147,
};

constexpr int kHistoryMax = 20;
constexpr int kLoneEscWaitMs = 800;

// A row is code, bytes, byte count and name. The digit in the macro's name is the byte count,
// which the matcher compares with the number of bytes read.
#define K1(c, a, n) {c, {a}, 1, n}
#define K3(c, a, b, d, n) {c, {a, b, d}, 3, n}
#define K4(c, a, b, d, e, n) {c, {a, b, d, e}, 4, n}
#define K5(c, a, b, d, e, f, n) {c, {a, b, d, e, f}, 5, n}
#define K6(c, a, b, d, e, f, g, n) {c, {a, b, d, e, f, g}, 6, n}
// A key without bytes: edKeyTable still lists it, but both searches pass over a length of 0.
#define K0(c, n) {c, {0}, 0, n}

#define CTRL_HEAD                                                                  \
  K1(kCtrlC, 3, "Ctrl-C"), K1(kCtrlD, 4, "Ctrl-D"), K1(kBeep, 7, "Beep")
#define CTRL_TAIL                                                                  \
  K1(kEnter, 10, "Enter key"), K1(kCtrlL, 12, "Ctrl-L"), K1(kEnter2, 13, "Enter key 2"),  \
      K1(kCtrlR, 18, "Ctrl-R"), K1(kCtrlZ, 26, "Ctrl-Z"), K1(kEsc, ESC, "Esc")
#define CTRL_ALL                                                                   \
  CTRL_HEAD, K1(kBackSpace, 8, "BackSpace"), K1(kTabRight, 9, "Tab right"), CTRL_TAIL

// In this and the other tables the first matching row wins, so where two keys share their bytes
// the order decides: here byte 9 is Tab right and ESC [ C is Right arrow.
const termKey xtermDesc[] = {
    CTRL_HEAD,
    K1(kBackSpace, 8, "BackSpace"),
    K1(kTabRight, 9, "Tab right"),
    K1(kTabLeft, 9, "Tab left"),
    CTRL_TAIL,
    K3(kHome, ESC, '[', 0, "Home"),
    K3(kEnd, ESC, '[', 0, "End"),
    K5(kF1, ESC, '[', '1', '1', '~', "F1"),
    K5(kF3, ESC, '[', '1', '3', '~', "F3"),
    K4(kInsert, ESC, '[', '2', '~', "Insert"),
    K3(kUp, ESC, '[', 'A', "Up arrow"),
    K3(kDown, ESC, '[', 'B', "Down arrow"),
    K3(kRight, ESC, '[', 'C', "Right arrow"),
    K3(kCtrlRight, ESC, '[', 'C', "Ctrl right"),
    K3(kLeft, ESC, '[', 'D', "Left arrow"),
    K3(kCtrlLeft, ESC, '[', 'D', "Ctrl left"),
    K1(kDelete, DEL, "Delete"),
    K1(kCtrlDelete, DEL, "Ctrl delete"),
};

// Byte 127 is BackSpace here but Delete in xtermDesc, so picking the wrong one of the two changes
// what the key does.
const termKey xtermKDEDesc[] = {
    CTRL_HEAD,
    K1(kTabRight, 9, "Tab right"),
    K1(kTabLeft, 9, "Tab left"),
    CTRL_TAIL,
    K5(kF1, ESC, '[', '1', '1', '~', "F1"),
    K5(kF3, ESC, '[', '1', '3', '~', "F3"),
    K4(kInsert, ESC, '[', '2', '~', "Insert"),
    K3(kDelete, ESC, '[', '3', "Delete"),
    K3(kCtrlDelete, ESC, '[', '3', "Ctrl delete"),
    K3(kUp, ESC, '[', 'A', "Up arrow"),
    K3(kDown, ESC, '[', 'B', "Down arrow"),
    K3(kRight, ESC, '[', 'C', "Right arrow"),
    K3(kCtrlRight, ESC, '[', 'C', "Ctrl right"),
    K3(kLeft, ESC, '[', 'D', "Left arrow"),
    K3(kCtrlLeft, ESC, '[', 'D', "Ctrl left"),
    K3(kEnd, ESC, '[', 'F', "End"),
    K3(kHome, ESC, '[', 'H', "Home"),
    K1(kBackSpace, DEL, "BackSpace"),
};

const termKey ixoratermDesc[] = {
    CTRL_ALL,
    K6(kF1, ESC, '[', '0', '0', '1', 'q', "F1"),
    K6(kF3, ESC, '[', '0', '0', '3', 'q', "F3"),
    K6(kInsert, ESC, '[', '1', '3', '9', 'q', "Insert"),
    K6(kCtrlDelete, ESC, '[', '1', '4', '2', 'q', "Ctrl delete"),
    K6(kEnd, ESC, '[', '1', '4', '6', 'q', "End"),
    K6(kCtrlLeft, ESC, '[', '1', '5', '9', 'q', "Ctrl left"),
    K6(kCtrlRight, ESC, '[', '1', '6', '8', 'q', "Ctrl right"),
    K3(kUp, ESC, '[', 'A', "Up arrow"),
    K3(kDown, ESC, '[', 'B', "Down arrow"),
    K3(kRight, ESC, '[', 'C', "Right arrow"),
    K3(kLeft, ESC, '[', 'D', "Left arrow"),
    K3(kHome, ESC, '[', 'H', "Home"),
    K3(kDelete, ESC, '[', 'P', "Delete"),
    K3(kTabLeft, ESC, '[', 'Z', "Tab left"),
};

const termKey dttermDesc[] = {
    K0(kHome, "Home"),
    K0(kEnd, "End"),
    CTRL_ALL,
    K5(kF1, ESC, '[', '1', '1', '~', "F1"),
    K5(kF3, ESC, '[', '1', '3', '~', "F3"),
    K4(kInsert, ESC, '[', '2', '~', "Insert"),
    K4(kDelete, ESC, '[', '3', '~', "Delete"),
    K4(kCtrlDelete, ESC, '[', '3', '~', "Ctrl delete"),
    K3(kUp, ESC, '[', 'A', "Up arrow"),
    K3(kDown, ESC, '[', 'B', "Down arrow"),
    K3(kRight, ESC, '[', 'C', "Right arrow"),
    K3(kCtrlRight, ESC, '[', 'C', "Ctrl right"),
    K3(kLeft, ESC, '[', 'D', "Left arrow"),
    K3(kCtrlLeft, ESC, '[', 'D', "Ctrl left"),
    K3(kTabLeft, ESC, '[', 'Z', "Tab left"),
};

const termKey irisAnsiDesc[] = {
    K0(kHome, "Home"),
    K0(kEnd, "End"),
    CTRL_ALL,
    K6(kF1, ESC, '[', '0', '0', '1', 'q', "F1"),
    K6(kF3, ESC, '[', '0', '0', '3', 'q', "F3"),
    K6(kInsert, ESC, '[', '1', '3', '9', 'q', "Insert"),
    K6(kCtrlDelete, ESC, '[', '1', '4', '2', 'q', "Ctrl delete"),
    K6(kCtrlLeft, ESC, '[', '1', '5', '9', 'q', "Ctrl left"),
    K6(kCtrlRight, ESC, '[', '1', '6', '8', 'q', "Ctrl right"),
    K3(kUp, ESC, '[', 'A', "Up arrow"),
    K3(kDown, ESC, '[', 'B', "Down arrow"),
    K3(kRight, ESC, '[', 'C', "Right arrow"),
    K3(kLeft, ESC, '[', 'D', "Left arrow"),
    K3(kTabLeft, ESC, '[', 'Z', "Tab left"),
    K1(kDelete, DEL, "Delete"),
};

const termKey ansiTermDesc[] = {
    CTRL_ALL,
    K3(kInsert, ESC, '[', 'L', "Insert"),
    K3(kF1, ESC, '[', 'M', "F1"),
    K3(kF3, ESC, '[', 'O', "F3"),
    K3(kUp, ESC, '[', 'A', "Up arrow"),
    K3(kDown, ESC, '[', 'B', "Down arrow"),
    K3(kRight, ESC, '[', 'C', "Right arrow"),
    K3(kCtrlRight, ESC, '[', 'C', "Ctrl right"),
    K3(kLeft, ESC, '[', 'D', "Left arrow"),
    K3(kCtrlLeft, ESC, '[', 'D', "Ctrl left"),
    K3(kEnd, ESC, '[', 'F', "End"),
    K3(kHome, ESC, '[', 'H', "Home"),
    K3(kTabLeft, ESC, '[', 'Z', "Tab left"),
};

const termKey vt100Desc[] = {
    CTRL_ALL,
    K3(kF1, ESC, 'O', 'P', "F1"),
    K3(kF3, ESC, 'O', 'R', "F3"),
    K3(kUp, ESC, '[', 'A', "Up arrow"),
    K3(kDown, ESC, '[', 'B', "Down arrow"),
    K3(kRight, ESC, '[', 'C', "Right arrow"),
    K3(kLeft, ESC, '[', 'D', "Left arrow"),
    K3(kHome, ESC, '[', 'H', "Home"),
};

const termKey link220Desc[] = {
    CTRL_ALL,
    K3(kF1, ESC, 'O', 'P', "F1"),
    K3(kF3, ESC, 'O', 'R', "F3"),
    K4(kInsert, ESC, '[', '1', '~', "Insert"),
    K4(kHome, ESC, '[', '2', '~', "Home"),
    K4(kDelete, ESC, '[', '4', '~', "Delete"),
    K4(kCtrlDelete, ESC, '[', '4', '~', "Ctrl delete"),
    K4(kEnd, ESC, '[', '5', '~', "End"),
    K3(kUp, ESC, '[', 'A', "Up arrow"),
    K3(kDown, ESC, '[', 'B', "Down arrow"),
    K3(kRight, ESC, '[', 'C', "Right arrow"),
    K3(kCtrlRight, ESC, '[', 'C', "Ctrl right"),
    K3(kLeft, ESC, '[', 'D', "Left arrow"),
    K3(kCtrlLeft, ESC, '[', 'D', "Ctrl left"),
};

#undef K0
#undef K1
#undef K3
#undef K4
#undef K5
#undef K6
#undef CTRL_HEAD
#undef CTRL_TAIL
#undef CTRL_ALL

struct tableRef {
  const char* name;
  const termKey* table;
  int size;
};

#define TABLE(t) {#t, t, static_cast<int>(sizeof t / sizeof t[0])}
// The order is fixed by the index numbers in SetupTerm. TABLE also turns the array's name into the
// name edKeyTable searches for, so renaming an array changes what callers have to ask for.
const tableRef allTables[] = {TABLE(xtermDesc),    TABLE(xtermKDEDesc), TABLE(ixoratermDesc),
                              TABLE(dttermDesc),   TABLE(irisAnsiDesc), TABLE(ansiTermDesc),
                              TABLE(vt100Desc),    TABLE(link220Desc)};
#undef TABLE

// The key table, chosen once per process.
const termKey* termDesc = nullptr;
int termDescSize = 0;

bool envIs(const char* name, const char* value) {
  const char* v = getenv(name);
  return v != nullptr && strcmp(v, value) == 0;
}

void SetupTerm() {
  if (termDesc != nullptr) return;
  const char* term = getenv("TERM");
  std::string t = term != nullptr ? term : "";
  // Index 0 serves xterm and any TERM not named below, a missing one included: xterm-256color, for
  // example, gets xtermDesc.
  int index = 0;
  if (t == "xterm" || t == "xterm-color")
    index = getenv("KONSOLE_DCOP") != nullptr || envIs("COLORTERM", "gnome-terminal") ? 1 : 0;
  else if (t == "ixoraterm") index = 2;
  else if (t == "dtterm") index = 3;
  else if (t == "iris-ansi") index = 4;
  else if (t == "ansi-term") index = 5;
  else if (t == "vt100") index = 6;
  else if (t == "link220") index = 7;
  termDesc = allTables[index].table;
  termDescSize = allTables[index].size;
}

}  // namespace

// name must not be null. The result points into a static table that the caller must not free; an
// unknown name gives null and a size of 0.
const termKey* edKeyTable(const char* name, int* size) {
  for (const tableRef& ref : allTables) {
    if (strcmp(ref.name, name) == 0) {
      if (size != nullptr) *size = ref.size;
      return ref.table;
    }
  }
  if (size != nullptr) *size = 0;
  return nullptr;
}


// ---- The editor -----------------------------------------------------------------------------

struct editorObj {
  size_t current = 0;  // index into history; history.size() is the empty last node
  int screenWidth = 80;
  int cursor = 0;
  // Between keys 0 <= cursor <= length <= capacity - 1 holds; the drawing and shifting code below
  // depends on it.
  int length = 0;
  int capacity = 0;
  std::vector<std::wstring> history;
  int historyMax = kHistoryMax;
  std::string prompt;
  int escapeChar = kEsc;
  int plainInput = 0;
  FILE* input = stdin;
  int inputFd = 0;
  termios rawSettings{};
  termios savedInput{};
  termios savedOutput{};
  bool ixora = false;

  std::vector<wchar_t> line;
  // Set by edRemapControlChar when the character has become a key code; editLine clears it before
  // each read.
  bool isKey = false;

  int edInitialize();
  void edSetTTYState() { tcsetattr(inputFd, TCSANOW, &rawSettings); }
  void edResetTTYState() { tcsetattr(inputFd, TCSANOW, &savedInput); }
  void edCleanUp() {
    // In plain mode the saved modes may never have been filled, and writing them back would set
    // the terminal to all zeros.
    if (plainInput) return;
    tcsetattr(fileno(stdout), TCSANOW, &savedOutput);
    tcsetattr(inputFd, TCSANOW, &savedInput);
  }
  int edRemainingBytes() const {
    int waiting = 0;
    // Without a count nothing is taken to be waiting, so an ESC then stands alone.
    if (ioctl(inputFd, FIONREAD, &waiting) != 0) return 0;
    return waiting;
  }
  // Throws away what the terminal has received and nobody has read, typed-ahead keys included.
  void edScarf() { tcflush(inputFd, TCIFLUSH); }
  void bell() { psPutwc(L'\a', stdout); }
  bool edGetch(wint_t* out, bool* ended);
  void edRemapControlChar(wint_t* c);

  // Screen mechanics.
  void getToFirstLine(int position);
  void WriteToCursor();
  void GoHome() {
    // The climb is counted from the old cursor, so cursor is reset only after it.
    getToFirstLine(printedLength(cursor));
    cursor = 0;
    WriteToCursor();
  }
  void MoveFwd(wchar_t c);
  // Ends because MoveFwd advances cursor each time, which it does only below capacity: a length
  // above capacity would loop here for ever.
  void PutTheRest() {
    while (cursor < length) MoveFwd(line[cursor]);
  }
  void GoToEnd() { PutTheRest(); }
  void ClearTheRest(int from, int to);
  int printedLength(int position) const {
    return static_cast<int>(prompt.size()) + position + (ixora ? 1 : 0);
  }
  size_t lineBytes(int skip) const;
  size_t charBytes(wchar_t c) const;
  bool fits(wchar_t c, int replacing) const;
  void showHistory(const std::wstring& text);
  void storeHistory();
  int finish(char* buffer, int size, const std::wstring& text);
  int editLine(char* buffer, int size);
};

int editorObj::edInitialize() {
  if (clUtIsStdinRedirected()) return 921;
  // Without a stdio buffer, unread bytes stay in the terminal's queue, which is where
  // edRemainingBytes and edScarf look. A buffered stream would swallow the tail of an arrow key,
  // and its ESC would pass for a lone one.
  setvbuf(stdin, nullptr, _IONBF, 0);
  input = stdin;
  inputFd = fileno(stdin);
  if (tcgetattr(inputFd, &savedInput) != 0) return 921;
  if (tcgetattr(fileno(stdout), &savedOutput) != 0) return 921;
  // Starting from the saved modes keeps everything not changed below, such as output processing
  // and line-end translation, as the user had it.
  rawSettings = savedInput;
  // Ctrl-C and Ctrl-Z reach the editor as keys: it answers QUIT for the one
  // and stops the process itself for the other.
  rawSettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  rawSettings.c_cc[VMIN] = 1;
  rawSettings.c_cc[VTIME] = 0;
  SetupTerm();
  return 0;
}

// One character from the terminal; false at end of input (closed terminal
// or a read error).
bool editorObj::edGetch(wint_t* out, bool* ended) {
  for (;;) {
    // Marks left by an earlier read would be taken for this one's, since feof and ferror tell the
    // kinds of failure apart.
    clearerr(input);
    wint_t c = psGetwc(input);
    if (c != WEOF) {
      *out = c;
      return true;
    }
    if (feof(input)) {
      *ended = true;
      return false;
    }
    if (ferror(input)) {
      // A signal handled during the read is no end of input.
      if (errno == EINTR) continue;
      *ended = true;
      return false;
    }
    // Bytes that form no character: dropped with the bell.
    bell();
    fflush(stdout);
  }
}

void editorObj::edRemapControlChar(wint_t* c) {
  int found = -1;
  if (*c == ESC) {
    if (edRemainingBytes() == 0) {
      // The rest of a key's sequence may trail its ESC on a slow line. The price is that a real
      // press of Esc is answered only after this wait.
      psThreadDelay(kLoneEscWaitMs);
      if (edRemainingBytes() == 0) return;
    }
    unsigned char sequence[8] = {ESC};
    int have = 1;
    int from = 0;
    // The longest table row has 6 bytes, so the limit of 7 stays inside sequence and cuts no known
    // key short.
    while (edRemainingBytes() > 0 && have < 7) {
      int byte = fgetc(input);
      if (byte == EOF) break;
      sequence[have++] = static_cast<unsigned char>(byte);
      int match = -1;
      for (int i = from; i < termDescSize; ++i) {
        const termKey& k = termDesc[i];
        // A row matches while the bytes so far are its beginning. With vt100Desc, ESC [ first
        // stops at Up arrow, and a B after it moves the match on to Down arrow.
        if (k.length >= have && memcmp(k.sequence, sequence, static_cast<size_t>(have)) == 0) {
          match = i;
          break;
        }
      }
      if (match < 0) {
        // No key begins like this: the bytes still waiting are dropped so that they do not land in
        // the line as text.
        edScarf();
        *c = kBeep;
        bell();
        isKey = true;
        return;
      }
      // Rows before the match already failed on a shorter prefix and cannot match a longer one, so
      // the next search starts here.
      from = match;
      if (termDesc[match].length == have) {
        found = match;
        break;
      }
    }
    if (found < 0) return;  // cut short: still a plain ESC
  } else if (*c > 26 && *c != DEL) {
    return;
  } else {
    for (int i = 0; i < termDescSize; ++i) {
      const termKey& k = termDesc[i];
      if (k.length > 0 && k.sequence[0] == *c) {
        found = i;
        break;
      }
    }
    if (found < 0) return;
  }
  *c = static_cast<wint_t>(termDesc[found].code);
  // Enter arrives as 10 or 13 depending on the terminal's line-end translation, which raw mode
  // leaves alone.
  if (*c == kEnter2) *c = kEnter;
  isKey = true;
}

// Climbs from the row of the last printed column to the prompt's first row. With a width of 80,
// 170 columns climb twice (170, 90, 10) and exactly 80 not at all. Callers pass the position where
// the terminal's cursor stands now, before they change cursor.
void editorObj::getToFirstLine(int printed) {
  while (screenWidth > 0 && printed > screenWidth) {
    fputs("\x1b[A", stdout);
    printed -= screenWidth;
  }
}

// Repaints the prompt and the text up to cursor, which leaves the terminal's cursor where cursor
// says. It must start on the prompt's first row, hence the getToFirstLine before it.
void editorObj::WriteToCursor() {
  psPutwc(L'\r', stdout);
  for (unsigned char byte : prompt) psPutwc(static_cast<wchar_t>(byte), stdout);
  for (int i = 0; i < cursor; ++i) psPutwc(line[i], stdout);
}

// c must already stand in line[cursor]: this draws it and steps over it, and at the end of the
// text it makes the line one longer.
void editorObj::MoveFwd(wchar_t c) {
  if (cursor == capacity) {
    bell();
    return;
  }
  psPutwc(c, stdout);
  if (cursor == length) ++length;
  ++cursor;
}

// The terminal's cursor must stand at from. Blanks over from..to leave it at to + 1, and the climb
// is counted from there. Only the screen changes; line and length are the caller's business.
void editorObj::ClearTheRest(int from, int to) {
  int end = cursor;
  for (int i = from; i <= to; ++i) psPutwc(L' ', stdout);
  getToFirstLine(printedLength(to + 1));
  cursor = end;
  WriteToCursor();
}

size_t editorObj::charBytes(wchar_t c) const {
  char bytes[MB_LEN_MAX];
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t n = wcrtomb(bytes, c, &state);
  // finish writes such a character as a one-byte question mark, and the two counts have to agree.
  return n == static_cast<size_t>(-1) ? 1 : n;
}

size_t editorObj::lineBytes(int skip) const {
  size_t total = 0;
  for (int i = 0; i < length; ++i)
    if (i != skip) total += charBytes(line[i]);
  return total;
}

// The caller's buffer holds size - 1 bytes of line: a character is taken
// only while the line, in the locale's bytes, still fits.
bool editorObj::fits(wchar_t c, int replacing) const {
  // replacing is the position whose bytes are given back, or -1 for none. With capacity 8, six
  // one-byte characters leave room for one more byte, but not for a two-byte character.
  return lineBytes(replacing) + charBytes(c) <= static_cast<size_t>(capacity - 1);
}

void editorObj::showHistory(const std::wstring& text) {
  int oldLength = length;
  GoHome();
  length = 0;
  for (wchar_t c : text) {
    // The stored line may come from a call with a larger buffer.
    if (length >= capacity - 1) break;
    line[length++] = c;
  }
  PutTheRest();
  // A shorter text leaves the tail of the old one on the screen: going from 10 characters to 4,
  // positions 4 to 9 are blanked.
  if (oldLength > length) ClearTheRest(length, oldLength - 1);
}

void editorObj::storeHistory() {
  std::wstring text(line.begin(), line.begin() + length);
  if (text.empty() || text[0] == static_cast<wchar_t>(escapeChar)) return;
  try {
    // A repeat of the newest line is not stored again, and the 21st line pushes out the oldest.
    if (history.empty() || history.back() != text) history.push_back(text);
    if (static_cast<int>(history.size()) > historyMax) history.erase(history.begin());
  } catch (const std::bad_alloc&) {
    // Running out of memory here costs the history, not the line being returned.
    history.clear();
  }
  // One past the newest line, so the next Up shows the line just entered; removing the oldest has
  // also shifted the positions.
  current = history.size();
}

int editorObj::finish(char* buffer, int size, const std::wstring& text) {
  edResetTTYState();
  psPutwc(L'\n', stdout);
  psPutwc(L'\r', stdout);
  fflush(stdout);
  size_t used = 0;
  buffer[0] = '\0';
  for (wchar_t c : text) {
    char bytes[MB_LEN_MAX];
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t n = wcrtomb(bytes, c, &state);
    if (n == static_cast<size_t>(-1)) {
      bytes[0] = '?';
      n = 1;
    }
    // A character is copied whole or not at all: with size 8 and 6 bytes used, a two-byte
    // character is left out.
    if (used + n > static_cast<size_t>(size - 1)) break;
    memcpy(buffer + used, bytes, n);
    used += n;
  }
  buffer[used] = '\0';
  return 1;
}

int editorObj::editLine(char* buffer, int size) {
  capacity = size;
  line.assign(static_cast<size_t>(size) + 1, L' ');
  cursor = 0;
  length = 0;
  // Each line starts in overwrite mode, whatever mode the previous one ended in.
  bool insertMode = false;
  edSetTTYState();
  for (;;) {
    wint_t c = 0;
    bool ended = false;
    isKey = false;
    if (!edGetch(&c, &ended)) {
      edResetTTYState();
      psPutwc(L'\n', stdout);
      fflush(stdout);
      buffer[0] = '\0';
      return 0;
    }
    // edPreDetermineControl: Ctrl-Z suspends the client as a shell expects.
    if (c == kCtrlZ) {
      // The shell gets the terminal as it was; raw mode comes back on resume.
      edResetTTYState();
      // The process stops here, and the following call runs once it is continued. The key itself
      // then ends in the default case below.
      kill(getpid(), SIGTSTP);
      edSetTTYState();
    }
    edRemapControlChar(&c);
    if (!isKey && c == ESC) {
      // A lone ESC, or a sequence cut short, ends the line with the escape character.
      if (edRemainingBytes() == 0)
        return finish(buffer, size, std::wstring(1, static_cast<wchar_t>(escapeChar)));
      // More input is already waiting behind the ESC, so the ESC is dropped and reading goes on.
      continue;
    }
    if (isKey) {
      switch (static_cast<int>(c)) {
        case kEnter: {
          // Moves behind the text first, so that the newline from finish lands below a line that
          // wraps over several rows.
          GoToEnd();
          storeHistory();
          return finish(buffer, size, std::wstring(line.begin(), line.begin() + length));
        }
        case kCtrlC:
          // Looks like an ordinary line to the caller, with the result 1; the history is left as
          // it was.
          return finish(buffer, size, L"QUIT");
        case kF3:
          return finish(buffer, size, std::wstring(1, static_cast<wchar_t>(escapeChar)));
        case kUp:
          if (current == 0) {
            bell();
          } else {
            --current;
            showHistory(history[current]);
          }
          break;
        case kDown:
          if (current >= history.size()) {
            bell();
          } else {
            ++current;
            // Below the newest entry lies an empty line. Text typed before Up was pressed is not
            // kept, so coming back down does not restore it.
            showHistory(current == history.size() ? std::wstring() : history[current]);
          }
          break;
        case kRight:
          if (cursor < length) MoveFwd(line[cursor]);
          break;
        case kLeft:
          if (cursor > 0) {
            int old = cursor;
            getToFirstLine(printedLength(old));
            cursor = old - 1;
            WriteToCursor();
          }
          break;
        case kHome:
          edScarf();
          GoHome();
          break;
        case kEnd:
          edScarf();
          GoToEnd();
          break;
        case kInsert:
          edScarf();
          insertMode = !insertMode;
          break;
        case kTabRight:
          for (int i = 0; i < 5 && cursor < length; ++i) MoveFwd(line[cursor]);
          break;
        case kTabLeft: {
          int old = cursor;
          getToFirstLine(printedLength(old));
          cursor = old > 5 ? old - 5 : 0;
          WriteToCursor();
          break;
        }
        case kCtrlL:
        case kCtrlLeft: {
          int old = cursor;
          // Blanks are skipped first, then the word: in copy file, position 9 goes to 5 and
          // position 5 goes to 0.
          int target = cursor;
          while (target > 0 && line[target - 1] == L' ') --target;
          while (target > 0 && line[target - 1] != L' ') --target;
          getToFirstLine(printedLength(old));
          cursor = target;
          WriteToCursor();
          break;
        }
        case kCtrlR:
        case kCtrlRight:
          while (cursor < length && line[cursor] != L' ') MoveFwd(line[cursor]);
          while (cursor < length && line[cursor] == L' ') MoveFwd(line[cursor]);
          break;
        case kDelete:
          if (cursor < length) {
            int at = cursor;
            for (int i = at; i < length - 1; ++i) line[i] = line[i + 1];
            // The blank in the freed last cell is drawn with the tail and wipes the last character
            // off the screen, which is why length shrinks only after the drawing.
            line[length - 1] = L' ';
            for (int i = at; i < length; ++i) psPutwc(line[i], stdout);
            getToFirstLine(printedLength(length));
            --length;
            cursor = at;
            WriteToCursor();
          }
          break;
        case kBackSpace:
          if (cursor > 0) {
            int at = cursor - 1;
            getToFirstLine(printedLength(cursor));
            for (int i = at; i < length - 1; ++i) line[i] = line[i + 1];
            line[length - 1] = L' ';
            // cursor stands at the old end for one repaint, so that the shifted text and its
            // closing blank are drawn. The climb after it uses length + 1, which is that same old
            // end.
            cursor = length;
            WriteToCursor();
            --length;
            getToFirstLine(printedLength(length + 1));
            cursor = at;
            WriteToCursor();
          }
          break;
        case kCtrlD:
          // On an empty line Ctrl-D is the terminal's end of input, as a
          // shell user expects; elsewhere it cuts the line at the cursor.
          if (length == 0) {
            edResetTTYState();
            psPutwc(L'\n', stdout);
            fflush(stdout);
            buffer[0] = '\0';
            return 0;
          }
          [[fallthrough]];
        case kCtrlDelete:
          edScarf();
          // The screen is blanked while length still tells how far the old text reached.
          if (cursor < length) ClearTheRest(cursor, length - 1);
          for (int i = cursor; i < length; ++i) line[i] = L' ';
          length = cursor;
          break;
        default:
          break;  // F1, Beep, Ctrl-Z and the rest
      }
    } else if (c >= 32) {
      wchar_t wc = static_cast<wchar_t>(c);
      if (!insertMode || cursor == length) {
        // An overwritten character gives its bytes back to the count; at the end of the line
        // nothing is replaced.
        bool room = cursor < capacity - 1 && fits(wc, cursor < length ? cursor : -1);
        if (room) {
          line[cursor] = wc;
          MoveFwd(wc);
        } else {
          bell();
        }
      } else if (length < capacity - 1 && fits(wc, -1)) {
        // Runs from the right end down, so that no character is overwritten before it has moved.
        for (int i = length; i > cursor; --i) line[i] = line[i - 1];
        line[cursor] = wc;
        ++length;
        int at = cursor + 1;
        for (int i = cursor; i < length; ++i) psPutwc(line[i], stdout);
        getToFirstLine(printedLength(length));
        cursor = at;
        WriteToCursor();
      } else {
        bell();
      }
    }
    fflush(stdout);
  }
}

}  // namespace console

using console::editorObj;

// When the terminal cannot be set up the editor falls back to plain reading instead of failing, so
// a result of 0 does not promise editing. The caller owns the handle until EndEditor.
int StartEditor(void** handle, int plainReading) {
  if (handle == nullptr) return 102;
  editorObj* editor = new (std::nothrow) editorObj();
  if (editor == nullptr) return 102;
  editor->plainInput = plainReading ? 1 : 0;
  if (!editor->plainInput && editor->edInitialize() == 921) editor->plainInput = 1;
  const char* term = getenv("TERM");
  editor->ixora = term != nullptr && strcmp(term, "ixoraterm") == 0;
  editor->historyMax = console::kHistoryMax;
  editor->escapeChar = console::kEsc;
  *handle = editor;
  return 0;
}

namespace {

int readPlainLine(char* buffer, int size) {
  buffer[0] = '\0';
  if (pkFgets(buffer, size, stdin) == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  size_t length = strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') {
    buffer[length - 1] = '\0';
  } else if (length == static_cast<size_t>(size) - 1) {
    // The buffer is full without a line end, so the rest of the line is read away. With size 8,
    // abcdefg fits exactly and this loop takes just its line end, which would otherwise come back
    // as an empty line.
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
    }
  }
  return 1;
}

}  // namespace

int Edit(void* handle, char* buffer, int size, const char* prompt) {
  if (buffer == nullptr || size < 1) return 0;
  editorObj* editor = static_cast<editorObj*>(handle);
  if (editor == nullptr || editor->plainInput || size < 2) return readPlainLine(buffer, size);
  int rows = 0, columns = 0;
  // Asked for each line, so a resized window counts from the next call on.
  clUtGetScreenSize(&rows, &columns);
  editor->screenWidth = columns > 0 ? columns : 80;
  try {
    // The editor writes the prompt when it repaints, not before the first key, so the widths
    // assume that the caller has already shown it.
    editor->prompt = prompt != nullptr ? prompt : "";
  } catch (const std::bad_alloc&) {
    editor->prompt.clear();
  }
  return editor->editLine(buffer, size);
}

// Frees nothing: the handle stays usable, and the next edited line sets raw mode again.
void RestoreEditorTerminal(void* handle) {
  if (handle != nullptr) static_cast<editorObj*>(handle)->edCleanUp();
}

void EndEditor(void** handle) {
  if (handle == nullptr) return;
  editorObj* editor = static_cast<editorObj*>(*handle);
  if (editor != nullptr) {
    // The saved modes live in the object, so they are written back before it is deleted. The
    // handle is cleared afterwards, and a second call does nothing.
    editor->edCleanUp();
    delete editor;
  }
  *handle = nullptr;
}
