// The mount table: which file systems the host has and what each one is.
//
// The table is read from /proc/self/mountinfo (one line per mount: id,
// parent id, major:minor, root, mount point, mount options, optional fields,
// "-", type, source, super options; blanks, tabs, newlines and backslashes
// in names as \ooo octal escapes). A line whose root is not "/" is a bind
// mount and counts as a loopback (lofs) mount, except a btrfs subvolume
// mounted at its own root ("subvol=" of the super options). The file-system
// table for logical volumes is /etc/fstab. Both paths can be changed (tests
// give fixtures).
//
// A walk builds the mount list (one psMntent per line, then the virtual
// mount points of the VIRTUALMOUNTPOINT option) in a memory pool of its own
// and selects entries by kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/platform/file_systems.h"

struct fileSpec_t;

inline constexpr int kMntFieldMax = 1024;

// Mount kinds.
inline constexpr int kMntLocal =
    1;  // backed up: UFS, TMPFS, PCFS, VxFS, UDFS, QFS, ZFS, LOFS, ext*, ...
inline constexpr int kMntNfs = 2;
inline constexpr int kMntRemovable = 4;  // CD-ROM
inline constexpr int kMntOther = 256;    // not a backup candidate
// Kind-mask bit asking that excluded entries keep their kind.
inline constexpr uint16_t kMntKeepExcluded = 512;
inline constexpr uint16_t kMntAll = 65535;

// GetFSList's domain bits.
inline constexpr int kDomLocal = 0x01;
inline constexpr int kDomNfs = 0x02;
inline constexpr int kDomLoopback = 0x08;
inline constexpr int kDomAutoNfs = 0x10;
inline constexpr int kDomAutoLocal = 0x20;
inline constexpr int kDomAllLocal = 0x40;
inline constexpr int kDomAllNfs = 0x80;

inline constexpr int kRcEndOfList = 121;

struct psMntent {
  char mountPoint[kMntFieldMax + 1];
  char special[kMntFieldMax + 1];
  char type[kMntFieldMax + 1];  // base type as the table gives it
  char options[kMntFieldMax + 1];
  char fsName[kMntFieldMax + 1];  // file-space name
  int mntType;                    // kind
  int bIsVMP;
  int bExcluded;
  int bBound;
  int bCoveredByAutomounter;
  int bAutomounted;
  int bLoopback;
  int bRemote;
};

struct privFsQuery_t {
  uint16_t mask;  // kinds asked for
  int next;       // index of the next entry
  int count;
  int pool;            // the list's memory pool, -1 before GetMountList
  psMntent** entries;  // null-terminated
};

struct FileSystemQuery_t {
  int (*fsGetNextFileSpace)(FileSystemQuery_t* query, fioStatFSInfo* info, fileSpec_t* spec);
  privFsQuery_t* priv;
};

// A record of fsGetMountEntries.
struct fsMountEntry_t {
  fsMountEntry_t* next;
  uint64_t inode;
  uint64_t device;
  uint16_t fsType;
  int32_t bCoveredByAutomounter;
  int32_t bAutomounted;
  int32_t reserved;
  int32_t bIsVMP;
  int32_t bIsRemote;
  int32_t bIsBound;
  char fsName[kMntFieldMax + 1];
};

// Builds the mount list into the query's pool (made here when it has none):
// the number of entries; 0 when the table cannot be read.
int GetMountList(privFsQuery_t* query);
// The entry's kind, or kMntOther for an excluded entry unless keepExcluded.
int DetermineMntType(const psMntent* entry, int keepExcluded);
// The next entry whose kind shares a bit with the mask: 0 with its
// file-space name and its virtual-mount-point, bound and automounter flags
// copied into info; 121 at the end.
int GetNextFSName(privFsQuery_t* query, char** name, fioStatFSInfo* info);
// Triggers the AUTOMOUNT file systems, then counts the mount table's lines;
// 0 when it cannot be read.
int GetMountNumber(void);

// A walk over the file systems of the kinds in the mask; null when memory
// is short or none was found. Free it with delete_FileSpaceList.
FileSystemQuery_t* new_FileSpaceList(uint16_t mask);
void delete_FileSpaceList(FileSystemQuery_t* query);
// The next entry of the walk that GetFSInfo can read (others are passed
// over): 0 with info filled and the file spec's file space set (when
// spec is not null); 121 at the end.
int fsGetNextFileSpace(FileSystemQuery_t* query, fioStatFSInfo* info, fileSpec_t* spec);
// Every readable file space as a list of records in pool (or, for pool -1,
// each from the tracked allocator, freed by the caller with vltFree): 0
// (an empty walk gives a null list), or 102 when memory is short.
int fsGetMountEntries(fsMountEntry_t** list, int pool);
// The mount points selected by the domain bits, in table order with the
// virtual mount points last: a null-terminated array of copies, all from the
// tracked allocator and owned by the caller (platform::freeFSList); null when
// nothing matches or memory is short.
char** GetFSList(int domainMask);

// Checks a virtual mount point: 0 for an ordinary directory, 959 for a
// symbolic link when links are not followed, -1 for anything else, or the
// attribute reader's code. With report, messages 1492 (104), 1493 (106),
// 1494 (959) or 1495 (others) are shown.
int fsIsVmpValid(const char* path, int followLinks, int report);
// 1 and the link text (at most 1025 bytes, target needs 1026) when path is a
// symbolic link, else 0.
int psIsFSSymLink(const char* path, char* target);

namespace platform {

// One line of the mount table.
struct MountLine {
  std::string mountPoint;
  std::string special;
  std::string type;
  std::string options;  // mount options, then the super options
  bool bind = false;    // a bind mount: taken as lofs
};

// Where the mount table and the file-system table are read; null or "" sets
// the default back (/proc/self/mountinfo, /etc/fstab).
void setMountTablePaths(const char* mountInfo, const char* fsTab);
std::string mountTablePath(void);
std::string fsTabPath(void);

// Parses one mountinfo line; false for a malformed or over-long line.
bool parseMountInfoLine(const char* line, MountLine* out);
// Every well-formed line of the mount table; false when it cannot be opened.
bool readMountTable(std::vector<MountLine>* lines);
// The base type of the mount that holds path (the longest mount point that
// is path or a leading part of it; the later of equal ones), "lofs" for a
// bind mount; "" when none holds it.
std::string mountTypeOf(const char* path);
// True when path is itself a mount point of the process's own mount table;
// *generation then counts the readings of that table, so that an answer
// kept with it holds while it stays the same. False for fixture tables.
bool isCurrentMountPoint(const char* path, uint64_t* generation);
// The special of every /etc/fstab entry; false when it cannot be opened.
bool readFsTabSpecials(std::vector<std::string>* specials);

// Frees a GetFSList array and its names; null is ignored.
void freeFSList(char** list);

}  // namespace platform
