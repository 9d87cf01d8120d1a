/*
 * Registers local file systems as file spaces on the server, keeps their records up to date, and
 * settles which name a file space carries when labels, letter case or Unicode support change. A
 * query leaves an answer list open on the session: the helpers take the first answer into a
 * record, and the list must then be read to its end before an add, update or rename goes out.
 * Answer 2, no such file space, is mostly a branch rather than a failure, and leads to a second
 * name, an add or a rename. fsCheckAdd and virtualFSCheckAdd share one add-or-update path, while
 * fsPrepareFilespace goes through the client and server correlation tables and stores the id it
 * obtains on the client entry. The replaceable hooks are the one piece of state kept between
 * calls.
 */
#include "common/files/fs_register.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/operand_parse.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/files/files_constants.h"
#include "common/files/fs_statistics.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/file_systems.h"
#include "common/platform/mount_table.h"
#include "common/verbs/fs_verbs.h"

namespace {

constexpr int kFsNameBufferSize = kFsInfoNameSize;
constexpr int kFsTypeBufferSize = kFsInfoTypeSize;
constexpr int kFsInfoBufferSize = kFsInfoInfoSize;

// The server has no file space of that name. The helpers pass this code up unchanged, because
// their callers choose between adding, trying another name and stopping by it.
constexpr int kRcNoMatch = 2;
// Tolerated after an add, since the file space is then there to be queried. renameChecked also
// returns it for a target name that is taken.
constexpr int kRcExists = 19;
constexpr int kRcBadParm = 109;
constexpr int kRcMissingArgument = 102;
constexpr int kRcAnswersEnd = 121;
constexpr int kRcNotAvailable = 131;
constexpr uint8_t kBitLongNames = 12;
constexpr uint32_t kLongNameInfoShort = 5;
constexpr uint16_t kCodePageUnicode = kFsCodePageUnicode;
constexpr uint16_t kFsInfoLength = 8;
// Both block sizes double as a check: updateExisting compares them with the length the server
// reports.
constexpr uint16_t kVirtualFsInfoLength = 16;

// With every hook null, as at the start, the wrappers below go to the real session and file-system
// calls. Each hook is tested by itself, so one can be replaced alone.
files::fsRegisterSeams seams{};

int unicodeSession(Sess_o* sess) {
  if (seams.unicodeEnabled != nullptr) return seams.unicodeEnabled(sess);
  return sess->sessIsUnicodeEnabled();
}

int statFS(fileSpec_t* spec, fioStatFSInfo* info) {
  if (seams.statFS != nullptr) return seams.statFS(spec, info);
  return fioStatFS(spec, info);
}

// The invented information of a virtual mount point, from the statistics file.
int statVirtualFS(fileSpec_t* spec, fioStatFSInfo* info) {
  if (seams.virtualStatFS != nullptr) return seams.virtualStatFS(spec, info);
  return virtualStatFS(spec, info);
}

const char* yesNo(uint32_t flag) { return flag != 0 ? "true" : "false"; }

bool emptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

// The same session string goes into every query here and into the server table that
// fsNameMigrateVMP builds, so both look at the same node.
const char* nodeOf(Sess_o* sess) { return sess->sessGetString(5); }

// ---- Reading the answers into a record -------------------------------------------------

// Room the readers get, whatever buffers the record's owner gave it: the
// name buffer holds 1,024 bytes and the NUL, the type 30 and the NUL, the
// information 512 bytes (its length is reported whole).
struct AnswerBuffers {
  char name[kFsNameMax + 1] = {};
  char type[kFsTypeMax + 1] = {};
  uint8_t info[kFsInfoBufferSize] = {};
};

// One answer of a file-space query into info (null: read and dropped).
// 0, 121 at the end, the server's reason, or 136 for a type longer than the
// record's buffer.
int readAnswer(Sess_o* sess, fileSpaceInfo_t* info) {
  // The answer is read into locals first, so an answer that fails or is refused leaves the
  // caller's record as it was. The lookups under a second name rely on this.
  AnswerBuffers b;
  uint32_t fsID = 0;
  uint16_t infoLength = 0, codePage = 0;
  char delimiter = 0;
  nfDate start{}, complete{}, image{}, deleted{};
  uint8_t renameState = 0;
  uint32_t maxPath = 0, objects = 0;
  // The reader is offered one byte less than the information buffer, which matches the room left
  // below for a closing zero.
  int rc = cuGetFSQryResp(sess, b.name, &fsID, b.type, b.info, kFsInfoBufferSize - 1,
                          &infoLength, &delimiter, &codePage, &start, &complete, &image,
                          &renameState, &deleted, &maxPath, &objects);
  if (rc != 0) return rc;
  // Equality is refused too, because the NUL needs a place: a type one character shorter than the
  // buffer passes, and one of exactly the buffer's size gives 136.
  if (strlen(b.type) >= static_cast<size_t>(kFsTypeBufferSize)) {
    trLogPrintf(__FILE__, __LINE__, TR_FS,
                "fsCheckAdd: the server's type of '%s' is longer than %d bytes\n", b.name,
                kFsTypeBufferSize - 1);
    return kFsRegRcProtocol;
  }
  // The type check above also applies to a dropped answer. For requireEnd this makes no
  // difference, as anything but 121 counts as a list that has not ended.
  if (info == nullptr) return 0;
  // A record may leave out any of its buffers, but one it does supply must have the full constant
  // size, since the record carries no sizes to check against.
  if (info->fsName != nullptr) core::copyBounded(info->fsName, kFsNameBufferSize, b.name);
  if (info->fsType != nullptr) core::copyBounded(info->fsType, kFsTypeBufferSize, b.type);
  if (info->fsInfo != nullptr) {
    // The reported length can exceed what was stored, so the copy is held to the buffer. With room
    // for 512 bytes, a reported 600 copies 512, puts the zero at index 512, and still stores 600
    // in fsInfoLen.
    size_t copied = infoLength < kFsInfoBufferSize - 1 ? infoLength : kFsInfoBufferSize - 1;
    memcpy(info->fsInfo, b.info, copied);
    info->fsInfo[copied] = 0;
  }
  info->fsID = fsID;
  info->fsInfoLen = infoLength;
  info->delimiter = delimiter;
  info->codePage = codePage;
  info->backStartDate = start;
  info->backCompleteDate = complete;
  info->incrImageDate = image;
  info->deleteDate = deleted;
  info->renameState = renameState;
  info->maxPathLength = maxPath;
  info->objectCount = objects;
  return 0;
}

// A query of one name and its first answer. sendMsg is logged when the
// query cannot be sent (its code is returned).
int queryOne(Sess_o* sess, const char* name, uint8_t csType, fileSpaceInfo_t* info, int sendMsg) {
  // On success the answer list stays open. The caller has to finish it with requireEnd, or an
  // equivalent read, before it sends its next verb.
  int rc = cuFSQry(sess, nodeOf(sess), name, csType);
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, sendMsg, name, rc);
    return rc;
  }
  return readAnswer(sess, info);
}

// The query without and then, on a Unicode session, with the Unicode flag.
// *csType tells which one found the file space.
int queryBoth(Sess_o* sess, const char* name, fileSpaceInfo_t* info, int sendMsg,
              uint8_t* csType) {
  *csType = 0;
  // Only answer 2 leads to the second query. Any other failure is returned at once, so a
  // communication error is not taken for a missing file space.
  int rc = queryOne(sess, name, 0, info, sendMsg);
  if (rc == kRcNoMatch && unicodeSession(sess)) {
    *csType = 1;
    // If this query finds nothing either, the flag stays at 1, so the caller may use it as the
    // file space's kind only when the result is 0.
    rc = queryOne(sess, name, 1, info, sendMsg);
  }
  return rc;
}

