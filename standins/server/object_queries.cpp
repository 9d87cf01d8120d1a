#include "standins/server/object_queries.h"

#include <algorithm>
#include <time.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <tuple>
#include <algorithm>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/core/dates.h"
#include "common/core/dstring.h"
#include "common/core/secure_wipe.h"
#include "common/verbs/verb_framing.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_codec_fields.h"
#include "common/vserver/vs_codec_maint.h"
#include "common/vserver/vs_session.h"
#include "common/vserver/vserver_constants.h"
#include "standins/server/backup_sets.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_store.h"
#include "standins/server/serve_constants.h"
#include "standins/server/server_constants.h"
#include "standins/server/server_auth.h"
#include "common/platform/big_endian.h"
#include "standins/server/server_log.h"
#include "standins/server/subfile_bases.h"

namespace server {

namespace {

// The list ends with this reason when the catalogue cannot be read to its end.
constexpr uint8_t kAbortCatalogue = kAbortRefused;
// An object that carries no data ends its stream with this reason.
constexpr uint8_t kEndNoData = 5;
// The enhanced answers of a server with logical grouping (bit 15).
constexpr int kBitLogicalGrouping = 15;
// Repository codes that ask for either kind.
constexpr uint8_t kRepositoryAll = 1;
constexpr uint8_t kRepositoryAny = 12;
constexpr uint32_t kVbData = 0x07;

bool hasBit(const uint8_t* map, int bit) {
  return map != nullptr && (map[bit / 8] & (0x80 >> (bit % 8))) != 0;
}

// The catalogue keeps times as seconds since 1970; the verbs carry local
// dates, as the other answers of this server do.
nfDate dateOf(int64_t seconds) {
  nfDate date;
  memset(&date, 0, sizeof date);
  if (seconds <= 0) return date;
  time_t t = static_cast<time_t>(seconds);
  struct tm fields;
  localtime_r(&t, &fields);
  dateConvert(&fields, &date);
  return date;
}

// 0 for the two infinite dates (an open bound, no point in time).
int64_t secondsOf(const nfDate& date) {
  nfDate minus, plus;
  dateSetMinusInfinite(&minus);
  dateSetPlusInfinite(&plus);
  if (dateCmp(&date, &minus) == 0 || dateCmp(&date, &plus) == 0) return 0;
  struct tm fields = dateNFDate2Tm(&date);
  fields.tm_isdst = -1;
  time_t t = mktime(&fields);
  return t < 0 ? 0 : static_cast<int64_t>(t);
}

// A pattern as the store takes it: the wildcards of the parsers back as
// their wire bytes.
std::string patternOf(const DString& text) {
  const char* s = text.getAsString();
  std::string out(s != nullptr ? s : "");
  for (char& c : out) {
    if (c == '*') c = static_cast<char>(0x18);
    if (c == '?') c = static_cast<char>(0x19);
  }
  // Any owner, description or name: no filter.
  if (out == "\x18") out.clear();
  return out;
}

// The node a query acts on: the session's (or its proxy target) when the
// verb names none or names it; another node only when the session's node is
// granted to act for it. false for any other name.
bool queriedNode(ObjectQueryContext& ctx, const DString& named, int64_t* nodeId,
                 uint8_t repository = 0) {
  const char* given = named.getAsString();
  if (given == nullptr || *given == '\0') {
    *nodeId = ctx.actingNodeId;
    return true;
  }
  std::string stored;
  NodeRecord node;
  if (Catalogue::normaliseNodeName(given, &stored) != kCatOk ||
      ctx.catalogue.findNode(stored, &node) != kCatOk)
    return false;
  if (node.nodeId == ctx.actingNodeId || node.nodeId == ctx.sessionNodeId ||
      ctx.catalogue.checkProxy(ctx.sessionNodeId, node.nodeId) == kCatOk) {
    *nodeId = node.nodeId;
    return true;
  }
  // Another node's objects, as far as its access rules grant them.
  if (repository == 0 || ctx.granted == nullptr) return false;
  std::vector<AccessRuleRecord> rules;
  if (AccessRules(ctx.catalogue).grants(node.nodeId, repository, ctx.nodeName, "", &rules) !=
          kCatOk ||
      rules.empty())
    return false;
  std::vector<AccessRuleRecord>& kept = (*ctx.granted)[node.nodeId];
  kept.erase(std::remove_if(kept.begin(), kept.end(),
                            [&](const AccessRuleRecord& r) { return r.repository == repository; }),
             kept.end());
  kept.insert(kept.end(), rules.begin(), rules.end());
  ctx.readByRules = &kept;
  *nodeId = node.nodeId;
  return true;
}

// An object the session's node may read: its own, or one of another node
// that node's rules (as the session's queries found them) grant it.
bool findReadable(ObjectQueryContext& ctx, uint64_t id, ObjectRecord* record) {
  if (ctx.store.findObject(id, ctx.sessionNodeId, record) == kCatOk) return true;
  if (ctx.granted == nullptr) return false;
  for (const auto& [owner, rules] : *ctx.granted) {
    if (ctx.store.findObject(id, owner, record) == kCatOk &&
        rulesAllow(rules, record->repository, record->fsId, record->hl, record->ll))
      return true;
  }
  return false;
}

// A row a query reading by another node's rules may answer.
bool grantedRow(const ObjectQueryContext& ctx, const ObjectRecord& r) {
  return ctx.readByRules == nullptr ||
         rulesAllow(*ctx.readByRules, r.repository, r.fsId, r.hl, r.ll);
}

int refuse(ObjectQueryContext& ctx, uint8_t reason, const char* what) {
  ctx.log.write("session %u: %s", ctx.sessionNumber, what);
  return ctx.endList(reason);
}

// Runs the cursor to its end, one answer sent per row before the next row
// is read: nothing but the current row is held. send answers one record
// (0 or its code). The list's EndTxn follows: 2/2 when nothing matched.
template <typename Keep, typename Send>
int streamRows(ObjectQueryContext& ctx, const ObjectQuery& query, const char* verbName, Keep keep,
               Send send) {
  int rc = kCatOk;
  std::unique_ptr<ObjectCursor> cursor = ctx.store.query(query, &rc);
  if (cursor == nullptr) {
    ctx.log.write("session %u: %s: the catalogue cannot be read (%s)", ctx.sessionNumber,
                  verbName, catRcText(rc));
    return ctx.endList(kAbortCatalogue);
  }
  uint64_t sent = 0;
  ObjectRecord record;
  while (cursor->next(&record)) {
    if (!keep(record, *cursor)) continue;
    if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
    rc = send(record);
    ctx.answered();
    if (rc != 0) {
      ctx.log.write("session %u: %s: answer for object %llu not sent (%d)", ctx.sessionNumber,
                    verbName, static_cast<unsigned long long>(record.objId), rc);
      return ctx.endList(kAbortInvalid);
    }
    ++sent;
  }
  if (cursor->rc() != kCatOk) {
    ctx.log.write("session %u: %s: the catalogue read failed after %llu answers (%s)",
                  ctx.sessionNumber, verbName, static_cast<unsigned long long>(sent),
                  catRcText(cursor->rc()));
    return ctx.endList(kAbortCatalogue);
  }
  return ctx.endList(sent == 0 ? kAbortNoMatch : 0);
}

template <typename Send>
int streamRows(ObjectQueryContext& ctx, const ObjectQuery& query, const char* verbName,
               Send send) {
  return streamRows(
      ctx, query, verbName, [](const ObjectRecord&, ObjectCursor&) { return true; }, send);
}

// The most groupInfo entries one answer carries (a 16-bit reference).
constexpr size_t kGroupEntry = 9;
constexpr size_t kMaxGroupEntries = 0xFFFF / kGroupEntry;

// The groups the object is a member of, as groupInfo's entries: the group
// type, then the leader's id high word first. A member's row names a group
// it is in (every change of its groups keeps its group fields so): an object
// whose row names no group is in none, and is answered without a look at the
// group table.
std::string groupInfoOf(ObjectCursor& cursor, const ObjectRecord& r) {
  std::string out;
  // A leader's own row names no group even when it is a member of another
  // (a subgroup): its groups are looked up.
  if (r.groupObjId == 0 && !r.groupLeader) return out;
  std::vector<std::pair<uint8_t, uint64_t>> groups;
  cursor.memberGroups(r.objId, kMaxGroupEntries, &groups);
  for (const auto& [groupType, leaderId] : groups) {
    uint8_t entry[kGroupEntry];
    entry[0] = groupType;
    vserver::vsSetHiLo(entry + 1, leaderId);
    out.append(reinterpret_cast<const char*>(entry), sizeof entry);
  }
  return out;
}

// groupInfoOf for a row of a query of leaderId's members: the object's row
// names a group it is in with that group's type (every change of its groups
// keeps its group fields so), so a member of that group alone is answered
// from its row; a leader (whose row holds its own group's type), a row that
// names another group and a member of several groups are looked up.
std::string memberGroupInfoOf(ObjectCursor& cursor, const ObjectRecord& r, uint64_t leaderId) {
  if (r.groupLeader || r.groupObjId != leaderId || cursor.memberOfOtherGroups() != 0)
    return groupInfoOf(cursor, r);
  uint8_t entry[kGroupEntry];
  entry[0] = r.groupType;
  vserver::vsSetHiLo(entry + 1, leaderId);
  return std::string(reinterpret_cast<const char*>(entry), sizeof entry);
}

bool inGroupOf(const std::string& groupInfo, uint64_t leaderId) {
  for (size_t at = 0; at + kGroupEntry <= groupInfo.size(); at += kGroupEntry)
    if (vserver::vsGetHiLo(reinterpret_cast<const uint8_t*>(groupInfo.data()) + at + 1) == leaderId)
      return true;
  return false;
}

// ---- Backup queries ---------------------------------------------------------------

struct BackupQueryFields {
  DString node, hl, ll, owner;
  uint32_t fsID = 0;
  uint8_t objType = 0;
  uint8_t objState = 0;
  nfDate pitDate = {};
  uint64_t versId = 0;
};

int sendBackupAnswer(ObjectQueryContext& ctx, const ObjectRecord& r, bool enhanced,
                     const std::string& groups);

int answerBackupQuery(ObjectQueryContext& ctx, const BackupQueryFields& f, const char* verbName) {
  ObjectQuery query;
  if (!queriedNode(ctx, f.node, &query.nodeId, kRepositoryBackup))
    return refuse(ctx, kAbortNoMatch, "a backup query names a node it may not read");
  query.repository = kRepositoryBackup;
  query.fsId = f.fsID;
  query.objType = f.objType;
  query.hl = patternOf(f.hl);
  query.ll = patternOf(f.ll);
  query.owner = patternOf(f.owner);
  query.state = f.objState;
  query.pointInTime = secondsOf(f.pitDate);
  query.objId = f.versId;
  const bool enhanced = hasBit(ctx.serverMap, kBitLogicalGrouping);
  std::string groups;  // the row's, for its answer
  auto keep = [&](const ObjectRecord& r, ObjectCursor& cursor) {
    if (!grantedRow(ctx, r)) return false;
    if (enhanced) groups = groupInfoOf(cursor, r);
    return true;
  };
  return streamRows(ctx, query, verbName, keep, [&](const ObjectRecord& r) {
    return sendBackupAnswer(ctx, r, enhanced, groups);
  });
}

int sendBackupAnswer(ObjectQueryContext& ctx, const ObjectRecord& r, bool enhanced,
                     const std::string& groups) {
  {
    // Word 1 carries the volume as the client shows it; words 4 and 5 the
    // media order.
    const uint32_t order[5] = {r.volume, 0, 0, r.volume, r.sequence};
    const nfDate ins = dateOf(r.insertedAt), exp = dateOf(r.expiresAt);
    const uint8_t defunct = 0, leader = r.groupLeader ? 1 : 0;
    DccVirtualServerCU::vscuBackQryResp_t a;
    a.fsID = &r.fsId;
    a.objType = &r.objType;
    a.hl = r.hl.c_str();
    a.ll = r.ll.c_str();
    a.copyGroup = &r.copyGroup;
    a.mgmtClass = &r.mgmtClass;
    a.owner = r.owner.c_str();
    a.versId = &r.objId;
    a.restoreOrder = order;
    a.mediaClass = &r.mediaClass;
    a.objState = &r.state;
    a.insDate = &ins;
    a.expDate = &exp;
    a.defunct = &defunct;
    a.objInfo = reinterpret_cast<const uint8_t*>(r.objInfo.data());
    a.objInfoLength = static_cast<uint16_t>(r.objInfo.size());
    if (!enhanced) return ctx.cu.vscuSendBackQryResp(&ctx.sess, a);
    a.groupType = &r.groupType;
    a.groupObjId = r.groupObjId != 0 ? &r.groupObjId : nullptr;
    a.isGroupLeader = &leader;
    // A delta carries its base's place and attribute record.
    ObjectRecord base;
    uint32_t baseOrder[5] = {};
    if (isStoredDelta(r) && ctx.store.findObject(r.groupObjId, r.nodeId, &base) == kCatOk) {
      baseOrder[3] = base.volume;
      baseOrder[4] = base.sequence;
      a.baseRestoreOrder = baseOrder;
      a.baseObjInfo = reinterpret_cast<const uint8_t*>(base.objInfo.data());
      a.baseObjInfoLength = static_cast<uint16_t>(base.objInfo.size());
    }
    if (!groups.empty()) {
      a.groupInfo = reinterpret_cast<const uint8_t*>(groups.data());
      a.groupInfoLength = static_cast<uint16_t>(groups.size());
    }
    return ctx.cu.vscuSendBackQryRespEnhanced3(&ctx.sess, a);
  }
}

// ---- Retrieval --------------------------------------------------------------------

bool repositoryMatches(uint8_t asked, uint8_t stored) {
  return asked == kRepositoryAll || asked == kRepositoryAny || asked == 0 || asked == stored;
}

// The key block of a stored key, sealed under the retrieving session's
// key (what its decrypt hook opens). Every copy of the key is wiped.
int sendKeyedBegin(ObjectQueryContext& ctx, const ObjectRecord& record) {
  std::string key, block;
  int rc = ctx.store.storedKey(record.objId, &key);
  if (rc != kCatOk) return vserver::kVsRcSessionError;
  bool sealed = sealClientKey(ctx.sessionKey, key, &block);
  core::secureWipe(key.data(), key.size());
  rc = sealed ? ctx.cu.vscuSendBeginObjDataEnhanced(&ctx.sess, record.objId,
                                                   reinterpret_cast<const uint8_t*>(block.data()),
                                                   static_cast<uint16_t>(block.size()))
              : vserver::kVsRcSessionError;
  core::secureWipe(block.data(), block.size());
  return rc;
}

// The stored pieces of one object, each read straight into the verb that
// carries it: payload in classic Data verbs of at most 32,768 bytes, markers
// as they were received. Only the client's own map (its "extended data"
// bit) could say that it takes larger verbs; this server's buffers say
// nothing of that, so ExtData is never chosen here.
// Stored data that cannot be read whole (its file missing, damaged or
// shorter than the catalogue records) is logged with the object and leaves
// *unreadable set: the caller ends the object as unavailable and goes on
// with the next, whatever of it was already sent is dropped by the client.
int sendStoredData(ObjectQueryContext& ctx, const ObjectRecord& record,
                   std::unique_ptr<ObjectDataReader> reader, int rc, bool* unreadable) {
  *unreadable = false;
  auto lost = [&](const std::string& why) {
    ctx.log.write("session %u: the data of object %llu (%s%s) cannot be read: %s; the object is "
                  "answered as unavailable",
                  ctx.sessionNumber, static_cast<unsigned long long>(record.objId),
                  record.hl.c_str(), record.ll.c_str(), why.c_str());
    *unreadable = true;
    return 0;
  };
  if (reader == nullptr)
    return lost(rc == kCatNotFound ? "its data file is missing"
                                   : std::string("its data file cannot be opened (") +
                                         strerror(errno) + ")");
  const uint32_t header = verbs::kShortHeaderLength;
  const uint32_t limit = verbs::kMaxVerbLength;
  uint64_t sent = 0;
  for (;;) {
    uint8_t* buffer = ctx.answerBuffer();
    if (buffer == nullptr) return vserver::kVsRcSessionError;
    ObjectDataReader::Kind kind = ObjectDataReader::kData;
    size_t length = 0;
    rc = reader->nextFull(buffer + header, limit - header, &kind, &length);
    const int readError = errno;
    if (rc != 0 || (kind == ObjectDataReader::kData && length == 0)) {
      ctx.dropVerb();  // the buffer goes back unused
      if (rc == 1) {
        if (sent == record.dataLength) return 0;
        return lost("its data file holds " + std::to_string(sent) + " of " +
                    std::to_string(record.dataLength) + " bytes");
      }
      if (rc == kCatInvalid) return lost("its data file is damaged");
      if (rc != 0) return lost(std::string("its data file cannot be read (") + strerror(readError) + ")");
      continue;
    }
    if (kind == ObjectDataReader::kMarker) {
      memmove(buffer, buffer + header, length);
    } else if (verbs::setVerbHeader(buffer, kVbData, static_cast<uint32_t>(header + length)) !=
               0) {
      ctx.dropVerb();
      return vserver::kVsRcSessionError;
    } else {
      sent += length;
    }
    rc = ctx.sendAnswer();
    if (rc != 0) return rc;
  }
}

int retrieve(ObjectQueryContext& ctx, const char* verbName) {
  // The list cannot hold more ids than the verb has bytes for.
  const uint32_t room = ctx.verbLength / 8 + 1;
  std::vector<uint64_t> ids(room);
  uint8_t repository = 0;
  uint8_t mountWait = 0;
  uint32_t count = 0;
  int rc = ctx.cu.vscuGetObjRtrvList(&ctx.sess, ctx.verb, &repository, &mountWait, nullptr,
                                     ids.data(), room, &count);
  ctx.verbHandedBack();
  if (rc != 0) return refuse(ctx, kAbortInvalid, "unreadable retrieval request");
  ids.resize(count);

  // Every id is checked before the first answer, so that a refused list
  // gives nothing but its EndTxn.
  bool keyed = false;
  bool nasImagesOnly = true;
  std::set<uint32_t> toMount;  // removable volumes the list needs that are not mounted
  for (uint64_t id : ids) {
    ObjectRecord record;
    if (!findReadable(ctx, id, &record) ||
        !repositoryMatches(repository, record.repository)) {
      ctx.log.write("session %u: %s of object %llu, which the node may not read", ctx.sessionNumber,
                    verbName, static_cast<unsigned long long>(id));
      return ctx.endList(kAbortNoMatch);
    }
    keyed = keyed || record.hasKey;
    nasImagesOnly = nasImagesOnly && (record.objType == kObjectTypeNasFull || record.objType == kObjectTypeNasDiff);
    if (record.mediaClass == kRemovableMediaClass &&
        (ctx.mountedVolumes == nullptr || ctx.mountedVolumes->count(record.volume) == 0))
      toMount.insert(record.volume);
  }
  if (!toMount.empty()) {
    if (mountWait == kMountNoWait || ctx.mountedVolumes == nullptr) {
      ctx.log.write("session %u: %s needs volume %s, not mounted, and may not wait",
                    ctx.sessionNumber, verbName, ObjectStore::volumeName(*toMount.begin()).c_str());
      return ctx.endList(kAbortNotMounted);
    }
    for (uint32_t volume : toMount) {
      ctx.log.write("session %u: mounting volume %s", ctx.sessionNumber,
                    ObjectStore::volumeName(volume).c_str());
      if (ctx.mountDelayMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ctx.mountDelayMs));
      ctx.mountedVolumes->insert(volume);
    }
  }
  if (keyed && ctx.sessionKey == nullptr)
    return refuse(ctx, kAbortRefused,
                  "a stored key cannot travel on a session without a session key");
  if (!ids.empty() && nasImagesOnly) {
    // A filer's image goes to the filer through the data mover: nothing is
    // streamed to the client, which names the destination (RemoteRef) and
    // ends the transaction itself.
    ctx.log.write("session %u: %s of %u NAS image(s) left to the data mover", ctx.sessionNumber,
                  verbName, count);
    return 0;
  }

