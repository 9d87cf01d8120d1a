// BACKUP, RESTORE and WITHDRAW KELBASEUDB.
#include "programs/vltc/drivers/kelbase_drivers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_systems.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/console_status_output.h"
#include "programs/vltc/cli/kelbase_pick.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/kelbase_query_list.h"
#include "programs/vltc/drivers/least_drivers.h"
#include "programs/vltc/drivers/restore_helpers.h"

namespace drivers {
kelbasePluginSession_t* kelbasePluginSession = nullptr;
}  // namespace drivers

namespace {

constexpr uint8_t kAttrNodeName = 5;
constexpr uint8_t kAttrDeleteRight = 14;
constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrProxyNode = 75;
constexpr uint8_t kNoDeleteRight = 2;
constexpr int kRcNoDeleteRight = 6007;
constexpr int kRcNoMemory = 102;
constexpr int kRcCancelled = 101;
constexpr uint8_t kStateActive = 1;
constexpr uint8_t kStateInactive = 2;
constexpr uint8_t kStateAny = 255;
constexpr int kPoolIncrementKB = 1;

#define KTRACE(...)                                            \
  do {                                                         \
    if (TR_KELBASE) trPrintf(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

void report(int rc, Sess_o* sess, const char* text) {
  ProcessError2(rc, sess, text, nullptr, nullptr, 0, __FILE__, __LINE__);
}

template <typename T>
T* dataOf(LinkedList_t* list, llNode_t* node) {
  return static_cast<T*>(llGetData(list, node));
}

// Step 21: a request per configuration object with a size; 0, or the
// driver's result.
int restoreConfiguration(Sess_o* sess, LinkedList_t* list, const char* database,
                         corrSTable_t* table, drivers::DriverRun* run) {
  nlprintf(16327);
  char fsName[1025];
  std::snprintf(fsName, sizeof fsName, "/%s", database);
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n)) {
    auto* db = dataOf<kelbaseDatabaseGroupQuery_t>(list, n);
    for (llNode_t* hn = llGetNextItem(db->hostList, nullptr); hn != nullptr;
         hn = llGetNextItem(db->hostList, hn)) {
      auto* h = dataOf<kelbaseHostGroupQuery_t>(db->hostList, hn);
      for (llNode_t* pn = llGetNextItem(h->partitionList, nullptr); pn != nullptr;
           pn = llGetNextItem(h->partitionList, pn)) {
        auto* p = dataOf<kelbasePartitionGroupQuery_t>(h->partitionList, pn);
        for (llNode_t* on = llGetNextItem(p->objectList, nullptr); on != nullptr;
             on = llGetNextItem(p->objectList, on)) {
          auto* o = dataOf<kelbaseObjectGroupQuery_t>(p->objectList, on);
          if (o->attrib == nullptr || o->attrib->size == 0) continue;
          fileSpec_t* source = ProcessSource(o->name, 0, sess->sessGetString(kAttrFromNode),
                                             sess->sessGetString(kAttrNodeName), fsName, table,
                                             sess, -1, 0, 0, kFuncRestore);
          // ProcessSource has reported why; 102 here would end the process.
          if (source == nullptr) return -1;
          char destination[2048];
          kelbaseConfigDestination(source->ll != nullptr ? source->ll : "", destination,
                                   sizeof destination);
          if (destination[0] == '\0') {
            // A name from the server that would leave the directory.
            clErrPrintf(1081, source->ll != nullptr ? source->ll : "");
            fmDeleteFileSpec(source);
            continue;
          }
          int prc = 0;
          fileSpec_t* dest = parseRestOperand(destination, sess->sessGetString(kAttrFromNode),
                                              nullptr, table, sess, -1, 0, &prc);
          if (dest == nullptr) {
            if (prc != 0)
              report(prc, sess, destination);
            else
              clErrPrintf(1081, destination);
            fmDeleteFileSpec(source);
            return -1;
          }
          RestoreSpec_t* spec = new_RestoreSpec(run->pool);
          if (spec == nullptr) {
            report(kRcNoMemory, sess, nullptr);
            fmDeleteFileSpec(source);
            fmDeleteFileSpec(dest);
            return -1;
          }
          spec->initDefaultSpec(spec, sess, source, dest, kFuncRestore, 1);
          InitRestSpec(spec, fsName);
          // One object by its attributes, as the engine's own single-object
          // requests.
          spec->specType = kRsShapeOne;
          spec->singleObject = 1;
          spec->objAttrib = o->attrib;
          spec->baseAttrib = o->attrib;
          spec->srvAttrib = o->serverAttrib;
          spec->corrTable = table;
          run->controller->addRequest(spec, 1);
        }
      }
    }
  }
  int rc = run->controller->waitTillComplete();
  if (rc != 0) {
    HandleRequestErrors(rc, nullptr, static_cast<RestoreSpec_t*>(nullptr));
    return rc;
  }
  return 0;
}

// Steps 15 to 24, with the plug-in session.
int restoreWithSession(Sess_o* sess, LinkedList_t* list, const char* database,
                       corrSTable_t* table, int withdraw, kelbasePluginSession_t* plugin) {
  VltcGlobalCB_t& cb = vltcCB;
  setsessionThreshold(1);
  if (plugin->notice != nullptr && plugin->notice[0] != '\0') nlprintf(16304, plugin->notice);
  drivers::DriverRun run;
  int rc = RestoreInit(sess, sess, 1, &run.stopFlag, static_cast<cliFuncState_t>(40), 0, table, 1,
                       1, cb.scheduleLogging, &run.controller, &run.output);
  if (rc != 0) {
    report(rc, sess, nullptr);
    return -1;
  }
  plugin->output = run.output;
  run.pool = vltpCreate(kPoolIncrementKB, __FILE__, __LINE__);
  if (run.pool == -1) {
    report(kRcNoMemory, sess, nullptr);
    return kRcNoMemory;
  }
  if (DccRestoreGlobalData* global = run.controller->getRestGlobalDataObject(); global != nullptr) {
    InitRestGlobalData(global);
    global->replaceMode = 4;
    global->replaceAnswer = 2;
  }
  if (!withdraw && (plugin->configFlag & 1) != 0) {
    rc = restoreConfiguration(sess, list, database, table, &run);
    if (rc != 0) return rc;
  }
  RestoreSpec_t* spec = new_RestoreSpec(run.pool);
  if (spec == nullptr) {
    report(kRcNoMemory, sess, nullptr);
    return kRcNoMemory;
  }
  spec->initDefaultSpec(spec, sess, nullptr, nullptr, kFuncDbProduct, 1);
  spec->corrTable = table;
  run.controller->addRequest(spec, 1);
  run.controller->boolRequest(static_cast<rCtype_t>(11));
  rc = run.controller->waitTillComplete();
  if (rc != 0) HandleRequestErrors(rc, nullptr, static_cast<RestoreSpec_t*>(nullptr));
  return rc;
}

}  // namespace

