// The object data stream: everything stored for one object apart from its
// attribute record, produced from the local object on backup (fioRead) and
// consumed to rebuild it on restore (fioWrite).
//
// Stream layout (lengths big-endian):
//   version      1 byte   this client writes 5
//   block header 9 bytes  versions 2-5: type, then the 64-bit length as its
//                         high and low 32 bits; version 1: 5 bytes, type and
//                         a 32-bit length
//   block data   as long as the header says
// Blocks follow the rows of sdbVector; a row that does not apply, or whose
// mechanism has nothing to send, gives no block. Nothing ends the stream; a
// reader also takes a type-0 block as the last item, and in versions 4 and 5
// an 11-byte data header (first byte 0x80) at a block boundary, which it
// skips. A split stream is a metadata part (version byte, ACL blocks, a
// type-99 block of length 0) and a data part with its own version byte.
//
// Return codes: 0; 102 memory; 106 handle of the other direction or access
// denied; 108 exists (mode 4); 109 bad argument; 110 bad handle; 111 a
// buffered mechanism wrote less than given; 121 the stream is exhausted;
// 131 bytes after an end block; 150 unknown version or block type, or a
// buffered block past kStreamBlockCap; else a mechanism's or the low-level
// open's code.
#pragma once

#include <cstdint>

#include "common/files/attrib.h"

struct fileSpec_t;
struct sendMarkerState;

// A block mechanism: open learns (read modes) or is told nothing of (write
// modes, size null) the block's length; read answers 121 when the block is
// finished.
typedef int (*sdbOpen_t)(fileSpec_t* spec, Attrib* attr, uint16_t mode, uint64_t* size, void** mech,
                         void* lowLevel);
typedef int (*sdbClose_t)(void* mech);
typedef int (*sdbRead_t)(void* mech, void* buf, uint32_t len, uint32_t* got);
typedef int (*sdbWrite_t)(void* mech, void* buf, uint32_t len, uint32_t* written);

struct sdbMechanism_t {
  sdbOpen_t open;
  sdbClose_t close;
  sdbRead_t read;
  sdbWrite_t write;
};

// One row of the stream data block vector.
struct sdbRow_t {
  uint8_t blockType;
  uint8_t objScope;    // 0 every object, 1 regular files and kind-4 objects, 2 directories, 3 system objects
  uint8_t readOp;      // kSdbEnd, kSdbDontPerform, kSdbStreamed, kSdbBuffered
  uint8_t writeOp;
  sdbMechanism_t mech;  // all null for rows without a mechanism
  uint8_t streamType;  // 0 none, 1 metadata, 2 data
};

inline constexpr uint8_t kSdbEnd = 0;
inline constexpr uint8_t kSdbDontPerform = 1;
inline constexpr uint8_t kSdbStreamed = 2;
inline constexpr uint8_t kSdbBuffered = 3;

inline constexpr uint8_t BLOCK_EOF = 0;
inline constexpr uint8_t BLOCK_END_OF_SEARCH = 1;
inline constexpr uint8_t BLOCK_FILE_DATA = 2;
inline constexpr uint8_t BLOCK_ACL = 17;
inline constexpr uint8_t BLOCK_STRUCT_ACL = 35;
inline constexpr uint8_t BLOCK_METADATA_END = 99;

inline constexpr int kSdbRows = 6;
extern const sdbRow_t sdbVector[kSdbRows];

