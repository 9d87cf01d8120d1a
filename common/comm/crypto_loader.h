// The loader stub of the run-time crypto library ZCX: it finds the library
// file, loads it, resolves its 139 entries by name (standins/zcx/zcx_api.h)
// and offers one wrapper per entry, named ZCXC_ followed by the entry name.
//
// A wrapper takes the loader context and then the entry's own arguments; it
// calls the entry with the library's own context. Without a loader context or
// a resolved entry it returns -2 (integer results), null (pointer results) or
// nothing.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "standins/zcx/zcx_api.h"

struct ZCXC_FUNC {
  const char* name;  // the entry's symbol, "KLOVA_..."
  void* function;    // null until resolved
};

// One per loaded library, from calloc.
struct ZCXC_CTX {
  void* libHandle;
  ZCXC_FUNC functions[kZcxEntryCount];
  ZCX_LIB_CTX* libCtx;  // returned by KLOVA_lib_init
  void* reserved;
};

// Loads <directory>/zcx/zcxlib/libzcxlib.so, else the same file below each
// LD_LIBRARY_PATH entry and that entry's parent, and initialises it. A
// process with raised privileges (real and effective ids differ, or the
// kernel marked it secure) loads only from the given directory. Null on
// failure, with the reason in the status.
ZCXC_CTX* ZCXC_Init(ZCX_STATUS* status, const char* directory);
// -2 without a status; 2 and "ZCX has not been initialized" without a
// context; else cleans the library up, unloads it, frees the context and
// returns 1 when the status is OK, -2 otherwise.
int ZCXC_Cleanup(ZCXC_CTX* context, ZCX_STATUS* status);

// Fills the name table and resolves it: 1, or -2 at the first missing entry.
int ZCX_initialize_functions(ZCXC_CTX* context);

// Platform helpers of the stub.
void* ZCXC_LoadLibrary(const char* path);  // immediate binding
int ZCXC_FreeLibrary(void* handle);        // 0 or the dlclose result
void* ZCXC_GetProcAddress(void* handle, const char* name);
// Clears the buffer and copies the loader's last error text into it.
void ZCXC_GetLibraryError(char* buffer, size_t size);
pid_t ZCXC_GetProcessId(void);
pthread_t ZCXC_GetThreadId(void);
pthread_mutex_t* ZCXC_CreateMutex(void);  // null when it cannot be made
int ZCXC_LockMutex(pthread_mutex_t* mutex);
int ZCXC_UnlockMutex(pthread_mutex_t* mutex);
int ZCXC_DestroyMutex(pthread_mutex_t* mutex);

#define ZCXC_DECLARE_WRAPPER(kind, use, result, name, parameters, arguments) \
  result ZCXC_##name(ZCXC_CTX* context ZCX_UNPAREN parameters);
ZCX_ENTRY_TABLE(ZCXC_DECLARE_WRAPPER)
#undef ZCXC_DECLARE_WRAPPER

namespace comm {
// Seam for tests: whether the process runs with raised privileges. Null
// restores the real check (ids and AT_SECURE).
using ZcxPrivilegeCheck = bool (*)();
void zcxSetPrivilegeCheck(ZcxPrivilegeCheck check);
}  // namespace comm
