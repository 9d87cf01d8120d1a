// The printed plug-in report and the display texts of plug-in types,
// snapshot providers and snapshot types.
#include <cstdio>
#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/stream_wrappers.h"
#include "common/platform/platform_constants.h"
#include "common/platform/plugin_table.h"

namespace {

constexpr size_t kTypeTextSize = 16;
constexpr size_t kProviderTextSize = 64;
constexpr size_t kInfoTextSize = 256;
constexpr size_t kSnapTypeTextSize = 256;

struct SnapTypeRow {
  uint32_t bit;
  const char* name;
};
// The order in which the names are appended (not that of the bits).
constexpr SnapTypeRow kSnapTypes[] = {
    {0x1, "Copy-On-Write"},
    {0x2, "Full-copy"},
    {0x4, "Incremental-refresh"},
    {0x8, "Virtualized Copy"},
    {0x10, "Raw Copy"},
    {0x20, "Incremental"},
    {0x40, "No-copy"},
    {0x80, "Cancel"},
    {0x400, "Cancel Full-copy"},
    {0x800, "Cancel No-copy"},
    {0x1000, "Cancel Incremental-copy"},
    {0x100, "Reverse Incremental-copy"},
    {0x200, "Reverse Full-copy"},
    {0x2000, "Snapshot Set"},
};

constexpr const char* kProviders[] = {
    nullptr,
    "Quasnap",
    "LVM",
    "VSS",
    "Hardware Storage Server Snapshot Provider",
    "QTM",
    "ZFX2",
    "SAN Pool Director",
    "NETAPP",
    "ZR2200",
    "ZR5500",
    "Q-Line/NetApp NAS",
    "ZNX QRV VSS HW Provider",
};

void printPlugin(const piInfoBlock& info) {
  char type[kTypeTextSize];
  char specific[kInfoTextSize];
  piGetPluginType(info.piType, type);
  piGetPluginSpecificInfo(info.piType, info.specificBlock, specific);
  pkPrintf(0, "%s\n", info.description);
  pkPrintf(0, "plug-in name : %s\n", info.piName);
  pkPrintf(0, "library name : %s\n", info.libName);
  pkPrintf(0, "library path : %s\n", info.libPath);
  pkPrintf(0, "function map : %#8.8x\n", info.funcMap);
  pkPrintf(0, "plug-in type : %s\n", type);
  if (info.version * 10 + info.release >= 53)
    pkPrintf(0, "plug-in ver. : %d.%d.%d.%d %s\n", info.version, info.release, info.level,
             info.sublevel, info.versionText);
  else
    pkPrintf(0, "plug-in ver. : %d.%d.%d\n", info.version, info.release, info.level);
  pkPrintf(0, "plug-in info.: %s\n", specific);
  pkPrintf(0, "\n");
}

// The directory list is rebuilt: the table keeps none after loading.
void printTableSection(piTable* table) {
  pkPrintf(0, "<<< Plug-in table information >>>\n");
  piNameList* dirs = nullptr;
  uint32_t ignored = 0;
  if (psPluginMakeDirList(&dirs, &ignored) == 1 && dirs != nullptr) {
    for (piNameList* dir = dirs; dir != nullptr; dir = dir->next)
      pkPrintf(0, "Plug-in directory search path       : %s\n", dir->name);
  } else {
    pkPrintf(0, "Plug-in directory search path       : n/a\n");
  }
  piFreeNameList(dirs);
  pkPrintf(0, "Plug-in name criteria               : %s\n", kPiNamePattern);
  pkPrintf(0, "Plug-in load member name            : n/a\n");
  uint8_t support[kPiSupportSlots];
  int count = 0;
  int used = 0;
  if (piGetSupportArray(table, support, &count) != 0) {
    for (int type = 0; type < count; ++type) {
      if (support[type] == kPiSupportUnused) continue;
      pkPrintf(0, "Supported plug-in type/server level : %#2.2x, %#8.8x\n",
               static_cast<unsigned>(type), static_cast<unsigned>(support[type]));
      ++used;
    }
  }
  if (used == 0) pkPrintf(0, "Supported plug-in type/server level : none\n");
  uint32_t status = table != nullptr && table->support != nullptr ? table->support->status : 0;
  pkPrintf(0, "Return code from piTable creation   : %#8.8x\n\n", status);
}

}  // namespace

