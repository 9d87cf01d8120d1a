/*
 * Answers the agent's node lists, policy, display-format, snapshot, drive and access-rule verbs,
 * where needed by asking the server over a second session. A handler parses its request out of the
 * agent session's buffer before it sends data back, because answers can be built in that same
 * buffer. The node lists pass server rows on one at a time until a non-zero code arrives, and the
 * end of the list is one of those codes. endTxn closes a conversation with a vote and a code,
 * while some failures go straight back to the caller with no end verb. The rule stream loads one
 * file-space table for its definitions and works on a private copy of each verb.
 */
#include "programs/vltagent/node_queries.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/sources/access_check.h"
#include "common/verbs/access_verbs.h"
#include "common/verbs/agent_verbs.h"
#include "common/verbs/remote_op_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/node_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"

namespace {

constexpr uint8_t kAttrActingForNode = 74;
constexpr uint8_t kAttrNodeOfQuery = 38;
constexpr uint8_t kBitNodeQuery = 35;
constexpr uint8_t kNodeTypeClient = 1;
constexpr uint8_t kCapabilityReason = 2;
// diQryNodes adds one byte to this, so a node name has a zeroed buffer of 66 bytes there.
constexpr uint32_t kQryNodesNameBytes = 65;
constexpr uint32_t kQryNodesTextBytes = 1025;
constexpr int kCallTypeActive = 1;
constexpr uint8_t kRepositoryArchive = 10;
constexpr uint8_t kRepositoryBackup = 11;
// A request with a function number other than these two defines a rule, so 0 is a definition.
constexpr uint32_t kFunctionDelete = 1;
constexpr uint32_t kFunctionCheck = 4;

const char* kAnyMatch = "*";

// The code is narrowed to 16 bits for the end verb: 65537 would reach the agent as 1.
int endTxn(Sess_o* agentSess, uint8_t vote, int code) {
  return agent::qfSendEnd(agentSess, vote, static_cast<uint16_t>(code));
}

// The common close of the node lists: the end of the list and the server's
// empty list are a complete one.
int endNodeList(Sess_o* agentSess, int rc) {
  if (rc == agent::kRcListEnded || rc == agent::kRcServerEmptyList) rc = 0;
  // A complete list is closed with the abort vote as well, so the agent has to read the code, not
  // the vote, to tell success from failure. The caller gets 0 either way, because a failure has
  // already travelled in the end verb.
  endTxn(agentSess, dicu::kVoteAbort, rc);
  return 0;
}

struct TableDeleter {
  // The table comes from new_CorrSTable, so it has to go back through delete_CorrSTable and not
  // through a plain delete.
  void operator()(corrSTable_t* t) const { delete_CorrSTable(t); }
};
using TablePtr = std::unique_ptr<corrSTable_t, TableDeleter>;

}  // namespace

int diQryAuthNodes(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diQryAuthNodes\n");
  int rc = CheckSession(serverSess, 0);
  if (rc != 0) return endNodeList(agentSess, rc);
  // A session acting for another node gets a complete empty list. This comes after CheckSession,
  // so a broken session is still reported, and before the request is parsed.
  if (serverSess->sessGetBool(kAttrActingForNode)) return endNodeList(agentSess, 0);
  uint16_t confirms = 0;
  rc = dicu::dicuGetQryAuthNodesRequest(agentSess->sessGetBufferP(), &confirms);
  if (rc != 0) return endNodeList(agentSess, rc);
  agent::QueryTimer timer(confirms);
  // The constructor cannot return a code, so made() has to be asked before timer.get() is handed
  // to the confirmations.
  if (!timer.made()) return endNodeList(agentSess, agent::kRcNoMemory);
  rc = cuBeginTxn(serverSess);
  // Unlike the checks above, a transaction that cannot begin is reported to the caller alone, and
  // no end verb goes to the agent.
  if (rc != 0) return rc;
  rc = cuSendQryAuthNodes(serverSess, kNodeTypeClient);
  // There is no row count: each pass fetches one node until some call gives a non-zero code. With
  // one node on the server, the first pass forwards it and the second breaks with the end-of-list
  // code, which endNodeList turns into 0. A failed send or confirmation ends the loop too, and its
  // own code is passed on.
  while (rc == 0) {
    // The buffers are declared inside the loop so that each pass starts zeroed and no text is left
    // over from a longer earlier row.
    char node[kQryNodesTextBytes] = {}, platform[kQryNodesTextBytes] = {},
         domain[kQryNodesTextBytes] = {};
    uint32_t lastAccess = 0, passwordSet = 0;
    int locked = 0;
    // The call fills every field of the row, but the agent's answer carries the node name alone.
    rc = cuGetQryAuthNodesResp(serverSess, node, platform, domain, &lastAccess, &passwordSet,
                               &locked);
    if (rc != 0) break;
    rc = dicu::dicuSendQryAuthNodesResp(agentSess, node);
    if (rc == 0) rc = dicu::dicuDoConfirm(agentSess, timer.get());
  }
  return endNodeList(agentSess, rc);
}

