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

namespace repository {

// ---- the repository owner ----
// The staging directory's name: in the working directory, or after the
// alternative staging directory's value (the backslashes belong to the name).
constexpr const char* kStagingDirName = "\\ovra.sys\\vss_staging";
// The staging and database directories are made owner-only; an existing one
// is used only when it is a directory of the effective user, not a link, that
// neither group nor others can write.
constexpr unsigned kStagingDirMode = 0700;
// The repository password: one line of at most kRepositoryPasswordMax bytes
// in this file of the staging directory, a regular file of the effective
// user without group or other bits.
constexpr const char* kRepositoryPasswordFile = "repository.pwd";
constexpr size_t kRepositoryPasswordMax = 64;
// The reclaim and save intervals of the repository's databases, in days.
constexpr uint16_t kOwnerReclaimDays = 7;
constexpr uint16_t kOwnerSaveDays = 1;
// Every open of a repository database waits at most this many seconds for
// its inter-process open lock.
constexpr uint16_t kOpenWaitSeconds = 60;
// The anchor slot of the virtual server that offers the owner (unowned).
constexpr unsigned kOwnerAnchorSlot = 1;
// Policy-set replies: the first block is filled directly up to this many
// bytes; every further block holds at most kPolicyBlockMax bytes and is
// built in a buffer of kPolicyBlockSize.
constexpr uint32_t kPolicyFirstBlockFill = 32139;
constexpr uint32_t kPolicyBlockMax = 32728;
constexpr uint32_t kPolicyBlockSize = 32736;

}  // namespace repository

namespace repository {

// ---- administrative commands ----
// The word the client puts before every administrative command; it is
// compared without regard to case.
constexpr const char* kAdminMarker = "*KVD*";
// The most words a command holds after the marker; a longer text is refused
// with result code 3 and nothing is run.
constexpr unsigned kAdminMaxWords = 256;
// A QUERY filter name (domain, policy set, management class, copy group)
// longer than this is refused with result code 3: the criteria hold no more.
constexpr size_t kAdminFilterNameMax = 30;

}  // namespace repository
