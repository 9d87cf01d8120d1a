// DcgRestorableFile: a copy of a file taken before the file is overwritten
// from another file, so that the old content can be put back, or the new
// file removed when there was none before.
//
// The copy is the file's bytes, whatever its line ends and line lengths, and
// Restore writes exactly those bytes back. A file that exists but cannot be
// read at Backup time is protected instead: Overwrite refuses it, and Restore
// neither writes nor removes it.
//
// An object belongs to one thread at a time.
#pragma once

#include <string>

#include "common/core/dstring.h"

class DcgRestorableFile {
 public:
  // Bytes copied at a time by Overwrite.
  static constexpr size_t kCopyBlock = 1024;

  DcgRestorableFile();
  virtual ~DcgRestorableFile();
  DcgRestorableFile(const DcgRestorableFile&) = delete;
  DcgRestorableFile& operator=(const DcgRestorableFile&) = delete;

  // Takes the copy of the file, unless this name is the one already backed
  // up; a file that does not exist gives no copy. Clears the modified flag.
  void Backup(const char* fileName);
  // Copies the source file over the backed-up file: 1; 0 when either name is
  // empty, when they name the same file (also as names that differ only in
  // case), when the backed-up file could not be read, when either file cannot
  // be opened, or when the copy failed part way (Restore then puts the old
  // content back).
  int Overwrite(const char* sourceFileName);
  // Without a copy: removes the file and returns 1 (also when it is already
  // gone). After an Overwrite: writes the copy back and returns 1. Otherwise,
  // or when the file could not be written or removed, 0.
  int Restore();

 private:
  int modified;             // the file has been overwritten since Backup
  std::string* backupCopy;  // the file's bytes; null when it did not exist
  DString fileName;
  int unreadable;  // the file existed at Backup but could not be read
};
