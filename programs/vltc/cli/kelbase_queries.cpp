// QUERY and SHOW KELBASEUDB, QUERY KELBASECONFIG.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/object_query_print.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/kelbase_drivers.h"
#include "programs/vltc/drivers/kelbase_group_create.h"
#include "programs/vltc/drivers/kelbase_query_list.h"

namespace {

// Prints the database-product backups known to the server, for a query and a more diagnostic show
// form. QueryKelbase signs on twice, loads the correlation table, has the driver build the list of
// databases and hands its entries to printEntry. That shows one summary line, then, with detail
// on, the hosts and partitions nested in the entry; the diagnostic form adds their objects and
// asks the server again through configurationAndState. Display codes and server codes travel
// apart, since a display that stops ends the listing while a server failure ends the command with
// its code. QueryKelbaseConfig shares just the opening checks.
constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;
constexpr uint8_t kAttrDeleteRight = 14;
constexpr uint8_t kAttrProxyNode = 75;
constexpr uint8_t kNoDeleteRight = 2;
constexpr int kRcNoDeleteRight = 6007;
constexpr int kRcNoMemory = 102;
constexpr uint8_t kGroupTypePeer = 2;
constexpr uint8_t kMembersOfAnyType = 0xFE;
constexpr uint8_t kStateAll = 0xFF;
constexpr uint8_t kStateActive = 1;

void report(int rc, Sess_o* sess, const char* text) {
  ProcessError2(rc, sess, text, nullptr, nullptr, 0, __FILE__, __LINE__);
}

template <typename... Inserts>
int display(int* lines, int msgNum, Inserts... inserts) {
  // nlsprintf sets text to an allocated string, which is freed here after the display has used it.
  // A null or empty message is shown as one blank, so a line still appears.
  char* text = nullptr;
  nlsprintf(text, msgNum, inserts...);
  int rc = WqcDisplayResp(text != nullptr && text[0] != '\0' ? text : " ", lines);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return rc;
}

// Ids and sizes are printed as two 32-bit halves, high before low: a size of 5368709120 (5 GiB)
// comes out as 1.1073741824.
uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFFFFFFu); }

// The result is either a literal or the caller's buffer, so the buffer needs at least 8 bytes and
// must live until the text is printed. A type without a name, such as 7, gives its number.
const char* objectTypeText(uint8_t type, char* buffer) {
  switch (type) {
    case 1: return "FILE";
    case 2: return "DIR";
    case 6: return "IMAGE";
    case 23: return "DC";
    default: std::snprintf(buffer, 8, "%d", type); return buffer;
  }
}

template <typename T>
T* dataOf(LinkedList_t* list, llNode_t* node) {
  return static_cast<T*>(llGetData(list, node));
}

// Starts a member query of the group's file space.
int queryMembers(Sess_o* sess, fileSpec_t* spec, uint64_t leader, uint8_t state) {
  // The transaction is begun here, so callers begin none themselves. After a zero result they read
  // the members with nextMember until it returns non-zero.
  cuBeginTxn(sess);
  return cuBackQryGroups(sess, sess->sessGetString(kAttrFromNode),
                         sess->sessGetString(kAttrFromOwner), spec->fsID, kGroupTypePeer, leader,
                         kMembersOfAnyType, spec, state, 0);
}

struct Member {
  char hl[kQryHlMax + 1];
  char ll[kQryLlMax + 1];
  uint64_t objId;
};

int nextMember(Sess_o* sess, fileSpec_t* spec, Member* m) {
  // Both structures start zeroed, so the group list can be tested and the id copied even when the
  // call filled in nothing.
  Attrib attrib{};
  ServerAttrib server{};
  uint32_t fsId = 0;
  int caseSensitive = 0, isLeader = 0;
  int rc = cuGetBackQryResp(sess, &fsId, m->hl, m->ll, &attrib, nullptr, &server, spec->fsCsType,
                            &caseSensitive, &isLeader, 0, 0, nullptr, nullptr, nullptr);
  // A response may bring an allocated group list that nobody here uses. It has to go before server
  // leaves scope, or one would leak for each member read.
  if (server.groupList != nullptr) vltFree(server.groupList, __FILE__, __LINE__);
  m->objId = server.objId;
  return rc;
}

