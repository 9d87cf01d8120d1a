#include "common/restore/restore_hard_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/errno_translate.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/txn_verbs.h"

using restore::rcCallBack;

namespace {

constexpr int kCbRestoring = 2, kCbRestored = 3, kCbFailed = 4, kCbExists = 5, kCbDiskFull = 6;
constexpr int kAnsContinue = 140, kAnsReplace = 141, kAnsKeep = 142, kAnsRetry = 143,
              kAnsYesAll = 904, kAnsNoAll = 905, kMwGoOn = 907;

bool exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

// A name whose second character is '.' with a "#..." target is a mount
// point of another platform's shares: nothing is made here.
bool isMountPoint(const char* target, const char* name) {
  return target[0] == '#' && name[0] != '\0' && name[1] == '.';
}


// The missing directories of a link's destination; 0 or the code.
int makeParents(const char*, fileSpec_t* dest) { return fioMkDirPath(dest, nullptr); }

// symlink with one attempt to make the missing directories; 0 or the code.
int makeLink(const char* target, const char* name, fileSpec_t* dest, const Attrib& a) {
  if (isMountPoint(target, name)) return 0;
  int rc = rpCreateSymlink(target, name, a.dep.mode, 0);
  if (rc == 0) return 0;
  rc = rpLinkErrno(errno, target);
  if (rc != 105) return rc;
  int mk = makeParents(name, dest);
  if (mk != 0) return mk;
  if (rpCreateSymlink(target, name, a.dep.mode, 0) == 0) return 0;
  return rpLinkErrno(errno, target);
}

uint32_t verbType(const uint8_t* v, uint32_t* len, uint32_t* hdr) {
  if (v[2] == 8) {
    *len = (uint32_t{v[8]} << 24) | (uint32_t{v[9]} << 16) | (uint32_t{v[10]} << 8) | v[11];
    *hdr = 12;
    return (uint32_t{v[4]} << 24) | (uint32_t{v[5]} << 16) | (uint32_t{v[6]} << 8) | v[7];
  }
  *len = (uint32_t{v[0]} << 8) | v[1];
  *hdr = 4;
  return v[2];
}

uint64_t hiLo(const uint8_t* p) {
  uint64_t id = 0;
  for (int k = 0; k < 8; k++) id = (id << 8) | p[k];
  return id;
}

// The times of a name's directory, put back when a link made in it is done:
// the directory was restored before its later names were linked.
class ParentTimes {
 public:
  explicit ParentTimes(const std::string& name) {
    size_t cut = name.find_last_of('/');
    if (cut == std::string::npos || cut == 0) return;
    dir_ = name.substr(0, cut);
    struct stat st;
    kept_ = lstat(dir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (kept_) {
      times_[0] = st.st_atim;
      times_[1] = st.st_mtim;
    }
  }
  ~ParentTimes() {
    if (kept_) (void)utimensat(AT_FDCWD, dir_.c_str(), times_, AT_SYMLINK_NOFOLLOW);
  }
  ParentTimes(const ParentTimes&) = delete;
  ParentTimes& operator=(const ParentTimes&) = delete;

 private:
  std::string dir_;
  bool kept_ = false;
  struct timespec times_[2] = {};
};

// The entry restored with its own data, repeated on retry and media wait.
int restoreOwn(RestorePrivObject_t* o, RestoreSpec_t* spec, RestEntry_t* e) {
  int rc;
  do {
    rc = ProcessFile(o, spec, e);
  } while (rc == kAnsRetry || rc == kMwGoOn);
  rcSetOverWrite(o);
  return rc;
}

// Counts a later name as restored (status 2, then 3 on 140).
void countRestored(RestorePrivObject_t* o, RestEntry_t* n) {
  if (n->done) return;
  if (rcCallBack(o, kCbRestoring, 0) == kAnsContinue) rcCallBack(o, kCbRestored, 0);
  n->done = 1;
}

}  // namespace

int rpLinkErrno(int error, const char* target) {
  switch (error) {
    case ENOENT: case ENOTDIR: return 105;
    case EACCES: case EEXIST: case ETXTBSY: case EROFS: return 106;
    case ENFILE: return 107;
    case ENOSPC: return 111;
    case ENAMETOOLONG: return target != nullptr && target[0] == '\0' ? 115 : 128;
    case ENOSYS: return 180;
    case ELOOP: return 118;
    default: return 115;
  }
}

// The process's file-creation mask is left alone: other consumers create
// files meanwhile, and a link here has no permission bits of its own.
int rpCreateSymlink(const char* target, const char* name, unsigned, unsigned char) {
  return symlink(target, name);
}

void rpSetLinkAttrib(const char* name, const Attrib& attrib) {
  if (getuid() == 0) (void)lchown(name, attrib.dep.uid, attrib.dep.gid);
  if (attrib.dep.mtime == 0) return;
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(attrib.dep.atime != 0 ? attrib.dep.atime : attrib.dep.mtime);
  times[1].tv_sec = static_cast<time_t>(attrib.dep.mtime);
  (void)utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW);
}

