/*
 * Restores symbolic and hard links. HandleSymLink takes the verbs of one link object in stream
 * order: the start verb frees the destination name, data verbs gather the target text in
 * linkTargetP, and the end verb makes the link through createSymLink and drops destSpec. What must
 * survive between those calls is kept in RestoreData_t, where fileOpen 0 turns the object's
 * remaining start and data verbs into no-ops. For hard links, rpAddHL files an object in the
 * restore list and hands out the destination of the first name already known, and HandleHardLink
 * joins a new name to such a first one.
 */
#include "common/restore/restore_stream_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/core/tracked_memory.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/errno_translate.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_hard_links.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/query_resp.h"

using restore::rcCallBack;

namespace {

constexpr int kCbRestoring = 2, kCbRestored = 3, kCbFailed = 4, kCbExists = 5, kCbAccess = 7,
              kCbNullLink = 19;
constexpr int kAnsAbort = 101, kAnsContinue = 140, kAnsReplace = 141, kAnsRetry = 143,
              kAnsSkip = 144, kAnsYesAll = 904, kAnsNoAll = 905;
constexpr int kRcDenied = 106, kRcExists = 108, kRcTooMuchData = 115;
constexpr uint8_t kReplacePrompt = 1, kReplaceYes = 2, kReplaceNo = 3, kReplaceAll = 4;

// Verbs of a link object as the stream brings them.
constexpr uint32_t kVbData = 7, kVbEndObjData = 0x51, kVbBackInsNorm = 0x8F,
                   kVbBackInsNormEnhanced = 0xC5, kVbExtData = 0x100, kVbFramedData = 0x200,
                   kVbEndFramedData = 0x300, kVbObjectInsNorm = 0x1000;

// A link target longer than this cannot be made on any file system here; a
// larger size from the server is not allocated.
constexpr uint64_t kMaxTargetAlloc = 1u << 20;

RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

// A plain continue yields the given code; any other answer takes its place. With code 115, answer
// 140 gives 115 and answer 101 gives 101.
int answerOr(int answer, int code) { return answer == kAnsContinue ? code : answer; }

// The verb's type, its length (bounded by what was received) and header.
uint32_t verbOf(const RestoreData_t* rd, uint32_t* len) {
  const uint8_t* v = rd->verbBufP;
  if (v == nullptr) {
    *len = 0;
    return 0;
  }
  uint32_t type, n;
  // An 8 in the third byte marks the long header, with a four-byte type at offset 4 and a
  // four-byte length at 8, high byte first. Otherwise the type is that third byte and the length
  // the first two: 00 14 07 is type 7 with length 20.
  if (v[2] == 8) {
    type = (uint32_t{v[4]} << 24) | (uint32_t{v[5]} << 16) | (uint32_t{v[6]} << 8) | v[7];
    n = (uint32_t{v[8]} << 24) | (uint32_t{v[9]} << 16) | (uint32_t{v[10]} << 8) | v[11];
  } else {
    type = v[2];
    n = (uint32_t{v[0]} << 8) | v[1];
  }
  if (rd->verbLen != 0 && n > rd->verbLen) n = rd->verbLen;
  *len = n;
  return type;
}

bool exists(const char* name) {
  // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
  // existing and is still in the way of a new link.
  struct stat st;
  return lstat(name, &st) == 0;
}

// The object fails for more link data than its size: logged, reported.
int tooMuchData(RestorePrivObject_t* o, RestoreData_t* rd, const char* who) {
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "%s: received more than expected data from the server!\n", who);
  char* text = nullptr;
  nlMessage(text, 5250, who, "Restore/retrieve of symbolic link contents", kRcTooMuchData,
            __FILE__, __LINE__);
  if (text != nullptr) {
    LogMsg(text);
    vltFree(text, __FILE__, __LINE__);
  }
  // With fileOpen at 0 further data verbs are ignored, and the end verb makes no link but still
  // releases destSpec.
  rd->fileOpen = 0;
  return answerOr(rcCallBack(o, kCbFailed, kRcTooMuchData), kRcTooMuchData);
}

