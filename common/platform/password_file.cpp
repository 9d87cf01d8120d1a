#include "common/platform/password_file.h"

#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/comm/crypto.h"
#include "common/core/linked_list.h"
#include "common/core/return_code.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_io.h"
#include "common/files/file_subsystem.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/platform/files.h"
#include "common/platform/platform_constants.h"

namespace {

constexpr char kUserIdField[] = "NULL";
constexpr uint8_t kVersion1 = 1;
constexpr uint8_t kVersion3 = 3;
constexpr int kFields = 5;
constexpr int kMsgCannotWrite = 1834;
constexpr int kMsgStoreRefused = 1836;
constexpr int kMsgConverted = 2218;
constexpr int kMsgWrongKey = 9180;
constexpr int kMsgNeedsGenerate = 1106;
constexpr size_t kHostNameSize = 256;

// Serialises every read, write and delete of the file within the process;
// the conversion write of a read runs under the read's hold.
std::mutex& fileOp() {
  static std::mutex mutex;
  return mutex;
}

// crypt hands back a shared buffer.
std::mutex& cryptMutex() {
  static std::mutex mutex;
  return mutex;
}

const char* typeName(uint8_t type) {
  switch (type) {
    case kPswdTypeServer:
      return "Server";
    case kPswdTypeEncryptKey:
      return "Encryption";
    case kPswdTypeTsa:
      return "Tsa";
    default:
      return isOtherType(type) ? "Other Type" : "Unknown";
  }
}

// The exclusive cross-process lock of one read-modify-write: flock on the
// file's name with ".lck".
class FileLock {
 public:
  // A null path takes no lock.
  explicit FileLock(const char* path) {
    if (path == nullptr) return;
    std::string name = std::string(path) + platform::kPswdLockSuffix;
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    int rc;
    do {
      rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~FileLock() {
    if (fd >= 0) close(fd);  // releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd >= 0; }

 private:
  int fd = -1;
};

// One record as read, with the field lengths of its header.
struct Record {
  uint8_t header[kPswdRecordHeaderSize];
  char fields[kFields][kPswdFieldSize];

  uint8_t type() const { return header[0]; }
  uint8_t version() const { return header[2]; }
  uint32_t length(int field) const { return GetFour(header + 3 + 4 * field); }
  bool fieldIs(int field, const char* text, uint8_t prefix = 0) const {
    size_t textLength = strlen(text);
    uint32_t stored = length(field);
    if (prefix != 0)
      return stored == textLength + 1 && static_cast<uint8_t>(fields[field][0]) == prefix &&
             memcmp(fields[field] + 1, text, textLength) == 0;
    return stored == textLength && memcmp(fields[field], text, textLength) == 0;
  }
};

void wipe(void* data, size_t size) { core::secureWipe(data, size); }

// Opens the file for reading without following a link: null with errno set.
FILE* openForReading(const char* path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) close(fd);
  return stream;
}

// Skips the header: true when the stream held 71 bytes or nothing at all
// (*empty then tells which).
bool skipHeader(FILE* stream, bool* empty) {
  char header[kPswdHeaderSize];
  size_t got = fread(header, 1, sizeof header, stream);
  *empty = got == 0 && feof(stream);
  return got == sizeof header || *empty;
}

// DES one-shot of length bytes; the output has the input's length.
int desCipher(Crypto* des, uint8_t direction, const unsigned char* key, const void* in,
              uint32_t length, void* out) {
  uint32_t outLength = 0;
  return des->cipherData(direction, key, static_cast<const unsigned char*>(in), length,
                         static_cast<unsigned char*>(out), &outLength);
}

void fillHeader(uint8_t* header, uint8_t type, uint8_t version, const uint32_t* lengths) {
  header[0] = type;
  header[1] = kPswdRecordMagic;
  header[2] = version;
  for (int i = 0; i < kFields; i++) SetFour(header + 3 + 4 * i, lengths[i]);
}

bool writeBytes(FILE* stream, const void* data, size_t size) {
  return size == 0 || fwrite(data, 1, size, stream) == size;
}

// Writes a record made of five fields.
bool writeFields(FILE* stream, uint8_t type, uint8_t version, const void* const* fields,
                 const uint32_t* lengths) {
  uint8_t header[kPswdRecordHeaderSize];
  fillHeader(header, type, version, lengths);
  if (!writeBytes(stream, header, sizeof header)) return false;
  for (int i = 0; i < kFields; i++)
    if (!writeBytes(stream, fields[i], lengths[i])) return false;
  return true;
}

void DelListEnt(void* data) {
  auto* entry = static_cast<PswdListEntry*>(data);
  if (entry == nullptr) return;
  if (entry->fields != nullptr) {
    wipe(entry->fields, entry->fieldsLength);
    vltFree(entry->fields, __FILE__, __LINE__);
  }
  wipe(entry, sizeof *entry);
  vltFree(entry, __FILE__, __LINE__);
}

// The field of a list entry: its start in the blob and its length.
const unsigned char* entryField(const PswdListEntry* entry, int field, uint32_t* length) {
  const unsigned char* at = entry->fields;
  for (int i = 0; i < field; i++) at += GetFour(entry->header + 3 + 4 * i);
  *length = GetFour(entry->header + 3 + 4 * field);
  return at;
}

// The directory part of path: "." without a '/', "/" for a file in the root.
std::string directoryOf(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

int cannotWrite(const char* what) {
  trNlsLogPrintf(__FILE__, __LINE__, TR_PASSWORD, kMsgCannotWrite, what);
  return -1;
}

// Step 3 of the write: the directory exists, or is made with its parents.
// The parents are ordinary directories; the directory itself is made 0700.
bool ensureDirectory(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir != nullptr) {
    closedir(dir);
    return true;
  }
  if (errno != ENOENT) return false;
  std::string parent = directoryOf(directory.c_str());
  struct stat info {};
  if (stat(parent.c_str(), &info) != 0 && fioBuildPath(parent.c_str()) != 0) return false;
  if (platform::createPrivateDir(directory.c_str()) == 0) return true;
  // Another process may have made it in between.
  return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why the directory or the file that info describes may not hold the
// passwords, empty when it may: only the user the process runs as (its
// effective uid) may own it. One who owns it or may write it can plant or
// swap the file; with accessCounts, any access of group or others refuses
// it too, as one who may read the file has the secrets (their key derives
// from the node name alone).
std::string storeRefusal(const struct stat& info, bool directory, bool accessCounts) {
  char reason[128];
  if (directory && !S_ISDIR(info.st_mode)) return "it is not a directory";
  if (!directory && !S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_uid != geteuid()) {
    snprintf(reason, sizeof reason, "it is owned by uid %u, not by uid %u",
             static_cast<unsigned>(info.st_uid), static_cast<unsigned>(geteuid()));
    return reason;
  }
  mode_t others = info.st_mode & (accessCounts ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH));
  if (others != 0) {
    snprintf(reason, sizeof reason, "group or others have access to it (mode %04o)",
             static_cast<unsigned>(info.st_mode & 07777));
    return reason;
  }
  return "";
}

// Message 1836 (console and error log) for a store that is not used.
bool refuseStore(const std::string& what, const std::string& reason) {
  if (TR_PASSWORD)
    trPrintf(__FILE__, __LINE__, "The password store %s is not used: %s\n", what.c_str(),
             reason.c_str());
  nlprintf(kMsgStoreRefused, what.c_str(), reason.c_str());
  return true;
}

// True (after message 1836) for a directory that may not hold the file;
// false when it may be used or does not exist.
bool refusedDirectory(const std::string& directory, bool accessCounts) {
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0) return false;
  std::string reason = storeRefusal(info, true, accessCounts);
  return !reason.empty() && refuseStore(directory, reason);
}

// True when the directory holds nothing, or only the lock of the file at path.
bool holdsNothingButTheLock(const std::string& directory, const char* path) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  const char* slash = strrchr(path, '/');
  std::string lock = std::string(slash != nullptr ? slash + 1 : path) + platform::kPswdLockSuffix;
  bool empty = true;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (lock != entry->d_name) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

// Step 3 continued: true (after message 1836) when the directory may not take
// the file. A directory of the user's own that nobody else may write and
// that holds nothing yet is a new store, whoever made it (the option
// processing makes PASSWORDDIR at start-up with the umask's mode): it is made
// private before the first file goes into it. Any other directory that
// group or others may reach is refused.
bool refusedForWriting(const std::string& directory, const char* path) {
  if (refusedDirectory(directory, false)) return true;
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0) return refuseStore(directory, strerror(errno));
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return false;
  if (holdsNothingButTheLock(directory, path) && chmod(directory.c_str(), 0700) == 0) {
    if (TR_PASSWORD)
      trPrintf(__FILE__, __LINE__, "The new password directory %s is made private.\n",
               directory.c_str());
    return false;
  }
  return refusedDirectory(directory, true);
}

// True (after message 1836) when the open file at path may not be used.
bool refusedFile(FILE* stream, const char* path) {
  struct stat info {};
  if (fstat(fileno(stream), &info) != 0) return refuseStore(path, strerror(errno));
  std::string reason = storeRefusal(info, false, true);
  return !reason.empty() && refuseStore(path, reason);
}

// Formats the message, raising the return code and writing it to the error
// log as its severity asks (nlLogsprintf).
void logMessage(int msgNum) {
  char* text = nullptr;
  nlLogsprintf(text, msgNum);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

// ---- Writing a new file beside the old one ----------------------------------------

// The temporary file beside path that becomes the password file.
class NewFile {
 public:
  explicit NewFile(const char* path) : target(path), name(std::string(path) + ".XXXXXX") {
    int fd = mkostemp(name.data(), O_CLOEXEC);  // created 0600, never an existing file
    if (fd < 0) return;
    stream = fdopen(fd, "wb");
    if (stream == nullptr) {
      close(fd);
      unlink(name.c_str());
    }
  }
  ~NewFile() {
    if (stream != nullptr) {
      fclose(stream);
      unlink(name.c_str());
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  FILE* file() const { return stream; }
  // Syncs the new file, renames it over the old one and syncs the directory:
  // 0, 165 when the data did not reach the disk, -1 when the rename failed.
  int commit() {
    bool written = fflush(stream) == 0 && fsync(fileno(stream)) == 0;
    if (fclose(stream) != 0) written = false;
    stream = nullptr;
    if (!written) {
      unlink(name.c_str());
      return kRcPswdShortWrite;
    }
    if (rename(name.c_str(), target.c_str()) != 0) {
      unlink(name.c_str());
      return -1;
    }
    int dirFd = open(directoryOf(target.c_str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
    return 0;
  }

 private:
  std::string target;
  std::string name;
  FILE* stream = nullptr;
};

// The records of the file at path, for a rewrite: 0 with *list (empty for a
// missing or empty file), or -1 after message 1834 when the file cannot be
// read or is corrupt.
int readListForRewrite(const char* path, uint8_t type, const char* server, const char* node,
                       LinkedList_t** list, int* saved) {
  *list = nullptr;
  *saved = 0;
  FILE* stream = openForReading(path);
  if (stream == nullptr) {
    if (errno != ENOENT) return cannotWrite(path);
    *list = new_LinkedList(DelListEnt, 0);
    return *list != nullptr ? 0 : kRcPswdNoMemory;
  }
  if (refusedFile(stream, path)) {
    fclose(stream);
    return cannotWrite(path);
  }
  bool empty = false;
  int complete = 0;
  if (skipHeader(stream, &empty)) {
    if (empty) {
      *list = new_LinkedList(DelListEnt, 0);
      complete = *list != nullptr;
    } else {
      complete = MakePswdList(list, stream, type, server, node, saved);
    }
  }
  fclose(stream);
  if (complete) return 0;
  delete_LinkedList(*list);
  *list = nullptr;
  if (TR_PASSWORD)
    trPrintf(__FILE__, __LINE__, "The password file %s is damaged; it is left as it is.\n", path);
  return cannotWrite(path);
}

// Step 6 for the encryption key password: the two saved records that keep
// the old password, made from the replaced record. Both decipher to the old
// password, whatever the version of the replaced record.
int writeSavedRecords(FILE* stream, Crypto* des, const PswdListEntry* old, const char* server,
                      const char* node, const unsigned char* currentKey) {
  size_t serverLength = strlen(server);
  size_t nodeLength = strlen(node);
  if (serverLength + 1 > kPswdFieldMax || nodeLength + 1 > kPswdFieldMax) {
    // A prefixed name would not fit its field: the old password is not kept.
    if (TR_PASSWORD)
      trPrintf(__FILE__, __LINE__,
               "psWriteRecordPswdFile: names too long to keep the saved password records\n");
    return 0;
  }
  unsigned char hostKey[16];
  if (getCryptoKeyV1(hostKey) != 0) return -1;
  uint32_t l1, l4, l5;
  const unsigned char* f1 = entryField(old, 0, &l1);
  const unsigned char* f4 = entryField(old, 3, &l4);
  const unsigned char* f5 = entryField(old, 4, &l5);
  const unsigned char* oldKey = old->header[2] == kVersion1 ? hostKey : currentKey;

  unsigned char plain[kPswdFieldMax], underHost[kPswdFieldMax], underCurrent[kPswdFieldMax];
  int rc = desCipher(des, 0, oldKey, f5, l5, plain);
  if (rc == 0) rc = desCipher(des, 1, hostKey, plain, l5, underHost);
  if (rc == 0) rc = desCipher(des, 1, currentKey, plain, l5, underCurrent);

  char prefixed[2][2][kPswdFieldSize];  // [record][server, node]
  const uint8_t prefixes[2] = {kPswdSavedV1Prefix, kPswdSavedV3Prefix};
  const uint8_t versions[2] = {kVersion3, kVersion1};
  const unsigned char* secrets[2] = {underHost, underCurrent};
  for (int r = 0; r < 2 && rc == 0; r++) {
    prefixed[r][0][0] = static_cast<char>(prefixes[r]);
    memcpy(prefixed[r][0] + 1, server, serverLength);
    prefixed[r][1][0] = static_cast<char>(prefixes[r]);
    memcpy(prefixed[r][1] + 1, node, nodeLength);
    const void* fields[kFields] = {f1, prefixed[r][0], prefixed[r][1], f4, secrets[r]};
    const uint32_t lengths[kFields] = {l1, static_cast<uint32_t>(serverLength + 1),
                                       static_cast<uint32_t>(nodeLength + 1), l4, l5};
    if (!writeFields(stream, kPswdTypeEncryptKey, versions[r], fields, lengths))
      rc = kRcPswdShortWrite;
  }
  wipe(hostKey, sizeof hostKey);
  wipe(plain, sizeof plain);
  wipe(underHost, sizeof underHost);
  wipe(underCurrent, sizeof underCurrent);
  return rc;
}

// Writes the records of the list that do not match, and for the encryption
// key password the saved records in place of the first match when there are
// none yet.
int writeKeptRecords(FILE* stream, LinkedList_t* list, uint8_t type, int saved, Crypto* des,
                     const char* server, const char* node, const unsigned char* key) {
  bool savedWritten = saved != 0;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr;
       n = list->GetNextItem(list, n)) {
    auto* entry = static_cast<PswdListEntry*>(list->GetData(list, n));
    if (entry->match) {
      if (type == kPswdTypeEncryptKey && !savedWritten && des != nullptr) {
        if (TR_PASSWORD)
          trPrintf(__FILE__, __LINE__, "psWriteRecordPswdFile: Found the current entry\n");
        int rc = writeSavedRecords(stream, des, entry, server, node, key);
        if (rc != 0) return rc;
        savedWritten = true;
      }
      continue;
    }
    if (!writeBytes(stream, entry->header, sizeof entry->header) ||
        !writeBytes(stream, entry->fields, entry->fieldsLength))
      return kRcPswdShortWrite;
  }
  return 0;
}

// The record writer. The caller holds fileOp; lockHeld tells whether it also
// holds the file's lock (a conversion inside a read does).
int psWriteRecordPswdFile(uint8_t type, const char* password, const char* password2,
                          pswdFileInfo* fileInfo, const char* path, const char* server,
                          const char* node, const unsigned char* callerKey, bool lockHeld) {
  const unsigned char* key = callerKey;
  if (!isOtherType(type) && fileInfo != nullptr) {
    if (!fileInfo->keyReady) fileInfo->keyReady = psSetUpCryptoKey(fileInfo->key, node);
    key = fileInfo->key;
  }
  const char* secret = password;
  if (type == kPswdTypeServer)
    secret = (password2 != nullptr && password2[0] != '\0') ? password2 : password;
  else if (isOtherType(type))
    secret = password2;
  if (secret == nullptr || key == nullptr) return kRcPswdBadParm;
  size_t secretLength = strlen(secret);
  size_t serverLength = strlen(server);
  size_t nodeLength = strlen(node);
  if (secretLength > kPswdFieldMax || serverLength > kPswdFieldMax || nodeLength > kPswdFieldMax)
    return kRcPswdBadParm;

  int rc = 0;
  Crypto* des = new_Crypto(CRYPTO_DES56, &rc);
  if (des == nullptr) {
    if (TR_PASSWORD)
      trPrintf(__FILE__, __LINE__, "psWriteRecordPswdFile(): Error %d creating the crypto object\n",
               rc);
    return rc;
  }
  std::string directory = directoryOf(path);
  if (!ensureDirectory(directory) || refusedForWriting(directory, path)) {
    delete_Crypto(des);
    return cannotWrite(directory.c_str());
  }
  FileLock lock(lockHeld ? nullptr : path);
  if (!lockHeld && !lock.held()) {
    delete_Crypto(des);
    return cannotWrite(path);
  }

  LinkedList_t* list = nullptr;
  int saved = 0;
  rc = readListForRewrite(path, type, server, node, &list, &saved);
  if (rc != 0) {
    delete_Crypto(des);
    return rc;
  }

  unsigned char nodeCipher[kPswdFieldMax];
  unsigned char secretCipher[kPswdFieldMax];
  NewFile file(path);
  if (file.file() == nullptr) {
    rc = cannotWrite(path);
  } else {
    rc = psWriteHeader(file.file(), platform::kPswdHeaderMsg);
    if (rc == 0) rc = writeKeptRecords(file.file(), list, type, saved, des, server, node, key);
    if (rc == 0) {
      rc = desCipher(des, 1, key, node, static_cast<uint32_t>(nodeLength), nodeCipher);
      if (rc != 0 && TR_PASSWORD)
        trPrintf(__FILE__, __LINE__, "psWriteRecordPswdFile: Failed to encrypt nodename rc = %d\n",
                 rc);
    }
    if (rc == 0) rc = desCipher(des, 1, key, secret, static_cast<uint32_t>(secretLength), secretCipher);
    if (rc == 0) {
      const void* fields[kFields] = {kUserIdField, server, node, nodeCipher, secretCipher};
      const uint32_t lengths[kFields] = {4, static_cast<uint32_t>(serverLength),
                                         static_cast<uint32_t>(nodeLength),
                                         static_cast<uint32_t>(nodeLength),
                                         static_cast<uint32_t>(secretLength)};
      if (!writeFields(file.file(), type, kVersion3, fields, lengths)) rc = kRcPswdShortWrite;
    }
    if (rc == 0) rc = file.commit();
    if (rc == -1) cannotWrite(path);
  }
  delete_LinkedList(list);
  wipe(secretCipher, sizeof secretCipher);
  wipe(nodeCipher, sizeof nodeCipher);
  delete_Crypto(des);
  return rc;
}

// ---- Reading ----------------------------------------------------------------------

// What a read looks for and where its results go.
struct ReadRequest {
  uint8_t type;
  char* slots;      // type 1: 192 bytes; types 3-5: the stored user name
  char* password;   // types 0, 3-5
  const char* node;
  const char* server;
  pswdFileInfo* fileInfo;
  const char* path;
  int convert;
};

void clearOutput(const ReadRequest& request) {
  if (request.type == kPswdTypeEncryptKey) {
    if (request.slots != nullptr) memset(request.slots, 0, kPswdSlots * kPswdSlotSize);
    return;
  }
  if (request.password != nullptr) request.password[0] = '\0';
  if (isOtherType(request.type) && request.slots != nullptr) request.slots[0] = '\0';  // the user
}

// The plain text of length bytes into the output: slot 1 of the key slots,
// or the password (NUL-terminated).
void storeOutput(const ReadRequest& request, const unsigned char* plain, uint32_t length) {
  if (request.type == kPswdTypeEncryptKey) {
    memcpy(request.slots, plain, length < kPswdSlotSize ? length : kPswdSlotSize);
  } else {
    memcpy(request.password, plain, length);
    request.password[length] = '\0';
  }
}

// Scans the whole file: the matching record (for type 1 the last one) and,
// for type 1, the saved records. 0, 168 for no record, -1 for a damaged file.
int findRecords(FILE* stream, const ReadRequest& request, Record* current, Record* savedV1,
                Record* savedV3, bool* haveV1, bool* haveV3) {
  bool found = false;
  *haveV1 = *haveV3 = false;
  Record record;
  for (;;) {
    int got = psReadRecordFromPswdFile(stream, record.header, record.fields);
    if (got < 0) {
      wipe(&record, sizeof record);
      return -1;
    }
    if (got == 0) break;
    if (record.type() != request.type) continue;
    bool checksNode = !isOtherType(request.type);
    if (record.fieldIs(1, request.server) && (!checksNode || record.fieldIs(2, request.node))) {
      if (!found || request.type == kPswdTypeEncryptKey) *current = record;
      found = true;
    } else if (request.type == kPswdTypeEncryptKey) {
      if (record.fieldIs(1, request.server, kPswdSavedV1Prefix) &&
          record.fieldIs(2, request.node, kPswdSavedV1Prefix)) {
        *savedV1 = record;
        *haveV1 = true;
      } else if (record.fieldIs(1, request.server, kPswdSavedV3Prefix) &&
                 record.fieldIs(2, request.node, kPswdSavedV3Prefix)) {
        *savedV3 = record;
        *haveV3 = true;
      }
    }
  }
  wipe(&record, sizeof record);
  return found ? 0 : kRcPswdNotFound;
}

// Step 6, version 1: deciphers with the host-name key and rewrites the
// record as version 3.
int convertVersion1(const ReadRequest& request, Crypto* des, const Record& current,
                    const unsigned char* key, bool lockHeld) {
  if (request.type == kPswdTypeEncryptKey && !request.convert) {
    if (TR_PASSWORD)
      trPrintf(__FILE__, __LINE__,
               "psReadPswdFile: Encryption key password - ignoring it (will prompt the user).\n");
    return kRcPswdNotFound;
  }
  if (TR_PASSWORD)
    trPrintf(__FILE__, __LINE__, "psReadPswdFile: Converting to new version for record type '%d' ",
             current.type());
  unsigned char hostKey[16];
  if (getCryptoKeyV1(hostKey) != 0) return kRcPswdNotFound;
  char plain[kPswdFieldSize];
  uint32_t length = current.length(4);
  int rc = desCipher(des, 0, hostKey, current.fields[4], length, plain);
  wipe(hostKey, sizeof hostKey);
  if (rc == 0) {
    plain[length] = '\0';
    storeOutput(request, reinterpret_cast<unsigned char*>(plain), length);
    const char* user = isOtherType(request.type) ? current.fields[2] : request.node;
    if (!lockHeld) {
      if (TR_PASSWORD)
        trPrintf(__FILE__, __LINE__, "psReadPswdFile: file not locked, record left at version 1\n");
    } else if (psWriteRecordPswdFile(request.type, plain, plain, request.fileInfo, request.path,
                                     request.server, user, key, true) == 0 &&
               request.type == kPswdTypeEncryptKey) {
      nlprintf(kMsgConverted, request.node, request.server);
    }
  }
  wipe(plain, sizeof plain);
  return rc;
}

// Deciphers a saved record into a 64-byte slot.
void storeSavedSlot(Crypto* des, const Record& saved, const unsigned char* key, char* slot) {
  unsigned char plain[kPswdFieldMax];
  uint32_t length = saved.length(4);
  if (desCipher(des, 0, key, saved.fields[4], length, plain) == 0) memcpy(slot, plain, length);
  wipe(plain, sizeof plain);
}

// Step 6, version 3: proves the key with field 4, then deciphers.
int readVersion3(const ReadRequest& request, Crypto* des, const Record& current,
                 const unsigned char* key, const Record* savedV1, const Record* savedV3) {
  if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "The record version is 3.\n");
  unsigned char plain[kPswdFieldSize] = {};
  char check[kPswdFieldSize] = {};
  uint32_t length = current.length(4);
  uint32_t checkLength = current.length(3);
  int rc = desCipher(des, 0, key, current.fields[4], length, plain);
  if (rc == 0) rc = desCipher(des, 0, key, current.fields[3], checkLength, check);
  const char* expected = isOtherType(request.type) ? current.fields[2] : request.node;
  if (rc == 0 && (checkLength != strlen(expected) || memcmp(check, expected, checkLength) != 0)) {
    if (TR_PASSWORD)
      trPrintf(__FILE__, __LINE__, "Failed to decrypt the nodename.  Expected '%s' got '%s'\n",
               expected, check);
    logMessage(kMsgWrongKey);
    GlobalRC::Instance()->set(kMsgWrongKey);
    rc = kRcPswdNotFound;
  }
  if (rc == 0) {
    storeOutput(request, plain, length);
    if (request.type == kPswdTypeEncryptKey) {
      char* nextFree = request.slots + kPswdSlotSize;
      if (savedV3 != nullptr) {
        storeSavedSlot(des, *savedV3, key, nextFree);
        nextFree += kPswdSlotSize;
      }
      unsigned char hostKey[16] = {};
      if (savedV1 != nullptr && getCryptoKeyV1(hostKey) == 0) storeSavedSlot(des, *savedV1, hostKey, nextFree);
      wipe(hostKey, sizeof hostKey);
    }
  }
  wipe(plain, sizeof plain);
  wipe(check, sizeof check);
  return rc;
}

int psReadPswdFile(const ReadRequest& request, const unsigned char* callerKey) {
  const unsigned char* key = callerKey;
  if (!isOtherType(request.type) && request.fileInfo != nullptr) key = request.fileInfo->key;
  if (key == nullptr) {
    clearOutput(request);
    return kRcPswdNotFound;
  }
  std::lock_guard<std::mutex> hold(fileOp());
  if (TR_PASSWORD) {
    trPrintf(__FILE__, __LINE__, "=========> Entering psReadPswdFile type is %s\n",
             typeName(request.type));
    if (isOtherType(request.type))
      trPrintf(__FILE__, __LINE__, "Reading password for entity '%s' from file %s, eff uid = %d.\n",
               request.server, request.path, static_cast<int>(geteuid()));
    else
      trPrintf(__FILE__, __LINE__,
               "Reading password for server '%s' and node '%s' from file %s, eff uid = %d.\n",
               request.server, request.node, request.path, static_cast<int>(geteuid()));
  }
  clearOutput(request);
  if (!isOtherType(request.type) && request.fileInfo != nullptr && !request.fileInfo->keyReady) {
    if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "Setting up crypto key\n");
    request.fileInfo->keyReady = psSetUpCryptoKey(request.fileInfo->key, request.node);
  }

  std::string directory = directoryOf(request.path);
  if (refusedDirectory(directory, false)) return kRcPswdNotFound;
  FileLock lock(request.path);  // only a conversion needs it
  FILE* stream = openForReading(request.path);
  if (stream == nullptr) {
    if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "fopen failed for file %s.\n", request.path);
    return kRcPswdNotFound;
  }
  // A file there: nobody else may reach it or its directory.
  if (refusedDirectory(directory, true) || refusedFile(stream, request.path)) {
    fclose(stream);
    return kRcPswdNotFound;
  }
  Record current, savedV1, savedV3;
  bool haveV1 = false, haveV3 = false;
  bool empty = false;
  int rc = skipHeader(stream, &empty) ? findRecords(stream, request, &current, &savedV1, &savedV3,
                                                    &haveV1, &haveV3)
                                      : -1;
  fclose(stream);
  if (rc == -1) {
    if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "The password file %s is damaged.\n", request.path);
    rc = kRcPswdNotFound;
  } else if (rc != 0) {
    if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "No record found.\n");
  } else {
    if (TR_PASSWORD)
      trPrintf(__FILE__, __LINE__,
               "psReadPswdFile: password record found for type '%d' userId '%s' serverName '%s' "
               "nodeName '%s'\n",
               current.type(), current.fields[0], current.fields[1],
               isOtherType(request.type) ? current.fields[2] : request.node);
    if (isOtherType(request.type) && request.slots != nullptr)
      memcpy(request.slots, current.fields[2], current.length(2) + 1);
    Crypto* des = new_Crypto(CRYPTO_DES56, &rc);
    if (des != nullptr) {
      if (current.version() == kVersion1) {
        rc = convertVersion1(request, des, current, key, lock.held());
      } else if (current.version() == kVersion3) {
        rc = readVersion3(request, des, current, key, haveV1 ? &savedV1 : nullptr,
                          haveV3 ? &savedV3 : nullptr);
      } else {
        if (TR_PASSWORD)
          trPrintf(__FILE__, __LINE__, "Unsupported record version: %d\n", current.version());
        rc = kRcPswdNotFound;
      }
      delete_Crypto(des);
    }
  }
  if (rc != 0) clearOutput(request);
  wipe(&current, sizeof current);
  wipe(&savedV1, sizeof savedV1);
  wipe(&savedV3, sizeof savedV3);
  if (TR_PASSWORD) trPrintf(__FILE__, __LINE__, "Exiting psReadPswdFile() with rc = %d\n", rc);
  return rc;
}

