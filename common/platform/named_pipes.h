// Named pipes: FIFO files, one per direction. The side that waits for a
// partner creates its inbound FIFO (psNpCreate) and opens it for reading
// (psNpConnect); the other side opens that FIFO for writing (psNpOpen). Only
// the creating side removes the FIFO. On this platform they carry the trace
// control conversation between the trace utility and a running client.
//
// A FIFO is opened only without following a symbolic link, and only when
// fstat shows a FIFO. psNpCreate keeps an existing FIFO only when it belongs
// to the effective user and has no permission bits beyond those asked for;
// another file of the effective user is removed and the FIFO made anew, and
// a file of another user is refused.
//
// A read waits for its bytes at most as long as a peek does (120 seconds,
// or the value of the test flag JNLINBNPTIMEOUT), or readWaitSeconds of the
// state when that is set, so that a writer that stalls cannot hold the
// reader; a write waits for room in the FIFO as long (or writeWaitSeconds),
// so that a reader that stops reading cannot hold the writer.
//
// Return codes: 0, -190 named-pipe failure, 222 time-out while waiting for
// data.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct Comm_p;
struct MutexDesc;

inline constexpr int kNpRcFailed = -190;
inline constexpr int kNpRcTimedOut = 222;
inline constexpr int kNpPipeNameSize = 257;  // 256 characters and the terminator
inline constexpr int kNpSendBufferSize = 8192;

// The named-pipe state at the head of a communication object.
struct NpSessInfo {
  MutexDesc* mutex = nullptr;       // the channel's nestable mutex (communication layer)
  int closed = 0;                   // 1 once psNpDisconnect or NpClose closed the descriptor
  int pendingWrite = 0;             // communication layer
  uint8_t* sendBufStart = nullptr;  // 8192 bytes, communication layer; never filled here
  uint8_t* sendBufCur = nullptr;
  char pipeName[kNpPipeNameSize] = {};  // set only by psNpCreate: the creator removes the FIFO
  int fd = -1;                          // the open FIFO, -1 when none
  int quietWhenMissing = 0;             // 1: opening a missing FIFO is traced, not logged
  // How long psNpOpen keeps trying to find a reader, in seconds; 0 waits in
  // a blocking open as long as it takes.
  int openWaitSeconds = 0;
  // How long psNpRead waits for its bytes, in seconds; 0 waits as long as a
  // peek. Set by the caller on the state.
  int readWaitSeconds = 0;
  // How long psNpWrite waits for room in the FIFO, in seconds; 0 waits as
  // long as a read on this state.
  int writeWaitSeconds = 0;
  // How long psNpConnect waits for the writer's first bytes, in seconds; 0
  // waits in a blocking open until a writer comes, as long as it takes.
  int connectWaitSeconds = 0;
  // The FIFO psNpCreate checked, which psNpConnect must open.
  dev_t device = 0;
  ino_t inode = 0;
};

// Trace their entry; 0.
int psNpInit(void);
int psNpEnd(void);

// Makes the FIFO with the permission bits mode (0 for 0777 reduced by the
// file-creation mask), set exactly whatever the mask, and records its name in
// the state. An existing FIFO is kept as described above. 0 or -190 (logged).
int psNpCreate(const char* pipeName, NpSessInfo* session, int mode);
// Opens the created FIFO for reading, waiting until a writer opens it (with
// connectWaitSeconds set: until bytes can be read or a writer has come and
// gone, at most that long; errno ETIMEDOUT when the time is up). 0 or -190.
int psNpConnect(NpSessInfo* session);
// Opens an existing FIFO for writing: with openWaitSeconds 0 waiting until a
// reader has it open, else trying without blocking for at most that long (a
// FIFO that replaces the one first found under the name, as a creator that
// closes and makes its FIFO anew does, is taken instead). 0 or -190; a
// missing FIFO is only traced when quietWhenMissing is set.
int psNpOpen(const char* pipeName, NpSessInfo* session);
// Waits until at least count bytes (4 for 0) can be read without blocking, at
// most 120 seconds (or the value of the test flag JNLINBNPTIMEOUT). 0, 222 on
// time-out, -190 when the last FIONREAD failed. The buffer is not touched.
int psNpPeek(NpSessInfo* session, void* buffer, int count);
// Reads exactly count bytes. 0; 222 when they have not all come within the
// read wait (errno ETIMEDOUT); -190 on an error or when the writer closed the
// FIFO first.
int psNpRead(NpSessInfo* session, void* buffer, unsigned count);
// Writes every byte, continuing after partial writes. A reader that takes
// none of the bytes left for the write wait (writeWaitSeconds, else the read
// wait) ends it with -190 (errno ETIMEDOUT, logged), as a broken pipe does.
// 0 or -190.
int psNpWrite(Comm_p* comm, const void* buffer, unsigned count);
int psNpWriteAsync(Comm_p* comm, const void* buffer, unsigned count);
// Nothing is ever buffered: 0.
int psNpFlush(Comm_p* comm);
// Closes the descriptor (marking the state closed) and removes a FIFO this
// side created, forgetting its name.
void psNpDisconnect(NpSessInfo* session);
// Closes the descriptor unless already closed and removes a FIFO this side
// created (the name stays in the state).
void psNpClose(NpSessInfo* session);
