// The mail-database front: the client's object over the mail-database
// plug-in (plug-in type 11), which does the database work itself. One
// function per plug-in entry, the callback the plug-in reports through
// during a send or receive (VdmCallback), and logMsgFile, which reports a
// plug-in message file as message 1609.
//
// Calling order: new_VdmObject, vdmOpen, then queries (vdmBeginQuery,
// vdmGetNextQObj until it fails, vdmEndQuery), or vdmSetCallback and
// vdmSetCBData and one vdmSend per database (last 1 on the final one), or
// vdmSetRCallback and one vdmRecv per database; vdmClose, delete_VdmObject.
// An object is used by one thread at a time; VdmCallback runs on the
// plug-in's calling thread inside vdmSend or vdmRecv.
//
// A plug-in message is copied into the caller's buffer (at most its size
// less one byte, always terminated), traced and shown as message 1608.
#pragma once

#include <cstdint>
#include <stack>

#include "common/core/dates.h"
#include "common/sources/mail_records.h"

class Sess_o;
struct Plugin_t;
struct TxnBlock;
struct funcSpecInfo_t;
struct rCallBackData;

inline constexpr int kVdmRcNoPlugin = 4004;
inline constexpr int kVdmRcNoMemory = 102;
inline constexpr int kVdmRcBadArgument = 109;
// An end-object code that reports the database as skipped, not failed.
inline constexpr int kVdmRcSkipped = 1319;

typedef int (*vdmBackupCallback_t)(int code, TxnBlock* item, void* data);
typedef int (*vdmRestoreCallback_t)(int code, rCallBackData* data, void* arg, int rc,
                                    uint64_t value, double time, int flag);

// Zero-filled, from the tracked allocator.
struct vdmObject_t {
  Plugin_t* pluginObj;
  uint32_t pluginHandle;  // from the plug-in's initialisation
  Sess_o* session;
  int32_t open;  // 1 after vdmOpen, 0 after vdmClose
  void* cbData;
  rCallBackData* rcbData;
  vdmBackupCallback_t backupCallback;
  funcSpecInfo_t* funcSpecInfo;  // names the database being sent
  vdmRestoreCallback_t restoreCallback;
  uint64_t bytesReported;  // the base of the next progress delta
};

// Null with the code in *rc: 4004 no mail-database plug-in, the plug-in's
// initialisation code, 102.
vdmObject_t* new_VdmObject(Sess_o* session, char* configFile, int* rc);
// Null is accepted.
void delete_VdmObject(vdmObject_t* vdm);
int vdmOpen(vdmObject_t* vdm, int msgSize, char* msgBuffer);
int vdmClose(vdmObject_t* vdm);
int vdmBeginQuery(vdmObject_t* vdm, vdmQueryType queryType, int arg1, int arg2, int msgSize,
                  char* msgBuffer, std::stack<nameString_t>* nameList, char* name, piDate date,
                  int arg3, int arg4, int arg5);
int vdmEndQuery(vdmObject_t* vdm, vdmQueryType queryType);
int vdmGetNextQObj(vdmObject_t* vdm, vdmQueryType queryType, vdmApiSessInfo* sessInfo,
                   vdmvltApiVersion* apiVersion, vdmServerInfo_t* serverInfo,
                   vdmDbInfoEnt_t* dbInfo, vdmqryRespBackupData* backupData,
                   vdmKelbaseInfo_t* kelbaseInfo);
int vdmSend(vdmObject_t* vdm, int backupType, char* dbName, vdmqryRespBackupData* backupData,
            int msgSize, char* msgBuffer, int last);
int vdmRecv(vdmObject_t* vdm, int restoreType, char* dbName, char* name2,
            vdmqryRespBackupData* backupData, int msgSize, char* msgBuffer, int value1,
            int value2, int value3, int value4, nfDate pitDate, int value5, char* name3,
            char* name4, char* name5, char* name6, int value6, int value7, int last);
void vdmSetCallback(vdmObject_t* vdm, vdmBackupCallback_t callback);
void vdmSetCBData(vdmObject_t* vdm, void* data);
void vdmSetRCallback(vdmObject_t* vdm, vdmRestoreCallback_t callback, void* data,
                     rCallBackData* rcbData);
void VdmCallback(piVdmCallBackIn* in, piVdmCallBackOut* out);
// Reports the file's text as message 1609; failures are only traced.
void logMsgFile(char* path);

namespace sources {

// The trace flags handed to the plug-in, from the TRACEFLAGS text and the
// trace classes; out holds kVdmShortPathSize.
void vdmTraceFlags(const char* traceFlagsOption, char* out);

}  // namespace sources