int SameLink(const RestEntry_t* e, const Attrib* a, uint32_t fsID) {
  return e->fsID == fsID && e->attrib.size == a->size && e->attrib.dep.inode == a->dep.inode &&
                 e->attrib.dep.mode == a->dep.mode && e->attrib.dep.uid == a->dep.uid &&
                 e->attrib.dep.gid == a->dep.gid && e->attrib.dep.mtime == a->dep.mtime
             ? 1
             : 0;
}

fileSpec_t* GetDestName(const RestEntry_t* e) {
  return fmNewFileSpec(e->destFsName != nullptr ? e->destFsName : "",
                       e->destHl != nullptr ? e->destHl : e->hl,
                       e->destLl != nullptr ? e->destLl : e->ll);
}

// The chains' first entries are the list's own slots with the hard-link bit;
// later names hang off them and take no slot, so the slots are the chain list.
int createHL(RestorePrivObject_t* o, RestoreSpec_t*, uint32_t fsID, const Attrib* attrib,
             int* index, int* found) {
  if (found == nullptr || index == nullptr) return kRpRcBadArgument;
  if (*found != 0) return 0;
  *index = -1;
  if (o == nullptr || attrib == nullptr || o->restList == nullptr) return 0;
  for (uint32_t i = 0; i < o->listSize; i++) {
    const RestEntry_t* e = o->restList[i];
    if ((e->attrib.type & kAttrTypeHardLinked) != 0 && SameLink(e, attrib, fsID)) {
      *index = static_cast<int>(i);
      *found = 1;
      return 0;
    }
  }
  return 0;
}

