// The companions of the no-query object start: the destination of each
// object, the end of each object (final write, close, status, a hard link
// whose data was not sent, an object without data, data the server
// skipped), and RestoreObjectInfo, which keeps the server's time stamp and
// asks the restore monitor for a further session.
#include <cstring>
#include <new>
#include <string>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/fifo_queue.h"
#include "common/files/attrib.h"
#include "common/files/file_access.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_threads.h"
#include "common/options/client_options.h"
#include "common/platform/fs_parse.h"
#include "common/restore/no_query_restore.h"
#include "common/restore/nqr_stream_state.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_subfile_pairs.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_stream_links.h"
#include "common/restore/restore_writer.h"

using restore::rcCallBack;

namespace {

constexpr int kCbRestored = 3, kCbFailed = 4, kCbUnavailable = 11, kCbDataSkipped = 36;
constexpr int kAnsContinue = 140, kAnsAbort = 101, kAnsRetry = 143;
constexpr int kRcNoMemory = 102, kRcUnexpected = 131, kRcNotMounted = 285;
constexpr uint32_t kVbEndObjData = 0x51, kVbEndFramedData = 0x300;
constexpr uint8_t kReasonComplete = 0, kReasonNoData = 5, kReasonDataUnavailable = 14,
                  kReasonDataSkipped = 40;
// Attrib::flags bit 10: hl holds a file-space name and a path joined by '|'.
constexpr uint16_t kAttribFlagJoinedName = 0x0400;

RestorePrivObject_t* obj(void* p) { return static_cast<RestorePrivObject_t*>(p); }

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// Copies the naming fields of one specification into another.
void copyNaming(fileSpec_t* to, const fileSpec_t* from) {
  if (from == nullptr) return;
  fmSetfsID(to, from->fsID);
  fmSetFsCsType(to, from->fsCsType);
  fmSetTsaType(to, from->tsaType);
  fmSetNameSpace(to, from->nameSpace);
  fmSetDelimiters(to, from->nameSpace);
  fmSetConnection(to, from->connection);
  fmSetnwremoteSrv(to, from->nwremoteSrv);
  fmSetVolume(to, from->volume);
  if (from->serverName != nullptr) fmSetNTWServer(to, from->serverName);
  if (from->targetService != nullptr) fmSetNTWAgent(to, from->targetService);
  fmSetDriveLetter(to, from->driveLetter);
  fmSetFsIsUncName(to, from->fsIsUncName);
  fmSetFsIsLocal(to, from->fsIsLocal);
  fmSetFsIsVMP(to, from->fsIsVMP);
  fmSetServerNameSpace(to, from->serverNameSpace);
  fmSetLongNameInfo(to, from->longNameInfo);
}

// The text of a name after its '|' when it is joined, else the whole name.
std::string afterBar(const char* s, bool joined) {
  std::string text = orEmpty(s);
  if (!joined) return text;
  size_t bar = text.find('|');
  return bar == std::string::npos ? text : text.substr(bar + 1);
}

// Whether an object (server path objPath, name ll) lies in the request's
// source directory srcPath, whole components compared, or is that
// directory's own entry (its parent's path and its last name). Only such an
// object may be cut at the source's length: any other would be put where
// the cut happens to fall, beside the destination or under a wrong name.
bool inSourceDirectory(const std::string& objPath, const char* ll, const std::string& srcPath,
                       char delim) {
  if (objPath.compare(0, srcPath.size(), srcPath) == 0 &&
      (objPath.size() == srcPath.size() || objPath[srcPath.size()] == delim ||
       (!srcPath.empty() && srcPath.back() == delim)))
    return true;
  size_t last = srcPath.rfind(delim);
  return last != std::string::npos && objPath.size() == last &&
         srcPath.compare(0, last, objPath) == 0 &&
         srcPath.compare(last, std::string::npos, orEmpty(ll)) == 0;
}

}  // namespace

