#include <atomic>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_drivers.h"
#include "common/backup/backup_request.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

std::atomic<baRequestScan_t> requestScan{nullptr};

}  // namespace

void baSetRequestScan(baRequestScan_t scan) { requestScan.store(scan); }

int baRequestHandler(backupPrivObject_t* obj, backupSpec* spec) {
  if (obj == nullptr || spec == nullptr) return backup::kRcBadArg;
  if (baRequestScan_t scan = requestScan.load(); scan != nullptr) return scan(obj, spec);
  int rc = baPrepareRequest(obj->sessP, spec, nullptr, obj->statusCallback, obj->callbackData);
  if (rc != 0) return rc;
  return baProcessRequest(obj, spec);
}

// Least form: the request dispatch completes it.
int baPrepareRequest(Sess_o*, backupSpec*, fifoObject*, txnCallback_t, void*) {
  return backup::kRcNotBuilt;
}

// Least form: the request dispatch completes it.
int baProcessRequest(backupPrivObject_t*, backupSpec*) { return backup::kRcNotBuilt; }

// Least form: the request dispatch completes it.
int baProcMonitor(backupPrivObject_t*, backupSpec*) { return backup::kRcNotBuilt; }

namespace backup {

void baSetDriverTable(const baDriverTable*) {}
baDriverTable baGetDriverTable() { return baDriverTable{}; }

}  // namespace backup
