#include "common/verbs/query_resp.h"

const char* GetMediaClassName(uint8_t) { return "UNKNOWN"; }

int cuGetBackQryResp(Sess_o*, uint32_t*, char*, char*, Attrib*, Attrib*, ServerAttrib*, uint8_t,
                     int*, int*, int, int, uint8_t*, uint16_t*, uint8_t*) {
  return kQryRcUnknownFormat;
}

int cuGetArchQryResp(Sess_o*, uint32_t*, char*, char*, Attrib*, ServerAttrib*, char*, uint8_t,
                     int, uint8_t*) {
  return kQryRcUnknownFormat;
}

int cuGetPitReconQryResp(Sess_o*, uint32_t*, char*, char*, Attrib*, Attrib*, ServerAttrib*,
                         uint8_t*, uint8_t, int*, int) {
  return kQryRcUnknownFormat;
}

int cuGetArchDescQryResp(Sess_o*, char*, char*, uint32_t*, char*, nfDate*, uint8_t*, int,
                         uint8_t*) {
  return kQryRcUnknownFormat;
}

int16_t apicuGetBackQryResp(Sess_o*, uint32_t*, char*, char*, ApiReturnAttrib*, ServerAttrib*,
                            ApiQueryResp*, uint8_t, ApiReturnAttrib*, int*, uint8_t*, int) {
  return kQryRcUnknownFormat;
}

int16_t apicuGetArchQryResp(Sess_o*, uint32_t*, char*, char*, ApiReturnAttrib*, ServerAttrib*,
                            char*, ApiQueryResp*, uint8_t) {
  return kQryRcUnknownFormat;
}
