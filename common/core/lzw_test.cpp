/*
 * Checks the LZW writer and reader against small models that work out the expected bytes on their
 * own. Test data is generated from fixed seeds or packed by hand, then goes through drive(), which
 * feeds pieces and collects full output buffers until the coder returns something other than 0.
 * Writer output is compared with modelCodes() followed by modelStream(); reader output is compared
 * with the original data or, for damaged streams, with modelExpand(). The calling order matters
 * throughout: the same input is passed again after CM_OUTPUT_FULL, new input follows
 * CM_NEED_INPUT, and a null pointer with length 0 marks the end.
 */
#include "common/core/lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/messages/trace_classes.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The C++ standard fixes the output sequence of std::mt19937, so a seed gives the same bytes on
// every platform and a failing case can be repeated. Only the low eight bits of each draw are
// kept.
Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Repeated words give the coder strings to find again, unlike randomBytes(), which makes new table
// entries quickly.
Bytes textLike(size_t n, uint32_t seed) {
  static const char* const words[] = {"the ",    "backup ", "archive ", "of ",     "file ",
                                      "space ",  "node ",   "server ",  "restore ", "object\n",
                                      "policy ", "a ",      "version ", "data, ",   "client "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % (sizeof words / sizeof words[0])];
    b.insert(b.end(), w, w + strlen(w));
  }
  // The loop may overshoot by part of a word; cutting here gives exactly n bytes, so the last word
  // can be incomplete.
  b.resize(n);
  return b;
}

// ---------------------------------------------------------------------------
// A model of the stream, written from the format's rules and independent of
// the writer: LZW over a std::map, and a packer that lays codes into groups.

struct ModelCode {
  uint32_t value;
  uint32_t width;
  // Closes the current group after this code, even if it is not full. It is set where the width
  // grows and also on a clear code, including a clear that leaves the width as it was.
  bool widthChangesAfter;
};

// Produces the codes with the width each is written in. "AAA" gives 0x41, which makes entry 257
// for "AA", and then 257 itself.
std::vector<ModelCode> modelCodes(const Bytes& in, uint32_t maxBits) {
  std::vector<ModelCode> codes;
  // The first byte is read unconditionally below, so empty input has to leave here.
  if (in.empty()) return codes;
  const int32_t limit = 1 << maxBits;
  uint32_t width = 9;
  int32_t maxCode = 511;
  // 256 is the clear code, so the first string entry is 257.
  int32_t freeEnt = 257;
  std::map<std::pair<int32_t, int>, int32_t> table;
  auto emit = [&](int32_t code) {
    // Tested before the entry for this code is added. The 256th code after a start or a clear sees
    // freeEnt at 512, above 511, and is therefore the last one in nine bits.
    bool change = freeEnt > maxCode || code == 256;
    codes.push_back({static_cast<uint32_t>(code), width, change});
    if (code == 256) {
      width = 9;
      maxCode = 511;
    } else if (change) {
      width++;
      // At full width the bound is limit rather than limit - 1. freeEnt stops at limit, so it
      // cannot exceed the bound and the width stays put. With maxBits 9 the step from 9 to 10
      // still happens, because 512 is above 511, and the clear code that follows is written in ten
      // bits.
      maxCode = width == maxBits ? limit : (1 << width) - 1;
    }
  };
  int32_t prefix = in[0];
  for (size_t i = 1; i < in.size(); i++) {
    int c = in[i];
    auto it = table.find({prefix, c});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    emit(prefix);
    const std::pair<int32_t, int> key{prefix, c};
    // The byte that broke the match starts the next string, also when the table is cleared below,
    // so no input byte is lost across a clear.
    prefix = c;
    if (freeEnt < limit) {
      table[key] = freeEnt++;
    } else {
      // The string that found the table full gets no entry. freeEnt is reset before the clear is
      // emitted, but emit() still uses the old width for the clear itself and goes back to nine
      // bits only afterwards.
      table.clear();
      freeEnt = 257;
      emit(256);
    }
  }
  // The last string is still held when the input ends, so non-empty input yields at least one
  // code.
  emit(prefix);
  return codes;
}

// Packs codes as the format says: eight codes of n bits to a group of n
// bytes, the group written whole at every width change, the last one cut to
// its used bytes. The group buffer keeps whatever it held, so the unused tail
// of a partial group repeats older bytes. cutClear writes only the first two
// bytes of a clear group (the version-1 form).
Bytes modelStream(const std::vector<ModelCode>& codes, uint32_t maxBits, unsigned char flags,
                  bool cutClear = false) {
  Bytes out = {0xF1, 0xD9, static_cast<unsigned char>(flags | maxBits)};
  // Sixteen bytes hold eight codes of the widest supported width, 16 bits.
  unsigned char group[16] = {};
  uint32_t bit = 0;
  for (const ModelCode& c : codes) {
    // Codes go in with the low bit first. 0x41 and 0x42 in nine bits make 0x8441, stored as 41 84
    // 00.
    for (uint32_t j = 0; j < c.width; j++) {
      uint32_t k = bit + j;
      if ((c.value >> j) & 1)
        group[k / 8] |= static_cast<unsigned char>(1u << (k % 8));
      else
        group[k / 8] &= static_cast<unsigned char>(~(1u << (k % 8)));
    }
    uint32_t end = bit + c.width;
    // Clears only the rest of the byte in which the code ends; later bytes keep their old content.
    // The test on end % 8 also keeps the index inside the buffer when a 16-bit group ends at bit
    // 128.
    if (end % 8) group[end / 8] &= static_cast<unsigned char>((1u << (end % 8)) - 1);
    bit = end;
    if (bit == 8 * c.width) {
      out.insert(out.end(), group, group + c.width);
      bit = 0;
    }
    // A group that has just filled was written above and left bit at 0, so a width change on a
    // group boundary does not write it twice.
    if (c.widthChangesAfter && bit > 0) {
      uint32_t n = (cutClear && c.value == 256) ? 2 : c.width;
      out.insert(out.end(), group, group + n);
      bit = 0;
    }
  }
  // Rounds up to whole bytes: two 9-bit codes are 18 bits and take three bytes. With no bits
  // pending nothing is added.
  out.insert(out.end(), group, group + (bit + 7) / 8);
  return out;
}

