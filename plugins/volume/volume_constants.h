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

// ---- The volume and device layer ------------------------------------------

// File-system type words of lvAttrib.fsType, by the type column of the mount
// table and of /etc/fstab; any other word, or none, is kFsTypeUnknown.
inline constexpr uint32_t kFsTypeRaw = 0;
inline constexpr uint32_t kFsTypeUfs = 31;
inline constexpr uint32_t kFsTypeVxfs = 32;
inline constexpr uint32_t kFsTypeExt2 = 34;
inline constexpr uint32_t kFsTypeReiser = 35;
inline constexpr uint32_t kFsTypeExt3 = 37;
inline constexpr uint32_t kFsTypeXfs = 38;
inline constexpr uint32_t kFsTypeUdf = 43;
inline constexpr uint32_t kFsTypeExt4 = 52;
inline constexpr uint32_t kFsTypeUnknown = 0xFFFFFFFFu;

// ImgFileHandle.openFlags: read-only (backup), read-write (restore onto a
// device), read-write and create (restore into a file).
inline constexpr uint32_t kOpenReadOnly = 0;
inline constexpr uint32_t kOpenReadWrite = 2;
inline constexpr uint32_t kOpenCreate = 0x102;
// Read-write, created when missing and emptied, never through a link: the
// files the OBF objects are restored into.
inline constexpr uint32_t kOpenCreateKeep = 0x202;
// Mode of a restore file: only its owner may read it until the restore ends.
inline constexpr unsigned kRestoreFileMode = 0400;
// Mode of a new debug file.
inline constexpr unsigned kDebugFileMode = 0600;

// A sector: sizes of regular files that stand for raw volumes are whole
// sectors, and used-block lists count in them.
inline constexpr uint64_t kSectorSize = 512;

// The tables and directories the layer reads on this platform.
inline constexpr char kFstabPath[] = "/etc/fstab";
inline constexpr char kMountTablePath[] = "/proc/self/mounts";
inline constexpr char kByUuidDir[] = "/dev/disk/by-uuid";
inline constexpr char kByLabelDir[] = "/dev/disk/by-label";
inline constexpr char kSpaceManMarker[] = ".SpaceMan";
// An fstab mount point that names none.
inline constexpr char kNoMountPoint[] = "none";
// The name of an fstab entry with neither a mount point nor a type.
inline constexpr char kSpecialDevice[] = "specialdevice";

// The environment variable that names the debug file.
inline constexpr char kDebugFileVariable[] = "VLT_IMAGE_DEBUG";
inline constexpr char kDebugFileBanner[] = "\n\n Image Backup Utility Debug File\n\n";

// The file-system attribute text of psinitFSAttrib (13 characters).
inline constexpr char kFsAttribText[] = "DISK_DUMP????";

// ---- The disk mapper -------------------------------------------------------

inline constexpr int kDmOk = 0;
inline constexpr int kDmSystemCall = 6201;
inline constexpr int kDmNoMemory = 6202;
inline constexpr int kDmNoServices = 6209;
inline constexpr int kDmNotSupported = 6210;
// Entity types: not known yet; a raw volume.
inline constexpr uint32_t kDmEntityUnknown = 0;
inline constexpr uint32_t kDmEntityRawVolume = 4;
// The entity flags the backup's extent step passes for a file system.
inline constexpr uint32_t kDmEntityFileSystem = 32;
// Size of the mapper's message buffer.
inline constexpr int kDmMessageSize = 2304;
// Messages: no memory for the extent list; an operation not supported for
// an entity (inserts: what, the entity).
inline constexpr int kMsgDmNoMemory = 13410;
inline constexpr int kMsgDmNotSupported = 13412;
inline constexpr char kDmRawUsedBlocks[] = "Used block for raw volumes";
// Extents asked of the file system per GETFSMAP call.
inline constexpr uint32_t kFsMapBatch = 128;

// ---- The queries -----------------------------------------------------------

inline constexpr uint32_t kQueryArchive = 0;
inline constexpr uint32_t kQueryBackup = 1;
inline constexpr uint32_t kQueryActiveBackup = 2;
inline constexpr uint32_t kQueryRestoreGet = 3;
inline constexpr uint32_t kQueryLocal = 4;
inline constexpr uint32_t kQueryBackup5 = 5;
inline constexpr uint16_t kOpBeginQuery = 6;
inline constexpr uint16_t kOpNextQuery = 7;
inline constexpr uint16_t kOpEndQuery = 8;
inline constexpr uint16_t kBeginQueryNewest = 3;
inline constexpr uint16_t kQueryRespVersion = 2;
inline constexpr uint16_t kQueryDiskNewest = 1;
// The API's query block and the response blocks the plug-in passes (the
// archive and active-backup blocks carry their own version and length too).
inline constexpr uint16_t kQryBackupVersion = 3;
inline constexpr uint16_t kQryRespBackupVersion = 6;
inline constexpr uint16_t kQryRespArchiveVersion = 5;
inline constexpr uint16_t kQryABackupVersion = 1;
inline constexpr uint16_t kQryArchiveVersion = 1;
inline constexpr uint16_t kDataBlkVersion = 1;
// API answers: more data, finished; a call this API library lacks.
inline constexpr int16_t kApiMoreData = 2200;
inline constexpr int16_t kApiFinished = 121;
inline constexpr int16_t kRcNotSupported = 1184;
inline constexpr char kFullWord[] = "FULL";

}  // namespace volume
