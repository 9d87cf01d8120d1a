// The summary line vltc leaves at the top of vltreport.html, in the
// directory of the error log: "<!-- year month day hour minute second files -->".
#pragma once

#include <cstdint>

#include "common/core/dates.h"

// Fills the date (16-bit year big-endian, then month, day, hour, minute,
// second) and the file count from the first line (at most 50 characters);
// a missing or unreadable file leaves both 0. 0 when read, else -1.
int diReadBackupReport(const char* errorLogName, nfDate* lastBackupDate, uint32_t* files);
