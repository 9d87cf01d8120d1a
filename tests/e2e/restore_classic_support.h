// The two halves of a classic restore run against vltserver, for the
// end-to-end tests and the benchmark: a tree backed up through the real
// backup controller (a scan of its own queues every object), and its latest
// versions restored through the restore controller into a directory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/core/anchor.h"
#include "common/core/thread_data.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_spec.h"
#include "common/operations/backup_controller.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/op_clock_test_support.h"
#include "common/operations/restore_controller.h"
#include "common/operations/restore_threads.h"
#include "common/operations/status_output.h"
#include "common/operations/txn_producer.h"
#include "common/operations/txn_threads.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/comm/logon.h"
#include "common/platform/fs_parse.h"
#include "common/platform/password_file.h"
#include "common/platform/setuid.h"
#include "common/platform/threads.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_spec.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace restore_classic_test {

using namespace objectstore_test;

inline Thread_o* manager() {
  static tsdCleanUp_t cleanUps[kTsdCleanUpEntries] = {};
  static Thread_o* mgr = [] {
    pkTSDinit();
    return new_ThreadMgrObject(cleanUps);
  }();
  return mgr;
}

// The backup's threads share the test's signed-on session.
inline int noOwnSession(Sess_o*) { return 27; }
inline int sessionFine(Sess_o*, void*) { return 0; }

struct Scan {
  std::string root;
  uint32_t fsId = 0;
  S_mclass* cls = nullptr;
  uint8_t compression = 0;
  bool archive = false;  // archive copies in place of backup versions
  int rc = 0;
  size_t queued = 0;
};
inline Scan* scan = nullptr;
inline constexpr char kArchiveDescription[] = "classic restore test";

inline void walk(txnProducerObject_t* prod, const std::string& hl) {
  DIR* d = opendir((scan->root + hl).c_str());
  if (d == nullptr) {
    scan->rc = 3;
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    fileSpecPtr spec(fmNewFileSpec(scan->root.c_str(), hl.c_str(), ("/" + name).c_str()));
    spec->fsID = scan->fsId;
    Attrib a{};
    int arc = fioGetAttrib(spec.get(), &a, 0);
    if (arc != 0) {
      scan->rc = 1000 + arc;
      continue;
    }
    a.boundClass = scan->cls;
    a.mgmtClass = scan->cls->number;
    a.copyGroup = scan->archive ? (scan->cls->archiveCG != nullptr ? scan->cls->archiveCG->number : 0)
                                : scan->cls->backupCG->number;
    a.inclExcl = 1;
    const bool link = (a.type & kAttrPlaceMask) == kAttrPlaceSymLink;
    const bool dir = (a.type & kAttrKindMask) == kAttrKindDirectory && !link;
    int rc = scan->archive
                 ? tlArchFile(prod, kTxnActArchive, nullptr, &a, nullptr, kArchiveDescription,
                              spec.get())
                 : tlBackObj(prod, dir ? 2 : link ? 4 : 1, nullptr, &a, spec.get());
    if (rc != 0) scan->rc = 2;
    scan->queued++;
    if (dir) walk(prod, hl + "/" + name);
  }
}

inline int treeScan(backupPrivObject_t* obj, backupSpec* spec) {
  txnProducerObject_t* prod = baGetProducer(obj);
  txnFuncSpec_t tmpl;
  tlInitFuncSpecInfo(&tmpl);
  tmpl.producer = prod;
  tmpl.fileSpec = spec->fileSpecP;
  tmpl.incremental = 1;
  int rc = tlCreateFuncSpecInfo(&tmpl);
  if (rc == 0) rc = tlInit(prod, 0);
  if (rc != 0) return rc;
  tlSetTxnType(prod, scan->archive ? 3 : 1);
  tlSetCompressStates(prod, scan->compression, 0);
  walk(prod, "");
  rc = tlEnd(prod);
  if (rc == 0) rc = tlSetProdFinished(prod, 1);
  return rc;
}