int diQryNodes(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diQryNodes\n");
  // The capability is tested before the session and the request, so without the bit this handler
  // sends no query. The session supplies the matching code, which travels in the end verb.
  if (!serverSess->sessTestFuncMap(kBitNodeQuery))
    return endNodeList(agentSess,
                       serverSess->sessFuncMapReasonRCToRC(kCapabilityReason, kBitNodeQuery));
  int rc = CheckSession(serverSess, 0);
  if (rc != 0) return endNodeList(agentSess, rc);
  if (serverSess->sessGetBool(kAttrActingForNode)) return endNodeList(agentSess, 0);
  uint16_t confirms = 0;
  std::string pattern;
  uint8_t nodeType = 0;
  rc = dicu::dicuGetQryNodesRequest(agentSess->sessGetBufferP(), &confirms, &pattern, &nodeType);
  if (rc != 0) return endNodeList(agentSess, rc);
  agent::QueryTimer timer(confirms);
  if (!timer.made()) return endNodeList(agentSess, agent::kRcNoMemory);
  rc = cuBeginTxn(serverSess);
  if (rc != 0) return rc;
  rc = cuSendQryNodes(serverSess, pattern.c_str(), nodeType);
  while (rc == 0) {
    char node[kQryNodesNameBytes + 1] = {}, platform[kQryNodesTextBytes] = {},
         domain[kQryNodesTextBytes] = {};
    dicu::QryNodesRespInfo r;
    rc = cuGetQryNodesResp(serverSess, node, &r.nodeType, platform, domain,
                           &r.daysSinceLastAccess, &r.daysSincePasswordSet, &r.locked);
    if (rc != 0) break;
    // The arrays live as long as r, to the end of the pass, so the names are still there when the
    // answer is built from them.
    r.nodeName = node;
    r.platform = platform;
    r.policyDomain = domain;
    rc = dicu::dicuSendQryNodesResp(agentSess, r);
    if (rc == 0) rc = dicu::dicuDoConfirm(agentSess, timer.get());
  }
  return endNodeList(agentSess, rc);
}

int diPolicyInfoQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diPolicyInfoQuery\n");
  int rc = CheckSession(serverSess, 0);
  if (rc == 0) rc = dicu::dicuGetPolicyInfoQryRequest(agentSess->sessGetBufferP());
  if (rc == 0) {
    int pool = vltpCreate(3, __FILE__, __LINE__);
    // From here to vltpDestroy nothing may return early, or the pool would be leaked.
    if (pool <= 0) return agent::kRcNoMemory;
    policyObject_t* policy = serverSess->policyObject;
    pmPolicyHdr* header =
        policy != nullptr ? policy->psqGetPolHdr(policy, kCallTypeActive) : nullptr;
    // Without a policy set the answer still comes, with empty names.
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    const nfDate none = {};
    // Single names in an existing header may be null too. text() turns them into empty strings,
    // since a std::string must not be built from a null pointer.
    rc = dicu::dicuSendPolicyInfoQryResp(
        agentSess, header != nullptr ? text(header->domainName) : "",
        header != nullptr ? text(header->policySetName) : "",
        header != nullptr ? header->activationDate : none,
        header != nullptr ? text(header->defaultMCName) : "");
    vltpDestroy(pool, __FILE__, __LINE__);
  }
  // A successful answer leaves rc at 0 and therefore closes with the abort vote and code 0; the
  // commit vote is kept for kRcListEnded. The code also goes back to the caller, which the node
  // lists do not do.
  endTxn(agentSess, rc == agent::kRcListEnded ? dicu::kVoteCommit : dicu::kVoteAbort, rc);
  return rc;
}

int diQueryDTNFormat(Sess_o*, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diQueryDTNFormat\n");
  uint8_t* verb = agentSess->sessGetBufferP();
  if (verb == nullptr) return agent::kRcNoMemory;
  // The answer is packed over the request in this same buffer, so the type has to be tested before
  // dicuPackQueryDTNFormatResp runs.
  if (dicu::verbTypeOf(verb, nullptr) != VB_diQueryDTNFormat) return agent::kRcBadVerb;
  const clientOptions* options = sessOptionsInForce(agentSess);
  std::string lang;
  uint8_t date = 0, time = 0, number = 0;
  if (options != nullptr) {
    // strnlen stops at the array's size, so an abbreviation that fills the array without a
    // terminator is not read past its end. Without options the language stays empty and the three
    // formats stay 0.
    lang.assign(options->langAbbrev, strnlen(options->langAbbrev, sizeof options->langAbbrev));
    date = static_cast<uint8_t>(options->dateFormat);
    time = static_cast<uint8_t>(options->timeFormat);
    number = static_cast<uint8_t>(options->numberFormat);
  }
  int rc = dicu::dicuPackQueryDTNFormatResp(verb, lang, date, time, number);
  if (rc == 0) rc = agentSess->sessSendVerb(verb);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

// ---- Snapshot service and removable drives ----------------------------------------------

namespace {

// The frame of the four: the session check and the request, then the list.
template <typename F>
int emptyListQuery(Sess_o* serverSess, Sess_o* agentSess, const char* name, F read) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering %s\n", name);
  int rc = CheckSession(serverSess, 0);
  // read parses the verb of the calling handler and returns its code; a malformed request is
  // closed below with that code.
  if (rc == 0) rc = read(agentSess->sessGetBufferP());
  if (rc != 0) {
    endTxn(agentSess, dicu::kVoteAbort, rc);
    return 0;
  }
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  if (list == nullptr) {
    endTxn(agentSess, dicu::kVoteAbort, agent::kRcNoMemory);
    return 0;
  }
  delete_LinkedList(list);
  // Success here is the commit vote with code 0, unlike the node lists, which close with abort.
  endTxn(agentSess, dicu::kVoteCommit, 0);
  return 0;
}

}  // namespace

int diVSSQry(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diVSSQry\n");
  int rc = CheckSession(serverSess, 0);
  uint16_t type = 0;
  if (rc == 0) rc = dicu::dicuGetVSSTypeRequest(agentSess->sessGetBufferP(), VB_diVSSQry, &type);
  // Type 1 needs no lookup and goes straight to the end verb. For another type only the code of
  // the table load counts; the table itself is released when the block ends.
  if (rc == 0 && type != 1) {
    // Writers of another kind need the node's file spaces: this platform
    // has none, but a server that cannot list them is reported.
    TablePtr table(new_CorrSTable(serverSess->sessGetString(kAttrNodeOfQuery), nullptr, 0, 0,
                                  nullptr, 0));
    rc = table == nullptr ? agent::kRcNoMemory : table->ctGetTable(serverSess, table.get());
  }
  endTxn(agentSess, rc == 0 ? dicu::kVoteCommit : dicu::kVoteAbort, rc);
  return 0;
}

