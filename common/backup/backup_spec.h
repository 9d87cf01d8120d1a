// One backup request (backupSpec), copied by value from the front end into
// the backup controller's queue and from there into the driver that runs it.
//
// Our own 64-bit record: fields in the system's order, flags as 32-bit words
// holding 0 or 1 unless said otherwise. The controller copies the record with
// memcpy, so it stays trivially copyable.
// Fields that only the later drivers read join it with them.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/backup/backup_constants.h"
#include "common/core/dates.h"

class DccBackupController;
class SnapdiffDB;
class baCache;
class fsStatsObject;
class groupTable_t;
struct Attrib;
struct LinkedList_t;
struct corrCTable_t;
struct corrSTable_t;
struct fileNameLimits;
struct fileSpec_t;

// The backup kind of a request (the backType field).
typedef uint32_t dsBackType_t;

struct backupSpec {
  // Every field zero but ordered; baInitDefaultSpec gives the defaults.
  backupSpec(fileSpec_t* spec = nullptr) : fileSpecP(spec) {}

  fileSpec_t* fileSpecP = nullptr;  // what to back up; drivers borrow it and put it back
  dsBackType_t backType = 0;
  uint32_t objectType = 0;      // 1, 2, 4, 0x100000 file system; 8, 16, 0x400; system objects
  uint32_t isFullyWildcarded = 0;  // the name is the match-all wildcard
  uint32_t isWildcarded = 0;    // the name holds wildcards
  uint32_t isSubdirsIncluded = 0;
  uint32_t bProcRoot = 0;       // back up the file-space root first
  uint32_t dirsOnly = 0;
  uint32_t filesOnly = 0;
  uint32_t bJnlRenDir = 0;      // queued by journal-based backup for a renamed directory
  uint32_t bUseJournal = 0;      // the journal may be used; cleared when it is unusable
  uint32_t bFsIntegral = 0;     // the server reports the file space as integral
  uint32_t fsIntegrityRc = 0;   // the server's integrity result, 0 integral
  uint32_t jnlState = 0;        // 0 valid, 1 invalid-active, 2 inactive
  uint32_t bLastJnlSpec = 0;    // the last request of a journal
  uint32_t bSparseTree = 0;     // the producer's sparse-tree mode while objects are sent
  uint32_t bProdFinished = 0;   // handed to tlSetProdFinished when the request ends
  uint32_t isEntireFilespace = 0;
  uint32_t bSkipBase = 0;       // do not back up the start directory itself
  uint8_t queryMethod = 0;      // 1 all files in one query, 2 one query per directory
  corrSTable_t* corrSTableP = nullptr;
  corrCTable_t* corrCTableP = nullptr;
  groupTable_t* groupTableP = nullptr;
  uint32_t prodInitValue = 0;   // for tlInit
  uint32_t bAltFsSpec = 0;      // a second specification (a virtual file space)
  fileSpec_t* altFileSpecP = nullptr;  // owned when set by baInitSysObjSpec
  Attrib* altAttribP = nullptr;  // owned when set by baInitSysObjSpec
  // The two group-leader fields tlInitGroup takes with the three above;
  // passed through unchanged, their meaning is the producer's.
  int32_t groupLeaderFlag = 0;
  char groupLeaderCode[4] = {};  // four bytes, not terminated when all are used
  nfDate lastBackupDate = {};   // completion of the file space's last backup
  uint8_t optionBlock[backup::kOptionBlockSize] = {};  // carried unchanged to the producer
  uint8_t compression = 0;
  uint32_t compressAlways = 0;
  uint8_t bTxnFilesOnly = 0;
  // The backup controller: set on the queued copy, used for its counters.
  DccBackupController* controllerP = nullptr;
  uint32_t groupFsId = 0;       // a group's virtual file space: no statistics
  uint32_t resetArchiveAttribute = 0;
  uint8_t bLocalNasOnly = 0;    // only a local NAS snapshot; the drivers do nothing
  uint32_t bRemote = 0;         // started by the server
  uint32_t bUpdateIncrDate = 0;  // an incremental of the whole file space starts
  // The open disk cache; the producer thread deletes one that is left.
  baCache* diskCacheP = nullptr;
  uint32_t bDiskCache = 0;      // keep the server's objects in the disk cache
  uint32_t bDiskCacheWalk = 0;  // walk the local directories against the cache
  char diskCacheLocation[backup::kDiskCacheLocationSize] = {};
  fsStatsObject* fsStatsP = nullptr;  // made by baPrepareRequest, owned
  fileNameLimits* nameLimitsP = nullptr;  // made by SetNameLimits, owned (tracked heap)
  SnapdiffDB* snapDiffDbP = nullptr;  // type 44: the changes to walk
  uint32_t bSnapDiffIncr = 0;
  char* archDescription = nullptr;
  uint32_t archVariant = 0;
  char* groupName = nullptr;
  char* groupFsName = nullptr;
  void* corrCEntry = nullptr;   // the client correlation entry of the file space in hand

