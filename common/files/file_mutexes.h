// The process-wide mutexes of the file I/O layer and of the remote-file
// table, made once by dsMiscInit and destroyed by dsCoreCleanUp. fioMutex
// guards the open-file registry (HlOpen, HlClose).
#pragma once

struct MutexDesc;

// 0, or -1 when the mutex cannot be made; a second init keeps the mutex it
// has. Destroy without a mutex does nothing and gives 0.
int fioMutexInit(void);
int fioMutexDestroy(void);
int remoteFilesMutexInit(void);
int remoteFilesMutexDestroy(void);
// The mutexes, null outside init and destroy.
MutexDesc* fioMutex(void);
MutexDesc* remoteFilesMutex(void);
