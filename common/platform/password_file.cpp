#include "common/platform/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/comm/crypto.h"
#include "common/platform/big_endian.h"
#include "common/platform/fd_io.h"

namespace {

constexpr uint8_t kRecordMagic = 0xEF;
constexpr uint8_t kRecordVersion = 3;
constexpr size_t kRecordHeaderSize = 23;
constexpr size_t kFields = 5;
constexpr char kUserIdField[] = "NULL";
// Incomplete: the header is the text of a catalogue message in the full file.
constexpr char kHeaderText[] = "Password file of the backup-archive client. Do not edit.";
static_assert(sizeof kHeaderText <= kPswdHeaderSize);

std::mutex& optionsMutex() {
  static std::mutex mutex;
  return mutex;
}
platform::PasswordOptions& storedOptions() {
  static platform::PasswordOptions options;
  return options;
}

// Serialises every read and write of the file within the process.
std::mutex& fileOp() {
  static std::mutex mutex;
  return mutex;
}

struct Record {
  uint8_t header[kRecordHeaderSize];
  std::string fields[kFields];

  uint8_t type() const { return header[0]; }
  uint8_t version() const { return header[2]; }
  bool matches(uint8_t wantedType, const char* server, const char* node) const {
    return type() == wantedType && fields[1] == server && fields[2] == node;
  }
};

bool readExactly(FILE* stream, void* buffer, size_t size) {
  return size == 0 || fread(buffer, 1, size, stream) == size;
}

// The records of the file behind its header; false when the file cannot be
// opened. A record that is not whole, or whose magic byte or field lengths
// are wrong, ends the list.
bool readRecords(const char* path, std::vector<Record>* records) {
  FILE* stream = fopen(path, "rb");
  if (stream == nullptr) return false;
  uint8_t header[kPswdHeaderSize];
  if (readExactly(stream, header, sizeof header)) {
    for (;;) {
      Record record{};
      if (!readExactly(stream, record.header, kRecordHeaderSize)) break;
      if (record.header[1] != kRecordMagic) break;
      bool whole = true;
      for (size_t i = 0; i < kFields && whole; i++) {
        uint32_t length = GetFour(record.header + 3 + 4 * i);
        if (length > kPswdFieldMax) {
          whole = false;
          break;
        }
        char field[kPswdFieldMax];
        whole = readExactly(stream, field, length);
        record.fields[i].assign(field, length);
        memset(field, 0, sizeof field);
      }
      if (!whole) break;
      records->push_back(record);
    }
  }
  fclose(stream);
  return true;
}

void wipe(std::string& text) {
  comm::secureWipe(text.data(), text.size());
  text.clear();
}

void wipeAll(std::vector<Record>& records) {
  for (Record& record : records)
    for (std::string& field : record.fields) wipe(field);
}

// One-shot DES under the first 8 bytes of the key; the output has the
// length of the input.
int cipher(uint8_t direction, const unsigned char* key, const std::string& in, std::string* out) {
  DESCrypt des;
  out->assign(in.size(), '\0');
  uint32_t length = 0;
  return des.cipherData(direction, key, reinterpret_cast<const unsigned char*>(in.data()),
                        static_cast<uint32_t>(in.size()),
                        reinterpret_cast<unsigned char*>(out->data()), &length);
}

bool writeRecord(int fd, const Record& record) {
  uint8_t header[kRecordHeaderSize];
  memcpy(header, record.header, 3);
  for (size_t i = 0; i < kFields; i++)
    SetFour(header + 3 + 4 * i, static_cast<uint32_t>(record.fields[i].size()));
  if (!platform::writeAll(fd, header, sizeof header)) return false;
  for (const std::string& field : record.fields)
    if (!platform::writeAll(fd, field.data(), field.size())) return false;
  return true;
}

// Creates the directory and any missing parents, each 0700; false when one
// cannot be made.
bool makeDirectories(const std::string& directory) {
  for (size_t at = 1; at <= directory.size(); at++) {
    if (at < directory.size() && directory[at] != '/') continue;
    std::string part = directory.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

namespace platform {

PasswordOptions passwordOptions() {
  std::lock_guard<std::mutex> lock(optionsMutex());
  return storedOptions();
}

void setPasswordOptions(const PasswordOptions& options) {
  std::lock_guard<std::mutex> lock(optionsMutex());
  storedOptions() = options;
}

}  // namespace platform

void psSetPswdFileOption(const char* passwordDir, const char* /*secondPath*/, char* path) {
  if (path == nullptr) return;
  const char* directory =
      (passwordDir != nullptr && passwordDir[0] != '\0') ? passwordDir : kPswdDefaultDir;
  size_t length = strlen(directory);
  const char* slash = (length > 0 && directory[length - 1] == '/') ? "" : "/";
  snprintf(path, kPswdPathSize, "%s%s%s", directory, slash, kPswdFileName);
}

int psGetpswdA(void) { return platform::passwordOptions().passwordAuthorized != 0 ? 1 : 0; }

int psSetUpCryptoKey(unsigned char key[16], const char* nodeName) {
  memset(key, 0, 16);
  if (nodeName == nullptr || nodeName[0] == '\0') return 1;
  DESCrypt des;
  std::string name(nodeName);
  std::string twice = name + name;
  des.utEncKey(reinterpret_cast<const unsigned char*>(name.data()),
               static_cast<uint32_t>(name.size()), key);
  des.utEncKey(reinterpret_cast<const unsigned char*>(twice.data()),
               static_cast<uint32_t>(twice.size()), key + 8);
  return 1;
}

int dsGetPassword(pswdFileInfo* /*fileInfo*/, uint8_t type, char* slots, const unsigned char* key,
                  char* /*password*/, const char* node, const char* server,
                  const char* /*passwordDir*/, const char* /*secondPath*/, const char* path,
                  int /*convert*/) {
  if (slots == nullptr || key == nullptr || node == nullptr || server == nullptr || path == nullptr)
    return comm::kRcInvalidParm;
  memset(slots, 0, kPswdSlots * kPswdSlotSize);
  if (type != kPswdTypeEncryptKey) return kRcPswdNotFound;

  std::lock_guard<std::mutex> lock(fileOp());
  std::vector<Record> records;
  if (!readRecords(path, &records)) return kRcPswdNotFound;
  const Record* current = nullptr;
  for (const Record& record : records)
    if (record.matches(type, server, node)) current = &record;  // the last one counts
  int rc = kRcPswdNotFound;
  if (current != nullptr && current->version() == kRecordVersion) {
    std::string checkName, secret;
    if (cipher(0, key, current->fields[3], &checkName) == 0 && checkName == node &&
        cipher(0, key, current->fields[4], &secret) == 0) {
      memcpy(slots, secret.data(), secret.size() < kPswdSlotSize ? secret.size() : kPswdSlotSize);
      rc = 0;
    }
    wipe(checkName);
    wipe(secret);
  }
  wipeAll(records);
  return rc;
}

int dsSetPassword(pswdFileInfo* /*fileInfo*/, uint8_t type, const char* password,
                  const unsigned char* key, const char* /*password2*/, const char* node,
                  const char* server, const char* /*passwordDir*/, const char* /*secondPath*/,
                  const char* path) {
  if (password == nullptr || key == nullptr || node == nullptr || server == nullptr ||
      path == nullptr)
    return comm::kRcInvalidParm;
  if (type != kPswdTypeEncryptKey) return -1;
  if (strlen(password) > kPswdFieldMax || strlen(node) > kPswdFieldMax ||
      strlen(server) > kPswdFieldMax)
    return comm::kRcInvalidParm;

  std::lock_guard<std::mutex> lock(fileOp());
  std::string directory = directoryOf(path);
  if (!makeDirectories(directory)) return -1;

  std::vector<Record> records;
  readRecords(path, &records);  // a missing file has no records

  Record fresh{};
  fresh.header[0] = type;
  fresh.header[1] = kRecordMagic;
  fresh.header[2] = kRecordVersion;
  fresh.fields[0] = kUserIdField;
  fresh.fields[1] = server;
  fresh.fields[2] = node;
  int rc = cipher(1, key, node, &fresh.fields[3]);
  if (rc == 0) rc = cipher(1, key, password, &fresh.fields[4]);

  std::string temporary = std::string(path) + ".XXXXXX";
  int fd = rc == 0 ? mkstemp(temporary.data()) : -1;
  if (rc == 0 && fd < 0) rc = -1;
  if (rc == 0) {
    char header[kPswdHeaderSize] = {};
    memcpy(header, kHeaderText, sizeof kHeaderText);
    bool written = fchmod(fd, 0600) == 0 && platform::writeAll(fd, header, sizeof header);
    for (const Record& record : records)
      if (written && !record.matches(type, server, node)) written = writeRecord(fd, record);
    if (written) written = writeRecord(fd, fresh);
    if (written) written = fsync(fd) == 0;
    if (close(fd) != 0) written = false;
    if (!written)
      rc = kRcPswdShortWrite;
    else if (rename(temporary.c_str(), path) != 0)
      rc = -1;
    if (rc != 0) unlink(temporary.c_str());
  }
  wipeAll(records);
  for (std::string& field : fresh.fields) wipe(field);
  return rc;
}
