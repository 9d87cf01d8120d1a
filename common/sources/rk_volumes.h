// Proxy backups of the volumes a block-level backup repository keeps for its
// own clients: the repository options and credentials, the clients of each
// policy and the volumes of each client, mounted on this host, one entry per
// client (dsVmEntry_t) with its mounted file systems; and their dismount.
//
// Every repository operation goes through the repository access object. The
// platform has none here (message 1184 naming BACKUP RAPIDKEEP, lookup code
// -1), so on this machine every entry ends at its first step.
#pragma once

#include <string>
#include <vector>

#include "common/sources/vm_entry.h"

class DString;
class Sess_o;
struct LinkedList_t;

namespace sources {

// The repository operations the volumes need.
class RkAccess {
 public:
  virtual ~RkAccess() = default;
  // Domain, user ID and password stored for the repository server: 0, or
  // a code (6302: a domain is required).
  virtual int getRapidkeepCredentials(Sess_o* sess, const char* server, DString* domain,
                                      DString* userId, DString* password) = 0;
  // Action 13 the clients of a policy, 14 the volumes of a client.
  virtual int getRapidkeepInformation(Sess_o* sess, int action, std::vector<std::string>* names,
                                      const char* repository, const char* policy,
                                      const char* client) = 0;
  // Sets the entry's mount directory (vmMountpointDirStringfilelevel).
  virtual int getStagingDirectory(dsVmEntry_t* entry) = 0;
  // Mounts one volume under the mount directory and adds its file system to
  // the entry's list: 0, or a code (6301: mounted already).
  virtual int executeRKMountVolume(Sess_o* sess, dsVmEntry_t* entry, const char* repository,
                                   const char* policy, const char* client, const char* volume,
                                   int mountOperation, const char* mountDirectory) = 0;
  virtual int disMountRkVolume(dsVmEntry_t* entry, const char* mountPath) = 0;
  virtual int disMountRkVolume(const char* mountPath) = 0;
};

// The access object: the one installed for tests, else the platform's;
// null with the lookup's code in *rc.
RkAccess* rkGetAccess(int* rc);
// Installs a test's access object (null: the platform's again).
void rkSetAccess(RkAccess* access);
// The host-name lookup of client addresses, replaceable for tests (null
// restores psTcpGetnameforIP).
void rkSetNameLookup(int (*lookup)(const char* address, char* hostName));

}  // namespace sources

// Validates the repository options and credentials and splits the name
// lists (kRkMaxNames DStrings each); the repository name goes to
// reposName (1025 bytes). 0; 109 with its message; the lookup's code.
int rkBackupInit(Sess_o* sess, int unused, DString* policies, DString* clients, DString* volumes,
                 char* reposName, int* policyCount, int* clientCount, int* volumeCount);
// The same check for a caller that needs only its result.
int rkBackupInit(Sess_o* sess, int unused);
// A new list in *list (item destructor dsVmVMEntryFreeEnum) of one entry per
// client found and mounted; *counter grows by one per entry made when no
// client names are given. reposName may be rewritten (the branch retry).
// 0; 102; 109 without policies.
int rkGetRKClientList(Sess_o* sess, LinkedList_t** list, DString* policies, DString* clients,
                      DString* volumes, char* reposName, int policyCount, int clientCount,
                      int volumeCount, int* counter);
// 0 when an entry was added to list, -1 otherwise.
int rkCreateVmEntry(Sess_o* sess, LinkedList_t* list, const char* policy, const char* client,
                    DString* volumes, int volumeCount, const char* reposName);
// 0 when at least one volume was mounted, -1 otherwise.
int rkGetVolumesFromDump(Sess_o* sess, dsVmEntry_t* entry, const char* policy, const char* client,
                         DString* volumes, int volumeCount, const char* reposName);
// Splits text at commas into names (trimmed): 0, or 2 when there are more
// than kRkMaxNames (the first ten are kept).
int rkParseInputRkObject(const char* text, DString* names, int* count);
// Dismounts every file system of the entry: 0, -1 when one failed, 102.
int rkEndOffloadMount(dsVmEntry_t* entry);
// Dismounts one mount path: 0; -1 for a null path or a failure.
int rkEndOffloadMount(const char* mountPath);
