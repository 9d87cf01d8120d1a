// Queries of the node, policy and proxy-rule database and the policy list
// (see node_proxy_db.h). A query walks the whole store in the caller's
// thread and queues every match before it returns; the queue has no limit.
#include <climits>
#include <cstring>
#include <mutex>

#include "common/core/cstring.h"
#include "common/core/fifo_queue.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/node_proxy_db.h"

using namespace repository;

namespace {

// Walks the node, policy and proxy-rule store for one query type and hands the matches out through
// a queue. A begin runs the walk under the walk mutex; the callback rejects records of another
// type, splits the key into names, tests them against the criteria and queues a heap-allocated
// copy. An end marker closes the queue, so takes need no store access and run until 947. A result
// belongs to the queue until it is taken, then to the caller, who frees it with the query's type.
// The policy list is built from four such queries run one after the other.
constexpr int kRcNoMemory = 102;
constexpr int kRcEnd = 947;

struct walkContext {
  fmDbNodeProxyDatabase* self;
  fmQueryHandle* handle;
};

// An empty criterion (the field's text up to its width) matches every value.
bool matches(const char* field, size_t width, const char* value) {
  // The field need not hold a terminator: a name filling the whole width is measured as width
  // characters. Lengths must agree before the bytes are compared, so "ST" does not match
  // "STANDARD", and the comparison minds case.
  size_t n = strnlen(field, width);
  return n == 0 || (strlen(value) == n && memcmp(field, value, n) == 0);
}

void freeText(char* text) {
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
}

// The duplicates of count names into outputs; false (nothing left
// allocated) without memory.
bool dupNames(char* const* names, char** outputs, size_t count) {
  // When the third of four names fails, the first two are freed again. The pointers in outputs
  // then still hold the freed addresses, so a caller must not use the array after false.
  for (size_t i = 0; i < count; ++i) {
    outputs[i] = StrDup(names[i]);
    if (outputs[i] == nullptr) {
      for (size_t j = 0; j < i; ++j) freeText(outputs[j]);
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- results ----

void fmDbNodeProxyDatabase::FreePolicyQueryResult(int queryType, void* result) {
  // The type must be the one the result was queried with, because it decides how the memory is
  // read. Texts a type does not have are null from the calloc, so a domain result passes through
  // the same four frees as a copy group. The texts go before the structure that holds their
  // pointers.
  if (result == nullptr) return;
  if (queryType >= fmDbQueryDomain && queryType <= fmDbQueryCopyGroup) {
    fmDbPolicyQueryResults* p = static_cast<fmDbPolicyQueryResults*>(result);
    freeText(p->domain);
    freeText(p->policySet);
    freeText(p->mgmtClass);
    freeText(p->copyGroup);
  } else if (queryType == fmDbQueryProxyRule) {
    fmDbProxyRuleQueryResults* p = static_cast<fmDbProxyRuleQueryResults*>(result);
    freeText(p->targetNode);
    freeText(p->agentNode);
  } else if (queryType == fmDbQueryNode) {
    freeText(static_cast<fmDbNodeQueryResults*>(result)->nodeName);
  }
  vltFree(result, __FILE__, __LINE__);
}

void fmDbNodeProxyDatabase::fmDbNodeProxyDbFreeQueryResult(int queryType, void* result) {
  FreePolicyQueryResult(queryType, result);
}

void fmDbNodeProxyDatabase::freeQueueEntry(fmQueryResultEntry* entry) {
  if (entry == nullptr) return;
  // The kind of a match is its query type; the end and error markers carry no result. After a take
  // the result pointer is null, so this frees the entry alone.
  if (entry->kind <= uint32_t(fmDbQueryNode)) FreePolicyQueryResult(int(entry->kind), entry->result);
  delete entry;
}

// On 0 the queue owns the result; on another code the caller keeps it and has to free it. Markers
// come through here too, with a null result and their code.
int fmDbNodeProxyDatabase::queueQueryResult(fmQueryHandle* handle, uint32_t kind, int32_t code, void* result) {
  fmQueryResultEntry* entry = new (std::nothrow) fmQueryResultEntry{kind, code, result};
  if (entry == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "queueQueryResult(): memory allocation error .\n");
    return kRcNoMemory;
  }
  int rc = handle->fifo->fifoQinsert(handle->fifo, entry);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "queueQueryResult(): fifoQInsert: rc=%d .\n", rc);
    entry->result = nullptr;  // the caller still owns it
    delete entry;
  }
  return rc;
}

// ---- the walk ----

int fmDbNodeProxyDatabase::nodeProxyQueryCallback(const char* key, void* record, void* arg) {
  // Returns 0 for a record that is passed over as well as for one that is queued, so a mismatch
  // does not count as a failure. Nonzero codes report an unknown type, missing memory or a queue
  // that would not take the entry.
  walkContext* context = static_cast<walkContext*>(arg);
  fmQueryHandle* handle = context->handle;
  const fmDBRecord* r = static_cast<const fmDBRecord*>(record);
  int type = handle->queryType;
  if (type < fmDbQueryDomain || type > fmDbQueryNode) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "nodeProxyQueryCallback(): %d is an Unknown/unsupported query type .\n", type);
    return -1;
  }
  // Entry types run parallel to query types from the domain on: query type 0 looks for entry type
  // 5, and a node query, type 5, for entry type 10. The global entry, type 0, therefore matches no
  // query.
  if (!entryValid(r) || r->entryType != uint32_t(fmDbPolicyDomainEntry + type)) return 0;

  // Up to four components of at most a key each.
  char parts[4][kFmDbKeySize];
  // The names are pointers into the stack buffers, so whatever outlives this call has to be
  // duplicated from them.
  char* names[4] = {parts[0], parts[1], parts[2], parts[3]};
  int parsed = -1;
  switch (type) {
    case fmDbQueryDomain:
      parsed = parseDomainKey(key, names[0], r->keyComp);
      break;
    case fmDbQueryPolicySet:
      parsed = parsePSKey(key, names[0], names[1], r->keyComp);
      break;
    case fmDbQueryMgmtClass:
      parsed = parseMCKey(key, names[0], names[1], names[2], r->keyComp);
      break;
    case fmDbQueryCopyGroup:
      parsed = parseCGKey(key, names[0], names[1], names[2], names[3], r->keyComp);
      break;
    case fmDbQueryProxyRule:
      parsed = parseProxyRuleKey(key, names[0], names[1], r->keyComp);
      break;
    default:
      parsed = parseUserKey(key, names[0], r->keyComp);
      break;
  }
  if (parsed != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "nodeProxyQueryCallback(): the key '%s' does not fit its component table; the entry is skipped .\n",
                key);
    return 0;
  }

  void* result = nullptr;
  bool noMemory = false;
  if (type <= fmDbQueryCopyGroup) {
    const fmDbPolicyQueryCriteria empty{};
    const fmDbPolicyQueryCriteria* c =
        handle->criteria != nullptr ? static_cast<const fmDbPolicyQueryCriteria*>(handle->criteria) : &empty;
    const policyDbInfo* info = reinterpret_cast<const policyDbInfo*>(r->payload);
    const char* fields[4] = {c->domain, c->policySet, c->mgmtClass, c->copyGroup};
    bool byNames = true;
    // Components are compared up to the type's own level: a policy-set query, type 1, looks at
    // domain and policy set and ignores a class or group name in the criteria. One width serves
    // all four fields.
    for (int i = 0; i <= type; ++i) byNames = byNames && matches(fields[i], sizeof c->domain, names[i]);
    // A number is an alternative to the names, not a further condition. Asking for D, P, M3 with
    // class number 5 yields M3 by its names and also the class numbered 5. Number 0 means that no
    // number was asked for.
    bool byNumber = (type == fmDbQueryMgmtClass && c->mcNum != 0 && c->mcNum == info->mcNum) ||
                    (type == fmDbQueryCopyGroup && c->cgNum != 0 && c->cgNum == info->cgNum);
    if (!byNames && !byNumber) return 0;
    fmDbPolicyQueryResults* p =
        static_cast<fmDbPolicyQueryResults*>(vltCalloc(1, sizeof(fmDbPolicyQueryResults), __FILE__, __LINE__));
    // Starts as nulls, and type + 1 of them are filled: a policy set gets two texts while its
    // class and group stay null, which is what the free routine and readers of the result rely on.
    char* outputs[4] = {};
    if (p == nullptr || !dupNames(names, outputs, size_t(type) + 1)) {
      if (p != nullptr) vltFree(p, __FILE__, __LINE__);
      noMemory = true;
    } else {
      p->domain = outputs[0];
      p->policySet = outputs[1];
      p->mgmtClass = outputs[2];
      p->copyGroup = outputs[3];
      // Kept in the result because the policy list mixes the four types and its destructor has no
      // other way to learn which one it holds.
      p->entryType = r->entryType;
      memcpy(&p->info, r->payload, sizeof p->info);
      result = p;
    }
  } else if (type == fmDbQueryProxyRule) {
    const fmDbProxyRuleQueryCriteria empty{};
    const fmDbProxyRuleQueryCriteria* c =
        handle->criteria != nullptr ? static_cast<const fmDbProxyRuleQueryCriteria*>(handle->criteria) : &empty;
    if (!matches(c->targetNode, sizeof c->targetNode, names[0]) ||
        !matches(c->agentNode, sizeof c->agentNode, names[1]))
      return 0;
    fmDbProxyRuleQueryResults* p =
        static_cast<fmDbProxyRuleQueryResults*>(vltCalloc(1, sizeof(fmDbProxyRuleQueryResults), __FILE__, __LINE__));
    char* outputs[2] = {};
    if (p == nullptr || !dupNames(names, outputs, 2)) {
      if (p != nullptr) vltFree(p, __FILE__, __LINE__);
      noMemory = true;
    } else {
      p->targetNode = outputs[0];
      p->agentNode = outputs[1];
      result = p;
    }
  } else {
    const fmDbNodeQueryCriteria empty{};
    const fmDbNodeQueryCriteria* c =
        handle->criteria != nullptr ? static_cast<const fmDbNodeQueryCriteria*>(handle->criteria) : &empty;
    if (!matches(c->nodeName, sizeof c->nodeName, names[0])) return 0;
    fmDbNodeQueryResults* p =
        static_cast<fmDbNodeQueryResults*>(vltCalloc(1, sizeof(fmDbNodeQueryResults), __FILE__, __LINE__));
    char* outputs[1] = {};
    if (p == nullptr || !dupNames(names, outputs, 1)) {
      if (p != nullptr) vltFree(p, __FILE__, __LINE__);
      noMemory = true;
    } else {
      p->nodeName = outputs[0];
      memcpy(&p->info, r->payload, sizeof p->info);
      result = p;
    }
  }
  // Whatever was allocated for this record has been released by now. The marker is an attempt to
  // leave the reason in the queue; its own failure is ignored, since 102 is returned either way.
  if (noMemory) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "nodeProxyQueryCallback(): memory allocation error .\n");
    context->self->queueQueryResult(handle, kFmQueueError, kRcNoMemory, nullptr);
    return kRcNoMemory;
  }
  int rc = context->self->queueQueryResult(handle, uint32_t(type), 0, result);
  // A refused result still belongs to this function, and without this free it would be lost.
  if (rc != 0) FreePolicyQueryResult(type, result);
  return rc;
}

