// The repository's QUERY, SHOW and HELP commands and the list of registered
// node names that QUERY, DUMP and RECLAIMSPACE start from.
#include <cstring>

#include "common/core/cstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/admin_commands.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/session_manager_support.h"

using namespace repository;

namespace {

// Turns the words of a command into database queries and sends the answers as text records through
// admSendText. QUERY first collects the registered node names and then branches on the object
// word: NODE and FILESPACE walk that list, while PROXY and the policy objects query the node-proxy
// database once an AdmNodeProxyOpen has succeeded. Two results are kept apart throughout: the
// return value reports a bad session or a failed send, while resultCode carries the verdict on the
// command itself, so a rejected command still returns 0.
constexpr const char* kHyphens38 = "--------------------------------------\n";

const char* const kHelpLines[] = {
    "\n************** INTERNAL USE ONLY ! **************\n\n",
    "   DEFINE DOMAIN domain\n",
    "   DEFINE POLICYSET domain policyset\n",
    "   DEFINE MGMTCLASS domain policyset mgmtclass\n",
    "   DEFINE COPYGROUP domain policyset mgmtclass copygroup\n",
    "                       [VERE=n] [VERD=n] [RETE=n] [RETO=n]\n",
    "   \n",
    "   DELETE FILESPACE nodename filespace\n",
    "   DELETE FILESPACE nodename *\n",
    "   DELETE DOMAIN domain\n",
    "   DELETE POLICYSET domain policyset\n",
    "   DELETE MGMTCLASS domain policyset mgmtclass\n",
    "   DELETE COPYGROUP domain policyset mgmtclass copygroup\n",
    "   \n",
    "   DUMP [file-name]\n",
    "   \n",
    "   HELP\n",
    "   \n",
    "   QUERY NODE\n",
    "   QUERY PROXY\n",
    "   QUERY FILESPACE\n",
    "   QUERY DOMAIN domain\n",
    "   QUERY POLICYSET domain policyset\n",
    "   QUERY MGMTCLASS domain policyset mgmtclass \n",
    "   QUERY COPYGROUP domain policyset mgmtclass copygroup\n",
    "   \n",
    "   REGISTER NODE nodename\n",
    "   \n",
    "   REMOVE NODE nodename\n",
    "   \n",
    "   SHOW VERSION nodename\n",
    "   \n",
    "   UPDATE DOMAIN domain\n",
    "   UPDATE POLICYSET domain policyset\n",
    "   UPDATE MGMTCLASS domain policyset mgmtclass\n",
    "   UPDATE COPYGROUP domain policyset mgmtclass copygroup\n",
    "                       [VERE=n] [VERD=n] [RETE=n] [RETO=n]\n",
    "\n************** INTERNAL USE ONLY ! **************\n",
};
// Adding or removing a help line stops the build until this count is changed with it.
static_assert(sizeof kHelpLines / sizeof kHelpLines[0] == 38, "HELP sends 38 lines");

enum class QueryObject { kNone, kNode, kProxy, kFilespace, kDomain, kPolicySet, kMgmtClass, kCopyGroup };

// The words are tried in this order and the first one admIsFormOf accepts wins, so the order
// matters wherever a word could pass for two objects. kNone means no match, which QUERY_Command
// answers with kAdmBadSyntax.
QueryObject queryObjectOf(const DString& word) {
  if (admIsFormOf(word, "NODE", 1)) return QueryObject::kNode;
  if (admIsFormOf(word, "PROXY", 4)) return QueryObject::kProxy;
  if (admIsFormOf(word, "FILESPACE", 2)) return QueryObject::kFilespace;
  if (admIsFormOf(word, "DOMAIN", 2)) return QueryObject::kDomain;
  if (admIsFormOf(word, "POLICYSET", 2)) return QueryObject::kPolicySet;
  if (admIsFormOf(word, "MGMTCLASS", 2)) return QueryObject::kMgmtClass;
  if (admIsFormOf(word, "COPYGROUP", 3)) return QueryObject::kCopyGroup;
  return QueryObject::kNone;
}

// A null part counts as an empty string, so a null database field leaves a gap in the line: the
// parts "a", null and "b" give "ab".
DString joined(std::initializer_list<const char*> parts) {
  DString out;
  for (const char* part : parts) out.concat(part != nullptr ? part : "");
  return out;
}

// Releases the node list on each of the many returns of QUERY_Command. It must not be copied,
// since both copies would delete the same list.
struct NameList {
  LinkedList_t* list;
  ~NameList() { delete_LinkedList(list); }
};

// Every result of a node-proxy query, each freed after fn: -1 when the
// query does not start, else the first non-zero result of fn (0 when all
// passed).
template <typename Fn>
int eachNodeProxyResult(fmDbNodeProxyDatabase* db, fmDbQueryType_t type, const void* criteria, Fn fn) {
  fmQueryHandle* query = db->fmDbNodeProxyDbQueryBegin(type, criteria);
  // Callers read -1 as "did not start", so fn must use other values for its own failures.
  if (query == nullptr) return -1;
  int rc = 0;
  for (;;) {
    void* item = nullptr;
    // An error code and a null item both end the walk here with rc still 0, so running out of
    // results is not reported as a failure.
    if (db->fmDbNodeProxyDbGetNextQueryResult(query, &item) != 0 || item == nullptr) break;
    rc = fn(item);
    // Freed before rc is tested, so that a failing fn does not leak the item. Whatever fn wants to
    // keep it must copy, as admQueryNodeNames does with nodeName.
    db->fmDbNodeProxyDbFreeQueryResult(type, item);
    if (rc != 0) break;
  }
  db->fmDbNodeProxyDbQueryEnd(query);
  return rc;
}

// Writes no terminator and at most kAdminFilterNameMax bytes, so the field must be at least that
// wide and zeroed beforehand. An eight-letter name changes exactly eight bytes.
void copyName(char* field, const DString& name) {
  memcpy(field, name.getAsString(), strnlen(name.getAsString(), kAdminFilterNameMax));
}

}  // namespace

