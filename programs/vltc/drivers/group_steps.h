// The steps of a group backup (GROUPNAME) that the incremental and the
// selective driver share: the request's group fields, opening the group
// before the request is queued, and closing it (or rolling it back) at the
// end.
#pragma once

#include <cstdint>

#include "common/files/attrib.h"
#include "common/options/policy_bind.h"

class Sess_o;
class groupTable_t;
struct LinkedList_t;
struct backupSpec;
struct fileSpec_t;
struct policyObject_t;

namespace drivers {

struct BackupRun;

// The server function-map bit of group backups.
inline constexpr uint8_t kBitGroups = 29;
// Group types of the open and close.
inline constexpr uint8_t kGroupTypeFull = 20;
inline constexpr uint8_t kGroupTypeDifferential = 21;
inline uint8_t groupTypeFull() { return kGroupTypeFull; }

// The group layer; tests replace it.
struct GroupCalls {
  int (*open)(Sess_o* sess, backupSpec* request, fileSpec_t* groupSpec, Attrib* attrib,
              uint8_t objectType, LinkedList_t* attribList, const char* fileListName);
  int (*close)(Sess_o* sess, uint32_t fsId, const char* groupName, const char* virtualFsName,
               uint8_t csType, uint8_t objectType, uint32_t mgmtClass, uint32_t copyGroup,
               Attrib* attrib, uint64_t leaderId, LinkedList_t* attribList,
               const char* fileListName);
  int (*recover)(Sess_o* sess, uint64_t leaderId);
  // Binds the leader's name to a management class (pbFileBind).
  void (*bind)(policyObject_t* policy, const char* name, Attrib* attrib, cliFuncState_t funcState,
               uint32_t objectType, int bypass);
};
// Null puts the real group layer back.
void setGroupCalls(const GroupCalls* calls);

class GroupRun {
 public:
  explicit GroupRun(groupTable_t* tables) : tables(tables) {}
  ~GroupRun();
  GroupRun(const GroupRun&) = delete;
  GroupRun& operator=(const GroupRun&) = delete;

  // The request's group fields and the file specification's virtual file space:
  // 0, -1 for a second operand (a group takes one), or the failing code.
  int prepare(BackupRun* run, Sess_o* sess, backupSpec* request, fileSpec_t* spec,
              const char* name, const char* driver);
  // Opens the group for the request: full, or differential with a switch
  // to a full group when the server has no base for it (1958). 0, 184
  // without a management class, or the open's code.
  int open(Sess_o* sess, backupSpec* request, fileSpec_t* spec, cliFuncState_t funcState,
           bool differential);
  // After the run: closes the group when nothing failed, else rolls it
  // back and counts the whole group as failed; prints the final
  // statistics. The run's failed state afterwards.
  bool close(BackupRun* run, Sess_o* sess, bool failed, uint8_t groupType);

  uint8_t groupType() const { return type; }
  bool opened() const { return isOpen; }

 private:
  groupTable_t* tables;
  fileSpec_t* member = nullptr;
  fileSpec_t* leader = nullptr;
  Attrib leaderAttrib{};
  bool first = true;
  bool isOpen = false;
  uint8_t type = kGroupTypeDifferential;
  uint64_t leaderId = 0;
  const char* operand = "";
};

// The session's policy has the copy group: archive or backup.
bool bfHasCopyGroup(Sess_o* sess, bool archive);

}  // namespace drivers
