// Test support: operation clocks that never wait in real time. Each sleep
// and each timed wait advances the clock by its milliseconds and returns at
// once (a timed wait still reports a posted bundle as posted), after
// yielding so that other threads make progress. An optional hook runs on
// every sleep and wait, for a test that scripts what happens per cycle.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "common/core/mutex_wrappers.h"
#include "common/operations/op_clock.h"

namespace op_test {

class InstantClock : public operations::OpClock {
 public:
  int64_t nowMs() override { return now.load(); }
  void sleepMs(int milliseconds) override { step(milliseconds); }
  int timedWaitCb(conditionBundle* cb, int milliseconds) override {
    if (cb->posted) return 0;
    // Let the bundle's poster in for a moment, as a real wait would.
    pkReleaseMutex(cb->mutex);
    step(milliseconds);
    pkAcquireMutex(cb->mutex);
    return cb->posted ? 0 : 964;
  }
  // Called with the clock's new time on every sleep and timed wait, on the
  // sleeping thread.
  void setHook(std::function<void(int64_t)> f) {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = std::move(f);
  }
  int64_t sleeps() const { return count.load(); }

 private:
  void step(int milliseconds) {
    const int64_t t = now.fetch_add(milliseconds > 0 ? milliseconds : 0) + milliseconds;
    count.fetch_add(1);
    std::function<void(int64_t)> f;
    {
      std::lock_guard<std::mutex> lock(hookMutex);
      f = hook;
    }
    if (f) f(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<int64_t> now{0};
  std::atomic<int64_t> count{0};
  std::mutex hookMutex;
  std::function<void(int64_t)> hook;
};

// Installs the clock for a scope.
class ScopedClock {
 public:
  explicit ScopedClock(operations::OpClock* clock) { operations::opSetClock(clock); }
  ~ScopedClock() { operations::opSetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace op_test
