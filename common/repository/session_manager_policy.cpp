// The repository session manager's policy, proxy-node, acceptor-daemon and
// administrative-command verbs.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/dstring.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/node_proxy_db.h"
#include "common/repository/policy_items.h"
#include "common/repository/repository_constants.h"
#include "common/repository/session_manager_support.h"
#include "common/repository/vsfm.h"
#include "common/vserver/vs_codec.h"

using namespace repository;

namespace {

// The text is cut to size - 1 bytes. strncpy leaves no closing zero when it cuts, so the last byte
// is set by hand. size must be at least 1.
void copyName(char* out, size_t size, const std::string& text) {
  strncpy(out, text.c_str(), size - 1);
  out[size - 1] = '\0';
}

// Closes the database when a handler returns while open is still set. A handler that closes it by
// hand clears open first, so that the close does not run twice.
struct NodeDbScope {
  fmDbNodeProxyDatabase* db;
  bool open = false;
  ~NodeDbScope() {
    if (open) db->fmDbNodeProxyDbClose(0, 0);
  }
};

// Every result of one query, handed to fn; the query's end code (947 for
// a normal end), or -1 when it cannot start.
template <typename Fn>
int eachResult(fmDbNodeProxyDatabase* db, fmDbQueryType_t type, const void* criteria, Fn fn) {
  // A query that never started has nothing to end, so the null return skips QueryEnd. Once
  // started, a query is ended on each path out of the loop.
  fmQueryHandle* query = db->fmDbNodeProxyDbQueryBegin(type, criteria);
  if (query == nullptr) return -1;
  int rc = 0;
  for (;;) {
    void* item = nullptr;
    rc = db->fmDbNodeProxyDbGetNextQueryResult(query, &item);
    if (rc != 0 || item == nullptr) break;
    // The item is freed as soon as fn returns, so fn must copy whatever it wants to keep, strings
    // included.
    fn(item);
    db->fmDbNodeProxyDbFreeQueryResult(type, item);
  }
  db->fmDbNodeProxyDbQueryEnd(query);
  // A 0 here means that the loop stopped on a null item, which counts as a normal end. Other codes
  // reach the caller unchanged.
  return rc == 0 ? kRcQueryDone : rc;
}

}  // namespace