  for (uint64_t id : ids) {
    ObjectRecord record;
    if (!findReadable(ctx, id, &record)) {
      // Deleted while the list was being sent.
      return refuse(ctx, kAbortNoMatch, "an object of the retrieval went away");
    }
    if (ctx.answerBuffer() == nullptr) {
      return vserver::kVsRcSessionError;
    }
    rc = record.hasKey ? sendKeyedBegin(ctx, record)
                       : ctx.cu.vscuSendBeginObjData(&ctx.sess, id);
    ctx.answered();
    if (rc != 0) {
      return rc;
    }
    uint8_t reason = 0;
    if (!record.hasData) {
      reason = kEndNoData;
    } else {
      bool unreadable = false;
      rc = sendObjectData(ctx, record, &unreadable);
      if (rc != 0) {
        ctx.log.write("session %u: %s: the data of object %llu cannot be sent (%d)",
                      ctx.sessionNumber, verbName, static_cast<unsigned long long>(id), rc);
        return rc;
      }
      if (unreadable) reason = kEndDataUnavailable;
    }
    if (ctx.answerBuffer() == nullptr) {
      return vserver::kVsRcSessionError;
    }
    rc = ctx.cu.vscuSendEndObjData(&ctx.sess, id, reason);
    ctx.answered();
    if (rc != 0) {
      return rc;
    }
  }
  return ctx.endList(0);
}

// ObjRtrvPartial: per object its id, the offset into its stored bytes and
// the length, 64-bit each, behind the ten bytes of ObjRtrv's layout.
constexpr uint32_t kPartialHeader = 10;
constexpr uint32_t kPartialEntry = 24;
constexpr uint32_t kVbPartialObjData = 0x52;
// An object whose stored stream is not led by 00 02 (compressed or
// enciphered): a range of its stored bytes is not a range of its data.
constexpr uint8_t kEndNotPlain = 150;

uint64_t be64At(const uint8_t* p) {
  return (static_cast<uint64_t>(GetFour(p)) << 32) | GetFour(p + 4);
}

// The stored bytes of the range as PartialObjData verbs (a range past the
// end sends none): 0, or the send's code; *notPlain for a stream that is
// not plain, of which nothing is sent.
int sendStoredRange(ObjectQueryContext& ctx, const ObjectRecord& record, uint64_t offset, uint64_t length,
                    bool* notPlain, bool* unreadable) {
  *notPlain = false;
  *unreadable = false;
  int rc = kCatOk;
  std::unique_ptr<ObjectDataReader> reader = ctx.store.openData(record, &rc);
  if (reader == nullptr) {
    *unreadable = true;
    return 0;
  }
  std::vector<uint8_t> piece(verbs::kMaxVerbLength);
  uint64_t at = 0;                      // stored bytes passed so far
  const uint64_t end = offset + length;  // may pass the end: clipped
  bool first = true;
  for (;;) {
    ObjectDataReader::Kind kind = ObjectDataReader::kData;
    size_t got = 0;
    rc = reader->next(piece.data(), piece.size() - verbs::kShortHeaderLength, &kind, &got);
    if (rc == 1) return 0;
    if (rc != 0) {
      *unreadable = true;
      return 0;
    }
    if (kind != ObjectDataReader::kData || got == 0) continue;
    if (first) {
      first = false;
      if (got < 2 || piece[0] != 0 || piece[1] != 2) {
        *notPlain = true;
        return 0;
      }
    }
    const uint64_t from = std::max(at, offset), to = std::min<uint64_t>(at + got, end);
    if (from < to) {
      uint8_t* buffer = ctx.answerBuffer();
      if (buffer == nullptr) return vserver::kVsRcSessionError;
      memcpy(buffer + verbs::kShortHeaderLength, piece.data() + (from - at), to - from);
      if (verbs::setVerbHeader(buffer, kVbPartialObjData,
                               static_cast<uint32_t>(verbs::kShortHeaderLength + (to - from))) != 0) {
        ctx.dropVerb();
        return vserver::kVsRcSessionError;
      }
      if ((rc = ctx.sendAnswer()) != 0) return rc;
    }
    at += got;
    if (at >= end) return 0;
  }
}

}  // namespace