// The object-start verb: the destination is made free for the link, or kept.
int startLink(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd) {
  // A target left from an earlier link never serves this one.
  vltFree(rd->linkTargetP, __FILE__, __LINE__);
  rd->linkTargetP = nullptr;
  const char* full = rd->destSpec != nullptr ? fmGetFullName(rd->destSpec) : nullptr;
  if (full == nullptr) {
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "HandleSymLink: no memory!\n");
    return kRpRcNoMemory;
  }
  std::string name = full;
  int a = rcCallBack(o, kCbRestoring, 0);
  if (a != kAnsContinue) return a;
  if (exists(name.c_str())) {
    uint8_t mode = restore::rcGetReplaceMode(o);
    // The existing file stays. Returning 0 with fileOpen cleared lets the stream run on while the
    // rest of this object is passed over.
    if (mode == kReplaceNo) {
      rcCallBack(o, kCbExists, 0);
      rd->fileOpen = 0;
      return 0;
    }
    // Modes 2 and 4 replace without a question; any other mode asks, and a non-zero result leaves
    // the existing name in place.
    if (mode != kReplaceYes && mode != kReplaceAll) {
      int rc = rcHandleFileExistsCallBack(o, spec, rd);
      if (rc != 0) return rc;
    }
    // A link cannot be made over an existing name, so the old one has to go first.
    unlink(name.c_str());
  }
  if (rd->attrib.size == 0) {
    // This platform makes no link with an empty target: a null link.
    rd->fileOpen = 0;
    return answerOr(rcCallBack(o, kCbNullLink, 0), 0);
  }
  return 0;
}

int linkData(RestorePrivObject_t* o, RestoreData_t* rd, uint32_t type, uint32_t len) {
  // The text starts behind a header whose size depends on the verb: a type 7 verb of length 20
  // carries 16 bytes from offset 4.
  uint32_t at = type == kVbData ? 4 : type == kVbExtData ? 12 : 51;
  // This must come before the subtraction below: the lengths are unsigned, and a verb shorter than
  // its header would wrap round to a huge count.
  if (len < at) {
    rd->fileOpen = 0;
    return kRsRcProtocol;
  }
  const char* d = reinterpret_cast<const char*>(rd->verbBufP + at);
  uint64_t n = len - at;
  uint64_t size = rd->attrib.size;
  if (rd->openPending || rd->linkTargetP == nullptr) {
    rd->openPending = 0;
    // A zero byte in front of the text is dropped before the size check. With size 4, the five
    // bytes 0 a b c d become the four-byte target abcd; kept, the zero would make the target read
    // as empty.
    if (n > 0 && d[0] == '\0') {
      d++;
      n--;
    }
    vltFree(rd->linkTargetP, __FILE__, __LINE__);
    rd->linkTargetP = nullptr;
    if (n > size) return tooMuchData(o, rd, "HandleSymLink");
    // A size above the limit is not allocated, so the pointer stays null and the request ends in
    // the no-memory branch below.
    if (size <= kMaxTargetAlloc)
      rd->linkTargetP = static_cast<char*>(vltMalloc(size + 1, __FILE__, __LINE__));
    if (rd->linkTargetP == nullptr) {
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "HandleSymLink: no memory!\n");
      rd->fileOpen = 0;
      return kRpRcNoMemory;
    }
    memcpy(rd->linkTargetP, d, n);
    // The text comes without a terminator of its own. Writing it here lets the next data verb find
    // the end with strlen and lets createSymLink use the buffer as a string.
    rd->linkTargetP[n] = '\0';
    return 0;
  }
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "HandleSymLink: Received more than one data verb from the server\n");
  size_t held = strlen(rd->linkTargetP);
  // The buffer has size + 1 bytes, so a total up to size still leaves room for the terminator.
  // With size 10 and 6 held, 4 more fit and 5 fail.
  if (held + n > size) return tooMuchData(o, rd, "HandleSymLink");
  memcpy(rd->linkTargetP + held, d, n);
  rd->linkTargetP[held + n] = '\0';
  return 0;
}

int endLink(RestorePrivObject_t* o, RestoreData_t* rd, uint32_t type, uint32_t len) {
  uint32_t at = type == kVbEndObjData ? 12 : 23;
  int rc = 0;
  if (rd->fileOpen) {
    // -1 means the verb ends before its reason byte; a byte read from the buffer cannot be
    // negative, so the two cases stay apart.
    int reason = len > at ? rd->verbBufP[at] : -1;
    if (reason < 0) {
      rc = kRsRcProtocol;
    } else if (reason == 0) {
      // The link is made only now, when reason 0 confirms the object; until then its target is
      // just text in memory. Attributes follow once the link exists.
      rc = createSymLink(o, rd);
      if (rc == 0) {
        const char* full = fmGetFullName(rd->destSpec);
        if (full != nullptr) rpSetLinkAttrib(full, rd->attrib);
        rc = answerOr(rcCallBack(o, kCbRestored, 0), 0);
      }
    } else if (reason != 5) {
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__,
                 "HandleSymLink: Server aborted sub-transaction. Reason code: %d\n", reason);
      // The server's reason is itself the return code. Reason 5 does not come here: it ends the
      // object with 0 and no link.
      rc = reason;
    }
    rd->fileOpen = 0;
  }
  // Runs even when fileOpen is 0, so objects that were kept or failed earlier give up their
  // destination too.
  fmDeleteFileSpec(rd->destSpec);
  rd->destSpec = nullptr;
  return rc;
}

}  // namespace