int psWritePswdFile(uint8_t type, const char* password, const char* password2,
                    pswdFileInfo* fileInfo, const char* path, const char* server, const char* node,
                    const unsigned char* callerKey) {
  bool keyKnown = isOtherType(type) ? callerKey != nullptr
                                    : (fileInfo != nullptr || callerKey != nullptr);
  if (type == kPswdTypeTsa || !keyKnown) return -1;
  if (TR_ENTER)
    trPrintf(__FILE__, __LINE__, "=========> Entering psWritePswdFile type is %s\n", typeName(type));
  if (TR_PASSWORD) {
    if (isOtherType(type))
      trPrintf(__FILE__, __LINE__,
               "Writing password for entity '%s' and user '%s' to file %s, eff uid = %d.\n", server,
               node, path, static_cast<int>(geteuid()));
    else
      trPrintf(__FILE__, __LINE__,
               "Writing password for server '%s' and node '%s' to file %s, eff uid = %d.\n", server,
               node, path, static_cast<int>(geteuid()));
  }
  std::lock_guard<std::mutex> hold(fileOp());
  return psWriteRecordPswdFile(type, password, password2, fileInfo, path, server, node, callerKey,
                               false);
}

}  // namespace

// ---- Record level --------------------------------------------------------------------

void psSetPswdFileOption(const char* passwordDir, const char* /*secondPath*/, char* path) {
  if (path == nullptr) return;
  const char* directory =
      (passwordDir != nullptr && passwordDir[0] != '\0') ? passwordDir : kPswdDefaultDir;
  size_t length = strlen(directory);
  const char* slash = (length > 0 && directory[length - 1] == '/') ? "" : "/";
  snprintf(path, kPswdPathSize, "%s%s%s", directory, slash, kPswdFileName);
}

