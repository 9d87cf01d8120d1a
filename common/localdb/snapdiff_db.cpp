/*
 * Stores the changes between two snapshots in a key store on disk, one fixed-size record per
 * object name, and prints them as a readable log. SnapdiffDBInit opens the store and fills a run
 * description, a byte buffer with names, date and counters; SnapdiffDBAddEntry then writes records
 * and raises those counters. Records are read singly or by a walk that calls a function for each.
 * The log is meant for such a walk, with SnapdiffDBChangelogCallback run between
 * SnapdiffDBStartChangeLog and SnapdiffDBStopChangeLog on one shared state. Closing either deletes
 * the store or saves the description and keeps it.
 */
#include "common/localdb/snapdiff_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/core/dates.h"
#include "common/localdb/backup_cache.h"
#include "common/messages/log_files.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/threads.h"

namespace {

// Byte offsets into the run description, which have to agree with the sizes below. Seven 4-byte
// counters fill 16 to 43, two snapshot names of 256 bytes end at 555, volume and mount point of
// 1,025 bytes each end at 2605, and the date follows. Changing one size moves everything behind
// it.
constexpr size_t kDescInitOffset = 4;
constexpr size_t kDescCounters = 16;
constexpr size_t kDescBaseSnap = 44;
constexpr size_t kDescDiffSnap = 300;
constexpr size_t kDescVolume = 556;
constexpr size_t kDescMountPoint = 1581;
constexpr size_t kDescDate = 2606;
constexpr size_t kSnapNameSize = 256;
constexpr size_t kVolumeSize = 1025;
constexpr char kChangeLogName[] = "snapdiff.changelog";
constexpr char kDirName[] = ".KvdSnapdiffChangeLogs";

// Counter index of a change (run description and snapdiffStats_t order).
int counterIndex(uint32_t change, uint8_t objType) {
  // Each change has two neighbouring slots, directory first and file second: a change of value 1
  // gives 2 or 3. Anything above snapDeletion shares slot 6, for files and directories alike.
  if (change > snapDeletion) return 6;
  return int(2 * change) + (objType == localdb::kSnapdiffObjFile ? 1 : 0);
}

// Clearing the whole field removes an earlier, longer name and keeps the last byte zero, since at
// most size - 1 bytes are copied. A longer text is cut, and a null one leaves the field empty.
void putName(uint8_t* field, size_t size, const char* text) {
  memset(field, 0, size);
  if (text != nullptr) strncpy(reinterpret_cast<char*>(field), text, size - 1);
}

// All texts are padded to 11 characters, so that the log columns line up.
const char* actionText(uint32_t change, uint8_t objType) {
  bool file = objType == localdb::kSnapdiffObjFile;
  switch (change) {
    case snapCreation: return file ? "file create" : "dir create ";
    case snapModification: return file ? "file modify" : "dir modify ";
    case snapDeletion: return file ? "file delete" : "dir delete ";
    default: return "other      ";
  }
}

}  // namespace

// The match is exact, including case. Null and unknown texts become snapOther, so such a change
// can still be recorded and is counted with the others.
snapChangeType_t mapSnapChangeString(const char* text) {
  if (text == nullptr) return snapOther;
  if (strcmp(text, "file_creation") == 0) return snapCreation;
  if (strcmp(text, "file_deletion") == 0) return snapDeletion;
  if (strcmp(text, "inode_modification") == 0) return snapModification;
  return snapOther;
}

// A constructor cannot return a code, so the base class's result is kept in constructError. After
// a failure there the run description is not stored.
SnapdiffDB::SnapdiffDB(uint16_t keySize, uint16_t dataSize)
    : cacheObject(dataSize, keySize, localdb::kSnapdiffStoreId, nullptr, 0) {
  constructError = dbGetLastError();
  if (constructError != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_SNAPDIFFDB,
                 "snapdiffDB::snapdiffDB(): base cacheObject constructor returned %d.\n", constructError);
    return;
  }
  storeRunDescription();
}

// A store still open here is deleted. To keep it, call SnapdiffDBClose with a value other than 1
// first, which also clears opened.
SnapdiffDB::~SnapdiffDB() {
  if (opened) SnapdiffDBClose(1);
}

// The run description is longer than the owner data area: only the part
// that fits is stored, never anything beyond it.
void SnapdiffDB::storeRunDescription() { dbSetCtrlRec(runDesc, uint16_t(localdb::kCacheCtrlDataSize)); }

uint32_t SnapdiffDB::counter(int index) const {
  uint32_t value;
  memcpy(&value, runDesc + kDescCounters + 4 * index, 4);
  return value;
}

