#include "common/files/attrib.h"

#include <cstring>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"

namespace {

constexpr uint8_t kLocalBackupVersion = 201;
constexpr int kLocalBackupNetSize = 24;
constexpr int kRcBadParameter = 109;

}  // namespace

int lbDepAttibToNet(uint8_t* net, const localBkupDepAttrib_t* dep) {
  net[0] = dep->lbVersion;
  memcpy(net + 1, dep->lbBytes, sizeof dep->lbBytes);
  SetEight(net + 8, dep->lbValue64);
  net[16] = dep->lbByte1;
  net[17] = dep->lbByte2;
  SetTwo(net + 18, dep->lbValue16);
  SetFour(net + 20, dep->lbValue32);
  return kLocalBackupNetSize;
}

int lbNetToDepAttib(localBkupDepAttrib_t* dep, const uint8_t* net, uint8_t version) {
  if (dep == nullptr || net == nullptr) return kRcBadParameter;
  if (version != kLocalBackupVersion) {
    if (TR_FIOATTRIBS || TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "lbNetToDepAttrib(): unknown version %d\n", version);
    return kRcBadParameter;
  }
  dep->lbVersion = net[0];
  memcpy(dep->lbBytes, net + 1, sizeof dep->lbBytes);
  dep->lbValue64 = GetEight(net + 8);
  dep->lbByte1 = net[16];
  dep->lbByte2 = net[17];
  dep->lbValue16 = GetTwo(net + 18);
  dep->lbValue32 = GetFour(net + 20);
  return 0;
}
