// Building the restore list of one request: the query plan, the reading of
// the server's answers with the choice of each object and its local name,
// the parent directories and the file space's root.
#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/files/file_access.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/localdb/dc_list_obj.h"
#include "common/localdb/dir_tree.h"
#include "common/messages/instrumentation.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/restore_controller.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_build_steps.h"
#include "common/restore/restore_name_check.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/attrib_net.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

// The answer of the call record that lets the real work run: the restore
// controller's tests stand in for the builders by scripting them.
constexpr int kRunTheWork = INT_MIN;
// Serves three comparisons: the object type a query asks for, srv.objType in an answer, and the
// result of rpObjKind for a directory.
constexpr uint8_t kQryObjDir = 2;
constexpr int kRpMsgNameRefused = 14998;
// Instrumentation categories the build is timed in: the reading of answers,
// the transaction starts, the whole build.
constexpr int kInstrReadAnswers = 3;
constexpr int kInstrBeginTxn = 7;
constexpr int kInstrBuildList = 8;

// Times a scope in one category.
class InstrScope {
 public:
  // Scopes nest: rpBuildRestList holds its category open while beginTxn and
  // GetFiles2RestoreRetrieve open theirs inside it. The destructor ends the category on whichever
  // return path is taken.
  explicit InstrScope(int category) : category_(category) { instrObj.beginCategory(category_); }
  ~InstrScope() { instrObj.endCategory(category_); }
  // A copy would end the same category a second time.
  InstrScope(const InstrScope&) = delete;
  InstrScope& operator=(const InstrScope&) = delete;

 private:
  int category_;
};
// Asked for by a group delete alone; readGroupLeaders still drops answers that come without the
// leader flag.
constexpr uint8_t kQryObjGroupLeaders = 251;
constexpr uint8_t kOrderingByName = 1;
constexpr uint8_t kOrderingArchive = 2;
// Has two uses: GetVolInfo puts it on its root query, and rpMakePreservePath does not mark a
// request as single-object when a destination with a file name carries this name space.
constexpr uint32_t kNameSpaceRoot = 7;
// The replace mode of the restore's shared data that keeps existing files.
constexpr uint8_t kReplaceNo = 3;
// specType of a shadow-copy component list, which keeps its own names.
constexpr uint32_t kSpecTypeSystemState = 2048;

// An unchecked cast: the pointer has to come from a RestorePrivObject_t. Null stays null, which
// rpBuildRestList and rpBuildOneFile test for afterwards.
RestorePrivObject_t* obj(void* restObj) { return static_cast<RestorePrivObject_t*>(restObj); }

// Without a callback or its data the answer is 0, and kRpRcNoHandler becomes 0 as well, so a
// caller need not tell an unhandled event from an accepted one.
int callBack(RestorePrivObject_t* o, int code) {
  if (o->callback == nullptr || o->cbData == nullptr) return 0;
  int answer = o->callback(code, o->cbData, o->cbUserData, 0, 0, 0.0, 0);
  return answer == kRpRcNoHandler ? 0 : answer;
}

// Loaded anew on each call, so a mode changed while answers are being read takes effect from the
// next test. Without shared data the mode is kRcbReplaceAsk.
uint8_t replaceMode(const RestorePrivObject_t* o) {
  return o->restGlobalData != nullptr ? o->restGlobalData->replaceMode.load() : kRcbReplaceAsk;
}

char lastDelimiterOf(const fileSpec_t* spec) {
  return spec != nullptr && spec->dirDelimiter != 0 ? spec->dirDelimiter : '/';
}

// The offset of the last delimiter in the request's own hl, later applied to the hl of each
// answer. For a request on "/data/proj" it is 5, so an answer's "/data/proj/sub" read from there
// is "/proj/sub". Null, or no delimiter, gives 0.
uint32_t partialStartOf(const RestoreSpec_t* spec, char delimiter) {
  const char* hl = spec->fileSpec != nullptr ? spec->fileSpec->hl : nullptr;
  if (hl == nullptr) return 0;
  const char* last = std::strrchr(hl, delimiter);
  return last != nullptr ? uint32_t(last - hl) : 0;
}

struct DateRange {
  nfDate from, to, expFrom, expTo;
};

// An end the request leaves unset becomes infinite on its side. The expiration range is open at
// both ends, so archive queries are not narrowed by it.
DateRange rangeOf(const RestoreSpec_t* spec) {
  DateRange r;
  if (spec->fromDateSet) r.from = spec->fromDate; else dateSetMinusInfinite(&r.from);
  if (spec->toDateSet) r.to = spec->toDate; else dateSetPlusInfinite(&r.to);
  dateSetMinusInfinite(&r.expFrom);
  dateSetPlusInfinite(&r.expTo);
  return r;
}

// An unset point in time goes to the server as minus infinity.
nfDate pitOf(const RestoreSpec_t* spec) {
  nfDate d;
  if (spec->pitDateSet) d = spec->pitDate; else dateSetMinusInfinite(&d);
  return d;
}

int beginTxn(RestorePrivObject_t* o) {
  InstrScope timed(kInstrBeginTxn);
  return cuBeginTxn(o->sess);
}

// The local name an object takes: "fs" "hl" "ll" of the output.
std::string localNameOf(const fileSpec_t* w) {
  // Joins the parts without adding delimiters, so hl and ll must bring their own: "/data", "/a"
  // and "/f" give "/data/a/f". Null parts count as empty.
  std::string s = w->fs != nullptr ? w->fs : "";
  if (w->hl != nullptr) s += w->hl;
  if (w->ll != nullptr) s += w->ll;
  return s;
}

// The directory the local names of a request must stay beneath.
std::string rootOf(const fileSpec_t* source, const fileSpec_t* dest) {
  // Without a destination the root is the source's file space, so source must not be null then.
  // With one, the root is its fs and hl; its ll is left out because it may name a file.
  if (dest == nullptr) return source->fs != nullptr ? source->fs : "";
  std::string s = dest->fs != nullptr ? dest->fs : "";
  if (dest->hl != nullptr) s += dest->hl;
  return s;
}

}  // namespace

namespace restore {

// Reports a refused name to the log and then through the object-failed callback. The callback's
// answer is not looked at, so it cannot stop the build from here. With a null o only the log
// message is made.
void rpReportRefusedName(RestorePrivObject_t* o, const fileSpec_t* source, const char* hl,
                         const char* ll, RsNameRefusal why) {
  const char* fs = source != nullptr && source->fs != nullptr ? source->fs : "";
  char* text = nullptr;
  if (nlsprintf(text, kRpMsgNameRefused, fs, hl, ll, rsNameRefusalText(why)) > 0) LogMsg(text);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  if (o == nullptr || o->cbData == nullptr) return;
  rCallBackData* cb = o->cbData;
  cb->fsName = fs;
  cb->hl = hl;
  cb->ll = ll;
  if (o->callback != nullptr)
    o->callback(kRpCbObjectFailed, cb, o->cbUserData, kRpRcNameRefused, 0, 0.0, 0);
  // The callback data only borrowed the caller's strings, which may be gone by the next event, so
  // the pointers are cleared.
  cb->fsName = cb->hl = cb->ll = nullptr;
}

}  // namespace restore

// Works without a restore object, so a refused name reaches the log but no callback. The
// attributes are not used.
int MakePreservePath(RestoreSpec_t* spec, const char* hl, const char* ll, fileSpec_t* source,
                     fileSpec_t* dest, fileSpec_t* out, uint32_t partialStart,
                     uint32_t destPathEnd, uint32_t destPathLen, char* destPath, int isFile,
                     const Attrib*) {
  return restore::rpMakePreservePath(nullptr, spec, hl, ll, source, dest, out, partialStart,
                                     destPathEnd, destPathLen, destPath, isFile);
}

