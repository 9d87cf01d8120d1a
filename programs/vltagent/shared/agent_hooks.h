// The agent's hooks into the common start-up and option manager: option
// arguments on the command line, the two options the agent overrides, the
// option-error report file the GUI reads, the login relay and the pick list.
// Registered with feRegisterHooks before the common start-up.
#pragma once

struct clientOptions;
struct consoleObj_o;
struct dsInitInfo;
struct optError;

void diRegisterHooks(void);

// The web-client log "vltwebcl.log": the console object takes every message
// of the process (all nine output slots); diConsoleReset opens it in the log
// directory (PWD when that holds no "/") with its prune file "vltwebcl.pru".
int diConsoleInit(dsInitInfo* info);
// 0, or -1 with the record's rc set from the open's errno.
int diConsoleReset(dsInitInfo* info);
void diConsoleTerm(void);
void diConsoleMsgHandler(char* text);
void diOutOfMemory(int line);
// The console object, null when none.
consoleObj_o* diConsole(void);

// Option arguments from position 6 on (more than 6 arguments): 0, -1 (267
// or 1246 printed) or 400 (an invalid option, 267 printed). A PASSWORD
// value is zeroed in the argument itself and traced as "****".
int diBetweenFiles(int argc, char** argv);
// NFSTIMEOUT 0; outside request-file mode PASSWORDACCESS GENERATE.
void diOverrideOptions(clientOptions* options);
// Prints the error's message and, when a report file is named (or one was
// named before), appends its key lines and "------".
void diReportOptionErrorTo(optError* error, const char* reportFile);
void diReportOptionError(optError* error);
// The report file of the last report, empty when none.
const char* diOptionReportFile(void);
