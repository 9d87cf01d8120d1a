// The attribute record as it travels in the objInfo and baseObjInfo fields
// of the insert, update and query-response verbs, and its readers: into the
// client's Attrib, into the API's ApiReturnAttrib, and the case of the names.
// All integers big-endian.
//
// Current header (majors 5 to 8; this client writes 8.9 with a 22-byte
// header and the 114-byte platform part of common/platform/attrib_translate.h):
//    0 1 major              8 4 size, high word
//    1 1 minor             12 4 size, low word
//    2 1 header length     16 2 type
//    3 2 dependent length  18 1 flag byte 1
//    5 1 os                19 1 flag byte 2 (read from minor 9 on)
//    6 1 fs                20 1 build (read from major 7 on)
//    7 1 client            21 1 bits 0-6 mod, bit 7 attrOnly (major 7 on)
// Flag byte 1: bits 0-5 go to Attrib flag bits 0-5 (3-4 migrState,
// 5 compressed); bit 6 from major 7 on; bit 7 encrypted from 7.9 on. Flag
// byte 2 (7.9 on): bits 0-3 go to flag bits 8-11 (8 key type CLIENTENCRKEY,
// 9 AES-128, 10 realFSInHL).
//
// Old header (majors 1 and 2):
//    0 1 major   1 1 dependent length   2 1 os   3 1 fs
//    4 4 size (32-bit)   8 2 type   10 dependent part
//
// Application object information (majors 3 and 4, API reader only):
//    0 1 major   2 2 data length   4 data
//
// Behind the dependent part a record may carry a case map: a length byte n,
// or 0xFF and a 4-byte n; n bytes for the high-level name, then those of the
// low-level name.
//
// Every reader takes the length of the field it reads: a header, dependent
// part or case map that states more bytes than the field holds is refused
// (122), never read past.
#pragma once

#include <cstdint>

struct Attrib;
struct NetAttribHdr;

// The most object information the system keeps for one object.
inline constexpr uint32_t kMaxObjInfoSize = 1536;
// Bytes of the current header as this client writes it.
inline constexpr uint32_t kNetAttribHdrSize = 22;

// A record format the client cannot read.
inline constexpr int kRcUnknownAttribFormat = 122;

// The type word NetToAttrib gives a record of a newer major format.
inline constexpr uint16_t kAttribTypeNewerFormat = 0xFFFF;

// Attrib flag bits the reader fills.
inline constexpr uint16_t kAttribFlagBadFormat = 0x0001;
inline constexpr uint16_t kAttribFlagMigrState = 0x0018;
inline constexpr uint16_t kAttribFlagCompressed = 0x0020;
inline constexpr uint16_t kAttribFlagEncrypted = 0x0080;
inline constexpr uint16_t kAttribFlagClientEncrKey = 0x0100;
inline constexpr uint16_t kAttribFlagAes128 = 0x0200;
inline constexpr uint16_t kAttribFlagRealFsInHl = 0x0400;

// What the API library learns of a stored object's attribute record.
struct ApiReturnAttrib {
  uint8_t* objInfo;        // the caller's buffer, kMaxObjInfoSize bytes
  uint16_t objInfoLength;  // bytes of it filled
  uint64_t size;
  uint8_t compressed;      // 1 compressed, 2 not; 0 when the record says nothing
  uint8_t build;
  uint8_t mod;             // byte 21 whole
  // 0 not encrypted; else 0x81 DES-56 or 0x82 AES-128, plus 0x40 for the
  // CLIENTENCRKEY key type.
  uint8_t encrypt;
};
inline constexpr uint8_t kApiCompressed = 1;
inline constexpr uint8_t kApiNotCompressed = 2;
inline constexpr uint8_t kApiEncrClientKey = 0x40;
inline constexpr uint8_t kApiEncrDes56 = 0x81;
inline constexpr uint8_t kApiEncrAes128 = 0x82;

// Fills attrib's generic fields and platform part from the record of length
// bytes at net; the caller clears attrib first and sets its policy fields.
// 0; 122 for a format this client cannot read (a newer major still gives
// os, fs, client, size, type 0xFFFF and flag bit 0) or a stated length past
// the field; the code of the client-type lookup when that fails (nothing
// filled); 109 for a null record.
int NetToAttrib(Attrib* attrib, const uint8_t* net, uint32_t length);
// Hands the dependent part to the platform layer (transSrvAttribDep): its code.
int NetDepToAttribDep(const NetAttribHdr* header, Attrib* attrib, const uint8_t* dep,
                      int depLength);
// Fills the API's record from the record of length bytes at net: 0, or 122
// for an unreadable format, a client kind other than 2 or 3 in the current
// header, or object information past the field or over kMaxObjInfoSize;
// 109 for a null record, or object information without a buffer for it.
int ApiNetToAttrib(ApiReturnAttrib* attrib, const uint8_t* net, uint32_t length);
// Gives the names back the case the record holds for them: os 14 upper-cases
// both; otherwise only names of a case-insensitive file system change, by
// the record's case map. A map past the field leaves the names as they are.
void CnvtName(const uint8_t* net, uint32_t length, char* hl, char* ll, uint8_t os);