int HardLinkRestore(RestorePrivObject_t* o, RestoreSpec_t* spec, RestEntry_t* first, int rc) {
  if (o == nullptr || first == nullptr) return kRpRcBadArgument;
  RestEntry_t* n = first->nextLink;
  if (rc != 0) {
    // The data goes to the first later name that takes it.
    for (; n != nullptr; n = n->nextLink) {
      if (n->done) continue;
      rc = restoreOwn(o, spec, n);
      n->done = 1;
      if (rc == 0) {
        first = n;
        n = n->nextLink;
        break;
      }
    }
    if (rc != 0) return rc;
  }
  for (; n != nullptr; n = n->nextLink) {
    SetupCallback(o, spec, n);
    fileSpec_t* nd = GetDestName(n);
    fileSpec_t* fd = GetDestName(first);
    if (nd == nullptr || fd == nullptr) {
      fmDeleteFileSpec(nd);
      fmDeleteFileSpec(fd);
      return kRpRcNoMemory;
    }
    rcMarkDestRoot(n->spec != nullptr ? n->spec : spec, nd);
    rcMarkDestRoot(first->spec != nullptr ? first->spec : spec, fd);
    std::string nName = fmGetFullName(nd) != nullptr ? fmGetFullName(nd) : "";
    std::string fName = fmGetFullName(fd) != nullptr ? fmGetFullName(fd) : "";
    struct stat ns, fs;
    bool nHas = lstat(nName.c_str(), &ns) == 0, fHas = lstat(fName.c_str(), &fs) == 0;
    bool own = false, takesOver = false;
    if (nHas && fHas) {
      if (ns.st_nlink < 2 || ns.st_ino != fs.st_ino || ns.st_dev != fs.st_dev) {
        own = true;  // another file stands at the name
      } else if (o->overWrite == 0 && !n->done) {
        if (restore::rcGetReplaceMode(o) == 3) {
          rc = 0;
        } else {
          int a = rcCallBack(o, kCbExists, 0);
          if (a == kAnsNoAll) {
            fmDeleteFileSpec(nd);
            fmDeleteFileSpec(fd);
            return 0;
          }
          if (a == kAnsYesAll) o->overWrite = 1;
          if (a == kAnsReplace || a == kAnsYesAll || a == kAnsContinue) {
            countRestored(o, n);
            rc = 0;
          } else {
            rc = a;
          }
        }
      } else {
        countRestored(o, n);
        rc = 0;
      }
    } else {
      bool sameFs = n->destFsName != nullptr && first->destFsName != nullptr &&
                    strcmp(n->destFsName, first->destFsName) == 0;
      if (sameFs && fHas && !nHas) {
        ParentTimes kept(nName);
        int l = link(fName.c_str(), nName.c_str());
        if (l != 0 && (errno == ENOENT || errno == ENOTDIR) && makeParents(nName.c_str(), nd) == 0)
          l = link(fName.c_str(), nName.c_str());
        if (l == 0) {
          countRestored(o, n);
          rc = 0;
        } else {
          own = true;
          takesOver = true;
        }
      } else {
        own = true;
      }
    }
    if (own) {
      rc = n->done ? 0 : restoreOwn(o, spec, n);
      n->done = 1;
      // The first name could not be linked to (it did not get the data): the
      // name that got it is the one the rest link to.
      if (rc == 0 && takesOver) first = n;
    }
    fmDeleteFileSpec(nd);
    fmDeleteFileSpec(fd);
  }
  return rc;
}

namespace {

// The link's verbs up to EndTxn: the code kept for the link, with the link
// made at its end verb. *endSeen tells whether EndTxn was read.
int readLink(RestorePrivObject_t* o, RestEntry_t* e, fileSpec_t* dest, const std::string& name,
             std::string* targetOut, bool* endSeen) {
  std::string& target = *targetOut;
  int kept = 0, rc = 0;
  bool keptSet = false;
  for (;;) {
    uint8_t* v = nullptr;
    rc = o->sess->sessRecvVerb(&v);
    if (rc != 0) return rc;
    uint32_t len = 0, hdr = 0;
    uint32_t type = verbType(v, &len, &hdr);
    if (type == 7 || type == 0x100 || type == 0x200) {
      uint32_t at = type == 7 ? 4 : type == 0x100 ? 12 : 51;
      if (len < at) return kRsRcProtocol;
      const char* d = reinterpret_cast<const char*>(v + at);
      uint32_t n = len - at;
      if (target.empty() && n > 0 && d[0] == '\0') {
        d++;
        n--;
      }
      if (target.size() + n > e->attrib.size) {
        char* text = nullptr;
        nlLogMessage(text, 5250, "RestoreSymLink", "Restore/retrieve of symbolic link contents",
                     115, __FILE__, __LINE__);
        vltFree(text, __FILE__, __LINE__);
        return 115;  // the transaction is not read to its end; the caller drains it
      }
      target.append(d, n);
    } else if (type == 9) {
      rc = cuConfirmResp(o->sess, 1, 0);
      if (rc != 0) return rc;
    } else if (type == 0x50 || type == 0x50100) {
      uint32_t at = type == 0x50 ? 4 : 13;
      if (len < at + 8 || hiLo(v + at) != e->objId) return kRsRcUnexpectedVerb;
    } else if (type == 0x51) {
      if (len < 13) return kRsRcProtocol;
      int reason = v[12];
      if (reason == 0 && hiLo(v + 4) != e->objId) return kRsRcUnexpectedVerb;
      if (reason != 0) {
        kept = reason;
      } else {
        int a = rcCallBack(o, kCbRestoring, 0);
        if (a == kAnsContinue) {
          if (exists(name.c_str())) unlink(name.c_str());
          kept = makeLink(target.c_str(), name.c_str(), dest, e->attrib);
        } else {
          kept = a;
        }
      }
      keptSet = true;
    } else if (type == 0x13) {
      if (len >= 6 && v[4] == 2 && !keptSet) kept = v[5];
      *endSeen = true;
      break;
    } else {
      trNlsLogPrintf(__FILE__, __LINE__, TR_RESTORE, 20345, type);
      return kRsRcUnexpectedVerb;
    }
  }
  return kept;
}

}  // namespace

