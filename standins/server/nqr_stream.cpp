/*
 * Answers a no-query restore by streaming the selected backup objects in media order, and serves
 * the two related requests that list and cancel restartable restores. A Stream handles one
 * request: it opens a cursor, then for each object it sends settles volume ownership, any due
 * transaction end and the mount before the object goes out. Several sessions can share one restore
 * by claiming volumes in ctx.splits, under its lock. The restart record advances only when the
 * client commits a transaction and is removed when the stream runs to its end, so an interrupted
 * restore can be resumed.
 */
#include "standins/server/nqr_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/core/secure_wipe.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_nqr.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_queries.h"
#include "standins/server/object_store.h"
#include "standins/server/restart_records.h"
#include "standins/server/serve_constants.h"
#include "standins/server/server_auth.h"
#include "standins/server/server_constants.h"
#include "standins/server/server_log.h"
#include "standins/server/subfile_bases.h"

namespace server {

namespace {

constexpr uint32_t kVbConfirmRespNum = 0x56;
constexpr uint32_t kVbEndTxnResp = 0x54;
constexpr uint32_t kVbMediaMountResp = 0x58;
constexpr uint8_t kTxnCommit = 1;
// The enhanced object start of a server with logical grouping (bit 15).
constexpr int kBitLogicalGrouping = 15;
constexpr uint8_t kWildcardAny = 0x18;

// Bits count from the high end of each byte: bit 15 is byte 1 with mask 0x01. A null map has no
// bits set.
bool hasBit(const uint8_t* map, int bit) {
  return map != nullptr && (map[bit / 8] & (0x80 >> (bit % 8))) != 0;
}

// A pattern of the request as the store takes it: match-all is no filter.
std::string patternOf(const std::string& wire) {
  // Only a string of that single byte is match-all; inside a longer pattern the byte passes
  // through unchanged.
  if (wire.size() == 1 && static_cast<uint8_t>(wire[0]) == kWildcardAny) return std::string();
  return wire;
}

// Three values count as no real date: all zero bytes, minus infinite and plus infinite. run() uses
// this to tell a request that carries a split's stamp from one that does not.
bool isInfinite(const nfDate& date) {
  nfDate minus, plus;
  dateSetMinusInfinite(&minus);
  dateSetPlusInfinite(&plus);
  static const nfDate zero{};
  return memcmp(&date, &zero, sizeof date) == 0 || dateCmp(&date, &minus) == 0 ||
         dateCmp(&date, &plus) == 0;
}

// The node number keeps equal stamps of two nodes apart. The stamp's bytes are added with an
// explicit length, since a zero byte among them would otherwise cut the key short.
std::string stampKey(int64_t nodeId, const nfDate& stamp) {
  return std::to_string(nodeId) + ":" + std::string(reinterpret_cast<const char*>(&stamp), 7);
}

// The role of a stream follows from two fields. With haveRecord set and split empty it works
// alone, with both set it is the first stream of a split, and with only split set it is a further
// stream, which keeps no restart record.
class Stream {
 public:
  Stream(ObjectQueryContext& ctx, vserver::vscuNoQryRestore_t request)
      : ctx(ctx), r(std::move(request)), records(ctx.catalogue, ctx.catalogue.currentTime()) {}
  int run();

 private:
  // Returns the code of the send, not the reason, so a refused or cancelled restore still returns
  // 0 when the client could be told.
  int end(uint8_t reason);
  // The objects the request asks for, in media order.
  std::unique_ptr<ObjectCursor> select(int* rc);
  // The client's next answer of the given code: 0 with resp and next, or a
  // code that ends the stream (the session then ends).
  int answer(uint32_t wanted, uint8_t* resp, uint16_t* next);
  int mountFor(const ObjectRecord& object, bool* skip, bool* cancelled);
  int askVolume();
  int sendObject(const ObjectRecord& object, bool* cancelled);
  int endTransaction(bool* cancelled);
  // Claims the volume for this stream of a split: false when another
  // stream of the split has it.
  bool claim(uint32_t volume);
  // The first stream of a split, before its second volume: offers the
  // paths again while no further stream has joined, then waits (bounded)
  // until a further stream has taken a volume or ended. 0, or the failing
  // send's code.
  int waitForFurther(const nfDate& stamp);
  // RestoreObjectInfo with the split's stamp.
  int offerPaths(const nfDate& stamp);
  // A further stream of a split is done, however it ended.
  void furtherEnded();
  // The references returned by these two stay good while the stream lives, as a std::map does not
  // move its elements when others are added.
  const std::string& fileSpaceName(uint32_t fsId);
  const std::string& className(uint32_t number);

