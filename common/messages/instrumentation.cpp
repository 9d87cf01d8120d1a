#include "common/messages/instrumentation.h"

instrObject instrObj;

void instrObject::newThread(pthread_t /*threadId*/) {}

void instrObject::endThread(pthread_t /*threadId*/) {}

void instrObject::beginCategory(int /*category*/) {}

void instrObject::endCategory(int /*category*/) {}
