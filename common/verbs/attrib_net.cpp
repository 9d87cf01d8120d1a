#include "common/verbs/attrib_net.h"

#include "common/platform/attrib_translate.h"

int NetToAttrib(Attrib*, const uint8_t*, uint32_t) { return kRcUnknownAttribFormat; }

int NetDepToAttribDep(const NetAttribHdr* header, Attrib* attrib, const uint8_t* dep,
                      int depLength) {
  return transSrvAttribDep(header, attrib, dep, depLength);
}

int ApiNetToAttrib(ApiReturnAttrib*, const uint8_t*, uint32_t) { return kRcUnknownAttribFormat; }

void CnvtName(const uint8_t*, uint32_t, char*, char*, uint8_t) {}
