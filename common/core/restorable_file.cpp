/*
 * Holds a file's old bytes in memory while another file is copied over it, and writes them back on
 * request. Backup comes first: it sets the name the other two methods work on and records whether
 * the file was read, absent or unreadable. Overwrite sets the modified flag, without which Restore
 * does not write the copy back.
 */
#include "common/core/restorable_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "common/core/cstring.h"
#include "common/core/stream_wrappers.h"

namespace {

// The file's whole content: 0, ENOENT when it does not exist, or another
// errno when it cannot be read.
int readBytes(const char* name, std::string& bytes) {
  FILE* in = pkFopen(name, "rb");
  // EIO stands in for an unset errno, so that a failed open is never returned as 0, which means
  // success.
  if (in == nullptr) return errno != 0 ? errno : EIO;
  char chunk[8192];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, got);
  // fread gives 0 both at the end and on an error; ferror tells them apart.
  int rc = ferror(in) ? EIO : 0;
  fclose(in);
  return rc;
}

// Compares device and inode, which sees through links and different spellings of a path. If either
// file does not exist the answer is false.
bool sameFile(const char* a, const char* b) {
  struct stat first {};
  struct stat second {};
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

DcgRestorableFile::DcgRestorableFile()
    : modified(0), backupCopy(nullptr), fileName(), unreadable(0) {}

DcgRestorableFile::~DcgRestorableFile() { delete backupCopy; }

void DcgRestorableFile::Backup(const char* name) {
  if (name == nullptr) name = "";
  if (StrCmp(fileName.getAsString(), name) == 0) return;
  fileName = name;
  delete backupCopy;
  backupCopy = nullptr;
  unreadable = 0;
  modified = 0;
  if (*name == '\0') return;
  auto* copy = new std::string();
  int rc = readBytes(name, *copy);
  if (rc == 0) {
    backupCopy = copy;
    return;
  }
  delete copy;
  if (rc != ENOENT) unreadable = 1;
}

int DcgRestorableFile::Overwrite(const char* sourceFileName) {
  const char* target = fileName.getAsString();
  if (sourceFileName == nullptr || *sourceFileName == '\0' || *target == '\0') return 0;
  // Must precede the opening of the target: "w+" empties it, and with it a source that is the same
  // file.
  if (StriCmp(sourceFileName, target) == 0 || sameFile(sourceFileName, target)) return 0;
  if (unreadable) return 0;
  FILE* in = pkFopen(sourceFileName, "r");
  if (in == nullptr) return 0;
  FILE* out = pkFopen(target, "w+");
  if (out == nullptr) {
    fclose(in);
    return 0;
  }
  // Set before the first byte is copied, because the open has already emptied the target and
  // Restore must act even if the copy fails.
  modified = 1;
  char block[kCopyBlock];
  bool copied = true;
  size_t got;
  while ((got = fread(block, 1, sizeof block, in)) > 0) {
    if (fwrite(block, 1, got, out) != got) {
      copied = false;
      break;
    }
  }
  if (ferror(in)) copied = false;
  fclose(in);
  // Buffered bytes may reach the disk only at fclose, so a full disk can first show here.
  if (fclose(out) != 0) copied = false;
  return copied ? 1 : 0;
}

int DcgRestorableFile::Restore() {
  const char* target = fileName.getAsString();
  if (unreadable) return 0;
  if (backupCopy == nullptr) {
    if (*target == '\0') return 0;
    return pkRemove(target) == 0 || errno == ENOENT ? 1 : 0;
  }
  if (!modified) return 0;
  FILE* out = pkFopen(target, "wb");
  if (out == nullptr) return 0;
  bool written = fwrite(backupCopy->data(), 1, backupCopy->size(), out) == backupCopy->size();
  if (fclose(out) != 0) written = false;
  return written ? 1 : 0;
}
