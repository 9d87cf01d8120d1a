#include "common/restore/restore_writer.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "common/restore/restore_call_script.h"

int rcBuildDcSubPath(char* buffer, size_t size, const char* seed, const char* suffix) {
  restore::rsRecord("rcBuildDcSubPath", nullptr, nullptr, 0, 0);
  if (buffer == nullptr) return 102;
  const char* text = seed != nullptr ? seed : "SUBFILE";
  // FNV-1a: the name only has to differ between seeds, not resist anyone.
  uint32_t hash = 2166136261u;
  for (const char* p = text; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  }
  auto now = static_cast<uint32_t>(std::time(nullptr));
  int n = std::snprintf(buffer, size, "/~kvdtemp/%08x%08x%s", hash, now,
                        suffix != nullptr ? suffix : "");
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) buffer[0] = '\0';
    return 109;
  }
  return 0;
}

// Least form: every directory is needed until the request's rules are applied.
int rcIsDirectoryNeeded(const RestoreSpec_t*, const fileSpec_t*, const fileSpec_t*, const char*,
                        const char*) {
  return 1;
}
