// The application state the preferences and delete handlers share: the
// delete permission of the current session, the restartable flag, and a
// session forgotten when its connection ends.
#include "libraries/guiopts/app_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/comm/session.h"
#include "common/comm/session_test_support.h"

namespace {

// Checks the shared application state against sessions opened over a test wire. signedOn builds a
// session with the node, owner and delete flags a test wants, and the tests hand its raw pointer
// to a DcgAppState and ask it for permissions. The state is given a plain pointer while SessionPtr
// keeps the ownership, so the session has to stay alive as long as the state is queried. The last
// test works on the process-wide instance instead of a local one.
struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

// A signed-on session of node NODE1, owner ann, with the delete flags given.
SessionPtr signedOn(uint8_t archDel, uint8_t backDel) {
  SessionPtr sess(new_SessionObject(nullptr, 0));
  // The checks run left to right, so sessOpen is tried only on a session whose wire was set up. On
  // failure the smart pointer releases the half-built session and the caller's ASSERT_NE stops the
  // test.
  if (sess == nullptr || session_test::initOverFakeWire(sess.get()) != 0 || sess->sessOpen() != 0)
    return nullptr;
  sess->sessSetString(5, "NODE1");
  sess->sessSetString(8, "ann");
  sess->sessSetUint8(13, archDel);
  sess->sessSetUint8(14, backDel);
  return sess;
}

TEST(GuiAppState, DeleteNeedsTheSignedOnSessionOfTheStoredNodeAndOwner) {
  const struct {
    const char* name;
    uint8_t archDel, backDel;
    const char* node;
    const char* owner;
    int state, allowed;
  } cases[] = {
      {"archive allowed", 1, 0, "NODE1", "ann", kDeleteArchive, 1},
      {"archive refused", 0, 1, "NODE1", "ann", kDeleteArchive, 0},
      {"backup allowed", 0, 1, "NODE1", "ann", kDeleteBackup, 1},
      {"backup refused", 1, 0, "NODE1", "ann", kDeleteBackup, 0},
      {"either, one allowed", 0, 1, "NODE1", "ann", kDeleteEither, 1},
      {"either, none", 0, 0, "NODE1", "ann", kDeleteEither, 0},
      {"another node", 1, 1, "NODE2", "ann", kDeleteArchive, 0},
      {"another owner", 1, 1, "NODE1", "bob", kDeleteBackup, 0},
      {"no node stored", 1, 1, nullptr, "ann", kDeleteArchive, 0},
      {"unknown kind", 1, 1, "NODE1", "ann", 4, 0},
  };
  for (const auto& c : cases) {
    SessionPtr sess = signedOn(c.archDel, c.backDel);
    ASSERT_NE(sess, nullptr);
    DcgAppState state;
    state.cgSetCurrentSession(sess.get());
    state.cgSetFromNodeOwner(c.node, c.owner);
    EXPECT_EQ(state.cgGetDeleteState(c.state), c.allowed) << c.name;
  }
}

TEST(GuiAppState, NoDeleteWithoutASignedOnSession) {
  DcgAppState state;
  state.cgSetFromNodeOwner("NODE1", "ann");
  EXPECT_EQ(state.cgGetDeleteState(kDeleteArchive), 0);
  // Node, owner and archive flag match here; what is missing is sessOpen, so the refusal comes
  // from the sign-on state alone.
  SessionPtr fresh(new_SessionObject(nullptr, 0));
  ASSERT_NE(fresh, nullptr);
  fresh->sessSetString(5, "NODE1");
  fresh->sessSetString(8, "ann");
  fresh->sessSetUint8(13, 1);
  state.cgSetCurrentSession(fresh.get());
  EXPECT_EQ(state.cgGetDeleteState(kDeleteArchive), 0);
  EXPECT_EQ(state.cgGetRestartableState(), 0);
}

TEST(GuiAppState, NodeAndOwnerAreCopiedInAndOut) {
  DcgAppState state;
  // The non-empty start values prove that an unset state writes empty strings.
  char node[8] = "x", owner[4] = "y";
  state.cgGetFromNodeOwner(node, sizeof node, owner, sizeof owner);
  EXPECT_STREQ(node, "");
  EXPECT_STREQ(owner, "");
  std::string given = "NODE1";
  state.cgSetFromNodeOwner(given.c_str(), "longowner");
  // Changing the source string afterwards shows that the state kept its own copy.
  given = "CHANGED";
  state.cgGetFromNodeOwner(node, sizeof node, owner, sizeof owner);
  EXPECT_STREQ(node, "NODE1");
  EXPECT_STREQ(owner, "lon");  // cut to the caller's buffer
  state.cgSetFromNodeOwner(nullptr, nullptr);
  state.cgGetFromNodeOwner(node, sizeof node, owner, sizeof owner);
  EXPECT_STREQ(node, "");
}

TEST(GuiAppState, RestartableFollowsTheServersMap) {
  SessionPtr sess = signedOn(0, 0);
  ASSERT_NE(sess, nullptr);
  DcgAppState state;
  state.cgSetCurrentSession(sess.get());
  EXPECT_EQ(state.cgGetRestartableState(), 0);
  // Bits count from the high end of the byte: 0x80 >> 6 is 0x02.
  unsigned char map[16] = {0x02};  // bit 6
  sess->sessCopyFuncMap(map);
  EXPECT_EQ(state.cgGetRestartableState(), 1);
}

TEST(GuiAppState, AnEndedConnectionsSessionIsForgotten) {
  DcgAppState* shared = dcgAppState();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(dcgAppState(), shared);
  // Plain addresses serve as sessions here, so the forget path must compare pointers without
  // reading through them.
  int mine = 0, other = 0;
  shared->cgSetCurrentSession(reinterpret_cast<Sess_o*>(&mine));
  dcgForgetSession(reinterpret_cast<Sess_o*>(&other));
  EXPECT_EQ(shared->cgGetCurrentSession(), reinterpret_cast<Sess_o*>(&mine));
  dcgForgetSession(reinterpret_cast<Sess_o*>(&mine));
  EXPECT_EQ(shared->cgGetCurrentSession(), nullptr);
}

}  // namespace
