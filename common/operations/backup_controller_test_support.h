// What the controller's and the monitor's tests share.
#pragma once

#include <cstdint>

#include "common/core/fifo_queue.h"
#include "common/operations/backup_controller.h"

namespace op_test {

// Counts the death tokens on a queue and leaves its other entries in order.
inline int deathTokens(fifoObject* q) {
  int tokens = 0;
  const uint32_t n = q->fifoQreturnNumEntries(q);
  for (uint32_t i = 0; i < n; ++i) {
    void* item = nullptr;
    q->fifoQFlushing(q, &item);
    if (item == kDeathToken)
      ++tokens;
    else
      q->fifoQinsertB4DT(q, item);
  }
  return tokens;
}

}  // namespace op_test
