/*
 * Runs appMain and turns any nonzero result into exit code 1.
 */
#include "common/platform/threads.h"
#include "programs/vltagent/agent_main.h"

int main(int argc, char** argv) {
  int code = appMain(argc, argv) != 0 ? 1 : 0;
  psSignalUnload(code);
  return code;
}
