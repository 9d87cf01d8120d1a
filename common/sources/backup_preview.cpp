/*
 * Lists what a backup or archive would take as rows in a preview file, with the statement that
 * decided each object. previewFileOpen writes the headings; Preview then scans one directory,
 * hands its directories and objects to displayList, and calls itself for the subdirectories it may
 * enter. displayList filters the entries, finds the deciding statement in the include-exclude
 * lists and writes the row. Meanwhile spec->fileSpecP points at temporary copies, so one request
 * must not be previewed by two threads at once.
 */
#include "common/sources/backup_preview.h"

#include <cctype>
#include <cstring>
#include <string>

#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/event_collector.h"
#include "common/core/keyword_match.h"
#include "common/core/memory_pool.h"
#include "common/core/number_format.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/dir_entries.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/option_fields.h"
#include "common/options/pattern_match.h"
#include "common/options/policy_bind.h"
#include "common/options/policy_object.h"
#include "common/verbs/field_encoding.h"

namespace {

constexpr uint32_t kTypeBackup = 2;
constexpr uint32_t kTypeArchive = 4;
constexpr uint8_t kEventMask = 15;
// The two scan codes that Preview forgives in a subdirectory; from the start directory they reach
// the caller.
constexpr int kRcScanVanished = 105;
constexpr int kRcScanDenied = 106;

// A catalogue text without its line end, "" when there is none.
std::string text(int msgNum) {
  char* t = nullptr;
  nlMessage(t, msgNum);
  std::string out = t != nullptr ? t : "";
  if (t != nullptr) vltFree(t, __FILE__, __LINE__);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Writes one catalogue message as a full line, adding the line end only when the text lacks it.
// Without a text nothing is written, and b counts only when a is given.
void putLine(FILE* file, int msgNum, const char* a = nullptr, const char* b = nullptr) {
  char* t = nullptr;
  if (a != nullptr)
    nlsprintf(t, msgNum, a, b != nullptr ? b : "");
  else
    nlsprintf(t, msgNum);
  if (t == nullptr) return;
  fputs(t, file);
  if (t[0] == '\0' || t[strlen(t) - 1] != '\n') fputc('\n', file);
  vltFree(t, __FILE__, __LINE__);
}

// A row's pattern and source read "-" until a statement names them.
struct Row {
  std::string name, size, type, status;
  std::string pattern{"-"}, source{"-"};
  std::string mgmtClass;
};

// The file row is the exact, tab-separated form. The console widths are minimums, so a long name
// shifts the later columns and is not cut.
void writeRow(FILE* file, const Row& r, const previewFlags& flags) {
  fprintf(file, "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", r.name.c_str(), r.size.c_str(), r.type.c_str(),
          r.status.c_str(), r.pattern.c_str(), r.source.c_str(), r.mgmtClass.c_str());
  if (flags.console != 0)
    printf("%-35s   %-10s   %-10s   %-8s   %-20s   %-14s   %s\n", r.name.c_str(), r.size.c_str(),
           r.type.c_str(), r.status.c_str(), r.pattern.c_str(), r.source.c_str(),
           r.mgmtClass.c_str());
}

// Status 0 is what displayList pairs with an exclude statement. Status 4 also counts as excluded,
// but no file statement is looked up for it, so such a file's row keeps "-".
bool excludedStatus(uint32_t status) { return status == 0 || status == 4; }

std::string sizeText(uint64_t bytes) {
  char buffer[64] = {};
  numFormatUint64ToMegKB(bytes, buffer, 12);
  const char* p = buffer;
  while (*p == ' ') ++p;
  return p;
}

// Looks at the last path component only, so a dot in a directory name does not count: "/a.b.c"
// gives ".c" and "/noext" gives "-".
std::string extensionOf(const char* name) {
  const char* base = strrchr(name, '/');
  base = base != nullptr ? base + 1 : name;
  const char* dot = strrchr(base, '.');
  return dot != nullptr ? dot : "-";
}

std::string shownPattern(const void* program) {
  char shown[kIEMaxPattern * 4 + 16] = {};
  if (mxDisplayPattern(program, shown, sizeof shown) != 0) return "-";
  return shown;
}

std::string sourceName(const inclExclObj* lists, uint32_t tag) {
  char name[1024] = {};
  // The returned pointer is used, not the buffer, and its text is copied into the string before
  // the buffer goes out of scope.
  const char* n = lists->GetIEFileName(tag, name, sizeof name);
  return n != nullptr && n[0] != '\0' ? n : "-";
}

int caseSensitiveOf(const fileSpec_t* spec) {
  return (spec->nameSpace & 2) != 0 ? 1 : fioFsIsCaseSensitive(0, nullptr);
}

// The function of the request's type: backup 0, archive 3; false (message
// 5201) for any other type.
bool functionOf(const backupSpec* spec, cliFuncState_t* function) {
  if (spec->backType == kTypeBackup) {
    *function = kCliFuncBackup;
  } else if (spec->backType == kTypeArchive) {
    *function = kCliFuncArchive;
  } else {
    nlprintf(5201);
    return false;
  }
  return true;
}

// The first directory exclusion matching name: its pattern and source into
// the row; the caller holds the lists' walk lock.
void dirExclusionOf(const inclExclObj* lists, const std::string& name, int caseSensitive, Row* row) {
  for (const mxDirExcl* e = lists->dirExList; e != nullptr; e = e->next) {
    // When no entry matches, the loop ends with the row unchanged, and its pattern and source stay
    // "-".
    if (mxMatch(e->program(), name.c_str(), ieSpecialCharSet(12), caseSensitive) == 0) continue;
    row->pattern = shownPattern(e->program());
    row->source = sourceName(lists, e->sourceTag);
    return;
  }
}

// Destroys a pool on whichever return path Preview takes. The copied specifications come from
// these pools, so no pointer to them may outlive the call.
struct PoolGuard {
  int handle = 0;
  ~PoolGuard() {
    if (handle > 0) vltpDestroy(handle, __FILE__, __LINE__);
  }
};

}  // namespace

int previewFileOpen(char* path, FILE*& file) {
  file = nullptr;
  if (path == nullptr) return kPreviewRcCannotOpen;
  file = fopen(path, "w");
  if (file == nullptr) {
    // The directories are built only after a first open has failed. For "new/deeper/preview.txt"
    // the part before the last slash, "new/deeper", is created and the open is tried again;
    // without a slash there is nothing to create.
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
      nlprintf(9100, path);
      return kPreviewRcCannotOpen;
    }
    // A path such as "/p.txt" leaves this empty, which skips the creation and goes straight to the
    // second open.
    const std::string dir(path, static_cast<size_t>(slash - path));
    if ((!dir.empty() && utBuildPath(dir.c_str()) != 0) || (file = fopen(path, "w")) == nullptr) {
      nlprintf(9100, path);
      return kPreviewRcCannotOpen;
    }
  }
  nfDate now{};
  dateLocal(&now);
  char dateText[32] = {}, timeText[32] = {};
  dateFmt(&now, dateText, timeText);
  putLine(file, 11095, dateText, timeText);
  putLine(file, 11581);
  return 0;
}