namespace restore {

// Fills out with the local name and the connection details of one object. With a destination, the
// path is the first destPathEnd characters of destPath plus the part of hl that preservePath
// selects; without one, the object keeps its own names. The finished name is then checked against
// the root. It may set spec->singleObject, which addObject consults afterwards.
int rpMakePreservePath(RestorePrivObject_t* o, RestoreSpec_t* spec, const char* hl,
                       const char* ll, fileSpec_t* source, fileSpec_t* dest, fileSpec_t* out,
                       uint32_t partialStart, uint32_t destPathEnd, uint32_t, char* destPath,
                       int isFile) {
  const char delim = lastDelimiterOf(source);
  const size_t hlLen = std::strlen(hl);
  std::string path;  // the destination path of this object
  auto tooLong = [&](size_t appended) {
    if (appended + destPathEnd <= kRpMaxLocalName) return false;
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__,
               "rpBuildOneFile(): If restored to the designated destination, the object "
               "'%s%s%s' would exceed a maximum allowed length. Skipping object ...\n",
               source->fs, hl, ll);
    return true;
  };
  if (dest != nullptr) {
    // Copies exactly destPathEnd characters, so whichever buffer is used must hold at least that
    // many. Callers set destPathEnd to the length of destPath; groupNames updates both together.
    path.assign(destPath != nullptr ? destPath : (dest->hl != nullptr ? dest->hl : ""),
                destPathEnd);
    std::string_view add;
    bool destIsDir = dest->ll == nullptr || dest->ll[0] == '\0';
    if (destIsDir) {
      if (spec->hasWildcard || spec->procSubDirs) {
        // Take a request on "/data/proj" (partialStart 5) and an object with hl "/data/proj/sub".
        // Mode 1 appends "/proj/sub", mode 2 "/data/proj/sub", mode 3 "/sub". Other values append
        // nothing, so objects from different directories land side by side in the destination.
        switch (spec->preservePath) {
          case 1:
            // An answer's hl can be shorter than the request's, and the offset must not run past
            // its end.
            if (partialStart < hlLen) add = std::string_view(hl + partialStart);
            break;
          case 2: add = hl; break;
          case 3: {
            const char* own = spec->fileSpec != nullptr ? spec->fileSpec->hl : "";
            // GetVolInfo gets here: its source has an empty path and it forces mode 3, so the
            // object's whole hl is appended.
            if (source->hl == nullptr || source->hl[0] == '\0') {
              add = hl;
            } else if (own == nullptr || own[0] == '\0') {
              // Reached when source is not the request's own specification, since otherwise both
              // paths would be equal and non-empty.
              add = source->hl;
            } else if (partialStart + 1 < hlLen) {
              // The search starts one past partialStart to step over the last name of the
              // request's path. An object lying directly in that directory has no further
              // delimiter and appends nothing.
              const char* next = std::strchr(hl + partialStart + 1, delim);
              if (next != nullptr) add = next;
            }
            break;
          }
          default: break;
        }
      } else if (spec->preservePath == 2) {
        add = hl;
      } else {
        // One object without wildcard or subdirectories goes straight into the destination
        // directory. The flag stays on the specification and, when there is a destination, keeps
        // addObject from recording directories in the tree.
        spec->singleObject = 1;
      }
    } else if (dest->nameSpace != kNameSpaceRoot) {
      // The destination names a file, so the object takes dest->ll below instead of its own name,
      // and nothing of hl is appended.
      spec->singleObject = 1;
    }
    if (tooLong(add.size())) return kRpRcSkipObject;
    path.append(add);
    // From here the file space, connection and name-space details are the destination's, since out
    // describes where the object is written and not where it came from.
    fmSetfsID(out, dest->fsID);
    fmSetFileSpace(out, dest->fs);
    fmSetFileName(out, destIsDir ? ll : dest->ll);
    fmSetPathName(out, path.c_str());
    fmSetConnection(out, dest->connection);
    fmSetTsaType(out, dest->tsaType);
    fmSetNameSpace(out, dest->nameSpace);
    fmSetServerNameSpace(out, dest->serverNameSpace);
    fmSetnwremoteSrv(out, dest->nwremoteSrv);
    fmSetVolume(out, dest->volume);
    fmSetDriveLetter(out, dest->driveLetter);
    fmSetFsIsUncName(out, dest->fsIsUncName);
    fmSetFsIsLocal(out, dest->fsIsLocal);
    fmSetFsIsVMP(out, dest->fsIsVMP);
  } else {
    if (!spec->hasWildcard && !spec->procSubDirs) spec->singleObject = 1;
    fmSetfsID(out, source->fsID);
    fmSetFileSpace(out, source->fs);
    fmSetPathName(out, hl);
    // For files in these states out keeps the ll it came with, and the name check below then works
    // on that. Directories take ll in any state, because callers pass isFile 0 for them.
    bool keepName = isFile && (spec->vssState1 & (4 | 8 | 16)) != 0 &&
                    (spec->vssState1 & 32) == 0;
    if (!keepName) fmSetFileName(out, ll);
    fmSetConnection(out, source->connection);
    fmSetTsaType(out, source->tsaType);
    fmSetNameSpace(out, source->nameSpace);
    fmSetServerNameSpace(out, source->serverNameSpace);
    fmSetnwremoteSrv(out, source->nwremoteSrv);
    fmSetVolume(out, source->volume);
    fmSetDriveLetter(out, source->driveLetter);
    fmSetFsIsUncName(out, source->fsIsUncName);
    fmSetFsIsLocal(out, source->fsIsLocal);
    fmSetFsIsVMP(out, source->fsIsVMP);
  }
  // No local name is made from server names that could reach outside the
  // destination (or the object's own file space when it has none).
  RsNameRefusal why = rsNameAccepted;
  // The check needs out complete, because the local name is joined from the names just set, not
  // from the server's hl and ll.
  std::string local = localNameOf(out);
  if (rsCheckRestoreName(source->fs != nullptr ? source->fs : "", hl, ll,
                         dest != nullptr ? rootOf(source, dest) : std::string(), local, &why,
                         delim) != 0) {
    rpReportRefusedName(o, source, hl, ll, why);
    // The same code as for a path that is too long, so addObject passes over both and goes on with
    // the next answer.
    return kRpRcSkipObject;
  }
  return 0;
}

}  // namespace restore

