// vltserver's no-query restore: the stream that answers NoQueryRestore and
// NoQueryRestoreEnh, the restartable restores it keeps (restart_records.h),
// their list (RestoreQry) and their cancel (CancelRestore).
//
// A stream sends every matching object in media order (volume, then its
// place on the volume): its object start, its data, its EndObjData. Between
// objects it ends a transaction (EndTxn 1) after maxTxnByteLimit bytes of
// data or kNqrTxnObjectLimit objects; the client's EndTxnResp 1 moves the
// restart point to the last object sent. With confirmsRequested 1 a Confirm
// follows the object start whenever the client's confirm count runs out.
// Under --volumes an object on a volume the session has not mounted asks
// for its mount first (mountWait 1). Under --nqr-paths the objects are
// shared out by volume over the stream and the further streams that carry
// its RestoreObjectInfo time stamp.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace server {

struct ObjectQueryContext;
struct ObjectRecord;

// How long a split's first stream waits for a further stream to take a
// volume before it goes on alone (a client that starts no further session).
inline constexpr int kNqrSplitJoinWaitMs = 15000;

// The split streams of the server's sessions (--nqr-paths): for each time
// stamp a first stream gave out, the volumes already claimed. The volumes
// are shared among the streams the split announced: its first stream takes
// no second volume before a further stream has taken one or ended, waiting
// for that at most kNqrSplitJoinWaitMs. With no further stream yet it
// offers the paths again first: a client starts further sessions for a
// LAN path only from its second RestoreObjectInfo on.
struct NqrSplits {
  std::mutex lock;
  std::condition_variable changed;  // a further stream took a volume or ended
  struct Split {
    int64_t nodeId = 0;
    std::set<uint32_t> claimed;
    uint32_t furtherJoined = 0;
    uint32_t furtherClaims = 0;
    uint32_t furtherEnded = 0;
  };
  std::map<std::string, Split> byStamp;
  uint32_t stamps = 0;  // the stamps given out, counted under lock
};

// The object start of a stream (BackInsNormEnhanced on a server of logical
// grouping, else BackInsNorm) for o under the names given, its stored key
// sealed for the session when it can travel: 0 or the send's code;
// *keySkipped when it cannot (the object's data is then skipped).
int sendNqrObjectStart(ObjectQueryContext& ctx, const ObjectRecord& o, const char* nodeName,
                       const char* fsName, const char* className, bool enhanced,
                       bool* keySkipped);

// NoQueryRestore or NoQueryRestoreEnh, the verb in ctx.verb. 0 when the
// session goes on; 136 for a request that cannot be read (the session
// ends), or the failing send's or receipt's code.
int doNoQueryRestore(ObjectQueryContext& ctx);
// CancelRestore, inside the client's transaction; ends it with EndTxn.
int doCancelRestore(ObjectQueryContext& ctx);

}  // namespace server
