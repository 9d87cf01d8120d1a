#include "common/options/client_options.h"

clientOptions* optionsP = nullptr;
