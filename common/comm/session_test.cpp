// The session's open state as its stand-in keeps it: what OpenSess and
// sessClose answer before, after and without a way to open.
#include "common/comm/session.h"

#include <gtest/gtest.h>

namespace {

int openFails(Sess_o*) { return 53; }
int openSignsOn(Sess_o*) { return 0; }

TEST(SessionOpenState, ACloseSucceedsOnlyAfterAGoodOpen) {
  using Hook = int (*)(Sess_o*);
  const struct {
    const char* what;
    Hook hook;
    int open;        // OpenSess
    int firstClose;  // sessClose after it
  } cases[] = {
      {"no way to open", nullptr, 136, 136},
      {"an open that fails", openFails, 53, 53},
      {"an open that signs on", openSignsOn, 0, 0},
  };
  for (const auto& c : cases) {
    Sess_o sess;
    sess.openHook = c.hook;
    EXPECT_EQ(OpenSess(&sess), c.open) << c.what;
    EXPECT_EQ(sess.sessClose(), c.firstClose) << c.what;
    EXPECT_EQ(sess.sessClose(), c.firstClose) << c.what << ", closed again";
  }
}

TEST(SessionOpenState, ACloseAnswersTheLastOpen) {
  Sess_o sess;
  EXPECT_EQ(sess.sessClose(), 136);  // constructed, never opened
  sess.openHook = openSignsOn;
  ASSERT_EQ(OpenSess(&sess), 0);
  sess.openHook = openFails;
  EXPECT_EQ(OpenSess(&sess), 53);   // the reconnect failed: the session is not open
  EXPECT_EQ(sess.sessClose(), 53);
  sess.openHook = openSignsOn;
  ASSERT_EQ(OpenSess(&sess), 0);
  EXPECT_EQ(sess.sessClose(), 0);
  EXPECT_EQ(OpenSess(nullptr), 109);
}

TEST(SessionOpenState, TheVerifierUpdateWithoutItsVerbFailsLikeTheOpen) {
  Sess_o sess;
  unsigned char verifier[4] = {1, 2, 3, 4};
  EXPECT_EQ(cuSendVerUpdVerb(&sess, verifier, 4, verifier, 4), 136);
  EXPECT_EQ(cuSendVerUpdVerb(nullptr, verifier, 4, verifier, 4), 136);
}

}  // namespace
