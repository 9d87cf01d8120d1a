// The shared wire form of verbs: both headers, references into the data area,
// and the checks a parser relies on against what a peer sent.
#include "common/verbs/verb_framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/comm/session.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/field_encoding.h"

namespace {

using namespace verbs;

// Attribute 10 is the server's code set. It decides the bytes in which a name is stored by
// appendString and read by extractString.
std::unique_ptr<Sess_o> newSession(uint8_t serverCS) {
  auto sess = std::make_unique<Sess_o>();
  sess->sessSetUint8(10, serverCS);
  return sess;
}

// The fixed part is 4 header bytes and two references of 4, so the data starts at 12 and the total
// is 12 + 2 + 3 = 17, or 0x11.
TEST(VerbBuild, AShortHeaderVerbWithTwoReferences) {
  // The password-update verb: header, two references, then the data.
  auto sess = newSession(CS_ASCII);
  uint8_t buffer[64];
  // The 0xEE filling makes visible both what beginVerb clears and any write past the end of the
  // verb.
  memset(buffer, 0xEE, sizeof buffer);
  VerbBuild build{buffer, sizeof buffer, 12};
  ASSERT_EQ(beginVerb(&build), 0);
  char oldText[] = "AB";
  char newText[] = "CDE";
  ASSERT_EQ(appendString(&build, 4, kFieldName, NOENCODE, oldText, sess.get(), 0), 0);
  ASSERT_EQ(appendString(&build, 8, kFieldName, NOENCODE, newText, sess.get(), 0), 0);
  ASSERT_EQ(finishVerb(&build, 0xDA), 0);
  // The first reference is offset 0, length 2. The second starts where the first string ended:
  // offset 2, length 3.
  const uint8_t golden[] = {0x00, 0x11, 0xDA, 0xA5, 0x00, 0x00, 0x00, 0x02, 0x00,
                            0x02, 0x00, 0x03, 'A',  'B',  'C',  'D',  'E'};
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + sizeof golden),
            std::vector<uint8_t>(golden, golden + sizeof golden));
  // The byte behind the verb still has its filling, so no terminator was copied along with the
  // last string.
  EXPECT_EQ(buffer[sizeof golden], 0xEE);
}

// A type above 255 forces the 12-byte header. The total is 20 fixed bytes and 3 of data, 23 or
// 0x17, and the first two bytes stay zero.
TEST(VerbBuild, AnExtendedHeaderVerbCarriesTypeAndLengthInFourBytes) {
  uint8_t buffer[64];
  memset(buffer, 0xEE, sizeof buffer);
  VerbBuild build{buffer, sizeof buffer, 20};
  ASSERT_EQ(beginVerb(&build), 0);
  // Fixed fields must be written after beginVerb, which would clear them.
  buffer[13] = 2;  // verbVersion
  const uint8_t data[] = {1, 2, 3};
  // The reference takes bytes 14 to 17. Bytes 18 and 19 belong to no field and stay zero from
  // beginVerb.
  ASSERT_EQ(appendBinary(&build, 14, data, 3), 0);
  ASSERT_EQ(finishVerb(&build, 0x2F400), 0);
  const uint8_t golden[] = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x02, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x17,
                            0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02, 0x03};
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + sizeof golden),
            std::vector<uint8_t>(golden, golden + sizeof golden));
  EXPECT_EQ(verbHeaderLength(buffer), 12u);
  EXPECT_EQ(verbType(buffer), 0x2F400u);
  EXPECT_EQ(verbLength(buffer), 23u);
}

// The empty second string gets offset 5 and length 0, and the third string gets offset 5 as well,
// since nothing was added between them.
TEST(VerbBuild, EmptyFieldsTakeNoRoomAndKeepTheRunningOffset) {
  auto sess = newSession(CS_EBCDIC);
  // This test skips beginVerb: the buffer starts zeroed and dataLength is 0 by default.
  uint8_t buffer[64] = {};
  VerbBuild build{buffer, sizeof buffer, 16};
  char first[] = "NODE1";
  char empty[] = "";
  char third[] = "X";
  ASSERT_EQ(appendString(&build, 4, kFieldName, NOENCODE, first, sess.get(), 0), 0);
  ASSERT_EQ(appendString(&build, 8, kFieldName, NOENCODE, empty, sess.get(), 0), 0);
  ASSERT_EQ(appendString(&build, 12, kFieldName, NOENCODE, third, sess.get(), 0), 0);
  ASSERT_EQ(finishVerb(&build, 0x31), 0);
  // The total is 16 + 5 + 0 + 1 = 22, or 0x16. The names appear in EBCDIC, with 'N' as 0xD5 and
  // 'X' as 0xE7.
  const uint8_t golden[] = {0x00, 0x16, 0x31, 0xA5, 0x00, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00,
                            0x00, 0x00, 0x05, 0x00, 0x01, 0xD5, 0xD6, 0xC4, 0xC5, 0xF1, 0xE7};
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + sizeof golden),
            std::vector<uint8_t>(golden, golden + sizeof golden));
}

