// The server side of an administrative command's reply: the typed reply
// records (texts, server messages, tables, the end record) and their
// AdmCmdResp verbs, one record a verb or cut every N bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vserver {

// One cell of a table row.
struct AdmCell {
  uint8_t type = 1;     // 1 text, 2 unsigned, 3 signed, 4 decimal text, 12 date-time, 0xFD empty
  std::string text;     // types 1 and 4
  uint32_t number = 0;  // types 2 and 3
  uint8_t places = 0;   // type 4
  uint8_t date[7] = {}; // type 12, an nfDate
};

struct AdmColumn {
  uint16_t width;
  uint8_t alignment;  // 1 left, 2 right, other centred
  std::string heading;
};

class AdmReplyWriter {
 public:
  // A type-1 (redirectable) or type-4 (console only) text.
  void text(const std::string& s, uint8_t type = 1);
  // A type-5 message: number (the session), the command word and the text
  // ("QNEnnnnX text").
  void message(uint32_t number, const std::string& command, const std::string& text);
  // A whole table; false when a row holds another number of cells than
  // there are columns, or a text passes its 16-bit length.
  bool table(const std::string& title, const std::vector<AdmColumn>& columns,
             const std::vector<std::vector<AdmCell>>& rows);
  void end(uint16_t rc, uint32_t number);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // AdmCmdResp verbs (length, 0xF1, 0xA5, payload): each record a verb of
  // its own (chunk 0, records past a verb's room are cut), or the stream
  // cut every chunk bytes.
  std::vector<std::vector<uint8_t>> verbs(uint32_t chunk) const;

 private:
  void u16(uint32_t v);
  void u32(uint32_t v);
  void str(const std::string& s);
  std::vector<uint8_t> bytes_;
  std::vector<size_t> starts_;  // where each record begins
};

// "QNE" + four digits + the severity letter + one blank + the text.
std::string admMessageText(int number, char severity, const std::string& text);

}  // namespace vserver
