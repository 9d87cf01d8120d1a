#include "common/platform/named_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "common/comm/comm_object.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {

// How long a peek waits by default, in seconds.
constexpr int kPeekWaitSeconds = 120;
// Bytes shown at each end of a long data dump.
constexpr unsigned kDumpEdge = 96;
// Pause between two non-blocking opens of a FIFO that has no reader yet, and
// between two looks at a FIFO that holds too few bytes, in milliseconds.
constexpr int kOpenRetryMs = 10;
constexpr int kPeekPauseMs = 1;

using Clock = std::chrono::steady_clock;

void dumpData(const char* heading, const uint8_t* bytes, unsigned count) {
  if (TR_COMMDETAIL && count > 2 * kDumpEdge) {
    trPrintf(__FILE__, __LINE__, "%s\n", heading);
    trNlsPrintf(__FILE__, __LINE__, 20298);
    trPrintStr(bytes, static_cast<int>(kDumpEdge), kCharFormAuto);
    trPrint("\n");
    trNlsPrintf(__FILE__, __LINE__, 20299);
    trPrintStr(bytes + count - kDumpEdge, static_cast<int>(kDumpEdge), kCharFormAuto);
    trPrint("\n");
  } else if (TR_COMMDETAIL || TR_COMMFULL) {
    trPrintf(__FILE__, __LINE__, "%s\n", heading);
    trPrintStr(bytes, static_cast<int>(count), kCharFormAuto);
    trPrint("\n");
  }
}

int peekWaitSeconds() {
  if (TEST_JNL_INBNP_TIMEOUT.on && TEST_JNL_INBNP_TIMEOUT.value != 0)
    return static_cast<int>(TEST_JNL_INBNP_TIMEOUT.value);
  return kPeekWaitSeconds;
}

// Waits until the descriptor can be read without blocking (bytes, the end of
// the stream or an error, which the read then reports): 1, or 0 when the
// time is up first.
int waitReadable(int fd, Clock::time_point end) {
  if (fd < 0) return 1;  // poll would pass over it and wait out the time
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= end) return 0;
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
    pollfd entry = {fd, POLLIN, 0};
    int ready = poll(&entry, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return 1;
  }
}

// Waits until the descriptor can be written without blocking (room in the
// FIFO, or an error that the write then reports): 1, or 0 when the time is
// up first.
int waitWritable(int fd, Clock::time_point end) {
  if (fd < 0) return 1;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= end) return 0;
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
    pollfd entry = {fd, POLLOUT, 0};
    int ready = poll(&entry, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return 1;
  }
}

// How long a read waits for its bytes, in seconds.
int readWaitSeconds(const NpSessInfo* session) {
  return session->readWaitSeconds > 0 ? session->readWaitSeconds : peekWaitSeconds();
}

// How long a write waits for room in the FIFO, in seconds: the write's own
// setting, else as long as a read on the state waits.
int writeWaitSeconds(const NpSessInfo* session) {
  return session->writeWaitSeconds > 0 ? session->writeWaitSeconds : readWaitSeconds(session);
}

bool isFifoOf(const struct stat& st, uid_t owner) {
  return S_ISFIFO(st.st_mode) && st.st_uid == owner;
}

// Looks at what the name holds without opening it for reading or writing.
// 0 and *st filled; -1 with errno when it cannot be looked at.
int statNoFollow(const char* name, struct stat* st) {
  int fd = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = fstat(fd, st);
  int error = errno;
  close(fd);
  errno = error;
  return rc;
}

// Sets the permission bits of the FIFO that st describes, through a
// descriptor that is checked to be that FIFO.
int setFifoMode(const char* name, const struct stat& st, mode_t mode) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat now;
  int rc = -1;
  if (fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
      S_ISFIFO(now.st_mode))
    rc = fchmod(fd, mode);
  else
    errno = EEXIST;
  int error = errno;
  close(fd);
  errno = error;
  return rc;
}

void logCreateFailure(const char* name, int error) {
  trLogPrintf(
      __FILE__, __LINE__, TR_COMM,
      "psNpCreate: Error creating a named pipe\nmkfifo() call failed with errno:%d, %s pipe "
      "name %s\n",
      error, strerror(error), name);
}

}  // namespace

