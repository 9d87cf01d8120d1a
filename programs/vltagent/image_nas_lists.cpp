/*
 * Lists raw logical volumes, NAS file spaces and image or NAS backups for the GUI, sending one
 * verb per entry. Each lister fills in a query object, runs the query through the replaceable
 * function table and turns the answers into verbs, asking between entries whether the GUI wants to
 * go on. Image objects are made and deleted within the call. The NAS object belongs to the
 * connection and is closed and forgotten once its list has been worked through, so another NAS
 * listing needs a new one.
 */
#include "programs/vltagent/image_nas_lists.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/platform/file_systems.h"
#include "common/sources/image_object.h"
#include "common/sources/nas_object.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/dicu/query_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_backup.h"
#include "programs/vltagent/query_corrtab.h"

namespace {

// Means an empty result: the backup listers return it when nothing was found, and a single file
// space without images may give it without ending the query.
constexpr int kRcNoMatch = 2;
constexpr uint32_t kImgQueryImages = 1;
constexpr uint32_t kImgQueryRaw = 4;
constexpr int32_t kNasQueryTocEntries = 9;
// Compared with the query type in an answer entry, whereas the constant above, of the same value,
// goes into the request.
constexpr int kNasAnswerTocEntry = 9;
constexpr uint8_t kImageTypeByte = 2;
constexpr uint8_t kInexstatIncluded = 3;
constexpr int kCallTypeActive = 1;

// Filled by position, so the order has to follow the members of ListerFronts; two functions of the
// same signature could change places without an error from the compiler.
const agent::ListerFronts kReal = {
    new_ImageObject, delete_ImageObject, imgOpen,        imgClose,  imgBeginQuery,
    imgGetNextResp,  imgEndQuery,        imgMakeImageList, nasMakeNasList, nasClose,
    delete_NasObject, fioStatFS,        nasDelete};
agent::ListerFronts gFronts = kReal;

// A null member leaves the slot as it is, so a test can replace two functions and keep the real
// ones for the rest.
template <typename T>
void keep(T& slot, T given) {
  if (given != nullptr) slot = given;
}

// Widening comes before the shift, as shifting a 32-bit value by 32 is undefined. A high half of 1
// and a low half of 0 give 4294967296.
uint64_t join(uint32_t hi, uint32_t lo) { return (static_cast<uint64_t>(hi) << 32) | lo; }

nfDate nfOf(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
            uint8_t second) {
  dsDate_t d = {year, month, day, hour, minute, second};
  nfDate out = {};
  dateDsdateToNfdate(&d, &out);
  return out;
}

nfDate nfOf(const piNasDate_t& d) { return nfOf(d.year, d.month, d.day, d.hour, d.minute, d.second); }

// The local time of a 4-byte big-endian count of seconds at bytes [at, at+4)
// of the information bytes; the zero date when they are short.
nfDate localTimeAt(const uint8_t* info, uint16_t length, size_t at) {
  // Reading at offset 9 takes at least 13 information bytes, at offset 1 at least 5.
  if (info == nullptr || length < at + 4) return nfDate{};
  // Each byte is made unsigned before the shift, since a first byte of 0x80 or more would
  // otherwise run into the sign bit of an int. The bytes 00 01 51 80 give 86400, one day after the
  // epoch.
  const time_t t = static_cast<time_t>((static_cast<uint32_t>(info[at]) << 24) |
                                       (static_cast<uint32_t>(info[at + 1]) << 16) |
                                       (static_cast<uint32_t>(info[at + 2]) << 8) | info[at + 3]);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return nfDate{};
  // struct tm counts years from 1900 and months from 0.
  return nfOf(static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
              static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_hour),
              static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec));
}

// unique_ptr does not call its deleter for a null pointer, so a query that made no list needs no
// check of its own.
struct ListDeleter {
  void operator()(LinkedList_t* list) const { delete_LinkedList(list); }
};
using ListPtr = std::unique_ptr<LinkedList_t, ListDeleter>;

// Walks the list until `each` returns something other than 0, and returns that code. Entries
// without data are passed over. T cannot be deduced, so the caller has to name the type the list
// really holds.
template <typename T, typename F>
int forEachEntry(LinkedList_t* list, F each) {
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n)) {
    auto* e = static_cast<T*>(list->GetData(list, n));
    if (e == nullptr) continue;
    int rc = each(*e);
    if (rc != 0) return rc;
  }
  return 0;
}