Bytes modelV2(const Bytes& in, uint32_t maxBits) {
  // Empty input has no header either, as the writer finishes without output.
  if (in.empty()) return {};
  return modelStream(modelCodes(in, maxBits), maxBits, 0xC0);
}

// ---------------------------------------------------------------------------
// Drivers that follow the calling protocol. Every input piece and output
// buffer is a heap block of exactly its length, so that the sanitizers catch
// any access beyond it.

struct CompressDeleter {
  void operator()(cmCompress_t* h) const { cmDeleteCompression(h); }
};
struct ExpandDeleter {
  void operator()(cmExpand_t* h) const { cmDeleteExpansion(h); }
};
using Compressor = std::unique_ptr<cmCompress_t, CompressDeleter>;
using Expander = std::unique_ptr<cmExpand_t, ExpandDeleter>;

Compressor newCompressor(uint16_t maxBits) {
  Compressor h(cmNewCompression());
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(h->init(h.get(), maxBits), 0);
  return h;
}

Expander newExpander(uint16_t maxBits) {
  Expander h(cmNewExpansion());
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(h->init(h.get(), maxBits), 0);
  return h;
}

// Hands out the input in pieces, each in its own heap block. It keeps a reference to the data,
// which must outlive it.
class Pieces {
 public:
  // A piece size of 0 means the whole data in one piece.
  Pieces(const Bytes& data, size_t pieceSize) : data_(data), size_(pieceSize ? pieceSize : data.size()) {}
  // Advances to the next piece; false (and null, 0) once the data is used up.
  bool next() {
    size_t n = std::min(size_, data_.size() - pos_);
    // The previous block is freed here, so a coder that still read from an earlier piece after
    // asking for more input would be caught by the sanitizers. With the data used up the pointer
    // becomes null, which together with length 0 is the end mark.
    piece_.reset(n ? new unsigned char[n] : nullptr);
    if (n) memcpy(piece_.get(), data_.data() + pos_, n);
    pos_ += n;
    len_ = static_cast<uint32_t>(n);
    return n > 0;
  }
  const unsigned char* ptr() const { return piece_.get(); }
  uint32_t len() const { return len_; }

 private:
  const Bytes& data_;
  size_t size_;
  size_t pos_ = 0;
  std::unique_ptr<unsigned char[]> piece_;
  uint32_t len_ = 0;
};

struct Outcome {
  int rc = 0;
  Bytes data;
};

// Runs a whole stream through the writer or the reader; rc is 121 when it
// ended normally, else the first other result.
template <typename Handle, typename Op>
Outcome drive(Handle* h, Op op, const Bytes& in, size_t pieceSize, uint32_t outSize) {
  Outcome r;
  Pieces pieces(in, pieceSize);
  pieces.next();
  std::unique_ptr<unsigned char[]> out(new unsigned char[outSize]);
  // The cap on calls turns a coder that makes no progress into a test failure instead of a hang.
  for (size_t calls = 0; calls < 50'000'000; calls++) {
    // Reset before each call to a value no count should have, so a call that leaves act unset
    // shows up in the checks below.
    uint32_t act = 0xDEAD;
    int32_t status = 0;
    int rc = op(h, pieces.ptr(), pieces.len(), out.get(), outSize, &act, &status);
    if (rc != 0) {
      // Bytes in a buffer that was not yet handed over are dropped on an error, so the data of a
      // failed run may end earlier than the coder got.
      r.rc = rc;
      if (rc == core::kCmRcNoMoreData) {
        EXPECT_EQ(status, CM_FINISHED);
        EXPECT_EQ(act, 0u);
      }
      return r;
    }
    EXPECT_LE(act, outSize);
    if (status == CM_OUTPUT_FULL) {
      // act counts from the start of the buffer, across calls that asked for input in between.
      // Collecting at hand-over only is therefore enough, and adding bytes at CM_NEED_INPUT as
      // well would duplicate them.
      r.data.insert(r.data.end(), out.get(), out.get() + act);
      // The fresh block makes a late write to the old buffer visible to the sanitizers. The input
      // piece stays the same, because the coder has not finished with it.
      out.reset(new unsigned char[outSize]);
    } else if (status == CM_NEED_INPUT) {
      pieces.next();  // the same output buffer is filled on
    } else {
      ADD_FAILURE() << "unexpected status " << status;
      r.rc = -1;
      return r;
    }
  }
  ADD_FAILURE() << "no end";
  r.rc = -1;
  return r;
}

// The defaults give the whole input in one piece at 12 bits; a piece of 0 is resolved in Pieces.
Outcome compress(const Bytes& in, uint16_t maxBits = 12, size_t piece = 0, uint32_t outSize = 65536) {
  Compressor h = newCompressor(maxBits);
  return drive(h.get(), cmCompressData, in, piece, outSize);
}

// The default of 16 bits accepts the narrower streams too, since the reader takes the actual width
// from the header.
Outcome expand(const Bytes& stream, uint16_t maxBits = 16, size_t piece = 0, uint32_t outSize = 65536) {
  Expander h = newExpander(maxBits);
  return drive(h.get(), cmExpandData, stream, piece, outSize);
}

// The same on a handle kept across streams.
Outcome expandOn(cmExpand_t* h, const Bytes& stream, uint16_t maxBits, size_t piece, uint32_t outSize) {
  // Starts the handle afresh, also after a stream that ended with an error, so loops over many
  // streams need not allocate a handle for each.
  EXPECT_EQ(h->init(h, maxBits), 0);
  return drive(h, cmExpandData, stream, piece, outSize);
}

