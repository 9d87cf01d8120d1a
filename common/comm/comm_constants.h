// Constants of the ciphers and the crypto library that were chosen once and
// must never change: data enciphered by a client, the keys that passwords
// become (in this client and in vltserver, which links the same code), the
// checksums stored in object headers and the crypto library build all depend
// on them.
//
// Each is read through one function below; the value in effect is the
// constant unless start-up replaced it (commSetCryptoConstants). None of them
// is ever traced.
#pragma once

#include <cstddef>
#include <cstdint>

namespace comm {

// DES key and chaining value of the CBC-MAC that turns a password into a key
// (DESCrypt::utEncKey).
inline constexpr uint8_t kDesBuiltInKey[8] = {0xF9, 0xED, 0x79, 0x6B, 0x4F, 0x2A, 0x09, 0x34};
inline constexpr uint8_t kDesKeyDerivationIv[8] = {0x74, 0x01, 0x62, 0xC3, 0x19, 0xBE, 0x5A, 0x58};
// Initial chaining value of one-shot enciphering (DESCrypt::cipherData).
inline constexpr uint8_t kDesOneShotIv[8] = {0x5F, 0x75, 0x09, 0xB4, 0x6C, 0xDF, 0xCC, 0x80};
// Initial chaining value of a stream of object data (DESCrypt::encDataInit).
inline constexpr uint8_t kDesStreamIv[8] = {0xD3, 0xA8, 0x2D, 0xE9, 0x88, 0x5A, 0xF0, 0x77};

// Crypto::encChecksum: a zero byte multiplies by this value instead, and the
// product is reduced modulo the largest prime below 2^32 after every byte.
inline constexpr uint32_t kChecksumZeroSubstitute = 0xA5;
inline constexpr uint32_t kChecksumModulus = 4294967291u;

// AES-128 key of the CBC encipherment that turns a password into a key
// (ZCXCrypt::utEncKey).
inline constexpr uint8_t kAesDerivationKey[16] = {0xEF, 0x50, 0xA3, 0x1B, 0x12, 0xEF, 0x14, 0xFD,
                                                  0x0C, 0x86, 0x3F, 0x8F, 0x77, 0x91, 0xF3, 0xEC};

// The integrity digests that the loader hands to the crypto library's
// initialisation, 512 hexadecimal characters (256 bytes) each; the library
// refuses to start when they are not its own.
inline constexpr char kZcxIntegrityDigest1[] =
    "7A2FE08ED87090B4683878A1E8BC4C3A03DD343AA0898F5F805F106D8830C7A9"
    "0741192BDE0ACDA29F4B9C52A270A4205E144196D5C84354532059BDAC445018"
    "3D6D0903ECB6A0290895C0B1635C7109BA89921B9684BED1E957890B8222F537"
    "BE652951519DF946DD2414061A698E73933878B23B95C8C4CFED6239B3D8C6D6"
    "4E2721222CCCC855C47508670D26C9432B3698ABC6FF88E356B97CF50F5BDA7A"
    "C88335035FAB48D4CDEF2603EE63B94D66C1DD43DB0146F731EF3D437513F9D9"
    "1AE0CD5FD2BA67D709C915FD938B88337AC8DCA7985999C4324E6CB9CB71E080"
    "C930B9A1C1855FFBCCEF96E3855ED222C27D23F9F19B8F14845FC613CADAC819";
inline constexpr char kZcxIntegrityDigest2[] =
    "0C22E590DB010BF0845467F72D6062F494742786A441D53AFEDD9FB518440B80"
    "2F9FED432FC3029488F301626E41AE3E1DF28CFE3C6E31F4B1025283DC5B6908"
    "BBD773A6A164062F230953CA06C82848CAA3DCDC3A9650DC14A50EE6F581737A"
    "CD4A27EB3539605939C3C919EE7C798687F47E8FB916E95E90138D43ABC613EF"
    "6693C0F39C52B6697FD49F4203BD25F0AD55B846271FD36B0CFC11D77DFA6915"
    "3FCE686503AD18B3A8243CC40AE248F3936DBA72A78A2904746E874BE920EE94"
    "7DCF93254BABFEDC9F981235439F07224519A18E1784051662CA8C20AF8CE584"
    "B4AB24E7AC2E8B681F4F4803E058D26B182152CB44F56A948B18B28EE2C84C2F";
static_assert(sizeof(kZcxIntegrityDigest1) == 513 && sizeof(kZcxIntegrityDigest2) == 513);

// The error text by which a loader stub built without the crypto library
// says that AES is not supported (zcxIsSupported).
inline constexpr char kZcxStubMarkerText[] = "ZCX crypto library not available in this build";

// The crypto directory of the installation and the library file below a
// crypto directory.
inline constexpr char kZcxInstallDir[] = "/opt/morvane/kvd/client/zcx32";
inline constexpr char kZcxLibraryFile[] = "/zcx/zcxlib/libzcxlib.so";

// ---- The values in effect --------------------------------------------------

struct CryptoConstants {
  uint8_t desBuiltInKey[8];
  uint8_t desKeyDerivationIv[8];
  uint8_t desOneShotIv[8];
  uint8_t desStreamIv[8];
  uint32_t checksumZeroSubstitute;
  uint32_t checksumModulus;  // never 0
  uint8_t aesDerivationKey[16];
  char zcxIntegrityDigest1[513];
  char zcxIntegrityDigest2[513];
  char zcxStubMarkerText[256];
};

// The constants above, as a record.
CryptoConstants defaultCryptoConstants();
// Replaces the values in effect (start-up, or a test); a modulus of 0 is
// refused (false). Readers on other threads see either the old or the new
// record, never a mixture.
bool commSetCryptoConstants(const CryptoConstants& values);

// Each copies its value into the caller's buffer of the value's size.
void desBuiltInKey(uint8_t key[8]);
void desKeyDerivationIv(uint8_t iv[8]);
void desOneShotIv(uint8_t iv[8]);
void desStreamIv(uint8_t iv[8]);
void aesDerivationKey(uint8_t key[16]);
uint32_t checksumZeroSubstitute();
uint32_t checksumModulus();
// Valid for the life of the process.
const char* zcxIntegrityDigest1();
const char* zcxIntegrityDigest2();
const char* zcxStubMarkerText();

// ---- The in-process queue method ---------------------------------------------

// Bytes of its option block, the mode name: 63 characters and a terminator.
// A listener and an opener meet when their names agree within this block.
inline constexpr int kKvdModeNameBlockSize = 64;

// KvdClose waits this long for the other side's close before it leaves the
// shared record to that side; at a signal exit it waits the second value
// without looking. KvdTerminateInbound waits this long for the accept loop.
// Milliseconds.
inline constexpr int kKvdCloseWaitMs = 30000;
inline constexpr int kKvdCloseSignalExitWaitMs = 7000;
inline constexpr int kKvdTerminateInboundWaitMs = 1000;

struct KvdWaits {
  int closeMs = kKvdCloseWaitMs;
  int closeSignalExitMs = kKvdCloseSignalExitWaitMs;
  int terminateInboundMs = kKvdTerminateInboundWaitMs;
};

// The waits in effect (the constants unless replaced). A test shortens or
// lengthens them; negative values count as 0.
KvdWaits kvdWaits();
void commSetKvdWaits(const KvdWaits& waits);

}  // namespace comm

