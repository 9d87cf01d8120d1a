/*
 * Brackets one restore call with a to-date kept outside the session, cleared even when restore
 * fails.
 */
#include "programs/vltc/cli/restore_to_date.h"

#include "common/backup/hl_queries.h"
#include "programs/vltc/cli/vltc_control_block.h"

int clcRestoreAsOfDate(VltcGlobalCB_t* cb, int (*restore)(Sess_o* sess)) {
  if (cb->toDateGiven) hlSettoDate(&cb->toDate);
  const int rc = restore(cb->sess);
  hlResettoDate(nullptr);
  return rc;
}
