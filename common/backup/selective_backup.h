// Selective backup and archive of a file specification, and the full backup
// of one object: every object the file specification names is sent whether or not
// it changed; no server list is fetched and nothing is expired.
#pragma once

#include "common/backup/backup_request.h"

struct backupSpec;

// One directory of a selective walk and, with isSubdirsIncluded, every
// subdirectory below it. The request's file specification names the
// directory and the name pattern; it is put back before returning.
int PrivSelBack(backupPrivObject_t* obj, backupSpec* bs);
// The object the request names, sent whole.
int PrivFullBack(backupPrivObject_t* obj, backupSpec* bs);
// 0 when no directory of the request's path is excluded by EXCLUDE.DIR;
// 140 after reporting the request (status 66, code 185) when one is.
int BaCheckExcludedDirs(backupPrivObject_t* obj, backupSpec* bs);
