// The message object and catalogue lookup.
// Incomplete: no catalogue is read yet; every number is "without an entry",
// and the message object holds only its output callbacks.
#pragma once

// One output function per severity 0 to 8; a missing entry writes to standard
// output.
typedef void (*nlsOutFunc_t)(char* text);

struct nlsObject_t {
  nlsOutFunc_t outputCallbacks[9];
  char msgPrefix[4];
};

// Clears and sets up the process message object; callbacks may be null.
nlsObject_t* newNlsGlobalObject(nlsOutFunc_t* callbacks, int nlsCode);
nlsObject_t* getNlsGlobalObjectHandle(void);
void destroyNlsGlobalObject(void);
void nlterm(void);

// Severity of message msgNum's catalogue text: 0 to 8, 255 without an entry.
int nlGetMsgSev(int msgNum);
