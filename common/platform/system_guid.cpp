/*
 * Returns the stored machine GUID, replacing the file only after kRcGuidReadFailed; any other
 * failure goes back to the caller with the output left all zero.
 */
#include "common/platform/system_guid.h"

#include <cstring>

#include "common/comm/machine_guid.h"

int psGetGuid(unsigned char* guid) {
  memset(guid, 0, kGuidSize);
  unsigned char stored[kGuidSize] = {};
  int rc = mrv_guid_init();
  if (rc == 0) rc = mrv_guid_read(stored);
  if (rc == kRcGuidReadFailed) {
    unsigned char fresh[kGuidSize];
    rc = mrv_guid_generate(fresh);
    if (rc == 0) rc = mrv_guid_write(fresh);
    if (rc == 0) rc = mrv_guid_read(stored);
  }
  if (rc == 0) memcpy(guid, stored, kGuidSize);
  return rc;
}
