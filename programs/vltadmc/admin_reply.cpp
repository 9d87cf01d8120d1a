// Reply records of the administrative commands and their formatting.
#include "programs/vltadmc/admin_reply.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/core/dates.h"
#include "common/core/number_format.h"
#include "common/core/tracked_memory.h"
#include "common/messages/display_formats.h"
#include "common/messages/message_output.h"
#include "common/platform/big_endian.h"
#include "common/verbs/code_sets.h"
#include "programs/vltadmc/admin_constants.h"
#include "programs/vltadmc/admin_output.h"

namespace admin {

// Reads a command's reply as a stream of typed records and prints them as wrapped text, message
// lines or tables. Reply::Run takes a type byte and hands the rest of the record to a reader such
// as textRecord, messageRecord or Table. These fetch their bytes through RespStream and must
// consume exactly what the record holds, or the next type byte is misread. Table reads the column
// heads with beginTable, then calls tableLine for one output line at a time, with formatItem
// turning items into cell text. The open line's room and the page count carry over from record to
// record.
int RespStream::GetResponseBytes(uint8_t* dest, uint32_t count) {
  while (count > 0) {
    // A request may span several payloads: the copy below takes what is left, and the loop comes
    // back here for the next one. An empty payload with return code 0 just leads to another
    // receive.
    if (taken_ >= payload_.size()) {
      payload_.clear();
      taken_ = 0;
      int rc = receiver_(payload_);
      if (rc != 0) {
        payload_.clear();
        return rc;
      }
      continue;
    }
    size_t n = payload_.size() - taken_;
    if (n > count) n = count;
    std::memcpy(dest, payload_.data() + taken_, n);
    dest += n;
    taken_ += n;
    count -= static_cast<uint32_t>(n);
  }
  return 0;
}

// Takes one line of at most width characters from the cursor and moves the cursor past it. A '~'
// in the text ends the line and is returned as '\n'; "\~" stands for a plain tilde. A line ended
// by wrapping or by the end of the text carries no '\n', so callers have to add it.
int FormatText(TextCursor& cursor, std::string& line, int width) {
  line.clear();
  if (width < 1) return -1;
  const std::string& t = cursor.text;
  size_t w = static_cast<size_t>(width);
  size_t lastBreak = std::string::npos;  // length of the line up to a blank
  size_t breakPos = 0;                   // text position after that blank
  while (cursor.pos < t.size() && line.size() < w) {
    char c = t[cursor.pos];
    if (c == '~') {
      line.push_back('\n');
      ++cursor.pos;
      return 0;
    }
    if (c == '\\' && cursor.pos + 1 < t.size() && t[cursor.pos + 1] == '~') {
      line.push_back('~');
      cursor.pos += 2;
      continue;
    }
    line.push_back(c);
    ++cursor.pos;
    if (c == ' ') {
      lastBreak = line.size();
      breakPos = cursor.pos;
    }
  }
  if (cursor.pos >= t.size()) return 0;
  // The line is exactly full and a blank follows: the blank is swallowed, so the next line starts
  // with the word.
  if (t[cursor.pos] == ' ') {
    ++cursor.pos;
    return 0;
  }
  // A break in the first half of the line would waste too much room, so the word is divided. With
  // width 10, "abc defghijkl" has its break at 4 and gives "abc defgh-" and "ijkl"; "abcd efghijk"
  // has it at 5 and gives "abcd" and "efghijk". At width 1 no hyphen is put in, because stepping
  // back would leave the cursor where it started and the caller would loop forever.
  if (lastBreak == std::string::npos || lastBreak * 2 < w) {
    // The word is divided: its last character written starts the next line.
    if (w >= 2) {
      --cursor.pos;
      line.back() = '-';
    }
  } else {
    line.resize(lastBreak - 1);  // the blank itself is not shown
    cursor.pos = breakPos;
  }
  return 0;
}

// Pads to width with blanks: alignment 1 puts them behind the text, 2 before it, and other values
// centre it with the odd blank behind, so a pad of 5 becomes 2 and 3. Text that already fills the
// width is left uncut.
void AlignText(std::string& text, int width, int alignment) {
  if (width < 0 || text.size() >= static_cast<size_t>(width)) return;
  size_t pad = static_cast<size_t>(width) - text.size();
  size_t before = alignment == 1 ? 0 : alignment == 2 ? pad : pad / 2;
  text.insert(0, before, ' ');
  text.append(pad - before, ' ');
}

std::string FormatFloatText(const std::string& text, int places) {
  std::string work = text;
  char* end = nullptr;
  double value = std::strtod(work.c_str(), &end);
  if (end != nullptr && *end != '\0' && end != work.c_str()) {
    // The server wrote another decimal point than the one strtod reads.
    size_t at = static_cast<size_t>(end - work.c_str());
    work[at] = '.';
    value = std::strtod(work.c_str(), &end);
  }
  if (end == work.c_str() || !std::isfinite(value)) return std::string();
  double scaled = value;
  for (int i = 0; i < places; ++i) scaled *= 10.0;
  bool negative = scaled < 0;
  double magnitude = std::floor(std::fabs(scaled) + 0.5);
  // As a double this limit is 2^64, so each magnitude that passes fits the uint64_t cast below.
  if (magnitude >= 18446744073709551615.0) return std::string();
  uint64_t units = static_cast<uint64_t>(magnitude);
  char buffer[64];
  const char* shown = nullptr;
  if (units < 4294967295ULL) {
    shown = numFormatUint32ToString(static_cast<uint32_t>(units), buffer, 48,
                                    static_cast<uint8_t>(places));
  } else {
    shown = i64toca(units, buffer, 48, static_cast<uint8_t>(places));
  }
  if (shown == nullptr) return std::string();
  while (*shown == ' ') ++shown;
  // A negative value that rounds to zero loses its sign: -0.004 with 2 places has 0 units.
  std::string result = negative && units != 0 ? "-" : "";
  return result + shown;
}

namespace {

// A message's text without its line end, as a label inside a line.
std::string label(int msgNum) {
  std::string text = message(msgNum);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Tells whether a line end still has to be written after a piece. It looks at the last character
// alone: a piece closed by the '\n' of a '~' gives false, and so does an empty one.
bool printable(const std::string& s) {
  return !s.empty() && std::isprint(static_cast<unsigned char>(s.back()));
}

struct Column {
  int width = 0;
  int alignment = 1;
  std::string heading;
  TextCursor headingCursor;
  // The cell's text still to be shown, wrapped by words (strings) or cut.
  TextCursor cell;
  bool wrapWords = false;
};

// Layout and progress of one table, kept between calls of tableLine. In column layout pending
// means that some cell of the row has text left; in list layout it means that the value at listPos
// has. A listPos of -1 says that a record is complete and its empty line is due.
struct Table {
  std::vector<Column> columns;
  int lineWidth = 0;
  int gap = 0;
  bool listMode = false;
  int labelWidth = 0;
  int listPos = 0;
  bool pending = false;
  TextCursor title;
  bool underlineDone = false;
};

// The formatting state of one reply.
class Reply {
 public:
  // Both arguments are held by reference and must outlive this object.
  Reply(RespStream& stream, const ReplyOutput& out) : s_(stream), o_(out) {}
  int Run(const std::function<void(const std::string&)>* lineSink = nullptr);
  // Inside the class this name hides the struct, which is why the code writes "struct Table" for
  // the type.
  int Table(const std::function<void(const std::string&)>* lineSink);

 private:
  int get(uint8_t* p, uint32_t n) { return s_.GetResponseBytes(p, n); }
  int getText(uint32_t length, std::string& text);
  int getU16(uint16_t& v) {
    uint8_t b[2];
    int rc = get(b, 2);
    v = GetTwo(b);
    return rc;
  }
  // Output is dropped once the user has stopped it at a page prompt, but the records are still
  // read to the end, so the stream stays in step.
  void write(const std::string& text, int redirectable) {
    if (o_.print && !stopped_) o_.out(text, redirectable);
  }
  void countLine();
  int textRecord(uint8_t type);
  int printLikeType3(const std::string& text);
  int messageRecord();
  int beginTable(struct Table& t, int width, int delimited);
  int formatItem(int depth, std::string& text, bool& words);
  int tableLine(struct Table& t, std::string& line, char delimiter);
  void printTableLine(const std::string& line, bool delimited);

  RespStream& s_;
  const ReplyOutput& o_;
  int lineWidth_ = 0;
  // Room left on a line that a text record left open; 0 when the next output starts a new line.
  int carry_ = 0;
  int lines_ = 0;
  bool stopped_ = false;
};

int Reply::getText(uint32_t length, std::string& text) {
  text.assign(length, '\0');
  if (length == 0) return 0;
  int rc = get(reinterpret_cast<uint8_t*>(text.data()), length);
  if (rc != 0) return rc;
  // The conversion works in place, so the text keeps the length sent in the record.
  Cvt2ClientCS(o_.codeSet, reinterpret_cast<uint8_t*>(text.data()), length);
  // A NUL inside a text would end it early for every later reader.
  for (char& c : text) if (c == '\0') c = ' ';
  return 0;
}

// Called after each finished output line. With rows at 24 the prompt comes after the 23rd line,
// and the count then starts again. Rows at 0 turns paging off.
void Reply::countLine() {
  if (o_.rows == 0 || !o_.print || stopped_) return;
  if (++lines_ < o_.rows - 1) return;
  if (o_.pagePrompt) {
    int answer = o_.pagePrompt();
    if (answer == 2) {
      o_.out(message(11281), 0);
      o_.out(message(18027), 0);
      stopped_ = true;
    } else {
      stopped_ = false;
    }
    if (o_.stdoutTerminal) o_.out(message(11281), 0);
  }
  lines_ = 0;
}

// Prints a text that may continue the line left open by the previous text record. If 30 characters
// were written at width 79, carry_ is 49: the next record wraps its first line at 49 and its
// further lines at the full width.
int Reply::textRecord(uint8_t type) {
  uint16_t length = 0;
  int rc = getU16(length);
  if (rc != 0) return rc;
  TextCursor cursor;
  rc = getText(length, cursor.text);
  if (rc != 0) return rc;
  int redirectable = type == kRecText ? 1 : 0;
  // Console text wraps at the screen width even when the other records use the wider line of a
  // redirection.
  int full = type == kRecConsoleText ? o_.columns : lineWidth_;
  int width = carry_ > 0 ? carry_ : full;
  std::string piece;
  while (true) {
    if (FormatText(cursor, piece, width) != 0) return kRcBadReply;
    bool last = cursor.Done();
    write(piece, redirectable);
    if (last) {
      if (!piece.empty() && !printable(piece)) {
        countLine();
        carry_ = 0;
      } else {
        carry_ = width - static_cast<int>(piece.size());
        // The piece filled the line exactly. It is closed now, because a carry_ of 0 means that no
        // line is open.
        if (carry_ <= 0) {
          write(message(11281), redirectable);
          countLine();
          carry_ = 0;
        }
      }
      return 0;
    }
    if (printable(piece)) write(message(11281), redirectable);
    countLine();
    carry_ = 0;
    width = full;
  }
}

int Reply::printLikeType3(const std::string& text) {
  TextCursor cursor;
  cursor.text = text;
  std::string piece;
  if (carry_ > 0) {
    // A message always starts on a line of its own.
    write(message(11281), 1);
    countLine();
    carry_ = 0;
  }
  // The body runs at least once, so an empty text still prints an empty line.
  do {
    if (FormatText(cursor, piece, lineWidth_) != 0) return kRcBadReply;
    write(piece, 1);
    if (printable(piece) || piece.empty()) write(message(11281), 1);
    countLine();
  } while (!cursor.Done());
  return 0;
}

// Reads a fixed header with nine offset and length pairs, then one data area holding the fields.
// The pair of field k lies at 12 + 4k and 14 + 4k, so field 1 is at 16 and 18, and field 9 at 48
// and 50. Fields 2 and 9 are shown.
int Reply::messageRecord() {
  uint8_t header[kMessageHeaderSize - 1];
  int rc = get(header, sizeof header);
  if (rc != 0) return rc;
  // Offsets below count from the type byte, which is already taken.
  auto at = [&](uint32_t offset) { return header + offset - 1; };
  uint32_t number = GetFour(at(5));
  uint32_t area = 0;
  uint16_t offsets[10] = {};
  uint16_t lengths[10] = {};
  for (int k = 1; k <= 9; ++k) {
    offsets[k] = GetTwo(at(12 + 4 * k));
    lengths[k] = GetTwo(at(14 + 4 * k));
    area += lengths[k];  // nine 16-bit lengths cannot overflow 32 bits
  }
  std::vector<uint8_t> data(area);
  if (area > 0 && (rc = get(data.data(), area)) != 0) return rc;
  // The offsets come from the reply, so each field must lie inside the area before field() copies
  // from it. The sum is taken in 32 bits, where two 16-bit values cannot wrap.
  for (int k = 1; k <= 9; ++k) {
    if (static_cast<uint32_t>(offsets[k]) + lengths[k] > area) return kRcBadReply;
  }
  auto field = [&](int k) {
    std::string text(reinterpret_cast<const char*>(data.data()) + offsets[k], lengths[k]);
    Cvt2ClientCS(o_.codeSet, reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    for (char& c : text) if (c == '\0') c = ' ';
    return text;
  };
  std::string command = field(2);
  std::string text = field(9);
  std::string id(8, ' ');
  // A text that starts with this prefix carries its message id in the first 8 characters:
  // "QNE0001I Done" splits into "QNE0001I" and " Done". Other texts get 8 blanks, so the
  // parentheses line up in both cases.
  if (text.compare(0, 3, "QNE") == 0) {
    id = text.substr(0, 8);
    text.erase(0, text.size() < 8 ? text.size() : 8);
  }
  std::string line = id;
  line.resize(8, ' ');
  line += " (" + label(15001) + ": " + std::to_string(static_cast<int32_t>(number)) + ", " +
          label(15003) + ": " + command + ") " + text;
  return printLikeType3(line);
}

// Reads the title and the column heads, then settles the gap between columns and the layout. Each
// column head is a 2-byte width, a 1-byte alignment, a 2-byte heading length and the heading
// itself.
int Reply::beginTable(struct Table& t, int width, int delimited) {
  uint8_t head[4];
  int rc = get(head, 4);
  if (rc != 0) return rc;
  uint16_t count = GetTwo(head);
  rc = getText(GetTwo(head + 2), t.title.text);
  if (rc != 0) return rc;
  // With no columns tableLine would read no items for a row, and so would never reach the item
  // that ends the table.
  if (count == 0) return kRcBadReply;
  t.columns.resize(count);
  // Up to 65535 columns of up to 65535 characters pass the range of 32 bits, hence the 64-bit
  // sums.
  uint64_t total = 0;
  for (Column& c : t.columns) {
    uint8_t ch[5];
    if ((rc = get(ch, 5)) != 0) return rc;
    c.width = GetTwo(ch);
    c.alignment = ch[2];
    if ((rc = getText(GetTwo(ch + 3), c.heading)) != 0) return rc;
    // Widens the column to the longest word of its heading: width 3 with the heading "Node Name"
    // becomes 4.
    size_t word = 0;
    for (char x : c.heading) {
      word = x == ' ' ? 0 : word + 1;
      if (static_cast<int>(word) > c.width) c.width = static_cast<int>(word);
    }
    if (c.width < 1) c.width = 1;
    if (static_cast<int>(c.heading.size()) > t.labelWidth) t.labelWidth = static_cast<int>(c.heading.size());
    c.headingCursor.text = c.heading;
    total += static_cast<uint64_t>(c.width);
  }
  uint64_t n = count;
  int gap = 0;
  // Picks the widest gap from 5 down to 1 with which the row still fits. Three columns of 72
  // characters in all at width 79 get 3, since 72 + 2 * 3 is 78 while a gap of 4 needs 80. A gap
  // of 0 means that not even single blanks fit.
  for (int g = 5; g >= 1; --g) {
    if (static_cast<uint64_t>(g) * (n - 1) + total <= static_cast<uint64_t>(width)) {
      gap = g;
      break;
    }
  }
  // Delimited output stays one row to a line. Otherwise a table that does not fit turns into a
  // list unless displayMode is 1, and one that fits stays in columns unless displayMode is 2.
  if (delimited) {
    t.listMode = false;
  } else if (gap == 0) {
    t.listMode = o_.displayMode != 1;
  } else {
    t.listMode = o_.displayMode == 2;
  }
  t.gap = t.listMode ? 0 : gap;
  uint64_t needed = total + 1 + n * static_cast<uint64_t>(t.gap);
  // Bounds the line and label sizes taken from the reply before lines are built from them. It
  // applies to each layout, whichever was chosen above.
  if (needed > kMaxTableLine || static_cast<uint64_t>(t.labelWidth) + 3 > kMaxTableLine) return kRcBadReply;
  t.lineWidth = static_cast<int>(needed);
  t.pending = true;
  return 0;
}

// Reads one item and gives its text; words tells the caller to wrap it at blanks rather than cut
// it. Returns -1 for the end of the table and -2 for the end of an aggregate, both without text,
// and other non-zero codes for errors.
int Reply::formatItem(int depth, std::string& text, bool& words) {
  uint8_t ih[kItemHeaderSize];
  int rc = get(ih, kItemHeaderSize);
  if (rc != 0) return rc;
  uint8_t type = ih[0];
  uint16_t length = GetTwo(ih + 4);
  words = false;
  text.clear();
  if (type == kItemTableEnd) return -1;
  if (type == kItemAggregateEnd) return -2;
  // An aggregate joins its items with blanks up to its own end item, so 12 followed by "MB" shows
  // as "12 MB". Aggregates may nest; the depth limit bounds the recursion that the reply can
  // cause.
  if (type == kItemAggregate) {
    if (depth >= 8) return kRcBadReply;
    std::string sub;
    bool subWords = false;
    while (true) {
      rc = formatItem(depth + 1, sub, subWords);
      if (rc == -2) break;
      if (rc == -1) return kRcBadReply;
      if (rc != 0) return rc;
      if (!text.empty()) text.push_back(' ');
      text += sub;
      if (text.size() > kMaxTableLine) return kFmtAggregateOverflow;
    }
    words = true;
    return 0;
  }
  std::string data;
  if (type == kItemString) {
    rc = getText(length, data);
    if (rc != 0) return rc;
    text = data;
    words = true;
    return 0;
  }
  // Numbers and dates are binary, so the bytes are read without the code set conversion that
  // getText does. The float case, which arrives as text, converts them itself.
  data.assign(length, '\0');
  if (length > 0 && (rc = get(reinterpret_cast<uint8_t*>(data.data()), length)) != 0) return rc;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(data.data());
  char buffer[64];
  switch (type) {
    case kItemUnsigned: {
      if (length != 4) return kRcBadReply;
      const char* p = numFormatUint32ToString(GetFour(d), buffer, 40, 0);
      while (p != nullptr && *p == ' ') ++p;
      text = p != nullptr ? p : "";
      return 0;
    }
    case kItemInteger: {
      if (length != 4) return kRcBadReply;
      int32_t v = static_cast<int32_t>(GetFour(d));
      // Negating in unsigned arithmetic also covers the smallest value: -2147483648 gives
      // 2147483648, which int32_t cannot hold.
      uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      const char* p = numFormatUint32ToString(magnitude, buffer, 40, 0);
      while (p != nullptr && *p == ' ') ++p;
      text = std::string(v < 0 ? "-" : "") + (p != nullptr ? p : "");
      return 0;
    }
    case kItemFloat: {
      if (length > kMaxFloatText) return kRcBadReply;
      Cvt2ClientCS(o_.codeSet, reinterpret_cast<uint8_t*>(data.data()), length);
      // Built from the C string, so the text ends at the first NUL.
      std::string s(data.c_str());
      // Byte 3 of the item header is the number of decimal places.
      text = FormatFloatText(s, ih[3]);
      return 0;
    }
    case kItemDate:
    case kItemTime:
    case kItemDateTime: {
      // The bytes are copied straight into an nfDate below, so the length has to match its size
      // exactly.
      if (length != sizeof(nfDate)) return kRcBadReply;
      nfDate date;
      std::memcpy(&date, d, sizeof date);
      char dateText[kDateTextSize] = {};
      char timeText[kDateTextSize] = {};
      dateFmt(&date, dateText, timeText);
      std::string ds(dateText), ts(timeText);
      while (!ds.empty() && ds.back() == ' ') ds.pop_back();
      text = type == kItemDate ? ds : type == kItemTime ? ts : ds + " " + ts;
      return 0;
    }
    // The data has been consumed by now; the cell stays empty but still takes up its column.
    case kItemSkip:
      return 0;
    default:
      return kFmtUnknownItem;
  }
}

// The next piece of a cell: words wrapped, or the text cut at the room.
std::string nextPiece(Column& c, int room) {
  std::string piece;
  // At least one character must go out per call. With no room the cell would never be done and its
  // continuation lines would not stop.
  if (room < 1) room = 1;
  if (c.wrapWords) {
    FormatText(c.cell, piece, room);
    // The '\n' of a '~' is dropped, since the caller adds the line end after the whole line.
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
  } else {
    piece = c.cell.text.substr(c.cell.pos, static_cast<size_t>(room));
    c.cell.pos += piece.size();
  }
  return piece;
}

// Builds the next output line, which is a whole row when delimited, one piece of a value in list
// layout, and one line of a row in column layout. Returns 0 with a line, -1 at the end of the
// table, or an error code. State in t lets a long value continue on the next call.
int Reply::tableLine(struct Table& t, std::string& line, char delimiter) {
  line.clear();
  if (delimiter != ' ') {
    for (size_t i = 0; i < t.columns.size(); ++i) {
      std::string cell;
      bool words = false;
      int rc = formatItem(0, cell, words);
      if (rc == -1 || rc == -2) return rc == -1 ? -1 : kRcBadReply;
      if (rc != 0) return rc;
      if (i > 0) line.push_back(delimiter);
      // A cell that holds the delimiter is quoted: with a comma, a,b becomes "a,b".
      if (cell.find(delimiter) != std::string::npos) cell = "\"" + cell + "\"";
      line += cell;
      if (line.size() > kMaxTableLine) return kRcBadReply;
    }
    line.push_back('\n');
    return 0;
  }
  if (t.listMode) {
    if (t.pending) {
      // A value still continues: the next piece under the value column.
      Column& c = t.columns[static_cast<size_t>(t.listPos)];
      // One blank more than the label takes up, so continued text is set in by one from the first
      // piece.
      line.assign(static_cast<size_t>(t.labelWidth) + 3, ' ');
      line += nextPiece(c, lineWidth_ - t.labelWidth - 3);
    } else if (t.listPos < 0) {
      t.listPos = 0;
      line.assign(1, '\n');
      return 0;
    } else {
      Column& c = t.columns[static_cast<size_t>(t.listPos)];
      int rc = formatItem(0, c.cell.text, c.wrapWords);
      if (rc == -1) return t.listPos == 0 ? -1 : kRcBadReply;
      if (rc == -2) return kRcBadReply;
      if (rc != 0) return rc;
      c.cell.pos = 0;
      line = c.heading + ": ";
      // Right-aligns the label so that the colons line up: with a labelWidth of 10, "Node: " gets
      // 6 blanks in front.
      AlignText(line, t.labelWidth + 2, 2);
      line += nextPiece(c, lineWidth_ - t.labelWidth - 2);
    }
    Column& c = t.columns[static_cast<size_t>(t.listPos)];
    t.pending = !c.cell.Done();
    if (!t.pending) {
      // The value is finished: go on to the next column, or after the last one ask for the empty
      // line.
      ++t.listPos;
      if (t.listPos >= static_cast<int>(t.columns.size())) t.listPos = -1;
    }
    line.push_back('\n');
    return 0;
  }
  bool continuing = false;
  // A new row reads one item for each column and shows the first piece of each. While pending is
  // set nothing is read, and the branch below shows what is left of the same cells.
  if (!t.pending) {
    for (size_t i = 0; i < t.columns.size(); ++i) {
      Column& c = t.columns[i];
      int rc = formatItem(0, c.cell.text, c.wrapWords);
      // The end item is accepted just where a row would begin; inside a row it means a bad reply.
      if (rc == -1) return i == 0 ? -1 : kRcBadReply;
      if (rc == -2) return kRcBadReply;
      if (rc != 0) return rc;
      c.cell.pos = 0;
      std::string piece = nextPiece(c, c.width);
      AlignText(piece, c.width, c.alignment);
      line += piece;
      if (i + 1 < t.columns.size()) line.append(static_cast<size_t>(t.gap), ' ');
      continuing = continuing || !c.cell.Done();
    }
  } else {
    for (size_t i = 0; i < t.columns.size(); ++i) {
      Column& c = t.columns[i];
      std::string piece;
      if (!c.cell.Done()) {
        // Continued pieces are set in by one blank and so have one character less: "1234567" in a
        // left-aligned column of 5 shows "12345" and then " 67  ".
        piece = nextPiece(c, c.width - 1);
        AlignText(piece, c.width - 1, c.alignment);
        piece.insert(0, 1, ' ');
      } else {
        piece.assign(static_cast<size_t>(c.width), ' ');
      }
      line += piece;
      if (i + 1 < t.columns.size()) line.append(static_cast<size_t>(t.gap), ' ');
      continuing = continuing || !c.cell.Done();
    }
  }
  t.pending = continuing;
  line.push_back('\n');
  return 0;
}

// Delimited rows go out whole. Other lines are cut into pieces of at most lineWidth_ + 1
// characters, which leaves room for the '\n' of a full line, and each piece counts for paging. At
// width 79, 100 characters and a '\n' go out as 80 and 21.
void Reply::printTableLine(const std::string& line, bool delimited) {
  if (delimited) {
    write(line, 1);
    countLine();
    return;
  }
  size_t piece = static_cast<size_t>(lineWidth_) + 1;
  size_t at = 0;
  while (at < line.size()) {
    size_t nl = line.find('\n', at);
    size_t end = nl == std::string::npos ? line.size() : nl + 1;
    if (end - at > piece) end = at + piece;
    write(line.substr(at, end - at), 1);
    countLine();
    at = end;
  }
}

int Reply::Table(const std::function<void(const std::string&)>* lineSink) {
  // A line sink gets tab-separated rows whatever the output options say; otherwise the comma goes
  // before the tab. A blank stands for no delimiter and selects the column or list layout.
  char delimiter = lineSink != nullptr ? '\t' : o_.commaDelim ? ',' : o_.tabDelim ? '\t' : ' ';
  bool delimited = delimiter != ' ';
  int width = delimited ? kRedirectLineWidth : lineWidth_;
  struct Table t;
  int rc = beginTable(t, width, delimited);
  if (rc != 0) return rc;
  if (!delimited && !o_.dataOnly) {
    std::string piece;
    while (!t.title.Done()) {
      FormatText(t.title, piece, t.lineWidth);
      if (!piece.empty() && piece.back() != '\n') piece.push_back('\n');
      write(piece, 1);
      countLine();
    }
    write(message(11281), 1);
    countLine();
    if (!t.listMode) {
      // Prints heading lines until each heading is used up, with blanks under the shorter ones,
      // then makes one more pass for the line of dashes.
      while (true) {
        bool any = false;
        for (Column& c : t.columns) any = any || !c.headingCursor.Done();
        std::string line;
        for (size_t i = 0; i < t.columns.size(); ++i) {
          Column& c = t.columns[i];
          std::string part;
          if (any) {
            FormatText(c.headingCursor, part, c.width);
            if (!part.empty() && part.back() == '\n') part.pop_back();
            AlignText(part, c.width, c.alignment);
          } else {
            part.assign(static_cast<size_t>(c.width), '-');
          }
          line += part;
          if (i + 1 < t.columns.size()) line.append(static_cast<size_t>(t.gap), ' ');
        }
        line.push_back('\n');
        printTableLine(line, false);
        if (!any) break;
      }
    }
  }
  // beginTable leaves this set; tableLine must start by reading a row, not by continuing cells
  // that hold nothing yet.
  t.pending = false;
  std::string line;
  while ((rc = tableLine(t, line, delimiter)) == 0) {
    if (lineSink != nullptr) {
      (*lineSink)(line);
    } else {
      printTableLine(line, delimited);
    }
  }
  return rc == -1 ? 0 : rc;
}

// Handles records until the end record or an error. The result is either the code of the end
// record or the error that stopped the reading.
int Reply::Run(const std::function<void(const std::string&)>* lineSink) {
  lineWidth_ = o_.redirectOpen ? kRedirectLineWidth : o_.columns;
  while (true) {
    uint8_t type = 0;
    int rc = get(&type, 1);
    if (rc != 0) return rc;
    switch (type) {
      case kRecText:
      case kRecConsoleText:
        rc = textRecord(type);
        break;
      case kRecTextSkip: {
        // Of these 12 bytes just the last two count here, as the length of the text that follows.
        uint8_t head[12];
        if ((rc = get(head, 12)) != 0) return rc;
        std::string text;
        if ((rc = getText(GetTwo(head + 10), text)) != 0) return rc;
        rc = printLikeType3(text);
        break;
      }
      case kRecMessage:
        rc = messageRecord();
        break;
      case kRecTable:
        rc = Table(lineSink);
        break;
      case kRecEnd: {
        uint8_t end[6];
        if ((rc = get(end, 6)) != 0) return rc;
        int code = GetTwo(end);
        uint32_t number = GetFour(end + 2);
        // The closing message comes with code 0 and a number above 0, after a line left open by
        // text has been ended.
        if (code == 0 && number > 0) {
          if (carry_ > 0) write(message(11281), 1);
          write(message(8003, static_cast<int>(number)), 1);
        }
        return code;
      }
      default:
        break;  // an unknown record type is passed over byte by byte
    }
    if (rc != 0) return rc;
  }
}

}  // namespace

int ProcessCommandResponse(RespStream& stream, const ReplyOutput& output) {
  Reply reply(stream, output);
  return reply.Run();
}

// Runs the same reader with printing off and passes each table row to lineSink, with tabs between
// the cells and a '\n' at the end. Other records are read and dropped, and titles and headings are
// not passed on.
int ProcessTableLines(RespStream& stream, uint8_t codeSet,
                      const std::function<void(const std::string& line)>& lineSink) {
  ReplyOutput quiet;
  quiet.print = 0;
  quiet.rows = 0;
  quiet.codeSet = codeSet;
  quiet.out = [](const std::string&, int) {};
  Reply reply(stream, quiet);
  return reply.Run(&lineSink);
}

}  // namespace admin
