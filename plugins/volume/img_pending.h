// Operations of the image plug-in that other parts of it complete: each
// answers 4103 (internal error) until the code that does it is built, never a silent
// success.
#pragma once

#include <cstdint>

#include "plugins/volume/volume_types.h"

// The restore entry point (img_frame.h) is the one left here.