namespace {

// What one call of the response reader works with.
struct Reader {
  // Both users of this structure fill it by position, so a field moved or inserted here has to be
  // moved in GetFiles2RestoreRetrieve and rpBuildOneFile too. The pointers are borrowed.
  RestorePrivObject_t* o;
  RestoreSpec_t* spec;
  fileSpec_t* source;
  fileSpec_t* dest;
  PrivDirTree* tree;
  func_t func;
  // The output name, owned here and reused from one answer to the next, so it still holds the
  // previous object's names until they are set again.
  fileSpecPtr w;
  // A writable copy of the destination's path. For a group restore groupNames rebuilds it per
  // object, with the object's real file space appended.
  std::string destPath;
  uint32_t destPathEnd = 0;
  uint32_t partialStart = 0;
  // Counts objects whose local name was settled, including those that the date and local tests
  // pass over afterwards.
  uint64_t counted = 0;
};

// Decides both which response call parses the answers and whether group names and include/exclude
// status apply. A group delete is absent because readGroupLeaders reads its answers itself.
bool usesBackupAnswers(func_t func) {
  return func == kFuncRestore || func == kFuncBackExpire || func == kFuncBackDelete ||
         func == kFuncVss;
}

// Callback 5 for an object passed over because a local one exists: 0 or 101.
int reportExisting(Reader& r, const Attrib& attrib, uint32_t fsID, const char* hl,
                   const char* ll, uint8_t mode) {
  rCallBackData* cb = r.o->cbData;
  if (cb != nullptr) {
    cb->fsID = fsID;
    cb->fsName = r.source->fs;
    cb->hl = hl;
    cb->ll = ll;
    cb->attrib = const_cast<Attrib*>(&attrib);
    cb->destFsName = r.w->fs;
    cb->destHl = r.w->hl;
    cb->destLl = r.w->ll;
    cb->replaceMode = mode;
    cb->sess = r.o->sess;
    cb->destSpec = r.dest;
  }
  // An object kept because of its local copy still counts as found, so a request whose objects are
  // all present locally does not end as not found.
  r.spec->objFound = 1;
  int answer = callBack(r.o, kRpCbSkippedExisting);
  // In the answer loop the attributes live for one answer, so the callback data must not keep
  // pointing at them.
  if (cb != nullptr) cb->attrib = nullptr;
  // Of the callback's codes only the abort gets through; whatever else it returns, the object is
  // simply skipped.
  return answer == kRpRcAbort ? kRpRcAbort : 0;
}

enum class Verdict { add, skip, abort };

// Compares the server's copy with the local one. goOn separates two kinds of answer: true means no
// objection, and the caller still applies its other tests; false means the verdict is final.
Verdict newerTest(Reader& r, const Attrib& attrib, uint32_t fsID, const char* hl,
                  const char* ll, bool* goOn) {
  Attrib local{};
  *goOn = true;
  // When the local attributes cannot be read there is nothing to compare with, so the object is
  // taken.
  if (fioGetAttrib(r.w.get(), &local, r.func == kFuncRestore ? 0 : 1) != 0) return Verdict::add;
  Attrib server = attrib;
  if (fioCmpforNewer(&server, &local)) return Verdict::add;  // the server's copy is newer
  *goOn = false;
  // Reported as kReplaceNo whatever mode is in force, because the date comparison kept the local
  // file.
  return reportExisting(r, attrib, fsID, hl, ll, kReplaceNo) == kRpRcAbort ? Verdict::abort
                                                                              : Verdict::skip;
}

// Here a non-zero code from the access check means that no local object stands in the way. An
// expire does not look at local files at all.
Verdict existenceTest(Reader& r, const Attrib& attrib, uint32_t fsID, const char* hl,
                      const char* ll) {
  if (r.func == kFuncBackExpire) return Verdict::add;
  if (fioCheckFileAccess(r.w.get(), 0) != 0) return Verdict::add;
  return reportExisting(r, attrib, fsID, hl, ll, replaceMode(r.o)) == kRpRcAbort ? Verdict::abort
                                                                                : Verdict::skip;
}

// Only directories are asked whether the request needs them.
Verdict directoryTest(Reader& r, uint16_t kind, const char* hl, const char* ll) {
  if (kind != 2) return Verdict::add;
  return rcIsDirectoryNeeded(r.spec, r.dest, r.w.get(), hl, ll) ? Verdict::add : Verdict::skip;
}

// Chooses the tests by kind. A plain file passes the newer test, if requested, and then the
// existence test when existing files are kept. Hard-linked objects and kind 4 get the newer test;
// directories are asked whether they are needed.
Verdict localObjectTests(Reader& r, const Attrib& attrib, uint32_t fsID, const char* hl,
                         const char* ll) {
  uint16_t kind = rpObjKind(attrib);
  bool hardLinked = (attrib.type & kAttrTypeHardLinked) != 0;
  bool goOn = true;
  if (kind == 1 && !hardLinked) {
    if (r.spec->restoreIfNewer) {
      Verdict v = newerTest(r, attrib, fsID, hl, ll, &goOn);
      if (!goOn || v == Verdict::abort) return v;
      // Being newer on the server is not enough in the keep-existing mode: the file must also be
      // absent locally. In the other modes directoryTest answers add at once for kind 1.
      return replaceMode(r.o) == kReplaceNo ? existenceTest(r, attrib, fsID, hl, ll)
                                                : directoryTest(r, kind, hl, ll);
    }
    if (replaceMode(r.o) == kReplaceNo) return existenceTest(r, attrib, fsID, hl, ll);
    return Verdict::add;
  }
  if (hardLinked || kind == 4) {
    if (r.spec->restoreIfNewer) {
      Verdict v = newerTest(r, attrib, fsID, hl, ll, &goOn);
      if (!goOn || v == Verdict::abort) return v;
      return directoryTest(r, kind, hl, ll);
    }
    return kind == 4 ? Verdict::add : directoryTest(r, kind, hl, ll);
  }
  return directoryTest(r, kind, hl, ll);
}

// Both limits belong to the range: an object inserted exactly at fromDate or toDate is inside. A
// limit that is not set excludes nothing.
bool outsideDates(const RestoreSpec_t* spec, const Attrib& attrib) {
  if (spec->fromDateSet && dateCmp(&attrib.insDate, &spec->fromDate) < 0) return true;
  if (spec->toDateSet && dateCmp(&attrib.insDate, &spec->toDate) > 0) return true;
  return false;
}

// A subfile list that can take a delta: it exists and its pool is alive.
// (Waiting for the list to hold items before registering the first one
// would leave every delta unpaired.)
bool subfileListReady(RestorePrivObject_t* o) {
  return o->dcListObj != nullptr && o->dcListObj->items != nullptr &&
         o->dcListObj->memPool != -1 && o->dcListObj->addListItem != nullptr;
}

// Abandoned answers are flushed from the session first; left there, they would be in the way of
// the next query on it.
int drain(RestorePrivObject_t* o) {
  cuFlushServerStream(o->sess);
  return kRpRcAbort;
}

// Adds the object of one answer: 0, or the code that ends the reading.
int addObject(Reader& r, uint32_t fsID, const char* hl, const char* ll, Attrib& attrib,
              Attrib& baseAttrib, ServerAttrib& srv) {
  RestoreSpec_t* spec = r.spec;
  bool backup = usesBackupAnswers(r.func);
  // Must come before rpAdd, which is handed these attributes, and before the base version below
  // copies the status from them.
  if (backup) SetRestInclExclStat(r.o->sess, r.source, hl, ll, &attrib);
  if (!spec->groupQuery || spec->specType == kSpecTypeSystemState) {
    int rc = restore::rpMakePreservePath(r.o, spec, hl, ll, r.source, r.dest, r.w.get(),
                                         r.partialStart, r.destPathEnd,
                                         uint32_t(r.destPath.size()), r.destPath.data(),
                                         rpObjKind(attrib) == 1);
    // A skipped object is not an error here: 0 lets the caller read the next answer.
    if (rc == kRpRcSkipObject) return 0;
    if (rc != 0) return rc;
  }
  // The count and the callback come before the date and local tests, so progress goes on even
  // through a long run of objects that are not selected.
  if (++r.counted % kRpProgressEvery == 0 && r.o->cbData != nullptr) {
    r.o->cbData->filesCount = r.counted;
    if (callBack(r.o, kRpCbProgress) == kRpRcAbort) return drain(r.o);
  }
  if (r.func == kFuncRestore || r.func == kFuncBackExpire || r.func == kFuncBackDelete) {
    // Archive answers are not tested here, because archiveQuery sends the date range to the
    // server. The backup queries carry no such range.
    if (outsideDates(spec, attrib)) return 0;
    if (r.func == kFuncBackDelete && srv.objType == kQryObjDir && spec->deleteSelect < 2)
      return 0;
  }
  // Set before the local tests, which look the object up through w and would otherwise see the
  // name space of the source or destination.
  r.w->nameSpace = uint32_t(fioGetNameSpace(&attrib));
  r.w->serverNameSpace = r.w->nameSpace;
  Verdict v = localObjectTests(r, attrib, fsID, hl, ll);
  if (v == Verdict::abort) return drain(r.o);
  if (v == Verdict::skip) return 0;
  int rc = rpAdd(r.o, spec, fsID, r.source->fs, hl, ll, r.w->connection, uint8_t(r.source->tsaType),
                 r.source->nameSpace, r.w->fs, r.w->hl, r.w->ll, &attrib, &srv, 0);
  if (rc != 0) return rc;
  // Type 9 is a subfile delta. Without a usable subfile list the delta is listed alone, with no
  // base entry.
  if (r.func == kFuncRestore && srv.objType == 9 && subfileListReady(r.o)) {
    // The delta is registered in the subfile list, then its base is added.
    rc = r.o->dcListObj->addListItem(r.o->dcListObj, &srv, &attrib, 0, 0);
    if (rc != 0) return rc;
    // SetRestInclExclStat ran for the delta only, so the base takes over its status. Both entries
    // are then added under the same names, the base with baseFlag 1.
    baseAttrib.inclExcl = attrib.inclExcl;
    rc = rpAdd(r.o, spec, fsID, r.source->fs, hl, ll, r.w->connection,
               uint8_t(r.source->tsaType), r.source->nameSpace, r.w->fs, r.w->hl, r.w->ll,
               &baseAttrib, &srv, 1);
    if (rc != 0) return rc;
  }
  // A single object sent to a destination leaves no directories behind in the tree; otherwise
  // AddRemainingDirs would look for parents that the destination does not use.
  if (r.tree != nullptr && (r.dest == nullptr || spec->singleObject == 0)) {
    // Recorded without attributes, which marks the directory as seen but not listed.
    // AddRemainingDirs later queries exactly such directories.
    if (hl[0] != '\0') dtInsDir(r.tree, hl, nullptr, nullptr, 0);
    // A listed directory is recorded with its attributes, so the remaining
    // directories added later do not list it again.
    if (srv.objType == kQryObjDir) {
      std::string dir = std::string(hl) + ll;
      dtInsDir(r.tree, dir.c_str(), &attrib, &srv, 0);
    }
  }
  spec->objFound = 1;
  return 0;
}

// A name without its leading delimiter.
const char* withoutDelimiter(const char* name) {
  if (name == nullptr) return "";
  return name[0] == '/' ? name + 1 : name;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone. An empty name
// does not exist.
bool existsLocally(const fileSpec_t* w) {
  std::string name = std::string(w->fs != nullptr ? w->fs : "") + (w->hl != nullptr ? w->hl : "") +
                     (w->ll != nullptr ? w->ll : "");
  struct stat st{};
  return !name.empty() && lstat(name.c_str(), &st) == 0;
}

// The names of a group restore's object: the real file space of an object
// stored with it in its path ("/export|/data"), or the path without the
// group's file space. hl becomes the path the object is restored under;
// kPassOver passes the object over; else 0 or a code.
constexpr int kPassOver = -1;
// Splits the stored path into real file space and path, and for a destination rebuilds destPath
// with that file space. Directories are also tested here, before addObject sees them. hl is
// changed only when the object is kept. Without a destination it may change r.source's file space,
// which the caller has to put back after the answer.
int groupNames(Reader& r, fileSpec_t* filter, std::string& hl, const char* ll,
               const Attrib& attrib, const ServerAttrib& srv, int leader) {
  RestoreSpec_t* spec = r.spec;
  const bool flagged = (attrib.flags & kAttribFlagRealFsInHl) != 0;
  if (!spec->groupRestore || srv.objId == 0) {
    if (flagged) {
      // Outside group restores only the real path is kept.
      size_t bar = hl.find('|');
      if (bar != std::string::npos) {
        if (TR_RESTORE)
          trPrintf(__FILE__, __LINE__, "Restoring a VSS filespace of %s %s%s\n",
                   hl.substr(0, bar).c_str(), hl.c_str() + bar + 1, ll);
        // "/export|/data" becomes "/data"; the separator goes with the file space.
        hl.erase(0, bar + 1);
      }
    }
    return 0;
  }
  if (leader && srv.groupType == 2) {
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "%s(): Ignoring Group Leader %s%s\n",
               "GetFiles2RestoreRetrieve", hl.c_str(), ll);
    return kPassOver;
  }
  const std::string sourceFs = r.source->fs != nullptr ? r.source->fs : "";
  std::string realFs = sourceFs, realHl;
  if (!flagged) {
    // The group's file space leads the path only as a whole name; the root
    // file space "/" leads every path and stays in it.
    const size_t n = sourceFs.size();
    // With source "/home", "/home/x" becomes "/x", but "/homes/x" stays whole because its
    // character at position 5 is not a delimiter. A path equal to the file space becomes empty.
    // The comparison ignores case.
    if (n > 0 && sourceFs.back() != '/' && strncasecmp(hl.c_str(), sourceFs.c_str(), n) == 0 &&
        (hl.size() == n || hl[n] == '/'))
      realHl = hl.substr(n);
    else
      realHl = hl;
  } else {
    // A filter lets through objects of one name, ignoring case and a leading "/". The test applies
    // only to objects whose real file space is in their path.
    if (filter != nullptr &&
        strcasecmp(withoutDelimiter(ll), withoutDelimiter(filter->ll)) != 0)
      return kPassOver;
    size_t bar = hl.find('|');
    if (bar != std::string::npos) {
      realFs = hl.substr(0, bar);
      realHl = hl.substr(bar + 1);
    } else {
      realHl = hl;
    }
    if (r.dest == nullptr) {
      std::vector<char> fsName(kRpFsNameSize, '\0');
      // The name goes through a writable buffer of the full kRpFsNameSize, the size GetRealLocalFS
      // expects of its argument.
      core::copyBounded(fsName.data(), fsName.size(), realFs.c_str());
      int rc = GetRealLocalFS(spec, fsName.data());
      if (rc != 0) return rc;
      realFs = fsName.data();
      if (fmSetFileSpace(r.source, realFs.c_str()) != 0) return kRpRcNoMemory;
    }
  }
  if (TR_RESTORE)
    trPrintf(__FILE__, __LINE__, "real FS='%s', real hl='%s' real ll='%s'\n", realFs.c_str(),
             realHl.c_str(), ll);
  if (r.dest != nullptr) {
    // Objects from several file spaces stay apart below one destination: "/restore" and "/export"
    // give "/restore/export". The root "/" appends nothing, as it would only double the delimiter.
    r.destPath = std::string(r.dest->hl != nullptr ? r.dest->hl : "") + (realFs == "/" ? "" : realFs);
    // Has to follow destPath, because rpMakePreservePath copies this many characters from it.
    r.destPathEnd = uint32_t(r.destPath.size());
  }
  if (rpObjKind(attrib) == kQryObjDir) {
    int rc = restore::rpMakePreservePath(r.o, spec, realHl.c_str(), ll, r.source, r.dest,
                                         r.w.get(), r.partialStart, r.destPathEnd,
                                         uint32_t(r.destPath.size()), r.destPath.data(), 0);
    if (rc == kRpRcSkipObject) return kPassOver;
    if (rc != 0) return rc;
    if (!rcIsDirectoryNeeded(spec, r.dest, r.w.get(), realHl.c_str(), ll)) {
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "Skipping unneeded dir %s\n", ll);
      return kPassOver;
    }
    // A directory already present is passed over without being reported or counted as found.
    if (existsLocally(r.w.get())) {
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "Skipping existing directory %s\n", ll);
      return kPassOver;
    }
  }
  hl = realHl;
  return 0;
}

