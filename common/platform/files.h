// Files and directories of the platform layer.
// Incomplete: only the path building and the symbolic-link removal that the
// trace facility uses; the rest of the file operations are still missing, and
// failures are not yet translated into the system's codes (TransErrno).
#pragma once

// Longest working directory psBuildCurrentPath puts in front of a name.
inline constexpr int kCurrentDirMax = 1024;

// When name holds no '/', writes into path the working directory (the PWD
// environment variable, else getcwd; at most kCurrentDirMax bytes of it), a
// '/' and name without its leading white space; otherwise leaves path alone.
// path needs kCurrentDirMax + 2 + strlen(name) bytes. Always 0.
int psBuildCurrentPath(char* path, const char* name);

// Removes the link (unlink): 0, or -1 with errno telling why. A failure other
// than a missing file is traced under TR_GENERAL or TR_FILEOPS.
int psDeleteSymLink(const char* path);