int psNpInit(void) {
  if (TR_NPCOMM) trPrintf(__FILE__, __LINE__, "psNpInit(): Entry.\n");
  return 0;
}

int psNpEnd(void) {
  if (TR_NPCOMM) trPrintf(__FILE__, __LINE__, "psNpEnd(): Entry.\n");
  return 0;
}

int psNpCreate(const char* pipeName, NpSessInfo* session, int mode) {
  if (TR_NPCOMM)
    trPrintf(__FILE__, __LINE__,
             "psNpCreate(): Entry.\npsNpCreate(): Creating Inbound Named Pipe connection for pipe "
             "'%s' .\n",
             pipeName != nullptr ? pipeName : "");
  if (pipeName == nullptr || session == nullptr || pipeName[0] == '\0' ||
      strlen(pipeName) >= sizeof session->pipeName) {
    logCreateFailure(pipeName != nullptr ? pipeName : "", ENAMETOOLONG);
    return kNpRcFailed;
  }
  mode_t wanted = mode != 0 ? static_cast<mode_t>(mode) & 0777 : 0777;
  uid_t self = geteuid();

  struct stat st;
  bool made = false;
  // Two rounds: a file in the way that is ours is removed once and the FIFO
  // made anew.
  for (int round = 0; round < 2 && !made; ++round) {
    if (mkfifo(pipeName, wanted) == 0) {
      made = true;
      break;
    }
    int error = errno;
    if (error != EEXIST) {
      logCreateFailure(pipeName, error);
      return kNpRcFailed;
    }
    if (statNoFollow(pipeName, &st) != 0) {
      if (errno == ENOENT) continue;  // gone in the meantime: make it now
      logCreateFailure(pipeName, errno);
      return kNpRcFailed;
    }
    if (st.st_uid != self) {
      trLogPrintf(__FILE__, __LINE__, TR_COMM,
                  "psNpCreate: named pipe %s belongs to user %u, not to this process; not used.\n",
                  pipeName, static_cast<unsigned>(st.st_uid));
      return kNpRcFailed;
    }
    if (S_ISFIFO(st.st_mode) && (st.st_mode & 0777 & ~wanted) == 0) break;  // kept as it is
    if (TR_NPCOMM)
      trPrintf(__FILE__, __LINE__,
               "psNpCreate(): '%s' is not a FIFO of mode %o or less; made anew.\n", pipeName,
               static_cast<unsigned>(wanted));
    if (unlink(pipeName) != 0 && errno != ENOENT) {
      logCreateFailure(pipeName, errno);
      return kNpRcFailed;
    }
    if (round == 1) {
      logCreateFailure(pipeName, EEXIST);
      return kNpRcFailed;
    }
  }
  if (statNoFollow(pipeName, &st) != 0 || !isFifoOf(st, self)) {
    logCreateFailure(pipeName, errno != 0 ? errno : EEXIST);
    return kNpRcFailed;
  }
  // The file-creation mask may have taken bits that were asked for.
  if (mode != 0 && (st.st_mode & 0777) != wanted && setFifoMode(pipeName, st, wanted) != 0) {
    logCreateFailure(pipeName, errno);
    return kNpRcFailed;
  }
  session->device = st.st_dev;
  session->inode = st.st_ino;
  memcpy(session->pipeName, pipeName, strlen(pipeName) + 1);
  if (TR_NPCOMM)
    trPrintf(__FILE__, __LINE__,
             "psNpCreate(): Inbound Named Pipe (fifo file) for pipe '%s' successfully created .\n",
             pipeName);
  return 0;
}

