// Reading and printing the reply records the server sends in AdmCmdResp
// verbs: texts wrapped to the line, server messages, tables (as tables, as
// lists of "heading: value" lines, or as delimited lines), and the end
// record that carries the command's return code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace admin {

// Gives the payload of the next AdmCmdResp verb (the bytes after its 4-byte
// header): 0, or the failure that ended the receiving.
using RespReceiver = std::function<int(std::vector<uint8_t>& payload)>;

// The position in the reply stream; it lives for the whole run, as records
// may be cut across verbs at any byte.
class RespStream {
 public:
  explicit RespStream(RespReceiver receiver) : receiver_(std::move(receiver)) {}
  // Copies count bytes, receiving verbs as needed: 0 or the receive failure.
  int GetResponseBytes(uint8_t* dest, uint32_t count);
  // Drops what is left of the current verb.
  void Reset() { payload_.clear(); taken_ = 0; }

 private:
  RespReceiver receiver_;
  std::vector<uint8_t> payload_;
  size_t taken_ = 0;
};

// Where and how a reply is shown.
struct ReplyOutput {
  // Writes a text; redirectable 0 keeps it on the console.
  std::function<void(const std::string& text, int redirectable)> out;
  // Asks the page question (message 18025) and gives the answer's position
  // among its response letters; null when standard input or output is not
  // the terminal, where no question is asked.
  std::function<int()> pagePrompt;
  int rows = 23;      // 0: no paging (console and mount mode, redirection, QUIET)
  int columns = 79;   // the screen's width
  int redirectOpen = 0;    // an output redirection is open: lines of 1545
  int displayMode = 0;     // 0 automatic, 1 TABLE, 2 LIST
  int commaDelim = 0;
  int tabDelim = 0;
  int dataOnly = 0;
  int stdoutTerminal = 0;
  uint8_t codeSet = 21;    // the server's code set (session attribute 10)
  int print = 1;           // 0: read the reply without showing anything
};

// Reads one reply to its end record: the end record's return code (1 when
// the server asks for confirmation), a receive failure, a formatting failure
// (4 aggregate overflow, 5 no memory, 6 unknown item) or 136 for a reply
// that breaks its own layout.
int ProcessCommandResponse(RespStream& stream, const ReplyOutput& output);

// The text after the first tab of each table line, as ProcessAliasHalt reads
// the reply to "query option aliashalt": the lines are handed to lineSink.
int ProcessTableLines(RespStream& stream, uint8_t codeSet,
                      const std::function<void(const std::string& line)>& lineSink);

// ---- Pieces shared with the tests -----------------------------------------

// A text being cut into output lines.
struct TextCursor {
  std::string text;
  size_t pos = 0;
  bool Done() const { return pos >= text.size(); }
};
// One output line of at most width characters: 0, -1 for a width below 1.
// '~' ends the line with a line break, "\~" writes '~', and a word that
// would break after the first half of the width is divided with '-'.
int FormatText(TextCursor& cursor, std::string& line, int width);
// Pads text with blanks to width: 1 left, 2 right, any other value centred.
void AlignText(std::string& text, int width, int alignment);
// The fixed-point text of a float item rounded to places decimals, with the
// locale's separators; empty when the text holds no number.
std::string FormatFloatText(const std::string& text, int places);

}  // namespace admin
