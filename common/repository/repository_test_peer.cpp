// Test peer of the repository tests: takes a named lock, or opens a
// file-space database, in a process of its own and holds it until its
// standard input ends (or it is killed). Each step is answered on standard
// output as one line.
//   repository_test_peer lock <directory> <lock name> <seconds>
//   repository_test_peer open <staging directory> <node> <seconds> [file space...]
//   repository_test_peer nodeproxy <staging directory> <seconds> [node...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "common/platform/threads.h"
#include "common/repository/fm_db_filespace.h"
#include "common/repository/gtex.h"
#include "common/repository/node_proxy_db.h"

namespace {

void waitForEndOfInput() {
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  psSetThreadMode(1);
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc >= 5 && strcmp(argv[1], "lock") == 0) {
    gtex* lock = nullptr;
    int rc = gtexInit(&lock, argv[3], argv[2]);
    if (rc == 0) rc = gtexLock(lock, uint16_t(atoi(argv[4])));
    printf("locked %d\n", rc);
    waitForEndOfInput();
    if (rc == 0) gtexUnlock(lock);
    gtexDestroy(lock);
    return 0;
  }
  if (argc >= 5 && strcmp(argv[1], "open") == 0) {
    fmDbFilespaceDatabase db;
    int rc = db.fmDbFSDbInit(argv[2], 7, 1);
    if (rc == 0) rc = db.fmDbFSDbOpen(argv[3], 1, uint16_t(atoi(argv[4])), 0);
    printf("open %d\n", rc);
    for (int i = 5; rc == 0 && i < argc; ++i) printf("added %u\n", db.fmDbFSDbAdd(argv[i], "EXT4", '/', 21, 0, 0, 0, nullptr));
    printf("ready\n");
    waitForEndOfInput();
    if (rc == 0) db.fmDbFSDbClose(0, 0);
    return 0;
  }
  if (argc >= 4 && strcmp(argv[1], "nodeproxy") == 0) {
    fmDbNodeProxyDatabase db;
    int rc = db.fmDbNodeProxyDbInit(argv[2], 7, 1);
    if (rc == 0) rc = db.fmDbNodeProxyDbOpen(1, uint16_t(atoi(argv[3])), 0);
    printf("open %d\n", rc);
    for (int i = 4; rc == 0 && i < argc; ++i) printf("added %d\n", db.fmDbNodeProxyDbAddUser(argv[i], 1, "Linux", nullptr, nullptr, "STANDARD", 1));
    printf("ready\n");
    waitForEndOfInput();
    if (rc == 0) db.fmDbNodeProxyDbClose(0, 0);
    return 0;
  }
  fprintf(stderr, "usage: %s lock <dir> <name> <seconds> | open <staging dir> <node> <seconds> [fs...] | nodeproxy <staging dir> <seconds> [node...]\n", argv[0]);
  return 2;
}