namespace repository {

// ---- policy items ------------------------------------------------------------------------------

void InsertItem(std::string& out, uint16_t type, const void* data, uint16_t length) {
  // The length in the header counts the header itself: the 8 characters of "STANDARD" as type 2010
  // start with 00 0C 07 DA, that is 12 and 2010. The sum is cut to 16 bits, so the data may be at
  // most 65531 bytes.
  uint8_t head[4];
  SetTwo(head, static_cast<uint16_t>(length + 4));
  SetTwo(head + 2, type);
  out.append(reinterpret_cast<const char*>(head), 4);
  if (length > 0) out.append(static_cast<const char*>(data), length);
}

void InsertItem(std::string& out, uint16_t type, const char* text) {
  // The closing zero is not sent, and null text gives an item of 4 header bytes, just as empty
  // text does.
  InsertItem(out, type, text, static_cast<uint16_t>(text != nullptr ? strlen(text) : 0));
}

namespace {
void insertU8(std::string& out, uint16_t type, uint8_t v) { InsertItem(out, type, &v, 1); }
void insertU16(std::string& out, uint16_t type, uint16_t v) {
  uint8_t b[2];
  // The bytes go out high first whatever the host's order: 30 as type 4060 becomes 00 06 0F DC 00
  // 1E.
  SetTwo(b, v);
  InsertItem(out, type, b, 2);
}
void insertU32(std::string& out, uint16_t type, uint32_t v) {
  uint8_t b[4];
  SetFour(b, v);
  InsertItem(out, type, b, 4);
}
// An item whose data is already built.
void insertNested(std::string& out, uint16_t type, const std::string& data) {
  InsertItem(out, type, data.data(), static_cast<uint16_t>(data.size()));
}
}  // namespace

std::string FormatBackupCopyGroup(const char* name, const policyDbInfo& cg) {
  // The inner items are built first because the outer item's header needs their total length. For
  // the name "STANDARD" they come to 93 bytes, so item 4000 is 97 bytes long (00 61).
  std::string items;
  InsertItem(items, 4010, name);
  insertU32(items, 4020, cg.cgNum);
  // Apart from the name, cgNum and the four ver fields, the values in this item are fixed and do
  // not come from the database.
  insertU16(items, 4030, 0);
  insertU16(items, 4040, cg.verDataExists);
  insertU16(items, 4050, cg.verDataDeleted);
  insertU16(items, 4060, cg.verRetainExtra);
  insertU16(items, 4070, cg.verRetainOnly);
  insertU8(items, 4090, 1);
  insertU8(items, 4100, 1);
  InsertItem(items, 4110, "BACKUPPOOL");
  // An item without data, 4 bytes in all. It stands ahead of 4120 and 4125 although its number is
  // higher; the policy test compares the whole reply byte by byte, so the order counts.
  InsertItem(items, 4126, nullptr, 0);
  insertU8(items, 4120, 0);
  insertU8(items, 4125, 0);
  insertU8(items, 4130, 0);
  std::string item;
  insertNested(item, 4000, items);
  return item;
}

std::string FormatMgmtClass(const char* name, const policyDbInfo& mc,
                            const std::vector<std::string>& copyGroupItems) {
  std::string items;
  InsertItem(items, 3010, name);
  InsertItem(items, 3030, mc.description);
  insertU32(items, 3020, mc.mcNum);
  insertU8(items, 3040, 3);
  insertU16(items, 3050, 0);
  insertU8(items, 3060, 1);
  InsertItem(items, 3070, "SPACEMGPOOL");
  insertU8(items, 3080, 0);
  insertU8(items, 3085, 0);
  insertU8(items, 3090, 0);
  // Copy groups arrive as finished 4000 items and are appended as they are. They lie inside item
  // 3000, so its length covers them: with one "STANDARD" group of 97 bytes the default class comes
  // to 195.
  for (const std::string& cg : copyGroupItems) items += cg;
  std::string item;
  insertNested(item, 3000, items);
  return item;
}

std::string FormatPolicyHeader(const char* domain, const char* policySet, uint16_t setValue,
                               const char* defaultClass, uint32_t defaultClassNumber) {
  // Unlike the two formatters above, this one returns a bare run of items with no item around
  // them. The class items follow directly after it in the first block.
  std::string items;
  InsertItem(items, 2010, domain);
  InsertItem(items, 2020, policySet);
  const uint8_t zeros[7] = {};
  InsertItem(items, 2030, zeros, 7);
  InsertItem(items, 2040, defaultClass);
  insertU32(items, 2050, defaultClassNumber);
  // The default class number goes out twice, under 2050 and again under 2060.
  insertU32(items, 2060, defaultClassNumber);
  insertU16(items, 2070, setValue);
  insertU16(items, 2080, 0);
  return items;
}

std::vector<std::string> SplitPolicyBlocks(const std::string& header,
                                           const std::vector<std::string>& classItems) {
  // The header opens the first block, so the result holds at least one block even when there are
  // no classes.
  std::vector<std::string> blocks{header};
  for (const std::string& item : classItems) {
    // The reference is taken anew for each item, because push_back below may move the blocks in
    // memory.
    std::string& current = blocks.back();
    // Below the fill mark the first block takes the next item without looking at that item's size.
    // Past the mark, and in later blocks, an item goes in only if the sum stays within
    // kPolicyBlockMax.
    if (blocks.size() == 1 && current.size() < kPolicyFirstBlockFill) {
      current += item;
    } else if (current.size() + item.size() <= kPolicyBlockMax) {
      current += item;
    } else {
      // Items are not split between blocks, so each further block begins with a class item header.
      blocks.push_back(item);
    }
  }
  return blocks;
}

}  // namespace repository

