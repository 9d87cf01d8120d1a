// The dump of the node, policy and proxy-rule database: the control record,
// then one line per entry (see node_proxy_db.h).
#include <cstring>
#include <mutex>
#include <string>

#include "common/messages/trace_classes.h"
#include "common/repository/node_proxy_db.h"

using namespace repository;

namespace {


// Writes a readable text dump of the database: fmDbNodeProxyDbDumpDatabase prints the control
// record held in memory, then walks the store and hands its output file to dumpDBCallback, which
// prints one line per entry. The callback chooses the payload layout from the entry type. The
// control record is printed even when the store is closed, while the entries need it open.
const char* yesNo(int32_t flag) { return flag != 0 ? "Yes" : "No"; }

}  // namespace

int fmDbNodeProxyDatabase::dumpDBCallback(const char* key, void* record, void* arg) {
  FILE* out = static_cast<FILE*>(arg);
  const fmDBRecord* r = static_cast<const fmDBRecord*>(record);
  fprintf(out, "%s ", key);
  const policyDbInfo* p = reinterpret_cast<const policyDbInfo*>(r->payload);
  // These bytes are read as a policy description before the type is known; node, proxy-rule and
  // invalid entries never use this text.
  std::string desc = fmDbDumpText(p->description, sizeof p->description);
  // An entry that fails entryValid is treated as global info and reaches the default branch, so
  // its key is shown but its payload is not interpreted. A proxy rule ends there too, as its key
  // already names both nodes.
  switch (entryValid(r) ? r->entryType : uint32_t(fmDbGlobalInfo)) {
    case fmDbPolicyDomainEntry:
      fprintf(out, "(backRetDays=%d, desc='%s')\n", int(p->backRetDays), desc.c_str());
      break;
    case fmDbPolicySetEntry:
      fprintf(out, "(active=%s, desc='%s')\n", yesNo(p->active), desc.c_str());
      break;
    case fmDbMgmtClassEntry:
      fprintf(out, "(default=%s, mcNum=%d, desc='%s')\n", yesNo(p->isDefault), int(p->mcNum), desc.c_str());
      break;
    case fmDbCopyGroupEntry:
      fprintf(out,
              "(cgNum=%d, verDataExists=%d, verDataDeleted=%d, verRetainExtra=%d, verRetainOnly=%d, desc='%s')\n",
              int(p->cgNum), int(p->verDataExists), int(p->verDataDeleted), int(p->verRetainExtra),
              int(p->verRetainOnly), desc.c_str());
      break;
    case fmDbNodeEntry: {
      const nodeDbInfo* n = reinterpret_cast<const nodeDbInfo*>(r->payload);
      fprintf(out, " (isAdmin=%s, platform=%s, ipAddr=%s, port=%s, last access=%s, domain=%s, desc='%s')\n",
              yesNo(n->isAdmin), fmDbDumpText(n->platform, sizeof n->platform).c_str(),
              fmDbDumpText(n->ipAddress, sizeof n->ipAddress).c_str(), fmDbDumpText(n->port, sizeof n->port).c_str(),
              fmDbDumpDate(n->lastAccess).c_str(), fmDbDumpText(n->domain, sizeof n->domain).c_str(),
              fmDbDumpText(n->description, sizeof n->description).c_str());
      break;
    }
    default:
      fprintf(out, "\n");
      break;
  }
  return 0;
}

// The close calls this while it holds openCloseMutex, a plain std::mutex, so taking that mutex
// here would deadlock.
void fmDbNodeProxyDatabase::fmDbNodeProxyDbDumpDatabase(const char* fileName) {
  FILE* out = fmDbOpenDumpFile(fileName, "fmDbNodeProxyDbDumpDatabase", TR_FMDB_NPDB);
  if (out == nullptr) return;
  std::string bitmap = fmDbDumpBitmap(ctrl);
  uint16_t lastMC, lastCG;
  // The class counter sits in bytes 0-1 and the copy-group counter in bytes 2-3, the layout that
  // updatePolicyNumbers writes.
  memcpy(&lastMC, ctrl.counters, 2);
  memcpy(&lastCG, ctrl.counters + 2, 2);
  fprintf(out,
          "\n\nBlink Manager Node Proxy Database Dump\n\n"
          "   db name        = %s\n   db platform    = %s\n   db version     = %d.%d.%d.%d\n"
          "   db magic       = 0x%04x\n   db func bitmap = 0x%s\n   last MC number = %d\n   last CG number = %d\n"
          "   reclaim interval  = %d day(s)\n   last reclaim date = %s\n   save interval     = %d %s\n"
          "   last save date    = %s\n   last access date  = %s\n\n",
          fmDbDumpText(ctrl.dbName, sizeof ctrl.dbName).c_str(), fmDbDumpText(ctrl.platform, sizeof ctrl.platform).c_str(),
          ctrl.version[0], ctrl.version[1], ctrl.version[2], ctrl.version[3], ctrl.magic, bitmap.c_str(), int(lastMC),
          int(lastCG), int(ctrl.reclaimInterval), fmDbDumpDate(ctrl.lastReclaimDate).c_str(), int(ctrl.saveInterval),
          ctrl.saveInterval == 0 ? "(always save)" : "day(s)", fmDbDumpDate(ctrl.lastSaveDate).c_str(),
          fmDbDumpDate(ctrl.lastAccessDate).c_str());
  if (dbIsOpen()) {
    std::lock_guard<std::recursive_mutex> hold(walkMutex);
    dbQuery(dumpDBCallback, nullptr, out);
  }
  fclose(out);
}