int RestoreSymLink(RestorePrivObject_t* o, RestoreSpec_t* spec, RestEntry_t* e, fileSpec_t* dest) {
  if (o == nullptr || spec == nullptr || dest == nullptr || e == nullptr) return kRpRcBadArgument;
  const char* full = fmGetFullName(dest);
  if (full == nullptr) return kRpRcNoMemory;
  std::string name = full;
  if (exists(name.c_str()) && o->overWrite == 0) {
    int a = rcCallBack(o, kCbExists, 108);
    switch (a) {
      case kAnsReplace:
        break;
      case kAnsYesAll:
        o->overWrite = 1;
        if (o->cbData != nullptr) o->cbData->replaceMode = 2;
        break;
      case kAnsKeep:
      case kAnsContinue:
        return 0;
      case kAnsNoAll:
        o->overWrite = 0;
        if (o->cbData != nullptr) o->cbData->replaceMode = 3;
        return 0;
      default:
        return a;
    }
  }
  if (e->attrib.size == 0) {
    // This platform has no empty link target: the null link is reported.
    rcCallBack(o, kCbRestoring, 0);
    return 180;
  }
  int rc = cuBeginTxn(o->sess);
  if (rc != 0) return rc;
  corrSTable_t* t = spec->corrTable;
  uint32_t token = t != nullptr && t->ctGetTocSetToken != nullptr ? t->ctGetTocSetToken(t) : 0;
  uint8_t repo = o->rpType == 1 ? 10 : 11;
  uint8_t wait = e->noTapePrompt ? kMountWait : 1;
  rc = o->rpType == 0 && token != 0
           ? cuObjRtrvEnhanced(o->sess, &e->objId, 1, repo, wait, token)
           : cuObjRtrv(o->sess, &e->objId, 1, repo, wait);
  if (rc != 0) return rc;
  std::string target;
  bool endSeen = false;
  // The link's directory was restored before it: its times are put back.
  ParentTimes kept(name);
  rc = readLink(o, e, dest, name, &target, &endSeen);
  // A stream stopped early is drained before the session serves the next.
  if (!endSeen && rc > 0) {
    int f = cuFlushServerStream(o->sess);
    if (f != 0) rc = f;
  }
  if (rc == 0) {
    if (!isMountPoint(target.c_str(), name.c_str())) rpSetLinkAttrib(name.c_str(), e->attrib);
    int a = rcCallBack(o, kCbRestored, 0);
    return a == kAnsContinue ? 0 : a;
  }
  if (rc == 111) {
    int a = rcCallBack(o, kCbDiskFull, 111);
    return a == kAnsContinue ? 0 : a;
  }
  if (rc == 128) rcCallBack(o, kCbFailed, 128);
  return rc;
}