// ---- PSQry -----------------------------------------------------------------------------------

int DccFMVirtualServerSessionManager::DoPSQry(DccVirtualServerSession* sess) {
  static const char* const fn = "DoPSQry";
  // Policy is read only by a signed-on session inside its transaction.
  if (!signedOn || !inTxn) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Protocol violation, not in a transaction\n", fn);
    return kRcWrongState;
  }
  DString node;
  int rc = cu->vscuGetPSQry(sess, sess->sessGetUint8(vsSessCodePage), currentVerb(sess), &node);
  // The verb goes back only after the codec has read the node name from it, and before rc is
  // looked at, so that a failed read releases it too.
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Error from vscuGetPSQry, received rc=%d\n", fn, rc);
    return rc;
  }
  rc = nodeProxyDb->fmDbNodeProxyDbOpen(1, kOpenWaitSeconds, 0);
  if (rc != 0) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Cannot open proxy node data base rc=%d\n", fn, rc);
    SendEndTxn(sess, rc);
    return rc;
  }
  // From here on an early return closes the database through scope.
  NodeDbScope scope{nodeProxyDb, true};
  std::string domain, policySet, defaultClass;
  uint16_t setValue = 0;
  uint32_t defaultNumber = 0;
  // eachResult reports a normal end as 947 even when no row matched, so any other value, -1
  // included, makes the later queries be skipped.
  auto stopped = [](int end) { return end != kRcQueryDone; };
  fmDbNodeQueryCriteria nodeCriteria{};
  copyName(nodeCriteria.nodeName, sizeof nodeCriteria.nodeName, upperCased(node.getAsString(), 64));
  int end = eachResult(nodeProxyDb, fmDbQueryNode, &nodeCriteria, [&](void* item) {
    domain = static_cast<fmDbNodeQueryResults*>(item)->info.domain;
  });
  // One criteria object serves the next queries and is narrowed step by step: first the domain,
  // then the policy set found in that domain.
  fmDbPolicyQueryCriteria criteria{};
  if (!stopped(end)) {
    copyName(criteria.domain, sizeof criteria.domain, domain);
    end = eachResult(nodeProxyDb, fmDbQueryPolicySet, &criteria, [&](void* item) {
      auto* r = static_cast<fmDbPolicyQueryResults*>(item);
      // Rows of sets that are not active are passed over. The active set's backRetDays ends up in
      // header item 2070.
      if (r->info.active == 1 && r->policySet != nullptr) {
        policySet = r->policySet;
        setValue = r->info.backRetDays;
      }
    });
  }
  if (!stopped(end)) {
    copyName(criteria.policySet, sizeof criteria.policySet, policySet);
    // The first pass over the classes only looks for the default one, whose name and number the
    // header carries. The second pass below collects all of them.
    end = eachResult(nodeProxyDb, fmDbQueryMgmtClass, &criteria, [&](void* item) {
      auto* r = static_cast<fmDbPolicyQueryResults*>(item);
      if (r->info.isDefault == 1 && r->mgmtClass != nullptr) {
        defaultClass = r->mgmtClass;
        defaultNumber = r->info.mcNum;
      }
    });
  }
  std::vector<std::string> classItems;
  if (!stopped(end)) {
    if (TR_POLICY) trPrintf(__FILE__, __LINE__, "%s(): Starting Policy Information Formatting\n", fn);
    struct ClassRow {
      std::string name;
      policyDbInfo info;
    };
    // The rows are copied out and the class query is ended before the copy groups are asked for,
    // so the two queries do not overlap.
    std::vector<ClassRow> classes;
    end = eachResult(nodeProxyDb, fmDbQueryMgmtClass, &criteria, [&](void* item) {
      auto* r = static_cast<fmDbPolicyQueryResults*>(item);
      classes.push_back({r->mgmtClass != nullptr ? r->mgmtClass : "", r->info});
    });
    for (const ClassRow& c : classes) {
      // A failed copy group query ends the work. The items gathered so far are then dropped, since
      // nothing is sent unless rc is 0.
      if (stopped(end)) break;
      // Each class works on its own copy, so that its name does not stay behind in the shared
      // criteria.
      fmDbPolicyQueryCriteria cgCriteria = criteria;
      copyName(cgCriteria.mgmtClass, sizeof cgCriteria.mgmtClass, c.name);
      std::vector<std::string> groups;
      end = eachResult(nodeProxyDb, fmDbQueryCopyGroup, &cgCriteria, [&](void* item) {
        auto* r = static_cast<fmDbPolicyQueryResults*>(item);
        groups.push_back(FormatBackupCopyGroup(r->copyGroup != nullptr ? r->copyGroup : "", r->info));
      });
      classItems.push_back(FormatMgmtClass(c.name.c_str(), c.info, groups));
    }
  }
  // Cleared before the close so that the destructor does not close again. The close comes before
  // the sends, so the database is not held open while replies go out.
  scope.open = false;
  nodeProxyDb->fmDbNodeProxyDbClose(0, 0);
  // Turns the query code 947 into 0 and keeps a real failure, which then becomes the vote.
  rc = !stopped(end) ? 0 : end;
  if (rc == 0) {
    std::vector<std::string> blocks = SplitPolicyBlocks(
        FormatPolicyHeader(domain.c_str(), policySet.c_str(), setValue, defaultClass.c_str(),
                           defaultNumber),
        classItems);
    for (size_t i = 0; i < blocks.size() && rc == 0; ++i) {
      if (TR_POLICY)
        trPrintf(__FILE__, __LINE__, i == 0 ? "%s(): Sending first response\n" : "%s(): Sending next response\n",
                 fn);
      uint8_t* buffer = sess->getSessionBuffer();
      if (buffer == nullptr) {
        rc = kRcNoSendBuffer;
        break;
      }
      // The first 8 bytes of the buffer are left for the reply's header, and the size passed on
      // below counts the items alone. The test finds the items at offset 8.
      memcpy(buffer + 8, blocks[i].data(), blocks[i].size());
      rc = cu->vscuSendPSQryResp(sess, buffer, static_cast<uint16_t>(blocks[i].size()));
      if (rc != 0 && TR_POLICY)
        trPrintf(__FILE__, __LINE__, "%s(): Error in vscuSendPSQryResp, rc=%d\n", fn, rc);
    }
  }
  // Sent on success and on failure: 0 votes commit, anything else abort. The client learns of a
  // failed query only from this vote.
  int endRc = SendEndTxn(sess, rc);
  if (endRc != 0 && TR_POLICY) trPrintf(__FILE__, __LINE__, "%s() SendEndTxn returned rc=%d\n", fn, endRc);
  // This must follow SendEndTxn, which refuses with 113 and sends nothing when no transaction is
  // open.
  inTxn = 0;
  return rc;
}