// Step 9f: the configuration files and the backup state of one backup.
int configurationAndState(Sess_o* sess, kelbaseDatabaseGroupQuery_t* db, const char* database,
                          corrSTable_t* table, uint8_t state) {
  int rc = 0;
  fileSpec_t* spec = kelbaseGroupCreateFileSpec(database, nullptr, table, sess, 0, &rc);
  // There is nothing to delete yet on this path; the returns further down each delete the spec
  // first.
  if (spec == nullptr) return kRcNoMemory;
  rc = queryMembers(sess, spec, db->objId, state);
  if (rc != 0) {
    fmDeleteFileSpec(spec);
    return rc;
  }
  // Static storage keeps the two name buffers off the stack, but both loops below share it, so the
  // function is not reentrant. The id is copied to configId before m is overwritten.
  static Member m;
  uint64_t configId = 0;
  bool found = false;
  // Reading goes on after the match, so the first answer is consumed to its end before a second
  // query starts on the same session. The found flag makes the first match count.
  while (nextMember(sess, spec, &m) == 0) {
    // The comparison skips the first character of the low-level name. The empty name is ruled out
    // beforehand, because ll + 1 would then point past its terminator.
    if (!found && m.ll[0] != '\0' && std::strcmp(m.ll + 1, kKelbaseConfigName) == 0) {
      found = true;
      configId = m.objId;
      std::printf(" %8d %8d <configuration files>\n", static_cast<int>(hi(configId)),
                  static_cast<int>(lo(configId)));
    }
  }
  if (found) {
    // The configuration member is itself a group leader: its id replaces the backup's as the
    // leader, and the answer is the list of files.
    rc = queryMembers(sess, spec, configId, state);
    if (rc != 0) {
      fmDeleteFileSpec(spec);
      return rc;
    }
    while (nextMember(sess, spec, &m) == 0)
      std::printf(" %8d %8d  %s%s\n", static_cast<int>(hi(m.objId)), static_cast<int>(lo(m.objId)),
                  m.hl, m.ll);
  } else {
    std::fputs("                   <no configuration files>\n", stdout);
  }
  // An id of 0 means the entry has no backup state, and nothing is printed. The names and flags
  // were collected with the list, so this needs no query; flags of 1 print as 0001.
  if (db->backupStateObjId != 0)
    std::printf(" %8d %8d <backup state (%4.4x) '%s %s'>\n",
                static_cast<int>(hi(db->backupStateObjId)), static_cast<int>(lo(db->backupStateObjId)),
                db->stateFlags, db->backupStateHl != nullptr ? db->backupStateHl : "",
                db->backupStateLl != nullptr ? db->backupStateLl : "");
  fmDeleteFileSpec(spec);
  return 0;
}

