// The repository databases' shared frame (see fm_db_frame.h).
#include "common/repository/fm_db_frame.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/fm_db_recovery.h"
#include "common/repository/gtex.h"
#include "common/repository/repository_constants.h"
#include "common/vserver/vserver_constants.h"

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

constexpr const char* kSeparator = "::";
constexpr size_t kSeparatorLength = 2;

}  // namespace

char* fmDbBuildKey(const char* prefix, std::initializer_list<const char*> names, char* key, keyCompInfo* table) {
  if (key == nullptr) return nullptr;
  size_t length = strlen(prefix);
  keyCompInfo pairs[4] = {};
  size_t n = 0;
  for (const char* name : names) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    size_t l = strlen(name);
    if (n > 0) length += kSeparatorLength;
    if (length + l >= kFmDbKeySize || l > UINT16_MAX) return nullptr;
    pairs[n++] = {uint16_t(l), uint16_t(length)};
    length += l;
  }
  size_t at = strlen(prefix);
  memcpy(key, prefix, at);
  n = 0;
  for (const char* name : names) {
    if (n > 0) {
      memcpy(key + at, kSeparator, kSeparatorLength);
      at += kSeparatorLength;
    }
    memcpy(key + at, name, pairs[n].length);
    at += pairs[n++].length;
  }
  key[at] = '\0';
  if (table != nullptr) memcpy(table, pairs, sizeof pairs);
  return key;
}

int fmDbParseKey(const char* key, const char* prefix, char* const* outputs, size_t count, const keyCompInfo* table) {
  if (key == nullptr || key[0] == '\0') return -1;
  for (size_t i = 0; i < count; ++i)
    if (outputs[i] == nullptr) return -1;
  size_t prefixLength = strlen(prefix);
  size_t keyLength = strlen(key);
  if (keyLength < prefixLength || memcmp(key, prefix, prefixLength) != 0 || keyLength >= kFmDbKeySize) return -1;
  if (table != nullptr && count > 1) {
    size_t end = prefixLength;
    for (size_t i = 0; i < count; ++i) {
      size_t offset = table[i].offset;
      size_t length = i + 1 == count ? keyLength - offset : table[i].length;
      // Components follow each other, each after its separator, inside the key.
      if (offset < end || offset > keyLength || length > keyLength - offset) return -1;
      memcpy(outputs[i], key + offset, length);
      outputs[i][length] = '\0';
      end = offset + length;
    }
    return 0;
  }
  const char* at = key + prefixLength;
  for (size_t i = 0; i < count; ++i) {
    const char* next = i + 1 == count ? nullptr : strstr(at, kSeparator);
    size_t length = next == nullptr ? strlen(at) : size_t(next - at);
    memcpy(outputs[i], at, length);
    outputs[i][length] = '\0';
    at = next == nullptr ? at + length : next + kSeparatorLength;
  }
  return 0;
}

int fmDbTakeOpenLock(gtex* lock, const char* lockName, uint16_t waitSeconds, const char* caller,
                     unsigned char traceClass) {
  int rc = gtexLock(lock, waitSeconds);
  if (rc == 964)
    trLogPrintf(__FILE__, __LINE__, traceClass, "%s(): timed out waiting to acquire '%s' open mutex.\n", caller,
                lockName);
  else if (rc != 0)
    trLogPrintf(__FILE__, __LINE__, traceClass, "%s(): error %d acquiring '%s' open mutex.\n", caller, rc, lockName);
  return rc;
}

void fmDbFillNewCtrlRecord(fmDbCntrlRecord& ctrl, uint32_t type, const char* dbName, uint16_t reclaimInterval,
                           uint16_t saveInterval) {
  memset(&ctrl, 0, sizeof ctrl);
  ctrl.dbType = type;
  memcpy(ctrl.version, kFmDbVersion, 4);
  ctrl.magic = kFmDbMagic;
  ctrl.reclaimInterval = reclaimInterval;
  ctrl.saveInterval = saveInterval;
  dateLocal(&ctrl.lastReclaimDate);
  ctrl.creationMark = kFmDbCreationMark;
  memcpy(ctrl.funcBitmap, vserver::fmDbFuncBitmapDefault, sizeof ctrl.funcBitmap);
  snprintf(ctrl.dbName, sizeof ctrl.dbName, "%s", dbName);
  snprintf(ctrl.platform, sizeof ctrl.platform, "%s", kFmDbPlatform);
}

std::string fmDbDirectory(const char* dir) {
  std::string directory;
  if (dir == nullptr || dir[0] == '\0') {
    directory = ".\\";
  } else {
    directory = dir;
    if (directory.back() != '/') directory += '/';
  }
  return directory + ".KvdFmDatabases";
}

