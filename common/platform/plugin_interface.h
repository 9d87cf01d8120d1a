// The records that pass between the client and its plug-ins: the one header
// that both the host and every plug-in include. It needs nothing of the host
// library; a plug-in reaches the host only through the ClientUtil object
// (client_util.h) that the query input carries.
//
// The system lays these records out for 32-bit pointers; this build keeps
// every field and its order and gives them natural x86_64 alignment, so the
// pointer fields and what follows them move (the offsets below are pinned by
// static_assert and never change: separately built plug-ins depend on them).
//
// Query input (host -> piQueryApp), 48 bytes:
//   0  2 structure version, 1          8  8 ClientUtil*
//   16 8 not set by the host           24 20 zero
// Query output piQueryAppOut_t (plug-in -> host), 1352 bytes, texts NUL-ended:
//   0    2  structure version           2    17   plug-in name
//   19   256 library name               275  1025 description
//   1300 2  version  1302 2 release     1304 2    level
//   1308 4  function map                1312 1    plug-in type
//   1320 8  plug-in-specific block (20 bytes) or null
//   1328 2  sublevel                    1330 22   version text
// Information block piInfoBlock (the host's copy), 2368 bytes:
//   0 4 function map, 4 1 type, 6/8/10 2 each version, release, level,
//   12 17 name, 29 256 library name, 285 1025 description, 1310 1024 library
//   path, 2334 2 sublevel, 2336 20 version text, 2360 8 the host's copy of
//   the specific block or null.
// Plug-in object Plugin_t, 2496 bytes: the information block, then the 16
//   entry points of the type (piFunctions_t, 128 bytes).
// Init input piInitIn_t, 24 bytes: 0 2 version 1, 8 8 ClientUtil*, 16 8 the
//   caller's init argument (zero for a snapshot plug-in). Init output
//   piInitOut_t, 8 bytes, the version first. Snapshot-specific block, 20
//   bytes: version (16 bits, 1), 16 unread bits, stack position, provider,
//   snapshot function map, file-system map (32 bits each).
#pragma once

#include <cstddef>
#include <cstdint>

class ClientUtil;

// ---- Plug-in types (one byte) ----------------------------------------------
inline constexpr uint8_t kPiTypeEncryption = 4;  // has no function table
inline constexpr uint8_t kPiTypeImage = 5;
inline constexpr uint8_t kPiTypeNas = 8;
inline constexpr uint8_t kPiTypeSnapshot = 9;
inline constexpr uint8_t kPiTypeVerdmail = 11;
inline constexpr uint8_t kPiTypeKelbase = 12;
inline constexpr uint8_t kPiTypeHdw = 13;
inline constexpr uint8_t kPiTypeWintierba = 14;

// Snapshot stack positions.
inline constexpr uint32_t kPiSnapStackFileSystem = 1;
inline constexpr uint32_t kPiSnapStackVolumeManager = 2;
inline constexpr uint32_t kPiSnapStackHardware = 3;

inline constexpr int kPiNameSize = 17;
inline constexpr int kPiLibNameSize = 256;
inline constexpr int kPiDescriptionSize = 1025;
inline constexpr int kPiLibPathSize = 1024;
inline constexpr int kPiQueryVersionTextSize = 22;
inline constexpr int kPiInfoVersionTextSize = 20;
inline constexpr int kPiSpecificBlockSize = 20;
inline constexpr int kPiFunctionSlots = 16;

struct piQueryAppIn_t {
  uint16_t stVersion;      // 1
  ClientUtil* clientUtil;  // the host's services object
  void* notSet;            // not set by the host
  uint8_t zero[20];
};

struct piQueryAppOut_t {
  uint16_t stVersion;  // the host does not read it
  char piName[kPiNameSize];
  char libName[kPiLibNameSize];
  char description[kPiDescriptionSize];
  uint16_t version;
  uint16_t release;
  uint16_t level;
  uint32_t funcMap;
  uint8_t piType;
  void* specificBlock;  // kPiSpecificBlockSize bytes of the plug-in, or null
  uint16_t sublevel;
  char versionText[kPiQueryVersionTextSize];
};

struct piSnapSpecificBlock_t {
  uint16_t stVersion;  // 1
  uint16_t unused;     // the other half of the first word, never read
  uint32_t stackPosition;
  uint32_t provider;
  uint32_t snapFuncMap;
  uint32_t fsMap;
};

