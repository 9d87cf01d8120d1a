// Choices made once for the snapshot repository: stored files and running
// processes depend on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace repository {

// ---- named locks ----
// A lock name keeps at most this many characters; a longer one is refused
// with 109, so that no two names are cut to one.
constexpr size_t kGtexNameMax = 164;
// Every lock has a lock file in the directory its user gives (the database
// directory): the lock name with each backslash as kLockFileBackslash, then
// kLockFileSuffix. "Global\FmDbFilespacesLock_NODE" lies in
// "Global_FmDbFilespacesLock_NODE.lck".
constexpr char kLockFileBackslash = '_';
constexpr const char* kLockFileSuffix = ".lck";

// ---- database files ----
// Suffixes of the saved copy and of the kept damaged file.
constexpr const char* kSaveDbSuffix = ".SaveDb";
constexpr const char* kCorruptDbSuffix = ".CorruptDb";
// A save is written under the saved copy's name plus kSaveTempSuffix and
// renamed over the saved copy once it is complete and synced.
constexpr const char* kSaveTempSuffix = ".tmp";
// A recovery copies the saved copy to the database name plus
// kRecoverTempSuffix and renames it over the database; the damaged file is
// likewise copied to the kept name plus kSaveTempSuffix first.
constexpr const char* kRecoverTempSuffix = ".RecoverDb.tmp";

// A node name that becomes part of a file or lock name: 1 to kNodeNameMax
// characters, not "." or "..", without "/", backslash or control characters.
constexpr size_t kNodeNameMax = 63;

// Dumps are appended to their file, created owner-only.
constexpr unsigned kDumpFileMode = 0600;

}  // namespace repository
