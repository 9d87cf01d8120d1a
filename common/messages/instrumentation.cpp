#include "common/messages/instrumentation.h"

const iClass iClasses[kInstrClasses] = {
    {"Client detail", "DETAIL", 1, 1, 18},
    {"API", "API", 2, 24, 29},
    {"DB Operations", "DBOPS", 4, 19, 23},
};

instrObject instrObj;

void instrObject::newThread(pthread_t /*threadId*/) {}

void instrObject::endThread(pthread_t /*threadId*/) {}

void instrObject::beginCategory(int /*category*/) {}

void instrObject::endCategory(int /*category*/) {}
