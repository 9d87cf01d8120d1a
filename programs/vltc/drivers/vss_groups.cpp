// The shadow-copy test groups and TEST VSS.
#include "programs/vltc/drivers/vss_groups.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/return_code.h"
#include "common/core/stream_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltc/drivers/kelbase_group_create.h"
#include "programs/vltc/drivers/leader_calls.h"
#include "programs/vltc/drivers/least_drivers.h"

namespace {

constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;
constexpr uint16_t kAllFsKinds = 0xFFFF;
constexpr int kRcNoMemory = 102;
constexpr int kRcBadArg = 109;
constexpr int kRcNotFound = 2;
constexpr uint8_t kFullType = 20;
constexpr uint8_t kDiffType = 21;
constexpr uint8_t kGroupTypePeer = 2;
constexpr uint64_t kGroupSize = 22225555;
constexpr uint64_t kLevel1Size = 752353777;
constexpr uint64_t kLevel2Size = 75235377;
constexpr int kMsgNoOwnMessage = 11574;  // an error whose code has no message

// The do/while makes the macro a single statement, which the unbraced if/else in handleFileSpec
// depends on. The arguments are evaluated only while TR_VSS is on, so they must not have side
// effects.
#define VTRACE(...)                                         \
  do {                                                      \
    if (TR_VSS) trPrintf(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

// Serves as the destructor of the member lists, so deleting a level-1 member also deletes its list
// and, through this same function, each level-2 member. A level-2 member arrives with a null
// memberList.
void freeMember(void* data) {
  auto* m = static_cast<memberFormat_t*>(data);
  if (m == nullptr) return;
  delete_LinkedList(m->memberList);
  vltFree(m, __FILE__, __LINE__);
}

// A prompt and its answer without the line end; false at the end of input.
bool ask(const char* prompt, char* buffer, int size) {
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  if (pkFgets(buffer, size, stdin) == nullptr) return false;
  size_t n = std::strlen(buffer);
  // The last line of the input may come without a line end, so it is cut only when present.
  if (n > 0 && buffer[n - 1] == '\n') buffer[--n] = '\0';
  return true;
}

// "%s%s%d_%d" of "/", "LEVEL", the level and the number.
std::string levelName(int level, int number) {
  // 48 bytes are enough for any two ints: 6 characters of "/LEVEL", up to 11 for each number, the
  // underscore and the terminator make 30. levelName(1, 0) gives "/LEVEL1_0".
  char text[48];
  std::snprintf(text, sizeof text, "%s%s%d_%d", "/", "LEVEL", level, number);
  return text;
}

// The record is zeroed first, so objId stays 0 until createGroupStructure stores the server's id,
// and memberList stays null for level 2. Type and date are copied from the group, which must
// therefore have them set already. The caller owns the result until a list accepts it.
memberFormat_t* newMember(const std::string& hl, const std::string& ll, const groupFormat_t* g,
                          uint64_t size, bool withList) {
  auto* m = static_cast<memberFormat_t*>(vltMalloc(sizeof(memberFormat_t), __FILE__, __LINE__));
  if (m == nullptr) return nullptr;
  std::memset(m, 0, sizeof *m);
  std::snprintf(m->hl, sizeof m->hl, "%s", hl.c_str());
  std::snprintf(m->ll, sizeof m->ll, "%s", ll.c_str());
  m->objType = g->objType;
  m->backupDate = g->backupDate;
  m->size = size;
  if (withList) {
    // Giving the list freeMember as destructor ties the children's lifetime to this member.
    m->memberList = new_LinkedList(freeMember, 0);
    if (m->memberList == nullptr) {
      vltFree(m, __FILE__, __LINE__);
      return nullptr;
    }
  }
  return m;
}

// The driver's failure line; the process return code records the failure
// (the line has no message number of its own).
void exitLine(int step, int rc, bool newLineFirst = false) {
  std::printf("%sExit line %d rc %d\n", newLineFirst ? "\n" : "", step, rc);
  GlobalRC::Instance()->set(kMsgNoOwnMessage);
}

// The cast is unchecked: T must be the type the list was filled with, here memberFormat_t at both
// levels.
template <typename T>
T* dataOf(LinkedList_t* list, llNode_t* node) {
  return static_cast<T*>(llGetData(list, node));
}

// Step 5: the members; false when memory runs out.
bool buildMembers(groupFormat_t* g, int level1, int level2) {
  // Each level's path is the parent's hl and ll joined. With "/NG" and "/LOCAL", the first level-1
  // member has hl "/NG/LOCAL" and ll "/LEVEL1_0", and its first child has hl "/NG/LOCAL/LEVEL1_0"
  // and ll "/LEVEL2_0".
  const std::string groupPath = std::string(g->hl) + g->ll;
  for (int i = 0; i < level1; ++i) {
    memberFormat_t* m = newMember(groupPath, levelName(1, i), g, kLevel1Size, true);
    if (m == nullptr) return false;
    // A successful insert hands the member to the list. Only a member that was not accepted has to
    // be freed here.
    if (llInsertAtBottom(g->memberList, m) == nullptr) {
      freeMember(m);
      return false;
    }
    const std::string memberPath = std::string(m->hl) + m->ll;
    for (int j = 0; j < level2; ++j) {
      memberFormat_t* m2 = newMember(memberPath, levelName(2, j), g, kLevel2Size, false);
      // The parent m already belongs to the group's list, so a partly built tree is left for
      // vssFreeGroupFormat to release.
      if (m2 == nullptr) return false;
      if (llInsertAtBottom(m->memberList, m2) == nullptr) {
        freeMember(m2);
        return false;
      }
    }
  }
  return true;
}

// Rewrites the names in the caller's spec on each call, so one spec serves the leader and all of
// its members. A parent of 0 is passed for the group itself; members pass the id of the leader
// above them. The new id comes back through id.
int createLeader(Sess_o* sess, fileSpec_t* spec, Attrib* attrib, const char* hl, const char* ll,
                 uint64_t parent, uint64_t* id, uint8_t type) {
  fmSetPathName(spec, hl);
  fmSetFileName(spec, ll);
  return drivers::leaderCalls().createLeader(sess, spec, attrib, parent, id, type);
}

}  // namespace

// Freeing the list takes both levels with it through freeMember. The group must have been zeroed
// before use, because memberList is read even if no list was ever made.
void vssFreeGroupFormat(groupFormat_t* group) {
  if (group == nullptr) return;
  delete_LinkedList(group->memberList);
  vltFree(group, __FILE__, __LINE__);
}

// The caller owns the returned spec and releases it with fmDeleteFileSpec. On null the reason is
// in *rc, which the trace also reads, so rc must not be null.
fileSpec_t* handleFileSpec(const char* fsName, corrCTable_t* clientTable,
                           corrSTable_t* serverTable, Sess_o* sess, int registerIt, int* rc) {
  fileSpec_t* spec =
      kelbaseGroupCreateFileSpec(fsName, clientTable, serverTable, sess, registerIt, rc);
  if (spec == nullptr)
    VTRACE("%s(): failed rc=%d\n", "handleFileSpec", *rc);
  else if (registerIt)
    VTRACE("%s(): Exiting...\n", "handleFileSpec");
  return spec;
}

int handleGrpArttribs(Attrib* attrib, groupFormat_t* group, memberFormat_t*) {
  if (attrib == nullptr) return kRcBadArg;
  // Clears the whole record, so it has to run before anything else is filled in, such as the dep
  // part set by vssGroupInitializeAttribs. Without a group the management class and copy group
  // stay 0.
  std::memset(static_cast<void*>(attrib), 0, sizeof *attrib);
  attrib->os = 12;
  attrib->fs = 48;
  attrib->client = 1;
  if (group != nullptr) {
    attrib->mgmtClass = static_cast<uint32_t>(group->mgmtClass);
    attrib->copyGroup = static_cast<uint32_t>(group->copyGroup);
  }
  return 0;
}

// Writes only the dep part and leaves the rest of the record alone; a null dep changes nothing and
// still counts as success.
int vssGroupInitializeAttribs(Attrib* attrib, const localBkupDepAttrib_t* dep) {
  if (attrib == nullptr) return kRcBadArg;
  if (dep != nullptr) std::memcpy(&attrib->dep, dep, sizeof(localBkupDepAttrib_t));
  return 0;
}

// Looks up a group of the given type under the names of the description. A query that matches
// nothing also returns 0, with *groupId left at 0, so callers must check the id as well as the
// return code.
int vssQueryGroups(Sess_o* sess, groupFormat_t* group, uint8_t objType, uint64_t* groupId,
                   corrCTable_t* clientTable, corrSTable_t* serverTable) {
  const char* fn = "vssQueryGroups";
  *groupId = 0;
  int rc = 0;
  fileSpec_t* spec = handleFileSpec(group->fsName, clientTable, serverTable, sess, 1, &rc);
  if (spec == nullptr) return rc;
  // An fsID of 0 is treated as a file space that cannot be queried. The spec exists at this point
  // and must be released on this way out too.
  if (spec->fsID == 0) {
    fmDeleteFileSpec(spec);
    return kRcNotFound;
  }
  fmSetPathName(spec, group->hl);
  fmSetFileName(spec, group->ll);
  cuBeginTxn(sess);
  rc = cuBackQry(sess, sess->sessGetString(kAttrFromNode), spec, objType, 0, 0,
                 sess->sessGetString(kAttrFromOwner), 1, 2, nullptr, 0);
  if (rc != 0) {
    VTRACE("%s(): cuBackQry() rc=%d\n", fn, rc);
    fmDeleteFileSpec(spec);
    return rc;
  }
  // Static storage is shared by all calls, so the function is not reentrant. The names received
  // here are not read afterwards.
  static char hl[kQryHlMax + 1], ll[kQryLlMax + 1];
  for (;;) {
    // Fresh records on each turn keep groupList null unless this very response supplied one, so no
    // list is freed twice.
    Attrib attrib{};
    ServerAttrib server{};
    uint32_t fsId = 0;
    int caseSensitive = 0, isLeader = 0;
    rc = cuGetBackQryResp(sess, &fsId, hl, ll, &attrib, nullptr, &server, spec->fsCsType,
                          &caseSensitive, &isLeader, 0, 0, nullptr, nullptr, nullptr);
    // Freed before rc is looked at, so a list that came with the final or a failing response is
    // released as well.
    if (server.groupList != nullptr) vltFree(server.groupList, __FILE__, __LINE__);
    // Any non-zero code leaves the loop; only kQryRcFinished is turned into success below. With
    // several matches the last response's id is the one kept.
    if (rc != 0) break;
    VTRACE("%s(): Found group with id = '%lld'\n", fn, static_cast<long long>(server.objId));
    *groupId = server.objId;
  }
  fmDeleteFileSpec(spec);
  if (rc == kQryRcFinished) return 0;
  VTRACE("%s(): unexpected rc=%d from cuGetBackQryResp().\n", fn, rc);
  return rc;
}

// Works in a fixed order: find the base group, create and close the new leader, create the members
// depth first, then attach the base. The ids obtained on the way are stored in the description,
// where printGroupFormat reads them.
int createGroupStructure(Sess_o* sess, groupFormat_t* group, corrCTable_t* clientTable,
                         corrSTable_t* serverTable) {
  const char* fn = "createGroupStructure";
  int rc = 0;
  fileSpec_t* spec = handleFileSpec(group->fsName, clientTable, serverTable, sess, 1, &rc);
  if (spec == nullptr) return rc;
  if (spec->fsID == 0) {
    VTRACE("%s(): fsID = 0\n", fn);
    fmDeleteFileSpec(spec);
    return kRcNotFound;
  }
  uint64_t baseId = 0;
  // The lookup comes before the new leader is created, because that leader carries the same names
  // and, for an incremental, the type being asked for. A full group needs no base and skips it.
  if (group->objType != kFullType) {
    // A differential (3) asks for a full group, type 20. An incremental (2) first asks for type
    // 21, an earlier dependent group.
    uint8_t queryType = group->groupType == 3 ? kFullType : group->objType;
    rc = vssQueryGroups(sess, group, queryType, &baseId, clientTable, serverTable);
    if (rc != 0 && rc != kRcNotFound) VTRACE("%s(): vssQueryGroups rc=%d\n", fn, rc);
    // An incremental with no earlier type 21 group falls back to the full one. If the first query
    // leaves baseId at 0 and the second finds id 500, then 500 becomes the base.
    if (baseId == 0 && group->groupType == 2) {
      rc = vssQueryGroups(sess, group, kFullType, &baseId, clientTable, serverTable);
      if (rc != 0) {
        fmDeleteFileSpec(spec);
        return rc;
      }
      // The query can succeed without a match, so the id is checked apart from the return code.
      if (baseId == 0) {
        VTRACE("%s(): No base dependent object found, invalid operation.. \n", fn);
        fmDeleteFileSpec(spec);
        return kRcNotFound;
      }
    }
  }
  Attrib attrib;
  // This fills the record that is then used unchanged for the leader and for every member.
  handleGrpArttribs(&attrib, group, nullptr);
  // Shared way out for the leader creations; it releases the spec and passes the code on.
  auto fail = [&](int code) {
    VTRACE("%s(): baCreateGroupLeader() failed with rc=%d\n", fn, code);
    fmDeleteFileSpec(spec);
    return code;
  };
  rc = createLeader(sess, spec, &attrib, group->hl, group->ll, 0, &group->leaderId, group->objType);
  if (rc != 0 || group->leaderId == 0) return fail(rc);
  // The leader is closed before any member is made; the members then name it as their parent
  // through leaderId.
  rc = drivers::leaderCalls().closeLeader(sess, spec, group->objType, group->leaderId,
                                          static_cast<uint32_t>(group->mgmtClass),
                                          static_cast<uint32_t>(group->copyGroup));
  if (rc != 0) {
    VTRACE("%s(): baCloseGroupLeader() failed with rc=%d\n", fn, rc);
    fmDeleteFileSpec(spec);
    return rc;
  }
  VTRACE("%s(): Creating Level:'%d' members:'%d'--\n", fn, 1,
         static_cast<int>(llGetNumItems(group->memberList)));
  // A level-1 member has to be created before its children, because the id it receives in objId is
  // the parent they are created under.
  for (llNode_t* n = llGetNextItem(group->memberList, nullptr); n != nullptr;
       n = llGetNextItem(group->memberList, n)) {
    auto* m = dataOf<memberFormat_t>(group->memberList, n);
    rc = createLeader(sess, spec, &attrib, m->hl, m->ll, group->leaderId, &m->objId, group->objType);
    if (rc != 0 || m->objId == 0) return fail(rc);
    VTRACE("%s(): Creating Level:'%d' members: total '%d'\n", fn, 2,
           static_cast<int>(llGetNumItems(m->memberList)));
    for (llNode_t* n2 = llGetNextItem(m->memberList, nullptr); n2 != nullptr;
         n2 = llGetNextItem(m->memberList, n2)) {
      auto* m2 = dataOf<memberFormat_t>(m->memberList, n2);
      rc = createLeader(sess, spec, &attrib, m2->hl, m2->ll, m->objId, &m2->objId, group->objType);
      if (rc != 0 || m2->objId == 0) return fail(rc);
    }
  }
  // The spec is released here, so the code below must not leave through fail, which would release
  // it a second time.
  fmDeleteFileSpec(spec);
  if (group->objType == kDiffType) {
    // The destructor frees the id together with the list, so after the insert deleting the list is
    // all the clean-up needed.
    LinkedList_t* members = new_LinkedList(StandardFreeDestructor, 0);
    auto* id = static_cast<uint64_t*>(vltMalloc(sizeof(uint64_t), __FILE__, __LINE__));
    if (members == nullptr || id == nullptr || llInsertAtBottom(members, id) == nullptr) {
      VTRACE("%s(): new_LinkedList() failed.\n", fn);
      if (id != nullptr && members != nullptr && llGetNumItems(members) == 0)
        vltFree(id, __FILE__, __LINE__);
      delete_LinkedList(members);
      return kRcNoMemory;
    }
    *id = baseId;
    // Attaches the base group found earlier to the new leader as its member. The call is given a
    // list, here with one id in it.
    rc = drivers::leaderCalls().assignMembers(sess, kGroupTypePeer, &group->leaderId, members);
    delete_LinkedList(members);
    if (rc != 0) {
      VTRACE("%s(): baAssignMembersToGroup() failed with rc=%d\n", fn, rc);
      return rc;
    }
  }
  return 0;
}

// Prints the ids stored by createGroupStructure, so it belongs after that call; before it they
// would all show as 0. Members are numbered from 1, and the second level starts again at 1 under
// each parent.
void printGroupFormat(groupFormat_t* g) {
  char date[32] = "", time[32] = "";
  dateFmt(&g->backupDate, date, time);
  std::printf("**** Top level Group: '%s%s%s'****\n", g->fsName, g->hl, g->ll);
  std::printf("\t Backup Date: '%s%s' \n", date, time);
  std::printf("\t HL:'%s'\n", g->hl);
  std::printf("\t LL:'%s'\n", g->ll);
  std::printf("\t objType:'%d'\n", g->objType);
  std::printf("\t objId:'%lld'\n", static_cast<long long>(g->leaderId));
  std::printf("\t size:'%lld'\n", static_cast<long long>(g->size));
  std::printf("\t--Level:'%d',  Members:'%d'--\n", 1, static_cast<int>(llGetNumItems(g->memberList)));
  int i = 0;
  for (llNode_t* n = llGetNextItem(g->memberList, nullptr); n != nullptr;
       n = llGetNextItem(g->memberList, n)) {
    auto* m = dataOf<memberFormat_t>(g->memberList, n);
    std::printf("\tMember '%d': \n", ++i);
    std::printf("\t\t HL:'%s'\n", m->hl);
    std::printf("\t\t LL:'%s'\n", m->ll);
    std::printf("\t\t objType:'%d'\n", m->objType);
    std::printf("\t\t objId:'%lld'\n", static_cast<long long>(m->objId));
    std::printf("\t\t size:'%lld'\n", static_cast<long long>(m->size));
    std::printf("\t\t--Level '%d' members: total '%d'--\n", 2,
                static_cast<int>(llGetNumItems(m->memberList)));
    int j = 0;
    for (llNode_t* n2 = llGetNextItem(m->memberList, nullptr); n2 != nullptr;
         n2 = llGetNextItem(m->memberList, n2)) {
      auto* m2 = dataOf<memberFormat_t>(m->memberList, n2);
      std::printf("\t\tMember '%d': \n", ++j);
      std::printf("\t\t\t HL:'%s'\n", m2->hl);
      std::printf("\t\t\t LL:'%s'\n", m2->ll);
      std::printf("\t\t\t objType:'%d'\n", m2->objType);
      std::printf("\t\t\t objId:'%lld'\n", static_cast<long long>(m2->objId));
      std::printf("\t\t\t size:'%lld'\n", static_cast<long long>(m2->size));
    }
  }
}

// Asks for the group's names, shape and type, builds the description in memory, creates it on the
// server and prints it. Each failure has its own step number, 1 to 8, in the exit line, which
// tells where the driver stopped.
void vssGroupTestDriver(Sess_o* sess) {
  const char* fn = "vssGroupTestDriver";
  auto* g = static_cast<groupFormat_t*>(vltMalloc(sizeof(groupFormat_t), __FILE__, __LINE__));
  if (g == nullptr) {
    exitLine(1, kRcNoMemory);
    VTRACE("%s(): out of mememry for group format.\n", fn);
    return;
  }
  // Must precede the owner below: an early return frees the group, and memberList has to be null
  // by then.
  std::memset(g, 0, sizeof *g);
  // Frees the description on every return from here on, including a member tree that was only
  // partly built.
  struct Owner {
    groupFormat_t* g;
    ~Owner() { vssFreeGroupFormat(g); }
  } owner{g};
  static char fs[1024], hl[8192], ll[512], dimension[10], type[10], mc[10];
  // End of input at any prompt ends the driver.
  if (!ask("\tFS Name [vsstest]: ", fs, sizeof fs) ||
      !ask("\tGroup HL Name [NG]: ", hl, sizeof hl) ||
      !ask("\tGroup LL Name [LOCAL]: ", ll, sizeof ll) ||
      !ask("\tGroup dimension [2:2] ", dimension, sizeof dimension) ||
      !ask("\tGroup type [1-full, 2-incr, 3-diff]: ", type, sizeof type) ||
      !ask("\tmgmmt class [1-default]: ", mc, sizeof mc)) {
    exitLine(2, -1, true);
    return;
  }
  if (fs[0] == '\0') std::strcpy(fs, "vsstest");
  if (hl[0] == '\0') std::strcpy(hl, "NG");
  if (ll[0] == '\0') std::strcpy(ll, "LOCAL");
  int x = 2, y = 2;
  // A single number sets only the first value: "5" gives 5:2 and "5:7" gives both. Text without a
  // leading number matches nothing and falls back to 2:2.
  if (dimension[0] != '\0' && std::sscanf(dimension, "%d:%d", &x, &y) < 1) x = y = 2;
  int groupType = 1, mgmtClass = 1;
  // An answer that is not a number leaves the default of 1 in place, both here and for the
  // management class.
  if (type[0] != '\0') std::sscanf(type, "%d", &groupType);
  if (mc[0] != '\0') std::sscanf(mc, "%d", &mgmtClass);
  std::printf("\nCreating group using \n");
  std::printf("\tFS=<%s>, Grp HL=<%s>, LL=<%s>\n", fs, hl, ll);
  std::printf("\tGroup dimen X:%d Y:%d, GroupType=%d\n\n", x, y, groupType);
  // The member counts are counted in one byte.
  if (x < 0 || y < 0 || x > kVssMaxMembers || y > kVssMaxMembers) {
    exitLine(3, kRcBadArg);
    return;
  }
  std::snprintf(g->fsName, sizeof g->fsName, "%s", fs);
  std::snprintf(g->hl, sizeof g->hl, "/%s", hl);
  std::snprintf(g->ll, sizeof g->ll, "/%s", ll);
  // A level-2 member joins the group's names and two level names.
  if (std::strlen(g->hl) + std::strlen(g->ll) + 2 * 24 >= static_cast<size_t>(kVssPathSize)) {
    exitLine(4, kRcBadArg);
    return;
  }
  g->mgmtClass = mgmtClass;
  g->copyGroup = 1;
  g->groupType = groupType;
  // Type 1 becomes 20, types 2 and 3 both become 21; groupType keeps them apart when the base is
  // looked up.
  g->objType = groupType == 1 ? kFullType : kDiffType;
  g->size = kGroupSize;
  // Date and type have to be set before buildMembers, which copies them into each member.
  GetTimeOfDay(&g->backupDate, nullptr);
  g->memberList = new_LinkedList(freeMember, 0);
  if (g->memberList == nullptr || !buildMembers(g, x, y)) {
    exitLine(5, kRcNoMemory);
    return;
  }
  corrCTable_t* clientTable = new_CorrCTable();
  corrSTable_t* serverTable =
      new_CorrSTable(sess->sessGetString(kAttrNodeName), nullptr, 0, 0, nullptr, 0);
  // Releases whichever table was made, so the check below can return even when only one of the two
  // exists.
  struct Tables {
    corrCTable_t* c;
    corrSTable_t* s;
    ~Tables() {
      if (c != nullptr) delete_CorrCTable(c);
      if (s != nullptr) delete_CorrSTable(s);
    }
  } tables{clientTable, serverTable};
  if (clientTable == nullptr || serverTable == nullptr) {
    exitLine(6, kRcNoMemory);
    VTRACE("%s(): out of mememry for corr tables.\n", fn);
    return;
  }
  // The client table is filled before createGroupStructure uses it to look up the file space.
  int rc = clientTable->ctGetTable(clientTable, kAllFsKinds, nullptr, nullptr, nullptr, 0);
  if (rc != 0) {
    exitLine(7, rc);
    VTRACE("%s(): can't obtain client corrtab rc=%d.\n", fn, rc);
    return;
  }
  rc = createGroupStructure(sess, g, clientTable, serverTable);
  if (rc == 0)
    printGroupFormat(g);
  else
    exitLine(8, rc);
}

void vssTestDriver(Sess_o* sess) {
  std::fputs("VSS test driver.\n\n", stdout);
  std::fputs("Please select one of the following:\n", stdout);
  std::fputs("  1 - Create VSS groups \n", stdout);
  std::fputs("Choice : ", stdout);
  std::fflush(stdout);
  char choice[11] = "";
  bool read = pkFgets(choice, sizeof choice, stdin) != nullptr;
  std::fputs("\n", stdout);
  // Only a line that starts with the number 1 runs the driver; any other answer, or the end of
  // input, returns without a message.
  if (read && std::atoi(choice) == 1) vssGroupTestDriver(sess);
}
