// The recovery check (see fm_db_recovery.h).
#include "common/repository/fm_db_recovery.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/localdb/localdb_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/repository_constants.h"

namespace {

// Answer of bmDbCheckRecovery once recovery was needed but could not be completed. The log line
// tells which step failed.
constexpr int kRcRecoveryFailed = 230;
constexpr size_t kCopyBuffer = 4096;

// Any value other than closed or opened reads as dbCorrupt, so the function has a text for every
// state.
const char* stateText(dbState_t state) {
  switch (state) {
    case dbClosed:
      return "dbClosed";
    case dbOpened:
      return "dbOpened";
    default:
      return "dbCorrupt";
  }
}

// Runs before bmDbReadCtrlRec has checked magic and version, so the record may hold anything. The
// text fields are therefore printed with their widths as limits (%.64s, %.34s), which stops at the
// field's end when no terminator is there.
void traceRecord(const char* fileName, const fmDbCntrlRecord& r, dbState_t state) {
  if (!TR_FMDB) return;
  char access[kDateTimeTextSize], reclaim[kDateTimeTextSize], save[kDateTimeTextSize];
  char bitmap[33];
  // Each call writes two digits and a terminator that the next call overwrites; byte 15 ends at
  // index 32, which is why bitmap has 33 characters.
  for (int i = 0; i < 16; ++i) snprintf(bitmap + 2 * i, 3, "%02X", r.funcBitmap[i]);
  uint64_t lastId, count;
  // The counters start at offset 52, which is not a multiple of 8, so they are copied out and not
  // read through a 64-bit pointer.
  memcpy(&lastId, r.counters, 8);
  memcpy(&count, r.counters + 8, 8);
  trPrintf(__FILE__, __LINE__,
           "BMDB control record contents:\n"
           "   file name          : %s\n   dbState            : %s\n   version            : %d.%d.%d.%d\n"
           "   magic              : %08X\n   last access        : %s\n   last reclaim       : %s\n"
           "   reclaim interval   : %u\n   last save          : %s\n   save interval      : %u\n"
           "   last used id       : %u.%u\n   number of entries  : %u.%u\n   target node        : %.64s\n"
           "   agent node         : %.64s\n   function bitmap    : %s\n   database name      : %.64s\n"
           "   platform           : %.34s\n",
           fileName, stateText(state), r.version[0], r.version[1], r.version[2], r.version[3], r.magic,
           dateNfDateToString(&r.lastAccessDate, access), dateNfDateToString(&r.lastReclaimDate, reclaim),
           unsigned(r.reclaimInterval), dateNfDateToString(&r.lastSaveDate, save), unsigned(r.saveInterval),
           unsigned(lastId >> 32), unsigned(lastId), unsigned(count >> 32), unsigned(count), r.names,
           r.names[64] != '\0' ? r.names + 64 : "(not set)", bitmap, r.dbName, r.platform);
}

localdb::cacheFileSystem& filesOf(localdb::cacheFileSystem* fs) {
  return fs != nullptr ? *fs : localdb::cachePosixFileSystem();
}

// A new, empty temporary file of our own: on the real file system created
// exclusively (O_EXCL, O_NOFOLLOW, 0600) after a stale one is removed.
std::unique_ptr<localdb::btFile> createTemp(localdb::cacheFileSystem& files, const std::string& name) {
  // The temporary name is fixed for each target, so a copy cut short by a crash can have left one,
  // and O_EXCL would then fail. It also means that two copies to the same target must not run at
  // once.
  if (files.statSize(name.c_str()) >= 0) files.removeFile(name.c_str());
  // Comparing addresses tells the POSIX file system from a substitute. A substitute must create
  // the file itself, since open() below would reach the real disk.
  if (&files != &localdb::cachePosixFileSystem()) return files.openFile(name.c_str(), true);
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, localdb::kBtFileMode);
  if (fd < 0) return nullptr;
  close(fd);
  // The descriptor served only to create the file. It is opened again through files, without
  // creating, so that the caller gets a btFile like any other.
  return files.openFile(name.c_str(), false);
}

