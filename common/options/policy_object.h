// policyObject_t: the client's copy of the node's active policy set (its
// management classes and copy groups), the ARCHMC, BACKMC and DIRMC classes
// and the archive-directory class resolved in it, and the anchors of the
// include/exclude lists, so that the binding reaches them through one handle.
//
// Policy-set item stream (the psData field of PSQryResp): each item is a
// two-byte length that counts its 4-byte header, a two-byte item code and
// the data; numbers big-endian, texts unterminated in the server's set.
// Top level: 2010-2080 policy header items, 3000 a management class whose
// data holds nested items (3010-3080, 4000 its backup copy group, 4001 its
// archive copy group; inside a group 4010-4150). Every item must lie inside
// its parent and the buffer and be at least as long as its header.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/core/dates.h"

class Sess_o;
struct clientOptions;
struct PolicySet;
struct mxInclExcl;
struct mxDirExcl;
class inclExclObj;

// One copy group, backup or archive; the fields of the other kind stay 0.
struct S_copyGroup {
  char* name;            // 4010
  uint32_t number;       // 4020
  uint16_t frequency;    // 4030
  uint16_t verDataExists;   // 4040, backup
  uint16_t verDataDeleted;  // 4050, backup
  uint16_t retainExtra;     // 4060, backup (days)
  uint16_t retainOnly;      // 4070, backup (days)
  uint16_t retainVers;      // 4080, archive (days)
  uint8_t copySerial;    // 4090: 1 static, 2 shared static, 3 shared dynamic, else dynamic
  uint8_t copyMode;      // 4100: 1 modified, else absolute
  char* destination;     // 4110
  uint8_t flag4120;      // 0 or 1
  uint8_t nasDest;       // 4125, 0 or 1
  uint8_t value4140;     // archive
  uint16_t value4150;    // archive
  S_copyGroup* next;
};

// One management class.
struct S_mclass {
  S_copyGroup* backupCG;   // null when the class has none
  S_copyGroup* archiveCG;  // null when the class has none
  uint32_t number;         // 3020
  char* name;              // 3010
  char* description;       // 3030
  uint8_t spaceMgTech;     // 3040: 1 automatic, 2 selective, 3 none
  uint16_t autoMigNonUse;  // 3050 (days)
  uint8_t migReqBackup;    // 3060, 1 when the byte is 1
  char* migDest;           // 3070
  uint8_t flag3080;        // 0 or 1
  S_mclass* next;
};

// The policy header: what the set itself carries.
struct pmPolicyHdr {
  char* domainName;       // 2010
  char* policySetName;    // 2020
  nfDate activationDate;  // 2030
  char* defaultMCName;    // 2040
  uint32_t defaultMCNumber;   // 2050
  uint32_t gracePeriodNumber; // 2060
  uint16_t graceBackRetention;  // 2070
  uint16_t graceArchRetention;  // 2080
  uint16_t numberOfMCs;
  uint16_t longestMCName;
  uint8_t hasBackupCG;
  uint8_t hasArchiveCG;
};

// An option's class: the name as given (may be null) and the class it
// resolved to in the primary set (null when none or not yet queried).
struct overRideMC {
  char* name;
  S_mclass* mcP;
};

// 0 reads the node's own (primary) set; any other value the secondary set,
// or the primary one when there is no secondary set.
typedef int psqCallType;

// List kinds of the include/exclude anchors.
inline constexpr int kPsqFileInExList = 1;   // mxInclExcl
inline constexpr int kPsqDirExclList = 2;    // mxDirExcl, EXCLUDE.DIR
inline constexpr int kPsqFsExclList = 3;     // mxDirExcl, EXCLUDE.FS
inline constexpr int kPsqDfsInExList = 4;    // mxInclExcl
inline constexpr int kPsqDfsDirExclList = 5; // mxDirExcl
// Override kinds.
inline constexpr int kPsqOverRideArchMC = 6;
inline constexpr int kPsqOverRideDirMC = 7;
inline constexpr int kPsqOverRideArchDirMC = 8;
inline constexpr int kPsqOverRideBackMC = 9;