// ---- begin, take, end ----

fmQueryHandle* fmDbNodeProxyDatabase::fmDbNodeProxyDbQueryBegin(fmDbQueryType_t type, const void* criteria) {
  // Held until the return, so the walk and the writes to lastCode happen under one lock. The mutex
  // is recursive, so a thread already holding it can begin a query.
  std::lock_guard<std::recursive_mutex> hold(walkMutex);
  if (int(type) < fmDbQueryDomain || int(type) > fmDbQueryNode) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbQueryBegin(): Unknown/unsupported query type. \n");
    lastCode = -1;
    return nullptr;
  }
  fmQueryHandle* handle = new (std::nothrow) fmQueryHandle{nullptr, nullptr, int(type), criteria};
  if (handle != nullptr) handle->fifo = newfifoObject();
  if (handle == nullptr || handle->fifo == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbQueryBegin(): memory allocation error. \n");
    // Reached with a null handle or with a handle that has no queue; delete accepts both.
    delete handle;
    lastCode = kRcNoMemory;
    return nullptr;
  }
  // Every result is queued before the caller takes the first: no limit.
  handle->fifo->fifoQchangeMaxQSize(handle->fifo, INT32_MAX - handle->fifo->fifoQreturnMaxQSize(handle->fifo));
  // The context lives on this stack frame, which is enough because the walk is over before the
  // function returns.
  walkContext context{this, handle};
  int rc = dbQuery(nodeProxyQueryCallback, nullptr, &context);
  if (rc == 0) {
    // The end marker goes in after a complete walk, so a taker who reaches 947 has seen the full
    // set of matches.
    rc = queueQueryResult(handle, kFmQueueEnd, kRcEnd, nullptr);
    if (rc != 0)
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                  "fmDbNodeProxyDbQueryBegin(): error queueing entry: queueQueryResult: rc=%d .\n", rc);
  } else {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbQueryBegin(): Query failed, rc=%d .\n", rc);
  }
  // The criteria are read only during the walk.
  handle->criteria = nullptr;
  // A failed walk hands out nothing, not even the matches found so far: ending the handle frees
  // them together with the queue.
  if (rc != 0) {
    lastCode = rc;
    fmDbNodeProxyDbQueryEnd(handle);
    return nullptr;
  }
  return handle;
}