int doObjRtrvPartial(ObjectQueryContext& ctx) {
  const uint8_t* v = ctx.verb;
  const uint32_t length = ctx.verbLength;
  if (length < kPartialHeader || GetTwo(v + 8) != length - kPartialHeader ||
      (length - kPartialHeader) % kPartialEntry != 0) {
    ctx.dropVerb();
    return refuse(ctx, kAbortInvalid, "unreadable partial retrieval request");
  }
  const uint8_t repository = v[4];
  struct Range {
    uint64_t id, offset, length;
  };
  std::vector<Range> ranges;
  for (uint32_t at = kPartialHeader; at < length; at += kPartialEntry)
    ranges.push_back({be64At(v + at), be64At(v + at + 8), be64At(v + at + 16)});
  ctx.dropVerb();
  bool keyed = false;
  for (const Range& r : ranges) {
    ObjectRecord record;
    if (!findReadable(ctx, r.id, &record) ||
        !repositoryMatches(repository, record.repository)) {
      ctx.log.write("session %u: ObjRtrvPartial of object %llu, which the node may not read", ctx.sessionNumber,
                    static_cast<unsigned long long>(r.id));
      return ctx.endList(kAbortNoMatch);
    }
    keyed = keyed || record.hasKey;
  }
  if (keyed && ctx.sessionKey == nullptr)
    return refuse(ctx, kAbortRefused, "a stored key cannot travel on a session without a session key");
  for (const Range& r : ranges) {
    ObjectRecord record;
    if (!findReadable(ctx, r.id, &record))
      return refuse(ctx, kAbortNoMatch, "an object of the retrieval went away");
    if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
    int rc = record.hasKey ? sendKeyedBegin(ctx, record) : ctx.cu.vscuSendBeginObjData(&ctx.sess, r.id);
    ctx.answered();
    if (rc != 0) return rc;
    uint8_t reason = 0;
    bool unreadable = false;
    if (!record.hasData) {
      reason = kEndNoData;
    } else if (r.offset == 0 && r.length == 0) {
      if ((rc = sendObjectData(ctx, record, &unreadable)) != 0) return rc;
    } else {
      bool notPlain = false;
      if ((rc = sendStoredRange(ctx, record, r.offset, r.length, &notPlain, &unreadable)) != 0) return rc;
      if (notPlain) reason = kEndNotPlain;
    }
    if (unreadable) reason = kEndDataUnavailable;
    if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
    rc = ctx.cu.vscuSendEndObjData(&ctx.sess, r.id, reason);
    ctx.answered();
    if (rc != 0) return rc;
  }
  return ctx.endList(0);
}

