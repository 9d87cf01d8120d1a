// The listing of the server's restartable restores.
#pragma once

struct RestartList_t;

// One numbered block per entry through the paged display; stops when the
// user quits the display.
void WqcPrintRestQryResp(RestartList_t* list);
