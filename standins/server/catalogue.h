// vltserver's catalogue: nodes and their password-derived keys, policy
// domains with management classes and copy groups, client option sets, file
// spaces and proxy grants, in the SQLite database catalogue.db of the data
// directory.
//
// Rules every operation keeps:
// - Names (nodes, file spaces, option values) reach SQLite only as bound
//   parameters and never become paths.
// - A node keeps only the key derived from its password (utEncKey of DES over
//   the upper-cased text); no password, key or verifier is ever logged.
// - Nothing is cached: every read goes to the database, so a change that a
//   one-shot command makes in another process is seen at the next sign-on.
// - Ids never come back: node ids count up (AUTOINCREMENT), file-space ids
//   count up per node from 1 and a removed file space leaves its id unused.
// - All calls are safe from several threads; a transaction's writes are
//   staged in a CatalogueTxn and applied in one SQLite transaction by commit.
//
// Return codes (CatRc): 0 done; the others say why nothing was changed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standins/server/server_constants.h"

struct sqlite3;

namespace server {

namespace sqlite {
class StmtCache;
}

class ServerLog;

enum CatRc : int {
  kCatOk = 0,
  kCatNotFound = 1,  // no such node, file space, grant or option
  kCatExists = 2,    // the name is taken (node, file space) or the grant exists
  kCatInvalid = 3,   // a name, password, value or field out of its bounds
  kCatFailed = 4,    // SQLite failed (logged with SQLite's text)
};

// Short English text of a return code, for messages.
const char* catRcText(int rc);

// ---- Records -------------------------------------------------------------------

struct NodeRecord {
  int64_t nodeId = 0;
  std::string name;  // upper case
  uint8_t keyType = kNodeKeyTypeDes;
  uint8_t key[kNodeKeyLength] = {};  // the password-derived key
  bool passwordExpired = false;
  std::string domainName;
  std::string contact;
  int64_t registeredAt = 0;  // seconds since 1970 (UTC), as every time below
  int64_t passwordSetAt = 0;
  int64_t lastAccessAt = 0;  // 0: never signed on
  ~NodeRecord();
};

// One item of a node's client option set: the option id of the keyword
// table (common/options/keyword_table.h), the force flag and the value text.
struct OptionItem {
  uint16_t optionId = 0;
  bool forced = false;
  std::string value;
};

// A copy group as the policy-set items carry it (items 4010 to 4150). Fields
// that only one kind uses are 0 in the other kind.
struct CopyGroupRecord {
  std::string name;                  // 4010
  uint32_t number = 0;               // 4020
  uint16_t frequency = 0;            // 4030
  uint16_t versionsDataExists = 0;   // 4040, backup
  uint16_t versionsDataDeleted = 0;  // 4050, backup
  uint16_t retainExtraVersions = 0;  // 4060, backup, days
  uint16_t retainOnlyVersion = 0;    // 4070, backup, days
  uint16_t retainVersions = 0;       // 4080, archive, days
  uint8_t serialization = 0;   // 4090: 1 static, 2 shared static, 3 shared dynamic, other dynamic
  uint8_t copyMode = 0;        // 4100: 1 modified, other absolute
  std::string destination;     // 4110
  uint8_t item4120 = 0;        // 4120, 0 or 1
  uint8_t nasDestination = 0;  // 4125, 0 or 1
  uint8_t item4140 = 0;        // 4140, archive
  uint16_t item4150 = 0;       // 4150, archive
};

// A management class (items 3010 to 3080) with at most one copy group of
// each kind (items 4000 and 4001).
struct ManagementClassRecord {
  uint32_t number = 0;                          // 3020
  std::string name;                             // 3010
  std::string description;                      // 3030
  uint8_t spaceMgmtTechnique = 0;               // 3040: 1 automatic, 2 selective, 3 none
  uint16_t autoMigrateDays = 0;                 // 3050
  uint8_t backupBeforeMigration = 0;            // 3060, 0 or 1
  std::string migrationDestination;             // 3070
  uint8_t item3080 = 0;                         // 3080, 0 or 1
  std::optional<CopyGroupRecord> backupGroup;   // 4000
  std::optional<CopyGroupRecord> archiveGroup;  // 4001
};

// The active policy set of a node's policy domain (items 2010 to 2080 and
// the classes), classes in ascending number.
struct PolicySetRecord {
  std::string domainName;               // 2010
  std::string policySetName;            // 2020
  int64_t activatedAt = 0;              // 2030
  std::string defaultClassName;         // 2040
  uint32_t defaultClassNumber = 0;      // 2050
  uint32_t gracePeriodClassNumber = 0;  // 2060
  uint16_t graceBackupRetention = 0;    // 2070
  uint16_t graceArchiveRetention = 0;   // 2080
  std::vector<ManagementClassRecord> classes;
};

// A file space of a node. Name and type are the bytes that the verb carried
// (names are compared byte for byte); info is the opaque platform record.
struct FileSpaceRecord {
  uint32_t fsId = 0;
  std::string name;
  std::string type;
  std::string info;
  uint8_t dirDelimiter = 0;
  uint16_t codePage = 0;
  uint64_t occupancy = 0;
  uint64_t capacity = 0;
  int64_t backStartAt = 0;  // 0: never
  int64_t backCompleteAt = 0;
  int64_t incrImageAt = 0;
  int64_t deletedAt = 0;
  int64_t savedTimeStampAt = 0;
  uint8_t renameState = 0;
  uint32_t maxPathLength = 0;
  uint32_t objectCount = 0;
  int64_t registeredAt = 0;
};

namespace sqlite {
class Stmt;
}
// The columns of a file-space row in the order readFileSpaceRow takes them,
// for file_spaces and the tables that copy it (a backup set's file spaces).
const char* fileSpaceColumns();
void readFileSpaceRow(sqlite::Stmt& s, FileSpaceRecord* fs);

// The action vector of a file-space update: each bit takes one field of the
// update record over, or sets one time stamp to the time of the update.
inline constexpr uint16_t kFsUpdName = 0x0001;
inline constexpr uint16_t kFsUpdType = 0x0002;
inline constexpr uint16_t kFsUpdInfo = 0x0004;
inline constexpr uint16_t kFsUpdBackStart = 0x0008;     // time stamp
inline constexpr uint16_t kFsUpdBackComplete = 0x0010;  // time stamp
inline constexpr uint16_t kFsUpdOccupancy = 0x0020;
inline constexpr uint16_t kFsUpdCapacity = 0x0040;
inline constexpr uint16_t kFsUpdDelimiter = 0x0080;
inline constexpr uint16_t FSUPD_INCRIMAGEDATE = 0x0100;  // time stamp
inline constexpr uint16_t kFsUpdRenameState = 0x0200;    // takes renameState
inline constexpr uint16_t FSUPD_SAVETIMESTAMP = 0x0400;  // time stamp
inline constexpr uint16_t kFsUpdMaxPathLength = 0x0800;
inline constexpr uint16_t kFsUpdObjectCount = 0x1000;

// Largest name, type and info that a file space takes, in bytes.
inline constexpr size_t kMaxFileSpaceNameLength = 8192;
inline constexpr size_t kMaxFileSpaceTypeLength = 8192;
inline constexpr size_t kMaxFileSpaceInfoLength = 65535;

class Catalogue;

// The writes of a catalogue transaction, run by CatalogueTxn::commit inside
// one SQLite transaction. Each returns a CatRc; the first that fails rolls
// the whole transaction back.
class CatalogueWriter {
 public:
  int registerNode(const std::string& name, const char* password, size_t passwordLength,
                   bool expired, const std::string& contact, int64_t* nodeId);
  int setPassword(int64_t nodeId, const char* password, size_t passwordLength, bool expired);
  int setLastAccess(int64_t nodeId, int64_t when);
  // The new file space takes the node's next id (written to *fsId when not null).
  int addFileSpace(int64_t nodeId, const FileSpaceRecord& fs, uint32_t* fsId);
  int updateFileSpace(int64_t nodeId, uint32_t fsId, uint16_t actionVector,
                      const FileSpaceRecord& fields);
  int deleteFileSpace(int64_t nodeId, uint32_t fsId);
  // The time that time stamps take (the commit's start unless a test sets it).
  int64_t now() const { return nowSeconds; }
  // The connection the transaction runs on, for the object store's steps.
  sqlite3* database() const;
  // Its statements kept prepared between transactions.
  sqlite::StmtCache& statements() const;

