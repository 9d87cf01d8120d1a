#include "common/messages/message_output.h"

#include "common/core/return_code.h"

int nlprintf(int msgNum, ...) {
  GlobalRC::Instance()->set(msgNum);
  return 0;
}
