#include "plugins/volume/img_platform.h"

int psEnvSetUp() { return 0; }

void psEnvCleanUp() {}
