/*
 * Turns a stored backup set into one continuous stream of records and cuts that stream into volume
 * files. exportBackupSet first reads the set, its file spaces and its object list, and only then
 * starts writing, so a failed lookup leaves no file behind. The functions of bset_export each
 * build one record as a byte string through Rec, and VolumeWriter appends those strings without
 * knowing their contents. An empty string is the builders' sign of failure, which
 * VolumeWriter::write turns into an error. The writer's running byte total also supplies the
 * position of the table of contents, so every record has to pass through it in stream order.
 */
#include "standins/server/backup_set_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "common/core/dates.h"
#include "common/vserver/vs_volume_records.h"
#include "common/vserver/vserver_constants.h"
#include "standins/server/backup_sets.h"
#include "standins/server/catalogue.h"
#include "standins/server/object_queries.h"
#include "standins/server/object_store.h"

namespace server {

namespace bset_export {

namespace {

constexpr uint8_t kRecordVersion = 1;
constexpr uint8_t kSetProtocol = 6;
constexpr uint8_t kSetDataTypeFile = 0;
constexpr uint8_t kSetTypeBackup = 1;
constexpr uint8_t kFramedVersion = 1;

// One record being built: the fixed part zeroed, the data area behind it.
class Rec {
 public:
  // The first 12 bytes are laid out alike in every record: two zero bytes, the two constants, the
  // type at 4 and the total length at 8, which done() fills in. The fixed part must therefore be
  // at least 12 bytes long, and the builders set their own fields from 12 on.
  Rec(uint32_t type, uint32_t fixed) : v(fixed, '\0'), fixed(fixed) {
    v[2] = 8;
    v[3] = static_cast<char>(0xA5);
    u32(4, type);
  }
  void u8(uint32_t at, uint8_t x) { v[at] = static_cast<char>(x); }
  // Integers go out with the high byte first, whatever the host's order: 0x0102 is stored as 01
  // 02.
  void u16(uint32_t at, uint16_t x) {
    v[at] = static_cast<char>(x >> 8);
    v[at + 1] = static_cast<char>(x);
  }
  void u32(uint32_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<char>(x >> (24 - 8 * i));
  }
  void u64(uint32_t at, uint64_t x) {
    u32(at, static_cast<uint32_t>(x >> 32));
    u32(at + 4, static_cast<uint32_t>(x));
  }
  // The bytes of nfDate are copied as they lie in memory. The layouts leave seven bytes for them:
  // a date at 51 is followed by the next field at 58, one at 68 by the next at 75.
  void date(uint32_t at, int64_t seconds) {
    const nfDate d = localDateOf(seconds);
    memcpy(&v[at], &d, sizeof d);
  }
  // A field of the data area. One that a reference cannot name (past 64 KiB
  // of data) spoils the record: done() then gives nothing.
  void ref(uint32_t at, const std::string& bytes) {
    // Offsets count from the end of the fixed part, not from the start of the record. With "NODE1"
    // and then "Linux" as the first two fields, the references are offset 0, length 5 and offset
    // 5, length 5. The order of the ref() calls is thus the order of the bytes in the data area.
    const size_t offset = v.size() - fixed;
    // The end of a field may be at most 65,535: at offset 65,530 five bytes still fit, and six
    // spoil the record.
    if (bytes.size() > 0xFFFF || offset + bytes.size() > 0xFFFF) {
      ok = false;
      return;
    }
    u16(at, static_cast<uint16_t>(offset));
    u16(at + 2, static_cast<uint16_t>(bytes.size()));
    v += bytes;
  }
  // Raw data has no reference and so is not bound by the 64 KiB limit. Its length is found only as
  // the record's total length less the fixed part.
  void data(const uint8_t* bytes, uint32_t length) {
    v.append(reinterpret_cast<const char*>(bytes), length);
  }
  std::string done() {
    // A good record is never empty, since it holds at least its fixed part, so the empty string is
    // free to mean failure.
    if (!ok) return std::string();
    u32(8, static_cast<uint32_t>(v.size()));
    return v;
  }

