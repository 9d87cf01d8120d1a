// One backup request (backupSpec), as the backup controller queues it.
//
// Incomplete: only the request's file specification, which the disk cache's
// status reports carry; the other fields come with the backup request
// handling.
#pragma once

struct fileSpec_t;

struct backupSpec {
  fileSpec_t* fileSpecP;  // the request's file specification; not owned
};