  // Of this system's own. The file specification carries no file-list marks
  // yet, so the request does: it names a list of files (1), or it is one
  // entry of such a list (2).
  uint8_t fileListKind = 0;
  // Option ARCHSYMLINKASFILE applied: an archive stores symbolic links as
  // the files they point to.
  uint32_t bArchSymLinkAsFile = 0;
  uint8_t funcSpecByte = 0;     // copied into the producer's function specification; 0xFF

  // What the backup controller and its producers read and set. Handing a
  // specification to bacRequestHandler hands over its file specification and
  // its four texts: the queued copy owns them (freed with bacFreeSpec).
  int32_t endOfSpecProcessing = 0;  // 1: the controller counts it in numBaSpecs
  int32_t ordered = 1;          // 0: may wait behind ordered ones
  int32_t journalRequest = 0;   // flag handed to the journal daemon
  char* ownedText[4] = {};
  void* vssObject = nullptr;

  // What the command drivers say of the operand beyond the fields above:
  // the operand names the file space's root directory; an archive deletes
  // the local files once they are stored (DELETEFILES); and for a group
  // backup, whether its group was opened, and the group leader's id.
  uint32_t isRootDir = 0;
  uint32_t deleteAfterArchive = 0;
  uint32_t groupOpened = 0;
  uint64_t groupLeaderId = 0;

  // What the plug-in and remote drivers read: the plug-in front object of a
  // NAS or mail-server request (handed to the producer), and for a request
  // another client runs, that client's node, address and acceptor port, whether
  // the client-to-client session ends after it, a process to stop in place of
  // a backup, and two option texts forwarded unchanged.
  void* pluginObjP = nullptr;
  char remoteNodeName[backup::kRemoteNameSize] = {};
  char remoteAddress[backup::kRemoteNameSize] = {};
  char remotePort[backup::kRemotePortSize] = {};
  uint32_t bEndRemoteSess = 0;
  uint32_t remoteKillPid = 0;
  char remoteOptions1[backup::kRemoteOptionsSize] = {};
  char remoteOptions2[backup::kRemoteOptionsSize] = {};

  // Group backups beside the fields above: the subgroups of the full group
  // a differential refers to, the group leader's file specification (not
  // owned; its group id is set when the group opens), and the management
  // class and copy group the group's subgroups are bound to (0: the
  // leader's).
  groupTable_t* priorGroupTableP = nullptr;
  fileSpec_t* groupLeaderSpecP = nullptr;
  uint32_t groupMgmtClass = 0;
  uint32_t groupCopyGroup = 0;

  // Object enumerations (types 18 and 36).
  uint8_t objScanType = 0;       // the platform object scan of a type 18 request
  LinkedList_t* objEnumGroupList = nullptr;  // objEnum_t*, worked through in order; not owned
  LinkedList_t* objEnumVolListP = nullptr;   // the snapshot volume list; not owned
  uint32_t leaderMcBinding[2] = {};       // the leader's class and copy-group numbers
  uint32_t leaderMcBindingDest1[2] = {};  // the same for objects of destination 1
  char* virtualFsName = nullptr;  // recorded from the objects; not owned
  LinkedList_t* hardLinksList = nullptr;  // the objects sent; owned, items freed with it
  uint32_t bCheckHardLinks = 0;
  char* skipPrefix = nullptr;     // owned (tracked allocation)
  char* errMsgId = nullptr;       // the first error-message id; owned (tracked allocation)

  // A monitored remote operation (type 26): the server's process token
  // (a length byte and the token bytes), its data mover's type and the
  // request's flags word, handed to the operation's function specification.
  uint8_t remoteOpToken[32] = {};
  uint8_t remoteOpMoverType = 0;
  uint32_t remoteOpFlags = 0;
};

inline constexpr uint8_t kFileListNone = 0;
inline constexpr uint8_t kFileListNames = 1;
inline constexpr uint8_t kFileListEntry = 2;

// A request with the defaults: zeroed, then the file specification (not
// copied), the type, and the defaults of each field; the option values come
// from the thread's options (none: their own defaults).
backupSpec baInitDefaultSpec(fileSpec_t* spec, dsBackType_t type);

// Turns the request into one for the system object kind: 0; 109 for a null
// request; 4312 for a kind it does not know (before anything changes when the
// kind shares no bit with the system-object kinds). Gives the request an
// alternate specification and attribute record of its own.
int baInitSysObjSpec(backupSpec* spec, uint32_t kind);

static_assert(std::is_trivially_copyable_v<backupSpec>, "the controller copies requests with memcpy");