// Copies source to a temporary file beside target, syncs it and renames it
// over target: target is the old file or the whole copy, never a part.
int replaceByCopy(localdb::cacheFileSystem& files, const std::string& source, const std::string& target,
                  const std::string& temp) {
  std::unique_ptr<localdb::btFile> in = files.openFile(source.c_str(), false);
  // EIO stands in when errno is 0, so a failure can't be returned as 0, which means success.
  if (!in) return errno != 0 ? errno : EIO;
  std::unique_ptr<localdb::btFile> out = createTemp(files, temp);
  if (!out) return errno != 0 ? errno : EIO;
  std::vector<uint8_t> buffer(kCopyBuffer);
  uint64_t offset = 0;
  int rc = 0;
  // Copies in pieces of at most 4096 bytes until a read gives 0. A file of 10000 bytes takes reads
  // of 4096, 4096 and 1808 bytes, then the empty one. A short write counts as a failure and isn't
  // continued.
  for (;;) {
    ssize_t n = in->readAt(buffer.data(), buffer.size(), offset);
    if (n < 0) {
      rc = errno != 0 ? errno : EIO;
      break;
    }
    if (n == 0) break;
    if (out->writeAt(buffer.data(), size_t(n), offset) != n) {
      rc = errno != 0 ? errno : EIO;
      break;
    }
    offset += uint64_t(n);
  }
  // The data must be on disk before the rename. Otherwise a crash could leave the target's name on
  // a file whose contents were never written.
  if (rc == 0 && out->dataSync() != 0) rc = errno != 0 ? errno : EIO;
  out.reset();
  if (rc == 0 && files.renameFile(temp.c_str(), target.c_str()) != 0) rc = errno != 0 ? errno : EIO;
  // Reached with the target still untouched, as the rename is the last step that can fail. Only
  // the temporary file is removed.
  if (rc != 0) files.removeFile(temp.c_str());
  return rc;
}

std::string dateText(const nfDate& date) {
  char text[kDateTimeTextSize];
  return dateNfDateToString(&date, text);
}

}  // namespace

// Two layers are checked in turn: dbReadCtrlRec judges the store file and sets the state, then the
// repository record inside it is checked for version and magic. After a store error the record is
// all zero; after 226, or 227 for a wrong magic, it holds what was read.
int bmDbReadCtrlRec(const char* fileName, fmDbCntrlRecord* record, dbState_t* state, localdb::btFileSystem* fs) {
  if (fileName == nullptr || fileName[0] == '\0' || record == nullptr || state == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbReadCtrlRec(): NULL or empty string .\n");
    return -1;
  }
  memset(record, 0, sizeof *record);
  cacheCntrlRec store;
  int rc = dbReadCtrlRec(fileName, &store, state, fs);
  if (rc != 0) {
    // A missing file is an ordinary case for the recovery check, so it is only traced, while the
    // other codes are logged.
    if (rc == 104) {
      if (TR_FMDB) trPrintf(__FILE__, __LINE__, "bmDbReadCtrlRec(): '%s' doesn't exist.\n", fileName);
    } else if (rc == 224 || rc == 225) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbReadCtrlRec(): downlevel database detected.\n");
    } else if (rc == 227 || rc == 228) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbReadCtrlRec(): corrupt database detected .\n");
    } else if (rc == 152) {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbReadCtrlRec(): Error reading database control record.\n");
    } else {
      trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbReadCtrlRec(): Error opening database control record.\n");
    }
    return rc;
  }
  memcpy(record, store.data, sizeof *record);
  traceRecord(fileName, *record, *state);
  bool badMagic = record->magic != repository::kFmDbMagic;
  bool badVersion = memcmp(record->version, repository::kFmDbVersion, 4) != 0;
  if (badMagic)
    trLogPrintf(__FILE__, __LINE__, TR_FMDB,
                "bmDbReadCtrlRec(): Corrupt bmdb control record detected, expected magic number %04x, read %04x .\n",
                repository::kFmDbMagic, record->magic);
  // The version decides before the magic. A record with both wrong gives 226, which
  // bmDbCheckRecovery refuses to recover, and not 227, which would have the file replaced by its
  // saved copy.
  if (badVersion) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbReadCtrlRec(): downlevel version of bmdb detected .\n");
    return 226;
  }
  return badMagic ? 227 : 0;
}

