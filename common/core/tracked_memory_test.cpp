/*
 * Checks the tracked allocator from outside, through its public calls and by reading the bytes
 * around a block. The fixture installs two counting handlers before each test and removes them
 * afterwards, and ErrorLogCapture redirects the error log so that a test can compare the exact
 * lines. Damage tests change one guard byte, check that the block is refused, then repair the byte
 * and free the block. Failure tests run a table of impossible requests against each handler
 * answer.
 */
#include "common/core/tracked_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"

// The failure paths ask the C heap for impossible sizes: under the address
// sanitizer that must give null, as the C library does, not end the test.
// The size cap lets a pool's chunk allocation fail without touching memory.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

namespace {

// Points the error log at a temporary file for the life of the object.
class ErrorLogCapture {
 public:
  // The old stream and flag are saved in the initialiser list, before the body replaces them, so
  // that the destructor can put them back.
  ErrorLogCapture() : savedStream(errorLogFile.stream), savedEnabled(errorLogFile.enabled) {
    log_capture::ensureMessageSystem();
    errorLogFile.stream = tmpfile();
    errorLogFile.enabled = 1;
  }
  ~ErrorLogCapture() {
    // Closing a tmpfile also removes it. The saved stream is put back as it was and is not closed
    // here.
    fclose(errorLogFile.stream);
    errorLogFile.stream = savedStream;
    errorLogFile.enabled = savedEnabled;
  }
  std::string text() const {
    // The log is written and read through one stream, so it is flushed and rewound first. Reading
    // to the end leaves the position there, so later lines are appended and text() can be called
    // again.
    fflush(errorLogFile.stream);
    rewind(errorLogFile.stream);
    std::string all;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, errorLogFile.stream)) > 0) all.append(buffer, n);
    return log_capture::withoutStamps(all);
  }

 private:
  FILE* savedStream;
  int32_t savedEnabled;
};

// Builds an expected log line. snprintf cuts the result at 511 characters, far more than the lines
// compared here need.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char buffer[512];
  snprintf(buffer, sizeof buffer, fmt, args...);
  return buffer;
}

// The size field is the first 8 of the 16 header bytes in front of the caller's address.
uint64_t storedTotal(void* block) {
  uint64_t total;
  memcpy(&total, static_cast<unsigned char*>(block) - 16, sizeof total);
  return total;
}

uint32_t wordAt(const void* at) {
  uint32_t word;
  memcpy(&word, at, sizeof word);
  return word;
}

// Spelled out here and not taken from core::kGuardValue, so a change of that constant makes these
// tests fail.
constexpr uint32_t kGuard = 0xABCDDCBA;

// Globals, because the hook type takes no argument through which a handler could reach its test.
// SetUp resets them.
int noMemCalls = 0;
int abortCalls = 0;
int noMemAnswer = 0;
int countingNoMemHandler() {
  ++noMemCalls;
  return noMemAnswer;
}
int countingAbortHandler() {
  ++abortCalls;
  return 0;
}

class TrackedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    noMemCalls = 0;
    abortCalls = 0;
    noMemAnswer = 0;
    vltSetNoMemHandler(countingNoMemHandler);
    vltSetAbortHandler(countingAbortHandler);
  }
  // The hooks last beyond one test, so they are cleared for whatever runs next in the process.
  void TearDown() override {
    vltSetNoMemHandler(nullptr);
    vltSetAbortHandler(nullptr);
  }
};

