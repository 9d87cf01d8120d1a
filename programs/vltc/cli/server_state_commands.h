// The management-class writer of QUERY MGMTCLASS and the seam of the
// file-space delete's user check.
#pragma once

#include <cstdio>

struct S_mclass;

// One class: its name and description, with DETAIL its space management
// and copy groups. 0, or -1 for a null class (message 1103).
int DisplayMC(S_mclass* mc, FILE* out);

namespace cli {
// 1 when the user may act as the node's authorised user (psGetpswdA);
// tests replace it.
extern int (*authorisedUser)(void);
}  // namespace cli