int psNpConnect(NpSessInfo* session) {
  if (TR_NPCOMM)
    trPrintf(__FILE__, __LINE__, "psNpConnect(): Entry. Establishing Named Pipe Connection.\n");
  // With a bound the open does not wait for a writer: the wait is a poll.
  bool bounded = session->connectWaitSeconds > 0;
  int fd = open(session->pipeName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (bounded ? O_NONBLOCK : 0));
  int error = errno;
  if (fd >= 0) {
    struct stat st;
    bool same =
        fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) &&
        (session->inode == 0 || (st.st_dev == session->device && st.st_ino == session->inode));
    if (!same) {
      close(fd);
      fd = -1;
      error = EEXIST;
    }
  }
  if (fd >= 0 && bounded) {
    // A FIFO opened for reading reports neither bytes nor a hang-up before
    // its first writer: poll sleeps until the writer has written, or has
    // come and gone.
    Clock::time_point end = Clock::now() + std::chrono::seconds(session->connectWaitSeconds);
    int flags = -1;
    if (waitReadable(fd, end) == 0) {
      error = ETIMEDOUT;
    } else if ((flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error = errno;
      flags = -1;
    }
    if (flags < 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    if (TR_NPCOMM)
      trPrintf(__FILE__, __LINE__, "psNpConnect: Error %d \"%s\" error opening %s.\n", error,
               strerror(error), session->pipeName);
    errno = error;
    return kNpRcFailed;
  }
  session->fd = fd;
  session->closed = 0;
  if (TR_NPCOMM)
    trPrintf(__FILE__, __LINE__, "psNpConnect(): Pipe %s Handle %d Successful.\n",
             session->pipeName, fd);
  return 0;
}

int psNpOpen(const char* pipeName, NpSessInfo* session) {
  if (TR_NPCOMM) trPrintf(__FILE__, __LINE__, "psNpOpen(): Entry.\n");
  int fd = -1;
  int error = 0;
  bool notFifo = false;
  struct stat before;
  if (statNoFollow(pipeName, &before) != 0) {
    error = errno;
  } else if (!S_ISFIFO(before.st_mode)) {
    notFifo = true;
  } else if (session->openWaitSeconds <= 0) {
    fd = open(pipeName, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    error = errno;
  } else {
    // Without a reader a non-blocking open fails with ENXIO: try again until
    // one comes or the time is up, so that a partner that went away cannot
    // hold this thread. A creator that makes its FIFO anew leaves the name
    // missing for a moment (ENOENT): that is waited out the same way.
    Clock::time_point end = Clock::now() + std::chrono::seconds(session->openWaitSeconds);
    for (;;) {
      fd = open(pipeName, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      error = errno;
      bool waitMore = error == ENXIO || error == ENOENT;
      if (fd >= 0 || !waitMore || Clock::now() >= end) break;
      psThreadDelay(kOpenRetryMs);
    }
    if (fd >= 0) {
      int flags = fcntl(fd, F_GETFL);
      if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = errno;
        close(fd);
        fd = -1;
      }
    }
  }
  if (fd >= 0) {
    // What was opened must be a FIFO. It need not be the one looked at
    // first: a creator that closes its FIFO and makes it anew (the trace
    // listener between two conversations) puts another FIFO under the name,
    // and the open that waited for a reader finds that one.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
      close(fd);
      fd = -1;
      notFifo = true;
    }
  }
  session->fd = fd;
  if (fd < 0) {
    if (notFifo) {
      trLogPrintf(__FILE__, __LINE__, TR_NPCOMM,
                  "psNpOpen: '%s' is not a named pipe and is not opened.\n", pipeName);
    } else if (error == ENOENT && session->quietWhenMissing == 1) {
      if (TR_NPCOMM)
        trPrintf(__FILE__, __LINE__, "psNpOpen(): Pipe '%s' doesn't exist.\n", pipeName);
    } else {
      trLogPrintf(
          __FILE__, __LINE__, TR_NPCOMM,
          "psNpOpen: Named pipe error connecting to existing FIFO.\nopen() call failed with "
          "errno: %d, \"%s\" pipe name '%s'\n",
          error, strerror(error), pipeName);
    }
    return kNpRcFailed;
  }
  session->closed = 0;
  if (TR_NPCOMM)
    trPrintf(__FILE__, __LINE__, "psNpOpen(): Named Pipe '%s handle %d' successfully opened.\n",
             pipeName, fd);
  return 0;
}

int psNpPeek(NpSessInfo* session, void* /*buffer*/, int count) {
  int wanted = count == 0 ? 4 : count;
  int limit = peekWaitSeconds();
  if (TR_NPCOMM)
    trPrintf(__FILE__, __LINE__,
             "psNpPeek(): Entry.\npsNpPeek(): Checking for %d Bytes of incoming named pipe data to "
             "read on %s, %d, Wait Time=%d seconds\n",
             wanted, session->pipeName, session->fd, limit);
  Clock::time_point end;
  bool missed = false;
  int rc;
  for (;;) {
    int available = 0;
    int ioctlRc = ioctl(session->fd, FIONREAD, &available);
    int error = errno;
    if (ioctlRc == 0 && available >= wanted) {
      if (TR_NPCOMM) trPrintf(__FILE__, __LINE__, "psNpPeek(): Successful.\n");
      rc = 0;
      break;
    }
    Clock::time_point now = Clock::now();
    if (!missed) {
      missed = true;
      end = now + std::chrono::seconds(limit);
      if (TR_NPCOMM)
        trPrintf(__FILE__, __LINE__, "psNpPeek(): Data Unavailable, will retry for %d seconds.\n",
                 limit);
    }
    if (now >= end) {
      if (ioctlRc != 0) {
        trLogPrintf(__FILE__, __LINE__, TR_COMM,
                    "psNpPeek(): Error from ioctl() call,  errno = %d, %s.\n", error,
                    strerror(error));
        rc = kNpRcFailed;
      } else {
        if (TR_NPCOMM)
          trPrintf(__FILE__, __LINE__,
                   "psNpPeek(): Timed out waiting for %d bytes to arrive on pipe in %d seconds.\n",
                   wanted, limit);
        rc = kNpRcTimedOut;
      }
      break;
    }
    // Sleep in poll until something arrives. While some bytes are buffered
    // (or the writer has gone) poll answers at once, so pause briefly instead.
    long remaining = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
    pollfd entry = {session->fd, POLLIN, 0};
    int ready = ioctlRc == 0 ? poll(&entry, 1, static_cast<int>(remaining)) : 0;
    if (ready != 0 || ioctlRc != 0) psThreadDelay(kPeekPauseMs);
  }
  if (TR_NPCOMM) trPrintf(__FILE__, __LINE__, "psNpPeek(): Returning %d.\n", rc);
  return rc;
}

int psNpRead(NpSessInfo* session, void* buffer, unsigned count) {
  if (TR_NPCOMM)
    trPrintf(__FILE__, __LINE__,
             "psNpRead(): Entry, request to read %d Bytes on pipe %s, handle %d\n",
             static_cast<int>(count), session->pipeName, session->fd);
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  unsigned done = 0;
  int limit = readWaitSeconds(session);
  Clock::time_point end = Clock::now() + std::chrono::seconds(limit);
  while (done < count) {
    if (TR_NPCOMM)
      trPrintf(__FILE__, __LINE__, "psNpRead(): issuing read for %u bytes.\n", count - done);
    if (waitReadable(session->fd, end) == 0) {
      if (TR_NPCOMM)
        trPrintf(__FILE__, __LINE__,
                 "psNpRead(): Timed out waiting for %u of %u bytes on pipe %s in %d seconds.\n",
                 count - done, count, session->pipeName, limit);
      errno = ETIMEDOUT;
      return kNpRcTimedOut;
    }
    errno = 0;
    ssize_t got = read(session->fd, bytes + done, count - done);
    if (got < 0) {
      int error = errno;
      trLogPrintf(__FILE__, __LINE__, TR_COMM, "psNpRead: Error %d \"%s\" reading pipe\n", error,
                  strerror(error));
      return kNpRcFailed;
    }
    if (got == 0) {
      if (TR_NPCOMM) trPrintf(__FILE__, __LINE__, "psNpRead(): Zero byte buffer read (EOF).\n");
      return kNpRcFailed;
    }
    if (TR_NPCOMM)
      trPrintf(__FILE__, __LINE__, "psNpRead(): %d bytes read of %d requested.\n",
               static_cast<int>(got), static_cast<int>(count));
    dumpData("NpRead: data:", bytes + done, static_cast<unsigned>(got));
    done += static_cast<unsigned>(got);
  }
  if (TR_NPCOMM) trPrintf(__FILE__, __LINE__, "psNpRead(): Return Success.\n");
  return 0;
}

int psNpWrite(Comm_p* comm, const void* buffer, unsigned count) {
  NpSessInfo* session = &comm->np;
  if (TR_NPCOMM)
    trPrintf(__FILE__, __LINE__,
             "psNpWrite(): Entry, request to write %d Bytes, pipe %s, handle %d\n",
             static_cast<int>(count), session->pipeName, session->fd);
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  unsigned done = 0;
  int limit = writeWaitSeconds(session);
  Clock::time_point end = Clock::now() + std::chrono::seconds(limit);
  // The descriptor stays blocking for its other users; the writes here do
  // not block, so that a full FIFO is waited on in poll, within the bound.
  int flags = fcntl(session->fd, F_GETFL);
  bool restore = flags >= 0 && (flags & O_NONBLOCK) == 0 &&
                 fcntl(session->fd, F_SETFL, flags | O_NONBLOCK) == 0;
  int rc = 0;
  while (done < count) {
    errno = 0;
    ssize_t put = write(session->fd, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitWritable(session->fd, end) == 0) {
        trLogPrintf(__FILE__, __LINE__, TR_COMM,
                    "NpWrite: the reader of named pipe handle %d took none of %u bytes within "
                    "%d seconds.\n",
                    session->fd, count - done, limit);
        errno = ETIMEDOUT;
        rc = kNpRcFailed;
        break;
      }
      continue;
    }
    if (put < 0) {
      int error = errno;
      trLogPrintf(__FILE__, __LINE__, TR_COMM, "NpWrite: Error %d %s writing to named pipe\n",
                  error, strerror(error));
      errno = error;
      rc = kNpRcFailed;
      break;
    }
    if (put == 0) {
      rc = kNpRcFailed;
      break;
    }
    if (TR_COMM)
      trPrintf(__FILE__, __LINE__, "NpWrite: %d bytes written of %u requested.\n",
               static_cast<int>(put), count);
    dumpData("NpWrite: data:", bytes + done, static_cast<unsigned>(put));
    done += static_cast<unsigned>(put);
    end = Clock::now() + std::chrono::seconds(limit);  // the reader is reading
  }
  if (restore) {
    int error = errno;
    fcntl(session->fd, F_SETFL, flags);
    errno = error;
  }
  if (rc == 0 && TR_NPCOMM) trPrintf(__FILE__, __LINE__, "psNpWrite(): Return Success.\n");
  return rc;
}

