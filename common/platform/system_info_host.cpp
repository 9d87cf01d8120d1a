/*
 * Writes the host part of the system information report as text to a stream that the caller owns.
 * File records come from a recursive walk: siGetFileInfo starts it, walk does an lstat and writes
 * one record, and enterDirectory goes into directories, with a shared ancestor list and a depth
 * limit bounding the descent. Copied files and environment names both pass through
 * optMaskSecretLine before anything is printed. Failures such as a refused lstat or getrlimit
 * become report lines, because the query functions return no code.
 */
#include "common/platform/system_info_host.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/options/client_options.h"
#include "common/platform/cluster.h"
#include "common/platform/nfs_safe_stat.h"
#include "common/platform/process.h"

extern char** environ;

namespace {

constexpr size_t kHostNameSize = 257;
constexpr const char* kSystemOptionsBase = "vlt.sys";

// Never returns an empty path: without loaded options, or with an empty dsDir, the current
// directory is used.
std::string installDir() {
  if (optionsP != nullptr && optionsP->dsDir[0] != '\0') return optionsP->dsDir;
  return ".";
}

// Avoids a doubled slash: "/" and "etc" give "/etc", "/opt" and "x" give "/opt/x".
std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

const char* typeText(mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISCHR(mode)) return "character special file";
  if (S_ISBLK(mode)) return "block special file";
  if (S_ISFIFO(mode)) return "pipe or FIFO";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISSOCK(mode)) return "socket";
  return "<unknown>";
}

// Prints local time. tm_mon counts from 0 and tm_year from 1900, so month 0 of year 124 is shown
// as 01 and 2024.
void writeTime(FILE* out, const char* label, time_t when) {
  struct tm t {};
  localtime_r(&when, &t);
  std::fprintf(out, "%s%02d/%02d/%04d %02d:%02d:%02d\n", label, t.tm_mon + 1, t.tm_mday,
               t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

// The directories on the path of the walk, by device and inode.
using Ancestors = std::vector<std::pair<dev_t, ino_t>>;

// Declared ahead because walk and enterDirectory call each other.
void walk(const std::string& path, int depth, Ancestors& ancestors, FILE* out);

void enterDirectory(const std::string& path, const struct stat& st, int depth,
                    Ancestors& ancestors, FILE* out) {
  // Device and inode are compared together, since an inode number is unique only within one file
  // system. The list holds just the current path, so a directory reached through two separate
  // branches is entered both times.
  for (const auto& a : ancestors) {
    if (a.first == st.st_dev && a.second == st.st_ino) {
      std::fprintf(out, "ERROR: '%s' not entered: %s\n", path.c_str(),
                   "the directory is already on its own path");
      return;
    }
  }
  // The start path has depth 0, so directories at depths 0 to 63 are entered; one at depth 64 has
  // its record, written by walk, but not its entries.
  if (depth >= kSiMaxDepth) {
    std::fprintf(out, "ERROR: '%s' not entered: %s\n", path.c_str(),
                 "deeper than 64 levels");
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  // Pushed only once opendir has succeeded and popped after the loop, so that later siblings do
  // not find this directory among their ancestors.
  ancestors.emplace_back(st.st_dev, st.st_ino);
  while (struct dirent* entry = readdir(dir)) {
    // The parent of the start path is not in ancestors, so following ".." from there would take
    // the walk out of the requested tree.
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    walk(joinPath(path, entry->d_name), depth + 1, ancestors, out);
  }
  ancestors.pop_back();
  closedir(dir);
}

void walk(const std::string& path, int depth, Ancestors& ancestors, FILE* out) {
  struct stat st {};
  int error = 0;
  // An lstat describes a symbolic link itself, so S_ISDIR is false for a link to a directory and
  // the walk does not follow it.
  if (vltNFSsyscalls(path.c_str(), 0, &st, kNfsOpLstat, error) != 0) {
    std::fprintf(out, "ERROR: lstat() for '%s' failed, errno = %d\n", path.c_str(), error);
    return;
  }
  siWriteFileInfo(path.c_str(), &st, out);
  if (S_ISDIR(st.st_mode)) enterDirectory(path, st, depth, ancestors, out);
}

}  // namespace

namespace platform {

void siPermissionText(mode_t mode, char text[10]) {
  const char* rwx = "rwxrwxrwx";
  // 0400 >> i visits the bits from owner read (i = 0) to execute for others (i = 8). For 0640 the
  // bits at 0, 1 and 3 are set, which gives rw-r-----.
  for (int i = 0; i < 9; ++i) text[i] = (mode & (0400 >> i)) != 0 ? rwx[i] : '-';
  // The special bits replace the execute character of their class, in lower case when execute is
  // set as well: 04755 gives rwsr-xr-x, 04644 gives rwSr--r--. This has to follow the loop, which
  // writes all nine positions.
  if ((mode & S_ISUID) != 0) text[2] = (mode & S_IXUSR) != 0 ? 's' : 'S';
  if ((mode & S_ISGID) != 0) text[5] = (mode & S_IXGRP) != 0 ? 's' : 'S';
  if ((mode & S_ISVTX) != 0) text[8] = (mode & S_IXOTH) != 0 ? 't' : 'T';
  text[9] = '\0';
}

}  // namespace platform

void siWriteSeparatorLine(const char* text, int count, const char* prefix, const char* suffix,
                          FILE* out) {
  if (prefix != nullptr) std::fputs(prefix, out);
  // With a null text or a count of zero or less nothing is repeated; prefix, suffix and newline
  // are still written.
  for (int i = 0; i < count && text != nullptr; ++i) std::fputs(text, out);
  if (suffix != nullptr) std::fputs(suffix, out);
  std::fputs("\n", out);
}

void siWriteHeader(const char* name, FILE* out) {
  siWriteSeparatorLine("=", kSiSeparatorCount, nullptr, nullptr, out);
  std::fprintf(out, "%s\n", name);
  siWriteSeparatorLine("=", kSiSeparatorCount, nullptr, nullptr, out);
}

void siWriteFile(const char* path, const char* mode, FILE* out) {
  std::vector<char> buffer;
  std::vector<char> masked;
  try {
    buffer.resize(kSiCopyBufferSize);
    // The spare bytes leave room for a line that masking makes longer, as when a one-character
    // value becomes "****".
    masked.resize(kSiCopyBufferSize + 8);
  } catch (const std::bad_alloc&) {
    std::fputs("ERROR: Memory allocation failure for buf\n", stdout);
    return;
  }
  // A null path is handled like a file that cannot be opened, and the message then shows an empty
  // name.
  FILE* in = path != nullptr ? std::fopen(path, mode) : nullptr;
  if (in == nullptr) {
    std::fprintf(out, "Unable to open file '%s' (it may not exist)\n", path != nullptr ? path : "");
    return;
  }
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), in) != nullptr) {
    optMaskSecretLine(buffer.data(), masked.data(), masked.size());
    std::fputs(masked.data(), out);
    // A masked line keeps its line end.
    size_t inLength = std::strlen(buffer.data());
    size_t outLength = std::strlen(masked.data());
    // Adds the newline only if the input piece had one and the masked text lost it. A last line
    // without a newline is ended by the fputs after the loop.
    if (inLength > 0 && buffer[inLength - 1] == '\n' &&
        (outLength == 0 || masked[outLength - 1] != '\n'))
      std::fputs("\n", out);
  }
  std::fputs("\n", out);
  std::fclose(in);
}