int dsGetPassword(pswdFileInfo* fileInfo, uint8_t type, char* slots, const unsigned char* key,
                  char* password, const char* node, const char* server,
                  const char* /*passwordDir*/, const char* /*secondPath*/, const char* path,
                  int convert) {
  if (type > 5) return 0;
  if (type == kPswdTypeTsa) return kRcPswdNotFound;  // reserved: never read here
  bool outputMissing = type == kPswdTypeEncryptKey ? slots == nullptr
                                                   : password == nullptr ||
                                                         (isOtherType(type) && slots == nullptr);
  if (outputMissing || node == nullptr || server == nullptr || path == nullptr)
    return kRcPswdBadParm;
  ReadRequest request{type, slots, password, node, server, fileInfo, path, convert};
  return psReadPswdFile(request, key);
}

int dsSetPassword(pswdFileInfo* fileInfo, uint8_t type, const char* password,
                  const unsigned char* key, const char* password2, const char* node,
                  const char* server, const char* /*passwordDir*/, const char* /*secondPath*/,
                  const char* path) {
  if (type > 5) return 0;
  if (type == kPswdTypeTsa) return -1;
  if (node == nullptr || server == nullptr || path == nullptr) return kRcPswdBadParm;
  return psWritePswdFile(type, password, password2, fileInfo, path, server, node, key);
}

