// NFS-safe status calls. A stat of a path below a hard-mounted NFS file
// system whose server does not answer blocks the calling thread without end;
// every status call of the client goes through vltNFSsyscalls, which either
// makes the call directly or, with the NFSTIMEOUT option above 0 (read from
// the process's options object; none means 0), hands it to
// a stat thread and waits at most that many seconds for the answer.
//
// Each calling thread has a stat thread of its own, taken on its first timed
// call (an idle one, else a new one) and kept for its later calls; calls from
// different threads run at once and take no lock. A stat thread owns its
// request record. When an answer does not come in time the caller gets
// ESTALE and abandons the thread with its record: a thread that comes back
// from the kernel later finds itself abandoned, answers nobody and frees
// what it owns, and the caller's next timed call takes another stat thread.
// When a calling thread ends, its stat thread waits idle for the next caller
// (a few are kept; the others end). Request and answer are handed over
// through two futex words that each side polls for some microseconds before
// it sleeps, so a call on a cached path costs little more than the call
// itself. The direct path takes no lock.
#pragma once

// Operation codes of vltNFSsyscalls.
inline constexpr int kNfsOpStatfs = 0;
inline constexpr int kNfsOpStatvfs = 1;
inline constexpr int kNfsOpStat = 2;
inline constexpr int kNfsOpLstat = 3;

// Bytes copied into the caller's result buffer: this system's struct statfs,
// struct statvfs and struct stat (for stat and lstat).
int vltNFSResultSize(int operation);

// Runs the status call (0 statfs, 1 statvfs, 2 stat, 3 lstat) on path into
// result (a struct statfs, statvfs or stat). 0 with the result filled, or -1
// with error set to the errno value (error is set to 0 first). A time-out
// gives -1 with ESTALE and the log line "vltNFSsyscalls: stale mount point
// for (<path>)"; a bad operation gives -1 with EINVAL. The flag is carried
// and not read.
int vltNFSsyscalls(const char* path, int flag, void* result, int operation, int& error);

// The status of leaf in the open directory dirFd, which path names whole:
// stat (follow not 0) or lstat. Made relative to the directory, with no walk
// of the whole path, where it is made directly; with NFSTIMEOUT above 0, a
// replaced status call or no directory (dirFd below 0), vltNFSsyscalls on
// path. Results as vltNFSsyscalls gives them.
struct stat;
int vltNFSstatAt(int dirFd, const char* leaf, const char* path, struct stat* result, int follow,
                 int& error);
// Stops the idle stat threads, retires the ones that calling threads hold
// (each ends at its holder's next timed call, which takes a new one, or at
// the holder's end) and destroys the status mutex; called once at process
// exit (a later timed call starts afresh).
void virtStatCleanUp(void);

namespace platform {

// The status call the stat thread and the direct path make: the system call
// of the operation into result, -1 with errno set on failure. Tests install
// one that blocks on a latch to stand for a hung server; null restores the
// system calls.
typedef int (*nfsStatCall_t)(int operation, const char* path, void* result);
void setNfsStatCall(nfsStatCall_t call);

}  // namespace platform
