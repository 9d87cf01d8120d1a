#include "common/operations/func_spec_info.h"

#include <cstring>

// Still missing: the record's construction and accessors, which wait for the
// producer's complete records.
void tlInitFuncSpecInfo(txnFuncSpec_t*) {}
int tlCreateFuncSpecInfo(txnFuncSpec_t*) { return 102; }
void tlResetFuncSpecInfo(txnProducerObject_t*, fileSpec_t*, uint32_t, int, int, int, int, int, int,
                         imgInfo_t*, DccPISnapshot*, void*) {}
int tlResetFuncSpecFilespec(txnProducerObject_t*, fileSpec_t*) { return 109; }
int tlResetFuncSpecVssObj(txnProducerObject_t*, void*) { return 109; }
void tlSetFuncSpecfsUpdateTimes(txnProducerObject_t*, int) {}
void tlSetGroupOpened(txnProducerObject_t*, uint64_t) {}
void tlSetGroupFSID(txnProducerObject_t*, uint32_t) {}
void tlSetFuncSpecRC(txnProducerObject_t*, int) {}
int tlGetFuncSpecRC(txnProducerObject_t*) { return 0; }
uint32_t tlGetFuncSpecFileSpecSnapHandle(txnProducerObject_t*) { return 0; }
int tlSetFuncSpecFileSpecSnapHandle(txnProducerObject_t*, uint32_t) { return 109; }
char* tlGetFuncSpecFileSpecVolNameAlias(txnProducerObject_t*) { return nullptr; }
int tlSetFuncSpecFileSpecVolNameAlias(txnProducerObject_t*, const char*) { return 109; }
int tlFuncSpecFileSpecUseVolAlias(txnProducerObject_t*, int) { return 109; }
void AddFailCount(txnProducerObject_t*) {}

namespace operations {

void deleteFuncSpecInfo(funcSpecInfo_t*) {}

void copyFixedField(char* field, size_t width, const char* text) {
  size_t n = text == nullptr ? 0 : strnlen(text, width);
  if (n > 0) memcpy(field, text, n);
  memset(field + n, 0, width - n);
}

}  // namespace operations