int dsDeletePasswordRecord(pswdFileInfo* /*fileInfo*/, uint8_t type, char* /*passwordBuffer*/,
                           const char* node, const char* server, const char* /*passwordDir*/,
                           const char* /*secondPath*/, const char* path) {
  if (node == nullptr || server == nullptr || path == nullptr) return kRcPswdBadParm;
  std::lock_guard<std::mutex> hold(fileOp());
  if (TR_PASSWORD)
    trPrintf(__FILE__, __LINE__,
             "=========> Entering , psDeletePasswordRecord type is %s  password file is %s\n",
             type == kPswdTypeServer ? "SERVER" : typeName(type), path);
  if (access(path, F_OK) != 0 && errno == ENOENT) return 0;
  std::string directory = directoryOf(path);
  if (refusedDirectory(directory, true)) return cannotWrite(directory.c_str());
  FileLock lock(path);
  if (!lock.held()) return cannotWrite(path);
  LinkedList_t* list = nullptr;
  int saved = 0;
  int rc = readListForRewrite(path, type, server, node, &list, &saved);
  if (rc != 0) return rc;

  uint32_t kept = 0;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n))
    if (!static_cast<PswdListEntry*>(list->GetData(list, n))->match) kept++;
  if (kept == 0) {
    if (unlink(path) != 0 && errno != ENOENT) rc = cannotWrite(path);
  } else {
    NewFile file(path);
    if (file.file() == nullptr) {
      rc = cannotWrite(path);
    } else {
      rc = psWriteHeader(file.file(), platform::kPswdHeaderMsg);
      if (rc == 0) rc = writeKeptRecords(file.file(), list, type, 1, nullptr, server, node, nullptr);
      if (rc == 0) rc = file.commit();
      if (rc == -1) cannotWrite(path);
    }
  }
  delete_LinkedList(list);
  return rc;
}

