/*
 * Turns a return code into a catalogue message number by scanning a constant table from the top
 * and taking the first match; a code with no row, such as 0, gets 11574.
 */
#include "common/operations/rc_map.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

struct RcMessage {
  int rc;
  uint16_t msgNum;
};

constexpr RcMessage kRcMessages[] = {
    {102, 1030},
    {113, 1234},
    {146, 14014},
    {148, 1042},
    {149, 1042},
    {400, 1038},
    {411, 1039},
    {412, 1040},
    {426, 1986},
};

constexpr uint16_t kUnmappedMessage = 11574;

}  // namespace

uint16_t DccRCMap::ccMap(int rc) {
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Enter DccRCMap::ccMap: rc = %d", rc);
  for (const RcMessage& row : kRcMessages)
    if (row.rc == rc) return row.msgNum;
  return kUnmappedMessage;
}
