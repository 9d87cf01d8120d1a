// The in-process queue method (method 5), through which the in-process server
// is reached, as the method loader installs it.
// Incomplete: every function fails (156, or nothing done) until the
// in-process queue method is built.
#pragma once

#include <cstdint>

struct Comm_p;

int KvdInit(uint16_t method);
int KvdEnd(uint16_t method);
int KvdOpen(Comm_p* comm);
int KvdRead(Comm_p* comm, uint8_t* buffer, uint32_t length);
int KvdReadAvailable(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc);
int KvdRecvBuff(Comm_p* comm, uint8_t** buffer);
int KvdWrite(Comm_p* comm, uint8_t* buffer, uint32_t length);
int KvdFlush(Comm_p* comm, uint8_t* buffer, uint32_t length);
int KvdClose(Comm_p* comm);
void KvdAbort(Comm_p* comm);
int KvdInitInbound(Comm_p* comm, int flag);
int KvdAcceptInbound(Comm_p* listening, Comm_p** inbound, int flag, unsigned waitSeconds,
                     int flag2);
int KvdTerminateInbound(Comm_p* comm);
int KvdGetValue(Comm_p* comm, uint8_t selector, void* output);
void KvdLoadCommObjOptions(Comm_p* comm, void* options);
int KvdSetCommObjOption(Comm_p* comm, uint8_t id, void* value);
int KvdGetCommObjOption(Comm_p* comm, uint8_t id, void* value);
int KvdGetLastError(Comm_p* comm);
