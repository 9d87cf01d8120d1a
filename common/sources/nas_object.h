// The NAS object: the client-side front of the NAS plug-in (plug-in type 8),
// a thin layer over the client API's remote operations with an API session
// of its own. The server moves the data between the filer and its storage;
// the client starts, watches and lists such operations.
//
// nas_object.cpp: creation, the plug-in session, the queries (file systems
// of the filer, NAS images and file spaces, server option values), the
// names of a NAS backup (the domain iterator) and the sign-on relay of the
// web-client agent. nas_backup.cpp: backup, restore, delete, the table of
// contents and the progress callback.
//
// Calling order: new_NasObject, nasOpen (or nasSignOnAsAdmin), the
// setters, one operation, nasClose, delete_NasObject. One object belongs to
// one thread.
#pragma once

#include <cstdint>

#include "common/core/common_startup.h"
#include "common/core/dates.h"
#include "common/sources/nas_records.h"

class Sess_o;
struct LinkedList_t;
struct Plugin_t;
struct TxnBlock;
struct fileSpec_t;
struct funcSpecInfo_t;
struct rCallBackData;

inline constexpr int kNasRcNoPlugin = 4004;
inline constexpr int kNasRcServerTooOld = 58;
inline constexpr int kNasRcNoMemory = 102;
inline constexpr int kNasRcBadArgument = 109;
inline constexpr int kNasRcNoFileSystem = 124;
inline constexpr int kNasRcNoMore = 121;
inline constexpr int kNasRcEmptyOperand = 935;
inline constexpr int kNasRcTooSmall = 4184;
inline constexpr int kNasRcExpired = 52;

// The backup and restore status callbacks of the run.
typedef int (*nasBackupCallback_t)(int code, TxnBlock* item, void* data);
typedef int (*nasRestoreCallback_t)(int code, rCallBackData* data, void* arg, int rc,
                                    uint64_t value, double time, int flag);

// The sign-on relay record, owned by the web-client agent while it is
// attached; the front clears it whole before freeing it.
struct nasSignOnRecord_t {
  Sess_o* sess;  // the agent's session with the remote user
  uint8_t requestBlock1[kNasRelayBlockSize];
  uint32_t requestLength1;
  uint8_t requestBlock2[kNasRelayBlockSize];
  uint32_t requestLength2;
  uint8_t replyBlock1[kNasRelayBlockSize];
  uint32_t replyLength1;
  uint8_t replyBlock2[kNasRelayBlockSize];
  uint32_t replyLength2;
  uint16_t result1;
  uint16_t result2;
  uint8_t date1[kNasRelayDateSize];
  uint8_t date2[kNasRelayDateSize];
  uint8_t newVerifierBlock1[kNasVerifierBlock1Size];
  uint32_t newVerifierLength1;
  uint8_t newVerifierBlock2[kNasRelayBlockSize];
  uint32_t newVerifierLength2;
  int32_t singleBlock;  // non-zero: only block 1 of each pair is exchanged
};

// Allocated zero-filled.
struct nasObject_t {
  Sess_o* session;
  Plugin_t* pluginObj;
  fileSpec_t* fileSpec;      // the file system worked on; owned
  fileSpec_t* destFileSpec;  // a restore's destination; owned
  uint32_t pluginHandle;     // valid between nasOpen and nasClose
  piNasGetQueryRespOut queryResp;  // the chosen image, or nasGetNasInfo's last answer
  int32_t queryType;               // kNasQuery*
  int32_t deleteType;
  char queryName[kNasFsNameSize];  // what a query of kind 7 or 8 asks for
  uint8_t repository;
  int32_t objTypeValue;  // when non-zero, queries send objType and this
  uint8_t objType;
  void* restoreChain;  // the web-client agent's chain of restore entries
  char errorLogName[kNasPathSize];
  char installDir[1024];
  char userOptionsFile[1024];
  char logDir[1024];
  nfDate pitDate;     // point-in-time date of queries
  uint8_t tocOption;  // 0 NO, 1 YES, 2 PREFERRED (the default)
  int32_t tocGiven;
  int32_t inactive;
  void* cbData;
  rCallBackData* rcbData;
  nasBackupCallback_t backupCallback;
  TxnBlock* txnBlock;           // the backup's block (kind 34)
  funcSpecInfo_t* funcSpecInfo;  // the request record
  nasRestoreCallback_t restoreCallback;
  int32_t monitor;  // non-zero: wait for the remote operation to end
  uint8_t remoteOpToken[kNasTokenSize];
  char userName[kNasNameSize];
  // The session's password, copied by the callers that set userName; wiped
  // once the plug-in session is open and when the object is deleted.
  char userPassword[kNasNameSize];
  char nasNodeName[kNasNameSize];  // session string attribute 63
  nasSignOnRecord_t* signOnRecord;  // null when the relay is not in use
  // The plug-in's texts that the restore callback data points at, copied
  // here: the plug-in's own memory may be gone once its report returns.
  char reportSrcFs[kNasFsNameSize];
  char reportSrcHl[kNasHlNameSize];
  char reportSrcLl[kNasLlNameSize];
  char reportDestFs[kNasFsNameSize];
  char reportDestHl[kNasHlNameSize];
  char reportDestLl[kNasLlNameSize];
  char reportNode[kNasNameSize];
  char reportAdmin[kNasNameSize];
  char reportObjName[kNasFsNameSize];
};