int psReadRecordFromPswdFile(FILE* stream, uint8_t* header, char fields[5][kPswdFieldSize]) {
  memset(header, 0, kPswdRecordHeaderSize);
  size_t got = fread(header, 1, kPswdRecordHeaderSize, stream);
  if (got == 0 && feof(stream)) return 0;
  if (got != kPswdRecordHeaderSize || header[1] != kPswdRecordMagic) return -1;
  int total = static_cast<int>(kPswdRecordHeaderSize);
  for (int i = 0; i < kFields; i++) {
    uint32_t length = GetFour(header + 3 + 4 * i);
    if (length > kPswdFieldMax) return -1;
    if (length > 0 && fread(fields[i], 1, length, stream) != length) return -1;
    fields[i][length] = '\0';
    total += static_cast<int>(length);
  }
  return total;
}

int psWriteHeader(FILE* stream, int msgNum) {
  char header[kPswdHeaderSize];
  memset(header, ' ', sizeof header);
  char* text = nullptr;
  nlsprintf(text, msgNum);
  if (text != nullptr) {
    size_t length = strlen(text);
    memcpy(header, text, length < sizeof header ? length : sizeof header);
    vltFree(text, __FILE__, __LINE__);
  }
  return writeBytes(stream, header, sizeof header) ? 0 : kRcPswdShortWrite;
}

