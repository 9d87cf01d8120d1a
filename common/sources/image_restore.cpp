// Image queries and image restore: the image object lists the images the
// server holds for a node, fetches one image's information, tells whether
// any image matches a specification, restores one image onto a volume or
// into a file, and asks the plug-in about disks. The plug-in moves the data;
// during a restore it reports through the restore half of ImageCallback.
#include <cstring>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/file_subsystem.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/plugin_table.h"
#include "common/restore/restore_callback_data.h"
#include "common/sources/image_object.h"
#include "common/sources/sources_constants.h"

namespace {

using sources::imgEntry;

// The progress of a restore: one second between two reports, in microseconds.
constexpr double kRestoreElapsed = 1.0e6;
// Type 9 reports leave this in opBytes2[0]; while it stands there, further type 9 reports are not
// passed on to the restore callback.
constexpr uint8_t kRemoteStatusWaiting = 5;

// N is deduced from the destination array, so the bound follows the field's declared size and a
// plain pointer does not compile as a destination.
template <size_t N>
void putText(char (&field)[N], const char* src) {
  core::copyBounded(field, N, src);
}

// Gives 0 when the callback data or its attribute record is missing, so the post codes can go out
// before either is set.
uint64_t attribSize(const imageObject_t* image) {
  const rCallBackData* d = image->rcbData;
  return d != nullptr && d->attrib != nullptr ? d->attrib->size : 0;
}

void setAttribSize(imageObject_t* image, uint64_t size) {
  rCallBackData* d = image->rcbData;
  if (d != nullptr && d->attrib != nullptr) d->attrib->size = size;
}

// Without a registered callback the answer is 140, which verdict treats like 0, so a restore runs
// on with nobody listening.
int call(imageObject_t* image, int code, int rc, uint64_t value, double time, int flag) {
  if (image->restoreCallback == nullptr) return 140;
  return image->restoreCallback(code, image->rcbData, image->callbackContext, rc, value, time,
                                flag);
}

// To post a code: the object size of the attribute record, no time, flag 1.
int post(imageObject_t* image, int code, int rc = 0) {
  return call(image, code, rc, attribSize(image), 0.0, 1);
}

// Turns a restore callback's answer into the abort field of piImgCallBackOut: 0 and 140 give 0 (go
// on), any other code, such as -1, gives 1 and a trace line.
int32_t verdict(int rc, int cbType) {
  if (rc == 0 || rc == 140) return 0;
  TRACE_Fkt(__FILE__, __LINE__)(TR_IMAGE,
                                "ImageCallback(): restore callback type %d answered %d, abort\n",
                                cbType, rc);
  return 1;
}

// Both extremes of the date range stand for no point in time; only a date strictly between them
// widens a query to inactive images.
bool hasPitDate(const nfDate& date) {
  nfDate lowest, highest;
  dateSetMinusInfinite(&lowest);
  dateSetPlusInfinite(&highest);
  return dateCmp(&date, &lowest) != 0 && dateCmp(&date, &highest) != 0;
}

// Needs the plug-in handle in place. The caller's objState is only a starting value, since a
// point-in-time date overrides it with 255.
void fillQuery(imageObject_t* image, piImgBeginQueryIn* in, uint8_t objState, const char* owner) {
  // Names the specification lacks stay empty texts and the reserved bytes stay zero because the
  // whole record is cleared first.
  memset(in, 0, sizeof *in);
  in->stVersion = 3;
  in->handle = image->pluginHandle;
  in->queryKind = static_cast<int32_t>(image->queryType);
  if (fileSpec_t* spec = image->fileSpec) {
    putText(in->fsName, spec->fs);
    if (spec->virtualFSName != nullptr) putText(in->virtualFsName, spec->virtualFSName);
    if (spec->virtualHLName != nullptr) putText(in->virtualHlName, spec->virtualHLName);
  }
  in->objType = 6;
  in->objState = objState;
  putText(in->owner, owner);
  // The object info of the last stored response goes into the request, so a caller that clears
  // queryResp must do so after this call.
  memcpy(in->objInfo, image->queryResp.objInfo, sizeof in->objInfo);
  dsDate_t pit{};
  dateNfdateToDsdate(&image->pitDate, &pit);
  in->pitYear = pit.year;
  in->pitMonth = pit.month;
  in->pitDay = pit.day;
  in->pitHour = pit.hour;
  in->pitMinute = pit.minute;
  in->pitSecond = pit.second;
  // With a point in time, images that were inactive then count as well.
  if (hasPitDate(image->pitDate)) in->objState = 255;
  in->tocSetToken = image->tocSetToken;
  in->fsID = image->fsID;
}

int beginQuery(imageObject_t* image, piImgBeginQueryIn* in) {
  auto begin = reinterpret_cast<piFunc_t>(imgEntry(image, image_slot::kBeginQuery));
  if (begin == nullptr) return kPiRcNoSuchPlugin;
  piImgBeginQueryOut out{};
  return begin(in, &out);
}

int getResp(imageObject_t* image, piImgGetQueryRespOut* resp) {
  auto get = reinterpret_cast<piFunc_t>(imgEntry(image, image_slot::kGetQueryResp));
  if (get == nullptr) return kPiRcNoSuchPlugin;
  piImgGetQueryRespIn in{1, image->pluginHandle};
  return get(&in, resp);
}

// Appends the responses of the query (only disaster-recovery ones with
// drOnly); the loop's last code.
int collect(imageObject_t* image, LinkedList_t* list, bool drOnly) {
  // One record serves all passes and is cleared before each, so every list entry needs its own
  // copy. The loop ends on the first code other than 4123, normally 4122.
  piImgGetQueryRespOut resp;
  int rc;
  while ((rc = imgGetNextResp(image, &resp)) == kImgRcMoreData) {
    if (drOnly && resp.drMarker == 0) continue;
    auto* entry = static_cast<imgListEntry_t*>(vltMalloc(sizeof(imgListEntry_t), __FILE__, __LINE__));
    if (entry == nullptr) continue;
    entry->mark = 0;
    entry->resp = resp;
    // The list owns an entry only once the insert succeeded; otherwise it is freed here.
    if (list->InsertAtBottom(list, entry) == nullptr) vltFree(entry, __FILE__, __LINE__);
  }
  return rc;
}

// Creates a list only when the caller passes in a null one; images are otherwise appended to what
// the list already holds. A new list stays with the caller even if the query then fails to begin.
int makeList(imageObject_t* image, LinkedList_t** list) {
  if (list == nullptr) return kImageRcBadArgument;
  if (*list == nullptr) {
    *list = new_LinkedList(StandardFreeDestructor, 0);
    if (*list == nullptr) return kImageRcNoMemory;
  }
  // A list of images is a backup query: an object whose caller never set a
  // kind (0, the plug-in's archive query, which takes no image type) lists
  // the volume's images as kind 1 does.
  if (image != nullptr && image->queryType == 0) image->queryType = 1;
  return imgBeginQuery(image);
}

}  // namespace

