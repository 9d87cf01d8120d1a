// The login relay of the agent: the common sign-on code asks for a node
// name, user id, password, new password or registration data through
// gsLoginCallback. In request-file mode the agent relays each request to
// the GUI of the calling thread's connection as diGetLoginInfo and takes
// the answer; in daemon mode it refuses the interactive requests. Passwords
// come back in clear, so the relay works only for a loopback GUI; any other
// peer is answered as outside request-file mode.
#pragma once

#include <cstdint>

struct loginStruct_t;
class Sess_o;

// The callback (request codes of common/comm/logon.h): 0 to go on, else the
// code that ends the step (101 the GUI disconnected, 136 another verb, 137
// no password in daemon mode, 53 no open registration in daemon mode).
int diLoginCallback(int request, loginStruct_t* login);

// One diGetLoginInfo to the GUI and its answer into the record's buffers.
int GetLoginInfo(Sess_o* agentSess, int request, loginStruct_t* login);
int GetPasswordExpInfo(Sess_o* agentSess, int request, loginStruct_t* login);
int GetPasswordInfo(Sess_o* agentSess, int request, loginStruct_t* login);
int GetNewPasswordInfo(Sess_o* agentSess, int request, loginStruct_t* login);
int GetOpenRegInfo(Sess_o* agentSess, int request, loginStruct_t* login);

// 1 when the session's peer is a loopback address, else 0.
int diPeerIsLoopback(Sess_o* agentSess);

// The pick-list hooks: the agent has no pick list. Both 4321.
int diPickHandler(void* restObj, const char* fsName, int pickCode);
int pkPickTopGroup(void);

// The daemon's callback for the scheduler's wait: 101 for a "q" or "Q" key
// at event 1, else 140.
int cadSleepCallbackFunc(uint16_t event, void* timer);