int doBackActiveQry(ObjectQueryContext& ctx) {
  uint32_t fsID = 0;
  uint8_t objType = 0;
  int rc = ctx.cu.vscuGetBackActiveQry(&ctx.sess, ctx.verb, &fsID, &objType);
  ctx.verbHandedBack();
  if (rc != 0) return refuse(ctx, kAbortInvalid, "unreadable BackActiveQry");
  ObjectQuery query;
  query.nodeId = ctx.actingNodeId;
  query.repository = kRepositoryBackup;
  query.fsId = fsID;
  query.objType = objType;
  query.state = kObjectActive;
  return streamRows(ctx, query, "BackActiveQry", [&](const ObjectRecord& r) {
    const nfDate ins = dateOf(r.insertedAt);
    DccVirtualServerCU::vscuBackActiveQryResp_t a;
    a.hl = r.hl.c_str();
    a.ll = r.ll.c_str();
    a.copyGroup = r.copyGroup;
    a.mgmtClass = r.mgmtClass;
    a.owner = r.owner.c_str();
    a.insDate = &ins;
    a.objInfo = reinterpret_cast<const uint8_t*>(r.objInfo.data());
    a.objInfoLength = static_cast<uint16_t>(r.objInfo.size());
    return ctx.cu.vscuSendBackActiveQryResp(&ctx.sess, a);
  });
}

