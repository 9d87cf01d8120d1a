// The shared-memory communication method (method 3): a thin layer over the
// platform's shared-memory transport that maps its failures to -451. Under
// the trace class COMM a read traces its request (message 21131) and its
// failure (21132), a failed write 21133, a failed flush 21135 and the close
// 21134; COMMDETAIL or COMMFULL dump the first 96 bytes read.
#pragma once

#include <cstdint>

struct Comm_p;

// 0.
int ShmInit(uint16_t method);
int ShmEnd(uint16_t method);
// psShmOpen's result.
int ShmOpen(Comm_p* comm);
// 0, or -451 when the transport failed.
int ShmRead(Comm_p* comm, uint8_t* buffer, uint32_t length);
// The buffer is also stored in the object's current-buffer slot when it has
// one; without a slot only the caller has it. 0 or -451.
int ShmRecvBuff(Comm_p* comm, uint8_t** buffer);
int ShmWrite(Comm_p* comm, uint8_t* buffer, uint32_t length);
int ShmFlush(Comm_p* comm, uint8_t* buffer, uint32_t length);
// 0.
int ShmClose(Comm_p* comm);
// Copies a filled shared-memory option block into the object's.
void ShmLoadCommObjOptions(Comm_p* comm, void* options);
// Option 0 the queue name (32 bytes), 1 the port: 1; 0 for another id.
int ShmSetCommObjOption(Comm_p* comm, uint8_t id, void* value);
int ShmGetCommObjOption(Comm_p* comm, uint8_t id, void* value);
