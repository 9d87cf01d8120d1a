#include "common/files/system_object_support.h"

int IsSupportedSystemObjType(uint8_t /*type*/) { return 0; }