// After one answer the list must end: 0, or 136 after message endMsg.
int requireEnd(Sess_o* sess, const char* name, int endMsg) {
  // A second answer and a read error are treated alike: the code that was read goes into the
  // message, and the caller gets 136.
  int rc = readAnswer(sess, nullptr);
  if (rc == kRcAnswersEnd) return 0;
  trNlsLogPrintf(__FILE__, __LINE__, TR_FS, endMsg, name, rc);
  return kFsRegRcProtocol;
}

// A record with buffers of its own.
struct OwnRecord {
  char name[kFsNameBufferSize] = {};
  char type[kFsTypeBufferSize] = {};
  char info[kFsInfoBufferSize] = {};
  char hfs[kFsNameBufferSize] = {};
  fileSpaceInfo_t record{};
  // The record points into its own object, so an OwnRecord must stay where it was built. A copy's
  // pointers would still lead to the buffers of the source.
  OwnRecord() {
    record.fsName = name;
    record.fsType = type;
    record.fsInfo = info;
    record.macHfsFsName = hfs;
  }
};

// ---- fsCheckAdd ----------------------------------------------------------------------

// The 8-byte information block this platform keeps: zeros, the drive
// letter last.
void fillInfoBlock(uint8_t* block, size_t length, char driveLetter) {
  // The block must be at least 8 bytes long. The letter goes to index 7 whatever the length, so in
  // the 16-byte block of a virtual mount point zeros follow it. fsNameMigrate reads the drive back
  // from the same index.
  memset(block, 0, length);
  block[kFsInfoLength - 1] = static_cast<uint8_t>(driveLetter);
}

// Picks the source of the figures by the specification's virtual name: the statistics file when
// there is one, else the file system itself. It also hands a reported HFS name to the record,
// where findForCheckAdd uses it as the second name to try.
int getStatInfo(fileSpec_t* spec, fileSpaceInfo_t* info, fioStatFSInfo* statInfo) {
  int rc = !emptyText(spec->virtualFSName) ? statVirtualFS(spec, statInfo) : statFS(spec, statInfo);
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21600, info->fsName, rc);
    return rc;
  }
  // Without a reported HFS name the record's buffer is not cleared, so a name the caller put there
  // still takes part in the lookup.
  if (statInfo->hfsName[0] != '\0' && info->macHfsFsName != nullptr)
    core::copyBounded(info->macHfsFsName, kFsNameBufferSize, statInfo->hfsName);
  if (TR_FILEOPS) {
    trNlsPrintf(__FILE__, __LINE__, 21601, info->fsName, statInfo->fsTypeName,
                statInfo->dirDelimiter);
    trNlsPrintf(__FILE__, __LINE__, 21602, static_cast<unsigned long long>(statInfo->fsCapacity),
                static_cast<unsigned long long>(statInfo->fsOccupancy));
    trPrintf(__FILE__, __LINE__,
             "fsType = %s, fsRemovable = %s, fsIsMSDfs = %s fsRemote = %s bIsFSCaseSensitive %s\n",
             statInfo->fsTypeName, yesNo(statInfo->bIsRemovable), yesNo(0),
             yesNo(statInfo->bIsRemote), yesNo(statInfo->bIsFSCaseSensitive));
  }
  return 0;
}

// Step 4: the file space under its name, then under its HFS name. 0 with
// *found, or the first query's failure.
int findForCheckAdd(Sess_o* sess, fileSpaceInfo_t* info, uint8_t* csType, bool* byHfs,
                    bool* found) {
  *byHfs = false;
  *found = false;
  // The name is copied because a matching answer is written into the very buffer it comes from,
  // and it is needed again for the trace and for restoring the record.
  std::string name = info->fsName;
  int rc = queryBoth(sess, name.c_str(), info, 21605, csType);
  if (rc == kRcNoMatch && !emptyText(info->macHfsFsName)) {
    std::string hfs = info->macHfsFsName;
    rc = queryBoth(sess, hfs.c_str(), info, 21605, csType);
    // After a match under the HFS name the record keeps the name the server returned, and later
    // steps work with that one.
    if (rc == 0) {
      *byHfs = true;
      if (TR_FILEOPS) trNlsPrintf(__FILE__, __LINE__, 21604, name.c_str(), hfs.c_str());
    } else if (info->fsName != nullptr) {
      // The record goes on with the plain name, since an add that follows registers whatever
      // fsName holds.
      core::copyBounded(info->fsName, kFsNameBufferSize, name.c_str());
    }
  }
  if (rc == 0) {
    *found = true;
    return 0;
  }
  // A missing file space is reported as success with *found false, which sends registerOrUpdate to
  // the add.
  if (rc == kRcNoMatch) return 0;
  return rc;
}

// Step 5: FSAdd and the query that gives the new file space's id. The list
// of that query stays open for step 6.
int addFileSpace(Sess_o* sess, fileSpaceInfo_t* info, const fioStatFSInfo& st, uint8_t csType,
                 const uint8_t* block, uint16_t blockLength) {
  // The server's answer supplies the id. The delimiter, code page, type, block and dates are then
  // overwritten with local values, so the record shows what was registered here.
  if (csType != 0 && TR_UNICODE)
    trPrintf(__FILE__, __LINE__, "fsCheckAdd: Adding new unicode enabled fs name = %s\n",
             info->fsName);
  int rc = cuFSAdd(sess, info->fsName, st.fsTypeName, block, blockLength, st.dirDelimiter,
                   st.codeWord, st.fsCapacity, st.fsOccupancy);
  // An answer of 19 means the file space appeared since the lookup. The query below fetches its id
  // just the same, and the record is still marked as added.
  if (rc != 0 && rc != kRcExists) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21606, info->fsName, rc);
    return rc;
  }
  std::string name = info->fsName;
  // Only the kind that was just added is asked for, so a file space of the other kind under the
  // same name cannot supply the id.
  rc = cuFSQry(sess, nodeOf(sess), name.c_str(), csType);
  if (rc == 0) rc = readAnswer(sess, info);
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21607, name.c_str(), rc);
    return rc;
  }
  info->delimiter = st.dirDelimiter;
  // The platform's code word, unless the file space was added as a Unicode
  // one: the record then says so, as the tables read it from the code page.
  info->codePage = csType != 0 ? kCodePageUnicode : st.codeWord;
  info->added = 1;
  if (info->fsType != nullptr) core::copyBounded(info->fsType, kFsTypeBufferSize, st.fsTypeName);
  if (info->fsInfo != nullptr) memcpy(info->fsInfo, block, blockLength);
  info->fsInfoLen = blockLength;
  // The dates are cleared after the answer has filled them, so the record starts without backup
  // dates even when the add was answered with 19.
  info->backStartDate = nfDate{};
  info->backCompleteDate = nfDate{};
  info->incrImageDate = nfDate{};
  return 0;
}

