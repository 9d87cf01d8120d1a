/*
 * Loads the crypto library at run time and makes its entries callable. ZCXC_Init tries the
 * candidate directories in turn, and the first file in which the whole entry table resolves is
 * initialised and bound to a context from calloc. The wrappers at the end take the function
 * pointer out of that context and pass the library's own context on. The indexes, symbol names and
 * wrappers all come from ZCX_ENTRY_TABLE, so their order agrees by construction. A context lives
 * from ZCXC_Init until ZCXC_Cleanup frees it, and nothing here locks it.
 */
#include "common/comm/crypto_loader.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/comm_constants.h"

namespace {

enum ZcxIndex {
#define ZCXC_INDEX(kind, use, result, name, parameters, arguments) zcxIndex_##name,
  ZCX_ENTRY_TABLE(ZCXC_INDEX)
#undef ZCXC_INDEX
};

const char* const kEntryNames[kZcxEntryCount] = {
#define ZCXC_NAME(kind, use, result, name, parameters, arguments) "KLOVA_" #name,
    ZCX_ENTRY_TABLE(ZCXC_NAME)
#undef ZCXC_NAME
};

void setStatus(ZCX_STATUS* status, int major, int minor, const char* desc) {
  status->majRC = major;
  status->minRC = minor;
  snprintf(status->desc, sizeof status->desc, "%s", desc != nullptr ? desc : "");
  status->paramErr = major == ZCX_MAJ_PARAMETER ? -1 : 0;
}

void setLoaderError(ZCX_STATUS* status, int error) {
  char text[sizeof status->desc];
  ZCXC_GetLibraryError(text, sizeof text);
  setStatus(status, ZCX_MAJ_SYSTEM, error, text);
}

bool realPrivilegeCheck() {
  return getuid() != geteuid() || getgid() != getegid() || getauxval(AT_SECURE) != 0;
}

std::atomic<comm::ZcxPrivilegeCheck> privilegeCheck{realPrivilegeCheck};

// The given directory, then every LD_LIBRARY_PATH entry followed by its
// parent, then the given directory again. Empty entries, which the dynamic
// loader reads as the current directory, are left out rather than turned
// into paths below "/".
std::vector<std::string> candidateDirectories(const char* directory) {
  // With LD_LIBRARY_PATH set to "/opt/a/lib::/opt/b" the order is the given directory, /opt/a/lib,
  // /opt/a, /opt/b, /opt and the given directory again.
  std::vector<std::string> candidates{directory};
  const char* libraryPath = privilegeCheck.load()() ? nullptr : getenv("LD_LIBRARY_PATH");
  if (libraryPath != nullptr) {
    std::string all(libraryPath);
    size_t start = 0;
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      std::string entry = all.substr(start, end - start);
      if (!entry.empty()) {
        candidates.push_back(entry);
        size_t slash = entry.rfind('/');
        if (slash != std::string::npos) candidates.push_back(entry.substr(0, slash));
      }
      start = end + 1;
    }
  }
  candidates.emplace_back(directory);
  return candidates;
}

void* entry(ZCXC_CTX* context, ZcxIndex index) {
  return context != nullptr ? context->functions[index].function : nullptr;
}

}  // namespace

namespace comm {
void zcxSetPrivilegeCheck(ZcxPrivilegeCheck check) {
  privilegeCheck.store(check != nullptr ? check : realPrivilegeCheck);
}
}  // namespace comm

// RTLD_NOW makes a library with unresolved symbols fail here instead of at a later call, and
// RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded afterwards.
void* ZCXC_LoadLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

int ZCXC_FreeLibrary(void* handle) { return handle != nullptr ? dlclose(handle) : 0; }

void* ZCXC_GetProcAddress(void* handle, const char* name) { return dlsym(handle, name); }

void ZCXC_GetLibraryError(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  memset(buffer, 0, size);
  // dlerror also clears the error it returns, so the text can be fetched once per failure; with
  // none pending the buffer stays empty.
  const char* text = dlerror();
  if (text != nullptr) snprintf(buffer, size, "%s", text);
}

pid_t ZCXC_GetProcessId(void) { return getpid(); }

pthread_t ZCXC_GetThreadId(void) { return pthread_self(); }

pthread_mutex_t* ZCXC_CreateMutex(void) {
  auto* mutex = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
  if (mutex != nullptr && pthread_mutex_init(mutex, nullptr) != 0) {
    free(mutex);
    mutex = nullptr;
  }
  return mutex;
}

int ZCXC_LockMutex(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }

