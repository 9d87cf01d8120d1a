/*
 * Streams the server's access rules to the GUI, one response for each rule as it arrives.
 * diNodeAccessQuery first loads the table of file spaces, then starts the rule query and loops:
 * read a rule, look up its file-space number, let nodeAccessStrings form the texts, send them. The
 * loop ends only on a nonzero code, which is the normal end of the list or a failure. That code
 * picks the closing vote and is also the handler's return value, unless sending the close fails.
 */
#include "programs/vltagent/query_nodeaccess.h"

#include <memory>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_hooks.h"
#include "common/verbs/access_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"

namespace {
constexpr uint8_t kAttrNodeOfQuery = 38;
constexpr uint8_t kRepositoryArchive = 10;
std::string orEmpty(const char* s) { return s != nullptr ? s : ""; }
}  // namespace

// Works on copies, so the names in spec stay as they are. With fsName "/home", hl "/docs", ll
// "/a.txt" and isHfs 0, the result is file space "/home", directory "/docs" and file name "a.txt".
dicu::NodeAccessRespInfo nodeAccessStrings(uint32_t ruleNum, uint8_t repository, const char* node,
                                           const char* owner, fileSpec_t* spec,
                                           const char* fsName, uint32_t isHfs) {
  const std::string any = gStrOSAnyMatch;
  const std::string wildcard = "/" + any;
  std::string fsText, fs, hl = orEmpty(spec->hl), ll = orEmpty(spec->ll);
  bool convert = true;
  if (fsName == nullptr) {
    fsText = any;
    fs = orEmpty(spec->fs);
    // Such a rule covers everything: file space and directory both show the any-match string and
    // the file name is empty. Skipping the conversion keeps hl from being cleared below.
    if (hl == any && ll == wildcard) {
      fs.clear();
      ll.clear();
      convert = false;
    } else {
      hl = any;
    }
  } else {
    fs = fsName;
  }
  if (convert) {
    if (isHfs != 0) {
      // The conversion works in place, and the eight zero bytes give it room to grow. Assigning
      // from c_str() then cuts the text at the first zero; with the padding left in, the
      // comparison with any would fail.
      std::string h = hl + std::string(8, '\0'), l = ll + std::string(8, '\0');
      psCuUtConvertFromHFS(h.data(), 1);
      psCuUtConvertFromHFS(l.data(), 2);
      hl = h.c_str();
      ll = l.c_str();
    }
    if (hl == any || (hl == "/" && spec->dirDelimiter == '/')) hl.clear();
  }
  dicu::NodeAccessRespInfo r;
  // In the root file space a directory of "/" is kept as it is, while in other file spaces it is
  // shown as the any-match string.
  if (fs == "/" && !hl.empty() && hl[0] == '/') {
    r.dirName = hl;
    fsText += fs;
  } else {
    fsText += fs;
    r.dirName = hl == "/" ? any : hl;
  }
  r.fileSpace = fsText;
  r.fileName = !ll.empty() && ll[0] == '/' ? ll.substr(1) : ll;
  r.node = orEmpty(node);
  r.user = owner == nullptr || owner[0] == '\0' ? "root" : owner;
  r.type = repository == kRepositoryArchive ? "Archive" : "Backup";
  r.ruleNum = ruleNum;
  return r;
}

int diNodeAccessQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diNodeAccessQuery\n");
  int rc = CheckSession(serverSess, 0);
  if (rc != 0) {
    int sent = agent::qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(rc));
    return sent != 0 ? sent : rc;
  }
  // The table is needed before cuAuthQry, because the loop looks up file spaces while it is still
  // reading rules from the same session.
  std::unique_ptr<corrSTable_t, void (*)(corrSTable_t*)> table(
      new_CorrSTable(serverSess->sessGetString(kAttrNodeOfQuery), nullptr, 0, 0, nullptr, 0),
      delete_CorrSTable);
  if (table == nullptr) return agent::kRcNoMemory;
  table->ctGetTable(serverSess, table.get());
  rc = cuAuthQry(serverSess);
  if (rc != 0) return rc;
  fileSpecPtr spec(fmNewFileSpec("", "", ""));
  if (spec == nullptr) return agent::kRcNoMemory;
  for (;;) {
    uint32_t ruleNum = 0;
    uint8_t repository = 0;
    char node[65] = {}, owner[65] = {};
    rc = cuGetAuthQryResp(serverSess, &ruleNum, &repository, node, owner, spec.get());
    if (rc != 0) break;
    const char* fsName = nullptr;
    uint32_t isHfs = 0;
    if (spec->fsID != 0) {
      corrSInfo_t* e = table->ctFindItem(table.get(), spec->fsID, nullptr);
      // A number without a table entry gives an empty name, not null, since null tells
      // nodeAccessStrings that the rule has no file-space number at all.
      fsName = e != nullptr ? table->ctGetFilespaceName(table.get(), e) : "";
      if (fsName == nullptr) fsName = "";
      isHfs = e != nullptr ? table->ctGetBIsMacHfsFS(table.get(), e) : 0;
    }
    dicu::NodeAccessRespInfo r =
        nodeAccessStrings(ruleNum, repository, node, owner, spec.get(), fsName, isHfs);
    uint8_t* verb = agentSess->sessGetBufferP();
    rc = dicu::dicuPackNodeAccessQryResp(verb, r);
    if (rc == 0) rc = agentSess->sessSendVerb(verb);
    if (rc != 0) break;
  }
  spec.reset();
  // qfEndList treats both codes alike; the change matters for the return value, which is thus 121
  // for an empty list too.
  if (rc == agent::kRcServerEmptyList) rc = agent::kRcListEnded;
  int sent = agent::qfEndList(agentSess, rc);
  return sent != 0 ? sent : rc;
}