  ObjectQueryContext& ctx;
  vserver::vscuNoQryRestore_t r;
  RestartRecords records;
  int64_t nodeId = 0;
  std::string nodeName;
  RestartRecord record;
  bool haveRecord = false;
  bool enhanced = false;
  bool askMounts = false;
  // Objects left until the next confirm request, that one included. Starting at 1 makes the first
  // object ask.
  uint32_t confirmCountdown = 1;
  // Both transaction counters start again at each transaction end; objectsSent runs on for the
  // whole stream.
  uint32_t txnObjects = 0;
  uint64_t txnBytes = 0;
  // The last object whose end was sent, which becomes the restart point at the next commit.
  uint64_t lastSent = 0;
  uint32_t objectsSent = 0;
  // The split this stream takes part in, by its time stamp; empty for none.
  std::string split;
  std::map<uint32_t, std::string> fileSpaces;
  std::map<uint32_t, std::string> classes;
  bool classesRead = false;
};

int Stream::end(uint8_t reason) {
  // How the objects of a split were shared between its sessions: one line
  // per stream, the further streams of a split saying whose stamp they carry.
  if (r.restart != 2)
    ctx.log.write("session %u: the no-query restore stream ends (reason %u) after sending %u "
                  "objects%s",
                  ctx.sessionNumber, reason, objectsSent,
                  split.empty() ? "" : haveRecord ? " as the first stream of a split"
                                                  : " as a further stream of a split");
  // The pattern of the sends here: a null answer buffer is a session error, and answered() follows
  // the send before its code is looked at, so it runs on failure too.
  if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
  int rc = vserver::vscuSendEndNoQueryRestore(&ctx.sess, reason);
  ctx.answered();
  return rc;
}

// next may be null for answers that carry no count. A receive failure passes its own code on,
// while an unreadable or unexpected verb becomes a session error.
int Stream::answer(uint32_t wanted, uint8_t* resp, uint16_t* next) {
  uint8_t* verb = nullptr;
  int rc = ctx.receive(&verb);
  if (rc != 0) {
    ctx.log.write("session %u: the no-query restore stream ended: receive gave %d",
                  ctx.sessionNumber, rc);
    return rc;
  }
  uint32_t code = 0;
  rc = vserver::vscuGetStreamAnswer(verb, &code, resp, next);
  // Released before the code is judged, so the error return below does not keep the verb.
  ctx.release(verb);
  if (rc != 0 || code != wanted) {
    ctx.log.write("session %u: the no-query restore stream got verb 0x%X where it waited for 0x%X",
                  ctx.sessionNumber, rc != 0 ? 0u : code, wanted);
    return vserver::kVsRcSessionError;
  }
  return 0;
}

const std::string& Stream::fileSpaceName(uint32_t fsId) {
  auto known = fileSpaces.find(fsId);
  if (known != fileSpaces.end()) return known->second;
  FileSpaceRecord fs;
  // A failed lookup is cached as an empty name, so the catalogue is asked once per file space and
  // not again for each object.
  if (ctx.catalogue.fileSpace(nodeId, fsId, &fs) != kCatOk) fs.name.clear();
  return fileSpaces.emplace(fsId, fs.name).first->second;
}

const std::string& Stream::className(uint32_t number) {
  if (!classesRead) {
    // Set before the read, so a policy set that cannot be read is not tried again; its classes
    // then go out with empty names.
    classesRead = true;
    PolicySetRecord policy;
    if (ctx.catalogue.policySet(nodeId, &policy) == kCatOk)
      for (const ManagementClassRecord& c : policy.classes) classes[c.number] = c.name;
  }
  // Static, because the function returns a reference that must outlive the call.
  static const std::string kNone;
  auto known = classes.find(number);
  return known != classes.end() ? known->second : kNone;
}

std::unique_ptr<ObjectCursor> Stream::select(int* rc) {
  ObjectQuery query;
  query.nodeId = nodeId;
  query.repository = kRepositoryBackup;
  query.fsId = r.fsID;
  // Leaving out directories overrides the requested type: a request for files and directories then
  // selects files only.
  if (r.includeTopDir == kNqrIncludeNoDirectories) {
    query.objType = kObjectTypeFile;
  } else {
    query.objType = r.objType == kNqrFilesAndDirectories ? kQueryFilesAndDirectories : r.objType;
  }
  query.hl = patternOf(r.hl);
  query.ll = patternOf(r.ll);
  query.owner = patternOf(r.owner);
  query.pointInTime = secondsOfDate(r.pitRestDate);
  query.state = kObjectActive;
  // Only the row in hand is held; the cursor reads the next when it goes.
  query.mediaOrder = true;
  return ctx.store.query(query, rc);
}

// Returns 0 with neither flag set when the object may be sent. A volume enters mountedVolumes only
// once its mount goes ahead, so after a skip the next object on the same volume asks again.
int Stream::mountFor(const ObjectRecord& object, bool* skip, bool* cancelled) {
  *skip = false;
  // Without a set of mounted volumes no mount is simulated, and objects on other media classes
  // never wait for one.
  if (ctx.mountedVolumes == nullptr || object.mediaClass != kRemovableMediaClass ||
      ctx.mountedVolumes->count(object.volume) != 0)
    return 0;
  if (askMounts) {
    if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
    const std::string volume = ObjectStore::volumeName(object.volume);
    int rc = vserver::vscuSendMediaMount(&ctx.sess, kVolumeDeviceClass, volume.c_str(), object.hl,
                                         object.ll, object.objId);
    ctx.answered();
    if (rc != 0) return rc;
    uint8_t resp = 0;
    if (int arc = answer(kVbMediaMountResp, &resp, nullptr); arc != 0) return arc;
    switch (resp) {
      case kMountRespMount: break;
      // This mount still goes ahead; only later volumes of this stream are mounted without a
      // question.
      case kMountRespMountAskNoMore: askMounts = false; break;
      case kMountRespSkip:
        ctx.log.write("session %u: the mount of %s was skipped for object %llu",
                      ctx.sessionNumber, volume.c_str(),
                      static_cast<unsigned long long>(object.objId));
        *skip = true;
        return ctx.dropDue() ? vserver::kVsRcSessionError : 0;
      case kMountRespCancel:
        *cancelled = true;
        return 0;
      default:
        ctx.log.write("session %u: MediaMountResp %u is not an answer", ctx.sessionNumber, resp);
        return vserver::kVsRcSessionError;
    }
    if (ctx.dropDue()) return vserver::kVsRcSessionError;
  }
  // The delay applies to each new mount, whether the client was asked or not.
  if (ctx.mountDelayMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ctx.mountDelayMs));
  ctx.mountedVolumes->insert(object.volume);
  return 0;
}

int Stream::askVolume() {
  if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
  int rc = vserver::vscuSendGetVolumeInfoRequest(&ctx.sess, 1, 1);
  ctx.answered();
  if (rc != 0) return rc;
  pvrDeviceClass_t deviceClass = pvrDevNone;
  vserver::pvrSpecs_t specs{};
  char name[256] = {};
  rc = vserver::vscuGetGetVolumeInfoResp(&ctx.sess, &deviceClass, &specs, name, sizeof name);
  // Code 101 is accepted like 0, but the name buffer is then not used and the log shows an empty
  // volume name.
  if (rc != 0 && rc != 101) {
    ctx.log.write("session %u: no GetVolumeInfoResp (%d)", ctx.sessionNumber, rc);
    return rc;
  }
  // The answer's volume type as the backup-set reader takes it: 2, or any
  // other (device class 1).
  ctx.log.write("session %u: GetVolumeInfoResp: volume type %s, volume \"%s\"", ctx.sessionNumber,
                deviceClass == pvrDevTape ? "2" : "other than 2", rc == 101 ? "" : name);
  return ctx.dropDue() ? vserver::kVsRcSessionError : 0;
}

// The order on the wire is the object start, an optional confirm exchange, the data if it is to
// travel, then the end of the object with a reason. An object whose data is skipped still gets its
// end and is still counted; only a drain leaves the object without one.
int Stream::sendObject(const ObjectRecord& o, bool* cancelled) {
  bool keySkipped = false;
  int rc = sendNqrObjectStart(ctx, o, nodeName.c_str(), fileSpaceName(o.fsId).c_str(),
                              className(o.mgmtClass).c_str(), enhanced, &keySkipped);
  if (rc != 0) return rc;

  bool skipData = keySkipped;
  // The countdown moves only when confirms were requested, because the && stops before the
  // decrement otherwise.
  if (r.confirmsRequested == 1 && --confirmCountdown == 0) {
    rc = ctx.cu.vscuSendConfirmRequest(&ctx.sess);
    if (rc != 0) return rc;
    uint8_t resp = 0;
    uint16_t next = 0;
    if (int arc = answer(kVbConfirmRespNum, &resp, &next); arc != 0) return arc;
    // An answer of 3 lets two objects pass and asks at the third. 0 and 1 both mean the next
    // object; a stored 0 would wrap round at the decrement and in effect stop the questions.
    confirmCountdown = next <= 1 ? 1 : next;
    // Cancelled with code 0: the session is sound, and the caller sends the end of the stream.
    if (resp == kConfirmRespDrain) {
      *cancelled = true;
      return 0;
    }
    if (resp == kConfirmRespSkip) skipData = true;
    if (ctx.dropDue()) return vserver::kVsRcSessionError;
  }
  // Reason 0 means the data went out in full.
  uint8_t reason = 0;
  if (skipData) {
    reason = kNqrObjectDataSkipped;
  } else if (!o.hasData) {
    reason = kNqrObjectNoData;
  } else {
    bool unreadable = false;
    rc = sendObjectData(ctx, o, &unreadable);
    if (rc != 0) {
      ctx.log.write("session %u: the data of object %llu cannot be sent (%d)", ctx.sessionNumber,
                    static_cast<unsigned long long>(o.objId), rc);
      return rc;
    }
    // Data found unreadable does not end the stream: the reason tells the client, and the object's
    // length still counts towards the transaction's bytes.
    if (unreadable) reason = kEndDataUnavailable;
    txnBytes += o.dataLength;
  }
  if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
  rc = ctx.cu.vscuSendEndObjData(&ctx.sess, o.objId, reason);
  ctx.answered();
  if (rc != 0) return rc;
  // Moved on only after the object's end was sent, so a failure in the middle of an object does
  // not make it the restart point.
  lastSent = o.objId;
  ++txnObjects;
  ++objectsSent;
  return 0;
}

// Closes the transaction and waits for the client's verdict. Any answer other than commit cancels
// the stream and leaves the stored restart point where the last commit put it.
int Stream::endTransaction(bool* cancelled) {
  if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
  int rc = ctx.cu.vscuSendEndTxnResp(&ctx.sess, 0);
  ctx.answered();
  if (rc != 0) return rc;
  uint8_t resp = 0;
  if (int arc = answer(kVbEndTxnResp, &resp, nullptr); arc != 0) return arc;
  txnObjects = 0;
  txnBytes = 0;
  if (resp != kTxnCommit) {
    *cancelled = true;
    return 0;
  }
  if (haveRecord) {
    record.lastObjId = lastSent;
    // Saved only after the commit, so a restart cannot pass over objects the client never kept. A
    // failed save is logged and the stream goes on; a later restart then begins from an older
    // point.
    if (records.setRestartPoint(record.id, lastSent) != kCatOk)
      ctx.log.write("session %u: the restart point of restore %lld was not kept",
                    ctx.sessionNumber, static_cast<long long>(record.id));
  }
  return ctx.dropDue() ? vserver::kVsRcSessionError : 0;
}

bool Stream::claim(uint32_t volume) {
  // The lock makes the test and the insert one step, so two sessions cannot both win a volume.
  // ctx.splits is not null here, because split is filled only when it exists.
  std::lock_guard<std::mutex> hold(ctx.splits->lock);
  auto at = ctx.splits->byStamp.find(split);
  // insert() reports false when the volume is already in the set, whichever stream put it there.
  if (at == ctx.splits->byStamp.end() || !at->second.claimed.insert(volume).second) return false;
  ctx.log.write("session %u: the split's volume %u goes to its %s stream", ctx.sessionNumber,
                volume, haveRecord ? "first" : "further");
  // Only claims by further streams are counted and signalled, as they are what the first stream
  // waits for.
  if (!haveRecord) {
    ++at->second.furtherClaims;
    ctx.splits->changed.notify_all();
  }
  return true;
}

int Stream::waitForFurther(const nfDate& stamp) {
  bool joined = false;
  {
    // Held just for this look: the send below must not keep other sessions from joining or
    // claiming.
    std::lock_guard<std::mutex> hold(ctx.splits->lock);
    auto at = ctx.splits->byStamp.find(split);
    if (at == ctx.splits->byStamp.end()) return 0;
    joined = at->second.furtherJoined > 0;
  }
  if (!joined) {
    // Out now, not when the stream next waits on the client.
    int rc = offerPaths(stamp);
    if (rc == 0) rc = ctx.sess.sessFlush();
    if (rc != 0) return rc;
  }
  // The lock was free during the send, so the split is looked up again and not taken from the
  // earlier search.
  std::unique_lock<std::mutex> hold(ctx.splits->lock);
  auto at = ctx.splits->byStamp.find(split);
  if (at == ctx.splits->byStamp.end()) return 0;
  NqrSplits::Split& mine = at->second;
  // The condition is tested before sleeping and after each wake-up, so a claim made before this
  // point is not missed and a stray wake-up does no harm. Counting ended streams spares the full
  // wait when a further stream stops without taking a volume.
  const bool came = ctx.splits->changed.wait_for(
      hold, std::chrono::milliseconds(kNqrSplitJoinWaitMs),
      [&] { return mine.furtherClaims > 0 || mine.furtherEnded > 0; });
  if (!came)
    ctx.log.write("session %u: no further stream of the split came; this stream goes on alone",
                  ctx.sessionNumber);
  return 0;
}

int Stream::offerPaths(const nfDate& stamp) {
  if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
  int rc = vserver::vscuSendRestoreObjectInfo(&ctx.sess, 0, static_cast<uint16_t>(ctx.nqrPaths),
                                              stamp);
  ctx.answered();
  return rc;
}

void Stream::furtherEnded() {
  std::lock_guard<std::mutex> hold(ctx.splits->lock);
  auto at = ctx.splits->byStamp.find(split);
  if (at == ctx.splits->byStamp.end()) return;
  ++at->second.furtherEnded;
  ctx.splits->changed.notify_all();
}

// Settles the node, the role in a split and the restart record, in that order, then runs the
// cursor. Every outcome the client should hear of goes through end(); a bare return of a nonzero
// code means the exchange itself failed and the session ends.
int Stream::run() {
  DString named(r.node.c_str());
  if (!namedNode(ctx, named, &nodeId)) {
    ctx.log.write("session %u: a no-query restore names a node it may not act for",
                  ctx.sessionNumber);
    return end(kNqrEndNoMatch);
  }
  NodeRecord node;
  if (ctx.catalogue.findNodeById(nodeId, &node) == kCatOk) nodeName = node.name;
  enhanced = hasBit(ctx.serverMap, kBitLogicalGrouping);
  askMounts = r.mountWait == kNqrMountAsk;

  // Describes the restore by what was asked for, without an id or a restart point. The same key
  // finds records to remove, finds the one to restart from, or becomes the new record.
  RestartRecord key;
  key.nodeId = nodeId;
  key.fsId = r.fsID;
  key.objType = r.objType;
  key.requestMigrInfo = r.requestMigrInfo;
  key.confirmsRequested = r.confirmsRequested;
  key.aclInfoRequested = r.aclInfoRequested;
  key.mountWait = r.mountWait;
  key.includeTopDir = r.includeTopDir;
  key.pitRestDate = r.pitRestDate;
  key.maxTxnByteLimit = r.maxTxnByteLimit;
  key.minFileSize = r.minFileSize;
  key.owner = r.owner;
  key.hl = r.hl;
  key.ll = r.ll;
  key.options = r.options;

  // This form sends no objects: it removes the records that match the request and answers with an
  // end.
  if (r.restart == 2) {
    int removed = 0;
    int rc = records.removeSame(key, &removed);
    ctx.log.write("session %u: the end of a no-query restore removed %d restart records%s",
                  ctx.sessionNumber, removed, rc == kCatOk ? "" : " (the catalogue failed)");
    return end(0);
  }

  // Directories only, less the directories: nothing.
  if (r.includeTopDir == kNqrIncludeNoDirectories && r.objType == kObjectTypeDirectory)
    return end(kNqrEndNoMatch);

  // A further stream of a split: the request carries the first one's stamp.
  if (ctx.splits != nullptr && ctx.nqrPaths > 0 && !isInfinite(r.timeStamp)) {
    std::lock_guard<std::mutex> hold(ctx.splits->lock);
    // A stamp that matches no known split is not refused: split stays empty and the request goes
    // on as an ordinary restore with its own record.
    auto at = ctx.splits->byStamp.find(stampKey(nodeId, r.timeStamp));
    if (at != ctx.splits->byStamp.end()) {
      split = at->first;
      ++at->second.furtherJoined;
    }
  }
  // A further stream wakes a first stream waiting for it when it ends.
  struct FurtherEnd {
    // Null unless this is a further stream. The destructor runs at every return from here on, so
    // no early return can leave the first stream waiting out its full time.
    Stream* stream;
    ~FurtherEnd() {
      if (stream != nullptr) stream->furtherEnded();
    }
  } furtherEnd{split.empty() ? nullptr : this};
  if (split.empty()) {
    // A restart takes over the newest matching record with its restart point; any other request
    // writes a new record before the first object goes out, so it can be restarted from then on.
    if (r.restart == 1) {
      if (records.findNewest(key, &record) != kCatOk) {
        ctx.log.write("session %u: a no-query restore restart matches no restartable restore",
                      ctx.sessionNumber);
        return end(kNqrEndCannotRestart);
      }
    } else {
      record = key;
      if (int rc = records.add(&record); rc != kCatOk) {
        ctx.log.write("session %u: the restart record cannot be written (%s)", ctx.sessionNumber,
                      catRcText(rc));
        return end(kAbortRefused);
      }
    }
    haveRecord = true;
  }

  int rc = kCatOk;
  std::unique_ptr<ObjectCursor> cursor = select(&rc);
  if (cursor == nullptr) {
    ctx.log.write("session %u: the no-query restore cannot read the catalogue (%s)",
                  ctx.sessionNumber, catRcText(rc));
    return end(kAbortRefused);
  }
  // A restart skips to its restart point's object.
  uint64_t skipTo = haveRecord ? record.lastObjId : 0;
  // Only a fresh restore opens a split. A restarted one goes on alone, as does one for which no
  // paths or no mounted volumes are set up.
  const bool splitting = split.empty() && ctx.splits != nullptr && ctx.nqrPaths > 0 &&
                         ctx.mountedVolumes != nullptr && r.restart == 0;
  nfDate stamp{};
  if (splitting) {
    std::lock_guard<std::mutex> hold(ctx.splits->lock);
    // The stamp names the split: the start time, made unique among the
    // stamps given out by its seconds running on.
    int64_t seconds = ctx.catalogue.currentTime() + ctx.splits->stamps++;
    // Two splits begun in second 1000 while the counter stands at 4 and 5 get the stamps 1004 and
    // 1005.
    stamp = localDateOf(seconds);
    split = stampKey(nodeId, stamp);
    // The entry must exist before the first claim and before the stamp is offered, since claim()
    // fails for an unknown split and a joining stream would not find it.
    ctx.splits->byStamp[split].nodeId = nodeId;
  }

  // Outside a split each object is owned from the start; inside one nothing is until claim() says
  // so.
  bool matched = false, owned = split.empty(), haveVolume = false, txnDue = false,
       waitedForFurther = false;
  uint32_t volume = 0;
  ObjectRecord object;
  for (;;) {
    while (cursor->next(&object)) {
      // Set before the tests below, so objects passed over by a restart or left to another stream
      // still count as a match.
      matched = true;
      if (skipTo != 0) {
        // Compared for equality because media order is not the order of ids. With objects 12, 5, 9
        // and restart point 5, object 12 is passed over, and 5 itself is sent again before 9.
        if (object.objId != skipTo) continue;
        skipTo = 0;
      }
      // Claims are made once per run of objects on a volume. This relies on media order keeping a
      // volume's objects together: a volume met a second time would find its claim taken and be
      // passed over.
      if (!split.empty() && (!haveVolume || object.volume != volume)) {
        // Once its RestoreObjectInfo is out, a first stream leaves the
        // further one a volume to take.
        if (splitting && haveVolume && objectsSent > 0 && !waitedForFurther) {
          waitedForFurther = true;
          if (rc = waitForFurther(stamp); rc != 0) return rc;
        }
        haveVolume = true;
        volume = object.volume;
        owned = claim(volume);
      }
      if (!owned) continue;
      bool cancelled = false, skip = false;
      // A transaction ends before the next object, so none after the last.
      if (txnDue) {
        txnDue = false;
        if (rc = endTransaction(&cancelled); rc != 0) return rc;
        if (cancelled) {
          ctx.log.write("session %u: the client drained the no-query restore",
                        ctx.sessionNumber);
          return end(kNqrEndCancelled);
        }
      }
      // Settled before the object start goes out, so a skipped object leaves no trace in the
      // stream.
      if (rc = mountFor(object, &skip, &cancelled); rc != 0) return rc;
      if (cancelled) {
        ctx.log.write("session %u: the no-query restore was cancelled at a mount",
                      ctx.sessionNumber);
        return end(kNqrEndCancelled);
      }
      if (skip) continue;
      // askVolumeAt counts from 1, and 0 turns the question off: a value of 3 asks when two
      // objects have gone out.
      if (ctx.askVolumeAt != 0 && objectsSent + 1 == ctx.askVolumeAt) {
        if (rc = askVolume(); rc != 0) return rc;
      }
      if (isStoredDelta(object)) {
        // A delta travels after its base, which the stream names type 10.
        ObjectRecord base;
        if (ctx.store.findObject(object.groupObjId, object.nodeId, &base) == kCatOk) {
          base.objType = kObjectTypeBase;
          base.groupType = kGroupTypeDelta;
          base.groupObjId = base.objId;
          // A restart point is always an object of the selection.
          const uint64_t restartPoint = lastSent;
          if (rc = sendObject(base, &cancelled); rc != 0) return rc;
          lastSent = restartPoint;
        }
      }
      // A drain answered at the base also holds back the delta itself.
      if (!cancelled && (rc = sendObject(object, &cancelled)) != 0) return rc;
      if (cancelled) {
        ctx.log.write("session %u: the client drained the no-query restore",
                      ctx.sessionNumber);
        return end(kNqrEndCancelled);
      }
      if (splitting && objectsSent == 1) {
        if (rc = offerPaths(stamp); rc != 0) return rc;
      }
      // Checked after the object, so a transaction may pass the byte limit by its last object:
      // with a limit of 100, 90 bytes and then 30 close it at 120. A limit of 0 leaves only the
      // object count.
      txnDue = txnObjects >= kNqrTxnObjectLimit ||
               (r.maxTxnByteLimit != 0 && txnBytes >= r.maxTxnByteLimit);
    }
    // next() returns false both at the end of the rows and on a failure; rc() tells them apart.
    if (cursor->rc() != kCatOk) {
      ctx.log.write("session %u: the no-query restore's catalogue read failed after %u objects",
                    ctx.sessionNumber, objectsSent);
      return end(kAbortRefused);
    }
    if (skipTo == 0) break;
    // The restart point is no longer among the objects asked for: they all
    // go again, as the client skips what it has.
    ctx.log.write("session %u: restart point %llu is gone; the restore starts over",
                  ctx.sessionNumber, static_cast<unsigned long long>(skipTo));
    // With this at 0 the second pass skips nothing and leaves the loop at its end, so there are at
    // most two passes.
    skipTo = 0;
    cursor = select(&rc);
    if (cursor == nullptr) return end(kAbortRefused);
  }
  // Reached only when the stream ran to its end. The cancelled and failed returns above leave the
  // record in place for a restart.
  if (haveRecord) {
    // The last objects go out before the record's removal waits for its
    // sync, so the client writes them meanwhile.
    if (int frc = ctx.sess.sessFlush(); frc != 0) return frc;
    records.remove(record.id);
  }
  // A further stream of a split that found every volume claimed sends none
  // and ends well.
  return end(matched || !split.empty() ? 0 : kNqrEndNoMatch);
}

}  // namespace

