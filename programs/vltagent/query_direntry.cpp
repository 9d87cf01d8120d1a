#include "programs/vltagent/query_direntry.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/backup/net_attrib_header.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/event_collector.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec.h"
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

std::string orEmpty(const char* s) { return s != nullptr ? s : ""; }

// The name limits of the scan, from what the server and this client offer.
fileNameLimits limitsFor(Sess_o* serverSess, cliFuncState_t funcState) {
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
  if (rc == 0 && next() != agent::kRcListEnded) return agent::kRcBadVerb;
  return 0;
}

struct PoolHolder {
  int pool = -1;
  ~PoolHolder() {
    if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
  }
};

}  // namespace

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
  r.objInfoLength = static_cast<uint32_t>(sizeof header) + static_cast<uint32_t>(depLength);
  r.type = attrib.type;
  r.fileSize = attrib.size;
  r.inexstat = static_cast<uint8_t>(attrib.inclExcl);
  r.ieSrcFile = static_cast<uint8_t>(attrib.ruleKind);
  fioAttrToNfdate(&attrib, &r.createDate, 2, 0);
  fioAttrToNfdate(&attrib, &r.lastAccessDate, 3, 0);
  fioAttrToNfdate(&attrib, &r.lastModifiedDate, 1, 0);
  r.mcNum = attrib.mgmtClass;
  std::string path = orEmpty(spec->fs) + orEmpty(spec->hl) + entry->name;
  r.bVolMountPoint = fioIsPathVolMountPoint(path.c_str()) != 0;
  return r;
}

int dicuSendDirEntryResp(Sess_o* agentSess, const S_DirEntNode* entry, const fileSpec_t* spec,
                         uint8_t dirEmpty) {
  uint8_t objInfo[kDirEntryObjInfoRoom];
  dicu::DirEntryRespInfo r = dirEntryRespOf(entry, spec, dirEmpty, objInfo);
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicu::dicuPackDirEntryResp(verb, r);
  return rc != 0 ? rc : agentSess->sessSendVerb(verb);
}

// Least form: the walk sends every entry of the scan with dirEmpty 1 and
// confirms between them; the binding, the subdirectory probe, the case
// check and the event reports come with the local entry listers.
int GetEntryList(Sess_o* serverSess, Sess_o* agentSess, policyObject_t*, uint16_t confirms,
                 fileSpec_t* spec, cliFuncState_t funcState, uint8_t isFullyWildcarded,
                 uint8_t dirsOnly, uint8_t filesOnly, uint8_t, int scanOption, DEventCollector*) {
  const char* full = fmGetFullPath(spec);
  std::string path = orEmpty(full);
  void* handle = nullptr;
  int rc = fioScanBegin(spec, isFullyWildcarded, path.c_str(), static_cast<uint16_t>(path.size()),
                        kScanDirs | kScanObjects, scanOption, &handle, 1, nullptr, 0);
  if (rc != 0) return rc;
  auto* entry = static_cast<S_DirEntNode*>(calloc(1, sizeof(S_DirEntNode)));
  if (entry == nullptr) {
    fioScanEnd(handle);
    return agent::kRcNoMemory;
  }
  fileNameLimits limits = limitsFor(serverSess, funcState);
  agent::QueryTimer timer(confirms);
  int size = 0;
  for (;;) {
    memset(entry, 0, sizeof *entry);
    rc = fioScanDirEntry(spec, &entry, &size, handle, &limits, 1);
    if (rc == kRcEntrySkip) continue;
    if (rc != 0 && rc != kRcEntryMissing && rc != kRcEntryDenied) break;
    const bool directory = (entry->attributes.type & kTypeMask) == kTypeDirectory;
    if ((directory && filesOnly) || (!directory && dirsOnly)) continue;
    rc = dicuSendDirEntryResp(agentSess, entry, spec, 1);
    if (rc == 0) rc = dicu::dicuDoConfirm(agentSess, timer.get());
    if (rc != 0) break;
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
  if (req.isWildcarded != 0 && fmSetFileName(spec.get(), "") != 0)
    return agent::qfSendEnd(agentSess, dicu::kVoteAbort, agent::kRcNoMemory);
  first.reset();

  PoolHolder pool;
  pool.pool = vltpCreate(5, __FILE__, __LINE__);
  if (pool.pool <= 0) return agent::qfSendEnd(agentSess, dicu::kVoteAbort, agent::kRcNoMemory);
  fsMountEntry_t* mounts = nullptr;
  if (fsGetMountEntries(&mounts, pool.pool) == 0) fmSetMountEntry(spec.get(), mounts);

  {
    DEventCollector events(serverSess);
    rc = GetEntryList(serverSess, agentSess, serverSess->policyObject, req.confirms, spec.get(),
                      static_cast<cliFuncState_t>(req.funcType), req.isFullyWildcarded,
                      req.dirsOnly, req.filesOnly, req.subdirObjs, 1, &events);
    events.HandleEvents(kEventFlags);
  }
  fmSetMountEntry(spec.get(), nullptr);
  spec.reset();
  if (rc == agent::kRcListEnded) return agent::qfSendEnd(agentSess, dicu::kVoteCommit, 121);
  return agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
}
