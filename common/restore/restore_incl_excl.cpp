// The include/exclude status of a restored object: only EXCLUDE.RESTORE
// statements exclude an object from a restore.
#include <string>

#include "common/comm/session.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/restore/restore_list.h"

namespace {

constexpr uint32_t kIEStatusIncluded = 3;
constexpr uint32_t kIEStatusExcluded = 0;
// The class byte of the attributes that selects the second statement list.
constexpr uint8_t kIEClassSecondList = 7;

int missingArgument() {
  nlprintf(9999, __FILE__, __LINE__, "incorrect parameters.");
  return -1;
}

}  // namespace

int SetRestInclExclStat(Sess_o* sess, fileSpec_t* spec, const char* hl, const char* ll,
                        Attrib* attrib) {
  if (sess == nullptr) return missingArgument();
  clientOptions* options = sess->sessOptions;
  inclExclObj* ie = options != nullptr ? options->inclExcl : nullptr;
  if (ie == nullptr || ie->restoreExclude == 0) {
    if (attrib != nullptr) attrib->inclExcl = kIEStatusIncluded;
    return 0;
  }
  if (spec == nullptr || hl == nullptr || ll == nullptr || attrib == nullptr)
    return missingArgument();
  const mxInclExcl* list = attrib->fs == kIEClassSecondList ? ie->dfsFileInExList
                                                             : ie->fileInExList;
  // The object's own path always: the name of the request's path
  // would stand for every object found in its subdirectories.
  std::string name = spec->fs != nullptr ? spec->fs : "";
  name.append(hl).append(ll);
  int caseSensitive = fioFsIsCaseSensitive(attrib->fs, nullptr);
  uint16_t mode = ie->checkIncludeExclude(list, name.c_str(), kIEFuncRestore, caseSensitive);
  attrib->inclExcl = mode == kIEModeExclude ? kIEStatusExcluded : kIEStatusIncluded;
  return 0;
}
