// The switch that lets tests reach the drivers of the operating-system
// objects this platform does not offer. Every feature word of the system
// information block is 0 in every production run; there is no option or
// environment variable behind this call: only code that calls it (a test)
// sets them.
#pragma once

#include <cstdint>

namespace platform {

struct systemFeatureWords {
  int32_t sysObj = 0;
  int32_t sysState = 0;
  int32_t asr = 0;
  int32_t machineAsr = 0;
  int32_t vss = 0;
  int32_t dirService = 0;
  int32_t sysStateCheck = 0;
  int32_t sysStateHost = 0;
};

// Copies the words into the block (dsGetSystemInfo's); null clears them.
void psSetSystemFeatureWords(const systemFeatureWords* words);

}  // namespace platform
