// Per-file-space statistics of the client.
// Incomplete: only the process-wide mutex that guards them; the statistics
// stanza file and its records come with the file-space statistics issue.
#pragma once

struct MutexDesc;

// 0, or -1 when the mutex cannot be made; a second init keeps the mutex.
int statsGlobalInit(void);
// Destroys the mutex; without one it does nothing. 0.
int statsGlobalDestroy(void);
// The mutex, null outside init and destroy.
MutexDesc* statsGlobalMutex(void);
