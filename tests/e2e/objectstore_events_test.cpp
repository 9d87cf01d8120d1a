// The client's events end to end: cuLogEvent sends an EventLog to a
// vltserver child, which keeps it; `list-events` reads it back with the node,
// the number, the severity and the formatted text. An unreadable EventLog is
// logged, not kept, and the session goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/verbs/event_log.h"
#include "common/verbs/session_verbs.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using objectstore_test::ObjectStoreCase;

class ObjectStoreEvents : public ObjectStoreCase {};

TEST_F(ObjectStoreEvents, AnEventSentIsKeptAndListed) {
  ASSERT_EQ(cuLogEvent(kEventToServer, sess.get(), 14000, "/data"), 0);
  ASSERT_EQ(cuLogEvent(kEventToServer, sess.get(), 14004, "/data", "/u/", "a \"b\""), 0);
  // A verb answered after both shows that the server has read them.
  ASSERT_EQ(cuPing(sess.get()), 0);
  std::string listed;
  ASSERT_EQ(command({"list-events"}, "", &listed), 0) << listed;
  EXPECT_NE(listed.find("1 node=ALPHA"), std::string::npos) << listed;
  EXPECT_NE(listed.find("event=14000 severity="), std::string::npos) << listed;
  EXPECT_NE(listed.find("The file space /data is not a mounted file system."),
            std::string::npos)
      << listed;
  // Quotes and line ends are escaped, so that every event stays one line.
  EXPECT_NE(listed.find("event=14004"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Processing of /data/u/a \\x22b\\x22 failed: the file system is read-only."), std::string::npos)
      << listed;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;
}

TEST_F(ObjectStoreEvents, AnUnreadableEventIsNotKept) {
  // The text reference reaches past the verb.
  objectstore_test::Bytes bad = objectstore_test::Layout(224, 30)
                                    .put(4, objectstore_test::two(14000))
                                    .byte(6, 4)
                                    .byte(9, 21)
                                    .field(10, "")
                                    .put(14, objectstore_test::two(0) + objectstore_test::two(400))
                                    .verb();
  ASSERT_EQ(send(bad), 0);
  ASSERT_EQ(cuPing(sess.get()), 0);
  std::string listed;
  ASSERT_EQ(command({"list-events"}, "", &listed), 0) << listed;
  EXPECT_EQ(listed, "");
  EXPECT_NE(log().find("unreadable EventLog"), std::string::npos);
}

}  // namespace