// Starts a query on the handle; imgGetNextResp then fetches one response per call until the code
// is no longer 4123, and imgEndQuery finishes it. The owner name comes from the session, hence the
// session check.
int imgBeginQuery(imageObject_t* image) {
  if (image == nullptr || image->sess == nullptr) return kImageRcBadArgument;
  piImgBeginQueryIn in;
  fillQuery(image, &in, image->objState, image->sess->sessGetString(8));
  return beginQuery(image, &in);
}

int imgGetNextResp(imageObject_t* image, piImgGetQueryRespOut* resp) {
  if (image == nullptr || resp == nullptr) return kImageRcBadArgument;
  memset(resp, 0, sizeof *resp);
  // The version tells the plug-in which response layout is expected, and has to be set again after
  // each clearing.
  resp->stVersion = 2;
  return getResp(image, resp);
}

int imgEndQuery(imageObject_t* image) {
  auto end = reinterpret_cast<piFunc_t>(imgEntry(image, image_slot::kEndQuery));
  if (end == nullptr) return kPiRcNoSuchPlugin;
  piImgEndQueryIn in{1, image->pluginHandle};
  piImgEndQueryOut out{};
  return end(&in, &out);
}

// Once the query has begun it is ended whatever the loop answered. A loop that ran out (4122)
// yields the end call's code, so 4122 then 0 returns 0; any other loop code is returned itself.
int imgMakeImageList(imageObject_t* image, LinkedList_t** list) {
  int rc = makeList(image, list);
  if (rc != 0) return rc;
  const int loop = collect(image, *list, false);
  const int end = imgEndQuery(image);
  return loop == kImgRcFinished ? end : loop;
}