std::string hex(const Bytes& b) {
  std::string s;
  // Two digits, a space and the terminator fill the four bytes exactly.
  char t[4];
  for (unsigned char c : b) {
    snprintf(t, sizeof t, "%02X ", c);
    s += t;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Writer: golden streams.

TEST(LzwCompress, OneByteGivesHeaderOneCodeAndTheEndSequence) {
  Compressor h = newCompressor(12);
  unsigned char out[64];
  uint32_t act = 0;
  int32_t status = 0;
  const unsigned char a = 'A';
  ASSERT_EQ(cmCompressData(h.get(), &a, 1, out, sizeof out, &act, &status), 0);
  EXPECT_EQ(status, CM_NEED_INPUT);
  // Only the header is out. 'A' is held as the start of a longer string until the null call marks
  // the end.
  EXPECT_EQ(act, 3u);
  ASSERT_EQ(cmCompressData(h.get(), nullptr, 0, out, sizeof out, &act, &status), 0);
  EXPECT_EQ(status, CM_OUTPUT_FULL);
  ASSERT_EQ(act, 5u);
  // The third byte is 0xC0 with the width 12 in its low bits, 0xCC. 'A' in nine bits then takes
  // two bytes, 41 00.
  EXPECT_EQ(hex(Bytes(out, out + 5)), "F1 D9 CC 41 00 ");
  EXPECT_EQ(cmCompressData(h.get(), nullptr, 0, out, sizeof out, &act, &status), 121);
  EXPECT_EQ(status, CM_FINISHED);
  EXPECT_EQ(act, 0u);
}

TEST(LzwCompress, ShortInputsGiveTheirGoldenStreams) {
  struct Case {
    const char* in;
    const char* stream;
  };
  const Case cases[] = {
      {"A", "F1 D9 CC 41 00 "},
      {"AB", "F1 D9 CC 41 84 00 "},
      {"AAA", "F1 D9 CC 41 02 02 "},  // 'A', then code 257 ("AA")
  };
  for (const Case& c : cases) {
    Outcome r = compress(bytesOf(c.in));
    EXPECT_EQ(r.rc, 121) << c.in;
    EXPECT_EQ(hex(r.data), c.stream) << c.in;
  }
}

TEST(LzwCompress, EmptyInputFinishesAtOnceWithoutOutput) {
  Compressor h = newCompressor(12);
  unsigned char out[16];
  memset(out, 0x5A, sizeof out);
  // act and out start with odd values so that the checks tell a real 0 and an untouched buffer
  // from leftovers.
  uint32_t act = 7;
  int32_t status = 0;
  EXPECT_EQ(cmCompressData(h.get(), nullptr, 0, out, sizeof out, &act, &status), 121);
  EXPECT_EQ(status, CM_FINISHED);
  EXPECT_EQ(act, 0u);
  EXPECT_EQ(out[0], 0x5A);
}

TEST(LzwCompress, FillingTheTableClearsItInAGroupOfItsOwn) {
  const Bytes in = randomBytes(20000, 1);
  Outcome r = compress(in);
  ASSERT_EQ(r.rc, 121);
  const Bytes& s = r.data;
  // 256, 512, 1024 and 2048 codes of 9 to 12 bits after the 3 header bytes.
  const size_t clearGroup = 3 + 256 * 9 / 8 + 512 * 10 / 8 + 1024 * 11 / 8 + 2048 * 12 / 8;
  ASSERT_EQ(clearGroup, 5411u);
  ASSERT_GT(s.size(), clearGroup + 14);
  EXPECT_EQ(s[5411], 0x00);
  EXPECT_EQ(s[5412], 0x01);  // 0x100 in the first 12 bits, the rest of the byte cleared
  // The rest of the 12-byte group is what the group buffer held.
  EXPECT_EQ(Bytes(s.begin() + 5413, s.begin() + 5423), Bytes(s.begin() + 5401, s.begin() + 5411));
  // 9-bit codes again from byte 5423: the stream matches the model throughout.
  EXPECT_EQ(s, modelV2(in, 12));
}

TEST(LzwCompress, StreamsMatchTheModelAtEveryWidth) {
  // The zeros exercise codes that are used straight after they are made. Their strings grow by one
  // byte each, so 5000 bytes need only about 100 codes and stay in nine bits, while the random
  // data makes entries fast enough to fill the table.
  const Bytes inputs[] = {textLike(30000, 2), randomBytes(12000, 3), Bytes(5000, 0)};
  for (uint16_t bits : {9, 10, 11, 12}) {
    for (const Bytes& in : inputs) {
      Outcome r = compress(in, bits);
      ASSERT_EQ(r.rc, 121);
      EXPECT_EQ(r.data, modelV2(in, bits)) << bits << " bits, " << in.size() << " bytes";
      EXPECT_EQ(r.data[2], 0xC0 | bits);
    }
  }
}

// Out-of-range requests are not an error: init still returns 0 and the stream comes out in the
// nearest width, which the header in the model's bytes checks as well.
TEST(LzwCompress, WidthIsClampedToNineToTwelve) {
  const Bytes in = textLike(9000, 4);
  struct Case {
    uint16_t asked;
    uint32_t used;
  };
  for (Case c : {Case{0, 9}, Case{8, 9}, Case{9, 9}, Case{13, 12}, Case{16, 12}}) {
    Outcome r = compress(in, c.asked);
    ASSERT_EQ(r.rc, 121);
    EXPECT_EQ(r.data, modelV2(in, c.used)) << c.asked;
  }
}

TEST(LzwCompress, SameBytesForAnyInputSplitAndOutputSize) {
  const Bytes inputs[] = {textLike(20000, 5), randomBytes(20000, 6), Bytes(3000, 0), bytesOf("xy")};
  const size_t pieces[] = {1, 7, 4096, 0};
  // 12 is the smallest buffer used, just enough for one 12-byte group. The sizes around 24 lie on
  // both sides of the room needed for two.
  const uint32_t outs[] = {12, 13, 20, 23, 24, 25, 4096};
  for (const Bytes& in : inputs) {
    const Bytes golden = modelV2(in, 12);
    for (size_t piece : pieces)
      for (uint32_t out : outs) {
        Outcome r = compress(in, 12, piece, out);
        ASSERT_EQ(r.rc, 121) << piece << "/" << out;
        ASSERT_EQ(r.data, golden) << in.size() << " bytes, piece " << piece << ", out " << out;
      }
  }
}

// The bytes the writer copies out after the header, in order, as the model
// packs them: each full group, each group written whole at a width change,
// and the cut last group.
std::vector<uint32_t> modelCopies(const std::vector<ModelCode>& codes) {
  std::vector<uint32_t> copies;
  uint32_t bit = 0;
  for (const ModelCode& c : codes) {
    bit += c.width;
    // Must cut groups under the same conditions as modelStream(), or the expected hand-overs no
    // longer describe the expected stream.
    if (bit == 8 * c.width || (c.widthChangesAfter && bit > 0)) {
      copies.push_back(c.width);
      bit = 0;
    }
  }
  if (bit > 0) copies.push_back((bit + 7) / 8);
  return copies;
}

// What each output buffer holds when it is handed over: a copy goes in only
// while the room left exceeds it, else it waits and opens the next buffer.
std::vector<uint32_t> modelHandOvers(const std::vector<uint32_t>& copies, uint32_t outSize) {
  std::vector<uint32_t> fills;
  // The three header bytes are already in the first buffer.
  uint32_t fill = 3;
  for (uint32_t c : copies) {
    // The comparison is strict. With 12 bytes of output the header leaves 9, which does not exceed
    // a 9-byte group, so the first buffer is handed over with 3 bytes. With 13 it leaves 10, and
    // the buffer goes out with 12.
    if (outSize - fill > c) {
      fill += c;
    } else {
      fills.push_back(fill);
      fill = c;
    }
  }
  // The buffer in use at the end is handed over too, however little it holds.
  fills.push_back(fill);
  return fills;
}

TEST(LzwCompress, EachOutputBufferIsHandedOverWithTheGroupsThatFitWithRoomToSpare) {
  const Bytes inputs[] = {textLike(20000, 23), randomBytes(20000, 24), Bytes(3000, 0)};
  for (const Bytes& in : inputs) {
    const std::vector<uint32_t> copies = modelCopies(modelCodes(in, 12));
    for (uint32_t outSize : {12u, 13u, 20u, 23u, 24u, 25u, 100u, 4096u}) {
      Compressor h = newCompressor(12);
      std::vector<uint32_t> fills;
      std::unique_ptr<unsigned char[]> out(new unsigned char[outSize]);
      bool ended = false;
      for (int calls = 0; calls < 100000; calls++) {
        uint32_t act = 0;
        int32_t status = 0;
        // The whole input is passed again after each full buffer until the writer asks for more;
        // from then on null and 0 mark the end.
        int rc = cmCompressData(h.get(), ended ? nullptr : in.data(), ended ? 0 : static_cast<uint32_t>(in.size()),
                                out.get(), outSize, &act, &status);
        if (rc == core::kCmRcNoMoreData) break;
        ASSERT_EQ(rc, 0);
        if (status == CM_OUTPUT_FULL) fills.push_back(act);
        if (status == CM_NEED_INPUT) ended = true;
      }
      EXPECT_EQ(fills, modelHandOvers(copies, outSize)) << in.size() << " bytes, out " << outSize;
    }
  }
}

TEST(LzwCompress, RefusesASmallOrMissingOutputBufferWithoutWriting) {
  Compressor h = newCompressor(12);
  unsigned char out[CM_LZW_MAX_CMP_BITS - 1];
  memset(out, 0x5A, sizeof out);
  uint32_t act = 7;
  int32_t status = 9;
  const unsigned char in[] = "abcabcabc";
  EXPECT_EQ(cmCompressData(h.get(), in, 9, out, sizeof out, &act, &status), 109);
  EXPECT_EQ(cmCompressData(h.get(), in, 9, nullptr, 64, &act, &status), 109);
  // Neither refused call may touch the status, so it still has the value set above.
  EXPECT_EQ(status, 9);
  for (unsigned char c : out) EXPECT_EQ(c, 0x5A);
  // The handle is untouched: a proper buffer starts the stream.
  unsigned char big[64];
  EXPECT_EQ(cmCompressData(h.get(), in, 9, big, sizeof big, &act, &status), 0);
  EXPECT_EQ(status, CM_NEED_INPUT);
  // The nine bytes make five codes and leave a sixth string held. That is fewer than the eight
  // codes of a group, so only the header has been copied out.
  EXPECT_EQ(act, 3u);
}

TEST(LzwCompress, UninitialisedOrEndedHandleAnswersInvalidState) {
  Compressor h(cmNewCompression());
  ASSERT_NE(h, nullptr);
  unsigned char out[64];
  uint32_t act = 0;
  int32_t status = 0;
  const unsigned char in[] = "abc";
  EXPECT_EQ(cmCompressData(h.get(), in, 3, out, sizeof out, &act, &status), 114);
  ASSERT_EQ(cmInitCompress(h.get(), 12), 0);
  cmEndCompress(h.get());
  EXPECT_EQ(cmCompressData(h.get(), in, 3, out, sizeof out, &act, &status), 114);
}

// Goes from 9 to 12 and back to 10 bits on one handle, so that both a larger table and leftovers
// of a wider stream are covered.
TEST(LzwCompress, HandleStartsAFreshStreamAfterInitAndGrowsItsTables) {
  Compressor h = newCompressor(9);
  const Bytes in = randomBytes(20000, 7);
  Outcome first = drive(h.get(), cmCompressData, in, 0, 4096);
  EXPECT_EQ(first.data, modelV2(in, 9));
  // A wider stream needs the larger hash table.
  ASSERT_EQ(h->init(h.get(), 12), 0);
  Outcome second = drive(h.get(), cmCompressData, in, 333, 4096);
  EXPECT_EQ(second.data, modelV2(in, 12));
  ASSERT_EQ(h->init(h.get(), 10), 0);
  Outcome third = drive(h.get(), cmCompressData, in, 0, 4096);
  EXPECT_EQ(third.data, modelV2(in, 10));
}

// ---------------------------------------------------------------------------
// Reader.

TEST(LzwExpand, RoundTripsForEveryInputKindSplitAndOutputSize) {
  struct Input {
    const char* name;
    Bytes data;
  };
  const Input inputs[] = {
      {"text", textLike(25000, 8)},  {"random", randomBytes(6000, 9)}, {"zeros", Bytes(20000, 0)},
      {"table-filling", randomBytes(40000, 10)}, {"one byte", bytesOf("Q")},
  };
  const size_t pieces[] = {1, 2, 3, 4, 13, 4096, 0};
  // Buffers of one or two bytes make the reader stop in the middle of a string and resume it on
  // the next call.
  const uint32_t outs[] = {1, 2, 12, 4096, 1 << 20};
  for (const Input& in : inputs) {
    const Bytes stream = compress(in.data, 12, 4096, 64).data;
    for (size_t piece : pieces)
      for (uint32_t out : outs) {
        Outcome r = expand(stream, 16, piece, out);
        ASSERT_EQ(r.rc, 121) << in.name << " piece " << piece << " out " << out;
        ASSERT_EQ(r.data, in.data) << in.name << " piece " << piece << " out " << out;
      }
  }
}

// Unlike the writer, which copies whole groups and may leave room, the reader splits a string
// across buffers and fills them to the last byte.
TEST(LzwExpand, EveryOutputBufferButTheLastIsHandedOverFull) {
  const Bytes inputs[] = {textLike(25000, 25), randomBytes(9000, 26), Bytes(20000, 0)};
  for (const Bytes& in : inputs) {
    const Bytes stream = compress(in).data;
    for (uint32_t outSize : {1u, 7u, 100u, 4096u}) {
      Expander h = newExpander(16);
      std::unique_ptr<unsigned char[]> out(new unsigned char[outSize]);
      std::vector<uint32_t> fills;
      size_t pos = 0;
      for (int calls = 0; calls < 1000000; calls++) {
        const uint32_t len = static_cast<uint32_t>(std::min<size_t>(333, stream.size() - pos));
        uint32_t act = 0;
        int32_t status = 0;
        int rc = cmExpandData(h.get(), len ? stream.data() + pos : nullptr, len, out.get(), outSize, &act, &status);
        if (rc == core::kCmRcNoMoreData) break;
        ASSERT_EQ(rc, 0);
        if (status == CM_OUTPUT_FULL) fills.push_back(act);
        // The position moves only when input is asked for. After a full buffer the same bytes are
        // passed again at the same address.
        if (status == CM_NEED_INPUT) pos += len;
      }
      ASSERT_FALSE(fills.empty());
      size_t total = 0;
      for (size_t i = 0; i < fills.size(); i++) {
        total += fills[i];
        if (i + 1 < fills.size()) {
          ASSERT_EQ(fills[i], outSize) << in.size() << " bytes, out " << outSize << ", call " << i;
        }
      }
      EXPECT_EQ(total, in.size()) << outSize;
    }
  }
}

TEST(LzwExpand, ReadsNineToTwelveBitStreamsAtLargerConfiguredWidths) {
  const Bytes in = randomBytes(30000, 11);
  for (uint16_t bits : {9, 10, 11, 12})
    for (uint16_t configured : {bits, uint16_t{12}, uint16_t{16}}) {
      if (configured < bits) continue;
      Outcome r = expand(compress(in, bits).data, configured, 977, 3000);
      EXPECT_EQ(r.rc, 121) << bits << " in " << configured;
      EXPECT_EQ(r.data, in) << bits << " in " << configured;
    }
}

TEST(LzwExpand, ReadsWiderStreamsUpToSixteenBits) {
  const Bytes in = randomBytes(300000, 12);  // fills a 16-bit table several times
  for (uint32_t bits : {13u, 16u}) {
    // The writer clamps to 12 bits, so wider streams have to come from the model.
    const Bytes stream = modelV2(in, bits);
    for (size_t piece : {size_t{5}, size_t{0}}) {
      Outcome r = expand(stream, 16, piece, 10000);
      EXPECT_EQ(r.rc, 121) << bits;
      EXPECT_EQ(r.data, in) << bits;
    }
  }
}

TEST(LzwExpand, RefusesAStreamWiderThanConfigured) {
  // Hand-built: a 16-bit header and the code 'A' in nine bits.
  const Bytes stream16 = {0xF1, 0xD9, 0xD0, 0x41, 0x00};
  EXPECT_EQ(expand(stream16, 12).rc, 130);
  EXPECT_EQ(expand(stream16, 16).data, bytesOf("A"));
  const Bytes stream12 = compress(textLike(3000, 13), 12).data;
  EXPECT_EQ(expand(stream12, 11).rc, 130);
}

TEST(LzwExpand, RefusesDataWithoutTheMagic) {
  struct Case {
    Bytes data;
    size_t piece;
  };
  const Case cases[] = {
      {bytesOf("plain text, not compressed"), 0},
      {bytesOf("plain text, not compressed"), 1},
      {Bytes{0xF1, 0xD8, 0xCC, 0x41, 0x00}, 0},
      {Bytes{0xF1, 0xD9, 0xCC, 0x41, 0x00}, 0},  // control: a good stream
      {Bytes{0xF1}, 0},                          // ends inside the header
      {Bytes{0xF1, 0xD9}, 1},
  };
  // Matched to the cases by index, so the two lists must be changed together.
  const int expected[] = {129, 129, 129, 121, 129, 129};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
    EXPECT_EQ(expand(cases[i].data, 16, cases[i].piece).rc, expected[i]) << i;
}

// The reader first hands over an empty buffer and reports the end on the call after, whereas the
// writer given no input finishes on its first call.
TEST(LzwExpand, EndMarkedAfterTheHeaderOrAtOnceGivesNoOutput) {
  for (const Bytes& stream : {Bytes{0xF1, 0xD9, 0xCC}, Bytes{}}) {
    Expander h = newExpander(16);
    unsigned char out[8];
    uint32_t act = 9;
    int32_t status = 0;
    if (!stream.empty()) {
      ASSERT_EQ(cmExpandData(h.get(), stream.data(), 3, out, sizeof out, &act, &status), 0);
      EXPECT_EQ(status, CM_NEED_INPUT);
    }
    ASSERT_EQ(cmExpandData(h.get(), nullptr, 0, out, sizeof out, &act, &status), 0);
    EXPECT_EQ(status, CM_OUTPUT_FULL);
    EXPECT_EQ(act, 0u);
    EXPECT_EQ(cmExpandData(h.get(), nullptr, 0, out, sizeof out, &act, &status), 121);
    EXPECT_EQ(status, CM_FINISHED);
  }
}

TEST(LzwExpand, InvalidStateAndBadOutputBufferAreRefused) {
  Expander h(cmNewExpansion());
  ASSERT_NE(h, nullptr);
  unsigned char out[8];
  uint32_t act = 0;
  int32_t status = 0;
  const Bytes stream = {0xF1, 0xD9, 0xCC, 0x41, 0x00};
  EXPECT_EQ(cmExpandData(h.get(), stream.data(), 5, out, sizeof out, &act, &status), 114);
  ASSERT_EQ(cmInitExpand(h.get(), 16), 0);
  // A refused output buffer leaves the handle usable, as the good call on the same stream below
  // shows.
  EXPECT_EQ(cmExpandData(h.get(), stream.data(), 5, out, 0, &act, &status), 109);
  EXPECT_EQ(cmExpandData(h.get(), stream.data(), 5, nullptr, 8, &act, &status), 109);
  EXPECT_EQ(cmExpandData(h.get(), stream.data(), 5, out, sizeof out, &act, &status), 0);
  cmEndExpand(h.get());
  EXPECT_EQ(cmExpandData(h.get(), stream.data(), 5, out, sizeof out, &act, &status), 114);
}

// The first stream uses small tables. The second fills 16-bit ones, so tables kept at the old size
// would be overrun.
TEST(LzwExpand, HandleReinitialisedWiderGrowsItsTables) {
  Expander h = newExpander(9);
  const Bytes small = textLike(4000, 14);
  EXPECT_EQ(drive(h.get(), cmExpandData, compress(small, 9).data, 0, 100).data, small);
  const Bytes in = randomBytes(200000, 15);
  ASSERT_EQ(h->init(h.get(), 16), 0);
  Outcome r = drive(h.get(), cmExpandData, modelV2(in, 16), 0, 4096);
  EXPECT_EQ(r.rc, 121);
  EXPECT_EQ(r.data, in);
}

// Version 1: identical but for the clear groups, which a writer could cut
// after their first two bytes.
TEST(LzwExpand, ReadsVersionOneStreamsWithWholeAndCutClearGroups) {
  struct Case {
    uint32_t bits;
    size_t size;
  };
  for (Case c : {Case{12, 40000}, Case{16, 250000}}) {
    const Bytes in = randomBytes(c.size, 16 + c.bits);
    const std::vector<ModelCode> codes = modelCodes(in, c.bits);
    const size_t clears = std::count_if(codes.begin(), codes.end(), [](const ModelCode& m) { return m.value == 256; });
    ASSERT_GE(clears, 2u);
    // The flag 0x80 in place of 0xC0 marks version 1.
    const Bytes whole = modelStream(codes, c.bits, 0x80);
    const Bytes cut = modelStream(codes, c.bits, 0x80, true);
    // A clear code sits alone in its group at full width, so cutting it saves bits - 2 bytes: ten
    // for a 12-bit stream. This checks that the fixture cuts just the clear groups.
    ASSERT_EQ(whole.size() - cut.size(), clears * (c.bits - 2));
    for (const Bytes* stream : {&whole, &cut})
      for (size_t piece : {size_t{1}, size_t{11}, size_t{0}}) {
        if (piece == 1 && c.bits == 16) continue;  // slow, and nothing new
        Outcome r = expand(*stream, 16, piece, piece == 1 ? 7 : 65536);
        EXPECT_EQ(r.rc, 121) << c.bits << (stream == &cut ? " cut" : " whole") << " piece " << piece;
        EXPECT_EQ(r.data, in) << c.bits << (stream == &cut ? " cut" : " whole") << " piece " << piece;
      }
  }
}

// Codes packed by hand into 9-bit groups for the damaged-stream fixtures.
Bytes handStream(const std::vector<std::vector<uint32_t>>& groups) {
  std::vector<ModelCode> codes;
  // The last code of a group closes it, except in the final group, which is cut to its used bytes.
  // A 256 elsewhere in the list does not close its group, which allows streams no proper writer
  // makes. The address comparison needs g to be a reference.
  for (const auto& g : groups)
    for (size_t i = 0; i < g.size(); i++) codes.push_back({g[i], 9, i + 1 == g.size() && &g != &groups.back()});
  return modelStream(codes, 12, 0xC0);
}

class LzwDamaged : public ::testing::Test {
 protected:
  // The flag is global. Resetting it here also covers tests that leave early through a failed
  // ASSERT.
  void TearDown() override { TEST_EXPANSIONRETRYLIMIT = {0, 0, nullptr}; }
};

TEST_F(LzwDamaged, OutOfSequenceCodeFailsTheObject) {
  // 'A', then 0x150 while the next free code is 257.
  const Bytes stream = handStream({{0x41, 0x150, 0x42}});
  Outcome r = expand(stream);
  EXPECT_EQ(r.rc, 176);
}

TEST_F(LzwDamaged, TestFlagToleratesOutOfSequenceCodesUpToItsValue) {
  const Bytes stream = handStream({{0x41, 0x150, 0x42, 0x160, 0x43}});
  TEST_EXPANSIONRETRYLIMIT = {1, 2, nullptr};
  Outcome r = expand(stream);
  EXPECT_EQ(r.rc, 121);
  // Each bad code stands for the next free code: "A" + "AA", then "B" + "BB".
  EXPECT_EQ(r.data, bytesOf("AAABBBC"));
  // With a limit of one, 0x150 is let through and 0x160 fails.
  TEST_EXPANSIONRETRYLIMIT = {1, 1, nullptr};
  EXPECT_EQ(expand(stream).rc, 176);
}

TEST_F(LzwDamaged, ToleranceIsCountedPerStreamNotPerProcess) {
  TEST_EXPANSIONRETRYLIMIT = {1, 1, nullptr};
  // The first group holds eight codes and fills its nine bytes. The second bad code is in the next
  // group, so it is read only after b has started.
  const Bytes bad = handStream({{0x41, 0x150, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}, {0x48, 0x160, 0x49}});
  Expander a = newExpander(16);
  Expander b = newExpander(16);
  unsigned char out[4];
  uint32_t act = 0;
  int32_t statusA = 0, statusB = 0;
  const uint32_t badLen = static_cast<uint32_t>(bad.size());
  // a reads its first bad code, then stops with a full output.
  ASSERT_EQ(cmExpandData(a.get(), bad.data(), badLen, out, sizeof out, &act, &statusA), 0);
  // "A", "AA" for the bad code and "B" fill the four bytes.
  ASSERT_EQ(statusA, CM_OUTPUT_FULL);
  // Another stream starts meanwhile.
  const Bytes good = compress(bytesOf("hello")).data;
  ASSERT_EQ(cmExpandData(b.get(), good.data(), static_cast<uint32_t>(good.size()), out, sizeof out, &act, &statusB), 0);
  // a's second bad code exceeds its own limit of one.
  int rc = 0;
  bool ended = false;  // the last group is read once the end is marked
  for (int i = 0; i < 20 && rc == 0; i++) {
    ended = ended || statusA == CM_NEED_INPUT;
    rc = cmExpandData(a.get(), ended ? nullptr : bad.data(), ended ? 0 : badLen, out, sizeof out, &act, &statusA);
  }
  EXPECT_EQ(rc, 176);
}

TEST_F(LzwDamaged, LoopingTableEndsWithCorruptInsteadOfOverflowing) {
  // A clear, then the clear code read as a string code, twice over: entries
  // 256 and 257 end up naming each other.
  const Bytes stream = handStream({{0x41, 256}, {256, 0x42, 257, 256}, {256, 257}});
  EXPECT_EQ(expand(stream, 16).rc, 176);
  EXPECT_EQ(expand(stream, 12).rc, 176);
}

// A first code has no earlier string to refer to, so anything above 255 fails, although 0x101
// equals the next free code.
TEST_F(LzwDamaged, FirstCodeThatIsNoLiteralIsCorrupt) {
  EXPECT_EQ(expand(handStream({{0x101, 0x41}})).rc, 176);
}

TEST_F(LzwDamaged, TruncatedStreamsGiveAPrefixOfTheData) {
  const Bytes text = textLike(2500, 17);
  const Bytes random = randomBytes(4400, 18);  // fills the table once
  struct Case {
    const char* name;
    const Bytes& data;
    Bytes stream;
  };
  const Case cases[] = {
      {"text", text, compress(text).data},
      {"table-filling", random, compress(random).data},
      {"version 1, cut clear group", random, modelStream(modelCodes(random, 12), 12, 0x80, true)},
  };
  Expander h = newExpander(16);
  for (const Case& c : cases) {
    for (size_t len = 0; len <= c.stream.size(); len++) {
      const Bytes cut(c.stream.begin(), c.stream.begin() + len);
      // One length in five is read in 9-byte pieces, so that cuts are also met across piece
      // boundaries.
      Outcome r = expandOn(h.get(), cut, 16, len % 5 ? 0 : 9, 777);
      // The header is incomplete here. Length 0 is different: it counts as an empty stream and
      // ends normally.
      if (len == 1 || len == 2) {
        EXPECT_EQ(r.rc, 129) << len;
        continue;
      }
      ASSERT_EQ(r.rc, 121) << c.name << " cut at " << len;
      ASSERT_LE(r.data.size(), c.data.size());
      ASSERT_TRUE(std::equal(r.data.begin(), r.data.end(), c.data.begin())) << c.name << " cut at " << len;
      // Without this check a reader that gave back too little would still pass as a prefix.
      if (len == c.stream.size()) {
        EXPECT_EQ(r.data.size(), c.data.size()) << c.name;
      }
    }
  }
}

// The reader as the format's rules state it, for a whole version-2 stream in
// one piece: every string pushed onto a stack of 2^configured bytes and popped
// into the output. rc 121 at the end of the data; for 176 the data is what was
// output before the failing code.
Outcome modelExpand(const Bytes& s, uint32_t configured, uint32_t tolerance) {
  Outcome r;
  const uint32_t maxBits = s[2] & 0x1Fu;
  const int32_t limit = 1 << maxBits;
  const size_t stackSize = size_t{1} << configured;
  // Plain arrays: this runs for many streams in the sanitized build.
  std::unique_ptr<uint16_t[]> prefix(new uint16_t[stackSize]());
  std::unique_ptr<unsigned char[]> suffix(new unsigned char[stackSize]());
  std::unique_ptr<unsigned char[]> stack(new unsigned char[stackSize]);
  for (int i = 0; i < 256; i++) suffix[i] = static_cast<unsigned char>(i);
  size_t pos = 3;
  uint32_t width = 9, bit = 0;
  int32_t maxCode = 511, freeEnt = 257, usable = 0;
  bool clearFlag = false;
  unsigned char group[16] = {};
  auto next = [&]() -> int32_t {
    // Loads a group when the old one has no whole code left or the width changes. Unread bits of
    // the old group are dropped, because the stream was padded to a full group there.
    if (clearFlag || static_cast<int32_t>(bit) >= usable || freeEnt > maxCode) {
      if (freeEnt > maxCode) {
        width++;
        maxCode = width == maxBits ? limit : (1 << width) - 1;
      }
      if (clearFlag) {
        width = 9;
        maxCode = 511;
        clearFlag = false;
      }
      const size_t n = std::min<size_t>(width, s.size() - pos);
      if (n == 0) return -1;
      memcpy(group, s.data() + pos, n);
      pos += n;
      bit = 0;
      // Counts the bit positions at which a whole code can start. Nine bytes at nine bits give 72
      // - 9 + 1 = 64, and the eighth code starts at 63. A single byte gives 0, so a fragment
      // yields no code; fewer bits can make it negative, hence the signed comparison.
      usable = static_cast<int32_t>(n * 8) - static_cast<int32_t>(width) + 1;
    }
    if (static_cast<int32_t>(bit) >= usable) return -1;
    uint32_t code = 0;
    for (uint32_t j = 0; j < width; j++) code |= ((group[(bit + j) / 8] >> ((bit + j) % 8)) & 1u) << j;
    bit += width;
    return static_cast<int32_t>(code);
  };
  int32_t code = next();
  r.rc = 121;
  if (code < 0) return r;
  if (code > 255) {
    r.rc = 176;
    return r;
  }
  // The first literal makes no entry, as there is no string before it; freeEnt stays at 257.
  r.data.push_back(static_cast<unsigned char>(code));
  int32_t oldCode = code, finChar = code;
  uint32_t tolerated = 0;
  for (;;) {
    code = next();
    if (code < 0) return r;
    if (code == 256) {
      // One below the start value of 257. The first code after a clear fills slot 256, which an
      // intact stream does not refer to, and the second makes 257, in step with the writer.
      freeEnt = 256;
      clearFlag = true;
      code = next();  // never another clear
      if (code < 0) return r;
    }
    // Set in advance so that the early returns below report corruption; it goes back to 121 once
    // the string is complete. A failing string adds nothing to the data.
    r.rc = 176;
    if (code > freeEnt) {
      if (tolerance == 0 || ++tolerated > tolerance) return r;
      code = freeEnt;
    }
    const int32_t inCode = code;
    size_t top = 0;
    // The code names the entry about to be made: the previous string plus its own first byte. In
    // "AAA" code 257 arrives while freeEnt is 257. The last byte is pushed first because the stack
    // is read backwards.
    if (code == freeEnt) {
      // With the table full there is no entry to come, and the slot would lie outside the stream's
      // range.
      if (freeEnt >= limit) return r;
      stack[top++] = static_cast<unsigned char>(finChar);
      code = oldCode;
    }
    // Codes here are below freeEnt, but after a clear their chains may run through stale slots
    // above it and even form a loop. The stack bound is what ends a loop.
    for (; code >= 256; code = prefix[code]) {
      if (top >= stackSize) return r;
      stack[top++] = suffix[code];
    }
    if (top >= stackSize) return r;
    finChar = suffix[code];
    stack[top++] = static_cast<unsigned char>(finChar);
    r.rc = 121;
    const size_t end = r.data.size();
    r.data.resize(end + top);
    std::reverse_copy(stack.get(), stack.get() + top, r.data.data() + end);
    // Once the table is full, reading goes on with the entries it has until a clear.
    if (freeEnt < limit) {
      prefix[freeEnt] = static_cast<uint16_t>(oldCode);
      suffix[freeEnt] = static_cast<unsigned char>(finChar);
      freeEnt++;
    }
    // Keeps the code as read, since code has by now been followed down to a literal.
    oldCode = inCode;
  }
}

// The reader takes its limit from TEST_EXPANSIONRETRYLIMIT, not from the argument, so the caller
// must set both alike. A failed ASSERT only leaves this function; callers in a loop have to test
// HasFatalFailure().
void expectReadAsTheModel(cmExpand_t* h, const Bytes& stream, uint32_t tolerance, const std::string& what) {
  const Outcome model = modelExpand(stream, 16, tolerance);
  const Outcome r = expandOn(h, stream, 16, 61, 100);
  ASSERT_EQ(r.rc, model.rc) << what;
  if (r.rc == 121) {
    ASSERT_EQ(r.data, model.data) << what;
  } else {
    // drive() drops the buffer being filled when the code fails, so the reader's data may be
    // shorter than the model's but must agree as far as it goes.
    ASSERT_LE(r.data.size(), model.data.size()) << what;
    ASSERT_TRUE(std::equal(r.data.begin(), r.data.end(), model.data.begin())) << what;
  }
}

// A clear, then the clear code read as a string code: slot 256 names 259 of
// the old table ("ABB"), 257 names 256, and 259 is made again ("DE") before
// 257 is read. Its string is now four bytes long, not five.
TEST_F(LzwDamaged, ChainThroughTheSlotBehindAClearReadsTheTableAsItIsNow) {
  const Bytes stream = handStream({{0x41, 0x42, 257, 258, 259, 256}, {256, 0x43, 0x44, 0x45, 257, 0x46}});
  Expander h = newExpander(16);
  Outcome r = expandOn(h.get(), stream, 16, 0, 4096);
  EXPECT_EQ(r.rc, 121);
  // Code by code: A, B, AB, BA, ABB, then ABBA for the 256 read as a string, C, D, E, DEAC for
  // 257, and F. In DEAC, C comes from 257, A from 256 and DE from the new 259.
  EXPECT_EQ(r.data, bytesOf("ABABBAABBABBACDEDEACF"));
  expectReadAsTheModel(h.get(), stream, 0, "hand-built");
}

// Damage that the reader lets through (most of all with the test flag, which
// goes on past bad codes) reads as the stack model reads it, byte for byte.
TEST_F(LzwDamaged, DamagedStreamsReadAsTheStackModelReadsThem) {
  const Bytes text = textLike(2000, 21);
  const Bytes random = randomBytes(9000, 22);  // fills the table twice
  const Bytes streams[] = {
      compress(text).data, compress(random).data,
      handStream({{0x41, 0x42, 257, 258, 259, 256}, {256, 0x43, 0x44, 0x45, 257, 0x46}}),
      handStream({{0x41, 256}, {256, 0x42, 257, 256}, {0x43, 0x101, 0x102, 0x44}})};
  Expander h = newExpander(16);
  for (uint32_t tolerance : {0u, 3u}) {
    TEST_EXPANSIONRETRYLIMIT = {tolerance > 0, tolerance, nullptr};
    for (const Bytes& good : streams)
      for (size_t pos = 3; pos < good.size(); pos += good.size() > 2000 ? 61 : 3)
        for (unsigned char flip : {0xFF, 0x04}) {
          Bytes bad = good;
          bad[pos] ^= flip;
          expectReadAsTheModel(h.get(), bad, tolerance,
                               "byte " + std::to_string(pos) + " flip " + std::to_string(flip) + " tolerance " +
                                   std::to_string(tolerance));
          if (HasFatalFailure()) return;
        }
  }
}

TEST_F(LzwDamaged, CorruptedBytesNeverEscapeTheBuffers) {
  const Bytes in = textLike(3000, 19);
  const Bytes good = compress(in).data;
  Expander h = newExpander(16);
  // Includes the header, so the magic and the width get damaged too: 0xCC with 0x10 flipped asks
  // for 28 bits.
  for (size_t pos = 0; pos < good.size(); pos++)
    for (unsigned char flip : {0xFF, 0x10}) {
      Bytes bad = good;
      bad[pos] ^= flip;
      for (uint16_t bits : {12, 16}) {
        Outcome r = expandOn(h.get(), bad, bits, 64, 100);
        // Damage may go unnoticed and end normally with wrong data, so only the set of results is
        // checked here, not the content.
        EXPECT_TRUE(r.rc == 121 || r.rc == 129 || r.rc == 130 || r.rc == 176) << pos << ": " << r.rc;
      }
    }
}

}  // namespace
