// The reply records read from fed streams, cut at every byte: texts, server
// messages, tables as tables, lists and delimited lines, the end record and
// the page stop.
#include "programs/vltadmc/admin_reply.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/messages/catalog_test_support.h"
#include "common/messages/display_formats.h"
#include "common/messages/message_catalog.h"
#include "programs/vltadmc/admin_constants.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the high byte first, the byte order of the numbers in the records built here. Just the
// low 16 bits are kept, so a length passed through here must stay below 65536.
void u16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void u32(Bytes& b, uint32_t v) {
  u16(b, v >> 16);
  u16(b, v & 0xFFFF);
}
void text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Record builders, written from the record tables.
Bytes textRecord(uint8_t type, const std::string& s) {
  // A text record is its type byte, a two-byte length and the characters with no terminator, so a
  // three-letter text takes six bytes.
  Bytes b{type};
  u16(b, static_cast<uint32_t>(s.size()));
  text(b, s);
  return b;
}
Bytes endRecord(uint16_t rc, uint32_t number) {
  // The end record is seven bytes: 0xFF, the two-byte return code, then a four-byte count.
  Bytes b{0xFF};
  u16(b, rc);
  u32(b, number);
  return b;
}
// A type-5 record with field 2 (the command) and field 9 (the message text).
Bytes messageRecord(uint32_t number, const std::string& command, const std::string& msg,
                    uint16_t badOffset9 = 0) {
  // The fixed part is 52 bytes: 12 bytes of head and ten four-byte references, 12 + 4 * 10. Fields
  // that are not set stay zero, which gives their references offset 0 and length 0.
  Bytes b(52, 0);
  b[0] = 5;
  b[5] = static_cast<uint8_t>(number >> 24);
  b[6] = static_cast<uint8_t>(number >> 16);
  b[7] = static_cast<uint8_t>(number >> 8);
  b[8] = static_cast<uint8_t>(number);
  // Reference k holds an offset and a length, two bytes each. Field 2 therefore sits at bytes 20
  // to 23 and field 9 at bytes 48 to 51, the last of the fixed part.
  auto ref = [&](int k, uint16_t off, uint16_t len) {
    b[12 + 4 * k] = static_cast<uint8_t>(off >> 8);
    b[13 + 4 * k] = static_cast<uint8_t>(off);
    b[14 + 4 * k] = static_cast<uint8_t>(len >> 8);
    b[15 + 4 * k] = static_cast<uint8_t>(len);
  };
  ref(2, 0, static_cast<uint16_t>(command.size()));
  // Offsets count from the end of the fixed part, so the message text starts right after the
  // command. A nonzero badOffset9 moves the reference without moving the text: "Q" and a
  // 10-character text fill 11 bytes, and with a shift of 1 the reference runs from 2 to 12, one
  // byte too far.
  ref(9, static_cast<uint16_t>(command.size() + badOffset9), static_cast<uint16_t>(msg.size()));
  text(b, command);
  text(b, msg);
  return b;
}
// One column as the header record carries it. The align codes are those of AlignText: 1 left, 2
// right, 3 centred.
struct Col {
  uint16_t width;
  uint8_t align;
  std::string heading;
};
Bytes tableHeader(const std::string& title, const std::vector<Col>& cols) {
  Bytes b{2};
  // The column count and the title length both come before the title; each column then follows as
  // width, alignment, heading length and heading.
  u16(b, static_cast<uint32_t>(cols.size()));
  u16(b, static_cast<uint32_t>(title.size()));
  text(b, title);
  for (const Col& c : cols) {
    u16(b, c.width);
    b.push_back(c.align);
    u16(b, static_cast<uint32_t>(c.heading.size()));
    text(b, c.heading);
  }
  return b;
}
// Appends one item: a six-byte head (type, two zero bytes, decimal places, two-byte data length),
// then the data. Types from 0xFD up carry no data and mark the end of a row (0xFD), of an
// aggregate (0xFE) or of the table (0xFF).
void item(Bytes& b, uint8_t type, const Bytes& data, uint8_t places = 0) {
  b.push_back(type);
  b.push_back(0);
  b.push_back(0);
  b.push_back(places);
  u16(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
}
Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes be32(uint32_t v) {
  Bytes b;
  u32(b, v);
  return b;
}
void tableEnd(Bytes& b) { item(b, 0xFF, {}); }

// Joins records back to back, with nothing between them, since each record's own lengths tell
// where the next one begins.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class AdminReply : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    // Set after initMsgSys so that these values hold during the test; the expected numbers are
    // written with them.
    thousand_sep = ',';
    decimal_sep = '.';
    // No paging unless a test sets rows itself, so no page question is needed for the other
    // outputs.
    output.rows = 0;
    output.columns = 80;
  }
  void TearDown() override { nlterm(); }

  // Feeds the stream in verbs of chunk bytes (0: one verb) and gives what
  // was printed; rc gets the result.
  std::string run(const Bytes& stream, size_t chunk, int& rc) {
    std::string printed;
    // The sink refers to the local string, so it is good just for this call; each run installs a
    // new one. The redirectable argument is not recorded.
    output.out = [&](const std::string& t, int) { printed += t; };
    size_t at = 0;
    admin::RespStream s([&](std::vector<uint8_t>& payload) {
      // Once the bytes are used up, receiving fails with 136, which is the result expected when a
      // stream ends inside a record.
      if (at >= stream.size()) return 136;
      size_t n = chunk == 0 ? stream.size() - at : std::min(chunk, stream.size() - at);
      payload.assign(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
      at += n;
      return 0;
    });
    rc = admin::ProcessCommandResponse(s, output);
    return printed;
  }
  // The same output and result whatever the verbs' cut.
  void expectEveryCut(const Bytes& stream, const std::string& expected, int expectedRc) {
    // Size 0 sends everything in one verb and size 1 splits every multi-byte field. A new
    // RespStream is made for each run, so no position carries over from one cut to the next.
    for (size_t chunk = 0; chunk <= stream.size(); ++chunk) {
      // A start value that no test expects, so a result left unset would show up.
      int rc = -99;
      std::string got = run(stream, chunk, rc);
      ASSERT_EQ(got, expected) << "verbs of " << chunk << " bytes";
      ASSERT_EQ(rc, expectedRc) << "verbs of " << chunk << " bytes";
    }
  }
  admin::ReplyOutput output;
};

