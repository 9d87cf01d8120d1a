// RESTORE with a to-date: the server's versions are chosen as of TODATE and
// TOTIME for the command's time, and no longer once it ends.
#pragma once

class Sess_o;
struct VltcGlobalCB_t;

// Sets the to-date when TODATE was given, runs restore with the command's
// session, and clears the to-date whatever restore answered: its result.
int clcRestoreAsOfDate(VltcGlobalCB_t* cb, int (*restore)(Sess_o* sess));
