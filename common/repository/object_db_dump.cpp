// The backup-object database's dump to a text file and the traces of one
// entry and one query result (see object_db.h).
#include <cstring>
#include <mutex>
#include <string>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/object_db.h"

using namespace repository;

namespace {


// A 64-bit number as its high and low 32 bits joined by a point.
std::string split64(uint64_t value) {
  // The low half is not padded with zeros, so 4294967301 (high half 1, low half 5) gives "1.5".
  return std::to_string(uint32_t(value >> 32)) + "." + std::to_string(uint32_t(value & 0xFFFFFFFFu));
}

// The names of an object key by the entry's component table, else by its
// separators.
void namesOf(const char* key, const fmDBRecord* entry, std::string* fs, std::string* hl, std::string* ll) {
  // Each buffer has the size of a whole key, so one name alone may fill nearly all of it.
  char f[kFmDbKeySize], h[kFmDbKeySize], l[kFmDbKeySize];
  uint64_t id = 0;
  // The entry's own table is tried first, and the separators are used only when that parse fails.
  // If both fail, the three strings are left as the caller passed them, which for dumpObject means
  // empty.
  if (parseObjectKey(key, f, h, l, &id, entry->keyComp) == 0 || parseObjectKey(key, f, h, l, &id, nullptr) == 0) {
    *fs = f;
    *hl = h;
    *ll = l;
  }
}

// Prints the block for one stored version. The payload is read in place as objectDbInfo, so the
// caller must already know that the entry is an fmDbObjectEntry.
void dumpObject(FILE* out, const char* key, const fmDBRecord* entry) {
  const objectDbInfo* o = reinterpret_cast<const objectDbInfo*>(entry->payload);
  std::string fs, hl, ll;
  namesOf(key, entry, &fs, &hl, &ll);
  // The temporary strings behind the c_str() calls live until the end of this fprintf statement,
  // so their pointers hold for the whole call. State 1 prints as "0x01 (Active)"; any other value
  // prints as Inactive, so both 2 and 0 do.
  fprintf(out,
          "\n   fs           = '%s'\n   hl           = '%s'\n   ll           = '%s'\n   object id    = %s\n"
          "   group id     = %s\n   group leader = %d\n   obj state    = 0x%02x (%s)\n   obj type     = 0x%02x\n"
          "   group type   = 0x%02x\n   owner        = %s\n   domain       = %s\n   mc name      = %s\n"
          "   cg name      = %s\n   Insert Date  = %s\n   Expire Date  = %s\n   obj info len = %d\n",
          fs.c_str(), hl.c_str(), ll.c_str(), split64(o->objId).c_str(), split64(o->groupId).c_str(),
          int(o->groupLeader), unsigned(o->objState), o->objState == 1 ? "Active" : "Inactive", unsigned(o->objType),
          unsigned(o->groupType), fmDbDumpText(o->owner, sizeof o->owner).c_str(), fmDbDumpText(o->domain, sizeof o->domain).c_str(),
          fmDbDumpText(o->mgmtClass, sizeof o->mgmtClass).c_str(), fmDbDumpText(o->copyGroup, sizeof o->copyGroup).c_str(),
          fmDbDumpDate(o->insertDate).c_str(), fmDbDumpDate(o->expiryDate).c_str(), int(o->objInfoLen));
  if (o->groupId != 0) fprintf(out, "Peer Group Member, GroupId: %s\n", split64(o->groupId).c_str());
  // A leader's group is named by the leader's own object id, so objId is printed here, not
  // groupId. A member with groupId 7 and the leader with objId 7 therefore both show "0.7".
  if (o->groupLeader != 0) fprintf(out, "Peer Group Leader, GroupId: %s\n", split64(o->objId).c_str());
  fprintf(out, "\n");
}

}  // namespace