// Step 6 for a file space that existed: the full update.
int updateExisting(Sess_o* sess, fileSpaceInfo_t* info, const fioStatFSInfo& st,
                   uint8_t unicode, const uint8_t* block, uint16_t blockLength, bool typeToo) {
  // This is the type the lookup has just read from the server, not the local one. Both the refusal
  // below and the choice of update kind depend on it.
  const char* serverType = info->fsType != nullptr ? info->fsType : "";
  // The server's block must be of the size this kind of file space sends
  // (8, or 16 for a virtual mount point, which would otherwise never pass).
  if (info->fsInfoLen != blockLength) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__,
               "fsCheckAdd() tried to update an existing filespace, but the size of fsInfo is "
               "unsupported by this platform!\n");
    // Nothing has been sent to the server at this point. A type that starts with "API:" gets its
    // own code, so the caller can tell such a file space from one whose block merely has another
    // length.
    return strncmp(serverType, "API:", 4) == 0 ? kFsRegRcBadApiFsInfo : kFsRegRcBadFsInfo;
  }
  uint16_t kind = kFsUpdFull;
  // The type is replaced in one case only, when the server holds "UNKNOWN" and the local system
  // reports "NSS". A server type of "UNKNOWN" with a local "EXT4" keeps the plain full update.
  // virtualFSCheckAdd never asks for this.
  if (typeToo && strcmp(serverType, "UNKNOWN") == 0 && strcmp(st.fsTypeName, "NSS") == 0) {
    kind = kFsUpdFullWithType;
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "fsCheckAdd: Update %s with type %s from %s\n", info->fsName,
               st.fsTypeName, serverType);
  }
  // cuFSUpd takes the figures by address, so it gets copies and the caller's statistics remain
  // const.
  uint64_t capacity = st.fsCapacity, occupancy = st.fsOccupancy;
  char delimiter = st.dirDelimiter;
  int rc = cuFSUpd(sess, info->fsID, kind, nullptr, st.fsTypeName, block, blockLength, &capacity,
                   &occupancy, &delimiter, unicode);
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21610, info->fsName, rc);
    return rc;
  }
  info->added = 0;
  return 0;
}

// Steps 4 to 6 with the given information and block; *unicodeOut and
// *byHfsOut for step 7.
int registerOrUpdate(Sess_o* sess, fileSpaceInfo_t* info, const fioStatFSInfo& st,
                     const uint8_t* block, uint16_t blockLength, bool hfsLookup,
                     uint8_t* unicodeOut, bool* byHfsOut) {
  uint8_t csType = 0;
  bool byHfs = false, found = false;
  int rc = 0;
  // This one flag separates the two callers: fsCheckAdd also searches under the HFS name and may
  // replace the type, while virtual mount points do neither.
  if (hfsLookup) {
    rc = findForCheckAdd(sess, info, &csType, &byHfs, &found);
  } else {
    std::string name = info->fsName;
    rc = queryBoth(sess, name.c_str(), info, 21605, &csType);
    found = rc == 0;
    // As in findForCheckAdd, a missing name is not a failure here; found stays false and the add
    // follows.
    if (rc == kRcNoMatch) rc = 0;
  }
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21608, info->fsName, rc);
    return rc;
  }
  if (!found) {
    // A new file space takes its kind from the session, so on a Unicode session it is added as a
    // Unicode one.
    csType = unicodeSession(sess) ? 1 : 0;
    rc = addFileSpace(sess, info, st, csType, block, blockLength);
    if (rc != 0) return rc;
  }
  // Both paths have set the code page by now, the lookup from the server's answer and addFileSpace
  // from the kind it added, so one test serves both.
  uint8_t unicode = info->codePage == kCodePageUnicode ? 1 : 0;
  // The list opened by the lookup or by the add is still waiting here. It has to end before
  // updateExisting sends its verb.
  if (int end = requireEnd(sess, info->fsName, 21609); end != 0) return end;
  if (found) {
    rc = updateExisting(sess, info, st, unicode, block, blockLength, hfsLookup);
    if (rc != 0) return rc;
  }
  *unicodeOut = unicode;
  *byHfsOut = byHfs;
  return 0;
}

// ---- Names of the rename decisions ---------------------------------------------------

// The server name of a specification: for tsaType 0 the cluster name (on a
// cluster node) or the server name, the server delimiter and the file
// space; otherwise the file space.
std::string serverQualifiedName(const fileSpec_t* spec) {
  // fsGetFsRenameId looks this name up in the server table, so it has to be put together exactly
  // as the file space was registered. With server SRV, delimiter ":" and file space VOL1 the
  // result is SRV:VOL1; a null part counts as empty.
  if (spec->tsaType != 0) return spec->fs != nullptr ? spec->fs : "";
  std::string name = IsClusterNode() ? fsubGetClusterName()
                                     : (spec->serverName != nullptr ? spec->serverName : "");
  name += spec->srvDelimiterStr;
  name += spec->fs != nullptr ? spec->fs : "";
  return name;
}

// ---- fsPrepareFilespace ------------------------------------------------------------------

int clusterChecks(corrCTable_t* ct, _CorrCInfo* entry, const fileSpec_t* spec) {
  // With cluster support off, a cluster disk is refused. With it on but not limited to cluster
  // disks, a remote file system is refused (3024). When limited to them, everything but a cluster
  // disk is refused. The drive letter only chooses between the two codes of a pair, such as 3018
  // with a letter and 3019 without.
  bool clusterDisk = ct->ctIsClusterDisk(ct, entry) != 0;
  bool hasDrive = spec->driveLetter != 0;
  if (!fsubIsClusterEnabled()) {
    if (clusterDisk) return hasDrive ? 3020 : 3021;
    return 0;
  }
  if (!fsubClusterDisksOnly()) return entry->isRemote != 0 ? 3024 : 0;
  if (!clusterDisk) return hasDrive ? 3018 : 3019;
  return 0;
}

// The first condition that holds decides the code: a removable system without a label that also
// has a duplicate name is reported for the label.
int entryChecks(const _CorrCInfo* entry) {
  if (entry->driveFlag == 1 && entry->isRemote == 0) return kFsRegRcDriveNotRemote;
  if (entry->isRemovable != 0 && entry->hasLabel == 0) return kFsRegRcNoLabel;
  if (entry->dupName != 0) return kFsRegRcDuplicateName;
  return 0;
}

// Step 5: the name of the server file space, into out (1025 bytes).
int serverFsName(corrCTable_t* ct, _CorrCInfo* entry, fileSpec_t* spec, char* out) {
  // The sources are tried in a fixed order. A virtual name wins over everything, then the client
  // table's name serves where no snapshot root is set. Under a snapshot root the actual volume
  // name is used, with a server name in front if a target service is given.
  if (!emptyText(spec->virtualFSName)) {
    core::copyBounded(out, kFsNameBufferSize, spec->virtualFSName);
  } else if (spec->snapshotRootSet == 0) {
    core::copyBounded(out, kFsNameBufferSize, ct->ctGetFilespaceName(ct, entry));
  } else if (emptyText(spec->targetService)) {
    core::copyBounded(out, kFsNameBufferSize, spec->actualVolName);
  } else {
    // These two kinds cannot be qualified with a server name here. The call ends before out is
    // written, so the caller must not use the name after -1.
    if (spec->tsaType == 6 || spec->tsaType == 8) {
      nlfprintf(stderr, 7531, static_cast<int>(spec->tsaType));
      return -1;
    }
    std::string name = IsClusterNode() ? fsubGetClusterName()
                                       : (spec->serverName != nullptr ? spec->serverName : "");
    name += spec->srvDelimiterStr;
    name += spec->actualVolName != nullptr ? spec->actualVolName : "";
    core::copyBounded(out, kFsNameBufferSize, name.c_str());
  }
  return 0;
}

// Step 8: a low-level name of several components keeps only the last one;
// the others join the high-level name.
int splitLowLevelName(fileSpec_t* spec) {
  if (spec->ll == nullptr ||
      fmCountDelimiters(spec->ll, spec->dirDelimiter, spec->escapeChar) <= 1)
    return 0;
  // Works on copies, since the setters replace the strings of the same specification. With
  // high-level name /a and low-level name /b/c the whole is /a/b/c, the last delimiter is at 4,
  // the path length passed is 4 (/a/b), and /c becomes the low-level name.
  std::string whole = std::string(spec->hl != nullptr ? spec->hl : "") + spec->ll;
  size_t last = whole.rfind(spec->dirDelimiter);
  std::string ll = whole.substr(last);
  int rc = fmzSetPathName(spec, whole.c_str(), last);
  if (rc == 0) rc = fmSetFileName(spec, ll.c_str());
  return rc;
}

