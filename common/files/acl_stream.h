// The structured ACL stream that carries an object's access-control lists in
// its data, and the sub-block that holds one ACL in memory.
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

// The little-endian coding of the stream's numbers and its rounding.
void uint64ToBuffer(uint64_t value, unsigned char* at);
uint64_t bufferToUint64(const unsigned char* at);
uint64_t AlignTo8Bytes(uint64_t n);

// The stream length for one ACL of entryBytes: 96 plus the entry bytes
// rounded up to a multiple of 8.
uint64_t psStructAcl_SimpleLenght(uint64_t entryBytes);
// The stream length for count ACLs: 24 plus, for every non-zero length, 72
// plus the length rounded up to 8; 0 when every length is 0 or count is 0.
uint64_t psStructAcl_MultipleLenght(const uint64_t* entryBytes, uint32_t count);

// One sub-block to and from its wire form at at. Writing computes the length
// field and clears the fill bytes (at must hold 72 plus AclSize rounded up
// to 8); reading skips the length field and points entries at at + 72. 0.
int psStructAcl_StructToBuffer(const structuredAclSubblock_t* subblock, unsigned char* at);
int psStructAcl_BufferToStruct(const unsigned char* at, structuredAclSubblock_t* subblock);

// Frees a list item (the list's destructor); the entries are not owned.
void deleteSubblock(void* subblock);

// Allocates (vltMalloc; the caller frees with vltFree) and fills a
// one-sub-block stream: 0, or 102 with a null buffer and a length of 0.
int psStructAcl_SingleSubblockToBuffer(const structuredAclSubblock_t* subblock,
                                       unsigned char** buffer, uint64_t* length);
// The same for every item of the list, in list order, counted in the
// header: 0, or 102 with a null buffer and a length of 0 (also for a null
// list).
int psStructAcl_SubblockListToBuffer(LinkedList_t* list, unsigned char** buffer, uint64_t* length);

// Parses the blockLength bytes at stream into a new list (delete_LinkedList)
// of sub-blocks whose entry pointers point into the stream. The stream must
// have format 1, a total length of at least the header and within the block,
// and as many sub-blocks as the header counts, each at least 72 bytes, a
// multiple of 8, inside the total, with its AclSize within the sub-block. 0; 131 (traced, null
// list) for a stream that breaks any of these; 102 (null list) when memory is
// short.
int psStructAcl_BufferToSubblockList(const unsigned char* stream, uint64_t blockLength,
                                     LinkedList_t** list);
