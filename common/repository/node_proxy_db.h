// fmDbNodeProxyDatabase: the repository's nodes, its policy (domains, policy
// sets, management classes, copy groups) and the proxy rules that say which
// node may act for which; one keyed record store file per process,
// <staging>/.KvdFmDatabases/KvdFm__NodePolicyProxyDB.KvdFmDb, in the frame of
// fm_db_frame.h (store id 17, byte 36 = 49, control-record type 1, counters
// at 52: u16 last management-class number, u16 last copy-group number).
//
// Entries (1768 bytes, the frame's header first; key components as
// (length, offset in the key) pairs at 16):
//   "::0::GLOBALINFO"                     0   40 u16 last class, 42 u16 last copy group
//   "::POLICYDOM::"+D                     5   (L(D),13)
//   "::POLICYSET::"+D+"::"+P              6   (L(D),13) (L(P),L(D)+15)
//   "::POLICYMC::"+D+"::"+P+"::"+M        7   (L(D),12) (L(P),L(D)+14) (L(M),L(D)+L(P)+16)
//   "::POLICYCG::"+D+"::"+P+"::"+M+"::"+C 8   ... (L(C),L(D)+L(P)+L(M)+18)
//   "::PROXYRULE::"+T+"::"+A              9   (L(T),13) (L(A),L(T)+15); no payload:
//                                             node A may act for node T
//   "::USERNODE::"+N                      10  (L(N),12)
// Policy entries carry policyDbInfo at 40 (284 bytes), nodes nodeDbInfo at
// 40 (484 bytes); the field offsets below are the entry's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/localdb/cache_object.h"
#include "common/platform/threads.h"
#include "common/repository/fm_db_frame.h"

class gtex;

#pragma pack(push, 1)
// 284 bytes at entry offset 40.
struct policyDbInfo {
  uint16_t backRetDays;     // 40 domain: backup retention in days
  uint16_t verDataExists;   // 42 copy group: versions while the file exists
  uint16_t verDataDeleted;  // 44 versions after the file was deleted
  uint16_t verRetainExtra;  // 46 days an extra inactive version is kept
  uint16_t verRetainOnly;   // 48 days the last inactive version is kept
  uint8_t reserved1[2];
  uint32_t cgNum;           // 52 copy-group number
  uint32_t mcNum;           // 56 management-class number
  int32_t active;           // 60 policy set: 1 active
  int32_t isDefault;        // 64 management class: 1 the set's default
  char description[256];    // 68
};

// 484 bytes at entry offset 40.
struct nodeDbInfo {
  int32_t isAdmin;              // 40
  uint8_t reserved1;            // 44 0
  uint8_t mark1;                // 45 1 at creation
  uint8_t compression;          // 46 3 at creation
  uint8_t encryption;           // 47 3
  uint8_t archDel;              // 48 1
  uint8_t backDel;              // 49 1
  uint8_t disasterBackDel;      // 50 2
  uint8_t mark2;                // 51 1
  nfDate lastAccess;            // 52 zero until a caller asks for it
  char domain[31];              // 59
  char ipAddress[64];           // 90
  char port[32];                // 154
  char platform[80];            // 186
  char description[258];        // 266
};
#pragma pack(pop)
static_assert(sizeof(policyDbInfo) == 284, "policyDbInfo is the 284 bytes at 40");
static_assert(offsetof(policyDbInfo, cgNum) == 52 - 40 && offsetof(policyDbInfo, mcNum) == 56 - 40 &&
                  offsetof(policyDbInfo, active) == 60 - 40 && offsetof(policyDbInfo, isDefault) == 64 - 40 &&
                  offsetof(policyDbInfo, description) == 68 - 40,
              "policyDbInfo offsets");
