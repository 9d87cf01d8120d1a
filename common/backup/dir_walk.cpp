// Object processing of the backup walk: the merge of one directory's local
// list with the server's entries, the file-space root, the schema object, the
// start directory of a request and the disk-cache walk of one directory.
#include <cstring>
#include <string>

#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/backup/one_object_query.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/frontend_hooks.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/localdb/backup_cache.h"
#include "common/localdb/dir_tree.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/func_spec_info.h"
#include "common/operations/sparse_tree.h"
#include "common/operations/txn_producer.h"
#include "common/options/client_options.h"
#include "common/options/policy_bind.h"
#include "common/options/policy_object.h"
#include "common/platform/platform_stubs.h"
#include "common/sources/archive_owner.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"

namespace {

// The callback's answer to go on. In this file another answer from backup::postStatus ends the
// work on the object or list and is returned as the result.
constexpr int kRcGoOn = 140;
constexpr int kRcNotFound = 104;
constexpr int kRcNoAccess = 106;
constexpr int kRcNotADir = 105;
constexpr int kRcCacheError = 701;
constexpr int kRcNoMemory = 102;
constexpr int kStatusProcessed = 68;
constexpr uint8_t kSessServerDate = 27;
constexpr uint8_t kCopyModeAbsolute = 2;
constexpr int kAuditSkipped = 1659;
constexpr int kAuditExamined = 1661;
constexpr uint32_t kNameSpaceRoot = 7;
constexpr uint32_t kNameSpaceSchema = 10;

// Without options for the thread the level is 0, which switches both audit messages off: skipped
// objects need level 1, examined ones level 4.
int auditLevel() {
  clientOptions* options = optGetThreadOptionP();
  return options != nullptr ? options->auditLogging : 0;
}

// nlsprintf allocates the line, which is released here after logging. When it yields none the
// message is dropped and the walk goes on. Null names become empty strings because they fill text
// places in the message.
void audit(int msgNum, const fileSpec_t* spec, const char* name) {
  char* line = nullptr;
  nlsprintf(line, msgNum, spec->fs != nullptr ? spec->fs : "", spec->hl != nullptr ? spec->hl : "",
            name != nullptr ? name : "");
  if (line == nullptr) return;
  LogAuditMsg(line);
  vltFree(line, __FILE__, __LINE__);
}

// The result is null without a session, and it is passed on to pbDirBind like that.
policyObject_t* policyOf(backupPrivObject_t* obj) {
  return obj->sessP != nullptr ? obj->sessP->policyObject : nullptr;
}

// Names carry their own leading delimiter, so a path that is only the delimiter has to become
// empty: "/" and "/etc" then join to "/etc" and not "//etc". Other paths stay as they are.
std::string pathOf(const fileSpec_t* spec) {
  std::string path = spec->hl != nullptr ? spec->hl : "";
  const char d = backup::delimiterOf(spec);
  if (path.size() == 1 && path[0] == d) path.clear();
  return path;
}

// The server's side of the merge: one entry at a time.
struct ServerSide {
  // Only this flag says whether an entry is there; the fields below may still hold the previous
  // one. The name is a copy, so it does not depend on the tree's storage.
  bool present = false;
  std::string name;
  Attrib attr{};
  uint64_t id = 0;
};

bool treeNext(backupPrivObject_t* obj, int kind, ServerSide* s) {
  Attrib attr{};
  uint64_t id = 0;
  const char* name = dtGetNext(obj->dirTreeP, kind, &attr, &id);
  s->present = name != nullptr;
  if (name == nullptr) return false;
  s->name = name;
  s->attr = attr;
  s->id = id;
  return true;
}

// The cache's entry of the local entry, marking it looked up: 0 (present or
// not), or 701.
int cacheLookup(backupSpec* bs, const S_DirEntNode* local, ServerSide* s) {
  // Cleared first, so that each early return below reads as no entry on the server's side.
  s->present = false;
  if (local == nullptr) return 0;
  std::string key = pathOf(bs->fileSpecP) + local->name;
  baCacheRecord record;
  int rc = bs->diskCacheP->baCacheInspectEntry(key.c_str(), &record);
  // An object the cache does not know is no error: it goes on to the compare with a local side
  // only.
  if (rc == kRcNotFound) return 0;
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_BACACHE,
                 "ProcList(): Error Accessing Disk Cache, baCacheInspectEntry(): rc = %d.\n", rc);
    return kRcCacheError;
  }
  s->present = true;
  // The name comes from the local entry, not from the key, which includes the path; both sides
  // then carry equal names in the compare.
  s->name = local->name;
  s->attr = record.attrib();
  s->id = record.value();
  return 0;
}

}  // namespace

