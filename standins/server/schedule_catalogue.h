// vltserver's client schedules: the definitions, the nodes associated with
// them, the windows in which a schedule may start, and what the clients
// reported of each window (its start and its result). They live in the tables
// schedules, schedule_nodes and schedule_runs of catalogue.db, which this
// module creates when it first needs them.
//
// A classic schedule's windows begin at its start and recur every period
// (a period in unit 7 or 8 gives one window) on the days its day of week
// allows, until its expiry; an enhanced one's begin at the start's time of
// day on every day its four maps allow (bit 0 of a map, or a map without
// bits, allows any). A window lasts the duration (unit 7: ten years).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace server {

class Catalogue;

struct ScheduleRecord {
  std::string name;  // upper case, 1 to 30 characters
  std::string description;
  uint32_t action = 0;  // 0 to 14
  std::string options;
  std::string objects;
  uint16_t priority = 5;
  int64_t startAt = 0;  // seconds since 1970
  uint32_t duration = 1;
  uint32_t durUnits = 2;  // hours
  uint32_t period = 1;
  uint32_t perUnits = 3;   // days
  uint32_t dayOfWeek = 99;  // any
  int64_t expireAt = 0;     // 0: never
  uint16_t style = 0;       // 0 classic, 1 enhanced
  std::string monthMap;       // 2 bytes
  std::string dayOfMonthMap;  // 8 bytes
  std::string weekOfMonthMap; // 1 byte
  std::string dayOfWeekMap;   // 2 bytes
};

// One start window of a schedule.
struct ScheduleWindow {
  int64_t start = 0;
  int64_t end = 0;
};

// A client's report of a window: its start notice and its result.
struct ScheduleRun {
  std::string node;
  std::string schedule;
  int64_t windowStart = 0;
  int64_t startedAt = 0;  // 0: no start notice
  int64_t endedAt = 0;    // 0: no result yet
  bool successful = false;
  int32_t returnCode = 0;
  bool refused = false;  // the start notice was refused: the window is closed for the node
};

// The earliest window a node has not reported yet.
struct PendingSchedule {
  ScheduleRecord schedule;
  ScheduleWindow window;
};

// Where a prompted node listens for the server: the address and port its
// last CSQryPending registered, or those of set-node-address.
struct NodeAddress {
  std::string node;
  std::string host;  // empty: the peer address of the session that registered it
  std::string port;
  bool prompted = false;
};

// Every call returns a CatRc (catalogue.h): kCatInvalid for a bad name or
// field, kCatExists, kCatNotFound, kCatFailed.
class ScheduleCatalogue {
 public:
  explicit ScheduleCatalogue(Catalogue& catalogue) : catalogue(catalogue) {}
  int defineSchedule(const ScheduleRecord& schedule);
  // Removes its associations and runs as well.
  int deleteSchedule(const std::string& name);
  int defineAssociation(const std::string& schedule, const std::string& node);
  int deleteAssociation(const std::string& schedule, const std::string& node);
  int findSchedule(const std::string& name, ScheduleRecord* schedule);
  // The node's schedule of that name, only when associated with it.
  int findNodeSchedule(const std::string& node, const std::string& name, ScheduleRecord* schedule);
  // kCatNotFound when no window of the node's schedules is left open.
  int pendingFor(const std::string& node, int64_t now, PendingSchedule* pending);
  // A start notice or a result of the window that begins at windowStart.
  int recordStart(const std::string& node, const std::string& schedule, int64_t windowStart,
                  int64_t now);
  int recordResult(const std::string& node, const std::string& schedule, int64_t windowStart,
                   bool successful, int32_t returnCode, int64_t now);
  // A refused start notice closes the window for the node, so that the
  // client is not offered it again at once.
  int recordRefusedStart(const std::string& node, const std::string& schedule, int64_t windowStart,
                         int64_t now);
  // True when the node sent the window's result or its start was refused.
  int reported(const std::string& node, const std::string& schedule, int64_t windowStart,
               bool* done);
  int listRuns(std::vector<ScheduleRun>* runs);
  // The node's schedules, by name.
  int schedulesFor(const std::string& node, std::vector<ScheduleRecord>* schedules);
  int setNodeAddress(const NodeAddress& address);
  int findNodeAddress(const std::string& node, NodeAddress* address);
  int listNodeAddresses(std::vector<NodeAddress>* addresses);

 private:
  Catalogue& catalogue;
};

// The windows of the schedule that end after from, earliest first, handed
// to visit until it answers false (at most a few thousand are looked at).
void scheduleWindows(const ScheduleRecord& schedule, int64_t from,
                     const std::function<bool(const ScheduleWindow&)>& visit);
// The window of the schedule that begins exactly at start and ends after
// now; false when there is none.
bool openWindowAt(const ScheduleRecord& schedule, int64_t start, int64_t now,
                  ScheduleWindow* window);

}  // namespace server
