// vltc, the command-line backup-archive client.
#include "programs/vltc/cli/command_loop.h"
#include "programs/vltc/cli/console_hooks.h"
#include "programs/vltc/cli/password_args.h"

int main(int argc, char** argv) {
  // Before anything else runs: no secret stays readable in the argument list.
  clcScrubPasswordArgs(argc, argv);
  clRegisterVltcHooks();
  return wqcmain(argc, argv);
}