// Called by dbQuery for each entry it walks; arg is the open dump file that dumpDatabase passes
// in. The key is printed first, then the entry type decides how the payload is read.
int fmDbObjectDatabase::dumpObjDBCallback(const char* key, void* record, void* arg) {
  FILE* out = static_cast<FILE*>(arg);
  const fmDBRecord* r = static_cast<const fmDBRecord*>(record);
  fprintf(out, "%s ", key);
  // An entry that fails entryValid is given the type UINT32_MAX, which is meant to match no case,
  // so its payload is not read and only the key and a line end are written.
  switch (entryValid(r) ? r->entryType : uint32_t(UINT32_MAX)) {
    case fmDbGlobalInfo: {
      uint64_t count, last;
      // The payload holds the last used id in bytes 0 to 7 and the object count in bytes 8 to 15.
      // The line prints them the other way round, count first.
      memcpy(&last, r->payload, 8);
      memcpy(&count, r->payload + 8, 8);
      fprintf(out, "  (number of objects=%s, last used object id=%s)\n", split64(count).c_str(), split64(last).c_str());
      break;
    }
    case fmDbFilespaceStartEntry:
      fprintf(out, "(Filespace start entry)\n");
      break;
    case fmDbObjectVersionsEntry: {
      const objectVersionsDbInfo* v = reinterpret_cast<const objectVersionsDbInfo*>(r->payload);
      // The class name is a fixed-width field, so strnlen stops at the field's end should it hold
      // no terminating zero. The same is done for hl and ll below.
      fprintf(out, "(versions=%d, active objid=%s, active mc=%s, oldest objid=%s, oldest obj ins date=%s)\n",
              int(v->numVersions), split64(v->activeObjId).c_str(),
              std::string(v->activeMgmtClass, strnlen(v->activeMgmtClass, sizeof v->activeMgmtClass)).c_str(),
              split64(v->oldestObjId).c_str(), fmDbDumpDate(v->oldestInsertDate).c_str());
      break;
    }
    case fmDbObjectEntry:
      dumpObject(out, key, r);
      break;
    case fmDbObjectIdEntry: {
      const objectIdDbInfo* i = reinterpret_cast<const objectIdDbInfo*>(r->payload);
      uint64_t id = 0;
      // The object id is read from the key; the payload supplies the filespace id and the two
      // names.
      parseOBJIDKey(key, &id);
      fprintf(out, "(objid=%s, fsid=%d, hl='%s', ll='%s')\n", split64(id).c_str(), int(i->fsId),
              std::string(i->hl, strnlen(i->hl, sizeof i->hl)).c_str(),
              std::string(i->ll, strnlen(i->ll, sizeof i->ll)).c_str());
      break;
    }
    default:
      // The key was printed without a line end, so this closes the line for an invalid entry or a
      // type without a case.
      fprintf(out, "\n");
      break;
  }
  // Each path ends here with 0, so an invalid entry is reported to the walk just like a good one.
  return 0;
}