// ---- fsCheckAvailability ---------------------------------------------------------------

void logStatFailure(int rc, const char* name) {
  // Only the message depends on the code, and the caller still returns the code itself. Codes
  // without a message of their own share 1088 with a file system that is not in the client table.
  switch (rc) {
    case 120: trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 1244, name); break;
    case 158: trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 1226, name); break;
    case 162: trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 1251, name); break;
    case 163: trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 14022, name); break;
    default: trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 1088, name); break;
  }
}


}  // namespace

namespace files {

// The hooks are copied, so the caller's structure need not outlive the call. A null argument
// brings the real calls back.
void fsSetRegisterSeams(const fsRegisterSeams* given) {
  seams = given != nullptr ? *given : fsRegisterSeams{};
}

}  // namespace files

// The statistics come first because the add and the update both send them. After that the record
// is registered, and its id, name and kind are carried over to the specification.
int fsCheckAdd(Sess_o* sess, fileSpaceInfo_t* info, fileSpec_t* spec) {
  if (TEST_DISABLEUNICODEFLAG.on) return kFsRegRcUnicodeDisabled;
  if (sess == nullptr || info == nullptr || spec == nullptr || emptyText(info->fsName))
    return kRcBadParm;
  fioStatFSInfo statInfo{};
  int rc = getStatInfo(spec, info, &statInfo);
  if (rc != 0) return rc;
  // The migration has to run before the lookup. A file space still stored under its volume label
  // is renamed first and then found; otherwise the lookup would miss it and add a second one.
  if (spec->fsIsUncName) {
    rc = fsNameMigrate(sess, spec, &statInfo);
    if (rc != 0) return rc;
  }
  uint8_t block[kFsInfoLength];
  fillInfoBlock(block, sizeof block, info->driveLetter);
  uint8_t unicode = 0;
  bool byHfs = false;
  rc = registerOrUpdate(sess, info, statInfo, block, kFsInfoLength, true, &unicode, &byHfs);
  if (rc != 0) return rc;
  // The flag is set on an HFS match and not cleared otherwise, so an earlier value in the
  // specification survives.
  if (byHfs) spec->bIsMacHfsFS = 1;
  spec->fsID = info->fsID;
  rc = fmSetFsServerCorr(spec, info->fsName);
  // The id and the kind are stored even if setting the server name failed, so the caller has to go
  // by the return code.
  spec->fsCsType = unicode;
  return rc;
}

// The caller brings the figures, so nothing is read from a file system here. Unlike fsCheckAdd, it
// does not search for an HFS name, migrate a label or set the server name in the specification.
int virtualFSCheckAdd(Sess_o* sess, fileSpaceInfo_t* info, fileSpec_t* spec,
                      fioStatFSInfo* statInfo) {
  if (TEST_DISABLEUNICODEFLAG.on) return kFsRegRcUnicodeDisabled;
  if (sess == nullptr || info == nullptr || spec == nullptr || statInfo == nullptr ||
      emptyText(info->fsName))
    return kRcBadParm;
  if (TR_FILEOPS) {
    trNlsPrintf(__FILE__, __LINE__, 21601, info->fsName, statInfo->fsTypeName,
                statInfo->dirDelimiter);
    trNlsPrintf(__FILE__, __LINE__, 21602, static_cast<unsigned long long>(statInfo->fsCapacity),
                static_cast<unsigned long long>(statInfo->fsOccupancy));
    trNlsPrintf(__FILE__, __LINE__, 21603, info->fsName, static_cast<int>(kVirtualFsInfoLength));
  }
  uint8_t block[kVirtualFsInfoLength];
  fillInfoBlock(block, sizeof block, info->driveLetter);
  uint8_t unicode = 0;
  bool byHfs = false;
  int rc = registerOrUpdate(sess, info, *statInfo, block, kVirtualFsInfoLength, false, &unicode,
                            &byHfs);
  if (rc != 0) return rc;
  spec->fsID = info->fsID;
  spec->fsCsType = unicode;
  return 0;
}

// fsNameOut needs room for kFsNameBufferSize bytes, as serverFsName writes up to that many. opName
// appears only in the trace and may be null.
int fsPrepareFilespace(Sess_o* sess, corrCTable_t* ct, corrSTable_t* st, fileSpec_t* spec,
                       char* fsNameOut, char* opName) {
  if (sess == nullptr || ct == nullptr || st == nullptr || spec == nullptr || fsNameOut == nullptr)
    return kRcBadParm;
  if (!sess->sessTestFuncMap(kBitLongNames)) spec->longNameInfo = kLongNameInfoShort;
  void* corrId = nullptr;
  int rc = ct->ctCheckAddFileSpace(ct, spec, &corrId);
  // Missing from the client table means the path lies on no local file system known there.
  // kFsRegRcNotFound itself is returned further down, when the server table lacks the id.
  if (rc == kFsRegRcNotFound) return kFsRegRcNotLocal;
  if (rc != 0) return rc;
  _CorrCInfo* entry = ct->ctFindItem(ct, corrId, nullptr, nullptr);
  if (entry == nullptr) return kFsRegRcNotLocal;
  // The checks run before any name is built or id requested, so a refused file system is not
  // registered on the server by this call.
  if ((rc = clusterChecks(ct, entry, spec)) != 0) return rc;
  if ((rc = entryChecks(entry)) != 0) return rc;
  if ((rc = serverFsName(ct, entry, spec, fsNameOut)) != 0) return rc;
  if (TR_GENERAL)
    trNlsPrintf(__FILE__, __LINE__, 21953, opName != nullptr ? opName : "", spec->fs, spec->hl,
                spec->ll);

  uint32_t fsID = ct->ctGetAssociatedFsID(ct, entry);
  uint8_t csType = ct->ctGetAssociatedFsCsType(ct, entry);
  // Id 0 means the client entry has no server file space yet. The id and kind obtained here are
  // stored on the entry, so the next object of the same file system skips the registration.
  if (fsID == 0) {
    // Turns an upper-case letter into its position in the alphabet: 'C' is 67 and gives 3. Without
    // a letter the drive is 0.
    char drive = spec->driveLetter != 0 ? static_cast<char>(spec->driveLetter - 64) : 0;
    rc = st->ctCheckAddFileSpace(sess, st, fsNameOut, drive, &fsID, spec);
    if (rc != 0) return rc;
    ct->ctSetAssociatedFsID(ct, entry, fsID);
    // The kind is read from the specification after the call above, so that call is relied on to
    // have set it.
    ct->ctSetAssociatedFsCsType(ct, entry, spec->fsCsType);
    csType = spec->fsCsType;
  }
  spec->fsID = fsID;
  spec->corrEntry = entry;
  spec->fsCsType = csType;
  // Looked up even when the id came from the client entry: an id that the server table no longer
  // holds ends here with kFsRegRcNotFound.
  corrSInfo_t* server = st->ctFindItem(st, fsID, nullptr);
  if (server == nullptr) return kFsRegRcNotFound;
  if ((rc = fmSetFsServerCorr(spec, st->ctGetFilespaceName(st, server))) != 0) return rc;
  uint32_t hfs = st->ctGetBIsMacHfsFS(st, server);
  const char* hfsName = st->ctGetMacHfsFsName(st, server);
  spec->bIsMacHfsFS = hfs;
  if ((rc = fmSetMacHfsFsName(spec, hfsName)) != 0) return rc;
  // The HFS flag and name go to the client entry as well as the specification, so both agree with
  // the server table.
  ct->ctSetBIsMacHfsFS(ct, entry, hfs);
  if ((rc = ct->ctSetMacHfsFsName(ct, entry, hfsName)) != 0) return rc;
  if (spec->tsaType == 0 && (rc = splitLowLevelName(spec)) != 0) return rc;
  return 0;
}