int psNpWriteAsync(Comm_p* comm, const void* buffer, unsigned count) {
  return psNpWrite(comm, buffer, count);
}

int psNpFlush(Comm_p* /*comm*/) { return 0; }

void psNpDisconnect(NpSessInfo* session) {
  if (TR_COMM) trPrintf(__FILE__, __LINE__, "psNpDisconnect: Entry\n");
  if (session->fd >= 0 && !session->closed) {
    if (TR_NPCOMM)
      trPrintf(__FILE__, __LINE__, "psNpDisconnect(): Closing pipe %s, handle %d\n",
               session->pipeName, session->fd);
    session->closed = 1;
    close(session->fd);
    session->fd = -1;
  }
  if (session->pipeName[0] != '\0') {
    if (TR_COMM) trPrintf(__FILE__, __LINE__, "psNpClose: unlinking pipe %s \n", session->pipeName);
    unlink(session->pipeName);
    session->pipeName[0] = '\0';
  }
}

void psNpClose(NpSessInfo* session) {
  if (TR_COMM) trPrintf(__FILE__, __LINE__, "psNpClose: Entry\n");
  if (session->fd >= 0 && !session->closed) {
    if (TR_NPCOMM) trPrintf(__FILE__, __LINE__, "psNpClose:  closing handle %d \n", session->fd);
    close(session->fd);
    session->fd = -1;
  }
  if (session->pipeName[0] != '\0') {
    if (TR_NPCOMM)
      trPrintf(__FILE__, __LINE__, "psNpClose: unlinking pipe %s \n", session->pipeName);
    unlink(session->pipeName);
  }
}