// Writes a header from the control record, then one item per entry by way of dumpObjDBCallback.
// There is no result to return: if the file cannot be opened, the method simply ends.
void fmDbObjectDatabase::dumpDatabase(const char* fileName) {
  FILE* out = fmDbOpenDumpFile(fileName, "dumpDatabase", TR_FMDB_OBJDB);
  if (out == nullptr) return;
  std::string bitmap = fmDbDumpBitmap(ctrl);
  uint64_t last, count;
  // The counters have the same layout as the global entry's payload: last used id first, object
  // count eight bytes later.
  memcpy(&last, ctrl.counters, 8);
  memcpy(&count, ctrl.counters + 8, 8);
  // ctrl.names holds two node names of 64 bytes each, the target node at offset 0 and the agent
  // node at offset 64. Each read is limited to its own half, so the first name cannot run into the
  // second.
  fprintf(out,
          "\n\nBlink Manager Objects Database Dump\n\n   db name           = %s\n   db platform       = %s\n"
          "   db version        = %d.%d.%d.%d\n   db magic          = 0x%04x\n   db func bitmap    = 0x%s\n"
          "   target node       = %s\n   agent node        = %s\n",
          std::string(ctrl.dbName, strnlen(ctrl.dbName, sizeof ctrl.dbName)).c_str(),
          std::string(ctrl.platform, strnlen(ctrl.platform, sizeof ctrl.platform)).c_str(), ctrl.version[0],
          ctrl.version[1], ctrl.version[2], ctrl.version[3], ctrl.magic, bitmap.c_str(),
          std::string(ctrl.names, strnlen(ctrl.names, 64)).c_str(), fmDbDumpText(ctrl.names + 64, 64).c_str());
  // The unit depends on the save interval: 0 prints "0 (always save)", while 7 prints "7 day(s)".
  fprintf(out,
          "   number of objects = %s\n   last used objid   = %s\n   reclaim interval  = %d day(s)\n"
          "   last reclaim date = %s\n   save interval     = %d %s\n   last save date    = %s\n"
          "   last access date  = %s\n\n",
          split64(count).c_str(), split64(last).c_str(), int(ctrl.reclaimInterval), fmDbDumpDate(ctrl.lastReclaimDate).c_str(),
          int(ctrl.saveInterval), ctrl.saveInterval == 0 ? "(always save)" : "day(s)", fmDbDumpDate(ctrl.lastSaveDate).c_str(),
          fmDbDumpDate(ctrl.lastAccessDate).c_str());
  // Only the walk needs an open store. With a closed one the file still gets its header, taken
  // from ctrl.
  if (dbIsOpen()) {
    // The operation lock is taken before the walk lock, and both are held for the whole walk, so
    // methods that take operationMutex, such as insert and rename, wait until the dump has read
    // its entries. New code that needs both locks must keep this order.
    std::lock_guard<std::recursive_mutex> holdOperation(operationMutex);
    std::lock_guard<std::recursive_mutex> holdWalk(walkMutex);
    dbQuery(dumpObjDBCallback, nullptr, out);
  }
  // Reached with the store open or closed, so the file opened above is closed on both paths.
  fclose(out);
}

// ---- traces ----

void TRACEDBENTRY(const char* caller, const fmDBRecord* entry) {
  // With the trace class off nothing is read from the entry, so callers may call this without
  // testing the flag first. A null entry is ignored too.
  if (!TR_FMDB_OBJDB || entry == nullptr) return;
  // A null caller becomes an empty string, since a null pointer must not be passed for %s.
  const char* who = caller != nullptr ? caller : "";
  trPrintf(__FILE__, __LINE__, "%s(): entry type    = %u\n", who, unsigned(entry->entryType));
  // The type is used as it stands, without the entryValid test made in the dump callback. The
  // caller must pass an entry whose payload fits its type.
  switch (entry->entryType) {
    case fmDbGlobalInfo: {
      uint64_t last, count;
      memcpy(&last, entry->payload, 8);
      memcpy(&count, entry->payload + 8, 8);
      trPrintf(__FILE__, __LINE__, "%s(): last used id  = %s\n", who, split64(last).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): objects       = %s\n", who, split64(count).c_str());
      break;
    }
    case fmDbFilespaceStartEntry: {
      uint32_t fsId;
      // The filespace id is the first four bytes of the payload. The dump shows only a fixed text
      // for this entry type, so the id appears in the trace alone.
      memcpy(&fsId, entry->payload, 4);
      trPrintf(__FILE__, __LINE__, "%s(): fsid          = %u\n", who, fsId);
      break;
    }
    case fmDbObjectVersionsEntry: {
      const objectVersionsDbInfo* v = reinterpret_cast<const objectVersionsDbInfo*>(entry->payload);
      trPrintf(__FILE__, __LINE__, "%s(): versions      = %d\n", who, int(v->numVersions));
      trPrintf(__FILE__, __LINE__, "%s(): active objid  = %s\n", who, split64(v->activeObjId).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): oldest objid  = %s\n", who, split64(v->oldestObjId).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): oldest date   = %s\n", who, fmDbDumpDate(v->oldestInsertDate).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): active mc     = %s\n", who,
               fmDbDumpText(v->activeMgmtClass, sizeof v->activeMgmtClass).c_str());
      break;
    }
    case fmDbObjectEntry: {
      const objectDbInfo* o = reinterpret_cast<const objectDbInfo*>(entry->payload);
      trPrintf(__FILE__, __LINE__, "%s(): object id     = %s\n", who, split64(o->objId).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): obj state     = 0x%02x\n", who, unsigned(o->objState));
      trPrintf(__FILE__, __LINE__, "%s(): insert date   = %s\n", who, fmDbDumpDate(o->insertDate).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): expire date   = %s\n", who, fmDbDumpDate(o->expiryDate).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): obj type      = 0x%02x\n", who, unsigned(o->objType));
      trPrintf(__FILE__, __LINE__, "%s(): group id      = %s\n", who, split64(o->groupId).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): group type    = 0x%02x\n", who, unsigned(o->groupType));
      trPrintf(__FILE__, __LINE__, "%s(): group leader  = %d\n", who, int(o->groupLeader));
      trPrintf(__FILE__, __LINE__, "%s(): owner         = %s\n", who, fmDbDumpText(o->owner, sizeof o->owner).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): domain        = %s\n", who, fmDbDumpText(o->domain, sizeof o->domain).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): mc name       = %s\n", who,
               fmDbDumpText(o->mgmtClass, sizeof o->mgmtClass).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): cg name       = %s\n", who,
               fmDbDumpText(o->copyGroup, sizeof o->copyGroup).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): obj info len  = %d\n", who, int(o->objInfoLen));
      break;
    }
    case fmDbObjectIdEntry: {
      const objectIdDbInfo* i = reinterpret_cast<const objectIdDbInfo*>(entry->payload);
      trPrintf(__FILE__, __LINE__, "%s(): fsid          = %u\n", who, i->fsId);
      trPrintf(__FILE__, __LINE__, "%s(): hl            = '%s'\n", who,
               std::string(i->hl, strnlen(i->hl, sizeof i->hl)).c_str());
      trPrintf(__FILE__, __LINE__, "%s(): ll            = '%s'\n", who,
               std::string(i->ll, strnlen(i->ll, sizeof i->ll)).c_str());
      break;
    }
    default:
      // An unknown type adds nothing here; its number has already been traced above the switch.
      break;
  }
}