// Each turn hands one name to a compare function, which says through tri which side it used up.
// With local a, c and server a, b, the answers both, server, local take a off both sides, then b,
// then c. The pairing relies on both sides coming in the same name order.
int ProcList(backupPrivObject_t* obj, backupSpec* bs, int kind, S_DirEntNode* list, nfDate* date,
             dsBackType_t type) {
  // For other types, and when the journal is used, the server side stays empty and each local
  // entry is compared alone.
  const bool useServer = type == 0 && !bs->bUseJournal;
  const bool cacheWalk = bs->bDiskCacheWalk && bs->diskCacheP != nullptr;
  const int isDir = kind == kListDirs ? 1 : 0;
  const int cs = fmIsCaseSensitive(bs->fileSpecP);
  S_DirEntNode* local = list;
  ServerSide server;
  if (useServer) {
    // A cache walk looks up the first local entry only and ends after one turn, so its caller has
    // to pass a list of one, as IncrProcDirectory does.
    if (cacheWalk) {
      int rc = cacheLookup(bs, local, &server);
      if (rc != 0) return rc;
    } else {
      treeNext(obj, kind, &server);
    }
  }
  // The loop runs on when the local list is used up, so that entries known only to the server
  // still reach the compare.
  while (local != nullptr || server.present) {
    // When both sides are present the status shows the server's name. For the checks that follow,
    // the local name is put in its place.
    const char* shown = server.present ? server.name.c_str() : local->name;
    fmSetFileName(bs->fileSpecP, shown);
    int answer = backup::postStatus(obj, kStatusProcessed, bs->fileSpecP,
                                    server.present ? &server.attr : &local->attributes, 0);
    if (answer != kRcGoOn) return answer;
    int rc = FilesProcessedCheck(obj);
    if (rc != 0) return rc;

    const char* localName = local != nullptr ? local->name : nullptr;
    // An unreadable entry keeps its name but gets null attributes. The compare can thus tell an
    // object that is there but cannot be read from one that is gone, whose name is null as well.
    Attrib* localAttr = local != nullptr && (local->flags & kDirEntUnreadable) == 0
                            ? &local->attributes
                            : nullptr;
    if (local != nullptr) {
      fmSetFileName(bs->fileSpecP, localName);
      // A corrupted directory is reported but not dropped; it still goes through the type check
      // and the compare.
      if (isDir && (local->flags & kDirEntCorrupted) != 0)
        backup::reportFailure(obj, bs->fileSpecP, &local->attributes, 199);
      if (psCheckFileType(&local->attributes, bs->fileSpecP) == 0) {
        // A kind that is never backed up.
        if (auditLevel() >= 1) audit(kAuditSkipped, bs->fileSpecP, localName);
        // Only the local side moves on. A server entry already fetched stays for the next turn,
        // except in a cache walk, where the loop has to end here because the entry looked up
        // belonged to this one name.
        local = local->next;
        if (cacheWalk) break;
        continue;
      }
    }
    // A compare that leaves tri alone is taken to have used up both sides.
    dsTriState_t tri = kTriBoth;
    const char* serverName = server.present ? server.name.c_str() : nullptr;
    Attrib* serverAttr = server.present ? &server.attr : nullptr;
    if (type == 0 || type == 32)
      rc = CompareIncr(obj, bs, localName, localAttr, serverName, serverAttr, cs, isDir, &tri,
                       server.id);
    else if (type == 1)
      rc = ComparePartIncr(obj, bs, localName, localAttr, serverName, serverAttr, cs, isDir, date,
                           &tri);
    else
      rc = CompareSel(obj, bs, localName, localAttr, serverName, serverAttr, cs, isDir, date,
                      &tri);
    // Both sides are cleared by hand, since the list had one entry and nothing further is to be
    // fetched from the tree; this ends the loop.
    if (cacheWalk) {
      local = nullptr;
      server.present = false;
    } else {
      bool advanced = false;
      if ((tri == kTriServer || tri == kTriBoth) && server.present) {
        if (useServer) treeNext(obj, kind, &server);
        else server.present = false;
        advanced = true;
      }
      if ((tri == kTriBoth || tri == kTriLocal) && local != nullptr) {
        local = local->next;
        advanced = true;
      }
      // A compare that names a side already used up would loop for ever.
      if (!advanced && local != nullptr) local = local->next;
    }
    SwitchProcess();
    if (rc != 0) return rc;
  }
  return 0;
}

