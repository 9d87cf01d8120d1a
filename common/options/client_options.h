// The options object of a program or of one agent connection.
// Incomplete: only the CLUSTERNODE field and the process options pointer; the
// option tables, defaults, parsing, validation and the other fields are still
// missing.
#pragma once

#include <cstdint>

struct clientOptions {
  int32_t clusterNode;  // CLUSTERNODE: non-zero when the option is set
};

// The process's options object: null before start-up made it and after
// shutdown freed it.
extern clientOptions* optionsP;
