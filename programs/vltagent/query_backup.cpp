/*
 * Answers the GUI's backup queries. diBackQuery unpacks the request and picks a path by object
 * type and vssType: NAS and image lists go to their own functions, virtual machines to vmQuery,
 * and the rest to BackupQuery. The last two read the server's answers one at a time through
 * Answer, turn each into a response and wait for the GUI's confirmation. Whenever the GUI stops
 * early, the server's list must still be read to its end, or the session cannot take another
 * query. The node and owner of the request are stored as session strings, which the later steps
 * read back.
 */
#include "programs/vltagent/query_backup.h"

#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "common/backup/backup_constants.h"
#include "common/backup/net_attrib_header.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/core/linked_list.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/restore/restore_list.h"
#include "common/sources/group_members.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/query_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"

namespace {

using agent::qfEndList;
using agent::qfSendEnd;
using dicu::BackQryRequest;
using dicu::BackQryRespInfo;

constexpr uint8_t kAttrNodeOfQuery = 38;
constexpr uint8_t kAttrOwnerOfQuery = 39;
constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kTypeDirectory = 2;
constexpr uint8_t kTypeLatest = 251;
constexpr uint8_t kTypeVmDetail = 23;
constexpr uint8_t kTypeDelta = 9;
constexpr uint8_t kGroupTypeQuery = 2;
constexpr uint8_t kStateAll = 255;
constexpr uint32_t kVssSystemService = 1;
constexpr uint32_t kVssGroupLeader = 2;
constexpr uint32_t kVssSystemState = 3;
constexpr uint32_t kVssNothing = 14;
constexpr uint32_t kVssNotSupported = 15;
constexpr uint32_t kVssVirtualMachine = 99;
constexpr uint16_t kCodePageSecondType = 0x7000;
constexpr uint32_t kObjInfoRoom = 2048;
constexpr int kAttrDateModified = 1;
constexpr int kAttrDateMinusInfinity = 2;
constexpr int kAttrDateAccessed = 3;
const char* const kVmFullHl = "\\KVD\\VMFULL\\";
const char* const kVmFullFs = "VMFULL";

bool isNasType(uint8_t t) { return t == 13 || t == 14 || t == 253; }
bool isImageType(uint8_t t) {
  return t == 6 || t == 15 || t == 16 || t == 17 || t == 18 || t == 252;
}

// The network form of an attribute record: header and platform part.
uint32_t netAttrib(const Attrib& attrib, uint8_t* out) {
  // The platform part follows the header directly, and the result is the length of both. The
  // buffer has to hold the two, as no limit is passed in.
  NetAttribHdr header;
  AttribToNet(&header, &attrib);
  memcpy(out, &header, sizeof header);
  int depLength = AttribDepToNetDep(out + sizeof header, &attrib.dep);
  return static_cast<uint32_t>(sizeof header) + static_cast<uint32_t>(depLength);
}

// Gives an empty name when there is no policy object, no such class or no name, so a response can
// still be sent.
std::string mcNameOf(Sess_o* serverSess, uint32_t number) {
  policyObject_t* policy = serverSess->policyObject;
  if (policy == nullptr) return "";
  S_mclass* mc = policy->psqGetMC_N(policy, number, 1);
  if (mc == nullptr || mc->name == nullptr) return "";
  // The default class's record carries the alias "DEFAULT"; the GUI shows
  // the name the policy set gives its default class.
  pmPolicyHdr* header = policy->psqGetPolHdr(policy, 1);
  // The header's name is used only for the default class and only if it is filled; in any other
  // case the class's own name stands.
  if (header != nullptr && number == header->defaultMCNumber && header->defaultMCName != nullptr &&
      header->defaultMCName[0] != '\0')
    return header->defaultMCName;
  return mc->name;
}

// The date bounds of the request: false when the object falls outside them.
bool withinDates(const BackQryRequest& req, uint8_t objType, const nfDate& insDate) {
  // Directories pass whatever their date. For other objects both bounds are inclusive: one
  // inserted exactly at fromDate or toDate is kept.
  if (req.isFromToSet == 0 || objType == kTypeDirectory) return true;
  return dateCmp(&insDate, &req.fromDate) >= 0 && dateCmp(&insDate, &req.toDate) <= 0;
}

struct ListDeleter {
  void operator()(LinkedList_t* list) const { delete_LinkedList(list); }
};
using ListPtr = std::unique_ptr<LinkedList_t, ListDeleter>;

// One answer of the server's list, as cuGetBackQryResp gives it.
struct Answer {
  uint32_t fsId = 0;
  std::vector<char> hl = std::vector<char>(kQryHlMax + 1, '\0');
  std::vector<char> ll = std::vector<char>(kQryLlMax + 1, '\0');
  Attrib attrib = {};
  Attrib base = {};
  ServerAttrib srv = {};
  int caseSensitive = 0;
  int groupLeader = 0;

