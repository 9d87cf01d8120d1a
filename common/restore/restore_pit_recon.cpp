#include "common/restore/restore_pit_recon.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_controller.h"
#include "common/platform/errno_translate.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_name_check.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

struct SpecDeleter {
  void operator()(RestoreSpec_t* s) const { delete_RestoreSpec(s); }
};
using RestoreSpecPtr = std::unique_ptr<RestoreSpec_t, SpecDeleter>;

struct ListDeleter {
  void operator()(LinkedList_t* l) const { delete_LinkedList(l); }
};
using DirList = std::unique_ptr<LinkedList_t, ListDeleter>;
void deleteSpecItem(void* p) { fmDeleteFileSpec(static_cast<fileSpec_t*>(p)); }

// One answer of a reconcile query.
struct Answer {
  uint32_t fsID = 0;
  char path[kRsPitPathSize] = {};
  char name[kRsPitNameSize] = {};
  Attrib attrib{};
  Attrib baseAttrib{};
  ServerAttrib server{};
  uint8_t action = 0;
  int caseSensitive = 1;
};

// The end of a response stream: 121 and 2 end a step without error.
bool streamEnded(int rc) { return rc == kRpRcFinished || rc == kRpRcNotFound; }

// The next answer whose names the record holds. An object whose path or
// name is longer fails alone (the reader names it in message 14018): it is
// neither deleted nor restored, and the answers behind it are read on.
int readAnswer(Sess_o* sess, Answer* a, uint8_t csType) {
  for (;;) {
    if (a->server.groupList != nullptr) vltFree(a->server.groupList, __FILE__, __LINE__);
    a->server.groupList = nullptr;
    int rc = cuGetPitReconQryResp(sess, &a->fsID, a->path, a->name, &a->attrib, &a->baseAttrib,
                                  &a->server, &a->action, csType, &a->caseSensitive, 0,
                                  sizeof a->path, sizeof a->name);
    if (rc != kQryRcNameTooLong) return rc;
  }
}

void releaseAnswer(Answer* a) {
  if (a->server.groupList != nullptr) vltFree(a->server.groupList, __FILE__, __LINE__);
  a->server.groupList = nullptr;
}

// Opens the transaction and sends one reconcile query: 0 or a code.
int query(Sess_o* sess, const char* node, uint32_t fsID, uint8_t objType, uint8_t action,
          const nfDate& from, const nfDate& to) {
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  return cuPitReconQry(sess, node, fsID, objType, action, &from, &to);
}

void reportRefused(RestorePrivObject_t* o, const char* fs, const char* hl, const char* ll,
                   const char* why) {
  char* text = nullptr;
  if (nlsprintf(text, kRsMsgDeleteRefused, fs, hl, ll, why) > 0) LogMsg(text);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  if (o->cbData == nullptr) return;
  rCallBackData* cb = o->cbData;
  cb->destFsName = cb->fsName = fs;
  cb->destHl = cb->hl = hl;
  cb->destLl = cb->ll = ll;
  cb->attrib = nullptr;
  restore::rcCallBack(o, kRpCbObjectFailed, kRpRcNameRefused);
  cb->destFsName = cb->fsName = cb->destHl = cb->hl = cb->destLl = cb->ll = nullptr;
}

// Deletes the local object the server named, beneath the destination's file
// space only: the names are checked first, the parent is opened beneath the
// root without following a link, and the object itself is removed by
// unlinkat (a link is removed, never followed). Failures to delete are not
// reported; names that would leave the root are.
void deleteBeneath(RestorePrivObject_t* o, const char* root, const char* hl, const char* ll,
                   bool directory) {
  RsNameRefusal why = rsNameAccepted;
  if (root[0] == '\0' || rsCheckRestoreName(root, hl, ll, "", {}, &why) != 0) {
    reportRefused(o, root, hl, ll, rsNameRefusalText(why != rsNameAccepted ? why : rsNameOutsideRoot));
    return;
  }
  std::string full = std::string(root) + hl + ll;
  int dirFd = AT_FDCWD;
  std::string leaf;
  int rc = fioOpenParentBeneath(full.c_str(), strlen(root), &dirFd, &leaf);
  if (rc == 0 && dirFd == AT_FDCWD) {
    // Not beneath the root at all (the root itself): nothing to remove.
    reportRefused(o, root, hl, ll, rsNameRefusalText(rsNameOutsideRoot));
    return;
  }
  if (rc != 0) {
    if (rc == TransErrno(ELOOP, "openat2") || rc == TransErrno(EXDEV, "openat2"))
      reportRefused(o, root, hl, ll, "a symbolic link on the way");
    return;
  }
  if (unlinkat(dirFd, leaf.c_str(), directory ? AT_REMOVEDIR : 0) != 0 && TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "rpDoPitRecon: '%s' not removed: errno %d\n", full.c_str(),
             errno);
  fioCloseParent(dirFd);
}