struct piInfoBlock {
  uint32_t funcMap;
  uint8_t piType;
  uint16_t version;
  uint16_t release;
  uint16_t level;
  char piName[kPiNameSize];
  char libName[kPiLibNameSize];
  char description[kPiDescriptionSize];
  char libPath[kPiLibPathSize];  // the file that was loaded
  uint16_t sublevel;             // only from version 5.3 on
  char versionText[kPiInfoVersionTextSize];
  void* specificBlock;  // the host's own 20-byte copy, or null
};

// Every entry point takes a request and an answer block and returns a signed
// 16-bit code; the termination entry (slot 1) takes no argument and the
// mail-database send and receive entries a callback as a third: callers cast
// the slot to the entry's own type.
typedef int16_t (*piFunc_t)(void* in, void* out);
typedef int16_t (*piTerminateFunc_t)(void);

struct piFunctions_t {
  piFunc_t slot[kPiFunctionSlots];  // slot 0 init, slot 1 terminate
};

struct Plugin_t {
  piInfoBlock info;
  piFunctions_t funcs;
};

struct piInitIn_t {
  uint16_t stVersion;      // 1
  ClientUtil* clientUtil;  // the host's services object
  void* initArg;           // the type's own init record; zero for a snapshot plug-in
};

struct piInitOut_t {
  uint16_t stVersion;  // 1
  uint8_t reserved[6];
};

// The query entry point every plug-in exports under this name.
typedef int16_t (*piQueryAppFunc_t)(piQueryAppIn_t* in, piQueryAppOut_t* out);
inline constexpr char kPiQueryAppName[] = "piQueryApp";

// ---- The layouts, pinned ---------------------------------------------------
static_assert(sizeof(void*) == 8, "the plug-in layouts are those of a 64-bit build");

static_assert(offsetof(piQueryAppIn_t, clientUtil) == 8);
static_assert(offsetof(piQueryAppIn_t, notSet) == 16);
static_assert(offsetof(piQueryAppIn_t, zero) == 24);
static_assert(sizeof(piQueryAppIn_t) == 48);

static_assert(offsetof(piQueryAppOut_t, piName) == 2);
static_assert(offsetof(piQueryAppOut_t, libName) == 19);
static_assert(offsetof(piQueryAppOut_t, description) == 275);
static_assert(offsetof(piQueryAppOut_t, version) == 1300);
static_assert(offsetof(piQueryAppOut_t, release) == 1302);
static_assert(offsetof(piQueryAppOut_t, level) == 1304);
static_assert(offsetof(piQueryAppOut_t, funcMap) == 1308);
static_assert(offsetof(piQueryAppOut_t, piType) == 1312);
static_assert(offsetof(piQueryAppOut_t, specificBlock) == 1320);
static_assert(offsetof(piQueryAppOut_t, sublevel) == 1328);
static_assert(offsetof(piQueryAppOut_t, versionText) == 1330);
static_assert(sizeof(piQueryAppOut_t) == 1352);

static_assert(offsetof(piSnapSpecificBlock_t, stackPosition) == 4);
static_assert(offsetof(piSnapSpecificBlock_t, provider) == 8);
static_assert(offsetof(piSnapSpecificBlock_t, snapFuncMap) == 12);
static_assert(offsetof(piSnapSpecificBlock_t, fsMap) == 16);
static_assert(sizeof(piSnapSpecificBlock_t) == kPiSpecificBlockSize);

static_assert(offsetof(piInfoBlock, piType) == 4);
static_assert(offsetof(piInfoBlock, version) == 6);
static_assert(offsetof(piInfoBlock, release) == 8);
static_assert(offsetof(piInfoBlock, level) == 10);
static_assert(offsetof(piInfoBlock, piName) == 12);
static_assert(offsetof(piInfoBlock, libName) == 29);
static_assert(offsetof(piInfoBlock, description) == 285);
static_assert(offsetof(piInfoBlock, libPath) == 1310);
static_assert(offsetof(piInfoBlock, sublevel) == 2334);
static_assert(offsetof(piInfoBlock, versionText) == 2336);
static_assert(offsetof(piInfoBlock, specificBlock) == 2360);
static_assert(sizeof(piInfoBlock) == 2368);

static_assert(sizeof(piFunctions_t) == 128);
static_assert(offsetof(Plugin_t, funcs) == 2368);
static_assert(sizeof(Plugin_t) == 2496);

static_assert(offsetof(piInitIn_t, clientUtil) == 8);
static_assert(offsetof(piInitIn_t, initArg) == 16);
static_assert(sizeof(piInitIn_t) == 24);
static_assert(sizeof(piInitOut_t) == 8);