static_assert(sizeof(nodeDbInfo) == 484, "nodeDbInfo is the 484 bytes at 40");
static_assert(offsetof(nodeDbInfo, lastAccess) == 52 - 40 && offsetof(nodeDbInfo, domain) == 59 - 40 &&
                  offsetof(nodeDbInfo, ipAddress) == 90 - 40 && offsetof(nodeDbInfo, port) == 154 - 40 &&
                  offsetof(nodeDbInfo, platform) == 186 - 40 && offsetof(nodeDbInfo, description) == 266 - 40,
              "nodeDbInfo offsets");

// What a policy add does with an entry (given with an honour-kind flag:
// with the flag 0 the entry must not exist, whatever the kind).
enum polOperationType_t : int {
  polOpDefine = 0,          // must not exist yet
  polOpUpdate = 1,          // must exist
  polOpDefineOrReplace = 2  // written either way
};

// The rules fmDbNodeProxyDbAddProxyRulesForUser adds for a node.
enum createUserProxyRules_t : int {
  createTargetRules = 0,  // every other node may act for the node
  createAgentRules = 1,   // the node may act for every other node
  createBothRules = 2
};

enum fmDbQueryType_t : int {
  fmDbQueryDomain = 0,
  fmDbQueryPolicySet = 1,
  fmDbQueryMgmtClass = 2,
  fmDbQueryCopyGroup = 3,
  fmDbQueryProxyRule = 4,
  fmDbQueryNode = 5
};

// Criteria of the queries: an empty text or a number 0 matches every entry.
struct fmDbPolicyQueryCriteria {
  char domain[31];
  char policySet[31];
  char mgmtClass[31];
  char copyGroup[31];
  uint32_t mcNum;  // type 2: a nonzero number equal to the entry's selects it
  uint32_t cgNum;  // type 3: likewise
};
struct fmDbProxyRuleQueryCriteria {
  char targetNode[64];
  char agentNode[64];
};
struct fmDbNodeQueryCriteria {
  char nodeName[68];
};

// The longest names the criteria can hold: an add refuses longer ones.
constexpr size_t kFmDbPolicyNameMax = sizeof(fmDbPolicyQueryCriteria::domain) - 1;
constexpr size_t kFmDbNodeNameMax = sizeof(fmDbProxyRuleQueryCriteria::targetNode) - 1;

// Results, owned by the caller from fmDbNodeProxyDbGetNextQueryResult on and
// freed with fmDbNodeProxyDbFreeQueryResult and the query's type. A domain
// result has only the domain, a policy-set result the first two names, a
// class result three.
struct fmDbPolicyQueryResults {
  char* domain;
  char* policySet;
  char* mgmtClass;
  char* copyGroup;
  uint32_t entryType;  // 5 to 8
  policyDbInfo info;   // as stored
};
struct fmDbProxyRuleQueryResults {
  char* targetNode;
  char* agentNode;
};
struct fmDbNodeQueryResults {
  char* nodeName;
  nodeDbInfo info;  // as stored
};

// One entry of a query's FIFO: kind = the query type for a result,
// kFmQueueError or kFmQueueEnd.
struct fmQueryResultEntry {
  uint32_t kind;
  int32_t code;
  void* result;
};

// ---- keys ----
// The builders write into key (kFmDbKeySize bytes) and fill the component
// table (four pairs) when given one; they return key, or null when a name is
// missing or empty or the key would not fit the store.
char* buildDomainKey(const char* domain, char* key, keyCompInfo* table);
char* buildPSKey(const char* domain, const char* policySet, char* key, keyCompInfo* table);
char* buildMCKey(const char* domain, const char* policySet, const char* mgmtClass, char* key, keyCompInfo* table);
char* buildCGKey(const char* domain, const char* policySet, const char* mgmtClass, const char* copyGroup, char* key,
                 keyCompInfo* table);
