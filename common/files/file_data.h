// The file-data mechanism: reads and writes a file's bytes through the
// low-level handle (HlOpen), and on restore leaves holes where whole
// 1024-byte blocks, aligned to the file position, are zero.
#pragma once

#include <cstdint>

struct Attrib;
struct HlHandle;
struct fileSpec_t;

// Makes a FileHandle over the low-level handle. In the read modes *size is
// the attributes' size, and a size of 0 gives 0 with no handle (*mech null).
int FileOpen(fileSpec_t* spec, Attrib* attr, uint16_t mode, uint64_t* size, void** mech,
             void* lowLevel);
// Up to len bytes: 0 (got 0 at end of file), 106 for a write handle, 110 for
// a bad handle, 830, 152, else the translated error.
int FileRead(void* mech, void* buf, uint32_t len, uint32_t* written);
// Writes len bytes, skipping zero blocks where holes are allowed: 0 with
// *written len, 106 for a read handle, 110, else the translated error.
int FileWrite(void* mech, void* buf, uint32_t len, uint32_t* written);
// Completes the file (trailing hole, cut of an in-place file, times, owner,
// mode) and frees the handle: 0, 110, or the first failure.
int FileClose(void* mech);

// True when the data may hold a zero block: for at most one block its first
// and last bytes are zero; for more, some block starting at a multiple of
// block from buf, ending more than block bytes before the end, has zero
// first and last bytes.
bool bufferMayContainSparse(const char* buf, uint32_t len, uint16_t block);
// True when the len bytes at buf + offset are all zero.
bool IsItSparse(const char* buf, uint32_t offset, uint32_t len);

namespace files {
// Times, owner and mode of the low-level handle's attributes on its object:
// through its descriptor, or without one by its name below the destination
// root, never through a link. The owner only as root or as the owner the
// record names, and the set-id bits only once that owner is set; owner and
// mode not at all once an ACL was written. 0 or the first failure (106
// EPERM, 158 EROFS, else translated). FileClose and the ACL write use it.
int putHandleAttributes(const HlHandle* hl);
}  // namespace files
