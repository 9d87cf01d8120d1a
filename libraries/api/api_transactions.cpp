// Transactions of a handle. Still missing: kvdBeginTxn, kvdEndTxnEx and the
// ending of an open transaction, which come with the transaction calls.
#include "libraries/api/api_internal.h"

int16_t apiEndTxn(DSDATA* data) {
  if (data == nullptr || data->txnBlock == nullptr) return 0;
  return api::kRcNotBuilt;
}
