// fioGetDirEntries2 (both lists, sorted) over every directory of a tree of
// 200,000 files in 2,000 directories and over one flat directory of 100,000
// entries, with SKIPACL on and off, against a plain readdir and lstat walk of
// the same directories in the same run. Prints entries per second, the ratio
// of our time to the plain walk's (above 1 means slower), the peak RSS and
// the bytes each entry leaves in the directory specification's pool (the
// file-name setter and the full-name builder keep one string each). One run
// of each; the machine is shared, so the figures move from run to run.
// With SKIPACL on the attribute reader asks for no ACL, so each entry costs
// one status call, as in the plain walk; with it off each file and directory
// also costs the look for an ACL (one attribute call), which the plain walk
// does not make. The listing makes both calls relative to the directory it
// reads, the walks by the whole path; so each line also gives the ratio to
// the same plain walk with the calls made relative to the directory
// (readdir+fstatat), and the SKIPACL off line the ratio to a plain walk that
// also looks for the ACL as the listing does (a file's access ACL attribute,
// a directory's attribute names), by the whole path. A last reference is the
// floor of the required work in plain C: each directory read by getdents64
// into a large buffer, each entry's status by fstatat relative to it and,
// with SKIPACL off, the same ACL call the listing makes, relative to it too
// (getxattrat of a file's access ACL into a stack buffer, listxattrat of a
// directory); each line gives our ratio to it and its ratio to the plain
// walk, which shows how much of the figure the ACL look itself costs.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/files/dir_entries.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"

namespace {

constexpr int kTreeDirs = 2000;
constexpr int kFilesPerDir = 100;
constexpr int kFlatEntries = 100000;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void makeFiles(const std::string& dir, int count) {
  mkdir(dir.c_str(), 0755);
  for (int i = 0; i < count; ++i) {
    std::string name = dir + "/file" + std::to_string(i);
    int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) close(fd);
  }
}

// Each entry of each directory but . and .., handed with the open
// directory's descriptor to `each`; the count of entries it answers true for.
template <typename Each>
long walkEntries(const std::vector<std::string>& dirs, Each each) {
  long entries = 0;
  for (const std::string& d : dirs) {
    DIR* stream = opendir(d.c_str());
    if (stream == nullptr) continue;
    int fd = dirfd(stream);
    while (dirent* e = readdir(stream)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      if (each(d, fd, e->d_name)) ++entries;
    }
    closedir(stream);
  }
  return entries;
}

long plainWalk(const std::vector<std::string>& dirs) {
  struct stat st {};
  return walkEntries(dirs, [&st](const std::string& d, int, const char* name) {
    std::string path = d + "/" + name;
    return lstat(path.c_str(), &st) == 0;
  });
}

// The plain walk with the status call made relative to the directory.
long relativeWalk(const std::vector<std::string>& dirs) {
  struct stat st {};
  return walkEntries(dirs, [&st](const std::string&, int fd, const char* name) {
    return fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  });
}

// The plain walk and, for each file and directory, the look for an ACL:
// the access ACL attribute of a file, the attribute names of a directory.
long aclWalk(const std::vector<std::string>& dirs) {
  struct stat st {};
  char names[4096];
  return walkEntries(dirs, [&st, &names](const std::string& d, int, const char* name) {
    std::string path = d + "/" + name;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode))
      getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
    else if (S_ISDIR(st.st_mode))
      listxattr(path.c_str(), names, sizeof names);
    return true;
  });
}

// The floor. getxattrat and listxattrat have no C library wrappers yet; a
// kernel without them (ENOSYS) gets the path calls.
#if defined(__x86_64__)
constexpr long kSysGetxattrat = 464;
constexpr long kSysListxattrat = 465;
#else
constexpr long kSysGetxattrat = -1;
constexpr long kSysListxattrat = -1;
#endif

struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

bool relativeXattrs = kSysGetxattrat >= 0;

void aclLookAt(const char* dir, int fd, const char* name, mode_t mode) {
  char value[256];
  char names[4096];
  if (relativeXattrs) {
    long rc;
    if (S_ISREG(mode)) {
      XattrArgs args{reinterpret_cast<uintptr_t>(value), sizeof value, 0};
      rc = syscall(kSysGetxattrat, fd, name, 0, "system.posix_acl_access", &args, sizeof args);
    } else {
      rc = syscall(kSysListxattrat, fd, name, 0, names, sizeof names);
    }
    if (rc >= 0 || errno != ENOSYS) return;
    relativeXattrs = false;
  }
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  if (S_ISREG(mode))
    getxattr(path, "system.posix_acl_access", value, sizeof value);
  else
    listxattr(path, names, sizeof names);
}

