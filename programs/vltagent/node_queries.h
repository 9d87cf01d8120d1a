// The GUI's node, policy and display-format queries, its snapshot-service
// and removable-drive queries, and its stream of node-access rules.
#pragma once

#include <string>

#include "programs/vltagent/session_manager.h"

class Sess_o;

// The nodes this node may act for (diQryAuthNodes), the server's nodes
// (diQryNodes), the active policy of the node's domain (diPolicyInfoQry).
int diQryAuthNodes(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diQryNodes(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diPolicyInfoQuery(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
// The language and the date, time and number formats of the agent's
// options; answered before sign-on too, without diEndTxn.
int diQueryDTNFormat(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// This platform has no snapshot-service writers, components, managed
// volumes or drive letters: each answers an empty list.
int diVSSQry(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diVSSQryComponents(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diVSSQryManagedCapacity(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diCRemovableDrQry(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// Adds, deletes and checks access rules, one set-node-access verb each,
// until the verb with rule number 0xFFFFFFFF.
int diSetNodeAccess(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
// The full name of a rule's objects from its file space, directory and file
// name (empty parts read as the match-all wildcard).
std::string MakeFileString(const std::string& fs, const std::string& dir, const std::string& file);
