// Finding the file space that holds a name: among the local mount points
// (psParseLocalFS) or among the file spaces the server holds for a node
// (psParseServerFS).
#pragma once

class Sess_o;
struct corrSTable_t;
struct volSpec_t;

// Splits a local path at the longest mount point that is the path or is
// followed in it by the volume's delimiter ("/" holds every absolute path):
// the mount point goes to fs, the rest (from its delimiter on; for the root,
// the whole path) to remainder, and the file space into the volume
// specification. With resolveLink and a path that is a symbolic link, its
// target is split, and a target that is itself the file space gives the link
// path as the file space. The mount points come from *cache (GetFSList of
// every kind, made on first use and kept there for the caller, who frees it
// with platform::freeFSList) or, with a null cache, from a list made and
// freed here. Without any list the whole path is the file space. fs and
// remainder need the length of the path (or of the link's target, made
// absolute against the link's directory) plus one bytes. 0.
int psParseLocalFS(const char* path, char* fs, char* remainder, volSpec_t* vol, int resolveLink,
                   char*** cache);

// Splits a name into the server file space, volume and remainder. A name
// "{fs}rest" names the file space directly (a ':' right after the brace is
// dropped); without the closing brace the result is -1. Otherwise the table
// (loaded for the node first when load is 1) gives the longest leading part
// of the name that it knows as a file space and that is the whole name, one
// character, or followed by the delimiter or '*'; the remainder is the whole
// name when that file space is the delimiter alone, else what follows it.
// Outputs start empty; when no file space matches, the remainder is the whole
// name. They need the name's length plus one bytes. 0, -1, or the load's code.
int psParseServerFS(volSpec_t* vol, Sess_o* sess, corrSTable_t* table, const char* node,
                    const char* name, char* fs, char* volume, char* remainder, int load);
