// The restartable restores of vltserver: one row of the catalogue's table
// restart_records per no-query restore stream that has started and not yet
// completed, ended or been cancelled. The row's id is the restore's session
// number (an AUTOINCREMENT key, so never reused, also across restarts of
// the server); created_at its start time; last_obj_id the restart point;
// request the request's fields as the client sent them, option block byte
// for byte. A row older than kRestartRecordLifetimeMinutes is gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/core/dates.h"

namespace server {

class Catalogue;

struct RestartRecord {
  int64_t id = 0;  // the session number
  int64_t nodeId = 0;
  uint32_t fsId = 0;
  int64_t createdAt = 0;
  uint64_t lastObjId = 0;  // 0: no transaction answered yet
  uint8_t objType = 0;
  uint8_t requestMigrInfo = 0;
  uint8_t confirmsRequested = 0;
  uint8_t aclInfoRequested = 0;
  uint8_t mountWait = 0;
  uint8_t includeTopDir = 0;
  nfDate pitRestDate{};
  uint32_t maxTxnByteLimit = 0;
  uint32_t minFileSize = 0;
  std::string owner;    // as the request carried it
  std::string hl, ll;   // the qualifier's names, wildcard bytes kept
  std::string options;  // the option block
};

// True when the two name the same restore: node, owner, file space,
// qualifier, object type and point-in-time date.
bool sameRestore(const RestartRecord& a, const RestartRecord& b);

class RestartRecords {
 public:
  RestartRecords(Catalogue& catalogue, int64_t now) : catalogue(catalogue), now(now) {}

  // A new row for the record (its id and createdAt set): kCatOk or the
  // catalogue's failure.
  int add(RestartRecord* record);
  // The newest row that names the same restore as key: kCatOk, or
  // kCatNotFound.
  int findNewest(const RestartRecord& key, RestartRecord* found);
  // Every row of the node, oldest first.
  int listNode(int64_t nodeId, std::vector<RestartRecord>* records);
  int setRestartPoint(int64_t id, uint64_t lastObjId);
  // Removes the row: kCatOk, or kCatNotFound when there was none.
  int remove(int64_t id);
  // Removes every row naming the same restore as key; *removed their number.
  int removeSame(const RestartRecord& key, int* removed);

 private:
  // Rows past their lifetime are dropped before any read.
  int expire();

  Catalogue& catalogue;
  int64_t now;
};

}  // namespace server
