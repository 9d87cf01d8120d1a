/*
 * Defines the pointer to the session requester, null until one is stored.
 */
#include "common/comm/session_requester.h"

std::atomic<sessRequester_t*> sessRequester{nullptr};