char* buildUserKey(const char* node, char* key, keyCompInfo* table);
char* buildProxyRuleKey(const char* target, const char* agent, char* key, keyCompInfo* table);
// The parsers copy the components into the outputs (kFmDbKeySize bytes
// each). With a table each component is cut at its (offset, length), the
// last from its offset to the end, so a name may hold "::"; without one the
// text after the prefix is split at each "::". 0; -1 for a missing or empty
// key or output, a key of another kind, or a table that does not fit the key.
int parseDomainKey(const char* key, char* domain, const keyCompInfo* table);
int parsePSKey(const char* key, char* domain, char* policySet, const keyCompInfo* table);
int parseMCKey(const char* key, char* domain, char* policySet, char* mgmtClass, const keyCompInfo* table);
int parseCGKey(const char* key, char* domain, char* policySet, char* mgmtClass, char* copyGroup,
               const keyCompInfo* table);
int parseUserKey(const char* key, char* node, const keyCompInfo* table);
int parseProxyRuleKey(const char* key, char* target, char* agent, const keyCompInfo* table);

// Deletes a policy list and every result in it (null is ignored).
void FreePolicyList(LinkedList_t* list);

class fmDbNodeProxyDatabase : public cacheObject {
 public:
  explicit fmDbNodeProxyDatabase(uint16_t maxKeySize = repository::kFmDbKeySize,
                                 uint16_t recordSize = repository::kFmDbRecordSize);
  // Closes with force when open, then writes the saved copy when due.
  ~fmDbNodeProxyDatabase() override;

  // Once: the database directory below dir (made with its parents), the open
  // lock, the intervals. 0, 102 without memory, or the failing step's code.
  int fmDbNodeProxyDbInit(const char* dir, uint16_t reclaimInterval, uint16_t saveInterval);
  // 0; -1 for the fatal cases (logged, last code kept); 964 when the open
  // lock was not had in time; or the lock's code.
  int fmDbNodeProxyDbOpen(int takeOpenLock, uint16_t waitSeconds, int forceRecovery);
  void fmDbNodeProxyDbClose(int force, int unused);
  fmDbCntrlRecord* fmDbNodeProxyDbGetCntrlRecord();

  // ---- operations (0 or a code) ----
  int fmDbNodeProxyDbAddDomain(const char* domain, uint16_t backRetDays, const char* description,
                               polOperationType_t kind, int honourKind);
  int fmDbNodeProxyDbAddPS(const char* domain, const char* policySet, int active, const char* description,
                           polOperationType_t kind, int honourKind);
  int fmDbNodeProxyDbAddMC(const char* domain, const char* policySet, const char* mgmtClass, int isDefault,
                           const char* description, polOperationType_t kind, int honourKind, uint16_t* mcNum);
  int fmDbNodeProxyDbAddCG(const char* domain, const char* policySet, const char* mgmtClass, const char* copyGroup,
                           uint16_t verDataExists, uint16_t verDataDeleted, uint16_t verRetainExtra,
                           uint16_t verRetainOnly, const char* description, polOperationType_t kind, int honourKind,
                           uint16_t* cgNum);
  int fmDbNodeProxyDbAddUser(const char* node, int setAccessTime, const char* platform, const char* ipAddress,
                             const char* port, const char* domain, int isAdmin);
  int fmDbNodeProxyDbAddProxyRule(const char* target, const char* agent);
  int fmDbNodeProxyDbDeleteDomain(const char* domain);
  int fmDbNodeProxyDbDeletePS(const char* domain, const char* policySet);
  int fmDbNodeProxyDbDeleteMC(const char* domain, const char* policySet, const char* mgmtClass);
  int fmDbNodeProxyDbDeleteCG(const char* domain, const char* policySet, const char* mgmtClass,
                              const char* copyGroup);
  // Also deletes every proxy rule naming the node (ignoring case).
  int fmDbNodeProxyDbDeleteUser(const char* node);
  int fmDbNodeProxyDbDeleteProxyRule(const char* target, const char* agent);
  // 0, or -1 for an empty node; the rules' own results are not checked.
  int fmDbNodeProxyDbAddProxyRulesForUser(const char* node, createUserProxyRules_t mode);
  int updatePolicyNumbers();
  int addDefaultDBEntries();

