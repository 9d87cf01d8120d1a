// The agent's return-code map: the catalogue message that the GUI is shown
// for a return code. The agent's own rows come first; every other code goes
// to the client's general map (rc_map.h).
#pragma once

#include <cstdint>
#include <span>

#include "common/operations/rc_map.h"

// The message number for rc. A code of the agent's own rows changes nothing
// else; any other is mapped by DccRCMap::ccMap and raises the process return
// code with the message found.
uint16_t diMap(int rc);

namespace agent {
// The agent's own rows, in ascending order of return code.
std::span<const operations::RcMessage> diMapRows();
}  // namespace agent
