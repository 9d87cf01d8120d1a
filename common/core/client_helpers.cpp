#include "common/core/client_helpers.h"

#include <cstring>

int clmAnyWildCards(const char* name) {
  if (name == nullptr) return 0;
  return strpbrk(name, "*?\x18\x19") != nullptr ? 1 : 0;
}
