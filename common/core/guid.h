// Globally unique identifiers: time-based (version 1) and name-based
// (version 3, MD5) GUIDs with the fields of RFC 4122.
//
// Record layout (16 bytes, every field in host byte order):
//   offset 0  time low (32 bits)
//   offset 4  time mid (16 bits)
//   offset 6  time high and version (16 bits; version in the top nibble)
//   offset 8  clock sequence high and variant (variant 10 in the top bits)
//   offset 9  clock sequence low
//   offset 10 node (6 bytes): IPv4 address in network order, then 0xAA 0x77
// Time stamps count 100 ns from 15 October 1582. The nil GUID is all zeros.
#pragma once

#include <cstdint>

struct ifaddrs;
struct timespec;

struct vltUuid_t {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  uint8_t clock_seq_hi_and_reserved;
  uint8_t clock_seq_low;
  uint8_t node[6];
};
static_assert(sizeof(vltUuid_t) == 16);

// Status values of the GUID operations.
inline constexpr uint32_t guid_s_ok = 0;
inline constexpr uint32_t guid_s_bad_version = 0x0DCE6088;  // variant none of the accepted
inline constexpr uint32_t guid_s_no_address = 0x0DCE608B;
inline constexpr uint32_t guid_s_internal_error = 0x0DCE608D;
inline constexpr uint32_t guid_s_invalid_string_uuid = 0x0DCE608F;
inline constexpr uint32_t guid_s_no_memory = 0x0DCE6090;

void guid_create(vltUuid_t* uuid, uint32_t* status);
void guid_create_nil(vltUuid_t* uuid, uint32_t* status);
// MD5 over the name space (fields in network order) and the name bytes.
void guid_create_from_name(vltUuid_t* uuid, vltUuid_t nameSpace, const unsigned char* name,
                           uint32_t nameLen, uint32_t* status);
// *text becomes a new 37-byte lower-case text from malloc (the caller frees
// it); a null text pointer only checks the GUID.
void guid_to_string(const vltUuid_t* uuid, char** text, uint32_t* status);
// 36 characters, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" or the older
// "xxxxxxxxxxxx.xx.xx.xx.xx.xx.xx.xx.xx"; null or "" gives the nil GUID.
void guid_from_string(const char* text, vltUuid_t* uuid, uint32_t* status);
int guid_equal(const vltUuid_t* uuid1, const vltUuid_t* uuid2, uint32_t* status);
int guid_is_nil(const vltUuid_t* uuid, uint32_t* status);
// -1, 0 or 1; a null GUID equals a nil one and sorts before any other.
int guid_compare(const vltUuid_t* uuid1, const vltUuid_t* uuid2, uint32_t* status);
uint16_t guid_hash(const vltUuid_t* uuid, uint32_t* status);

namespace core {
// Seams of the generator, for tests. The clock fills a CLOCK_REALTIME
// reading (0, or -1 with errno); null restores clock_gettime.
using GuidClock = int (*)(timespec* now);
void guidSetClock(GuidClock clock);
// The interface list (as getifaddrs and freeifaddrs); null restores those.
// Setting it drops the cached node address.
using GuidGetInterfaces = int (*)(ifaddrs** list);
using GuidFreeInterfaces = void (*)(ifaddrs* list);
void guidSetInterfaces(GuidGetInterfaces get, GuidFreeInterfaces release);
}  // namespace core
