#include "libraries/guiopts/minimal_config.h"

int CreateMinmalConfig(const char*) {
  // Writes nothing yet: the files come with the configuration of the preferences.
  return 136;
}