void piQueryPlugin(int showTable) {
  if (psPluginSupported() != 1) {
    pkPrintf(0, "Plug-ins are not supported on this platform.\n");
    return;
  }
  piTable* table = getPiGlobalTableHandle();
  uint16_t handles[kPiMaxPlugins];
  uint8_t count = piGetPluginEntries(table, 0, 0, handles);
  if (count == 0) {
    pkPrintf(0, "No plug-ins currently installed.\n\n");
  } else {
    pkPrintf(0, "<<< Installed plug-ins: >>>\n");
    piInfoBlock info;
    for (int i = 0; i < count; ++i)
      if (piGetPluginInfo(table, handles[i], &info) == 1) printPlugin(info);
  }
  if (showTable) printTableSection(table);
}

void piGetPluginType(uint8_t type, char* out) {
  const char* name = "Invalid";
  switch (type) {
    case kPiTypeEncryption:
      name = "Encryption";
      break;
    case kPiTypeImage:
      name = "Image";
      break;
    case kPiTypeNas:
      name = "NAS";
      break;
    case kPiTypeSnapshot:
      name = "SNAPSHOT";
      break;
    case kPiTypeVerdmail:
      name = "Verdmail";
      break;
    case kPiTypeKelbase:
      name = "Kelbase";
      break;
    case kPiTypeHdw:
      name = "HDW";
      break;
    case kPiTypeWintierba:
      name = "WINTIERBA";
      break;
    default:
      break;
  }
  core::copyBounded(out, kTypeTextSize, name);
}

void piGetSnapProviderStr(uint32_t provider, char* out) {
  if (provider >= 1 && provider < sizeof kProviders / sizeof kProviders[0])
    core::copyBounded(out, kProviderTextSize, kProviders[provider]);
  else
    snprintf(out, kProviderTextSize, "UNKNOWN:%d", static_cast<int>(provider));
}

void piGetSnapTypeStr(uint32_t types, char* out) {
  out[0] = '\0';
  for (const SnapTypeRow& row : kSnapTypes) {
    if ((types & row.bit) == 0) continue;
    if (out[0] != '\0')
      strncat(out, platform::kPiSnapTypeSeparator, kSnapTypeTextSize - strlen(out) - 1);
    strncat(out, row.name, kSnapTypeTextSize - strlen(out) - 1);
  }
}

void piGetPluginSpecificInfo(uint8_t type, const void* specificBlock, char* out) {
  if (specificBlock == nullptr || type != kPiTypeSnapshot) {
    core::copyBounded(out, kInfoTextSize, "NONE");
    return;
  }
  piSnapSpecificBlock_t block;
  memcpy(&block, specificBlock, sizeof block);
  char provider[kProviderTextSize];
  piGetSnapProviderStr(block.provider, provider);
  char position[24];
  switch (block.stackPosition) {
    case kPiSnapStackFileSystem:
      core::copyBounded(position, sizeof position, "File-System");
      break;
    case kPiSnapStackVolumeManager:
      core::copyBounded(position, sizeof position, "Volume Manager");
      break;
    case kPiSnapStackHardware:
      core::copyBounded(position, sizeof position, "HARDWARE");
      break;
    default:
      snprintf(position, sizeof position, "%d", static_cast<int>(block.stackPosition));
  }
  snprintf(out, kInfoTextSize, "<Provider:%s> <Stack Position:%s> <SnapFuncMap:%#8.8x>", provider,
           position, block.snapFuncMap);
}
