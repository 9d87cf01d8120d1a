// The rows of the command table, the subcommand tables and the option lists.
// Option lists name ids of the shared keyword table (keyword_table.cpp).
#include "programs/vltc/cli/command_tables.h"

#include <cstring>

#include "common/core/cstring.h"
#include "common/core/keyword_match.h"

namespace {

// InTable gets only a pointer, so the closing 0 is the one thing that stops its scan. A list
// without it would be read past its end, and 0 can't serve as an option id. The order of ids
// inside a list is free, because InTable tests membership only.
const uint16_t optArchiveRapidkeep[] = {402, 404, 779, 780, 781, 782, 783, 784, 0};
const uint16_t optBackupGroup[] = {429, 588, 591, 592, 450, 589, 0};
const uint16_t optBackupImage[] = {
    450, 143, 149, 148, 753, 576, 577, 752, 578, 579, 583, 582, 593, 580, 589, 0
};
const uint16_t optBackupNas[] = {450, 495, 496, 451, 0};
// Holds the same seven ids as optShowVm and optTestVm. They are separate arrays, so an id added
// here does not reach the other two.
const uint16_t optBackupVm[] = {756, 757, 758, 759, 760, 764, 772, 0};
const uint16_t optBackupKelbaseudb[] = {720, 721, 722, 723, 0};
const uint16_t optBackupRapidkeep[] = {785, 779, 780, 781, 782, 783, 784, 0};
const uint16_t optBackupSnapshot[] = {
    141, 143, 149, 148, 406, 407, 429, 414, 580, 264, 450, 767, 459, 768, 584, 314, 430, 431, 769,
    356, 361, 428, 589, 425, 0
};
const uint16_t optBackupVss[] = {721, 717, 727, 728, 0};
const uint16_t optBackupEnumlist[] = {589, 0};
const uint16_t optCreateSnapshot[] = {578, 579, 0};
const uint16_t optDeleteArchive[] = {161, 404, 429, 416, 277, 420, 356, 372, 0};
const uint16_t optDeleteBackup[] = {
    161, 612, 429, 408, 411, 416, 277, 613, 420, 426, 427, 346, 347, 356, 372, 423, 424, 0
};
const uint16_t optDeleteFilespace[] = {346, 347, 405, 500, 496, 0};
const uint16_t optDeleteGroup[] = {413, 416, 420, 426, 427, 0};
const uint16_t optDeleteSnapshot[] = {769, 0};
// The same four ids stand in optPreviewArchive and in optPreview, the list on the PREVIEW command
// row itself. A change meant for PREVIEW as a whole has to be made in all three.
const uint16_t optPreviewBackup[] = {207, 200, 206, 152, 0};
const uint16_t optPreviewArchive[] = {207, 200, 206, 152, 0};
const uint16_t optQueryAdobjects[] = {773, 161, 405, 426, 427, 346, 347, 776, 372, 0};
const uint16_t optQueryArchive[] = {
    161, 404, 405, 406, 429, 407, 408, 409, 410, 277, 411, 778, 777, 346, 347, 356, 372, 423, 424, 0
};
const uint16_t optQueryBackup[] = {
    161, 405, 406, 429, 407, 408, 409, 410, 411, 277, 426, 427, 778, 777, 346, 347, 356, 372, 423,
    424, 413, 500, 496, 730, 0
};
// Equal to optQueryBackupsetcontents, though the two belong to different subcommand codes, 22 and
// 23.
const uint16_t optQueryBackupset[] = {730, 404, 454, 347, 346, 0};
const uint16_t optQueryBackupsetcontents[] = {730, 404, 454, 347, 346, 0};
// optShowKelbaseudb and optTestKelbasegroups repeat these ids. optRestoreKelbaseudb differs in one
// place: it takes 420 where this list takes 405.
const uint16_t optQueryKelbaseudb[] = {720, 719, 718, 721, 405, 426, 427, 346, 347, 413, 0};
const uint16_t optQueryKelbaseconfig[] = {720, 346, 347, 0};
// Equal to optQueryVolume. The FILESPACE and VOLUME rows of subQuery share code 5, so
// clcSubCommandRow finds this list for either word; optQueryVolume is reached through the index of
// the matched row, not through the code.
const uint16_t optQueryFilespace[] = {161, 405, 409, 346, 347, 500, 496, 372, 730, 0};
const uint16_t optQueryImage[] = {161, 409, 410, 413, 346, 347, 277, 426, 427, 372, 589, 730, 0};
const uint16_t optQueryInclexcl[] = {405, 0};
const uint16_t optQueryMgmtclass[] = {409, 405, 0};
const uint16_t optQueryNode[] = {346, 347, 551, 0};
const uint16_t optQueryOptions[] = {346, 347, 0};
const uint16_t optQuerySysteminfo[] = {152, 200, 720, 0};
const uint16_t optQueryTracestatus[] = {401, 418, 419, 442, 0};
// optRestoreVm holds the same ids, so QUERY VM and RESTORE VM accept the same options as long as
// both lists are changed together.
const uint16_t optQueryVm[] = {756, 760, 764, 413, 426, 427, 405, 420, 590, 346, 347, 0};
const uint16_t optQueryVolume[] = {161, 405, 409, 346, 347, 500, 496, 372, 730, 0};
// The seven ids used here recur in the QUERY lists for ASR, CERTSERVERDB, CLUSTERDB, COMPLUSDB,
// EVENTLOG, FRS, REGISTRY, RSM, SYSFILES, SYSTEMOBJECT, SYSVOL and WMI. Each has its own array, so
// that one subcommand can gain an option without the rest.
const uint16_t optQueryActivedirectory[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQueryAsr[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQueryCertserverdb[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQueryClusterdb[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQueryComplusdb[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQueryEventlog[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQueryFrs[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQueryGroup[] = {409, 410, 592, 413, 426, 427, 590, 346, 347, 0};
const uint16_t optQueryRegistry[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQueryRsm[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQuerySysfiles[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQuerySystemobject[] = {161, 413, 277, 426, 427, 372, 730, 0};
// Departs from its neighbours: it has their seven ids and also 590 and 405.
const uint16_t optQuerySystemstate[] = {161, 590, 413, 277, 426, 427, 372, 730, 405, 0};
const uint16_t optQuerySysvol[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQueryWmi[] = {161, 413, 277, 426, 427, 372, 730, 0};
const uint16_t optQuerySnapshot[] = {161, 405, 429, 413, 277, 426, 427, 346, 347, 356, 769, 372, 0};
const uint16_t optQueryVss[] = {727, 728, 721, 405, 420, 426, 427, 346, 347, 413, 0};
const uint16_t optReleaseSnapshot[] = {769, 0};
const uint16_t optRestoreAdobjects[] = {773, 161, 426, 427, 334, 776, 372, 0};
// optRestoreFile and optRestore hold exactly these ids, so RESTORE takes the same options with
// ASR, with FILE and on its own row. An id added to one of the three must be added to the others
// to keep that so.
const uint16_t optRestoreAsr[] = {
    161, 406, 761, 429, 407, 408, 409, 410, 411, 203, 412, 413, 415, 454, 253, 277, 420, 426, 427,
    421, 334, 335, 763, 430, 431, 356, 361, 372, 423, 424, 428, 425, 730, 0
};
const uint16_t optRestoreKelbaseudb[] = {720, 719, 718, 721, 420, 426, 427, 346, 347, 413, 0};
const uint16_t optRestoreFile[] = {
    161, 406, 761, 429, 407, 408, 409, 410, 411, 203, 412, 413, 415, 454, 253, 277, 420, 426, 427,
    421, 334, 335, 763, 430, 431, 356, 361, 372, 423, 424, 428, 425, 730, 0
};
const uint16_t optRestoreImage[] = {
    161, 403, 409, 410, 585, 413, 453, 416, 420, 426, 427, 372, 586, 589, 730, 0
};
const uint16_t optRestoreBackupset[] = {
    730, 406, 407, 412, 454, 421, 322, 334, 335, 763, 430, 356, 0
};
const uint16_t optRestoreNas[] = {161, 413, 277, 420, 426, 427, 450, 495, 496, 372, 0};
const uint16_t optRestoreVm[] = {756, 760, 764, 413, 426, 427, 405, 420, 590, 346, 347, 0};
const uint16_t optRestoreSystemstate[] = {161, 597, 277, 730, 426, 427, 372, 730, 0};
const uint16_t optRestoreSystemobject[] = {161, 597, 277, 730, 426, 427, 372, 730, 0};
// The QUERY list of the same subcommand plus 597 and 420. The RESTORE lists for CERTSERVERDB,
// CLUSTERDB, COMPLUSDB, EVENTLOG, FRS, RSM, SYSFILES, SYSVOL and WMI are equal to it.
const uint16_t optRestoreActivedirectory[] = {161, 597, 413, 277, 420, 426, 427, 372, 730, 0};
const uint16_t optRestoreCertserverdb[] = {161, 597, 413, 277, 420, 426, 427, 372, 730, 0};
const uint16_t optRestoreClusterdb[] = {161, 597, 413, 277, 420, 426, 427, 372, 730, 0};
const uint16_t optRestoreComplusdb[] = {161, 597, 413, 277, 420, 426, 427, 372, 730, 0};
const uint16_t optRestoreEventlog[] = {161, 597, 413, 277, 420, 426, 427, 372, 730, 0};
const uint16_t optRestoreFrs[] = {161, 597, 413, 277, 420, 426, 427, 372, 730, 0};
const uint16_t optRestoreGroup[] = {
    407, 408, 409, 410, 411, 203, 412, 413, 415, 420, 426, 427, 421, 334, 335, 430, 431, 356, 361,
    423, 424, 428, 425, 590, 730, 0
};
// Unlike the similar lists around it, this one has neither 597 nor 730 and adds 439, so it can't
// be replaced by one of them.
const uint16_t optRestoreRegistry[] = {161, 413, 277, 420, 426, 427, 372, 439, 0};
const uint16_t optRestoreRsm[] = {161, 597, 413, 277, 420, 426, 427, 372, 730, 0};
const uint16_t optRestoreSysfiles[] = {161, 597, 413, 277, 420, 426, 427, 372, 730, 0};
const uint16_t optRestoreSysvol[] = {161, 597, 413, 277, 420, 426, 427, 372, 730, 0};
const uint16_t optRestoreWmi[] = {161, 597, 413, 277, 420, 426, 427, 372, 730, 0};
const uint16_t optRestoreSnapshot[] = {
    161, 406, 429, 407, 413, 766, 277, 420, 426, 427, 334, 356, 769, 372, 0
};
// Contains all ids of optQueryVss, which optShowVss repeats, and adds 729 and 762.
const uint16_t optRestoreVss[] = {727, 728, 721, 405, 420, 426, 427, 346, 347, 413, 729, 762, 0};
const uint16_t optRestoreMachineasr[] = {516, 517, 454, 730, 515, 0};
const uint16_t optSetEvent[] = {161, 404, 551, 429, 416, 277, 420, 356, 372, 0};
const uint16_t optSetPassword[] = {551, 0};
const uint16_t optShowKelbaseudb[] = {720, 719, 718, 721, 405, 426, 427, 346, 347, 413, 0};
const uint16_t optShowVss[] = {727, 728, 721, 405, 420, 426, 427, 346, 347, 413, 0};
const uint16_t optShowVm[] = {756, 757, 758, 759, 760, 764, 772, 0};
const uint16_t optTestKelbasegroups[] = {720, 719, 718, 721, 405, 426, 427, 346, 347, 413, 0};
const uint16_t optTestVm[] = {756, 757, 758, 759, 760, 764, 772, 0};
const uint16_t optWithdrawKelbaseudb[] = {720, 426, 427, 413, 420, 0};
// Stands on the ARCHIVE row, while optArchiveRapidkeep stands on its subcommand row. InTable looks
// into one list at a time and does not join them: 402 and 404 are in both, but 779 is found only
// through the subcommand's list.
const uint16_t optArchive[] = {
    205, 402, 141, 143, 149, 148, 403, 404, 406, 429, 407, 270, 584, 314, 430, 431, 751, 593, 356,
    361, 428, 425, 492, 0
};
const uint16_t optExpire[] = {161, 429, 277, 420, 416, 372, 0};
const uint16_t optIncremental[] = {
    141, 143, 149, 148, 626, 167, 406, 429, 407, 414, 264, 459, 270, 584, 314, 430, 431, 625, 751,
    593, 776, 356, 361, 428, 589, 425, 0
};
const uint16_t optPreview[] = {207, 200, 206, 152, 0};
const uint16_t optRestore[] = {
    161, 406, 761, 429, 407, 408, 409, 410, 411, 203, 412, 413, 415, 454, 253, 277, 420, 426, 427,
    421, 334, 335, 763, 430, 431, 356, 361, 372, 423, 424, 428, 425, 730, 0
};
const uint16_t optRetrieve[] = {
    161, 404, 406, 429, 407, 203, 409, 410, 408, 411, 412, 253, 420, 421, 334, 335, 763, 430, 431,
    356, 372, 361, 423, 424, 428, 425, 0
};
const uint16_t optSchedule[] = {303, 0};
const uint16_t optSelective[] = {
    141, 143, 149, 148, 406, 429, 407, 270, 584, 314, 430, 431, 751, 593, 356, 361, 428, 425, 0
};
const uint16_t optList[] = {405, 0};

// Even a table of one row needs the closing row, because the loops that walk a table stop at a
// null keyword and know no row count. The mask 0x804 is a set of bits, here 0x800 and 0x4
// together.
const cmdtab subArchive[] = {
    {"RAPIDKEEP", 5, 64, optArchiveRapidkeep, 0x804, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

// The least lengths keep close keywords apart. "N" gives NAS (18), since NDS asks for two letters.
// "SYSTEM" gives nothing: SYSTEMOBJECT needs seven letters and SYSTEMSTATE eight. "S" would fit
// both SERVERSPECIFICINFO and SNAPSHOT, and the earlier row wins with 25, so SNAPSHOT takes at
// least "SN" here. Moving a row or lowering a length can change what an abbreviation means.
const cmdtab subBackup[] = {
    {"ASR", 3, 52, nullptr, 0x4, 0, nullptr},
    {"BINDERY", 1, 21, nullptr, 0x1, 0, nullptr},
    {"GROUP", 2, 53, optBackupGroup, -1, 0, nullptr},
    {"IMAGE", 1, 17, optBackupImage, -1, 0, nullptr},
    {"NDS", 2, 19, nullptr, 0x1, 0, nullptr},
    {"SERVERSPECIFICINFO", 1, 25, nullptr, 0, 0, nullptr},
    {"NAS", 1, 18, optBackupNas, -1, 0, nullptr},
    {"VM", 2, 61, optBackupVm, 0x4, 0, nullptr},
    {"KELBASEUDB", 7, 31, optBackupKelbaseudb, 0, 0, nullptr},
    {"RAPIDKEEP", 5, 64, optBackupRapidkeep, 0x4, 0, nullptr},
    {"SYSTEMSTATE", 8, 54, nullptr, 0x4, 0, nullptr},
    {"SYSTEMOBJECT", 7, 40, nullptr, 0x4, 0, nullptr},
    {"ACTIVEDIRECTORY", 7, 47, nullptr, 0, 0, nullptr},
    {"CERTSERVERDB", 5, 42, nullptr, 0x4, 0, nullptr},
    {"CLUSTERDB", 9, 45, nullptr, 0, 0, nullptr},
    {"COMPLUSDB", 4, 41, nullptr, 0x4, 0, nullptr},
    {"EVENTLOG", 1, 43, nullptr, 0x4, 0, nullptr},
    {"FRS", 2, 44, nullptr, 0, 0, nullptr},
    {"REGISTRY", 2, 48, nullptr, 0x4, 0, nullptr},
    {"RSM", 2, 49, nullptr, 0, 0, nullptr},
    {"SYSFILES", 4, 51, nullptr, 0x4, 0, nullptr},
    {"SYSVOL", 4, 46, nullptr, 0, 0, nullptr},
    {"WMI", 3, 50, nullptr, 0x4, 0, nullptr},
    {"SNAPSHOT", 1, 63, optBackupSnapshot, 0, 0, nullptr},
    {"VSS", 3, 60, optBackupVss, 0, 0, nullptr},
    {"ENUMLIST", 8, 62, optBackupEnumlist, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

// Subcommand codes are shared between tables: RESTORE is 9 here, in subQuery and in subRestart,
// and PROCESS is 29 here and in subMonitor. A subcommand code therefore says what is acted on, and
// the command code is needed to know what is done.
const cmdtab subCancel[] = {
    {"RESTORE", 1, 9, nullptr, -1, 0, nullptr},
    {"PROCESS", 1, 29, nullptr, -1, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

const cmdtab subCreate[] = {
    {"SNAPSHOT", 1, 63, optCreateSnapshot, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

// FILESPACE, FILESYSTEM, DRIVE and VOLUME are four words for code 5. clcSubCommandRow returns the
// first row with a code, so FILESPACE must stay ahead of the other three: it alone carries the
// option list and the mask -1. ACCESS and ARCHIVE each need two letters, so a bare "A" matches
// neither.
const cmdtab subDelete[] = {
    {"ACCESS", 2, 1, nullptr, -1, 0, nullptr},
    {"ARCHIVE", 2, 2, optDeleteArchive, -1, 0, nullptr},
    {"BACKUP", 2, 3, optDeleteBackup, -1, 0, nullptr},
    {"FILESPACE", 1, 5, optDeleteFilespace, -1, 0, nullptr},
    {"FILESYSTEM", 1, 5, nullptr, 0, 0, nullptr},
    {"DRIVE", 1, 5, nullptr, 0, 0, nullptr},
    {"GROUP", 2, 53, optDeleteGroup, -1, 0, nullptr},
    {"VOLUME", 1, 5, nullptr, 0, 0, nullptr},
    {"SNAPSHOT", 1, 63, optDeleteSnapshot, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

const cmdtab subMonitor[] = {
    {"PROCESS", 1, 29, nullptr, -1, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

// PREVIEW requires one of these two words, and since their first letters differ, one letter is
// enough for each.
const cmdtab subPreview[] = {
    {"BACKUP", 1, 3, optPreviewBackup, 0, 0, nullptr},
    {"ARCHIVE", 1, 2, optPreviewArchive, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

// Row order decides some short forms. "RE" is long enough for both RESTORE and REGISTRY, and
// RESTORE stands first, so the result is 9; "REG" is needed to get 48. BACKUPSET asks for all its
// nine letters and BACKUPSETCONTENTS for ten, which keeps the full word BACKUPSET from being
// ambiguous. "KELBASE" is enough for KELBASEUDB, while KELBASECONFIG needs "KELBASECONF".
const cmdtab subQuery[] = {
    {"ACCESS", 2, 1, nullptr, -1, 0, nullptr},
    {"ADOBJECTS", 5, 39, optQueryAdobjects, 0x4, 0, nullptr},
    {"ARCHIVE", 2, 2, optQueryArchive, -1, 0, nullptr},
    {"BACKUP", 1, 3, optQueryBackup, -1, 0, nullptr},
    {"BACKUPSET", 9, 22, optQueryBackupset, -1, 0, nullptr},
    {"BACKUPSETCONTENTS", 10, 23, optQueryBackupsetcontents, 0, 0, nullptr},
    {"KELBASEUDB", 7, 31, optQueryKelbaseudb, 0, 0, nullptr},
    {"KELBASECONFIG", 11, 38, optQueryKelbaseconfig, 0, 0, nullptr},
    {"DISKINFO", 8, 30, nullptr, 0, 0, nullptr},
    {"FILESPACE", 1, 5, optQueryFilespace, -1, 0, nullptr},
    {"IMAGE", 2, 17, optQueryImage, -1, 0, nullptr},
    {"INCLEXCL", 4, 15, optQueryInclexcl, -1, 0, nullptr},
    {"MGMTCLASS", 1, 6, optQueryMgmtclass, -1, 0, nullptr},
    {"NODE", 1, 20, optQueryNode, -1, 0, nullptr},
    {"OPTIONS", 1, 7, optQueryOptions, -1, 0, nullptr},
    {"RESTORE", 1, 9, nullptr, -1, 0, nullptr},
    {"SCHEDULE", 2, 10, nullptr, -1, 0, nullptr},
    {"SESSION", 2, 12, nullptr, -1, 0, nullptr},
    {"SYSTEMINFO", 7, 33, optQuerySysteminfo, -1, 0, nullptr},
    {"TRACESTATUS", 1, 11, optQueryTracestatus, 0, 0, nullptr},
    {"TSA", 3, 16, nullptr, 0x1, 0, nullptr},
    {"VM", 2, 61, optQueryVm, 0x4, 0, nullptr},
    {"VOLUME", 1, 5, optQueryVolume, 0, 0, nullptr},
    {"ACTIVEDIRECTORY", 7, 47, optQueryActivedirectory, 0, 0, nullptr},
    {"ASR", 3, 52, optQueryAsr, 0x4, 0, nullptr},
    {"CERTSERVERDB", 5, 42, optQueryCertserverdb, 0, 0, nullptr},
    {"CLUSTERDB", 9, 45, optQueryClusterdb, 0, 0, nullptr},
    {"COMPLUSDB", 4, 41, optQueryComplusdb, 0x4, 0, nullptr},
    {"EVENTLOG", 1, 43, optQueryEventlog, 0, 0, nullptr},
    {"FRS", 2, 44, optQueryFrs, 0, 0, nullptr},
    {"GROUP", 2, 53, optQueryGroup, -1, 0, nullptr},
    {"REGISTRY", 2, 48, optQueryRegistry, 0x4, 0, nullptr},
    {"RSM", 2, 49, optQueryRsm, 0, 0, nullptr},
    {"SYSFILES", 4, 51, optQuerySysfiles, 0x4, 0, nullptr},
    {"SYSTEMOBJECT", 7, 40, optQuerySystemobject, 0x4, 0, nullptr},
    {"SYSTEMSTATE", 8, 54, optQuerySystemstate, 0x4, 0, nullptr},
    {"SYSVOL", 4, 46, optQuerySysvol, 0, 0, nullptr},
    {"WMI", 3, 50, optQueryWmi, 0x4, 0, nullptr},
    {"SNAPSHOT", 1, 63, optQuerySnapshot, 0, 0, nullptr},
    {"VSS", 3, 60, optQueryVss, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

const cmdtab subRelease[] = {
    {"SNAPSHOT", 1, 63, optReleaseSnapshot, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

const cmdtab subRestart[] = {
    {"RESTORE", 1, 9, nullptr, -1, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

// The same abbreviation can differ from the QUERY table: this one has no RESTORE row, so "RE"
// gives REGISTRY (48) here and RESTORE (9) there. FILE has to be typed in full.
const cmdtab subRestore[] = {
    {"ADOBJECTS", 5, 39, optRestoreAdobjects, 0x4, 0, nullptr},
    {"ASR", 3, 52, optRestoreAsr, 0x4, 0, nullptr},
    {"KELBASEUDB", 7, 31, optRestoreKelbaseudb, 0, 0, nullptr},
    {"FILE", 4, 27, optRestoreFile, 0, 0, nullptr},
    {"IMAGE", 1, 17, optRestoreImage, -1, 0, nullptr},
    {"BACKUPSET", 9, 22, optRestoreBackupset, -1, 0, nullptr},
    {"NAS", 1, 18, optRestoreNas, -1, 0, nullptr},
    {"VM", 2, 61, optRestoreVm, 0x4, 0, nullptr},
    {"SYSTEMSTATE", 8, 54, optRestoreSystemstate, 0x4, 0, nullptr},
    {"SYSTEMOBJECT", 7, 40, optRestoreSystemobject, 0x4, 0, nullptr},
    {"ACTIVEDIRECTORY", 7, 47, optRestoreActivedirectory, 0, 0, nullptr},
    {"CERTSERVERDB", 5, 42, optRestoreCertserverdb, 0, 0, nullptr},
    {"CLUSTERDB", 9, 45, optRestoreClusterdb, 0, 0, nullptr},
    {"COMPLUSDB", 4, 41, optRestoreComplusdb, 0x4, 0, nullptr},
    {"EVENTLOG", 1, 43, optRestoreEventlog, 0x4, 0, nullptr},
    {"FRS", 2, 44, optRestoreFrs, 0, 0, nullptr},
    {"GROUP", 2, 53, optRestoreGroup, -1, 0, nullptr},
    {"REGISTRY", 2, 48, optRestoreRegistry, 0x4, 0, nullptr},
    {"RSM", 2, 49, optRestoreRsm, 0, 0, nullptr},
    {"SYSFILES", 4, 51, optRestoreSysfiles, 0x4, 0, nullptr},
    {"SYSVOL", 4, 46, optRestoreSysvol, 0, 0, nullptr},
    {"WMI", 3, 50, optRestoreWmi, 0x4, 0, nullptr},
    {"SNAPSHOT", 1, 63, optRestoreSnapshot, 0, 0, nullptr},
    {"VSS", 3, 60, optRestoreVss, 0, 0, nullptr},
    {"MACHINEASR", 3, 55, optRestoreMachineasr, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

// ACCESS is accepted from one letter here but needs two in subDelete and subQuery, where ARCHIVE
// competes for "A".
const cmdtab subSet[] = {
    {"ACCESS", 1, 1, nullptr, -1, 0, nullptr},
    {"EVENT", 1, 4, optSetEvent, -1, 0, nullptr},
    {"PASSWORD", 1, 8, optSetPassword, -1, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

// Each row has the mask 0, so none appears in the listings, yet all can be typed. DEVELOPERS,
// OPTTABLE and CLUSTER need the whole word; "OPT" still gives OPTIONS (7). CLUSTER has code 45,
// the one the other tables give to CLUSTERDB.
const cmdtab subShow[] = {
    {"BACKUPSETVERBS", 1, 24, nullptr, 0, 0, nullptr},
    {"CACHE", 5, 28, nullptr, 0, 0, nullptr},
    {"CLUSTER", 7, 45, nullptr, 0, 0, nullptr},
    {"KELBASEINSTANCE", 11, 37, nullptr, 0, 0, nullptr},
    {"KELBASEUDB", 7, 31, optShowKelbaseudb, 0, 0, nullptr},
    {"DEVELOPERS", 10, 13, nullptr, 0, 0, nullptr},
    {"DOMAIN", 3, 32, nullptr, 0, 0, nullptr},
    {"OPTIONS", 1, 7, nullptr, 0, 0, nullptr},
    {"OPTTABLE", 8, 58, nullptr, 0, 0, nullptr},
    {"TSAPASSWORD", 8, 59, nullptr, 0, 0, nullptr},
    {"PLUGINS", 6, 26, nullptr, 0, 0, nullptr},
    {"PROXY", 5, 34, nullptr, 0, 0, nullptr},
    {"SESSION", 2, 12, nullptr, 0, 0, nullptr},
    {"SYSTEMOBJECT", 7, 40, nullptr, 0, 0, nullptr},
    {"SYSTEMSTATE", 8, 54, nullptr, 0, 0, nullptr},
    {"TRACEFLAGS", 6, 56, nullptr, 0, 0, nullptr},
    {"VERSION", 4, 14, nullptr, 0, 0, nullptr},
    {"VSS", 3, 60, optShowVss, 0, 0, nullptr},
    {"VM", 2, 61, optShowVm, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

// The least length equals the length of the keyword in each row, so no abbreviation is accepted:
// KELBASEGROUPS needs all 13 letters.
const cmdtab subTest[] = {
    {"C2C", 3, 35, nullptr, 0, 0, nullptr},
    {"KELBASEGROUPS", 13, 36, optTestKelbasegroups, 0, 0, nullptr},
    {"VSS", 3, 60, nullptr, 0, 0, nullptr},
    {"VM", 2, 61, optTestVm, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

const cmdtab subWithdraw[] = {
    {"KELBASEUDB", 7, 31, optWithdrawKelbaseudb, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

}  // namespace

// The extern declaration in the header gives this const array external linkage; without that
// include it would be private to this file. Command codes and subcommand codes are separate number
// spaces: 2 is HELP here and ARCHIVE in the subcommand tables. Short forms depend on the lengths:
// "Q" and "QU" give QUERY and "QUI" gives QUIT, "RES" and "REST" give RESTORE and "RESTA" gives
// RESTART, "SE" gives SELECTIVE and "SET" gives SET.
const cmdtab cmdTable[] = {
    {"?", 1, 2, nullptr, 0, 0, nullptr},
    {"ARCHIVE", 1, 1, optArchive, -1, 1, subArchive},
    {"BACKUP", 1, 37, nullptr, -1, 1, subBackup},
    {"CANCEL", 1, 32, nullptr, -1, 2, subCancel},
    {"CREATE", 2, 46, nullptr, 0, 2, subCreate},
    {"DELETE", 1, 10, nullptr, -1, 2, subDelete},
    {"EXPIRE", 3, 38, optExpire, -1, 0, nullptr},
    {"HELP", 1, 2, nullptr, -1, 0, nullptr},
    {"INCREMENTAL", 1, 3, optIncremental, -1, 0, nullptr},
    {"LOOP", 4, 9, nullptr, -1, 0, nullptr},
    {"MACRO", 2, 24, nullptr, -1, 0, nullptr},
    {"MONITOR", 3, 40, nullptr, -1, 2, subMonitor},
    {"PREVIEW", 3, 50, optPreview, -1, 2, subPreview},
    {"QUERY", 1, 7, nullptr, -1, 2, subQuery},
    {"QUIT", 3, 99, nullptr, 0, 0, nullptr},
    {"RELEASE", 3, 47, nullptr, 0, 2, subRelease},
    {"RESTART", 5, 33, nullptr, -1, 2, subRestart},
    {"RESTORE", 3, 4, optRestore, -1, 1, subRestore},
    {"RETRIEVE", 3, 5, optRetrieve, -1, 1, nullptr},
    {"SCHEDULE", 3, 12, optSchedule, -1, 0, nullptr},
    {"SELECTIVE", 1, 6, optSelective, -1, 0, nullptr},
    {"SET", 3, 11, nullptr, -1, 2, subSet},
    {"SHOW", 4, 36, nullptr, 0, 2, subShow},
    {"LIST", 4, 42, optList, 0, 0, nullptr},
    {"TEST", 4, 44, nullptr, 0, 2, subTest},
    {"WITHDRAW", 5, 45, nullptr, 0, 2, subWithdraw},
    {nullptr, 0, 0, nullptr, 0, 0, nullptr},
};

// Built like the lists of the rows, so InTable can search it too. The header declares it without a
// size, which leaves the closing 0 as its only mark of length.
const uint16_t commonOpts[] = {417, 322, 370, 371, 400, 375, 391, 0};

// All five ids are also in initialOpts.
const uint16_t schedOpts[] = {700, 306, 307, 308, 309, 0};

// A list of its own, not a union of the others: of commonOpts it has 322, 370, 375 and 391 but not
// 371, 400 or 417. An option added to another list is not found here until it is added here as
// well.
const uint16_t initialOpts[] = {
    700, 516, 513, 208, 209, 131, 441, 143, 144, 148, 149, 515, 161, 761, 181, 197, 755, 525, 183,
    614, 184, 186, 201, 517, 225, 526, 528, 527, 242, 244, 253, 256, 264, 472, 271, 282, 277, 600,
    278, 279, 280, 292, 302, 306, 307, 308, 309, 310, 321, 322, 334, 313, 336, 337, 342, 615, 343,
    344, 346, 347, 348, 351, 314, 579, 578, 776, 356, 361, 362, 363, 364, 369, 370, 372, 375, 374,
    376, 380, 731, 377, 512, 381, 383, 391, 395, 756, 757, 758, 759, 760, 764, 772, 0
};


namespace {

// The size of the buffer, its closing NUL included, so at most 63 characters are taken. The
// longest keyword, SERVERSPECIFICINFO, has 18; the limit has to stay above the longest one.
constexpr size_t kWordLimit = 64;  // longer than every keyword

// The typed word upper-cased (7-bit) into word; false when it cannot be a
// keyword at all.
bool upperWord(const char* typed, char* word) {
  // Must come before the copy, which checks no length: 63 characters and the NUL just fill the 64
  // bytes, and 64 characters are refused. An empty word is refused here so that it can't count as
  // the start of a keyword.
  if (typed == nullptr || *typed == '\0' || strlen(typed) >= kWordLimit) return false;
  strcpy(word, typed);
  // The keywords are in upper case, so "que" has to become "QUE" before it is compared. The change
  // is made in the copy; the caller's text stays as typed.
  StrUpper7Bit(word);
  return true;
}

}  // namespace

// Serves the command table as well as the subcommand tables, since both have rows of the same
// type; ParseCommand calls it with cmdTable.
int ParseSubCommand(const char* typed, const cmdtab* table, int* index) {
  // Set before anything can fail, so that each return of 0 leaves -1 behind. A caller who doesn't
  // want the row passes a null index.
  if (index != nullptr) *index = -1;
  char word[kWordLimit];
  // A null table is normal for a command without subcommands and simply matches nothing. The table
  // is tested first, so the word is not even copied then.
  if (table == nullptr || !upperWord(typed, word)) return 0;
  // Stops at the closing row by its null keyword, which must not reach Abbrev.
  for (int i = 0; table[i].keyword != nullptr; ++i) {
    // The first row that fits ends the search, even if a later keyword fits as well or better.
    // This is why row order and least lengths have to be changed together.
    if (Abbrev(word, table[i].keyword, table[i].minAbbrev)) {
      // The index tells apart rows with the same code, such as FILESPACE and DRIVE under DELETE,
      // which the returned code can't.
      if (index != nullptr) *index = i;
      return table[i].code;
    }
  }
  // 0 can mean "no match" because no keyword row has the code 0; a new row must keep to that.
  return 0;
}

// Tests for the escape character first, then leaves the search to ParseSubCommand and corrects its
// result in one case.
int ParseCommand(const char* typed, int* index, int commandRunning) {
  if (index != nullptr) *index = -1;
  // Comes before the table search because the escape command has no row: only the first character
  // counts, the rest of the word is ignored, and *index stays -1 although the code is not 0.
  if (typed != nullptr && typed[0] == kEscapeChar) return kCmdEscape;
  // Also fills *index, with the position of the matched row in cmdTable.
  int code = ParseSubCommand(typed, cmdTable, index);
  // A scheduled command may not start the scheduler again.
  if (code == kCmdSchedule && commandRunning) {
    // The search has already stored the row of SCHEDULE, index 19, so it is taken back; otherwise
    // the caller would get "no command" together with a valid index.
    if (index != nullptr) *index = -1;
    return kCmdNone;
  }
  return code;
}

// Takes an int, while the list holds 16-bit values; an id that is negative or above 65535 matches
// nothing.
int InTable(const uint16_t* list, int id) {
  if (list == nullptr) return 0;
  // The test for the end comes before the comparison, so asking for id 0 gives 0 and does not
  // match the end mark.
  for (const uint16_t* p = list; *p != 0; ++p)
    if (*p == id) return 1;
  return 0;
}

// Turns a code back into a row and returns the first one that has it. HELP and "?" share code 2,
// so kCmdHelp yields the "?" row, which stands first.
const cmdtab* clcCommandRow(int code) {
  // The closing row is left out of the search, so kCmdNone (0) yields null and not that row.
  for (const cmdtab* row = cmdTable; row->keyword != nullptr; ++row)
    if (row->code == code) return row;
  // Also the result for kCmdEscape, which ParseCommand can return though no row has it; callers
  // have to expect null.
  return nullptr;
}

// The codes are looked up within one command's table, because the same code can carry other
// options under another command: 3 has optQueryBackup under QUERY and optDeleteBackup under
// DELETE.
const cmdtab* clcSubCommandRow(const cmdtab* command, int code) {
  // Lets the result of clcCommandRow be passed on unchecked, and covers commands without a
  // subcommand table, such as RETRIEVE.
  if (command == nullptr || command->subTable == nullptr) return nullptr;
  for (const cmdtab* row = command->subTable; row->keyword != nullptr; ++row)
    if (row->code == code) return row;
  // kSubNoSubcommand (65) ends here too, as no row has that code.
  return nullptr;
}
