// Compiled as C++20 with -pedantic: the public header stands alone.
#include "libraries/api/vltapi.h"
#include "libraries/api/api_constants.h"

int vltapiHeaderCheckCxx();
int vltapiHeaderCheckCxx() { return static_cast<int>(sizeof(kvdApiSessInfo)); }
