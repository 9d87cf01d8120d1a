// The vltadmc program around its library parts: start-up through the common
// start-up, the session with the server, console and mount mode, the exit,
// and SIGINT taken on the signal thread.
#pragma once

#include <cstdint>

class Sess_o;

// Called first thing in main: every PASSWORD value (-PA=... and longer
// forms) is copied into private memory wiped at exit and blanked in place,
// so that /proc/<pid>/cmdline never shows it. The '=' stays, so that the
// option parser still sees a PASSWORD option. Returns how many it blanked.
int admcHidePasswords(int argc, char** argv);
// Registers the program's hooks with the common library (clBetweenFiles runs
// ParseCommandLine; the sign-on dialogs).
void admcRegisterHooks(void);
// The program after main's first steps; never returns.
[[noreturn]] void admcMain(int argc, char** argv);

// The message of a return code (8059, 1275, ... or the return-code map's).
void DisplayErrorMessage(int rc);
void DisplayProcessingOptions(void);
int EstablishServerSession(Sess_o* sess);
void CloseServerSession(Sess_o* sess);
[[noreturn]] void ExitClient(Sess_o* sess, int rc);
[[noreturn]] void ExitProgram(int rc);
