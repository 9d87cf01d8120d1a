// The two ACL block mechanisms of the object data stream: the plain ACL
// block (type 17: raw entries, only applied when an older stream carries it)
// and the structured ACL block (type 35, common/files/acl_stream.h). Each
// works through the object's low-level handle (HlOpen) and an aclHandle_t
// (file_io.h) it allocates at open and frees at close; the stream holds that
// handle as an untyped pointer.
//
// Codes: 0; 102 no memory; 106 wrong direction; 109 a null argument; 110 a
// bad handle; else the platform's ACL calls' translated errors.
#pragma once

#include <cstdint>

struct Attrib;
struct fileSpec_t;

inline constexpr uint32_t kAclHandleEyeCatcher = 0xACACACAC;

// Open. In the read modes (1, 8, 16, 128) *size receives the ACL stream
// length of the low-level handle's attributes; a length of 0 ends the open
// with 0 and no handle (*mech null), so no block is produced. In the write
// modes size may be null. lowLevel is the object's open HlHandle (110 when
// it is not).
int ACLOpen(fileSpec_t* spec, Attrib* attr, uint16_t mode, uint64_t* size, void** mech,
            void* lowLevel);
int StructACLOpen(fileSpec_t* spec, Attrib* attr, uint16_t mode, uint64_t* size, void** mech,
                  void* lowLevel);

// Read. The first call hands the whole ACL, as the platform reads it, to buf
// (len must hold it); later calls give 0 bytes. 106 on a write handle.
int ACLRead(void* mech, void* buf, uint32_t len, uint32_t* got);
int StructACLRead(void* mech, void* buf, uint32_t len, uint32_t* got);

// Write: takes one whole block. Modes 32 and 256 report every byte written
// and change nothing. Modes 2 and 4 first put times, owner, group and mode
// of the low-level handle's attributes on the object as FileClose does
// (files::putHandleAttributes: through its descriptor when it has one, the
// set-id bits only once the owner is set; failures are not reported here),
// then set the ACL. Other modes give 106.
int ACLWrite(void* mech, void* buf, uint32_t len, uint32_t* written);
int StructACLWrite(void* mech, void* buf, uint32_t len, uint32_t* written);

// Close: the platform's close result; the handle is freed. 110 for a bad
// handle, which is left as it is.
int ACLClose(void* mech);
int StructACLClose(void* mech);
