// The clock and the sleeps of the backup operation's threads. The monitor's
// one-second cycles, every one-second wait of the producers and consumers,
// the controller's waits at destruction and the transaction delay switches
// go through here, so a test can put a clock of its own in place and drive
// the cycles without waiting in real time.
//
// Threads: the clock in use is one process-wide pointer read atomically;
// a replacement clock must itself be safe for every thread that sleeps on it.
// Install and remove it only while no operation thread runs.
#pragma once

#include <cstdint>

struct conditionBundle;

namespace operations {

class OpClock {
 public:
  virtual ~OpClock() = default;
  // Milliseconds on a monotonic scale.
  virtual int64_t nowMs() = 0;
  virtual void sleepMs(int milliseconds) = 0;
  // A wait of at most the milliseconds on the bundle, whose mutex the
  // caller holds: 0 when posted, 964 on time-out (as pkTimedWaitCb).
  virtual int timedWaitCb(conditionBundle* cb, int milliseconds) = 0;
};

// The steady clock and real sleeps.
OpClock& opRealClock();
// The clock in use.
OpClock& opClock();
// Null puts the real clock back. The caller keeps ownership.
void opSetClock(OpClock* clock);

inline int64_t opNowMs() { return opClock().nowMs(); }
inline void opSleepMs(int milliseconds) { opClock().sleepMs(milliseconds); }
inline int opTimedWaitCb(conditionBundle* cb, int milliseconds) {
  return opClock().timedWaitCb(cb, milliseconds);
}

}  // namespace operations
