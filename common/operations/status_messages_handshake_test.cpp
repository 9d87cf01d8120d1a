// The hand-over of a message that waits: the raiser polls replyWanted on its
// own thread while the message-loop thread answers and clears it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/operations/status_messages.h"

namespace {

constexpr auto kWaitLimit = std::chrono::seconds(20);

TEST(StatusMessageHandshake, RaiserSeesTheAnswerOnceReplyIsCleared) {
  constexpr int kRounds = 200;
  std::atomic<DccTaskletMsgFileError*> handedOver{nullptr};
  std::atomic<int> answered{0};
  std::atomic<bool> timedOut{false};

  std::thread raiser([&] {
    for (int round = 0; round < kRounds && !timedOut; ++round) {
      auto msg = std::make_unique<DccTaskletMsgFileError>(nullptr, kMsgFileExists);
      ASSERT_EQ(msg->ccSetFullName("/fs", "/dir/", "file"), 0);
      msg->answer = 0;
      msg->replyWanted.store(1, std::memory_order_relaxed);
      handedOver.store(msg.get(), std::memory_order_release);
      auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
      while (msg->replyWanted.load(std::memory_order_acquire) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          timedOut = true;
          return;
        }
        std::this_thread::yield();
      }
      // The answer and its time were written before the clear.
      if (msg->answer == 905 + round && msg->answerTime == round) answered.fetch_add(1);
      // Still the raiser's: destroyed here, once.
    }
  });

  auto deadline = std::chrono::steady_clock::now() + kWaitLimit * 2;
  for (int round = 0; round < kRounds && !timedOut; ++round) {
    DccTaskletMsgFileError* msg = nullptr;
    while ((msg = handedOver.exchange(nullptr, std::memory_order_acquire)) == nullptr) {
      if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        break;
      }
      std::this_thread::yield();
    }
    if (msg == nullptr) break;
    EXPECT_STREQ(msg->llName, "file");
    msg->answer = 905 + round;
    msg->answerTime = round;
    msg->replyWanted.store(0, std::memory_order_release);
  }
  raiser.join();
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(answered.load(), kRounds);
}

}  // namespace