int HandleSymLink(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  if (rd == nullptr) {
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "HandleSymLink: invalid parameter!\n");
    return kRpRcBadArgument;
  }
  RestorePrivObject_t* o = obj(restObj);
  uint32_t len = 0;
  uint32_t type = verbOf(rd, &len);
  switch (type) {
    case kVbBackInsNorm:
    case kVbBackInsNormEnhanced:
    case kVbObjectInsNorm:
      return rd->fileOpen ? startLink(o, spec, rd) : 0;
    case kVbData:
    case kVbExtData:
    case kVbFramedData:
      return rd->fileOpen ? linkData(o, rd, type, len) : 0;
    case kVbEndObjData:
    case kVbEndFramedData:
      // Unlike the cases above, this one does not test fileOpen, because endLink has to release
      // destSpec either way.
      return endLink(o, rd, type, len);
    default:
      return 0;
  }
}

int createSymLink(void* restObj, RestoreData_t* rd) {
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || rd == nullptr || rd->linkTargetP == nullptr) {
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "createSymLink: rObjP(%p), restData(%p)\n",
               static_cast<void*>(o), static_cast<void*>(rd));
    return kRpRcBadArgument;
  }
  const char* full = rd->destSpec != nullptr ? fmGetFullName(rd->destSpec) : nullptr;
  if (full == nullptr) {
    if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "createSymLink: no memory!\n");
    return kRpRcNoMemory;
  }
  std::string name = full;
  const char* target = rd->linkTargetP;
  // A "#..." target on a name whose second character is '.' is another
  // platform's mount point: nothing to make here.
  if (target[0] == '#' && name.size() > 1 && name[1] == '.') return 0;
  int rc = 0;
  // Code 105 is answered by making the directories of the destination and trying once more. Any
  // other code, or a second 105, ends the loop and is reported.
  for (int attempt = 0; attempt < 2; attempt++) {
    int made = rpCreateSymlink(target, name.c_str(), rd->attrib.dep.mode, 0);
    // errno is picked up at once, before the translation and trace calls can change it.
    int err = made == 0 ? 0 : errno;
    rc = made == 0 ? 0 : rpLinkErrno(err, target);
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__,
               "createSymLink: rpCreateSymlink(%s)(%s): RC(%d), errno(%d), reason(%s)\n", target,
               name.c_str(), rc, err, strerror(err));
    if (rc != 105 || attempt == 1) break;
    int mk = fioMkDirPath(rd->destSpec, nullptr);
    if (mk != 0) {
      rc = mk;
      break;
    }
  }
  if (rc == 0) return 0;
  rd->fileOpen = 0;
  return answerOr(rcCallBack(o, kCbFailed, rc), rc);
}

// Looks the object up by its attributes and adds it to the restore list. When an earlier entry is
// the same file, found is set and firstAlias receives that entry's destination for the caller.
// After a failure both read as not found.
int rpAddHL(void* restObj, RestoreSpec_t* spec, uint32_t fsID, const char* fsName, const char* hl,
            const char* ll, fileSpec_t* dest, const Attrib* attrib, const ServerAttrib* srvAttrib,
            int* found, fileSpec_t** firstAlias) {
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || dest == nullptr || attrib == nullptr || found == nullptr ||
      firstAlias == nullptr)
    return kRpRcBadArgument;
  *found = 0;
  *firstAlias = nullptr;
  int index = -1;
  int rc = createHL(o, spec, fsID, attrib, &index, found);
  if (rc != 0) return rc;
  if (*found != 0) {
    *firstAlias = GetDestName(o->restList[index]);
    if (*firstAlias == nullptr) {
      *found = 0;
      return kRpRcNoMemory;
    }
  }
  // rpAdd makes the pool and the array when there are none, grows it, and
  // files the entry behind the chain's first or in a slot of its own.
  ServerAttrib none{};
  rc = rpAdd(o, spec, fsID, fsName, hl, ll, dest->connection, uint8_t(dest->tsaType),
             dest->nameSpace, dest->fs, dest->hl, dest->ll, attrib,
             srvAttrib != nullptr ? srvAttrib : &none, 0);
  // The alias was already fetched, so it is deleted and both outputs are reset; the caller is not
  // left with a pointer to a deleted specification.
  if (rc != 0) {
    fmDeleteFileSpec(*firstAlias);
    *firstAlias = nullptr;
    *found = 0;
    return rc;
  }
  if (*found == 0 && TR_RESTORE) trPrintf(__FILE__, __LINE__, "rpAddHL: Added to restore list\n");
  return 0;
}

