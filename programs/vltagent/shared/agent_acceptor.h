// The TCP listeners of the agent and the acceptor daemon: one acceptor of the communication layer per
// method (6 IPv6, 1 IPv4), each running its accept loop in a thread of its
// own and starting a "Session Function" thread per connection.
#pragma once

#include "common/comm/acceptor.h"
#include "common/comm/comm_object.h"

struct Thread_o;

struct Accept_o {
  Thread_o* threadMgr;
  TcpCommInfo* commInfo;  // owned
  void* secondBuffer;     // the daemon's session cell (malloc), null for the agent; freed with the record
  acceptorObj_o* acceptor;  // owned
  int port;                 // the port bound
};

// The listener's settings: server port 1500, the port to listen on, no
// addresses, a 64512-byte window, a 32768-byte buffer, no debug, no-delay.
void setTcpCommOpts(TcpCommInfo* info, int port);
// The thread body: the accept loop until the listener ends; 0.
int acceptThread(void* acceptRecord);
void acceptThreadCleanup(void* acceptRecord);
