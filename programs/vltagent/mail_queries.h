// The GUI's mail-server queries, answered through the mail-database front
// (common/sources/mail_front.h): the node and server names under which each
// configured mail-server configuration works, and one typed query of
// databases and their backups. Both end with diEndTxn and return 0.
#pragma once

#include <stack>

#include "common/sources/mail_records.h"
#include "programs/vltagent/session_manager.h"

class Sess_o;

int diQueryVdmNodes(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);
int diQueryDatabase(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

namespace agent {

// The calls into the mail-database front, which tests replace.
struct MailFronts {
  vdmObject_t* (*newVdm)(Sess_o* session, char* configFile, int* rc);
  void (*deleteVdm)(vdmObject_t* vdm);
  int (*open)(vdmObject_t* vdm, int msgSize, char* msgBuffer);
  int (*close)(vdmObject_t* vdm);
  int (*beginQuery)(vdmObject_t* vdm, vdmQueryType queryType, int arg1, int arg2, int msgSize,
                    char* msgBuffer, std::stack<nameString_t>* nameList, char* name, piDate date,
                    int arg3, int arg4, int arg5);
  int (*endQuery)(vdmObject_t* vdm, vdmQueryType queryType);
  int (*getNext)(vdmObject_t* vdm, vdmQueryType queryType, vdmApiSessInfo* sessInfo,
                 vdmvltApiVersion* apiVersion, vdmServerInfo_t* serverInfo,
                 vdmDbInfoEnt_t* dbInfo, vdmqryRespBackupData* backupData,
                 vdmKelbaseInfo_t* kelbaseInfo);
};
// Null puts the real calls back; null members keep them.
void setMailFronts(const MailFronts* fronts);

}  // namespace agent
