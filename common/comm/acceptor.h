// The acceptor: one listening communication object whose inbound
// connections each become a fresh communication object, in a memory pool of
// its own, handed to a session thread that the caller's function runs. The
// web-client agent listens over TCP/IP (methods 1 and 6), the in-process
// virtual server over the in-process queue (method 5).
//
// Life: new_AcceptorObj, acceptorInit (method loaded, listening), the accept
// loop `acceptor` in a thread of the owner's, acceptorTerm from another
// thread (the waiting accept returns 121 and the loop returns 0),
// delete_AcceptorObj. Only the accept loop touches the listening object
// between acceptorInit and acceptorTerm.
//
// Return codes: 0; 102 no memory; 109 acceptorInit without an option block
// or options object, or an accept loop without per-connection objects; 156
// a method the acceptor does not serve; else the method's code.
#pragma once

#include <cstdint>

struct Comm_p;
struct Thread_o;
struct clientOptions;
struct acceptorObj_o;
struct acceptorObjPriv;

// The session thread's function: it gets the hand-off record and owns it.
typedef int (*acceptorSessionFunc_t)(void* handOff);

// Given to the session thread of each connection (allocated per connection,
// tracked memory): the thread owns the record, the object and the pool, and
// frees the record (vltFree), closes the object and destroys the pool.
struct acceptorHandOff {
  Comm_p* comm;      // the accepted connection
  int poolHandle;    // the memory pool the object lives in
  void* callerValue;
};

inline constexpr int kAcceptorRcShutdown = 121;  // the listener was terminated

struct acceptorObj_o {
  int (*acceptorInit)(acceptorObj_o* acceptorP, void* optionBlock);
  int (*acceptOne)(acceptorObj_o* acceptorP, Comm_p* inbound, unsigned waitSeconds, int flag);
  int (*acceptor)(acceptorObj_o* acceptorP, Thread_o* threadMgr, void* optionBlock);
  int (*acceptorTerm)(acceptorObj_o* acceptorP);
  int (*acceptorGetValue)(acceptorObj_o* acceptorP, uint8_t selector, void* output);
  acceptorObjPriv* priv;  // follows the object in the same allocation
};

struct acceptorObjPriv {
  Comm_p* listening;                  // in the acceptor's pool
  acceptorSessionFunc_t sessionFunc;
  void* callerValue;
  int poolHandle;                     // the acceptor's memory pool
  uint16_t method;
  int acceptArg;                      // passed to every commAcceptInbound
  int perConnection;                  // 1: a new inbound object for every connection
  int inboundArg;                     // passed to commInitInbound
  clientOptions* optP;                // used when no option block is given
};

// The acceptor with its pool and its listening object (no method loaded
// yet); null when memory runs out (logged).
acceptorObj_o* new_AcceptorObj(acceptorSessionFunc_t sessionFunc, void* callerValue,
                               uint16_t method, int acceptArg, int perConnection, int inboundArg,
                               clientOptions* options);
// Destroys the acceptor's pool (the listening object with it) and frees the
// acceptor. Null does nothing.
void delete_AcceptorObj(acceptorObj_o* acceptorP);

// Loads the method into the listening object, fills its option block from
// the block given (the mode name for method 5, a TCP/IP block for 1 and 6)
// or else from the options object, and starts listening. 109 with neither.
int acceptorInit(acceptorObj_o* acceptorP, void* optionBlock);
// Accepts one connection into the caller's object; the method's code.
int acceptOne(acceptorObj_o* acceptorP, Comm_p* inbound, unsigned waitSeconds, int flag);
// The accept loop. Starts a "Session Function" thread per connection
// (through the manager, or detached without one; TEST_THREADSTACKSIZE gives
// the manager's thread its stack in KB). Errors of one accept are traced and
// the loop goes on after a pause of a second; it returns 0 when the listener
// was terminated, or the code of the inbound object that could not be made.
int acceptor(acceptorObj_o* acceptorP, Thread_o* threadMgr, void* optionBlock);
// Ends the listener (commTerminateInbound); its code.
int acceptorTerm(acceptorObj_o* acceptorP);
// Selectors 1 and 2 (2: the port bound, as decimal text) ask the listening
// object; any other gives 0.
int acceptorGetValue(acceptorObj_o* acceptorP, uint8_t selector, void* output);

// A new object in a new pool with the method loaded (through the listening
// object's loader) and its option block filled as acceptorInit fills the
// listener's (no mode name for method 5):
// 0, 102, 109, 156 or the loader's code. On failure nothing is left behind.
int createInboundCommObject(acceptorObjPriv* priv, Comm_p** commOut, int* poolOut,
                            void* optionBlock);
