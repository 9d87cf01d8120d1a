// The host side of the plug-in interface: finding and loading the plug-in
// libraries, the process-wide plug-in table, plug-in objects made for a
// caller, termination, the printed report, the display texts of plug-in
// types and snapshot providers, the performance-counter records and the
// image file-specification helpers.
//
// Plug-ins are the files matching "libPi*" in the "plugins" directory of the
// installation directory (psGetBADir). A directory or file that a user other
// than root or the program's owner could have put there (writable by group
// or others, or owned by anyone else; a file must also be a regular file,
// not a link) is skipped with a line in the error log: a set-uid client must
// never load code its caller chose.
//
// Handles are numbered from 1313 in load order (directory order); 0 is never
// a handle. Loading and termination run during single-threaded start-up and
// shutdown; plugin_mutex serialises plug-in initialisation in new_PiObj.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/platform/plugin_interface.h"

struct dsTimer_t;
struct fileSpec_t;

// ---- Codes and the creation status ----------------------------------------
inline constexpr int kPiRcBadTable = 4001;
inline constexpr int kPiRcNoSuchPlugin = 4004;
inline constexpr int kPiRcTypeUnsupported = 4005;
inline constexpr int kPiRcNoMemory = 102;

inline constexpr uint32_t kPiStatusDirListExists = 0xC2010000u;
inline constexpr uint32_t kPiStatusCandidateListExists = 0xC2020000u;  // or no directory list
inline constexpr uint32_t kPiStatusDirOpenFailed = 0xC4020000u;
inline constexpr uint32_t kPiStatusNoCandidates = 0xC1020000u;
inline constexpr uint32_t kPiStatusUnsupported = 0xFFFFFFFFu;

inline constexpr uint16_t kPiFirstHandle = 1313;
// At most this many candidates are loaded, so that every count fits its
// 8-bit result: a handle array of this size holds every registered plug-in.
inline constexpr int kPiMaxPlugins = 255;
inline constexpr int kPiSupportSlots = 32;
inline constexpr uint8_t kPiSupportUnused = 0xFF;
// The server level that registration stores for a type.
inline constexpr uint8_t kPiServerLevelImage = 10;
inline constexpr uint8_t kPiServerLevelNas = 0x16;
inline constexpr uint8_t kPiTableReady = 1;
inline constexpr uint8_t kPiTableTerminating = 2;
inline constexpr char kPiNamePattern[] = "libPi*";
inline constexpr int kPiDirSize = 1024;

// ---- Records ----------------------------------------------------------------

struct piNameList {
  char* name;  // own allocation (vltMalloc)
  piNameList* next;
};

struct piSupportBlock {
  uint32_t status;                   // creation status, 0 when a candidate was found
  uint8_t support[kPiSupportSlots];  // by type: the server level, 0xFF unused
};
static_assert(sizeof(piSupportBlock) == 36);

struct piTableEntry {
  uint16_t handle;
  void* libHandle;
  piQueryAppFunc_t queryApp;
  piInfoBlock* info;
  piFunctions_t* funcs;
  int initialised;  // 1 once an object was made and the plug-in initialised
  piTableEntry* next;
};

struct piTable {
  uint32_t eyeCatcher;  // platform::kPiTableEyeCatcher for a table built here
  uint8_t state;        // kPiTableReady, kPiTableTerminating
  piTableEntry* head;
  piSupportBlock* support;
};

struct PerformanceCounterData_t {
  uint64_t counter64[4];
  uint32_t counter32[2];
  dsTimer_t* timer;
  double rate[6];  // per second: the four 64-bit counters, then the two 32-bit
  int enabled;
  int spare;
};

// ---- The table ----------------------------------------------------------------

// Builds the table once; later calls do nothing.
void piInitGlobalPluginTable();
// The table, or null before it is built and after termination.
piTable* getPiGlobalTableHandle();
// Terminates every initialised plug-in, unloads every library and frees the
// table; nothing when there is none.
void piGlobalTerminate();
// Calls the image plug-in's piTerminate when one was loaded.
void piResetAPI();

// Writes into handles (room for kPiMaxPlugins) the entries of the type (any
// for 0) whose function map holds every bit of mask, in load order; their
// number. 0 for a null or foreign table or one that is terminating.
uint8_t piGetPluginEntries(piTable* table, uint32_t mask, uint8_t type, uint16_t* handles);
// Copies the entry's information block: 1, or 0 when there is no such entry.
int piGetPluginInfo(piTable* table, uint16_t handle, piInfoBlock* info);
// Copies the 32 support bytes and sets *count to 32: 32, or 0 (count 0) for
// a missing or foreign table.
int piGetSupportArray(piTable* table, uint8_t* support, int* count);
// 1 when plug-ins and the kind are supported here and one of the type is
// registered.
int IsPluginAvailable(uint8_t type);