int doBackQry(ObjectQueryContext& ctx) {
  BackupQueryFields f;
  int rc = ctx.cu.vscuGetBackQry(&ctx.sess, ctx.verb, &f.node, &f.fsID, &f.objType, &f.hl, &f.ll,
                                 nullptr, nullptr, &f.owner, &f.objState, nullptr, nullptr,
                                 &f.pitDate);
  ctx.verbHandedBack();
  if (rc != 0) return refuse(ctx, kAbortInvalid, "unreadable BackQry");
  return answerBackupQuery(ctx, f, "BackQry");
}

int doBackQryEnhanced3(ObjectQueryContext& ctx) {
  BackupQueryFields f;
  int rc = ctx.cu.vscuGetBackQryEnhanced3(&ctx.sess, ctx.verb, &f.node, &f.fsID, &f.objType, &f.hl,
                                          &f.ll, nullptr, nullptr, &f.owner, &f.objState,
                                          &f.pitDate, &f.versId, nullptr, nullptr, nullptr,
                                          nullptr);
  ctx.verbHandedBack();
  if (rc != 0) return refuse(ctx, kAbortInvalid, "unreadable BackQryEnhanced3");
  return answerBackupQuery(ctx, f, "BackQryEnhanced3");
}

int doArchQry(ObjectQueryContext& ctx) {
  DString node, hl, ll, owner, descr;
  uint32_t fsID = 0;
  uint8_t objType = 0;
  nfDate insLower = {}, insUpper = {}, expLower = {}, expUpper = {};
  int rc = ctx.cu.vscuGetArchQry(&ctx.sess, ctx.verb, &node, &fsID, &objType, &hl, &ll, nullptr,
                                 nullptr, &owner, nullptr, &insLower, &insUpper, &expLower,
                                 &expUpper, &descr);
  ctx.verbHandedBack();
  if (rc != 0) return refuse(ctx, kAbortInvalid, "unreadable ArchQry");
  ObjectQuery query;
  if (!queriedNode(ctx, node, &query.nodeId, kRepositoryArchive))
    return refuse(ctx, kAbortNoMatch, "an archive query names a node it may not read");
  query.repository = kRepositoryArchive;
  query.fsId = fsID;
  query.objType = objType;
  query.hl = patternOf(hl);
  query.ll = patternOf(ll);
  query.owner = patternOf(owner);
  query.description = patternOf(descr);
  query.state = 0;
  query.insertedFrom = secondsOf(insLower);
  query.insertedTo = secondsOf(insUpper);
  query.expiresFrom = secondsOf(expLower);
  query.expiresTo = secondsOf(expUpper);
  const bool enhanced = hasBit(ctx.serverMap, kBitLogicalGrouping);
  auto keep = [&](const ObjectRecord& r, ObjectCursor&) { return grantedRow(ctx, r); };
  return streamRows(ctx, query, "ArchQry", keep, [&](const ObjectRecord& r) {
    const nfDate ins = dateOf(r.insertedAt), exp = dateOf(r.expiresAt);
    DccVirtualServerCU::vscuArchQryResp_t a;
    a.fsID = r.fsId;
    a.objType = r.objType;
    a.hl = r.hl.c_str();
    a.ll = r.ll.c_str();
    a.copyGroup = r.copyGroup;
    a.mgmtClass = r.mgmtClass;
    a.owner = r.owner.c_str();
    a.versId = r.objId;
    a.restoreOrder[0] = r.volume;
    a.restoreOrder[3] = r.volume;
    a.restoreOrder[4] = r.sequence;
    a.mediaClass = r.mediaClass;
    a.insDate = &ins;
    a.expDate = &exp;
    a.descr = r.description.c_str();
    a.objInfo = reinterpret_cast<const uint8_t*>(r.objInfo.data());
    a.objInfoLength = static_cast<uint16_t>(r.objInfo.size());
    return enhanced ? ctx.cu.vscuSendArchQryRespEnhanced2(&ctx.sess, a)
                    : ctx.cu.vscuSendArchQryResp(&ctx.sess, a);
  });
}

