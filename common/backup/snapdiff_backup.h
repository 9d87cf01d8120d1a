// Snapshot-difference incremental backup (type 44): the driver
// ProcessSnapDiffDB (backup_drivers.h), its database callback and the
// processing of one change.
#pragma once

struct backupPrivObject_t;
struct backupSpec;
struct Attrib;
struct SnapdiffDBRecord;

// One record of the walk: 0, or an error that stops the walk (102 without
// memory). The key is the object's full name.
int baSnapDiffCallBack(const char* key, void* record, void* context);
// What one change means for the request's file specification (the entry).
int ProcessSnapEntry(backupPrivObject_t* obj, backupSpec* bs, SnapdiffDBRecord* record);

namespace backup {

// The steps the driver hands its work to; tests record them. Null members
// keep the real step; null restores all.
struct SnapDiffCalls {
  int (*incremental)(backupPrivObject_t* obj, backupSpec* bs);  // baIncremental
  int (*selective)(backupPrivObject_t* obj, backupSpec* bs);    // baSelective
  // The server's active version of the entry, expired when found.
  int (*expireOne)(backupPrivObject_t* obj, backupSpec* bs);
  // The compare of one object: dirFlag 1 a plain directory, 2 otherwise;
  // incremental 1 for the incremental rule, 0 for the selective one.
  int (*compareOne)(backupPrivObject_t* obj, backupSpec* bs, Attrib* attr, int dirFlag,
                    int incremental);
};
void setSnapDiffCalls(const SnapDiffCalls* calls);

}  // namespace backup