 private:
  friend class Catalogue;
  CatalogueWriter(Catalogue* owner, int64_t now) : catalogue(owner), nowSeconds(now) {}
  Catalogue* catalogue;
  int64_t nowSeconds;
};

// A transaction's staged writes. Staging checks nothing against the
// database; commit applies every step in one SQLite transaction, in the
// order staged, and rolls all of them back when one fails.
class CatalogueTxn {
 public:
  explicit CatalogueTxn(Catalogue& catalogue) : owner(catalogue) {}

  // Any write, for steps the typed forms below do not cover; the step's
  // outputs may be captured by the function and read after commit.
  void stage(std::function<int(CatalogueWriter&)> step) { steps.push_back(std::move(step)); }
  // The step runs before the one staged index-th (from 0); at the end when
  // index is size() or more.
  void stageAt(size_t index, std::function<int(CatalogueWriter&)> step) {
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(std::min(index, steps.size())),
                 std::move(step));
  }
  void registerNode(const std::string& name, std::string password, bool expired,
                    const std::string& contact);
  void setPassword(int64_t nodeId, std::string password, bool expired);
  void addFileSpace(int64_t nodeId, const FileSpaceRecord& fs);
  void updateFileSpace(int64_t nodeId, uint32_t fsId, uint16_t actionVector,
                       const FileSpaceRecord& fields);
  void deleteFileSpace(int64_t nodeId, uint32_t fsId);

