#include "common/platform/errno_translate.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

struct ErrnoRow {
  int error;
  int rc;
};

// Rows by symbol; EDEADLOCK is EDEADLK on this system.
constexpr ErrnoRow kErrnoRows[] = {
    {0, 0},           {EPERM, 106},     {ENOENT, 104},       {EIO, 164},          {E2BIG, 102},
    {EAGAIN, 112},    {ENOMEM, 102},    {EACCES, 106},       {EEXIST, 108},       {ENODEV, 104},
    {ENOTDIR, 106},   {EISDIR, 106},    {ENFILE, 164},       {EMFILE, 164},       {ETXTBSY, 116},
    {EFBIG, 166},     {ENOSPC, 111},    {EROFS, 158},        {EDEADLK, 106},      {EDEADLOCK, 106},
    {EDQUOT, 431},    {EREMOTE, 163},   {ENAMETOOLONG, 119}, {ENOSYS, 198},       {ELOOP, 118},
    {ENOTEMPTY, 164}, {ETIMEDOUT, 106}, {EHOSTDOWN, 164},    {EHOSTUNREACH, 164}, {ESTALE, 171},
};

constexpr std::array<int, kErrnoTableSize> buildTable() {
  std::array<int, kErrnoTableSize> table{};
  for (int& rc : table) rc = kRcErrnoUnexpected;
  for (const ErrnoRow& row : kErrnoRows) table[row.error] = row.rc;
  return table;
}

constexpr std::array<int, kErrnoTableSize> kTransErrnoTable = buildTable();

void traceReceived(const char* callName, int error, int rc) {
  if (TR_FILEOPS || TR_ERROR)
    trPrintf(__FILE__, __LINE__, "TransErrno: Received error from %s, errno = %d, rc = %d\n",
             callName, error, rc);
}

}  // namespace

int psTransErrno(int error, const char* callName) {
  if (callName == nullptr) callName = "";
  if (strcmp(callName, "write") == 0 || strcmp(callName, "read") == 0) {
    int rc = 0;
    if (error == ESPIPE)
      rc = kRcErrnoBadSeek;
    else if (error == ECONNABORTED || error == ESRCH)
      rc = kRcErrnoAborted;
    if (rc != 0) {
      traceReceived(callName, error, rc);
      return rc;
    }
    if (error == EBADF || error == ENOENT) return 104;
  }
  // A negative number is as far outside the table as a large one.
  if (error < 0 || error >= kErrnoTableSize) {
    trLogPrintf(__FILE__, __LINE__, TR_FILEOPS, "TransErrno: Larger than errno in %s, errno = %d\n",
                callName, error);
    return kRcErrnoUnexpected;
  }
  int rc = kTransErrnoTable[error];
  if (rc == kRcErrnoUnexpected)
    trLogPrintf(__FILE__, __LINE__, TR_FILEOPS,
                "TransErrno: Unexpected error from %s, errno = %d\n", callName, error);
  traceReceived(callName, error, rc);
  return rc;
}

int TransErrno(int error, const char* callName) {
  int rc = psTransErrno(error, callName);
  bool unknown = rc == kRcErrnoUnexpected || rc == kRcErrnoUnknown;
  if (TEST_CONTINUEWITHUNKNOWNRC.on && unknown) {
    if (TR_GENERAL) {
      if (TEST_CONTINUEWITHUNKNOWNRC.value == static_cast<uint32_t>(error))
        trPrintf(__FILE__, __LINE__,
                 "TransErrno(): Remapped specific error code = %d from RC %d to RC %d\n", error, rc,
                 kRcErrnoRemapped);
      else
        trPrintf(__FILE__, __LINE__,
                 "TransErrno(): Remapped RC %d to RC %d (unknown error code = %d)\n", rc,
                 kRcErrnoRemapped, error);
    }
    return kRcErrnoRemapped;
  }
  if (!TEST_CONTINUEWITHUNKNOWNRC.on && unknown && error == EOVERFLOW) {
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__,
               "TransErrno(): Remapped specific error code = %d from RC %d to RC %d\n", error, rc,
               kRcErrnoOverflow);
    return kRcErrnoOverflow;
  }
  return rc;
}
