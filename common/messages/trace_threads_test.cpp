// Threads tracing at once into a wrapping trace file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/threads.h"

namespace {

using trace_test::fileBytes;
using core_test::TempDir;

constexpr int kThreads = 8;
// 8 threads with 600 lines of 491 bytes write 2356800 bytes, more than twice the size the wrap
// check below asks for.
constexpr int kLinesEach = 600;
constexpr size_t kPayload = 480;
constexpr size_t kDataStart = 89;  // behind the header

// The next-write offset stands in the header as decimal text, 12 characters from offset 12; stoul
// throws when it finds no number there.
unsigned headerNextWrite(const std::string& bytes) {
  return static_cast<unsigned>(std::stoul(bytes.substr(12, 12)));
}

class TraceThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    delete_TraceObject();
    new_TraceObject(CLBackup, platform::traceThreadId(), nullptr);
    ASSERT_EQ(trSetMaxTraceSize(1), 0);
    ASSERT_EQ(trBegin(path.c_str(), 0), 0);
    TR_TIMESTAMP = 0;
    TR_PREFIX = 0;
  }
  void TearDown() override {
    trClose(1);
    delete_TraceObject();
  }
  // Each thread writes "T<k> L<nnnnn> " and a payload of its own letter.
  static void writer(int k, int lines, const std::atomic<bool>* stop) {
    std::string payload(kPayload, static_cast<char>('a' + k));
    for (int i = 0; i < lines && !(stop != nullptr && stop->load()); ++i)
      trPrintf("src.cpp", 1, "T%d L%05d %s\n", k, i, payload.c_str());
  }
  TempDir dir;
  std::string path = dir.file("trace.out");
};

TEST_F(TraceThreads, LinesOfDifferentThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) threads.emplace_back(writer, k, kLinesEach, nullptr);
  for (std::thread& t : threads) t.join();

  std::string bytes = fileBytes(path);
  unsigned next = headerNextWrite(bytes);
  ASSERT_GT(bytes.size(), 1000000u);  // it wrapped
  // The offset in the header points at the end marker, since the next line is to overwrite it.
  EXPECT_EQ(bytes.substr(next, 14), "\nEND OF DATA\n\n");
  // The newest lines run from the data start to the end marker.
  std::string newest = bytes.substr(kDataStart, next - kDataStart);
  // Starts at -1 so that sequence number 0 passes as well.
  std::vector<int> lastSeen(kThreads, -1);
  size_t pos = 0;
  int lines = 0;
  while (pos < newest.size()) {
    size_t end = newest.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = newest.substr(pos, end - pos);
    pos = end + 1;
    int k = -1, seq = -1;
    ASSERT_EQ(sscanf(line.c_str(), "T%d L%d ", &k, &seq), 2) << line.substr(0, 40);
    // Must hold before k is used as an index into lastSeen.
    ASSERT_TRUE(k >= 0 && k < kThreads);
    // Rebuilds the whole line, so a single byte from another thread shows up; 42 gets three zeros
    // and becomes 00042.
    EXPECT_EQ(line, "T" + std::to_string(k) + " L" + std::string(5 - std::to_string(seq).size(), '0') +
                        std::to_string(seq) + " " + std::string(kPayload, static_cast<char>('a' + k)));
    EXPECT_GT(seq, lastSeen[k]);  // each thread's lines in order
    lastSeen[k] = seq;
    ++lines;
  }
  EXPECT_GT(lines, 100);
}

TEST_F(TraceThreads, ACloseWaitsForTheWriteInProgress) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // The line count is only an upper bound; the stop flag is meant to end the writers earlier.
  for (int k = 0; k < 4; ++k) threads.emplace_back(writer, k, 1000000, &stop);
  // The writers are under way once their lines reach the file.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for 89 + 8 * 480 = 3929 bytes, but no longer than the deadline.
  while (fileBytes(path).size() < kDataStart + 8 * kPayload &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(fileBytes(path).size(), kDataStart + 8 * kPayload) << "the writers wrote nothing";
  trReset(1);  // closes the file under the writers
  // Set only after the reset; stopping the writers first would leave no write for the close to
  // meet.
  stop = true;
  for (std::thread& t : threads) t.join();
  std::string bytes = fileBytes(path);
  unsigned next = headerNextWrite(bytes);
  // A line written after the close would have moved the offset or replaced this marker.
  EXPECT_EQ(bytes.substr(next, 22), "\nEND OF DATA - close\n\n");
  EXPECT_EQ(trCanOutPut(), 0);
}

}  // namespace
