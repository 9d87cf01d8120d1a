#include "programs/vltagent/dicu/mail_verbs.h"

#include "common/comm/session.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/mail_records.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/dicu/query_verbs.h"

namespace dicu {

namespace {

constexpr uint32_t kLenVdmNodesResp = 46;
constexpr uint32_t kLenVdmQry = 52;
constexpr uint32_t kLenVdmQryResp = 106;
constexpr uint32_t kLenHeaderAndVersion = 14;
constexpr size_t kNameChars = 1024;
constexpr size_t kLongNameChars = 5120;
constexpr size_t kMcChars = 124;
constexpr uint32_t kRequestNameChars = 1279;  // local buffers of 1280
constexpr uint32_t kRequestServerChars = 63;  // a local buffer of 64

void text(AgentVerbWriter& w, uint32_t at, const std::string& value, size_t maxChars) {
  if (value.empty()) return;
  std::string cut = cutToChars(value, maxChars);
  w.text(at, cut.c_str());
}

int packed(AgentVerbWriter& w, uint32_t type) {
  int rc = w.finish(type);
  return rc == 113 ? agent::kRcBadVerb : rc;
}

int sendBuilt(Sess_o* agentSess, int rc) {
  return rc != 0 ? rc : agentSess->sessSendVerb(agentSess->sessGetBufferP());
}

// What each query type carries besides its type.
struct Carried {
  bool type1 = false;    // databaseName to serverLogged, isDir, product flag, database, instance
  bool backups = false;  // databaseName to logged, title, record, isDir, mcName
  bool classGroup = false;
  bool productDb = false;
  bool serverName = false;
};

Carried carriedBy(int32_t type) {
  Carried c;
  switch (type) {
    case 1: c.type1 = true; break;
    case 8: c.type1 = c.classGroup = true; break;
    case 3: case 4: case 5: c.backups = true; break;
    case 9: case 10: case 11: case 12: c.backups = c.productDb = c.classGroup = true; break;
    case 6: case 7: c.serverName = true; break;
    default: break;
  }
  return c;
}

}  // namespace

int dicuGetVdmNodeQryRequest(const uint8_t* verb) {
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "dicuGetVdmNodeQryRequest: verb 0x%X, %u bytes\n",
             static_cast<unsigned>(verbTypeOf(verb, nullptr)),
             static_cast<unsigned>(verbLengthOf(verb)));
  return 0;
}

int dicuPackVdmNodeQryResp(uint8_t* verb, const std::string& nodeName,
                           const std::string& serverName, const std::string& cfgPath) {
  if (verb == nullptr) return agent::kRcNoMemory;
  AgentVerbWriter w(verb, kLenVdmNodesResp, kLenVdmNodesResp);
  text(w, 14, nodeName, kNameChars);
  text(w, 18, serverName, kNameChars);
  text(w, 22, cfgPath, kLongNameChars);
  return packed(w, VB_diQueryVdmNodesResp);
}

int dicuSendVdmNodeQryResp(Sess_o* agentSess, const std::string& nodeName,
                           const std::string& serverName, const std::string& cfgPath) {
  return sendBuilt(agentSess, dicuPackVdmNodeQryResp(agentSess->sessGetBufferP(), nodeName,
                                                     serverName, cfgPath));
}

int dicuGetVdmQryRequest(const uint8_t* verb, VdmQryRequest* out) {
  AgentVerbReader r(verb, VB_diQueryDataBase, kLenVdmQry, kLenVdmQry);
  VdmQryRequest got;
  got.queryType = static_cast<int32_t>((static_cast<uint32_t>(r.u16(14)) << 16) | r.u16(16));
  got.bsubdir = r.u8(18) != 0 ? 1 : 0;
  got.bfilterlist = r.u8(19) != 0 ? 1 : 0;
  got.active = r.u8(20) != 0 ? 1 : 0;
  r.text(21, &got.databaseName, kRequestNameChars);
  r.text(25, &got.cfgPath, kRequestNameChars);
  r.text(33, &got.serverName, kRequestServerChars);
  got.pitDate = r.date(37);
  if (!r.ok()) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "dicuGetVdmQryRequest: Invalid field(s) in a verb\n");
    return r.rc();
  }
  *out = got;
  return 0;
}

int dicuPackVdmQryResp(uint8_t* verb, const VdmQryRespInfo& in) {
  if (verb == nullptr) return agent::kRcNoMemory;
  const Carried c = carriedBy(in.queryType);
  AgentVerbWriter w(verb, kLenVdmQryResp, kLenVdmQryResp);
  w.u32(14, static_cast<uint32_t>(in.queryType));
  if (c.type1 || c.backups) {
    text(w, 18, in.databaseName, kLongNameChars);
    w.date(22, in.lastBackupDate);
    w.u32(29, static_cast<uint32_t>(in.size >> 32));
    w.u32(33, static_cast<uint32_t>(in.size));
    w.u8(37, in.active);
    w.u16(38, in.logged);
    text(w, 40, in.databaseTitle, kNameChars);
  }
  if (c.type1 || c.serverName) text(w, 44, in.serverName, kNameChars);
  if (c.type1) {
    text(w, 48, in.serverBuild, kNameChars);
    w.u16(52, in.serverLevel);
    w.u16(54, in.serverLogged);
  }
  if (c.backups && in.backupData != nullptr)
    w.bytes(64, in.backupData, sizeof(vdmqryRespBackupData));
  if (c.type1 || c.backups) w.u8(68, in.isDir);
  if (c.backups) text(w, 69, in.mcName, kMcChars);
  if (c.type1) w.u8(73, in.kelbaseEnabled);
  if (c.type1 || c.productDb) text(w, 74, in.kelbaseDatabaseName, kNameChars);
  if (c.type1) text(w, 78, in.kelbaseInstanceName, kNameChars);
  if (c.classGroup) {
    text(w, 82, in.kelbaseClassName, kNameChars);
    text(w, 86, in.kelbaseGroupName, kNameChars);
  }
  return packed(w, VB_diQueryDataBaseResp);
}

int dicuSendVdmQryResp(Sess_o* agentSess, const VdmQryRespInfo& in) {
  return sendBuilt(agentSess, dicuPackVdmQryResp(agentSess->sessGetBufferP(), in));
}

}  // namespace dicu