// A non-zero filter keeps only images whose drMarker is set; 0 lists all. The result comes from
// the end call alone, with its 4122 counted as success.
int imgMakeDRList(imageObject_t* image, LinkedList_t** list, int filter) {
  int rc = makeList(image, list);
  if (rc != 0) return rc;
  collect(image, *list, filter != 0);
  const int end = imgEndQuery(image);
  return end == kImgRcFinished ? 0 : end;
}

// Fills queryResp, which imgRestorePick later reads for the image's name, object id and sizes. The
// query asks for active images with an empty owner; a point-in-time date adds inactive ones.
int imgGetImageInfo(imageObject_t* image) {
  if (image == nullptr) return kImageRcBadArgument;
  piImgBeginQueryIn in;
  fillQuery(image, &in, 1, "");
  // A listing of the volume's images, whatever query the object last ran:
  // the restore never sets one, and kind 0 is no image query.
  in.queryKind = 1;
  int rc = beginQuery(image, &in);
  if (rc != 0) return rc;
  // Cleared only after the query began: fillQuery has used the old object info by now, and a
  // failed begin leaves the earlier image in place. If no image follows, queryResp stays zero.
  memset(&image->queryResp, 0, sizeof image->queryResp);
  // queryResp keeps the last image returned.
  piImgGetQueryRespOut resp;
  // Responses land in a local record and are copied only on 4123, so the closing answer cannot
  // overwrite the last image.
  for (;;) {
    memset(&resp, 0, sizeof resp);
    resp.stVersion = 2;
    rc = getResp(image, &resp);
    if (rc != kImgRcMoreData) break;
    image->queryResp = resp;
  }
  if (rc != kImgRcFinished) return rc;
  return imgEndQuery(image);
}

// Opens and closes the plug-in session itself. It does not return 0: after a query that began, the
// answer depends on the code that ended the loop, with 4122 becoming kImageRcQueryRanOut.
int DoImageQuery(imageObject_t* image) {
  int rc = imgOpen(image);
  if (rc != 0) return rc;
  image->queryType = 1;
  rc = imgBeginQuery(image);
  if (rc != 0) {
    imgClose(image);
    return rc;
  }
  piImgGetQueryRespOut resp;
  int loop;
  // The images themselves are not wanted, but the responses are read to the end because the code
  // that ends the loop decides the answer.
  while ((loop = imgGetNextResp(image, &resp)) == kImgRcMoreData) {
  }
  imgEndQuery(image);
  imgClose(image);
  if (loop == kImgRcFinished) return kImageRcQueryRanOut;
  return loop == kImageRcNoMatch ? kImageRcNoMatch : kImageRcQueryFailed;
}

// To be called before imgRestorePick, which posts through these fields and hands the context to
// the plug-in. Only the pointers are kept, so what they point to must outlive the restore.
void imgSetRCallback(imageObject_t* image, imgRestoreCallback_t callback, void* data,
                     rCallBackData* rcbData) {
  if (image == nullptr) return;
  image->restoreCallback = callback;
  image->callbackContext = data;
  image->rcbData = rcbData;
}

// ---- Restoring one image ---------------------------------------------------------------

