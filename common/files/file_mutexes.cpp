/*
 * Holds two process-wide mutex pointers; the public functions pass a slot to one shared create or
 * destroy helper. The slot tests take no lock, so init and destroy must not run at the same time
 * as each other.
 */
#include "common/files/file_mutexes.h"

#include "common/core/mutex_wrappers.h"

namespace {

MutexDesc* fio_mutex = nullptr;
MutexDesc* remote_files_mutex = nullptr;

int makeMutex(MutexDesc*& slot) {
  if (slot != nullptr) return 0;
  slot = pkCreateMutex();
  return slot != nullptr ? 0 : -1;
}

int destroyMutex(MutexDesc*& slot) {
  MutexDesc* mutex = slot;
  slot = nullptr;
  return mutex != nullptr ? pkDestroyMutex(mutex) : 0;
}

}  // namespace

int fioMutexInit(void) { return makeMutex(fio_mutex); }
int fioMutexDestroy(void) { return destroyMutex(fio_mutex); }
int remoteFilesMutexInit(void) { return makeMutex(remote_files_mutex); }
int remoteFilesMutexDestroy(void) { return destroyMutex(remote_files_mutex); }
MutexDesc* fioMutex(void) { return fio_mutex; }
MutexDesc* remoteFilesMutex(void) { return remote_files_mutex; }