// Step 3a: files gone at the to date.
int deleteFiles(RestorePrivObject_t* o, const char* node, const char* root, uint32_t fsID,
                const nfDate& from, const nfDate& to, uint8_t csType, Answer* a) {
  int rc = query(o->sess, node, fsID, kRsPitFile, kRsPitGone, from, to);
  if (rc != 0) return rc;
  while ((rc = readAnswer(o->sess, a, csType)) == 0) deleteBeneath(o, root, a->path, a->name, false);
  return streamEnded(rc) ? 0 : rc;
}

// Step 3b: directories gone at the to date, deepest first.
int deleteDirectories(RestorePrivObject_t* o, const char* node, const char* root, uint32_t fsID,
                      const nfDate& from, const nfDate& to, uint8_t csType, Answer* a) {
  DirList dirs(new_LinkedList(deleteSpecItem, 0));
  if (dirs == nullptr) return kRpRcNoMemory;
  int rc = query(o->sess, node, fsID, kRsPitDir, kRsPitGone, from, to);
  if (rc != 0) return rc;
  int failure = 0;
  while ((rc = readAnswer(o->sess, a, csType)) == 0) {
    if (failure != 0) continue;  // the stream is read to its end all the same
    fileSpec_t* d = fmNewFileSpec(root, a->path, a->name);
    if (d == nullptr) {
      failure = kRpRcNoMemory;
      continue;
    }
    d->fsID = fsID;
    if (dirs->InsertAtBottom(dirs.get(), d) == nullptr) {
      fmDeleteFileSpec(d);
      failure = kRpRcNoMemory;
    }
  }
  if (!streamEnded(rc)) return rc;
  if (failure != 0) return failure;
  uint32_t n = dirs->GetNumItems(dirs.get());
  if (n == 0) return 0;
  std::vector<llNode_t*> order;
  for (llNode_t* node = dirs->head; node != nullptr; node = node->next) order.push_back(node);
  qsort(order.data(), order.size(), sizeof(llNode_t*), nodeCompare);
  for (size_t i = order.size(); i-- > 0;) {
    fileSpec_t* d = static_cast<fileSpec_t*>(order[i]->data);
    deleteBeneath(o, root, d->hl, d->ll, true);
  }
  return 0;
}

