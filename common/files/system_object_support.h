// Which system objects (system state, system services and their parts on
// other client platforms) this host can back up.
#pragma once

#include <cstdint>

// 0 when the type's bit is clear in the file subsystem's supported-object
// bitmap (every type from 32 on lies beyond it), without asking the platform;
// else the platform's availability answer for the type (0 on this platform,
// which has no system objects).
int IsSupportedSystemObjType(uint8_t type);
