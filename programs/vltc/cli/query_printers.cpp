// Least forms of the printers: each reports its command and object as
// unsupported (1184) and answers 4321 until its listing is written.
#include "programs/vltc/cli/query_printers.h"

#include "programs/vltc/cli/command_dispatch.h"

namespace {
int least() { return clcUnsupported(clcCommandWord(), clcObjectWord()); }
}  // namespace

int PrintAccess(int) { return least(); }
int SetAccess(void) { return least(); }
int QueryNas(int) { return least(); }
int QueryFileListBA(int) { return least(); }
int QueryBA(int) { return least(); }
int QueryFileGroup(int) { return least(); }
int QueryFilespace(const char*) { return least(); }
int QueryMC(FILE*) { return least(); }
int QueryRE(void) { return least(); }
int QuerySched(void) { return least(); }
int CancelRestore(void) { return least(); }
int DeleteFilespace(void) { return least(); }
int QueryImage(void) { return least(); }
int DeleteNasFilespace(void) { return least(); }
int QueryBackupset(void) { return least(); }
int QueryBackupsetContents(void) { return least(); }
int QueryKelbase(Sess_o*, const char*, const char*, const char*, int) { return least(); }
int QueryKelbaseConfig(Sess_o*, const char*) { return least(); }
int QueryOptions(char**, int, FILE*) { return least(); }
int QuerySystemInfo(Sess_o*) { return least(); }
int QueryGroups(void) { return least(); }
int QueryVSS(Sess_o*, int, int, int, int, int) { return least(); }
int ShowBackupsetVerbs(void) { return least(); }
int QueryVersion(FILE*) { return least(); }
int ShowProxyQry(Sess_o*, const char*, const char*) { return least(); }
int ShowKelbaseInstance(void) { return least(); }
int ShowSystemObject(FILE*) { return least(); }
int clcPrintTable(const char*, const char*) { return least(); }
int clcShowOptTable(const char*) { return least(); }
int WqcCancelProcess(void) { return least(); }
int WqcMonitorProcess(void) { return least(); }
int WqcSubfuncToObjectType(int subCommand) { return subCommand >= 41 && subCommand <= 52 ? subCommand : 0; }
void QueryDevelopers(void) { std::fputs("Written by the client team.\n", stdout); }
