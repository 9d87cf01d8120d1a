// One client conversation of vltserver: the verb loop over a stream
// DccVirtualServerSession, the dispatch by verb code and what each verb does
// against the catalogue. Every session runs on a thread of its own; what the
// sessions share (settings, catalogue, log, counters) is ServerShared.
//
// Rules the loop keeps for every client:
// - Only Identify, the sign-on verbs and their authentication, Ping, TimeQry
//   and SignOff come before an authenticated sign-on; BeginTxn before it
//   opens nothing. Any other verb there, or a verb the server does not know,
//   ends the session (logged).
// - A verb acts on the session's node, or on the proxy target once
//   ProxyNodeBegin was granted, never on a node the verb names.
// - The writes of a transaction are staged and applied in one catalogue
//   transaction at EndTxn, only when the client voted commit and no verb of
//   the transaction failed; a failed verb sets the abort vote.
// - No password, key, challenge or verifier reaches the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "standins/server/nqr_stream.h"
#include "standins/server/server_settings.h"

struct Comm_p;

namespace server {

class Catalogue;
class ObjectStore;
class ServerLog;

struct ServerShared {
  ServerShared(const ServeSettings& s, Catalogue& c, ObjectStore& o, ServerLog& l)
      : settings(s), catalogue(c), store(o), log(l) {}
  const ServeSettings& settings;
  Catalogue& catalogue;
  ObjectStore& store;
  ServerLog& log;
  std::atomic<uint32_t> transactions{0};  // EndTxns answered, for --abort-txn
  std::atomic<uint32_t> objectTransactions{0};  // of them inserting objects, for --abort-object-txn
  std::atomic<uint32_t> objectTxnsAborted{0};   // by --abort-object-txns
  std::atomic<uint32_t> enhancedEnds{0};  // EndTxnEnhanced answered, for --defer-vote
  std::atomic<bool> dropped{false};       // --drop-after --once has fired
  std::atomic<uint32_t> sessionNumbers{0};
  // Session slots taken (at most --max-sessions): a slot is claimed when a
  // sign-on is answered with success and held until the session ends.
  std::atomic<uint32_t> slotsTaken{0};
  NqrSplits splits;  // the split no-query restore streams (--nqr-paths)
  // Serves a connection vltserver made itself (a prompt or a connect-back)
  // in its own pool, as the listener's connections are served.
  std::function<void(Comm_p* connection, int pool)> startSession;
};

// Serves one accepted connection until the client signs off, breaks the
// connection or breaks the protocol; closes it and returns the code that
// ended the loop (0 after SignOff). *lastActivity (seconds of the steady
// clock) is stored after every verb received, for the idle watch;
// *signedOn (when given) is set once the sign-on is complete (proved, an
// open-registration session, or an administrator's), so that the watch stops
// applying the sign-on limit to it.
int serveSession(ServerShared& shared, Comm_p* connection, std::atomic<int64_t>* lastActivity,
                 std::atomic<bool>* signedOn = nullptr);

// Seconds of the steady clock, the unit of lastActivity.
int64_t steadySeconds();

}  // namespace server