fileSpec_t* SetDestination(RestoreSpec_t* spec, const char* fsName, const char* hl,
                           const char* ll, Attrib* attrib, const char* fsType, uint64_t groupId,
                           RestorePrivObject_t* restObj, int* rc) {
  (void)groupId;
  (void)restObj;
  *rc = 0;
  if (spec == nullptr || spec->fileSpec == nullptr) {
    *rc = 109;
    return nullptr;
  }
  const bool givenFs = fsName != nullptr && fsName[0] != '\0';
  const char* fs = givenFs ? fsName : orEmpty(spec->fileSpec->fs);
  const bool joined = attrib != nullptr && (attrib->flags & kAttribFlagJoinedName) != 0;
  fileSpec_t* dest = nullptr;
  if (spec->destFileSpec == nullptr) {
    if (!joined) {
      dest = fmNewFileSpec(fs, orEmpty(hl), orEmpty(ll));
    } else {
      std::string h = orEmpty(hl);
      size_t bar = h.find('|');
      if (bar == std::string::npos) {
        dest = fmNewFileSpec(fs, h.c_str(), "");
      } else {
        std::string joinedFs = h.substr(0, bar), path = h.substr(bar + 1);
        dest = fmNewFileSpec(joinedFs.c_str(), path.c_str(), "");
      }
      // No shadow-copy component is known: every object keeps its name.
      (void)fsType;
      if (dest != nullptr) fmSetFileName(dest, orEmpty(ll));
    }
    if (dest == nullptr) {
      *rc = kRcNoMemory;
      return nullptr;
    }
    std::string keepFs = orEmpty(dest->fs);
    copyNaming(dest, spec->fileSpec);
    if (dest->fsIsUncName) fmParseUncName(dest, spec->followSymLinks);
    fmSetFileSpace(dest, givenFs ? fsName : keepFs.c_str());
    dest->restoreDestFlag = 0;
  } else {
    fileSpec_t* d = spec->destFileSpec;
    const char* name = d->ll != nullptr && d->ll[0] != '\0' ? d->ll : orEmpty(ll);
    dest = fmNewFileSpec(orEmpty(d->fs), orEmpty(d->hl), name);
    if (dest == nullptr) {
      *rc = kRcNoMemory;
      return nullptr;
    }
    if (name[0] != '\0') {
      std::string objPath = afterBar(hl, joined && std::string(orEmpty(hl)).find('|') != std::string::npos);
      std::string srcPath = afterBar(spec->fileSpec->hl,
                                     std::string(orEmpty(spec->fileSpec->hl)).find('|') != std::string::npos);
      if (strstr(orEmpty(spec->fileSpec->fs), "\\SystemState\\NULL\\") != nullptr &&
          srcPath.compare(0, 2, "\\\\") == 0)
        srcPath.clear();
      const char delim = spec->fileSpec->dirDelimiter != '\0' ? spec->fileSpec->dirDelimiter : '/';
      std::string append;
      if ((spec->preservePath == 1 || spec->preservePath == 3) &&
          !inSourceDirectory(objPath, ll, srcPath, delim)) {
        *rc = kRpRcNameRefused;
        trPrintf(__FILE__, __LINE__,
                 "SetDestination(): The object '%s%s' does not lie in the source directory "
                 "'%s'. Skipping object ...\n",
                 objPath.c_str(), orEmpty(ll), srcPath.c_str());
        fmDeleteFileSpec(dest);
        return nullptr;
      }
      switch (spec->preservePath) {
        case 2:
          append = objPath;
          break;
        case 1: {
          size_t last = srcPath.rfind(delim);
          size_t drop = last == std::string::npos ? 0 : last;
          append = drop < objPath.size() ? objPath.substr(drop) : std::string();
          break;
        }
        case 3:
          append = srcPath.size() < objPath.size() ? objPath.substr(srcPath.size()) : std::string();
          break;
        default:
          break;
      }
      if (strlen(orEmpty(d->hl)) + append.size() > kNqrMaxDestPath) {
        *rc = kNqrRcBlockTooLong;
        trPrintf(__FILE__, __LINE__,
                 "SetDestination(): If restored to the designated destination, the object "
                 "'%s%s%s' would exceed a maximum allowed length. Skipping object ...\n",
                 orEmpty(dest->fs), orEmpty(dest->hl), orEmpty(dest->ll));
        fmDeleteFileSpec(dest);
        return nullptr;
      }
      if (!append.empty()) fmConCat(dest, append.c_str(), 1);
    }
    std::string keepFs = orEmpty(dest->fs);
    copyNaming(dest, d);
    fmSetFileSpace(dest, keepFs.c_str());
    dest->restoreDestFlag = 1;
  }
  if (attrib != nullptr) fmSetRenameToNameSpace(dest, static_cast<uint32_t>(fioGetNameSpace(attrib)));
  return dest;
}

