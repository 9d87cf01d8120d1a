// The line editor on pseudo-terminals: each case is a child with its own
// terminal and TERM, typed at step by step; its lines come back through the
// result pipe and the bells are counted on the screen.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "libraries/console/line_editor.h"
#include "programs/vltadmc/pty_test_support.h"

namespace {

using admin_test::PtyChild;

volatile sig_atomic_t stopsSeen = 0;
void onStop(int) { stopsSeen = stopsSeen + 1; }

struct Step {
  std::string keys;
  std::string waitFor;  // shown before the next step is typed; empty: none
};

struct EditorCase {
  const char* name;
  const char* term;
  const char* konsole;  // KONSOLE_DCOP, or null
  int size;             // the buffer handed to Edit
  std::vector<Step> steps;
  int lines;  // Edit calls the child makes
  std::string expected;
  int bells;
};

// Runs the child: the editor under TERM, `lines` calls of Edit; the result is
// each line between brackets, "<eof>" for end of input, then the number of
// stop signals and whether the saved modes were back after every call.
std::string runEditor(const EditorCase& c, int* bells) {
  PtyChild child([&]() -> std::string {
    setenv("TERM", c.term, 1);
    if (c.konsole != nullptr) setenv("KONSOLE_DCOP", c.konsole, 1);
    else unsetenv("KONSOLE_DCOP");
    unsetenv("COLORTERM");
    setlocale(LC_CTYPE, "C.UTF-8");
    signal(SIGTSTP, onStop);
    void* editor = nullptr;
    if (StartEditor(&editor, 0) != 0) return "start failed";
    std::string out;
    bool modesBack = true;
    for (int i = 0; i < c.lines; ++i) {
      std::vector<char> buffer(static_cast<size_t>(c.size) + 8, 'Z');
      int got = Edit(editor, buffer.data(), c.size, "> ");
      if (strlen(buffer.data()) > static_cast<size_t>(c.size - 1)) return "overflow";
      termios now{};
      tcgetattr(0, &now);
      if ((now.c_lflag & (ICANON | ECHO)) != (ICANON | ECHO)) modesBack = false;
      out += got ? "[" + std::string(buffer.data()) + "]" : "<eof>";
    }
    EndEditor(&editor);
    out += " stops=" + std::to_string(stopsSeen) + (modesBack ? " modes" : " raw");
    return out;
  });
  if (!child.started()) return "no child";
  for (const Step& s : c.steps) {
    if (!child.typeSecret(s.keys)) return "never raw";
    if (!s.waitFor.empty() && !child.expect(s.waitFor)) return "never saw " + s.waitFor;
  }
  std::string result = child.result();
  *bells = 0;
  for (char ch : child.screen)
    if (ch == '\a') ++*bells;
  return result;
}

const std::string UP = "\x1b[A";
const std::string DOWN = "\x1b[B";
const std::string LEFT = "\x1b[D";

std::string editedLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "[l" + std::to_string(i) + "]";
  return s;
}

std::vector<Step> typedLines(int n) {
  std::vector<Step> steps;
  for (int i = 1; i <= n; ++i) steps.push_back({"l" + std::to_string(i) + "\r", "\n"});
  return steps;
}