  // ---- queries ----
  // Every result is queued before it returns; null on failure (last code).
  fmQueryHandle* fmDbNodeProxyDbQueryBegin(fmDbQueryType_t type, const void* criteria);
  // 0 with *result, 947 when none is left (also at every later call), or an
  // error code.
  int fmDbNodeProxyDbGetNextQueryResult(fmQueryHandle* handle, void** result);
  void fmDbNodeProxyDbFreeQueryResult(int queryType, void* result);
  // Frees what is left and the handle; at any point after the begin.
  void fmDbNodeProxyDbQueryEnd(fmQueryHandle* handle);
  // Domains, policy sets, classes, copy groups, each in key order, as
  // fmDbPolicyQueryResults; null on failure (last code -1, or 102).
  LinkedList_t* fmDbNodeProxyDbLoadPolicyList();
  // Appends a listing of the database to the file (nothing when it cannot
  // be opened).
  void fmDbNodeProxyDbDumpDatabase(const char* fileName);

  int getLastCode() const { return lastCode; }
  bool isOpen() const { return openFlag; }
  int getOpenCount() const { return openCount; }
  bool getCleanClose() const { return cleanClose; }
  const std::string& getDbFileName() const { return dbFileName; }
  const std::string& getDbDirectory() const { return dbDirectory; }
  uint16_t getLastMCNum() const { return lastMCNum; }
  uint16_t getLastCGNum() const { return lastCGNum; }
  // The file system of the store and of its saves and recoveries (tests).
  void setFileSystem(localdb::cacheFileSystem* fileSystem);

 private:
  static int nodeProxyQueryCallback(const char* key, void* record, void* arg);
  static int dumpDBCallback(const char* key, void* record, void* arg);
  static void FreePolicyQueryResult(int queryType, void* result);
  static void PolicyListDestructor(void* item);
  static void freeQueueEntry(fmQueryResultEntry* entry);
  int queueQueryResult(fmQueryHandle* handle, uint32_t kind, int32_t code, void* result);
  int openStep(int takeOpenLock, uint16_t waitSeconds, int forceRecovery);
  void initializeControlRecord();
  void releaseOpenLock();
  void writeCtrl();
  void saveIfDue();
  int existingPolicyEntry(const char* caller, const char* key, fmDBRecord* existing, bool* exists);
  int writeEntry(const char* caller, const char* key);
  int deletePolicyEntry(const char* caller, const char* key, bool isDefault, const char* defaultText);

  std::string dbDirectory;
  std::string dbFileName;
  uint16_t ctrlRecLength = repository::kFmDbCtrlRecSize;
  fmDbCntrlRecord ctrl{};
  fmDBRecord* recordBuffer = nullptr;
  uint16_t lastMCNum = 0;
  uint16_t lastCGNum = 0;
  uint8_t version[5] = {1, 1, 0, 0, 0};
  uint16_t reclaimInterval = 0;
  uint16_t saveInterval = 0;
  bool cleanClose = true;
  bool recoveryCheckPending = false;
  bool openedOnce = false;  // the recovery check has run: the destructor may save
  psThread_t openingThread{};
  bool openFlag = false;
  bool initialised = false;
  uint8_t openCount = 0;
  bool lockHeld = false;
  char policyKey[repository::kFmDbKeySize] = {};
  char nodeKey[repository::kFmDbKeySize] = {};
  char proxyRuleKey[repository::kFmDbKeySize] = {};
  gtex* openLock = nullptr;
  std::mutex openCloseMutex;
  std::recursive_mutex walkMutex;
  std::recursive_mutex operationMutex;
  std::atomic<int> lastCode{0};  // set by any thread
  localdb::cacheFileSystem* files;
};