int doArchDescQry(ObjectQueryContext& ctx) {
  DString node, descr, owner;
  nfDate insLower = {}, insUpper = {};
  int rc = ctx.cu.vscuGetArchDescQry(&ctx.sess, ctx.verb, &node, &descr, &owner, &insLower,
                                     &insUpper);
  ctx.verbHandedBack();
  if (rc != 0) return refuse(ctx, kAbortInvalid, "unreadable ArchDescQry");
  ObjectQuery query;
  if (!queriedNode(ctx, node, &query.nodeId))
    return refuse(ctx, kAbortNoMatch, "an archive description query names a node it may not read");
  query.repository = kRepositoryArchive;
  query.owner = patternOf(owner);
  query.description = patternOf(descr);
  query.state = 0;
  query.insertedFrom = secondsOf(insLower);
  query.insertedTo = secondsOf(insUpper);
  // One answer per description, file space and owner, dated by its first
  // archive copy. The groups are few beside the copies; only they are held.
  int crc = kCatOk;
  std::unique_ptr<ObjectCursor> cursor = ctx.store.query(query, &crc);
  if (cursor == nullptr) return refuse(ctx, kAbortCatalogue, "ArchDescQry: catalogue unreadable");
  std::map<std::tuple<std::string, uint32_t, std::string>, int64_t> groups;
  ObjectRecord record;
  while (cursor->next(&record)) {
    auto key = std::make_tuple(record.description, record.fsId, record.owner);
    auto at = groups.find(key);
    if (at == groups.end()) {
      groups.emplace(std::move(key), record.insertedAt);
    } else if (record.insertedAt < at->second) {
      at->second = record.insertedAt;
    }
  }
  if (cursor->rc() != kCatOk) return refuse(ctx, kAbortCatalogue, "ArchDescQry: read failed");
  cursor.reset();
  uint32_t number = 0;
  for (const auto& [key, insertedAt] : groups) {
    const auto& [description, fsId, groupOwner] = key;
    if (++number == ctx.archDescConfirmAt && ctx.receive) {
      // The client is asked whether more may come; "no" ends the list here.
      rc = ctx.cu.vscuSendConfirmRequest(&ctx.sess);
      if (rc != 0) return rc;
      uint8_t* answer = nullptr;
      rc = ctx.receive(&answer);
      if (rc != 0) return rc;
      constexpr uint8_t kConfirmRespCode = 0x0A;  // ConfirmResp: 4 resp (1 yes)
      const bool goOn = answer != nullptr && verbs::verbLength(answer) >= 5 &&
                        answer[2] == kConfirmRespCode && answer[4] == 1;
      ctx.release(answer);
      if (!goOn) return ctx.endList(0);
    }
    FileSpaceRecord fs;
    if (ctx.catalogue.fileSpace(query.nodeId, fsId, &fs) != kCatOk) fs = FileSpaceRecord{};
    const nfDate ins = dateOf(insertedAt);
    if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
    rc = ctx.cu.vscuSendArchDescQryResp(&ctx.sess, description.c_str(), fs.name.c_str(), fsId,
                                        groupOwner.c_str(), &ins, 0, fs.codePage);
    ctx.answered();
    if (rc != 0) return refuse(ctx, kAbortInvalid, "ArchDescQry: an answer cannot be sent");
  }
  return ctx.endList(groups.empty() ? kAbortNoMatch : 0);
}

nfDate localDateOf(int64_t seconds) { return dateOf(seconds); }
int64_t secondsOfDate(const nfDate& date) { return secondsOf(date); }
bool namedNode(ObjectQueryContext& ctx, const DString& named, int64_t* nodeId) {
  return queriedNode(ctx, named, nodeId);
}
int sendObjectData(ObjectQueryContext& ctx, const ObjectRecord& record, bool* unreadable) {
  int rc = kCatOk;
  std::unique_ptr<ObjectDataReader> reader = ctx.store.openData(record, &rc);
  return sendStoredData(ctx, record, std::move(reader), rc, unreadable);
}

int sendObjectDataFrom(ObjectQueryContext& ctx, const ObjectRecord& record,
                       std::unique_ptr<ObjectDataReader> reader, int openRc, bool* unreadable) {
  return sendStoredData(ctx, record, std::move(reader), openRc, unreadable);
}

int doObjRtrv(ObjectQueryContext& ctx) { return retrieve(ctx, "ObjRtrv"); }
int doObjRtrvEnhanced(ObjectQueryContext& ctx) { return retrieve(ctx, "ObjRtrvEnhanced"); }