int MakePswdList(LinkedList_t** list, FILE* stream, uint8_t type, const char* server,
                 const char* node, int* saved) {
  *list = new_LinkedList(DelListEnt, 0);
  if (*list == nullptr) return 0;
  Record record;
  int complete = 1;
  for (;;) {
    int got = psReadRecordFromPswdFile(stream, record.header, record.fields);
    if (got <= 0) {
      complete = got == 0 && !ferror(stream);
      break;
    }
    auto* entry =
        static_cast<PswdListEntry*>(vltCalloc(1, sizeof(PswdListEntry), __FILE__, __LINE__));
    uint32_t total = static_cast<uint32_t>(got) - kPswdRecordHeaderSize;
    if (entry != nullptr)
      entry->fields = static_cast<unsigned char*>(vltMalloc(total ? total : 1, __FILE__, __LINE__));
    if (entry == nullptr || entry->fields == nullptr) {
      DelListEnt(entry);
      complete = 0;
      break;
    }
    memcpy(entry->header, record.header, sizeof entry->header);
    entry->fieldsLength = total;
    unsigned char* at = entry->fields;
    for (int i = 0; i < kFields; i++) {
      memcpy(at, record.fields[i], record.length(i));
      at += record.length(i);
    }
    bool nodeCounts = !isOtherType(type);
    entry->match = record.type() == type && record.fieldIs(1, server) &&
                   (!nodeCounts || record.fieldIs(2, node));
    if (nodeCounts && record.type() == type) {
      for (uint8_t prefix : {kPswdSavedV1Prefix, kPswdSavedV3Prefix})
        if (record.fieldIs(1, server, prefix) && record.fieldIs(2, node, prefix)) *saved = 1;
    }
    if ((*list)->InsertAtBottom(*list, entry) == nullptr) {
      DelListEnt(entry);
      complete = 0;
      break;
    }
  }
  wipe(&record, sizeof record);
  return complete;
}

