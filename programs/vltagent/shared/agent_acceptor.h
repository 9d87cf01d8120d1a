// The agent's TCP listeners: one acceptor of the communication layer per
// method (6 IPv6, 1 IPv4), each running its accept loop in a thread of its
// own and starting a "Session Function" thread per connection.
#pragma once

#include "common/comm/acceptor.h"
#include "common/comm/comm_object.h"

struct Thread_o;

struct Accept_o {
  Thread_o* threadMgr;
  TcpCommInfo* commInfo;  // owned
  void* secondBuffer;     // always null here; freed with the record
  acceptorObj_o* acceptor;  // owned
  int port;                 // the port bound
};

// The listener's settings: server port 1500, the port to listen on, no
// addresses, a 64512-byte window, a 32768-byte buffer, no debug, no-delay.
void setTcpCommOpts(TcpCommInfo* info, int port);
// Listening on the port (or on DIAGENTTCPPORT when that test switch is set)
// with the method, each connection handed to sessionFunc: the record, or
// null with nothing left behind.
Accept_o* tcpAcceptorInit(Thread_o* threadMgr, int port, int method,
                          acceptorSessionFunc_t sessionFunc);
// The thread body: the accept loop until the listener ends; 0.
int acceptThread(void* acceptRecord);
void acceptThreadCleanup(void* acceptRecord);