int diVSSQryComponents(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  return emptyListQuery(serverSess, agentSess, "diVSSQryComponents", [](const uint8_t* verb) {
    // The type is parsed so that a malformed verb is refused; its value does not change the
    // answer.
    uint16_t type = 0;
    return dicu::dicuGetVSSTypeRequest(verb, VB_diVSSQryComponents, &type);
  });
}

int diVSSQryManagedCapacity(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  return emptyListQuery(serverSess, agentSess, "diVSSQryManagedCapacity",
                        [](const uint8_t* verb) {
                          uint16_t type = 0;
                          return dicu::dicuGetVSSTypeRequest(verb, VB_diVSSQryManagedCapacity,
                                                             &type);
                        });
}

int diCRemovableDrQry(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  return emptyListQuery(serverSess, agentSess, "diCRemovableDrQry",
                        [](const uint8_t* verb) { return dicu::dicuGetCRemovableDrRequest(verb); });
}

// ---- Node access rules -------------------------------------------------------------------

std::string MakeFileString(const std::string& fs, const std::string& dir, const std::string& file) {
  const std::string any = kAnyMatch;
  std::string name = dir.empty() ? any : dir;
  if (file.empty()) {
    if (name != any) name += "/" + any;
  } else if (!(file == any && name == any)) {
    if (file[0] != '/') name += '/';
    name += file;
  }
  if (fs.empty() || fs == "/") return name;
  std::string out = fs;
  if (name[0] != '/') out += '/';
  out += name;
  return out;
}

namespace {

// Validates the access a rule would give: the check's code.
int CheckEntry(Sess_o* serverSess, const std::string& fullName, uint8_t repository) {
  TablePtr table(new_CorrSTable(serverSess->sessGetString(kAttrNodeOfQuery), nullptr, 0, 0,
                                nullptr, 0));
  if (table == nullptr) return agent::kRcNoMemory;
  int rc = table->ctGetTable(serverSess, table.get());
  if (rc != 0) return rc;
  fileSpec_t* spec = nullptr;
  // buValidateAccess takes a writable operand, so it gets a copy and the caller's name stays as it
  // was.
  std::string operand = fullName;
  rc = buValidateAccess(serverSess, static_cast<char>(repository), &spec, table.get(),
                        operand.data());
  // The spec may have been set even if the check failed, so it is released before either result is
  // returned.
  if (spec != nullptr) fmDeleteFileSpec(spec);
  return rc;
}

// Defines the rule: 0 or the server's code.
int defineRule(Sess_o* serverSess, corrSTable_t* table, const dicu::SetNodeAccessRequest& req,
               const std::string& fullName, uint8_t repository) {
  fileSpecPtr spec;
  // The bare "*" names no file space that could be looked up, so its spec is built by hand with an
  // empty file space and number 0. Other names are resolved against the table.
  if (fullName == kAnyMatch) {
    spec.reset(fmNewFileSpec("", kAnyMatch, (std::string("/") + kAnyMatch).c_str()));
    if (spec != nullptr) fmSetfsID(spec.get(), 0);
  } else {
    char fsName[1025] = {};
    spec.reset(parseRestOperand(fullName.c_str(), serverSess->sessGetString(kAttrNodeOfQuery),
                                fsName, table, serverSess));
  }
  if (spec == nullptr) return agent::kRcNoMemory;
  // A rule for "root" is sent with an empty user name.
  const std::string user = req.user == "root" ? "" : req.user;
  return cuAuthDefEnh(serverSess, repository, req.node.c_str(), user.c_str(), spec.get());
}

}  // namespace

