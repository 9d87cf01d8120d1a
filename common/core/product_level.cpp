#include "common/core/product_level.h"

void vrlmVerify(void) {}
