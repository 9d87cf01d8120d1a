#include "common/options/ie_option_values.h"

#include "common/options/incl_excl.h"

namespace {
constexpr int kRcBadStatement = 400;
}  // namespace

int mxParseOptionValues(char** /*cursor*/, mxInclExcl* /*entry*/, char* /*statementText*/) {
  return kRcBadStatement;
}

int CleanUpOptValues(mxInclExcl* entry) {
  if (entry != nullptr) entry->optVals = nullptr;
  return 0;
}

int TraceIEOptValues(int /*traceFlag*/, const mxInclExcl* entry) { return entry == nullptr ? 102 : 0; }

int PrintIEDetails(const mxInclExcl* /*entry*/, FILE* /*out*/) { return 0; }
