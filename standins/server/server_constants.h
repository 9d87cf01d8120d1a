// Constants of vltserver that were chosen once and must never change: the
// catalogue on disk, the files of a data directory and the policy that a new
// catalogue starts with all depend on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace server {

// ---- Data directory ---------------------------------------------------------
// Every file lies directly in the data directory; no name that a peer or a
// command gives ever becomes part of a path.
inline constexpr char kCatalogueFileName[] = "catalogue.db";
inline constexpr char kLogFileName[] = "vltserver.log";
// The lock a process that changes the data directory holds (flock).
inline constexpr char kLockFileName[] = "vltserver.lock";

// The version of the catalogue's tables, kept in its table schema_version.
// A catalogue of a higher version is refused; later versions migrate lower
// ones forward. Version 2 adds the object store (objects, their keys,
// groups, restart records, events); a version-1 catalogue is upgraded in
// place when it is opened.
inline constexpr int kCatalogueSchemaVersion = 2;

// ---- Object store -------------------------------------------------------------
// Data files of objects stored before the volume files: objects/XX/<16
// lower-case hex digits of the id>, XX the id's low byte in two hex digits.
// tmp/ held a transaction's data while it arrived; it is emptied at start.
inline constexpr char kObjectsDirName[] = "objects";
inline constexpr char kTmpDirName[] = "tmp";
// The volume files the objects' data is appended to, and the size past
// which a volume file takes no further transaction.
inline constexpr char kVolumesDirName[] = "volumes";
inline constexpr uint64_t kVolumeFileLimit = uint64_t{1} << 30;
// Object ids count up from 2^32 + 1 and are never reused, so that both
// 32-bit halves of an id are exercised.
inline constexpr uint64_t kFirstObjectId = (uint64_t{1} << 32) + 1;
// A data file is a run of records: a kind byte, the length in four bytes
// (big-endian), then the bytes. Payload records hold the object's data as it
// came; marker records hold a StreamMarker verb whole, so that it goes back
// in place.
inline constexpr uint8_t kDataRecordData = 1;
inline constexpr uint8_t kDataRecordMarker = 2;
inline constexpr size_t kDataRecordHeader = 5;
// restoreOrder of every object: (0, 0, 0, volume, sequence), the sequence
// the order of its commit; mediaClass of a disk volume.
inline constexpr uint32_t kObjectVolume = 1;
inline constexpr uint8_t kObjectMediaClass = 0x10;
// Under --volumes N the store stands in for N removable volumes: the k-th
// committed transaction goes on volume (k mod N) + 1, of mediaClass 0x20,
// named "VLT0001" onward in device class "VLTFILE". A retrieval from one
// not mounted in the session waits for its mount or fails, as the request's
// mount wait says.
inline constexpr uint8_t kRemovableMediaClass = 0x20;
inline constexpr char kVolumeNamePrefix[] = "VLT";  // then four digits: "VLT0001"
inline constexpr char kVolumeDeviceClass[] = "VLTFILE";
inline constexpr uint32_t kMaxVolumes = 9999;
// ObjRtrv's mount wait: 1 answers at once when a volume is not mounted,
// 2 (and any other value) waits for the mount.
inline constexpr uint8_t kMountNoWait = 1;
inline constexpr uint8_t kMountWait = 2;
// The abort reason of a retrieval whose volume is not mounted.
inline constexpr uint8_t kAbortNotMounted = 9;
// A client key travels behind four check bytes 0xA5, as the client builds
// its key block; one received without them is refused.
inline constexpr uint8_t kKeyCheckByte = 0xA5;
inline constexpr size_t kKeyCheckLength = 4;
// The longest client key kept, in bytes.
inline constexpr size_t kMaxClientKeyLength = 76;
// Retention counts and days of this value have no limit.
inline constexpr uint16_t kRetentionNoLimit = 10000;
// The largest payload of a classic Data verb.
inline constexpr size_t kMaxClassicDataPayload = 32768;
// The longest event text kept by EventLog, in bytes.
inline constexpr size_t kMaxEventTextLength = 4096;

// How long one catalogue call waits for a lock held by another process (a
// one-shot command beside a serving vltserver), in milliseconds.
inline constexpr int kCatalogueBusyTimeoutMs = 15000;

