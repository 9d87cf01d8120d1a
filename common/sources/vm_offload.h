// Offload backup of virtual machines: the options and credentials of the
// VirtualCenter or ESX host, the mounting tool that mounts a machine's disks
// (file level) or exports it whole on this proxy and unmounts them, the
// detail string naming a full export's group leader, the access path of a
// mounted file space and the destinations of restores.
//
// The tool runs with an argument vector, never through a shell; its
// password argument is the only place the password appears: every message
// and trace shows "-p ****".
#pragma once

#include <ctime>

#include "common/sources/vm_entry.h"

class Sess_o;
struct clientOptions;

// Backup types and operations.
inline constexpr int kVmTypeFile = 0;
inline constexpr int kVmTypeFullVm = 1;
inline constexpr int kVmTypeUndefined = 2;
inline constexpr int kVmOpBackup = 1;
inline constexpr int kVmOpRestore = 2;
inline constexpr int kVmOpQuery = 3;

// Validates the VM options and completes the credentials from the stored
// ones when VMCPW is empty or "****": 0; 109 with message 9280 naming the
// first of VMCHOST, VMCPW, VMCUSER left empty.
int vmBackupInit(Sess_o* sess, int backupType, int operation);
// Mounts (full 0) or exports (full 1) the machine; a failure is retried once
// with "-m nbd". 0, the tool's exit code (mount state 2 after the retry), 102.
int vmStartOffloadMount(Sess_o* sess, dsVmEntry_t* entry, int full);
// Unmounts a file-level mount (a full export runs nothing): 0 or the tool's
// exit code.
int vmEndOffloadMount(Sess_o* sess, dsVmEntry_t* entry);
// The group leader's directory of a full export in *detail (vltFree it):
// 0; 109 for a null entry; 102.
int vmGetVmDetailInfo(dsVmEntry_t* entry, char** detail);
// *access points at the access path of the last mounted file system whose
// file-space name is fsName (any case): 0; 124 when none; 109; 102.
int vmGetVmFsAccess(dsVmEntry_t* entry, const char* fsName, char** access);
// The restore destination of the machine in path (in and out, 1025 bytes):
// 0; 109 for a null name or buffer.
int vmGetRestoreDestination(Sess_o* sess, const char* vmName, char* path, int noDate);
// These do nothing here: 0.
int vmGetVMList(Sess_o* sess, const char* listText, LinkedList_t** list);
int vmGetVMAllLocal(Sess_o* sess, dsVmEntry_t* entry);
int vmBackupEnd(Sess_o* sess);

namespace sources {

// What the offload asks of the platform, replaceable for tests.
struct VmCalls {
  const char* mounterProgram;  // the tool's path
  int (*getOtherPswd)(Sess_o* sess, const char* entity, char* user, char* password,
                      unsigned char type);
  time_t (*now)();
};
// Installs calls (null restores the real ones); unset members keep theirs.
void vmSetCalls(const VmCalls* calls);
// The options the offload reads for the session.
clientOptions* vmOptionsOf(Sess_o* sess);

}  // namespace sources
