// The least vltserverServe: the verb service (listener, sessions, verb
// dispatch) replaces this file with its own.
#include <cstdio>

#include "standins/server/server_log.h"
#include "standins/server/server_settings.h"

namespace server {

int vltserverServe(const ServeSettings&, Catalogue&, ServerLog& log) {
  fputs("VLS0030E serve is not part of this build of vltserver yet.\n", stderr);
  log.write("serve: not part of this build");
  return kExitNotBuilt;
}

}  // namespace server
