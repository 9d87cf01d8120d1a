// export-backupset: a backup set of generate-backupset written to file
// volumes as the records a backup-set reader takes (the layouts are in
// common/vserver/vs_volume_records.h): the set's header (ObjectSetInsNorm,
// version 1, protocol 6, data type 0); one ObjectInsNorm of type 8 per file
// space; per object its ObjectInsNorm (version 1), its data in FramedData
// records of at most 262,144 bytes (stream markers as they were stored),
// an EndFramedData; then one ObjectSetTOC entry per file space and the
// ObjectSetTOCIndex. The stream is cut into volumes PATH, PATH.2, ... of at
// most volumeBytes bytes, wherever a record falls; each volume is made
// O_EXCL with mode 0600.
//
// A client key stored with an object is a secret and never goes to a
// volume: such an object is written without it (the client asks for the
// key when it restores the object).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace server {

class Catalogue;
class ObjectStore;

inline constexpr uint64_t kExportDefaultVolumeBytes = 0;  // 0: one volume

struct ExportResult {
  std::vector<std::string> volumes;
  uint32_t objects = 0;
  uint32_t keysLeftOut = 0;
  uint64_t bytes = 0;
};

// kCatOk; kCatNotFound for an unknown node or set; kCatExists when a volume
// file exists already (nothing is written); kCatFailed for a write or read
// failure (the volumes made are removed). detail says what happened.
int exportBackupSet(Catalogue& catalogue, ObjectStore& store, const std::string& node,
                    const std::string& setName, const std::string& path, uint64_t volumeBytes,
                    ExportResult* result, std::string* detail);

// The records of the volumes, for the writer and its tests. A record whose
// fields do not fit its references comes back empty.
namespace bset_export {

struct SetHeader {
  std::string node, platform, domain, setName, descr, serverName;
  uint32_t retention = 0;
  int64_t generatedAt = 0;
  uint64_t setId = 0;
  std::string fsNameList;
};
std::string objectSetInsNorm(const SetHeader& h);

struct FileSpace {
  std::string node, platform, name, type, info;
  uint8_t dirDelimiter = '/';
  uint16_t codePage = 0;
  int64_t registeredAt = 0;
};
std::string fileSpaceInsNorm(const FileSpace& fs);

struct Object {
  std::string node, platform, fsName, fsType;
  uint8_t dirDelimiter = '/';
  uint8_t objType = 0;
  std::string hl, ll, copyGroupName, mgmtClassName, owner, objInfo;
  uint64_t sizeEstimate = 0;
  int64_t insertedAt = 0;
  uint64_t seqNo = 0;
  uint64_t objId = 0;
  uint8_t groupType = 0;
  uint64_t groupObjId = 0;
  uint16_t codePage = 0;
  bool groupLeader = false;
  uint8_t objState = 1;
};
std::string objectInsNorm(const Object& o);
std::string framedData(uint64_t objId, uint32_t seqNo, const uint8_t* data, uint32_t length);
std::string endFramedData(uint64_t objId, uint32_t seqNo);
std::string tocEntry(const FileSpace& fs);
std::string tocIndex(uint64_t tocOffset);

}  // namespace bset_export

}  // namespace server