namespace {

// The test setting counts kilobytes: 256 becomes 262144 bytes. The product is formed in 64 bits so
// that a huge setting cannot wrap and slip under the limit; one above the limit falls back to the
// default.
int32_t writeSize() {
  if (TEST_IMGWRITESIZE.on && uint64_t{TEST_IMGWRITESIZE.value} * 1024 <= sources::kImgIoSizeMax)
    return static_cast<int32_t>(TEST_IMGWRITESIZE.value * 1024);
  return sources::kImgIoSizeDefault;
}

// Expects a zeroed record and a filled queryResp. Fields without a value here, such as an absent
// virtual name, rely on that zeroing; restoreOptions is set later by imgRestorePick.
void fillGet(imageObject_t* image, piImgGetIn* in) {
  const piImgGetQueryRespOut& chosen = image->queryResp;
  fileSpec_t* dest = image->destFileSpec;
  in->stVersion = 4;
  in->handle = image->pluginHandle;
  putText(in->srcFsName, chosen.fsName);
  // Without a named destination the image goes back to the file space it came from.
  const char* destFs = dest != nullptr && dest->fs != nullptr && dest->fs[0] != '\0' ? dest->fs
                                                                                     : chosen.fsName;
  putText(in->destFsName, destFs);
  in->destFileName = image->restoreToFile != 0 && dest != nullptr ? fmGetFullName(dest) : nullptr;
  putText(in->fromNode, image->fromNode);
  in->xx[0] = 'X';
  in->xx[1] = 'X';
  in->objIdHi = chosen.objIdHi;
  in->objIdLo = chosen.objIdLo;
  // The length comes from the plug-in and bounds the copy below, so it is capped at the field
  // size: 300 would become 255.
  const uint16_t infoLen = chosen.objInfoLen <= kImgObjInfoSize ? chosen.objInfoLen : kImgObjInfoSize;
  memcpy(in->objInfo, chosen.objInfo, infoLen);
  in->objInfoLen = infoLen;
  in->cbData = image->callbackContext;
  in->cbKind = kImgCbRestore;
  in->progressInterval = 1;
  // Comes back in each callback's imageObj, which is how a report finds its image object.
  in->imageObj = image;
  in->writeSize = writeSize();
  in->imageSizeHi = chosen.imageSizeHi;
  in->imageSizeLo = chosen.imageSizeLo;
  in->restoreKind = image->restoreKind;
  in->trailingFlag = chosen.trailingFlag;
  in->buildVolumeTable = TEST_IMGBUILDVOLUMETABLE.on ? 1 : 0;
  in->writeObjToFile = TEST_IMGOBFTOFILE.on ? 1 : 0;
  if (TEST_IMGSKIPBLKONRESTORE.on) {
    in->skipBlocks = 1;
    in->skipBlockCount = static_cast<int32_t>(TEST_IMGSKIPBLKONRESTORE.value);
  }
  if (fileSpec_t* src = image->fileSpec) {
    if (src->virtualFSName != nullptr) putText(in->virtualFsName, src->virtualFSName);
    if (src->virtualHLName != nullptr) putText(in->virtualHlName, src->virtualHLName);
  }
  in->tocSetToken = image->tocSetToken;
  in->fsID = image->fsID;
  in->clusterFlag = fsubIsClusterEnabled() ? 1 : 0;
}

}  // namespace

