/*
 * Turns the kernel's mount table into the list of file systems that callers walk or search. The
 * table is parsed into lines, through a cache for the process's own table or afresh for another
 * path. GetMountList then gives each line a kind and flags, marks what the automounter covers and
 * adds the virtual mount points, all in a memory pool tied to the query. The walking and listing
 * functions filter those entries by mask and must run before that pool is destroyed. The path lock
 * and the cache lock are never held together.
 */
#include "common/platform/mount_table.h"

#include <fcntl.h>
#include <mntent.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/platform/automount.h"
#include "common/platform/files.h"
#include "common/platform/platform_constants.h"

namespace platform {

namespace {

constexpr char kDefaultMountInfo[] = "/proc/self/mountinfo";
constexpr char kDefaultFsTab[] = "/etc/fstab";

// The getters return copies made under this lock, so a path in use does not change when a test
// sets another one.
std::mutex pathLock;
std::string mountInfoPath = kDefaultMountInfo;  // under pathLock
std::string fsTablePath = kDefaultFsTab;        // under pathLock

// False means the file could not be opened; a line that cannot be parsed is skipped and does not
// fail the reading.
bool readMountFile(const std::string& path, std::vector<MountLine>* lines) {
  lines->clear();
  FILE* table = fopen(path.c_str(), "re");
  if (table == nullptr) return false;
  char* buffer = nullptr;
  size_t size = 0;
  // getline enlarges the one buffer as needed, so a line has no length limit here; the buffer is
  // freed once after the loop.
  while (getline(&buffer, &size, table) != -1) {
    MountLine line;
    if (parseMountInfoLine(buffer, &line))
      lines->push_back(std::move(line));
    else if (TR_FSPS)
      trPrintf(__FILE__, __LINE__, "readMountTable: line not understood, skipped: %.200s", buffer);
  }
  free(buffer);
  fclose(table);
  return true;
}


// The type of the mount that holds path.
std::string typeHolding(const std::vector<MountLine>& lines, const char* path) {
  const MountLine* best = nullptr;
  size_t bestLength = 0;
  size_t pathLength = strlen(path);
  for (const MountLine& line : lines) {
    const std::string& mp = line.mountPoint;
    // The root is tested apart, because the byte after it in "/home" is no '/'. A relative path is
    // held by no mount.
    bool holds = mp == "/"
                     ? path[0] == '/'
                     : mp.size() <= pathLength && mp.compare(0, mp.size(), path, mp.size()) == 0 &&
                           (path[mp.size()] == '\0' || path[mp.size()] == '/');
    // The later of two equal mount points is the one on top.
    if (holds && mp.size() >= bestLength) {
      best = &line;
      bestLength = mp.size();
    }
  }
  if (best == nullptr) return "";
  // A bind mount is reported as "lofs", whatever file system lies under it.
  return best->bind ? "lofs" : best->type;
}

// The process's own mount table, parsed once and read again only after the
// kernel reports a change: poll() on an open /proc/self/mountinfo gives
// POLLPRI and POLLERR once for each change of the mount namespace since the
// last poll. Fixture tables (other paths) are read every time.
struct MountCache {
  // Held from the freshness check until the lines have been used, so no other thread can replace
  // them in between.
  std::mutex lock;
  int fd = -1;  // under lock, as the rest
  pid_t owner = 0;  // the process that opened fd: a forked child opens its own
  bool valid = false;
  uint64_t generation = 0;  // readings of the table so far
  std::vector<MountLine> lines;
};
MountCache mountCache;

// Parses the text of a mount table into lines.
void parseMountText(const std::string& text, std::vector<MountLine>* lines) {
  lines->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is still parsed.
    if (end == std::string::npos) end = text.size();
    const std::string one = text.substr(start, end - start);
    MountLine line;
    if (parseMountInfoLine(one.c_str(), &line))
      lines->push_back(std::move(line));
    else if (TR_FSPS)
      trPrintf(__FILE__, __LINE__, "readMountTable: line not understood, skipped: %.200s\n", one.c_str());
    start = end + 1;
  }
}

// Under the cache's lock: reads the whole table through the open descriptor.
bool readThroughCache(MountCache& cache) {
  // The descriptor stays open between readings and was left at the end by the last one.
  if (lseek(cache.fd, 0, SEEK_SET) != 0) return false;
  std::string text;
  char chunk[16384];
  for (;;) {
    ssize_t n = read(cache.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The old lines stay in the cache, but refreshCache then leaves valid false and does not let
    // them be used.
    if (n < 0) return false;
    if (n == 0) break;
    // Parsing waits for the whole text, since a chunk can end in the middle of a line.
    text.append(chunk, static_cast<size_t>(n));
  }
  parseMountText(text, &cache.lines);
  // Counts successful readings. Two equal numbers from isCurrentMountPoint mean that the table was
  // not read again between the calls.
  ++cache.generation;
  return true;
}

// This process's id, asked of the kernel once and again only in a child
// that fork made (the kernel's answer is a system call on every lookup).
std::atomic<pid_t> knownPid{0};

// Runs in the new child, which may have been forked from a process with many threads, so it does
// no more than one atomic store.
void forgetPidInChild() { knownPid.store(0, std::memory_order_relaxed); }

pid_t ownPid() {
  // Registered once, on the first call. If that fails, the stored id could be stale in a child, so
  // the kernel is asked every time.
  static const bool watched = pthread_atfork(nullptr, nullptr, forgetPidInChild) == 0;
  pid_t pid = watched ? knownPid.load(std::memory_order_relaxed) : 0;
  // Zero stands for not known yet. Two threads may both get here, but they store the same number.
  if (pid == 0) {
    pid = getpid();
    if (watched) knownPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// Under the cache's lock: the cached lines are current.
bool refreshCache(MountCache& cache) {
  const pid_t self = ownPid();
  // A descriptor inherited through fork shares its read position with the parent and still refers
  // to the parent's table. Closing it here leaves the parent's own descriptor open.
  if (cache.fd >= 0 && cache.owner != self) {
    close(cache.fd);
    cache.fd = -1;
  }
  if (cache.fd < 0) {
    cache.fd = open(kDefaultMountInfo, O_RDONLY | O_CLOEXEC);
    if (cache.fd < 0) return false;
    cache.owner = self;
    // Lines read through an earlier descriptor say nothing about this one, so they must be read
    // again.
    cache.valid = false;
  }
  pollfd changed{cache.fd, POLLPRI, 0};
  // The zero timeout makes this a check that does not wait. It has to come before the reading: a
  // change that arrives after the poll is reported by the next poll, which costs at most one extra
  // reading, while the other order could lose it.
  if (poll(&changed, 1, 0) != 0 && (changed.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0)
    cache.valid = false;
  // After a failed reading valid stays false, so the next call tries again.
  if (!cache.valid) cache.valid = readThroughCache(cache);
  return cache.valid;
}

// Runs use on the current mount table; false (use not run) when it cannot
// be read.
template <typename Use>
bool withMountTable(Use use) {
  // For the process's own table, use runs with the cache's lock held. It must not call
  // withMountTable, mountTypeOf, readMountTable or isCurrentMountPoint, since the mutex is not
  // recursive and the thread would wait for itself.
  const std::string path = mountTablePath();
  if (path != kDefaultMountInfo) {
    std::vector<MountLine> lines;
    if (!readMountFile(path, &lines)) return false;
    use(lines);
    return true;
  }
  std::lock_guard<std::mutex> hold(mountCache.lock);
  if (!refreshCache(mountCache)) return false;
  use(mountCache.lines);
  return true;
}

// Undoes the \ooo escapes of a mountinfo field; false when the result is
// longer than a mount-list field.
bool unescapeField(const std::string& field, std::string* out) {
  out->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space. The first digit may be at most 3, so the value
    // fits in a byte. A backslash without three such digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out->push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                       (field[i + 3] - '0')));
      // With the loop's own step this passes the backslash and its three digits.
      i += 3;
    } else {
      out->push_back(field[i]);
    }
  }
  return out->size() <= static_cast<size_t>(kMntFieldMax);
}

// Compares whole entries between commas, so "subvol=/a" is not found in "rw,subvol=/ab".
bool optionHolds(const std::string& options, const std::string& option) {
  size_t start = 0;
  while (start <= options.size()) {
    size_t end = options.find(',', start);
    if (end == std::string::npos) end = options.size();
    if (options.compare(start, end - start, option) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void setMountTablePaths(const char* mountInfo, const char* fsTab) {
  std::lock_guard<std::mutex> hold(pathLock);
  // Null or an empty string brings the default back. Both paths change under one lock, and any
  // other mount-table path also turns the cache off.
  mountInfoPath = mountInfo != nullptr && mountInfo[0] != '\0' ? mountInfo : kDefaultMountInfo;
  fsTablePath = fsTab != nullptr && fsTab[0] != '\0' ? fsTab : kDefaultFsTab;
}

std::string mountTablePath(void) {
  std::lock_guard<std::mutex> hold(pathLock);
  return mountInfoPath;
}

std::string fsTabPath(void) {
  std::lock_guard<std::mutex> hold(pathLock);
  return fsTablePath;
}

// On false, out may be partly filled and must not be used.
bool parseMountInfoLine(const char* line, MountLine* out) {
  std::vector<std::string> fields;
  const char* p = line;
  while (*p != '\0' && *p != '\n') {
    while (*p == ' ') ++p;
    if (*p == '\0' || *p == '\n') break;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != '\n') ++p;
    fields.emplace_back(start, p);
  }
  // id, parent, major:minor, root, mount point, options, [optional...], "-",
  // type, source, super options.
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  // In "21 1 8:2 / /home rw shared:5 - ext4 /dev/sda2 rw" the dash is field 7 of 11, and 7 + 3 <=
  // 11 leaves room for type and source. Without a dash the search ends at the field count, and the
  // second test fails. The super options may be absent.
  if (fields.size() < 6 || dash + 3 > fields.size()) return false;
  // The directory within the file system that is mounted. On ext4 a root of "/srv/data" makes a
  // bind mount; on btrfs "/@home" does not, if the super options hold "subvol=/@home".
  std::string root;
  if (!unescapeField(fields[3], &root) || !unescapeField(fields[4], &out->mountPoint) ||
      !unescapeField(fields[dash + 1], &out->type) ||
      !unescapeField(fields[dash + 2], &out->special))
    return false;
  const std::string superOptions = dash + 3 < fields.size() ? fields[dash + 3] : "";
  out->options = fields[5];
  if (!superOptions.empty()) out->options += "," + superOptions;
  // Tested after joining, because the mount options and the super options end up in one field.
  if (out->options.size() > static_cast<size_t>(kMntFieldMax) || out->mountPoint.empty())
    return false;
  // A btrfs subvolume mounted at its own root is no bind mount.
  out->bind = root != "/" && !(out->type == "btrfs" && optionHolds(superOptions, "subvol=" + root));
  return true;
}

// Gives the caller its own copy, to be used without the cache's lock; the list is empty when the
// table cannot be read.
bool readMountTable(std::vector<MountLine>* lines) {
  lines->clear();
  return withMountTable([lines](const std::vector<MountLine>& table) { *lines = table; });
}

// The result is empty for a null path, an unreadable table and a path that no mount holds.
std::string mountTypeOf(const char* path) {
  if (path == nullptr) return "";
  std::string type;
  withMountTable([path, &type](const std::vector<MountLine>& lines) { type = typeHolding(lines, path); });
  return type;
}

bool isCurrentMountPoint(const char* path, uint64_t* generation) {
  // A table from another path is not cached and has no generation, so the answer for it is false.
  if (path == nullptr || mountTablePath() != kDefaultMountInfo) return false;
  std::lock_guard<std::mutex> hold(mountCache.lock);
  if (!refreshCache(mountCache)) return false;
  for (const MountLine& line : mountCache.lines) {
    // The text must match exactly: "/home/" is not found when the table has "/home". generation is
    // written only on a match.
    if (line.mountPoint != path) continue;
    *generation = mountCache.generation;
    return true;
  }
  return false;
}


bool readFsTabSpecials(std::vector<std::string>* specials) {
  specials->clear();
  FILE* table = setmntent(fsTabPath().c_str(), "re");
  if (table == nullptr) return false;
  mntent entry{};
  // An entry has four text fields, each given room for kMntFieldMax bytes and a terminator.
  char buffer[4 * (kMntFieldMax + 1)];
  while (getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr)
    specials->emplace_back(entry.mnt_fsname);
  endmntent(table);
  return true;
}

// The list ends at its first null pointer. Each name is an allocation of its own, and so is the
// array.
void freeFSList(char** list) {
  if (list == nullptr) return;
  for (char** p = list; *p != nullptr; ++p) vltFree(*p, __FILE__, __LINE__);
  vltFree(list, __FILE__, __LINE__);
}

}  // namespace platform

namespace {

constexpr int kMountPoolKB = 64;
constexpr int kRcNoMemory = 102;
constexpr int kRcVmpSymLink = 959;

// Mount points and file-space names within the longest mount point that holds
// a path: the mount point is the path, or a leading part of it ending at '/'.
bool mountHolds(const char* mountPoint, const char* path) {
  if (strcmp(mountPoint, "/") == 0) return path[0] == '/';
  size_t n = strlen(mountPoint);
  // An empty mount point must be refused: zero bytes always match, and it would then hold every
  // absolute path.
  return n > 0 && strncmp(mountPoint, path, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

bool isLocalType(const char* type) {
  platform::fsTypeRow row = platform::fsTypeFor(type);
  switch (row.code) {
    case platform::kFsCodeUfs:
    case platform::kFsCodeTmpfs:
    case platform::kFsCodePcfs:
    case platform::kFsCodeVxfs:
    case platform::kFsCodeUdfs:
    case platform::kFsCodeQfs:
    case platform::kFsCodeZfs:
    case platform::kFsCodeExt2:
    case platform::kFsCodeExt3:
    case platform::kFsCodeExt4:
    case platform::kFsCodeXfs:
    case platform::kFsCodeReiserfs:
    case platform::kFsCodeBtrfs:
    case platform::kFsCodeJfs:
    case platform::kFsCodeF2fs:
    case platform::kFsCodeOverlay:
      return true;
    default:
      // A type outside the list ends up as kMntOther in classify, unless it is NFS, CD-ROM or a
      // loopback mount.
      return false;
  }
}

// Pseudo file systems of this system and the other system's internal ones:
// never backed up.
bool isPseudoType(const char* type) {
  static const char* const kPseudo[] = {
      "swap",        "proc",       "fd",       "fsm",      "sysfs",    "devtmpfs",
      "devpts",      "cgroup",     "cgroup2",  "tracefs",  "debugfs",  "securityfs",
      "pstore",      "bpf",        "configfs", "fusectl",  "mqueue",   "hugetlbfs",
      "binfmt_misc", "rpc_pipefs", "nsfs",     "efivarfs", "selinuxfs"};
  for (const char* pseudo : kPseudo)
    if (strcmp(type, pseudo) == 0) return true;
  return false;
}

void copyField(char* field, const std::string& text) {
  // The field has kMntFieldMax + 1 bytes. Lines from parseMountInfoLine already fit, so the cut
  // guards against other text.
  size_t n = text.size() < static_cast<size_t>(kMntFieldMax) ? text.size() : kMntFieldMax;
  memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Steps a to g: kind and flags of one mount-table line.
void classify(psMntent* e, bool bind) {
  const char* decision = "Add     ";
  // The kind is first set from the type alone; the tests further down may then override it, and
  // the first of them that fits decides.
  e->mntType = kMntOther;
  platform::fsTypeRow row = platform::fsTypeFor(e->type);
  if (isLocalType(e->type)) {
    e->mntType = kMntLocal;
  } else if (row.code == platform::kFsCodeNfs) {
    e->mntType = kMntNfs;
    e->bRemote = 1;
    if (TEST_NFSGLOBALNAMESPACE.on) e->bBound = 1;
  } else if (row.code == platform::kFsCodeCdrom) {
    e->mntType = kMntRemovable;
  }
  if (strcmp(e->type, "autofs") == 0) {
    // The covered flag makes this entry the anchor from which markAutomounted looks for the mounts
    // below it.
    e->bExcluded = 1;
    e->mntType = kMntOther;
    e->bCoveredByAutomounter = 1;
  } else if (strcasecmp(e->type, "mntfs") == 0) {
    e->bExcluded = 1;
  } else if (bind || strcmp(e->type, "lofs") == 0) {
    // Overrides the kind found from the type: a bind mount of an NFS directory becomes kMntLocal,
    // while bRemote stays 1. As this branch is taken before the last one, the include-exclude
    // rules are not asked about such mounts.
    e->mntType = kMntLocal;
    e->bLoopback = 1;
    e->bBound = 1;
    e->bExcluded = 0;
  } else if (isPseudoType(e->type) || strstr(e->options, "ignore") != nullptr ||
             strstr(e->special, "(pid") != nullptr) {
    // "(pid": the special of the old automounter's mounts ("host:(pid123)").
    e->bExcluded = 1;
  } else if (strcmp(e->mountPoint, "/dev/vx/dmp") == 0 ||
             strcmp(e->mountPoint, "/dev/vx/rdmp") == 0) {
    e->bExcluded = 1;
    e->mntType = kMntOther;
  } else {
    // Reached by mounts that no earlier test has claimed. Without options there are no rules, and
    // the mount stays included.
    inclExclObj* rules = optionsP != nullptr ? optionsP->inclExcl : nullptr;
    if (rules != nullptr && rules->CheckFsExclude(e->mountPoint, 1) != kInclExclNotExcluded) {
      e->bExcluded = 1;
      decision = "Exclude ";
    }
  }
  // A first letter of 'A' means that the rules did not decide, so the trace can tell "Exclude" by
  // a rule from "Ignore" by the kind of mount.
  if (e->bExcluded && decision[0] == 'A') decision = "Ignore  ";
  if (TR_FSPS)
    trPrintf(__FILE__, __LINE__,
             "====>%s FS mount point:%-32s, FS type:%-8s, mount options:%-32s, excluded: %3s, "
             "mntType:%4x, lofs: %3s, special:%s.\n",
             decision, e->mountPoint, e->type, e->options, e->bExcluded ? "YES" : "NO",
             static_cast<unsigned>(e->mntType), e->bLoopback ? "YES" : "NO", e->special);
}

// Step 4: what lies at or below an automounter mount is automounted.
void markAutomounted(psMntent** entries, int count) {
  // Relies on the table's order, in which the automounter's own mount comes before those made on
  // it, so looking forward from i is enough. With autofs on "/net" and NFS on "/net/h", the second
  // becomes covered, automounted and bound, and the first becomes bound.
  for (int i = 0; i < count; ++i) {
    if (!entries[i]->bCoveredByAutomounter) continue;
    for (int j = i + 1; j < count; ++j) {
      psMntent* e = entries[j];
      if (e->mntType != kMntLocal && !e->bRemote) continue;
      // An equal mount point counts as well: that is the direct case in the trace.
      if (!mountHolds(entries[i]->mountPoint, e->mountPoint)) continue;
      e->bCoveredByAutomounter = 1;
      e->bAutomounted = 1;
      e->bBound = 1;
      entries[i]->bBound = 1;
      if (TR_FSPS)
        trPrintf(__FILE__, __LINE__, "GetMountList(): found %s %s(%s), i(%d), j(%d)\n",
                 strcmp(entries[i]->mountPoint, e->mountPoint) == 0 ? "direct" : "indirect",
                 e->bRemote ? "AUTONFS" : "AUTOLOFS", e->mountPoint, i, j);
    }
  }
}

// Step 5: AUTOMOUNT names that are mounted but not by the automounter.
void reportUncoveredAutomounts(psMntent** entries, int count) {
  // Needs the covered flags in their final state, so markAutomounted has to run first.
  const optNameList_t* names = optionsP != nullptr ? optionsP->autoMounts : nullptr;
  for (; names != nullptr; names = names->next)
    for (int i = 0; i < count; ++i)
      if (strcmp(entries[i]->mountPoint, names->name) == 0 && !entries[i]->bCoveredByAutomounter)
        trNlsLogPrintf(__FILE__, __LINE__, TR_FSPS, 11108, names->name);
}

// Step 6: one virtual mount point; the new entry, or null when it is skipped.
psMntent* virtualMountPoint(const char* vmp, psMntent** entries, int count, int pool) {
  // FOLLOWSYMBOLIC is 1 for yes and 2 for no.
  int follow = optionsP != nullptr && optionsP->followSymbolic == 1 ? 1 : 0;
  // The check prints its own message, so a refused name needs no further report here.
  if (fsIsVmpValid(vmp, follow, 1) != 0) return nullptr;
  char target[kSymLinkTextMax + 1];
  // The path whose container is looked up: the name itself or, for a symbolic link, the place it
  // points to. The new entry keeps the configured name either way.
  std::string search = vmp;
  if (psIsFSSymLink(vmp, target)) {
    search = target;
    // A relative link text is relative to the link's directory.
    if (target[0] != '/') {
      std::string dir = vmp;
      // For a link "/v" with the text "data" the slash is at 0, the directory part is empty and
      // the result is "/data".
      size_t slash = dir.rfind('/');
      search =
          (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/" + target;
    }
  }
  psMntent* container = nullptr;
  size_t best = 0;
  for (int i = 0; i < count; ++i) {
    psMntent* e = entries[i];
    if (!mountHolds(e->mountPoint, search.c_str())) continue;
    size_t length = strlen(e->mountPoint);
    // With equal lengths the later entry wins, as it is the mount on top.
    if (container == nullptr || length >= best) {
      container = e;
      best = length;
    }
  }
  if (container == nullptr) {
    nlprintf(11135, vmp);
    return nullptr;
  }
  // A name that is already a mount point of a known kind would appear twice in the list. Over a
  // mount of kind kMntOther it is accepted and becomes kMntLocal below.
  if (search == container->mountPoint && container->mntType != kMntOther) {
    nlprintf(1278, vmp);
    return nullptr;
  }
  // True for the automounter's own mounts and for those that markAutomounted found beneath them.
  if (container->bCoveredByAutomounter) {
    if (TR_FSPS)
      trPrintf(__FILE__, __LINE__, "GetMountList(): VMP(%s) points to AutoFS, ignoring.\n", vmp);
    nlprintf(1279, vmp);
    return nullptr;
  }
  // Belongs to the query's pool and is released with it, not singly.
  auto* e = static_cast<psMntent*>(mpAlloc(pool, sizeof(psMntent)));
  if (e == nullptr) return nullptr;
  memset(e, 0, sizeof *e);
  snprintf(e->mountPoint, sizeof e->mountPoint, "%s", vmp);
  snprintf(e->fsName, sizeof e->fsName, "%s", vmp);
  // Source, type and options come from the containing mount, while both names are the virtual
  // mount point's own.
  memcpy(e->special, container->special, sizeof e->special);
  memcpy(e->type, container->type, sizeof e->type);
  memcpy(e->options, container->options, sizeof e->options);
  e->bIsVMP = 1;
  e->bBound = 1;
  e->bLoopback = container->bLoopback;
  e->bRemote = container->bRemote;
  e->mntType = container->mntType == kMntOther ? kMntLocal : container->mntType;
  if (TR_FSPS) trPrintf(__FILE__, __LINE__, "Adding VMP: \"%s\"\n", vmp);
  return e;
}

int countNames(const optNameList_t* names) {
  int n = 0;
  for (; names != nullptr; names = names->next) ++n;
  return n;
}

// The GetFSList selection by domain bits.
bool inDomain(const psMntent* e, int mask) {
  // Takes the covered flag, which is also set on the automounter's own entries, where bAutomounted
  // is not.
  bool automounted = e->bCoveredByAutomounter != 0;
  bool local = e->mntType == kMntLocal;
  // Passing one test is enough. A bind mount below an automounter is local, loopback and
  // automounted, so it fails the first two tests and is chosen by kDomAutoLocal alone.
  if (local && !e->bLoopback && !automounted && (mask & (kDomLocal | kDomAllLocal))) return true;
  if (local && e->bLoopback && !automounted && (mask & kDomLoopback)) return true;
  if (local && automounted && (mask & kDomAutoLocal)) return true;
  if (e->mntType == kMntNfs && !automounted && (mask & (kDomNfs | kDomAllNfs))) return true;
  if (e->mntType == kMntNfs && automounted && (mask & kDomAutoNfs)) return true;
  // These two kinds have no domain bits of their own here; the mask is tested with the kind's bit.
  if (e->mntType == kMntRemovable && (mask & kMntRemovable)) return true;
  if (e->mntType == kMntOther && (mask & kMntOther)) return true;
  return false;
}

void copyFlags(const psMntent* e, fioStatFSInfo* info) {
  info->bIsVMP = static_cast<uint32_t>(e->bIsVMP);
  info->bIsBound = static_cast<uint32_t>(e->bBound);
  info->bCoveredByAutomounter = static_cast<uint32_t>(e->bCoveredByAutomounter);
  info->bAutomounted = static_cast<uint32_t>(e->bAutomounted);
}

// Stored in the query, so that a holder of the query can step through it by its function pointer.
int fsGetNextFileSpaceOp(FileSystemQuery_t* query, fioStatFSInfo* info, fileSpec_t* spec) {
  return fsGetNextFileSpace(query, info, spec);
}

}  // namespace

int GetMountNumber(void) {
  // Goes before the reading, so that any mounts this makes are counted.
  mountAllAutoFS();
  FILE* table = fopen(platform::mountTablePath().c_str(), "re");
  if (table == nullptr) return 0;
  int lines = 0;
  // Counts newlines without parsing, so lines that GetMountList would skip are included and
  // virtual mount points are not.
  for (int c; (c = fgetc(table)) != EOF;)
    if (c == '\n') ++lines;
  fclose(table);
  return lines;
}

// The caller sets pool, with -1 asking for a new one, and destroys it afterwards, also when the
// result is 0. That result stands for a failure as well as for an empty table.
int GetMountList(privFsQuery_t* query) {
  query->entries = nullptr;
  query->count = 0;
  query->next = 0;
  if (TR_FSPS) trNlsPrintf(__FILE__, __LINE__, 21856);

  mountAllAutoFS();
  std::vector<platform::MountLine> lines;
  bool opened = platform::readMountTable(&lines);
  const optNameList_t* vmps = optionsP != nullptr ? optionsP->virtualMountPoints : nullptr;
  // Room for each line, each virtual mount point and the closing null pointer, with one place to
  // spare.
  size_t capacity = lines.size() + static_cast<size_t>(countNames(vmps)) + 2;
  if (query->pool == -1) {
    // Chunks large enough for the entry array of a long table (a chunk keeps
    // about 4 bytes per KB and a header for itself).
    size_t arrayKB = (capacity * sizeof(psMntent*) + 16 + 1019) / 1020 + 1;
    // With 8-byte pointers, 10000 places give (80000 + 16 + 1019) / 1020 + 1 = 80 KB, which is
    // used. For 42 places the sum is 2, so the chunk stays at kMountPoolKB.
    int incKB =
        arrayKB > static_cast<size_t>(kMountPoolKB) ? static_cast<int>(arrayKB) : kMountPoolKB;
    query->pool = vltpCreate(incKB, __FILE__, __LINE__);
  }
  if (query->pool == -1) return 0;
  auto** entries = static_cast<psMntent**>(mpAlloc(query->pool, capacity * sizeof(psMntent*)));
  if (entries == nullptr) return 0;
  memset(entries, 0, capacity * sizeof(psMntent*));
  query->entries = entries;
  // Tested after the pool has been made: fsGetMountEntries takes a missing pool for lack of
  // memory, and an unreadable table for an empty list.
  if (!opened) {
    if (TR_FSPS) trNlsPrintf(__FILE__, __LINE__, 21850, platform::mountTablePath().c_str());
    return 0;
  }

  int count = 0;
  for (const platform::MountLine& line : lines) {
    auto* e = static_cast<psMntent*>(mpAlloc(query->pool, sizeof(psMntent)));
    if (e == nullptr) break;
    memset(e, 0, sizeof *e);
    copyField(e->mountPoint, line.mountPoint);
    copyField(e->fsName, line.mountPoint);
    copyField(e->special, line.special);
    copyField(e->type, line.type);
    copyField(e->options, line.options);
    classify(e, line.bind);
    entries[count++] = e;
  }
  // Both the report and the virtual mount points read the covered flags this sets.
  markAutomounted(entries, count);
  reportUncoveredAutomounts(entries, count);
  // Fixes the search to the mounts of the table, so one virtual mount point cannot become the
  // container of another.
  int tableCount = count;
  for (const optNameList_t* v = vmps; v != nullptr; v = v->next) {
    psMntent* e = virtualMountPoint(v->name, entries, tableCount, query->pool);
    if (e != nullptr) entries[count++] = e;
  }
  entries[count] = nullptr;
  query->count = count;
  return count;
}

// An excluded entry counts as kMntOther. A mask without that bit passes over it, unless the mask
// also has kMntKeepExcluded.
int DetermineMntType(const psMntent* entry, int keepExcluded) {
  return entry->bExcluded && !keepExcluded ? kMntOther : entry->mntType;
}

// The name points into the query's pool: it must not be freed and ends with the pool.
int GetNextFSName(privFsQuery_t* query, char** name, fioStatFSInfo* info) {
  while (query->next < query->count) {
    // next moves on before the test, so a skipped entry is not seen again, and the entry just
    // returned is at next - 1.
    psMntent* e = query->entries[query->next++];
    int kind = DetermineMntType(e, (query->mask & kMntKeepExcluded) != 0);
    if ((kind & query->mask) == 0) {
      if (TR_FSPS) trPrintf(__FILE__, __LINE__, "GetNextFSName: Skipping FS:%s\n", e->fsName);
      continue;
    }
    *name = e->fsName;
    if (info != nullptr) copyFlags(e, info);
    if (TR_FSPS) trPrintf(__FILE__, __LINE__, "GetNextFSName: Next returned FS is %s\n", e->fsName);
    return 0;
  }
  return kRcEndOfList;
}

FileSystemQuery_t* new_FileSpaceList(uint16_t mask) {
  auto* query =
      static_cast<FileSystemQuery_t*>(vltCalloc(1, sizeof(FileSystemQuery_t), __FILE__, __LINE__));
  auto* priv = static_cast<privFsQuery_t*>(vltCalloc(1, sizeof(privFsQuery_t), __FILE__, __LINE__));
  if (query == nullptr || priv == nullptr) {
    vltFree(query, __FILE__, __LINE__);
    vltFree(priv, __FILE__, __LINE__);
    return nullptr;
  }
  priv->mask = mask;
  // Tells GetMountList to make a pool, and delete_FileSpaceList that there is none to destroy if
  // that fails.
  priv->pool = -1;
  query->priv = priv;
  query->fsGetNextFileSpace = fsGetNextFileSpaceOp;
  // An empty list gives null, so a query that is returned has at least one entry, though its mask
  // may still pass over them all.
  if (GetMountList(priv) == 0) {
    delete_FileSpaceList(query);
    return nullptr;
  }
  return query;
}

void delete_FileSpaceList(FileSystemQuery_t* query) {
  if (query == nullptr) return;
  // The pool goes first, because its number is stored in the private part freed next.
  if (query->priv != nullptr && query->priv->pool != -1)
    vltpDestroy(query->priv->pool, __FILE__, __LINE__);
  vltFree(query->priv, __FILE__, __LINE__);
  vltFree(query, __FILE__, __LINE__);
}

int fsGetNextFileSpace(FileSystemQuery_t* query, fioStatFSInfo* info, fileSpec_t* spec) {
  for (;;) {
    char* name = nullptr;
    // Kept apart from info, which GetFSInfo is given to fill; the flags are put in after it has
    // succeeded.
    fioStatFSInfo flags{};
    if (GetNextFSName(query->priv, &name, &flags) != 0) return kRcEndOfList;
    int rc = GetFSInfo(name, info);
    if (rc != 0) {
      // An unreadable file system is passed over; the walk goes on.
      if (TR_FSPS)
        trPrintf(__FILE__, __LINE__, "fsGetNextFileSpace: %s cannot be examined, rc(%d)\n", name,
                 rc);
      continue;
    }
    info->bIsVMP = flags.bIsVMP;
    info->bIsBound = flags.bIsBound;
    info->bCoveredByAutomounter = flags.bCoveredByAutomounter;
    info->bAutomounted = flags.bAutomounted;
    if (spec != nullptr) fmSetFileSpace(spec, name);
    return 0;
  }
}

int fsGetMountEntries(fsMountEntry_t** list, int pool) {
  *list = nullptr;
  FileSystemQuery_t query{};
  privFsQuery_t priv{};
  priv.mask = kMntAll;
  priv.pool = -1;
  query.priv = &priv;
  GetMountList(&priv);
  // GetMountList's count is not looked at: an empty table gives an empty list and 0.
  if (priv.pool == -1) return kRcNoMemory;
  // Points at the link to fill next, so records are appended in table order without walking the
  // list.
  fsMountEntry_t** tail = list;
  int rc = 0;
  fioStatFSInfo info;
  while (fsGetNextFileSpace(&query, &info, nullptr) == 0) {
    // With pool -1 the records are heap memory that the caller frees; otherwise they belong to the
    // given pool.
    auto* record = static_cast<fsMountEntry_t*>(
        pool == -1 ? vltCalloc(1, sizeof(fsMountEntry_t), __FILE__, __LINE__)
                   : mpAlloc(pool, sizeof(fsMountEntry_t)));
    if (record == nullptr) {
      // The records made so far stay linked in the caller's list.
      rc = kRcNoMemory;
      break;
    }
    // Pool memory is not taken to be zeroed, and this also sets the next pointer that ends the
    // list.
    memset(record, 0, sizeof *record);
    record->inode = info.inode;
    record->device = info.deviceId;
    record->fsType = info.fsBasicType;
    record->bCoveredByAutomounter = static_cast<int32_t>(info.bCoveredByAutomounter);
    record->bAutomounted = static_cast<int32_t>(info.bAutomounted);
    record->bIsVMP = static_cast<int32_t>(info.bIsVMP);
    record->bIsRemote = static_cast<int32_t>(info.bIsRemote);
    record->bIsBound = static_cast<int32_t>(info.bIsBound);
    // The walk has already moved past the entry it returned, so that one is at next - 1.
    const psMntent* e = priv.entries[priv.next - 1];
    snprintf(record->fsName, sizeof record->fsName, "%s", e->fsName);
    *tail = record;
    tail = &record->next;
  }
  // By now the names have been copied into the records, so nothing in the list points into this
  // pool.
  vltpDestroy(priv.pool, __FILE__, __LINE__);
  return rc;
}

char** GetFSList(int domainMask) {
  privFsQuery_t query{};
  // Not used for choosing here, as the entries are read directly and inDomain applies the caller's
  // mask.
  query.mask = kMntAll;
  query.pool = -1;
  int count = GetMountList(&query);
  char** list = nullptr;
  int taken = 0;
  if (count > 0)
    list = static_cast<char**>(
        vltCalloc(static_cast<size_t>(count) + 1, sizeof(char*), __FILE__, __LINE__));
  for (int i = 0; list != nullptr && i < count; ++i) {
    psMntent* e = query.entries[i];
    // bExcluded is not looked at: a local file system that the rules exclude is still listed, so a
    // path in it can be matched to its mount point.
    if (e->fsName[0] == '\0' || !inDomain(e, domainMask)) continue;
    size_t size = strlen(e->fsName) + 1;
    auto* copy = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
    if (copy == nullptr) {
      // The array came zeroed, so it ends after the names copied so far and can be freed like a
      // finished list.
      platform::freeFSList(list);
      list = nullptr;
      break;
    }
    memcpy(copy, e->fsName, size);
    list[taken++] = copy;
    if (TR_FSPS) {
      trNlsPrintf(__FILE__, __LINE__, 21851, e->fsName, e->mntType);
      trPrintf(__FILE__, __LINE__, "GetFSList(): adding %s to domain list\n", e->fsName);
    }
  }
  if (query.pool != -1) vltpDestroy(query.pool, __FILE__, __LINE__);
  // A caller gets null instead of an empty list; psParseLocalFS then treats the whole path as the
  // file space.
  if (list != nullptr && taken == 0) {
    vltFree(list, __FILE__, __LINE__);
    list = nullptr;
  }
  return list;
}

int fsIsVmpValid(const char* path, int followLinks, int report) {
  // Stands when no file specification could be made; otherwise the attribute call's code replaces
  // it.
  int rc = kRcNoMemory;
  fileSpec_t* spec = fmNewFileSpec(path, "", "");
  if (spec != nullptr) {
    fmSetMntPntFlag(spec, 0);
    Attrib attrib{};
    rc = fioGetAttrib(spec, &attrib, followLinks);
    if (rc == 0) {
      // The type carries two separate parts. An ordinary directory gives 0, a symbolic link that
      // is not to be followed gives kRcVmpSymLink, and anything else, such as a plain file, gives
      // -1.
      uint16_t kind = attrib.type & kAttrKindMask;
      uint16_t place = attrib.type & kAttrPlaceMask;
      if (kind == kAttrKindDirectory && place == kAttrPlaceOrdinary)
        rc = 0;
      else if (place == kAttrPlaceSymLink && !followLinks)
        rc = kRcVmpSymLink;
      else
        rc = -1;
    }
    fmDeleteFileSpec(spec);
  }
  if (report && rc != 0) {
    // Codes from fioGetAttrib arrive here unchanged. Those without a message of their own are
    // printed with their number.
    switch (rc) {
      case 104:
        nlprintf(1492, path);
        break;
      case 106:
        nlprintf(1493, path);
        break;
      case kRcVmpSymLink:
        nlprintf(1494, path);
        break;
      default:
        nlprintf(1495, path, rc);
        break;
    }
  }
  if (TR_FSPS) trPrintf(__FILE__, __LINE__, "fsIsVmpValid vmp = %s, returning %d\n", path, rc);
  return rc;
}

// Answers 0 for whatever readlink refuses, a missing path as well as one that is no link. target
// is then left untouched; otherwise it needs kSymLinkTextMax + 1 bytes.
int psIsFSSymLink(const char* path, char* target) {
  char text[kSymLinkTextMax + 1];
  // readlink adds no terminator, so the limit keeps one byte of the buffer free for it; a longer
  // link text is cut.
  ssize_t length = readlink(path, text, kSymLinkTextMax);
  if (length < 0) {
    if (TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "psIsFSSymLink: Error reading symbolic link %s, errno = %d\n",
               path, errno);
    return 0;
  }
  text[length] = '\0';
  if (target != nullptr) memcpy(target, text, static_cast<size_t>(length) + 1);
  return 1;
}