// Sends the start of one object. A key that cannot travel is no failure: *keySkipped tells the
// caller to leave out the data, which the client could not decrypt.
int sendNqrObjectStart(ObjectQueryContext& ctx, const ObjectRecord& o, const char* nodeName,
                       const char* fsName, const char* className, bool enhanced,
                       bool* keySkipped) {
  // A stored key travels only sealed under the session's key, and only in
  // the enhanced verb; otherwise the object goes out without its data.
  std::string key, block;
  *keySkipped = false;
  if (o.hasKey) {
    if (ctx.sessionKey == nullptr || !enhanced) {
      *keySkipped = true;
      ctx.log.write("session %u: object %llu has a client key that cannot travel on this "
                    "session (%s); its data is skipped",
                    ctx.sessionNumber, static_cast<unsigned long long>(o.objId),
                    ctx.sessionKey == nullptr ? "no session key" : "no enhanced object start");
    } else {
      bool sealed = ctx.store.storedKey(o.objId, &key) == kCatOk &&
                    sealClientKey(ctx.sessionKey, key, &block);
      // Wiped straight after use, whether or not the sealing worked.
      core::secureWipe(key.data(), key.size());
      if (!sealed) {
        *keySkipped = true;
        ctx.log.write("session %u: the key of object %llu cannot be sealed; its data is skipped",
                      ctx.sessionNumber, static_cast<unsigned long long>(o.objId));
      }
    }
  }
  vserver::vscuBackInsNorm_t start;
  // Holds pointers into the object record, the caller's names and block, so they must all stay
  // alive until the send returns.
  start.node = nodeName;
  start.fsName = fsName;
  start.objType = o.objType;
  start.hl = &o.hl;
  start.ll = &o.ll;
  start.mgmtClassName = className;
  start.owner = &o.owner;
  start.objInfo = &o.objInfo;
  start.sizeEstimate = o.sizeEstimate;
  start.groupType = o.groupType;
  start.groupObjId = o.groupObjId;
  // Null both for an object without a key and for one whose key was skipped.
  start.clientEncrKey = block.empty() ? nullptr : &block;
  if (ctx.answerBuffer() == nullptr) {
    // The sealed key is wiped on this early return as well as after the send.
    core::secureWipe(block.data(), block.size());
    return vserver::kVsRcSessionError;
  }
  int rc = vserver::vscuSendBackInsNorm(&ctx.sess, start, enhanced);
  ctx.answered();
  core::secureWipe(block.data(), block.size());
  return rc;
}