// Changes the counter in memory only. It reaches the store when the run description is stored
// again, as SnapdiffDBClose does for a store that is kept.
void SnapdiffDB::raiseCounter(snapChangeType_t change, uint8_t objType) {
  int index = counterIndex(change, objType);
  uint32_t value = counter(index) + 1;
  memcpy(runDesc + kDescCounters + 4 * index, &value, 4);
}

bool SnapdiffDB::SnapdiffDBGetDBFileName(char* name, const char* dir) {
  int rc = utBuildPath(dir);
  if (rc != 0) {
    trLogDiagMsg(__FILE__, __LINE__, TR_SNAPDIFFDB, "SnapdiffDBGetDBFileName(): %s('%s') returned %d .\n",
                 "utBuildPath", dir, rc);
    return false;
  }
  // Process and thread numbers keep stores of different processes and threads apart: 1234 and 7
  // give SnapdiffChangeLog__12340007.kvdDB. dir must end in a slash, because none is added here. A
  // name that does not fit is refused below instead of being used cut short.
  int n = snprintf(name, localdb::kCacheNameSize, "%s%s__%04d%04d.%s", dir, "SnapdiffChangeLog",
                   int(getpid()), int(platform::traceThreadId()), "kvdDB");
  return n > 0 && size_t(n) < localdb::kCacheNameSize;
}

int SnapdiffDB::SnapdiffDBInit(const char* volume, const char* baseSnap, const char* diffSnap,
                               const char* mountPoint, uint16_t batch, const char* location,
                               uint64_t) {
  // An empty location counts as none. This also guarantees at least one character in base, which
  // the test of its last character needs.
  const char* base = (location != nullptr && *location != '\0') ? location : ".";
  size_t length = strlen(base);
  char dir[localdb::kCacheNameSize];
  // Both /tmp and /tmp/ give /tmp/.KvdSnapdiffChangeLogs/, ending in the slash that the file name
  // is appended to.
  int n = snprintf(dir, sizeof dir, "%s%s%s/", base, base[length - 1] == '/' ? "" : "/", kDirName);
  char fileName[localdb::kCacheNameSize] = {};
  if (n <= 0 || size_t(n) >= sizeof dir || !SnapdiffDBGetDBFileName(fileName, dir)) {
    trLogDiagMsg(__FILE__, __LINE__, TR_SNAPDIFFDB,
                 "snapdiffDB::snapdiffDBInit(): SnapdiffDBGetDBFileName('%s') returned bFalse.\n", fileName);
    return 701;
  }
  if (!dbOpen(fileName, 1)) {
    trLogDiagMsg(__FILE__, __LINE__, TR_SNAPDIFFDB,
                 "snapdiffDB::snapdiffDBInit(): dbOpen('%s') returned bFalse.\n.", fileName);
    return mapDBResult(dbGetLastError());
  }
  // Set only once dbOpen has succeeded, so that the destructor does not try to delete a store that
  // was never opened.
  opened = true;
  batchSize = batch;
  uint32_t one = 1;
  memcpy(runDesc + kDescInitOffset, &one, 4);
  putName(runDesc + kDescBaseSnap, kSnapNameSize, baseSnap);
  putName(runDesc + kDescDiffSnap, kSnapNameSize, diffSnap);
  putName(runDesc + kDescVolume, kVolumeSize, volume);
  putName(runDesc + kDescMountPoint, kVolumeSize, mountPoint);
  nfDate now;
  dateLocal(&now);
  memcpy(runDesc + kDescDate, &now, sizeof now);
  // The constructor stored the description before names and date were known, so it is stored
  // again.
  storeRunDescription();
  return 0;
}

