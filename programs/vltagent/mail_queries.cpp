#include "programs/vltagent/mail_queries.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/sources/mail_front.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/backup_handler.h"
#include "programs/vltagent/dicu/mail_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"

namespace {

constexpr int kMsgMailPluginMissing = 1619;
constexpr int kMsgMailApiInitFailed = 1620;
constexpr vdmQueryType kQueryNodes = 2;
constexpr int kRcListEnd = 121;
constexpr int kRcUnknownType = -1;
constexpr size_t kServerNameSize = 64;

const agent::MailFronts kReal = {new_VdmObject, delete_VdmObject, vdmOpen,       vdmClose,
                                 vdmBeginQuery, vdmEndQuery,      vdmGetNextQObj};
agent::MailFronts gFronts = kReal;

template <typename F>
void keep(F& slot, F given) {
  if (given != nullptr) slot = given;
}

int endTxn(Sess_o* agentSess, int code) {
  return agent::qfSendEnd(agentSess, code == 0 ? dicu::kVoteCommit : dicu::kVoteAbort,
                          static_cast<uint16_t>(code));
}

// A text field of a plug-in record, which may fill its field unterminated.
template <size_t N>
std::string txt(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The records one vdmGetNextQObj fills, zeroed before each call.
struct Records {
  vdmApiSessInfo sess;
  vdmvltApiVersion version;
  vdmServerInfo_t server;
  vdmDbInfoEnt_t db;
  vdmqryRespBackupData backup;
  vdmKelbaseInfo_t kelbase;
};

int nextObject(vdmObject_t* vdm, vdmQueryType type, Records* r) {
  memset(r, 0, sizeof *r);
  return gFronts.getNext(vdm, type, &r->sess, &r->version, &r->server, &r->db, &r->backup,
                         &r->kelbase);
}

void closeAndDelete(vdmObject_t* vdm) {
  gFronts.close(vdm);
  gFronts.deleteVdm(vdm);
}

// The date of a last-change text: the date part, and the time behind the
// first blank when there is one.
nfDate changeDate(const std::string& text) {
  nfDate date{};
  size_t blank = text.find(' ');
  std::string datePart = text.substr(0, blank);
  if (!datePart.empty()) dateParse(datePart.c_str(), &date);
  if (blank != std::string::npos) {
    std::string timePart = text.substr(blank + 1);
    if (!timePart.empty()) timeParse(timePart.c_str(), &date);
  }
  return date;
}

nfDate backupDate(const vdmqryRespBackupData& b) {
  dsDate_t ds{b.backupDate.year, b.backupDate.month, b.backupDate.day, b.backupDate.hour,
              b.backupDate.minute, b.backupDate.second};
  nfDate out{};
  dateDsdateToNfdate(&ds, &out);
  return out;
}

uint64_t backupSize(const vdmqryRespBackupData& b) {
  return (static_cast<uint64_t>(b.sizeHi) << 32) | b.sizeLo;
}

// The fields of a backup record that types 3 to 5 and 9 to 12 share.
void fromBackup(const Records& r, dicu::VdmQryRespInfo* out) {
  out->lastBackupDate = backupDate(r.backup);
  out->size = backupSize(r.backup);
  out->active = r.backup.active;
  out->logged = r.db.logged;
  out->backupData = &r.backup;
}

bool knownType(vdmQueryType type) { return type >= 1 && type <= 12; }

// The product names of a type-1 answer: the server record's when its flag
// is set, else those of the last record that had it set.
struct ProductNames {
  std::string database, instance;
  void take(const vdmServerInfo_t& s) {
    if (s.kelbaseEnabled == 0) return;
    database = txt(s.kelbaseDatabaseName);
    instance = txt(s.kelbaseInstanceName);
  }
};

// Reads the objects of the query and sends one answer each; the code that
// ends the list (0 for its end).
int sendObjects(Sess_o* agentSess, vdmObject_t* vdm, const dicu::VdmQryRequest& req) {
  const vdmQueryType type = req.queryType;
  if (type == kQueryNodes) return 0;
  if (!knownType(type)) {
    if (TR_VDM) trPrintf(__FILE__, __LINE__, "diQueryDatabase: unknown query type %d\n", type);
    return kRcUnknownType;
  }
  const bool named = !req.databaseName.empty();
  // Types 1 and 8 without a name answer the end of the list too.
  const bool answersEnd = !named && (type == 1 || type == 8);
  auto r = std::make_unique<Records>();
  ProductNames product;
  for (;;) {
    int got = nextObject(vdm, type, r.get());
    if (got != 0 && !(answersEnd && got == kRcListEnd)) return got == kRcListEnd ? 0 : got;
    dicu::VdmQryRespInfo out;
    out.queryType = type;
    switch (type) {
      case 1:
        product.take(r->server);
        out.serverName = txt(r->server.serverName);
        out.serverBuild = txt(r->server.serverBuild);
        out.serverLevel = r->server.serverLevel;
        out.serverLogged = r->server.serverLogged;
        out.active = 1;
        out.logged = r->db.logged;
        out.kelbaseEnabled = r->server.kelbaseEnabled;
        out.kelbaseDatabaseName = product.database;
        out.kelbaseInstanceName = product.instance;
        if (named) {
          out.databaseName = txt(r->db.fileName);
          out.databaseTitle = txt(r->db.title);
          out.size = r->db.sizeKB * 1024;
          out.isDir = r->db.isDir;
          out.lastBackupDate = changeDate(txt(r->db.lastChange));
        }
        break;
      case 8:
        out.logged = r->db.logged;
        if (named) {
          out.databaseName = txt(r->db.fileName);
          out.databaseTitle = txt(r->db.title);
          out.lastBackupDate = changeDate(txt(r->db.lastChange));
          out.size = r->db.sizeKB * 1024;
          out.isDir = r->db.isDir;
          out.kelbaseClassName = txt(r->db.className);
          out.kelbaseGroupName = txt(r->db.groupName);
        } else {
          out.active = 1;
        }
        break;
      case 3: case 4: case 5: case 9: case 10: {
        const std::string objName = txt(r->backup.objName);
        fromBackup(*r, &out);
        out.databaseName = txt(r->backup.path) + objName;
        out.mcName = txt(r->backup.mcName);
        out.databaseTitle = txt(r->db.title);
        out.isDir = objName.empty() && type != 4 && type != 5 ? 1 : 0;
        if (type == 9 || type == 10) {
          out.kelbaseDatabaseName = txt(r->kelbase.databaseName);
          out.kelbaseClassName = txt(r->kelbase.className);
          out.kelbaseGroupName = txt(r->kelbase.groupName);
        }
        break;
      }
      case 6: case 7:
        out.serverName = txt(r->server.serverName);
        break;
      case 11: case 12:
        fromBackup(*r, &out);
        out.databaseName = txt(r->backup.objName);
        out.kelbaseDatabaseName = txt(r->kelbase.databaseName);
        out.kelbaseGroupName = txt(r->kelbase.groupName);
        if (type == 12) {
          out.mcName = txt(r->backup.mcName);
          out.databaseTitle = txt(r->kelbase.className);
        }
        break;
      default:
        break;
    }
    int rc = dicu::dicuSendVdmQryResp(agentSess, out);
    if (rc != 0) return rc;
    if (got != 0) return 0;  // the end of the list, answered
  }
}

void reportMissingPlugin(int code) {
  if (code == kVdmRcNoPlugin) nlprintf(kMsgMailPluginMissing);
}

}  // namespace

namespace agent {

void setMailFronts(const MailFronts* fronts) {
  gFronts = kReal;
  if (fronts == nullptr) return;
  keep(gFronts.newVdm, fronts->newVdm);
  keep(gFronts.deleteVdm, fronts->deleteVdm);
  keep(gFronts.open, fronts->open);
  keep(gFronts.close, fronts->close);
  keep(gFronts.beginQuery, fronts->beginQuery);
  keep(gFronts.endQuery, fronts->endQuery);
  keep(gFronts.getNext, fronts->getNext);
}

}  // namespace agent

int diQueryVdmNodes(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diQueryVdmNodes()\n");
  int rc = CheckSession(serverSess, 0);
  if (rc != 0) {
    endTxn(agentSess, rc);
    return 0;
  }
  dicu::dicuGetVdmNodeQryRequest(agentSess->sessGetBufferP());
  std::vector<std::string> configs;
  clientOptions* o = agent::sessionOptions(serverSess);
  for (const optTextList_t* e = o != nullptr ? o->vdmNodeList : nullptr; e != nullptr; e = e->next)
    configs.push_back(e->text != nullptr ? e->text : "");
  if (configs.empty()) configs.push_back("");

  int answered = 0;
  int last = 0;
  auto r = std::make_unique<Records>();
  for (const std::string& cfg : configs) {
    std::string name = cfg;
    int code = 0;
    vdmObject_t* vdm = gFronts.newVdm(agentSess, name.empty() ? nullptr : name.data(), &code);
    if (vdm == nullptr) {
      last = code != 0 ? code : agent::kRcNoMemory;
      continue;
    }
    char msg[kVdmMsgBufferSize] = {};
    code = gFronts.open(vdm, sizeof msg, msg);
    if (code != 0) {
      trNlsLogPrintf(__FILE__, __LINE__, TR_VDM, kMsgMailApiInitFailed,
                     cfg.empty() ? "null" : cfg.c_str(), code);
      gFronts.deleteVdm(vdm);
      last = code;
      continue;
    }
    char server[kServerNameSize] = {};
    piDate zero{};
    code = gFronts.beginQuery(vdm, kQueryNodes, 0, 0, sizeof msg, msg, nullptr, server, zero, 0,
                              1, 1);
    if (code == 0 || code == kRcListEnd) {
      int got = nextObject(vdm, kQueryNodes, r.get());
      if (got == 0 || got == kRcListEnd) {
        int sent = dicu::dicuSendVdmNodeQryResp(agentSess, txt(r->sess.nodeName),
                                                txt(r->sess.serverName), cfg);
        if (sent != 0) last = sent;
      }
      int ended = gFronts.endQuery(vdm, kQueryNodes);
      if (ended == 0)
        ++answered;
      else
        last = ended;
    } else {
      last = code;
    }
    closeAndDelete(vdm);
  }
  if (answered > 0) {
    endTxn(agentSess, 0);
  } else {
    reportMissingPlugin(last);
    endTxn(agentSess, last);
  }
  return 0;
}

int diQueryDatabase(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diQueryDatabase()\n");
  int rc = CheckSession(serverSess, 0);
  dicu::VdmQryRequest req;
  if (rc == 0) rc = dicu::dicuGetVdmQryRequest(agentSess->sessGetBufferP(), &req);
  if (rc != 0) {
    endTxn(agentSess, rc);
    return 0;
  }
  std::string cfg = req.cfgPath;
  vdmObject_t* vdm = gFronts.newVdm(serverSess, cfg.empty() ? nullptr : cfg.data(), &rc);
  if (vdm == nullptr) {
    if (rc == 0) rc = agent::kRcNoMemory;
    reportMissingPlugin(rc);
    endTxn(agentSess, rc);
    return 0;
  }
  char msg[kVdmMsgBufferSize] = {};
  rc = gFronts.open(vdm, sizeof msg, msg);
  if (msg[0] != '\0' && TR_VDM) trPrintf(__FILE__, __LINE__, "diQueryDatabase: %s\n", msg);
  if (rc != 0) {
    gFronts.deleteVdm(vdm);
    endTxn(agentSess, rc);
    return 0;
  }
  std::stack<nameString_t> names;
  if (!req.databaseName.empty()) {
    nameString_t entry{};
    memcpy(entry.name, req.databaseName.data(),
           std::min(req.databaseName.size(), sizeof entry.name - 1));
    names.push(entry);
  }
  char server[kServerNameSize] = {};
  memcpy(server, req.serverName.data(), std::min(req.serverName.size(), sizeof server - 1));
  dsDate_t ds{};
  dateNfdateToDsdate(&req.pitDate, &ds);
  piDate pit{ds.year, ds.month, ds.day, ds.hour, ds.minute, ds.second, 0};
  rc = gFronts.beginQuery(vdm, req.queryType, req.bsubdir, req.bfilterlist, sizeof msg, msg,
                          names.empty() ? nullptr : &names, server, pit, req.active != 1 ? 1 : 0,
                          1, 1);
  if (rc != 0 && rc != kRcListEnd) {
    closeAndDelete(vdm);
    endTxn(agentSess, rc);
    return 0;
  }
  rc = sendObjects(agentSess, vdm, req);
  int ended = gFronts.endQuery(vdm, req.queryType);
  if (rc == 0) rc = ended;
  closeAndDelete(vdm);
  endTxn(agentSess, rc);
  return 0;
}
