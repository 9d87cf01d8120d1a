#include "libraries/xmlhelper/base64.h"

#include <cstring>
#include <vector>

#include "libraries/xmlhelper/xmlhelper_constants.h"

const char* const _cpBase64Encoding = xmlhelper::kBase64Alphabet;

namespace {

constexpr int kPad = 64;
constexpr int kNotInAlphabet = -1;

int CharValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPad;
  return kNotInAlphabet;
}

long GroupsOf(long n, long size) { return (n + size - 1) / size; }

// The room the encoder asks for: the input length, and four characters per
// group plus five, the margin its callers have always been held to.
long EncodeRoom(int len) {
  if (len == 0) return 1;
  long need = GroupsOf(len, 3) * 4 + 5;
  return need > len ? need : len;
}

long DecodeRoom(int len) {
  long need = GroupsOf(len, 4) * 3 + 1;
  return need > len ? need : len;
}

}  // namespace

int Base64Encode(const char* in, int len, char* out, int& capacity) {
  if (len < 0 || out == nullptr || (len > 0 && in == nullptr)) return -1;
  // Checked before anything is written, so no byte ever lands at or past the
  // capacity, not even for a first group in a buffer of fewer than five bytes.
  if (len > capacity || EncodeRoom(len) > capacity) return -1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  int o = 0;
  for (int i = 0; i < len; i += 3) {
    unsigned b0 = bytes[i];
    unsigned b1 = i + 1 < len ? bytes[i + 1] : 0;
    unsigned b2 = i + 2 < len ? bytes[i + 2] : 0;
    out[o++] = _cpBase64Encoding[b0 >> 2];
    out[o++] = _cpBase64Encoding[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[o++] = i + 1 < len ? _cpBase64Encoding[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    out[o++] = i + 2 < len ? _cpBase64Encoding[b2 & 0x3F] : '=';
  }
  out[o] = '\0';
  capacity = o;
  return 0;
}

int Base64Decode(const char* in, int len, char* out, int& capacity) {
  if (len < 0 || out == nullptr || (len > 0 && in == nullptr)) return -1;
  if (len > capacity || DecodeRoom(len) > capacity) return -1;
  int o = 0;
  int values[4];
  int have = 0;
  // A group yields one byte fewer than it has characters before its first
  // pad: the pad count, never the value of the bytes, decides the length.
  auto flush = [&](int dataChars) {
    for (int k = have; k < 4; ++k) values[k] = 0;
    for (int k = 0; k < 4; ++k)
      if (values[k] == kPad) values[k] = 0;
    unsigned char b[3] = {
        static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4)),
        static_cast<unsigned char>((values[1] << 4) | (values[2] >> 2)),
        static_cast<unsigned char>((values[2] << 6) | values[3])};
    for (int k = 0; k < dataChars - 1 && k < 3; ++k) out[o++] = static_cast<char>(b[k]);
    have = 0;
  };
  int dataChars = 0;
  bool padded = false;
  for (int i = 0; i < len; ++i) {
    int v = CharValue(static_cast<unsigned char>(in[i]));
    if (v == kNotInAlphabet) continue;
    if (v == kPad) padded = true;
    else if (!padded) ++dataChars;
    values[have++] = v;
    if (have == 4) {
      flush(dataChars);
      dataChars = 0;
      padded = false;
    }
  }
  if (have > 0) flush(dataChars);
  out[o] = '\0';
  capacity = o;
  return 0;
}

bool ConvertStringToBase64(std::string& text) {
  std::string encoded;
  if (!ConvertBinaryToBase64(text.data(), static_cast<int>(text.size()), encoded)) return false;
  text = std::move(encoded);
  return true;
}

bool ConvertBinaryToBase64(const char* bytes, int len, std::string& result) {
  if (len < 0) return false;
  std::vector<char> buffer(static_cast<std::size_t>(len) * 10 + 1, '\0');
  int capacity = static_cast<int>(buffer.size());
  if (Base64Encode(bytes, len, buffer.data(), capacity) != 0) return false;
  result.assign(buffer.data(), static_cast<std::size_t>(capacity));
  return true;
}

bool ConvertBase64ToString(std::string& text) {
  int len = static_cast<int>(text.size());
  std::vector<char> buffer(static_cast<std::size_t>(DecodeRoom(len)), '\0');
  int capacity = static_cast<int>(buffer.size());
  if (Base64Decode(text.data(), len, buffer.data(), capacity) != 0) return false;
  text.assign(buffer.data(), std::strlen(buffer.data()));
  return true;
}

bool ConvertBase64ToBinary(std::string text, char* buffer, int& len) {
  if (buffer == nullptr || len < 0) return false;
  std::memset(buffer, 0, static_cast<std::size_t>(len));
  int capacity = len;
  if (Base64Decode(text.data(), static_cast<int>(text.size()), buffer, capacity) != 0) return false;
  len = capacity;
  return true;
}
