// Retention of archive copies by event: `set-copygroup` RETINIT and RETMIN,
// ObjectSignal EVENT, HOLD and RELEASE, and `expire --now`, as one table of
// cases. Each case starts from one copy inserted ten days before now under
// the default archive copy group.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/verbs/archive_verbs.h"
#include "tests/e2e/objectstore_maint2_support.h"

namespace {

using namespace maint2_test;

// Each case is a list of short text steps that step() carries out against a single copy, object 0.
// Signals go through the running server, while copy group changes and expiry run as commands with
// the server stopped.
class RetentionByEvent : public MaintCase {
 protected:
  void seed() {
    // Settings made by set-copygroup stay in the catalogue, so they are put back here or one case
    // would change the next.
    rows->exec(
        "DELETE FROM objects; UPDATE copy_groups SET retain_versions = 365, retain_init = 0, "
        "retain_min = 365 WHERE kind = 2");
    // Ten days back keeps the two starting points apart: an event signalled now lies at about
    // I+10, so E+30 is about I+40 and a count from the wrong one shows.
    insertedAt = static_cast<int64_t>(time(nullptr)) - 10 * kDay;
    add(0, server::kRepositoryArchive, "a0", insertedAt);
  }
  void signal(uint8_t type) {
    ListPtr ids = idList({kBase});
    EXPECT_EQ(inTxn([&] { EXPECT_EQ(cuSignalObj(sess.get(), type, ids.get()), 0); }), "1/0");
  }
  // Returns 0 for no event, and also when the row is gone. The text read ends in a line break, at
  // which stoll stops.
  int64_t eventAt() {
    std::string at = rows->select("SELECT event_at FROM objects WHERE obj_id = " +
                                  std::to_string(kBase));
    return at.empty() ? 0 : std::stoll(at);
  }
  // One step: "set K=V ...", "event", "hold", "release", or "I+N kept" /
  // "E+N gone" (expire N whole days after the insert or the event, then
  // the copy is still there or not).
  void step(const std::string& s) {
    if (s.rfind("set ", 0) == 0) {
      std::vector<std::string> settings;
      // Splits at spaces after the four characters of "set ". In "set RETVER=30 RETMIN=0" the
      // first setting is 4 to 12, the next starts at 14, and the end of the string closes the last
      // one.
      for (size_t at = 4; at < s.size();) {
        size_t end = s.find(' ', at);
        if (end == std::string::npos) end = s.size();
        settings.push_back(s.substr(at, end - at));
        at = end + 1;
      }
      setCopyGroup(settings);
    } else if (s == "event") {
      signal(server::kSignalEvent);
      // A fatal failure leaves only step(), so the caller has to check for it.
      ASSERT_NE(eventAt(), 0);
    } else if (s == "hold") {
      signal(server::kSignalHold);
    } else if (s == "release") {
      signal(server::kSignalRelease);
    } else if (s.size() > 2 && (s[0] == 'I' || s[0] == 'E') && s[1] == '+') {
      size_t space = s.find(' ');
      // The event time is read from the catalogue at each step, so E+N follows what the server
      // stored.
      int64_t base = s[0] == 'I' ? insertedAt : eventAt();
      ASSERT_NE(base, 0) << "no event to count from";
      // For "I+29 kept" the space is at 4, so two characters from 2 give 29 days, or 2505600
      // seconds after the insert.
      expireAt(base + std::stoll(s.substr(2, space - 2)) * kDay);
      // Only one object is seeded, so any id left means the copy was kept.
      bool kept = !rows->ids().empty();
      EXPECT_EQ(kept ? "kept" : "gone", s.substr(space + 1)) << s;
      EXPECT_EQ(hasDataFile(0), kept) << s;
    } else {
      FAIL() << "no such step " << s;
    }
  }
  int64_t insertedAt = 0;
};

TEST_F(RetentionByEvent, ExpiryCountsFromTheEventAndKeepsRetmin) {
  // Expiry really deletes the copy, so within a case the times must rise and "gone" comes last.
  // With RETVER=5 and RETMIN=60, E+5 is about I+15: RETVER has run out, but RETMIN keeps the copy
  // until I+60.
  struct Case {
    const char* what;
    std::vector<std::string> steps;
  } cases[] = {
      {"CREATION counts RETVER from the insert", {"set RETVER=30", "I+29 kept", "I+30 gone"}},
      {"an event under CREATION moves nothing",
       {"set RETVER=30", "event", "I+29 kept", "I+30 gone"}},
      {"under EVENT a copy without an event never expires",
       {"set RETINIT=EVENT RETVER=30 RETMIN=0", "I+20000 kept"}},
      {"under EVENT RETVER counts from the event",
       {"set RETINIT=event RETVER=30 RETMIN=0", "event", "E+29 kept", "E+30 gone"}},
      {"RETMIN keeps the copy past an early event's RETVER",
       {"set RETINIT=EVENT RETVER=5 RETMIN=60", "event", "E+5 kept", "I+59 kept", "I+60 gone"}},
      {"an event before EVENT is set counts once it is",
       {"event", "set RETINIT=EVENT RETVER=30 RETMIN=0", "E+29 kept", "E+30 gone"}},
      {"back to CREATION counts from the insert again",
       {"set RETINIT=EVENT RETVER=30 RETMIN=0", "event", "set RETINIT=CREATION", "I+29 kept",
        "I+30 gone"}},
      {"RETVER NOLIMIT under EVENT", {"set RETINIT=EVENT RETVER=NOLIMIT", "event", "E+20000 kept"}},
      {"RETMIN NOLIMIT under EVENT", {"set RETINIT=EVENT RETVER=1 RETMIN=NOLIMIT", "event",
                                      "E+20000 kept"}},
      {"a held copy outlives its date until its release",
       {"set RETINIT=EVENT RETVER=30 RETMIN=0", "event", "hold", "E+40 kept", "release",
        "E+40 gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed();
    for (const std::string& s : c.steps) {
      step(s);
      // Stops the whole table, as later steps would build on a state that was not reached.
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(RetentionByEvent, SetCopygroupRefusesAWrongRetinitOrRetmin) {
  seed();
  for (const char* wrong : {"RETINIT=LATER", "RETINIT=", "RETINIT", "RETMIN=abc", "RETMIN=10001"})
    setCopyGroup({wrong}, server::kExitUsage);
  // Still the values from seed(), so a refused command wrote nothing. In retain_init 0 stands for
  // CREATION and 1 for EVENT.
  EXPECT_EQ(rows->select("SELECT retain_init, retain_min FROM copy_groups WHERE kind = 2"),
            "0 365\n");
  setCopyGroup({"RETINIT=EVENT", "RETMIN=7"});
  EXPECT_EQ(rows->select("SELECT retain_init, retain_min FROM copy_groups WHERE kind = 2"),
            "1 7\n");
}

}  // namespace