void fmDbReclaimIfDue(cacheObject& store, fmDbCntrlRecord& ctrl, const char* caller, unsigned char traceClass) {
  nfDate now;
  dateLocal(&now);
  if (dateSub(&now, &ctrl.lastReclaimDate) < int32_t(ctrl.reclaimInterval) && !TEST_FMDBRECLAIMSPACE.on) return;
  const char* keep = TEST_FMDBRECLAIMSPACE.text;
  int rc = store.dbReclaimSpace(keep != nullptr && keep[0] != '\0' ? 1 : 0, keep);
  if (rc == 0)
    ctrl.lastReclaimDate = now;
  else
    trLogPrintf(__FILE__, __LINE__, traceClass, "%s(): space reclaimation failed, rc=%d.\n", caller, rc);
}

void fmDbFirstSave(cacheObject& store, fmDbCntrlRecord& ctrl, const std::string& fileName,
                   localdb::cacheFileSystem& files, const char* caller, unsigned char traceClass) {
  std::string save = fileName + kSaveDbSuffix;
  if (files.statSize(save.c_str()) >= 0) return;
  if (fmDbSaveCopy(store, fileName.c_str(), files)) {
    dateLocal(&ctrl.lastSaveDate);
    store.dbSetCtrlRec(&ctrl, uint16_t(sizeof ctrl));
  } else {
    trLogPrintf(__FILE__, __LINE__, traceClass, "%s(): Copy of '%s' to '%s' failed (dbCopy) .\n", caller,
                fileName.c_str(), save.c_str());
  }
}

void fmDbSaveIfDue(cacheObject& store, const char* file, uint32_t dbType, uint16_t saveInterval,
                   localdb::cacheFileSystem& files, const char* owner, unsigned char traceClass) {
  fmDbCntrlRecord record;
  dbState_t state = dbClosed;
  int rc = bmDbReadCtrlRec(file, &record, &state, &files);
  if (rc == 104) return;  // nothing to save
  if (rc == 0 && state == dbClosed && fmDbFileOpenInProcess(file)) state = dbOpened;  // another object's
  if (rc != 0 || state != dbClosed) {
    trLogPrintf(__FILE__, __LINE__, traceClass,
                "%s(): Unable to save db '%s':\n   fmDbReadCtrlRec rc: %d\n   dbState:            %s\n\n", owner, file,
                rc, state == dbOpened ? "dbOpen" : "dbCorrupt");
    return;
  }
  if (record.dbType != dbType) {
    trLogPrintf(__FILE__, __LINE__, traceClass,
                "%s(): Unable to save db '%s': its control record is of database type %u, expected %u .\n", owner, file,
                unsigned(record.dbType), unsigned(dbType));
    return;
  }
  nfDate now;
  dateLocal(&now);
  if (!dateIsZero(record.lastSaveDate) && dateSub(&now, &record.lastSaveDate) < int32_t(saveInterval)) return;
  fmDbCntrlRecord zero{};
  store.dbSetCtrlRec(&zero, uint16_t(sizeof zero));
  if (store.dbOpen(file, 0) == 0) {
    trLogPrintf(__FILE__, __LINE__, traceClass, "%s(): Error opening '%s' .\n", owner, file);
    return;
  }
  fmDbNoteFileOpen(file);
  if (fmDbSaveCopy(store, file, files)) {
    fmDbCntrlRecord saved;
    memcpy(&saved, store.dbGetCtrlRec(), sizeof saved);
    saved.saveInterval = saveInterval;
    saved.lastSaveDate = now;
    store.dbSetCtrlRec(&saved, uint16_t(sizeof saved));
  } else {
    trLogPrintf(__FILE__, __LINE__, traceClass, "%s(): Copy of '%s' to '%s%s' failed (dbCopy) .\n", owner, file, file,
                kSaveDbSuffix);
  }
  store.dbClose();
  fmDbNoteFileClosed(file);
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

std::string fmDbDumpText(const char* field, size_t width) {
  size_t n = strnlen(field, width);
  return n == 0 ? std::string("(not set)") : std::string(field, n);
}

std::string fmDbDumpDate(const nfDate& date) {
  if (dateIsZero(date)) return "(not set)";
  char text[kDateTimeTextSize];
  return dateNfDateToString(&date, text);
}

std::string fmDbDumpBitmap(const fmDbCntrlRecord& ctrl) {
  char bitmap[33];
  for (int i = 0; i < 16; ++i) snprintf(bitmap + 2 * i, 3, "%02x", ctrl.funcBitmap[i]);
  return bitmap;
}

}  // namespace repository
