// The bounded copy into a fixed field: what fits, what is cut, and the
// inputs the callers give it (null, no room, a source inside the field).
#include "common/core/bounded_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(BoundedCopy, CopiesWhatFitsAndNeverWritesPastTheField) {
  struct Case {
    const char* src;
    size_t size;
    const char* expected;
  } cases[] = {
      {"abc", 8, "abc"},     // room to spare
      {"abc", 4, "abc"},     // text and terminator fill the field
      {"abcdef", 4, "abc"},  // cut to size - 1
      {"abc", 1, ""},        // room for the terminator only
      {"", 4, ""},
      {nullptr, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.src != nullptr ? c.src : "(null)") + " into " +
                 std::to_string(c.size));
    char field[12];
    memset(field, 'x', sizeof field);
    core::copyBounded(field, c.size, c.src);
    EXPECT_STREQ(field, c.expected);
    for (size_t i = c.size; i < sizeof field; ++i) EXPECT_EQ(field[i], 'x') << i;
  }
}

TEST(BoundedCopy, ASizeOfZeroWritesNothing) {
  char field[4] = {'x', 'x', 'x', 'x'};
  core::copyBounded(field, 0, "abc");
  EXPECT_EQ(std::string(field, 4), "xxxx");
}

TEST(BoundedCopy, ASourceInsideTheFieldMovesDown) {
  char field[16] = "abcdef";
  core::copyBounded(field, sizeof field, field + 2);
  EXPECT_STREQ(field, "cdef");
}

}  // namespace
