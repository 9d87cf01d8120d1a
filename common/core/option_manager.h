// The option manager of start-up and the environment table.
// Incomplete: only the options clean-up; the manager object, option file
// reading and the environment table are still missing.
#pragma once

// Traces the address under TR_THREAD, destroys and frees an options object
// (made with vltMalloc and constructed in place). Null does nothing. It is
// the clean-up function of thread-data key index 1, hence the untyped
// argument.
void optmgrCleanUpOpt(void* options);