// Step 9 for one entry; sets *marked for a flagged one. The display's code.
int printEntry(Sess_o* sess, kelbaseDatabaseGroupQuery_t* db, int diagnostic, int* lines,
               bool* marked, const char* database, corrSTable_t* table, uint8_t state, int* rc) {
  // Two codes leave this function. The return value is the display's code, or -1 when *rc holds a
  // failure from the server, so a caller must look at *rc first.
  VltcGlobalCB_t& cb = vltcCB;
  char size[64] = "";
  uint16_t width = 0;
  FormatNumberBuffer(db->size, 0, size, &width);
  char date[32] = "", time[32] = "";
  dateFmt(&db->backupDate, date, time);
  // A null location becomes an empty text, as a std::string cannot be built from null. With
  // location SRV and function code 2 the column reads "SRV -INCR"; it is padded to 13 characters
  // but not cut.
  std::string type = db->locationName != nullptr ? db->locationName : "";
  // The backup kind is known when the function code is 1 (full) or 2.
  if (db->functionCode == 1 || db->functionCode == 2)
    type += std::string(" -") + (db->functionCode == 1 ? "FULL" : "INCR");
  const bool flagged = (db->stateFlags & 1) != 0;
  if (flagged) *marked = true;
  char line[2048];
  // The date is cut to ten characters, and any state other than 1 shows as I. The star points to
  // the legend that the caller prints after the list.
  std::snprintf(line, sizeof line, "%*s  %-10s %-10.10s %-13s %c%c %s", width, size, date, time,
                type.c_str(), db->objState == 1 ? 'A' : 'I', flagged ? '*' : ' ',
                db->dbName != nullptr ? db->dbName : "");
  int drc = WqcDisplayResp(line, lines);
  if (drc != 0) return drc;
  if (cb.detail && (drc = display(lines, 16301, db->instanceName, db->fsName)) != 0) return drc;
  // The diagnostic lines go straight to stdout and leave *lines untouched, unlike those shown
  // through display.
  if (diagnostic)
    std::printf(" %8d %8d %s\n", static_cast<int>(hi(db->objId)), static_cast<int>(lo(db->objId)),
                db->dbName);
  if (cb.detail) {
    for (llNode_t* hn = llGetNextItem(db->hostList, nullptr); hn != nullptr;
         hn = llGetNextItem(db->hostList, hn)) {
      auto* h = dataOf<kelbaseHostGroupQuery_t>(db->hostList, hn);
      if (!diagnostic) {
        if ((drc = display(lines, 16302, h->name)) != 0) return drc;
      } else {
        std::printf(" %8d %8d + %-25s (size=%u.%u)\n", static_cast<int>(hi(h->objId)),
                    static_cast<int>(lo(h->objId)), h->name, hi(h->size), lo(h->size));
      }
      for (llNode_t* pn = llGetNextItem(h->partitionList, nullptr); pn != nullptr;
           pn = llGetNextItem(h->partitionList, pn)) {
        auto* p = dataOf<kelbasePartitionGroupQuery_t>(h->partitionList, pn);
        if (!diagnostic) {
          if ((drc = display(lines, 16303, p->name)) != 0) return drc;
          // The objects under a partition belong to the diagnostic form alone, so the normal form
          // goes on to the next partition.
          continue;
        }
        std::printf(" %8d %8d   + %-23s (size=%u.%u)\n", static_cast<int>(hi(p->objId)),
                    static_cast<int>(lo(p->objId)), p->name, hi(p->size), lo(p->size));
        for (llNode_t* on = llGetNextItem(p->objectList, nullptr); on != nullptr;
             on = llGetNextItem(p->objectList, on)) {
          auto* o = dataOf<kelbaseObjectGroupQuery_t>(p->objectList, on);
          char number[8];
          std::printf(" %8d %8d     + %s (%s)\n", static_cast<int>(hi(o->objId)),
                      static_cast<int>(lo(o->objId)), o->name, objectTypeText(o->objType, number));
        }
      }
    }
    if (diagnostic) {
      *rc = configurationAndState(sess, db, database, table, state);
      // The -1 merely stops the entry; the caller returns the code in *rc.
      if (*rc != 0) return -1;
    }
  }
  return 0;
}

// The first step of both commands: message 2700 and false for an empty
// database name, and false without a session to sign on with.
bool nameAndSession(Sess_o* sess, const char* database) {
  if (database == nullptr || database[0] == '\0') {
    clErrPrintf(2700);
    return false;
  }
  return sess != nullptr;
}

// The first sign-on: 0, or its code (reported).
int firstSignOn(Sess_o* sess) {
  int rc = cli::checkSession(sess, 0);
  if (rc != 0) report(rc, sess, nullptr);
  return rc;
}

}  // namespace