int diSetNodeAccess(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diSetNodeAccess\n");
  int rc = CheckSession(serverSess, 0);
  TablePtr table;
  if (rc == 0) {
    table.reset(new_CorrSTable(serverSess->sessGetString(kAttrNodeOfQuery), nullptr, 0, 0,
                               nullptr, 0));
    if (table == nullptr) rc = agent::kRcNoMemory;
    else rc = table->ctGetTable(serverSess, table.get());
  }
  // The verb in hand, copied: the next one is received before this one is
  // acted on.
  std::vector<uint8_t> current;
  auto hold = [&](const uint8_t* verb) {
    // A missing verb, or one whose stated length is outside the permitted range, leaves current
    // empty. The next pass then hands a null verb to the parser instead of stale bytes.
    const uint32_t length = verb != nullptr ? dicu::verbLengthOf(verb) : 0;
    if (verb == nullptr || length < dicu::kHeaderSize || length > dicu::kMaxAgentVerb) {
      current.clear();
      return;
    }
    current.assign(verb, verb + length);
  };
  hold(agentSess->sessGetBufferP());
  // Stays false until one rule has been handled. A failed session check or table load therefore
  // skips the loop, while a failed definition does not stop it.
  bool rule = false;
  // The stream is read to its end whatever a rule's result: the answer
  // carries the last one.
  while (rc == 0 || rule) {
    dicu::SetNodeAccessRequest req;
    // The request has to be parsed here, because hold(next) below replaces the bytes in current.
    int read = dicu::dicuGetSetNodeAccessRequest(current.empty() ? nullptr : current.data(), &req);
    if (read != 0) {
      rc = read;
      break;
    }
    if (TR_NODEACCESS) {
      trPrintf(__FILE__, __LINE__, "Values received from agent: \n");
      trPrintf(__FILE__, __LINE__, "Node: <%s>\t User: <%s>\t Type: <%s>\n", req.node.c_str(),
               req.user.c_str(), req.type.c_str());
      trPrintf(__FILE__, __LINE__, "Filespace: <%s>\t Directory: <%s>\t FileName: <%s>\n",
               req.fs.c_str(), req.dir.c_str(), req.file.c_str());
      trPrintf(__FILE__, __LINE__, "Rule Number: <%d>\t Function: <%d>\n",
               static_cast<int>(req.ruleNum), static_cast<int>(req.function));
    }
    // The end verb is recognised before the next receive; otherwise the handler would wait for a
    // verb after the last one. rc still holds the last rule's result.
    if (req.ruleNum == dicu::kNodeAccessEnd) break;
    uint8_t* next = nullptr;
    rc = agentSess->sessRecvVerb(&next);
    if (rc != 0) return rc;
    hold(next);
    const std::string fullName = MakeFileString(req.fs, req.dir, req.file);
    const uint8_t repository = req.type == "Backup" ? kRepositoryBackup : kRepositoryArchive;
    if (req.function == kFunctionDelete) {
      // A failed delete leaves at once: the caller gets the code, and the agent gets no end verb
      // and no further rules are read.
      rc = cuAuthDel(serverSess, req.ruleNum);
      if (rc != 0) return rc;
      rc = 0;
    } else if (req.function == kFunctionCheck) {
      int check = CheckEntry(serverSess, fullName, repository);
      // Only a failed check produces an answer. It is packed into the session's own buffer, which
      // is possible because the next verb has already been copied by hold. The check's code does
      // not become the stream's result.
      if (check != 0) {
        uint8_t* answer = agentSess->sessGetBufferP();
        rc = dicu::dicuPackNodeAccessCheckResp(answer, static_cast<uint32_t>(check));
        if (rc == 0) rc = agentSess->sessSendVerb(answer);
        if (rc == 0) rc = agentSess->sessFlushVerb();
        if (rc != 0) return rc;
      }
      rc = 0;
    } else {
      // The code is kept, not returned, and a later rule replaces it: a failed definition followed
      // by a good one ends the stream with 0.
      rc = defineRule(serverSess, table.get(), req, fullName, repository);
    }
    rule = true;
  }
  endTxn(agentSess, rc == agent::kRcListEnded ? dicu::kVoteCommit : dicu::kVoteAbort, rc);
  return rc;
}
