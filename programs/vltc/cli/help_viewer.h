// The help viewer of the HELP command.
#pragma once

// Least form: shows nothing and answers 0; the help viewer completes it.
int Help(int mode, int count, char** operands);
void HelpCleanup(void);
