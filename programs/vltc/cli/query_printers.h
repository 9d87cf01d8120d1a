// The query, show and listing printers the dispatchers call, and the
// server-process commands. Each takes its parameters from vltcCB.
#pragma once

#include <cstdio>

class Sess_o;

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
int QueryKelbase(Sess_o* sess, const char* database, const char* host, const char* partition,
                 int show);
int QueryKelbaseConfig(Sess_o* sess, const char* database);
int QueryOptions(char** operands, int count, FILE* out);
int QuerySystemInfo(Sess_o* sess);
int QueryGroups(void);
int QueryVSS(Sess_o* sess, int a, int b, int show, int c, int detail);
int ShowBackupsetVerbs(void);
int QueryVersion(FILE* out);
int ShowProxyQry(Sess_o* sess, const char* queryType, const char* target);
int ShowKelbaseInstance(void);
int ShowSystemObject(FILE* out);
int clcPrintTable(const char* first, const char* second);
int clcShowOptTable(const char* pattern);
int WqcCancelProcess(void);
int WqcMonitorProcess(void);
// Non-zero for the subcommands that name an operating-system object type.
int WqcSubfuncToObjectType(int subCommand);
// The fixed credit text of SHOW DEVELOPERS.
void QueryDevelopers(void);
