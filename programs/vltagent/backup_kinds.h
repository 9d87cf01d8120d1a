// The kinds of backup a diBackup dispatches to. Each shapes the request for
// its kind, expands the domain where the request names none, and queues one
// or more requests on the transaction's controller. A request the
// controller refuses is reported at once with diBackupResp (message type
// 66, type 255, size 0, the request's names, the code and its message id)
// and its code returned.
#pragma once

#include <cstdint>
#include <string>

class DccBackupController;
class Sess_o;
struct DomainEntryList;
struct backupSpec;
struct controllerInfo_t;

// The domain loop: a single operand, else the entries of a list.
struct domainIterator_t {
  std::string operand;
  DomainEntryList* node = nullptr;
  std::string current;
  bool onOperand = false;
};
// 0, or -1 when both the operand and the list are empty.
int StartDomainIterator(domainIterator_t* it, const char* operand, DomainEntryList* list);
// 0 with the next name current, or 121 at the end.
int GetNextDomain(domainIterator_t* it);
void TraceDomainList(const char* operand, DomainEntryList* list);

int BackIncr(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
             DccBackupController* controller, controllerInfo_t* info);
int BackSelArch(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
                DccBackupController* controller);
int BackImage(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
              DccBackupController* controller, const std::string& virtualFS,
              const std::string& virtualHL, uint64_t parentGroupId);
// The connection's NAS object when it holds one; else 2, nothing queued.
int BackNas(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
            DccBackupController* controller, const char* node);
// Collects the object's name; queues one request holding every name on the
// verb with finished 1.
int BackVerdmail(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
                 DccBackupController* controller, controllerInfo_t* info, int finished);
int BackOther(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
              DccBackupController* controller);
// The system-recovery follow-up of a system-state request.
int BackASR(Sess_o* serverSess, Sess_o* agentSess, backupSpec* spec,
            DccBackupController* controller);
// One request per system-object type of the mask the session allows; the
// first refusal ends the loop.
int ProcessSystemObjects(uint32_t mask, DccBackupController* controller, backupSpec* spec,
                         Sess_o* serverSess);
// A snapshot-service request, queued when queue is set.
int ProcessVssRequest(DccBackupController* controller, backupSpec* spec, Sess_o* serverSess,
                      const char* ignored, int queue);
// Type 44 only: -1 with "CLI_InconsistentOptions" as the request's message
// id and the last option set in generic, when VIRTUALMOUNTPOINT,
// SUBFILEBACKUP or SNAPSHOTPROVIDERFS is set; else 0 and generic empty.
int CheckOptionsConsistency(Sess_o* serverSess, backupSpec* spec, std::string* generic);

namespace agent {
// Sends the diBackupResp of a refused request (message type 66, type 255).
int reportRefusedRequest(Sess_o* agentSess, backupSpec* spec, int rc, const char* generic);
}  // namespace agent
