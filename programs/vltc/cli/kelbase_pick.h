// The pick of database-product backups, in up to three levels: databases,
// the hosts of the database picked, the partitions of the host picked.
#pragma once

struct LinkedList_t;

// Runs the pick over the database list (entries of kelbaseDatabaseGroupQuery_t):
// the result of the last dialogue, 0 cancelled, 1 accepted, 2 drill-down.
// The first marked database gets selected and pickLevel 1; after E (unless
// databaseOnly) the first marked host is selected (level 2), after another
// E every marked partition (level 3).
int pkKelbasePickHandler(LinkedList_t* list, int databaseOnly);

namespace cli {
// Marks entries of the list (selected, pickLevel) as a user would and
// returns the pick's result; null by default (the dialogue runs).
extern int (*kelbasePickSeam)(LinkedList_t* list, int databaseOnly);
}  // namespace cli