  // Reads the next answer into the same buffers and returns the server's code, where anything but
  // 0 means that no further answer follows. Names and attributes from the previous call are
  // overwritten, so they must be used or copied first.
  int read(Sess_o* serverSess, fileSpec_t* spec) {
    // Reset before each read, so that a field the server leaves out does not keep the value of the
    // previous object.
    attrib = Attrib{};
    base = Attrib{};
    srv = ServerAttrib{};
    int rc = cuGetBackQryResp(serverSess, &fsId, hl.data(), ll.data(), &attrib, &base, &srv,
                              spec->fsCsType, &caseSensitive, &groupLeader, 0,
                              static_cast<int>(spec->bIsMacHfsFS), nullptr, nullptr, nullptr);
    // The group list is not needed by any caller. Freeing it at once and clearing the pointer lets
    // srv be copied without a question of ownership.
    if (srv.groupList != nullptr) {
      vltFree(srv.groupList, __FILE__, __LINE__);
      srv.groupList = nullptr;
    }
    return rc;
  }
  // The rest of a list the GUI stopped, read to its end so that the server
  // session can take the next query.
  void drain(Sess_o* serverSess, fileSpec_t* spec) {
    // Ends on any code other than 0, so an error stops the reading as well as the normal end does.
    while (read(serverSess, spec) == 0) {
    }
  }
};

// The fields every response of the ordinary query shares.
void fillFromAnswer(Sess_o* serverSess, fileSpec_t* spec, const BackQryRequest& req, Answer& a,
                    uint8_t* objInfo, uint8_t* baseInfo, BackQryRespInfo* out) {
  // Fills a response from one answer. The attribute bytes are written to the caller's buffers and
  // only pointed to, so the response is valid until those are filled again.
  BackQryRespInfo r;
  r.node = req.node;
  r.fsName = req.fs;
  r.fsID = a.fsId;
  r.type = a.srv.objType;
  r.hl = a.hl.data();
  r.ll = a.ll.data();
  r.copyGroup = a.attrib.copyGroup;
  r.mgmtClass = a.attrib.mgmtClass;
  r.versId = a.srv.objId;
  r.restoreOrder = a.srv.restoreOrder;
  r.objState = a.srv.objState;
  r.insDate = a.srv.insDate;
  r.expDate = a.srv.expDate;
  r.backupDate = a.srv.insDate;
  r.objInfo = objInfo;
  r.objInfoLength = netAttrib(a.attrib, objInfo);
  // Base attributes are sent only for a delta object (type 9) in a delta group; otherwise the
  // response keeps its defaults for them.
  if (a.srv.groupType == kGroupDelta && a.srv.objType == kTypeDelta) {
    r.baseObjInfo = baseInfo;
    r.baseObjInfoLength = netAttrib(a.base, baseInfo);
  }
  r.fileSize = a.attrib.size;
  fioAttrToNfdate(&a.attrib, &r.createDate, kAttrDateMinusInfinity, 0);
  fioAttrToNfdate(&a.attrib, &r.lastAccessDate, kAttrDateAccessed, 0);
  fioAttrToNfdate(&a.attrib, &r.lastModifiedDate, kAttrDateModified, 0);
  r.groupType = a.srv.groupType;
  r.groupObjId = a.srv.groupObjId;
  r.baseRestoreOrder = a.srv.baseRestoreOrder;
  r.mcName = mcNameOf(serverSess, a.attrib.mgmtClass);
  // Must come before the next line: it is handed the attributes to set the include-exclude state
  // that is read there.
  SetRestInclExclStat(serverSess, spec, a.hl.data(), a.ll.data(), &a.attrib);
  r.inexstat = static_cast<uint8_t>(a.attrib.inclExcl);
  *out = r;
}

// The text of a message without its identifier, or empty.
std::string messageText(uint32_t number) {
  // Stays null when the message is not found, which gives the empty result. The text is copied
  // before it is freed.
  char* text = nullptr;
  nlMessage(text, static_cast<int>(number));
  if (text == nullptr) return "";
  std::string out = text;
  vltFree(text, __FILE__, __LINE__);
  return out;
}

// ---- The ordinary query ------------------------------------------------------------------

class BackupQuery {
 public:
  BackupQuery(Sess_o* serverSess, Sess_o* agentSess, const BackQryRequest& req, dsTimer_t* timer)
      : server_(serverSess), agent_(agentSess), req_(req), timer_(timer) {}