// ---- proxy nodes -------------------------------------------------------------------------------

uint16_t DccFMVirtualServerSessionManager::MapRCToOpRet(int rc) {
  if (rc == 0) return 0;
  // Codes above the base 5701 are sent as their distance from it: kRcProxyRefused, 5717, becomes
  // 16. 5701 itself and lower non-zero codes go out as their low 16 bits, so -1 would become
  // 65535.
  if (rc > kRcProxyBase) return static_cast<uint16_t>(rc - kRcProxyBase);
  if (TR_PROXY)
    trPrintf(__FILE__, __LINE__, "Failed to map rc %d to a proper opRC code using opRC %d\n", rc,
             rc & 0xFFFF);
  return static_cast<uint16_t>(rc & 0xFFFF);
}

// Looks up one node in a database that the caller has already opened. The result is 0 when the
// node is found, 947 when it is not, 115 when the query cannot start, or else the database's own
// code. Null output pointers are skipped, so passing null for all of them tests only for
// existence.
int DccFMVirtualServerSessionManager::QueryNode(DccVirtualServerSession* /*sess*/, const char* node,
                                                char* cadAddress, size_t addressSize, char* cadPort,
                                                size_t portSize, uint8_t settings[5]) {
  fmDbNodeQueryCriteria criteria{};
  copyName(criteria.nodeName, sizeof criteria.nodeName, node != nullptr ? node : "");
  fmQueryHandle* query = nodeProxyDb->fmDbNodeProxyDbQueryBegin(fmDbQueryNode, &criteria);
  if (query == nullptr) return kRcQueryFailed;
  void* item = nullptr;
  int rc = nodeProxyDb->fmDbNodeProxyDbGetNextQueryResult(query, &item);
  if (rc == 0 && item != nullptr) {
    const nodeDbInfo& info = static_cast<fmDbNodeQueryResults*>(item)->info;
    // strnlen stops at the end of the field, so an address that fills it without a closing zero is
    // not read past its end. The port is treated the same way.
    if (cadAddress != nullptr) copyName(cadAddress, addressSize, std::string(info.ipAddress, strnlen(info.ipAddress, sizeof info.ipAddress)));
    if (cadPort != nullptr) copyName(cadPort, portSize, std::string(info.port, strnlen(info.port, sizeof info.port)));
    if (settings != nullptr) {
      settings[0] = info.compression;
      settings[1] = info.encryption;
      settings[2] = info.archDel;
      settings[3] = info.backDel;
      settings[4] = info.disasterBackDel;
    }
    // The item is freed only after the fields have been copied out, since info points into it.
    nodeProxyDb->fmDbNodeProxyDbFreeQueryResult(fmDbQueryNode, item);
  } else if (rc == 0) {
    // A null item with code 0 means that nothing matched. It must not stay 0, which callers take
    // as found.
    rc = kRcQueryDone;
  }
  nodeProxyDb->fmDbNodeProxyDbQueryEnd(query);
  return rc;
}