// Writes the record under the name, replacing an earlier one, except that a directory's creation
// or deletion outlives a later modification.
int SnapdiffDB::SnapdiffDBAddEntry(char* name, snapChangeType_t change, uint8_t objType,
                                   int32_t modTime, char delimiter, int32_t value,
                                   int32_t createTime, int checkChars) {
  if (name == nullptr) return 701;
  // Rewrites the caller's buffer in place, so stored keys use "/" whatever the delimiter was.
  // Later lookups must therefore use "/" as well.
  if (delimiter != '/')
    for (char* p = name; *p != '\0'; ++p)
      if (*p == delimiter) *p = '/';
  uint32_t extChars = 0;
  // The cast matters: where char is signed, bytes above 0x7F are negative and would never compare
  // greater. One such byte settles the flag. Without the check the flag stays 0, and a filtered
  // change log leaves the name out.
  if (checkChars == 1)
    for (const char* p = name; *p != '\0'; ++p)
      if (static_cast<unsigned char>(*p) > 0x7F) {
        TRACE_Fkt(__FILE__, __LINE__)(
            TR_SNAPDIFFDB,
            "snapdiffDB::snapdiffDBAddEntry(): Character '%c' (0x%04x) > maximum 7-bit ascii character 0x007f .\n",
            *p, unsigned(static_cast<unsigned char>(*p)));
        extChars = 1;
        break;
      }

  SnapdiffDBRecord record{};
  record.changeType = change;
  record.objType = objType;
  record.modTime = modTime;
  record.value = value;
  record.createTime = createTime;
  record.extChars = extChars;

  // A directory created and then modified stays a creation, but takes the new times and value; the
  // character flag is kept if either record had it. This path returns without raising a counter,
  // so the modification is not counted. If the lookup fails, the plain update below runs and its
  // result is reported.
  if (objType != localdb::kSnapdiffObjFile && change == snapModification) {
    void* stored = dbQueryEntry(name);
    if (stored != nullptr && stored != dbErrorRecord) {
      SnapdiffDBRecord old;
      // Copied out before the update, so nothing depends on the returned pointer staying valid
      // through it.
      memcpy(&old, stored, sizeof old);
      if (old.changeType == snapCreation || old.changeType == snapDeletion) {
        record.changeType = old.changeType;
        record.extChars = old.extChars | extChars;
        return mapDBResult(updateResult(dbUpdEntry(name, &record), dbGetLastError()));
      }
    }
  }
  // Only a successful update is counted. Updates are counted, not names: a file modified twice
  // raises its counter twice while the store holds one record.
  int rc = dbUpdEntry(name, &record);
  if (rc == 0) raiseCounter(change, objType);
  return mapDBResult(updateResult(rc, dbGetLastError()));
}

// dbErrorRecord is a marker and must be ruled out before anything is copied. A name that is not
// stored gives 104, and the output is written only when the result is 0.
int SnapdiffDB::SnapdiffDBQueryEntry(const char* name, SnapdiffDBRecord* record) {
  void* found = dbQueryEntry(name);
  if (found == dbErrorRecord) {
    int error = dbGetLastError();
    trLogDiagMsg(__FILE__, __LINE__, TR_SNAPDIFFDB,
                 "snapdiffDB::snapdiffDBQueryEntry(): dbQueryEvent(): result code = %d .\n", error);
    return mapDBResult(error);
  }
  if (found == nullptr) return 104;
  memcpy(record, found, sizeof *record);
  return 0;
}

namespace {
// Carries the caller's function and argument through the single data pointer of dbQuery, and
// brings the function's own result back in stop.
struct queryRelay {
  SnapdiffDBQueryFunc_t func;
  void* arg;
  int stop;
};
int relayCallback(const char* key, void* record, void* data) {
  auto* relay = static_cast<queryRelay*>(data);
  int rc = relay->func(key, record, relay->arg);
  // kDbWalkStop is passed on but not remembered, so it is never handed back as the caller's own
  // result.
  if (rc != 0 && rc != localdb::kDbWalkStop) relay->stop = rc;
  return rc;
}
}  // namespace

int SnapdiffDB::SnapdiffDBQuery(SnapdiffDBQueryFunc_t func, void* arg, const char* startKey) {
  if (func == nullptr) return 701;
  queryRelay relay{func, arg, 0};
  int rc = dbQuery(&relayCallback, startKey, &relay);
  if (rc == 0) return 0;
  // A function that stops the walk with its own result gets that result
  // back, never a store error made of it.
  if (relay.stop != 0) return relay.stop;
  return mapDBResult(dbGetLastError());
}

// When the store is kept, the description is saved before dbClose, so that it holds the final
// counters. Clearing opened keeps the destructor from closing a second time.
void SnapdiffDB::SnapdiffDBClose(int deleteFlag) {
  if (deleteFlag == 1) {
    dbDelete();
  } else {
    storeRunDescription();
    dbClose();
  }
  opened = false;
}

