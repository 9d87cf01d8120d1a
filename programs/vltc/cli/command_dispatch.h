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