TEST_F(TrackedMemoryTest, BlockCarriesSizeAndBothGuardsAndIsSixteenByteAligned) {
  // Size 0 puts the rear guard right at the caller's address, and 1, 3 and 17 put it at an
  // unaligned one.
  for (size_t size : {0, 1, 3, 16, 17, 1000}) {
    SCOPED_TRACE(size);
    ErrorLogCapture log;
    auto* block = static_cast<unsigned char*>(vltMalloc(size, "a.cpp", 10));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_EQ(storedTotal(block), size + 20);
    EXPECT_EQ(wordAt(block - 8), 0u);  // spare bytes
    EXPECT_EQ(wordAt(block - 4), kGuard);
    EXPECT_EQ(wordAt(block + size), kGuard);
    memset(block, 0x5A, size);  // the caller's bytes are all usable
    EXPECT_EQ(chkSnake(block, "a.cpp", 11), 0);
    vltFree(block, "a.cpp", 12);
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_EQ(noMemCalls, 0);  // not even for size 0
}

TEST_F(TrackedMemoryTest, OneBytePastTheBlockIsLoggedAndTheBlockKept) {
  ErrorLogCapture log;
  auto* block = static_cast<unsigned char*>(vltMalloc(24, "a.cpp", 1));
  ASSERT_NE(block, nullptr);
  unsigned char saved = block[24];
  // Byte 24 is the first byte of the rear guard. No byte of the guard value is 0, so this is a
  // change in either byte order.
  block[24] = 0;
  EXPECT_EQ(chkSnake(block, "b.cpp", 5), -1);
  vltFree(block, "c.cpp", 7);
  std::string expected =
      format("Block trailer invalid, possible memory overwrite. Addr %p, File %s, Line %d\n",
             static_cast<void*>(block), "b.cpp", 5) +
      format("Block trailer invalid, possible memory overwrite. Addr %p, File %s, Line %d\n",
             static_cast<void*>(block), "c.cpp", 7);
  EXPECT_EQ(log.text(), expected);
  // Still allocated: once repaired it frees cleanly (a second release of the
  // same block would be caught by the sanitizer).
  block[24] = saved;
  EXPECT_EQ(chkSnake(block, "a.cpp", 2), 0);
  vltFree(block, "a.cpp", 3);
}

TEST_F(TrackedMemoryTest, OneByteBeforeTheBlockIsLoggedAndTheBlockKept) {
  ErrorLogCapture log;
  auto* block = static_cast<unsigned char*>(vltMalloc(8, "a.cpp", 1));
  ASSERT_NE(block, nullptr);
  unsigned char saved = block[-1];
  // The byte just in front of the block is the last one of the front guard. Flipping all its bits
  // is sure to change it.
  block[-1] ^= 0xFF;
  vltFree(block, "d.cpp", 9);
  EXPECT_EQ(log.text(),
            format("Block header invalid, possible memory overwrite. Addr %p, File %s, Line %d\n",
                   static_cast<void*>(block), "d.cpp", 9));
  // vltRealloc stops at its own guard check, so the block is neither moved nor released and can
  // still be repaired and freed below.
  void* moved = vltRealloc(block, 64, "d.cpp", 10);
  EXPECT_EQ(moved, nullptr);
  block[-1] = saved;
  vltFree(block, "a.cpp", 3);
}

TEST_F(TrackedMemoryTest, FreeOfNullIsOnlyLogged) {
  ErrorLogCapture log;
  vltFree(nullptr, "e.cpp", 42);
  EXPECT_EQ(log.text(), "Attempt to free NULL pointer. File e.cpp Line 42\n");
  EXPECT_EQ(chkSnake(nullptr, "e.cpp", 43), 0);
}

TEST_F(TrackedMemoryTest, CallocZeroesTheCallersBytes) {
  auto* block = static_cast<unsigned char*>(vltCalloc(7, 9, "a.cpp", 1));
  ASSERT_NE(block, nullptr);
  // 7 * 9 = 63 caller bytes, stored as 83. The rear guard then starts at an odd address.
  EXPECT_EQ(storedTotal(block), 63u + 20);
  for (size_t i = 0; i < 63; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_EQ(wordAt(block + 63), kGuard);
  vltFree(block, "a.cpp", 2);
}

TEST_F(TrackedMemoryTest, ReallocKeepsContentAndRewritesTheGuards) {
  auto* block = static_cast<unsigned char*>(vltMalloc(10, "a.cpp", 1));
  ASSERT_NE(block, nullptr);
  memcpy(block, "0123456789", 10);
  auto* grown = static_cast<unsigned char*>(vltRealloc(block, 5000, "a.cpp", 2));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(memcmp(grown, "0123456789", 10), 0);
  EXPECT_EQ(storedTotal(grown), 5020u);
  EXPECT_EQ(wordAt(grown + 5000), kGuard);
  // The new rear guard overwrites bytes 4 to 7 of the old content, so just the first four
  // characters can be compared.
  auto* shrunk = static_cast<unsigned char*>(vltRealloc(grown, 4, "a.cpp", 3));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(memcmp(shrunk, "0123", 4), 0);
  EXPECT_EQ(chkSnake(shrunk, "a.cpp", 4), 0);
  vltFree(shrunk, "a.cpp", 5);

  void* fresh = vltRealloc(nullptr, 32, "a.cpp", 6);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(chkSnake(fresh, "a.cpp", 7), 0);
  vltFree(fresh, "a.cpp", 8);
}

// attempt gets a live block that the realloc cases resize and the others ignore. A null logStart
// skips the log check, as vltMalloc reports a failure through the trace alone.
struct FailureCase {
  const char* name;
  void* (*attempt)(void* old);
  const char* logStart;
};

// Half of SIZE_MAX passes the allocator's own limit, so here it is the C heap that refuses the
// request.
void* hugeMalloc(void*) { return vltMalloc(SIZE_MAX / 2, "f.cpp", 1); }
void* hugeCalloc(void*) { return vltCalloc(1, SIZE_MAX / 2, "f.cpp", 2); }
// count * size wraps around to a small number: 2^63 * 4.
void* wrappingCalloc(void*) { return vltCalloc(SIZE_MAX / 2 + 1, 4, "f.cpp", 3); }
// count * size fits, but not with the block overhead.
void* overheadCalloc(void*) { return vltCalloc(1, SIZE_MAX - 8, "f.cpp", 4); }
void* hugeRealloc(void* old) { return vltRealloc(old, SIZE_MAX / 2, "f.cpp", 5); }
// This size is above the largest one allowed (SIZE_MAX - 20), so realloc is not called at all and
// the old block cannot have been touched.
void* overheadRealloc(void* old) { return vltRealloc(old, SIZE_MAX - 8, "f.cpp", 6); }

const FailureCase kFailures[] = {
    {"malloc", hugeMalloc, nullptr},
    {"calloc", hugeCalloc, "calloc() failed: Size "},
    {"calloc count*size overflow", wrappingCalloc, "calloc() failed: Size "},
    {"calloc header overflow", overheadCalloc, "calloc() failed: Size "},
    {"realloc", hugeRealloc, "Realloc failed: Old addr "},
    {"realloc header overflow", overheadRealloc, "Realloc failed: Old addr "},
};

TEST_F(TrackedMemoryTest, FailedRequestGivesNullAndConsultsTheNoMemHandler) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    // Answers 0 and 1 must leave the abort handler alone; 2 must call it once.
    for (int answer : {0, 1, 2}) {
      SCOPED_TRACE(answer);
      noMemCalls = 0;
      abortCalls = 0;
      noMemAnswer = answer;
      auto* old = static_cast<unsigned char*>(vltMalloc(6, "a.cpp", 1));
      ASSERT_NE(old, nullptr);
      memcpy(old, "abcdef", 6);
      // Created anew in each round, so the text checked below starts with this round's failure.
      ErrorLogCapture log;
      EXPECT_EQ(c.attempt(old), nullptr);
      EXPECT_EQ(noMemCalls, 1);
      EXPECT_EQ(abortCalls, answer == 2 ? 1 : 0);
      if (c.logStart != nullptr) {
        // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
        // test.
        EXPECT_EQ(log.text().rfind(c.logStart, 0), 0u) << log.text();
      }
      // A failed realloc leaves the old block as it was.
      EXPECT_EQ(memcmp(old, "abcdef", 6), 0);
      EXPECT_EQ(chkSnake(old, "a.cpp", 2), 0);
      vltFree(old, "a.cpp", 3);
    }
  }
}

TEST_F(TrackedMemoryTest, WithoutHandlersAFailedRequestIsJustNull) {
  // SetUp has installed both handlers, so they are removed first to reach the case of null
  // pointers.
  vltSetNoMemHandler(nullptr);
  vltSetAbortHandler(nullptr);
  EXPECT_EQ(vltMalloc(SIZE_MAX / 2, "f.cpp", 1), nullptr);
  // An abort handler alone is never called: only the no-memory handler's
  // answer can ask for it.
  vltSetAbortHandler(countingAbortHandler);
  EXPECT_EQ(vltMalloc(SIZE_MAX / 2, "f.cpp", 2), nullptr);
  EXPECT_EQ(abortCalls, 0);
}

TEST_F(TrackedMemoryTest, NativeHeapHasNoGuardsAndFreeIgnoresNull) {
  void* block = vltNativeMalloc(40);
  ASSERT_NE(block, nullptr);
  vltNativeFree(block);  // a guard-aware free would read before the block
  vltNativeFree(nullptr);
}

}  // namespace