// One ObjectDescQryResp per distinct description of the node's backup sets
// that matches, then the list's end; none: reason 42.
int doObjectDescQry(ObjectQueryContext& ctx) {
  DString node, descr;
  int rc = ctx.cu.vscuGetObjectDescQry(&ctx.sess, ctx.verb, &node, &descr, nullptr, nullptr,
                                       nullptr, nullptr);
  ctx.verbHandedBack();
  if (rc != 0) return refuse(ctx, kAbortInvalid, "unreadable ObjectDescQry");
  int64_t nodeId = 0;
  if (!queriedNode(ctx, node, &nodeId)) return ctx.endList(kAbortNoObjectSet);
  const char* given = descr.getAsString();
  std::string pattern = given != nullptr && *given != '\0' ? given : "*";
  for (char& c : pattern)
    if (c == '\x18') c = '*';
  std::vector<BackupSetRecord> sets;
  if (BackupSets(ctx.catalogue).list(nodeId, "*", &sets) != kCatOk) sets.clear();
  std::set<std::string> sent;
  for (const BackupSetRecord& set : sets) {
    if (!accessPatternMatches(pattern, set.description) || !sent.insert(set.description).second)
      continue;
    // The builder takes a buffer of the pool itself.
    rc = ctx.cu.vscuSendObjectDescQryResp(&ctx.sess, set.description.c_str());
    if (rc != 0) return refuse(ctx, kAbortInvalid, "ObjectDescQry: an answer cannot be sent");
  }
  return ctx.endList(sent.empty() ? kAbortNoObjectSet : 0);
}

// One ObjectSetInsNorm per backup set of the node whose name matches, then
// the list's end; none: reason 42.
int doObjectSetQuery(ObjectQueryContext& ctx) {
  DString node, owner, name, descr;
  uint8_t setType = 0;
  int rc = ctx.cu.vscuGetObjectSetQueryRequest(&ctx.sess, ctx.verb, &node, &owner, &name, &setType,
                                        &descr);
  ctx.verbHandedBack();
  if (rc != 0) return refuse(ctx, kAbortInvalid, "unreadable ObjectSetQuery");
  int64_t nodeId = 0;
  if (!queriedNode(ctx, node, &nodeId)) return ctx.endList(kAbortNoObjectSet);
  const char* given = name.getAsString();
  std::string pattern = given != nullptr && *given != '\0' ? given : "*";
  for (char& c : pattern)
    if (c == '\x18') c = '*';
  std::vector<BackupSetRecord> sets;
  if (BackupSets(ctx.catalogue).list(nodeId, pattern, &sets) != kCatOk) sets.clear();
  const char* descrGiven = descr.getAsString();
  const std::string descrPattern = descrGiven != nullptr && *descrGiven != '\0' ? descrGiven : "*";
  std::string nodeName = ctx.nodeName;
  size_t sent = 0;
  for (const BackupSetRecord& set : sets) {
    if (!accessPatternMatches(descrPattern, set.description)) continue;
    DccVirtualServerCU::vscuObjectSetQueryResp_t a;
    a.nodeName = nodeName.c_str();
    a.platform = "Linux";
    a.objectSetName = set.name.c_str();
    a.objectSetType = kObjectSetBackup;
    a.descr = set.description.c_str();
    a.retention = set.retention;
    const nfDate generated = dateOf(set.generatedAt);
    a.generationDate = &generated;
    a.objId = static_cast<uint64_t>(set.setId);
    a.protocol = 1;
    if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
    rc = ctx.cu.vscuSendObjectSetQueryResp(&ctx.sess, a);
    ctx.answered();
    if (rc != 0) return refuse(ctx, kAbortInvalid, "ObjectSetQuery: an answer cannot be sent");
    ++sent;
  }
  return ctx.endList(sent == 0 ? kAbortNoObjectSet : 0);
}

// ---- Point-in-time reconcile -------------------------------------------------------

namespace {

// Reconcile actions: what the client does with each object answered.
constexpr uint8_t kReconGone = 1;     // active at fromDate, gone at toDate
constexpr uint8_t kReconChanged = 2;  // its version active at toDate came after fromDate

int sendReconAnswer(ObjectQueryContext& ctx, const ObjectRecord& r, uint8_t action) {
  vserver::vscuPitReconResp_t a;
  a.action = action;
  a.hl = r.hl.c_str();
  a.ll = r.ll.c_str();
  a.objId = r.objId;
  a.restoreOrder[0] = r.volume;
  a.restoreOrder[3] = r.volume;
  a.restoreOrder[4] = r.sequence;
  a.objInfo = reinterpret_cast<const uint8_t*>(r.objInfo.data());
  a.objInfoLength = static_cast<uint16_t>(r.objInfo.size());
  a.objType = r.objType;
  a.groupType = r.groupType;
  a.groupObjId = r.groupObjId;
  return vserver::vscuSendPITReconQryResp(&ctx.sess, a, hasBit(ctx.serverMap, kBitLogicalGrouping));
}

// The versions active at fromDate whose object has no version active at
// toDate: the two cursors walk the same (hl, ll) order side by side, so
// nothing but the current name's types is held.
int reconcileGone(ObjectQueryContext& ctx, ObjectQuery then, ObjectQuery now) {
  int rc = kCatOk;
  std::unique_ptr<ObjectCursor> a = ctx.store.query(then, &rc);
  std::unique_ptr<ObjectCursor> b = a != nullptr ? ctx.store.query(now, &rc) : nullptr;
  if (a == nullptr || b == nullptr) {
    ctx.log.write("session %u: PITReconQry: the catalogue cannot be read (%s)", ctx.sessionNumber,
                  catRcText(rc));
    return ctx.endList(kAbortCatalogue);
  }
  ObjectRecord was, is;
  bool haveIs = b->next(&is);
  std::string groupHl, groupLl;
  bool grouped = false;
  std::vector<uint8_t> typesNow;
  uint64_t sent = 0;
  while (a->next(&was)) {
    if (!grouped || groupHl != was.hl || groupLl != was.ll) {
      grouped = true;
      groupHl = was.hl;
      groupLl = was.ll;
      typesNow.clear();
      while (haveIs && (is.hl < was.hl || (is.hl == was.hl && is.ll < was.ll))) haveIs = b->next(&is);
      while (haveIs && is.hl == was.hl && is.ll == was.ll) {
        typesNow.push_back(is.objType);
        haveIs = b->next(&is);
      }
    }
    bool stays = false;
    for (uint8_t t : typesNow) stays = stays || t == was.objType;
    if (stays) continue;
    if (ctx.answerBuffer() == nullptr) return vserver::kVsRcSessionError;
    rc = sendReconAnswer(ctx, was, kReconGone);
    ctx.answered();
    if (rc != 0) return ctx.endList(kAbortInvalid);
    ++sent;
  }
  if (a->rc() != kCatOk || b->rc() != kCatOk) {
    ctx.log.write("session %u: PITReconQry: the catalogue read failed after %llu answers",
                  ctx.sessionNumber, static_cast<unsigned long long>(sent));
    return ctx.endList(kAbortCatalogue);
  }
  return ctx.endList(sent == 0 ? kAbortNoMatch : 0);
}

}  // namespace

