// Constants of the backup scan that were chosen once and must not change.
// Each block belongs to the module that first needed it; later modules add
// blocks of their own.
#pragma once

#include <cstdint>

// ---- Backup requests and their dispatch ---------------------------------------
namespace backup {

// Backup types (dsBackType_t) that the dispatch routes.
inline constexpr uint32_t kBackIncremental = 0;
inline constexpr uint32_t kBackIncrByDate = 1;
inline constexpr uint32_t kBackSelective = 2;
inline constexpr uint32_t kBackImage = 3;
inline constexpr uint32_t kBackArchive = 4;
inline constexpr uint32_t kBackFullSysObj = 7;
inline constexpr uint32_t kBackImageIncrByDate = 10;
inline constexpr uint32_t kBackSysObjEnum = 18;
inline constexpr uint32_t kBackNasDiffImage = 23;
inline constexpr uint32_t kBackNasFullImage = 24;
inline constexpr uint32_t kBackMonitor = 26;
inline constexpr uint32_t kBackImage2 = 28;
inline constexpr uint32_t kBackSelective2 = 31;
inline constexpr uint32_t kBackGroupIncremental = 32;
inline constexpr uint32_t kBackGroupSelective = 33;
inline constexpr uint32_t kBackVdmSend = 34;
inline constexpr uint32_t kBackKelbaseSend = 35;
inline constexpr uint32_t kBackObjEnum = 36;
inline constexpr uint32_t kBackSnapDiff = 44;

// Object kinds of a request (objectType).
inline constexpr uint32_t kObjFile = 1;
inline constexpr uint32_t kObjDir = 2;
inline constexpr uint32_t kObjKind4 = 4;
inline constexpr uint32_t kObjUncShare = 0x100000;
// Every system-object kind; 0x800 stands alone and is known too.
inline constexpr uint32_t kSysObjAllKinds = 0x27FBE0;
inline constexpr uint32_t kSysObjLone = 0x800;

// Results of the dispatch.
inline constexpr int kRcReported = 140;       // a failure already posted to the status callback
inline constexpr int kRcNotBuilt = 906;       // a driver or a server function that is not there
inline constexpr int kRcBadArg = 109;
inline constexpr int kRcNoMemory = 102;
inline constexpr int kRcNameTooLong = 119;
inline constexpr int kRcPathTooLong = 128;
inline constexpr int kRcFsUnknown = 133;
inline constexpr int kRcUnknownSysObj = 4312;
// Of the high-level queries.
inline constexpr int kRcUserStopped = 3;        // the server's answer: the user stopped
inline constexpr int kRcStoppedByUser = 101;
inline constexpr int kRcNoStatusOutput = 131;   // the user must be asked and cannot be
inline constexpr int kRcConfirmRefused = 907;

// The status callback's codes that the dispatch posts.
inline constexpr int kStatusFailed = 66;
inline constexpr int kStatusMessage = 83;
inline constexpr int kStatusSubJournal = 38;   // sub-code of 83: the journal's state
inline constexpr int kJournalDetailReset = 5;  // detail of 83/38: the journal is reset

// Journal notifications of a whole-file-space request.
inline constexpr int kJnlNotifyReset = 10;           // "resetJournal"
inline constexpr int kJnlNotifyInitialBackup = 27;   // "startingInitialBackup"

// Size of the request's option block, carried unchanged to the producer.
inline constexpr int kOptionBlockSize = 1040;
// Room for the disk-cache directory of a request (the option's own size).
inline constexpr int kDiskCacheLocationSize = 1280;

// The name limits that SetNameLimits sets: short and long names, and paths.
inline constexpr uint16_t kNameMaxShort = 256;
inline constexpr uint16_t kNameMaxLong = 512;
inline constexpr uint16_t kPathMaxShort = 1024;
inline constexpr uint16_t kPathMaxLong = 8192;
// Server functions the name limits read, and the client's own.
inline constexpr uint8_t kSrvFuncLongNames = 28;
inline constexpr uint8_t kSrvFuncLongPaths = 40;
inline constexpr uint8_t kCliFuncLongPaths = 31;

// Texts of a request another client runs, terminator included.
inline constexpr int kRemoteNameSize = 65;
inline constexpr int kRemotePortSize = 32;
inline constexpr int kRemoteOptionsSize = 256;

}  // namespace backup

// The platform's match-any name pattern.
inline constexpr char gStrOSAnyMatch[] = "*";
