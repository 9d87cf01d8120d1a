// An in-memory stand-in for the client API calls the image plug-in makes,
// for the plug-in's unit and integration tests: every call is recorded and
// answers what the script says. Later work on the plug-in adds the calls it
// needs here.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "libraries/api/vltapi.h"

namespace fake_api {

struct TraceLine {
  uint32_t handle;
  std::string text;
  int traceOn;  // -1 for kvdTrace, else the kvdTraceEx flag
};

struct InitExCall {
  uint16_t stVersion;
  bool apiVersionGiven;
  std::string nodeName, ownerName, nodePassword, userName, userPassword, applType, options;
  bool configFileNull;
  char dirDelimiter;
  uint32_t useUnicode, crossPlatform;
};

// One kvdBeginQuery: the type and what its block said.
struct BeginQueryCall {
  uint32_t handle;
  uint32_t type;
  uint16_t stVersion;
  kvdObjName name;
  std::string owner;
  uint8_t objState;
  vltDate pitDate;
  uint32_t tocSetToken;
  uint32_t fsIdInToc;
  // The file-space name (type 3), the node (6), the option name (8).
  std::string text;
};

// One scripted kvdGetNextQObj answer; 2200 copies the record.
struct QueryAnswer {
  int16_t rc;
  kvdQryRespBackupData backup;
};

// One call of the transaction, group, bind, send, update and delete family,
// in the order made: the call's name and what it carried.
struct TxnCall {
  std::string name;  // "beginTxn", "group", "bind", "sendObj", "endSendObj",
                     // "endSendObjEx", "endTxn", "endTxnEx", "update", "delete"
  uint32_t handle = 0;
  uint8_t groupType = 0, action = 0, memberType = 0;
  dsStruct64_t leaderId{0, 0};
  std::string tag;
  kvdObjName name_{};  // the object's name, where the call has one
  std::vector<dsStruct64_t> members;
  uint8_t vote = 0;
  uint32_t updateAction = 0;
  kvdObjAttr attr{};  // sendObj and update: the attributes; sizeEstimate kept
  std::string objInfo;
  dsStruct64_t objId{0, 0};  // delete
  uint32_t sendType = 0;
};

// A group query's block (types 9 and 10).
struct GroupQueryCall {
  uint32_t type;
  uint16_t stVersion;
  uint8_t groupType;
  std::string fsName;
  dsStruct64_t leaderId;
  uint8_t objType;
};

// A stored object the get calls serve: its bytes, or size bytes that fill
// writes from an offset (for images too large to hold).
struct StoredObject {
  dsStruct64_t id{0, 0};
  std::string data;
  uint64_t size = 0;
  void (*fill)(uint64_t offset, char* out, uint32_t length) = nullptr;
  uint64_t length() const { return fill != nullptr ? size : data.size(); }
};

// A member of an image's group that a group query (type 9) finds by its
// leader and type; the record is answered with its object id.
struct GroupMember {
  dsStruct64_t leader{0, 0};
  uint8_t objType = 0;
  kvdQryRespBackupData record{};
};

// One kvdBeginGetDataEx: what its block said.
struct BeginGetCall {
  uint16_t stVersion;
  uint32_t handle;
  uint8_t mountWait;
  uint32_t getType;
  uint16_t listVersion;
  std::vector<dsStruct64_t> ids;
  uint32_t tocSetToken;
};

struct State {
  // The script.
  kvdApiVersionEx version{2, 6, 1, 5, 0, 0};
  int16_t setUpRc = 0;
  int16_t initExRc = 0;
  // The handle the next successful kvdInitEx gives; it counts up.
  uint32_t nextHandle = 1;
  // A password that kvdInitEx refuses with 137.
  std::string wrongPassword;
  int16_t cleanUpRc = 0;
  // Long runs leave the trace unrecorded.
  bool keepTraces = true;

  // What was called.
  int setUpCalls = 0;
  uint32_t setUpMtFlag = 0;
  kvdEnvSetUp setUpBlock{};
  std::vector<InitExCall> initEx;
  std::vector<uint32_t> terminated;
  std::vector<uint32_t> cleanUps;
  std::vector<TraceLine> traces;
  std::vector<uint32_t> openHandles;

