/*
 * Copies the session's owner name, or "root" without a session or name, into a buffer that must
 * hold 65 bytes.
 */
#include "common/sources/archive_owner.h"

#include <cstdio>

#include "common/comm/session.h"

namespace {
constexpr unsigned char kSessOwner = 8;
constexpr int kOwnerRoom = 65;
}  // namespace

int baDetermineArchiveOwner(Sess_o* sess, char* owner) {
  if (owner == nullptr) return 109;
  const char* name = sess != nullptr ? sess->sessGetString(kSessOwner) : nullptr;
  snprintf(owner, kOwnerRoom, "%s", name != nullptr && name[0] != '\0' ? name : "root");
  return 0;
}