// The group fields of the entries one answer added from slot first on: a
// leader by the answer's flag, a member by the group object id it names (a
// subfile's names its base instead). True when the answer is in a group.
bool markGroup(RestorePrivObject_t* o, uint32_t first, const ServerAttrib& srv, int leader) {
  // An answer can add no entry, one, or a delta with its base; the slots from first on cover these
  // cases. Nothing is linked yet: rpLinkGroups works from the marks once reading has ended.
  bool grouped = false;
  for (uint32_t i = first; i < o->listSize; ++i) {
    RestEntry_t* e = o->restList[i];
    if (e->isBase) continue;
    if (leader) {
      e->groupLeader = 1;
      grouped = true;
    } else if (!e->isSubfile && srv.groupObjId != 0) {
      e->leaderId = srv.groupObjId;
      grouped = true;
    }
  }
  return grouped;
}

}  // namespace

int GetRealLocalFS(RestoreSpec_t* spec, char* fsName) {
  (void)fsName;  // this platform translates no file-space names
  if (spec == nullptr || spec->localFsName == nullptr || TEST_RESTORE_ORIG_MACHINE.on) return 0;
  void* work = vltMalloc(kRpFsNameSize, __FILE__, __LINE__);
  if (work == nullptr) {
    char* message = nullptr;
    nlMessage(message, 5250, "GetRealLocalFS", "Unexpected error from GetRealLocalFS()", 102,
              __FILE__, __LINE__);
    if (message != nullptr) {
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "%s", message);
      LogMsg(message);
      vltFree(message, __FILE__, __LINE__);
    }
    return kRpRcNoMemory;
  }
  vltFree(work, __FILE__, __LINE__);
  return 0;
}

