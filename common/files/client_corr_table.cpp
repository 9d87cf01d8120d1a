#include "common/files/client_corr_table.h"

// Incomplete: the table's operations are still missing; no table is made yet.
corrCTable_t* new_CorrCTable(void) { return nullptr; }

void delete_CorrCTable(corrCTable_t* t) { (void)t; }
