/*
 * Keeps one atomic pointer to the clock in use, where null stands for the real clock, so lookups
 * work before any clock is installed.
 */
#include "common/operations/op_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/core/mutex_wrappers.h"

namespace operations {
namespace {

class RealClock final : public OpClock {
 public:
  int64_t nowMs() override {
    // The epoch is arbitrary, so only differences mean anything; part milliseconds are dropped.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleepMs(int milliseconds) override {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  int timedWaitCb(conditionBundle* cb, int milliseconds) override {
    return pkTimedWaitCb(cb, milliseconds);
  }
};

RealClock realClock;
std::atomic<OpClock*> current{nullptr};

}  // namespace

OpClock& opRealClock() { return realClock; }

OpClock& opClock() {
  // Loaded once, so the pointer tested is the one dereferenced even if a reset to null comes
  // between.
  OpClock* clock = current.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : realClock;
}

// Release pairs with the acquire in opClock(): a thread that sees the pointer also sees the
// clock's construction.
void opSetClock(OpClock* clock) { current.store(clock, std::memory_order_release); }

}  // namespace operations
