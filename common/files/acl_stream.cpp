/*
 * Turns ACL sub-block structures into one contiguous stream of little-endian 64-bit numbers plus
 * entry bytes, and such a stream back into a linked list. Both writers work out the whole size
 * first, allocate once, write the 24-byte header and then lay down the sub-blocks, so the size
 * formula and the write step have to agree. The parser checks the header first, then the length
 * and ACL size of a sub-block before it relies on either. Parsed items borrow their entries from
 * the input, so that buffer has to outlive the list.
 */
#include "common/files/acl_stream.h"

#include <cstring>

#include "common/core/linked_list.h"
#include "common/core/little_endian.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

// Lets a check in the parser trace its reason and return 131 in one statement. `value` is the
// number that failed the check; a list already begun has to be deleted before the call.
int damaged(const unsigned char* stream, const char* why, uint64_t value) {
  if (TR_ACL)
    trPrintf(__FILE__, __LINE__, "psStructAcl_BufferToSubblockList(%p): %s (%llu).\n",
             static_cast<const void*>(stream), why, static_cast<unsigned long long>(value));
  return kRcAclDamagedStream;
}

int shortOfMemory(const unsigned char* stream) {
  if (TR_ACL)
    trPrintf(__FILE__, __LINE__, "psStructAcl_BufferToSubblockList(%p): no memory for the list.\n",
             static_cast<const void*>(stream));
  return kRcAclNoMemory;
}

// `total` counts these 24 bytes too: one ACL of 12 entry bytes gives 24 + 72 + 16 = 112.
void writeHeader(unsigned char* out, uint64_t total, uint64_t count) {
  uint64ToBuffer(kAclStreamFormat, out);
  uint64ToBuffer(total, out + 8);
  uint64ToBuffer(count, out + 16);
}

}  // namespace

void uint64ToBuffer(uint64_t value, unsigned char* at) { core::put64(at, value); }

uint64_t bufferToUint64(const unsigned char* at) { return core::get64(at); }

// Adding 7 passes the next multiple of 8 unless n is one already, and the mask drops the rest: 13
// + 7 = 20 becomes 16, while 16 + 7 = 23 stays 16. Holds for n up to 2^64 - 8.
uint64_t AlignTo8Bytes(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

uint64_t psStructAcl_SimpleLenght(uint64_t entryBytes) {
  return kAclStreamHeaderSize + kAclSubblockHeaderSize + AlignTo8Bytes(entryBytes);
}

uint64_t psStructAcl_MultipleLenght(const uint64_t* entryBytes, uint32_t count) {
  uint64_t total = 0;
  // A null array counts as no ACLs, since the pointer is tested before the first element is read.
  // Lengths 10, 0 and 20 add 88, nothing and 96.
  for (uint32_t i = 0; entryBytes != nullptr && i < count; i++)
    if (entryBytes[i] != 0) total += kAclSubblockHeaderSize + AlignTo8Bytes(entryBytes[i]);
  return total == 0 ? 0 : kAclStreamHeaderSize + total;
}

int psStructAcl_StructToBuffer(const structuredAclSubblock_t* subblock, unsigned char* at) {
  uint64_t length = kAclSubblockHeaderSize + AlignTo8Bytes(subblock->AclSize);
  // The array order is the wire order: element i lands at offset 8 * i, so moving an element
  // changes the format.
  const uint64_t fields[] = {length,           subblock->OsId,      subblock->OsVersion,
                             subblock->FsType, subblock->reserved1, subblock->AclType,
                             subblock->reserved2, subblock->reserved3, subblock->AclSize};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) uint64ToBuffer(fields[i], at + 8 * i);
  unsigned char* data = at + kAclSubblockHeaderSize;
  // The guard lets `entries` be null for an empty ACL; memcpy must not get a null pointer even for
  // 0 bytes.
  if (subblock->AclSize > 0) memcpy(data, subblock->entries, subblock->AclSize);
  // Clears the fill so that no leftover heap bytes enter the stream: with AclSize 12 the length is
  // 88, and 88 - 72 - 12 = 4 bytes are zeroed.
  memset(data + subblock->AclSize, 0, length - kAclSubblockHeaderSize - subblock->AclSize);
  return 0;
}

// Checks nothing itself. The caller must know that 72 bytes are readable at `at` and that AclSize
// stays inside the sub-block.
int psStructAcl_BufferToStruct(const unsigned char* at, structuredAclSubblock_t* subblock) {
  subblock->OsId = bufferToUint64(at + 8);
  subblock->OsVersion = bufferToUint64(at + 16);
  subblock->FsType = bufferToUint64(at + 24);
  subblock->reserved1 = bufferToUint64(at + 32);
  subblock->AclType = bufferToUint64(at + 40);
  subblock->reserved2 = bufferToUint64(at + 48);
  subblock->reserved3 = bufferToUint64(at + 56);
  subblock->AclSize = bufferToUint64(at + 64);
  subblock->entries = const_cast<unsigned char*>(at + kAclSubblockHeaderSize);
  return 0;
}