TEST(VerbBuild, ReservedBytesBehindTheFieldsAreZero) {
  // A fixed part of 28 bytes whose fields end at byte 22, in a used buffer.
  uint8_t buffer[40];
  memset(buffer, 0xEE, sizeof buffer);
  VerbBuild build{buffer, sizeof buffer, 28};
  ASSERT_EQ(beginVerb(&build), 0);
  // The loop stops at byte 21, so bytes 22 to 27 can be zero only because beginVerb cleared them.
  for (int i = 4; i < 22; ++i) buffer[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(finishVerb(&build, 0x10), 0);
  EXPECT_EQ(verbLength(buffer), 28u);
  for (int i = 22; i < 28; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i;
  EXPECT_EQ(buffer[28], 0xEE);
  // A fixed part of 28 bytes in a capacity of 20 is refused before anything is cleared.
  VerbBuild tooLarge{buffer, 20, 28};
  EXPECT_EQ(beginVerb(&tooLarge), 136);
}

// The data area has 16 - 8 = 8 bytes, which the first string fills exactly.
TEST(VerbBuild, AFieldThatDoesNotFitLeavesTheVerbAsItWas) {
  auto sess = newSession(CS_ASCII);
  uint8_t buffer[16];
  memset(buffer, 0xEE, sizeof buffer);
  VerbBuild build{buffer, sizeof buffer, 8};
  char fits[] = "12345678";
  char tooLong[] = "1";
  ASSERT_EQ(appendString(&build, 4, kFieldName, NOENCODE, fits, sess.get(), 0), 0);
  // A reference at offset 0 lies within the fixed part, so here the refusal can come only from the
  // missing room.
  EXPECT_EQ(appendString(&build, 0, kFieldName, NOENCODE, tooLong, sess.get(), 0), 136);
  EXPECT_EQ(appendBinary(&build, 0, reinterpret_cast<const uint8_t*>("1"), 1), 136);
  // Bytes 6 to 9 would reach past the fixed part of 8. This is tested before the room is.
  EXPECT_EQ(appendString(&build, 6, kFieldName, NOENCODE, tooLong, sess.get(), 0), 136)
      << "a reference that overlaps the data area";
  EXPECT_EQ(build.dataLength, 8u);
  // Neither beginVerb nor finishVerb ran, so the filling at byte 0 shows that the refused calls
  // stored no reference there.
  EXPECT_EQ(buffer[0], 0xEE);
}

TEST(VerbHeader, TypesThatNeedTheExtendedForm) {
  uint8_t buffer[12] = {};
  // Type 255 with 65,535 is the limit of the short form and 0x100 the first extended type. Type 7
  // with 65,536 fails on length, while 8 and 0 fail whatever the length.
  const struct {
    uint32_t type, length;
    int rc;
    uint8_t code;
  } cases[] = {
      {1, 4, 0, 1},
      {255, 0xFFFF, 0, 255},
      {0x100, 12, 0, 8},
      {7, 0x10000, 136, 0},
      {8, 12, 136, 0},
      {0, 12, 136, 0},
  };
  for (const auto& c : cases) {
    memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(setVerbHeader(buffer, c.type, c.length), c.rc) << c.type;
    if (c.rc == 0) {
      EXPECT_EQ(buffer[2], c.code) << c.type;
      EXPECT_EQ(buffer[3], 0xA5) << c.type;
      EXPECT_EQ(verbType(buffer), c.type);
      EXPECT_EQ(verbLength(buffer), c.length);
    }
  }
}

TEST(VerbHeader, AReceivedHeaderIsCheckedBeforeItsLengthIsUsed) {
  // The rows hold headers alone: the first declares 32,768 bytes with only 4 present and is
  // accepted. In the accepted extended row the first two bytes are not zero, which shows that they
  // are ignored.
  const struct {
    const char* what;
    std::vector<uint8_t> header;
    uint32_t maxLength;
    int rc;
    uint32_t type, length;
  } cases[] = {
      {"the maximum", {0x80, 0x00, 0x31, 0xA5}, kMaxVerbLength, 0, 0x31, 32768},
      {"one past the maximum", {0x80, 0x01, 0x31, 0xA5}, kMaxVerbLength, 136, 0, 0},
      {"bad magic", {0x00, 0x04, 0x31, 0xA4}, kMaxVerbLength, 136, 0, 0},
      {"shorter than its header", {0x00, 0x03, 0x31, 0xA5}, kMaxVerbLength, 136, 0, 0},
      {"header cut short", {0x00, 0x04, 0x31}, kMaxVerbLength, 136, 0, 0},
      {"extended, length from bytes 8 to 11",
       {0x12, 0x34, 0x08, 0xA5, 0x00, 0x02, 0xF4, 0x00, 0x00, 0x10, 0x00, 0x00},
       kMaxLargeVerbLength, 0, 0x2F400, 0x100000},
      {"extended, past the large maximum",
       {0x00, 0x00, 0x08, 0xA5, 0x00, 0x02, 0xF4, 0x00, 0x00, 0x10, 0x00, 0x01},
       kMaxLargeVerbLength, 136, 0, 0},
      {"extended, large verb on a small session",
       {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x01},
       kMaxVerbLength, 136, 0, 0},
      {"extended, shorter than its header",
       {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0B},
       kMaxVerbLength, 136, 0, 0},
      {"extended header cut short", {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00}, kMaxVerbLength, 136, 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t type = 0;
    uint32_t length = 0;
    // The vector's size is passed as the available count, so the row with three bytes must be
    // refused before the magic byte is read.
    EXPECT_EQ(checkVerbHeader(c.header.data(), static_cast<uint32_t>(c.header.size()), c.maxLength,
                              &type, &length),
              c.rc)
        << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(type, c.type) << c.what;
      EXPECT_EQ(length, c.length) << c.what;
    }
  }
}

TEST(VerbReference, AFieldMustLieInTheReceivedDataArea) {
  // Fixed part of 12 bytes: header and two references; 6 data bytes arrived.
  uint8_t verb[32] = {0x00, 0x12, 0x31, 0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'};
  // The data area is bytes 12 to 17. Offset 4 with length 3 would need a seventh byte, and with 15
  // bytes received only 3 data bytes are left for a field of 6. A reference at 10 would end at 14,
  // past the fixed part.
  const struct {
    const char* what;
    uint16_t offset, length;
    uint32_t refOffset;
    uint32_t capacity;
    uint32_t received;
    int rc;
  } cases[] = {
      {"inside", 2, 3, 4, 64, 18, 0},
      {"up to the last byte", 0, 6, 8, 64, 18, 0},
      {"empty at the end", 6, 0, 8, 64, 18, 0},
      {"longer than the destination", 0, 6, 4, 5, 18, 136},
      {"past the data received", 4, 3, 4, 64, 18, 136},
      {"past a verb cut short", 0, 6, 4, 64, 15, 136},
      {"offset far past the end", 0xFFFF, 1, 4, 64, 18, 136},
      {"reference inside the data area", 0, 1, 10, 64, 18, 136},
      {"fixed part longer than the verb", 0, 0, 4, 64, 10, 136},
  };
  for (const auto& c : cases) {
    // The reference is stored byte by byte, high byte first, so the parser is tested without
    // relying on setVerbRef. At offset 10 it overwrites two data bytes, which does no harm because
    // only positions are compared.
    if (c.refOffset + 4 <= sizeof verb) {
      verb[c.refOffset] = static_cast<uint8_t>(c.offset >> 8);
      verb[c.refOffset + 1] = static_cast<uint8_t>(c.offset);
      verb[c.refOffset + 2] = static_cast<uint8_t>(c.length >> 8);
      verb[c.refOffset + 3] = static_cast<uint8_t>(c.length);
    }
    VerbView view{verb, c.received, 12};
    uint8_t* field = nullptr;
    // The starting value of 99 shows that a refused call sets the length to 0 and does not merely
    // leave it alone.
    uint16_t length = 99;
    EXPECT_EQ(getVerbRef(view, c.refOffset, c.capacity, &field, &length), c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(field, verb + 12 + c.offset) << c.what;
      EXPECT_EQ(length, c.length) << c.what;
    } else {
      EXPECT_EQ(field, nullptr) << c.what;
      EXPECT_EQ(length, 0) << c.what;
    }
  }
}

TEST(VerbReference, AStringIsExtractedOnlyFromWhatArrived) {
  auto sess = newSession(CS_EBCDIC);
  // A reply with a node name (kind 9) and a path (kind 1), as an EBCDIC server
  // sends them, and a third reference that reaches past the verb.
  uint8_t verb[] = {0x00, 0x19, 0x31, 0xA5, 0x00, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x02,
                    0x00, 0x05, 0x00, 0x03, 0xD5, 0xD6, 0xC4, 0xC5, 0xF1, '/', 'a', 0x00, 0x00};
  // The header says 25 bytes but the view says 23 arrived, which leaves 7 data bytes: five of the
  // name and two of the path. The third reference, offset 5 with length 3, needs an eighth.
  VerbView view{verb, 23, 16};
  char name[65] = "untouched";
  EXPECT_EQ(extractString(view, 4, kFieldName, name, 64, sess.get()), 0);
  EXPECT_STREQ(name, "NODE1");
  // The path bytes are ASCII although the session's server is EBCDIC, and they come out unchanged,
  // whereas the name before them was converted.
  EXPECT_EQ(extractString(view, 8, kFieldHl, name, 64, sess.get()), 0);
  EXPECT_STREQ(name, "/a");
  strcpy(name, "untouched");
  EXPECT_EQ(extractString(view, 12, kFieldHl, name, 64, sess.get()), 136);
  // The name has 5 characters and the capacity is 4. It is refused whole, not cut, and the
  // destination keeps its text.
  EXPECT_EQ(extractString(view, 4, kFieldName, name, 4, sess.get()), 136);
  EXPECT_STREQ(name, "untouched");
}

}  // namespace
