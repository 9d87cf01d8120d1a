/*
 * Parses the directory plus a trailing slash as the destination, then empties a low-level name
 * that is only the delimiter; a null parse result is returned as it is.
 */
#include "tests/e2e/nqr_client_dest.h"

#include <cstring>

#include "common/core/operand_parse.h"
#include "common/files/file_spec.h"

fileSpec_t* nqrClientDestination(const fileSpec_t* source, const std::string& directory) {
  fileSpec_t* dest = parseDestOperand(source, (directory + "/").c_str());
  if (dest != nullptr && dest->ll != nullptr && strcmp(dest->ll, dest->dirDelimiterStr) == 0)
    fmSetFileName(dest, "");
  return dest;
}
