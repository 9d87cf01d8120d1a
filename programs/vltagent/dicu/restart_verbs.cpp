/*
 * Reads and writes the two verbs of restartable restores. The unpack and pack functions work on a
 * bare buffer; the Get and Send functions pass them the buffer of the agent session. The Get
 * functions receive nothing themselves, so the verb must already be in that buffer. Numbers sit at
 * fixed offsets, while texts go through the reader or writer by reference.
 */
#include "programs/vltagent/dicu/restart_verbs.h"

#include <cstring>

#include "common/comm/session.h"
#include "common/platform/big_endian.h"
#include "programs/vltagent/dicu/agent_verb.h"

namespace dicu {

namespace {

constexpr uint32_t kListRequestLength = 38;

// Cuts from to room - 1 bytes and always terminates: with room 4, "abcdef" becomes "abc" and a
// NUL. room must be at least 1, since room - 1 would wrap at 0.
void copyField(char* to, size_t room, const std::string& from) {
  size_t n = from.size() < room - 1 ? from.size() : room - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

// The texts go straight into node and owner and their errors surface only in the final rc, so use
// both only after a 0.
int dicuUnpackRestartListRequest(const uint8_t* verb, std::string* node, std::string* owner) {
  AgentVerbReader r(verb, VB_diGetRestartList, kListRequestLength, kListRequestLength);
  if (!r.ok()) return r.rc();
  if (r.u16(12) != 1) return 113;
  r.text(14, node, kRestartNameChars);
  r.text(18, owner, kRestartNameChars);
  return r.rc();
}

int dicuGetRestartListRequest(Sess_o* agentSess, std::string* node, std::string* owner) {
  return dicuUnpackRestartListRequest(agentSess->sessGetBufferP(), node, owner);
}

int dicuPackRestartEntry(uint8_t* verb, const RestartEntry_t& e) {
  if (verb == nullptr) return 102;
  AgentVerbWriter w(verb, kRestartEntryLength, kRestartEntryLength);
  w.text(14, e.node);
  w.text(18, e.owner);
  w.u16(22, 0);
  w.date(24, e.pitDate);
  w.date(31, e.restoreDate);
  w.u8(38, e.objType);
  w.u8(39, e.mountWait);
  w.u8(40, e.inclTopDir);
  w.u8(41, e.confirmReq);
  w.u8(42, e.reqMigr);
  w.u8(43, e.aclReq);
  w.u32(44, e.maxTxnByteLimit);
  w.u32(48, e.minFileSize);
  w.u8(52, e.preservePath);
  w.u8(53, e.replaceFile);
  w.u8(54, e.procSubDirs);
  w.u32(55, e.sessionNum);
  w.text(59, e.source);
  w.text(63, e.destination);
  w.u8(67, 0);
  w.u8(68, 0);
  return w.finish(VB_diRestartEntry);
}

// A null buffer needs no test here, as packing answers it with 102 and nothing is sent.
int dicuSendRestartEntry(Sess_o* agentSess, const RestartEntry_t& entry) {
  uint8_t* verb = agentSess->sessGetBufferP();
  int rc = dicuPackRestartEntry(verb, entry);
  if (rc == 0) rc = agentSess->sessSendVerb(verb);
  return rc;
}

int dicuUnpackRestartEntry(const uint8_t* verb, RestartEntry_t* e, uint16_t* confirms,
                           int* cancel, int* restart) {
  // Cleared before any check, so a rejected verb leaves a zeroed entry, while confirms, cancel and
  // restart keep their old values.
  std::memset(e, 0, sizeof *e);
  AgentVerbReader r(verb, VB_diRestartEntry, kRestartEntryLength, kRestartEntryLength);
  if (!r.ok()) return r.rc();
  if (r.u16(12) != 1) return 113;
  std::string node, owner, source, destination;
  r.text(14, &node, kRestartNameChars);
  r.text(18, &owner, kRestartNameChars);
  r.text(59, &source, kRestartOperandChars);
  r.text(63, &destination, kRestartOperandChars);
  // The four texts wait in local strings until all have been read, so one bad reference keeps
  // every one of them out of the entry.
  if (!r.ok()) return r.rc();
  copyField(e->node, sizeof e->node, node);
  copyField(e->owner, sizeof e->owner, owner);
  copyField(e->source, sizeof e->source, source);
  copyField(e->destination, sizeof e->destination, destination);
  *confirms = r.u16(22);
  e->pitDate = r.date(24);
  e->restoreDate = r.date(31);
  e->objType = r.u8(38);
  e->mountWait = r.u8(39);
  e->inclTopDir = r.u8(40);
  e->confirmReq = r.u8(41);
  e->reqMigr = r.u8(42);
  e->aclReq = r.u8(43);
  e->maxTxnByteLimit = GetFour(verb + 44);
  e->minFileSize = GetFour(verb + 48);
  e->preservePath = r.u8(52);
  e->replaceFile = r.u8(53);
  e->procSubDirs = r.u8(54);
  e->sessionNum = GetFour(verb + 55);
  *cancel = r.u8(67);
  *restart = r.u8(68);
  return 0;
}

int dicuGetRestartEntry(Sess_o* agentSess, RestartEntry_t* entry, uint16_t* confirms,
                        int* cancel, int* restart) {
  return dicuUnpackRestartEntry(agentSess->sessGetBufferP(), entry, confirms, cancel, restart);
}

}  // namespace dicu