namespace repository {

// Appends a heap copy of each node name to the list. BuildNodeNameList opens the database before
// calling this. The result tells only whether the query started, not whether every name was
// collected.
bool admQueryNodeNames(fmDbNodeProxyDatabase* db, LinkedList_t* list) {
  fmDbNodeQueryCriteria all{};
  int rc = eachNodeProxyResult(db, fmDbQueryNode, &all, [list](void* item) {
    char* copy = StrDup(static_cast<fmDbNodeQueryResults*>(item)->nodeName);
    if (copy == nullptr) return kRcNoMemory;
    if (list->InsertAtBottom(list, copy) == nullptr) {
      // The list did not take the copy, so it is still owned here.
      StandardFreeDestructor(copy);
      return kRcNoMemory;
    }
    return 0;
  });
  return rc != -1;
}

}  // namespace repository

// The caller owns the list and must release it with delete_LinkedList. Null and empty differ: null
// means there was no database object, no memory or no name collected, while a database that cannot
// be opened gives an empty list.
LinkedList_t* BuildNodeNameList(fmDbNodeProxyDatabase* db) {
  if (db == nullptr) return nullptr;
  LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
  if (list == nullptr) return nullptr;
  AdmNodeProxyOpen open(db);
  if (open.rc() != 0) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "BuildNodeNameList: cannot open the node-proxy database, rc %d\n", open.rc());
    return list;
  }
  if (!admQueryNodeNames(db, list) && TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "BuildNodeNameList: the node query did not start\n");
  if (list->GetNumItems(list) == 0) {
    delete_LinkedList(list);
    return nullptr;
  }
  return list;
}

