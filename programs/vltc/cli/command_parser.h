// The command-line parser: turns a line of vltc (the program's arguments,
// the prompt, a macro file or the scheduler) into a command code, a
// subcommand code, operands and option settings in vltcCB.
#pragma once

// Results of clcParseCmdLine.
inline constexpr int kParseOk = 0;
inline constexpr int kParseEmptyLine = 1;
inline constexpr int kParseError = -1;

// 0 a command was parsed (also the end of a macro file, with no command);
// 1 an empty line; 102 out of memory; -1 an error was reported; any other
// positive value the code of a failed command-line-only option.
int clcParseCmdLine(int argc, char** argv, int collectOperands);
// Parses one line already read (it is changed in place: operands point into
// it). programLine says it came from the program's own arguments. The
// results of clcParseCmdLine.
int clcParseLine(struct VltcGlobalCB_t* cb, char* line, int programLine, int collectOperands);
// Joins the program's arguments (from the second on) into a heap line that
// the caller frees with vltFree: 0 or -1. Secrets blanked in argv come from
// their private copies.
int remakeCmdLine(int argc, char** argv, char** line);
// Reads the next line from the prompt or the macro file into *line (heap):
// 0 a line, 1 an empty line, -1 a macro file ended.
int argSetup(char** line);
int clcPostProc(int id, const char* name);
// After a parse error: message 1900 with the return code when a macro runs
// or TEST_SHOWALLCONSISTENTRC is set, unless TEST_DISABLECONSISTENTRC.
void HandleConsistentRC(const char* file, int line, int msgNum);
int FinalizeOpList(struct VltcGlobalCB_t* cb);