int ProcRoot(backupPrivObject_t* obj, backupSpec* bs, fileSpec_t* startSpec, nfDate* date,
             dsBackType_t type, char* description) {
  if (startSpec->tsaType == 7 || startSpec->tsaType == 8) return 0;
  const cliFuncState_t state = type == 4 ? kCliFuncArchive : kCliFuncBackup;
  // The changes to name space, path and name are made on a duplicate, so the request's
  // specification stays as it was. Each exit from here on has to delete it.
  fileSpec_t* root = fmFileSpecDup(startSpec);
  if (root == nullptr) return kRcNoMemory;
  fmSetMntPntFlag(root, 0);
  fmSetNameSpace(root, kNameSpaceRoot);
  fmSetPathName(root, "");
  fmSetFileName(root, root->dirDelimiterStr[0] != '\0' ? root->dirDelimiterStr : "/");
  Attrib local{};
  int rc = fioGetAttrib(root, &local, 0);
  // A root that is absent or not accessible is passed over with 0, so the rest of the request
  // still runs. Other codes are returned as failures.
  if (rc == kRcNotFound || rc == kRcNoAccess) {
    fmDeleteFileSpec(root);
    return 0;
  }
  if (rc != 0) {
    fmDeleteFileSpec(root);
    return rc;
  }
  psCheckRootAutomounter(root, &local);
  pbDirBind(policyOf(obj), &local, state);
  fileSpec_t* own = bs->fileSpecP;
  int answer = backup::postStatus(obj, kStatusProcessed, root, &local, 0);
  if (answer != kRcGoOn) {
    fmDeleteFileSpec(root);
    return answer;
  }
  rc = FilesProcessedCheck(obj);
  // Types above 33 have their root reported and counted but not sent.
  if (rc != 0 || type > 33) {
    fmDeleteFileSpec(root);
    return rc;
  }
  // The calls below work on bs->fileSpecP, so it points at the root until the end of the switch.
  // The cases must leave with break and not return, or it would go on pointing at a deleted
  // specification.
  bs->fileSpecP = root;
  switch (type) {
    case 0:
    case 32: {
      Attrib server{};
      bool found = false;
      if (bs->bDiskCache && bs->diskCacheP != nullptr) {
        // The cache knows the root by its name alone, without a path in front.
        std::string key = std::string(root->ll);
        baCacheRecord record;
        if (bs->diskCacheP->baCacheInspectEntry(key.c_str(), &record) == 0) {
          server = record.attrib();
          found = true;
        }
      } else if (dtStrtExam(obj->dirTreeP, nullptr, fmIsCaseSensitive(root)) != 0) {
        // An entry with an empty insert date does not count as found, since the age computed below
        // needs that date.
        found = dtGetNext(obj->dirTreeP, kDtNextSubDir, &server, nullptr) != nullptr &&
                server.insDate.year[0] != 0;
      }
      const nfDate today = obj->sessP != nullptr ? obj->sessP->sessGetDate(kSessServerDate)
                                                 : nfDate{};
      S_copyGroup* group = local.boundClass != nullptr ? local.boundClass->backupCG : nullptr;
      // Without a backup copy group or without a server entry there is nothing to hold the root
      // back, so it is sent.
      bool due = true;
      if (group != nullptr && found) {
        const bool changed = fioCmpRoot(&server, &local, nullptr);
        const bool absolute = group->copyMode == kCopyModeAbsolute;
        const int days = dateSub(&today, &server.insDate);
        // Both conditions are needed. With frequency 3 a changed root last sent 2 days ago is
        // skipped and one sent 3 days ago goes out; an unchanged root goes out only under absolute
        // mode, after the same wait.
        due = (changed || absolute) && days >= group->frequency;
        if (!due) {
          if (changed || absolute)
            TRACE_Fkt(__FILE__, __LINE__)(
                TR_INCR, "ProcRoot(): skip %s%s due to frequency %d > days since last incremental %d\n",
                root->fs, root->ll, group->frequency, days);
          if (auditLevel() >= 4) audit(kAuditExamined, root, root->ll);
          rc = 0;
        }
      }
      if (due) rc = BackupObjToServer(obj, bs, found ? &server : nullptr, &local, root);
      break;
    }
    case 1:
      // A date-based run has no server entry to compare with, so the root is judged against the
      // date alone.
      if (fioCmpRoot(nullptr, &local, date)) {
        rc = BackupObjToServer(obj, bs, nullptr, &local, root);
      } else {
        if (auditLevel() >= 4) audit(kAuditExamined, root, root->ll);
        rc = 0;
      }
      break;
    case 2:
    case 31:
    case 33:
      rc = BackupObjToServer(obj, bs, nullptr, &local, root);
      break;
    case 4: {
      char owner[65] = {};
      baDetermineArchiveOwner(obj->sessP, owner);
      // The root is archived only if the server reports none for this owner and description, so a
      // repeated request does not store it twice. A hit leaves rc at 0, and another code is
      // returned as it is.
      rc = hlQryOneObj(obj->sessP, kQryOneArchive, root, kQryStateActive, nullptr, owner, 1,
                       nullptr, nullptr, description, bs->groupTableP, type);
      if (rc == kQryOneNotFound)
        rc = backup::incrScanCalls().archFile(obj->producerP, 29, bs, &local, nullptr, description,
                                              root);
      break;
    }
    default:
      rc = 0;
      break;
  }
  // The caller's specification has to be back in place before the root is freed.
  bs->fileSpecP = own;
  fmDeleteFileSpec(root);
  return rc;
}