void TRACEQUERYRESULT(const fmbDObjectQueryResults* r) {
  if (!TR_FMDB_OBJDB || r == nullptr) return;
  // Points into the result itself, so nothing is copied or freed here and the caller keeps
  // ownership of r.
  const objectDbInfo* o = &r->objInfo;
  trPrintf(__FILE__, __LINE__, "query result: fs            = '%s'\n", r->fsName);
  trPrintf(__FILE__, __LINE__, "query result: hl            = '%s'\n", r->hlName);
  trPrintf(__FILE__, __LINE__, "query result: ll            = '%s'\n", r->llName);
  trPrintf(__FILE__, __LINE__, "query result: fsid          = %u\n", r->fsId);
  trPrintf(__FILE__, __LINE__, "query result: mc number     = %u\n", r->mcNum);
  trPrintf(__FILE__, __LINE__, "query result: cg number     = %u\n", r->cgNum);
  trPrintf(__FILE__, __LINE__, "query result: code page     = %u\n", unsigned(r->codePage));
  trPrintf(__FILE__, __LINE__, "query result: object id     = %s\n", split64(o->objId).c_str());
  trPrintf(__FILE__, __LINE__, "query result: obj state     = 0x%02x\n", unsigned(o->objState));
  trPrintf(__FILE__, __LINE__, "query result: obj type      = 0x%02x\n", unsigned(o->objType));
  trPrintf(__FILE__, __LINE__, "query result: group id      = %s\n", split64(o->groupId).c_str());
  trPrintf(__FILE__, __LINE__, "query result: insert date   = %s\n", fmDbDumpDate(o->insertDate).c_str());
  trPrintf(__FILE__, __LINE__, "query result: expire date   = %s\n", fmDbDumpDate(o->expiryDate).c_str());
  trPrintf(__FILE__, __LINE__, "query result: obj info len  = %d\n", int(o->objInfoLen));
}