int GetFiles2RestoreRetrieve(void* restObj, RestoreSpec_t* spec, fileSpec_t* source,
                             fileSpec_t* dest, PrivDirTree* tree, func_t func, fileSpec_t* filter) {
  RestorePrivObject_t* o = obj(restObj);
  InstrScope timed(kInstrReadAnswers);
  Reader r{o, spec, source, dest, tree, func, fileSpecPtr(fmNewFileSpec("", "", "")), {}, 0, 0,
           0};
  if (r.w == nullptr) return kRpRcNoMemory;
  if (dest != nullptr) {
    r.destPath = dest->hl != nullptr ? dest->hl : "";
    r.destPathEnd = uint32_t(r.destPath.size());
    // Taken from the request's specification, not from source, which may be a different one, as in
    // GetVolInfo.
    r.partialStart = partialStartOf(spec, lastDelimiterOf(source));
  }
  std::vector<char> hl(kQryHlMax + 1), ll(kQryLlMax + 1);
  bool backup = usesBackupAnswers(func);
  bool grouped = false;
  // The groups are linked once every answer is in: a member may come before
  // its leader.
  auto finished = [&](int code) {
    // The returns inside the loop pass through here, so entries already added are linked even when
    // reading ends in an abort or error. A list without groups skips the work.
    if (grouped) rpLinkGroups(o);
    return code;
  };
  for (;;) {
    uint32_t fsID = 0;
    Attrib attrib{};
    Attrib baseAttrib{};
    ServerAttrib srv{};
    int caseSensitive = 1;
    int leader = 0;
    int rc = backup ? cuGetBackQryResp(o->sess, &fsID, hl.data(), ll.data(), &attrib, &baseAttrib,
                                       &srv, source->fsCsType, &caseSensitive, &leader, 0, 0,
                                       nullptr, nullptr, nullptr)
                    : cuGetArchQryResp(o->sess, &fsID, hl.data(), ll.data(), &attrib, &srv,
                                       nullptr, source->fsCsType, 0, nullptr);
    if (srv.groupList != nullptr) vltFree(srv.groupList, __FILE__, __LINE__);
    // The structure is passed on to rpAdd and the subfile list, which must not see the freed
    // pointer.
    srv.groupList = nullptr;
    if (rc != 0) return finished(rc == kRpRcFinished ? 0 : rc);
    source->bIsFSCaseSensitive = uint32_t(caseSensitive);
    // A copy, because groupNames may rewrite the path.
    std::string path = hl.data();
    // A real file space taken from one object's path is that object's only.
    const std::string ownFs = source->fs != nullptr ? source->fs : "";
    if (backup) {
      rc = groupNames(r, filter, path, ll.data(), attrib, srv, leader);
      const bool passOver = rc == kPassOver;
      // The list size before the answer is what lets markGroup find the entries that this answer
      // added.
      const uint32_t before = o->listSize;
      if (rc == 0) rc = addObject(r, fsID, path.c_str(), ll.data(), attrib, baseAttrib, srv);
      // markGroup stands first on purpose: with grouped in front, the first group found would stop
      // later entries from being marked.
      if (rc == 0) grouped = markGroup(o, before, srv, leader) || grouped;
      // Puts back the file space that groupNames may have changed; otherwise the next object would
      // be taken for one of this file space. A failure to do so replaces a success or a pass-over,
      // but not an earlier error code.
      if (ownFs != (source->fs != nullptr ? source->fs : "") &&
          fmSetFileSpace(source, ownFs.c_str()) != 0 && (rc == 0 || passOver))
        rc = kRpRcNoMemory;
      else if (passOver)
        continue;
    } else {
      rc = addObject(r, fsID, path.c_str(), ll.data(), attrib, baseAttrib, srv);
    }
    // addObject's aborts come from drain, which has already flushed the session. Other failures
    // leave unread answers and are flushed below.
    if (rc == kRpRcAbort) return finished(rc);
    if (rc != 0) {
      cuFlushServerStream(o->sess);
      return finished(rc == kRpRcFinished ? 0 : rc);
    }
  }
}

