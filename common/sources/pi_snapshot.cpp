#include "common/sources/pi_snapshot.h"

int DccPISnapshot::shutdownSnapshot(int, int, int) { return 0; }

int DccPISnapshot::cbThreadChangeNumReturn(int) { return 0; }
