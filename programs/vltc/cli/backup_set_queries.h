// QUERY BACKUPSET and its listing.
#pragma once

struct LinkedList_t;

// QUERY BACKUPSET: 0 after a listing (also when nothing matched), 1 when the
// session cannot sign on or the server has no backup sets, -1 for a bad name
// or a failed query.
int QueryBackupset(void);
// QUERY BACKUPSETCONTENTS of a local volume: 0 after the listing, 1 when
// the session cannot sign on, 121 or the display's code when the user
// stopped, -1 for LOCATION SERVER.
int QueryBackupsetContents(void);
// One line per backup set of the list (backupSetInfo_t), numbered from 1.
void WqcPrintObjectSetList(LinkedList_t* sets);