// Restores the image described by queryResp. The callback sees codes 1 and 2 before the data
// moves, then 3 and 9 on success or partial success, or 4 with the error if the plug-in call
// fails.
int imgRestorePick(imageObject_t* image) {
  if (image == nullptr) return kImageRcBadArgument;
  int32_t clientType = 0;
  if (const clientOptions* o = image->sess != nullptr ? sessOptionsInForce(image->sess) : nullptr)
    o->optGetClientType(&clientType);
  auto* in = static_cast<piImgGetIn*>(vltCalloc(1, sizeof(piImgGetIn), __FILE__, __LINE__));
  if (in == nullptr) return kImageRcNoMemory;
  fillGet(image, in);

  const piImgGetQueryRespOut& chosen = image->queryResp;
  // The halves are joined as high times 4294967296 plus low, so high 1 and low 5 give 4294967301.
  const uint64_t imageSize = (uint64_t{chosen.imageSizeHi} << 32) | chosen.imageSizeLo;
  const uint64_t storedSize = (uint64_t{chosen.storedSizeHi} << 32) | chosen.storedSizeLo;
  // Must precede the first post, since post sends the attribute size along as its value. The
  // stored size stands in when the image size is 0.
  setAttribSize(image, imageSize != 0 ? imageSize : storedSize);
  post(image, 1);

  corrSTable_t* st = image->corrSTable;
  fileSpec_t* src = image->fileSpec;
  // The table is searched by the virtual file space name if there is one, then by the
  // specification's name, and by the image's own name only without a specification.
  const char* srcName = src != nullptr && src->virtualFSName != nullptr && src->virtualFSName[0] != '\0'
                            ? src->virtualFSName
                            : (src != nullptr ? src->fs : chosen.fsName);
  corrSInfo_t* entry = st != nullptr ? st->ctFindItem(st, 0, srcName) : nullptr;
  if (entry == nullptr) {
    vltFree(in, __FILE__, __LINE__);
    return kImageRcNoMatch;
  }
  // A found entry implies a table, so st needs no test here. The fsID is stored before code 2 goes
  // out, so the callback can already read it.
  if (image->rcbData != nullptr) image->rcbData->fsID = st->ctGetfsID(st, entry);
  post(image, 2);
  if (clientType == 7 || clientType == 12) post(image, 38);

  // Only a volume restore has a volume path to check; a restore into a file skips this.
  if (image->restoreToFile == 0) {
    fileSpec_t* dest = image->destFileSpec;
    int rc = sources::imgCalls().isValidLVPath(in->destFsName, dest);
    if (rc != 0) {
      vltFree(in, __FILE__, __LINE__);
      return rc;
    }
  }
  in->restoreOptions = image->restoreOptions;
  auto get = reinterpret_cast<piImgGetFunc_t>(imgEntry(image, image_slot::kGet));
  piImgGetOut out{};
  const int rc = get != nullptr ? get(in, &out, ImageCallback) : kPiRcNoSuchPlugin;
  vltFree(in, __FILE__, __LINE__);
  // The codes posted below carry the stored size instead of the image size used as the total
  // during the transfer.
  setAttribSize(image, storedSize);
  switch (rc) {
    // No closing code is posted for a retry, so the callback does not see this attempt as finished
    // or failed.
    case kImageRcRetry:
      TRACE_Fkt(__FILE__, __LINE__)(TR_IMAGE, "imgRestorePick(): piImgGet returned %d, retry\n", rc);
      return rc;
    case 0:
      post(image, 3);
      post(image, 9);
      return 0;
    // A partial restore is closed like a success, but code 3 carries the partial code and the
    // caller gets it back as well.
    case kImageRcPartial:
      post(image, 3, kImageRcPartial);
      post(image, 9);
      return rc;
    default:
      post(image, 4, rc);
      return rc;
  }
}

// Returns one disk per call. The caller keeps both cursors between calls; success advances them,
// and 4122 sets the first to null. The name buffers must hold 64 and 128 bytes; name, name2 and
// value may each be null.
int imgQueryDisk(imageObject_t* image, void** cursor1, void** cursor2, char* name, char* name2,
                 unsigned* value) {
  if (image == nullptr || cursor1 == nullptr || cursor2 == nullptr) return kImageRcBadArgument;
  piImgQueryDiskIn in{};
  in.stVersion = 1;
  in.handle = image->pluginHandle;
  in.cursor1 = *cursor1;
  in.cursor2 = *cursor2;
  if (image->fileSpec != nullptr) putText(in.fsName, image->fileSpec->fs);
  auto query = reinterpret_cast<piFunc_t>(imgEntry(image, image_slot::kQueryDisk));
  if (query == nullptr) return kImageRcNoDiskQuery;
  piImgQueryDiskOut out{};
  const int rc = query(&in, &out);
  if (rc == 0 && out.disk != nullptr) {
    if (name != nullptr) {
      // Copies 63 bytes and sets the terminator itself, so the result is terminated even if the
      // plug-in filled the whole field.
      memcpy(name, out.disk->name, kImgDiskNameSize - 1);
      name[kImgDiskNameSize - 1] = '\0';
    }
    if (name2 != nullptr) {
      memcpy(name2, out.disk->name2, kImgDiskName2Size - 1);
      name2[kImgDiskName2Size - 1] = '\0';
    }
    if (value != nullptr) *value = out.disk->value;
    *cursor1 = out.disk;
    *cursor2 = out.cursor;
  } else if (rc == kImgRcFinished) {
    *cursor1 = nullptr;
  }
  return rc;
}

