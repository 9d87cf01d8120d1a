#include "common/files/file_data.h"

// Incomplete: the declarations' least forms; the mechanism follows.
int FileOpen(fileSpec_t*, Attrib*, uint16_t, uint64_t*, void** mech, void*) {
  if (mech != nullptr) *mech = nullptr;
  return 109;
}
int FileRead(void*, void*, uint32_t, uint32_t*) { return 110; }
int FileWrite(void*, void*, uint32_t, uint32_t*) { return 110; }
int FileClose(void*) { return 110; }
bool bufferMayContainSparse(const char*, uint32_t, uint16_t) { return false; }
bool IsItSparse(const char*, uint32_t, uint32_t) { return false; }
