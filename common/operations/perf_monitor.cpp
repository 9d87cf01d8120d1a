#include "common/operations/perf_monitor.h"

DccBaPerformanceMonitor::DccBaPerformanceMonitor(int timeSeconds)
    : consumerThreshold(timeSeconds * 1000),
      producerThreshold(timeSeconds * -1000),
      period(timeSeconds / 5 > 1 ? timeSeconds / 5 : 1) {
  for (void*& head : lastHead) head = nullptr;
  lastSpecHead = nullptr;
}

int callDoMThread2(void* block) {
  bacFreeThreadStart(static_cast<bacThreadStart_t*>(block));
  return 922;
}
void callMCleanup2(void*) {}
