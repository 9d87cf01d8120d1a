// The structured ACL stream that carries an object's access-control lists in
// its data, and the sub-block that holds one ACL in memory.
// Incomplete: only the one-ACL forms the platform's ACL layer needs; the rest
// comes with the ACL stream and object data stream work.
//
// Stream layout. Every integer is an unsigned 64-bit value, least significant
// byte first, whatever the host:
//   offset  0   stream format, 1
//   offset  8   length of the whole stream in bytes
//   offset 16   number of sub-blocks
//   offset 24   the sub-blocks, one after the other:
//     +0   sub-block length: 72 plus the entry bytes rounded up to 8
//     +8   OsId       +16 OsVersion  +24 FsType   +32 reserved (0)
//     +40  AclType    +48 reserved   +56 reserved +64 AclSize
//     +72  AclSize bytes of entries, then 0 to 7 fill bytes (written as 0)
// The entries are 12 bytes each, as the platform's ACL layer holds them in
// memory (machine byte order).
#pragma once

#include <cstdint>

struct LinkedList_t;

// One ACL between the platform's ACL layer and the stream helpers.
struct structuredAclSubblock_t {
  uint64_t OsId;
  uint64_t OsVersion;
  uint64_t FsType;
  uint64_t reserved1;
  uint64_t AclType;
  uint64_t reserved2;
  uint64_t reserved3;
  uint64_t AclSize;        // bytes at entries
  unsigned char* entries;  // not owned; in a parsed list it points into the stream
};

inline constexpr uint64_t kAclStreamFormat = 1;
inline constexpr uint64_t kAclStreamHeaderSize = 24;
inline constexpr uint64_t kAclSubblockHeaderSize = 72;
inline constexpr int kRcAclNoMemory = 102;
inline constexpr int kRcAclDamagedStream = 131;

// The stream length for one ACL of entryBytes: 96 plus the entry bytes
// rounded up to a multiple of 8.
uint64_t psStructAcl_SimpleLenght(uint64_t entryBytes);

// Allocates (vltMalloc; the caller frees with vltFree) and fills a
// one-sub-block stream: 0, or 102 with a null buffer and a length of 0.
int psStructAcl_SingleSubblockToBuffer(const structuredAclSubblock_t* subblock,
                                       unsigned char** buffer, uint64_t* length);

// Parses the blockLength bytes at stream into a new list (delete_LinkedList)
// of sub-blocks whose entry pointers point into the stream. The stream must
// have format 1, a total length of at least the header and within the block,
// and as many sub-blocks as the header counts, each at least 72 bytes, inside
// the total, with its AclSize within the sub-block. 0; 131 (traced, null
// list) for a stream that breaks any of these; 102 (null list) when memory is
// short.
int psStructAcl_BufferToSubblockList(const unsigned char* stream, uint64_t blockLength,
                                     LinkedList_t** list);
