// The settings of `vltserver serve`, parsed from its switches, and the entry
// point of the serving part of vltserver.
//
//   vltserver serve --data-dir DIR [--listen HOST:PORT] [--auth on|off]
//       [--open-registration] [--backup-delete] [--subfile-backup] [--refuse-password] [--abort-txn N|all:REASON]
//       [--drop-after N [--once]] [--delay MS] [--funcmap HEX]
//       [--crc-mode 0|1|2] [--max-sessions N] [--crash-at STEP]
//       [--txn-group-limit N] [--defer-vote N] [--volumes N] [--mount-delay MS]
//       [--ask-volume K] [--nqr-paths N] [--resp-chunk N] [--alias-halt NAME]
//       [--max-pending N] [--signon-limit SECONDS] [--idle-limit SECONDS]
//       [--refuse-startop] [--sched-mode-answer N] [--sched-retries N]
//       [--sched-retry-period N] [--sched-query-period N]
//       [--connect-back-delay MS] [--register-cad-rc N]
//       [--compression 1|2|3] [--remote-status S:R]
//       [--remote-ops FILE]
//
// Every misbehaviour switch is off unless given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/vserver/vs_codec_constants.h"
#include "standins/server/serve_constants.h"
#include "standins/server/server_constants.h"

namespace server {

class Catalogue;
class ServerLog;

// The answers of the schedule verbs: --refuse-startop refuses every start
// notice; --sched-mode-answer N replaces the client's mode in the pending
// answer; --sched-retries, --sched-retry-period and --sched-query-period
// (0 to 32767) give the scheduling values, -1 (none) without them.
struct ScheduleSettings {
  bool refuseStartOp = false;
  int32_t modeAnswer = -1;
  int32_t retries = -1;
  int32_t retryPeriod = -1;
  int32_t queryPeriod = -1;
  // --connect-back-delay MS: the pause before vltserver connects back to a
  // node that asked for a session with OpenClientSession (0 to 30000).
  uint32_t connectBackDelayMs = 0;
};

struct ServeSettings {
  std::string dataDir;
  // --register-cad-rc N: RegisterCad is answered with opRC N (0 to 65535)
  // and nothing is kept; -1 (without it) keeps the registration, opRC 0.
  int32_t registerCadRc = -1;
  // --listen HOST:PORT; an IPv6 address in brackets ("[::1]:0"), given here
  // without them. Port 0 takes any free port (serve prints the one bound).
  std::string listenHost = kDefaultListenHost;
  uint16_t listenPort = kDefaultListenPort;
  bool authentication = true;     // --auth off: no challenge-response
  bool openRegistration = false;  // --open-registration: OpenReg may register nodes
  // --backup-delete: the nodes may delete their backup versions (the sign-on
  // says so); without it they may not, as a server's default is.
  bool backupDelete = false;
  // --subfile-backup: the sign-on grants subfile backup (deltas against a
  // base the server keeps); without it the nodes send whole files.
  bool subfileBackup = false;
  bool refusePassword = false;    // --refuse-password: every proof fails
  // --abort-txn N:REASON aborts the N-th transaction (counted from 1),
  // --abort-txn all:REASON every transaction, with the abort reason REASON
  // (1 to 255). --abort-object-txn N:REASON and all:REASON count only the
  // transactions that insert objects.
  bool abortTxn = false;
  bool abortObjectTxnsOnly = false;
  bool abortAllTxns = false;
  uint32_t abortTxnNumber = 0;
  uint8_t abortReason = 0;
  // --abort-object-txns K:REASON (a test switch): the first K transactions
  // that insert objects abort with REASON (1 to 255), so that the client
  // sends the same objects again K times; the ones after commit.
  uint32_t abortFirstObjectTxns = 0;
  uint8_t abortFirstReason = 0;
  // --drop-after N: the connection is closed after N verbs received (N >= 1);
  // with --once only in the first session that gets that far.
  uint32_t dropAfterVerbs = 0;
  bool dropOnce = false;
  // --crash-at-verb CODE: the server dies (SIGKILL) when the first verb of
  // that code (hexadecimal) arrives, before it is served, as a server that
  // fails in the middle of a client's run.
  uint32_t crashAtVerb = 0;
  uint32_t delayMs = 0;          // --delay MS before every answer, 0 to kMaxDelayMs
  std::vector<uint8_t> funcMap;  // --funcmap HEX (1 to kMaxFuncMapBytes); empty: the built-in map
  uint8_t crcMode = 0;           // --crc-mode 0|1|2
  uint32_t maxSessions = kDefaultMaxSessions;  // --max-sessions N, 1 to 4096
  // --max-pending N (1 to kMaxPending): connections that have not completed
  // their sign-on, beside the signed-on sessions; one more is refused.
  uint32_t maxPending = kDefaultMaxPending;
  // --signon-limit SECONDS (1 to kMaxSignOnLimitSeconds): a connection not
  // signed on by then is cut.
  uint32_t signOnLimitSeconds = kDefaultSignOnLimitSeconds;
  // --idle-limit SECONDS (1 to kMaxIdleLimitSeconds): a signed-on session
  // that sends nothing for longer is cut.
  uint32_t idleLimitSeconds = kIdleTimeoutSeconds;
  // --crash-at data|sync|rename|commit, for tests only: the process kills
  // itself (SIGKILL) at that step of the first commit that reaches it.
  int crashPoint = 0;
  // --txn-group-limit N (1 to 65535): the most objects (inserts and
  // deletes) a client may put in one transaction, as SignOnResp announces
  // it; a transaction with more aborts.
  uint16_t txnGroupLimit = kTxnGroupLimit;
  // --remote-status S:R (0 to 255 each): the status and reason every
  // simulated remote operation ends with, in place of complete and 0.
  bool remoteStatusGiven = false;
  uint8_t remoteStatus = 0;
  uint8_t remoteReason = 0;
  // --remote-ops FILE: scripted remote operations (remote_scripted_ops.h),
  // read when the switch is parsed.
  std::string remoteOpsFile;
  // --defer-vote N: the N-th EndTxnEnhanced (counted from 1 over all
  // sessions) is answered with the deferred vote; the session's next
  // EndTxnEnhanced carries that transaction's outcome in its deferred fields.
  uint32_t deferVoteNumber = 0;
  // --volumes N (1 to kMaxVolumes): committed transactions go round N
  // removable volumes; 0, the default, keeps everything on the disk volume.
  uint32_t volumes = 0;
  // --mount-delay MS (0 to kMaxDelayMs): how long a mount that a retrieval
  // waits for takes.
  uint32_t mountDelayMs = 0;
  // --ask-volume K (1 to kMaxAskVolume): a no-query restore stream sends
  // GetVolumeInfo before its K-th object and logs the answer.
  uint32_t askVolumeAt = 0;
  // --arch-desc-confirm N (1 to kMaxAskVolume): an archive description list
  // sends Confirm before its N-th answer; after the answer "no" the list
  // ends there with a commit.
  uint32_t archDescConfirmAt = 0;
  // --nqr-paths N (1 to kMaxNqrPaths, with --volumes): a new no-query restore
  // stream sends RestoreObjectInfo after its first object, and shares its
  // volumes with the streams that carry that time stamp.
  uint32_t nqrPaths = 0;
  // --resp-chunk N (1 to kMaxRespChunk): administrative replies are cut into
  // AdmCmdResp verbs every N bytes; 0, the default, sends a record a verb.
  uint32_t respChunk = 0;
  // --alias-halt NAME: the server's other name for HALT (QUERY OPTION AliasHalt).
  std::string aliasHalt = kDefaultAliasHalt;
  ScheduleSettings schedule;
  // --storage-agent HOST:PORT plays a storage agent on the server's data
  // directory: QueryConfig answers with the server at HOST and PORT and the
  // agent's name (--agent-name NAME, 1 to 64 characters).
  bool storageAgent = false;
  std::string agentServerHost;
  uint16_t agentServerPort = 0;
  std::string agentName = "STORAGEAGENT";
  // --compression 1|2|3: the compression setting SignOnResp announces (1
  // always, 2 never, 3 the client decides, the default).
  uint8_t compression = vserver::kDefaultCompression;
};

// Parses the switches that follow "serve" (args[0] is the first switch).
// True when they are all valid, --data-dir among them; otherwise false with
// a one-line reason in *error. Nothing is checked against the file system.
bool parseServeSettings(const std::vector<std::string>& args, ServeSettings* settings,
                        std::string* error);

// Serves verbs until the server is told to stop (SIGINT or SIGTERM), with
// the catalogue and the log of the data directory already open; prints
// "vltserver listening on HOST port N" on standard output once it accepts
// connections. Its return value is the program's exit code.
int vltserverServe(const ServeSettings& settings, Catalogue& catalogue, ServerLog& log);

}  // namespace server
