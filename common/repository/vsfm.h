// VSFM, the repository owner: the staging directory, the three repository
// databases and the policy enforcer, shared by every repository session.
// The virtual server owns it (set through its owner setter) and offers it,
// unowned, in slot 1 of its anchor; the first repository session makes it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

class DccPolicyEnforcer;
class DccVirtualServerSession;
class fmDbFilespaceDatabase;
class fmDbNodeProxyDatabase;
class fmDbObjectDatabase;

class VSFM {
 public:
  // The staging directory below the working directory.
  VSFM();
  // altStagingDir: the alternative staging directory's value (empty: none).
  explicit VSFM(const char* altStagingDir);
  ~VSFM();
  VSFM(const VSFM&) = delete;
  VSFM& operator=(const VSFM&) = delete;

  fmDbNodeProxyDatabase* getNodeProxyDb() { return nodeProxyDb; }
  fmDbFilespaceDatabase* getFilespaceDb() { return filespaceDb; }
  fmDbObjectDatabase* getObjectDb() { return objectDb; }
  DccPolicyEnforcer* getPolicyEnforcer() { return policyEnforcer; }
  // The first nonzero of the node, file-space and object database results
  // and the enforcer's, in this order; 0 when all succeeded.
  int getInitResult() const;
  // 0 with the lock held and the object database open for the node, or a
  // code with the lock free (109 for an empty or missing node).
  int ObjDbLockAndOpen(const char* node);
  int ObjDbUnlock();
  // Closes the object database when it is open, under the lock.
  int ObjDbClose();
  // The node the object database is open for; empty when it is closed.
  std::string openNodeName();
  const std::string& stagingDir() const { return stagingDirName; }
  // Whether the repository password was loaded from the staging directory.
  bool passwordLoaded() const { return passwordSet; }

  // The first repository session's owner: made under the creation lock and
  // handed to the running virtual server when the anchor has none; the
  // owner in the anchor otherwise. Null without a running virtual server.
  static VSFM* fmGetOrCreateOwner();

 private:
  void build(const char* altStagingDir);
  void loadPassword();

  fmDbNodeProxyDatabase* nodeProxyDb = nullptr;
  int nodeProxyDbResult = 0;
  fmDbFilespaceDatabase* filespaceDb = nullptr;
  int filespaceDbResult = 0;
  std::mutex objectDbMutex;
  bool mutexCreated = true;
  fmDbObjectDatabase* objectDb = nullptr;
  char openNode[65] = {};
  int objectDbResult = 0;
  DccPolicyEnforcer* policyEnforcer = nullptr;
  int policyEnforcerResult = 0;
  std::string stagingDirName;
  bool passwordSet = false;
};

// The staging directory's name into out (size bytes): the alternative
// staging directory's value followed by the staging name when one is set,
// else the staging name alone (below the working directory). The
// alternative is the session's options, else the process's; this platform
// takes none from its options, so only a caller's value counts.
void vssGetStagingDir(DccVirtualServerSession* sess, char* out, size_t size,
                      const char* altStagingDir = nullptr);

namespace repository {

// Makes dir (mode 0700) when it is missing and checks it: 0 when it is a
// directory of the effective user, reached through no link, that neither
// group nor others can write; otherwise a code (a line in the error log
// names the directory).
int fmCheckOwnDirectory(const std::string& dir);

}  // namespace repository