 private:
  std::string v;
  uint32_t fixed;
  bool ok = true;
};

}  // namespace

// Fields not set here stay zero from the constructor. An empty string, such as an fsNameList
// nobody filled, becomes a reference of length 0.
std::string objectSetInsNorm(const SetHeader& h) {
  Rec r(vserver::kVbObjectSetInsNorm, vserver::kObjectSetInsNormFixed);
  r.u8(12, kRecordVersion);
  r.ref(13, h.node);
  r.ref(17, h.platform);
  r.ref(21, h.domain);
  r.ref(25, h.setName);
  r.u8(29, kSetTypeBackup);
  r.u8(30, 1);  // a table of contents follows the objects
  r.ref(31, h.fsNameList);
  r.ref(35, h.descr);
  r.u32(47, h.retention);
  r.date(51, h.generatedAt);
  r.u64(58, h.setId);
  r.ref(78, h.serverName);
  r.u8(82, kSetProtocol);
  r.u8(83, kSetDataTypeFile);
  return r.done();
}

// A file space shares the record type and offsets of objectInsNorm() and is told apart by the
// object type at 35. The references at 36 and 40, which hold hl and ll for an object, stay zero.
std::string fileSpaceInsNorm(const FileSpace& fs) {
  Rec r(vserver::kVbObjectInsNorm, vserver::kObjectInsNormFixed);
  r.u8(12, kRecordVersion);
  r.ref(14, fs.node);
  r.ref(18, fs.platform);
  r.ref(26, fs.name);
  r.ref(30, fs.type);
  r.u8(34, fs.dirDelimiter);
  r.u8(35, vserver::kObjTypeFileSpace);
  r.ref(56, fs.info);
  r.date(68, fs.registeredAt);
  r.u16(118, fs.codePage);
  // The same value that Object::objState has by default, which objectInsNorm() writes at this
  // offset.
  r.u8(133, 1);
  return r.done();
}

std::string objectInsNorm(const Object& o) {
  Rec r(vserver::kVbObjectInsNorm, vserver::kObjectInsNormFixed);
  r.u8(12, kRecordVersion);
  r.ref(14, o.node);
  r.ref(18, o.platform);
  r.ref(26, o.fsName);
  r.ref(30, o.fsType);
  r.u8(34, o.dirDelimiter);
  r.u8(35, o.objType);
  r.ref(36, o.hl);
  r.ref(40, o.ll);
  r.ref(44, o.copyGroupName);
  r.ref(48, o.mgmtClassName);
  r.ref(52, o.owner);
  r.ref(56, o.objInfo);
  r.u64(60, o.sizeEstimate);
  r.date(68, o.insertedAt);
  r.u64(75, o.seqNo);
  r.u64(83, o.objId);
  r.u8(109, o.groupType);
  r.u64(110, o.groupObjId);
  r.u16(118, o.codePage);
  r.u8(120, o.groupLeader ? 1 : 0);
  r.u8(133, o.objState);
  return r.done();
}

// The caller limits length; nothing here checks it.
std::string framedData(uint64_t objId, uint32_t seqNo, const uint8_t* data, uint32_t length) {
  Rec r(vserver::kVbFramedData, vserver::kFramedDataFixed);
  r.u8(12, kFramedVersion);
  r.u32(15, seqNo);
  r.u64(23, objId);
  r.data(data, length);
  return r.done();
}

std::string endFramedData(uint64_t objId, uint32_t seqNo) {
  Rec r(vserver::kVbEndFramedData, vserver::kEndFramedDataFixed);
  r.u8(12, kFramedVersion);
  r.u32(15, seqNo);
  r.u64(24, objId);
  return r.done();
}

// Node, platform, name and type sit where fileSpaceInsNorm() has them, but the delimiter and the
// object type are at 42 and 43 instead of 34 and 35.
std::string tocEntry(const FileSpace& fs) {
  Rec r(vserver::kVbObjectSetTOC, vserver::kObjectSetTOCFixed);
  r.u8(12, kRecordVersion);
  r.ref(14, fs.node);
  r.ref(18, fs.platform);
  r.ref(26, fs.name);
  r.ref(30, fs.type);
  r.u8(42, fs.dirDelimiter);
  r.u8(43, vserver::kObjTypeFileSpace);
  return r.done();
}

// The offset counts from the start of the whole stream, not of a volume. With volumes of 1,000
// bytes, an offset of 2,500 is byte 500 of the third volume.
std::string tocIndex(uint64_t tocOffset) {
  Rec r(vserver::kVbObjectSetTOCIndex, vserver::kObjectSetTOCIndexFixed);
  r.u64(12, tocOffset);
  return r.done();
}

}  // namespace bset_export

namespace {

constexpr const char* kPlatform = "Linux";
constexpr const char* kServerName = "VLTSERVER";

// The volumes of one export: PATH, PATH.2, ...; each at most volumeBytes
// bytes (0: no limit), made O_EXCL, 0600.
class VolumeWriter {
 public:
  VolumeWriter(std::string base, uint64_t limit) : base(std::move(base)), limit(limit) {}
  // Without a successful finish() the volumes are removed again. The list holds only files this
  // writer created, so a file that was already there and stopped the export is not deleted.
  ~VolumeWriter() {
    if (fd >= 0) ::close(fd);
    if (!kept)
      for (const std::string& v : made) ::unlink(v.c_str());
  }
  // Spreads one record over as many volumes as it needs. With a limit of 1,000 and 900 bytes in
  // the current volume, a record of 250 bytes puts 100 there and 150 into the next.
  int write(const std::string& bytes) {
    if (bytes.empty()) {
      why = "a record of the set is too large for its fields";
      return kCatFailed;
    }
    size_t at = 0;
    while (at < bytes.size()) {
      // A volume is opened only when there are bytes for it. Nothing is created before the first
      // record, and a stream that ends exactly at the limit leaves no empty volume behind it.
      if (fd < 0 || (limit != 0 && inVolume == limit)) {
        if (int rc = next(); rc != kCatOk) return rc;
      }
      size_t chunk = bytes.size() - at;
      // The room left is at least one byte, because a full volume was replaced just above; a chunk
      // of zero would end in the error below.
      if (limit != 0 && chunk > limit - inVolume) chunk = static_cast<size_t>(limit - inVolume);
      ssize_t n = ::write(fd, bytes.data() + at, chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        why = std::string("a volume cannot be written: ") + strerror(errno);
        return kCatFailed;
      }
      // write() may take less than it was given, so all three counters advance by what was really
      // written and the loop goes on from there.
      at += static_cast<size_t>(n);
      inVolume += static_cast<uint64_t>(n);
      total += static_cast<uint64_t>(n);
    }
    return kCatOk;
  }
  int finish() {
    if (fd < 0 && (fd = open(base)) < 0) return kCatFailed;  // an empty set has one volume
    // The sync comes before success is reported, so that an error in bringing the data to disk
    // still fails the export.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      fd = -1;
      why = std::string("a volume cannot be completed: ") + strerror(errno);
      return kCatFailed;
    }
    fd = -1;
    // Set only here, after the last volume is complete; from now on the destructor leaves the
    // files alone.
    kept = true;
    return kCatOk;
  }
  uint64_t written() const { return total; }
  const std::vector<std::string>& volumes() const { return made; }
  // The reason for the last failure, without a final full stop, which the caller adds.
  std::string why;
  bool exists = false;

