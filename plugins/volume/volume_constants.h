// Values of the image plug-in chosen once. The control object and the global
// object are memory-only records in this build's own 64-bit layout; nothing
// here reaches a disk or the wire except where said.
#pragma once

#include <cstddef>
#include <cstdint>

namespace volume {

// The plug-in's own version (piQueryApp, piImgInit) and the least API level
// it runs with (version x 100 + release x 10 + level).
inline constexpr uint16_t kLibVersion = 6;
inline constexpr uint16_t kLibRelease = 1;
inline constexpr uint16_t kLibLevel = 5;
inline constexpr uint32_t kApiLevelRequired = 615;

// What piQueryApp reports.
inline constexpr uint16_t kQueryOutVersion = 3;
inline constexpr char kPluginName[] = "PIIMAGE";
inline constexpr char kLibraryName[] = "libPiVolume.so";
inline constexpr char kDescriptionTitle[] = "Morvane Depot Image Utility\n";
inline constexpr int kDescriptionStars = 54;
inline constexpr uint32_t kInitialFuncMap = 1;
inline constexpr char kVersionText[] = " ";

// Structure versions the plug-in writes and the newest it reads.
inline constexpr uint16_t kOutVersion = 1;
inline constexpr uint16_t kNewestInVersion = 1;
inline constexpr uint16_t kInitExVersion = 4;
inline constexpr uint16_t kEnvSetUpVersion = 4;
inline constexpr uint16_t kTraceExVersion = 1;

// The API set-up of the plug-in: multi-threaded, a process already set up by
// its host passes, names compared without regard to case.
inline constexpr uint32_t kMultiThreaded = 1;
inline constexpr uint32_t kRepeatSetUpAllowed = 1;
inline constexpr uint32_t kCaseSensitive = 0;

// The slot array: its first capacity and its growth step.
inline constexpr uint32_t kArrayCapacity = 10;
inline constexpr uint32_t kArrayGrowth = 5;
// Slot indexes are signed 16-bit: the array never grows past this many.
inline constexpr uint32_t kArrayMaxSlots = 32767;

// Control-object kinds (opKind) and query types.
inline constexpr uint16_t kOpInit = 2;
inline constexpr uint16_t kOpOpened = 3;
inline constexpr uint16_t kOpBackup = 4;
inline constexpr uint16_t kOpRestore = 5;
inline constexpr uint32_t kQueryNone = 16;
inline constexpr uint32_t kQueryJustOpened = 10;
// A template field of all bits set keeps the stored value on an update.
inline constexpr uint32_t kKeepField = 0xFFFFFFFFu;

// Only this server-capability word means that a backup is sent as a group.
inline constexpr uint32_t kServerOptionGrouped = 1;
// The snapshot provider of a handle without one.
inline constexpr uint32_t kSnapProviderNone = 13;

// The zeroed extent-list header a control object starts with, in bytes.
inline constexpr size_t kObfBufferSize = 30;
inline constexpr uint16_t kSnapStatusVersion = 1;

// The ring of the data movers and the bound of every wait in it.
inline constexpr int kRingBuffers = 10;
inline constexpr uint32_t kThreadWaitMs = 7777;
// The stack size the thread creation traces beside the default it keeps.
inline constexpr int kStackReference = 98304;

// Termination: yields a clean-up waits for a busy handle's worker to park,
// and the parked worker's sleep step in seconds.
inline constexpr int kParkYields = 5;
inline constexpr unsigned kParkSleepSeconds = 2;

// Message numbers: an unmapped snapshot code (one text insert, warning);
// "no message" in a callback.
inline constexpr int kMsgUnmappedSnapshot = 1259;
inline constexpr uint16_t kMsgNone = 1112;
inline constexpr int32_t kCbKindMessage = 13;

// The suffix of every image object's high-level name.
inline constexpr char kImageSuffix[] = "KVDImage-SUN";

}  // namespace volume
