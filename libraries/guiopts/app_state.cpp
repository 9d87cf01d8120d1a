/*
 * Keeps one process-wide record of a current session plus a node and owner, and answers from it
 * whether deletion or a restartable restore is open to the GUI. Callers reach the record through
 * dcgAppState, which builds it on demand; setters fill it and the state queries test it against
 * the live session. Two locks nest in one order: soupLock first, then the record's own.
 */
#include "libraries/guiopts/app_state.h"

#include <cstring>
#include <new>

#include "common/comm/session.h"

namespace {

std::mutex soupLock;

void copyOut(const std::string& text, bool present, char* out, size_t size) {
  // A size of 0 must leave here, since size - 1 below would wrap to a huge count.
  if (out == nullptr || size == 0) return;
  const std::string& from = present ? text : std::string();
  // Cuts long text to leave room for the NUL: "alpha" into 4 bytes gives "alp".
  size_t n = from.size() < size - 1 ? from.size() : size - 1;
  memcpy(out, from.data(), n);
  out[n] = '\0';
}

}  // namespace

void DcgAppState::cgSetCurrentSession(Sess_o* session) {
  std::lock_guard<std::mutex> hold(lock);
  currentSession = session;
}

Sess_o* DcgAppState::cgGetCurrentSession() {
  std::lock_guard<std::mutex> hold(lock);
  return currentSession;
}

void DcgAppState::cgForgetSession(Sess_o* session) {
  std::lock_guard<std::mutex> hold(lock);
  // A connection ending late must not clear a session that another has set since.
  if (currentSession == session) currentSession = nullptr;
}

void DcgAppState::cgSetFromNodeOwner(const char* node, const char* ownerName) {
  std::lock_guard<std::mutex> hold(lock);
  hasFromNode = node != nullptr;
  fromNode = node != nullptr ? node : "";
  hasOwner = ownerName != nullptr;
  owner = ownerName != nullptr ? ownerName : "";
}

void DcgAppState::cgGetFromNodeOwner(char* node, size_t nodeSize, char* ownerName,
                                     size_t ownerSize) {
  std::lock_guard<std::mutex> hold(lock);
  copyOut(fromNode, hasFromNode, node, nodeSize);
  copyOut(owner, hasOwner, ownerName, ownerSize);
}

int DcgAppState::cgGetDeleteState(int state) {
  std::lock_guard<std::mutex> hold(lock);
  // Read directly, as cgGetCurrentSession would lock the same non-recursive mutex again. Holding
  // it throughout makes cgForgetSession wait until the session calls are done.
  Sess_o* s = currentSession;
  if (s == nullptr || s->sessGetState() != sSignedOn) return 0;
  // The flags keep a name never given, stored as "", from matching an empty session string.
  if (!hasFromNode || !hasOwner || fromNode != s->sessGetString(5) || owner != s->sessGetString(8))
    return 0;
  switch (state) {
    case kDeleteArchive:
      return s->sessGetUint8(13) == 1 ? 1 : 0;
    case kDeleteBackup:
      return s->sessGetUint8(14) == 1 ? 1 : 0;
    case kDeleteEither:
      return s->sessGetUint8(13) == 1 || s->sessGetUint8(14) == 1 ? 1 : 0;
    default:
      return 0;
  }
}

int DcgAppState::cgGetRestartableState() {
  std::lock_guard<std::mutex> hold(lock);
  Sess_o* s = currentSession;
  if (s == nullptr || s->sessGetState() == sUninit) return 0;
  return s->sessTestFuncMap(6) ? 1 : 0;
}

DcgGlobalSoup::~DcgGlobalSoup() {
  delete appState;
  appState = nullptr;
}

DcgGlobalSoup& dcgGlobalSoup() {
  static DcgGlobalSoup soup;
  return soup;
}

DcgAppState* dcgAppState() {
  std::lock_guard<std::mutex> hold(soupLock);
  DcgGlobalSoup& soup = dcgGlobalSoup();
  // When memory runs out the pointer stays null, so the caller gets null and the next call tries
  // again.
  if (soup.appState == nullptr) soup.appState = new (std::nothrow) DcgAppState();
  return soup.appState;
}

void dcgForgetSession(Sess_o* session) {
  std::lock_guard<std::mutex> hold(soupLock);
  DcgGlobalSoup& soup = dcgGlobalSoup();
  if (soup.appState != nullptr) soup.appState->cgForgetSession(session);
}
