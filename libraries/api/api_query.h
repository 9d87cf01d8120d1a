// The queries of a handle inside the library: what a running query keeps
// and the start and next routines that kvdBeginQuery and kvdGetNextQObj
// dispatch to by query type.
#pragma once

#include <atomic>
#include <cstdint>

#include "libraries/api/api_internal.h"

// The response buffer of the active-version query: its file space and type,
// which every answer carries.
struct apiActiveQuery {
  char fs[1025];
  uint8_t objType;
};

// Frees the running query's response buffer.
void apiFreeQueryResponse(apiQueryBlock* q);

// The file-space query: cuFSQry for one name or "*" (no transaction opened);
// then one record per call, *size the record version's size (2065, 2210),
// *read true once an answer was read.
int16_t beginQueryFS(S_DSANCHOR* anchor, kvdQryFSData* record);
int16_t getNextFS(S_DSANCHOR* anchor, DataBlk* block, uint32_t* size, bool* read);

// The class query: the save area hung in the query block (102; 2007 when
// the policy set has no class list), then one record per call of the
// version and form asked for, *size its size.
int16_t BeginQueryMC(S_DSANCHOR* anchor, kvdQryMCData* record);
int16_t GetNextMC(S_DSANCHOR* anchor, DataBlk* block, uint32_t* size);
// Frees the class-name list a class query's save area holds.
void apiFreeMcQuery(apiQueryBlock* q);
// The size of a class record of the version in the running class query's
// form, 0 for a version it does not take.
uint32_t apiMcRecordSize(const apiQueryBlock* q, uint16_t version);
// The entry checks of both next-record calls: the anchor found, the event
// raised, the block checked (2001, 2065) and its numBytes cleared, and the
// running query's block (2041 without one).
int16_t apiNextQObjEntry(vltHandle_t handle, DataBlk* block, S_DSANCHOR** anchor,
                         apiQueryBlock** query);

// The last table-of-contents set token that a backup query's load of every
// backup set produced, for the whole process.
extern std::atomic<uint32_t> globalTocSetToken;

// Has the server load the tables of contents of every backup set of the
// node through a nested backup-set query on the handle; *token the loaded
// set's token (0 when there are no sets or the load failed): 0, the
// query's code, or the server's abort reason.
int16_t LoadAllBackupSetTocs(S_DSANCHOR* anchor, kvdObjName* name, uint32_t* token);

// The remote queries (types 5, 6 and 7): a transaction and the query verb;
// then one record per call into the caller's buffer (2001 without a block,
// 2210 when it is smaller than the record), numBytes its size.
int16_t beginQueryAuthNodes(S_DSANCHOR* anchor, kvdQryAuthNodesData* record);
int16_t beginQueryRemoteFS(S_DSANCHOR* anchor, kvdQryRemoteFSData* record);
int16_t beginQueryRemoteProcess(S_DSANCHOR* anchor, kvdQryRemoteProcessData* record);
int16_t getNextAuthNode(S_DSANCHOR* anchor, DataBlk* block);
int16_t getNextRemoteFS(S_DSANCHOR* anchor, DataBlk* block);
int16_t getNextRemoteProcess(S_DSANCHOR* anchor, DataBlk* block);
