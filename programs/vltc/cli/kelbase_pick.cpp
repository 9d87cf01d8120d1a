// The pick of database-product backups, until the full-screen pick list is
// built: a test seam marks the entries, else the pick answers 1184.
#include "programs/vltc/cli/kelbase_pick.h"

#include "programs/vltc/cli/command_dispatch.h"

namespace cli {
int (*kelbasePickSeam)(LinkedList_t* list, int databaseOnly) = nullptr;
}  // namespace cli

int pkKelbasePickHandler(LinkedList_t* list, int databaseOnly) {
  if (cli::kelbasePickSeam != nullptr) return cli::kelbasePickSeam(list, databaseOnly);
  // Waits for the full-screen pick list.
  clcUnsupported("PICK", clcObjectWord());
  return 0;
}