// Reads the file's state, decides whether recovery is needed, checks the saved copy, and only then
// writes: first the damaged file to its kept name, then the saved copy over the database.
// *recovered becomes 1 only after both copies succeeded.
int bmDbCheckRecovery(const char* fileName, int* recovered, int force, localdb::cacheFileSystem* fs) {
  if (fileName == nullptr || fileName[0] == '\0' || recovered == nullptr) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbCheckRecovery(): NULL or empty string.\n");
    return -1;
  }
  *recovered = 0;
  // A file this process holds open is live, whatever its record says.
  if (repository::fmDbFileOpenInProcess(fileName)) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB,
                "bmDbCheckRecovery(): database '%s' is open in this process; it is not checked or recovered .\n",
                fileName);
    return 0;
  }
  localdb::cacheFileSystem& files = filesOf(fs);
  fmDbCntrlRecord record;
  dbState_t state = dbClosed;
  int rc = bmDbReadCtrlRec(fileName, &record, &state, &files);
  // Cases that break out of the switch go on to recovery: a readable file not closed, a closed one
  // with force 1, and codes 227 and 228. The others return here with the file unchanged.
  switch (rc) {
    case 0:
      if (state == dbClosed) {
        if (force != 1) return 0;
        if (TR_FMDB) trPrintf(__FILE__, __LINE__, "bmDbCheckRecovery(): forced recovery of '%s'.\n", fileName);
      } else {
        trLogPrintf(__FILE__, __LINE__, TR_FMDB,
                    "bmDbCheckRecovery(): The database wasn't closed by the last process which accessed it .\n");
      }
      break;
    // A missing file is not brought back from its saved copy, even with force 1.
    case 104:
      return 0;
    // A down-level file is left alone even when forced; the caller gets the code.
    case 224:
    case 225:
    case 226:
      trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbCheckRecovery(): downlevel database .\n");
      return rc;
    case 227:
    case 228:
      trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbCheckRecovery(): corrupt database detected.\n");
      break;
    // Codes such as 152 say that the file could not be read, not that its contents are bad, so it
    // is not replaced.
    default:
      trLogPrintf(__FILE__, __LINE__, TR_FMDB,
                  "bmDbCheckRecovery(): error %d opening/reading database control record .\n", rc);
      return rc;
  }

  // Recovery needs a saved copy that reads as closed; the damaged record's
  // save date is not trusted (it may be unreadable, or still zero in a file
  // restored from the first copy).
  const std::string name = fileName;
  const std::string save = name + repository::kSaveDbSuffix;
  fmDbCntrlRecord saved;
  dbState_t savedState = dbClosed;
  // The saved copy passes the same checks as the database before anything is written, so a missing
  // or bad copy leaves the database as it was and creates no ".CorruptDb".
  int savedRc = bmDbReadCtrlRec(save.c_str(), &saved, &savedState, &files);
  if (savedRc == 104) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbCheckRecovery(): Recovery failed, database %s has never been saved.\n",
                fileName);
    return kRcRecoveryFailed;
  }
  // A copy can read without error and still be refused because it is marked open; the line then
  // shows error 0 with its state.
  if (savedRc != 0 || savedState != dbClosed) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB,
                "bmDbCheckRecovery():  Recovery failed - error %d accessing saved database '%s', saved dbState=%s.\n",
                savedRc, save.c_str(), stateText(savedState));
    return kRcRecoveryFailed;
  }
  const std::string corrupt = name + repository::kCorruptDbSuffix;
  // The damaged file is kept before it is replaced, so a failure here still leaves it under its
  // own name. A ".CorruptDb" from an earlier recovery is overwritten.
  if (replaceByCopy(files, name, corrupt, corrupt + repository::kSaveTempSuffix) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbCheckRecovery(): Recovery failed - error copying %s to %s .\n",
                fileName, corrupt.c_str());
    return kRcRecoveryFailed;
  }
  // The saved copy is copied, not renamed, so it stays available for a later recovery.
  if (replaceByCopy(files, save, name, name + repository::kRecoverTempSuffix) != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_FMDB, "bmDbCheckRecovery(): Recovery failed - error copying %s to %s .\n",
                save.c_str(), fileName);
    return kRcRecoveryFailed;
  }
  *recovered = 1;
  // The damaged record's save date when it has one, else the copy's own.
  const nfDate& when = rc == 0 && !repository::dateIsZero(record.lastSaveDate) ? record.lastSaveDate
                                                                               : saved.lastSaveDate;
  // After 227 or 228 the date is the saved copy's. After 0 it is the replaced file's own, unless
  // that is zero. If the chosen date is zero too, the message says "(unknown)".
  std::string when_text = repository::dateIsZero(when) ? std::string("(unknown)") : dateText(when);
  trNlsLogPrintf(__FILE__, __LINE__, TR_FMDB, 1700, fileName, when_text.c_str());
  return 0;
}

// The dsCompare_t values are not signs (dsGREATER is 1, dsLESS is 2), so the result of StrCmp has
// to be mapped and can't be cast.
dsCompare_t bmDbListCmpCB(const void* a, const void* b) {
  int c = StrCmp(static_cast<const char*>(a), static_cast<const char*>(b));
  return c == 0 ? dsEQUAL : c > 0 ? dsGREATER : dsLESS;
}