// Only looks up and never adds: a restore needs a file space that already exists. A given entry is
// used directly; otherwise the specification's id is tried, or its name when the id is 0.
int fsPrepareFilespaceForRestore(Sess_o* /*sess*/, corrSTable_t* st, corrSInfo_t* entry,
                                 fileSpec_t* spec, char** fsNameOut) {
  // Cleared before any check, so each return without a file space leaves a null name rather than
  // an old pointer.
  if (fsNameOut != nullptr) *fsNameOut = nullptr;
  if (spec == nullptr) return kRcBadParm;
  if (entry == nullptr) {
    // With neither an entry nor a table the result is 0 although nothing was filled in. A caller
    // that needs the name has to test it.
    if (st == nullptr) return 0;
    entry = spec->fsID != 0 ? st->ctFindItem(st, spec->fsID, nullptr)
                            : st->ctFindItem(st, 0, spec->fs);
  }
  if (entry == nullptr || st == nullptr) return kRcNoMatch;
  uint32_t fsID = st->ctGetfsID(st, entry);
  // An entry without an id has no file space on the server behind it, so it counts as not found
  // and the specification keeps its values.
  if (fsID == 0) return kRcNoMatch;
  spec->fsCsType = static_cast<uint8_t>(st->ctGetFsCsType(st, entry));
  spec->fsID = fsID;
  // Hands out the pointer the table returned without copying it, so the caller does not own the
  // string.
  if (fsNameOut != nullptr) *fsNameOut = st->ctGetFilespaceName(st, entry);
  return 0;
}

int fsIncrDateUpdate(Sess_o* sess, uint32_t fsID, char* fsName, uint16_t kind, nfDate* dateOut) {
  if (sess == nullptr) return kRcBadParm;
  // A kind that records no date would send a zero field for the server to
  // take over (an occupancy of 0 for 0x20): refused before anything goes out.
  if (kind != FSUPD_BACKSTARTDATE && kind != FSUPD_BACKCOMPLETEDATE &&
      kind != FSUPD_INCRIMAGEDATE && kind != FSUPD_SAVETIMESTAMP) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21615, static_cast<unsigned>(kind));
    return kFsRegRcBadKind;
  }
  // No date is passed along with the kind. The value that was recorded is known only by querying
  // the file space again, which the rest of the function does when dateOut is given.
  int rc = cuFSUpd(sess, fsID, kind, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0);
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21611, fsName != nullptr ? fsName : "", rc);
    return rc;
  }
  if (dateOut == nullptr) return 0;
  // The name is needed only for reading the date back. A missing one gives 109 here although the
  // update above has already been made.
  if (emptyText(fsName)) return kRcBadParm;
  OwnRecord own;
  uint8_t csType = 0;
  rc = queryBoth(sess, fsName, &own.record, 21612, &csType);
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21613, fsName, rc);
    return rc;
  }
  if ((rc = requireEnd(sess, fsName, 21614)) != 0) return rc;
  switch (kind) {
    case FSUPD_BACKSTARTDATE: *dateOut = own.record.backStartDate; break;
    case FSUPD_BACKCOMPLETEDATE: *dateOut = own.record.backCompleteDate; break;
    case FSUPD_INCRIMAGEDATE: *dateOut = own.record.incrImageDate; break;
    // The record has no field for the date behind FSUPD_SAVETIMESTAMP, so the caller gets the
    // lowest date instead.
    default: dateSetMinusInfinite(dateOut); break;
  }
  return 0;
}

// The name must already lead to the file space with this id. A name that the server does not know
// ends with the query's code 2, and one that belongs to another id with kFsRegRcNotFound, before
// any rename is sent.
int fsNameUpdate(Sess_o* sess, uint32_t fsID, char* name) {
  if (sess == nullptr || emptyText(name)) return kRcBadParm;
  OwnRecord own;
  uint8_t csType = 0;
  int rc = queryBoth(sess, name, &own.record, 21616, &csType);
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21617, name, rc);
    return rc;
  }
  if ((rc = requireEnd(sess, name, 21618)) != 0) return rc;
  if (own.record.fsID != fsID) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21619, name, static_cast<unsigned long>(fsID));
    return kFsRegRcNotFound;
  }
  // Sends the kind the query matched along with the rename. A failure here goes back to the caller
  // without a message.
  return cuFSUpd(sess, fsID, FSUPD_RENAME, name, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                 csType);
}

namespace {

// The id of the file space fsName (else macHfsFsName when given), for the
// single updates: 0 with *fsID, 133 when neither is found, 136 without the
// end of the answers, or the query's code after queryMsg.
int findForUpdate(Sess_o* sess, const char* fsName, const char* macHfsFsName, int queryMsg,
                  int endMsg, uint32_t* fsID, uint8_t* csType) {
  OwnRecord own;
  int rc = queryBoth(sess, fsName, &own.record, queryMsg, csType);
  // Remembers which name matched, so that a complaint about the end of the list names the query
  // that was really sent.
  const char* found = fsName;
  if (rc == kRcNoMatch && !emptyText(macHfsFsName)) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__,
               "fsTypeUpdate(): Making queries with macHfsFsName (%s) but this is not a Mac "
               "system!\n",
               macHfsFsName);
    rc = queryBoth(sess, macHfsFsName, &own.record, queryMsg, csType);
    found = macHfsFsName;
  }
  // Answer 2 becomes 133 here, so callers of the single updates can tell a missing file space from
  // the other failures.
  if (rc == kRcNoMatch) return kFsRegRcFsMissing;
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, queryMsg, fsName, rc);
    return rc;
  }
  if ((rc = requireEnd(sess, found, endMsg)) != 0) return rc;
  *fsID = own.record.fsID;
  return 0;
}

}  // namespace

int fsTypeUpdate(Sess_o* sess, char* fsName, char* newType, char* macHfsFsName) {
  if (sess == nullptr || emptyText(fsName)) return kRcBadParm;
  uint32_t fsID = 0;
  uint8_t csType = 0;
  int rc = findForUpdate(sess, fsName, macHfsFsName, 21620, 21621, &fsID, &csType);
  if (rc != 0) return rc;
  // The id and the kind come from the same answer, so the update addresses the file space that was
  // found, whether under its own name or the HFS one.
  rc = cuFSUpd(sess, fsID, FSUPD_FSTYPE, nullptr, newType, nullptr, 0, nullptr, nullptr, nullptr,
               csType);
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21622, fsName, rc);
  return rc;
}

// Takes the same route as fsTypeUpdate but without a second name, so only a match under fsName is
// updated.
int fsDirDelimiterUpdate(Sess_o* sess, char* fsName, char delimiter) {
  if (sess == nullptr || emptyText(fsName)) return kRcBadParm;
  uint32_t fsID = 0;
  uint8_t csType = 0;
  int rc = findForUpdate(sess, fsName, nullptr, 21623, 21624, &fsID, &csType);
  if (rc != 0) return rc;
  rc = cuFSUpd(sess, fsID, FSUPD_DIRDELIMITER, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
               &delimiter, csType);
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 21625, fsName, rc);
  return rc;
}

// Sends nothing and returns 131 for every call; the arguments other than the traced name are
// ignored.
int fsDriveUpdate(Sess_o* /*sess*/, uint32_t /*fsID*/, char* fsName, char /*driveLetter*/) {
  if (TR_FS) trNlsPrintf(__FILE__, __LINE__, 21626, fsName != nullptr ? fsName : "");
  return kRcNotAvailable;
}