int fmDbNodeProxyDatabase::fmDbNodeProxyDbGetNextQueryResult(fmQueryHandle* handle, void** result) {
  // Cleared before the checks, so the caller finds null after any nonzero return and cannot free
  // an earlier result twice.
  if (result != nullptr) *result = nullptr;
  if (handle == nullptr || result == nullptr || handle->fifo == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbGetNextQueryResult(): NULL query handle .\n");
    return -1;
  }
  // Everything is queued already: take without waiting. The end entry is
  // put back, so that a take after the end answers 947 again.
  void* item = nullptr;
  int rc = handle->fifo->fifoQFlushing(handle->fifo, &item);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                "fmDbNodeProxyDbGetNextQueryResult(): error obtaining result queue entry, rc=%d .\n", rc);
    return rc;
  }
  fmQueryResultEntry* entry = static_cast<fmQueryResultEntry*>(item);
  if (entry == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbGetNextQueryResult(): no result queue entry .\n");
    return -1;
  }
  if (entry->kind == kFmQueueEnd) {
    handle->fifo->fifoQpush(handle->fifo, entry, 1);
    return kRcEnd;
  }
  int code = entry->code;
  if (entry->kind == kFmQueueError) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbGetNextQueryResult(): query error, rc=%d .\n",
                code);
  } else if (code == 0) {
    *result = entry->result;
    // Ownership has moved to the caller; without this the next free of the entry would release the
    // result under the caller's hands.
    entry->result = nullptr;
  }
  freeQueueEntry(entry);
  return code;
}

