// Which system objects (system state, system services and their parts on
// other client platforms) this host can back up.
// Incomplete: only the answer of this platform; the test of the file
// subsystem's supported-object bitmap is still missing.
#pragma once

#include <cstdint>

// Non-zero when the system object of the index is supported here; 0 on this
// platform, which has no system objects.
int IsSupportedSystemObjType(uint8_t type);
