// The GUI's directory-entry query (diGetDirEntries): one local directory
// (or pattern) resolved against the local file systems and listed, one
// diDirEntryResp per entry, then diEndTxn.
#pragma once

#include <cstdint>

#include "common/files/dir_entries.h"
#include "common/options/policy_bind.h"
#include "programs/vltagent/dicu/query_verbs.h"
#include "programs/vltagent/session_manager.h"

class DEventCollector;
struct S_DirEntNode;
struct fileSpec_t;
struct policyObject_t;

int diGetDirEntries(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// The fields of one entry's response; objInfo is the caller's buffer of
// kDirEntryObjInfoRoom bytes that the response points into.
inline constexpr uint32_t kDirEntryObjInfoRoom = 2048;
dicu::DirEntryRespInfo dirEntryRespOf(const S_DirEntNode* entry, const fileSpec_t* spec,
                                      uint8_t dirEmpty, uint8_t* objInfo);
// One entry of the directory named by spec.
int dicuSendDirEntryResp(Sess_o* agentSess, const S_DirEntNode* entry, const fileSpec_t* spec,
                         uint8_t dirEmpty);

// The name limits of a directory scan, from what the server and this client
// offer.
fileNameLimits entryListLimits(Sess_o* serverSess, cliFuncState_t funcState);

// Lists the directory of spec: 0 (or 121) for a complete list, else the
// code that stopped it.
int GetEntryList(Sess_o* serverSess, Sess_o* agentSess, policyObject_t* policy, uint16_t confirms,
                 fileSpec_t* spec, cliFuncState_t funcState, uint8_t isFullyWildcarded,
                 uint8_t dirsOnly, uint8_t filesOnly, uint8_t subdirObjs, int scanOption,
                 DEventCollector* events);
