// The system-object type table and the writer tables with their look-ups
// (declared in client_helpers.h).
#include <strings.h>

#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/client_helpers.h"
#include "common/core/cstring.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/platform/process.h"

const vssWriterEntry vssSystemStateTable[] = {
    {"System Writer", "SYSFILES", 24951, ""},
    {"Registry Writer", "REGISTRY", 15061, ""},
    {"FRS Writer", "SYSVOL", 15092, ""},
    {"Certificate Authority", "CERTSERV", 15099, ""},
    {"COM+ REGDB Writer", "COMPDB", 13011, ""},
    {"NTDS", "NTDS", 15066, ""},
    {"ASR Writer", "ASR", 13043, ""},
    {"", "", 0, ""},
};

const vssWriterEntry vssSystemServicesTable[] = {
    {"DHCP Jet Writer", "DHCP", 13046, ""},
    {"Event Log Writer", "EVENTLOG", 15062, ""},
    {"Removable Storage Manager", "RSM", 13009, ""},
    {"Remote Storage", "RSS", 13047, ""},
    {"TermServLicensing", "TLS", 13048, ""},
    {"WMI Writer", "WMI", 13014, ""},
    {"IIS Metabase Writer", "IIS", 13049, ""},
    {"Cluster Service Writer", "CLUSTERDB", 15068, ""},
    {"WINS Jet Writer", "WINSDB", 13050, ""},
    {"BITS Writer", "BITS", 13045, ""},
    {"", "", 0, ""},
};

const vssWriterEntry vssWritersTable[] = {
    {"System Writer", "SYSFILES", 0, "System Files"},
    {"Registry Writer", "REGISTRY", 0, "Registry"},
    {"FRS Writer", "SYSVOL", 0, "c129e9f1-8ef2-41ff-b1c92726e232fe40"},
    {"Certificate Authority", "CERTSERV", 0, "Certificate Authority"},
    {"COM+ REGDB Writer", "COMPDB", 0, "COM+ REGDB"},
    {"NTDS", "NTDS", 0, "ntds"},
    {"Bootable", "BOOTABLE", 0, "Bootable"},
    {"DHCP Jet Writer", "DHCP", 0, "DHCP Jet Writer"},
    {"Event Log Writer", "EVENTLOG", 0, "Event Logs"},
    {"Removable Storage Manager", "RSM", 0, "Removable Storage Manager"},
    {"Remote Storage", "RSS", 0, "Remote Storage"},
    {"TermServLicensing", "TLS", 0, "TLSLic"},
    {"WMI Writer", "WMI", 0, "WMI"},
    {"IIS Metabase Writer", "IIS", 0, "IISMETABASE"},
    {"Cluster Service Writer", "CLUSTERDB", 0, "Cluster Service Writer"},
    {"Cluster Database", "CLUSTERDB", 0, "Cluster Database"},
    {"WINS Jet Writer", "WINSDB", 0, "WINS Jet Writer"},
    {"BITS Writer", "BITS", 0, "BITS Writer"},
    {"FSRM Writer", "FSRM", 0, "FSRM Writer"},
    {"DFS Replication service writer", "DFSR", 0, "DFS Replication service writer"},
    {"", "", 0, ""},
};

