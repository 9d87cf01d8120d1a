// The pick of database-product backups.
#pragma once

struct LinkedList_t;

// Runs the pick over the database list: 0 nothing chosen, 1 accepted, 2
// drill-down. The full-screen pick list of this client is not built yet:
// without a test seam the pick reports 1184 and chooses nothing.
int pkKelbasePickHandler(LinkedList_t* list, int databaseOnly);

namespace cli {
// Marks entries of the list (selected, pickLevel) as a user would and
// returns the pick's result; null by default.
extern int (*kelbasePickSeam)(LinkedList_t* list, int databaseOnly);
}  // namespace cli