int ProcNDSSchema(backupPrivObject_t* obj, backupSpec* bs, nfDate*, dsBackType_t type,
                  char* description, fileSpec_t* spec) {
  // A null spec means the specification of the request itself. Only tsaType 6 has the schema
  // object; for others this does nothing and returns 0.
  fileSpec_t* given = spec != nullptr ? spec : bs->fileSpecP;
  if (given->tsaType != 6) return 0;
  fileSpec_t* schema = fmFileSpecDup(given);
  if (schema == nullptr) return kRcNoMemory;
  fmSetNameSpace(schema, kNameSpaceSchema);
  fmSetRenameToNameSpace(schema, kNameSpaceSchema);
  fmSetPathName(schema, "");
  fmSetFileName(schema, ".Schema");
  Attrib attr{};
  int rc = fioGetAttrib(schema, &attr, 0);
  // As with the root, a schema that is absent or not accessible is no failure.
  if (rc == kRcNotFound || rc == kRcNoAccess) rc = 0;
  else if (rc == 0) {
    pbDirBind(policyOf(obj), &attr, type == 4 ? kCliFuncArchive : kCliFuncBackup);
    int answer = backup::postStatus(obj, kStatusProcessed, schema, &attr, 0);
    // An answer other than go-on becomes the result and keeps the two steps below from running, so
    // the single delete at the end serves every path.
    if (answer != kRcGoOn) rc = answer;
    if (rc == 0) rc = FilesProcessedCheck(obj);
    if (rc == 0) {
      // No date and no server attributes take part, so the schema is sent on each run of these
      // types, incremental ones included.
      if (type == 0 || type == 1 || type == 2 || type == 31 || type == 32 || type == 33)
        rc = BackupObjToServer(obj, bs, nullptr, &attr, schema);
      else if (type == 4)
        rc = backup::incrScanCalls().archFile(obj->producerP, 29, bs, &attr, nullptr, description,
                                              schema);
    }
  }
  fmDeleteFileSpec(schema);
  return rc;
}