// ---- Names and secrets --------------------------------------------------------
// Node names: 1 to 64 bytes, upper-cased (7-bit) before they are stored or
// looked up, no control characters.
inline constexpr size_t kMaxNodeNameLength = 64;
// Passwords: 1 to 64 characters, as the client sends them; the catalogue
// keeps only the key derived from the upper-cased text.
inline constexpr size_t kMaxPasswordLength = 64;
// The key that a password becomes: DES, 8 bytes (key type 1).
inline constexpr uint8_t kNodeKeyTypeDes = 1;
inline constexpr size_t kNodeKeyLength = 8;
// The contact text of an open registration: shorter than 256 bytes.
inline constexpr size_t kMaxContactLength = 255;
// The value of one option-set item: the client reads a value into a
// 3,585-byte buffer with its terminating zero.
inline constexpr size_t kMaxOptionValueLength = 3584;
// A password read from a file or standard input: at most this many bytes are
// read before the line is refused as too long.
inline constexpr size_t kPasswordReadLimit = 1024;

// ---- Default policy ---------------------------------------------------------
// A new catalogue holds one policy domain, STANDARD, whose active policy set
// STANDARD has one management class STANDARD (number 1, the default) with a
// backup copy group (number 1: 2 versions while the file exists, 1 after it
// is deleted, extra versions kept 30 days, the only version 60 days) and an
// archive copy group (number 2: archives kept 365 days). Every node is
// registered into it.
inline constexpr char kDefaultDomainName[] = "STANDARD";
inline constexpr char kDefaultPolicySetName[] = "STANDARD";
inline constexpr char kDefaultClassName[] = "STANDARD";
inline constexpr char kDefaultClassDescription[] = "Installed default management class";
inline constexpr uint32_t kDefaultClassNumber = 1;
inline constexpr uint8_t kDefaultSpaceMgmtTechnique = 3;  // none
inline constexpr uint16_t kDefaultAutoMigrateDays = 30;
inline constexpr uint8_t kDefaultBackupBeforeMigration = 1;
inline constexpr char kDefaultMigrationDestination[] = "SPACEMGPOOL";
inline constexpr char kDefaultCopyGroupName[] = "STANDARD";
inline constexpr uint32_t kDefaultBackupGroupNumber = 1;
inline constexpr uint16_t kDefaultBackupFrequency = 0;
inline constexpr uint16_t kDefaultVersionsDataExists = 2;
inline constexpr uint16_t kDefaultVersionsDataDeleted = 1;
inline constexpr uint16_t kDefaultRetainExtraVersions = 30;
inline constexpr uint16_t kDefaultRetainOnlyVersion = 60;
inline constexpr uint8_t kDefaultBackupCopyMode = 1;  // modified
inline constexpr char kDefaultBackupDestination[] = "BACKUPPOOL";
inline constexpr uint32_t kDefaultArchiveGroupNumber = 2;
inline constexpr uint16_t kDefaultArchiveFrequency = 0;
inline constexpr uint16_t kDefaultArchiveRetainVersions = 365;
inline constexpr uint8_t kDefaultArchiveCopyMode = 2;  // absolute
inline constexpr char kDefaultArchiveDestination[] = "ARCHIVEPOOL";
inline constexpr uint8_t kDefaultCopySerialization = 2;  // shared static
// The grace-period class covers objects whose class has gone: a number no
// management class of the catalogue takes (class numbers count up from 1).
inline constexpr uint32_t kGracePeriodClassNumber = 0x7FFFFFFF;
inline constexpr uint16_t kGraceBackupRetention = 30;
inline constexpr uint16_t kGraceArchiveRetention = 365;

