#include "common/files/file_access.h"

#include <fcntl.h>

// Incomplete: the declarations' least forms; the operations follow.
namespace {
constexpr int kRcBadArgument = 109;
}  // namespace

int HlOpen(fileSpec_t*, Attrib*, uint16_t, void*, uint64_t*, void** handle) {
  if (handle != nullptr) *handle = nullptr;
  return kRcBadArgument;
}
int HlClose(void*) { return 110; }

int fioCheckFileAccess(fileSpec_t*, uint16_t) { return 104; }
int fioFileExists(const char*, int* rc) {
  if (rc != nullptr) *rc = 104;
  return 0;
}
int fioCheckIsSpecialFS(fileSpec_t*) { return 0; }
bool fioIsSymlinkToNowhere(fileSpec_t*) { return false; }
bool fioUnxIsSymlinkToNowhere(const char*) { return false; }
bool IsSocketFile(const Attrib*) { return false; }
bool IsVirtual(const char*) { return false; }
int fioCheckIfVmp(const char*) { return 0; }
int fioCmpObjectName(fileSpec_t*, const char*, const char*, Attrib*, Attrib*, char*, int) { return 0; }
int fioFileSpaceExpand(const char*, char*) { return 0; }
void fioStartKey(char* buf) {
  if (buf != nullptr) buf[0] = '\0';
}

int fioFopen(const char*, const char*, fioStruct*) { return -1; }
int fioFclose(fioStruct*) { return -1; }
size_t fioFwrite(const void*, size_t, size_t, fioStruct*) { return 0; }
size_t fioFread(void*, size_t, size_t, fioStruct*) { return 0; }
int fioFseek(fioStruct*, int64_t, int) { return -1; }
int fioFputs(const char*, fioStruct*) { return -1; }
char* fioFgets(char*, int, fioStruct*) { return nullptr; }
int fioFflush(fioStruct*) { return -1; }

int fioDelete(fileSpec_t*) { return kRcBadArgument; }
int fioDirDelete(fileSpec_t*) { return kRcBadArgument; }
void fioDeleteIfNeeded(fileSpec_t*, fileSpec_t*) {}
int fioMakeDirectory(const char*, int) { return kRcBadArgument; }
int fioMkDirPath(fileSpec_t*, char*) { return kRcBadArgument; }
int fioMkRestorePath(fileSpec_t*, Attrib*) { return kRcBadArgument; }
int fioResetBackupDate(Attrib*, fileSpec_t*) { return 0; }

int fioOpenParentBeneath(const char*, size_t, int* dirFd, std::string*) {
  if (dirFd != nullptr) *dirFd = AT_FDCWD;
  return kRcBadArgument;
}
int fioOpenSpecParent(const fileSpec_t*, const char*, int* dirFd, std::string*) {
  if (dirFd != nullptr) *dirFd = AT_FDCWD;
  return kRcBadArgument;
}
void fioCloseParent(int) {}
