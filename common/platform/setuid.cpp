/*
 * Keeps the process's privilege record and switches the effective uid between the real user and
 * the program's owner. The constructor fills a record and drops the uid; the caller installs the
 * record with replaceExtPerms. After that psExtPEnable and psExtPDisable count nested raises, and
 * one mutex guards the record, its count and the uid.
 */
#include "common/platform/setuid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/process.h"

namespace {

// Guards the record and the process-wide effective uid that raise and drop
// switch.
std::mutex& permsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Gives a reference to the pointer itself, so callers can replace the record; they hold permsMutex
// while they use it.
extPerms*& record() { return platform::systemInfoBlock()->extPermsP; }

// Switches the effective uid, keeping the caller's errno; true on success.
bool switchEffectiveUid(uid_t uid, const char* caller) {
  int saved = errno;
  bool done = seteuid(uid) == 0;
  if (!done && TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "%s: seteuid(%u) failed, errno = %d\n", caller,
             static_cast<unsigned>(uid), errno);
  errno = saved;
  return done;
}

}  // namespace

extPerms* psExtPConstructor(char* path) {
  auto* perms = static_cast<extPerms*>(vltCalloc(1, sizeof(extPerms), __FILE__, __LINE__));
  if (perms == nullptr) return nullptr;
  perms->realUid = getuid();
  perms->realGid = getgid();
  perms->effUid = geteuid();
  perms->effGid = getegid();
  if (path == nullptr || path[0] == '\0') return perms;

  struct stat info;
  if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) {
    perms->ownerUid = info.st_uid;
    perms->ownerGid = info.st_gid;
    perms->suidBit = (info.st_mode & S_ISUID) != 0 ? 1 : 0;
    // Starts as authorised and is then taken back by case. Root keeps it; uid 1000 loses it
    // without the set-uid bit, keeps it when 1000 owns the set-uid file, and with owner 0 loses it
    // but gets switchNeeded.
    perms->pswdAuthorized = 1;
    if (perms->realUid != 0) {
      if (!perms->suidBit) {
        perms->pswdAuthorized = 0;
      } else if (perms->realUid != perms->ownerUid) {
        perms->pswdAuthorized = 0;
        perms->switchNeeded = 1;
      }
    }
    // Only a successful drop counts: shutdown restores what it dropped.
    if (switchEffectiveUid(perms->realUid, "psExtPConstructor")) perms->privDropped = 1;
    char* slash = strrchr(path, '/');
    if (slash != nullptr) slash[1] = '\0';
  } else {
    // With no file to examine, differing real and effective uids stand for the set-uid bit.
    // Nothing is dropped here and switchNeeded stays 0.
    if (perms->realUid != perms->effUid) {
      perms->ownerUid = perms->effUid;
      perms->ownerGid = perms->effGid;
      perms->suidBit = 1;
    }
    if (perms->effUid == 0) perms->pswdAuthorized = 1;
  }
  return perms;
}

int psExtPEnable(void) {
  std::lock_guard<std::mutex> lock(permsMutex());
  extPerms* perms = record();
  if (perms == nullptr || !perms->switchNeeded) return 0;
  int switched = 0;
  // The count goes up even if seteuid fails, so the caller's psExtPDisable still has its partner.
  if (perms->nestCount == 0 && switchEffectiveUid(perms->ownerUid, "psExtPEnable")) switched = 1;
  perms->nestCount++;
  return switched;
}

int psExtPDisable(void) {
  std::lock_guard<std::mutex> lock(permsMutex());
  extPerms* perms = record();
  if (perms == nullptr || !perms->switchNeeded) return 0;
  // A count of -1 would make the next raise see a nonzero count and skip its switch.
  if (perms->nestCount <= 0) {
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "psExtPDisable: called without psExtPEnable; ignored.\n");
    return 0;
  }
  int switched = 0;
  if (perms->nestCount == 1 && switchEffectiveUid(perms->realUid, "psExtPDisable")) switched = 1;
  perms->nestCount--;
  return switched;
}

int psGetpswdA(void) {
  std::lock_guard<std::mutex> lock(permsMutex());
  extPerms* perms = record();
  return perms != nullptr ? perms->pswdAuthorized : 0;
}

void psSetpswdA(void) {
  // Must come before the lock: it takes the same mutex, which is not recursive.
  platform::ensureExtPerms();
  std::lock_guard<std::mutex> lock(permsMutex());
  if (record() != nullptr) record()->pswdAuthorized = 1;
}

namespace platform {

void clearPswdA(void) {
  std::lock_guard<std::mutex> lock(permsMutex());
  if (record() != nullptr) record()->pswdAuthorized = 0;
}

bool extPermsSnapshot(extPerms* out) {
  std::lock_guard<std::mutex> lock(permsMutex());
  if (record() == nullptr || out == nullptr) return false;
  *out = *record();
  return true;
}

void ensureExtPerms(void) {
  std::lock_guard<std::mutex> lock(permsMutex());
  if (record() == nullptr)
    record() = static_cast<extPerms*>(vltCalloc(1, sizeof(extPerms), __FILE__, __LINE__));
}

// The old record is handed back, not freed; the caller owns it from here on.
extPerms* replaceExtPerms(extPerms* fresh) {
  std::lock_guard<std::mutex> lock(permsMutex());
  extPerms* old = record();
  record() = fresh;
  return old;
}

}  // namespace platform
