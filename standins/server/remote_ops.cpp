#include "standins/server/remote_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "common/core/dates.h"
#include "common/platform/big_endian.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/verb_framing.h"
#include "standins/server/access_rules.h"
#include "standins/server/catalogue.h"
#include "standins/server/server_log.h"
#include "standins/server/server_settings.h"
#include "standins/server/sqlite_stmt.h"
#include "standins/server/verb_fields.h"

namespace server {
namespace {

constexpr int kRcUnreadable = 113;
constexpr uint8_t kMoverNdmp = 1;
constexpr int kNoMatch = 2;
constexpr uint32_t kNameMax = 1024;

// One simulated operation.
struct RemoteProcess {
  uint32_t id = 0;
  std::string token;
  std::string node;
  uint8_t mover = 0;
  uint8_t operation = 0;
  uint8_t status = 0;
  uint8_t reason = 0;
  uint8_t percent = 0;
  nfDate start{};
  // The destination a restore named (RemoteRefNDMPRst); the source of a
  // backup is the NAS node's, which no verb names.
  std::string destFs, destHl, destLl;
};

// What a node's accepted RemoteOpInit and its RemoteRefNDMPRst defined.
struct Definition {
  std::string node;
  uint8_t mover = 0;
  uint8_t operation = 0;
  std::string destFs, destHl, destLl;
};

struct ProcessTable {
  std::mutex lock;
  uint32_t next = 1;
  std::vector<RemoteProcess> list;
  // The last accepted RemoteOpInit of each node, with the destination of
  // its restore.
  std::vector<Definition> defined;
};

ProcessTable& table() {
  static ProcessTable t;
  return t;
}

std::string two(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
std::string eight(uint64_t v) { return four(static_cast<uint32_t>(v >> 32)) + four(static_cast<uint32_t>(v)); }

// An extended verb built from its fixed part and data area, references
// relative to dataStart.
struct Answer {
  Answer(uint32_t type, uint32_t fixedLength, uint32_t dataStart)
      : type(type), fixed(fixedLength, '\0'), dataStart(dataStart) {}
  Answer& put(size_t offset, const std::string& bytes) {
    if (offset + bytes.size() > fixed.size()) fixed.resize(offset + bytes.size(), '\0');
    std::copy(bytes.begin(), bytes.end(), fixed.begin() + static_cast<std::ptrdiff_t>(offset));
    return *this;
  }
  Answer& byte(size_t offset, uint8_t v) { return put(offset, std::string(1, static_cast<char>(v))); }
  Answer& field(size_t offset, const std::string& bytes) {
    put(offset, two(static_cast<uint32_t>(data.size())) + two(static_cast<uint32_t>(bytes.size())));
    data += bytes;
    return *this;
  }
  std::string verb() const {
    std::string out = fixed.substr(0, dataStart) + data;
    if (out.size() < fixed.size()) out.resize(fixed.size(), '\0');
    out.replace(0, 12, two(0) + std::string{8, static_cast<char>(0xA5)} + four(type) +
                           four(static_cast<uint32_t>(out.size())));
    return out;
  }
  uint32_t type;
  std::string fixed;
  uint32_t dataStart;
  std::string data;
};

std::string dateBytes(const nfDate& d) { return std::string(reinterpret_cast<const char*>(&d), sizeof d); }

nfDate today() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  nfDate d{};
  dateConvert(&local, &d);
  return d;
}

bool viewAt(RemoteVerbHooks& h, uint32_t code, uint32_t fixedLength, uint32_t dataStart,
            verbs::VerbView* view) {
  uint8_t* verb = h.current();
  if (!verb_fields::viewOf(verb, verbs::verbLength(verb), code, fixedLength, view)) return false;
  view->dataStart = dataStart;
  return true;
}

bool textOf(const verbs::VerbView& view, uint32_t refOffset, std::string* out) {
  return verb_fields::bytesAt(view, refOffset, kNameMax, out);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The node's pattern as RemoteOpQry carries it, its wildcards as the
// bytes 0x18 (any run) and 0x19 (one character); an empty one matches
// every node.

int remoteInit(RemoteVerbHooks& h) {
  verbs::VerbView view{};
  if (!viewAt(h, kVbRemoteOpInit, 57, 57, &view)) return kRcUnreadable;
  const uint8_t* verb = h.current();
  const uint8_t mover = verb[14], operation = verb[15];
  std::string node;
  textOf(view, 21, &node);
  const uint16_t result = mover == kMoverNdmp ? 0 : 1;
  h.log->write("session %u: RemoteOpInit mover %u operation %u node %s: result %u", h.number, mover,
               operation, node.c_str(), result);
  if (result == 0) {
    std::lock_guard<std::mutex> hold(table().lock);
    Definition d;
    d.node = h.node;
    d.mover = mover;
    d.operation = operation;
    table().defined.push_back(d);
  }
  // Version 2: the answer of a server of level 5.1.
  Answer a(0x20500, 49, 48);
  a.put(12, two(2)).put(14, two(result)).put(16, two(0) + two(0));
  return h.send(a.verb());
}

std::string processAnswer(uint32_t type, uint32_t fixedLength, uint32_t dataStart, const RemoteProcess& p,
                          bool query) {
  Answer a(type, fixedLength, dataStart);
  a.put(12, two(1));
  const std::string names[6] = {"", "", "", p.destFs, p.destHl, p.destLl};
  if (query) {
    a.field(14, p.token).put(18, four(p.id)).put(22, dateBytes(p.start));
    a.byte(29, p.mover).byte(30, p.operation);
    for (int i = 0; i < 6; ++i) a.field(31 + 4 * i, names[i]);
    a.put(55, four(0)).put(59, eight(0)).put(67, eight(0)).field(75, p.node);
    a.byte(79, p.status).byte(80, p.percent).field(81, "SERVER");
  } else {
    a.put(14, four(p.id)).put(18, dateBytes(p.start)).field(25, p.token);
    a.byte(29, p.mover).byte(30, p.operation);
    for (int i = 0; i < 6; ++i) a.field(31 + 4 * i, names[i]);
    a.put(55, eight(0)).field(63, p.node).field(67, "SERVER");
    a.byte(71, p.status).byte(72, p.reason);
  }
  return a.verb();
}

// RemoteRefNDMPRst: the destination of the node's restore, kept for its
// process; no answer.
int restoreReference(RemoteVerbHooks& h) {
  verbs::VerbView view{};
  if (!viewAt(h, kVbRemoteRefNDMPRst, 58, 58, &view)) return kRcUnreadable;
  std::string fs, hl, ll;
  textOf(view, 14, &fs);
  textOf(view, 18, &hl);
  textOf(view, 22, &ll);
  {
    std::lock_guard<std::mutex> hold(table().lock);
    for (Definition& d : table().defined)
      if (d.node == h.node) {
        d.destFs = fs;
        d.destHl = hl;
        d.destLl = ll;
      }
  }
  h.log->write("session %u: RemoteRefNDMPRst from %s: destination %s%s%s", h.number,
               h.node.c_str(), fs.c_str(), hl.c_str(), ll.c_str());
  return 0;
}

int endDef(RemoteVerbHooks& h) {
  verbs::VerbView view{};
  if (!viewAt(h, kVbRemoteOpEndDef, 51, 50, &view)) return kRcUnreadable;
  std::string node;
  textOf(view, 14, &node);
  RemoteProcess p;
  {
    std::lock_guard<std::mutex> hold(table().lock);
    ProcessTable& t = table();
    p.id = t.next++;
    char token[16];
    snprintf(token, sizeof token, "VLTRP%08u", p.id);
    p.token = token;
    p.node = node.empty() ? h.node : upper(node);
    for (const Definition& d : t.defined)
      if (d.node == h.node) {
        p.mover = d.mover;
        p.operation = d.operation;
        p.destFs = d.destFs;
        p.destHl = d.destHl;
        p.destLl = d.destLl;
      }
    p.status = h.settings->remoteStatusGiven ? h.settings->remoteStatus : kRemoteStatusComplete;
    p.reason = h.settings->remoteStatusGiven ? h.settings->remoteReason : 0;
    p.percent = 100;
    p.start = today();
    t.list.push_back(p);
  }
  h.log->write("session %u: remote process %u (%s) for %s: status %u reason %u", h.number, p.id,
               p.token.c_str(), p.node.c_str(), p.status, p.reason);
  return h.send(processAnswer(0x20700, 106, 105, p, false));
}

bool findProcess(const std::string& token, RemoteProcess* out) {
  std::lock_guard<std::mutex> hold(table().lock);
  for (const RemoteProcess& p : table().list)
    if (p.token == token) {
      *out = p;
      return true;
    }
  return false;
}

int progress(RemoteVerbHooks& h) {
  verbs::VerbView view{};
  if (!viewAt(h, kVbRemoteOpProgress, 51, 50, &view)) return kRcUnreadable;
  std::string token;
  textOf(view, 14, &token);
  RemoteProcess p;
  if (!findProcess(token, &p)) {
    p.status = kRemoteStatusFailed;
    p.reason = kNoMatch;
  }
  Answer a(0x20900, 73, 73);
  a.put(12, two(1)).put(14, four(p.id)).put(18, dateBytes(p.start)).put(25, four(0));
  a.put(29, eight(0)).byte(37, p.status).byte(38, p.reason).byte(39, p.percent).put(40, two(1));
  return h.send(a.verb());
}

int processQuery(RemoteVerbHooks& h) {
  verbs::VerbView view{};
  if (!viewAt(h, kVbRemoteOpQry, 51, 51, &view)) return kRcUnreadable;
  std::string pattern;
  textOf(view, 14, &pattern);
  std::vector<RemoteProcess> found;
  {
    std::lock_guard<std::mutex> hold(table().lock);
    for (const RemoteProcess& p : table().list)
      if (remoteNodeMatches(pattern, p.node)) found.push_back(p);
  }
  for (const RemoteProcess& p : found)
    if (int rc = h.send(processAnswer(0x20B00, 117, 117, p, true)); rc != 0) return rc;
  return h.endList(found.empty() ? kNoMatch : 0);
}

int cancel(RemoteVerbHooks& h) {
  verbs::VerbView view{};
  if (!viewAt(h, kVbRemoteOpCancel, 51, 50, &view)) return kRcUnreadable;
  std::string token;
  textOf(view, 14, &token);
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(table().lock);
    for (RemoteProcess& p : table().list)
      if (p.token == token) {
        p.status = kRemoteStatusCancelled;
        found = true;
      }
  }
  h.log->write("session %u: remote process %s %s", h.number, token.c_str(),
               found ? "cancelled" : "unknown, nothing cancelled");
  return h.endList(found ? 0 : kNoMatch);
}

int remoteFileSpaces(RemoteVerbHooks& h) {
  verbs::VerbView view{};
  if (!viewAt(h, kVbQryRemoteFS, 51, 50, &view)) return kRcUnreadable;
  std::string node;
  textOf(view, 14, &node);
  NodeRecord record;
  std::vector<FileSpaceRecord> spaces;
  if (!node.empty() && h.catalogue->findNode(upper(node), &record) == kCatOk)
    h.catalogue->listFileSpaces(record.nodeId, &spaces);
  for (const FileSpaceRecord& fs : spaces) {
    Answer a(0x20300, 70, 70);
    a.put(12, two(1)).field(14, fs.name).field(18, fs.type);
    a.put(22, eight(fs.capacity)).put(30, eight(fs.occupancy));
    if (int rc = h.send(a.verb()); rc != 0) return rc;
  }
  return h.endList(spaces.empty() ? kNoMatch : 0);
}

int authorisingNodes(RemoteVerbHooks& h) {
  verbs::VerbView view{};
  if (!viewAt(h, kVbQryAuthNodes, 48, 48, &view)) return kRcUnreadable;
  std::vector<NodeRecord> nodes;
  h.catalogue->withDatabase([&](sqlite3* db) {
    sqlite::Stmt s(db,
                   "SELECT n.name, d.name FROM proxy_grants g JOIN nodes n ON n.node_id = g.target_node_id "
                   "JOIN policy_domains d ON d.domain_id = n.domain_id "
                   "WHERE g.agent_node_id = ? ORDER BY n.name");
    s.bind(1, h.nodeId);
    while (s.ok() && sqlite3_step(s.handle()) == SQLITE_ROW) {
      NodeRecord n;
      const unsigned char* name = sqlite3_column_text(s.handle(), 0);
      const unsigned char* domain = sqlite3_column_text(s.handle(), 1);
      n.name = name != nullptr ? reinterpret_cast<const char*>(name) : "";
      n.domainName = domain != nullptr ? reinterpret_cast<const char*>(domain) : "";
      nodes.push_back(std::move(n));
    }
    return 0;
  });
  for (const NodeRecord& n : nodes) {
    Answer a(0x20100, 67, 67);
    a.put(12, two(1)).field(14, n.name).field(18, "Linux").field(22, n.domainName);
    a.put(26, four(0)).put(30, four(0)).byte(34, 0);
    if (int rc = h.send(a.verb()); rc != 0) return rc;
  }
  return h.endList(nodes.empty() ? kNoMatch : 0);
}

int loadToc(RemoteVerbHooks& h) {
  verbs::VerbView view{};
  if (!viewAt(h, kVbLoadToc, 56, 55, &view)) return kRcUnreadable;
  const uint8_t* verb = h.current();
  const uint8_t action = verb[14];
  uint32_t token = GetFour(verb + 19);
  if (token == 0) token = 1;
  h.log->write("session %u: LoadToc action %u token %u", h.number, action, token);
  Answer a(0x22300, 56, 56);
  a.put(12, two(1)).put(14, four(token)).byte(18, kTocStatusComplete).put(19, two(0));
  a.byte(21, 100).put(22, two(1));
  return h.send(a.verb());
}

// Whole days from a time to now; 0 for a time not set or in the future.
uint32_t daysSince(int64_t at) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (at <= 0 || at >= now) return 0;
  return static_cast<uint32_t>((now - at) / 86400);
}

int registeredNodes(RemoteVerbHooks& h) {
  constexpr uint8_t kNodeTypeClient = 1;
  verbs::VerbView view{};
  if (!viewAt(h, kVbQryNodes, 52, 52, &view)) return kRcUnreadable;
  std::string pattern;
  textOf(view, 14, &pattern);
  const uint8_t nodeType = h.current()[18];
  struct Row {
    std::string name, domain;
    int64_t lastAccess = 0, passwordSet = 0;
  };
  std::vector<Row> rows;
  h.catalogue->withDatabase([&](sqlite3* db) {
    sqlite::Stmt s(db,
                   "SELECT n.name, d.name, n.last_access_at, n.password_set_at FROM nodes n "
                   "JOIN policy_domains d ON d.domain_id = n.domain_id ORDER BY n.name");
    while (s.ok() && sqlite3_step(s.handle()) == SQLITE_ROW) {
      Row r;
      const unsigned char* name = sqlite3_column_text(s.handle(), 0);
      const unsigned char* domain = sqlite3_column_text(s.handle(), 1);
      r.name = name != nullptr ? reinterpret_cast<const char*>(name) : "";
      r.domain = domain != nullptr ? reinterpret_cast<const char*>(domain) : "";
      r.lastAccess = sqlite3_column_int64(s.handle(), 2);
      r.passwordSet = sqlite3_column_int64(s.handle(), 3);
      rows.push_back(std::move(r));
    }
    return 0;
  });
  int sent = 0;
  for (const Row& r : rows) {
    if (nodeType != kNodeTypeClient || !remoteNodeMatches(pattern, r.name)) continue;
    Answer a(0x22600, 68, 68);
    a.put(12, two(1)).field(14, r.name).byte(18, kNodeTypeClient).field(19, "Linux");
    a.field(23, r.domain).put(27, four(daysSince(r.lastAccess)));
    a.put(31, four(daysSince(r.passwordSet))).byte(35, 0);
    if (int rc = h.send(a.verb()); rc != 0) return rc;
    ++sent;
  }
  return h.endList(sent == 0 ? kNoMatch : 0);
}

}  // namespace