// A refusal is not returned as an error: it travels to the client in the response, and the method
// returns the result of sending it. No transaction is needed, only a sign-on.
int DccFMVirtualServerSessionManager::DoProxyNodeBegin(DccVirtualServerSession* sess) {
  if (!signedOn) {
    if (TR_PROXY)
      trPrintf(__FILE__, __LINE__, "DoProxyNodeBegin protocol violation , received verb before signon\n");
    return kRcWrongState;
  }
  DString target, second;
  uint16_t value = 0;
  int rc = cu->vscuGetProxyNodeBegin(sess, currentVerb(sess), &target, &second, &value);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_PROXY)
      trPrintf(__FILE__, __LINE__,
               "DoProxyNodeBegin failure getting message data vscuGetProxyNodeBegin rc=%d\n", rc);
    return rc;
  }
  const std::string own = sessionNode(sess);
  const std::string upperTarget = upperCased(target.getAsString(), 64);
  NodeDbScope scope{nodeProxyDb};
  int code = 0;
  // The checks run from cheap to costly, and the first one that fails decides. The session state
  // and the names are compared before the database is opened.
  if (sess->sessGetBool(vsSessProxyActive)) {
    DString* from = sess->sessGetString(vsSessSignedOnNode);
    DString* to = sess->sessGetString(vsSessProxyNodeName);
    if (TR_PROXY)
      trPrintf(__FILE__, __LINE__,
               "DoProxyNodeBegin node %s is already proxying to node %s so it cannot proxy to %s\n",
               from != nullptr ? from->getAsString() : "", to != nullptr ? to->getAsString() : "",
               upperTarget.c_str());
    code = kRcProxyRefused;
  } else if (upperTarget == upperCased(own, 64)) {
    // Both names were upper-cased for the comparison, so NODE1 asking for "node1" is refused as
    // well.
    if (TR_PROXY) trPrintf(__FILE__, __LINE__, "DoProxyNodeBegin node cannot become itself %s\n", upperTarget.c_str());
    code = kRcProxyRefused;
  } else if ((rc = nodeProxyDb->fmDbNodeProxyDbOpen(1, kOpenWaitSeconds, 0)) != 0) {
    if (TR_PROXY) trPrintf(__FILE__, __LINE__, "DoProxyNodeBegin cannot open node-proxy data base rc=%d\n", rc);
    code = kRcProxyRefused;
  } else {
    // Set only after the open succeeded, so that scope does not close a database that was not
    // opened.
    scope.open = true;
    const std::string ownUpper = upperCased(own, 64);
    int found = QueryNode(sess, ownUpper.c_str(), nullptr, 0, nullptr, 0, nullptr);
    if (found != 0) {
      if (TR_PROXY) {
        if (found == kRcQueryDone)
          trPrintf(__FILE__, __LINE__, "DoProxyNodeBegin node %s does not exist\n", ownUpper.c_str());
        else
          trPrintf(__FILE__, __LINE__, "DoProxyNodeBegin QueryNode returned rc=%d looking for node %s\n",
                   found, ownUpper.c_str());
      }
      code = kRcProxyRefused;
    } else if ((found = QueryNode(sess, upperTarget.c_str(), nullptr, 0, nullptr, 0, nullptr)) != 0) {
      if (TR_PROXY) {
        if (found == kRcQueryDone)
          trPrintf(__FILE__, __LINE__, "DoProxyNodeBegin target node %s does not exist\n",
                   upperTarget.c_str());
        else
          trPrintf(__FILE__, __LINE__,
                   "DoProxyNodeBegin QueryNode returned rc=%d looking for target node %s\n", found,
                   upperTarget.c_str());
      }
      code = kRcProxyRefused;
    } else {
      fmDbProxyRuleQueryCriteria criteria{};
      copyName(criteria.targetNode, sizeof criteria.targetNode, upperTarget);
      copyName(criteria.agentNode, sizeof criteria.agentNode, ownUpper);
      bool ruleFound = false;
      int end = eachResult(nodeProxyDb, fmDbQueryProxyRule, &criteria, [&](void*) { ruleFound = true; });
      // A rule query that failed also leaves ruleFound false, so the request is refused when the
      // rules cannot be read. The code in end is only traced.
      if (!ruleFound) {
        if (TR_PROXY)
          trPrintf(__FILE__, __LINE__,
                   "DoProxyNodeBegin no proxy rule lets node %s act for node %s (rc=%d)\n",
                   ownUpper.c_str(), upperTarget.c_str(), end);
        code = kRcProxyRefused;
      } else {
        if (TR_PROXY)
          trPrintf(__FILE__, __LINE__, "DoProxyNodeBegin node %s may act for node %s\n", ownUpper.c_str(),
                   upperTarget.c_str());
        // The flag makes a second request on this session fail at the first check, and the stored
        // name is what that refusal traces as the current target.
        sess->sessSetBool(vsSessProxyActive, 1);
        sess->sessSetString(vsSessProxyNodeName, DString(upperTarget.c_str()));
      }
    }
  }
  if (scope.open) {
    scope.open = false;
    nodeProxyDb->fmDbNodeProxyDbClose(0, 0);
  }
  if ((rc = fetchSendBuffer(sess)) != 0) return rc;
  // The target, the second string and the value go back as they were received, the target without
  // upper-casing.
  return cu->vscuSendProxyNodeOpResp(sess, MapRCToOpRet(code), 1, target, second, 0, 0, 0, 0, 0, value);
}