namespace {

// A working copy of a specification, deleted with its pool.
fileSpecPtr copyOf(const fileSpec_t* spec) {
  // Null means either no specification or a failed copy, so a caller with an optional one has to
  // test the original as well, as rpBuildRestList does for the destination.
  return fileSpecPtr(spec != nullptr ? fmFileSpecDup(spec) : nullptr);
}

int endOfAnswers(int rc) { return rc == kRpRcFinished ? 0 : rc; }

// The archive copies of an archive delete: each goes to the list under its
// own names.
int readArchiveDelete(RestorePrivObject_t* o, RestoreSpec_t* spec, fileSpec_t* source) {
  std::vector<char> hl(kQryHlMax + 1), ll(kQryLlMax + 1);
  for (;;) {
    uint32_t fsID = 0;
    Attrib attrib{};
    ServerAttrib srv{};
    int rc = cuGetArchQryResp(o->sess, &fsID, hl.data(), ll.data(), &attrib, &srv, nullptr,
                              source->fsCsType, 0, nullptr);
    if (srv.groupList != nullptr) vltFree(srv.groupList, __FILE__, __LINE__);
    if (rc != 0) return endOfAnswers(rc);
    // In a pick, directories are not offered for deletion.
    if (spec->pick && srv.objType == kQryObjDir) continue;
    // The destination names are null, so the entry takes hl and ll themselves. Local files play no
    // part in an archive delete, and none are tested.
    rc = rpAdd(o, spec, fsID, source->fs, hl.data(), ll.data(), source->connection,
               uint8_t(source->tsaType), source->nameSpace, source->fs, nullptr, nullptr, &attrib,
               &srv, 0);
    if (rc != 0) {
      cuFlushServerStream(o->sess);
      return rc;
    }
    spec->objFound = 1;
  }
}

// The group leaders of a group delete.
int readGroupLeaders(RestorePrivObject_t* o, RestoreSpec_t* spec, fileSpec_t* source) {
  std::vector<char> hl(kQryHlMax + 1), ll(kQryLlMax + 1);
  for (;;) {
    uint32_t fsID = 0;
    Attrib attrib{};
    ServerAttrib srv{};
    int caseSensitive = 1;
    int leader = 0;
    int rc = cuGetBackQryResp(o->sess, &fsID, hl.data(), ll.data(), &attrib, nullptr, &srv,
                              source->fsCsType, &caseSensitive, &leader, 0, 0, nullptr, nullptr,
                              nullptr);
    if (srv.groupList != nullptr) vltFree(srv.groupList, __FILE__, __LINE__);
    if (rc != 0) return endOfAnswers(rc);
    // Only leaders are listed; their members' answers are read and dropped.
    if (!leader) continue;
    // A file-space name given in the request takes the place of the source's in the entry, while
    // the destination file space stays the source's.
    rc = rpAdd(o, spec, fsID, spec->fsName != nullptr ? spec->fsName : source->fs, hl.data(),
               ll.data(), source->connection, uint8_t(source->tsaType), source->nameSpace,
               source->fs, nullptr, nullptr, &attrib, &srv, 0);
    if (rc != 0) {
      cuFlushServerStream(o->sess);
      return rc;
    }
    spec->objFound = 1;
  }
}

int backupQuery(RestorePrivObject_t* o, RestoreSpec_t* spec, fileSpec_t* q, uint8_t objType,
                bool enhanced, uint32_t token) {
  nfDate pit = pitOf(spec);
  // Only the enhanced query carries the version id and the table-of-contents token. The id is
  // joined from two halves, widened before the shift: lo 5 and hi 1 give 4294967301.
  if (enhanced)
    return cuBackQryEnh(o->sess, spec->nodeName, q, objType, 0, 0, spec->owner, o->objState,
                        kOrderingByName, &pit, spec->versId.lo | (uint64_t(spec->versId.hi) << 32),
                        token);
  return cuBackQry(o->sess, spec->nodeName, q, objType, 0, 0, spec->owner, o->objState,
                   kOrderingByName, &pit, 0);
}

int archiveQuery(RestorePrivObject_t* o, RestoreSpec_t* spec, fileSpec_t* q, uint8_t objType,
                 uint8_t ordering) {
  DateRange r = rangeOf(spec);
  return cuArchQry(o->sess, spec->nodeName, q, objType, 0, 0, spec->owner, ordering, &r.from,
                   &r.to, &r.expFrom, &r.expTo, spec->description);
}

// Reads the answers of a pass as its function asks.
int readPass(RestorePrivObject_t* o, RestoreSpec_t* spec, fileSpec_t* dest, PrivDirTree* tree) {
  switch (spec->func) {
    case kFuncArchDelete: return readArchiveDelete(o, spec, spec->fileSpec);
    case kFuncDeleteGroup: return readGroupLeaders(o, spec, spec->fileSpec);
    default: return GetFiles2RestoreRetrieve(o, spec, spec->fileSpec, dest, tree, spec->func,
                                             nullptr);
  }
}

int firstQuery(RestorePrivObject_t* o, RestoreSpec_t* spec, fileSpec_t* q, uint32_t token) {
  switch (spec->func) {
    case kFuncRestore:
    case kFuncBackExpire:
    case kFuncBackDelete: return backupQuery(o, spec, q, o->objType, true, token);
    case kFuncDeleteGroup: return backupQuery(o, spec, q, kQryObjGroupLeaders, true, token);
    case kFuncRetrieve: return archiveQuery(o, spec, q, o->objType, kOrderingByName);
    // A retention event also falls through to this query.
    case kFuncArchDelete:
    default: return archiveQuery(o, spec, q, o->objType, kOrderingArchive);
  }
}

bool hasFirstQuery(func_t func) {
  switch (func) {
    case kFuncRestore:
    case kFuncBackExpire:
    case kFuncBackDelete:
    case kFuncDeleteGroup:
    case kFuncRetrieve:
    case kFuncArchDelete:
    case kFuncRetentionEvent: return true;
    default: return false;
  }
}

// The second pass looks below the requested directory. An expire or a group delete has none, and
// an archive delete limited to directories stops after the first.
bool hasSecondPass(const RestoreSpec_t* spec) {
  if (spec->procSubDirs != 1) return false;
  switch (spec->func) {
    case kFuncRestore:
    case kFuncRetrieve:
    case kFuncRetentionEvent:
    case kFuncBackDelete: return true;
    case kFuncArchDelete: return spec->dirsOnly == 0;
    default: return false;
  }
}

int secondQuery(RestorePrivObject_t* o, RestoreSpec_t* spec, fileSpec_t* q, uint32_t token) {
  switch (spec->func) {
    // The enhanced form is used here only when there is a token, unlike in the first query, which
    // uses it in either case.
    case kFuncRestore: return backupQuery(o, spec, q, o->objType, token != 0, token);
    case kFuncBackDelete: return backupQuery(o, spec, q, o->objType, false, 0);
    case kFuncRetrieve:
    case kFuncRetentionEvent: return archiveQuery(o, spec, q, o->objType, kOrderingByName);
    default: return archiveQuery(o, spec, q, o->objType, kOrderingArchive);
  }
}

bool reportsNotFound(const fileSpec_t* spec) { return rpReportsNotFound(spec); }

}  // namespace

bool rpReportsNotFound(const fileSpec_t* spec) {
  return spec != nullptr && spec->notFoundReport != 0;
}

int rpBuildRestList(void* restObj, RestoreSpec_t* spec) {
  int scripted = restore::rsRecord("rpBuildRestList", restObj, spec, 0, kRunTheWork);
  if (scripted != kRunTheWork) return scripted;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || spec->fileSpec == nullptr) return kRpRcBadArgument;
  InstrScope timed(kInstrBuildList);
  fileSpecPtr q1 = copyOf(spec->fileSpec);
  fileSpecPtr q2 = copyOf(spec->fileSpec);
  fileSpecPtr d1 = copyOf(spec->destFileSpec);
  if (q1 == nullptr || q2 == nullptr || (spec->destFileSpec != nullptr && d1 == nullptr))
    return kRpRcNoMemory;
  uint32_t token =
      spec->corrTable != nullptr ? spec->corrTable->ctGetTocSetToken(spec->corrTable) : 0;
  // Written into the request itself, so the choice also holds for later steps that read it.
  if (spec->wholeDir == 0 && spec->filesOnly == 0 && spec->procSubDirs == 1) spec->subtreeDirs = 1;
  // The tree belongs to the restore object and is reused by later requests; it takes its file
  // space from the request that first needs it.
  if (spec->subtreeDirs && o->dirTree == nullptr) {
    o->dirTree = dtCreate(spec->fileSpec->fsID, spec->fileSpec->fs);
    if (o->dirTree == nullptr) return kRpRcNoMemory;
  }
  PrivDirTree* tree = spec->subtreeDirs ? o->dirTree : nullptr;

  // A function without a query lists nothing here, and opens no transaction.
  if (!hasFirstQuery(spec->func)) return 0;
  int rc = beginTxn(o);
  if (rc != 0) return rc;
  rc = firstQuery(o, spec, q1.get(), token);
  if (rc != 0) return rc;
  int before = spec->objFound;
  // Cleared so that this pass can be judged alone, then combined with the old value. If objects
  // were found before and this pass finds none, firstEmpty is true while objFound still ends as 1.
  spec->objFound = 0;
  rc = readPass(o, spec, d1.get(), tree);
  bool firstEmpty = rc == kRpRcNotFound || spec->objFound == 0;
  spec->objFound |= before;
  if (rc != 0 && rc != kRpRcNotFound) return rc;

  if (hasSecondPass(spec)) {
    fileSpecPtr q3 = copyOf(spec->fileSpec);
    fileSpecPtr d3 = copyOf(spec->destFileSpec);
    if (q3 == nullptr) return kRpRcNoMemory;
    char delim[2] = {lastDelimiterOf(q3.get()), '\0'};
    if (fmConCat(q3.get(), delim, kConCatPathName) != 0 ||
        fmConCat(q3.get(), "*", kConCatPathName) != 0)
      return kRpRcNoMemory;
    rc = beginTxn(o);
    if (rc != 0) return rc;
    rc = secondQuery(o, spec, q3.get(), token);
    if (rc != 0) return rc;
    rc = readPass(o, spec, d3.get(), tree);
    // An empty second pass is no failure when the first one found something; if both are empty the
    // code survives until the end.
    if (rc == kRpRcNotFound && !firstEmpty) rc = 0;
    if (rc != 0 && rc != kRpRcNotFound) return rc;
  }

  if ((spec->func == kFuncArchDelete || spec->func == kFuncRetentionEvent) && spec->wholeDir == 1 &&
      spec->procSubDirs == 1) {
    // With an empty path there is no directory object to ask for, so the result of the two passes
    // stands.
    if (q2->hl == nullptr || q2->hl[0] == '\0') return firstEmpty && reportsNotFound(spec->fileSpec) ? kRpRcNotFound : rc;
    // The directory holding the objects becomes the object asked for, so that it is listed along
    // with its contents.
    fmMoveHLtoLL(q2.get());
    rc = beginTxn(o);
    if (rc != 0) return rc;
    rc = archiveQuery(o, spec, q2.get(), kQryObjDir, kOrderingByName);
    if (rc != 0) return rc;
    rc = readArchiveDelete(o, spec, spec->fileSpec);
    return rc == kRpRcNotFound ? 0 : rc;
  }

  if (spec->restoreDirTree == 1 && spec->filesOnly == 0 &&
      !(spec->wholeDir && (spec->fileSpec->hl == nullptr || spec->fileSpec->hl[0] == '\0'))) {
    rc = GetVolInfo(o, spec);
    if (rc == kRpRcNotFound) rc = 0;
    if (rc != 0) return rc;
  }

  // Two ways to find missing directories: from the tree in one walk, or by climbing the request's
  // own path. For tsaType 6 the tree may be null; GetTopLevelDir and AddRemainingDirs both answer
  // 0 then.
  if (spec->subtreeDirs || spec->fileSpec->tsaType == 6) {
    if (!spec->filesOnly) {
      rc = GetTopLevelDir(spec->fileSpec, o->dirTree);
      if (rc != 0) return rc;
    }
    rc = AddRemainingDirs(o, spec, o->dirTree);
  } else if (spec->func == kFuncRestore) {
    rc = GetTopLevelDir2Restore(o, spec);
  } else if (spec->func == kFuncRetrieve) {
    rc = GetTopLevelDir2Retrieve(o, spec);
  }
  if (rc == kRpRcNotFound) rc = 0;
  if (firstEmpty && reportsNotFound(spec->fileSpec)) return kRpRcNotFound;
  return rc;
}