// An object of the plug-in with the handle, its initialisation entry run
// with the two blocks; null with *code 4001 (null or foreign table), 4004 (no
// such entry), 4005 (type not supported), 102, or the entry's 16-bit result
// sign-extended. The caller frees it with destroy_PiObj.
Plugin_t* new_PiObj(piTable* table, uint16_t handle, void* initIn, void* initOut, int* code);
// Frees the object (null ignored); the plug-in stays initialised.
void destroy_PiObj(Plugin_t* object);

namespace platform {
// Seam for tests: what new_PiObj allocates its object with (zeroed, freed
// with vltFree); null restores the tracked allocator.
using PiObjectAllocator = void* (*)(size_t size);
void piSetObjectAllocator(PiObjectAllocator allocator);
}  // namespace platform

// ---- The report and texts -----------------------------------------------------

// Prints the installed plug-ins, and with showTable the table's data.
void piQueryPlugin(int showTable);
// The display name of the type ("Invalid" for an unknown one). out holds 16.
void piGetPluginType(uint8_t type, char* out);
// "NONE", or for a snapshot plug-in its provider, stack position and
// snapshot function map. out holds 256.
void piGetPluginSpecificInfo(uint8_t type, const void* specificBlock, char* out);
// out holds 64.
void piGetSnapProviderStr(uint32_t provider, char* out);
// The names of the set bits, in the table's order, separated by
// platform::kPiSnapTypeSeparator. out holds 256.
void piGetSnapTypeStr(uint32_t types, char* out);
void piFreeNameList(piNameList* list);

// ---- The loader -----------------------------------------------------------------

// Makes the one-directory list when *list is null: 1, else 0 with *status
// 0xC2010000.
int psPluginMakeDirList(piNameList** list, uint32_t* status);
// Appends "dir/name" for each "libPi*" entry of each directory, in
// directory order, when *candidates is null; their number (at most
// kPiMaxPlugins). *status: 0 when one was found, 0xC1020000 when none,
// 0xC4020000 (and no list) when a directory cannot be opened or is not safe,
// 0xC2020000 when *candidates exists or there is no directory list.
uint8_t psPluginMakeCandidateList(piNameList* dirList, piNameList** candidates, uint32_t* status);
// The installation directory's "plugins" (dir holds kPiDirSize); 0.
int psGetPluginInstallDir(char* dir);
// Loads the library with immediate binding: 1 with *libHandle when it is a
// safe regular file that exports piQueryApp, else 0 (logged under TR_FS).
int psPluginIsValid(const char* path, void** libHandle);
// The entry point, or null (logged under TR_FS).
void* psGetProcAddress(void* libHandle, const char* name);
// 0, or -1 when unloading fails.
int psPluginUnload(void* libHandle);

// ---- Constant answers -----------------------------------------------------------
int psPluginSupported();   // 1
int psRawImgSupported();   // 1
int psDRCDImgSupported();  // 0
void PiTestPlugin();       // nothing

// ---- Performance counters -------------------------------------------------------
// Counters are not available on this platform, so the record stays disabled.
void initPerformanceCounterData(PerformanceCounterData_t* data);
// Enabled only: rates = counters / whole seconds of the timer (none for 0).
void reportPerformanceCounterData(PerformanceCounterData_t* data);
void cleanupPerformanceCounterData(PerformanceCounterData_t* data);
// Platform hooks: 0 (unavailable); the others do nothing.
int psInitPerformanceCounterData(PerformanceCounterData_t* data);
void psReportPerformanceCounterData(PerformanceCounterData_t* data);
void psCleanupPerformanceCounterData(PerformanceCounterData_t* data);

// ---- Image file specifications -----------------------------------------------
// File space = the volume name (one trailing "/" dropped from a "/dev/" name
// longer than 5 characters), empty directory and file parts; null on failure.
fileSpec_t* psCreateImgFileSpec(const char* volume);
// The same, its file space copied to fsName (room for the name).
fileSpec_t* psCreateImgRestSrcFileSpec(const char* name, char* fsName);
// flag 0: psCreateImgFileSpec; otherwise the name parsed as a destination
// operand into spec.
fileSpec_t* psCreateImgRestDestFileSpec(const char* name, fileSpec_t* spec, int flag);
