/*
 * Moves an object's ACL between the data stream and the platform's ACL calls. The public functions
 * pass kPlain or kStructured to four shared routines, and that constant picks the platform call
 * and the trace words. aclOpen allocates a handle that points to the caller's low-level record,
 * aclRead and aclWrite take their direction from that record's mode, and aclClose frees the
 * handle. The record must therefore outlive the handle, and a handle is closed once.
 */
#include "common/files/acl_mechanism.h"

#include <atomic>

#include "common/core/tracked_memory.h"
#include "common/files/file_data.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/acl.h"
#include "common/platform/file_hooks.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcWrongDirection = 106;
constexpr int kRcNullArgument = 109;
constexpr int kRcBadHandle = 110;

// Traces only; a lost increment between two threads costs nothing.
std::atomic<uint32_t> aclSeqCounter{0};

// What tells the two block types apart: their trace words and platform calls.
struct AclVariant {
  const char* openWord;
  const char* readWord;
  const char* writeWord;
  const char* closeWord;
  bool structured;
};
constexpr AclVariant kPlain{"ACLOpen", "ACLRead", "ACLWrite", "ACLClose", false};
constexpr AclVariant kStructured{"StructACLOpen", "StructACLRead", "StructACLWrite", "StructACLClose",
                                 true};

// A mode not listed here counts as writing at open. aclWrite narrows that later: it takes 2 and 4,
// consumes 32 and 256 without effect and refuses the rest.
bool isReadMode(uint16_t mode) { return mode == 1 || mode == 8 || mode == 16 || mode == 128; }

// The handle arrives as an untyped pointer, so its marker is compared before use. Null and a
// handle marked kHandleClosed both give null, which the callers turn into 110.
aclHandle_t* openHandle(void* mech) {
  auto* handle = static_cast<aclHandle_t*>(mech);
  if (handle == nullptr || handle->eyeCatcher != kAclHandleEyeCatcher) return nullptr;
  return handle;
}

// The checks stand before the allocation, so an early return has no handle to free. mode decides
// here whether a size is reported; it is not kept in the handle.
int aclOpen(const AclVariant& v, fileSpec_t* spec, uint16_t mode, uint64_t* size, void** mech,
            void* lowLevel) {
  if (mech == nullptr) return kRcNullArgument;
  *mech = nullptr;
  // *mech is null by now, and it stays null on each return but the last one, so a failed open
  // cannot leave an old pointer with the caller.
  auto* record = static_cast<HlHandle*>(lowLevel);
  if (record == nullptr) return kRcNullArgument;
  if (record->eyeCatcher != kHlEyeCatcher) return kRcBadHandle;
  if (isReadMode(mode)) {
    if (size == nullptr) return kRcNullArgument;
    *size = record->attrib.dep.aclSize;
    if (*size == 0) return 0;
  }
  // The zeroed memory matters: flags starts at 0, so kAclHandleRead is unset and the first aclRead
  // goes to the platform.
  auto* handle = static_cast<aclHandle_t*>(vltCalloc(1, sizeof(aclHandle_t), __FILE__, __LINE__));
  if (handle == nullptr) return kRcNoMemory;
  handle->eyeCatcher = kAclHandleEyeCatcher;
  handle->seqNum = ++aclSeqCounter;
  // Both pointers are borrowed. vltFree later releases the handle's own memory and leaves the
  // record and the file spec to the caller.
  handle->openRecord = record;
  handle->fileSpec = spec;
  if (TR_ACL)
    trPrintf(__FILE__, __LINE__, "%s: Opening %s for %s...\n", v.openWord,
             record->path != nullptr ? record->path : "", isReadMode(mode) ? "reading" : "writing");
  int rc = v.structured ? psStructACLOpen(handle) : psACLOpen(handle);
  if (rc != 0) {
    // The caller still has a null *mech and could not close the handle, so it is released here.
    handle->eyeCatcher = kHandleClosed;
    vltFree(handle, __FILE__, __LINE__);
    return rc;
  }
  if (TR_ACL)
    trPrintf(__FILE__, __LINE__, "%s:   file successfully opened: seqNum = %ld\n", v.openWord,
             static_cast<long>(handle->seqNum));
  *mech = handle;
  return 0;
}

