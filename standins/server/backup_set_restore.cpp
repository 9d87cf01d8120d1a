/*
 * Answers a client's two requests about a stored backup set: the list of its file spaces, and the
 * restore of its objects. Both decode the verb, hand it back, and resolve node and set name
 * through findSet. Restore requests pile up in the caller's pending list until one is flagged as
 * the last; a SetStream then works through them in order, querying the store once per matching
 * file space and sending each object as start, data and end. Between batches it stops and waits
 * for the client's answer, which may cancel the rest. A nonzero return ends the session, while a
 * reason code only ends the answer.
 */
#include "standins/server/backup_set_restore.h"

#include <memory>
#include <string>

#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/vserver/vs_codec_nqr.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"
#include "standins/server/access_rules.h"
#include "standins/server/backup_sets.h"
#include "standins/server/catalogue.h"
#include "standins/server/nqr_stream.h"
#include "standins/server/object_queries.h"
#include "standins/server/object_store.h"
#include "standins/server/serve_constants.h"
#include "standins/server/server_constants.h"
#include "standins/server/server_log.h"
#include "standins/server/subfile_bases.h"

namespace server {

namespace {

constexpr uint32_t kVbEndTxnResp = 0x54;
// The one answer that lets the stream go on; endTransaction takes every other value as the client
// draining the restore.
constexpr uint8_t kTxnCommit = 1;
constexpr int kBitLogicalGrouping = 15;
constexpr char kManyWild = 0x18;
constexpr char kOneWild = 0x19;
// The requests a session may hold before the last of a stream: a client that
// never sends its last one cannot grow the server without bound.
constexpr size_t kSetRequestsMax = 256;

// Bits count from the high end of byte 0: bit 15 is byte 1, mask 0x80 >> 7 = 0x01. A null map has
// no bit set, and the map must reach at least byte bit / 8.
bool hasBit(const uint8_t* map, int bit) {
  return map != nullptr && (map[bit / 8] & (0x80 >> (bit % 8))) != 0;
}

// A decoded name of a request as the store matches it; "*" alone is no
// filter.
std::string storePattern(const char* text) {
  std::string out(text != nullptr ? text : "");
  for (char& c : out) {
    if (c == '*') c = kManyWild;
    if (c == '?') c = kOneWild;
  }
  // The loop has already replaced the star, so the test looks for the marker. "/a*" stays a
  // pattern of "/a" and 0x18, while "*" becomes empty; a null text was empty from the start.
  if (out.size() == 1 && out[0] == kManyWild) out.clear();
  return out;
}

// Takes the pattern as the client wrote it, with * and ?, not the output of storePattern, whose
// markers are meant for store queries.
bool nameMatches(const std::string& pattern, const std::string& name) {
  return pattern.empty() || pattern == "*" || accessPatternMatches(pattern, name);
}

// The node a request names and its set of that name: 0, or the reason the
// answer ends with.
uint8_t findSet(ObjectQueryContext& ctx, const char* node, const char* setName, int64_t* nodeId,
                BackupSetRecord* set) {
  DString named(node != nullptr ? node : "");
  if (!namedNode(ctx, named, nodeId)) return kAbortNoObjectSet;
  // Any result but kCatOk, a database failure included, gives the client the same reason as a set
  // that does not exist.
  return BackupSets(ctx.catalogue).find(*nodeId, setName != nullptr ? setName : "", set) == kCatOk
             ? 0
             : kAbortNoObjectSet;
}

// One object serves one run: the counters and cancelled are never reset at its start. txnObjects
// and txnDue carry over from one request to the next, so a batch may span several requests, while
// nodeName and fileSpaces are replaced for each.
class SetStream {
 public:
  explicit SetStream(ObjectQueryContext& ctx) : ctx(ctx), sets(ctx.catalogue) {}
  // Streams the versions every request asks for; the reason the stream
  // ends with in *reason. 0, or the code that ends the session.
  int run(const std::vector<SetRestoreRequest>& requests, uint8_t* reason);