KelbaseProxyKeeper::KelbaseProxyKeeper(Sess_o* sess) : sess(sess) {
  const char* now = sess->sessGetString(kAttrProxyNode);
  saved = now != nullptr ? now : "";
}

KelbaseProxyKeeper::~KelbaseProxyKeeper() {
  if (keep) sess->sessSetString(kAttrProxyNode, saved.c_str());
}

void kelbaseConfigDestination(const char* name, char* out, int size) {
  out[0] = '\0';
  const char* leaf = name != nullptr && name[0] == '/' ? name + 1 : name;
  if (leaf == nullptr || leaf[0] == '\0' || std::strchr(leaf, '/') != nullptr ||
      std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0)
    return;
  char dir[1100] = "";
  psGetBADir(dir, sizeof dir);
  std::snprintf(out, static_cast<size_t>(size), "%s%s", dir, leaf);
}

void kelbasePartitionFilter(const char* name, char* out, int size) {
  out[0] = '\0';
  if (name == nullptr || name[0] == '\0') return;
  if (name[0] >= '0' && name[0] <= '9')
    std::snprintf(out, static_cast<size_t>(size), "%s%4.4d", "NODE", std::atoi(name));
  else
    std::snprintf(out, static_cast<size_t>(size), "%s", name);
}

int WqcBackupKelbase(Sess_o* sess) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter: function %s()\n", "WqcBackupKelbase");
  if (sess == nullptr) return -1;  // nothing to sign on with
  int rc = cli::checkSession(sess, 0);
  if (rc != 0) {
    report(rc, nullptr, "");
  } else if (drivers::kelbasePluginSession == nullptr) {
    // The backup is the plug-in session's work, and there is none here.
    rc = clcUnsupported("BACKUP", "KELBASEUDB");
  } else {
    DclBStatusOutput* output = new (std::nothrow) DclBStatusOutput();
    if (output == nullptr) {
      rc = kRcNoMemory;
    } else {
      drivers::kelbasePluginSession->output = output;
    }
  }
  if (TR_EXIT) trPrintf(__FILE__, __LINE__, "Exit: function %s() rc=%d\n", "WqcBackupKelbase", rc);
  return rc;
}