int DccFMVirtualServerSessionManager::DoProxyNodeQry(DccVirtualServerSession* sess) {
  if (!signedOn) {
    if (TR_PROXY)
      trPrintf(__FILE__, __LINE__, "DoProxyNodeQry protocol violation , received verb before signon\n");
    return kRcWrongState;
  }
  if (!inTxn) {
    if (TR_PROXY)
      trPrintf(__FILE__, __LINE__,
               "DoProxyNodeQry protocol violation , received verb outside of transaction\n");
    return kRcWrongState;
  }
  DString agent;
  int rc = cu->vscuGetProxyNodeQry(sess, currentVerb(sess), &agent);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_PROXY)
      trPrintf(__FILE__, __LINE__, "DoProxyNodeQry failure getting message data vscuGetProxyNodeQry rc=%d\n",
               rc);
    return rc;
  }
  rc = nodeProxyDb->fmDbNodeProxyDbOpen(1, kOpenWaitSeconds, 0);
  if (rc != 0) {
    if (TR_PROXY) trPrintf(__FILE__, __LINE__, "DoProxyNodeQry cannot open data base rc=%d\n", rc);
  } else {
    fmDbProxyRuleQueryCriteria criteria{};
    // Only the agent is filled in, where DoProxyNodeBegin sets both names, because the question
    // here is which targets the agent has.
    copyName(criteria.agentNode, sizeof criteria.agentNode, upperCased(agent.getAsString(), 64));
    std::vector<std::pair<std::string, std::string>> rules;
    int end = eachResult(nodeProxyDb, fmDbQueryProxyRule, &criteria, [&](void* item) {
      auto* r = static_cast<fmDbProxyRuleQueryResults*>(item);
      rules.emplace_back(r->agentNode != nullptr ? r->agentNode : "",
                         r->targetNode != nullptr ? r->targetNode : "");
    });
    if (end == -1 && TR_PROXY) trPrintf(__FILE__, __LINE__, "DoProxyNodeQry fmDbNodeProxyDbQueryBegin failed\n");
    // QueryNode starts a query of its own, so the rules were copied out first and their query has
    // ended by now.
    for (const auto& [agentName, targetName] : rules) {
      if (TR_PROXY)
        trPrintf(__FILE__, __LINE__, "DoProxyNodeQry Proxy Node Rule %s %s\n", agentName.c_str(),
                 targetName.c_str());
      char address[72] = {}, port[40] = {};
      int found = QueryNode(sess, targetName.c_str(), address, sizeof address, port, sizeof port, nullptr);
      if (found != 0) {
        if (TR_PROXY)
          trPrintf(__FILE__, __LINE__, "DoProxyNodeQry QueryNode %s failed %d\n", targetName.c_str(), found);
        // A target without a node record ends the list with 947, which then goes into the vote.
        // Responses already sent for earlier rules stand.
        rc = found;
        break;
      }
      DString a(agentName.c_str()), t(targetName.c_str()), h(address), l(port);
      rc = cu->vscuSendProxyNodeQryResp(sess, kLocalCS, a, t, h, l);
      if (rc != 0) break;
    }
    nodeProxyDb->fmDbNodeProxyDbClose(0, 0);
  }
  // This also runs when the database could not be opened. The outcome reaches the client in the
  // vote, so the method returns 0.
  SendEndTxn(sess, rc);
  inTxn = 0;
  return 0;
}

