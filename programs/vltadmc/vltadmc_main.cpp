// vltadmc, the administrative command-line client.
#include "programs/vltadmc/admin_program.h"

int main(int argc, char** argv) {
  // Before anything else runs: no password stays readable in the argument list.
  admcHidePasswords(argc, argv);
  admcRegisterHooks();
  admcMain(argc, argv);
}
