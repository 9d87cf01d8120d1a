// State of the no-query restore that its verb handlers share.
//
// One stream: what the handlers of one verb loop keep between verbs (the
// group-restore switch of the object in hand, the tape prompt, the objects
// restored), reached through the stream in force on the calling thread. Each
// consumer thread runs one stream at a time, so nothing of it is shared.
//
// One request: the group lists, the group file-space name, the pending
// shadow-copy component and the restart time stamp. Consumers that a
// RestoreObjectInfo started may work on the same request at once, so these
// live beside the request under one mutex of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/dates.h"
#include "common/files/attrib.h"

struct RestoreSpec_t;

namespace restore {

// The object in hand when a stream's session was lost: its names kept past
// the stream's own record, so that it can be reported failed once the
// session is known not to come back.
struct NqrCutObject {
  bool kept = false;
  int rc = 0;  // the loss
  std::string fs, hl, ll;
  std::string destFs, destHl, destLl;
  Attrib attrib{};
};

struct NqrStream {
  int groupRestore = 0;     // the object in hand belongs to a known group
  int sysObjMember = 0;     // the object in hand is a system-object member
  int tapePrompt = 0;       // mount questions go to the user
  int keyLengthBad = 0;     // the object's transparent key was too long
  int pairDone = 0;         // the object's subfile pair is already rebuilt
  uint64_t restored = 0;    // objects reported restored on this stream
  std::string fsType;       // of the object in hand (ObjectInsNorm)
  std::string hlFilter;     // of the object in hand, empty when none came
  NqrCutObject cut;         // of the last stream that lost its session
};

// The stream of the calling thread, or null outside a verb loop.
NqrStream* nqrStream();
// Puts a stream in force on the calling thread for its lifetime (the one
// before comes back after it).
class NqrStreamScope {
 public:
  explicit NqrStreamScope(NqrStream* stream);
  ~NqrStreamScope();
  NqrStreamScope(const NqrStreamScope&) = delete;
  NqrStreamScope& operator=(const NqrStreamScope&) = delete;

 private:
  NqrStream* saved;
};

struct NqrGroupEntry {
  std::string name;
  uint64_t id = 0;
  uint64_t leaderId = 0;  // a leader's own id again; 0 for a member
  int leader = 0;
};

struct NqrRequestShare {
  std::mutex lock;
  std::vector<std::vector<NqrGroupEntry>> groups;  // the leader first in each
  std::string groupFsName;
  int pendingComponent = 0;
};

// The request's share, made on first use (null only when memory runs out).
NqrRequestShare* nqrShareOf(RestoreSpec_t* spec);
// Forgets the request's share; a later use makes a fresh one.
void nqrReleaseShare(RestoreSpec_t* spec);
// The request's restart time stamp, read and set under its share's lock.
nfDate nqrGetRestartDate(RestoreSpec_t* spec);
void nqrSetRestartDate(RestoreSpec_t* spec, const nfDate& date);
void nqrResetRestartDate(RestoreSpec_t* spec);

}  // namespace restore