// Steps 5 and 6: every object of the type that is new or changed by the to
// date joins the restore list.
int addChanged(RestorePrivObject_t* o, RestoreSpec_t* req, const char* node,
               const fileSpec_t* source, const fileSpec_t* dest, uint32_t fsID, uint8_t objType,
               const nfDate& from, const nfDate& to, uint8_t csType, Answer* a) {
  int rc = query(o->sess, node, fsID, objType, kRsPitChanged, from, to);
  if (rc != 0) return rc;
  int failure = 0;
  while ((rc = readAnswer(o->sess, a, csType)) == 0) {
    if (failure != 0) continue;
    fileSpecPtr s(fmFileSpecDup(source));
    fileSpecPtr d(fmFileSpecDup(dest));
    // The destination stays the root the objects go beneath: with the
    // object's own path and name in it the writer would take the object for
    // its root and refuse it; the complete source path places it instead.
    if (s == nullptr || d == nullptr || fmSetPathName(s.get(), a->path) != 0 ||
        fmSetFileName(s.get(), a->name) != 0 || fmSetPathName(d.get(), "") != 0 ||
        fmSetFileName(d.get(), "") != 0) {
      failure = kRpRcNoMemory;
      continue;
    }
    s->bIsFSCaseSensitive = d->bIsFSCaseSensitive = a->caseSensitive ? 1 : 0;
    s->fsID = fsID;
    // Existing local objects are replaced without asking, files as well as
    // directories: the overwrite decision is set on the restore object and
    // in the operation's answer the writer takes it from for each object.
    restore::rcSetReplaceMode(o, kRsReplaceModeAll);
    o->overWrite = kRsOverwriteAlways;
    if (o->restGlobalData != nullptr) {
      o->restGlobalData->replaceAnswer = kRsOverwriteAlways;
      o->restGlobalData->tapePrompt = 1;
    }
    req->singleObject = 1;
    req->preservePath = kRsPreserveComplete;
    // The copies live in the request's pool, beside the entries made of it.
    req->fileSpec = fmMPCopyFileSpec(req->memPool, s.get());
    req->destFileSpec = fmMPCopyFileSpec(req->memPool, d.get());
    if (req->fileSpec == nullptr || req->destFileSpec == nullptr) {
      failure = kRpRcNoMemory;
      continue;
    }
    if (rmInitFinalSpec(o, req) != 0) {
      failure = kRpRcNoMemory;
      continue;
    }
    // A single object that cannot join the list is not reported.
    (void)rpBuildOneFile(o, req, &a->attrib, &a->baseAttrib, &a->server, kFuncRestore);
  }
  if (!streamEnded(rc)) return rc;
  return failure;
}

}  // namespace

int nodeCompare(const void* a, const void* b) {
  auto* na = *static_cast<llNode_t* const*>(a);
  auto* nb = *static_cast<llNode_t* const*>(b);
  const char* fa = fmGetFullName(static_cast<fileSpec_t*>(na->data));
  const char* fb = fmGetFullName(static_cast<fileSpec_t*>(nb->data));
  if (fa == nullptr || fb == nullptr) return fa == fb ? 0 : fa == nullptr ? -1 : 1;
  auto depth = [](const char* s) {
    int n = 0;
    for (; *s != '\0'; s++) n += *s == '/';
    return n;
  };
  int da = depth(fa), db = depth(fb);
  if (da != db) return da < db ? -1 : 1;
  return StrCmp(fa, fb);
}

int rpDoPitRecon(void* restObj, const char* nodeName, fileSpec_t* source, fileSpec_t* dest,
                 uint32_t fsID, nfDate fromDate, nfDate toDate, int deleteFlag, uint8_t csType) {
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || o->sess == nullptr || source == nullptr || CheckSession(o->sess, 0) != 0)
    return -1;
  std::unique_ptr<Answer> a(new (std::nothrow) Answer());
  fileSpecPtr src(fmFileSpecDup(source));
  fileSpecPtr dst(fmFileSpecDup(dest != nullptr ? dest : source));
  RestoreSpecPtr req(new_RestoreSpec(-1));
  if (a == nullptr || src == nullptr || dst == nullptr || req == nullptr) return kRpRcNoMemory;
  const char* root = dst->fs != nullptr ? dst->fs : "";
  int rc = 0;
  if (deleteFlag) {
    rc = deleteFiles(o, nodeName, root, fsID, fromDate, toDate, csType, a.get());
    if (rc == 0) rc = deleteDirectories(o, nodeName, root, fsID, fromDate, toDate, csType, a.get());
    if (rc != 0) {
      releaseAnswer(a.get());
      return rc;
    }
  }
  rc = req->initDefaultSpec(req.get(), o->sess, src.get(), dst.get(), kFuncRestore, 1);
  if (rc == 0)
    rc = addChanged(o, req.get(), nodeName, src.get(), dst.get(), fsID, kRsPitDir, fromDate,
                    toDate, csType, a.get());
  if (rc == 0)
    rc = addChanged(o, req.get(), nodeName, src.get(), dst.get(), fsID, kRsPitFile, fromDate,
                    toDate, csType, a.get());
  releaseAnswer(a.get());
  if (rc != 0) {
    rpAbort(o, req.get());
    return rc;
  }
  return rpDoIt(o, req.get());
}