  // The code the handler closes with.
  int run(fileSpec_t* spec);

 private:
  int latestType(fileSpec_t* spec, const char* owner, uint8_t* type);
  int sendMembers(fileSpec_t* spec);
  int confirm() { return dicu::dicuDoConfirm(agent_, timer_); }

  Sess_o* server_;
  Sess_o* agent_;
  const BackQryRequest& req_;
  dsTimer_t* timer_;
  uint32_t nlsMsgId_ = 0;
  // Set once a group leader has been met; leader_ is meaningful only then.
  bool leaderSeen_ = false;
  ServerAttrib leader_ = {};
};

// Runs the query for every type and keeps the type of the newest object. With type 6 inserted in
// March and type 2 in May, the result is 2. If nothing is found, type keeps the caller's value.
// The list is read to its end, which frees the session for the real query.
int BackupQuery::latestType(fileSpec_t* spec, const char* owner, uint8_t* type) {
  int rc = cuBackQry(server_, req_.node.c_str(), spec, kTypeLatest, req_.mgmtClass, req_.copyGroup,
                     owner, req_.objState, req_.ordering, &req_.pitRestDate, 0);
  nfDate latest = {};  // minus infinity
  Answer a;
  while (rc == 0 && (rc = a.read(server_, spec)) == 0) {
    // Strictly later, so of two objects with the same date the first one decides.
    if (dateCmp(&a.srv.insDate, &latest) > 0) {
      latest = a.srv.insDate;
      *type = a.srv.objType;
    }
  }
  // Both codes only say that the list is over; anything else is a real failure and goes to the
  // caller.
  if (rc == agent::kRcListEnded || rc == agent::kRcServerEmptyList) rc = 0;
  return rc;
}

// Runs in a fixed order: name space and file space, transaction, query, answers, and last the
// members of a group leader. It returns a code and leaves the end verb to the handler.
int BackupQuery::run(fileSpec_t* spec) {
  // Directories, and requests by root, match any owner. Everyone else is limited to the owner
  // string that diBackQuery stored in the session.
  const char* owner = req_.objType == kTypeDirectory || req_.owner == "root"
                          ? gStrOSAnyMatch
                          : server_->sessGetString(kAttrOwnerOfQuery);
  int rc = agent::setLocalNameSpace(server_, spec, req_.fsID, req_.node.c_str(), req_.tocSetToken);
  if (rc == 0)
    rc = agent::setFileSpace(server_, spec, req_.fsID, req_.node.c_str(), req_.tocSetToken);
  if (rc != 0) return rc;
  rc = cuBeginTxn(server_);
  if (rc != 0) return rc;
  spec->fsCsType = req_.codePage == kCodePageSecondType ? 1 : 0;

  uint8_t type = req_.objType;
  // Without a group id this is a plain query; with one, the members of that group are asked for in
  // every state.
  if (req_.groupObjId == 0) {
    if (req_.objState == kQryStateActive && req_.objType == kTypeLatest) {
      rc = latestType(spec, owner, &type);
      // latestType used up the transaction begun above, so the real query needs a new one.
      if (rc == 0) rc = cuBeginTxn(server_);
      if (rc != 0) return rc;
    }
    // A table-of-contents token needs the extended call, which takes it as an extra argument; the
    // other arguments are the same.
    rc = req_.tocSetToken != 0
             ? cuBackQryEnh(server_, req_.node.c_str(), spec, type, req_.mgmtClass, req_.copyGroup,
                            owner, req_.objState, req_.ordering, &req_.pitRestDate, 0,
                            req_.tocSetToken)
             : cuBackQry(server_, req_.node.c_str(), spec, type, req_.mgmtClass, req_.copyGroup,
                         owner, req_.objState, req_.ordering, &req_.pitRestDate, 0);
  } else {
    rc = cuBackQryGroups(server_, server_->sessGetString(kAttrNodeName), owner, req_.fsID,
                         kGroupTypeQuery, req_.groupObjId, req_.objType, spec, kStateAll,
                         req_.tocSetToken);
  }
  if (rc != 0) return rc;

  std::vector<uint8_t> objInfo(kObjInfoRoom), baseInfo(kObjInfoRoom);
  Answer a;
  int sendRc = 0;
  while ((rc = a.read(server_, spec)) == 0) {
    // When a directory query within a group asks for leaders only, other objects are dropped
    // before a response is built.
    if (req_.groupObjId != 0 && req_.objType == kTypeDirectory && req_.isQELGroupLeader != 0 &&
        a.groupLeader == 0)
      continue;
    BackQryRespInfo r;
    fillFromAnswer(server_, spec, req_, a, objInfo.data(), baseInfo.data(), &r);
    if (req_.vssType == kVssSystemService) {
      std::string name = r.ll;
      // Names arrive as "\name", and the lookup wants them without the backslash. Just one is
      // removed.
      if (!name.empty() && name[0] == '\\') name.erase(0, 1);
      uint32_t id = 0;
      // A nonzero result means that the name is known. The GUI then gets the translated text as
      // ll, otherwise the name without its backslash.
      if (clmGetSystemServiceNlsId(&id, name.c_str()) != 0) {
        nlsMsgId_ = id;
        r.ll = messageText(id);
      } else {
        r.ll = name;
      }
    } else if (req_.vssType == kVssSystemState) {
      std::string name = r.ll;
      if (!name.empty() && name[0] == '\\') name.erase(0, 1);
      uint32_t id = 0;
      // Unlike the case above, only the message number is taken; ll goes out unchanged.
      if (clmGetSystemServiceNlsId(&id, name.c_str()) != 0) nlsMsgId_ = id;
    } else if (req_.vssType == kVssGroupLeader) {
      // Keeps the leader's attributes for sendMembers, since the next read overwrites them. This
      // happens before the date test, so a leader outside the range is remembered too, and
      // sendMembers tests its date again.
      leader_ = a.srv;
      leader_.groupList = nullptr;
      leaderSeen_ = true;
    }
    r.nlsMsgId = nlsMsgId_;
    if (!withinDates(req_, a.srv.objType, a.srv.insDate)) continue;
    // For ll "*" the leader itself is not sent: its members take its place after the list has
    // ended.
    if (!(leaderSeen_ && req_.ll == "*")) {
      sendRc = dicu::dicuSendBackQryResp(agent_, r);
      if (sendRc == 0) sendRc = confirm();
      if (sendRc != 0) break;
    }
  }
  // The loop was left with answers still waiting, so they are read off before the stop code is
  // returned.
  if (sendRc != 0) {
    a.drain(server_, spec);
    return sendRc;
  }
  if (rc == agent::kRcServerEmptyList) rc = agent::kRcListEnded;
  // The members need a query of their own on the same session, so it has to wait until the list is
  // finished. On success the end code of the list is still what is returned.
  if (rc == agent::kRcListEnded && leaderSeen_ && req_.ll == "*") {
    int memberRc = sendMembers(spec);
    if (memberRc != 0) return memberRc;
  }
  return rc;
}

// Sends one response per member of the remembered leader. Object id, dates, state and group fields
// come from the leader; names, size and attributes come from the member.
int BackupQuery::sendMembers(fileSpec_t* spec) {
  // The list gets a function that deletes its items, so releasing it on any return path frees the
  // members as well.
  ListPtr members(new_LinkedList(gtDeleteGroupItemData, 0));
  if (members == nullptr) return agent::kRcNoMemory;
  int rc = baQueryGroupLeaders(server_, server_->sessGetString(kAttrNodeOfQuery),
                               server_->sessGetString(kAttrOwnerOfQuery), spec->fsID,
                               leader_.objId, spec->fsCsType,
                               static_cast<int>(spec->bIsFSCaseSensitive), kStateAll,
                               members.get(), 1, req_.tocSetToken);
  if (rc != 0) return rc;
  // The leader's date decides for the whole group: either all members are sent or none.
  if (!withinDates(req_, leader_.objType, leader_.insDate)) return 0;
  std::vector<uint8_t> objInfo(kObjInfoRoom);
  for (llNode_t* n = llGetNextItem(members.get(), nullptr); n != nullptr;
       n = llGetNextItem(members.get(), n)) {
    auto* m = static_cast<groupMember_t*>(n->data);
    std::string name = m->fileName != nullptr ? m->fileName : "";
    uint32_t id = 0;
    std::string ll = name;
    // The first character is skipped for the lookup, so a name needs at least two. An unknown name
    // is sent as it stands, with that character.
    if (name.size() > 1 && clmGetSystemStateNlsId(&id, name.c_str() + 1) != 0) {
      nlsMsgId_ = id;
      ll = messageText(id);
    }
    BackQryRespInfo r;
    r.node = req_.node;
    r.fsName = req_.fs;
    r.fsID = spec->fsID;
    r.type = leader_.objType;
    r.hl = m->pathName != nullptr ? m->pathName : "";
    r.ll = ll;
    r.versId = leader_.objId;
    r.restoreOrder = leader_.restoreOrder;
    r.objState = leader_.objState;
    r.insDate = leader_.insDate;
    r.expDate = leader_.expDate;
    r.backupDate = leader_.insDate;
    r.groupType = leader_.groupType;
    r.groupObjId = leader_.groupObjId;
    r.baseRestoreOrder = leader_.baseRestoreOrder;
    // A member may lack attributes; the response then keeps its default values for size, class and
    // file dates.
    if (m->attrib != nullptr) {
      r.copyGroup = m->attrib->copyGroup;
      r.mgmtClass = m->attrib->mgmtClass;
      r.mcName = mcNameOf(server_, m->attrib->mgmtClass);
      r.objInfo = objInfo.data();
      r.objInfoLength = netAttrib(*m->attrib, objInfo.data());
      r.fileSize = m->attrib->size;
      fioAttrToNfdate(m->attrib, &r.createDate, kAttrDateMinusInfinity, 0);
      fioAttrToNfdate(m->attrib, &r.lastAccessDate, kAttrDateAccessed, 0);
      fioAttrToNfdate(m->attrib, &r.lastModifiedDate, kAttrDateModified, 0);
      r.inexstat = static_cast<uint8_t>(m->attrib->inclExcl);
    }
    r.nlsMsgId = nlsMsgId_;
    r.backupType = req_.backupType;
    r.backupDest = req_.backupDest;
    r.requestToken = req_.requestToken;
    rc = dicu::dicuSendBackQryResp(agent_, r);
    if (rc == 0) rc = confirm();
    if (rc != 0) return rc;
  }
  return 0;
}

// ---- The virtual-machine query -----------------------------------------------------------

struct DetailEntry {
  std::string hl, ll;
  // Links the entry to its virtual machine: it equals the objId of the backup found in the main
  // pass.
  uint64_t groupObjId = 0;
};

// The whole VM query, diEndTxn included: the handler's result.
int vmQuery(Sess_o* serverSess, Sess_o* agentSess, const BackQryRequest& req, dsTimer_t* timer) {
  // A request beginning with '*' starts from the fixed VM path. The main pass sets that path again
  // in any case, so this value does not decide what it finds.
  std::string hl = !req.hl.empty() && req.hl[0] == '*' ? kVmFullHl : req.hl;
  fileSpecPtr spec(fmNewFileSpec(req.fs.c_str(), hl.c_str(), req.ll.c_str()));
  if (spec == nullptr) return agent::kRcNoMemory;
  fmSetfsID(spec.get(), req.fsID);
  spec->bIsFSCaseSensitive = req.bIsFSCaseSensitive;
  spec->bIsMacHfsFS = req.bIsMacHfsFS;
  // Id 0 means that the GUI does not know the file space, so it is looked up by the name "VMFULL"
  // in a table read from the server. If it is absent there are no VM backups, and the GUI gets an
  // ended list rather than an error.
  if (req.fsID == 0) {
    std::unique_ptr<corrSTable_t, void (*)(corrSTable_t*)> table(
        new_CorrSTable(req.node.c_str(), nullptr, req.tocSetToken, 0, nullptr, 0),
        delete_CorrSTable);
    if (table == nullptr) return agent::kRcNoMemory;
    int rc = table->ctGetTable(serverSess, table.get());
    if (rc != 0) return rc;
    corrSInfo_t* e = table->ctFindItem(table.get(), 0, kVmFullFs);
    if (e == nullptr) return qfSendEnd(agentSess, dicu::kVoteAbort, agent::kRcListEnded);
    fmSetfsID(spec.get(), table->ctGetfsID(table.get(), e));
    spec->fsCsType = static_cast<uint8_t>(table->ctGetFsCsType(table.get(), e));
    spec->bIsFSCaseSensitive = table->ctGetBIsFSCaseSensitive(table.get(), e);
  }
  const char* owner = req.owner == "root" ? gStrOSAnyMatch : req.owner.c_str();
  // With a table-of-contents token the filters on management class and copy group are dropped, by
  // passing 0 for both.
  uint32_t mgmtClass = req.tocSetToken != 0 ? 0 : req.mgmtClass;
  uint32_t copyGroup = req.tocSetToken != 0 ? 0 : req.copyGroup;
  // The token is compared without regard to case, so "detail" works as well.
  const bool detail = strcasecmp(req.requestToken.c_str(), "DETAIL") == 0;
  std::vector<DetailEntry> details;
  int rc = 0;
  Answer a;
  if (detail) {
    // First pass, for DETAIL only: collects objects of type 23 under any path, to supply display
    // names in the main pass. It has to be complete before the main query starts, as both use the
    // same session.
    rc = fmSetPathName(spec.get(), "*");
    if (rc == 0) rc = cuBeginTxn(serverSess);
    if (rc == 0)
      rc = cuBackQry(serverSess, req.node.c_str(), spec.get(), kTypeVmDetail, mgmtClass, copyGroup,
                     owner, req.objState, req.ordering, &req.pitRestDate, 0);
    while (rc == 0 && (rc = a.read(serverSess, spec.get())) == 0) {
      if (a.ll[0] != '\0') details.push_back({a.hl.data(), a.ll.data(), a.srv.groupObjId});
      // Nothing is sent in this pass, but asking for confirmation after each object still lets the
      // GUI stop a long one.
      rc = dicu::dicuDoConfirm(agentSess, timer);
      if (rc != 0) a.drain(serverSess, spec.get());
    }
    // The two end codes mean that the pass is complete, and the main query follows. Any other
    // code, a stop by the GUI included, ends the request here.
    if (rc != 0 && rc != agent::kRcListEnded && rc != agent::kRcServerEmptyList)
      return qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
  }
  // The first pass may have left "*" as the path, so it is set again for the main query.
  rc = fmSetPathName(spec.get(), kVmFullHl);
  if (rc != 0) return agent::kRcNoMemory;
  rc = cuBeginTxn(serverSess);
  if (rc != 0) return rc;
  rc = cuBackQry(serverSess, req.node.c_str(), spec.get(), req.objType, mgmtClass, copyGroup, owner,
                 req.objState, req.ordering, &req.pitRestDate, 0);
  while (rc == 0 && (rc = a.read(serverSess, spec.get())) == 0) {
    BackQryRespInfo r;
    r.node = req.node;
    r.fsName = req.fs;
    r.fsID = a.fsId;
    r.type = a.srv.objType;
    r.hl = a.hl.data();
    r.ll = a.ll.data();
    r.copyGroup = a.attrib.copyGroup;
    r.mgmtClass = a.attrib.mgmtClass;
    r.versId = a.srv.objId;
    r.restoreOrder = a.srv.restoreOrder;
    r.objState = a.srv.objState;
    r.insDate = a.srv.insDate;
    r.expDate = a.srv.expDate;
    r.backupDate = a.srv.insDate;
    r.fileSize = a.attrib.size;
    r.inexstat = static_cast<uint8_t>(a.attrib.inclExcl);
    // This query sends no file dates; plus infinity fills the three fields instead of a date taken
    // from the attributes.
    dateSetPlusInfinite(&r.createDate);
    dateSetPlusInfinite(&r.lastAccessDate);
    dateSetPlusInfinite(&r.lastModifiedDate);
    r.groupType = a.srv.groupType;
    r.groupObjId = a.srv.groupObjId;
    r.baseRestoreOrder = a.srv.baseRestoreOrder;
    // The object's own hl is shown unless a detail entry belongs to it: for objId 500, the hl of
    // the entry with groupObjId 500 is used. If several match, the last one wins.
    r.displayStr = r.hl;
    if (detail)
      for (const DetailEntry& d : details)
        if (d.groupObjId == a.srv.objId) r.displayStr = d.hl;
    r.requestToken = req.requestToken;
    int sendRc = dicu::dicuSendBackQryResp(agentSess, r);
    if (sendRc == 0) sendRc = dicu::dicuDoConfirm(agentSess, timer);
    if (sendRc != 0) {
      a.drain(serverSess, spec.get());
      // Ends the loop, and makes the code of the stop, not that of the drained list, the one
      // reported.
      rc = sendRc;
    }
  }
  if (rc == agent::kRcServerEmptyList) rc = agent::kRcListEnded;
  return qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
}

}  // namespace