// ---- The acceptor ------------------------------------------------------------

namespace comm {

// acceptorInit with neither an option block nor an options object, and an
// accept loop asked to run without an inbound object per connection: a
// caller's error.
inline constexpr int kAcceptorRcBadCall = 109;
// The accept loop waits this long after a failed accept before the next, so
// that a listener that fails every accept at once (aborted, network down)
// does not spin. Milliseconds.
inline constexpr int kAcceptorErrorPauseMs = 1000;

// ---- Client-to-client sessions and the agent verbs ------------------------------

// Room of a client-to-client record's names (node, multi-node, remote node,
// host address, administrator user id and password) and of its port text,
// terminator included: a longer value is refused with 109, never cut.
inline constexpr size_t kC2CNameSize = 64;
inline constexpr size_t kC2CPortSize = 32;
// Room of the texts the agent-verb unpackers return, terminator included: a
// longer text is a protocol error (113), never cut. Most texts; the agent's
// connection data (its port); a tasklet record's first three texts and its
// fourth.
inline constexpr uint32_t kIccuTextSize = 8193;
inline constexpr uint32_t kIccuConnectionDataSize = 512;
inline constexpr uint32_t kIccuMiniStatTextSize = 1025;
inline constexpr uint32_t kIccuMiniStatShortTextSize = 256;
// Room of each challenge message of diSignOnAuthEx.
inline constexpr uint32_t kIccuAuthMsgSize = 64;

}  // namespace comm