void fmDbNodeProxyDatabase::fmDbNodeProxyDbQueryEnd(fmQueryHandle* handle) {
  if (handle == nullptr) return;
  if (handle->fifo != nullptr) {
    // Drains until the queue yields null, past the end marker as well, because the entries and the
    // results not yet taken belong to the queue. Results the caller has taken are not touched and
    // may outlive the handle.
    for (;;) {
      void* item = nullptr;
      int rc = handle->fifo->fifoQFlushing(handle->fifo, &item);
      if (rc != 0) {
        trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB,
                    "fmDbNodeProxyDbQueryEnd(): error obtain result queue entry, fifoQGet: rc=%d .\n", rc);
        break;
      }
      if (item == nullptr) break;
      freeQueueEntry(static_cast<fmQueryResultEntry*>(item));
    }
    deletefifoObject(handle->fifo);
  }
  delete handle;
}

// ---- the policy list ----

void fmDbNodeProxyDatabase::PolicyListDestructor(void* item) {
  fmDbPolicyQueryResults* p = static_cast<fmDbPolicyQueryResults*>(item);
  if (p == nullptr) return;
  // Entry types 5 to 8 are query types 0 to 3.
  int type = p->entryType >= uint32_t(fmDbPolicyDomainEntry) && p->entryType <= uint32_t(fmDbCopyGroupEntry)
                 ? int(p->entryType - fmDbPolicyDomainEntry)
                 : fmDbQueryCopyGroup;
  // An entry type outside the four falls back to the copy group type. The four policy types share
  // one branch of the free routine, so the texts are released whichever of them is chosen.
  FreePolicyQueryResult(type, p);
}

void FreePolicyList(LinkedList_t* list) { delete_LinkedList(list); }

// Gives one list with domains first, then policy sets, classes and copy groups. It is complete or
// null: a failure in one of the four queries frees what was collected. The caller releases the
// list with FreePolicyList.
LinkedList_t* fmDbNodeProxyDatabase::fmDbNodeProxyDbLoadPolicyList() {
  LinkedList_t* list = new_LinkedList(PolicyListDestructor, 0);
  if (list == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "fmDbNodeProxyDbLoadPolicyList(): memory allocation error. \n");
    lastCode = kRcNoMemory;
    return nullptr;
  }
  static const char* const failures[4] = {
      "fmDbNodeProxyDbLoadPolicyList(): domain query failed. \n",
      "fmDbNodeProxyDbLoadPolicyList(): policy set query failed. \n",
      "fmDbNodeProxyDbLoadPolicyList(): management class query failed. \n",
      "fmDbNodeProxyDbLoadPolicyList(): copy group query failed. \n",
  };
  const fmDbPolicyQueryCriteria all{};
  for (int type = fmDbQueryDomain; type <= fmDbQueryCopyGroup; ++type) {
    fmQueryHandle* handle = fmDbNodeProxyDbQueryBegin(fmDbQueryType_t(type), &all);
    // A failed begin skips the take loop and falls into the common failure path below, where
    // ending a null handle does nothing.
    int rc = handle == nullptr ? -1 : 0;
    while (rc == 0) {
      void* item = nullptr;
      rc = fmDbNodeProxyDbGetNextQueryResult(handle, &item);
      // An item the list did not accept has no owner but this loop, so it is freed here before the
      // code ends the loop.
      if (rc == 0 && list->InsertAtBottom(list, item) == nullptr) {
        FreePolicyQueryResult(type, item);
        rc = kRcNoMemory;
      }
    }
    fmDbNodeProxyDbQueryEnd(handle);
    // The loop leaves with 947 after the last result, so this is the one good outcome; 0 cannot
    // get here.
    if (rc != kRcEnd) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB_NPDB, "%s", failures[type]);
      delete_LinkedList(list);
      // Replaces the more detailed code the failed query may have left; the log holds that one.
      lastCode = -1;
      return nullptr;
    }
  }
  return list;
}