 private:
  int streamOne(const SetRestoreRequest& r, const BackupSetRecord& set, bool* matched);
  int sendObject(const BackupSetRecord& set, const ObjectRecord& o);
  int endTransaction(bool* cancelled);

  ObjectQueryContext& ctx;
  BackupSets sets;
  std::string nodeName;
  std::vector<FileSpaceRecord> fileSpaces;
  bool enhanced = false;
  bool cancelled = false;
  bool txnDue = false;
  uint32_t txnObjects = 0;
  uint32_t objectsSent = 0;
};

int SetStream::run(const std::vector<SetRestoreRequest>& requests, uint8_t* reason) {
  enhanced = hasBit(ctx.serverMap, kBitLogicalGrouping);
  bool matched = false;
  *reason = 0;
  for (const SetRestoreRequest& r : requests) {
    int64_t nodeId = 0;
    BackupSetRecord set;
    // An unknown set ends the whole stream, even when earlier requests have already sent objects;
    // the requests after it are not served. The return is 0 because the session itself goes on.
    if (uint8_t why = findSet(ctx, r.node, r.objectSetName, &nodeId, &set); why != 0) {
      ctx.log.write("session %u: ObjectNoQueryRestore names no backup set %s of its node",
                    ctx.sessionNumber, r.objectSetName);
      *reason = why;
      return 0;
    }
    NodeRecord node;
    nodeName = ctx.catalogue.findNodeById(nodeId, &node) == kCatOk ? node.name : "";
    // BackupSets::fileSpaces appends, so without this the file spaces of the previous request's
    // set would be searched too.
    fileSpaces.clear();
    if (sets.fileSpaces(set.setId, &fileSpaces) != kCatOk) {
      *reason = kAbortRefused;
      return 0;
    }
    if (int rc = streamOne(r, set, &matched); rc != 0) return rc;
    // streamOne returns 0 both when it finishes and when the client cancels; this flag tells the
    // two apart.
    if (cancelled) {
      ctx.log.write("session %u: the client drained the backup-set restore", ctx.sessionNumber);
      *reason = kNqrEndCancelled;
      return 0;
    }
  }
  ctx.log.write("session %u: the backup-set restore stream ends after %u objects",
                ctx.sessionNumber, objectsSent);
  // matched is shared by all the requests, so one hit among them is enough to end with reason 0.
  if (!matched) *reason = kNqrEndNoMatch;
  return 0;
}

int SetStream::streamOne(const SetRestoreRequest& r, const BackupSetRecord& set, bool* matched) {
  const std::string fsPattern = storePattern(r.fsName);
  for (const FileSpaceRecord& fs : fileSpaces) {
    // fsPattern only tells whether there is a filter; the match itself uses the raw name. The
    // order matters: a null name gives an empty fsPattern and never reaches nameMatches, which
    // could not build a string from it.
    if (!fsPattern.empty() && !nameMatches(r.fsName, fs.name)) continue;
    ObjectQuery query;
    query.nodeId = set.nodeId;
    query.repository = kRepositoryBackup;
    query.backupSetId = set.setId;
    query.fsId = fs.fsId;
    query.objType = r.objType;
    query.hl = storePattern(r.hl);
    query.ll = storePattern(r.ll);
    query.owner = storePattern(r.owner);
    query.mediaOrder = true;
    int rc = kCatOk;
    std::unique_ptr<ObjectCursor> cursor = ctx.store.query(query, &rc);
    if (cursor == nullptr) return vserver::kVsRcSessionError;
    ObjectRecord object;
    while (cursor->next(&object)) {
      *matched = true;
      // The batch is closed only once another object is known to follow. A stream of exactly
      // kNqrTxnObjectLimit objects therefore goes straight to its final answer, with no EndTxn
      // exchange before it.
      if (txnDue) {
        txnDue = false;
        if (rc = endTransaction(&cancelled); rc != 0 || cancelled) return rc;
      }
      if (isStoredDelta(object)) {
        // A delta travels after its base, which the stream names type 10.
        ObjectQuery baseQuery = query;
        // The base is looked up by its id alone within the same set and file space; the request's
        // type and name filters could exclude it although the delta matched.
        baseQuery.objType = kQueryAnyType;
        baseQuery.hl.clear();
        baseQuery.ll.clear();
        baseQuery.owner.clear();
        baseQuery.objId = object.groupObjId;
        std::unique_ptr<ObjectCursor> bases = ctx.store.query(baseQuery, &rc);
        ObjectRecord base;
        if (bases != nullptr && bases->next(&base)) {
          base.objType = kObjectTypeBase;
          base.groupType = kGroupTypeDelta;
          // The delta's groupObjId is this same id, so both objects reach the client with one
          // group id.
          base.groupObjId = base.objId;
          if (rc = sendObject(set, base); rc != 0) return rc;
        }
      }
      if (rc = sendObject(set, object); rc != 0) return rc;
      // Tested with >= because a delta with its base adds two: from one below the limit the count
      // lands one above it. Testing only after the pair also keeps an EndTxn from coming between
      // base and delta.
      txnDue = txnObjects >= kNqrTxnObjectLimit;
    }
    // next returns false at the end and on a failure alike; only rc tells them apart.
    if (cursor->rc() != kCatOk) return vserver::kVsRcSessionError;
  }
  return 0;
}

// Sends one object whole. Data that cannot be read does not stop the stream: it becomes the reason
// in this object's EndObjData, and the next object follows. Only failing sends or a missing buffer
// return nonzero.
int SetStream::sendObject(const BackupSetRecord& set, const ObjectRecord& o) {
  std::string fsName;
  for (const FileSpaceRecord& fs : fileSpaces)
    if (fs.fsId == o.fsId) fsName = fs.name;
  bool keySkipped = false;
  int rc = sendNqrObjectStart(ctx, o, nodeName.c_str(), fsName.c_str(), "", enhanced, &keySkipped);
  if (rc != 0) return rc;
  uint8_t reason = 0;
  if (keySkipped) {
    reason = kNqrObjectDataSkipped;
  } else if (!o.hasData) {
    reason = kNqrObjectNoData;
  } else {
    int openRc = kCatOk;
    auto reader = ObjectStore::openDataFile(sets.dataPath(set.setId, o.objId), o.objId, &openRc);
    bool unreadable = false;
    if (rc = sendObjectDataFrom(ctx, o, std::move(reader), openRc, &unreadable); rc != 0)
      return rc;
    if (unreadable) reason = kEndDataUnavailable;
  }
  if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
  rc = ctx.cu.vscuSendEndObjData(&ctx.sess, o.objId, reason);
  ctx.answered();
  if (rc != 0) return rc;
  ++txnObjects;
  ++objectsSent;
  return 0;
}

// Closes a batch and blocks until the client answers. Any verb other than the expected one ends
// the session, since the two sides no longer agree on where the stream stands.
int SetStream::endTransaction(bool* drained) {
  if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
  int rc = ctx.cu.vscuSendEndTxnResp(&ctx.sess, 0);
  ctx.answered();
  if (rc != 0) return rc;
  uint8_t* verb = nullptr;
  if (rc = ctx.receive(&verb); rc != 0) return rc;
  uint32_t code = 0;
  uint8_t resp = 0;
  rc = vserver::vscuGetStreamAnswer(verb, &code, &resp, nullptr);
  // code and resp are already copied out, so the verb is released before the checks and no return
  // below can leave it held.
  ctx.release(verb);
  if (rc != 0 || code != kVbEndTxnResp) {
    ctx.log.write("session %u: the backup-set restore got verb 0x%X where it waited for 0x%X",
                  ctx.sessionNumber, rc != 0 ? 0u : code, kVbEndTxnResp);
    return vserver::kVsRcSessionError;
  }
  txnObjects = 0;
  *drained = resp != kTxnCommit;
  return ctx.dropDue() ? vserver::kVsRcSessionError : 0;
}

}  // namespace

int doFSObjectSetQry(ObjectQueryContext& ctx) {
  DString node, fsName, setName;
  int rc = ctx.cu.vscuGetObjectSetFsQueryRequest(&ctx.sess, ctx.verb, &node, &fsName, &setName,
                                                 nullptr, nullptr, nullptr);
  ctx.verbHandedBack();
  if (rc != 0) {
    ctx.log.write("session %u: unreadable FSObjectSetQry", ctx.sessionNumber);
    return ctx.endList(kAbortInvalid);
  }
  int64_t nodeId = 0;
  BackupSetRecord set;
  if (uint8_t why = findSet(ctx, node.getAsString(), setName.getAsString(), &nodeId, &set);
      why != 0)
    return ctx.endList(why);
  std::vector<FileSpaceRecord> spaces;
  if (BackupSets(ctx.catalogue).fileSpaces(set.setId, &spaces) != kCatOk)
    return ctx.endList(kAbortRefused);
  const char* wanted = fsName.getAsString();
  const std::string pattern = wanted != nullptr ? wanted : "";
  size_t sent = 0;
  for (const FileSpaceRecord& fs : spaces) {
    if (!nameMatches(pattern, fs.name)) continue;
    // The send takes these by address, so they need to be named objects that live until it
    // returns.
    const nfDate start = localDateOf(fs.backStartAt), complete = localDateOf(fs.backCompleteAt),
                 image = localDateOf(fs.incrImageAt);
    const char delimiter = static_cast<char>(fs.dirDelimiter);
    const uint16_t infoLength = static_cast<uint16_t>(fs.info.size());
    if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
    rc = ctx.cu.vscuSendObjectSetFsQueryResp(
        &ctx.sess, fs.name.c_str(), &fs.fsId, fs.type.c_str(),
        reinterpret_cast<const uint8_t*>(fs.info.data()), &infoLength, &delimiter, &fs.codePage,
        &start, &complete, &image, &fs.renameState);
    ctx.answered();
    if (rc != 0) return rc;
    ++sent;
  }
  return ctx.endList(sent == 0 ? kNqrEndNoMatch : 0);
}

int doObjectNoQueryRestore(ObjectQueryContext& ctx, std::vector<SetRestoreRequest>* pending) {
  SetRestoreRequest request{};
  int rc = ctx.cu.vscuGetObjectNoQueryRestoreRequest(&ctx.sess, ctx.verb, &request);
  ctx.verbHandedBack();
  if (rc != 0) {
    // The session is about to end, so requests held for a last one that will not be served are
    // dropped.
    pending->clear();
    ctx.log.write("session %u: unreadable ObjectNoQueryRestore; ending the session",
                  ctx.sessionNumber);
    return vserver::kVsRcSessionError;
  }
  ctx.log.write("session %u: ObjectNoQueryRestore of set %s: file space %s, path %s, name %s,"
                " type %u%s",
                ctx.sessionNumber, request.objectSetName, request.fsName, request.hl, request.ll,
                request.objType, request.lastRequested != 0 ? ", the last request" : "");
  // Only a request that is not the last is refused: with 256 held, the last is still taken, so a
  // stream serves at most 257.
  if (request.lastRequested == 0 && pending->size() >= kSetRequestsMax) {
    pending->clear();
    ctx.log.write("session %u: more than %zu backup-set restore requests before the last; ending "
                  "the session",
                  ctx.sessionNumber, kSetRequestsMax);
    return vserver::kVsRcSessionError;
  }
  pending->push_back(request);
  if (request.lastRequested == 0) return 0;
  std::vector<SetRestoreRequest> requests;
  // The swap empties *pending before anything is sent, so whatever way the stream ends, the next
  // request starts a new list.
  requests.swap(*pending);
  SetStream stream(ctx);
  uint8_t reason = 0;
  if (rc = stream.run(requests, &reason); rc != 0) return rc;
  if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
  rc = ctx.cu.vscuSendEndObjectNoQueryResp(&ctx.sess, reason);
  ctx.answered();
  return rc;
}

}  // namespace server
