// Private System V shared-memory segments for the communication buffer pool
// and the memory pools.
// Incomplete: the shared-memory communication method and the TR_COMM trace and log lines are still missing.
#pragma once

// A new segment of size bytes, owned by the caller's real user (mode 0600)
// and attached; its id is stored in *segmentId. Null (id 0) when the segment
// cannot be created or attached.
void* pkShmMalloc(unsigned size, int* segmentId);

// Detaches address and removes the segment; an id of -1 does nothing.
void pkReleaseShrMem(int segmentId, void* address);