int doPITReconQry(ObjectQueryContext& ctx) {
  DString node;
  uint32_t fsID = 0;
  uint8_t objType = 0, action = 0;
  nfDate from{}, to{};
  int rc = vserver::vscuGetPITReconQry(&ctx.sess, ctx.verb, &node, &fsID, &objType, &action,
                                       &from, &to);
  ctx.dropVerb();
  if (rc != 0) return refuse(ctx, kAbortInvalid, "unreadable PITReconQry");
  ObjectQuery then;
  if (!queriedNode(ctx, node, &then.nodeId))
    return refuse(ctx, kAbortNoMatch, "a PITReconQry names a node it may not read");
  const int64_t fromT = secondsOf(from), toT = secondsOf(to);
  if (fsID == 0 || fromT == 0 || (action != kReconGone && action != kReconChanged))
    return refuse(ctx, kAbortInvalid, "PITReconQry without a file space, a date or an action");
  then.repository = kRepositoryBackup;
  then.fsId = fsID;
  then.objType = objType;
  then.pointInTime = fromT;
  // An open toDate is now: the active versions.
  ObjectQuery now = then;
  now.pointInTime = toT;
  now.state = kObjectActive;
  if (action == kReconGone) return reconcileGone(ctx, then, now);
  now.insertedFrom = fromT + 1;
  return streamRows(ctx, now, "PITReconQry",
                    [&](const ObjectRecord& r) { return sendReconAnswer(ctx, r, kReconChanged); });
}

// ---- Groups --------------------------------------------------------------------

int doBackQryGroups(ObjectQueryContext& ctx) {
  DString node, owner, hl;
  uint32_t fsID = 0;
  uint8_t groupType = 0, objType = 0, objState = 0;
  uint64_t leaderId = 0;
  int rc = ctx.cu.vscuGetBackQryGroups(&ctx.sess, ctx.verb, &node, &fsID, &owner, &groupType,
                                       &leaderId, &objType, &hl, &objState, nullptr);
  ctx.verbHandedBack();
  if (rc != 0) return refuse(ctx, kAbortInvalid, "unreadable BackQryGroups");
  ObjectQuery query;
  if (!queriedNode(ctx, node, &query.nodeId))
    return refuse(ctx, kAbortNoMatch, "a BackQryGroups names a node it may not read");
  query.repository = kRepositoryBackup;
  query.fsId = fsID;
  query.objType = objType == 0 ? kQueryAnyType : objType;
  // The path names a directory: everything under it.
  query.hl = patternOf(hl);
  if (!query.hl.empty()) query.hl += static_cast<char>(0x18);
  query.owner = patternOf(owner);
  query.state = objState;
  // A peer group type asks for the members of the named leader, the object
  // type choosing among them: any (0xFF, 254), the members that lead groups
  // of their own (251), or one type.
  uint8_t peerType = kQueryAnyType;
  // Without a leader a peer query asks for the leaders themselves: a
  // client's open-groups query looks this way for a group a failed backup
  // left open.
  if (groupType == kGroupQryPeer && leaderId == 0) groupType = kGroupQryLeaders;
  if (groupType == kGroupQryPeer) {
    groupType = kGroupQryMembers;
    peerType = objType == kQueryFilesAndDirectories ? kQueryAnyType : objType;
    query.objType = peerType == kQueryGroupLeaders ? kQueryAnyType : peerType;
  }
  const bool members = groupType == kGroupQryMembers || groupType == kGroupQryFileList;
  if (!members && groupType != kGroupQryLeaders && groupType != kGroupQryAllMembers)
    return refuse(ctx, kAbortInvalid, "BackQryGroups of a kind the server does not know");
  if (members) {
    ObjectRecord leader;
    if (ctx.store.findObject(leaderId, ctx.actingNodeId, &leader) != kCatOk ||
        leader.nodeId != query.nodeId || !leader.groupLeader)
      return refuse(ctx, kAbortNoMatch, "BackQryGroups names a leader the node does not have");
    // Only the leader's members are read; each is still checked below.
    query.memberOf = leaderId;
  }
  // The answers name the objects; where their data lies and whether they
  // have a key are not read.
  query.withoutPlaces = true;
  query.withoutKeys = true;
  // Nor is anything else its answers do not carry.
  query.answerColumnsOnly = true;
  const bool enhanced = hasBit(ctx.serverMap, kBitLogicalGrouping);
  std::string groups;  // the kept row's, for its answer
  auto keep = [&](const ObjectRecord& r, ObjectCursor& cursor) {
    if (groupType == kGroupQryLeaders) {
      if (!r.groupLeader) return false;
      groups = groupInfoOf(cursor, r);
      return true;
    }
    if (peerType == kQueryGroupLeaders && !r.groupLeader) return false;
    groups = members ? memberGroupInfoOf(cursor, r, leaderId) : groupInfoOf(cursor, r);
    if (groupType == kGroupQryAllMembers) return !groups.empty();
    return inGroupOf(groups, leaderId) &&
           (groupType != kGroupQryFileList || r.objType == kObjectTypeFile);
  };
  return streamRows(ctx, query, "BackQryGroups", keep, [&](const ObjectRecord& r) {
    return sendBackupAnswer(ctx, r, enhanced, groups);
  });
}

}  // namespace server
