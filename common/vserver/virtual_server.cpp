#include "common/vserver/virtual_server.h"

int DccVirtualServer::ccCheckUsedVirtualServer(void) { return 0; }

void DccVirtualServer::ccCheckStopVirtualServer(void) {}
