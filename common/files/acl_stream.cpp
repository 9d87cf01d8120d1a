#include "common/files/acl_stream.h"

#include <cstring>

#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

void putLE64(unsigned char* at, uint64_t value) {
  for (int i = 0; i < 8; i++) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t getLE64(const unsigned char* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) value = (value << 8) | at[i];
  return value;
}

uint64_t roundUp8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

int damaged(const unsigned char* stream, const char* why, uint64_t value) {
  if (TR_ACL)
    trPrintf(__FILE__, __LINE__, "psStructAcl_BufferToSubblockList(%p): %s (%llu).\n",
             static_cast<const void*>(stream), why, static_cast<unsigned long long>(value));
  return kRcAclDamagedStream;
}

}  // namespace

uint64_t psStructAcl_SimpleLenght(uint64_t entryBytes) {
  return kAclStreamHeaderSize + kAclSubblockHeaderSize + roundUp8(entryBytes);
}

int psStructAcl_SingleSubblockToBuffer(const structuredAclSubblock_t* subblock,
                                       unsigned char** buffer, uint64_t* length) {
  *buffer = nullptr;
  *length = 0;
  uint64_t total = psStructAcl_SimpleLenght(subblock->AclSize);
  auto* out = static_cast<unsigned char*>(vltCalloc(1, total, __FILE__, __LINE__));
  if (out == nullptr) return kRcAclNoMemory;
  putLE64(out + 0, kAclStreamFormat);
  putLE64(out + 8, total);
  putLE64(out + 16, 1);
  unsigned char* sub = out + kAclStreamHeaderSize;
  const uint64_t fields[] = {total - kAclStreamHeaderSize, subblock->OsId,  subblock->OsVersion,
                             subblock->FsType,             subblock->reserved1,
                             subblock->AclType,            subblock->reserved2,
                             subblock->reserved3,          subblock->AclSize};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) putLE64(sub + 8 * i, fields[i]);
  if (subblock->AclSize > 0) memcpy(sub + kAclSubblockHeaderSize, subblock->entries, subblock->AclSize);
  *buffer = out;
  *length = total;
  return 0;
}

int psStructAcl_BufferToSubblockList(const unsigned char* stream, uint64_t blockLength,
                                     LinkedList_t** list) {
  *list = nullptr;
  if (stream == nullptr || blockLength < kAclStreamHeaderSize)
    return damaged(stream, "block shorter than the stream header", blockLength);
  uint64_t format = getLE64(stream);
  if (format != kAclStreamFormat) return damaged(stream, "unknown stream format", format);
  uint64_t total = getLE64(stream + 8);
  if (total < kAclStreamHeaderSize || total > blockLength)
    return damaged(stream, "stream length outside the block", total);
  uint64_t count = getLE64(stream + 16);

  LinkedList_t* subblocks = new_LinkedList(StandardFreeDestructor, 0);
  if (subblocks == nullptr) return kRcAclNoMemory;
  uint64_t offset = kAclStreamHeaderSize;
  for (uint64_t n = 0; n < count; n++) {
    if (total - offset < kAclSubblockHeaderSize) {
      delete_LinkedList(subblocks);
      return damaged(stream, "sub-block header past the stream's end", n);
    }
    const unsigned char* at = stream + offset;
    uint64_t subLength = getLE64(at);
    if (subLength < kAclSubblockHeaderSize || subLength > total - offset) {
      delete_LinkedList(subblocks);
      return damaged(stream, "sub-block length outside the stream", subLength);
    }
    uint64_t aclSize = getLE64(at + 64);
    if (aclSize > subLength - kAclSubblockHeaderSize) {
      delete_LinkedList(subblocks);
      return damaged(stream, "ACL size outside its sub-block", aclSize);
    }
    auto* sub = static_cast<structuredAclSubblock_t*>(
        vltMalloc(sizeof(structuredAclSubblock_t), __FILE__, __LINE__));
    if (sub == nullptr || subblocks->InsertAtBottom(subblocks, sub) == nullptr) {
      if (sub != nullptr) vltFree(sub, __FILE__, __LINE__);
      delete_LinkedList(subblocks);
      return kRcAclNoMemory;
    }
    sub->OsId = getLE64(at + 8);
    sub->OsVersion = getLE64(at + 16);
    sub->FsType = getLE64(at + 24);
    sub->reserved1 = getLE64(at + 32);
    sub->AclType = getLE64(at + 40);
    sub->reserved2 = getLE64(at + 48);
    sub->reserved3 = getLE64(at + 56);
    sub->AclSize = aclSize;
    sub->entries = const_cast<unsigned char*>(at + kAclSubblockHeaderSize);
    offset += subLength;
  }
  *list = subblocks;
  return 0;
}
