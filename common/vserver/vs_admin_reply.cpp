// Reply records of administrative commands.
#include "common/vserver/vs_admin_reply.h"

#include <cstdio>

namespace vserver {

namespace {
// A verb's length field is 16 bits and counts its own four header bytes, so at most 65531 bytes of
// payload fit behind them.
constexpr uint32_t kMaxPayload = 0xFFFF - 4;
}

// Appends the high byte first. Bits above the low 16 are dropped silently, so callers clip or
// check a length before they pass it here.
void AdmReplyWriter::u16(uint32_t v) {
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
  bytes_.push_back(static_cast<uint8_t>(v));
}
void AdmReplyWriter::u32(uint32_t v) {
  u16(v >> 16);
  u16(v & 0xFFFF);
}
void AdmReplyWriter::str(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }

// Text beyond 65535 bytes is cut so that the length field always matches the bytes behind it.
void AdmReplyWriter::text(const std::string& s, uint8_t type) {
  starts_.push_back(bytes_.size());
  std::string t = s.substr(0, 0xFFFF);
  bytes_.push_back(type);
  u16(static_cast<uint32_t>(t.size()));
  str(t);
}

void AdmReplyWriter::message(uint32_t number, const std::string& command, const std::string& text) {
  starts_.push_back(bytes_.size());
  std::string c = command.substr(0, 0x7FFF), t = text.substr(0, 0x7FFF);
  size_t header = bytes_.size();
  // The header is 52 zeroed bytes, filled in place. The pointer h holds only until bytes_ grows
  // again, so every header field and reference must be written before the two strings are
  // appended.
  bytes_.resize(header + 52, 0);
  uint8_t* h = bytes_.data() + header;
  h[0] = 5;
  h[5] = static_cast<uint8_t>(number >> 24);
  h[6] = static_cast<uint8_t>(number >> 16);
  h[7] = static_cast<uint8_t>(number >> 8);
  h[8] = static_cast<uint8_t>(number);
  // Reference k takes four bytes at 12 + 4k, an offset counted from the end of the header and then
  // a length. Reference 9 fills bytes 48 to 51, the last of the header. Since command and text are
  // clipped to 32767 bytes, both values fit 16 bits.
  auto ref = [&](int k, size_t offset, size_t length) {
    h[12 + 4 * k] = static_cast<uint8_t>(offset >> 8);
    h[13 + 4 * k] = static_cast<uint8_t>(offset);
    h[14 + 4 * k] = static_cast<uint8_t>(length >> 8);
    h[15 + 4 * k] = static_cast<uint8_t>(length);
  };
  ref(2, 0, c.size());
  ref(9, c.size(), t.size());
  str(c);
  str(t);
}

bool AdmReplyWriter::table(const std::string& title, const std::vector<AdmColumn>& columns,
                           const std::vector<std::vector<AdmCell>>& rows) {
  if (columns.empty() || columns.size() > 0xFFFF || title.size() > 0xFFFF) return false;
  // Rows are written without a separator, so a row with a missing or extra cell would shift every
  // cell after it.
  for (const auto& row : rows) {
    if (row.size() != columns.size()) return false;
    for (const AdmCell& c : row)
      if (c.text.size() > 0xFFFF) return false;
  }
  starts_.push_back(bytes_.size());
  bytes_.push_back(2);
  u16(static_cast<uint32_t>(columns.size()));
  u16(static_cast<uint32_t>(title.size()));
  str(title);
  for (const AdmColumn& c : columns) {
    if (c.heading.size() > 0xFFFF) return false;
    u16(c.width);
    bytes_.push_back(c.alignment);
    u16(static_cast<uint32_t>(c.heading.size()));
    str(c.heading);
  }
  // An item is six bytes (type, two zeros, places, 16-bit length) and then its data.
  auto item = [&](uint8_t type, const std::string& data, uint8_t places) {
    bytes_.insert(bytes_.end(), {type, 0, 0, places});
    u16(static_cast<uint32_t>(data.size()));
    str(data);
  };
  for (const auto& row : rows) {
    for (const AdmCell& c : row) {
      switch (c.type) {
        case 2:
        case 3: {
          // Signed and unsigned numbers share four big-endian bytes and differ only in the type
          // byte: 258 becomes 00 00 01 02.
          std::string n = {static_cast<char>(c.number >> 24), static_cast<char>(c.number >> 16),
                           static_cast<char>(c.number >> 8), static_cast<char>(c.number)};
          item(c.type, n, 0);
          break;
        }
        case 10:
        case 11:
        case 12:
          // The length is given explicitly because a date may hold zero bytes.
          item(c.type, std::string(reinterpret_cast<const char*>(c.date), 7), 0);
          break;
        case 0xFD:
          item(c.type, "", 0);
          break;
        default:
          item(c.type, c.text, c.places);
          break;
      }
    }
  }
  // No row count is written; this empty item marks the end of the rows, also for a table without
  // any.
  item(0xFF, "", 0);
  return true;
}

void AdmReplyWriter::end(uint16_t rc, uint32_t number) {
  starts_.push_back(bytes_.size());
  bytes_.push_back(0xFF);
  u16(rc);
  u32(number);
}

std::vector<std::vector<uint8_t>> AdmReplyWriter::verbs(uint32_t chunk) const {
  std::vector<std::pair<size_t, size_t>> pieces;  // offset, length
  if (chunk == 0) {
    for (size_t i = 0; i < starts_.size(); ++i) {
      // A record runs to the start of the next one, the last to the end of the stream. One of
      // 70000 bytes gives pieces of 65531 and 4469.
      size_t from = starts_[i], to = i + 1 < starts_.size() ? starts_[i + 1] : bytes_.size();
      for (size_t at = from; at < to; at += kMaxPayload) pieces.push_back({at, std::min<size_t>(kMaxPayload, to - at)});
    }
  } else {
    // Here record starts are ignored, so a verb may hold several records or part of one. Larger
    // chunks are lowered to the payload limit.
    size_t step = std::min<size_t>(chunk, kMaxPayload);
    for (size_t at = 0; at < bytes_.size(); at += step) pieces.push_back({at, std::min(step, bytes_.size() - at)});
  }
  std::vector<std::vector<uint8_t>> out;
  for (const auto& [at, n] : pieces) {
    // The length includes the header: a 7-byte end record gives 00 0B F1 A5.
    std::vector<uint8_t> v = {static_cast<uint8_t>((n + 4) >> 8), static_cast<uint8_t>(n + 4), 0xF1, 0xA5};
    v.insert(v.end(), bytes_.begin() + static_cast<long>(at), bytes_.begin() + static_cast<long>(at + n));
    out.push_back(std::move(v));
  }
  return out;
}

std::string admMessageText(int number, char severity, const std::string& text) {
  char id[16];
  // The modulo keeps the number to four digits, so 12345 prints as 2345 and 42 as 0042.
  std::snprintf(id, sizeof id, "QNE%04d%c ", number % 10000, severity);
  return id + text;
}

}  // namespace vserver