// The tests below are ordered: NAS comes before image, and both come before vssType, so a request
// that fits several takes the first path.
int diBackQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diBackQuery\n");
  int rc = CheckSession(serverSess, 0);
  BackQryRequest req;
  if (rc == 0) rc = dicu::dicuGetBackQryRequest(agentSess->sessGetBufferP(), &req);
  if (rc != 0) return qfEndList(agentSess, rc);
  // Must be set before any query runs: BackupQuery reads the owner, and sendMembers both strings,
  // from the session instead of the request.
  serverSess->sessSetString(kAttrNodeOfQuery, req.node.c_str());
  serverSess->sessSetString(kAttrOwnerOfQuery, req.owner.c_str());
  agent::QueryTimer timer(req.confirms);
  if (!timer.made()) return qfEndList(agentSess, agent::kRcNoMemory);

  // Besides the NAS object types, a request with a table-of-contents token and the NAS flag goes
  // this way, whatever its type.
  if (isNasType(req.objType) || (req.tocSetToken != 0 && req.bIsNAS == 1)) {
    rc = GetNasList(serverSess, agentSess, req.node.c_str(), req.fs.c_str(), req.hl.c_str(),
                    req.ll.c_str(), timer.get(), req.objState, req.pitRestDate, req.objType,
                    req.tocSetToken);
    return qfEndList(agentSess, rc);
  }
  if (isImageType(req.objType)) {
    rc = GetImageList(serverSess, agentSess, req.node.c_str(), timer.get(), req.objState,
                      req.pitRestDate, req.objType, req.fsID, req.tocSetToken, req.fromDate,
                      req.toDate, req.isFromToSet);
    return qfEndList(agentSess, rc);
  }
  // These two values are answered without asking the server: 14 ends with code 0, 15 with
  // kRcNotSupported.
  if (req.vssType == kVssNothing || req.vssType == kVssNotSupported) {
    fileSpecPtr spec(fmNewFileSpec(req.fs.c_str(), req.hl.c_str(), req.ll.c_str()));
    if (spec == nullptr) return agent::kRcNoMemory;
    return qfSendEnd(agentSess, dicu::kVoteAbort,
                     req.vssType == kVssNothing ? 0 : agent::kRcNotSupported);
  }
  // vmQuery sends its own end verb, so its result is returned directly and not passed through
  // qfEndList.
  if (req.vssType == kVssVirtualMachine) return vmQuery(serverSess, agentSess, req, timer.get());

  // Only "ASR" is passed on by name. For other requests the name stays empty here and run
  // completes the specification from the file space id.
  fileSpecPtr spec(fmNewFileSpec(req.fs == "ASR" ? "ASR" : "", req.hl.c_str(), req.ll.c_str()));
  if (spec == nullptr) return qfEndList(agentSess, agent::kRcNoMemory);
  // The first character of ll serves as the delimiter, and an empty ll leaves the default.
  if (!req.ll.empty()) fmSetDirDelimiter(spec.get(), req.ll[0]);
  fmSetfsID(spec.get(), req.fsID);
  spec->bIsMacHfsFS = req.bIsMacHfsFS;
  spec->bIsFSCaseSensitive = req.bIsFSCaseSensitive;
  if (agent::kQueryTsaTypeZero != 0) fmSetTsaType(spec.get(), 0);
  BackupQuery query(serverSess, agentSess, req, timer.get());
  rc = query.run(spec.get());
  spec.reset();
  return qfEndList(agentSess, rc);
}