std::vector<EditorCase> cases() {
  std::vector<EditorCase> all = {
      {"plain line", "xterm", nullptr, 64, {{"hello\r", ""}}, 1, "[hello]", 0},
      {"ctrl-l and ctrl-r move by words", "xterm", nullptr, 64,
       {{"ab cd ef\x0c\x0cX\x12Y\r", ""}}, 1, "[ab Xd Yf]", 0},
      {"xterm home rings and discards", "xterm", nullptr, 64,
       {{"bc", "c"}, {"\x1b[H", "\a"}, {"a\r", ""}}, 1, "[bca]", 1},
      {"konsole home", "xterm", "1", 64, {{"bc", "c"}, {"\x1b[H", "\r> "}, {"a\r", ""}}, 1,
       "[ac]", 0},
      {"arrows move the cursor", "xterm", nullptr, 64,
       {{"abc" + LEFT + LEFT + "X" + "\x1b[C" + "Y\r", ""}}, 1, "[aXcY]", 0},
      {"tab keys on ansi-term", "ansi-term", nullptr, 64,
       {{"abcdefg", "g"}, {"\x1b[Z", ""}, {"Q", "Q"}, {"\x1b[H", "\r> "},
        {"\x1b[ZR\tS\r", ""}},
       1, "[RbQdefS]", 0},
      {"xterm DEL deletes", "xterm", nullptr, 64, {{"ab" + LEFT + "\x7f\r", ""}}, 1, "[a]", 0},
      {"vt100 DEL is plain input", "vt100", nullptr, 64, {{"a\x7f\r", ""}}, 1, "[a\x7f]", 0},
      {"backspace", "vt100", nullptr, 64, {{"abc\b\bd\r", ""}}, 1, "[ad]", 0},
      {"ctrl-d cuts at the cursor", "xterm", nullptr, 64,
       {{"abcdef", "f"}, {LEFT, "\r> abcde"}, {LEFT, "\r> abcd"}, {LEFT, "\r> abc"},
        {"\x04", "   "}, {"\r", ""}},
       1, "[abc]", 0},
      {"ctrl-d on an empty line ends the input", "xterm", nullptr, 64, {{"\x04", ""}}, 1, "<eof>",
       0},
      {"ctrl-c quits and is not kept", "xterm", nullptr, 64,
       {{"x\r", "\n"}, {"\x03", "\n"}, {UP + "\r", ""}}, 3, "[x][QUIT][x]", 0},
      {"lone escape", "xterm", nullptr, 64, {{"ab\x1b", ""}}, 1, "[\x1b]", 0},
      {"F3 gives the escape character", "xterm", nullptr, 64, {{"ab\x1b[13~", ""}}, 1, "[\x1b]",
       0},
      {"unknown sequence rings", "vt100", nullptr, 64, {{"a", "a"}, {"\x1b[Q", "\a"}, {"b\r", ""}},
       1, "[ab]", 1},
      {"capacity less one", "xterm", nullptr, 6, {{"abcdefg\r", ""}}, 1, "[abcde]", 2},
      {"capacity counts bytes", "xterm", nullptr, 6, {{"\xc3\xa9\xc3\xa9\xc3\xa9\r", ""}}, 1,
       "[\xc3\xa9\xc3\xa9]", 1},
      {"two bytes are one character", "xterm", nullptr, 64,
       {{"a\xc3\xa9" + LEFT + "x\r", ""}}, 1, "[ax]", 0},
      {"up with no history rings", "xterm", nullptr, 64, {{UP + "\r", ""}}, 1, "[]", 1},
      {"down from the newest is empty", "xterm", nullptr, 64,
       {{"abc\r", "\n"}, {UP, "abc"}, {DOWN + "\r", ""}}, 2, "[abc][]", 0},
      {"a line twice running is kept once", "xterm", nullptr, 64,
       {{"a\r", "\n"}, {"a\r", "\n"}, {"b\r", "\n"}, {UP + UP + UP + "\r", ""}}, 4,
       "[a][a][b][a]", 1},
      {"ctrl-z stops the process", "xterm", nullptr, 64, {{"a\x1a" "b\r", ""}}, 1,
       "[ab]", 0},
  };
  // The 21st distinct line drops the oldest: twenty Ups reach l2, one more rings.
  EditorCase history{"history keeps twenty", "xterm", nullptr, 64, typedLines(21), 22, "", 1};
  std::string ups;
  for (int i = 0; i < 21; ++i) ups += UP;
  history.steps.push_back({ups + "\r", ""});
  history.expected = editedLines(21) + "[l2]";
  all.push_back(history);
  return all;
}

TEST(LineEditor, KeysOnAPseudoTerminal) {
  for (const EditorCase& c : cases()) {
    SCOPED_TRACE(c.name);
    int bells = 0;
    std::string result = runEditor(c, &bells);
    std::string stops = std::string(" stops=") + (std::string(c.name).find("ctrl-z") == 0 ? "1" : "0");
    EXPECT_EQ(result, c.expected + stops + " modes");
    EXPECT_EQ(bells, c.bells);
  }
}