const char* psGetServerName(const char* /*sessServerName*/, const char* optServerName) {
  return optServerName;
}

int psCanUseEncryption(int pswdAuthorized, int passwordAccess, int encryptKey) {
  int result;
  if (!pswdAuthorized) {
    result = passwordAccess == kPwGenerate && encryptKey == kEncryptSave;
  } else {
    result = passwordAccess == kPwGenerate || encryptKey == kEncryptPrompt;
    if (!result) logMessage(kMsgNeedsGenerate);  // an error: it goes to the error log
  }
  if (TR_PASSWORD) {
    trPrintf(__FILE__, __LINE__, "psCanUseEncryption is %s.\n", result ? "true" : "false");
    trPrintf(__FILE__, __LINE__, "psCanUseEncryption: pswdAuthorized is %s\n",
             pswdAuthorized ? "true" : "false");
    trPrintf(__FILE__, __LINE__, passwordAccess == kPwGenerate
                                     ? "psCanUseEncryption: optPasswordAccess == PW_GENERATE\n"
                                     : "psCanUseEncryption: optPasswordAccess != PW_GENERATE\n");
    trPrintf(__FILE__, __LINE__, encryptKey == kEncryptPrompt
                                     ? "psCanUseEncryption: optEncryptKey == ENCRYPT_PROMPT\n"
                                     : "psCanUseEncryption: optEncryptKey != ENCRYPT_PROMPT\n");
  }
  return result;
}

