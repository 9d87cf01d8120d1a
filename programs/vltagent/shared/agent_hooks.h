// The agent's hooks into the common start-up and option manager: option
// arguments on the command line, the two options the agent overrides, the
// option-error report file the GUI reads, the login relay and the pick list.
// Registered with feRegisterHooks before the common start-up.
#pragma once

struct clientOptions;
struct optError;

void diRegisterHooks(void);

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
