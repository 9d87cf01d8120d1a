// The GUI's node-access query (diNodeAccessQry): the server's access rules
// of this node as display strings, one diNodeAccessQryResp each. The
// handler returns its last code, so that the conversation ends after it.
#pragma once

#include <cstdint>
#include <string>

#include "programs/vltagent/dicu/object_verbs.h"
#include "programs/vltagent/session_manager.h"

struct fileSpec_t;

int diNodeAccessQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// The display strings of one rule: its node, owner, repository and file
// specification (whose names are changed), the file-space name and HFS
// flag the number gave (fsName null: the rule has no file-space number).
dicu::NodeAccessRespInfo nodeAccessStrings(uint32_t ruleNum, uint8_t repository, const char* node,
                                           const char* owner, fileSpec_t* spec,
                                           const char* fsName, uint32_t isHfs);
