// Values of the NAS plug-in chosen once. The control object and the global
// object are memory-only records in this build's own layout; the request and
// answer blocks are those of common/sources/nas_records.h.
#pragma once

#include <cstdint>

namespace filer {

// What piQueryApp reports.
inline constexpr uint16_t kQueryOutVersion = 3;
inline constexpr char kPluginName[] = "PINAS";
inline constexpr char kLibraryName[] = "libPiFiler.so";
inline constexpr char kDescriptionTitle[] = "Morvane Depot NAS Utility\n";
inline constexpr int kDescriptionStars = 54;
inline constexpr uint32_t kInitialFuncMap = 1;
inline constexpr char kVersionText[] = " ";

// The plug-in's own version and the least API level it runs with
// (version x 100 + release x 10 + level).
inline constexpr uint16_t kLibVersion = 6;
inline constexpr uint16_t kLibRelease = 1;
inline constexpr uint16_t kLibLevel = 5;
inline constexpr uint32_t kApiLevelRequired = 615;

// Structure versions the plug-in writes and the newest it reads.
inline constexpr uint16_t kOutVersion = 1;
inline constexpr uint16_t kQueryRespVersion = 2;
inline constexpr uint16_t kNewestInVersion = 1;
inline constexpr uint16_t kInitExVersion = 4;
inline constexpr uint16_t kEnvSetUpVersion = 4;
inline constexpr uint16_t kSignOnVersion = 1;
inline constexpr uint16_t kAuthBlockVersion = 1;
inline constexpr uint16_t kLogExVersion = 1;
inline constexpr uint16_t kRemoteInitVersion = 3;
inline constexpr uint16_t kRemoteRefVersion = 1;
inline constexpr uint16_t kRemoteBeginOutVersion = 1;
inline constexpr uint16_t kObjAttrVersion = 3;
inline constexpr uint16_t kRegFsVersion = 1;
inline constexpr uint16_t kImageRtrvVersion = 1;
inline constexpr uint16_t kLoadTocVersion = 2;

// The API set-up: multi-threaded, a process already set up by its host
// passes, names compared with regard to case.
inline constexpr uint32_t kMultiThreaded = 1;
inline constexpr uint32_t kRepeatSetUpAllowed = 1;
inline constexpr uint32_t kCaseSensitive = 1;

// Control-object kinds (opKind) and query types.
inline constexpr uint16_t kOpInit = 2;  // also a signed-on handle not yet authenticated
inline constexpr uint16_t kOpOpened = 3;
inline constexpr uint16_t kOpQueryBegun = 6;
inline constexpr uint16_t kOpQueryResp = 7;
inline constexpr uint16_t kOpQueryEnded = 8;
inline constexpr uint32_t kQueryNone = 16;
inline constexpr uint32_t kQueryJustOpened = 10;
// A template field of all bits set keeps the stored value on an update.
inline constexpr uint32_t kKeepField = 0xFFFFFFFFu;
// Slot indexes are signed 16-bit.
inline constexpr uint32_t kArrayMaxSlots = 32767;

// The local log lines: severity, message identifier, and the log kinds.
inline constexpr uint32_t kLogSeverity = 0;
inline constexpr char kLogMsgId[] = "NAS0001";
inline constexpr uint32_t kLogServer = 0;
inline constexpr uint32_t kLogLocal = 1;
inline constexpr uint32_t kLogBoth = 2;

// Query types of the front end and of the API.
inline constexpr int32_t kNasQueryImages = 1;
inline constexpr int32_t kNasQueryFileSpaces = 2;
inline constexpr int32_t kNasQueryRestoreGet = 3;
inline constexpr int32_t kNasQueryLocal = 4;
inline constexpr int32_t kNasQueryFilerFs = 7;
inline constexpr int32_t kNasQueryOptions = 8;
inline constexpr int32_t kNasQueryTocBackups = 9;
inline constexpr uint16_t kQryFsVersion = 1;
inline constexpr uint16_t kQryRemoteFsVersion = 1;
inline constexpr uint16_t kQryOptionVersion = 1;
inline constexpr uint16_t kQryTocVersion = 1;
inline constexpr uint16_t kQryBackupVersion = 3;
// Versions of the response blocks handed to the API.
inline constexpr uint16_t kRespOptionVersion = 2;
inline constexpr uint16_t kRespRemoteFsVersion = 1;
inline constexpr uint16_t kRespFsVersion = 4;
inline constexpr uint16_t kRespBackupVersion = 6;
// The option response record: a version and the text.
inline constexpr int kOptionQueryNameSize = 1026;
inline constexpr int kOptionRespTextSize = 1280;
// The file-system type prefix that a query answer drops.
inline constexpr char kApiFsTypePrefix[] = "API:";

// Remote operations: the mover, the operations and the transaction votes.
inline constexpr uint8_t kMoverNdmp = 1;
inline constexpr uint8_t kOpFullBackup = 1;
inline constexpr uint8_t kOpDiffBackup = 2;
inline constexpr uint8_t kOpRestore = 3;
inline constexpr uint8_t kVoteCommit = 1;
inline constexpr uint8_t kVoteAbort = 2;
inline constexpr uint8_t kFullImageType = 13;
// The update mask of a registered file space: occupancy and capacity.
inline constexpr uint32_t kFsUpdateMask = 0x60;
// The API's answers: already registered, excluded from backup, the server
// aborted the transaction, and the codes a sign-on passes untraced.
inline constexpr int16_t kApiFsExists = 2062;
inline constexpr int16_t kApiExcluded = 185;
inline constexpr int16_t kApiTxnAborted = 2302;
inline constexpr int16_t kApiNoMemory = 102;
// A query answer delivered; no more answers.
inline constexpr int16_t kApiMoreData = 2200;
inline constexpr int16_t kApiFinished = 121;
inline constexpr int16_t kApiPasswordExpired = 52;
inline constexpr int16_t kApiPasswordRefused = 137;
inline constexpr int16_t kApiAuthFailure = 61;
// Room of an API message text.
inline constexpr int kApiMsgSize = 1024;

}  // namespace filer
