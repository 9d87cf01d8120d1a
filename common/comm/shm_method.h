// The shared-memory communication method (method 3): a thin layer over the
// platform's shared-memory transport that maps its failures to -451.
// Incomplete: the message traces of the reads, writes, flushes and the close
// and the data dump of reads are still missing.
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
// one. 0 or -451.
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
