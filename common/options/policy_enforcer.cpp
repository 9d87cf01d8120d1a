// The local repository's policy enforcer (see policy_enforcer.h).
#include "common/options/policy_enforcer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/core/dates.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/object_db.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcBadParameter = 109;
constexpr int kRcLookupFailed = 115;
constexpr int kRcNoMore = 947;

void freeId(void* item) { free(item); }

// The database's last error, or 115 when it has none.
int lastErrorOf(fmDbObjectDatabase* db) {
  int rc = db->getLastCode();
  return rc != 0 ? rc : kRcLookupFailed;
}

}  // namespace

DccPolicyEnforcer::DccPolicyEnforcer(dataStoreType_t type, fmDbObjectDatabase* store)
    : expirationRequired(1), dataStoreType(type), dataStore(store), objList(new_LinkedList(freeId, 0)) {
  if (objList == nullptr && TR_POLICY)
    trPrintf(__FILE__, __LINE__, "%s(): No Memory for objList ...\n", "DccPolicyEnforcer");
}

DccPolicyEnforcer::~DccPolicyEnforcer() {
  dataStoreType = dsUnknownStore;
  dataStore = nullptr;
  delete_LinkedList(objList);
}

int DccPolicyEnforcer::AddObjectToPolicyList(uint64_t objId) {
  if (objList == nullptr) return kRcBadParameter;
  uint64_t* block = static_cast<uint64_t*>(malloc(sizeof objId));
  if (block == nullptr || objList->InsertAtTop(objList, block) == nullptr) {
    free(block);
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): No Memory to allocate objIdP\n", "AddObjectToPolicyList");
    return kRcNoMemory;
  }
  *block = objId;
  return 0;
}

uint32_t DccPolicyEnforcer::getNumberOfObjectsInTxn() {
  return objList == nullptr ? 0 : objList->GetNumItems(objList);
}

int DccPolicyEnforcer::EnforcePolicy() {
  static const char* const fn = "EnforcePolicy";
  if (dataStoreType == dsUnknownStore || dataStore == nullptr || objList == nullptr) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Invalid parameter passed in. Exiting, rc = <%d>.\n", fn, 109);
    return kRcBadParameter;
  }
  if (objList->GetNumItems(objList) == 0) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Nothing to do at this time. Exiting.\n", fn);
    return 0;
  }
  if (dataStoreType != dsVirtualServerDb) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Unknown dataStoreType passed In. No operation done.\n", fn);
    return 0;
  }
  return DoEnforcePolicyForVSDB();
}

int DccPolicyEnforcer::DoEnforcePolicyForVSDB() {
  static const char* const fn = "DoEnforcePolicyForVSDB";
  nfDate today;
  dataStore->fmDbObjDbToday(&today);
  int recorded = 0;
  for (llNode_t* n = objList->head; n != nullptr && recorded == 0; n = n->next) {
    uint64_t objId = *static_cast<const uint64_t*>(n->data);
    fmbDObjectQueryResults* object = dataStore->QueryObjectVersion(objId, nullptr, nullptr, nullptr, nullptr);
    if (object == nullptr) {
      recorded = lastErrorOf(dataStore);
      if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): QueryObjectVersion failed.\n", fn);
      break;
    }
    if (object->objInfo.groupId != 0) {
      if (TR_POLICY)
        trPrintf(__FILE__, __LINE__, "%s: Skipping Policy for objId = %lld. as this is a member of another group.\n",
                 fn, static_cast<long long>(objId));
      fmDbObjectDatabase::freeQueryResult(object);
      continue;
    }
    char domain[31], mc[31], cg[31];
    snprintf(domain, sizeof domain, "%.*s", int(sizeof object->objInfo.domain), object->objInfo.domain);
    snprintf(mc, sizeof mc, "%.*s", int(sizeof object->objInfo.mgmtClass), object->objInfo.mgmtClass);
    snprintf(cg, sizeof cg, "%.*s", int(sizeof object->objInfo.copyGroup), object->objInfo.copyGroup);
    policyDbInfo policy;
    int rc = dataStore->getPolicyInfo(domain, mc, cg, fmDbCopyGroupEntry, &policy);
    if (rc != 0) {
      // The list stays as it is for the caller to see.
      fmDbObjectDatabase::freeQueryResult(object);
      return rc;
    }
    LinkedList_t* versions =
        dataStore->fmDbObjDbLoadObjectVersionList(object->fsName, object->hlName, object->llName, nullptr);
    if (versions == nullptr) {
      recorded = lastErrorOf(dataStore);
      if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): fmDbObjDbLoadObjectVersionList failed.\n", fn);
      fmDbObjectDatabase::freeQueryResult(object);
      break;
    }
    // The list is in id order, the oldest first. The active version is
    // never pruned, whatever the limit or its age among the others.
    std::vector<uint64_t> inactive;
    uint32_t count = 0;
    for (llNode_t* v = versions->head; v != nullptr; v = v->next) {
      const fmbDObjectQueryResults* r = static_cast<const fmbDObjectQueryResults*>(v->data);
      if (r == nullptr) {
        if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): qrP was NULL.\n", fn);
        continue;
      }
      ++count;
      if (r->objInfo.objState == 2) inactive.push_back(uint64_t(r->objInfo.objId));
    }
    size_t pruned = 0;
    while (count > policy.verDataExists && pruned < inactive.size()) {
      rc = dataStore->fmDbObjDbDeleteObjectVersion(inactive[pruned++], 1);
      if (rc != 0 && TR_POLICY)
        trPrintf(__FILE__, __LINE__, "%s(): fmDbObjDbDeleteObjectVersion failed, rc=%d\n", fn, rc);
      --count;
    }
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Now Traversing through list of versions.\n", fn);
    for (llNode_t* v = versions->head; v != nullptr; v = v->next) {
      const fmbDObjectQueryResults* r = static_cast<const fmbDObjectQueryResults*>(v->data);
      if (r == nullptr || r->objInfo.objState != 2) continue;
      bool gone = false;
      for (size_t i = 0; i < pruned; ++i) gone = gone || inactive[i] == r->objInfo.objId;
      if (gone) continue;
      if (dateSub(&today, &r->objInfo.expiryDate) > int32_t(policy.verRetainExtra)) {
        rc = dataStore->fmDbObjDbDeleteObjectVersion(r->objInfo.objId, 1);
        if (rc != 0 && TR_POLICY)
          trPrintf(__FILE__, __LINE__, "%s(): fmDbObjDbDeleteObjectVersion failed, rc=%d\n", fn, rc);
      }
    }
    delete_LinkedList(versions);
    fmDbObjectDatabase::freeQueryResult(object);
  }
  objList->DeleteAllItems(objList);
  return recorded;
}

