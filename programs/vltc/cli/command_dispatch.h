// The dispatchers that DoFunc hands each command code to.
#pragma once

class Sess_o;

int WqcQueryTop(void);
int WqcRestoreTop(Sess_o* sess);
int WqcBackupTop(Sess_o* sess);
int WqcArchiveTop(Sess_o* sess);
int WqcDeleteTop(void);
int WqcCancelTop(void);
int WqcMonitorTop(void);
int WqcSetTop(void);
int WqcShowTop(void);
int WqcRestartTop(void);
int WqcWithdrawTop(Sess_o* sess);
int WqcTestTop(void);
int WqcListTop(void);
int WqcCreateTop(void);
int WqcReleaseTop(void);
// Opens the first operand as the next macro file: 0, or -1 (reported).
int WqcMacro(void);

// The answer to an object this build cannot handle.
inline constexpr int kRcUnsupported = 4321;
// Message 1184 with the command and object words on standard error; 4321.
int clcUnsupported(const char* command, const char* object);
// The keywords of vltcCB's command and subcommand ("" for none).
const char* clcCommandWord(void);
const char* clcObjectWord(void);

// QUERY NODE: the nodes this node may act for, through the paged display.
int QueryAuthNode(Sess_o* sess);
// Logs off and asks for administrator credentials unless this process has
// them.
int LogoffAndPrompt(Sess_o* sess, const char* nodeName);
// Signs on with administrator credentials, three tries at most on a
// sign-on failure: 0, the session's code, or 3030 for a server too old.
int WqcInitializeAdmin(Sess_o* sess, const char* nodeName);
int WqcInitializeNas(Sess_o* sess);
// The hidden client-to-client test driver (TEST C2C).
void icTestShowCmd(Sess_o* sess);
namespace cli {
// How the dispatchers sign on (CheckSession); tests replace it.
extern int (*checkSession)(Sess_o* sess, int load);
}  // namespace cli

// Asks for an administrator's user id and password: 0, or the dialog's code.
int clPromptForAdminUser(Sess_o* sess, int* obtained);