int WqcRestoreKelbase(Sess_o* sess, const char* database, const char* host, const char* partition,
                      int withdraw) {
  const char* fn = "WqcRestoreKelbase";
  VltcGlobalCB_t& cb = vltcCB;
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Enter: function %s()\n", fn);
  if (sess == nullptr) return -1;  // nothing to sign on with
  KelbaseProxyKeeper proxy(sess);
  int rc = cli::checkSession(sess, 0);
  if (rc != 0) {
    report(rc, sess, "");
    return rc;
  }
  if (TEST_KELBASE.on && (TEST_KELBASE.value & 8) != 0)
    KTRACE("%s(): bypassing proxynode.\n", fn);
  else
    sess->sessSetString(kAttrProxyNode, "");
  if ((rc = cli::checkSession(sess, 1)) != 0) {
    report(rc, sess, fn);
    return 1;
  }
  if (sess->sessGetUint8(kAttrDeleteRight) == kNoDeleteRight) {
    report(kRcNoDeleteRight, sess, fn);
    return 1;
  }
  corrSTable_t* table = new_CorrSTable(sess->sessGetString(kAttrNodeName), nullptr, 0, 0, nullptr, 0);
  if (table == nullptr) {
    KTRACE("%s(): unable to allocate memory for corr tables.\n", fn);
    return kRcNoMemory;
  }
  struct TableOwner {
    corrSTable_t* t;
    ~TableOwner() { delete_CorrSTable(t); }
  } owner{table};
  if ((rc = table->ctGetTable(sess, table)) != 0) {
    KTRACE("%s(): can't obtain server corrtab rc=%d.\n", fn, rc);
    report(rc, sess, nullptr);
    return rc;
  }
  nlprintf(9177);
  uint8_t state = cb.pick ? (cb.inactive ? kStateAny : kStateActive)
                          : (cb.inactive ? kStateInactive : kStateActive);
  char partitionFilter[300];
  kelbasePartitionFilter(partition, partitionFilter, sizeof partitionFilter);
  nfDate pit;
  dateSetMinusInfinite(&pit);
  if (cb.pitDateGiven) pit = cb.pitDate;
  LinkedList_t* list = nullptr;
  rc = kelbaseGroupBuildQueryList(database, host, partitionFilter, sess, state, 1, &pit,
                                  cb.backupDestination, table, &list, 0, nullptr);
  if (rc != 0 || list == nullptr) {
    clErrPrintf(1092);
    delete_LinkedList(list);
    return rc;
  }
  uint32_t count = 0;
  kelbaseGroupFuncBasedFilter(list, withdraw, &count);
  kelbasePluginSession_t* plugin = drivers::kelbasePluginSession;
  // Without a plug-in session the driver keeps the list and frees it.
  struct ListOwner {
    LinkedList_t* l;
    ~ListOwner() { delete_LinkedList(l); }
  } listOwner{plugin == nullptr ? list : nullptr};
  if (plugin != nullptr) plugin->queryList = list;
  if (count == 0) {
    clErrPrintf(1092);
    return 0;
  }
  if (!cb.pick) {
    if (state == kStateInactive) kelbaseGroupInactiveFilter(list);
  } else {
    if (pkKelbasePickHandler(list, withdraw) == 0) {
      nlprintf(1074);
      return kRcCancelled;
    }
    kelbaseGroupPickFilter(list);
  }
  if (TEST_KELBASE.on && (TEST_KELBASE.value & 2) != 0) {
    proxy.forget();
    return 0;
  }
  if (plugin == nullptr) {
    // The restore itself is the plug-in session's work, and there is none.
    rc = clcUnsupported(withdraw ? "WITHDRAW" : "RESTORE", "KELBASEUDB");
  } else {
    rc = restoreWithSession(sess, list, database, table, withdraw, plugin);
  }
  if (TR_EXIT) trPrintf(__FILE__, __LINE__, "Exit: function %s() rc=%d\n", fn, rc);
  return rc;
}
