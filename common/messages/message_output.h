// Showing numbered messages.
// Incomplete: no catalogue text, inserts or output callbacks yet; nlprintf
// only raises the process return code.
#pragma once

// Prints message msgNum with its inserts; returns 0.
int nlprintf(int msgNum, ...);
