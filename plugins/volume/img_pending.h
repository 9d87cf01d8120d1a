// Operations of the image plug-in that other parts of it complete: each
// answers 4103 (internal error) until the code that does it is built, never a silent
// success.
#pragma once

#include <cstdint>

#include "plugins/volume/volume_types.h"

class ClientUtil;
struct CtrlObject;

// Deletes the open group's leader and clears groupTag.
int16_t deleteOpenGroup(CtrlObject* ctrl, dsStruct64_t leaderId);