// One entry of a NAS list: a word for the caller's marks, then the response.
struct nasListEntry_t {
  uint32_t mark;
  piNasGetQueryRespOut resp;
};

// Which text of a list entry SearchFSInList and the iterator look at.
enum nasListSearchEnum_t : int32_t {
  kNasSearchFsName = 0,
  kNasSearchOptionValue = 1,
  kNasSearchText = 2,  // the entry is a plain text
};

struct nasDomainIterator_t {
  uint32_t index;  // the current operand
  uint32_t operandCount;
  char** operands;
  cliType_t clientType;
  char nodeName[kNasNameSize];
  char fsName[kNasFsNameSize];  // the file system named by the caller
  uint32_t listCounter;         // entries of the list not yet visited
  LinkedList_t* list;           // the caller's
  char current[kNasFsNameSize];  // the file-space name to back up next
  nasListSearchEnum_t searchField;
};

// Null with the code in *rc: 58 server too old, 4004 no NAS plug-in, the
// plug-in's initialisation code, 102.
nasObject_t* new_NasObject(Sess_o* session, int* rc);
// Null is accepted.
void delete_NasObject(nasObject_t* nas);
// 109 (message 5250) without calling the plug-in when the options would
// not fit the request's option string.
int nasOpen(nasObject_t* nas);
int nasClose(nasObject_t* nas);

int nasBeginQuery(nasObject_t* nas);
int nasGetNextResp(nasObject_t* nas, piNasGetQueryRespOut* resp);
int nasEndQuery(nasObject_t* nas);
int nasMakeNasList(nasObject_t* nas, LinkedList_t** list);
// Always 0.
int nasDeleteListItem(void* entry);
int nasGetNasInfo(nasObject_t* nas);
// 0 with the filer's answer in resp, 124 when the filer lacks the name.
int nasIsFileSystemValid(nasObject_t* nas, char* fsName, piNasGetQueryRespOut* resp);
int nasGetOptionValue(Sess_o* session, LinkedList_t** list, char* optionName);
int nasGetAllLocal(Sess_o* session, LinkedList_t** list);

// 1 found, 0 not.
int SearchFSInList(LinkedList_t* list, char* name, int caseInsensitive,
                   nasListSearchEnum_t field);
// 0 with it->current set; 935 for an operand with an empty file-system
// part; -1 for invalid input or a list that yields nothing.
int StartNasDomainIterator(nasDomainIterator_t* it, unsigned operandCount, cliType_t clientType,
                           char** operands, char* nodeName, char* fsName, LinkedList_t* list,
                           nasListSearchEnum_t field);
// 0 with it->current set; 121 when there is no more; 935; -1.
int GetNextNasDomain(nasDomainIterator_t* it);
// The file-space part of an option value, pointing into it; null.
char* getNasFSName(char* optionValue, char* nasNode);

int nasSignOnAsAdmin(nasObject_t* nas);
int nasSignOnAuthEx(nasObject_t* nas);
int nasSoAuthResult(nasObject_t* nas);
int nasBeginVerifierUpdate(nasObject_t* nas);
int nasVerifierUpdate(nasObject_t* nas);

// ---- Backup, restore, delete and table of contents (nas_backup.cpp) --------------
int nasSelective(nasObject_t* nas);
int nasRestorePick(nasObject_t* nas);
void nasSetCallback(nasObject_t* nas, nasBackupCallback_t callback);
void nasSetCBData(nasObject_t* nas, void* data);
void nasSetRCallback(nasObject_t* nas, nasRestoreCallback_t callback, void* data,
                     rCallBackData* rcbData);
void NasCallback(piNasCallBackIn* in, piNasCallBackOut* out);
int nasDelete(nasObject_t* nas);
int nasLoadToc(nasObject_t* nas, uint8_t action, LinkedList_t* list, uint32_t* tocSetToken,
               uint8_t* status, uint16_t* abortReasonCode, uint8_t* percentComplete,
               uint16_t* statusQryDelay, uint32_t passValue);

namespace sources {

// The plug-in entry of the slot, or null.
void* nasEntry(nasObject_t* nas, int slot);
// The response's 64-bit values.
uint64_t nasJoin(uint32_t high, uint32_t low);

}  // namespace sources
