// The local copy restore from a snapshot: rpDoFileCopy (special_restores.h)
// and the copy of one file through a reader and a writer thread that share a
// ring of four buffers. The copy block is our own record.
#pragma once

#include <cstdint>

struct CopyBlock_t;
struct RestorePrivObject_t;

inline constexpr uint32_t kCopyBufferCount = 4;
inline constexpr uint32_t kCopyBufferSize = 262144;

struct CopyReaderArg_t {
  void* stream;  // fioOpen's read stream of the source
  CopyBlock_t* block;
  int result;
};
struct CopyWriterArg_t {
  void* stream;  // fioOpen's write stream of the destination
  RestorePrivObject_t* restObj;  // for the progress callback
  CopyBlock_t* block;
  int result;
};

// Copies one file with the two threads: 0, or the failing thread's code
// (the writer's when both failed). Both threads are joined before it returns.
int FileBackupCopy(CopyReaderArg_t* reader, CopyWriterArg_t* writer);
int ReaderThread(CopyReaderArg_t* arg);
int WriterThread(CopyWriterArg_t* arg);