int doNoQueryRestore(ObjectQueryContext& ctx) {
  vserver::vscuNoQryRestore_t request;
  int rc = vserver::vscuGetNoQueryRestore(ctx.verb, &request);
  // Comes before the code is tested, so an unreadable request drops its verb too.
  ctx.dropVerb();
  if (rc != 0) {
    ctx.log.write("session %u: unreadable NoQueryRestore; ending the session", ctx.sessionNumber);
    return vserver::kVsRcSessionError;
  }
  Stream stream(ctx, std::move(request));
  return stream.run();
}

// Lists the restartable restores of a node, one answer for each restart record, then an end of
// list. It reads the records and changes nothing in them.
int doRestoreQry(ObjectQueryContext& ctx) {
  DString node;
  int rc = ctx.cu.vscuGetRestoreQry(&ctx.sess, ctx.verb, &node, nullptr);
  ctx.verbHandedBack();
  if (rc != 0) {
    ctx.log.write("session %u: unreadable RestoreQry", ctx.sessionNumber);
    return ctx.endList(kAbortInvalid);
  }
  int64_t nodeId = 0;
  if (!namedNode(ctx, node, &nodeId)) {
    ctx.log.write("session %u: a RestoreQry names a node it may not read", ctx.sessionNumber);
    return ctx.endList(kNqrEndNoMatch);
  }
  NodeRecord named;
  if (ctx.catalogue.findNodeById(nodeId, &named) != kCatOk) return ctx.endList(kNqrEndNoMatch);
  RestartRecords records(ctx.catalogue, ctx.catalogue.currentTime());
  std::vector<RestartRecord> list;
  if (records.listNode(nodeId, &list) != kCatOk) return ctx.endList(kAbortRefused);
  for (const RestartRecord& record : list) {
    vserver::vscuRestoreQryResp_t a;
    // The text and option fields point into named and the records of list, which stay in place
    // until each answer is sent.
    a.node = named.name.c_str();
    a.fsID = record.fsId;
    a.objType = record.objType;
    a.owner = record.owner.c_str();
    a.restStartTime = localDateOf(record.createdAt);
    a.pitRestDate = record.pitRestDate;
    a.requestMigrInfo = record.requestMigrInfo;
    a.confirmsRequested = record.confirmsRequested;
    a.aclInfoRequested = record.aclInfoRequested;
    a.mountWait = record.mountWait;
    a.includeTopDir = record.includeTopDir;
    a.maxTxnByteLimit = record.maxTxnByteLimit;
    a.minFileSize = record.minFileSize;
    a.options = &record.options;
    a.hl = &record.hl;
    a.ll = &record.ll;
    // The record's id, cut to 32 bits, serves as the session number. doCancelRestore() cuts ids
    // the same way and also compares the start time, so two ids that share their low 32 bits can
    // still be told apart.
    a.sessionNum = static_cast<uint32_t>(record.id);
    if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
    rc = vserver::vscuSendRestoreQryResp(&ctx.sess, a);
    ctx.answered();
    if (rc != 0) return rc;
  }
  return ctx.endList(list.empty() ? kNqrEndNoMatch : 0);
}

