// The query, show and listing printers the dispatchers call, and the
// server-process commands. Each takes its parameters from vltcCB.
#pragma once

#include <cstdint>
#include <cstdio>

class Sess_o;
struct LinkedList_t;

int PrintAccess(int deleteRules);
int SetAccess(void);
int QueryNas(int queryType);
int QueryFileListBA(int type);  // 1 backup, 2 archive
int QueryBA(int type);          // 1 backup, 2 archive
int QueryFileGroup(int subCommand);
int QueryFilespace(const char* pattern);
int QueryMC(FILE* out);
int QueryRE(void);
int QuerySched(void);
int CancelRestore(void);
int DeleteFilespace(void);
int QueryImage(void);
int DeleteNasFilespace(void);
int QueryBackupset(void);
int QueryBackupsetContents(void);
// QUERY (show 0) and SHOW (show 1) KELBASEUDB: 0 after the listing, 2 when
// nothing matched, 1 when the sign-on fails or the node may not delete
// backups, -1 for an empty database name or list, 102, or a failing code.
int QueryKelbase(Sess_o* sess, const char* database, const char* host, const char* partition,
                 int show);
// QUERY KELBASECONFIG: 0, -1 for an empty database name, 102, or the
// sign-on's code.
int QueryKelbaseConfig(Sess_o* sess, const char* database);
int QueryOptions(char** operands, int count, FILE* out);
int QuerySystemInfo(Sess_o* sess);
// QUERY GROUP: 0 (also when the operand gives no file specification), -1
// after a reported failure, 1 when the sign-on fails, 3030 without group
// support on the server.
int QueryGroups(void);
// QUERY and SHOW VSS: the platform has no shadow copies; its text and 0.
int QueryVSS(Sess_o* sess, int flag, LinkedList_t* list, int show, int number, int detail);
int ShowBackupsetVerbs(void);
int QueryVersion(FILE* out);
int ShowProxyQry(Sess_o* sess, const char* queryType, const char* target);
int ShowKelbaseInstance(void);
// The system-object types with their state on this host.
void ShowSystemObject(Sess_o* sess, FILE* out);
int clcPrintTable(const char* first, const char* second);
int clcShowOptTable(const char* pattern);
int WqcCancelProcess(void);
int WqcMonitorProcess(void);
// The object-type bit of a system-object subcommand (codes 41 to 52), else 0.
uint32_t WqcSubfuncToObjectType(uint8_t subCommand);
// The fixed credit text of SHOW DEVELOPERS.
void QueryDevelopers(void);