namespace {

struct SysObjRow {
  uint32_t type;
  uint8_t node;
  int nameMsg;
};

constexpr SysObjRow kSysObjRows[] = {
    {0x20, 17, 13008},     {0x40, 10, 13004},     {0x80, 15, 13009},     {0x100, 11, 13010},
    {0x200, 14, 13006},    {0x800, 41, 13043},    {0x1000, 29, 13005},   {0x2000, 28, 13007},
    {0x4000, 30, 13012},   {0x8000, 31, 13011},   {0x10000, 33, 13003},  {0x20000, 34, 13008},
    {0x40000, 35, 13004},  {0x200000, 36, 13014},
};
constexpr uint8_t kUnknownNode = 13;
constexpr int kUnknownNameMsg = 13013;

// The order in which clmDecodeSystemObjectName takes types out of a mask.
constexpr uint32_t kDecodeOrder[] = {0x10000, 0x40,  0x40000, 0x1000,  0x200,
                                     0x4000,  0x2000, 0x20,   0x20000, 0x80,
                                     0x100,   0x8000, 0x200000};

constexpr char kClusterSynonym[] = "clusterdb";
constexpr char kClusterDatabase[] = "Cluster Database";
constexpr char kClusterServiceWriter[] = "Cluster Service Writer";

const SysObjRow* rowOfType(uint32_t type) {
  for (const SysObjRow& row : kSysObjRows)
    if (row.type == type) return &row;
  return nullptr;
}

bool sameText(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

// The system state and system services tables end at a message number of 0.
const vssWriterEntry* byWriterName(const vssWriterEntry* table, const char* writerName) {
  for (const vssWriterEntry* row = table; row->nlsId != 0; ++row)
    if (sameText(row->writerName, writerName)) return row;
  return nullptr;
}
const vssWriterEntry* bySynonym(const vssWriterEntry* table, const char* synonym) {
  for (const vssWriterEntry* row = table; row->nlsId != 0; ++row)
    if (sameText(row->synonym, synonym)) return row;
  return nullptr;
}
const vssWriterEntry* byNlsId(const vssWriterEntry* table, uint32_t nlsId) {
  if (nlsId == 0) return nullptr;
  for (const vssWriterEntry* row = table; row->nlsId != 0; ++row)
    if (row->nlsId == nlsId) return row;
  return nullptr;
}

int copySynonym(char* synonym, const vssWriterEntry* row) {
  if (row == nullptr || synonym == nullptr) return 0;
  core::copyBounded(synonym, kVssSynonymSize, row->synonym);
  return 1;
}
int copyNlsId(uint32_t* nlsId, const vssWriterEntry* row) {
  if (row == nullptr || nlsId == nullptr) return 0;
  *nlsId = row->nlsId;
  return 1;
}

}  // namespace

uint8_t MapSysObjTypeToNode(uint32_t typeBit) {
  const SysObjRow* row = rowOfType(typeBit);
  return row != nullptr ? row->node : kUnknownNode;
}

uint32_t MapNodeToSysObjType(uint8_t nodeType) {
  if (nodeType == 41) return 0;  // 0x800 maps to 41, but 41 never back to a type
  for (const SysObjRow& row : kSysObjRows)
    if (row.node == nodeType) return row.type;
  return 0;
}

int clmGetSystemObjectName(char* name, uint32_t typeBit) {
  const SysObjRow* row = rowOfType(typeBit);
  if (name != nullptr) {
    char* text = nullptr;
    nlsprintf(text, row != nullptr ? row->nameMsg : kUnknownNameMsg);
    core::copyBounded(name, kClmSystemObjectNameSize, text);
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  }
  return row != nullptr ? 1 : 0;
}

int clmDecodeSystemObjectName(uint32_t* mask, uint32_t* type) {
  if (mask == nullptr || type == nullptr) return 0;
  for (uint32_t bit : kDecodeOrder) {
    if ((*mask & bit) == 0) continue;
    *mask &= ~bit;
    *type = bit;
    return 1;
  }
  return 0;
}

int clmLookupSystemStateSynonym(char* synonym, const char* writerName) {
  return copySynonym(synonym, byWriterName(vssSystemStateTable, writerName));
}

int clmLookupSystemServiceSynonym(char* synonym, const char* writerName) {
  return copySynonym(synonym, byWriterName(vssSystemServicesTable, writerName));
}

int clmLookupSystemServiceWriterName(char* writerName, const char* synonym) {
  const vssWriterEntry* row = bySynonym(vssSystemServicesTable, synonym);
  if (row == nullptr || writerName == nullptr) return 0;
  core::copyBounded(writerName, kVssWriterNameSize, row->writerName);
  return 1;
}

int clmLookupSystemStateNlsId(char* synonym, uint32_t nlsId) {
  return copySynonym(synonym, byNlsId(vssSystemStateTable, nlsId));
}

int clmLookupSystemServiceNlsId(char* synonym, uint32_t nlsId) {
  return copySynonym(synonym, byNlsId(vssSystemServicesTable, nlsId));
}

int clmGetSystemStateNlsId(uint32_t* nlsId, const char* synonym) {
  return copyNlsId(nlsId, bySynonym(vssSystemStateTable, synonym));
}

int clmGetSystemServiceNlsId(uint32_t* nlsId, const char* synonym) {
  return copyNlsId(nlsId, bySynonym(vssSystemServicesTable, synonym));
}

char* clmLookupVssWriterSynonym(const char* writerName) {
  if (writerName == nullptr) return nullptr;
  for (const vssWriterEntry* row = vssWritersTable; row->writerName[0] != '\0'; ++row)
    if (sameText(row->writerName, writerName)) return StrDup(row->synonym);
  return StrDup(writerName);
}

int clmLookupVssWriterName(char* writerName, const char* synonym) {
  if (writerName == nullptr || synonym == nullptr) return 0;
  if (sameText(synonym, kClusterSynonym)) {
    const osSystemInfo_t* info = dsGetSystemInfo();
    bool cluster = info != nullptr && info->clusterFlag != 0;
    core::copyBounded(writerName, kVssWriterNameSize,
                      cluster ? kClusterDatabase : kClusterServiceWriter);
    return 1;
  }
  for (const vssWriterEntry* row = vssWritersTable; row->writerName[0] != '\0'; ++row) {
    if (!sameText(row->synonym, synonym)) continue;
    core::copyBounded(writerName, kVssWriterNameSize, row->writerName);
    return 1;
  }
  core::copyBounded(writerName, kVssWriterNameSize, synonym);
  return 0;
}