struct policyObject_t {
  // Fills the secondary set from a buffer of items in the code page given;
  // append keeps what an earlier fill loaded. 0, 102 out of memory, 136 for
  // an unknown top-level item or an item that does not fit in its parent,
  // 181 or 182 for a second backup or archive copy group in one class.
  int (*psqSetObjectFromVerbPsDataBuf)(policyObject_t* policy, uint8_t codePage,
                                       const uint8_t* buffer, uint16_t length, int append);
  // Queries the server for the node's set (null, empty or the session's node:
  // the primary set; another node: the secondary set). 0; 102; 183 without
  // a default class; 187 ARCHMC or BACKMC names an unknown class (set kept);
  // 189 DIRMC unknown; 190 DIRMC class without a backup group; the verbs'.
  // The primary set's include statements are bound to its classes (an
  // unknown class: the default one, with message 9989 or 9990); when the
  // query fails, they and the option classes it did not reach are bound to
  // none. The set replaced stays readable (see retired), so what was bound
  // to it before, queued objects included, keeps valid classes; a set equal
  // to the one held leaves every binding as it was.
  int (*psqSendQuery)(policyObject_t* policy, Sess_o* sess, const char* node);
  void (*psqEnableQuery)(policyObject_t* policy);
  void (*psqDisableQuery)(policyObject_t* policy);
  // By name (exact; null, empty or "DEFAULT" the default class); null
  // without a set or such a class.
  S_mclass* (*psqGetMC)(policyObject_t* policy, const char* name, psqCallType callType);
  // By number: the default or grace-period class for their numbers, else
  // the first class of that number, else the unknown class; null without a set.
  S_mclass* (*psqGetMC_N)(policyObject_t* policy, uint32_t number, psqCallType callType);
  const char* (*psqGetMCName)(policyObject_t* policy, uint32_t number, psqCallType callType);
  pmPolicyHdr* (*psqGetPolHdr)(policyObject_t* policy, psqCallType callType);
  // A null-terminated array of the class names in collation order (the
  // caller frees the array, not the names); null without a set or memory.
  char** (*psqGetMCList)(policyObject_t* policy, psqCallType callType);
  void (*psqSetOverRideMC)(policyObject_t* policy, int kind, overRideMC* record);
  overRideMC* (*psqGetOverRideMC)(policyObject_t* policy, int kind);
  void (*psqSetInclExcl)(policyObject_t* policy, int kind, mxInclExcl** anchor);
  mxInclExcl* (*psqGetInclExcl)(policyObject_t* policy, int kind);
  void (*psqSetDirExcl)(policyObject_t* policy, int kind, mxDirExcl** anchor);
  mxDirExcl* (*psqGetDirExcl)(policyObject_t* policy, int kind);
  mxInclExcl* (*psqGetSizeIncl)(policyObject_t* policy);
  void (*psqSetSizeIncl)(policyObject_t* policy, mxInclExcl** anchor);
  int (*psqPolicyGetAuditLogging)(policyObject_t* policy);
  void (*psqPolicySetAuditLogging)(policyObject_t* policy, int flag);
  // Points the overrides at the options' ARCHMC, BACKMC and DIRMC names,
  // the list anchors at the options' include/exclude lists, and copies the
  // audit flag.
  void (*psqPolicyObjectUpdate)(policyObject_t* policy, clientOptions* options);

  int queryEnabled;  // the policy set may be queried from the server
  PolicySet* primary;    // null until the policy-set query fills it
  PolicySet* secondary;  // another node's set, or one filled from a buffer
  // The sets a query or a fill replaced: objects bound before may still
  // point at their classes, so they go only with the object. A new set equal
  // to a retired one brings that one back in place of a copy, so the list
  // grows with the different sets met, not with the queries.
  PolicySet* retired;
  // One query or fill at a time: the sessions of an operation's threads
  // share the object.
  std::mutex queryLock;
  mxInclExcl** inExAnchor[2];   // kinds 1 and 4
  mxDirExcl** dirExAnchor[3];   // kinds 2, 3 and 5
  mxInclExcl** sizeInclAnchor;
  // Owner of the anchored lists; walks hold its walkLock shared. Null
  // before psqPolicyObjectUpdate.
  const inclExclObj* ieObject;
  overRideMC* overRide[4];      // kinds 6 to 9
  // The records psqPolicyObjectUpdate points the overrides at: the options
  // object carries only the names (ARCHMC, BACKMC, DIRMC).
  overRideMC ownOverRide[4];
  int auditLogging;
};

// A new object (query enabled), or null when memory is short; with options,
// psqPolicyObjectUpdate is applied to them.
policyObject_t* new_PolicyObject(clientOptions* options);
// Null is ignored.
void delete_PolicyObject(policyObject_t* policy);