 private:
  int open(const std::string& name) {
    // O_EXCL makes an existing name an error instead of overwriting it.
    int f = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) {
      exists = errno == EEXIST;
      why = "the volume " + name + " cannot be made: " + strerror(errno);
      return -1;
    }
    // Recorded only once the file exists, because both the clean-up and the numbering in next()
    // rely on this list.
    made.push_back(name);
    return f;
  }
  int next() {
    if (fd >= 0) {
      if (::fsync(fd) != 0 || ::close(fd) != 0) {
        fd = -1;
        why = std::string("a volume cannot be completed: ") + strerror(errno);
        return kCatFailed;
      }
      fd = -1;
    }
    // The number comes from the volumes already made: none gives PATH itself, one gives PATH.2,
    // two give PATH.3.
    std::string name = made.empty() ? base : base + "." + std::to_string(made.size() + 1);
    fd = open(name);
    if (fd < 0) return exists ? kCatExists : kCatFailed;
    // Only the count of the current volume starts again; total runs on, since the table of
    // contents is located by it.
    inVolume = 0;
    return kCatOk;
  }

  std::string base;
  uint64_t limit;
  int fd = -1;
  uint64_t inVolume = 0;
  uint64_t total = 0;
  bool kept = false;
  std::vector<std::string> made;
};