void psQuerySystemInfoENV(const char*, FILE* out) {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* entry = *e;
    const char* equal = std::strchr(entry, '=');
    if (equal != nullptr) {
      // Shown as an options-file line, so that the option masking applies.
      std::string name(entry, static_cast<size_t>(equal - entry));
      // Only the name decides: PASSWORD=abc is tested as "PASSWORD x", and if masking changes that
      // text the name is a secret one. The real value is not copied into asLine.
      std::string asLine = name + " x";
      char masked[512];
      optMaskSecretLine(asLine.c_str(), masked, sizeof masked);
      if (asLine != masked) {
        std::fprintf(out, "%s=****\n", name.c_str());
        continue;
      }
    }
    std::fprintf(out, "%s\n", entry);
  }
}

void siShowLimit(const char* name, int resource, FILE* out) {
  struct rlimit limit {};
  if (getrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0) {
    std::fprintf(out, "ERROR: getrlimit() for %s failed\n\n", name);
    return;
  }
  std::fprintf(out, "%s\n", name);
  auto show = [out](const char* label, rlim_t value) {
    std::fputs(label, out);
    // RLIM_INFINITY is an ordinary rlim_t value and would otherwise be printed as a huge number.
    if (value == RLIM_INFINITY)
      std::fputs("infinite\n", out);
    else
      std::fprintf(out, "%" PRIu64 "\n", static_cast<uint64_t>(value));
  };
  show("   Current limit: ", limit.rlim_cur);
  show("   Maximum limit: ", limit.rlim_max);
  std::fputs("\n", out);
}

