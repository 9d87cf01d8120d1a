// Option ids (those of the keyword table) that the readers, the copies and
// the resets of the options object name in code.
#pragma once

namespace options {

// The numbers ascend without repeats but with gaps, so a position in the list says nothing about
// an id. Code compares them with what optGetOptionId() returns for a keyword; a number changed
// here alone would make such a test pick a different option.
inline constexpr int kOptIdCheckThresholds = 142;
inline constexpr int kOptIdCommMethod = 144;
inline constexpr int kOptIdCompression = 149;
inline constexpr int kOptIdDefaultServer = 162;
// The ids of one log do not form a range: name and retention are 183 and 184, while the size limit
// stands apart at 614.
inline constexpr int kOptIdErrorLogName = 183;
inline constexpr int kOptIdErrorLogRetention = 184;
inline constexpr int kOptIdErrorProg = 185;
inline constexpr int kOptIdAuditLogName = 209;
inline constexpr int kOptIdKernelMessages = 231;
inline constexpr int kOptIdLanguage = 242;
inline constexpr int kOptIdDiskBuffSize = 245;
inline constexpr int kOptIdMaxRecallDaemons = 257;
inline constexpr int kOptIdMaxReconcileProc = 258;
inline constexpr int kOptIdMaxThresholdProc = 259;
inline constexpr int kOptIdMigFileExpiration = 260;
inline constexpr int kOptIdMigrateServer = 261;
inline constexpr int kOptIdMinRecallDaemons = 262;
inline constexpr int kOptIdNodeName = 276;
inline constexpr int kOptIdNwUser = 279;
inline constexpr int kOptIdOptFile = 292;
inline constexpr int kOptIdPassword = 302;
inline constexpr int kOptIdPasswordAccess = 303;
inline constexpr int kOptIdReconcileInterval = 331;
inline constexpr int kOptIdSchedLogName = 342;
inline constexpr int kOptIdSchedLogRetention = 343;
// optGetNextErrorString() finds the start and end of a stanza by this id. It tests for it before
// asking whether an option is global, so a SERVERNAME line ends the global part instead of being
// reported there.
inline constexpr int kOptIdServerName = 348;
inline constexpr int kOptIdShmPort = 349;
inline constexpr int kOptIdTcpPort = 367;
inline constexpr int kOptIdTcpServerAddress = 368;
inline constexpr int kOptIdTcpAdminPort = 373;
inline constexpr int kOptIdTraceFile = 374;
inline constexpr int kOptIdTraceMax = 376;
inline constexpr int kOptIdTraceSegSize = 380;
inline constexpr int kOptIdMinMigFileSize = 432;
inline constexpr int kOptIdOverlapRecall = 433;
inline constexpr int kOptIdClusterNode = 441;
inline constexpr int kOptIdEncryptionType = 467;
inline constexpr int kOptIdCheckForOrphans = 485;
inline constexpr int kOptIdMaxMigrators = 486;
inline constexpr int kOptIdCandidatesInterval = 487;
inline constexpr int kOptIdMaxCandProcs = 488;
// The LAN-free ids have no fixed distance to their ordinary counterparts (526 against 144, 527
// against 367), so one cannot be computed from the other.
inline constexpr int kOptIdEnableLanFree = 525;
inline constexpr int kOptIdLanFreeCommMethod = 526;
inline constexpr int kOptIdLanFreeTcpPort = 527;
inline constexpr int kOptIdLanFreeShmPort = 528;
inline constexpr int kOptIdLanFreeTcpServerAddress = 529;
inline constexpr int kOptIdSnapshotCacheSize = 576;
inline constexpr int kOptIdSnapshotCacheLocation = 577;
inline constexpr int kOptIdImageGapSize = 580;
inline constexpr int kOptIdSnapshotFsIdleRetries = 583;
inline constexpr int kOptIdErrorLogMax = 614;
inline constexpr int kOptIdSchedLogMax = 615;
inline constexpr int kOptIdIcatPassword = 732;
inline constexpr int kOptIdSsl = 745;
// The largest id here. The system file check refuses ids that are not below highestId, so that
// bound must be at least 760 for this one to get past it.
inline constexpr int kOptIdVmcPw = 759;

}  // namespace options