int ProcBase(backupPrivObject_t* obj, backupSpec* bs, nfDate* date, dsTriState_t* tri) {
  fileSpec_t* own = bs->fileSpecP;
  fileSpec_t* base = fmFileSpecDup(own);
  if (base == nullptr) return kRcNoMemory;
  fmSetMntPntFlag(base, 0);
  // The last part of the path becomes the name, so that the start directory can be handled as an
  // entry of its parent: path "/a/b" turns into path "/a" and name "/b".
  fmMoveHLtoLL(base);
  bs->fileSpecP = base;
  Attrib attr{};
  int read = fioGetAttrib(base, &attr, 1);
  const uint32_t type = bs->backType;
  const bool archiveLike = type == 2 || type == 4 || type == 31 || type == 33;
  int rc = 0;
  // After the swap above each return has to go through here, or bs would keep a pointer to a freed
  // specification.
  auto done = [&](int result) {
    bs->fileSpecP = own;
    fmDeleteFileSpec(base);
    return result;
  };
  if (read == 0 && (attr.type & kAttrKindMask) != kAttrKindDirectory) return done(kRcNotADir);
  // These types do not look for deleted objects, so an unreadable start directory leaves nothing
  // to do and is no error. The incremental types go on, because the server may still hold it.
  if (read != 0 && archiveLike) {
    *tri = kTriBoth;
    return done(0);
  }
  // A readable start directory of an archive is not reported here, but it still goes through the
  // count check below.
  if (!(type == 4 && read == 0)) {
    int answer = backup::postStatus(obj, kStatusProcessed, base, &attr, 0);
    if (answer != kRcGoOn) return done(answer);
  }
  rc = FilesProcessedCheck(obj);
  if (rc != 0) return done(rc);
  // An unreadable start directory counts as not present locally.
  Attrib* local = read == 0 ? &attr : nullptr;
  const int cs = fmIsCaseSensitive(base);
  switch (type) {
    case 0:
    case 32: {
      pbDirBind(policyOf(obj), &attr, type == 32 ? kCliFuncGroupIncr : kCliFuncIncrBackup);
      Attrib server{};
      ServerAttrib srv{};
      int found = hlQryOneObj(obj->sessP, kQryOneBackup, base, kQryStateActive, nullptr, "*", 1,
                              &server, &srv, nullptr, bs->groupTableP, type);
      // What the server knows of the start directory is put in the tree under its full path, with
      // its object id. A result of -1 ends the request for lack of memory.
      if (found == 0) {
        std::string full = pathOf(base) + base->ll;
        if (dtInsDir(obj->dirTreeP, full.c_str(), &server, &srv, srv.objId) == -1)
          return done(kRcNoMemory);
      }
      // A group member is not compared; its object id is queued with the producer instead.
      if (found == kQryOneGroupMember) {
        TRACE_Fkt(__FILE__, __LINE__)(TR_GROUPS, "ProcBase queuing ID %llu, for %s%s\n",
                                      static_cast<unsigned long long>(srv.objId), base->hl,
                                      base->ll);
        rc = backup::incrScanCalls().insertObjId(obj->producerP, srv.objId, 0);
      } else if (found == 0 || found == kQryOneNotFound) {
        // Null names tell the compare which side is missing: no local name when the directory
        // could not be read, no server name when the query found nothing.
        rc = CompareIncr(obj, bs, local != nullptr ? base->ll : nullptr, local,
                         found == 0 ? base->ll : nullptr, found == 0 ? &server : nullptr, cs, 1,
                         tri, srv.objId);
      } else {
        rc = found;
      }
      break;
    }
    case 1:
      pbDirBind(policyOf(obj), &attr, kCliFuncIncrBackup);
      rc = ComparePartIncr(obj, bs, base->ll, local, nullptr, nullptr, cs, 1, date, tri);
      break;
    case 2:
    case 31:
    case 33:
    case 4: {
      const cliFuncState_t state = type == 2    ? kCliFuncBackup
                                   : type == 31 ? kCliFuncGroupFull
                                   : type == 33 ? kCliFuncGroupOther
                                                : kCliFuncArchive;
      pbDirBind(policyOf(obj), &attr, state);
      rc = CompareSel(obj, bs, base->ll, local, nullptr, nullptr, cs, 1, date, tri);
      break;
    }
    default:
      break;
  }
  // The start directory itself is known now, its parents not: the request's
  // own specification names it as its path (base, moved, would name its
  // parent, which would then never be sent).
  if (rc == 0) rc = backup::incrScanCalls().addToSparseTree(obj->producerP, own, &attr);
  return done(rc);
}