// Returns 0 without writing to label, so the caller sees whatever the buffer held before.
int fsGetLabel(char* /*name*/, char* /*label*/) { return 0; }

// Renames a file space stored under the volume label to the name in the specification. It returns
// 0 both after a rename and when there is nothing to do, so fsCheckAdd simply continues with its
// lookup.
int fsNameMigrate(Sess_o* sess, fileSpec_t* spec, fioStatFSInfo* statInfo) {
  if (sess == nullptr || spec == nullptr || statInfo == nullptr) return kRcBadParm;
  if (statInfo->labelPresent == 0 || statInfo->fsLabel[0] == '\0' || statInfo->bIsRemote != 0)
    return 0;
  const char* label = statInfo->fsLabel;
  OwnRecord old;
  uint8_t oldCs = 0;
  int rc = queryBoth(sess, label, &old.record, 21605, &oldCs);
  if (rc == kRcNoMatch) return 0;
  if (rc != 0) return rc;
  if (readAnswer(sess, nullptr) != kRcAnswersEnd) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "fsMigrateName(): received more than one response\n");
    return kFsRegRcProtocol;
  }
  // Reads the byte that fillInfoBlock writes. A shorter block cannot hold it and counts as drive
  // 0, which matches only a local system without a letter.
  uint8_t serverDrive = old.record.fsInfoLen >= kFsInfoLength
                            ? static_cast<uint8_t>(old.record.fsInfo[kFsInfoLength - 1])
                            : 0;
  uint8_t localDrive =
      statInfo->driveLetter != 0 ? static_cast<uint8_t>(statInfo->driveLetter - 64) : 0;
  // Two volumes can carry the same label. With a different drive the stored file space is taken
  // for another volume's and left alone, which is not an error.
  if (serverDrive != localDrive) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 1055, label, spec->fs);
    return 0;
  }
  OwnRecord fresh;
  uint8_t freshCs = 0;
  rc = queryBoth(sess, spec->fs, &fresh.record, 21605, &freshCs);
  if (rc == 0) {
    if (TR_FS) trNlsPrintf(__FILE__, __LINE__, 1057, spec->fs);
    // The new name is already on the server, so no rename is made. The list of this query still
    // has to be finished, because the caller sends its own query next.
    return requireEnd(sess, spec->fs, 21609);
  }
  if (rc != kRcNoMatch) return rc;
  rc = cuFSUpd(sess, old.record.fsID, FSUPD_RENAME, spec->fs, nullptr, nullptr, 0, nullptr,
               nullptr, nullptr, oldCs);
  if (rc == 0) {
    if (TR_FS) trNlsPrintf(__FILE__, __LINE__, 1053, label, spec->fs);
  } else {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 1054, label, spec->fs, rc);
  }
  // A failed rename is logged but does not stop the registration: fsCheckAdd then searches for the
  // new name and adds it if it is missing.
  return 0;
}

namespace {

// The latest of an entry's three backup dates.
nfDate latestBackup(corrSTable_t* st, corrSInfo_t* entry) {
  // Used only to rank the case variants in fsNameMigrateVMP, where whichever of the three dates is
  // latest stands for the whole file space.
  nfDate dates[3] = {st->ctGetBackStartDate(st, entry), st->ctGetBackCompleteDate(st, entry),
                     st->ctGetIncrImageDate(st, entry)};
  nfDate latest = dates[0];
  for (const nfDate& d : dates)
    if (dateCmp(&d, &latest) > 0) latest = d;
  return latest;
}

// Looks at the ASCII letters A to Z only. Digits, slashes and accented letters pass, so /data1
// counts as lower case and /Data1 does not.
bool allLowerCase(const char* name) {
  for (const char* c = name; *c != '\0'; ++c)
    if (*c >= 'A' && *c <= 'Z') return false;
  return true;
}

// Renames file space fsID to name after checking that name is free.
int renameChecked(Sess_o* sess, uint32_t fsID, const char* from, const char* to,
                  uint8_t csType) {
  if (TR_FS)
    trPrintf(__FILE__, __LINE__, "fsNameMigrateVMP(): trying to rename fs '%s' (FSID=%d) to '%s'.\n",
             from, static_cast<int>(fsID), to);
  OwnRecord probe;
  uint8_t probeCs = 0;
  // The probe covers both kinds on a Unicode session, so a name held by a file space of either
  // kind counts as taken.
  int rc = queryBoth(sess, to, &probe.record, 1572, &probeCs);
  if (rc == 0) {
    // The list is read on because the caller may query the next candidate straight away. The
    // result does not matter, as the name is taken either way.
    requireEnd(sess, to, 21609);
    return kRcExists;
  }
  if (rc != kRcNoMatch) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 1572, to, rc);
    return rc;
  }
  rc = cuFSUpd(sess, fsID, FSUPD_RENAME, to, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
               csType);
  if (rc != 0) trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 1054, from, to, rc);
  return rc;
}

// Lets fsNameMigrateVMP return early at many points while the table is still released by its own
// delete function.
struct CorrSTableDeleter {
  void operator()(corrSTable_t* t) const { delete_CorrSTable(t); }
};

}  // namespace

// Gathers the file spaces whose names differ from spec->fs at most in letter case and gives the
// name to the one with the latest backup. With /vmp backed up in May and /VMP in June, /vmp
// becomes /vmp_save_00 and then /VMP becomes /vmp.
int fsNameMigrateVMP(Sess_o* sess, fileSpec_t* spec, fioStatFSInfo* /*statInfo*/) {
  if (sess == nullptr || spec == nullptr || emptyText(spec->fs)) return kRcBadParm;
  const std::string name = spec->fs;
  if (!allLowerCase(name.c_str())) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "fsNameMigrateVMP(): '%s' is not all lower case.\n",
               name.c_str());
    return 0;
  }
  std::unique_ptr<corrSTable_t, CorrSTableDeleter> st(
      new_CorrSTable(const_cast<char*>(nodeOf(sess)), nullptr, 0, 0, nullptr, 0));
  if (st == nullptr) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "Exiting fsNameMigrateVMP(): No memory, rc=%d.\n",
               kFsRegRcNoMemory);
    return kFsRegRcNoMemory;
  }
  int rc = st->ctGetTable(sess, st.get());
  if (rc != 0) {
    trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 1572, name.c_str(), rc);
    return rc;
  }
  struct Variant {
    uint32_t fsID;
    std::string name;
    uint8_t csType;
    nfDate latest;
  };
  // Holds copies of ids, names and dates, so the renames below do not depend on the entries of the
  // table.
  std::vector<Variant> variants;
  int exact = -1, recent = -1;
  for (corrSInfo_t* e = st->ctGetNextItem(st.get(), nullptr); e != nullptr;
       e = st->ctGetNextItem(st.get(), e)) {
    const char* fsName = st->ctGetFilespaceName(st.get(), e);
    // The comparison ignores case and therefore matches the exact name too; the byte comparison
    // below tells that one apart.
    if (fsName == nullptr || strcasecmp(fsName, name.c_str()) != 0) continue;
    variants.push_back({st->ctGetfsID(st.get(), e), fsName,
                        static_cast<uint8_t>(st->ctGetFsCsType(st.get(), e)),
                        latestBackup(st.get(), e)});
    int at = static_cast<int>(variants.size()) - 1;
    if (variants[at].name == name) exact = at;
    // A later entry must have a strictly newer date to take over, so among equal dates the first
    // one in table order stays the most recent.
    if (recent < 0 || dateCmp(&variants[at].latest, &variants[recent].latest) > 0) recent = at;
  }
  if (TR_FS)
    trPrintf(__FILE__, __LINE__,
             "fsNameMigrateVMP(): '%s': %d case variants, exact match %s, most recent '%s'.\n",
             name.c_str(), static_cast<int>(variants.size()), exact >= 0 ? "yes" : "no",
             recent >= 0 ? variants[recent].name.c_str() : "");
  // Nothing is renamed when there is no variant, or when the wanted name already belongs to the
  // latest backup. Older variants then keep their names as well.
  if (variants.empty() || recent == exact) return 0;
  // The lower-case name is freed first, then every other variant but the
  // most recent takes a saved name, and the most recent one takes the name.
  unsigned counter = 0;
  char saved[kFsNameBufferSize + 16];
  // The loop follows table order. A file space with the exact name is one of those moved aside,
  // since the test above has ruled out that it is the most recent.
  for (int i = 0; i < static_cast<int>(variants.size()); ++i) {
    if (i == recent) continue;
    for (;;) {
      // The name is cut so that the suffix still fits: 1,009 bytes of a 1,025-byte buffer plus
      // _save_00 give 1,017. The counter carries on from one variant to the next, so no number is
      // tried twice in a call.
      snprintf(saved, sizeof saved, "%.*s_save_%02u", static_cast<int>(kFsNameBufferSize - 16),
               name.c_str(), counter++);
      rc = renameChecked(sess, variants[i].fsID, variants[i].name.c_str(), saved,
                         variants[i].csType);
      // Only a name that is taken calls for the next number; success and all other failures leave
      // the loop.
      if (rc != kRcExists) break;
    }
    // A failure stops the migration part way. Variants already moved keep their saved names, and
    // the most recent one keeps its old name.
    if (rc != 0) return rc;
  }
  // Comes last because renameChecked refuses a target that exists, so a file space holding the
  // wanted name must have been moved away first.
  return renameChecked(sess, variants[recent].fsID, variants[recent].name.c_str(), name.c_str(),
                       variants[recent].csType);
}

