/*
 * Decodes attribute records from their big-endian wire bytes, once for the client's Attrib and
 * once for the API's ApiReturnAttrib, and restores the case of object names from the same records.
 * Byte 0, the major version, picks the layout in each reader, and the later offsets follow from
 * it. NetToAttrib hands the record to a reader for the current or the old form, which fills the
 * generic fields and then passes the dependent part to the platform layer. ApiNetToAttrib never
 * touches the platform layer; it copies the data behind the header into the caller's buffer. The
 * functions keep no state between calls, though NetToAttrib also depends on the client type in the
 * thread's options.
 */
#include "common/verbs/attrib_net.h"

#include <cinttypes>
#include <cstring>

#include "common/backup/net_attrib_header.h"
#include "common/core/common_startup.h"
#include "common/core/cstring.h"
#include "common/core/string_utils.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/attrib_translate.h"
#include "common/platform/big_endian.h"

namespace {

constexpr uint8_t kBackupArchiveClient = 1;
constexpr uint8_t kApiClient = 2;
constexpr uint8_t kApiClient3 = 3;
constexpr uint8_t kThisPlatformOs = 12;
constexpr uint8_t kUpperCaseOs = 14;

// Bytes of the current header each reader needs: majors 5 and 6 end with
// flag byte 1 (build and mod are not theirs), 7 and 8 with byte 21.
constexpr uint32_t kHeaderBytesMajor5 = 19;
constexpr uint32_t kHeaderBytesMajor7 = 22;
constexpr uint32_t kOldHeaderBytes = 10;
constexpr uint32_t kAppInfoHeaderBytes = 4;
// The API reader's fixed data offsets (it ignores the header-length byte).
constexpr uint32_t kApiDataMajor5 = 20;
constexpr uint32_t kApiDataMajor7 = 22;

constexpr uint8_t kWireFlags1Low = 0x3F;  // bits 0-5 travel in every current form
constexpr uint8_t kWireFlags1Bit6 = 0x40;
constexpr uint8_t kWireFlags1Encrypted = 0x80;
constexpr uint8_t kWireFlags1Compressed = 0x20;
constexpr uint8_t kWireFlags2Bits = 0x0F;
constexpr uint8_t kWireFlags2ClientKey = 0x01;
constexpr uint8_t kWireFlags2Aes = 0x02;
constexpr uint8_t kWireModMask = 0x7F;
constexpr uint8_t kWireAttrOnly = 0x80;
// Flag bits 0 to 11, the union of what the wire can deliver: 0x3F, 0x40 and 0x80 from flag byte 1,
// and 0x0F shifted up by 8 from flag byte 2.
constexpr uint16_t kReaderFlagBits = 0x0FFF;

// The header as the platform reader takes it; bytes past a short field stay 0.
NetAttribHdr headerOf(const uint8_t* net, uint32_t length) {
  // The copy stops at the shorter of the field and the struct, so neither is overrun.
  NetAttribHdr header{};
  memcpy(&header, net, length < sizeof header ? length : sizeof header);
  return header;
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

void traceRecord(const Attrib* attrib, uint8_t major, uint8_t minor) {
  if (!TR_VERBINFO) return;
  TRACE_Fkt trace(__FILE__, __LINE__);
  char size[24];
  // Room enough for the 20 digits of the largest 64-bit value and the terminator.
  snprintf(size, sizeof size, "%" PRIu64, attrib->size);
  trace(TR_VERBINFO, "NetToAttrib(): maj: %d, min: %d, os: %d, fs: %d, client: %d, fileSize: %s\n",
        major, minor, attrib->os, attrib->fs, attrib->client, size);
  trace(TR_VERBINFO, "               type: %d, build: %d, mod: %d, attrOnly: %d\n", attrib->type,
        attrib->build, attrib->mod, static_cast<int>(attrib->attrOnly));
  // Old-form records are traced with minor 0 and so skip this line.
  if (minor >= 9) {
    bool encrypted = (attrib->flags & kAttribFlagEncrypted) != 0;
    const char* algorithm = (attrib->flags & kAttribFlagAes128) != 0 ? "ZNX_128BIT_AES"
                            : encrypted                            ? "ZNX_56BIT_DES"
                                                                   : "NONE";
    trace(TR_VERBINFO, " compressed: %s, encrypted: %s, encrAlg: %s realFSInHL: %s \n",
          yesNo((attrib->flags & kAttribFlagCompressed) != 0), yesNo(encrypted), algorithm,
          yesNo((attrib->flags & kAttribFlagRealFsInHl) != 0));
  }
}

// Traces the refused record and returns 122 in every case. The caller guarantees only byte 0, so
// the other traced bytes show as 0 when the field ends before them.
int unknownFormat(Attrib* attrib, const uint8_t* net, uint32_t length) {
  uint8_t major = net[0];
  uint8_t minor = length > 1 ? net[1] : 0;
  uint8_t client = length > 7 ? net[7] : 0;
  TRACE_Fkt(__FILE__, __LINE__)(TR_VERBINFO,
                                "NetToAttrib(): Unknown Attrib format, maj: %d, min: %d, client: %d",
                                major, minor, client);
  // A newer writer keeps the front of the current header, so the query
  // readers can still show what it is and mark it.
  if (major > 8 && length >= 16) {
    attrib->os = net[5];
    attrib->fs = net[6];
    attrib->client = net[7];
    attrib->size = GetEight(net + 8);
    attrib->type = kAttribTypeNewerFormat;
    attrib->flags |= kAttribFlagBadFormat;
  }
  return kRcUnknownAttribFormat;
}

// Reads majors 5 to 8. The caller must already have checked that the field holds 19 bytes, or 22
// from major 7 on, because the fixed offsets below are read without further tests.
int readCurrentForm(Attrib* attrib, const uint8_t* net, uint32_t length) {
  uint8_t major = net[0];
  uint8_t minor = net[1];
  uint32_t depOffset = net[2];
  uint32_t depLength = GetTwo(net + 3);
  // The sum cannot wrap: at most 255 + 65535 in 32 bits. A 22-byte header with a 114-byte part
  // needs a field of 136 bytes. The test comes before any assignment, so a refused record fills
  // nothing.
  if (depOffset + depLength > length) return kRcUnknownAttribFormat;
  attrib->os = net[5];
  attrib->fs = net[6];
  attrib->client = net[7];
  attrib->size = GetEight(net + 8);
  attrib->type = GetTwo(net + 16);
  uint16_t flags = net[18] & kWireFlags1Low;
  attrib->attrOnly = 0;
  // For majors 5 and 6, build and mod keep whatever the caller put there.
  if (major >= 7) {
    attrib->build = net[20];
    attrib->mod = net[21] & kWireModMask;
    flags |= net[18] & kWireFlags1Bit6;
    if (minor >= 9) {
      flags |= net[18] & kWireFlags1Encrypted;
      // Flag byte 2 lands in bits 8 to 11. With flag bytes 0xA1 and 0x03 in version 7.9, the
      // result is 0x21 | 0x80 | 0x0300 = 0x03A1.
      flags |= static_cast<uint16_t>((net[19] & kWireFlags2Bits) << 8);
    }
    if ((net[21] & kWireAttrOnly) != 0) attrib->attrOnly = 1;
  }
  // Replaces bits 0 to 11 and keeps the caller's bits 12 to 15.
  attrib->flags = static_cast<uint16_t>((attrib->flags & ~kReaderFlagBits) | flags);
  int rc = 0;
  // What follows an API record's header is application data, not platform attributes, so it is not
  // handed to the platform reader.
  if (attrib->client == kApiClient) {
    memset(&attrib->dep, 0, sizeof attrib->dep);
  } else if (attrib->os == kThisPlatformOs) {
    NetAttribHdr header = headerOf(net, length);
    // A failure here becomes the result, but the generic fields set above stay filled.
    rc = NetDepToAttribDep(&header, attrib, net + depOffset, static_cast<int>(depLength));
  } else {
    // Another platform's part cannot be converted here; it stays empty.
    psCrossClientCnvtAttribs(&attrib->dep, net + depOffset, static_cast<int>(depLength),
                             attrib->size, attrib->os, major);
  }
  traceRecord(attrib, major, minor);
  return rc;
}

// Reads majors 1 and 2, whose header is 10 bytes with a one-byte dependent length. Flags, build
// and mod have no place in this form and are left as the caller set them.
int readOldForm(Attrib* attrib, const uint8_t* net, uint32_t length) {
  if (length < kOldHeaderBytes) return kRcUnknownAttribFormat;
  uint32_t depLength = net[1];
  // With a dependent length of 28 the field must hold at least 38 bytes.
  if (kOldHeaderBytes + depLength > length) return kRcUnknownAttribFormat;
  attrib->oldFormat = 1;
  attrib->os = net[2];
  attrib->fs = net[3];
  // The old header has no client byte, so the kind is fixed.
  attrib->client = kBackupArchiveClient;
  attrib->size = GetFour(net + 4);
  attrib->type = GetTwo(net + 8);
  int rc = 0;
  if (attrib->os == kThisPlatformOs) {
    // The old layout puts os and fs at other offsets than the current one, so the header is built
    // field by field; headerOf would put the bytes in the wrong members.
    NetAttribHdr header{};
    header.majorVersion = net[0];
    header.os = net[2];
    header.fs = net[3];
    header.client = kBackupArchiveClient;
    rc = NetDepToAttribDep(&header, attrib, net + kOldHeaderBytes, static_cast<int>(depLength));
  } else {
    psCrossClientCnvtAttribs(&attrib->dep, net + kOldHeaderBytes, static_cast<int>(depLength),
                             attrib->size, attrib->os, net[0]);
  }
  traceRecord(attrib, net[0], 0);
  return rc;
}

// Copies the n bytes at from into the caller's object information.
int copyObjInfo(ApiReturnAttrib* attrib, const uint8_t* net, uint32_t length, uint32_t from,
                uint32_t n) {
  // Callers pass a from of at most 22 and a 16-bit n, so the sum cannot wrap. The limit also
  // protects the caller's buffer: a stated length of 0x0601, or 1537, is refused even when the
  // field holds it all.
  if (from + n > length || n > kMaxObjInfoSize) return kRcUnknownAttribFormat;
  // A missing buffer matters only when there is something to copy; an empty part succeeds without
  // one.
  if (n > 0 && attrib->objInfo == nullptr) return kRcAttribBadParm;
  if (n > 0) memcpy(attrib->objInfo, net + from, n);
  attrib->objInfoLength = static_cast<uint16_t>(n);
  return 0;
}

// Client kind 3 passes here, although NetToAttrib refuses it.
bool isApiRecord(const uint8_t* net) { return net[7] == kApiClient || net[7] == kApiClient3; }

void traceApiVersion(unsigned char classFlag, const uint8_t* net) {
  TRACE_Fkt(__FILE__, __LINE__)(classFlag,
                                "ApiNetToAttrib: Major Version=%d, Minor Version=%d, Client "
                                "Type=%d\n",
                                net[0], net[1], net[7]);
}

}  // namespace

int NetToAttrib(Attrib* attrib, const uint8_t* net, uint32_t length) {
  if (attrib == nullptr) return kRcAttribBadParm;
  // Used when the thread has no options; API records are then accepted.
  int32_t localType = CLBackup;
  if (clientOptions* options = optGetThreadOptionP(); options != nullptr) {
    // The lookup runs before the record is examined, so its error takes precedence over an empty
    // field's 122.
    int rc = options->optGetClientType(&localType);
    if (rc != 0) return rc;
  }
  if (net == nullptr || length < 1) return kRcUnknownAttribFormat;
  uint8_t major = net[0];
  if (major >= 5 && major <= 8) {
    uint32_t needed = major >= 7 ? kHeaderBytesMajor7 : kHeaderBytesMajor5;
    if (length < needed) return kRcUnknownAttribFormat;
    uint8_t client = net[7];
    // An API record is refused when the local type is GUIBackup. It then falls through to
    // unknownFormat, as does any other client kind.
    if (client == kBackupArchiveClient || (client == kApiClient && localType != GUIBackup))
      return readCurrentForm(attrib, net, length);
  } else if (major == 1 || major == 2) {
    return readOldForm(attrib, net, length);
  }
  return unknownFormat(attrib, net, length);
}

int NetDepToAttribDep(const NetAttribHdr* header, Attrib* attrib, const uint8_t* dep,
                      int depLength) {
  return transSrvAttribDep(header, attrib, dep, depLength);
}

int ApiNetToAttrib(ApiReturnAttrib* attrib, const uint8_t* net, uint32_t length) {
  if (attrib == nullptr) return kRcAttribBadParm;
  // Cleared before any check, so a refused record, or one of a form without these flags, reports 0
  // for both.
  attrib->compressed = 0;
  attrib->encrypt = 0;
  if (net == nullptr || length < 1) return kRcUnknownAttribFormat;
  uint8_t major = net[0];
  if (major == 3 || major == 4) {
    if (length < kAppInfoHeaderBytes) return kRcUnknownAttribFormat;
    // These records hold only a length and data, so size, build and mod are not set.
    return copyObjInfo(attrib, net, length, kAppInfoHeaderBytes, GetTwo(net + 2));
  }
  // A record of the backup-archive client carries no application information;
  // an application listing such objects still learns their size.
  if (major >= 5 && major <= 8 && net[7] == kBackupArchiveClient) {
    if (length < kHeaderBytesMajor5) return kRcUnknownAttribFormat;
    attrib->objInfoLength = 0;
    attrib->size = GetEight(net + 8);
    return 0;
  }
  if (major == 5 || major == 6) {
    if (length < kApiDataMajor5 || !isApiRecord(net)) return kRcUnknownAttribFormat;
    traceApiVersion(TR_API, net);
    int rc = copyObjInfo(attrib, net, length, kApiDataMajor5, GetTwo(net + 3));
    if (rc != 0) return rc;
    // Set only after the copy has succeeded, so a refused record leaves size alone.
    attrib->size = GetEight(net + 8);
    return 0;
  }
  if (major == 7 || major == 8) {
    if (length < kApiDataMajor7 || !isApiRecord(net)) return kRcUnknownAttribFormat;
    traceApiVersion(TR_API_DETAIL, net);
    int rc = copyObjInfo(attrib, net, length, kApiDataMajor7, GetTwo(net + 3));
    if (rc != 0) return rc;
    attrib->size = GetEight(net + 8);
    bool compressed = (net[18] & kWireFlags1Compressed) != 0;
    attrib->compressed = compressed ? kApiCompressed : kApiNotCompressed;
    attrib->build = net[20];
    // Keeps bit 7 as well: 0x85 stays 0x85, where NetToAttrib splits it into mod 5 and attrOnly 1.
    attrib->mod = net[21];
    const char* keyType = "NO";
    const char* algorithm = "UNKNOWN";
    if ((net[18] & kWireFlags1Encrypted) != 0) {
      bool clientKey = (net[19] & kWireFlags2ClientKey) != 0;
      bool aes = (net[19] & kWireFlags2Aes) != 0;
      // AES with the client key gives 0x40 + 0x82 = 0xC2; DES without it gives 0x81. Without the
      // encrypted bit, flag byte 2 is ignored and encrypt keeps the 0 set at the start.
      attrib->encrypt = static_cast<uint8_t>((clientKey ? kApiEncrClientKey : 0) +
                                             (aes ? kApiEncrAes128 : kApiEncrDes56));
      keyType = clientKey ? "CLIENTENCRKEY" : "USERENCR";
      algorithm = aes ? "ZNX_128BIT_AES" : "ZNX_56BIT_DES";
    }
    TRACE_Fkt(__FILE__, __LINE__)(TR_API_DETAIL,
                                  "ApiNetToAttrib: obj compressed: >%s< encrypt type :>%s< "
                                  "encryptAlg >%s<\n ",
                                  yesNo(compressed), keyType, algorithm);
    return 0;
  }
  return kRcUnknownAttribFormat;
}

void CnvtName(const uint8_t* net, uint32_t length, char* hl, char* ll, uint8_t os) {
  // Decided by the os argument, not the record's own os byte, and before net is looked at, so it
  // works without a record.
  if (os == kUpperCaseOs) {
    StrUpper(hl);
    StrUpper(ll);
    return;
  }
  if (net == nullptr || length < 1) return;
  uint8_t major = net[0];
  uint32_t mapAt;
  uint8_t fs;
  if (major >= 5 && length >= kHeaderBytesMajor5) {
    fs = net[6];
    // The case map starts right behind the dependent part, for example at 22 + 114 = 136.
    mapAt = net[2] + static_cast<uint32_t>(GetTwo(net + 3));
  } else if (major == 2 && length >= kOldHeaderBytes) {
    fs = net[3];
    mapAt = kOldHeaderBytes + net[1];
  } else {
    return;
  }
  if (fioFsIsCaseSensitive(fs, nullptr)) return;
  // No byte behind the dependent part means the record carries no map.
  if (mapAt >= length) return;
  uint64_t n = net[mapAt];
  // 64-bit, because n can be as large as 0xFFFFFFFF and maskAt + n would wrap in 32 bits and pass
  // the check below.
  uint64_t maskAt = mapAt + 1;
  // 0xFF is an escape, not a length: the real n follows in four bytes, and the mask moves from one
  // byte past mapAt to five.
  if (n == 0xFF) {
    if (mapAt + 5 > length) return;
    n = GetFour(net + mapAt + 1);
    maskAt = mapAt + 5;
  }
  if (maskAt + n > length) return;
  MixCase(hl, net + maskAt, static_cast<int>(n), 0);
  // The low-level part has no length of its own and takes the rest of the field. With the map at
  // 136, n = 1 and a 139-byte field, hl uses byte 137 and ll byte 138.
  MixCase(ll, net + maskAt + n, static_cast<int>(length - maskAt - n), 0);
}