int DccPolicyEnforcer::PerformDataStoreExpiration() {
  static const char* const fn = "PerformDataStoreExpiration";
  if (expirationRequired == 0) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Expiration not required at this time. Exiting.\n", fn);
    return 0;
  }
  if (dataStoreType == dsUnknownStore || dataStore == nullptr || objList == nullptr) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Invalid parameter passed in. Exiting, rc = <%d>.\n", fn, 109);
    return kRcBadParameter;
  }
  if (dataStoreType != dsVirtualServerDb) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Unknown dataStoreType passed In. No operation done.\n", fn);
    return 0;
  }
  int rc = DoExpirationForVSDB();
  if (rc != 0 && TR_POLICY)
    trPrintf(__FILE__, __LINE__, "%s(): doFunction for dataStoreType = %d, returned rc = <%d>.\n", fn,
             int(dataStoreType), rc);
  return rc;
}

int DccPolicyEnforcer::DoExpirationForVSDB() {
  static const char* const fn = "DoExpirationForVSDB";
  if (objList->GetNumItems(objList) != 0) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Cannot Expire if in a middle of a transaction.\n", fn);
    return -1;
  }
  for (const auto& [name, fsId] : dataStore->fmDbObjDbFilespaces()) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Query Returned fs '%s' (fsid=%d) ...\n", fn, name.c_str(), int(fsId));
    fmDbObjectQueryCriteria criteria{};
    snprintf(criteria.fsName, sizeof criteria.fsName, "%s", name.c_str());
    criteria.objState = 1;
    criteria.objType = 0xFE;
    fmQueryHandle* query = dataStore->fmDbObjDbQueryBegin(&criteria);
    if (query == nullptr) {
      int rc = lastErrorOf(dataStore);
      if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): fmDbObjDbQueryBegin failed with rc = <%d>.\n", fn, rc);
      objList->DeleteAllItems(objList);
      return rc;
    }
    fmbDObjectQueryResults* r = nullptr;
    int rc;
    while ((rc = dataStore->fmDbObjDbGetNextQueryResult(query, &r)) == 0) {
      if (r->objInfo.groupId == 0) {
        if (TR_POLICY)
          trPrintf(__FILE__, __LINE__, "%s: Adding objId = %lld to our Policy List.\n", fn,
                   static_cast<long long>(r->objInfo.objId));
        int added = AddObjectToPolicyList(r->objInfo.objId);
        if (added != 0) rc = added;
      }
      fmDbObjectDatabase::freeQueryResult(r);
      if (rc != 0) break;
    }
    dataStore->fmDbObjDbQueryEnd(query);
    if (rc != kRcNoMore) {
      // A file space not read to its end is not pruned in part.
      objList->DeleteAllItems(objList);
      return rc;
    }
  }
  return objList->GetNumItems(objList) == 0 ? 0 : DoEnforcePolicyForVSDB();
}