// The widths add up to 60, and three cells fill the one row, so no 0xFD item is needed to close
// it.
Bytes threeColumnTable() {
  Bytes b = tableHeader("Nodes", {{10, 1, "Alpha"}, {20, 2, "Beta"}, {30, 3, "Gamma"}});
  item(b, 1, str("x"));
  item(b, 2, be32(1234567));
  item(b, 4, str("12.345"), 2);
  tableEnd(b);
  return b;
}

TEST_F(AdminReply, TableTakesTheLargestGapThatFitsElseAList) {
  Bytes stream = cat({threeColumnTable(), endRecord(0, 0)});
  std::string five(5, ' ');
  // With the gap of 5 the line takes 60 + 2 * 5 = 70 of the 80 columns. A gap of 10 would also
  // fit, so 5 is the largest one used. Centring "Gamma" in 30 leaves 25 blanks, 12 before and 13
  // after.
  std::string asTable = "Nodes\n\n" + std::string("Alpha") + std::string(5, ' ') + five +
                        std::string(16, ' ') + "Beta" + five + std::string(12, ' ') + "Gamma" +
                        std::string(13, ' ') + "\n" + std::string(10, '-') + five +
                        std::string(20, '-') + five + std::string(30, '-') + "\n" + "x" +
                        std::string(9, ' ') + five + std::string(11, ' ') + "1,234,567" + five +
                        std::string(12, ' ') + "12.35" + std::string(13, ' ') + "\n";
  expectEveryCut(stream, asTable, 0);

  // 62 columns needed with gap 1: at 61 a list, lined up on the longest heading.
  output.columns = 61;
  expectEveryCut(stream, "Nodes\n\nAlpha: x\n Beta: 1,234,567\nGamma: 12.35\n\n", 0);

  // TABLE keeps it a table with no gap.
  output.displayMode = 1;
  // The 60 columns of cells fit in 61 only without gaps, so the underlines run together into 60
  // dashes.
  std::string noGap = "Nodes\n\nAlpha     " + std::string(16, ' ') + "Beta" + std::string(12, ' ') +
                      "Gamma" + std::string(13, ' ') + "\n" + std::string(60, '-') + "\n";
  int rc = 0;
  std::string got = run(stream, 0, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got.substr(0, noGap.size()), noGap);
}

