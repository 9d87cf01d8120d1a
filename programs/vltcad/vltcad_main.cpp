#include "common/platform/threads.h"
#include "programs/vltcad/cad_main.h"

int main(int argc, char** argv) {
  int code = appMain(argc, argv);
  psSignalUnload(code);
  return code;
}
