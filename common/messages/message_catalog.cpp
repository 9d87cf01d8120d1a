#include "common/messages/message_catalog.h"

#include <cstring>

namespace {
nlsObject_t nlsGlobalObject;
bool nlsObjectExists = false;
}  // namespace

nlsObject_t* newNlsGlobalObject(nlsOutFunc_t* callbacks, int /*nlsCode*/) {
  memset(&nlsGlobalObject, 0, sizeof nlsGlobalObject);
  if (callbacks != nullptr)
    memcpy(nlsGlobalObject.outputCallbacks, callbacks, sizeof nlsGlobalObject.outputCallbacks);
  memcpy(nlsGlobalObject.msgPrefix, "VLM", 4);
  nlsObjectExists = true;
  return &nlsGlobalObject;
}

nlsObject_t* getNlsGlobalObjectHandle(void) { return nlsObjectExists ? &nlsGlobalObject : nullptr; }

void destroyNlsGlobalObject(void) { nlsObjectExists = false; }

void nlterm(void) {}

int nlGetMsgSev(int /*msgNum*/) { return 255; }