  // Queries: the script, then what was called. After the answers run out
  // kvdGetNextQObj gives 121.
  int16_t beginQueryRc = 0;
  std::vector<QueryAnswer> answers;
  // Answered before those: 2200 with the bytes, as far as the block holds,
  // its version kept.
  std::vector<std::string> rawAnswers;
  int16_t endQueryRc = 0;
  int16_t endGetObjRc = 0;
  int16_t endGetDataRc = 0;
  std::vector<BeginQueryCall> beginQueries;
  // The version and length of each response block asked for (0 and 0
  // for a call without a record).
  std::vector<std::pair<uint16_t, uint32_t>> nextBlocks;
  int endQueries = 0;
  int endGetObjs = 0;
  int endGetDatas = 0;

  // Object data. kvdSendData takes every byte; it answers sendRc from the
  // call numbered sendFailAt (1 the first) on, reports compressTo bytes
  // after compression when not 0, and sleeps sendDelayMs per call. With
  // keepData the bytes are kept in sent, else only counted.
  bool keepData = true;
  int16_t sendRc = 0;
  int sendFailAt = 0;
  uint32_t compressTo = 0;
  int sendDelayMs = 0;
  // Runs before each kvdSendData (its number, 1 the first), outside the lock.
  void (*beforeSend)(int call) = nullptr;
  int sendCalls = 0;
  std::string sent;
  uint64_t sentBytes = 0;
  std::vector<uint32_t> sendLengths;
  std::vector<const char*> sendPointers;
  std::vector<uint16_t> sendVersions;
  // The object's and the transaction's end: the codes, the reason and the
  // output block kvdEndSendObjEx writes; what the calls carried.
  int16_t endSendRc = 0;
  kvdEndSendObjExOut_t endSendOut{};
  int16_t endTxnRc = 0;
  uint16_t endTxnReason = 0;
  std::vector<kvdEndSendObjExIn_t> endSends;
  std::vector<uint16_t> endSendOutVersions;
  std::vector<kvdEndTxnExIn_t> endTxns;
  std::vector<uint16_t> endTxnOutVersions;

  // Transactions, groups, binding, object start, update and delete. Each
  // call is recorded in txnCalls; a code in faults["name"] at the call's
  // number (1 the first of that name) is its answer. kvdBindMC answers with
  // boundClass and copyDest; kvdEndTxnEx of a transaction that opened a
  // group gives the next leader id (nextLeaderId, counting up) and kvdEndTxn
  // and kvdEndTxnEx answer 2302 with abortReason when the fault is 2302.
  std::vector<TxnCall> txnCalls;
  std::vector<std::pair<std::string, std::pair<int, int16_t>>> faults;
  std::vector<std::pair<std::string, int>> callCounts;
  std::string boundClass = "DEFAULT";
  std::string copyDest = "BACKUPPOOL";
  uint32_t nextLeaderId = 500;
  uint16_t abortReason = 0;
  bool groupOpenedInTxn = false;
  std::vector<GroupQueryCall> groupQueries;

  // Restore. A group query with members scripted answers the member of
  // its leader and type (2200 with the record, then 121), or 2 when none
  // matches. kvdGetObj starts the stored object of the id (2063 for an
  // unknown one); kvdGetData answers at most getPiece bytes a call (0: as
  // many as the buffer holds), 2200 while bytes remain or the buffer was
  // filled, else 121. The faults "beginGet", "getObj", "getData" and
  // "endGetDataEx" (2302 with endGetOut's reason) answer their calls; a
  // failing data call gives no bytes and keeps the position.
  std::vector<StoredObject> stored;
  std::vector<GroupMember> members;
  uint32_t getPiece = 0;
  kvdEndGetDataExOut_t endGetOut{};
  std::vector<BeginGetCall> beginGets;
  std::vector<uint32_t> getDataLengths;
  std::vector<dsStruct64_t> getObjIds;
  int endGetDataExs = 0;
  // The object the data calls read and how far; whether a member query
  // is open and its answer given.
  int current = -1;
  uint64_t offset = 0;
  int memberFound = -2;
  bool memberGiven = false;
};

// A scripted fault: the n-th call (1 the first) of the named call answers rc.
void failAt(const std::string& name, int n, int16_t rc);
// The recorded calls of the name.
std::vector<TxnCall> callsNamed(const std::string& name);

// Adds a stored object with the bytes; its id.
dsStruct64_t storeObject(uint32_t idLo, const std::string& data);
// Adds a group member of the leader and type stored as the object id.
void addMember(dsStruct64_t leader, uint8_t objType, dsStruct64_t objId, const std::string& objInfo,
               uint64_t sizeEstimate);

// The state under its lock; reset() gives a fresh script.
State& state();
std::mutex& stateMutex();
void reset();
// True when a recorded trace line contains the text.
bool traced(const std::string& text);

}  // namespace fake_api