// The server's setting decides first and the client option only where the server leaves it open.
// The state is preset to FSRS_NON_INTERACTIVE, which is also the answer for a session without
// Unicode or an API session.
int fsGetFsRenameState(Sess_o* sess, fsRenameState_t* state) {
  if (sess == nullptr || state == nullptr) return kRcMissingArgument;
  *state = FSRS_NON_INTERACTIVE;
  if (!unicodeSession(sess) || sess->clientType == CLAPI) {
    if (TR_UNICODE)
      trPrintf(__FILE__, __LINE__,
               "fsGetFsRenameState: session not unicode enabled or API session, state %d\n",
               static_cast<int>(*state));
    return 0;
  }
  switch (sess->sessGetUint8(62)) {
    case 1:
      *state = FSRS_RENAME_6;
      if (TR_UNICODE) trPrintf(__FILE__, __LINE__, "fsGetFsRenameState: Server forced %s\n", "RENAME ALL");
      return 0;
    case 2:
      *state = FSRS_SERVER_NO_RENAME_NOW;
      if (TR_UNICODE)
        trPrintf(__FILE__, __LINE__, "fsGetFsRenameState: Server forced %s\n",
                 "NO RENAMING AT THIS POINT");
      return 0;
    // The one value that hands the decision to the client. Values outside 1 to 3 return with the
    // preset state.
    case 3: break;
    default: return 0;
  }
  clientOptions* options = sess->sessOptions;
  // The options matter only from here on, so a session without them still succeeds when the server
  // has decided.
  if (options == nullptr) return kRcMissingArgument;
  const char* text = "NO RENAMING";
  switch (options->autoFsRename) {
    case 1: *state = FSRS_RENAME_5; text = "RENAME ALL"; break;
    case 2:
      // Session byte 19 turns a configured prompt into FSRS_NON_INTERACTIVE, so the caller is not
      // told to ask in such a session.
      if (sess->sessGetUint8(19) == 5) {
        *state = FSRS_NON_INTERACTIVE;
        text = "NON-INTERACTIVE SKIP PROMPT";
      } else {
        *state = FSRS_PROMPT;
        text = "PROMPT";
      }
      break;
    default: *state = FSRS_NEVER_PROMPT_2; break;
  }
  if (TR_UNICODE) trPrintf(__FILE__, __LINE__, "fsGetFsRenameState: Client decide %s\n", text);
  return 0;
}

int fsGetFsRenameId(Sess_o* sess, fileSpec_t* spec, uint32_t* fsIdOut, corrSTable_t* st,
                    int* found, fsRenameState_t* state) {
  if (sess == nullptr || spec == nullptr || fsIdOut == nullptr || st == nullptr ||
      found == nullptr || state == nullptr)
    return kRcMissingArgument;
  *fsIdOut = 0;
  *found = 0;
  *state = FSRS_NONE;
  // The outputs are already reset here, so a session without Unicode gets found 0, id 0 and
  // FSRS_NONE together with a return code of 0.
  if (!unicodeSession(sess)) return 0;
  // Loads the table before the search, since the lookup below sees only what the table holds.
  int rc = st->ctGetTable(sess, st);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_UNICODE, "fsGetFsRenameId: ctGetTable failed: rc = %d\n",
                rc);
    return rc;
  }
  std::string name = serverQualifiedName(spec);
  corrSInfo_t* entry = st->ctFindItem(st, 0, const_cast<char*>(name.c_str()));
  // A file space that is not on the server yet has nothing to rename. The return code is 0, so
  // *found is what tells the caller.
  if (entry == nullptr) {
    if (TR_UNICODE)
      trPrintf(__FILE__, __LINE__,
               "fsGetFsRenameId: Filespace not found, rename not needed: fs = %s\n", name.c_str());
    return 0;
  }
  *found = 1;
  *fsIdOut = st->ctGetfsID(st, entry);
  // A Unicode file space is reported as FSRS_UNICODE whatever its stored rename state is. For the
  // others, stored state 1 gives FSRS_MB_CHECK and any other value FSRS_MB_NO_RENAME.
  bool unicode = st->ctGetFsCsType(st, entry) == 1;
  if (unicode)
    *state = FSRS_UNICODE;
  else
    *state = st->ctGetFsRenameState(st, entry) == 1 ? FSRS_MB_CHECK : FSRS_MB_NO_RENAME;
  if (TR_UNICODE)
    trPrintf(__FILE__, __LINE__, "fsGetFsRenameId: fs = %s, %s, state %d\n", name.c_str(),
             unicode ? "DS_FS_CS_UCS2" : "DS_FS_CS_MB", static_cast<int>(*state));
  return 0;
}

int fsUpdFsRenameState(Sess_o* sess, uint16_t kind, uint32_t fsID, char* name) {
  if (sess == nullptr) return kRcMissingArgument;
  // Id 0, as fsGetFsRenameId leaves it for a file space it did not find, makes this a successful
  // call that sends nothing.
  if (fsID == 0 || !unicodeSession(sess)) return 0;
  int rc = cuFSUpd(sess, fsID, kind, name, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0);
  if (rc == 0) {
    if (TR_UNICODE)
      trPrintf(__FILE__, __LINE__,
               "fsUpdFsRenameState:  Filespace updated successfully: fsID = %lu\n",
               static_cast<unsigned long>(fsID));
  } else {
    trLogPrintf(__FILE__, __LINE__, TR_UNICODE,
                "fsUpdFsRenameState:  Unable to update filespace: fsID = %lu, rc = %d\n",
                static_cast<unsigned long>(fsID), rc);
  }
  return rc;
}