long floorWalk(const std::vector<std::string>& dirs, bool aclLook) {
  static char buffer[256 * 1024];
  long entries = 0;
  struct stat st {};
  for (const std::string& d : dirs) {
    int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    for (;;) {
      long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        auto* e = reinterpret_cast<LinuxDirent64*>(buffer + at);
        at += e->d_reclen;
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (aclLook && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) aclLookAt(d.c_str(), fd, name, st.st_mode);
        ++entries;
      }
    }
    close(fd);
  }
  return entries;
}

long ourWalk(const std::vector<std::string>& dirs, double* retainedPerEntry) {
  long entries = 0;
  size_t retained = 0;
  for (const std::string& d : dirs) {
    fileSpec_t* spec = fmNewFileSpec("/", d.c_str(), "");
    int dirPool = vltpCreate(64, __FILE__, __LINE__);
    int objPool = vltpCreate(64, __FILE__, __LINE__);
    S_DirEntNode* dirList = nullptr;
    S_DirEntNode* objList = nullptr;
    size_t before = mallinfo2().uordblks;
    fioGetDirEntries2(nullptr, dirPool, objPool, spec, &dirList, &objList, kCliFuncIncrBackup, 0,
                      nullptr, 1, 1, 0, 0, nullptr, static_cast<cliType_t>(0), nullptr);
    long here = 0;
    for (S_DirEntNode* n = objList; n != nullptr; n = n->next) ++here;
    for (S_DirEntNode* n = dirList; n != nullptr; n = n->next) ++here;
    vltpDestroy(dirPool, __FILE__, __LINE__);
    vltpDestroy(objPool, __FILE__, __LINE__);
    size_t after = mallinfo2().uordblks;
    if (after > before) retained += after - before;
    fmDeleteFileSpec(spec);
    entries += here;
  }
  if (retainedPerEntry != nullptr)
    *retainedPerEntry = entries > 0 ? static_cast<double>(retained) / static_cast<double>(entries) : 0;
  return entries;
}

void compare(const char* title, const std::vector<std::string>& dirs, clientOptions* options) {
  auto start = std::chrono::steady_clock::now();
  long plain = plainWalk(dirs);
  double plainTime = seconds(start);
  start = std::chrono::steady_clock::now();
  relativeWalk(dirs);
  double relativeTime = seconds(start);
  start = std::chrono::steady_clock::now();
  aclWalk(dirs);
  double aclTime = seconds(start);
  double floorTime[2];
  for (int acl : {0, 1}) {
    start = std::chrono::steady_clock::now();
    floorWalk(dirs, acl != 0);
    floorTime[acl] = seconds(start);
  }
  for (int skipAcl : {1, 0}) {
    options->skipACL = skipAcl;
    double perEntry = 0;
    start = std::chrono::steady_clock::now();
    long ours = ourWalk(dirs, &perEntry);
    double ourTime = seconds(start);
    printf("%-28s SKIPACL %-3s ours %9.0f entries/s (%ld)  readdir+lstat %9.0f entries/s (%ld)  "
           "ratio %5.2f  retained %.0f bytes/entry\n",
           title, skipAcl ? "on" : "off", ours / ourTime, ours, plain / plainTime, plain,
           ourTime / plainTime, perEntry);
    printf("%-28s             ratio to readdir+fstatat %5.2f", "", ourTime / relativeTime);
    if (!skipAcl) printf("  to readdir+lstat+ACL look %5.2f", ourTime / aclTime);
    printf("\n");
    double floor = floorTime[skipAcl ? 0 : 1];
    printf("%-28s             ratio to the floor (getdents64+fstatat%s) %5.2f; "
           "floor to readdir+lstat %5.2f\n",
           "", skipAcl ? "" : "+ACL call", ourTime / floor, floor / plainTime);
  }
}

}  // namespace

int main() {
  mpPoolInit();
  char pattern[] = "/tmp/vlt_dirbench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  std::string root = pattern;
  printf("building the trees under %s ...\n", root.c_str());
  std::vector<std::string> treeDirs;
  mkdir((root + "/tree").c_str(), 0755);
  for (int i = 0; i < kTreeDirs; ++i) {
    treeDirs.push_back(root + "/tree/dir" + std::to_string(i));
    makeFiles(treeDirs.back(), kFilesPerDir);
  }
  std::vector<std::string> flat{root + "/flat"};
  makeFiles(flat.front(), kFlatEntries);

  clientOptions options;
  optionsP = &options;
  compare("2,000 dirs x 100 files", treeDirs, &options);
  compare("1 dir x 100,000 entries", flat, &options);
  optionsP = nullptr;

  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  printf("peak RSS %ld KB\n", usage.ru_maxrss);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
