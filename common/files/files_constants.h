// Constants of the file subsystem that were chosen once and must not change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace files {

// fileSpec_t and volSpec_t are laid out by this build for 64-bit pointers: the
// fields follow each other in their documented order with the compiler's
// natural alignment. After the documented fields the file specification
// carries one word of this system's own, the operand parser's system-object
// mark (`bIsSystemObject`), which both copy operations carry.

// Block size in KB of the pool of a record created with a pool of its own.
inline constexpr int kFileSpecPoolKB = 4;
// The smallest pool block size, used by volSpec_t.
inline constexpr int kVolSpecPoolKB = 2;

// A wide name is converted to the local code set in a buffer sized from the
// name itself (the longest multibyte form of each character and a NUL); a
// name that does not convert gives 109 from its setter and changes nothing.
inline constexpr int kRcWideNameNotConverted = 109;

// ---- File-space statistics and the client correlation table -----------------
// The statistics lock: attempts and the wait before each one after the first.
inline constexpr int kStatsLockAttempts = 5;
inline constexpr int kStatsLockWaitMs = 1000;
// A virtual mount point's information: name length, type codes ("KVDVFS" and
// "SYSTEM" 48, "VSS" 56) and the system-object type that makes it "VSS". Of
// the record's flags only name-valid is set: its name is the virtual
// file-space name.
inline constexpr uint16_t kVirtualFsNameMax = 1024;
inline constexpr uint16_t kVirtualFsTypeCode = 48;
inline constexpr uint16_t kVssFsTypeCode = 56;
inline constexpr uint32_t kSysObjTypeVss = 0x4000000;
// Client correlation entries on this platform: the class flag (specialFs) and
// the further word (infoWord) are 0, devId is the mount's device, and the
// system switch that lets filter bit 0x10 pass special file systems is off.
inline constexpr uint32_t kCtSpecialFs = 0;
inline constexpr uint32_t kCtInfoWord = 0;
inline constexpr bool kCtSpecialFsFilterOn = false;

}  // namespace files

namespace files {

// The server correlation table.
// Catalogue messages of the file-space fill.
inline constexpr int kCtMsgQueryFailed = 20617;  // rc
inline constexpr int kCtMsgAddFailed = 20618;    // rc
inline constexpr int kCtMsgReading = 20619;
inline constexpr int kCtMsgEntryAdded = 20622;   // name, id, start date, start time, drive
inline constexpr int kCtMsgReadFailed = 20623;   // rc
// A table-of-contents load waits as long as the server asks, held within
// these bounds, and gives up (244) once its waits would pass the limit.
inline constexpr int kTocWaitMinSeconds = 1;
inline constexpr int kTocWaitMaxSeconds = 60;
inline constexpr long kTocLoadLimitSeconds = 3600;
// Block size in KB of the pool of a table-of-contents load.
inline constexpr int kTocPoolKB = 4;

// ---- Unix file access ----
// The basic file-system types with branches of their own in the file
// access layer; no Linux row carries either.
inline constexpr uint32_t kFsBasicTypeAclReset = 41;  // written objects get the ACL reset at close
inline constexpr uint32_t kFsBasicTypeNoAtime = 57;   // reads keep the access time (O_NOATIME)
// The write check keeps the size it found in the file specification:
// accessResult1 the high 32 bits, accessResult2 the low.
// The destination-root mark (fileSpec_t::destRootLen) counts bytes of the
// object's full name; both copy operations carry it.
// HlOpen's mode 2 overwrites in place only when the existing file is at most
// the restored size (and below 1,000,000 bytes): a 500-byte file restored
// from a 300-byte version is truncated at the open. A file opened in place
// never gets holes.
// FileClose sets times as FIOChgAttrib does: the record's access and
// modification times, the access time now for old-format records.

// ---- Attribute record and comparison ----
// Attrib::fs is the low byte of the client correlation entry's basic type;
// the value that makes ctime stand for the ACL checksum in the comparison.
inline constexpr uint8_t kAttribFsAclByCtime = 41;
// The attribute reader's "actual name" test is the file specification's
// snapshotRootSet: a directory on no listed device still counts as on a
// known file system when the file space is ZFS on that device.
// The mount list is the platform's fsMountEntry_t chain: kind word fsType
// (2 compares by path), option flags bCoveredByAutomounter and bAutomounted,
// entry kind 1 is bIsVMP, the by-name flag is bIsRemote or bIsBound, the
// path fsName.
// The stream estimate follows its rule, size + 9, ACL + 9 and one version
// byte: a 100-byte file with a 40-byte ACL gives 159.
// inode is the low 32 bits of st_ino, the times the low 32 bits of tv_sec,
// read back unsigned.

// ---- ACL streams ----
// The ACL handle (aclHandle_t, file_io.h) and the in-memory sub-block
// (structuredAclSubblock_t, acl_stream.h) have this system's own 64-bit
// layouts; only the buffer's wire form is fixed, its numbers written byte by
// byte, little-endian. The ACL write's first step is FileClose's attribute
// step (files::putHandleAttributes), run before the ACL is set; a read
// handle given a block is refused before it changes anything.

}  // namespace files

namespace files {

// ---- The object data stream ----
// FIOHandle's eye-catchers, the version this client writes, the least block
// buffer, and the cap on a buffered block: its length comes from the peer and
// sizes an allocation.
inline constexpr uint32_t kFioEyeCatcher = 0x0F1E2D3C;
inline constexpr uint32_t kFioClosed = 0xFFFFFFFF;
inline constexpr uint8_t kStreamVersion = 5;
inline constexpr uint32_t kStreamBlockBufMin = 0xFC00;
inline constexpr uint64_t kStreamBlockCap = 16ull * 1024 * 1024;
inline constexpr uint8_t kStreamDataHdrMark = 0x80;
// Mode 64 grants write permission to directories too: off on this platform.
inline constexpr bool kMode64Directories = false;

// ---- Directory scan and entry lists ----
// S_DirEntNode has this system's own 64-bit layout (dir_entries.h); a node in
// a list is allocated to the end of its name's NUL. The lists are sorted by
// sortBinMerge with CmpDirEntNode in byte order (not stable; names are unique
// within one directory). The scan's and the listing's path buffers grow with
// the path (no fixed 1,284 bytes); the 1,024-byte path and the name-length
// limits apply only where limits are given and not switched off.
// Messages: 1660 excluded object (audit log), 1806 object over 2 GB, 3008
// looping link, 14018 name too long, 14042 name the locale cannot read, 14045
// name differing only in case, 14084 name not convertible to Unicode.
// In a locale whose code set is ANSI_X3.4-1968 (glibc's C) every name passes
// the locale check; elsewhere mbstowcs decides.

}  // namespace files
