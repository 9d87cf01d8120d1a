// The repository session manager: one per repository session ("VS_FMMode"),
// made by the session thread; it finds the repository owner in slot 1 of
// the virtual server's anchor.
// Incomplete: the verb loop, sign-on and the repository verbs come with the
// repository server; without a repository owner (nothing makes one yet) a
// session is refused with 131 before any verb is read.
#pragma once

class DccVirtualServerCU;
class DccVirtualServerSession;
class VSFM;

class DccFMVirtualServerSessionManager {
 public:
  // Takes the owner from the virtual server's anchor when there is one.
  DccFMVirtualServerSessionManager();
  ~DccFMVirtualServerSessionManager();
  DccFMVirtualServerSessionManager(const DccFMVirtualServerSessionManager&) = delete;
  DccFMVirtualServerSessionManager& operator=(const DccFMVirtualServerSessionManager&) = delete;

  // 102 without the session's buffer object or the codec; 131 without the
  // repository owner.
  int smExecuteSession(DccVirtualServerSession* sess);

 private:
  VSFM* vsfm;
  DccVirtualServerCU* cu;
};