int doCancelRestore(ObjectQueryContext& ctx) {
  uint32_t sessionNum = 0;
  nfDate start{};
  int rc = vserver::vscuGetCancelRestore(ctx.verb, &sessionNum, &start);
  ctx.dropVerb();
  if (rc != 0) {
    ctx.log.write("session %u: unreadable CancelRestore", ctx.sessionNumber);
    return ctx.endList(kAbortInvalid);
  }
  // Only a restore of the node the session acts for, named by its session
  // number and start time both.
  RestartRecords records(ctx.catalogue, ctx.catalogue.currentTime());
  std::vector<RestartRecord> list;
  // The request names no node, so the search covers only the records of the acting node.
  if (records.listNode(ctx.actingNodeId, &list) != kCatOk) return ctx.endList(kAbortRefused);
  for (const RestartRecord& record : list) {
    // Built from createdAt exactly as doRestoreQry() builds the start time it sends, so a client
    // that returns that value matches byte for byte.
    nfDate started = localDateOf(record.createdAt);
    if (static_cast<uint32_t>(record.id) == sessionNum &&
        memcmp(&started, &start, sizeof start) == 0 && records.remove(record.id) == kCatOk) {
      ctx.log.write("session %u: restartable restore %u cancelled", ctx.sessionNumber,
                    sessionNum);
      return ctx.endList(0);
    }
  }
  return ctx.endList(kNqrEndNoMatch);
}

}  // namespace server