void psQuerySystemInfoOSINFO(const char*, FILE* out) {
  char host[kHostNameSize] = {};
  // gethostname need not terminate a name it had to cut. The buffer starts zeroed and its last
  // byte is withheld, so host is terminated in that case too.
  if (gethostname(host, sizeof host - 1) != 0)
    std::fprintf(out, "ERROR: gethostname() failed with rc %d\n", errno);
  else
    std::fprintf(out, "hostname:         %s\n", host);
  std::fputs("\n", out);
  struct utsname names {};
  if (psUname(&names) < 0) {
    std::fprintf(out, "ERROR: uname() failed with rc %d\n", errno);
  } else {
    std::fprintf(out, "Operating System: %s\n", names.sysname);
    std::fprintf(out, "Version:          %s\n", names.version);
    std::fprintf(out, "Release:          %s\n", names.release);
    std::fprintf(out, "Machine:          %s\n", names.machine);
  }
  std::fputs("\n", out);
  siShowLimit("Max core size", RLIMIT_CORE, out);
  siShowLimit("Max CPU seconds", RLIMIT_CPU, out);
  siShowLimit("Max data segment size", RLIMIT_DATA, out);
  siShowLimit("Max file size", RLIMIT_FSIZE, out);
  siShowLimit("Max open files", RLIMIT_NOFILE, out);
  siShowLimit("Max stack size", RLIMIT_STACK, out);
  siShowLimit("Max mapped address space size", RLIMIT_AS, out);
}

void psQuerySystemInfoVLTSYSFILE(const char*, FILE* out) {
  siWriteFile(joinPath(installDir(), kSystemOptionsBase).c_str(), "r", out);
}

void psQuerySystemInfoCLUSTER(const char* section, FILE* out) {
  int rc = 0;
  void* handle = psGetClusterHandle(&rc);
  // Without a handle or a name even the header is left out, so the section does not appear in the
  // report at all.
  if (handle == nullptr) return;
  char name[256] = {};
  int length = sizeof name - 1;
  if (psGetClusterName(handle, name, &length) != 0) return;
  siWriteHeader(section, out);
  std::fprintf(out, "Cluster name=%s\n", name);
}

void psQuerySystemInfoFILE(const char* path, const char*, FILE* out) {
  std::string start = path != nullptr ? path : installDir();
  siGetFileInfo("", start.c_str(), out);
}

void psQuerySystemInfoFILESNOTTOBACKUP(const char*, FILE*) {}
void psQuerySystemInfoKEYSNOTTORESTORE(const char*, FILE*) {}
void psQuerySystemInfoTOKENPRIVILEGES(const char*, FILE*) {}
void psQuerySystemInfoMSINFO(const char*, FILE*) {}
void psQuerySystemInfoREGISTRY(const char*, FILE*) {}
void psQuerySystemInfoSFP(const char*, const char*, FILE*) {}
void psQuerySystemInfoSYSTEMOBJECT(const char*, FILE*) {}

// Each call starts with an empty ancestor list and depth 0, so walks do not affect one another. A
// start path that is not a directory gives a single record.
void siGetFileInfo(const char* dir, const char* name, FILE* out) {
  Ancestors ancestors;
  walk(joinPath(dir != nullptr ? dir : "", name != nullptr ? name : ""), 0, ancestors, out);
}

void siWriteFileInfo(const char* path, const struct stat* st, FILE* out) {
  char permissions[10];
  platform::siPermissionText(st->st_mode, permissions);
  std::fprintf(out, "\nFile name: %s\n", path);
  std::fprintf(out, "   File type:           %s\n", typeText(st->st_mode));
  std::fprintf(out, "   Permissions:         %s\n", permissions);
  // The cast makes the argument match PRId64 whatever the width of off_t, so a size of 5 GiB is
  // printed in full as 5368709120.
  std::fprintf(out, "   File size:           %" PRId64 "\n", static_cast<int64_t>(st->st_size));
  std::fprintf(out, "   Best I/O block size: %" PRId64 "\n", static_cast<int64_t>(st->st_blksize));
  std::fprintf(out, "   512 KB blocks:       %" PRId64 "\n", static_cast<int64_t>(st->st_blocks));
  std::fprintf(out, "   Owner ID:            %u\n", static_cast<unsigned>(st->st_uid));
  std::fprintf(out, "   Group ID:            %u\n", static_cast<unsigned>(st->st_gid));
  std::fprintf(out, "   Number of links:     %d\n", static_cast<int>(st->st_nlink));
  writeTime(out, "   Create time:         ", st->st_ctime);
  writeTime(out, "   Modification time:   ", st->st_mtime);
  writeTime(out, "   Access time:         ", st->st_atime);
  std::fputs("\n", out);
}