// argv[1] is the object word and the names start at argv[2]. The node list is built before the
// object word is looked at, so without a registered node even a misspelt object is answered with
// kAdmDbFailed. On success resultCode keeps the value the caller gave it.
int DccFMVirtualServerSessionManager::QUERY_Command(DccVirtualServerSession* sess, DString* argv,
                                                    unsigned short argc, unsigned short& resultCode) {
  if (sess == nullptr || sess->getSessionBufferObject() == nullptr) return kRcWrongState;
  if (argc < 2) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "QUERY_Command: no object word\n");
    resultCode = kAdmBadSyntax;
    return 0;
  }
  NameList nodes{BuildNodeNameList(nodeProxyDb)};
  if (nodes.list == nullptr) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "QUERY_Command: no node is registered\n");
    resultCode = kAdmDbFailed;
    return 0;
  }
  const QueryObject object = queryObjectOf(argv[1]);
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "QUERY_Command: %s\n", argv[1].getAsString());
  auto send = [&](const DString& text) { return admSendText(cu, sess, text); };
  LinkedList_t* list = nodes.list;

  switch (object) {
    case QueryObject::kNode: {
      int rc = send(DString("\nNodes\n-----------------------------------------\n"));
      for (llNode_t* n = list->GetNextItem(list, nullptr); rc == 0 && n != nullptr; n = list->GetNextItem(list, n))
        rc = send(joined({static_cast<const char*>(list->GetData(list, n)), "\n"}));
      return rc;
    }
    case QueryObject::kProxy: {
      AdmNodeProxyOpen open(nodeProxyDb);
      if (open.rc() != 0) {
        if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "QUERY_Command: cannot open the node-proxy database, rc %d\n", open.rc());
        resultCode = kAdmDbFailed;
        return 0;
      }
      fmDbProxyRuleQueryCriteria all{};
      // Started before the heading is sent, so a query that cannot start leaves no lone heading
      // behind.
      fmQueryHandle* query = nodeProxyDb->fmDbNodeProxyDbQueryBegin(fmDbQueryProxyRule, &all);
      if (query == nullptr) {
        if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "QUERY_Command: the proxy-rule query did not start\n");
        return 0;
      }
      int rc = send(joined({"\nProxy Relationships (Target -- Agent)\n", kHyphens38}));
      while (rc == 0) {
        void* item = nullptr;
        if (nodeProxyDb->fmDbNodeProxyDbGetNextQueryResult(query, &item) != 0 || item == nullptr) break;
        auto* rule = static_cast<fmDbProxyRuleQueryResults*>(item);
        rc = send(joined({rule->targetNode, " -- ", rule->agentNode, "\n"}));
        // joined has copied the names by now, and freeing before the loop tests rc keeps a failed
        // send from leaking the rule.
        nodeProxyDb->fmDbNodeProxyDbFreeQueryResult(fmDbQueryProxyRule, item);
      }
      nodeProxyDb->fmDbNodeProxyDbQueryEnd(query);
      return rc;
    }
    case QueryObject::kFilespace: {
      int rc = send(joined({"\nFilespaces (NODENAME -- FILESPACE)\n", kHyphens38}));
      for (llNode_t* n = list->GetNextItem(list, nullptr); rc == 0 && n != nullptr; n = list->GetNextItem(list, n)) {
        const char* node = static_cast<const char*>(list->GetData(list, n));
        // An optional third word limits the listing to the node that StriCmp finds equal to it;
        // without it all nodes are listed.
        if (argc > 2 && StriCmp(node, argv[2].getAsString()) != 0) continue;
        // The file-space database serves one node at a time, so this object lives for a single
        // turn of the loop.
        AdmFilespaceOpen open(filespaceDb, node);
        if (open.rc() != 0) {
          if (TR_VERBINFO)
            trPrintf(__FILE__, __LINE__, "QUERY_Command: the file spaces of '%s' are left out, rc %d\n", node, open.rc());
          continue;
        }
        fmQueryHandle* query = filespaceDb->fmDbFSDbQueryBegin(nullptr);
        if (query == nullptr) continue;
        while (rc == 0) {
          fmDbFSQueryResults* result = nullptr;
          if (filespaceDb->fmDbFSDbGetNextQueryResult(query, &result) != 0 || result == nullptr) break;
          rc = send(joined({node, " -- ", result->fsName, "\n"}));
          filespaceDb->fmDbFSDbFree(result);
        }
        filespaceDb->fmDbFSDbQueryEnd(query);
      }
      return rc;
    }
    case QueryObject::kDomain:
    case QueryObject::kPolicySet:
    case QueryObject::kMgmtClass:
    case QueryObject::kCopyGroup: {
      // POLICYSET and MGMTCLASS select by the domain alone; COPYGROUP by
      // every name given.
      const int names = object == QueryObject::kCopyGroup ? 4 : 1;
      // copyName relies on these zeros to end a shorter name, and a name that was not given stays
      // empty.
      fmDbPolicyQueryCriteria criteria{};
      char* fields[4] = {criteria.domain, criteria.policySet, criteria.mgmtClass, criteria.copyGroup};
      // QUERY COPYGROUP D1 P1 has argc 4, so i takes 0 and 1 and fills domain and policySet only.
      // QUERY MGMTCLASS D1 P1 M1 stops after i = 0 because names is 1, and P1 and M1 are ignored.
      for (int i = 0; i < names && 2 + i < argc; ++i) {
        // Tested before copyName, which would cut the name silently and so query for a different
        // one.
        if (argv[2 + i].length() > static_cast<int>(kAdminFilterNameMax)) {
          if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "QUERY_Command: the name '%s' is too long\n", argv[2 + i].getAsString());
          resultCode = kAdmBadSyntax;
          return 0;
        }
        copyName(fields[i], argv[2 + i]);
      }
      AdmNodeProxyOpen open(nodeProxyDb);
      if (open.rc() != 0) {
        if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "QUERY_Command: cannot open the node-proxy database, rc %d\n", open.rc());
        resultCode = kAdmDbFailed;
        return 0;
      }
      fmDbQueryType_t type = fmDbQueryDomain;
      const char* heading = "\nDOMAINS\n";
      // The comma keeps both assignments under the if; with a semicolon the heading would be set
      // for every object.
      if (object == QueryObject::kPolicySet) type = fmDbQueryPolicySet, heading = "\nPOLICYSETS\n";
      if (object == QueryObject::kMgmtClass) type = fmDbQueryMgmtClass, heading = "\nMGMTCLASS\n";
      if (object == QueryObject::kCopyGroup) type = fmDbQueryCopyGroup, heading = "\nCOPYGROUPS\n";
      int rc = send(joined({heading, kHyphens38}));
      if (rc != 0) return rc;
      rc = eachNodeProxyResult(nodeProxyDb, type, &criteria, [&](void* item) {
        auto* p = static_cast<fmDbPolicyQueryResults*>(item);
        switch (object) {
          case QueryObject::kDomain: return send(joined({p->domain, "\n"}));
          case QueryObject::kPolicySet: return send(joined({p->domain, ":", p->policySet, "\n"}));
          case QueryObject::kMgmtClass: return send(joined({p->domain, ":", p->policySet, ":", p->mgmtClass, "\n"}));
          default: break;
        }
        // Only kCopyGroup gets this far, as the other three objects returned inside the switch. A
        // line reads like D1:P1:M1:C1::VERE=2,VERD=1,RETE=30,RETO=60.
        DString values = DString::format("VERE=%d,VERD=%d,RETE=%d,RETO=%d\n", int(p->info.verDataExists),
                                         int(p->info.verDataDeleted), int(p->info.verRetainExtra),
                                         int(p->info.verRetainOnly));
        return send(joined({p->domain, ":", p->policySet, ":", p->mgmtClass, ":", p->copyGroup, "::",
                            values.getAsString()}));
      });
      // The return value is kept for session and send failures, so the -1 of a query that did not
      // start becomes 0.
      return rc == -1 ? 0 : rc;
    }
    case QueryObject::kNone:
      break;
  }
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "QUERY_Command: unknown object '%s'\n", argv[1].getAsString());
  resultCode = kAdmBadSyntax;
  return 0;
}