// ---- the acceptor daemon ---------------------------------------------------------------------

int DccFMVirtualServerSessionManager::DoRegisterCad(DccVirtualServerSession* sess) {
  if (!signedOn) {
    if (TR_PROXY)
      trPrintf(__FILE__, __LINE__, "DoRegisterCad protocol violation , received verb before signon\n");
    return kRcWrongState;
  }
  if (!inTxn) {
    if (TR_PROXY)
      trPrintf(__FILE__, __LINE__, "DoRegisterCad protocol violation , received verb outside of transaction\n");
    return kRcWrongState;
  }
  DString address, port;
  int rc = cu->vscuGetRegisterCad(sess, currentVerb(sess), &address, &port);
  releaseVerb(sess);
  if (rc != 0) {
    if (TR_PROXY) trPrintf(__FILE__, __LINE__, "DoRegisterCad failure getting message data rc=%d\n", rc);
    return rc;
  }
  if (address.isEmpty()) {
    if (TR_PROXY) trPrintf(__FILE__, __LINE__, "CAD address is blank using 'localhost' as CAD address\n");
    address = DString("localhost");
  }
  std::string node = sessionNode(sess);
  // code holds the database result for the client, while rc stays for reading the verb and sending
  // the response.
  int code = nodeProxyDb->fmDbNodeProxyDbOpen(1, kOpenWaitSeconds, 0);
  if (code != 0) {
    if (TR_PROXY) trPrintf(__FILE__, __LINE__, "DoRegisterCad cannot open data base rc=%d\n", code);
  } else {
    code = nodeProxyDb->fmDbNodeProxyDbAddUser(node.c_str(), 0, nullptr, address.getAsString(),
                                               port.getAsString(), nullptr, 1);
    if (code != 0 && TR_PROXY)
      trPrintf(__FILE__, __LINE__, "DoRegisterCad fmDbNodeProxyDbAddUser failed nodeName %s rc=%d\n",
               node.c_str(), code);
    nodeProxyDb->fmDbNodeProxyDbClose(0, 0);
  }
  if ((rc = fetchSendBuffer(sess)) != 0) return rc;
  rc = cu->vscuSendRegisterCadResp(sess, static_cast<uint32_t>(code));
  if (rc == 0) {
    // The vote is 0 even when the database call failed, because the response just sent already
    // carried that code.
    SendEndTxn(sess, 0);
    inTxn = 0;
  }
  return rc;
}