// Closes, deletes and forgets the connection's NAS object.
void dropNasObject() {
  agent::ConnectionMarks& marks = agent::connectionMarks();
  if (marks.nas != nullptr) {
    gFronts.nasClose(marks.nas);
    gFronts.deleteNas(marks.nas);
  }
  // Both marks are cleared together, even without an object, so that later calls find no pointer
  // to a deleted one.
  marks.nas = nullptr;
  marks.nasRecord = nullptr;
}

// A failure is reported as out of memory whatever the setter returned; names set before it stay
// changed.
int setNasNames(nasObject_t* nas, const char* fs, const char* hl, const char* ll) {
  if (nas->fileSpec == nullptr) return agent::kRcNoMemory;
  if (fmSetFileSpace(nas->fileSpec, fs) != 0 || fmSetPathName(nas->fileSpec, hl) != 0 ||
      fmSetFileName(nas->fileSpec, ll) != 0)
    return agent::kRcNoMemory;
  return 0;
}

}  // namespace

namespace agent {

void setListerFronts(const ListerFronts* fronts) {
  // Starts from the real functions each time, so replacements from an earlier call do not pile up
  // and null simply restores everything.
  gFronts = kReal;
  if (fronts == nullptr) return;
  keep(gFronts.newImage, fronts->newImage);
  keep(gFronts.deleteImage, fronts->deleteImage);
  keep(gFronts.imgOpen, fronts->imgOpen);
  keep(gFronts.imgClose, fronts->imgClose);
  keep(gFronts.imgBeginQuery, fronts->imgBeginQuery);
  keep(gFronts.imgGetNextResp, fronts->imgGetNextResp);
  keep(gFronts.imgEndQuery, fronts->imgEndQuery);
  keep(gFronts.imgMakeImageList, fronts->imgMakeImageList);
  keep(gFronts.nasMakeNasList, fronts->nasMakeNasList);
  keep(gFronts.nasClose, fronts->nasClose);
  keep(gFronts.deleteNas, fronts->deleteNas);
  keep(gFronts.statFS, fronts->statFS);
  keep(gFronts.nasDelete, fronts->nasDelete);
}

const ListerFronts& listerFronts() { return gFronts; }

}  // namespace agent

int DoRawLogical(Sess_o* serverSess, Sess_o* agentSess, dsTimer_t* timer, const char* node) {
  int rc = 0;
  imageObject_t* image = gFronts.newImage(serverSess, &rc, 0, nullptr, 0);
  if (image == nullptr) return rc != 0 ? rc : agent::kRcNoMemory;
  fileSpecPtr spec(fmNewFileSpec("", "", ""));
  if (spec == nullptr) {
    gFronts.deleteImage(image);
    return agent::kRcNoMemory;
  }
  // The image only borrows the spec, which fileSpecPtr frees. Each exit from here on takes the
  // pointer out again before the image is deleted.
  image->fileSpec = spec.get();
  image->queryType = kImgQueryRaw;
  rc = gFronts.imgOpen(image);
  if (rc != 0) {
    image->fileSpec = nullptr;
    gFronts.deleteImage(image);
    return rc;
  }
  int loop = gFronts.imgBeginQuery(image);
  if (loop != 0) {
    if (TR_IMAGE) trPrintf(__FILE__, __LINE__, "rc from imgBeginQuery() is %d\n", loop);
  } else {
    piImgGetQueryRespOut resp;
    // After the loop, `loop` holds the reason for leaving: the query's own last code, or the code
    // of the step that broke off.
    while ((loop = gFronts.imgGetNextResp(image, &resp)) == kImgRcMoreData) {
      // The name is read as a C string from here on, so its fixed-size field is ended by force.
      resp.fsName[sizeof resp.fsName - 1] = '\0';
      if (TR_IMAGE) trPrintf(__FILE__, __LINE__, "This raw is %s\n", resp.fsName);
      // Returns 0 at once until the timer has run out, so asking for each volume costs little; a
      // cancel takes effect before the file system is queried.
      loop = dicu::dicuDoConfirm(agentSess, timer);
      if (loop != 0) break;
      if (fmSetFileSpace(spec.get(), resp.fsName) != 0) {
        loop = agent::kRcNoMemory;
        break;
      }
      fioStatFSInfo info = {};
      loop = gFronts.statFS(spec.get(), &info);
      if (loop == 0) loop = dicuSendCorrCTabResp(agentSess, node, spec.get(), info, 0);
      if (loop != 0) break;
    }
    if (TR_IMAGE) trPrintf(__FILE__, __LINE__, "rc at loop exit is %d\n", loop);
    // Belongs to a query that was begun, so it is skipped when the begin failed; the close below
    // is due in both cases.
    gFronts.imgEndQuery(image);
  }
  int closed = gFronts.imgClose(image);
  image->fileSpec = nullptr;
  gFronts.deleteImage(image);
  // The end of the list counts as success, and then the close decides the result. Any other loop
  // code takes precedence: a cancel returns 5008 whatever the close gave.
  return loop != 0 && loop != kImgRcFinished ? loop : closed;
}