  size_t size() const { return steps.size(); }
  // Applies the staged writes: kCatOk, or the first failing step's code
  // (its index, from 0, in *failedStep when not null) with nothing applied.
  // The staged steps are dropped either way.
  int commit(size_t* failedStep = nullptr);
  // Drops the staged writes.
  void rollback();
  ~CatalogueTxn();

 private:
  Catalogue& owner;
  std::vector<std::function<int(CatalogueWriter&)>> steps;
  std::vector<std::shared_ptr<std::string>> secrets;  // wiped when dropped
};

class Catalogue {
 public:
  // Opens (creating when missing) DIR/catalogue.db; DIR must exist already
  // (dataDirOpen makes it). A new catalogue gets the schema and the default
  // policy. Null with a reason in *error when the file cannot be opened, is
  // not a regular file of ours, or has a schema version other than ours.
  static std::unique_ptr<Catalogue> open(const std::string& dataDir, std::string* error);
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // SQLite failures are written there (never a name's value or a secret).
  // Set before the catalogue is shared between threads.
  void setLog(ServerLog* log) { serverLog = log; }
  // The time that writes stamp; 0 (the default) means the clock.
  void setClockForTests(int64_t seconds) { fixedNow = seconds; }
  // How long a call waits for another connection's lock (kCatalogueBusyTimeoutMs).
  // SQLite's quick_check of the whole file: kCatOk when it answers "ok",
  // else kCatFailed with its first complaint in *why.
  int checkIntegrity(std::string* why);
  void setBusyTimeoutForTests(int milliseconds);

  int schemaVersion();