// Writes the object's stored data as FramedData records, markers as they
// were received.
int writeData(const BackupSets& sets, int64_t setId, const ObjectRecord& o, VolumeWriter* out,
              std::string* why) {
  int rc = kCatOk;
  std::unique_ptr<ObjectDataReader> reader =
      ObjectStore::openDataFile(sets.dataPath(setId, o.objId), o.objId, &rc);
  if (reader == nullptr) {
    *why = "the data of object " + std::to_string(o.objId) + " cannot be opened";
    return kCatFailed;
  }
  std::vector<uint8_t> buffer(vserver::kLargeVerbLimit);
  // Numbers restart with each object. The first data record gets 1, and markers pass through
  // without taking a number.
  uint32_t seqNo = 0;
  for (;;) {
    ObjectDataReader::Kind kind = ObjectDataReader::kData;
    size_t length = 0;
    rc = reader->next(buffer.data(), vserver::kExportFramedDataMax, &kind, &length);
    // The reader returns 0 for a piece, 1 at the end of the data, and anything else for a failure.
    if (rc == 1) return kCatOk;
    if (rc != 0) {
      *why = "the data of object " + std::to_string(o.objId) + " cannot be read";
      return kCatFailed;
    }
    std::string record;
    if (kind == ObjectDataReader::kMarker)
      record.assign(reinterpret_cast<const char*>(buffer.data()), length);
    else if (length > 0)
      record = bset_export::framedData(o.objId, ++seqNo, buffer.data(),
                                       static_cast<uint32_t>(length));
    // A data piece of length 0 leaves the record empty. It has to be skipped here, because write()
    // takes an empty record for one that could not be built.
    if (!record.empty())
      if (int w = out->write(record); w != kCatOk) return w;
  }
}

}  // namespace

