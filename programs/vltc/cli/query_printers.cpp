// QUERY SCHEDULE over the main session and the developers' line.
#include "programs/vltc/cli/query_printers.h"

#include "common/verbs/txn_verbs.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/scheduler/schedule_display.h"

// QUERY SCHEDULE over the main session: 1 when the query failed (its
// answer drained and its code reported), else 0.
int QuerySched(void) {
  Sess_o* sess = vltcCB.sess;
  int rc = QuerySchedules(sess);
  if (rc == 0) return 0;
  if (sess != nullptr) cuFlushServerStream(sess);
  // -1 follows message 7422, which names the fault already.
  if (rc != -1) ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, __FILE__, __LINE__);
  return 1;
}
void QueryDevelopers(void) { std::fputs("Written by the client team.\n", stdout); }
