// Steps of the restore list builders shared between their files.
#pragma once

#include <cstdint>

#include "common/restore/restore_name_check.h"

struct RestorePrivObject_t;
struct RestoreSpec_t;
struct fileSpec_t;

namespace restore {

// MakePreservePath with the restore object to report a refused name to
// (null: the error log only).
int rpMakePreservePath(RestorePrivObject_t* o, RestoreSpec_t* spec, const char* hl,
                       const char* ll, fileSpec_t* source, fileSpec_t* dest, fileSpec_t* out,
                       uint32_t partialStart, uint32_t destPathEnd, uint32_t destPathLen,
                       char* destPath, int isFile);

// A refused server name: one error-log line (message 14998) and status 4
// with 136 to the restore object's callback, the names in its record.
void rpReportRefusedName(RestorePrivObject_t* o, const fileSpec_t* source, const char* hl,
                         const char* ll, RsNameRefusal why);

}  // namespace restore