int DoNasVolume(Sess_o*, Sess_o* agentSess, dsTimer_t* timer, const char* node, uint8_t tableType) {
  nasObject_t* nas = agent::connectionMarks().nas;
  if (nas == nullptr) return agent::kRcNoNasObject;
  // The object outlives single requests and may still hold the names of an earlier one.
  int rc = setNasNames(nas, "", "", "");
  if (rc != 0) return rc;
  LinkedList_t* raw = nullptr;
  // Type 0 asks for the file spaces already backed up, with "*" as the name; any other type asks
  // for the file systems of the filer and leaves the name empty.
  if (tableType == 0) {
    nas->queryType = kNasQueryFileSpaces;
    if (fmSetFileSpace(nas->fileSpec, "*") != 0) return agent::kRcNoMemory;
  } else {
    nas->queryType = kNasQueryFilerFs;
  }
  rc = gFronts.nasMakeNasList(nas, &raw);
  // Takes ownership before rc is looked at, so a list left by a failed query is freed as well.
  ListPtr list(raw);
  if (rc != 0) return rc;
  if (list != nullptr) {
    rc = forEachEntry<nasListEntry_t>(list.get(), [&](nasListEntry_t& e) {
      piNasGetQueryRespOut& a = e.resp;
      a.fsName[sizeof a.fsName - 1] = '\0';
      a.fsType[sizeof a.fsType - 1] = '\0';
      int sent;
      if (tableType == 0) {
        const nfDate backup = nfOf(a.fullBackupDate);
        sent = dicuSendCorrTableResp(agentSess, node, a.fsName, a.fsName, 0, a.fsType, a.objInfo,
                                     a.objInfoLen, '/', 0, backup, backup,
                                     join(a.fsOccupancyHi, a.fsOccupancyLo),
                                     join(a.fsCapacityHi, a.fsCapacityLo), 1, 1, 0, "");
      } else {
        if (fmSetFileSpace(nas->fileSpec, a.fsName) != 0) return agent::kRcNoMemory;
        // No file system is queried for a filer volume: the structure is put together from the
        // answer, with the volume's name serving as its label too.
        fioStatFSInfo info = {};
        info.dirDelimiter = '/';
        info.fsOccupancy = join(a.fsOccupancyHi, a.fsOccupancyLo);
        info.fsCapacity = join(a.fsCapacityHi, a.fsCapacityLo);
        info.labelPresent = 1;
        info.nameValid = 1;
        info.bIsFSCaseSensitive = 1;
        snprintf(info.fsName, sizeof info.fsName, "%s", a.fsName);
        snprintf(info.fsLabel, sizeof info.fsLabel, "%s", a.fsName);
        sent = dicuSendCorrCTabResp(agentSess, node, nas->fileSpec, info, 1);
      }
      // The entry goes out first and the GUI is asked afterwards; a code other than 0 from either
      // step ends the walk and becomes rc.
      return sent != 0 ? sent : dicu::dicuDoConfirm(agentSess, timer);
    });
  }
  // Also reached after a cancel or a failed send, but not after a failed listing, which has
  // returned above with the object still in place.
  dropNasObject();
  return rc == kNasRcFinished ? 0 : rc;
}