void deleteSubblock(void* subblock) {
  if (subblock != nullptr) vltFree(subblock, __FILE__, __LINE__);
}

int psStructAcl_SingleSubblockToBuffer(const structuredAclSubblock_t* subblock,
                                       unsigned char** buffer, uint64_t* length) {
  *buffer = nullptr;
  *length = 0;
  uint64_t total = psStructAcl_SimpleLenght(subblock->AclSize);
  auto* out = static_cast<unsigned char*>(vltMalloc(total, __FILE__, __LINE__));
  if (out == nullptr) return kRcAclNoMemory;
  writeHeader(out, total, 1);
  psStructAcl_StructToBuffer(subblock, out + kAclStreamHeaderSize);
  *buffer = out;
  *length = total;
  return 0;
}

int psStructAcl_SubblockListToBuffer(LinkedList_t* list, unsigned char** buffer, uint64_t* length) {
  *buffer = nullptr;
  *length = 0;
  if (list == nullptr) return kRcAclNoMemory;
  uint64_t total = kAclStreamHeaderSize;
  uint64_t count = 0;
  for (llNode_t* node = list->GetNextItem(list, nullptr); node != nullptr; node = list->GetNextItem(list, node)) {
    auto* sub = static_cast<const structuredAclSubblock_t*>(list->GetData(list, node));
    // This sum and the step of `at` in the second loop use the same formula, which keeps the
    // writes inside the allocation. The list must not change between the two passes.
    total += kAclSubblockHeaderSize + AlignTo8Bytes(sub->AclSize);
    count++;
  }
  auto* out = static_cast<unsigned char*>(vltMalloc(total, __FILE__, __LINE__));
  if (out == nullptr) return kRcAclNoMemory;
  writeHeader(out, total, count);
  unsigned char* at = out + kAclStreamHeaderSize;
  for (llNode_t* node = list->GetNextItem(list, nullptr); node != nullptr; node = list->GetNextItem(list, node)) {
    auto* sub = static_cast<const structuredAclSubblock_t*>(list->GetData(list, node));
    psStructAcl_StructToBuffer(sub, at);
    at += kAclSubblockHeaderSize + AlignTo8Bytes(sub->AclSize);
  }
  *buffer = out;
  *length = total;
  return 0;
}

int psStructAcl_BufferToSubblockList(const unsigned char* stream, uint64_t blockLength,
                                     LinkedList_t** list) {
  *list = nullptr;
  // Has to come first, because the three header fields are read from bytes 0 to 23.
  if (stream == nullptr || blockLength < kAclStreamHeaderSize)
    return damaged(stream, "block shorter than the stream header", blockLength);
  uint64_t format = bufferToUint64(stream);
  if (format != kAclStreamFormat) return damaged(stream, "unknown stream format", format);
  uint64_t total = bufferToUint64(stream + 8);
  if (total < kAclStreamHeaderSize || total > blockLength)
    return damaged(stream, "stream length outside the block", total);
  // The count needs no limit of its own: each turn uses up at least 72 bytes of `total`, so an
  // excessive count ends at the first header that no longer fits.
  uint64_t count = bufferToUint64(stream + 16);

  LinkedList_t* subblocks = new_LinkedList(deleteSubblock, 0);
  if (subblocks == nullptr) return shortOfMemory(stream);
  uint64_t offset = kAclStreamHeaderSize;
  for (uint64_t n = 0; n < count; n++) {
    // Subtracting cannot wrap, as `offset` starts at 24 and never grows past `total`.
    if (total - offset < kAclSubblockHeaderSize) {
      delete_LinkedList(subblocks);
      return damaged(stream, "sub-block header past the stream's end", n);
    }
    const unsigned char* at = stream + offset;
    uint64_t subLength = bufferToUint64(at);
    // The minimum of 72 makes the loop advance and puts the AclSize field at +64 within the
    // stream.
    if (subLength < kAclSubblockHeaderSize || subLength % 8 != 0 || subLength > total - offset) {
      delete_LinkedList(subblocks);
      return damaged(stream, "sub-block length outside the stream", subLength);
    }
    uint64_t aclSize = bufferToUint64(at + 64);
    if (aclSize > subLength - kAclSubblockHeaderSize) {
      delete_LinkedList(subblocks);
      return damaged(stream, "ACL size outside its sub-block", aclSize);
    }
    auto* sub = static_cast<structuredAclSubblock_t*>(
        vltMalloc(sizeof(structuredAclSubblock_t), __FILE__, __LINE__));
    // A failed insert leaves the new item outside the list, so it is freed here, and the list's
    // destructor frees the earlier ones.
    if (sub == nullptr || subblocks->InsertAtBottom(subblocks, sub) == nullptr) {
      if (sub != nullptr) vltFree(sub, __FILE__, __LINE__);
      delete_LinkedList(subblocks);
      return shortOfMemory(stream);
    }
    psStructAcl_BufferToStruct(at, sub);
    offset += subLength;
  }
  *list = subblocks;
  return 0;
}
