// Choices made once for the local databases: stored files depend on them.
#pragma once

#include <sys/types.h>

namespace localdb {

// B-tree files are created owner-only and never opened through a symbolic
// link (O_NOFOLLOW on every open).
constexpr mode_t kBtFileMode = 0600;

// The tree's only fdatasync calls: after state 1 is written at open (before
// any node can be written), and twice at close (nodes plus the control record
// still saying open, then the state word alone saying closed). None per node,
// none per operation.

// Nodes kept in memory beyond those an operation holds, before a read from
// disk evicts one (the cache policy is free; the file format is not).
constexpr unsigned kBtCachedNodes = 1024;

}  // namespace localdb

// The backup disk cache.
namespace localdb {

// baCacheEstimateCacheSize's size of one entry beyond its key: a longest
// key's B-tree entry with its 184-byte record and overhead, rounded down to
// even with the key.
constexpr unsigned kBaCacheEntryOverhead = 192;

}  // namespace localdb

// Subfile backup.
namespace localdb {

// SUBFILECACHESIZE is read as the options object holds it, in bytes (the
// option's megabytes times 1,048,576, as the validation stores it); the
// cache counts in bytes too, so it is never converted a second time.

// The pending-copy queue of byte-level differencing holds this many
// commands; the differencing maps the ranges it reads, it does not read them.
constexpr unsigned kDcFixupEntries = 4096;

// There is no default cache path on this platform: an empty
// SUBFILECACHEPATH is refused with the platform's 4500.

// Cache, delta and temporary raw files hold copies of backed-up files:
// created exclusively, never through a link, owner-only.
constexpr mode_t kDcFileMode = 0600;

}  // namespace localdb