// ---- serve ------------------------------------------------------------------
inline constexpr char kDefaultListenHost[] = "127.0.0.1";
inline constexpr uint16_t kDefaultListenPort = 1500;  // the client's TCPPORT default
// The session limit that vltserver announces and enforces when no
// --max-sessions is given.
inline constexpr uint32_t kDefaultMaxSessions = 25;
// Connections that have not completed their sign-on hold no session slot;
// at most this many wait at once without --max-pending, and each is cut
// after --signon-limit seconds (default below, longest a hour).
inline constexpr uint32_t kDefaultMaxPending = 64;
inline constexpr uint32_t kMaxPending = 4096;
inline constexpr uint32_t kDefaultSignOnLimitSeconds = 30;
inline constexpr uint32_t kMaxSignOnLimitSeconds = 3600;
// The longest --idle-limit, in seconds (a day).
inline constexpr uint32_t kMaxIdleLimitSeconds = 86400;
// The longest --delay, in milliseconds (a minute), so that a mistyped switch
// cannot stall a test run for hours.
inline constexpr uint32_t kMaxDelayMs = 60000;
// The capability bit the built-in map adds to the repository's: stream
// markers are stored in place and sent back (byte 5 becomes 0x90).
inline constexpr int kFuncBitStreamMarkers = 43;
// The longest function map that --funcmap takes, in bytes.
inline constexpr size_t kMaxFuncMapBytes = 32;

// ---- Object maintenance ----------------------------------------------------------
// ObjectSignal's signal types.
inline constexpr uint8_t kSignalEvent = 1;    // RETVER counts from the signal
inline constexpr uint8_t kSignalHold = 2;     // no ArchDel and no expiry until released
inline constexpr uint8_t kSignalRelease = 3;
// GroupHandler's actions.
inline constexpr uint16_t kGroupBegin = 1;
inline constexpr uint16_t kGroupOpen = 2;
inline constexpr uint16_t kGroupClose = 3;
inline constexpr uint16_t kGroupAdd = 4;
inline constexpr uint16_t kGroupAssignTo = 5;
inline constexpr uint16_t kGroupRemove = 6;
// What BackQryGroups asks for, by its groupType byte.
inline constexpr uint8_t kGroupQryLeaders = 251;     // the leaders of the file space
inline constexpr uint8_t kGroupQryMembers = 254;     // the named leader's members
inline constexpr uint8_t kGroupQryFileList = 22;     // the named leader's member files
inline constexpr uint8_t kGroupQryAllMembers = 255;  // every member of any group
inline constexpr uint8_t kGroupQryPeer = 2;  // the named leader's members, by object type
// A rename that merges onto versions already there keeps one active version:
// the one inserted last; the other is inactivated, dated at the commit.

// Archive copy groups: RETINIT says whether RETVER counts from the copy's
// insert (CREATION) or from its first EVENT signal (EVENT). Under EVENT a
// copy is also kept RETMIN days from its insert, and a copy that has had no
// event never expires. A held copy keeps its data and rows whatever the
// dates say.
inline constexpr uint8_t kRetainInitCreation = 0;
inline constexpr uint8_t kRetainInitEvent = 1;
inline constexpr uint16_t kDefaultArchiveRetainMin = 365;

