// The agent's application state: the server session of the connection that
// last asked for the preferences and the node and owner whose data the GUI
// last worked on, in one process-wide object that DcgGlobalSoup holds. The
// option lists for the GUI take the session of the connection they serve as
// an argument; this record only names the one last set. A connection that
// ends clears the session it named (cgForgetSession), so no later caller
// reaches a deleted session; one mutex guards every field.
#pragma once

#include <mutex>
#include <string>

class Sess_o;

// What the GUI asks to delete.
enum deleteState_t : int {
  kDeleteArchive = 1,
  kDeleteBackup = 2,
  kDeleteEither = 3,
};

class DcgAppState {
 public:
  DcgAppState() = default;
  virtual ~DcgAppState() = default;
  DcgAppState(const DcgAppState&) = delete;
  DcgAppState& operator=(const DcgAppState&) = delete;

  void cgSetCurrentSession(Sess_o* session);
  Sess_o* cgGetCurrentSession();
  // Clears the current session when it is the one given.
  void cgForgetSession(Sess_o* session);
  // Each text replaced by a copy of the one given, or by none for null.
  void cgSetFromNodeOwner(const char* fromNode, const char* owner);
  // Copies each stored text (empty when none) into the caller's buffer of
  // the size given.
  void cgGetFromNodeOwner(char* fromNode, size_t fromNodeSize, char* owner, size_t ownerSize);
  // 1 when the current session is signed on for the stored node and owner
  // and the server allows the deletion asked for, else 0.
  int cgGetDeleteState(int state);
  // 1 when there is a current session, not uninitialised, whose server
  // restarts restores (function-map bit 6), else 0.
  int cgGetRestartableState();

 private:
  std::mutex lock;  // guards every field
  Sess_o* currentSession = nullptr;
  bool hasFromNode = false, hasOwner = false;
  std::string fromNode, owner;
};

// The process-wide holder: five pointer-sized fields, only the second used.
// Deletes the state it holds at program exit.
struct DcgGlobalSoup {
  ~DcgGlobalSoup();
  void* reserved0 = nullptr;
  DcgAppState* appState = nullptr;
  void* reserved2 = nullptr;
  void* reserved3 = nullptr;
  void* reserved4 = nullptr;
};
DcgGlobalSoup& dcgGlobalSoup();
// The soup's application state, made on first use under the soup's lock.
DcgAppState* dcgAppState();
// Clears the session from the soup's state, when there is one.
void dcgForgetSession(Sess_o* session);
