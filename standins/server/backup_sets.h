// The backup sets vltserver keeps: a named copy of a node's active backup
// versions of the moment it was generated, with a description and a
// retention in days (10000: no limit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace server {

class Catalogue;
struct FileSpaceRecord;

struct BackupSetRecord {
  int64_t setId = 0;
  int64_t nodeId = 0;
  std::string name;  // upper-cased
  std::string description;
  uint32_t retention = 0;
  int64_t generatedAt = 0;
  uint32_t objects = 0;
};

inline constexpr uint32_t kBackupSetNoLimit = 10000;
inline constexpr size_t kBackupSetNameMax = 55;
// Under the data directory: one directory per set, named by its id, that
// holds a hard link to the data file of each version the set keeps, so
// that the data outlives the version's expiry.
inline constexpr char kBackupSetsDirName[] = "backupsets";


class BackupSets {
 public:
  explicit BackupSets(Catalogue& catalogue) : catalogue(catalogue) {}
  // Generates the set from the node's active backup versions: kCatOk,
  // kCatExists for a name the node has, kCatInvalid for a bad name.
  int generate(int64_t nodeId, const std::string& name, const std::string& description,
               uint32_t retention, int64_t now, BackupSetRecord* made);
  // kCatNotFound when the node has no set of that name.
  int remove(int64_t nodeId, const std::string& name);
  // The node's sets whose names match pattern ('*' and '?'), by name.
  int list(int64_t nodeId, const std::string& pattern, std::vector<BackupSetRecord>* sets);
  // The node's set of that name (any case): kCatOk or kCatNotFound.
  int find(int64_t nodeId, const std::string& name, BackupSetRecord* set);
  // The file spaces of the set's versions as the set recorded them, by id.
  int fileSpaces(int64_t setId, std::vector<FileSpaceRecord>* spaces);
  // Deletes every set whose retention has run out at now (10000 days: never);
  // *removed counts them.
  int expire(int64_t now, uint32_t* removed);
  // The set's link to the data file of one of its versions.
  std::string dataPath(int64_t setId, uint64_t objId) const;

 private:
  std::string setDirectory(int64_t setId) const;
  // Links the data of the set's versions; false with *why when one cannot be.
  bool linkData(sqlite3* db, int64_t setId, std::string* why);
  void removeData(int64_t setId);
  int removeById(sqlite3* db, int64_t setId);

  Catalogue& catalogue;
};

// generate-backupset NODE NAME [--description D] [--retention DAYS] and
// delete-backupset NODE NAME: the process exit code, the outcome reported.
int backupSetCommand(Catalogue& catalogue, const std::string& command,
                     const std::vector<std::string>& names, const std::string& description,
                     const std::string& retention, std::string* detail, bool* usage);

}  // namespace server