int QueryKelbase(Sess_o* sess, const char* database, const char* host, const char* partition,
                 int show) {
  VltcGlobalCB_t& cb = vltcCB;
  if (!nameAndSession(sess, database)) return -1;
  // Constructed before the proxy node is cleared below and destroyed on every return path, after
  // the list and the table.
  KelbaseProxyKeeper proxy(sess);
  if (int rc = firstSignOn(sess); rc != 0) return rc;
  // Bit 8 of the test switch keeps the proxy node: a value of 12 does, a value of 4 does not.
  if (TEST_KELBASE.on && (TEST_KELBASE.value & 8) != 0) {
    if (TR_KELBASE) trPrintf(__FILE__, __LINE__, "QueryKelbase(): the proxy node is left in place.\n");
  } else {
    sess->sessSetString(kAttrProxyNode, "");
  }
  // This second check runs with the proxy node already changed. Its failure gives 1, whereas the
  // first sign-on returns its own code.
  if (int rc = cli::checkSession(sess, 1); rc != 0) {
    report(rc, sess, "QueryKelbase");
    return 1;
  }
  if (sess->sessGetUint8(kAttrDeleteRight) == kNoDeleteRight) {
    report(kRcNoDeleteRight, sess, "QueryKelbase");
    return 1;
  }
  corrSTable_t* table = new_CorrSTable(sess->sessGetString(kAttrNodeName), nullptr, 0, 0, nullptr, 0);
  if (table == nullptr) return kRcNoMemory;
  // The owner frees the table on all later returns. It is declared before the list's owner, so the
  // list is deleted first.
  struct TableOwner {
    corrSTable_t* t;
    ~TableOwner() { delete_CorrSTable(t); }
  } owner{table};
  if (int rc = table->ctGetTable(sess, table); rc != 0) {
    report(rc, sess, nullptr);
    return rc;
  }
  nlprintf(9177);
  const uint8_t state = cb.inactive ? kStateAll : kStateActive;
  nfDate date;
  // Without a point in time from the user the date stays at minus infinity, so the build gets a
  // defined value either way.
  dateSetMinusInfinite(&date);
  if (cb.pitDateGiven) date = cb.pitDate;
  LinkedList_t* list = nullptr;
  int rc = kelbaseGroupBuildQueryList(database, host, partition, sess, state, cb.detail, &date,
                                      cb.backupDestination, table, &list, 0, nullptr);
  struct ListOwner {
    LinkedList_t*& l;
    ~ListOwner() { delete_LinkedList(l); }
  } listOwner{list};
  // Three outcomes show the same message 1092 but differ in their result: 2 for not found, -1 for
  // success with a null or empty list, and otherwise the build's own code.
  if (rc == kKelbaseRcNotFound) {
    clErrPrintf(1092);
    return 2;
  }
  if (rc == 0 && (list == nullptr || llIsEmpty(list))) {
    clErrPrintf(1092);
    return -1;
  }
  if (rc != 0 || list == nullptr) {
    clErrPrintf(1092);
    return rc;
  }
  int lines = 0;
  bool marked = false;
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
    int frc = 0;
    int drc = printEntry(sess, dataOf<kelbaseDatabaseGroupQuery_t>(list, n), show, &lines, &marked,
                         database, table, state, &frc);
    // The server's code is tested first because printEntry returns -1 along with it. A display
    // that stops merely leaves the loop, and the command still returns 0.
    if (frc != 0) return frc;
    if (drc != 0) break;
  }
  // The legend appears once, after the list, if at least one printed entry had its flag bit set.
  if (marked) {
    display(&lines, 12656);
    display(&lines, 12657);
  }
  return 0;
}

// Unlike QueryKelbase, this does one sign-on and checks no delete right. A missing name or session
// gives -1, a list that cannot be made 102.
int QueryKelbaseConfig(Sess_o* sess, const char* database) {
  if (!nameAndSession(sess, database)) return -1;
  KelbaseProxyKeeper proxy(sess);
  if (int rc = firstSignOn(sess); rc != 0) return rc;
  // No source of configuration entries exists in this client: the list
  // stays empty and nothing is shown.
  LinkedList_t* entries = new_LinkedList(StandardFreeDestructor, 0);
  if (entries == nullptr) return kRcNoMemory;
  for (llNode_t* n = llGetNextItem(entries, nullptr); n != nullptr; n = llGetNextItem(entries, n))
    std::printf("%s\n", static_cast<const char*>(llGetData(entries, n)));
  delete_LinkedList(entries);
  return 0;
}
