// vltserver's simulated remote operations (NAS backup and restore under a
// data mover) and its answers to the loading of backup-set tables of
// contents, which it does not keep.
//
//   RemoteOpInit 0x20400 -> RemoteOpInitResp 0x20500: result 0 for mover 1,
//       else 1; no handle list.
//   RemoteRefNDMPBck 0x20C00, ImageObjRtrv 0x22400: recorded in the log, no
//       answer. RemoteRefNDMPRst 0x20D00: its destination names kept for the
//       node's next process, no answer.
//   RemoteOpEndDef 0x20600 -> RemoteOpEndDefResp 0x20700: starts process n
//       (from 1, token "VLTRP" and eight digits) with the mover and the
//       operation of the node's last accepted RemoteOpInit (the NAS modes'
//       5 and 6 reported as 1, 7 and 8 as 2), the destination its restore
//       named and no source names (no verb names them), which ends at once with the
//       status and reason of --remote-status (2 and 0 without it) and 100 %.
//   RemoteOpProgress 0x20800 -> RemoteOpProgressResp 0x20900: the process of
//       the token (an unknown token reads as failed, reason 2).
//   RemoteOpQry 0x20A00 (inside BeginTxn) -> RemoteOpQryResp 0x20B00 for each
//       process of the node, then EndTxn (none: abort, reason 2).
//   RemoteOpCancel 0x21200 (inside BeginTxn) -> EndTxn: the process's status
//       becomes cancelled (an unknown token: abort, reason 2).
//   QryRemoteFS 0x20200 (inside BeginTxn) -> QryRemoteFSResp 0x20300 for each
//       file space of the named node, then EndTxn (none: abort, reason 2).
//   QryAuthNodes 0x20000 (inside BeginTxn) -> QryAuthNodesResp 0x20100 for
//       each node that granted the session's node proxy authority, then
//       EndTxn (none: abort, reason 2).
//   LoadToc 0x22200 -> LoadTocResp 0x22300: for actions 5, 2 and 6 a token
//       and status complete.
//   QryNodes 0x22500 (inside BeginTxn) -> QryNodesResp 0x22600 for each
//       registered node matching the name (wildcards; none: all) and the
//       node type (every node is type 1), then EndTxn (none: abort, reason 2).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace server {

class Catalogue;
class ServerLog;
struct ServeSettings;

inline constexpr uint32_t kVbQryAuthNodes = 0x20000;
inline constexpr uint32_t kVbQryRemoteFS = 0x20200;
inline constexpr uint32_t kVbRemoteOpInit = 0x20400;
inline constexpr uint32_t kVbRemoteOpEndDef = 0x20600;
inline constexpr uint32_t kVbRemoteOpProgress = 0x20800;
inline constexpr uint32_t kVbRemoteOpQry = 0x20A00;
inline constexpr uint32_t kVbRemoteRefNDMPBck = 0x20C00;
inline constexpr uint32_t kVbRemoteRefNDMPRst = 0x20D00;
inline constexpr uint32_t kVbRemoteOpCancel = 0x21200;
inline constexpr uint32_t kVbLoadToc = 0x22200;
inline constexpr uint32_t kVbImageObjRtrv = 0x22400;
inline constexpr uint32_t kVbQryNodes = 0x22500;

// True for the verbs above; those of the list queries and the cancel come
// inside a transaction.
bool isRemoteVerb(uint32_t code);
bool remoteVerbNeedsTxn(uint32_t code);

struct RemoteVerbHooks {
  const ServeSettings* settings = nullptr;
  Catalogue* catalogue = nullptr;
  ServerLog* log = nullptr;
  uint32_t number = 0;
  int64_t nodeId = 0;  // the session's own node
  std::string node;    // the acting node, upper case
  std::function<uint8_t*()> current;  // the received verb
  // Sends the bytes of one answer verb: 0 or the send's code.
  std::function<int(const std::string&)> send;
  // Ends a list inside BeginTxn: EndTxn with vote commit (0) or abort and
  // the reason.
  std::function<int(int)> endList;
};

// Serves one of the verbs: 0, or the send's code; 113 for a verb it cannot
// read (the session then ends).
int serveRemoteVerb(uint32_t code, RemoteVerbHooks& hooks);

// A node name against a client's pattern: its wildcard bytes read as '*'
// and '?', the case ignored; an empty pattern takes every node.
bool remoteNodeMatches(const std::string& pattern, const std::string& node);

// Forgets every simulated process (tests).
void resetRemoteProcesses();

}  // namespace server
