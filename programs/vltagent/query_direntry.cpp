/*
 * Lists the entries of a directory for the GUI, one response verb per entry, with the attributes
 * packed in network form. diGetDirEntries decodes the request, turns its name parts into a file
 * spec and hands that to GetEntryList, which runs the scan. For each scan result the walk decides
 * whether to send, binds policy where needed, tests directories for contents and sends through
 * dicuSendDirEntryResp. endOfWalk and walkGoesOn sort the scan's codes into those that continue,
 * those that count as the end and real errors. Messages about single entries gather in the event
 * collector and are handled after the walk.
 */
#include "programs/vltagent/query_direntry.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/backup/net_attrib_header.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/event_collector.h"
#include "common/core/return_code.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/files/file_subsystem.h"
#include "common/options/client_options.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/mount_table.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/query_resp.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/query_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"

namespace {

constexpr uint8_t kAttrNodeName = 5;
constexpr int kRcEntryMissing = 104;
constexpr int kRcEntryDenied = 106;
constexpr int kRcEntrySkip = 196;
constexpr int kFuncArchive = 3;
constexpr uint16_t kTypeMask = 0x7;
constexpr uint16_t kTypeDirectory = 2;
constexpr int kEventFlags = 12;

// Constructing a std::string from a null pointer is undefined, and the parts of a file spec may be
// null.
std::string orEmpty(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// Starts from 1024 for the path and 256 for the name. Function 28 raises the name to 512, and the
// path to 8192 only if function 40 and client function 31 are there too, the request is no archive
// and TEST_DISABLE_LONG_NAME is not set. An archive on a session with all three functions
// therefore gets 1024 and 512.
fileNameLimits entryListLimits(Sess_o* serverSess, cliFuncState_t funcState) {
  fileNameLimits limits = {1024, 256};
  if (serverSess->sessTestFuncMap(28)) {
    limits.maxNameLength = 512;
    limits.maxPathLength = 8192;
    if (!serverSess->sessTestFuncMap(40) || !serverSess->sessTestClientFuncMap(31) ||
        funcState == kFuncArchive || getenv("TEST_DISABLE_LONG_NAME") != nullptr)
      limits.maxPathLength = 1024;
  }
  return limits;
}

namespace {

// A directory whose name resolves to more than one server file space (TSA
// type 0 only): 136.
int checkServerFileSpace(Sess_o* serverSess, fileSpec_t* spec) {
  std::string name = orEmpty(spec->serverName);
  name += spec->srvDelimiter;
  name += orEmpty(spec->fs);
  int rc = cuFSQry(serverSess, serverSess->sessGetString(kAttrNodeName), name.c_str(), 0);
  char fsName[kFsNameMax + 1] = {};
  auto next = [&]() {
    return cuGetFSQryResp(serverSess, fsName, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  if (rc == 0) rc = next();
  // A single match takes two reads: the first yields the file space, the second has to report the
  // end of the list. Any other second result gives the error, while a failed query or an empty
  // list returns 0 and lets the listing go on.
  if (rc == 0 && next() != agent::kRcListEnded) return agent::kRcBadVerb;
  return 0;
}

// Destroys the pool when the scope ends. Values of 0 or below are no pool, which covers both the
// initial -1 and a failed vltpCreate.
struct PoolHolder {
  int pool = -1;
  ~PoolHolder() {
    if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
  }
};

}  // namespace

// Works on a copy of the entry's attributes and writes the object info into the caller's objInfo,
// the network header first and the dependent part right behind it. The response only points to
// that buffer, so it needs room for both and has to live until the response is packed.
dicu::DirEntryRespInfo dirEntryRespOf(const S_DirEntNode* entry, const fileSpec_t* spec,
                                      uint8_t dirEmpty, uint8_t* objInfo) {
  Attrib attrib = entry->attributes;
  NetAttribHdr header;
  AttribToNet(&header, &attrib);
  memcpy(objInfo, &header, sizeof header);
  int depLength = AttribDepToNetDep(objInfo + sizeof header, &attrib.dep);
  dicu::DirEntryRespInfo r;
  r.fs = orEmpty(spec->fs);
  r.hl = orEmpty(spec->hl);
  r.ll = entry->name;
  r.dirEmpty = dirEmpty;
  r.objInfo = objInfo;
  // Counts what was written, not the room in the buffer: a dependent part of 40 bytes gives the
  // header's size plus 40.
  r.objInfoLength = static_cast<uint32_t>(sizeof header) + static_cast<uint32_t>(depLength);
  r.type = attrib.type;
  r.fileSize = attrib.size;
  r.inexstat = static_cast<uint8_t>(attrib.inclExcl);
  r.ieSrcFile = static_cast<uint8_t>(attrib.ruleKind);
  // The third argument picks the time: 2 for creation, 3 for last access and 1 for last
  // modification.
  fioAttrToNfdate(&attrib, &r.createDate, 2, 0);
  fioAttrToNfdate(&attrib, &r.lastAccessDate, 3, 0);
  fioAttrToNfdate(&attrib, &r.lastModifiedDate, 1, 0);
  r.mcNum = attrib.mgmtClass;
  // Joined without separators, so hl and the entry name have to bring their own delimiter:
  // "/home", "/docs" and "/a" give "/home/docs/a".
  std::string path = orEmpty(spec->fs) + orEmpty(spec->hl) + entry->name;
  r.bVolMountPoint = fioIsPathVolMountPoint(path.c_str()) != 0;
  return r;
}

int dicuSendDirEntryResp(Sess_o* agentSess, const S_DirEntNode* entry, const fileSpec_t* spec,
                         uint8_t dirEmpty) {
  // A buffer on the stack is enough because the verb is packed and sent before this function
  // returns.
  uint8_t objInfo[kDirEntryObjInfoRoom];
  dicu::DirEntryRespInfo r = dirEntryRespOf(entry, spec, dirEmpty, objInfo);
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicu::dicuPackDirEntryResp(verb, r);
  return rc != 0 ? rc : agentSess->sessSendVerb(verb);
}

namespace {

constexpr int kRcCorrupted = 199;
constexpr int kRcLoopedLink = 118;
constexpr int kRcOverMax = 144;
constexpr int kRcRestExcluded = 205;
constexpr int kRcNameTooLong = 119;
constexpr int kRcMarkHigh = 438;
constexpr int kRcMarkTop = 439;
// What GetEntryList returns when the very first entry is corrupted; the value is the same as
// kRcEntryDenied.
constexpr int kRcCorruptedDir = 106;
constexpr int kFuncNoBind = 33;
constexpr int kMsgNameTooLong = 14018;
constexpr int kMsgCaseMatch = 14045;
constexpr int kMsgCorrupted = 14046;
// The kind sits in bits 3 to 5, just above the three type bits of kTypeMask. 0x0A splits into kind
// 0x08 and type 2, an ordinary directory; 0x1A has kind 0x18 and is not sent.
constexpr uint16_t kKindMask = 0x38;
constexpr uint16_t kKindOrdinary = 0x08;
constexpr uint16_t kKindNeverSent1 = 0x18;
constexpr uint16_t kKindNeverSent2 = 0x20;

// The results after which the walk goes on to the next entry.
bool walkGoesOn(int rc) {
  switch (rc) {
    case 0: case kRcEntryMissing: case kRcEntryDenied: case kRcLoopedLink: case kRcOverMax:
    case kRcEntrySkip: case kRcMarkHigh: case kRcMarkTop:
      return true;
    // The end of the list lands here together with errors not named above. The codes 205, 119 and
    // 199 do not get this far, since endOfWalk has already turned them into the end of the list.
    default:
      return false;
  }
}

// Reports a message about the entry to the collector (a trace line without
// one) and raises the process return code for it.
void reportEntry(DEventCollector* events, int msgNum, const fileSpec_t* spec,
                 const S_DirEntNode* entry) {
  if (events != nullptr)
    events->AddEvent(msgNum, orEmpty(spec->fs).c_str(), orEmpty(spec->hl).c_str(), entry->name);
  else if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__,
             "Unable to log this event to the server. No message collector is available.\n");
  GlobalRC::Instance()->set(msgNum);
}

// The results that end the walk like the end of the list: the rest of the
// directory excluded, and a name too long or a corrupted entry (reported).
int endOfWalk(int rc, DEventCollector* events, const fileSpec_t* spec, const S_DirEntNode* entry) {
  // GetEntryList turns the list-ended code into 0, so these cases leave the entries already sent
  // in place and are not returned as errors.
  if (rc == kRcRestExcluded) return agent::kRcListEnded;
  if (rc == kRcNameTooLong || rc == kRcCorrupted) {
    reportEntry(events, rc == kRcNameTooLong ? kMsgNameTooLong : kMsgCorrupted, spec, entry);
    return agent::kRcListEnded;
  }
  return rc;
}

// dirEmpty of a directory entry: 1 unless the probe finds an entry (any
// entry, or with subdirObjs 2 a subdirectory) inside it.
uint8_t dirEmptyOf(fileSpec_t* probe, const fileSpec_t* spec, const S_DirEntNode* entry,
                   uint8_t subdirObjs, cliFuncState_t funcState, fileNameLimits* limits) {
  // With subdirObjs 0 nothing is probed, so the 1 then says nothing about the real contents. The
  // same 1 results if the probe is missing or its path cannot be built.
  if (subdirObjs == 0 || probe == nullptr) return 1;
  // The path is set back to hl before each name is appended, otherwise the names of earlier
  // entries would pile up in the probe.
  if (fmSetPathName(probe, orEmpty(spec->hl).c_str()) != 0 ||
      fmConCat(probe, entry->name, kConCatPathName) != 0)
    return 1;
  return fioDoSubdirsExist(probe, subdirObjs != 2 ? 1 : 0, funcState, limits, 1) ? 0 : 1;
}

}  // namespace

int GetEntryList(Sess_o* serverSess, Sess_o* agentSess, policyObject_t* policy, uint16_t confirms,
                 fileSpec_t* spec, cliFuncState_t funcState, uint8_t isFullyWildcarded,
                 uint8_t dirsOnly, uint8_t filesOnly, uint8_t subdirObjs, int scanOption,
                 DEventCollector* events) {
  // dirEmptyOf rewrites the path of the spec it probes with, so it gets a copy and the spec that
  // drives the scan stays unchanged. A failed copy does not stop the listing.
  fileSpecPtr probe(fmFileSpecDup(spec));
  const char* full = fmGetFullPath(spec);
  std::string path = orEmpty(full);
  int scanMode = kScanDirs | kScanObjects;
  const clientOptions* options = optGetThreadOptionP();
  // Links are followed only for an archive whose option archSymLinkAsFile is 1; other requests
  // list the link itself.
  if (funcState == kFuncArchive && options != nullptr && options->archSymLinkAsFile == 1)
    scanMode |= kScanFollowLinks;
  fileNameLimits limits = entryListLimits(serverSess, funcState);
  void* handle = nullptr;
  int rc = fioScanBegin(spec, isFullyWildcarded, path.c_str(),
                        static_cast<uint16_t>(std::min<size_t>(path.size(), UINT16_MAX)),
                        scanMode, scanOption, &handle, 1, nullptr, 0);
  if (rc != 0) return rc;
  auto* entry = static_cast<S_DirEntNode*>(calloc(1, sizeof(S_DirEntNode)));
  if (entry == nullptr) {
    fioScanEnd(handle);
    return agent::kRcNoMemory;
  }
  int size = 0;
  rc = fioScanDirEntry(spec, &entry, &size, handle, &limits, 1);
  // These two codes are treated differently on the first entry. Here a missing entry ends the call
  // with 104 and a corrupted one is reported and returned as 106; later in the walk a missing
  // entry is passed over or sent, and a corrupted one ends the list.
  if (rc == kRcEntryMissing || rc == kRcCorrupted) {
    if (rc == kRcEntryMissing) {
      if (TR_DIRDETAIL) trPrintf(__FILE__, __LINE__, "GetEntryList(): first entry not found\n");
    } else {
      reportEntry(events, kMsgCorrupted, spec, entry);
      rc = kRcCorruptedDir;
    }
    free(entry);
    fioScanEnd(handle);
    return rc;
  }

  // The first result needs the same mapping as later ones, for example when the whole directory is
  // excluded.
  rc = endOfWalk(rc, events, spec, entry);
  agent::QueryTimer timer(confirms);
  std::string previous;
  while (walkGoesOn(rc)) {
    // A skip result sends nothing and leaves previous alone, but still goes through the clearing
    // and the next read at the bottom of the loop.
    bool skip = rc == kRcEntrySkip;
    if (!skip) {
      // The marks are added before type is copied below. 0x4000 and 0x8000 lie outside the type
      // and kind masks, so they do not change how the entry is classified.
      if (rc == kRcMarkHigh) entry->attributes.type |= 0x4000;
      if (rc == kRcMarkTop) entry->attributes.type |= 0x8000;
      if (rc == kRcLoopedLink) entry->attributes.type |= kAttrPlaceLoopedLink;
      const uint16_t type = entry->attributes.type;
      const bool directory =
          (type & kTypeMask) == kTypeDirectory && (type & kKindMask) == kKindOrdinary;
      // Only a directory is tested, against the last name that was kept, whether that was a file
      // or a directory. After "Docs", a directory "docs" is reported and dropped, and since
      // previous stays "Docs", a following "DOCS" is dropped as well.
      if (directory && fsubIsCaseSensitiveAware() && !previous.empty() &&
          StriCmp(previous.c_str(), entry->name) == 0) {
        if (TR_GENERAL)
          trPrintf(__FILE__, __LINE__,
                   "GetEntryList(): Found case sensitive match in '%s' and '%s' in directory '%s'\n",
                   previous.c_str(), entry->name, path.c_str());
        reportEntry(events, kMsgCaseMatch, spec, entry);
        skip = true;
      }
      if (!skip) previous = entry->name;
      int sent = 0;
      if (skip) {
      } else if (rc == kRcEntryMissing || rc == kRcEntryDenied) {
        entry->flags |= kDirEntUnreadable;
        // An archive request is not told about a missing or denied entry. Other requests get it
        // with dirEmpty 1 and without any policy binding.
        if (funcState != kFuncArchive) {
          sent = dicuSendDirEntryResp(agentSess, entry, spec, 1);
          if (sent == 0) sent = dicu::dicuDoConfirm(agentSess, timer.get());
        }
      } else {
        entry->flags &= static_cast<uint8_t>(~kDirEntUnreadable);
        const uint16_t kind = type & kKindMask;
        if (kind == kKindNeverSent1 || kind == kKindNeverSent2) {
        } else if (directory) {
          if (!filesOnly) {
            // Binding works on the same attributes from which dirEntryRespOf reads the management
            // class and the include-exclude state, so it has to come before the send.
            pbDirBindWithName(policy, path.c_str(), &entry->attributes, funcState,
                              spec->systemObjectType);
            uint8_t dirEmpty =
                dirEmptyOf(probe.get(), spec, entry, subdirObjs, funcState, &limits);
            sent = dicuSendDirEntryResp(agentSess, entry, spec, dirEmpty);
            if (sent == 0) sent = dicu::dicuDoConfirm(agentSess, timer.get());
          }
        } else if (!dirsOnly) {
          // Function 33 wants the files without a policy binding; directories above are bound
          // whatever the function.
          if (funcState != kFuncNoBind)
            pbFileBind(policy, path.c_str(), &entry->attributes, funcState,
                       spec->systemObjectType, 0);
          sent = dicuSendDirEntryResp(agentSess, entry, spec, 1);
          if (sent == 0) sent = dicu::dicuDoConfirm(agentSess, timer.get());
        }
      }
      // A failed send or confirmation stops the walk, and its code replaces the scan's as the
      // result. Leaving by break still passes through the release of the entry and the scan below.
      if (sent != 0) {
        rc = sent;
        break;
      }
    }
    // Clears the flags and the type marks set above, so that nothing of this entry shows up in the
    // next one.
    memset(static_cast<void*>(entry), 0, sizeof *entry);
    rc = endOfWalk(fioScanDirEntry(spec, &entry, &size, handle, &limits, 1), events, spec, entry);
  }
  free(entry);
  fioScanEnd(handle);
  return rc == agent::kRcListEnded ? 0 : rc;
}

int diGetDirEntries(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diGetDirEntries\n");
  int rc = CheckSession(serverSess, 0);
  dicu::DirEntriesRequest req;
  if (rc == 0) rc = dicu::dicuGetDirEntriesRequest(agentSess->sessGetBufferP(), &req);
  if (rc != 0) return agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
  if (req.ll.empty()) req.ll = std::string(1, req.hl.empty() ? '/' : req.hl[0]) + "*";

  fileSpecPtr first(fmNewFileSpec(req.fs.c_str(), req.hl.c_str(), req.ll.c_str()));
  if (first == nullptr) return agent::qfSendEnd(agentSess, dicu::kVoteAbort, agent::kRcNoMemory);
  std::string fullName = orEmpty(fmGetFullName(first.get()));
  rc = 0;
  // The joined name is parsed again as a backup operand, and it is this spec, not first, that
  // supplies tsaType and the name space below. If the parser returns null with rc still 0, the
  // request ends with the no-memory code.
  fileSpecPtr spec(parseBackOperand(fullName.c_str(), &rc, 0));
  if (spec == nullptr)
    return agent::qfSendEnd(agentSess, dicu::kVoteAbort,
                            static_cast<uint16_t>(rc != 0 ? rc : agent::kRcNoMemory));
  if (spec->tsaType == 0) {
    if (checkServerFileSpace(serverSess, spec.get()) != 0) return agent::kRcBadVerb;
    if (req.funcType == kFuncArchive && (spec->nameSpace == 2 || spec->nameSpace == 4)) {
      spec->longNameInfo = 1;
      spec->serverNameSpace = spec->nameSpace;
    }
    std::string ll = orEmpty(spec->ll);
    size_t delimiters = 0;
    for (char c : ll) delimiters += c == spec->dirDelimiter;
    if (delimiters > 1) {
      std::string hl = orEmpty(spec->hl) + ll;
      size_t cut = hl.find_last_of(spec->dirDelimiter);
      if (fmSetPathName(spec.get(), hl.substr(0, cut).c_str()) != 0 ||
          fmSetFileName(spec.get(), hl.substr(cut).c_str()) != 0)
        return agent::qfSendEnd(agentSess, dicu::kVoteAbort, agent::kRcNoMemory);
    }
  }
  // Has to follow the split above, which still needs the pattern to find the levels that belong in
  // hl.
  if (req.isWildcarded != 0 && fmSetFileName(spec.get(), "") != 0)
    return agent::qfSendEnd(agentSess, dicu::kVoteAbort, agent::kRcNoMemory);
  first.reset();

  PoolHolder pool;
  pool.pool = vltpCreate(5, __FILE__, __LINE__);
  if (pool.pool <= 0) return agent::qfSendEnd(agentSess, dicu::kVoteAbort, agent::kRcNoMemory);
  fsMountEntry_t* mounts = nullptr;
  // A failure to read the mount table is not an error here; the scan then runs on a spec without a
  // mount entry.
  if (fsGetMountEntries(&mounts, pool.pool) == 0) fmSetMountEntry(spec.get(), mounts);

  {
    DEventCollector events(serverSess);
    rc = GetEntryList(serverSess, agentSess, serverSess->policyObject, req.confirms, spec.get(),
                      static_cast<cliFuncState_t>(req.funcType), req.isFullyWildcarded,
                      req.dirsOnly, req.filesOnly, req.subdirObjs, 1, &events);
    // Runs once the walk is over, so messages about single entries do not mix with the entry
    // responses, and before the verb that ends the query.
    events.HandleEvents(kEventFlags);
  }
  // spec is declared before pool, so at the end of the function the pool would go first. Detaching
  // the mount entry and freeing spec here keeps the spec from outliving the table that was read
  // with that pool.
  fmSetMountEntry(spec.get(), nullptr);
  spec.reset();
  if (rc == agent::kRcListEnded) return agent::qfSendEnd(agentSess, dicu::kVoteCommit, 121);
  return agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
}