// The open stream of one object (fioOpen to fioClose); callers hold it as an
// untyped pointer.
struct FIOHandle {
  uint32_t eyeCatcher;    // kFioEyeCatcher while open, kFioClosed after close
  uint16_t mode;
  Attrib attrib;
  uint32_t vecPos;        // current sdbVector row
  uint32_t flags;         // kFioNoAttrib, ...
  void* lowLevel;         // HlOpen's handle
  void* mech;             // the current block's mechanism handle
  uint64_t remaining;     // bytes still to come in the current block
  uint8_t* blockBuf;      // of a buffered block; null when none
  uint32_t bufPos;
  uint64_t processed;     // bytes of the current block passed so far
  uint8_t dbHdr[9];       // incoming block header
  uint16_t streamVersion;
  uint16_t hdrLen;        // 5 or 9; 0 after fioPrepareForPFR
  uint32_t dbPos;         // bytes of dbHdr gathered
  uint32_t splitStream;   // always 1
  uint8_t dataHdr[11];    // incoming 0x80 data header
  uint8_t dataHdrLen;     // 11 in version 4 and 5 streams, else 0
  uint32_t SDHPos;        // bytes of dataHdr gathered
  fileSpec_t* fileSpec;   // not owned
  // Of this system's own.
  uint64_t blockBufSize;  // bytes at blockBuf
  Attrib savedAttrib;     // mode 64: the attributes before write permission was granted
};

// FIOHandle::flags.
inline constexpr uint32_t kFioNoAttrib = 0x01;       // no attributes were given
inline constexpr uint32_t kFioMechOpen = 0x02;       // a block mechanism is open
inline constexpr uint32_t kFioLowLevelOpen = 0x04;   // the low-level file is open
inline constexpr uint32_t kFioVersionDone = 0x08;    // this part's version byte is done
inline constexpr uint32_t kFioHeaderDone = 0x10;     // the current block's header is done
inline constexpr uint32_t kFioNotCreated = 0x20;     // the file has not been created yet
inline constexpr uint32_t kFioBufferedEnd = 0x40;    // the buffered read answered 121 (ours)
inline constexpr uint32_t kFioFileDataSeen = 0x80;   // a file-data block was begun (ours)

// Opens the stream of spec's object in mode (1, 8, 16, 128 read; 2, 4, 32,
// 64, 256 write). A handle already set is only reset for the next pass over
// the same object (its markers; 0).
int fioOpen(fileSpec_t* spec, Attrib* attr, uint16_t mode, void* pfrInfo, void** handle);
// The next stream bytes into buf: 0 with *bytesRead bytes (0 for a buffer
// below 10 bytes at the start of a part, below 9 within one); 121 when the
// stream is exhausted and nothing came. sms must be given.
int fioRead(void* handle, uint8_t* buf, uint32_t bufLen, uint32_t* bytesRead,
            sendMarkerState* sms);
// Consumes bufLen bytes of a stream, in pieces of any size.
int fioWrite(void* handle, uint8_t* buf, uint32_t bufLen, uint32_t* bytesWritten);
// Rewinds the handle to the start of its stream (the file is reopened).
int fioGotoStart(void* handle);
// Partial-file restore: the next fioWrite bytes are length bytes of raw file data.
void fioPrepareForPFR(void* handle, uint64_t length);
// Ends the stream, creates a restored object that received no file data,
// and frees the handle: 0 or the first failure; 110 for a bad handle. A
// restored object (modes 2 and 4) is short when its stream stopped inside a
// block or a header, or when it is a regular file whose attributes announce
// data and no file-data block came: 165, the object is unusable.
int fioClose(void* handle);
// The row of a block type, or -1 (type 1 and unknown types).
int SearchVector(uint8_t blockType);
// Creates the object empty through the file-data mechanism.
int MakeEmptyFile(FIOHandle* handle);

namespace files {
// Test seams: the calls the stream makes outside itself. A null member keeps
// the real one; setStreamCalls(nullptr) restores all.
struct streamCalls_t {
  int (*hlOpen)(fileSpec_t*, Attrib*, uint16_t, void*, uint64_t*, void**);
  int (*hlClose)(void*);
  int (*checkAccess)(fileSpec_t*, uint16_t);
  int (*mkDirPath)(fileSpec_t*, char*);
  int (*getAttrib)(fileSpec_t*, Attrib*, int);
  int (*resetAttrib)(fileSpec_t*);
  int (*chgAttrib)(fileSpec_t*, Attrib*);
  int (*resetBackupDate)(Attrib*, fileSpec_t*);
  sdbMechanism_t acl;        // block type 17
  sdbMechanism_t structAcl;  // block type 35
  sdbMechanism_t fileData;   // block type 2
};
void setStreamCalls(const streamCalls_t* calls);
}  // namespace files
