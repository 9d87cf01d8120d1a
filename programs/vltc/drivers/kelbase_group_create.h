// The server side of a database-product backup: its file space and the tree
// of group leaders that kelbaseGroupBuildQueryList reads back (names in
// kelbase_query_list.h), the closing of a database leader, the object
// entries of a list one by one, and the hidden test driver that builds a
// sample tree.
//
// Leader names by create type (LOC the location name):
//   1 database      "/" instance "/" database   "/" LOC               type 20
//   2 host          "/" LOC                     "/" host              type 1
//   3 partition     "/" LOC "/" host            "/" partition         type 1
//   4 object        "/" partition               "/" file              type 23
//   5 backup state  "/BACKUP_STATE/" LOC        "/yyyymmddhhmmss"     type 1
// Every leader's attribute record: zero, its first three bytes 12, 54, 1, the
// local-backup form (version 201) in its platform part when given, and the
// management class and copy group numbers.
#pragma once

#include <cstdint>

#include "common/core/dates.h"
#include "programs/vltc/drivers/kelbase_query_list.h"

class Sess_o;
struct Attrib;
struct corrCTable_t;
struct corrSTable_t;
struct fileSpec_t;

inline constexpr uint8_t kKelbaseCreateDatabase = 1;
inline constexpr uint8_t kKelbaseCreateHost = 2;
inline constexpr uint8_t kKelbaseCreatePartition = 3;
inline constexpr uint8_t kKelbaseCreateObject = 4;
inline constexpr uint8_t kKelbaseCreateState = 5;

inline constexpr uint8_t kKelbaseDatabaseObjType = 20;
inline constexpr uint8_t kKelbaseMemberObjType = 1;
inline constexpr uint8_t kKelbaseContainerObjType = 23;
inline constexpr uint8_t kKelbaseLbVersion = 201;

// The test prefix of kelbaseGroupTestFiles.
inline constexpr char kKelbaseTestFilePrefix[] = "/kelbasetest/file";

struct kelbaseBackupStateInfo_t {
  char hl[1024];
  char ll[256];
  uint64_t objId;
  uint32_t mgmtClass;
  uint32_t copyGroup;
};

// The file space "/" + database: registered (register 1, needs the client
// table) or looked up (fsID 0 when the server has none). Null with *rc: 109,
// 102 (also for table and registration failures).
fileSpec_t* kelbaseGroupCreateFileSpec(const char* database, corrCTable_t* clientTable,
                                       corrSTable_t* serverTable, Sess_o* sess, int registerIt,
                                       int* rc);

// Creates one leader (see the table above); 109 for missing arguments (no
// server call), else the creation's code. state (type 5 only) receives the
// names, the id and the numbers.
int kelbaseGroupCreateGroupLeader(uint8_t createType, uint8_t location, const char* instance,
                                  const char* database, const char* host, const char* partition,
                                  const char* fileName, localBkupDepAttrib_t* dep,
                                  fileSpec_t* spec, uint64_t parentId, uint64_t* newId,
                                  uint32_t mgmtClass, uint32_t copyGroup, const nfDate* date,
                                  kelbaseBackupStateInfo_t* state, Sess_o* sess);
// The whole tree of a database entry; the new ids go into the entry.
int kelbaseGroupCreateGroups(kelbaseDatabaseGroupQuery_t* entry, char* fsNameOut,
                             corrCTable_t* clientTable, corrSTable_t* serverTable,
                             uint32_t* fsIdOut, uint32_t mgmtClass, uint32_t copyGroup,
                             uint16_t stateFlags, kelbaseBackupStateInfo_t* state, Sess_o* sess);
int kelbaseGroupCloseGroupLeader(uint8_t createType, uint8_t location, const char* instance,
                                 const char* database, fileSpec_t* spec, uint64_t leaderId,
                                 uint32_t mgmtClass, uint32_t copyGroup, Sess_o* sess);
int kelbaseGroupCloseGroups(kelbaseDatabaseGroupQuery_t* entry, corrSTable_t* serverTable,
                            uint32_t mgmtClass, uint32_t copyGroup, Sess_o* sess);
// The next object entry not yet handed out (name into nameOut, 1024 bytes):
// 0, 121 once all were, 109 without an entry.
int kelbaseGroupGetNextFileEntry(kelbaseDatabaseGroupQuery_t* entry, char* nameOut,
                                 uint64_t* partitionId);
int kelbaseGroupInitializeAttribs(Attrib* attrib, const localBkupDepAttrib_t* dep);
int kelbaseGroupInitializeLbAttribs(localBkupDepAttrib_t* dep);
// kelbaseGroupTest (TEST KELBASEGROUPS) is declared with the dispatchers'
// drivers: a sample tree for location 1 and 2 as their bits are set in the
// mask; 0, -1 without a database name, or the failing code.
int kelbaseGroupTestFiles(LinkedList_t* list);