int ProcessRestObjInfoVerb(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  RestorePrivObject_t* o = obj(restObj);
  if (rd->verbLen < 24) return kRsRcProtocol;
  const uint8_t* v = rd->verbBufP;
  uint16_t lanFree = static_cast<uint16_t>((v[13] << 8) | v[14]);
  uint16_t lan = static_cast<uint16_t>((v[15] << 8) | v[16]);
  nfDate stamp{};
  memcpy(&stamp, v + 17, sizeof stamp);
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "ProcessRestObjInfoVerb: lanFree %u lan %u stamp %u-%u-%u %u:%u:%u\n",
             lanFree, lan, stamp.year[0] * 256u + stamp.year[1], stamp.mon, stamp.day, stamp.hour,
             stamp.min, stamp.sec);
  restore::nqrSetRestartDate(spec, stamp);
  if (TEST_NQRONESRVSESS.on) {
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "ProcessRestObjInfoVerb: one server session\n");
    return 0;
  }
  if (o == nullptr || o->monQueue == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_RESTORE,
                "ProcessRestObjInfoVerb: Restore Error: rObjP->restMonQueueP == NULL.\n");
    return 0;
  }
  auto* entry = new (std::nothrow) restMonQData_t();
  if (entry == nullptr) return kRcNoMemory;
  entry->spec = spec;
  entry->restObj = o;
  entry->lanFreePaths = lanFree;
  entry->lanPaths = lan;
  entry->rc = 0;
  entry->kind = kMonSubRequest;
  entry->lanFree = o->sess != nullptr && o->sess->sessGetUint8(kSessPathAttribute) == kSessPathLanFree;
  entry->restType = o->rpType;
  if (o->monQueue->fifoQinsert(o->monQueue, entry) != 0) {
    delete entry;
    return kRcNoMemory;
  }
  return 0;
}

namespace {

void countRestored() {
  if (restore::NqrStream* s = restore::nqrStream()) s->restored++;
}

int diskFullOf(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd, int rc) {
  if (rc == 166 || rc == 111) return rcHandleDiskFullCallBack(o, spec, rd, 111);
  if (rc == 431) return rcHandleDiskFullCallBack(o, spec, rd, 431);
  return rc;
}

void deleteWritten(RestorePrivObject_t* o, RestoreData_t* rd) {
  if (rd->outHandle != nullptr) rcCloseFileHandle(o, rd);
  if (rd->outputMade && rd->destSpec != nullptr) fioDelete(rd->destSpec);
  rd->outputMade = 0;
}

}  // namespace

