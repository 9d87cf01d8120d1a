/*
 * The contended side of the lock: a bounded spin that tries to take the word, then a futex sleep,
 * and the wake of one sleeper.
 */
#include "common/platform/word_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

void WordLock::lockSlow(int spins) {
  for (int i = 0; i < spins; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    int expected = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire))
      return;
  }
  // Taking the lock with kWaited keeps the mark for others still asleep, at the cost of a possibly
  // idle wake. The kernel sleeps only if the word still is kWaited.
  while (state_.exchange(kWaited, std::memory_order_acquire) != kFree)
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, kWaited, nullptr,
            nullptr, 0);
}

void WordLock::wake() {
  syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace platform