// Makes destSpec another name of the first alias. An existing file is kept or removed first,
// depending on overWrite, the replace mode and the user's answer. Keeping it returns 0, so the
// restore goes on.
int HandleHardLink(void* restObj, RestoreSpec_t*, RestoreData_t* rd) {
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || rd == nullptr || rd->destSpec == nullptr || rd->firstAliasFileSpec == nullptr)
    return kRpRcBadArgument;
  const char* d = fmGetFullName(rd->destSpec);
  const char* f = rd->firstAliasFullName != nullptr ? rd->firstAliasFullName
                                                     : fmGetFullName(rd->firstAliasFileSpec);
  if (d == nullptr || f == nullptr) return kRpRcNoMemory;
  std::string name = d, first = f;
  bool same = name == first;
  if (exists(name.c_str())) {
    if (same) {
      // The object is its own first name: nothing to link.
      if (rcCallBack(o, kCbRestoring, 0) == kAnsContinue) rcCallBack(o, kCbRestored, 0);
      return 0;
    }
    if (o->overWrite == 1) {
      // Asks again for as long as write access is denied and the answer is retry. Skip or continue
      // keeps the file; any other answer is returned to the caller.
      for (;;) {
        int acc = fioCheckFileAccess(rd->destSpec, 2);
        if (acc == 0) break;
        if (acc != kRcDenied) return 0;
        int a = rcCallBack(o, kCbAccess, kRcDenied);
        if (a == kAnsRetry) continue;
        return a == kAnsSkip || a == kAnsContinue ? 0 : a;
      }
    } else if (o->overWrite != 2) {
      // Reached with overWrite other than 1 or 2. Only the prompt mode puts the question;
      // otherwise the file is reported as existing and kept.
      if (restore::rcGetReplaceMode(o) != kReplacePrompt) {
        rcCallBack(o, kCbExists, 0);
        return 0;
      }
      int a = rcCallBack(o, kCbExists, kRcExists);
      if (a == kAnsReplace) {
        if (fioCheckFileAccess(rd->destSpec, 2) != 0) {
          rcCallBack(o, kCbAccess, kRcDenied);
          return 0;
        }
      } else if (a == kAnsYesAll) {
        // Yes to all is remembered beyond this object: overWrite spares later hard links the
        // question, and the replace mode does the same for symbolic links in startLink.
        o->overWrite = 1;
        restore::rcSetReplaceMode(o, kReplaceYes);
        if (o->cbData != nullptr) o->cbData->replaceMode = kReplaceYes;
      } else if (a == kAnsNoAll) {
        // Later hard links then stop at the mode test above without a question, and startLink
        // keeps existing names as well.
        o->overWrite = 0;
        restore::rcSetReplaceMode(o, kReplaceNo);
        if (o->cbData != nullptr) o->cbData->replaceMode = 0;
        return 0;
      } else {
        // The user's abort ends the restore; any other answer keeps the file.
        return a == kAnsAbort ? kAnsAbort : 0;
      }
    }
    unlink(name.c_str());
  }
  rcCallBack(o, kCbRestoring, 0);
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "HandleHardLink: Linking '%s' and '%s'\n", first.c_str(),
             name.c_str());
  int rc = 0;
  if (link(first.c_str(), name.c_str()) != 0) {
    int err = errno;
    // Either error can mean that a directory of the new name is missing, so the path is made and
    // the link tried once more. If the first name is what is missing, the second try fails too and
    // its error is returned.
    if (err == ENOENT || err == ENOTDIR) {
      rc = fioMkDirPath(rd->destSpec, nullptr);
      if (rc == 0 && link(first.c_str(), name.c_str()) != 0) rc = TransErrno(errno, "link");
    } else {
      rc = TransErrno(err, "link");
    }
  }
  if (rc == 0) {
    rcCallBack(o, kCbRestored, 0);
    return 0;
  }
  trLogPrintf(__FILE__, __LINE__, TR_RESTORE, "HandleHardLink: System link command failed, rc=%d\n",
              rc);
  rcCallBack(o, kCbFailed, rc);
  return rc;
}
