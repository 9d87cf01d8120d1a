// Values of the restore side that the system leaves to its implementer,
// chosen once: stored requests, the front ends and the server's answers
// depend on them, so they never change.
#pragma once

#include <cstdint>

// Pool chunk size (KB) of a restore specification that makes its own pool,
// and of the pool that holds the entries of a restart list.
inline constexpr int kRsSpecPoolKB = 2;
inline constexpr int kRsRestartPoolKB = 1;

// Receive buffer of the restore object: the large data verbs carry up to
// this much (session boolean 40); the ordinary verbs a 32 KB buffer.
inline constexpr uint32_t kRsLargeDataBufSize = 1048564;
inline constexpr uint32_t kRsDataBufSize = 32768;

// States of the media-wait dialogue: ask before each mount (TAPEPROMPT on),
// or wait without asking.
inline constexpr int32_t kRsMountWaitAsk = 908;
inline constexpr int32_t kRsMountWaitQuiet = 909;

// Reboot messages: a reboot is advised, or required (which a later advice
// never weakens).
inline constexpr int32_t kRsRebootAdvised = 956;
inline constexpr int32_t kRsRebootRequired = 957;

// Retention events as they travel to the server (ObjectSignal) and as the
// pick list names them: the value passes unchanged.
inline constexpr uint8_t kRsEventActivate = 1;
inline constexpr uint8_t kRsEventHold = 2;
inline constexpr uint8_t kRsEventRelease = 3;

// The first name-length limit, which nothing reads.
inline constexpr uint16_t kRsNameLimitUnused = 0;

// Room of the restart entry's fixed fields, terminator included.
inline constexpr int kReNameSize = 65;
inline constexpr int kReOperandSize = 2049;
inline constexpr int kReSubPathSize = 1026;

// The session's path attribute and its LAN-free value: only a session through
// a storage agent has LAN-free counters to collect.
inline constexpr uint8_t kSessPathAttribute = 61;
inline constexpr uint8_t kSessPathLanFree = 1;

// The restore list: slots of the pointer array (its first size and each
// growth), the list pool's chunk size (KB), the longest local name an object
// may take, the objects between two progress calls, and the codes of the
// list builders.
inline constexpr uint32_t kRpListGrowth = 1024;
inline constexpr int kRpListPoolKB = 52;
inline constexpr uint32_t kRpMaxLocalName = 1024;
inline constexpr uint64_t kRpProgressEvery = 1000;
inline constexpr int kRpRcNotFound = 2;
inline constexpr int kRpRcAbort = 101;
inline constexpr int kRpRcNoMemory = 102;
inline constexpr int kRpRcBadArgument = 109;
inline constexpr int kRpRcFinished = 121;
inline constexpr int kRpRcSkipObject = 128;
inline constexpr int kRpRcListInUse = 131;
inline constexpr int kRpRcNameRefused = 136;
inline constexpr int kRpRcNoHandler = 140;
// Status callback codes of the list builders: an object passed over because
// a local one exists, progress, and a name refused (reported with 136).
inline constexpr int kRpCbSkippedExisting = 5;
inline constexpr int kRpCbProgress = 18;
inline constexpr int kRpCbObjectFailed = 4;

// ---- The restore file writer ----
// The hash of a subfile working path: start at 1, multiply by each
// character's code, reduce modulo the largest prime below 2^27.
inline constexpr uint32_t kRcDcSubPathModulus = 134217689u;
// Restore type 3 (the API library's) is refused for good: the library reads
// its objects' data through calls of its own and writes no files.
inline constexpr int kRcApiRestoreRefused = 906;
// The destination's root (fileSpec_t::destRootLen) is the length of the
// request's destination, else of the destination's file space; the file
// layer opens, creates, renames and deletes below it without following a
// link. A data header continued by a verb too short to complete it is
// gathered over as many verbs as it takes. One decryption buffer serves a
// stream, grown to its largest verb.