// Both structures are cleared before the file is opened. After a failed open the log pointer is
// therefore null, and SnapdiffDBStopChangeLog does nothing with that state. The state keeps a
// pointer to stats, which must live until the log is stopped.
int SnapdiffDB::SnapdiffDBStartChangeLog(SnapdiffDBTraceCBData* state, snapdiffStats_t* stats) {
  if (state == nullptr || stats == nullptr) return -1;
  *state = {};
  *stats = {};
  // The log goes to the current directory, and appending keeps those of earlier runs. The open
  // fails if the name is a symbolic link, and the owner-only mode applies when the file is
  // created.
  int fd = open(kChangeLogName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  state->log = fdopen(fd, "a");
  if (state->log == nullptr) {
    // fdopen takes over the descriptor only when it succeeds, so here it has to be closed by hand.
    close(fd);
    return -1;
  }
  state->stats = stats;
  state->batchSize = batchSize;
  // From trace value 2 on, the log is limited to names flagged for characters above 7-bit ASCII.
  if (TEST_SNAPDIFF_CHANGELOG.on && TEST_SNAPDIFF_CHANGELOG.value >= 2) state->filter = 1;

  char dateText[kDateTextSize] = {};
  char timeText[kDateTextSize] = {};
  nfDate created;
  memcpy(&created, runDesc + kDescDate, sizeof created);
  dateFmt(&created, dateText, timeText);
  char dbName[localdb::kCacheNameSize];
  dbGetDBName(dbName);
  auto text = [this](size_t offset) { return reinterpret_cast<const char*>(runDesc + offset); };
  fprintf(state->log,
          "\n\n-----------------------------------------------------------\nSnapdiff Database generated at %s %s\n"
          "   db file           '%s'\n   filter            '%s'\n   volume            %s\n"
          "   mount point       %s\n   base snapshot     %s\n   diff snapshot     %s\n"
          "   batch Size        %d\n\n",
          dateText, timeText, dbName,
          state->filter ? "Files/Directories containing extended characters" : "All Files/Directories",
          text(kDescVolume), text(kDescMountPoint), text(kDescBaseSnap), text(kDescDiffSnap),
          int(batchSize));
  fprintf(state->log, "   * - File/Directory contains non-7 Bit Ascii Characters \n\n");
  return 0;
}

// Expects the state from SnapdiffDBStartChangeLog as its argument. It returns 0 in every case, so
// a skipped entry does not end the walk.
int SnapdiffDB::SnapdiffDBChangelogCallback(const char* key, void* data, void* arg) {
  auto* state = static_cast<SnapdiffDBTraceCBData*>(arg);
  if (key == nullptr || *key == '\0' || state == nullptr || state->log == nullptr) return 0;
  SnapdiffDBRecord record;
  memcpy(&record, data, sizeof record);
  if (state->filter == 1 && record.extChars != 1) return 0;
  // Repeats the heading before each batch of printed rows: with a batch size of 100, before rows
  // 1, 101 and 201. Testing for 0 first avoids a division by zero and puts a heading above each
  // row.
  if (state->batchSize == 0 || state->written % state->batchSize == 0) {
    fflush(state->log);
    fprintf(state->log,
            "\n\n  Type Action Created             Modified            Object\n"
            "  ---- ------ ------------------- ------------------- ------\n");
  }
  char created[kDateTimeTextSize] = {};
  char modified[kDateTimeTextSize] = {};
  psDateTimeToString(record.createTime, created);
  psDateTimeToString(record.modTime, modified);
  fprintf(state->log, "%c %s %s %s\t%s\n", record.extChars == 1 ? '*' : ' ',
          actionText(record.changeType, record.objType), created, modified, key);
  if (state->stats != nullptr) {
    // Counting through an array lets counterIndex pick the member. The assertion checks only the
    // size, so the order of the members must be kept in step with counterIndex by hand.
    uint32_t counts[7];
    static_assert(sizeof counts == sizeof(snapdiffStats_t));
    memcpy(counts, state->stats, sizeof counts);
    ++counts[counterIndex(record.changeType, record.objType)];
    memcpy(state->stats, counts, sizeof counts);
  }
  ++state->written;
  return 0;
}

// The totals cover the rows the callback printed, so with the filter on they can be lower than the
// counters in the run description. Clearing the log pointer after closing makes a second call
// harmless.
void SnapdiffDB::SnapdiffDBStopChangeLog(SnapdiffDBTraceCBData* state) {
  if (state == nullptr || state->log == nullptr) return;
  snapdiffStats_t s = state->stats != nullptr ? *state->stats : snapdiffStats_t{};
  uint32_t total = s.dirCreates + s.fileCreates + s.dirModifies + s.fileModifies + s.dirDeletes +
                   s.fileDeletes + s.others;
  fprintf(state->log,
          "\n\nChange Statisics\n\n    %d File Creates\n    %d Dir  Creates\n    %d File Deletes\n"
          "    %d Dir  Deletes\n    %d File Modifies\n    %d Dir  Modifies\n    %d Other\n\n"
          "    Total Changes: %d\n\n",
          int(s.fileCreates), int(s.dirCreates), int(s.fileDeletes), int(s.dirDeletes),
          int(s.fileModifies), int(s.dirModifies), int(s.others), int(total));
  fclose(state->log);
  state->log = nullptr;
}