  // ---- Nodes ----
  // The node name's stored form (upper-cased, 7-bit) into *stored: kCatOk, or
  // kCatInvalid for an empty name, one over 64 bytes or with a control byte.
  static int normaliseNodeName(const std::string& name, std::string* stored);
  // The key of a password: kCatInvalid unless 1 to 64 characters.
  static int deriveNodeKey(const char* password, size_t length, uint8_t key[kNodeKeyLength]);

  int registerNode(const std::string& name, const char* password, size_t passwordLength,
                   bool expired, const std::string& contact = std::string(),
                   int64_t* nodeId = nullptr);
  int setPassword(const std::string& name, const char* password, size_t passwordLength,
                  bool expired);
  // Removes the node with its option set, file spaces and grants.
  int removeNode(const std::string& name);
  int findNode(const std::string& name, NodeRecord* node);
  int findNodeById(int64_t nodeId, NodeRecord* node);
  // kCatOk when the password's key is the node's (the key is compared in
  // constant time); kCatNotFound for a wrong password or an unknown node.
  int checkPassword(int64_t nodeId, const char* password, size_t length);
  // Committed without a sync of its own (the next synced commit carries it).
  int setLastAccess(int64_t nodeId, int64_t when);

  // ---- Proxy grants: the agent node may act for the target node ----
  int grantProxy(const std::string& targetName, const std::string& agentName);
  int revokeProxy(const std::string& targetName, const std::string& agentName);
  // kCatOk when granted, kCatNotFound otherwise.
  int checkProxy(int64_t agentNodeId, int64_t targetNodeId);
  // The names of the nodes nodeId may act for (asAgent), or of the nodes
  // that may act for nodeId, by name.
  int proxyPartners(int64_t nodeId, bool asAgent, std::vector<std::string>* names);

  // ---- Option sets ----
  // Appends an item; the option id must name a keyword of the keyword table
  // that is an option (not a command parameter).
  int addOptionItem(const std::string& nodeName, uint16_t optionId, bool forced,
                    const std::string& value);
  int clearOptionSet(const std::string& nodeName);
  // The items in the order they were added (none: an empty list, kCatOk).
  int optionSet(int64_t nodeId, std::vector<OptionItem>* items);

  // ---- Policy ----
  int policySet(int64_t nodeId, PolicySetRecord* policy);

  // ---- File spaces (reads; writes go through a transaction) ----
  int findFileSpace(int64_t nodeId, const std::string& name, FileSpaceRecord* fs);
  int fileSpace(int64_t nodeId, uint32_t fsId, FileSpaceRecord* fs);
  // In ascending id.
  int listFileSpaces(int64_t nodeId, std::vector<FileSpaceRecord>* list);

  // The database file, for the read connections of object queries.
  std::string databasePath() const;
  // Runs f on the connection under the lock (the object store's reads).
  int withDatabase(const std::function<int(sqlite3*)>& f);
  // The clock writes stamp.
  int64_t currentTime() const { return now(); }

 private:
  friend class CatalogueWriter;
  friend class CatalogueTxn;
  Catalogue(sqlite3* db, std::string dir);

  int64_t now() const;
  int createSchema(std::string* error);
  bool addObjectTables(std::string* error);
  // The indexes the object queries use beside the tables' own, where they
  // are missing.
  bool addQueryIndexes(std::string* error);
  // The copy groups' RETINIT and RETMIN, where they are missing.
  bool addRetentionByEvent(std::string* error);
  // Runs steps in one IMMEDIATE transaction under the lock.
  int runInTransaction(const std::vector<std::function<int(CatalogueWriter&)>>& steps,
                       size_t* failedStep);
  int runOne(const std::function<int(CatalogueWriter&)>& step);
  int failed(const char* what);
  int nodeIdOf(const std::string& name, int64_t* nodeId);

  std::mutex lock;
  sqlite3* db;
  // The statements every transaction runs, kept prepared (used under lock).
  std::unique_ptr<sqlite::StmtCache> statementCache;
  std::string dataDir;
  ServerLog* serverLog = nullptr;
  int64_t fixedNow = 0;
};

}  // namespace server
