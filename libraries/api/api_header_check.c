/* Compiled as C11 with -pedantic: the public header stands alone, and its
 * layouts hold in C as they do in C++. */
#include "libraries/api/vltapi.h"
#include "libraries/api/api_constants.h"

int vltapiHeaderCheckC(void);
int vltapiHeaderCheckC(void) { return (int)sizeof(kvdInitExIn_t); }