// The argc test has to come first, because argv[1] and argv[2] are read only once three words are
// known to exist. Too few words and a wrong object word get different result codes.
int DccFMVirtualServerSessionManager::SHOW_Command(DccVirtualServerSession* sess, DString* argv,
                                                   unsigned short argc, unsigned short& resultCode) {
  if (sess == nullptr) return kRcWrongState;
  if (argc < 3) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "SHOW_Command: too few words\n");
    resultCode = kAdmBadSyntax;
  } else if (!admIsFormOf(argv[1], "VERSION", 4)) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "SHOW_Command: unknown object '%s'\n", argv[1].getAsString());
    resultCode = kAdmUnknownWord;
  } else if (TR_VERBINFO) {
    trPrintf(__FILE__, __LINE__, "SHOW_Command: version of '%s'\n", argv[2].getAsString());
  }
  return 0;
}

// The first failed send ends the help text and its code is returned with resultCode untouched;
// kAdmOk is set only after the last line went out.
int DccFMVirtualServerSessionManager::HELP_Command(DccVirtualServerSession* sess, DString* /*argv*/,
                                                   unsigned short /*argc*/, unsigned short& resultCode) {
  if (sess == nullptr || sess->getSessionBufferObject() == nullptr) return kRcWrongState;
  for (const char* line : kHelpLines)
    if (int rc = admSendText(cu, sess, DString(line)); rc != 0) return rc;
  resultCode = kAdmOk;
  return 0;
}