// ---- Keys ------------------------------------------------------------------------------

int psCreateCryptoKey(const char* name, unsigned char key[16]) {
  std::lock_guard<std::mutex> lock(cryptMutex());
  const char* text = name != nullptr ? name : "";
  uint32_t accumulator = 1;
  auto accumulate = [&] {
    for (const char* p = text; *p != '\0'; ++p) {
      // The byte taken as a signed character, the product wrapping at 32 bits.
      uint32_t factor = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
      accumulator = (accumulator * factor) % platform::kPswdKeyModulus;
    }
  };
  // crypt of the accumulator's text as key and salt; 8 characters behind the
  // 2-character salt.
  auto derive = [&](unsigned char* out) {
    char digits[16];
    snprintf(digits, sizeof digits, platform::kPswdKeyFormat, accumulator);
    digits[8] = '\0';
    const char* hashed = crypt(digits, digits);
    bool good = hashed != nullptr && hashed[0] != '*' && strlen(hashed) >= 10;
    if (good) memcpy(out, hashed + 2, 8);
    wipe(digits, sizeof digits);
    return good;
  };
  memset(key, 0, 16);
  accumulate();
  bool good = derive(key);
  accumulate();
  good = derive(key + 8) && good;
  if (!good) memset(key, 0, 16);
  return good ? 1 : 0;
}

int psSetUpCryptoKey(unsigned char key[16], const char* nodeName) {
  char name[kPswdFieldSize] = {};
  if (nodeName != nullptr) snprintf(name, sizeof name, "%s", nodeName);
  int rc = psCreateCryptoKey(name, key);
  wipe(name, sizeof name);
  return rc;
}

int getCryptoKeyV1(unsigned char key[16]) {
  char host[kHostNameSize] = {};
  if (fsubIsClusterEnabled()) {
    snprintf(host, sizeof host, "%s", fsubGetClusterName());
  } else if (gethostname(host, sizeof host) != 0) {
    return kRcPswdNotFound;
  }
  host[sizeof host - 1] = '\0';
  psCreateCryptoKey(host, key);
  return 0;
}
