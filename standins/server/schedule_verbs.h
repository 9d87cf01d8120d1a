// vltserver's side of the client scheduler's verbs and the one-shot commands
// that define schedules and associate them with nodes.
//
//   CSQryPending 0x20 -> CSQryPendResp 0x21: the earliest window of the
//       node's schedules it has not reported; startAttempt the minutes to the
//       window's start rounded up (0 inside it), stopAttempt the minutes from
//       now to its end; the scheduling values of --sched-retries,
//       --sched-retry-period and --sched-query-period (else -1) and the mode
//       (the client's, or --sched-mode-answer).
//   CSStartOp 0x22 -> ConfirmResp: 1 for the token of an open window of one
//       of the node's schedules (never with --refuse-startop), else 0.
//   CSResults 0x23 -> ConfirmResp: 1 with the result kept (the window is then
//       no longer offered) for a window of one of the node's schedules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/core/dates.h"

class DccVirtualServerCU;
class DccVirtualServerSession;

namespace server {

class Catalogue;
class ServerLog;
struct ServeSettings;

inline constexpr uint32_t kVbCSQryPending = 0x20;
inline constexpr uint32_t kVbCSStartOp = 0x22;
inline constexpr uint32_t kVbCSResults = 0x23;
inline constexpr uint32_t kVbCSQrySchedules = 0x24;
inline constexpr uint32_t kVbCSSchedPing = 0x26;
inline constexpr uint32_t kVbOpenClientSession = 0xA4;
inline constexpr uint32_t kVbNewClientSession = 0xA5;
inline constexpr uint32_t kVbCSEndSchedPing = 0xA6;

// What a session lends the schedule verbs.
struct ScheduleVerbHooks {
  DccVirtualServerSession* sess = nullptr;
  DccVirtualServerCU* cu = nullptr;
  const ServeSettings* settings = nullptr;
  Catalogue* catalogue = nullptr;
  ServerLog* log = nullptr;
  uint32_t number = 0;
  std::string node;  // the acting node, upper case
  std::function<uint8_t*()> current;       // the received verb
  std::function<uint8_t*()> answerBuffer;  // the buffer for the answer, or null
  std::function<void()> answered;          // the answer was sent
  // Ends a list inside BeginTxn: EndTxn with vote commit (0) or abort and
  // the reason.
  std::function<int(int)> endList;
  std::string peerAddress;  // the session's peer, numeric
};

// CSQryPending with addressType 1 records the node's listener (an empty
// address is the session's peer address) and marks it prompted; 0 clears
// the mark. CSQrySchedules inside BeginTxn answers CSQrySchedRespEnh (0xA7)
// for each enhanced and CSQrySchedResp (0x25) for each classic schedule of
// the node, then EndTxn with vote commit; with none EndTxn abort, reason 2.
//
// Serves one of the four verbs: 0, or the send's code.
int serveScheduleVerb(uint32_t code, ScheduleVerbHooks& hooks);

// The date token of a time (local time, as the client shows it), and back.
nfDate scheduleToken(int64_t seconds);
int64_t scheduleTokenTime(const nfDate& token);

// The one-shot commands define-schedule, delete-schedule, define-association,
// delete-association and set-node-address (NODE HOST PORT: where a prompted
// node listens) with their names and KEY=VALUE fields; now is the
// clock for "+N" times. A CatRc; *usage is set for fields that break the
// command's form (with the reason in *detail), and *detail says what was
// done.
int runScheduleCommand(const std::string& command, const std::vector<std::string>& names,
                       Catalogue& catalogue, int64_t now, bool* usage, std::string* detail);
bool isScheduleCommand(const std::string& command);

// CSSchedPing to the node: 00 0D 26 A5 00 00 00 05 "NODE1" for NODE1.
std::string schedPingVerb(const std::string& node);

// The lines list-events shows for the schedules' start notices and results.
int scheduleRunLines(Catalogue& catalogue, std::vector<std::string>* lines);

}  // namespace server
