// Support for tests and benchmarks of the write side of the client API
// library: a handle over a session the caller opened (to a peer of its own),
// as a sign-on leaves it, with one file space known (id 7) and a class bound
// whose copy group goes to DISK. The handle owns the session and the
// options once made.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/files/corr_table.h"
#include "common/options/client_options.h"
#include "libraries/api/api_internal.h"

namespace api_handle_test {

inline std::string& knownFileSpace() {
  static std::string name = "/fs";
  return name;
}
inline corrSInfo_t* findKnown(corrSTable_t*, uint32_t, const char* name) {
  static corrSInfo_t entry{};
  return knownFileSpace() == name ? &entry : nullptr;
}
inline uint32_t knownId(corrSTable_t*, corrSInfo_t*) { return 7; }
inline int knownCsType(corrSTable_t*, corrSInfo_t*) { return 0; }

// SignOnResp's compression setting and transaction limit.
inline void serverSettings(Sess_o* sess, uint8_t compression, uint16_t limit) {
  sess->sessFillSCBsignon(0, compression, 0, 0, 0, 0, 0, limit);
}

// The new handle's anchor, or null. The server leaves compression to the
// client and takes ten objects a transaction.
inline S_DSANCHOR* handleOver(Sess_o* sess, clientOptions* options, const char* fsName) {
  S_DSANCHOR* a = nullptr;
  if (anCreateAnchor(&a) != 0) return nullptr;
  knownFileSpace() = fsName;
  DSDATA* d = a->dsData;
  d->sess = sess;
  serverSettings(sess, 3, 10);
  d->options = options;
  d->dirDelimiter = '/';
  d->corrTable = new_CorrSTable("ALPHA", nullptr, 0, 0, nullptr, 0);
  d->corrTable->ctFindItem = findKnown;
  d->corrTable->ctGetfsID = knownId;
  d->corrTable->ctGetFsCsType = knownCsType;
  d->bindBlock = static_cast<apiBindBlock*>(calloc(1, sizeof(apiBindBlock)));
  d->bindBlock->mcNumber = 1;
  d->bindBlock->cgNumber = 2;
  d->bindBlock->hasCopyGroup = 1;
  strcpy(d->bindBlock->cgDest, "DISK");
  return a;
}

// The handle takes n library-owned buffers, as a version-4 start with
// useKvdBuffers does.
inline void useBuffers(DSDATA* d, uint8_t n) {
  d->useKvdBuffers = 1;
  d->numKvdBuffers = n;
  int16_t rc = 0;
  d->buffArray = new_sbArray(n, &rc);
  pthread_mutex_init(&d->mutex1, nullptr);
  pthread_mutex_init(&d->mutex2, nullptr);
  d->mutexesMade = 1;
}

}  // namespace api_handle_test
