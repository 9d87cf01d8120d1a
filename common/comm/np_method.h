// The named-pipe functions of the communication layer over the platform's
// named pipes: a mutex around writes and flushes, the 8192-byte send buffer,
// and the pipe name and flags of the object's option block. The method loader
// refuses method 2 unless a test turned the journal road on
// (common/platform/journal_seam.h), so these are mostly called directly (the
// trace listener, the trace utility); the NpMethod* forms fill the slots of
// method 2 when it is loaded.
#pragma once

#include <cstdint>

struct Comm_p;

// psNpInit and psNpEnd.
int NpInit(uint16_t method);
int NpEnd(uint16_t method);
// Creates the FIFO of the option block with the permission bits mode (see
// psNpCreate), the channel mutex and the send buffer. 0, -190, or 102 when the
// send buffer cannot be had.
int NpInitInbound(Comm_p* comm, int mode);
// Opens the created FIFO for reading (psNpConnect): 0 or -190.
int NpAcceptInbound(Comm_p* comm);
// psNpDisconnect.
int NpTermInbound(Comm_p* comm);
// Opens the FIFO of the option block for writing, with its quiet and
// open-wait settings. 0, -190 or 102.
int NpOpen(Comm_p* comm);
// psNpPeek's result.
int NpPeek(Comm_p* comm, void* buffer, int length);
// Flushes pending output, then reads exactly length bytes: 0, 222 when they
// did not come within the pipe's read wait, else -190.
int NpRead(Comm_p* comm, uint8_t* buffer, uint32_t length);
// psNpWrite under the channel's mutex.
int NpWrite(Comm_p* comm, uint8_t* buffer, uint32_t length);
int NpWriteAsync(Comm_p* comm, uint8_t* buffer, uint32_t length);
// -190 when the channel is closed or was never opened, else 0.
int NpFlush(Comm_p* comm);
// Closes the pipe unless closed already, frees the send buffer, marks the
// channel closed and destroys its mutex; 0.
int NpClose(Comm_p* comm);

// The method-table forms of the functions above, for a loaded method 2.
// The inbound FIFO is made with mode 0600: only this user may answer on it.
int NpMethodInitInbound(Comm_p* comm, int flag);
// Opens the created FIFO for reading, waiting for the writer's first bytes at
// most waitSeconds (0: the pipe's read wait, 120 seconds or the test flag
// JNLINBNPTIMEOUT). The listening object is the connection: *inbound is set
// to it. 0 or -190.
int NpMethodAcceptInbound(Comm_p* listening, Comm_p** inbound, int flag, unsigned waitSeconds,
                          int flag2);
// Waits until length bytes can be read (NpPeek): returns and stores in *rc 0,
// 222 on time-out or -190.
int NpMethodReadAvailable(Comm_p* comm, uint8_t* buffer, uint32_t length, int* rc);
int NpMethodFlush(Comm_p* comm, uint8_t* buffer, uint32_t length);