TEST_F(AdminReply, HeadingWordWidensTheColumnAndLongCellsContinue) {
  // The longest word of the heading (8) widens a column of display width 5;
  // a cell longer than the column goes on under it after one blank.
  Bytes b = tableHeader("", {{5, 1, "One Eightchr Two"}, {3, 1, "N"}});
  item(b, 1, str("aaa bbbbb cc"));
  item(b, 1, str("z"));
  tableEnd(b);
  Bytes stream = cat({b, endRecord(0, 0)});
  std::string gap(5, ' ');
  // The first column becomes 8 wide. "aaa bbbbb" needs 9, so the cell breaks after "aaa"; with the
  // leading blank, " bbbbb cc" needs 9 as well and breaks again. The second column is padded on
  // each continuation line.
  std::string expected = "\nOne     " + gap + "N  \n" + "Eightchr" + gap + "   \n" + "Two     " + gap +
                         "   \n" + "--------" + gap + "---\n" + "aaa     " + gap + "z  \n" +
                         " bbbbb  " + gap + "   \n" + " cc     " + gap + "   \n";
  expectEveryCut(stream, expected, 0);
}

TEST_F(AdminReply, TextsWrapBreakAtTildeAndCarryOnTheLine) {
  struct Case {
    std::vector<std::string> texts;
    int columns;
    std::string expected;
  };
  // Each text goes in its own record. A later record goes on where the line stopped, so "def" and
  // "ghi" join. A line filled to exactly 10 characters is ended at once, while a shorter last line
  // gets no line break. A word longer than the line keeps nine letters and a '-' on the first
  // line.
  const Case cases[] = {
      {{"abc~def", "ghi"}, 80, "abc\ndefghi"},
      {{"a\\~b"}, 80, "a~b"},
      {{"hello world again"}, 10, "hello\nworld\nagain"},
      {{"abcdefghijklmno"}, 10, "abcdefghi-\njklmno"},
      {{"abcde", "fghij"}, 10, "abcdefghij\n"},
  };
  for (const Case& c : cases) {
    output.columns = c.columns;
    Bytes stream;
    for (const std::string& t : c.texts) stream = cat({stream, textRecord(1, t)});
    stream = cat({stream, endRecord(0, 0)});
    expectEveryCut(stream, c.expected, 0);
  }
}

TEST_F(AdminReply, ServerMessageLineAndEndRecordCount) {
  Bytes stream = cat({messageRecord(3, "QUERY", "QNE2034E No match"), endRecord(11, 0)});
  // The identifier moves in front of the bracketed part, and the rest of the text keeps its own
  // leading blank, which makes two blanks before "No match". The message leaves the return code
  // alone: 11 comes from the end record.
  expectEveryCut(stream, "QNE2034E (Session number: 3, Command: QUERY)  No match\n", 11);

  // A message text without an identifier gets eight blanks in its place.
  stream = cat({messageRecord(7, "HALT", "Plain"), endRecord(0, 0)});
  // Nine blanks stand in front: the eight of the missing identifier and the one that separates it
  // from the bracket.
  expectEveryCut(stream, "         (Session number: 7, Command: HALT) Plain\n", 0);

  std::string end = "VLM8003I Items returned by the server: 5.\n";
  expectEveryCut(endRecord(0, 5), end, 0);
  // A code other than 0 shows no count; 1 asks for confirmation.
  expectEveryCut(endRecord(1, 5), "", 1);
}

