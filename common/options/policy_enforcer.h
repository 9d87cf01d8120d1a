// DccPolicyEnforcer: the version limits of the backup copy group applied by
// the local snapshot repository to its own backup-object database. The
// repository's session manager lists each object it inserts during a
// transaction and asks for the pruning at the transaction's end; once per
// enforcer it asks for a sweep of every active object.
#pragma once

#include <cstdint>

#include "common/core/linked_list.h"

class fmDbObjectDatabase;

enum dataStoreType_t { dsUnknownStore = 0, dsVirtualServerDb = 1 };

class DccPolicyEnforcer {
 public:
  // The store is not owned. Without memory for the list every call that
  // needs it answers 109.
  DccPolicyEnforcer(dataStoreType_t type, fmDbObjectDatabase* store);
  ~DccPolicyEnforcer();
  DccPolicyEnforcer(const DccPolicyEnforcer&) = delete;
  DccPolicyEnforcer& operator=(const DccPolicyEnforcer&) = delete;

  // 0; 109 without a list, 102 without memory.
  int AddObjectToPolicyList(uint64_t objId);
  uint32_t getNumberOfObjectsInTxn();
  // Prunes the versions of the listed objects and empties the list: 0, 109
  // for a missing part, the policy lookup's code, or 115 (the database's
  // last error) when a listed object cannot be read.
  int EnforcePolicy();
  // The one-time sweep of every active object of every file space: 0 at
  // once when it is not required, -1 inside a transaction (objects listed).
  int PerformDataStoreExpiration();

  // 1 after construction; the session manager clears it after a
  // successful sweep.
  int32_t expirationRequired;

 private:
  int DoEnforcePolicyForVSDB();
  int DoExpirationForVSDB();

  dataStoreType_t dataStoreType;
  fmDbObjectDatabase* dataStore;
  LinkedList_t* objList;
};
