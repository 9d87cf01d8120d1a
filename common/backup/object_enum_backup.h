// The object-enumeration backup (type 36) beside its driver BaObjEnum and the
// system-object enumeration baPSObjEnum (backup_drivers.h), and the small
// request services that come with them.
#pragma once

#include <cstdint>

struct S_DirEntNode;
struct TxnBlock;
struct backupPrivObject_t;
struct backupSpec;
struct objEnum_t;

// The walk of the request's enumerations, in order: 0 or the first failure.
int PrivObjEnumBack(backupPrivObject_t* obj, backupSpec* bs);
// Whether the enumeration's group has to be sent (*needed): a member that
// changed since the group's previous version; when none did, the previous
// version is attached to the parent group in place of the new one (status
// 96). The block keeps the count of the members examined (bytesSent). 0
// when the check completed, else its failure.
int DoesBackupGroupNeeded(backupPrivObject_t* obj, backupSpec* bs, objEnum_t* e, int* needed,
                          TxnBlock* block);
// Clears the request's group and enumeration fields without freeing them: 0.
int baResetVssParms(backupSpec* bs);
// Records the request's first error-message id (a copy); later ids are kept out.
void baSetErrMsgId(backupSpec* bs, const char* id);
// Traces each entry's name of the list.
void PrintDirList(S_DirEntNode* first);