bool remoteNodeMatches(const std::string& pattern, const std::string& node) {
  std::string text = upper(pattern);
  for (char& c : text) {
    if (c == static_cast<char>(kWildcardManyByte)) c = '*';
    else if (c == static_cast<char>(kWildcardOneByte)) c = '?';
  }
  return text.empty() || accessPatternMatches(text, node);
}

bool isRemoteVerb(uint32_t code) {
  switch (code) {
    case kVbQryAuthNodes:
    case kVbQryRemoteFS:
    case kVbRemoteOpInit:
    case kVbRemoteOpEndDef:
    case kVbRemoteOpProgress:
    case kVbRemoteOpQry:
    case kVbRemoteRefNDMPBck:
    case kVbRemoteRefNDMPRst:
    case kVbRemoteOpCancel:
    case kVbLoadToc:
    case kVbImageObjRtrv:
    case kVbQryNodes: return true;
    default: return false;
  }
}

bool remoteVerbNeedsTxn(uint32_t code) {
  return code == kVbQryAuthNodes || code == kVbQryRemoteFS || code == kVbRemoteOpQry ||
         code == kVbRemoteOpCancel || code == kVbQryNodes;
}

int serveRemoteVerb(uint32_t code, RemoteVerbHooks& hooks) {
  switch (code) {
    case kVbRemoteOpInit: return remoteInit(hooks);
    case kVbRemoteOpEndDef: return endDef(hooks);
    case kVbRemoteOpProgress: return progress(hooks);
    case kVbRemoteOpQry: return processQuery(hooks);
    case kVbRemoteOpCancel: return cancel(hooks);
    case kVbRemoteRefNDMPRst: return restoreReference(hooks);
    case kVbQryRemoteFS: return remoteFileSpaces(hooks);
    case kVbQryAuthNodes: return authorisingNodes(hooks);
    case kVbLoadToc: return loadToc(hooks);
    case kVbQryNodes: return registeredNodes(hooks);
    default:
      hooks.log->write("session %u: remote verb 0x%X from %s recorded", hooks.number, code,
                       hooks.node.c_str());
      return 0;
  }
}

void resetRemoteProcesses() {
  std::lock_guard<std::mutex> hold(table().lock);
  table().list.clear();
  table().defined.clear();
  table().next = 1;
}

}  // namespace server
