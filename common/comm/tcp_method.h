// The TCP/IP communication method (methods 1 and 6) as the method loader
// installs it.
// Incomplete: only TcpInit, TcpEnd and TcpGetLastError; every other function
// fails (156, or nothing done) until the TCP/IP method is built.
#pragma once

#include <cstdint>

#include "common/platform/tcp_sockets.h"

struct Comm_p;

// The method's global record.
extern tcpGlobalData_t tcpGlobalData;

// Clears the first word of the global record and calls psTcpInit.
int TcpInit(uint16_t method);
// psTcpEnd (there is no secure-socket layer to clean up).
int TcpEnd(uint16_t method);
int TcpGetLastError(Comm_p* comm);

int TcpOpen(Comm_p* comm);
int v6TcpOpen(Comm_p* comm);
int TcpRead(Comm_p* comm, uint8_t* buffer, uint32_t length);
int TcpReadAvailable(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc);
int TcpWrite(Comm_p* comm, uint8_t* buffer, uint32_t length);
int TcpFlush(Comm_p* comm, uint8_t* buffer, uint32_t length);
int TcpClose(Comm_p* comm);
void TcpAbort(Comm_p* comm);
int TcpInitInbound(Comm_p* comm, int flag);
int v6TcpInitInbound(Comm_p* comm, int flag);
int TcpAcceptInbound(Comm_p* listening, Comm_p** inbound, int flag, unsigned waitSeconds,
                     int flag2);
int v6TcpAcceptInbound(Comm_p* listening, Comm_p** inbound, int flag, unsigned waitSeconds,
                       int flag2);
int TcpTerminateInbound(Comm_p* comm);
int TcpGetValue(Comm_p* comm, uint8_t selector, void* output);
int v6TcpGetValue(Comm_p* comm, uint8_t selector, void* output);
void TcpLoadCommObjOptions(Comm_p* comm, void* options);
int TcpSetCommObjOption(Comm_p* comm, uint8_t id, void* value);
int TcpGetCommObjOption(Comm_p* comm, uint8_t id, void* value);
