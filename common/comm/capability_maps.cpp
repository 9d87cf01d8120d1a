#include "common/comm/capability_maps.h"

#include <cstdio>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/options/client_options.h"
#include "common/messages/trace.h"

namespace {

constexpr uint8_t kBitArchiveRetention = 21;
constexpr uint8_t kBitSpmRetention = 33;
constexpr uint8_t kPathLanFree = 1;
constexpr int kNameSize = 100;

const char* const kUnknown = "<unknown>";

const char* const kClientNames[] = {
    "dynamic node types",
    "enhanced restore order",
    kUnknown,
    "client version 2",
    "confirm on restore",
    "OVRA version 1 compression fix",
    "unicode enabled",
    "extended data",
    "enhanced signon, point in time restore",
    "20 byte restore order",
    "client version 3.5, image backup",
    "ZUX Corvos client filename conversion",
    "delta compression - IGS",
    "delta compression, multiple policy query responses",
    "unicode enabled, utf8 tagged fields",
    "lanfree support, journal based backup, filelist backup/restore, cad controlled scheduler",
    "NAS support",
    "client version 5.1",
    "long ll",
    "client version 5.2",
    "client version 5.22",
    "Archive retention protection",
    "Event Based policy, Legal Hold",
    kUnknown,
    "client version 5.3, multi-node support, client encrypt key, admin on client",
    "AES encryption support",
    "Brisko client",
    "client tursted admin ",
    "client supports Enhanced Object Set",
    "client version 5.4 4Q, TOC support in Enterprise.",
    "client version 5.5.0 supports B/A trnsparent encryption.",
    "client supports long name",
    "client version 6.1.0 supports new FDB, stream marker verb",
    "space management retention protection",
};

const char* const kServerNames[] = {
    "dynamic node types",
    "enhanced restore order",
    "space management",
    "partial retrieve",
    "unicode enabled",
    "extended data",
    "server version 3, no query restore, enhanced signon, enhanced begin txn",
    "server version 3.2",
    "THIS FLAG IS NOT SUPPOSED TO BE USED",
    "archive expiration",
    "server version 3.5",
    "ZUX Corvos client filename conversion",
    "backup rename",
    "delta compression - IGS",
    "delta compression",
    "server version 3.7.3, logical file grouping",
    "server db server",
    "server big endian",
    "server version 3.7.4.0",
    "unicode enabled, utf8 tagged fields",
    "new HSM migration query",
    "server version 4.2",
    "NAS support",
    "server version 5.1",
    kUnknown,
    "force rename merge",
    "enhanced2 signon",
    kUnknown,
    "long ll",
    "server version 5.2, Event based Policy",
    "server version 5.2.2",
    "Archive Retention Protection ",
    "server can encode admin instrative stream to XML",
    "server version 5.3, multi-node support(proxy node), client encrypt key",
    "AES encryption enabled",
    "server version 5.3.2, querynodeverb",
    "KVD Brisko Server support",
    "server version 5.3.7 supports Enhanced object Set",
    "server version 5.4.0, supports Enhanced object Set in Enterprise server",
    "Enterprise server that was upgraded from an Brisko server",
    "server version 5.5.0 support B/A transparent encryption",
    kUnknown,
    "server version 6.1.0 support new FDB, Kelbase database",
    "server supports stream marker verb",
    "space management retention protection",
};

int testBit(const unsigned char* map, unsigned bit) {
  if (bit >= 8 * kSessFuncMapSize) return 0;
  return (map[bit / 8] & (0x80 >> (bit % 8))) != 0 ? 1 : 0;
}

void setBit(unsigned char* map, unsigned bit, bool on) {
  if (bit >= 8 * kSessFuncMapSize) return;
  unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
  if (on)
    map[bit / 8] |= mask;
  else
    map[bit / 8] &= static_cast<unsigned char>(~mask);
}

char* nameInto(const char* const* names, size_t count, unsigned bit, char* text) {
  const char* name = bit < count ? names[bit] : kUnknown;
  if (bit == 126) name = "proxy enable";
  if (bit == 127) name = "rbs";
  if (text != nullptr) snprintf(text, kNameSize, "%s", name);
  return text;
}

void showBits(const unsigned char* map, char* (*toString)(uint8_t, char*)) {
  char name[kNameSize];
  for (unsigned bit = 0; bit < 8 * kSessFuncMapSize; bit++) {
    if (testBit(map, bit)) printf("   %2.2d - %s\n", bit, toString(static_cast<uint8_t>(bit), name));
  }
}

}  // namespace

