#include "common/files/system_object_support.h"

#include "common/files/file_subsystem.h"

int IsSupportedSystemObjType(uint8_t type) {
  const fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  // The bitmap covers types 0 to 31; a byte index past it would read the
  // neighbouring fields as support bits.
  const unsigned byte = type / 8u;
  if (byte >= sizeof info->sysObjBitmap) return 0;
  if ((info->sysObjBitmap[byte] & (0x80u >> (type % 8u))) == 0) return 0;
  return files::fsubAskSysObjAvailable(type);
}
