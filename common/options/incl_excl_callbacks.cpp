#include "common/options/incl_excl_callbacks.h"

// Stub until the include/exclude statement lists exist: accepted, not kept.
int mxIECallBack(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}

// Stub until include/exclude files are read: accepted, not read.
int mxInclExclCallBack(clientOptions*, char*, const char*, int, const optionEntry*, int, uint8_t) {
  return 0;
}
