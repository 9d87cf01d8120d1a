// The repository databases' shared frame (see fm_db_frame.h).
#include "common/repository/fm_db_frame.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

#include "common/messages/trace.h"
#include "common/repository/repository_constants.h"

namespace repository {

uint32_t ctrlCounter32(const fmDbCntrlRecord& record, int index) {
  uint32_t value;
  memcpy(&value, record.counters + 4 * index, 4);
  return value;
}

void setCtrlCounter32(fmDbCntrlRecord& record, int index, uint32_t value) {
  memcpy(record.counters + 4 * index, &value, 4);
}

void initEntry(fmDBRecord* record, fmDbEntryType_t type) {
  memset(record, 0, sizeof *record);
  record->magic = kFmDbMagic;
  memcpy(record->version, kFmDbVersion, 4);
  record->entryType = type;
}

bool entryValid(const fmDBRecord* record) {
  return record != nullptr && record->magic == kFmDbMagic && memcmp(record->version, kFmDbVersion, 4) == 0;
}

int fmDbCheckNodeName(const char* node, const char* caller, unsigned char traceClass) {
  const char* why = nullptr;
  size_t length = node == nullptr ? 0 : strlen(node);
  if (length == 0)
    why = "is empty";
  else if (length > kNodeNameMax)
    why = "is too long";
  else if (strcmp(node, ".") == 0 || strcmp(node, "..") == 0)
    why = "names a directory";
  else
    for (const char* p = node; *p != '\0' && why == nullptr; ++p)
      if (*p == '/' || *p == '\\')
        why = "holds a path separator";
      else if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
        why = "holds a control character";
  if (why == nullptr) return 0;
  // The name is shown only as far as it is printable.
  std::string shown;
  for (size_t i = 0; i < length && i < kNodeNameMax; ++i) {
    unsigned char c = static_cast<unsigned char>(node[i]);
    shown += c < 0x20 || c == 0x7F ? '?' : char(c);
  }
  trLogPrintf(__FILE__, __LINE__, traceClass, "%s(): node name '%s' %s; it must be 1 to %d characters without '/', '\\' or control characters, and not '.' or '..' .\n",
              caller, shown.c_str(), why, int(kNodeNameMax));
  return -1;
}

FILE* fmDbOpenDumpFile(const char* fileName, const char* caller, unsigned char traceClass) {
  if (fileName == nullptr || fileName[0] == '\0') {
    trLogPrintf(__FILE__, __LINE__, traceClass, "%s(): no dump file name given .\n", caller);
    return nullptr;
  }
  int fd = open(fileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDumpFileMode);
  FILE* out = fd < 0 ? nullptr : fdopen(fd, "a");
  if (out == nullptr) {
    int error = errno;
    if (fd >= 0) close(fd);
    trLogPrintf(__FILE__, __LINE__, traceClass, "%s(): error %d opening dump file '%s' .\n", caller, error, fileName);
  }
  return out;
}

bool fmDbSaveCopy(cacheObject& store, const char* fileName, localdb::cacheFileSystem& files) {
  std::string save = std::string(fileName) + kSaveDbSuffix;
  std::string temp = save + kSaveTempSuffix;
  if (files.statSize(temp.c_str()) >= 0) files.removeFile(temp.c_str());
  if (!store.dbCopy(temp.c_str())) {
    files.removeFile(temp.c_str());
    return false;
  }
  if (files.renameFile(temp.c_str(), save.c_str()) != 0) {
    files.removeFile(temp.c_str());
    return false;
  }
  return true;
}

namespace {

std::mutex openFilesMutex;
std::multiset<std::string>& openFiles() {
  static std::multiset<std::string> files;
  return files;
}

}  // namespace

void fmDbNoteFileOpen(const char* fileName) {
  std::lock_guard<std::mutex> hold(openFilesMutex);
  openFiles().insert(fileName);
}

void fmDbNoteFileClosed(const char* fileName) {
  std::lock_guard<std::mutex> hold(openFilesMutex);
  auto it = openFiles().find(fileName);
  if (it != openFiles().end()) openFiles().erase(it);
}

bool fmDbFileOpenInProcess(const char* fileName) {
  std::lock_guard<std::mutex> hold(openFilesMutex);
  return openFiles().count(fileName) != 0;
}

bool dateIsZero(const nfDate& date) {
  static const nfDate zero{};
  return memcmp(&date, &zero, sizeof date) == 0;
}

}  // namespace repository