int GetImageList(Sess_o* serverSess, Sess_o* agentSess, const char* node, dsTimer_t* timer,
                 uint8_t objState, nfDate pitDate, uint8_t objType, uint32_t fsID,
                 uint32_t tocSetToken, nfDate fromDate, nfDate toDate, uint8_t dateFilter) {
  int rc = 0;
  imageObject_t* image = gFronts.newImage(serverSess, &rc, 0, nullptr, tocSetToken);
  if (image == nullptr) return rc != 0 ? rc : agent::kRcNoMemory;
  fileSpecPtr spec(fmNewFileSpec("", "", ""));
  // The way out for every return below: it takes the borrowed spec out of the image before
  // deleting it, while the spec itself lives until the function ends.
  auto done = [&](int code) {
    image->fileSpec = nullptr;
    gFronts.deleteImage(image);
    return code;
  };
  if (spec == nullptr) return done(agent::kRcNoMemory);
  image->fileSpec = spec.get();
  image->queryType = kImgQueryImages;
  image->pitDate = pitDate;
  image->objState = objState;
  image->fsID = fsID;
  image->tocSetToken = tocSetToken;
  corrSTable_t* table = image->corrSTable;
  // Without known file spaces there is nothing to ask for, so the image query is not even opened.
  if (table == nullptr || table->ctGetNumEntries(table) == 0) return done(kRcNoMatch);
  // The array is this function's to free, on the failed open as well as after the loop.
  corrSInfo_t** index = table->ctMakeIndexArray(table);
  if (index == nullptr) return done(agent::kRcNoMemory);
  const unsigned count = table->ctGetNumEntries(table);
  rc = gFronts.imgOpen(image);
  if (rc != 0) {
    vltFree(index, __FILE__, __LINE__);
    return done(rc);
  }
  LinkedList_t* raw = nullptr;
  for (unsigned i = 0; i < count && index[i] != nullptr; ++i) {
    image->fsID = table->ctGetfsID(table, index[i]);
    if (fmSetFileSpace(spec.get(), table->ctGetFilespaceName(table, index[i])) != 0) {
      rc = agent::kRcNoMemory;
      break;
    }
    // The same list pointer goes in for each file space, and one list is walked and freed at the
    // end.
    rc = gFronts.imgMakeImageList(image, &raw);
    // No match in one file space must not stop the others, so the code is set back to 0; whether
    // anything was found at all is judged from the list afterwards.
    if (rc != 0 && rc != kRcNoMatch) break;
    rc = 0;
  }
  vltFree(index, __FILE__, __LINE__);
  ListPtr list(raw);
  if (rc == 0 && (list == nullptr || list->GetNumItems(list.get()) == 0)) rc = kRcNoMatch;
  if (rc == 0) {
    policyObject_t* policy = serverSess->policyObject;
    uint32_t mgmtClass = 0;
    // The result travels in the captured rc. A GUI that cancels or says no ends the walk before
    // the current entry is sent.
    forEachEntry<imgListEntry_t>(list.get(), [&](imgListEntry_t& e) {
      piImgGetQueryRespOut& a = e.resp;
      a.fsName[sizeof a.fsName - 1] = '\0';
      a.mgmtClass[sizeof a.mgmtClass - 1] = '\0';
      S_mclass* mc = policy != nullptr ? policy->psqGetMC(policy, a.mgmtClass, kCallTypeActive)
                                       : nullptr;
      if (mc != nullptr) mgmtClass = mc->number;
      rc = dicu::dicuDoConfirm(agentSess, timer);
      if (rc != 0) return rc;
      dicu::BackQryRespInfo r;
      r.node = node != nullptr ? node : "";
      r.fsName = a.fsName;
      corrSInfo_t* fs = table->ctFindItem(table, 0, a.fsName);
      r.fsID = fs != nullptr ? table->ctGetfsID(table, fs) : 0;
      r.type = objType;
      r.ll = a.fsName;
      r.mgmtClass = mgmtClass;
      r.versId = join(a.objIdHi, a.objIdLo);
      // Any state other than 1 goes out as 0.
      r.objState = a.objState == 1 ? 1 : 0;
      r.insDate = nfOf(a.insYear, a.insMonth, a.insDay, a.insHour, a.insMinute, a.insSecond);
      r.backupDate = r.insDate;
      r.objInfo = a.objInfo;
      r.objInfoLength = a.objInfoLen;
      r.fileSize = join(a.imageSizeHi, a.imageSizeLo);
      r.inexstat = kInexstatIncluded;
      r.mcName = a.mgmtClass;
      // Returning 0 skips the entry and goes on. Both limits are inclusive: an image inserted
      // exactly at toDate compares as 0 and is sent. Objects of type 2 are not filtered by date.
      if (dateFilter != 0 && r.type != kImageTypeByte &&
          (dateCmp(&r.insDate, &fromDate) < 0 || dateCmp(&r.insDate, &toDate) > 0))
        return 0;
      rc = dicu::dicuSendBackQryResp(agentSess, r);
      return 0;
    });
  }
  list.reset();
  gFronts.imgClose(image);
  return done(rc);
}