TEST_F(AdminReply, CommaDelimitedQuotesACellAndWritesNoTitle) {
  Bytes b = tableHeader("Title", {{10, 1, "Name"}, {4, 2, "Count"}});
  item(b, 1, str("a,b"));
  item(b, 2, be32(7));
  item(b, 1, str("plain"));
  // Ends the second row after one cell. The missing cell is still written as an empty one, hence
  // the trailing delimiter after "plain".
  item(b, 0xFD, {});
  tableEnd(b);
  output.commaDelim = 1;
  expectEveryCut(cat({b, endRecord(3, 0)}), "\"a,b\",7\nplain,\n", 3);
  output.commaDelim = 0;
  // The same table with tabs: the comma inside "a,b" no longer needs quotes.
  output.tabDelim = 1;
  expectEveryCut(cat({b, endRecord(0, 0)}), "a,b\t7\nplain\t\n", 0);
}

TEST_F(AdminReply, NumbersAggregatesAndCodeSets) {
  struct Case {
    uint8_t type;
    Bytes data;
    uint8_t places;
    std::string shown;
  };
  Bytes aggregate;
  item(aggregate, 1, str("one"));
  item(aggregate, 2, be32(1000));
  item(aggregate, 0xFE, {});
  // Type 2 is unsigned and type 3 signed, so 0x80000000 shows as the lowest 32-bit value. Type 4
  // is a number as text, taken with a point or a comma as its decimal sign, and halves round away
  // from zero: -0.5 with no decimals gives -1.
  const Case cases[] = {
      {2, be32(1234567), 0, "1,234,567"},
      {3, be32(static_cast<uint32_t>(-1234567)), 0, "-1,234,567"},
      {3, be32(0x80000000u), 0, "-2,147,483,648"},
      {4, str("12.345"), 2, "12.35"},
      {4, str("-0.5"), 0, "-1"},
      {4, str("12,345"), 2, "12.35"},
      {4, str("5000000000"), 0, ""},  // checked below: past 32 bits
  };
  // Tab-delimited, as the thousands separator would quote a comma-delimited cell.
  output.tabDelim = 1;
  for (const Case& c : cases) {
    Bytes b = tableHeader("", {{10, 1, "V"}});
    item(b, c.type, c.data, c.places);
    tableEnd(b);
    int rc = -1;
    std::string got = run(cat({b, endRecord(0, 0)}), 0, rc);
    EXPECT_EQ(rc, 0);
    // An empty shown value selects a looser check: digits and separators only, with a 5 among
    // them.
    if (c.shown.empty()) {
      EXPECT_NE(got.find("5"), std::string::npos) << got;
      EXPECT_EQ(got.find_first_not_of("0123456789,\n"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.shown + "\n") << "type " << int(c.type);
    }
  }
  // An aggregate: its sub-items joined by one blank.
  Bytes b = tableHeader("", {{10, 1, "V"}});
  // The aggregate opens with an item head of six zero bytes, type 0 and length 0. Its sub-items
  // follow as ordinary items up to the 0xFE item, and together they make one cell.
  b.push_back(0);
  b.insert(b.end(), {0, 0, 0, 0, 0});
  b.insert(b.end(), aggregate.begin(), aggregate.end());
  tableEnd(b);
  expectEveryCut(cat({b, endRecord(0, 0)}), "one 1,000\n", 0);

  // EBCDIC texts are converted: "query node".
  output.codeSet = 22;
  // Built by hand because textRecord would copy ASCII characters. The type and the length 10 are
  // plain binary; only the text bytes are in the server's code set.
  Bytes e{1, 0, 10, 0x98, 0xA4, 0x85, 0x99, 0xA8, 0x40, 0x95, 0x96, 0x84, 0x85};
  expectEveryCut(cat({e, endRecord(0, 0)}), "query node", 0);
}

TEST_F(AdminReply, BadRepliesEndTheReading) {
  struct Case {
    const char* what;
    Bytes stream;
    int rc;
  };
  Bytes unknownItem = tableHeader("", {{4, 1, "V"}});
  item(unknownItem, 9, str("x"));
  Bytes noColumns{2, 0, 0, 0, 0};
  // Twenty columns of 65535 make a line of 1,310,700 characters, above the limit of 1,048,576.
  std::vector<Col> wide(20, Col{65535, 1, "W"});
  Bytes tooWide = tableHeader("", wide);
  Bytes badDate = tableHeader("", {{4, 1, "V"}});
  item(badDate, 10, str("abc"));
  Bytes longFloat = tableHeader("", {{4, 1, "V"}});
  item(longFloat, 4, str(std::string(32, '1')));
  const Case cases[] = {
      {"message reference past its data area", cat({messageRecord(1, "Q", "QNE0001E x", 1), endRecord(0, 0)}), 136},
      {"unknown item type", cat({unknownItem, endRecord(0, 0)}), admin::kFmtUnknownItem},
      {"table without columns", noColumns, 136},
      {"table line past 1 MiB", tooWide, 136},
      {"date of three bytes", badDate, 136},
      {"float text of 32 characters", longFloat, 136},
      {"stream ends inside a record", textRecord(1, "abc"), 136},
  };
  for (const Case& c : cases) {
    int rc = 0;
    run(c.stream, 1, rc);
    EXPECT_EQ(rc, c.rc) << c.what;
  }
}

TEST_F(AdminReply, PageStopReadsTheRestUnshownAndKeepsTheCode) {
  Bytes b = tableHeader("", {{4, 1, "V"}});
  for (int i = 0; i < 10; ++i) item(b, 2, be32(static_cast<uint32_t>(i)));
  tableEnd(b);
  Bytes stream = cat({b, textRecord(1, "after~"), endRecord(4, 0)});
  // Four rows give pages of three lines. The line break of the empty title, the heading and the
  // underline fill the first page, so the question comes before any data row.
  output.rows = 4;
  int asked = 0;
  output.pagePrompt = [&] {
    ++asked;
    // Answer 2 stops the output. The remaining rows and the text record are still read, which is
    // how the end record's code 4 is reached.
    return 2;
  };
  int rc = 0;
  std::string got = run(stream, 3, rc);
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(asked, 1);
  // Title line break, heading, underline; then the stop.
  EXPECT_EQ(got, "\nV   \n----\n\nVLM18027I The rest of the output is not shown.\n");

  // Any other answer goes on, asking again after each page.
  asked = 0;
  output.pagePrompt = [&] {
    ++asked;
    return 1;
  };
  got = run(stream, 0, rc);
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(asked, 4);  // a page of three lines: after the underline and rows 2, 5 and 8
  EXPECT_NE(got.find("9   \nafter\n"), std::string::npos) << got;
}

TEST(AdminFormat, FormatTextAndAlignText) {
  admin::TextCursor c;
  // A width below 1 is refused even though the cursor still holds text.
  c.text = "abc";
  std::string line;
  EXPECT_EQ(admin::FormatText(c, line, 0), -1);
  // An odd number of blanks puts the extra one on the right: "ab" in 7 gets two before and three
  // after. A text wider than the width is returned whole, not cut.
  const struct {
    const char* text;
    int width;
    int align;
    const char* out;
  } align[] = {{"ab", 6, 1, "ab    "}, {"ab", 6, 2, "    ab"}, {"ab", 7, 3, "  ab   "}, {"abcdef", 3, 2, "abcdef"}};
  for (const auto& a : align) {
    std::string t = a.text;
    admin::AlignText(t, a.width, a.align);
    EXPECT_EQ(t, a.out);
  }
}

}  // namespace
