// Test support: building the agent's verbs byte by byte from their layout
// tables (fixed fields at their offsets, references into a data area that
// starts where the table says), so that packers are compared with bytes
// written from the tables and unpackers are fed replies no packer of ours
// made.
#pragma once

#include <cstdint>
#include <string>

namespace ic_test {

using Bytes = std::string;

class VerbBytes {
 public:
  VerbBytes(uint32_t type, uint32_t fixedLength, uint32_t dataStart)
      : type_(type), fixed_(fixedLength, '\0'), dataStart_(dataStart) {}

  VerbBytes& u8(uint32_t at, uint8_t v) {
    fixed_[at] = static_cast<char>(v);
    return *this;
  }
  VerbBytes& u16(uint32_t at, uint16_t v) {
    fixed_[at] = static_cast<char>(v >> 8);
    fixed_[at + 1] = static_cast<char>(v & 0xFF);
    return *this;
  }
  VerbBytes& u32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) fixed_[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return *this;
  }
  VerbBytes& raw(uint32_t at, const Bytes& bytes) {
    fixed_.replace(at, bytes.size(), bytes);
    return *this;
  }
  // A reference written as given, whatever the data area holds.
  VerbBytes& ref(uint32_t at, uint16_t offset, uint16_t length) {
    u16(at, offset);
    return u16(at + 2, length);
  }
  // Appends the bytes and points the reference at them.
  VerbBytes& bytes(uint32_t at, const Bytes& data) {
    ref(at, static_cast<uint16_t>(data_.size()), static_cast<uint16_t>(data.size()));
    data_ += data;
    return *this;
  }
  // ASCII text as UCS-2 big-endian.
  VerbBytes& ucs(uint32_t at, const std::string& text) { return bytes(at, ucs2(text)); }

  static Bytes ucs2(const std::string& text) {
    Bytes out;
    for (char c : text) {
      out += '\0';
      out += c;
    }
    return out;
  }

  // The whole verb: header, fixed part, data area from dataStart; the total
  // counts the fixed length and the data.
  Bytes str() const {
    uint32_t total = static_cast<uint32_t>(fixed_.size() + data_.size());
    Bytes verb = fixed_;
    verb.resize(total, '\0');
    verb.replace(dataStart_, data_.size(), data_);
    verb[0] = 0;
    verb[1] = 0;
    verb[2] = 8;
    verb[3] = static_cast<char>(0xA5);
    for (int i = 0; i < 4; ++i) verb[4 + i] = static_cast<char>((type_ >> (24 - 8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i) verb[8 + i] = static_cast<char>((total >> (24 - 8 * i)) & 0xFF);
    return verb;
  }

 private:
  uint32_t type_;
  Bytes fixed_;
  uint32_t dataStart_;
  Bytes data_;
};

// The hexadecimal form of bytes, for failure messages.
inline std::string hexOf(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

}  // namespace ic_test