char* ClientBitMapToString(uint8_t bit, char* text) {
  // The client names no bit above 33, not even the server's last two.
  const char* name = bit < std::size(kClientNames) ? kClientNames[bit] : kUnknown;
  if (text != nullptr) snprintf(text, kNameSize, "%s", name);
  return text;
}

char* ServerBitMapToString(uint8_t bit, char* text) {
  return nameInto(kServerNames, std::size(kServerNames), bit, text);
}

void Sess_o::buildClientFuncMap() {
  memset(clientFuncMap, 0, sizeof clientFuncMap);
  for (uint8_t bit : clientCapabilityTable) setBit(clientFuncMap, bit, true);
  if (sessOptions == nullptr || sessOptions->enableArchiveRetentionProtection == 0)
    setBit(clientFuncMap, kBitArchiveRetention, false);
  if (sessOptions == nullptr || sessOptions->enableSpmRetentionProtection == 0)
    setBit(clientFuncMap, kBitSpmRetention, false);
  setBit(clientFuncMap, 26, false);
  setBit(clientFuncMap, 27, false);
}

int Sess_o::sessTestFuncMap(uint8_t bit) {
  int server = testBit(serverFuncMap, bit);
  // Code-page conversion and archive retention never pass through the
  // storage agent, and leave the reason of the last test as it was.
  if (bit == 31 || bit == 11) return server;
  if (path != kPathLanFree) {
    funcMapReason = server ? 0 : 2;
    return server;
  }
  int agent = testBit(saFuncMap, bit);
  if (server && agent)
    funcMapReason = 1;
  else if (server)
    funcMapReason = 3;
  else if (agent)
    funcMapReason = 2;
  else
    funcMapReason = 4;
  return funcMapReason == 1 ? 1 : 0;
}

int Sess_o::sessTestSAFuncMap(uint8_t bit) const { return testBit(saFuncMap, bit); }

int Sess_o::sessTestClientFuncMap(uint8_t bit) const { return testBit(clientFuncMap, bit); }

void Sess_o::sessResetClientFuncMap(uint8_t bit) { setBit(clientFuncMap, bit, false); }

void Sess_o::sessCopyFuncMap(const unsigned char* map) {
  if (map != nullptr) memcpy(serverFuncMap, map, sizeof serverFuncMap);
}

void Sess_o::sessCopySAFuncMap(const unsigned char* map) {
  if (map != nullptr) memcpy(saFuncMap, map, sizeof saFuncMap);
}

int Sess_o::sessFuncMapReasonRCToRC(uint8_t reason, uint8_t bit) {
  static const int kCodes[] = {994, 995, 996, 997, 998};
  static const int kMessages[] = {0, 0, 1978, 1979, 1980};
  if (reason > 4) return 0;
  if (reason >= 2) {
    char* text = nullptr;
    nlLogMessage(text, kMessages[reason]);
    vltFree(text, __FILE__, __LINE__);
    char name[kNameSize];
    char line[kNameSize + 16];
    snprintf(line, sizeof line, "FUNCTION : %s\n", ServerBitMapToString(bit, name));
    LogMsg(line);
    text = nullptr;
    nlLogMessage(text, 1981, serverLevel[0], serverLevel[1], serverLevel[2], serverLevel[3],
                 saLevel[0], saLevel[1], saLevel[2], saLevel[3]);
    vltFree(text, __FILE__, __LINE__);
  }
  return kCodes[reason];
}

void Sess_o::sessShowSess() {
  printf("Current Server Connection Supports:\n");
  showBits(serverFuncMap, ServerBitMapToString);
  if (path == kPathLanFree) {
    printf("\nCurrent Storage Agent Connection Supports:\n");
    showBits(saFuncMap, ServerBitMapToString);
  }
  printf("\nClient Supports:\n");
  showBits(clientFuncMap, ClientBitMapToString);
  printf("\n");
}