// ---- administrative commands -----------------------------------------------------------------

int DccFMVirtualServerSessionManager::DoAdmCmd(DccVirtualServerSession* sess) {
  static const char* const fn = "DccFMVirtualServerSessionManager::DoAdmCmd";
  if (TR_VERBADMIN) trPrintf(__FILE__, __LINE__, "%s(): Enter.\n", fn);
  if (!signedOn) {
    if (TR_VERBADMIN) trPrintf(__FILE__, __LINE__, "%s(): DoAdmCmd() called but signedOn is bFalse!\n", fn);
    return kRcWrongState;
  }
  // fetchSendBuffer writes through this object without checking it, so a session that has none is
  // turned away here.
  if (sess->getSessionBufferObject() == nullptr) {
    if (TR_VERBADMIN) trPrintf(__FILE__, __LINE__, "%s(): getSessionBufferObject() failed!\n", fn);
    return kRcWrongState;
  }
  DString command;
  int rc = cu->vscuGetAdmCmd(sess, currentVerb(sess), &command, nullptr, nullptr);
  releaseVerb(sess);
  if (TR_VERBADMIN) trPrintf(__FILE__, __LINE__, "%s(): vscuGetAdmCmd() rc = %d.\n", fn, rc);
  if (rc != 0) return rc;
  // rc tells whether the command could be processed at all, and resultCode is the command's own
  // outcome. Only the second reaches the client; a non-zero rc returns without the closing
  // response.
  unsigned short resultCode = 0;
  rc = ProcessAdminCommand(sess, command, resultCode);
  if (TR_VERBADMIN)
    trPrintf(__FILE__, __LINE__, "%s(): ProcessAdminCommand() rc = %d, resultCode = %d .\n", fn, rc,
             resultCode);
  if (rc != 0) return rc;
  if ((rc = fetchSendBuffer(sess)) != 0) {
    if (TR_VERBADMIN) trPrintf(__FILE__, __LINE__, "%s(): getSessionBuffer() failed!\n", fn);
    return rc;
  }
  DString none;
  // The closing record of the answer, marked 0xFF and without text. Records with the command's
  // output go out ahead of it.
  rc = cu->vscuSendAdmCmdResp(sess, 0xFF, resultCode, none);
  if (TR_VERBADMIN) {
    trPrintf(__FILE__, __LINE__, "%s(): vscuSendAdmCmdResp() rc = %d.\n", fn, rc);
    trPrintf(__FILE__, __LINE__, "%s(): Exit. rc = %d.\n", fn, rc);
  }
  return rc;
}