// The whole tree as a file space of the session's node, each object bound to
// the server's default class: the controller's code, or -1 and -2 when the
// policy cannot be had. *sc receives the file space and the scan's outcome.
// requestScan works the request in place of the scan that queues every
// object (the real incremental walk, for one).
inline int backUpTree(Sess_o* sess, const std::string& tree, uint32_t fsId, uint8_t compression,
                      Scan* sc, baRequestScan_t requestScan = treeScan) {
  sc->root = tree;
  sc->fsId = fsId;
  policyObject_t* policy = sess->policyObject;
  if (policy == nullptr || policy->psqSendQuery(policy, sess, nullptr) != 0) return -1;
  sc->cls = policy->psqGetMC(policy, "DEFAULT", static_cast<psqCallType>(0));
  if (sc->cls == nullptr || sc->cls->backupCG == nullptr) return -2;
  sc->compression = compression;
  scan = sc;
  baSetRequestScan(requestScan);
  operations::ThreadSessionCalls s{noOwnSession, sessionFine};
  operations::bacSetThreadSessionCalls(&s);
  std::atomic<int> backupDone{0};
  auto run = std::async(std::launch::async, [&] {
    DccBackupController bac;
    int rc = bac.bacInit(manager(), &backupDone, sess, nullptr, 0, 1,
                         static_cast<cliFuncState_t>(1), 1);
    if (rc != 0) return rc;
    backupSpec spec{};
    spec.fileSpecP = fmNewFileSpec(tree.c_str(), "", "");
    spec.fileSpecP->fsID = fsId;
    rc = bac.bacRequestHandler(sess, &spec);
    if (rc != 0) return rc;
    bac.bacBoolRequest(bacSetSpecsComplete);
    return bac.bacWaitTillComplete(0);
  });
  if (run.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
    fprintf(stderr, "the backup did not end within 300 s\n");
    std::abort();  // its threads still use the caller's objects
  }
  int rc = run.get();
  baSetRequestScan(nullptr);
  operations::bacSetThreadSessionCalls(nullptr);
  scan = nullptr;
  return rc;
}

// The latest versions of the whole file space into dest, through the
// restore controller and its consumer on the session: the operation's code.
// The caller's thread runs the controller's message loop, as a front end
// does, so the consumers' questions reach output (none: no answers).
// With noQuery the request is a no-query restore (the server streams);
// replace, when not 0, is the REPLACE answer of the whole operation
// (1 prompt, 2 yes, 3 no, 4 all). With backupSet the request restores the
// file space's versions that the server's backup set of that name keeps
// (a no-query restore of the set).
inline int restoreTree(Sess_o* rs, const std::string& tree, uint32_t fsId, const std::string& dest,
                       bool retrieve = false, DccStatusOutput* output = nullptr,
                       bool noQuery = false, uint8_t replace = 0,
                       const char* backupSet = nullptr) {
  RestoreSpec_t* s = new_RestoreSpec(-1);
  if (s == nullptr) return -1;
  fileSpecPtr src(fmNewFileSpec(tree.c_str(), "", "/*"));
  s->fileSpec = fmMPCopyFileSpec(s->memPool, src.get());
  s->fileSpec->fsID = fsId;
  // A set's objects go only to a destination on a mounted file system: its
  // file space is that file system's mount point.
  std::string destFs, destPath = dest + "/";
  if (backupSet != nullptr) {
    std::vector<char> mount(destPath.size() + 2), rest(destPath.size() + 2);
    if (psParseLocalFS(destPath.c_str(), mount.data(), rest.data(), nullptr, 0, nullptr) == 0 &&
        mount[0] != '\0') {
      destFs = mount.data();
      destPath = rest.data();
    }
  }
  fileSpecPtr to(fmNewFileSpec(destFs.c_str(), destPath.c_str(), ""));
  s->destFileSpec = fmMPCopyFileSpec(s->memPool, to.get());
  s->func = retrieve ? kFuncRetrieve : kFuncRestore;
  if (retrieve) s->description = const_cast<char*>(kArchiveDescription);
  s->hasWildcard = 1;
  s->procSubDirs = 1;
  s->preservePath = 2;
  s->latest = retrieve ? 0 : 1;
  if (noQuery || backupSet != nullptr) {
    s->noQueryRestore = 1;
    dateSetMinusInfinite(&s->pitDate);
    dateSetMinusInfinite(&s->nqrRestartDate);
  }
  if (backupSet != nullptr) {
    s->func = kFuncBackupSet;
    s->objectSetType = 7;
    s->objectSetLocation = 1;
    if (s->setObjectSetName(s, backupSet) != 0) {
      delete_RestoreSpec(s);
      return -1;
    }
  }
  std::atomic<int> done{0};
  int rc = -2;
  {
    DccRestoreController controller;
    rc = controller.init(rs, rs, manager(), 1, &done, kCliFuncRestore, retrieve ? 1 : 0, nullptr);
    if (rc == 0) controller.setOutputObject(output, 0, 1, 0);
    if (rc == 0 && replace != 0) controller.getRestGlobalDataObject()->replaceMode.store(replace);
    if (rc == 0) rc = controller.addRequest(s, 1);
    if (rc == 0) {
      controller.boolRequest(kRcSetInputComplete);
      // The loop returns once the monitor set the done flag; a watchdog
      // bounds it, since the threads still use the caller's objects.
      std::promise<void> ended;
      std::thread watchdog([f = ended.get_future()]() {
        if (f.wait_for(std::chrono::seconds(300)) != std::future_status::ready) {
          fprintf(stderr, "the restore did not end within 300 s\n");
          std::abort();
        }
      });
      int loopRc = controller.waitTillComplete();
      while (done.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ended.set_value();
      watchdog.join();
      rc = controller.getRetCode();
      if (rc == 0) rc = loopRc;
    }
  }
  delete_RestoreSpec(s);
  return rc;
}

}  // namespace restore_classic_test