int ProcessEndObjDataVerb(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd, Crypto* crypto,
                          keyRingObject* keyRing) {
  RestorePrivObject_t* o = obj(restObj);
  uint32_t at = rd->verbType == kVbEndObjData ? 12 : rd->verbType == kVbEndFramedData ? 23 : 0;
  if (at == 0) {
    trLogPrintf(__FILE__, __LINE__, TR_RESTORE, "Internal system error: verb %d not expected.\n",
                rd->verbType);
    return kRcUnexpected;
  }
  if (rd->verbLen <= at) return kRsRcProtocol;
  int reason = rd->verbBufP[at];
  if ((rd->attrib.type & 0x38) == 0x10) {
    int r = HandleSymLink(o, spec, rd);
    if (r == 0 && reason == kReasonComplete) countRestored();
    return r;
  }
  int rc = 0;
  const bool endedComplete = reason == kReasonComplete;
  // An object that ends well without a data verb is an object without data.
  if (reason == kReasonComplete && rd->fileOpen && rd->openPending && rd->outHandle == nullptr)
    reason = kReasonNoData;
  if (!rd->fileOpen) {
    // 3. A further name of a file restored on this file space.
    if (!rd->skipped && (rd->attrib.type & kAttrTypeHardLinked) != 0 &&
        rd->firstAliasFileSpec != nullptr && rd->firstAliasFound) {
      rc = HandleHardLink(o, spec, rd);
      if (rc == 0) countRestored();
      fmDeleteFileSpec(rd->firstAliasFileSpec);
      rd->firstAliasFileSpec = nullptr;
    }
  } else {
    bool done = false;
    // 4. The last of the coder's output.
    if (!rd->openPending && (rd->compressed || crypto != nullptr) && rd->outHandle != nullptr) {
      rd->lastBuff = 1;
      int w = rcWriteFile(o, spec, rd, crypto, keyRing);
      rd->lastBuff = 0;
      if (w != 0 && w != 121) {
        trPrintf(__FILE__, __LINE__, "ProcessEndObjDataVerb: rcWriteFile() returned: %d\n", w);
        if (reason == kReasonComplete) {
          rd->fileOpen = 0;
          if (rd->outHandle != nullptr) {
            // The object failed: the close must not put what was written in
            // place of a file it was to replace.
            rd->objFailed = 1;
            int c = rcCloseFileHandle(o, rd);
            if (rd->destSpec != nullptr) fioDelete(rd->destSpec);
            rd->outputMade = 0;
            rc = diskFullOf(o, spec, rd, c);
            if (rc == c && c != 111 && c != 166 && c != 431) rc = w;
          } else {
            rc = w;
          }
          done = true;
        }
      }
    }
    if (!done && reason == kReasonComplete) {
      // 5. The data is complete.
      rd->fileOpen = 0;
      int c = rcCloseFileHandle(o, rd);
      if (c == 111 || c == 166 || c == 431) {
        // The close ran out of space: what it wrote is removed, and unless
        // the answer stops the restore the object failed alone.
        rc = rcAnswerCloseOutOfSpace(o, spec, rd, c);
      } else if (c != 165) {
        // A piece of a subfile pair is rebuilt with its partner once both
        // are in; a pair that fails is reported so, never as restored.
        const uint32_t failedBefore = rd->objFailed;
        int s = c == 0 && rd->objFailed == 0 ? restore::rsSubfileComplete(o, rd) : 0;
        if (rd->objFailed != 0 && failedBefore == 0) {
          rc = s;
        } else if (!restore::rsSubfileReportsRestored(rd)) {
          rc = c;
        } else {
          int a = rcCallBack(o, kCbRestored, 0);
          countRestored();
          rc = c != 0 ? c : (a == kAnsContinue || a == 0 ? 0 : a);
        }
      }
    } else if (!done && reason == kReasonNoData) {
      // 6. An object without data.
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "ProcessEndObjDataVerb: no data for '%s'\n", rd->restartName);
      // A directory carries no data whatever size its attributes show.
      const bool directory = (rd->attrib.type & 7) == 2;
      if (rd->outHandle == nullptr && (fioApproxSize(&rd->attrib) == 0 || directory)) {
        if (spec->func == kFuncBackupSet && rd->fileOpen && rd->destSpec != nullptr) {
          const char* full = fmGetFullName(rd->destSpec);
          std::string mount(full != nullptr ? strlen(full) + 2 : 2, '\0'),
              rest(full != nullptr ? strlen(full) + 2 : 2, '\0');
          if (full != nullptr) psParseLocalFS(full, mount.data(), rest.data(), nullptr, spec->followSymLinks, nullptr);
          if (strcmp(mount.c_str(), orEmpty(rd->destSpec->fs)) != 0) {
            trPrintf(__FILE__, __LINE__,
                     "ProcessInsNormVerb: Destination filespace %s is not mounted on system. "
                     "Result code = %d\n",
                     orEmpty(rd->destSpec->fs), kRcNotMounted);
            rd->fileOpen = 0;
            rc = kRcNotMounted;
          }
        }
        if (rc == 0 && rd->fileOpen) {
          rc = rcCreateZeroLengthFile(o, spec, rd);
          if (rd->outHandle != nullptr) rcCloseFileHandle(o, rd);
        }
      } else if (rd->outHandle != nullptr) {
        rcCloseFileHandle(o, rd);
      } else if (endedComplete && restore::objectAnnouncesData(rd->attrib)) {
        // Ended as complete, but none of the data its attributes announce
        // came: nothing is made, and the object fails.
        rc = 165;
      }
      rd->fileOpen = 0;
      if (rc == kRcNotMounted) {
        // Not reported: the object start reports the file space.
      } else if (rc == 0 || rc == kAnsContinue) {
        spec->objFound = 1;
        int a = rcCallBack(o, kCbRestored, 0);
        countRestored();
        rc = a == kAnsContinue || a == 0 ? 0 : a;
      } else if (rc == kAnsAbort) {
      } else if (rc == 144 || rc == 159 || rc == 207) {
        int a = rcCallBack(o, kCbFailed, rc);
        rc = a == kAnsContinue ? 0 : a;
      } else {
        rcCallBack(o, kCbFailed, rc);
      }
    } else if (!done && reason == kReasonDataSkipped) {
      trPrintf(__FILE__, __LINE__, "ProcessEndObjDataVerb: Data Skipped '%s'\n", rd->restartName);
      if (o->cbData != nullptr && spec->fileSpec != nullptr) o->cbData->fsName = spec->fileSpec->fs;
      if (rd->fileOpen && !rd->objFailed) {
        rd->fileOpen = 0;
        if (!rd->openPending) deleteWritten(o, rd);
      }
      rcCallBack(o, kCbDataSkipped, kReasonDataSkipped);
      rc = 0;
    } else if (!done && reason == kReasonDataUnavailable) {
      // The server cannot read this object's data: the object fails alone,
      // nothing of it is left, and the stream goes on with the next one.
      trPrintf(__FILE__, __LINE__, "ProcessEndObjDataVerb: Data unavailable '%s'\n", rd->restartName);
      rd->fileOpen = 0;
      deleteWritten(o, rd);
      int a = rcCallBack(o, kCbUnavailable, kReasonDataUnavailable);
      rc = a == kAnsContinue || a == 0 ? 0 : a;
    } else if (!done) {
      trPrintf(__FILE__, __LINE__, "RestoreFiles: Server aborted sub-transaction. Reason code: %d\n",
               reason);
      rd->fileOpen = 0;
      deleteWritten(o, rd);
      rc = reason;
    }
  }
  // 7. The end.
  clientOptions* opts = o->sess != nullptr ? o->sess->sessOptions : nullptr;
  if (opts != nullptr && opts->enable8dot3NameSupport && rd->destSpec != nullptr)
    fioSetFileShortName(rd->destSpec, &rd->attrib);
  if (rd->outHandle != nullptr) rcCloseFileHandle(o, rd);
  fmDeleteFileSpec(rd->firstAliasFileSpec);
  rd->firstAliasFileSpec = nullptr;
  return rc;
}