// ---- Restore in media order and link restore --------------------------------
// The key block of an enhanced begin verb starts with these four check bytes
// (what the server side writes in front of the key).
inline constexpr uint8_t kRsKeyBlockCheck[4] = {0xA5, 0xA5, 0xA5, 0xA5};
inline constexpr uint32_t kRsKeyBlockMax = 81;
inline constexpr uint8_t kRsAttrKeyDecrypt = 23;   // 1: key blocks come under the session key
inline constexpr uint8_t kRsAttrBatchLimit = 25;   // objects the server takes in one retrieval
inline constexpr uint8_t kRsAttrCommMethod = 26;
inline constexpr uint16_t kRsCommInProcess = 5;    // the only method a key may cross in clear
inline constexpr uint32_t kRsBatchVerbStart = 8;   // the retrieval verb's size counter
inline constexpr uint32_t kRsBatchVerbLimit = 32758;
inline constexpr int kRsRcProtocol = 136;          // a retrieval stream that names another object
inline constexpr int kRsRcUnexpectedVerb = 131;    // also a link retrieval naming another object
inline constexpr int kRsRcListWorked = 113;
inline constexpr int kRsRcNothingDone = 980;
inline constexpr int kRsRcUnscripted = -906906;    // no script stands in for the call

// ---- Deletes, expiry, retention events, group deletes and reconcile ----------
// A retention event's batch is at most 8,187 ids (8 bytes each in one 16-bit
// field). The batch array and id list are sized once per walk.
inline constexpr uint16_t kRsEventBatchMost = 8187;
// Without large verbs (session value 40) the ids are limited by the 32 KB
// verb past ObjectSignal's 38-byte fixed part: 4,091.
inline constexpr uint8_t kRsAttrLargeVerbs = 40;
inline constexpr uint32_t kRsSignalFixed = 38;
inline constexpr uint8_t kRsRepositoryBackup = 11;  // ObjectDel's backup repository
inline constexpr uint8_t kRsVoteCommit = 1;
inline constexpr uint8_t kRsAttrServerName = 34;
inline constexpr uint8_t kRsAttrNodeName = 38;
inline constexpr int kRsJnlAddEntry = 7;  // the journal notification addJournalEntry
// Status callback codes of the walks.
inline constexpr int kRsCbArchDeleted = 35;
inline constexpr int kRsCbExpireAsk = 45;
inline constexpr int kRsCbGroupDeleteAsk = 49;
inline constexpr int kRsCbEventApplied = 50;
inline constexpr int kRsCbBackDeleted = 91;
inline constexpr int kRsCbBackImageDeleted = 93;
// Trace messages: a walk's list size and its failure; a reconcile delete
// refused because its name would leave the destination root.
inline constexpr int kRsMsgWalkSize = 20326;
inline constexpr int kRsMsgWalkFailed = 20327;
inline constexpr int kRsMsgDeleteRefused = 20328;
// The reconcile's buffers: a path of 1,024 bytes and a name of 256, each
// with its terminator; the query's object types and actions.
inline constexpr int kRsPitPathSize = 1025;
inline constexpr int kRsPitNameSize = 257;
inline constexpr uint8_t kRsPitFile = 1;
inline constexpr uint8_t kRsPitDir = 2;
inline constexpr uint8_t kRsPitGone = 1;     // active at the from date, gone at the to date
inline constexpr uint8_t kRsPitChanged = 2;  // the version active at the to date is newer
// The reconcile replaces local objects without asking: replace mode all, and
// the overwrite decision that replaces even a read-only object.
inline constexpr uint8_t kRsReplaceModeAll = 4;
inline constexpr uint8_t kRsOverwriteAlways = 2;
// Each object of the reconcile keeps its whole path beneath the destination.
inline constexpr uint32_t kRsPreserveComplete = 2;

// ---- The no-query restore ---------------------------------------------------
// The option block of a request fills at most this buffer; a longer one is
// refused with 128 and nothing is sent. SUBDIR travels as 1 (yes) or 2 (no),
// and a stored block is read back as set only for 1. The minimum file size
// sent is 0. The next-confirm count of every ConfirmRespNum is 1: a request
// that asks for confirms is asked about each object, so a restart can skip
// what came before its restart item without receiving its data.
inline constexpr uint16_t kNqrOptionBlockMax = 3594;
inline constexpr int kNqrRcBlockTooLong = 128;
inline constexpr int32_t kNqrSubDirsYes = 1;
inline constexpr int32_t kNqrSubDirsNo = 2;
inline constexpr uint32_t kNqrMinFileSize = 0;
inline constexpr uint16_t kNqrNextConfirm = 1;
// A destination path and the part appended to it hold at most this many
// characters; a longer one skips the object with 128.
inline constexpr size_t kNqrMaxDestPath = 1024;
// The subfile update's 64-bit field of the destination passes through as
// found; the check bytes of a transparent key are kRsKeyBlockCheck.