// Image recovery does nothing on this platform.
int imgRecover(imageObject_t*, LinkedList_t*) { return 0; }

// ---- The restore half of ImageCallback --------------------------------------------------

namespace sources {

// Handles one plug-in report. Only types 0, 1, 9, 10 and 13 let the callback's answer abort the
// restore; types 8, 12 and 14 ignore it, type 11 aborts regardless, and unlisted types go on.
void imgRestoreCallback(imageObject_t* image, piImgCallBackIn* in, piImgCallBackOut* out) {
  rCallBackData* d = image->rcbData;
  const uint64_t bytes = (uint64_t{in->bytesProcessedHi} << 32) | in->bytesProcessedLo;
  out->abort = 0;
  switch (in->cbType) {
    case 0:
    case 10:
      // Both types reach the callback as code 10; the original type is passed to verdict only for
      // its trace line.
      out->abort = verdict(call(image, 10, 0, bytes, kRestoreElapsed, 1), in->cbType);
      break;
    case 1:
      if (!TEST_IMAGENOPROMPT.on && image->noPrompt == 0)
        out->abort = verdict(call(image, 37, 0, bytes, 0.0, 1), 1);
      break;
    case 8:
      // Set before the post, which reads the size back and sends it as its value.
      setAttribSize(image, in->objectSize);
      post(image, 2);
      break;
    case 9: {
      if (d == nullptr) break;
      // The test and the change form one step under the lock, so of several simultaneous waiting
      // reports just one counts as first. The callback runs after the unlock, so it is not called
      // with the mutex held.
      pthread_mutex_lock(&image->counterMutex);
      const bool first = d->opBytes2[0] != kRemoteStatusWaiting;
      d->opBytes2[0] = kRemoteStatusWaiting;
      pthread_mutex_unlock(&image->counterMutex);
      if (first) out->abort = verdict(call(image, 15, 0, bytes, 0.0, 0), 9);
      break;
    }
    case 11:
      post(image, 4, -1);
      out->abort = 1;
      break;
    case 12: {
      const auto* r = static_cast<const piImgRemoteOpReport*>(in->value);
      if (d == nullptr || r == nullptr) break;
      d->opNumber = static_cast<int32_t>(r->processId);
      // The token is handed on as a pointer into the plug-in's report, while the names are copied
      // into the image object so that opTexts can point there.
      d->opBlock = r->opToken;
      d->opBytes1[0] = r->moverType;
      d->opBytes1[1] = r->opType;
      putText(image->reportNode, r->nodeName);
      putText(image->reportAdmin, r->adminName);
      d->opTexts[0] = image->reportNode;
      d->opTexts[1] = image->reportAdmin;
      dsDate_t start{r->startYear, r->startMonth, r->startDay, r->startHour, r->startMinute,
                     r->startSecond};
      dateDsdateToNfdate(&start, &d->opStartDate);
      d->opCount = r->totalBytes;
      pthread_mutex_lock(&image->counterMutex);
      // Replaces the waiting mark unless status1 is itself 5, so a later type 9 report can reach
      // the callback again.
      d->opBytes2[0] = r->status1;
      d->opBytes2[1] = r->status2;
      pthread_mutex_unlock(&image->counterMutex);
      post(image, 47);
      break;
    }
    case 13:
      if (d != nullptr) {
        const char* text = static_cast<const char*>(in->value);
        // The text is copied into the image object and msgText points at that copy. A report
        // without text leaves msgText null, not an empty string.
        putText(image->reportMessage, text != nullptr ? text : "");
        d->msgText = text != nullptr ? image->reportMessage : nullptr;
      }
      out->abort = verdict(call(image, 88, 0, bytes, 0.0, 1), 13);
      break;
    case 14:
      // A zero LAN-free count is not reported, and lfBytesSent keeps its previous value.
      if (in->bytes1 != 0 && d != nullptr) {
        d->lfBytesSent = in->bytes1;
        post(image, 87);
      }
      break;
    default:
      break;
  }
}

}  // namespace sources