int GetTopLevelDir(fileSpec_t* source, PrivDirTree* tree) {
  if (source == nullptr || tree == nullptr || source->hl == nullptr || source->hl[0] == '\0')
    return 0;
  // The request's own path goes in without attributes, so AddRemainingDirs will query it if no
  // answer lists it first.
  int rc = dtInsDir(tree, source->hl, nullptr, nullptr, 0);
  // A 1 from the insert is not treated as a failure.
  return rc == 1 ? 0 : rc;
}

namespace {

// The local name of one directory of the request's path into w: 0 or 128.
int directoryName(RestorePrivObject_t* o, RestoreSpec_t* spec, fileSpec_t* s, fileSpec_t* d,
                  fileSpec_t* w) {
  // The whole destination path counts as fixed, and isFile is 0, so the directory's own ll is
  // used. This also runs the name check on the directory.
  std::string destPath = d != nullptr && d->hl != nullptr ? d->hl : "";
  uint32_t partial = partialStartOf(spec, lastDelimiterOf(spec->fileSpec));
  return restore::rpMakePreservePath(o, spec, s->hl, s->ll, spec->fileSpec, d, w, partial,
                                     uint32_t(destPath.size()), uint32_t(destPath.size()),
                                     destPath.data(), 0);
}

int queryDirectory(RestorePrivObject_t* o, RestoreSpec_t* spec, fileSpec_t* s, fileSpec_t* d,
                   bool retrieve) {
  int rc = beginTxn(o);
  if (rc != 0) return rc;
  rc = retrieve ? archiveQuery(o, spec, s, kQryObjDir, kOrderingByName)
                : backupQuery(o, spec, s, kQryObjDir, false, 0);
  if (rc != 0) return rc;
  // The function passed must match the query just sent, since it selects the call that parses the
  // answers. With a null tree, directories listed here are not recorded in it.
  return GetFiles2RestoreRetrieve(o, spec, spec->fileSpec, d, nullptr,
                                  retrieve ? kFuncRetrieve : kFuncRestore, nullptr);
}

// Climbs from the requested directory to the top: "/a/b/c" is asked for as "/c" in "/a/b", then
// "/b" in "/a", then "/a". The loop depends on fmMoveHLtoLL shortening hl on each turn.
int parentDirectories(RestorePrivObject_t* o, RestoreSpec_t* spec, bool retrieve) {
  if (spec->filesOnly || spec->fileSpec == nullptr || spec->fileSpec->hl == nullptr ||
      spec->fileSpec->hl[0] == '\0')
    return 0;
  if (retrieve && spec->preservePath == 0) return 0;
  fileSpecPtr s = copyOf(spec->fileSpec);
  fileSpecPtr d = copyOf(spec->destFileSpec);
  if (s == nullptr) return kRpRcNoMemory;
  while (s->hl != nullptr && s->hl[0] != '\0') {
    fmMoveHLtoLL(s.get());
    fileSpecPtr w(fmNewFileSpec("", "", ""));
    if (w == nullptr) return kRpRcNoMemory;
    // A refused or unneeded directory ends the climb, so the ones above it are not asked for
    // either.
    if (directoryName(o, spec, s.get(), d.get(), w.get()) != 0) break;
    if (!rcIsDirectoryNeeded(spec, d.get(), w.get(), s->hl, s->ll)) break;
    // Only directories missing locally are queried; an existing one does not stop the climb.
    if (fioCheckFileAccess(w.get(), 0) != 0) {
      int rc = queryDirectory(o, spec, s.get(), d.get(), retrieve);
      if (rc != 0 && rc != kRpRcFinished) return rc;
    }
  }
  return 0;
}

}  // namespace

int GetTopLevelDir2Restore(void* restObj, RestoreSpec_t* spec) {
  return parentDirectories(obj(restObj), spec, false);
}

int GetTopLevelDir2Retrieve(void* restObj, RestoreSpec_t* spec) {
  return parentDirectories(obj(restObj), spec, true);
}

int AddRemainingDirs(void* restObj, RestoreSpec_t* spec, PrivDirTree* tree) {
  RestorePrivObject_t* o = obj(restObj);
  if (tree == nullptr || spec->filesOnly) return 0;
  fileSpecPtr s = copyOf(spec->fileSpec);
  fileSpecPtr d = copyOf(spec->destFileSpec);
  if (s == nullptr) return kRpRcNoMemory;
  std::string parent, name;
  Attrib* local = nullptr;
  ServerAttrib* srv = nullptr;
  int depth = 0, last = 0;
  // The call with the tree starts the walk, and those with null continue it. The position is kept
  // inside dtGetSubDir, so no other walk may start in between.
  int rc = dtGetSubDir(tree, &parent, &name, &local, &srv, &depth, &last);  // the root
  // Walk first, query after: the queries' answers insert into the tree.
  std::vector<std::pair<std::string, std::string>> missing;
  while (rc == 0) {
    rc = dtGetSubDir(nullptr, &parent, &name, &local, &srv, &depth, &last);
    if (rc != 0) break;
    // Either pointer shows that an answer already listed this directory.
    if (local != nullptr || srv != nullptr) continue;
    missing.emplace_back(parent, name);
  }
  if (rc != kRpRcFinished) return rc;
  char delim = lastDelimiterOf(spec->fileSpec);
  for (auto& [path, leaf] : missing) {
    std::string hl = path;
    // Moves the delimiter from the end of the parent to the start of the name: "/data/proj/" and
    // "sub" become "/data/proj" and "/sub", the form the queries and name joining expect.
    if (!hl.empty() && hl.back() == delim) hl.pop_back();
    std::string ll = !leaf.empty() && leaf[0] == delim ? leaf : std::string(1, delim) + leaf;
    fmSetPathName(s.get(), hl.c_str());
    fmSetFileName(s.get(), ll.c_str());
    fileSpecPtr w(fmNewFileSpec("", "", ""));
    if (w == nullptr) return kRpRcNoMemory;
    // Unlike the climb in parentDirectories, one rejected directory says nothing about the next,
    // so the loop goes on.
    if (directoryName(o, spec, s.get(), d.get(), w.get()) != 0) continue;
    if (spec->fileSpec->tsaType != 6 &&
        !rcIsDirectoryNeeded(spec, d.get(), w.get(), s->hl, s->ll))
      continue;
    if (fioCheckFileAccess(w.get(), 0) == 0) continue;
    queryDirectory(o, spec, s.get(), d.get(), o->rpType == 1);  // failures are not reported
  }
  return 0;
}