int aclRead(const AclVariant& v, void* mech, void* buf, uint32_t len, uint32_t* got) {
  // Cleared ahead of the checks, so a refused call also reports 0 bytes.
  if (got != nullptr) *got = 0;
  aclHandle_t* handle = openHandle(mech);
  if (handle == nullptr) return kRcBadHandle;
  if (buf == nullptr || got == nullptr || handle->openRecord == nullptr) return kRcNullArgument;
  if (!isReadMode(handle->openRecord->mode)) return kRcWrongDirection;
  if (handle->flags & kAclHandleRead) return 0;
  if (TR_ACL)
    trPrintf(__FILE__, __LINE__, "%s: Reading up to %u bytes of ACL data seqNum = %ld...\n", v.readWord, len,
             static_cast<long>(handle->seqNum));
  auto* bytes = static_cast<unsigned char*>(buf);
  int rc = v.structured ? psStructACLRead(handle, bytes, len, got) : psACLRead(handle, bytes, len, got);
  // The read flag is set after a success alone, so after an error the next call asks the platform
  // again.
  if (rc != 0) return rc;
  handle->flags |= kAclHandleRead;
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "%s:   <--- read %u bytes\n", v.readWord, *got);
  return 0;
}

// Owner, group, mode and times of the record go on first, so that the ACL
// lands on top of them rather than being undone by a later chmod; the same
// calls FileClose makes, so that the set-id bits follow the same owner rule.
// Failures are not reported: the ACL is what this block is about.
void putAttributesFirst(HlHandle* record) {
  // This flag skips the attributes; aclWrite still goes on to set the ACL.
  if (record->flags & kHlNoAttrib) return;
  (void)files::putHandleAttributes(record);
}

int aclWrite(const AclVariant& v, void* mech, void* buf, uint32_t len, uint32_t* written) {
  if (written != nullptr) *written = 0;
  aclHandle_t* handle = openHandle(mech);
  if (handle == nullptr) return kRcBadHandle;
  // A null buf is accepted when len is 0, as there is nothing to read from it.
  if (written == nullptr || handle->openRecord == nullptr || (buf == nullptr && len > 0))
    return kRcNullArgument;
  HlHandle* record = handle->openRecord;
  // Must stay ahead of the direction check below, which would answer 106 for both modes. Reporting
  // len as written lets the caller treat the block as taken.
  if (record->mode == 32 || record->mode == 256) {
    if (TR_ACL) trPrintf(__FILE__, __LINE__, "%s   ---> skipping %hu bytes, recall op\n", v.writeWord, len);
    *written = len;
    return 0;
  }
  // Checked before anything is changed: a read handle must leave the object
  // as it found it.
  if (record->mode != 2 && record->mode != 4) return kRcWrongDirection;
  putAttributesFirst(record);
  if (TR_ACL)
    trPrintf(__FILE__, __LINE__, "%s: Writing %hu bytes of ACL data to seqNum = %ld...\n", v.writeWord, len,
             static_cast<long>(handle->seqNum));
  auto* bytes = static_cast<const unsigned char*>(buf);
  // When this call fails, the attributes put on just before stay on the object; nothing is rolled
  // back.
  int rc = v.structured ? psStructACLWrite(handle, bytes, len, written)
                        : psACLWrite(handle, bytes, len, written);
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "%s   ---> wrote %u bytes\n", v.writeWord, *written);
  return rc;
}

int aclClose(const AclVariant& v, void* mech) {
  aclHandle_t* handle = openHandle(mech);
  if (handle == nullptr) return kRcBadHandle;
  // The platform's code is passed on, but the handle is freed whatever it is. After a nonzero
  // result the caller must drop the pointer and not close again.
  int rc = v.structured ? psStructACLClose(handle) : psACLClose(handle);
  handle->eyeCatcher = kHandleClosed;
  if (TR_ACL)
    trPrintf(__FILE__, __LINE__, "%s: Closing seqNum = %ld\n", v.closeWord, static_cast<long>(handle->seqNum));
  vltFree(handle, __FILE__, __LINE__);
  return rc;
}

}  // namespace

// The Attrib argument is not used: the attributes come from the low-level record, both for the
// size at open and for the write.
int ACLOpen(fileSpec_t* spec, Attrib*, uint16_t mode, uint64_t* size, void** mech, void* lowLevel) {
  return aclOpen(kPlain, spec, mode, size, mech, lowLevel);
}
int StructACLOpen(fileSpec_t* spec, Attrib*, uint16_t mode, uint64_t* size, void** mech, void* lowLevel) {
  return aclOpen(kStructured, spec, mode, size, mech, lowLevel);
}
int ACLRead(void* mech, void* buf, uint32_t len, uint32_t* got) { return aclRead(kPlain, mech, buf, len, got); }
int StructACLRead(void* mech, void* buf, uint32_t len, uint32_t* got) {
  return aclRead(kStructured, mech, buf, len, got);
}
int ACLWrite(void* mech, void* buf, uint32_t len, uint32_t* written) {
  return aclWrite(kPlain, mech, buf, len, written);
}
int StructACLWrite(void* mech, void* buf, uint32_t len, uint32_t* written) {
  return aclWrite(kStructured, mech, buf, len, written);
}
int ACLClose(void* mech) { return aclClose(kPlain, mech); }
int StructACLClose(void* mech) { return aclClose(kStructured, mech); }
