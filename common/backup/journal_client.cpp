#include "common/backup/journal_client.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

backup::jnlClientSeams seams{};

}  // namespace

namespace backup {

void jnlSetClientSeams(const jnlClientSeams* given) {
  seams = given != nullptr ? *given : jnlClientSeams{};
}

}  // namespace backup

Comm_p* jnlSignon(Comm_p* reuse) {
  if (seams.signon != nullptr) return seams.signon(reuse);
  if (TR_JOURNAL)
    trPrintf(__FILE__, __LINE__, "jnlSignon(): Journal backup is not supported for this platform\n");
  return nullptr;
}

int jnlClose(Comm_p* connection) {
  if (seams.close != nullptr) return seams.close(connection);
  return 0;
}

int jnlContact(Comm_p* outbound, Comm_p* inbound, const char* serverName, const char* nodeName,
               fileSpec_t* spec, int wholeFs, int& state) {
  if (seams.contact != nullptr)
    return seams.contact(outbound, inbound, serverName, nodeName, spec, wholeFs, state);
  return -1;
}
