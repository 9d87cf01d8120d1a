// vltswitch <command> <user name> <uid>
//
// Run as root by the client: checks that the user name has the uid, takes
// the user's groups, gid and uid for good, and runs "/bin/sh -c <command>",
// so that the command's exit status is this program's. When the user cannot
// be taken on (wrong arguments, unknown user, another uid, not root) it exits
// with kSwitchUserFailed and runs nothing.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/platform/platform_constants.h"

namespace {

bool parseUid(const char* text, uid_t* uid) {
  if (text == nullptr || text[0] == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > static_cast<long long>(static_cast<uid_t>(-1)))
    return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kFailed = platform::kSwitchUserFailed;
  if (argc != 4) return kFailed;
  const char* command = argv[1];
  const char* user = argv[2];
  uid_t uid;
  if (!parseUid(argv[3], &uid)) return kFailed;

  passwd* entry = getpwnam(user);
  if (entry == nullptr || entry->pw_uid != uid) return kFailed;
  gid_t gid = entry->pw_gid;
  if (initgroups(user, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return kFailed;
  // The switch must be for good: a process that can still become root has not
  // dropped root.
  if (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) return kFailed;

  setenv("HOME", entry->pw_dir, 1);
  setenv("USER", entry->pw_name, 1);
  setenv("LOGNAME", entry->pw_name, 1);
  execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
  return kFailed;
}
