// A program for the set-uid tests: installed as a set-uid (or plain) copy and
// run as root or as the test user, it builds its privilege record as a
// client program does and prints what it sees as "key=value" lines.
//
//   setuid_probe init     psInitialization, then raise, nested raise, the
//                         drops, a drop too many and shutdown
//   setuid_probe common   start-up's order: the argument count is recorded
//                         before psCommonInit runs
//   setuid_probe dir P    the record for the path P (not a regular file)
//   setuid_probe threads  raise and drop pairs on four threads at once
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/core/common_startup.h"
#include "common/platform/process.h"
#include "common/platform/setuid.h"

// A set-uid process may not read its own /proc entries, which the leak
// checker needs at exit.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

void printRecord(const extPerms* perms) {
  printf("realUid=%u\nownerUid=%u\nsuidBit=%d\nswitchNeeded=%d\nauthorized=%d\ndropped=%d\n",
         static_cast<unsigned>(perms->realUid), static_cast<unsigned>(perms->ownerUid),
         perms->suidBit, perms->switchNeeded, perms->pswdAuthorized, perms->privDropped);
}

void printEuid(const char* key) { printf("%s=%u\n", key, static_cast<unsigned>(geteuid())); }

extPerms current() {
  extPerms perms{};
  platform::extPermsSnapshot(&perms);
  return perms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "init") {
    if (psInitialization(argv) != 0) return 3;
    extPerms perms = current();
    printRecord(&perms);
    printf("pswdA=%d\n", psGetpswdA());
    printf("programDir=%s\n", dsGetSystemInfo()->programDir ? dsGetSystemInfo()->programDir : "");
    printEuid("euidStart");
    printf("raise1=%d\n", psExtPEnable());
    printEuid("euidRaised");
    printf("raise2=%d\n", psExtPEnable());
    printEuid("euidNested");
    printf("drop2=%d\n", psExtPDisable());
    printEuid("euidNestedDropped");
    printf("drop1=%d\n", psExtPDisable());
    printEuid("euidDropped");
    printf("dropExtra=%d\n", psExtPDisable());
    printEuid("euidAfterExtra");
    printf("count=%d\n", current().nestCount);
    psUnInitialization();
    printEuid("euidShutdown");
  } else if (mode == "common") {
    dsInitInfo info{};
    info.argc = argc;
    info.argv = argv;
    psSetArgcArgv(argc, argv);  // start-up records the count first
    if (psCommonInit(&info) != 0) return 3;
    extPerms perms = current();
    printRecord(&perms);
    printEuid("euidStart");
    char* before = dsGetSystemInfo()->programDir;
    psCommonInit(&info);
    printf("builtOnce=%d\n", dsGetSystemInfo()->programDir == before ? 1 : 0);
  } else if (mode == "dir" && argc > 2) {
    std::vector<char> path(argv[2], argv[2] + strlen(argv[2]) + 1);
    extPerms* perms = psExtPConstructor(path.data());
    if (perms == nullptr) return 3;
    printRecord(perms);
    printf("path=%s\n", path.data());
    printEuid("euidStart");
  } else if (mode == "threads") {
    if (psInitialization(argv) != 0) return 3;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
      threads.emplace_back([] {
        for (int i = 0; i < 2000; i++) {
          psExtPEnable();
          psExtPDisable();
        }
      });
    for (std::thread& t : threads) t.join();
    printf("count=%d\n", current().nestCount);
    printEuid("euidEnd");
    printf("realUid=%u\n", static_cast<unsigned>(getuid()));
  } else {
    return 2;
  }
  fflush(stdout);
  return 0;
}
