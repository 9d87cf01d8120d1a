/*
 * Runs clcRestoreAsOfDate with a callback that records the to-date visible during the call, then
 * checks that none is left afterwards. The dated and the undated run share one file-level record,
 * so it is reset before each.
 */
#include "programs/vltc/cli/restore_to_date.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/backup/hl_queries.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

// What the restore saw of the to-date while it ran.
struct Seen {
  int calls = 0;
  bool dated = false;
  nfDate date{};
  Sess_o* sess = nullptr;
};
Seen seen;

int recordingRestore(Sess_o* sess) {
  ++seen.calls;
  seen.sess = sess;
  const nfDate* d = hlGettoDate();
  seen.dated = d != nullptr;
  if (d != nullptr) seen.date = *d;
  // An unusual value, so that the checks can tell the callback's own result came back unchanged.
  return 4321;
}

TEST(RestoreToDate, TheToDateHoldsForTheRestoreOnly) {
  InitVltcCB(&vltcCB, 0);
  auto* fakeSession = reinterpret_cast<Sess_o*>(&seen);  // only passed through
  vltcCB.sess = fakeSession;
  const nfDate when = {{0x07, 0xE9}, 6, 30, 18, 45, 0};
  vltcCB.toDate = when;
  vltcCB.toDateGiven = 1;
  seen = Seen{};
  EXPECT_EQ(clcRestoreAsOfDate(&vltcCB, recordingRestore), 4321);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.sess, fakeSession);
  ASSERT_TRUE(seen.dated);
  EXPECT_EQ(std::memcmp(&seen.date, &when, sizeof when), 0);
  EXPECT_EQ(hlGettoDate(), nullptr);

  // Without TODATE the restore runs undated.
  vltcCB.toDateGiven = 0;
  seen = Seen{};
  EXPECT_EQ(clcRestoreAsOfDate(&vltcCB, recordingRestore), 4321);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(seen.dated);
  EXPECT_EQ(hlGettoDate(), nullptr);
  // vltcCB is shared, so the fake pointer must not outlive this test.
  vltcCB.sess = nullptr;
  InitVltcCB(&vltcCB, 0);
}

}  // namespace
