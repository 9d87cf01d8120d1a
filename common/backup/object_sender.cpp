#include "common/backup/object_sender.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

int sdSendObj(Sess_o*, TxnBlock*, int (*)(int, TxnBlock*, void*), void*, dsConfirmSet*, int,
              idObject_t*, dcObject*, fileSpec_t*, int, int, void*) {
  if (TR_TXN) trPrintf(__FILE__, __LINE__, "sdSendObj: no object sender in this build\n");
  return kObjectSenderMissing;
}

int sdSendGroupLeader(Sess_o*, fileSpec_t*, Attrib*, uint64_t) {
  if (TR_TXN) trPrintf(__FILE__, __LINE__, "sdSendGroupLeader: no object sender in this build\n");
  return kObjectSenderMissing;
}