TEST(LineEditor, KeyTablesHoldTheirEntriesInOrder) {
  struct Row {
    const char* name;
    int size;
    std::vector<int> codes;
  };
  const std::vector<Row> rows = {
      {"xtermDesc", 25, {3, 4, 7, 8, 9, 90, 10, 12, 13, 18, 26, 27, 72, 52, 59, 61, 51, 65, 66, 67,
                         54, 68, 53, 80, 147}},
      {"xtermKDEDesc", 25, {3, 4, 7, 9, 90, 10, 12, 13, 18, 26, 27, 59, 61, 51, 80, 147, 65, 66, 67,
                            54, 68, 53, 52, 72, 8}},
      {"ixoratermDesc", 25, {3, 4, 7, 8, 9, 10, 12, 13, 18, 26, 27, 59, 61, 51, 147, 52, 53, 54, 65,
                             66, 67, 68, 72, 80, 90}},
      {"dttermDesc", 25, {72, 52, 3, 4, 7, 8, 9, 10, 12, 13, 18, 26, 27, 59, 61, 51, 80, 147, 65,
                          66, 67, 54, 68, 53, 90}},
      {"irisAnsiDesc", 25, {72, 52, 3, 4, 7, 8, 9, 10, 12, 13, 18, 26, 27, 59, 61, 51, 147, 53, 54,
                            65, 66, 67, 68, 90, 80}},
      {"ansiTermDesc", 23, {3, 4, 7, 8, 9, 10, 12, 13, 18, 26, 27, 51, 59, 61, 65, 66, 67, 54, 68,
                            53, 52, 72, 90}},
      {"vt100Desc", 18, {3, 4, 7, 8, 9, 10, 12, 13, 18, 26, 27, 59, 61, 65, 66, 67, 68, 72}},
      {"link220Desc", 24, {3, 4, 7, 8, 9, 10, 12, 13, 18, 26, 27, 59, 61, 51, 72, 80, 147, 52, 65,
                           66, 67, 54, 68, 53}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int size = 0;
    const console::termKey* table = console::edKeyTable(row.name, &size);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(size, row.size);
    for (int i = 0; i < size; ++i) EXPECT_EQ(table[i].code, row.codes[static_cast<size_t>(i)]) << i;
  }
  // A few sequences as the terminals send them.
  int size = 0;
  const console::termKey* xterm = console::edKeyTable("xtermDesc", &size);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(xterm[12].sequence), xterm[12].length),
            std::string("\x1b[\0", 3));
  const console::termKey* link = console::edKeyTable("link220Desc", &size);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(link[14].sequence), link[14].length),
            "\x1b[2~");
  const console::termKey* dt = console::edKeyTable("dttermDesc", &size);
  EXPECT_EQ(dt[0].length, 0);
  EXPECT_EQ(console::edKeyTable("nosuch", &size), nullptr);
}

// The exit code of body run in a child process of its own, whose terminal
// and standard streams it may change; -1 when the child did not exit.
int exitOfChild(const std::function<int()>& body) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == -1) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(LineEditor, RedirectedInputIsReadInWholeLines) {
  EXPECT_EQ(exitOfChild([] {
    int p[2];
    if (pipe(p) != 0) return 2;
    const char text[] = "first line\nsecond\x1b[A\n";
    if (write(p[1], text, sizeof text - 1) != static_cast<ssize_t>(sizeof text - 1)) return 2;
    close(p[1]);
    dup2(p[0], 0);
    void* editor = nullptr;
    if (StartEditor(&editor, 0) != 0) return 3;
    char buffer[64];
    if (Edit(editor, buffer, sizeof buffer, "> ") != 1 || strcmp(buffer, "first line") != 0) return 4;
    if (Edit(editor, buffer, sizeof buffer, "> ") != 1 || strcmp(buffer, "second\x1b[A") != 0) return 5;
    if (Edit(editor, buffer, sizeof buffer, "> ") != 0) return 6;
    EndEditor(&editor);
    return 0;
  }), 0);
}

TEST(LineEditor, AClosedTerminalEndsTheInput) {
  EXPECT_EQ(exitOfChild([] {
    alarm(20);  // a loop that never ends fails the case instead of hanging it
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 2;
    dup2(slave, 0);
    setenv("TERM", "xterm", 1);
    void* editor = nullptr;
    if (StartEditor(&editor, 0) != 0) return 3;
    if (write(master, "ab", 2) != 2) return 2;
    close(master);
    char buffer[64];
    if (Edit(editor, buffer, sizeof buffer, "> ") != 0) return 4;
    EndEditor(&editor);
    return 0;
  }), 0);
}

// A process that ends on another thread gives the terminal its modes back
// while its reading thread is still in Edit: that thread reads on with the
// same editor (it was freed under it before, found by the address checker).
TEST(LineEditor, TheTerminalsModesComeBackWhileAnotherThreadStillReads) {
  EXPECT_EQ(exitOfChild([] {
    alarm(20);  // a read that never ends fails the case instead of hanging it
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 2;
    dup2(slave, 0);
    dup2(slave, 1);
    setenv("TERM", "xterm", 1);
    void* editor = nullptr;
    if (StartEditor(&editor, 0) != 0) return 3;
    char buffer[64] = {};
    int got = -1;
    std::thread reader([&] { got = Edit(editor, buffer, sizeof buffer, "> "); });
    bool raw = false;
    for (int i = 0; i < 2000 && !raw; ++i) {
      termios now{};
      raw = tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) == 0;
      if (!raw) usleep(5000);
    }
    // The reader still runs: the child ends without unwinding it.
    if (!raw) _exit(4);
    RestoreEditorTerminal(editor);
    termios now{};
    if (tcgetattr(slave, &now) != 0 || (now.c_lflag & (ICANON | ECHO)) != (ICANON | ECHO)) _exit(5);
    if (write(master, "ok\n", 3) != 3) _exit(2);
    reader.join();
    if (got != 1 || strcmp(buffer, "ok") != 0) return 6;
    EndEditor(&editor);
    return 0;
  }), 0);
}

}  // namespace