int GetNasList(Sess_o*, Sess_o* agentSess, const char* node, const char* fs, const char* hl,
               const char* ll, dsTimer_t* timer, uint16_t objState, nfDate pitDate,
               uint8_t objType, uint32_t tocSetToken) {
  nasObject_t* nas = agent::connectionMarks().nas;
  if (nas == nullptr) return agent::kRcNoNasObject;
  int rc;
  // Without a token the backed-up images are listed under the fixed names /NAS and /IMAGE, and the
  // caller's hl and ll are not used. With one, the entries below hl and ll are listed, limited by
  // the object type.
  if (tocSetToken == 0) {
    rc = setNasNames(nas, fs, "/NAS", "/IMAGE");
    nas->queryType = kNasQueryImages;
  } else {
    rc = setNasNames(nas, fs, hl, ll);
    nas->queryType = kNasQueryTocEntries;
    nas->objType = objType;
  }
  if (rc != 0) return rc;
  nas->pitDate = pitDate;
  // Only state 1 restricts the query to active objects; any other value, 2 for instance, sets the
  // inactive flag.
  nas->inactive = objState == 1 ? 0 : 1;
  LinkedList_t* raw = nullptr;
  rc = gFronts.nasMakeNasList(nas, &raw);
  ListPtr list(raw);
  if (rc == 0 && (list == nullptr || list->GetNumItems(list.get()) == 0)) rc = kRcNoMatch;
  if (rc == 0) {
    forEachEntry<nasListEntry_t>(list.get(), [&](nasListEntry_t& e) {
      piNasGetQueryRespOut& a = e.resp;
      a.fsName[sizeof a.fsName - 1] = '\0';
      a.hlName[sizeof a.hlName - 1] = '\0';
      a.llName[sizeof a.llName - 1] = '\0';
      dicu::BackQryRespInfo r;
      r.node = node != nullptr ? node : "";
      r.fsName = a.fsName;
      r.type = objType;
      r.hl = a.hlName;
      r.ll = a.llName;
      r.versId = join(a.objIdHi, a.objIdLo);
      r.objState = a.objState;
      r.insDate = nfOf(a.fullBackupDate);
      r.backupDate = r.insDate;
      r.objInfo = a.objInfo;
      r.objInfoLength = a.objInfoLen;
      r.fileSize = join(a.sizeEstimateHi, a.sizeEstimateLo);
      r.inexstat = kInexstatIncluded;
      // Only these answers are read as carrying file times, as seconds at byte 1 for the
      // modification and byte 9 for the last access. With 5 to 12 information bytes the
      // modification time is filled in and the access time stays the zero date.
      if (a.queryType == kNasAnswerTocEntry) {
        r.lastAccessDate = localTimeAt(a.objInfo, a.objInfoLen, 9);
        r.lastModifiedDate = localTimeAt(a.objInfo, a.objInfoLen, 1);
      }
      rc = dicu::dicuDoConfirm(agentSess, timer);
      if (rc != 0) return rc;
      rc = dicu::dicuSendBackQryResp(agentSess, r);
      return 0;
    });
  }
  list.reset();
  // From the listing on, every path comes through here, a failed or empty one included; only the
  // early returns above leave the connection's object alive.
  dropNasObject();
  return rc;
}