int previewFileOpen(char* path, FILE** file) {
  if (file == nullptr) return kPreviewRcCannotOpen;
  return previewFileOpen(path, *file);
}

void previewFileClose(FILE*& file) {
  if (file != nullptr) fclose(file);
  // Cleared so that a second close does nothing.
  file = nullptr;
}

void PrepareOutput() {
  nlprintf(11582, "Name", "Size", "Type", "Status", "Pattern", "Source", "Management class");
  nlprintf(11583);
}

int IsMatch(const char* name, const char* pattern, int caseSensitive) {
  if (name == nullptr || pattern == nullptr) return 0;
  std::string p = pattern, n = name;
  // Both sides are folded to upper case before the pattern is encoded, so the encoding sees the
  // final letters.
  if (caseSensitive == 0) {
    for (char& c : p) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (char& c : n) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  cuEncodePattern(p.data());
  // The encoding works in place and may leave a shorter text; the size passed to Match has to
  // agree with it.
  p.resize(strlen(p.c_str()));
  return Match(n.c_str(), static_cast<int>(n.size()), p.c_str(), static_cast<int>(p.size()), 0x18,
               0x19, 0);
}

void displayList(backupSpec* spec, S_DirEntNode* list, policyObject_t* /*policy*/, int dirList,
                 FILE* file, const previewFlags& flags) {
  fileSpec_t* fs = spec->fileSpecP;
  if (fs == nullptr) return;
  const clientOptions* options = optGetThreadOptionP();
  const inclExclObj* lists = options != nullptr ? options->inclExcl : nullptr;
  const std::string filePattern = fs->ll != nullptr ? fs->ll : "";
  // Filter 0 turns on both flags, 1 only the included rows and 2 only the excluded ones.
  const bool showIncluded = flags.filter == 0 || flags.filter == 1;
  const bool showExcluded = flags.filter == 0 || flags.filter == 2;
  const int caseSensitive = caseSensitiveOf(fs);
  cliFuncState_t function;
  if (!functionOf(spec, &function)) return;
  const char* pathText = fmGetActualFullPath(fs);
  const std::string path = pathText != nullptr ? pathText : "";
  const std::string included = text(15413), excluded = text(15284), dirType = text(15106);
  const specialchars& set = ieSpecialCharSet(12);

  for (S_DirEntNode* node = list; node != nullptr; node = node->next) {
    if (dirList == 0 && !filePattern.empty() && IsMatch(node->name, filePattern.c_str(), caseSensitive) == 0)
      continue;
    const uint32_t status = node->attributes.inclExcl;
    const bool isExcluded = excludedStatus(status);
    if (isExcluded ? !showExcluded : !showIncluded) continue;
    Row row;
    // Entry names bring their own leading slash, so none is put in between.
    row.name = path + node->name;
    row.size = sizeText(node->attributes.size);
    row.type = dirList != 0 ? dirType : extensionOf(node->name);
    row.status = isExcluded ? excluded : included;
    if (lists != nullptr) {
      // The shared lock keeps the lists from changing during the walk. It is taken for each entry
      // and released before the row is written, so it is not held during output.
      std::shared_lock<std::shared_mutex> walk(lists->walkLock);
      if (dirList == 0) {
        // Distributed file systems, whose statements live on the alternate
        // list, do not occur here: the file list decides.
        for (const mxInclExcl* e = lists->fileInExList; e != nullptr; e = e->next) {
          // Only a statement that agrees with the scan's verdict can have decided it. For an
          // included file (status 1) exclude statements are passed over, and the first include
          // that matches both name and function is named. If none does, the file was included by
          // default and the row keeps "-".
          if (!((e->mode == kIEModeInclude && status == 1) ||
                (e->mode == kIEModeExclude && status == 0)))
            continue;
          if (mxMatch(e->program(), row.name.c_str(), set, caseSensitive) == 0) continue;
          if (mxIEFuncMatches(function, e->function) == 0) continue;
          row.pattern = shownPattern(e->program());
          row.source = sourceName(lists, e->sourceTag);
          break;
        }
      } else if (isExcluded) {
        // A directory names the directory exclusion that excludes it.
        dirExclusionOf(lists, row.name, caseSensitive, &row);
      }
    }
    const S_mclass* mc = node->attributes.boundClass;
    row.mgmtClass = mc != nullptr && mc->name != nullptr ? mc->name : "-";
    writeRow(file, row, flags);
  }
}

namespace {

// Step 4: the start directory that an EXCLUDE.DIR statement excludes.
int excludedStart(policyObject_t* policy, fileSpec_t* fs, const std::string& path, FILE* file,
                  const previewFlags& flags) {
  // Binds the directory only to learn the management class for the row. The function is fixed
  // because Preview comes here for backups alone.
  Attrib attr{};
  pbDirBindWithName(policy, path.c_str(), &attr, kCliFuncBackup, 0);
  // An excluded directory has no place among included rows, yet the preview counts as successful.
  if (flags.filter == 1) return 0;
  Row row;
  row.name = path;
  row.size = std::string(1, '0');
  row.type = text(15106);
  row.status = text(15284);
  const clientOptions* options = optGetThreadOptionP();
  if (const inclExclObj* lists = options != nullptr ? options->inclExcl : nullptr) {
    std::shared_lock<std::shared_mutex> walk(lists->walkLock);
    dirExclusionOf(lists, path, caseSensitiveOf(fs), &row);
  }
  const S_mclass* mc = attr.boundClass;
  row.mgmtClass = mc != nullptr && mc->name != nullptr ? mc->name : "-";
  writeRow(file, row, flags);
  return 0;
}

}  // namespace

int Preview(Sess_o* sess, backupSpec* spec, FILE* file, const previewFlags& flags) {
  if (spec == nullptr || spec->fileSpecP == nullptr || file == nullptr) return 109;
  policyObject_t* policy = sess != nullptr ? sess->policyObject : nullptr;
  fileSpec_t* given = spec->fileSpecP;
  const char* pathText = fmGetActualFullPath(given);
  if (pathText == nullptr) return 102;
  const std::string path = pathText;
  cliFuncState_t function;
  if (!functionOf(spec, &function)) return kPreviewRcBadType;
  if (function == kCliFuncBackup) {
    uint32_t rule = 0;
    // A 0 means the start directory is excluded, and nothing below it is scanned. Archives skip
    // this check, so they go on into such a directory.
    if (fioCheckDirExclude(policy, path.c_str(), 0, 0, &rule) == 0)
      return excludedStart(policy, given, path, file, flags);
  }
  // Each level of the recursion has its own pools, so a deep tree holds the lists of every level
  // on the current path at once.
  PoolGuard dirPool, objPool;
  dirPool.handle = vltpCreate(4, __FILE__, __LINE__);
  objPool.handle = vltpCreate(4, __FILE__, __LINE__);
  if (dirPool.handle <= 0 || objPool.handle <= 0) return 102;
  // work describes this directory for the scan and the rows, walk the subdirectory being entered.
  // The given specification itself is not changed.
  fileSpec_t* work = fmMPCopyFileSpec(dirPool.handle, given);
  fileSpec_t* walk = fmMPCopyFileSpec(objPool.handle, given);
  if (work == nullptr || walk == nullptr) return 102;
  // Directories that EXCLUDE.DIR excludes are listed (as excluded), not
  // left out of the scan.
  work->keepExcludedDirs = 1;
  walk->keepExcludedDirs = 1;

  fileNameLimits limits{};
  // Names may be longer when the session's function test for 28 succeeds; without a session the
  // smaller limit holds.
  limits.maxNameLength = sess != nullptr && sess->sessTestFuncMap(28) != 0 ? 512 : 256;
  limits.maxPathLength = 8192;
  const std::string ownPattern = given->ll != nullptr ? given->ll : "";
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* objs = nullptr;
  int rc = 0;
  {
    DEventCollector events(sess);
    auto scan = [&](S_DirEntNode** d, S_DirEntNode** o) {
      int r = fioGetDirEntries2(policy, dirPool.handle, objPool.handle, work, d, o, function, 0,
                                &limits, 1, 1, 0, 0, &events, CLBackup, nullptr);
      events.HandleEvents(kEventMask);
      // The scan's 121 is its normal end and becomes 0; any other nonzero code stops the preview.
      return r == 121 ? 0 : r;
    };
    // A plain name would hide the subdirectories to be entered. With "/noext" and traversal, the
    // first scan finds that object, and the second, with the name emptied, finds the directories.
    if (flags.traverse != 0 && spec->isWildcarded == 0) {
      rc = scan(nullptr, &objs);
      if (rc == 0) {
        fmSetFileName(work, "");
        rc = scan(&dirs, nullptr);
      }
    } else {
      // With the name emptied the scan returns every entry; displayList applies the pattern
      // afterwards.
      if (spec->isWildcarded == 1) fmSetFileName(work, "");
      rc = scan(&dirs, &objs);
    }
  }
  // spec->fileSpecP has not been switched yet, so this return has nothing to put back.
  if (rc != 0) return rc;
  // displayList builds row names from this path and filters by this name, so both must be back in
  // place before it runs.
  fmSetPathName(work, given->hl != nullptr ? given->hl : "");
  fmSetFileName(work, ownPattern.c_str());
  spec->fileSpecP = work;
  if (dirs != nullptr) displayList(spec, dirs, policy, 1, file, flags);
  if (objs != nullptr) displayList(spec, objs, policy, 0, file, flags);

  if (flags.traverse != 0) {
    const std::string hl = given->hl != nullptr ? given->hl : "";
    for (S_DirEntNode* d = dirs; d != nullptr && rc == 0; d = d->next) {
      if (excludedStatus(d->attributes.inclExcl) || (d->flags & kDirEntUnreadable) != 0) continue;
      // With a path of 1020 characters, "/abcde" makes 1026, over the limit of 1024: the traversal
      // ends with 128, and the rows already written stay.
      if (path.size() + strlen(d->name) > kPreviewMaxPath) {
        rc = kPreviewRcPathTooLong;
        break;
      }
      fmSetPathName(walk, (hl + d->name).c_str());
      fmSetFileName(walk, ownPattern.c_str());
      spec->fileSpecP = walk;
      rc = Preview(sess, spec, file, flags);
      // A directory that cannot be opened (its attributes could be read, so
      // the scan did not mark it) or that vanished is listed, not entered.
      if (rc == kRcScanVanished || rc == kRcScanDenied) rc = 0;
    }
  }
  // Needed after a break as well: work and walk vanish with their pools, and the request must not
  // keep pointing at them.
  spec->fileSpecP = given;
  return rc;
}

int Preview(Sess_o* sess, backupSpec* spec, FILE* file) {
  previewFlags flags;
  // A null spec is passed on, and the full form answers it with 109.
  if (spec != nullptr) flags.traverse = spec->isSubdirsIncluded;
  return Preview(sess, spec, file, flags);
}