int fsUpdFilespace(Sess_o* sess, fileSpec_t* spec, uint32_t fsID, corrSTable_t* st,
                   fsRenameState_t state) {
  if (sess == nullptr || spec == nullptr || st == nullptr) return kRcMissingArgument;
  std::string name = serverQualifiedName(spec);
  // Carries out the decision: the never-prompt states are recorded under the present name, the
  // rename states move the file space to an _OLD name, and all others, such as FSRS_SKIP, return 0
  // without an update.
  switch (state) {
    case FSRS_NEVER_PROMPT_1:
    case FSRS_NEVER_PROMPT_2:
      if (TR_UNICODE)
        trPrintf(__FILE__, __LINE__, "fsUpdFilespace: Updating fsRenameState to never prompt.\n");
      return fsUpdFsRenameState(sess, kFsUpdRenameNeverPrompt, fsID,
                                const_cast<char*>(name.c_str()));
    case FSRS_RENAME_4:
    case FSRS_RENAME_5:
    case FSRS_RENAME_6: {
      char newName[kFsNameBufferSize];
      int rc = fsPrepareNewFsName(newName, const_cast<char*>(name.c_str()), st);
      if (rc != 0) return rc;
      if (TR_UNICODE)
        trPrintf(__FILE__, __LINE__, "fsUpdFilespace: '%s' will be added as a unicode enabled fs.\n",
                 name.c_str());
      // The old file space gives up its name here, so a Unicode one can be added under it later;
      // this call does not add it.
      return fsUpdFsRenameState(sess, kFsUpdRenameForUnicode, fsID, newName);
    }
    default: return 0;
  }
}

int fsPrepareNewFsName(char* out, char* name, corrSTable_t* st) {
  if (out == nullptr || name == nullptr || st == nullptr) return kRcMissingArgument;
  std::string base = name;
  // A closing slash is taken off and put back after the suffix: /home/ becomes /home_OLD/, not
  // /home/_OLD.
  bool slash = !base.empty() && base.back() == '/';
  if (slash) base.pop_back();
  const std::string tail = slash ? "/" : "";
  // Room for "_OLD", the longest number and the tail in 1,024 bytes.
  constexpr size_t kRoom = kFsNameBufferSize - 1;
  // Reserves 4 bytes for _OLD, 10 for the largest 32-bit number and one for a slash. Of 1,024
  // bytes, 1,010 remain for the name, or 1,009 with the slash, so copying into out cuts nothing
  // off.
  const size_t keep = kRoom - 4 - 10 - tail.size();
  if (base.size() > keep) base.resize(keep);
  std::string candidate = base + "_OLD" + tail;
  // The first try has no number, then they start at 0: /home_OLD, /home_OLD0, /home_OLD1. Only the
  // table is searched, so it must have been loaded, as fsGetFsRenameId does.
  for (unsigned n = 0; st->ctFindItem(st, 0, const_cast<char*>(candidate.c_str())) != nullptr;
       ++n) {
    char number[16];
    snprintf(number, sizeof number, "%u", n);
    candidate = base + "_OLD" + number + tail;
  }
  core::copyBounded(out, kFsNameBufferSize, candidate.c_str());
  if (TR_UNICODE) trPrintf(__FILE__, __LINE__, "fsPrepareNewFsName: new fs name = %s\n", out);
  return 0;
}

// Translates a return code into a state fsUpdFilespace acts on: 952 and 953 lead to a rename, 954
// and 955 to the never-prompt update. Any other code becomes FSRS_SKIP, which changes nothing.
fsRenameState_t fsSwitchRcToFsrs(int rc) {
  switch (rc) {
    case 952: return FSRS_RENAME_4;
    case 953: return FSRS_RENAME_5;
    case 954: return FSRS_NEVER_PROMPT_1;
    case 955: return FSRS_NEVER_PROMPT_2;
    default: return FSRS_SKIP;
  }
}

// Available means two things here: the file system is in the client table, and its statistics can
// be read. The name searched for may come from a link target, a snapshot root or the actual volume
// name instead of the specification's file space.
int fsCheckAvailability(fileSpec_t* spec, corrCTable_t* ct, uint16_t queryType, int followLinks) {
  if (spec == nullptr) {
    if (TR_FS) trPrintf(__FILE__, __LINE__, "fsCheckAvailability: NULL-argument\n");
    return kRcBadParm;
  }
  // Marks a table built by this call. Only that one is deleted on the way out; a table passed in
  // stays with the caller.
  corrCTable_t* made = nullptr;
  if (ct == nullptr) {
    made = new_CorrCTable();
    if (made == nullptr) return kFsRegRcNoMemory;
    int rc = made->ctGetTable(made, queryType, nullptr, nullptr, nullptr,
                              spec->fsBasicType == 2 ? 1 : 0);
    if (rc != 0) {
      delete_CorrCTable(made);
      return rc;
    }
    ct = made;
  }
  // Link targets are put into this duplicate, so the caller's specification keeps its own
  // file-space name.
  std::unique_ptr<fileSpec_t, fileSpecDeleter> dup(fmFileSpecDup(spec));
  if (dup == nullptr) {
    if (made != nullptr) delete_CorrCTable(made);
    return kFsRegRcNoMemory;
  }
  int rc = 0;
  char target[kFsNameBufferSize + 1] = {};
  if (followLinks && dup->fs != nullptr && psIsFSSymLink(dup->fs, target) == 1) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "fsCheckAvailability: symLink was found, fs = %s to fs %s \n",
               dup->fs, target);
    // The link is resolved before wanted is taken, so the table is searched for the file system
    // behind the link. A failure skips the lookup below.
    rc = fmSetFileSpace(dup.get(), target);
  }
  std::string wanted = dup->fs != nullptr ? dup->fs : "";
  fileSpec_t* parsed = nullptr;
  if (rc == 0 && dup->useVolAlias) {
    if (dup->snapshotRootSet == 1) {
      parsed = parseBackOperand(dup->fs, &rc, 1);
      if (parsed == nullptr) {
        char text[kFsNameBufferSize + 64];
        snprintf(text, sizeof text, "Invalid Snapshotroot value, failed to parse '%s'\n",
                 dup->fs);
        trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 5250, "fsCheckAvailability", text, rc,
                       __FILE__, __LINE__);
      } else {
        // wanted is a string of its own, so it stays valid when the parsed specification is
        // released at the end.
        wanted = parsed->fs;
      }
    } else if (!dup->fsIsVMP && dup->actualVolName != nullptr) {
      wanted = dup->actualVolName;
    }
  }
  if (rc == 0) {
    if (TR_FS)
      trPrintf(__FILE__, __LINE__, "%s(): Searching for file system '%s'.\n",
               "fsCheckAvailability", wanted.c_str());
    _CorrCInfo* entry = ct->ctFindItem(ct, nullptr, const_cast<char*>(wanted.c_str()), nullptr);
    if (entry == nullptr) {
      trNlsLogPrintf(__FILE__, __LINE__, TR_FS, 1088, wanted.c_str());
      rc = kFsRegRcNotFound;
    } else {
      // Both the remote server and the remote volume must be known. The flag goes to the caller's
      // specification, not the duplicate, and stays set even if the statistics then fail.
      if (!emptyText(ct->ctGetRemoteServer(ct, entry)) &&
          !emptyText(ct->ctGetRemoteVolume(ct, entry)))
        fmSetNetAppNfsFlag(spec, 1);
      fioStatFSInfo statInfo{};
      rc = statFS(dup.get(), &statInfo);
      // For 163 the message names the duplicate's file space rather than the name searched for;
      // the two differ when wanted came from a snapshot root or the actual volume name.
      if (rc != 0) logStatFailure(rc, rc == 163 ? dup->fs : wanted.c_str());
    }
  }
  fmDeleteFileSpec(parsed);
  if (made != nullptr) delete_CorrCTable(made);
  return rc;
}