int ZCXC_UnlockMutex(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

int ZCXC_DestroyMutex(pthread_mutex_t* mutex) {
  if (mutex == nullptr) return 0;
  int rc = pthread_mutex_destroy(mutex);
  // The memory came from ZCXC_CreateMutex and is freed whatever the destroy result, so the pointer
  // is dead after this call.
  free(mutex);
  return rc;
}

int ZCX_initialize_functions(ZCXC_CTX* context) {
  // Clearing the whole table first matters because ZCXC_Init reuses one context for several files:
  // after an early return, the entries behind the missing one are null instead of pointing into a
  // file unloaded before.
  for (int i = 0; i < kZcxEntryCount; i++) {
    context->functions[i].name = kEntryNames[i];
    context->functions[i].function = nullptr;
  }
  for (int i = 0; i < kZcxEntryCount; i++) {
    context->functions[i].function = ZCXC_GetProcAddress(context->libHandle, kEntryNames[i]);
    if (context->functions[i].function == nullptr) return -2;
  }
  return 1;
}

ZCXC_CTX* ZCXC_Init(ZCX_STATUS* status, const char* directory) {
  if (status == nullptr) return nullptr;
  setStatus(status, ZCX_MAJ_OK, ZCX_MIN_NONE, "OK");
  const char* digest1 = comm::zcxIntegrityDigest1();
  const char* digest2 = comm::zcxIntegrityDigest2();
  if (directory == nullptr || strlen(directory) > kZcxMaxDirectory ||
      strlen(digest1) > kZcxDigestLength || strlen(digest2) > kZcxDigestLength) {
    setStatus(status, ZCX_MAJ_PARAMETER, ZCX_MIN_TOO_LARGE, "Parameter is too large");
    return nullptr;
  }
  auto* context = static_cast<ZCXC_CTX*>(calloc(1, sizeof(ZCXC_CTX)));
  if (context == nullptr) {
    setStatus(status, ZCX_MAJ_SYSTEM, ZCX_MIN_MALLOC, "Malloc failed");
    return nullptr;
  }

  std::string found;
  for (const std::string& candidate : candidateDirectories(directory)) {
    if (candidate.size() + sizeof comm::kZcxLibraryFile > PATH_MAX) continue;
    std::string path = candidate + comm::kZcxLibraryFile;
    context->libHandle = ZCXC_LoadLibrary(path.c_str());
    if (context->libHandle == nullptr) {
      setLoaderError(status, errno);
      continue;
    }
    if (ZCX_initialize_functions(context) != 1) {
      ZCXC_FreeLibrary(context->libHandle);
      context->libHandle = nullptr;
      setStatus(status, ZCX_MAJ_PARAMETER, ZCX_MIN_LOAD_FUNCTIONS, "Failure in loading functions");
      continue;
    }
    found = candidate;
    // Removes the error that an earlier candidate may have left.
    setStatus(status, ZCX_MAJ_OK, ZCX_MIN_NONE, "OK");
    break;
  }
  // No candidate worked; the status still tells why the last one to fail did so.
  if (context->libHandle == nullptr) {
    free(context);
    return nullptr;
  }

  using LibInit = decltype(&KLOVA_lib_init);
  auto libInit = reinterpret_cast<LibInit>(entry(context, zcxIndex_lib_init));
  // The library is told the directory it was found in, which may differ from the one asked for. If
  // it refuses, the status it was given is left as it is and no further candidate is tried.
  context->libCtx = libInit(nullptr, status, found.c_str(), digest1, digest2);
  if (context->libCtx == nullptr) {
    ZCXC_FreeLibrary(context->libHandle);
    free(context);
    return nullptr;
  }
  return context;
}

int ZCXC_Cleanup(ZCXC_CTX* context, ZCX_STATUS* status) {
  if (status == nullptr) return -2;
  if (context == nullptr) {
    setStatus(status, ZCX_MAJ_PARAMETER, ZCX_MIN_NOT_INITIALIZED, "ZCX has not been initialized");
    return 2;
  }
  setStatus(status, ZCX_MAJ_OK, ZCX_MIN_NONE, "OK");
  using LibCleanup = decltype(&KLOVA_lib_cleanup);
  auto libCleanup = reinterpret_cast<LibCleanup>(entry(context, zcxIndex_lib_cleanup));
  // This must come before the unload, since the code being called lives in the library.
  if (libCleanup != nullptr) libCleanup(context->libCtx, status);
  if (ZCXC_FreeLibrary(context->libHandle) != 0) setLoaderError(status, errno);
  // The context goes even when the result is -2, so the caller must neither use it again nor
  // retry.
  free(context);
  return status->majRC == ZCX_MAJ_OK ? 1 : -2;
}

// ---- One wrapper per entry ---------------------------------------------------

#define ZCXC_FAIL_I(result) return static_cast<result>(-2)
#define ZCXC_FAIL_P(result) return nullptr
#define ZCXC_FAIL_V(result) return

#define ZCXC_DEFINE_WRAPPER(kind, use, result, name, parameters, arguments)          \
  result ZCXC_##name(ZCXC_CTX* context ZCX_UNPAREN parameters) {                     \
    void* function = entry(context, zcxIndex_##name);                                \
    if (function == nullptr) ZCXC_FAIL_##kind(result);                               \
    using Entry = decltype(&KLOVA_##name);                                           \
    return reinterpret_cast<Entry>(function)(context->libCtx ZCX_UNPAREN arguments); \
  }
ZCX_ENTRY_TABLE(ZCXC_DEFINE_WRAPPER)
#undef ZCXC_DEFINE_WRAPPER