// ---- No-query restore ------------------------------------------------------------
// Reasons of EndNoQueryRestore: 0 the stream is complete, 2 nothing matched
// (or the request names a node the session may not act for), 37 a restart
// that matches no restartable restore, 101 the stream was cancelled at a
// mount or by the client's drain (its restart record is kept).
inline constexpr uint8_t kNqrEndNoMatch = 2;
inline constexpr uint8_t kNqrEndCannotRestart = 37;
inline constexpr uint8_t kNqrEndCancelled = 101;
// Reasons of an object's EndObjData: 5 the object has no data, 40 its data
// is skipped (the client's confirm said so, or its key cannot travel).
inline constexpr uint8_t kNqrObjectNoData = 5;
inline constexpr uint8_t kNqrObjectDataSkipped = 40;
// The reason of an object's EndObjData, by either road, when its stored data
// cannot be read whole: the client reports the object's data unavailable
// and goes on with the next object.
inline constexpr uint8_t kEndDataUnavailable = 14;
// The restart point is the last object of the last transaction the client
// answered with EndTxnResp 1; a restart sends that object again, then every
// one after it. A client skips all before its restart item, so starting
// after the point would lose the rest when a connection drops between an
// EndTxnResp and the next object start.
// A transaction of the stream holds at most this many objects.
inline constexpr uint32_t kNqrTxnObjectLimit = 256;
// A restartable restore is forgotten this long after its stream started.
inline constexpr uint32_t kRestartRecordLifetimeMinutes = 1440;
// The state column of a restart record this server writes.
inline constexpr int kRestartStateOpen = 1;
// A request with includeTopDir 0 asks for files only, as the client sends it
// for a files-only restore; object type 5 asks for files and directories.
inline constexpr uint8_t kNqrIncludeNoDirectories = 0;
inline constexpr uint8_t kNqrFilesAndDirectories = 5;
// mountWait 1: the stream asks with MediaMount before the first object of a
// volume the session has not mounted; 2: it never asks, the volume is mounted.
inline constexpr uint8_t kNqrMountAsk = 1;
// MediaMountResp answers.
inline constexpr uint8_t kMountRespMount = 1;
inline constexpr uint8_t kMountRespCancel = 2;
inline constexpr uint8_t kMountRespSkip = 3;
inline constexpr uint8_t kMountRespMountAskNoMore = 4;
// ConfirmRespNum answers.
inline constexpr uint8_t kConfirmRespSend = 1;
inline constexpr uint8_t kConfirmRespDrain = 2;
inline constexpr uint8_t kConfirmRespSkip = 3;
// The longest --ask-volume and --nqr-paths.
inline constexpr uint32_t kMaxAskVolume = 1000000;
inline constexpr uint32_t kMaxNqrPaths = 64;

// ---- Administrative commands ------------------------------------------------
// The return codes of an administrative command's end record.
inline constexpr uint16_t kAdmRcOk = 0;
inline constexpr uint16_t kAdmRcConfirm = 1;       // the server asks before it acts
inline constexpr uint16_t kAdmRcInvalid = 3;       // unknown command or a bad operand
inline constexpr uint16_t kAdmRcNotAuthorised = 5;
inline constexpr uint16_t kAdmRcNoMatch = 11;
// The numbers of the server's messages ("QNE", four digits, a severity).
inline constexpr int kAdmMsgUnknownCommand = 2000;
inline constexpr int kAdmMsgInvalidOperand = 2004;
inline constexpr int kAdmMsgNotAuthorised = 2033;
inline constexpr int kAdmMsgNoMatch = 2034;
inline constexpr int kAdmMsgNodeRegistered = 2060;
inline constexpr int kAdmMsgNodeRemoved = 2061;
inline constexpr int kAdmMsgNodeExists = 2062;
inline constexpr int kAdmMsgNodeUnknown = 2063;
inline constexpr int kAdmMsgNoSessionKey = 2064;
inline constexpr int kAdmMsgAskRemove = 2065;
inline constexpr int kAdmMsgAskHalt = 2066;
inline constexpr int kAdmMsgCommitted = 2067;
inline constexpr int kAdmMsgRolledBack = 2068;
inline constexpr int kAdmMsgFailed = 2069;
// HALT's other name when --alias-halt does not give one, and its bound.
inline constexpr char kDefaultAliasHalt[] = "HALT";
inline constexpr size_t kMaxAliasHaltLength = 69;
// The largest --resp-chunk: a verb's payload of 16-bit length less its header.
inline constexpr uint32_t kMaxRespChunk = 65531;
// The longest administrative command text taken, in bytes.
inline constexpr size_t kMaxAdmCommandLength = 1500;
// How often a console session looks for new log lines, and how long HALT
// waits for the console sessions to send their end records.
inline constexpr int kConsolePollMs = 200;
inline constexpr int kHaltConsoleWaitSeconds = 10;

// ---- Remote operations --------------------------------------------------------
// The status of a simulated remote operation as the clients read it, and
// of a load of tables of contents.
inline constexpr uint8_t kRemoteStatusComplete = 2;
inline constexpr uint8_t kRemoteStatusCancelled = 3;
inline constexpr uint8_t kRemoteStatusFailed = 6;
inline constexpr uint8_t kTocStatusComplete = 2;

// ---- Exit codes of the program ----------------------------------------------
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;     // a wrong command line
inline constexpr int kExitFailed = 1;    // the command could not be carried out
inline constexpr int kExitNotBuilt = 3;  // serve is not part of this build yet

}  // namespace server
