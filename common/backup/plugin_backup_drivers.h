// The drivers of the backups that are not a walk of local files: image
// backups of volumes (types 3 and 28), the image incremental by date (type
// 10), NAS images (23 and 24), the mail-server and database sends (34 and
// 35). Each sets the transaction producer up for its kind of object and
// queues one request, which the consumer hands to the plug-in front of the
// source; the by-date incremental decides between a full image and a
// file-level incremental since the image date. The drivers are declared in
// backup_drivers.h; this header holds their seam.
#pragma once

#include <cstdint>

#include "common/core/dates.h"

class Sess_o;
struct backupPrivObject_t;
struct backupSpec;
struct fifoObject;
struct txnProducerObject_t;

namespace backup {

inline constexpr int kRcFileLevelBackupExists = 934;

// The producer and server calls of the plug-in drivers. A null record (or
// member) puts the real ones back; tlInit is the scan's (incrScanCalls).
struct PluginDriverCalls {
  void (*setTxnType)(txnProducerObject_t* prod, uint8_t type);
  void (*setTxnFilesOnly)(txnProducerObject_t* prod, uint8_t filesOnly);
  void (*setPluginObjP)(txnProducerObject_t* prod, void* pluginObj);
  int (*backImage)(txnProducerObject_t* prod, int action);
  int (*backVdm)(txnProducerObject_t* prod, int action);
  int (*backKelbase)(txnProducerObject_t* prod, int action);
  int (*producerSessLock)(fifoObject* q, Sess_o* sess);
  int (*sessUnlock)(Sess_o* sess);
  // The file space's incremental-image and file-level completion dates,
  // from a server correlation table of the node made for the call: 0, 102
  // when no table can be made, or the table's fill failure.
  int (*fileSpaceDates)(Sess_o* sess, backupSpec* spec, nfDate* imageDate, nfDate* completeDate);
  int (*serverTime)(Sess_o* sess);
};
void setPluginDriverCalls(const PluginDriverCalls* calls);

}  // namespace backup
