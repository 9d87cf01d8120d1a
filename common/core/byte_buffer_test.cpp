/*
 * Checks the room counts against hand-set positions and fill levels, then who frees the bytes and
 * how the flag switches. The tests write the public fields directly, as the buffer's users do.
 * Positions outside the limits are only measured, and nothing is read or written through them.
 */
#include "common/core/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ByteBuffer, RoomCountsFromThePosition) {
  DFccBuffer buffer(100);
  ASSERT_NE(buffer.dataStart, nullptr);
  EXPECT_EQ(buffer.curPos, buffer.dataStart);
  EXPECT_EQ(buffer.bufSize, 100u);
  EXPECT_EQ(buffer.BytesLeftToRead(), 0u);
  EXPECT_EQ(buffer.BytesLeftToWrite(), 100u);

  buffer.curPos = buffer.dataStart + 30;
  buffer.dataLen = 50;
  // 50 filled less 30 passed leaves 20 to read; 100 of capacity less 30 leaves 70 to write.
  EXPECT_EQ(buffer.BytesLeftToRead(), 20u);
  EXPECT_EQ(buffer.BytesLeftToWrite(), 70u);

  buffer.ResetBuffer();
  EXPECT_EQ(buffer.curPos, buffer.dataStart);
  EXPECT_EQ(buffer.dataLen, 0u);
  EXPECT_EQ(buffer.BytesLeftToRead(), 0u);
  EXPECT_EQ(buffer.BytesLeftToWrite(), 100u);
}

TEST(ByteBuffer, PositionOutsideTheBytesLeavesNoRoom) {
  DFccBuffer buffer(100);
  buffer.dataLen = 10;
  buffer.curPos = buffer.dataStart + 20;  // read past the data filled
  EXPECT_EQ(buffer.BytesLeftToRead(), 0u);
  // Reading is past its limit of 10, yet writing is measured against the capacity: 100 - 20 = 80.
  EXPECT_EQ(buffer.BytesLeftToWrite(), 80u);
  buffer.curPos = buffer.dataStart + 100;
  EXPECT_EQ(buffer.BytesLeftToWrite(), 0u);
  buffer.curPos = buffer.dataStart + 120;
  EXPECT_EQ(buffer.BytesLeftToWrite(), 0u);
  buffer.ResetBuffer();
}

TEST(ByteBuffer, SizeZeroOwnsNothingAndKeepsTheUsersBytes) {
  uint8_t verb[16] = {};
  {
    DFccBuffer buffer(0);
    EXPECT_EQ(buffer.dataStart, nullptr);
    EXPECT_EQ(buffer.BytesLeftToRead(), 0u);
    EXPECT_EQ(buffer.BytesLeftToWrite(), 0u);
    // The managers point such a buffer at a verb of their own.
    buffer.dataStart = verb;
    buffer.curPos = verb + 4;
    buffer.dataLen = 16;
    EXPECT_EQ(buffer.BytesLeftToRead(), 12u);
    // Borrowing bytes leaves bufSize at 0, so offset 4 already lies past the write limit.
    EXPECT_EQ(buffer.BytesLeftToWrite(), 0u);
  }  // freeing the stack bytes here would stop the sanitizer build
  verb[0] = 1;
}

TEST(ByteBuffer, ReadOnlyFlagAndUserWord) {
  DFccBuffer buffer(8);
  EXPECT_EQ(buffer.IsBufferReadOnly(), 0);
  EXPECT_EQ(buffer.userWord, 0u);
  buffer.SetBufferReadOnly();
  EXPECT_EQ(buffer.IsBufferReadOnly(), 1);
  buffer.SetBufferWriteOnly();
  EXPECT_EQ(buffer.IsBufferReadOnly(), 0);
}

}  // namespace