int GetVolInfo(void* restObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* o = obj(restObj);
  if (spec->filesOnly) return 0;
  fileSpecPtr s = copyOf(spec->fileSpec);
  fileSpecPtr d = copyOf(spec->destFileSpec);
  if (s == nullptr || (spec->destFileSpec != nullptr && d == nullptr)) return kRpRcNoMemory;
  // Only the query names the root. The destination keeps its directory:
  // emptied too it would name the local machine's own root.
  char root[2] = {lastDelimiterOf(s.get()), '\0'};
  if (fmSetPathName(s.get(), "") != 0 || fmSetFileName(s.get(), root) != 0) return kRpRcNoMemory;
  // This specification is also the source for reading the answers, so the root's entry takes its
  // name space from here.
  s->nameSpace = kNameSpaceRoot;
  int rc = beginTxn(o);
  if (rc != 0) return rc;
  uint32_t saved = spec->preservePath;
  // Mode 3 with an empty source path keeps the object's whole hl below the destination. The
  // request's own mode is put back after the query, whether it succeeded or not; the earlier
  // returns come before the change.
  spec->preservePath = 3;
  bool retrieve = o->rpType == 1;
  rc = retrieve ? archiveQuery(o, spec, s.get(), kQryObjDir, kOrderingByName)
                : backupQuery(o, spec, s.get(), kQryObjDir, false, 0);
  if (rc == 0)
    rc = GetFiles2RestoreRetrieve(o, spec, s.get(), d.get(), nullptr,
                                  retrieve ? kFuncRetrieve : kFuncRestore, nullptr);
  spec->preservePath = saved;
  return rc;
}

// Applies the naming, date, local and subfile steps of addObject to one object whose attributes
// the caller supplies. No query is sent for the object itself, but its parent directories may
// still be queried at the end.
int rpBuildOneFile(void* restObj, RestoreSpec_t* spec, Attrib* attrib, Attrib* baseAttrib,
                   ServerAttrib* srvAttrib, int func) {
  int scripted = restore::rsRecord("rpBuildOneFile", restObj, spec, func, kRunTheWork);
  if (scripted != kRunTheWork) return scripted;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || spec->fileSpec == nullptr || attrib == nullptr ||
      srvAttrib == nullptr)
    return kRpRcBadArgument;
  if (spec->dirsOnly) return 0;
  fileSpec_t* source = spec->fileSpec;
  Reader r{o, spec, source, spec->destFileSpec, nullptr, func, fileSpecPtr(fmNewFileSpec("", "", "")),
           {}, 0, 0, 0};
  if (r.w == nullptr) return kRpRcNoMemory;
  if (r.dest != nullptr) {
    r.destPath = r.dest->hl != nullptr ? r.dest->hl : "";
    r.destPathEnd = uint32_t(r.destPath.size());
    r.partialStart = partialStartOf(spec, lastDelimiterOf(source));
  }
  const char* hl = source->hl != nullptr ? source->hl : "";
  const char* ll = source->ll != nullptr ? source->ll : "";
  int rc = restore::rpMakePreservePath(o, spec, hl, ll, source, r.dest, r.w.get(), r.partialStart,
                                       r.destPathEnd, uint32_t(r.destPath.size()),
                                       r.destPath.data(), rpObjKind(*attrib) == 1);
  // A name that is too long or refused goes back to the caller as kRpRcSkipObject, where addObject
  // would turn it into 0.
  if (rc != 0) return rc;
  // An object outside the dates is dropped without a report and does not set objFound; one kept
  // for its local copy sets it through reportExisting.
  bool skipped = func == kFuncRestore && outsideDates(spec, *attrib);
  r.w->nameSpace = uint32_t(fioGetNameSpace(attrib));
  r.w->serverNameSpace = r.w->nameSpace;
  uint16_t kind = rpObjKind(*attrib);
  if (!skipped && (kind == 1 || kind == 4 || (attrib->type & kAttrTypeHardLinked) != 0)) {
    bool goOn = true;
    Verdict v = Verdict::add;
    if (spec->restoreIfNewer) v = newerTest(r, *attrib, source->fsID, hl, ll, &goOn);
    // Runs when the newer test had no objection or was not requested.
    if (v == Verdict::add && goOn && replaceMode(o) == kReplaceNo)
      v = existenceTest(r, *attrib, source->fsID, hl, ll);
    if (v == Verdict::abort) return kRpRcAbort;
    skipped = v == Verdict::skip;
  }
  if (!skipped) {
    if (func == kFuncRestore) SetRestInclExclStat(o->sess, source, hl, ll, attrib);
    rc = rpAdd(o, spec, source->fsID, source->fs, hl, ll, r.w->connection,
               uint8_t(source->tsaType), source->nameSpace, r.w->fs, r.w->hl, r.w->ll, attrib,
               srvAttrib, 0);
    if (rc != 0) return rc;
    // Without base attributes the delta is listed alone and is not registered in the subfile list.
    if (func == kFuncRestore && srvAttrib->objType == 9 && baseAttrib != nullptr &&
        subfileListReady(o)) {
      rc = o->dcListObj->addListItem(o->dcListObj, srvAttrib, attrib, 0, 0);
      if (rc != 0) return rc;
      baseAttrib->inclExcl = attrib->inclExcl;
      rc = rpAdd(o, spec, source->fsID, source->fs, hl, ll, r.w->connection,
                 uint8_t(source->tsaType), source->nameSpace, r.w->fs, r.w->hl, r.w->ll,
                 baseAttrib, srvAttrib, 1);
      if (rc != 0) return rc;
    }
    spec->objFound = 1;
  }
  // The parents are added even when the object itself was skipped.
  if (func == kFuncRestore) rc = GetTopLevelDir2Restore(o, spec);
  else if (func == kFuncRetrieve) rc = GetTopLevelDir2Retrieve(o, spec);
  return rc == kRpRcNotFound ? 0 : rc;
}

fileSpec_t* getDestFileSpec(RestoreSpec_t* spec, const RestEntry_t* e) {
  fileSpec_t* out = fmNewFileSpec(e->destFsName, e->destHl, e->destLl);
  if (out == nullptr) return nullptr;
  // Supplies what the entry does not store: the destination's details if there is one, otherwise
  // the source's.
  const fileSpec_t* from = spec->destFileSpec != nullptr ? spec->destFileSpec : spec->fileSpec;
  fmSetfsID(out, e->fsID);
  fmSetTsaType(out, e->tsaType);
  fmSetNameSpace(out, e->nameSpace);
  fmSetDelimiters(out, e->nameSpace);
  fmSetConnection(out, e->connection);
  if (from != nullptr) {
    fmSetDriveLetter(out, from->driveLetter);
    fmSetFsIsUncName(out, from->fsIsUncName);
    fmSetFsIsLocal(out, from->fsIsLocal);
    fmSetFnIsRoot(out, from->fnIsRoot);
    fmSetFsIsVMP(out, from->fsIsVMP);
    fmSetServerNameSpace(out, from->serverNameSpace);
    fmSetLongNameInfo(out, from->longNameInfo);
    fmSetnwremoteSrv(out, from->nwremoteSrv);
  }
  // The destination's volume comes first. Without a destination, tsaType 0 uses the entry's
  // file-space name, and other types use the volume of the request's source.
  if (spec->destFileSpec != nullptr)
    fmSetVolume(out, spec->destFileSpec->volume);
  else if (e->tsaType == 0)
    fmSetVolume(out, e->fsName);
  else if (spec->fileSpec != nullptr)
    fmSetVolume(out, spec->fileSpec->volume);
  out->restoreDestFlag = e->hasDest;
  // Nothing below the root the request restores into follows a symbolic
  // link: the destination's directory, or the object's own file space.
  std::string root = spec->destFileSpec != nullptr
                         ? rootOf(spec->fileSpec, spec->destFileSpec)
                         : std::string(e->destFsName != nullptr ? e->destFsName : "");
  std::string full = localNameOf(out);
  // Set only if the name really begins with the root: root "/restore" and name "/restore/a/f" give
  // 8. Otherwise the length stays as fmNewFileSpec left it.
  if (full.compare(0, root.size(), root) == 0) out->destRootLen = uint32_t(root.size());
  return out;
}