// The scan hands over one entry at a time, and each goes through the filter and ProcList before
// the next is fetched, so no list of the whole directory's files is built here. Subdirectories
// come back through subdirs. The first failure ends the scan.
int IncrProcDirectory(backupPrivObject_t* obj, backupSpec* bs, policyObject_t* policy,
                      int dirPool, int filePool, fileSpec_t* dir, S_DirEntNode** subdirs,
                      DEventCollector* events, int clientType) {
  GetDirEntryData data;
  data.policy = policy;
  data.memPoolDir = dirPool;
  data.memPoolObj = filePool;
  data.fileSpec = dir;
  data.dirList = subdirs;
  // The scan looks at other objects only for a caller with a list of them;
  // one at a time they are handed back, never put in it.
  S_DirEntNode* others = nullptr;
  data.objList = &others;
  data.funcState = bs->backType == 32 ? kCliFuncGroupIncr : kCliFuncIncrBackup;
  data.limits = bs->nameLimitsP;
  data.sortDirs = 1;
  data.flag = bs->isWildcarded ? 1 : 0;
  data.eventCollector = events;
  data.clientType = static_cast<cliType_t>(clientType);
  data.listMode = 2;
  data.stats = bs->fsStatsP;
  int status = 0;
  int rc = fioGetFirstDirEntry(&data, &status);
  int failure = 0;
  for (;;) {
    // The entry is handled before status is tested below, so one delivered together with the end
    // code 121 is not lost.
    if (data.entryReady && data.node != nullptr && failure == 0) {
      S_DirEntNode* node = data.node;
      // The low three bits have to be 2 and the next three 1, as in 0x0A: 0x0A & 0x7 is 2 and 0x0A
      // & 0x38 is 0x8.
      const bool isDirectory = (node->attributes.type & 0x7) == 2 &&
                               (node->attributes.type & 0x38) == 0x8;
      bool skip = false;
      baObjFilter_t filter = nullptr;
      // With both filesOnly and dirsOnly set, every entry is skipped.
      if (bs->filesOnly) {
        if (isDirectory || bs->dirsOnly) skip = true;
        else filter = FileFilter;
      } else if (bs->dirsOnly) {
        if (!isDirectory) skip = true;
        else filter = DirFilter;
      } else {
        filter = isDirectory ? DirFilter : FileFilter;
      }
      if (!skip) {
        // The node is the scan's; the compare gets a list of one.
        S_DirEntNode* one = node;
        // The link is taken off so that the filter and ProcList see a single entry, and it is put
        // back afterwards because the node belongs to the scan.
        S_DirEntNode* saved = node->next;
        one->next = nullptr;
        const std::string path = pathOf(dir);
        failure = FilterObjList(obj, &one, dir->fs, path.c_str(), filter);
        // The filter may take the entry off the list, which leaves one null; that is an excluded
        // object and not a failure.
        if (failure == 0 && one != nullptr) {
          fileSpec_t* own = bs->fileSpecP;
          // ProcList takes path and name from bs->fileSpecP and overwrites the name, so the
          // directory being scanned is put there for this call only, and the old pointer returns
          // whatever the result.
          bs->fileSpecP = dir;
          failure = ProcList(obj, bs, isDirectory ? kListDirs : kListFiles, one, nullptr, 0);
          bs->fileSpecP = own;
        }
        node->next = saved;
      }
    }
    if (status == 121 || failure != 0) break;
    rc = fioGetNextDirEntry(&data, &status);
  }
  if (failure != 0) {
    // A scan broken off midway has to be ended here, and the handle is cleared so that it cannot
    // be ended again.
    fioScanEnd(data.scanHandle);
    data.scanHandle = nullptr;
  }
  free(data.node);
  data.node = nullptr;
  // A failure from the filter or the compare goes before the scan's own code.
  return failure != 0 ? failure : rc;
}
