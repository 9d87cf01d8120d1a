// A lock of one word for short critical sections on hot paths: a take
// changes the word from free to held with one compare-and-swap, in line, and
// a release puts it back with one exchange. A thread that finds it held
// spins a little, then sleeps on the word until a release wakes it. Like
// the platform mutexes it locks nothing while the process runs
// single-threaded or exits on a signal. It does not know its holder.
#pragma once

#include <atomic>

#include "common/platform/threads.h"

namespace platform {

class WordLock {
 public:
  void lock() { lockSpinning(kSpins); }
  // As lock, spinning up to `spins` pauses before it sleeps.
  void lockSpinning(int spins) {
    if (skipped()) return;
    int expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire))
      lockSlow(spins);
  }
  // Whether the lock was free and is now the caller's.
  bool tryLock() {
    if (skipped()) return true;
    int expected = kFree;
    return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire);
  }
  void unlock() {
    if (skipped()) return;
    if (state_.exchange(kFree, std::memory_order_release) == kWaited) wake();
  }
  static constexpr int kSpins = 100;

 private:
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;
  static constexpr int kWaited = 2;  // held, and a thread may sleep on it

  static bool skipped() {
    return bIsSingleThread.load(std::memory_order_relaxed) != 0 ||
           bInSignalExit.load(std::memory_order_relaxed) != 0;
  }
  void lockSlow(int spins);
  void wake();

  std::atomic<int> state_{kFree};
};

}  // namespace platform

