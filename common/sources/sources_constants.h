// Constants of the special backup sources that the system leaves to the
// implementer, chosen once. Each front keeps its block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/options/ie_option_values.h"

// ---- The image front -------------------------------------------------------------
namespace sources {

// The option string of a plug-in open request is at most 1026 characters,
// one program argument taken into it at most 1279: a longer command line
// makes imgOpen answer 109 (message 5250) without calling the plug-in.
inline constexpr size_t kImgOptionRoom = 1027;
inline constexpr size_t kImgArgumentRoom = 1280;

// Bytes per read of a volume and per write of a restore; the test switches
// may ask for up to kImgIoSizeMax (their value in kilobytes).
inline constexpr int32_t kImgIoSizeDefault = 262144;
inline constexpr uint64_t kImgIoSizeMax = 1048576;
// The image gap size without IMAGEGAPSIZE, kilobytes.
inline constexpr int32_t kImgGapSizeDefault = 32;
// The client level the init record announces.
inline constexpr uint16_t kImgClientVersion = 6;
inline constexpr uint16_t kImgClientRelease = 1;
inline constexpr uint16_t kImgClientLevel = 5;
// The transaction block's state bit that leaves the volume for another
// consumer (no mount point was available).
inline constexpr uint32_t kImgRetryElsewhere = 8;
// Option ids of the keyword table the include merge asks the source of.
inline constexpr int kImgOptPreSnapshotCmd = 578;
inline constexpr int kImgOptPostSnapshotCmd = 579;
inline constexpr int kImgOptSnapshotFsIdleWait = 582;
inline constexpr int kImgOptSnapshotProviderImage = 752;
// The source bit (SNAPSHOTPROVIDERIMAGE) and value (every other option) of
// an option set from the user interface.
inline constexpr uint8_t kImgSourceUserInterface = 8;
// SNAPSHOTPROVIDERIMAGE values, the statements' own (GetInclImageOptions
// passes them through).
inline constexpr int32_t kImgProviderNone = kIESnapNone;
inline constexpr int32_t kImgProviderQuasnap = kIESnapQuasnap;
inline constexpr int32_t kImgProviderVss = kIESnapVss;
inline constexpr int32_t kImgProviderLinuxLvm = kIESnapLinuxLvm;
inline constexpr int32_t kImgProviderZfx2 = kIESnapZfx2;

}  // namespace sources

// ---- The snapshot-provider object ------------------------------------------------
// The snapshot-provider object and its monitoring threads.
namespace sources {

// How long terminating a snapshot waits for its monitoring thread to leave
// the plug-in's status call, and the pause between two looks (tests shorten
// both through snapSetWaitsForTests in pi_snapshot.h).
inline constexpr unsigned kSnapTerminateBoundSeconds = 20;
inline constexpr int kSnapWaitMs = 1000;
// A busy plug-in call is tried again after this many seconds, at most this
// many times (the test switches TEST_SETVSSDELAY and TEST_SETVSSMAXRETRY
// override them).
inline constexpr uint32_t kSnapRetryDelaySeconds = 30;
inline constexpr uint8_t kSnapMaxRetries = 3;
// The raw plug-in result that means "busy, ask again".
inline constexpr int kSnapRawBusy = 29;
// What the object takes as the answer of an entry point the plug-in does not
// export: a raw code the result map does not list, so a failed snapshot.
inline constexpr int kSnapRawMissingEntry = -2;
// The status sub-codes of the object's reports (status code 83).
inline constexpr int32_t kSnapStatusWait = 33;
inline constexpr int32_t kSnapStatusText = 11;
// The status code of a failed object and of a status change.
inline constexpr int kSnapCbFailed = 66;
inline constexpr int kSnapCbStatus = 83;
// The messages of the life cycle.
inline constexpr int kSnapMsgPreCmdFailed = 1373;
inline constexpr int kSnapMsgPostCmdFailed = 1374;
inline constexpr int kSnapMsgUnexpected = 5250;
inline constexpr int kSnapMsgTaken = 17160;
// The client codes of a failed pre- and post-snapshot command.
inline constexpr int kSnapRcPreCmd = 651;
inline constexpr int kSnapRcPostCmd = 652;
// The result of a volume list naming one volume with two partners.
inline constexpr int kSnapRcVolumeConflict = 6054;

}  // namespace sources

// The system-object list of a restore.
namespace sources {

// The system-object type of a shadow-copy entry, and the function code its
// restore request is initialised with.
inline constexpr uint32_t kSysObjTypeVss = 67108864;
inline constexpr int kSysObjVssFunc = 17;
// The reboot message that post-processing asks for.
inline constexpr int32_t kSysObjRebootMsg = 956;
// The component flag that makes an entry the one whose reboot message counts.
inline constexpr uint32_t kSysObjCompRebootBit = 8;
// The object types of a group leader (id 0) and a group member.
inline constexpr uint8_t kSysObjTypeLeader = 11;
inline constexpr uint8_t kSysObjTypeMember = 12;
// The date stamp of a shadow-copy entry: fourteen digits and the NUL.
inline constexpr int kSysObjDateStampSize = 16;

}  // namespace sources

// ---- Staging directories, virtual machines and repository volumes ---------------
namespace sources {

// The staging root's buffer, the limit of a staging path (root, process
// part, sub-directory and the room kept for a file name) and that room.
inline constexpr size_t kStagingPathRoom = 1279;
inline constexpr size_t kStagingPathLimit = 1280;
inline constexpr size_t kStagingNameRoom = 255;
// The answer for a staging root that is a link, no directory, another
// user's, or writable by the group or others.
inline constexpr int kStagingUnsafe = 106;

// VMBACKDIR when the option is empty.
inline constexpr char kVmDefaultBackDir[] = "/mnt/kvdvmbackup";
// The virtual-machine mounting tool, run with an argument vector.
inline constexpr char kVmMounterProgram[] = "/usr/sbin/vcbMounter";
// What stands for the password wherever a command line is shown or traced.
inline constexpr char kVmHiddenPassword[] = "****";
// The password type of the stored VirtualCenter credentials.
inline constexpr uint8_t kVmPasswordType = 4;
// Catalog lines are read this many bytes at a time.
inline constexpr int kVmCatalogLine = 1537;

// The most names RKPOLICYNAME, RKCLIENTNAME and RKVOLUMENAME may give.
inline constexpr int kRkMaxNames = 10;
// The repository's actions: a policy's clients, a client's volumes.
inline constexpr int kRkActionClients = 13;
inline constexpr int kRkActionVolumes = 14;
// The repository's codes: a domain is required; the volume is mounted already.
inline constexpr int kRkRcNeedDomain = 6302;
inline constexpr int kRkRcAlreadyMounted = 6301;

}  // namespace sources

// ---- The NAS front and the mail-database front ------------------------------------
namespace sources {

// The client level the NAS and mail-database init records announce.
inline constexpr uint16_t kNasClientVersion = 6;
inline constexpr uint16_t kNasClientRelease = 1;
inline constexpr uint16_t kNasClientLevel = 5;
// The option string of a NAS open or admin sign-on request holds 1025
// characters with its terminator: a longer command line makes the call
// answer 109 (message 5250) without calling the plug-in.
inline constexpr size_t kNasOptionRoom = 1025;
// The buffer size a NAS restore request announces.
inline constexpr uint32_t kNasRestoreBufferSize = 262144;
// The elapsed time of a progress record of a reporting plug-in: three
// seconds between two reports, in the microseconds the record counts.
inline constexpr double kNasProgressElapsed = 3.0e6;

}  // namespace sources