// detail is set on every return, while result is filled in only after the last volume has been
// completed.
int exportBackupSet(Catalogue& catalogue, ObjectStore& store, const std::string& nodeName,
                    const std::string& setName, const std::string& path, uint64_t volumeBytes,
                    ExportResult* result, std::string* detail) {
  std::string stored;
  NodeRecord node;
  if (Catalogue::normaliseNodeName(nodeName, &stored) != kCatOk ||
      catalogue.findNode(stored, &node) != kCatOk) {
    *detail = "The node " + nodeName + " is not registered.";
    return kCatNotFound;
  }
  // The set's own copy: its versions as they were when it was generated and
  // the data its links keep, whatever has expired since.
  BackupSets sets(catalogue);
  BackupSetRecord set;
  int rc = sets.find(node.nodeId, setName, &set);
  if (rc != kCatOk) {
    *detail = rc == kCatNotFound ? "The node " + stored + " has no backup set " + setName + "."
                                 : "The backup set " + setName + " cannot be read.";
    // A set name that find() calls invalid is reported to the caller as a set that does not exist.
    return rc == kCatInvalid ? kCatNotFound : rc;
  }
  std::vector<FileSpaceRecord> recorded;
  if (sets.fileSpaces(set.setId, &recorded) != kCatOk) {
    *detail = "A file space of the backup set cannot be read.";
    return kCatFailed;
  }
  // Ordered by file space number, so the file space records at the front and the table of contents
  // at the end list them in the same order.
  std::map<uint32_t, FileSpaceRecord> spaces;
  for (const FileSpaceRecord& fs : recorded) spaces.emplace(fs.fsId, fs);
  ObjectQuery query;
  query.nodeId = node.nodeId;
  query.repository = kRepositoryBackup;
  query.backupSetId = set.setId;
  std::unique_ptr<ObjectCursor> cursor = store.query(query, &rc);
  if (cursor == nullptr) {
    *detail = "The backup set " + setName + " cannot be read.";
    return kCatFailed;
  }
  std::vector<ObjectRecord> objects;
  for (ObjectRecord o; cursor->next(&o);) {
    // Checked before anything is written. It also guarantees that the lookup by fsId in the
    // writing loop finds an entry, where operator[] would otherwise add a blank one.
    if (spaces.count(o.fsId) == 0) {
      *detail = "A file space of the backup set cannot be read.";
      return kCatFailed;
    }
    objects.push_back(o);
  }
  // next() returns false at the end and on an error alike; only rc() tells a complete list from
  // one cut short.
  if (cursor->rc() != kCatOk) {
    *detail = "The backup set " + setName + " cannot be read.";
    return kCatFailed;
  }
  std::map<uint32_t, std::string> classes;
  PolicySetRecord policy;
  // The policy serves only to put names to class numbers. If it cannot be read, the export goes on
  // with empty class names.
  if (catalogue.policySet(node.nodeId, &policy) == kCatOk)
    for (const ManagementClassRecord& c : policy.classes) classes[c.number] = c.name;

  auto fileSpaceOf = [&](const FileSpaceRecord& f) {
    bset_export::FileSpace fs;
    fs.node = stored;
    fs.platform = kPlatform;
    fs.name = f.name;
    fs.type = f.type;
    fs.info = f.info;
    // A file space stored with no delimiter is written with a slash, here and in its objects'
    // records.
    fs.dirDelimiter = f.dirDelimiter != 0 ? f.dirDelimiter : '/';
    fs.codePage = f.codePage;
    fs.registeredAt = f.registeredAt;
    return fs;
  };

  // Each return before finish() succeeds destroys this writer and with it the volumes made so far.
  VolumeWriter out(path, volumeBytes);
  bset_export::SetHeader header;
  header.node = stored;
  header.platform = kPlatform;
  header.domain = node.domainName;
  header.setName = set.name;
  header.descr = set.description;
  header.serverName = kServerName;
  header.retention = set.retention;
  header.generatedAt = set.generatedAt;
  header.setId = static_cast<uint64_t>(set.setId);
  auto failed = [&](int code) {
    *detail = out.why.empty() ? "The backup set cannot be exported." : out.why + ".";
    return code;
  };
  if (int w = out.write(bset_export::objectSetInsNorm(header)); w != kCatOk) return failed(w);
  for (const auto& [id, f] : spaces)
    if (int w = out.write(bset_export::fileSpaceInsNorm(fileSpaceOf(f))); w != kCatOk)
      return failed(w);
  // Counts the objects with a stored key. The record structure has no field for the key, so the
  // count is the only trace of it in the result.
  uint32_t keysLeftOut = 0;
  uint64_t seq = 0;
  for (const ObjectRecord& r : objects) {
    const FileSpaceRecord& f = spaces[r.fsId];
    bset_export::Object o;
    o.node = stored;
    o.platform = kPlatform;
    o.fsName = f.name;
    o.fsType = f.type;
    o.dirDelimiter = f.dirDelimiter != 0 ? f.dirDelimiter : '/';
    o.objType = r.objType;
    o.hl = r.hl;
    o.ll = r.ll;
    // The count() test keeps operator[] from adding an entry for an unknown class, which gets an
    // empty name.
    o.mgmtClassName = classes.count(r.mgmtClass) != 0 ? classes[r.mgmtClass] : "";
    o.owner = r.owner;
    o.objInfo = r.objInfo;
    o.sizeEstimate = r.sizeEstimate;
    o.insertedAt = r.insertedAt;
    // Objects are numbered from 1 through the whole set, in the order the cursor gave them.
    o.seqNo = ++seq;
    o.objId = r.objId;
    o.groupType = r.groupType;
    o.groupObjId = r.groupObjId;
    o.groupLeader = r.groupLeader;
    o.codePage = f.codePage;
    if (r.hasKey) ++keysLeftOut;
    if (int w = out.write(bset_export::objectInsNorm(o)); w != kCatOk) return failed(w);
    if (r.hasData) {
      std::string why;
      if (int w = writeData(sets, set.setId, r, &out, &why); w != kCatOk) {
        // A failed write has already left its reason in out.why, which takes precedence. A failed
        // read leaves that empty, so its own reason is put there for failed() to report.
        if (out.why.empty()) out.why = why;
        return failed(w);
      }
    }
    // Written for every object: one without data has this record directly after its ObjectInsNorm.
    if (int w = out.write(bset_export::endFramedData(r.objId, 0)); w != kCatOk) return failed(w);
  }
  // Taken after the last object and before the first entry, as each further write moves the total
  // on.
  const uint64_t tocAt = out.written();
  for (const auto& [id, f] : spaces)
    if (int w = out.write(bset_export::tocEntry(fileSpaceOf(f))); w != kCatOk) return failed(w);
  // The index goes last, so a reader can start from the end of the stream to find the table of
  // contents.
  if (int w = out.write(bset_export::tocIndex(tocAt)); w != kCatOk) return failed(w);
  if (int w = out.finish(); w != kCatOk) return failed(w);
  result->volumes = out.volumes();
  result->objects = static_cast<uint32_t>(objects.size());
  result->keysLeftOut = keysLeftOut;
  result->bytes = out.written();
  *detail = "The backup set " + set.name + " of " + stored + " was written to " +
            std::to_string(result->volumes.size()) + " volume" +
            (result->volumes.size() == 1 ? "" : "s") + " (" + std::to_string(result->objects) +
            " objects, " + std::to_string(result->bytes) + " bytes).";
  if (keysLeftOut > 0)
    *detail += " " + std::to_string(keysLeftOut) +
               " objects were written without their stored keys, which never leave the server.";
  return kCatOk;
}

}  // namespace server
