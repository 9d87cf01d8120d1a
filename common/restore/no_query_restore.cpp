/*
 * Sends a no-query restore request and then runs the verb stream the server answers with, verb by
 * verb, until the end verb, a fatal code or a lost session. nqrNoQryRestore repeats request and
 * stream while sessions can be reopened; the object-set path sends with nqrSendObjectNQRRequest
 * and reads with nqrPerformObjectNQR. Both readers go through RestoreFiles, where dispatchVerb
 * acts on one verb and HandleMapRestoreRC decides whether a failure costs one object or the whole
 * stream. The rounds of one request share an NqrStream, found through nqrStream(). A negative code
 * means that the session was lost.
 */
#include "common/restore/no_query_restore.h"

#include <sys/time.h>
#include <time.h>

#include <cstring>
#include <new>
#include <string>

#include "common/comm/crypto.h"
#include "common/comm/key_ring.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/operations_constants.h"
#include "common/operations/restore_controller.h"
#include "common/options/client_options.h"
#include "common/restore/restore_stream_links.h"
#include "common/restore/nqr_stream_state.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_subfile_pairs.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/field_encoding.h"
#include "common/verbs/objset_verbs.h"
#include "common/verbs/restore_verbs.h"
#include "common/verbs/txn_verbs.h"

using restore::rcCallBack;

namespace {

constexpr int kCbStart = 1, kCbFailed = 4, kCbMediaWait = 8, kCbFinished = 9, kCbMountTime = 10,
              kCbUnavailable = 11, kCbMediaMsg = 15, kCbWaiting = 16, kCbCannotRestart = 17,
              kCbVolume = 30, kCbWrongKey = 83, kCbKeySkipped = 86, kCbLanFree = 87;
// Answers that rcCallBack brings back from the user. kAnsRetry also serves inside this code as
// handleLostSession's result for "the session is back, run the stream again".
constexpr int kAnsContinue = 140, kAnsAbort = 101, kAnsRetry = 143;
// Mount-wait choices. The last one is kept in mountWaitState, so it also decides the mounts that
// come later in the stream.
constexpr int kMwAsk = 908, kMwQuiet = 909, kMwSkipObject = 910, kMwSkipVolume = 911,
              kMwSkipAll = 912;
constexpr int kRcBadArgument = 109, kRcNoMemory = 102, kRcUnexpected = 131, kRcNoRestart = 37,
              kRcNewerSet = 4218, kRcWrongKey = 4580, kRcNoKey = 4581, kRcKeySkipped = 4583,
              kRcNoCipher = 4584, kRcLanFreeLost = 500;

// Types up to 0xFF fit the one type byte of the plain header. Those from 0x100 up can only come
// from the four-byte type field of the extended header, see takeVerb.
constexpr uint32_t kVbData = 7, kVbConfirm = 9, kVbBeginTxn = 0x12, kVbEndTxn = 0x13,
                   kVbEndObjData = 0x51, kVbEndNqr = 0x55, kVbMediaMount = 0x57,
                   kVbBackInsNorm = 0x8F, kVbBackInsNormEnh = 0xC5, kVbExtData = 0x100,
                   kVbFramedData = 0x200, kVbEndFramedData = 0x300, kVbStreamMarker = 0x400,
                   kVbObjectInsNorm = 0x1000, kVbObjectSetInsNorm = 0x1100,
                   kVbObjectSetToc = 0x1200, kVbObjectSetTocIndex = 0x1300,
                   kVbEndObjectNqr = 0x1700, kVbRestoreObjectInfo = 0x7200,
                   kVbGetVolumeInfo = 0x10000;

// Function-map bits: the end signal and LAN-free paths; the events flush at
// the end of a transaction.
constexpr uint8_t kBitEndSignal = 21, kBitFlushEvents = 29;
constexpr uint8_t kAttrDataPath = 61;

RestorePrivObject_t* obj(void* p) { return static_cast<RestorePrivObject_t*>(p); }

clientOptions* optionsOf(RestorePrivObject_t* o) {
  if (o == nullptr || o->sess == nullptr) return nullptr;
  // The shadow options win over the session's own whenever they are present, so every option read
  // here must go through this function to see the same values.
  return o->sess->shadowOptions != nullptr ? o->sess->shadowOptions : o->sess->sessOptions;
}

bool tapePromptOption(RestorePrivObject_t* o) {
  clientOptions* opts = optionsOf(o);
  return opts != nullptr && opts->tapePrompt != 0;
}

// The mount-wait byte and the tape prompt of the stream, from TAPEPROMPT.
void setTapePrompt(RestorePrivObject_t* o, bool on) {
  // The shared byte uses 1 for on and 2 for off, while the stream's own field uses 1 and 0.
  // nqrNoQryRestore compares the shared byte with 1 before a retry, so the two codings must not be
  // mixed.
  if (o->restGlobalData != nullptr) o->restGlobalData->tapePrompt.store(on ? 1 : 2);
  if (restore::NqrStream* s = restore::nqrStream()) s->tapePrompt = on ? 1 : 0;
}
bool tapePromptOn(RestorePrivObject_t* o) {
  // The stream's value comes first because a quiet answer to a mount may have switched the prompt
  // off since the option was read.
  if (restore::NqrStream* s = restore::nqrStream()) return s->tapePrompt != 0;
  return tapePromptOption(o);
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// A string or binary field of the verb in hand: its bytes inside the verb,
// or false when the reference lies outside what was received.
bool fieldOf(const RestoreData_t* rd, uint32_t at, uint32_t fixed, const uint8_t** p,
             uint16_t* n) {
  // At "at" lie a two-byte offset and a two-byte length, and the offset counts from the end of the
  // fixed part. With fixed 36, offset 5 and length 10, the field is bytes 41 to 50 and the verb
  // must be at least 51 bytes long.
  if (rd->verbLen < fixed || at + 4 > fixed) return false;
  uint16_t off = be16(rd->verbBufP + at), len = be16(rd->verbBufP + at + 2);
  // The sum is made in 64 bits so that it cannot wrap and let a bad reference pass.
  if (uint64_t{fixed} + off + len > rd->verbLen) return false;
  *p = rd->verbBufP + fixed + off;
  *n = len;
  return true;
}

// A string field into dest (room size), converted as the verb layer does.
int takeString(RestorePrivObject_t* o, RestoreData_t* rd, uint32_t at, uint32_t fixed,
               uint8_t kind, char* dest, size_t size) {
  const uint8_t* p = nullptr;
  uint16_t n = 0;
  // A length equal to size is refused as well, which leaves a byte for the terminator: a field of
  // 101 bytes takes at most 100 from the verb.
  if (!fieldOf(rd, at, fixed, &p, &n) || n >= size) return kRsRcProtocol;
  int32_t type = 0;
  clientOptions* opts = optionsOf(o);
  if (opts != nullptr) opts->optGetClientType(&type);
  return cuExtractVerb(kind, dest, const_cast<uint8_t*>(p), n, o->sess,
                       static_cast<cliType_t>(type));
}

// Needs destSpec to find the file, so it must run before releaseDest. The file is deleted only
// when outputMade is set, and the flag is then cleared so that a later close does not delete under
// that name again.
void closeAndDelete(RestorePrivObject_t* o, RestoreData_t* rd) {
  if (rd->outHandle == nullptr) return;
  rcCloseFileHandle(o, rd);
  if (rd->outputMade && rd->destSpec != nullptr) fioDelete(rd->destSpec);
  rd->outputMade = 0;
}

void releaseDest(RestoreData_t* rd) {
  fmDeleteFileSpec(rd->destSpec);
  // The pointer is cleared because RestoreFiles releases once more at its end and dispatchVerb
  // reads null as "no destination".
  rd->destSpec = nullptr;
}

// The source as the request sends it: with SUBDIR yes its path gains the
// delimiter and the any-match wildcard.
fileSpec_t* sourceCopy(RestoreSpec_t* spec) {
  // The caller owns the copy and frees it with fmDeleteFileSpec; the request's own spec stays
  // unchanged, so each call starts from the same path. Null means the copy could not be made.
  fileSpec_t* src = fmFileSpecDup(spec->fileSpec);
  if (src == nullptr) return nullptr;
  if (spec->procSubDirs == kNqrSubDirsYes) {
    char tail[3] = {src->dirDelimiter != '\0' ? src->dirDelimiter : '/', '*', '\0'};
    fmConCat(src, tail, 1);
  }
  return src;
}

double secondsSince(const timeval& start) {
  timeval now{};
  gettimeofday(&now, nullptr);
  // The microsecond part may be negative and still gives the right sum: from 10.9 s to 12.1 s is 2
  // + (-0.8) = 1.2.
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_usec - start.tv_usec) / 1e6;
}

// The verb in hand into the record's views.
void takeVerb(RestoreData_t* rd, uint8_t* v) {
  // No bytes are copied here: the record's views point into the received verb itself.
  rd->verbBufP = v;
  rd->plainVerbP = v;
  rd->extVerbP = nullptr;
  rd->framedVerbP = nullptr;
  // An 8 in byte 2 marks the extended header: type at byte 4, length at byte 8, 12 bytes in all.
  // Otherwise byte 2 is the type itself and the length is in the first two bytes, so 00 2A 55
  // reads as type 0x55 with length 42.
  if (v[2] == 8) {
    rd->verbType = be32(v + 4);
    rd->verbLen = be32(v + 8);
    rd->extVerb = 1;
    rd->verbHdrLen = 12;
    rd->extVerbP = v;
    if (rd->verbType == kVbFramedData) rd->framedVerbP = v;
  } else {
    rd->verbType = v[2];
    rd->verbLen = be16(v);
    rd->extVerb = 0;
    rd->verbHdrLen = 4;
  }
}

// A name into a fixed field, cut to its room.
void keepName(char* field, size_t room, const char* name) {
  // At most room - 1 bytes are copied, so the terminator fits even when the name is cut.
  size_t n = strnlen(name, room - 1);
  memcpy(field, name, n);
  field[n] = '\0';
}

// Only the three bits under 0x38 count: a type of 0x12 gives 0x10 and matches, 0x18 gives 0x18 and
// does not.
bool isSymLinkObject(const RestoreData_t* rd) { return (rd->attrib.type & 0x38) == 0x10; }

// One verb of the stream. *end is set on the stream's end verb.
int dispatchVerb(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd,
                 keyRingObject* ring, Crypto** crypto, bool* skipData, bool* flushNeeded,
                 const timeval& start, bool* end) {
  // A result of 0 lets the stream go on. Anything else goes to HandleMapRestoreRC in RestoreFiles,
  // so a case returns a code when that function should report it or end the stream.
  int rc = 0;
  switch (rd->verbType) {
    case kVbData:
    case kVbExtData:
    case kVbFramedData: {
      // Once an object has been given up, its remaining data verbs are still received but dropped
      // here. The mark holds until the start verb of the next object clears it.
      if (*skipData) return 0;
      // Comes before the fileOpen test, so a link's data reaches HandleSymLink even when no file
      // is open for it.
      if (isSymLinkObject(rd)) return HandleSymLink(o, spec, rd);
      if (!rd->fileOpen) return 0;
      // openPending means that the data header has not been completed, so the transformer must be
      // set up before a byte can be written. The stream marker below sets it again for a following
      // part.
      if (rd->openPending) {
        RestorePrivObject_t* self = o;
        rc = rcInitDataTransformer(rd, &self, crypto, ring);
        // 4582 gives up the object's data quietly, while the missing cipher just below is returned
        // so that HandleMapRestoreRC can ask the user.
        if (rc == 4582) {
          *skipData = true;
          return 0;
        }
        if (rc == kRcNoCipher) {
          *skipData = true;
          return rc;
        }
        if (rc != 0) {
          if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "RestoreFiles: data header: %d\n", rc);
          // This return bypasses the release after rcWriteFile, so the header buffer is freed
          // here.
          vltFree(rd->fdbP, __FILE__, __LINE__);
          rd->fdbP = nullptr;
          return rc;
        }
        // The header is spread over more than one verb. Returning before the release below keeps
        // what has been gathered for the next data verb.
        if (rd->fdbPartial) return 0;
        rc = restore::rsSubfileDirect(o, spec, rd);
        if (rc != 0) {
          // The piece cannot go to its temporary file: the object fails.
          rd->objFailed = 1;
          rd->fileOpen = 0;
          *skipData = true;
          int a = rcCallBack(o, kCbFailed, rc);
          // An answer of 0 counts as continue; any other answer goes back as the code.
          return a == kAnsContinue || a == 0 ? 0 : a;
        }
      }
      rc = rcWriteFile(o, spec, rd, *crypto, ring);
      // The key check runs at the first data verb only.
      if (rd->fdbP != nullptr) vltFree(rd->fdbP, __FILE__, __LINE__);
      rd->fdbP = nullptr;
      return rc;
    }
    case kVbConfirm: {
      // The server is told 1 when the object's start left a file open and 3 when it did not.
      uint8_t resp = rd->fileOpen ? 1 : 3;
      rc = cuConfirmRespNum(o->sess, resp, kNqrNextConfirm);
      if (rc == 0) rc = o->sess->sessFlushVerb();
      return rc;
    }
    case kVbBeginTxn:
      return 0;
    case kVbEndTxn: {
      // An abort vote by the server reaches the trace only; the transaction is answered in the
      // same way for either vote. The length test comes first because bytes 4 and 5 are read.
      if (rd->verbLen >= 6 && rd->verbBufP[4] == 2 && TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "RestoreFiles: server voted abort, reason %d\n",
                 rd->verbBufP[5]);
      rc = cuEndTxnResp(o->sess, 1, 0);
      if (rc == 0) rc = o->sess->sessFlushVerb();
      return rc;
    }
    case kVbEndObjData:
    case kVbEndFramedData: {
      // An object without a destination has nothing to finish. A link is let through, as its end
      // must be processed even without one.
      if (rd->destSpec == nullptr && !isSymLinkObject(rd)) return 0;
      rc = ProcessEndObjDataVerb(o, spec, rd, *crypto, ring);
      // SetupCallBack copied the pointer from spec to the callback record. It is taken back here
      // so that a value changed during the end processing is used for the next object.
      if (o->cbData != nullptr) spec->jnlComm = static_cast<Comm_p*>(o->cbData->jnlComm);
      // A cipher serves one object only, so it goes with the object's end.
      delete_Crypto(*crypto);
      *crypto = nullptr;
      return rc;
    }
    case kVbEndNqr:
    case kVbEndObjectNqr: {
      rd->dataSecs = secondsSince(start);
      // The reason byte follows the header: byte 4 after the plain one, byte 12 after the extended
      // one. A verb too short to hold it counts as reason 0, a normal end.
      uint32_t at = rd->verbType == kVbEndNqr ? 4 : 12;
      int reason = rd->verbLen > at ? rd->verbBufP[at] : 0;
      if (reason != 0 && TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "RestoreFiles: stream ended with reason %d\n", reason);
      *flushNeeded = false;
      delete_Crypto(*crypto);
      *crypto = nullptr;
      if (rd->verbType == kVbEndObjectNqr) spec->objList = nullptr;
      *end = true;
      // A stream the server ended for a reason is not a success: 37 (it
      // cannot restart the restore) leads to the user's choice.
      return reason;
    }
    case kVbMediaMount:
      return nqr::HandleMediaWaitCallBack(o, spec, rd);
    // An object's start ends the skipping set by the object before it, whose data may have been
    // dropped up to this point.
    case kVbBackInsNorm:
    case kVbBackInsNormEnh:
    case kVbObjectInsNorm:
      *skipData = false;
      // The cipher of an object whose end never came never serves the next.
      delete_Crypto(*crypto);
      *crypto = nullptr;
      return ProcessInsNormVerb(o, spec, rd);
    case kVbStreamMarker:
      // A marker with 2 in byte 12 while a file is open means that more of the same object follows
      // with its own data header. What the decompressor or cipher still holds must be written
      // first, because setting openPending has the next data verb set up the transformer anew.
      if (rd->verbLen > 12 && rd->verbBufP[12] == 2 && rd->fileOpen && !rd->openPending &&
          rd->outHandle != nullptr && (rd->compressed || *crypto != nullptr)) {
        // lastBuff is raised for this one write and lowered at once, as the object itself goes on.
        // The code of this write is not passed on.
        rd->lastBuff = 1;
        rc = rcWriteFile(o, spec, rd, *crypto, ring);
        rd->lastBuff = 0;
        if (rc == 121) rc = 0;
        if (rc != 0 && TR_RESTORE)
          trPrintf(__FILE__, __LINE__, "RestoreFiles: draining the part: %d\n", rc);
        rc = 0;
      }
      if (rd->verbLen > 12 && rd->verbBufP[12] == 2 && rd->fileOpen) rd->openPending = 1;
      return rc;
    case kVbObjectSetInsNorm:
      // The length test makes sure that byte 82 was received. A value of 7 there gives 4218, which
      // HandleMapRestoreRC returns unchanged outside its test mode; the loop then stops with
      // flushNeeded set, so RestoreFiles calls cuFlushServer.
      if (rd->verbLen > 82 && rd->verbBufP[82] > 6) {
        *flushNeeded = true;
        return kRcNewerSet;
      }
      return 0;
    case kVbObjectSetToc:
    case kVbObjectSetTocIndex:
      return 0;
    case kVbRestoreObjectInfo:
      return ProcessRestObjInfoVerb(o, spec, rd);
    case kVbGetVolumeInfo:
      return HandleGetVolumeCallBack(o, spec, rd);
    default:
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "RestoreFiles: verb 0x%x out of sequence\n", rd->verbType);
      // The code is not in HandleMapRestoreRC's list, so an unknown verb ends the stream unless
      // the test flag is on.
      return kRcUnexpected;
  }
}

// A std::string must not be built from a null pointer, and parts of a destination may be null.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The object in hand when the session was lost (accepted for restore, not
// ended): its names are kept in the stream's record.
void keepCutObject(const RestoreData_t* rd, int rc) {
  restore::NqrStream* s = restore::nqrStream();
  if (s == nullptr) return;
  restore::NqrCutObject& cut = s->cut;
  // The names are copied as strings because RestoreFiles releases the destination and deletes the
  // record before anyone can report the object. It must therefore run before that cleanup.
  cut.kept = true;
  cut.rc = rc;
  cut.fs = rd->fsName;
  cut.hl = rd->hlName;
  cut.ll = rd->llName;
  const fileSpec_t* dest = rd->destSpec;
  cut.destFs = dest != nullptr ? orEmpty(dest->fs) : "";
  cut.destHl = dest != nullptr ? orEmpty(dest->hl) : "";
  cut.destLl = dest != nullptr ? orEmpty(dest->ll) : "";
  cut.attrib = rd->attrib;
}

// Reports the kept object failed with the loss, once: what it wrote was
// removed when its stream ended, and the session did not come back.
void reportCutObject(RestorePrivObject_t* o, restore::NqrCutObject& cut) {
  if (!cut.kept) return;
  // Cleared before the callback, so one loss gives one report. nqrNoQryRestore also clears it at
  // the start of each round, which drops the report for an object that is about to be sent again.
  cut.kept = false;
  if (rCallBackData* cb = o->cbData) {
    cb->fsName = cut.fs.c_str();
    cb->hl = cut.hl.c_str();
    cb->ll = cut.ll.c_str();
    cb->destFsName = cut.destFs.c_str();
    cb->destHl = cut.destHl.c_str();
    cb->destLl = cut.destLl.c_str();
    cb->attrib = &cut.attrib;
    // The destination spec was released with its stream, so only the copied names are offered.
    cb->destSpec = nullptr;
    cb->msgText = nullptr;
  }
  rcCallBack(o, kCbFailed, cut.rc);
  // The record must not point into the stream's record once it returns.
  if (rCallBackData* cb = o->cbData) {
    cb->fsName = cb->hl = cb->ll = nullptr;
    cb->destFsName = cb->destHl = cb->destLl = nullptr;
    cb->attrib = nullptr;
  }
}

// The reopen's notices go to the status callback and the reopen goes on:
// the notice handler answers 0, which the reopen would take as a stop.
int reopenNotice(Sess_o* sess, int reason, void* restObj, const char* text) {
  rcHandleReopenCallBack(sess, reason, restObj, text);
  return kReconnectGoOn;
}

// The shared session-failure counters of the consumers of one restore,
// under the restore controller's number lock.
int gSessionsCounted = 0;
// Zero means that nobody has reported the present failure yet; the first consumer to arrive then
// fixes how many are expected.
int gSessionsSeen = 0;

// A lost session: 143 when the stream may run again, else the code.
int handleLostSession(RestorePrivObject_t* o, RestoreSpec_t* spec, int rc, char* restartName) {
  // Without a controller the session is simply reopened. With one, the busy consumers each pass
  // here and only the last to come reopens, while the others leave with their own code, which ends
  // their loops in nqrNoQryRestore.
  DccRestoreController* c = o->restCont;
  if (c == nullptr) {
    int r = ReopenSess(o->sess, reopenNotice, o);
    return r == 0 ? kAnsRetry : rc;
  }
  // The consumers busy with a request now (the waiting ones are not).
  int sessions = c->changeReturnNum(kRcConsumers, 0) - c->changeReturnNum(kRcWaitingConsumers, 0);
  if (sessions < 1) sessions = 1;
  c->getNumLock();
  if (gSessionsSeen == 0) gSessionsCounted = sessions;
  gSessionsSeen++;
  // With three busy consumers the first gets 3 - 1 = 2 and the second 1, so both leave; the third
  // gets 0 and goes on. A lone consumer does not wait for anybody.
  int toSee = gSessionsCounted <= 1 ? 0 : gSessionsCounted - gSessionsSeen;
  c->freeNumLock();
  if (toSee > 0) return rc;
  timespec pause{1, 0};
  nanosleep(&pause, nullptr);
  // A session lost on the LAN-free path is not reopened here. The code is positive and is not the
  // retry answer, so the caller's loop ends with it.
  if (o->sess->sessGetUint8(kAttrDataPath) == kSessPathLanFree) return kRcLanFreeLost;
  Logoff(o->sess);
  c->resetAbortProcessing();
  int r = ReopenSess(o->sess, reopenNotice, o);
  if (r != 0) {
    // The controller keeps the reopen's code, while the caller gets the code of the loss itself.
    c->forceRetCode(r);
    return rc;
  }
  restore::nqrResetRestartDate(spec);
  // nqrNoQryRestore takes a negative controller code as a lost session even when its own result is
  // good. Left in place, the old code would make the next round count as lost too.
  c->forceRetCode(0);
  if (sessions > 1) {
    spec->restart = 0;
    // An empty name lets the next stream start without skipping up to a restart object.
    restartName[0] = '\0';
    // Both counters go back to zero together under the lock, so the next failure is counted from
    // its first consumer.
    c->getNumLock();
    gSessionsCounted = gSessionsSeen = 0;
    c->freeNumLock();
  }
  return kAnsRetry;
}

}  // namespace

// ---- The option block and the restart options --------------------------------

int buildOptionsInfo(void* restObj, RestoreSpec_t* spec, uint8_t* buffer, uint16_t* length) {
  RestorePrivObject_t* o = obj(restObj);
  if (spec == nullptr || spec->fileSpec == nullptr || buffer == nullptr || length == nullptr)
    return kRcBadArgument;
  // The block is three option bytes, the source, the destination, the newer-only byte and the
  // subpath, in that order. Each string is a two-byte length, high byte first, then the text and
  // its terminator, which the length includes: "/a/b" becomes 00 05, the four characters and a
  // zero. An absent string is just 00 00, so it differs from an empty one, which is 00 01 00.
  std::string block;
  block += static_cast<char>(spec->preservePath);
  block += static_cast<char>(o != nullptr ? restore::rcGetReplaceMode(o) : kRcbReplaceAsk);
  // Whatever is not the yes value is sent as no, so an unset or odd setting cannot reach the
  // server.
  block += static_cast<char>(spec->procSubDirs == kNqrSubDirsYes ? kNqrSubDirsYes : kNqrSubDirsNo);
  auto put = [&](const std::string& s, bool present) {
    size_t n = present ? s.size() + 1 : 0;
    block += static_cast<char>((n >> 8) & 0xFF);
    block += static_cast<char>(n & 0xFF);
    if (present) {
      block += s;
      block += '\0';
    }
  };
  const char* source = fmGetFullName(spec->fileSpec);
  if (source == nullptr) return kRcNoMemory;
  put(source, true);
  if (spec->destFileSpec != nullptr) {
    const char* d = fmGetFullName(spec->destFileSpec);
    if (d == nullptr) return kRcNoMemory;
    std::string dest = d;
    fileSpec_t* ds = spec->destFileSpec;
    char delim = ds->dirDelimiter != '\0' ? ds->dirDelimiter : '/';
    // A destination with a directory part and no last part is a directory, and its name must end
    // in the delimiter: "/home/new" with an empty ll is sent as "/home/new/". A name that already
    // ends in it is left alone.
    if ((ds->ll == nullptr || ds->ll[0] == '\0') && ds->hl != nullptr && ds->hl[0] != '\0' &&
        (dest.empty() || dest.back() != delim))
      dest += delim;
    put(dest, true);
  } else {
    put("", false);
  }
  block += static_cast<char>(spec->restoreIfNewer ? 1 : 0);
  bool sub = o != nullptr && o->dcSubPath != nullptr && o->dcSubPath[0] != '\0';
  put(sub ? o->dcSubPath : "", sub);
  // Checked before the copy, so an oversized block leaves buffer and length untouched. The
  // caller's buffer must hold kNqrOptionBlockMax bytes, as the arrays of both callers do.
  if (block.size() > kNqrOptionBlockMax) return kNqrRcBlockTooLong;
  memcpy(buffer, block.data(), block.size());
  *length = static_cast<uint16_t>(block.size());
  return 0;
}

// Turns the request and the client options into the fields sent with it. All three pointers must
// be valid, and spec's own fields stay unchanged.
int InitOptionsInfo(void* restObj, RestoreSpec_t* spec, RestartOpts_t* opts) {
  RestorePrivObject_t* o = obj(restObj);
  *opts = RestartOpts_t{};
  opts->pitDate = spec->pitDate;
  // 255 is what the object-set path stores in objType; it goes into these options as 5.
  opts->objType = o->objType == 255 ? 5 : o->objType;
  opts->mountWait = tapePromptOption(o) ? 1 : 2;
  opts->inclTopDir = spec->filesOnly ? 0 : 2;
  uint8_t replace = restore::rcGetReplaceMode(o);
  // The || is taken before the ?:, so either condition gives 1. nqrNoQryRestore later forces the
  // field to 1 when it runs the stream again.
  opts->confirmReq = spec->restoreIfNewer || replace == 3 ? 1 : 0;
  opts->reqMigr = 0;
  opts->aclReq = 0;
  clientOptions* co = optionsOf(o);
  opts->maxTxnByteLimit = co != nullptr ? co->txnByteLimit : 0;
  opts->minFileSize = kNqrMinFileSize;
  return 0;
}

// ---- Callback record ---------------------------------------------------------

void SetupCallBack(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd, fileSpec_t* dest) {
  RestorePrivObject_t* o = obj(restObj);
  // Fills the record with pointers to rd's names and attributes and to dest's parts, not with
  // copies. They hold only while rd and dest live, so whoever frees dest must first point the
  // record elsewhere, as putBack does for a mount.
  rCallBackData* cb = o != nullptr ? o->cbData : nullptr;
  if (cb == nullptr) return;
  cb->fsID = spec != nullptr && spec->fileSpec != nullptr ? spec->fileSpec->fsID : 0;
  cb->fsName = rd->fsName;
  cb->hl = rd->hlName;
  cb->ll = rd->llName;
  cb->attrib = &rd->attrib;
  cb->destFsName = dest != nullptr ? dest->fs : nullptr;
  cb->destHl = dest != nullptr ? dest->hl : nullptr;
  cb->destLl = dest != nullptr ? dest->ll : nullptr;
  // Without a destination the flag is 0, and restoredValue, taken from it, is 0 too.
  cb->hasDest = dest != nullptr ? static_cast<int32_t>(dest->restoreDestFlag) : 0;
  cb->destSpec = dest;
  // Shown as "source --> destination" when the request names a destination.
  cb->restoredValue = cb->hasDest;
  cb->replaceMode = restore::rcGetReplaceMode(o);
  cb->jnlComm = spec != nullptr ? spec->jnlComm : nullptr;
  const fileSpec_t* source = spec != nullptr ? spec->fileSpec : nullptr;
  cb->driveLetter = source != nullptr ? source->driveLetter : '\0';
  cb->sess = o->sess;
  // Left from an earlier object, a message would be shown with this one.
  cb->msgText = nullptr;
  cb->subfilePiece = 0;
}

void CopyCallBack(rCallBackData* to, const rCallBackData* from) {
  // Copies just the destination fields. HandleMediaWaitCallBack uses it twice, to set the current
  // object's destination aside and to bring it back after a mount.
  if (to == nullptr || from == nullptr) return;
  to->destFsName = from->destFsName;
  to->destHl = from->destHl;
  to->destLl = from->destLl;
  to->hasDest = from->hasDest;
  to->destSpec = from->destSpec;
  to->restoredValue = from->restoredValue;
}

// ---- Restart item, failure map, mounts and volumes ---------------------------

int IsThisTheRestartItem(void*, RestoreData_t* rd) {
  // Returns 1 when the object in hand is to be processed. With no name recorded, this object
  // becomes the restart item and nothing is skipped.
  if (rd->restartName[0] == '\0') {
    rd->restartSkip = 0;
    snprintf(rd->restartName, sizeof rd->restartName, "%s", rd->objName);
    return 1;
  }
  // With "/a/b" recorded, "/a/a" gives 0 and leaves the skipping on. "/a/b" then turns it off, and
  // later objects pass because callers test restartSkip first.
  if (strcmp(rd->restartName, rd->objName) == 0) {
    rd->restartReached = 1;
    rd->restartSkip = 0;
    return 1;
  }
  return 0;
}

// Sorts a verb's failure: 0 means that the stream goes on with the next object, anything else ends
// RestoreFiles' loop with that code. The cases differ in whether the user is told, whether the
// partial file is removed and whether the object's later data is ignored.
int HandleMapRestoreRC(void* restObj, RestoreData_t* rd, int rc) {
  RestorePrivObject_t* o = obj(restObj);
  auto dropWritten = [&](int cbCode, int value) {
    // Acts only on an object that is open and has not already failed, so it is neither removed nor
    // reported twice. The callback comes after the removal, and only if an output had been opened.
    if (rd->fileOpen && !rd->objFailed) {
      rd->fileOpen = 0;
      if (rd->outHandle != nullptr) {
        closeAndDelete(o, rd);
        rcCallBack(o, cbCode, value);
      }
    }
  };
  // An object given up on a full disk was reported and removed by the
  // disk-full handler: the stream goes on with the next object.
  if (rcFailedOnFullDisk(rd, rc)) return 0;
  switch (rc) {
    case -250: case 104: case 105: case 106: case 107: case 108: case 109: case 110: case 116:
    case 117: case 118: case 119: case 128: case 129: case 130: case 137: case 150: case 164:
    case 165: case 166: case 167: case 172: case 176: case 207: case 274: case 440: case 935:
      return 0;
    // Clearing fileOpen makes dispatchVerb ignore the rest of this object's data.
    case 122:
    case 287:
      rd->fileOpen = 0;
      rcCallBack(o, kCbFailed, rc);
      return 0;
    case 144: case 159: case 236: case 4582:
      dropWritten(kCbFailed, rc);
      return 0;
    // The object is reported, but its open state and output are left as they are.
    case 196: case 197: case 204: case 209: case 288: case 435: case 933: case 4221: case 5751:
      rcCallBack(o, kCbFailed, rc);
      return 0;
    case 285:
      rd->fileOpen = 0;
      return 0;
    // Two callbacks can follow: the wrong key in each case, then a failure with value 0 if an
    // output had to be removed. fileOpen is cleared again afterwards because dropWritten leaves it
    // alone for an object already marked failed.
    case kRcWrongKey:
      rcCallBack(o, kCbWrongKey, rc);
      dropWritten(kCbFailed, 0);
      rd->fileOpen = 0;
      return 0;
    case kRcNoKey: {
      int a = rcCallBack(o, kCbFailed, rc);
      // Continue and an answer of 0 both let the stream go on; any other answer ends it.
      return a == kAnsContinue ? 0 : a;
    }
    case kRcKeySkipped:
      dropWritten(kCbKeySkipped, rc);
      return 0;
    case kRcNoCipher: {
      rd->fileOpen = 0;
      int a = rcCallBack(o, kCbFailed, rc);
      return a == kAnsContinue ? 0 : a;
    }
    default:
      // A code not listed above ends the stream and so reaches the caller unchanged. The test flag
      // turns it into 0 instead.
      return TEST_CONT_RESTORE.on ? 0 : rc;
  }
}

namespace nqr {

int HandleMediaWaitCallBack(void* restObj, RestoreSpec_t* spec, RestoreData_t* rd) {
  RestorePrivObject_t* o = obj(restObj);
  char devClass[101] = {}, volume[257] = {};
  // With no file open, the verb itself names the object waiting for the mount. With one open, the
  // names already in the record belong to that object and must not be overwritten.
  if (!rd->fileOpen) {
    if (takeString(o, rd, 12, 36, 1, rd->hlName, sizeof rd->hlName) != 0 ||
        takeString(o, rd, 16, 36, 2, rd->llName, sizeof rd->llName) != 0)
      return kRsRcProtocol;
    snprintf(rd->objName, sizeof rd->objName, "%s%s", rd->hlName, rd->llName);
  }
  if (takeString(o, rd, 4, 36, 0, devClass, sizeof devClass) != 0 ||
      takeString(o, rd, 8, 36, 0, volume, sizeof volume) != 0)
    return kRsRcProtocol;
  int rc = 0;
  fileSpec_t* dest =
      SetDestination(spec, nullptr, rd->hlName, rd->llName, &rd->attrib, nullptr, 0, o, &rc);
  // An object outside the source directory fails at its start; its mount is
  // answered all the same, shown without a destination.
  if (dest == nullptr && rc != kRpRcNameRefused) return rc;
  // SetupCallBack below overwrites the destination shown for the current object, so it is set
  // aside first.
  rCallBackData saved{};
  rCallBackData* cb = o->cbData;
  if (cb != nullptr) CopyCallBack(&saved, cb);
  SetupCallBack(o, spec, rd, dest);
  if (cb != nullptr) {
    cb->mediaName1 = devClass;
    cb->mediaName2 = volume;
    cb->noQueryMount = 1;
  }
  bool tape = tapePromptOn(o);
  // Each way out after this point must call it: the media names point to local arrays and the
  // shown destination to dest. The record is put right before dest is freed, so it does not keep a
  // pointer to it.
  auto putBack = [&]() {
    if (cb != nullptr) {
      CopyCallBack(cb, &saved);
      cb->mediaName1 = cb->mediaName2 = nullptr;
    }
    fmDeleteFileSpec(dest);
  };
  // Objects before the restart item are skipped without asking the user; the server gets 3, the
  // same response as for the skip choices below.
  if (rd->restartSkip && !IsThisTheRestartItem(o, rd)) {
    if (tape) {
      rc = cuMediaMountResp(o->sess, 3);
      if (rc == 0) rc = o->sess->sessFlushVerb();
    }
    putBack();
    return rc;
  }
  // RestoreFiles hands this name back to its caller when the stream fails, so the last object
  // mounted is known to the next round.
  snprintf(rd->restartName, sizeof rd->restartName, "%s", rd->objName);
  // The earlier choice decides first. After "skip volume" a mount of the same volume is skipped
  // without a question, and one of another volume asks again. The quiet and skip-all choices do
  // not ask.
  int answer = o->mountWaitState;
  bool ask = false;
  if (answer == kMwSkipVolume) {
    // The new names are cut to the same room as the stored ones before the comparison. A long name
    // would otherwise differ from its own cut copy and the user would be asked again.
    char d[sizeof o->mediaName1], vol[sizeof o->mediaName2];
    keepName(d, sizeof d, devClass);
    keepName(vol, sizeof vol, volume);
    bool same = strcmp(o->mediaName1, d) == 0 && strcmp(o->mediaName2, vol) == 0;
    ask = !same;
  } else if (answer == kMwAsk || answer == kMwSkipObject) {
    ask = true;
  }
  if (ask && tape) {
    answer = rcCallBack(o, kCbMediaWait, 0);
    if (answer == kMwSkipVolume) {
      keepName(o->mediaName1, sizeof o->mediaName1, devClass);
      keepName(o->mediaName2, sizeof o->mediaName2, volume);
    }
  } else if (ask) {
    // With the prompt off the user is not asked; the mount counts as accepted.
    answer = kMwAsk;
  }
  int resp = 0;
  rc = 0;
  switch (answer) {
    case kAnsAbort:
      resp = 2;
      rc = kAnsAbort;
      break;
    case kMwAsk:
      resp = 1;
      rcCallBack(o, kCbMediaMsg, 0);
      break;
    case kMwQuiet:
      resp = 4;
      setTapePrompt(o, false);
      rcCallBack(o, kCbMediaMsg, 0);
      break;
    case kMwSkipObject:
    case kMwSkipVolume:
    case kMwSkipAll:
      resp = 3;
      rcCallBack(o, kCbFailed, 159);
      rcCallBack(o, kCbMountTime, 0);
      break;
    default:
      answer = kMwAsk;
      resp = 0;
      break;
  }
  // tape was read before the quiet choice switched the prompt off, so the response 4 for this very
  // mount still goes out. A resp of 0 means that nothing is sent.
  if (resp != 0 && tape) {
    int s = cuMediaMountResp(o->sess, static_cast<uint8_t>(resp));
    if (s == 0) s = o->sess->sessFlushVerb();
    if (s != 0) rc = s;
  }
  if (answer == kAnsAbort || answer == kMwSkipObject || answer == kMwSkipVolume ||
      answer == kMwSkipAll) {
    // The output is closed and deleted while destSpec still names it, and only then is the spec
    // released. With fileOpen cleared, the object's data is dropped if it comes after all.
    closeAndDelete(o, rd);
    rd->fileOpen = 0;
    releaseDest(rd);
  }
  o->mountWaitState = answer;
  putBack();
  return rc == kAnsContinue ? 0 : rc;
}

}  // namespace nqr

int HandleGetVolumeCallBack(void* restObj, RestoreSpec_t*, RestoreData_t* rd) {
  RestorePrivObject_t* o = obj(restObj);
  // The length is checked first because bytes 13 and 14 are read without further tests.
  if (rd->verbLen < 35) return kRsRcProtocol;
  uint8_t order = rd->verbBufP[13], number = rd->verbBufP[14];
  rCallBackData* cb = o->cbData;
  if (cb != nullptr) {
    // An order other than 1 or 3 is shown as 2.
    cb->volumeOrder = order == 1 || order == 3 ? order : 2;
    cb->volumeNumber = number;
  }
  int answer = rcCallBack(o, kCbVolume, 0);
  uint8_t specs[16] = {};
  // Writes one four-byte word, high byte first, at the given place. A flag that is on with value
  // 262144 gives 00 04 00 00; one that is off gives zeros.
  auto word = [&](int at, const TestFlag_t& flag) {
    uint32_t v = flag.on ? static_cast<uint32_t>(flag.value) : 0;
    specs[at] = static_cast<uint8_t>(v >> 24);
    specs[at + 1] = static_cast<uint8_t>(v >> 16);
    specs[at + 2] = static_cast<uint8_t>(v >> 8);
    specs[at + 3] = static_cast<uint8_t>(v);
  };
  word(0, TEST_PVR_BLOCKSIZET);
  word(4, TEST_PVR_BLOCKSIZED);
  word(8, TEST_PVR_NUMBUFFST);
  word(12, TEST_PVR_NUMBUFFSD);
  // The user's answer word is 1 for a tape (volume type 2), else a file.
  uint8_t type = cb != nullptr && cb->volumeIsFile == 1 ? 2 : 1;
  int rc = cuSendGetVolumeInfoResp(o->sess, type, cb != nullptr ? cb->volumeName : "", specs,
                                   sizeof specs);
  if (rc == 0) rc = o->sess->sessFlushVerb();
  // The response has been sent by now whatever the user answered; an answer other than continue
  // then goes back as the code.
  return answer == kAnsContinue ? rc : answer;
}

// ---- The verb loop ------------------------------------------------------------

int RestoreFiles(void* restObj, RestoreSpec_t* spec, timeval* start, char* restartName) {
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || o->sess == nullptr) return kRcBadArgument;
  // Called from nqrNoQryRestore or nqrPerformObjectNQR, a stream already exists, and its restored
  // count and cut object must outlive this call. The local one serves a caller that set none.
  restore::NqrStream* outer = restore::nqrStream();
  restore::NqrStream own;
  own.tapePrompt = outer != nullptr ? outer->tapePrompt : tapePromptOption(o) ? 1 : 0;
  restore::NqrStreamScope scope(outer != nullptr ? outer : &own);
  restore::DestinationHold destination;
  // Each object's parent, walked once at its start (ProcessInsNormVerb
  // forgets the last one), serves the object's checks, create and close.
  files::ParentHold parents;
  RestoreData_t* rd = new (std::nothrow) RestoreData_t();
  if (rd == nullptr) return kRcNoMemory;
  rcSetupRestData(o, spec, rd);
  // The stream works with its own copy of the key ring, bound to this session and deleted at the
  // end of this function.
  keyRingObject* ring = o->keyRing != nullptr ? keyDupKeyObject(o->keyRing, o->sess) : nullptr;
  snprintf(rd->restartName, sizeof rd->restartName, "%s", restartName != nullptr ? restartName : "");
  bool skipData = false, flushNeeded = true, sessionFailed = false, ended = false;
  Crypto* crypto = nullptr;
  int rc = 0;
  timeval began = start != nullptr ? *start : timeval{};
  // The stream's verbs are received beside the writing of its objects.
  o->sess->sessRecvAhead(1);
  while (!ended) {
    uint8_t* v = nullptr;
    gettimeofday(&rd->recvStartTime, nullptr);
    rc = o->sess->sessRecvVerb(&v);
    gettimeofday(&rd->recvDoneTime, nullptr);
    // A receive that gives no verb is a failure too. A positive code is negated, 136 becoming
    // -136, because nqrNoQryRestore recognises a lost session by the sign; left positive, it would
    // pass for an ordinary failure and no reopen would be tried.
    if (rc != 0 || v == nullptr) {
      if (rc == 0) rc = kRsRcProtocol;
      sessionFailed = true;
      if (rc > 0) rc = -rc;
      break;
    }
    takeVerb(rd, v);
    rc = dispatchVerb(o, spec, rd, ring, &crypto, &skipData, &flushNeeded, began, &ended);
    // The cipher of the refused object goes before the code is mapped, since the mapping usually
    // lets the stream go on with the next object.
    if (rc == kRcWrongKey || rc == kRcKeySkipped) {
      delete_Crypto(crypto);
      crypto = nullptr;
    }
    if (rc != 0) {
      int mapped = HandleMapRestoreRC(o, rd, rc);
      if (mapped != 0) {
        rc = mapped;
        break;
      }
      // A failure settled for one object must not become the result of the stream.
      rc = 0;
    }
  }
  // Both breaks and the normal end come through here, so receiving ahead is switched off on every
  // way out of the loop.
  o->sess->sessRecvAhead(0);
  delete_Crypto(crypto);
  crypto = nullptr;
  // The size used is that of the record's field, so a caller's buffer must be as large;
  // nqrNoQryRestore allocates it with that size. After success the caller's name is left alone.
  if (rc != 0 && restartName != nullptr) snprintf(restartName, sizeof rd->restartName, "%s", rd->restartName);
  if (!sessionFailed) {
    // Needed when the stream stopped on a code with the session still alive. The end verb clears
    // flushNeeded, since nothing more of the stream follows it.
    if (flushNeeded && rc != 0) cuFlushServer(o->sess);
  }
  // The object the lost session cut is not restored: what it wrote goes
  // below, and it is reported once the session is known not to come back.
  if (sessionFailed && rd->fileOpen) keepCutObject(rd, rc);
  // An output still open here belongs to an object that did not reach its end, so the partial file
  // does not stay behind. keepCutObject has copied the destination names by now.
  if (rd->outHandle != nullptr) closeAndDelete(o, rd);
  if (rc == 14 && o->cbData != nullptr && spec->fileSpec != nullptr) {
    o->cbData->fsName = spec->fileSpec->fs;
    o->cbData->hl = spec->fileSpec->hl;
    o->cbData->ll = spec->fileSpec->ll;
    rcCallBack(o, kCbUnavailable, rc);
  }
  if (rc == kRcWrongKey || rc == kRcNoKey || rc == 5801 || rc == 5802) {
    // The user may accept a key failure, which then counts as success for this stream.
    if (rcCallBack(o, kCbFailed, rc) == kAnsContinue) rc = 0;
  }
  int parent = 0;
  if (o->parentAttrList != nullptr) {
    parent = rcSetupParentFileSpecNoqry(rd, o, 1);
  } else {
    // This branch releases the last object's destination before the parents are set up; the other
    // one keeps it until after its call.
    releaseDest(rd);
    parent = rcSetupParentFileSpec(rd);
  }
  // A failure while setting up the parents counts only if the stream itself went well, so it does
  // not hide the first cause.
  if (rc == 0 && parent != 0) rc = parent;
  releaseDest(rd);
  if (rd->firstAliasFileSpec != nullptr) {
    fmDeleteFileSpec(rd->firstAliasFileSpec);
    rd->firstAliasFileSpec = nullptr;
  }
  delete_keyRingObject(ring);
  delete rd;
  return rc;
}

// ---- EndSignal ------------------------------------------------------------------

int nqrNotifyEndOfNoQryRestore(void* restObj, RestoreSpec_t* spec, int rc, int report) {
  // Tells the server that the restore has ended and, if asked, reports the end to the user. A
  // script set by a test answers in place of the exchange.
  int scripted = restore::rsRecord("nqrNotifyEndOfNoQryRestore", restObj, spec, rc, kRsRcUnscripted);
  if (scripted != kRsRcUnscripted) return scripted;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || o->sess == nullptr || spec->fileSpec == nullptr)
    return kRcBadArgument;
  int exchange = 0;
  // Sent only if the server's function map has the end signal, and only after 0, 69 or the user's
  // stop. For other results exchange stays 0 and the caller's code is kept.
  if (o->sess->sessTestFuncMap(kBitEndSignal) && (rc == 0 || rc == 69 || rc == kAnsAbort)) {
    RestartOpts_t opts{};
    InitOptionsInfo(o, spec, &opts);
    uint8_t block[kNqrOptionBlockMax];
    uint16_t length = 0;
    exchange = buildOptionsInfo(o, spec, block, &length);
    if (exchange != 0) return exchange;
    fileSpec_t* src = sourceCopy(spec);
    if (src == nullptr) return kRcNoMemory;
    nfDate pit = spec->pitDate;
    // A request without a point in time is sent with the lowest date instead of whatever the field
    // holds.
    if (!spec->pitDateSet) dateSetMinusInfinite(&pit);
    nfDate stamp = restore::nqrGetRestartDate(spec);
    uint8_t lan = spec->nqrMultiSession;
    exchange = cuNoQryRestore(o->sess, src, spec->nodeName, spec->owner, &opts, kNqrEnd, block,
                              length, &pit, &lan, &stamp, nullptr);
    if (exchange == 0) exchange = o->sess->sessFlushVerb();
    fmDeleteFileSpec(src);
    if (exchange == 0) {
      uint8_t* v = nullptr;
      exchange = o->sess->sessRecvVerb(&v);
      if (exchange == 0) {
        // Only the plain end verb is accepted, and at least 5 bytes are needed because the reason
        // is in byte 4. Any other verb gives the code below.
        if (v != nullptr && v[2] == kVbEndNqr && be16(v) >= 5) {
          exchange = v[4];
          if (exchange != 0 && TR_RESTORE)
            trPrintf(__FILE__, __LINE__, "nqrNotifyEndOfNoQryRestore: reason %d\n", exchange);
        } else {
          exchange = kRsRcListWorked;
        }
      }
    }
  }
  // A failed exchange, or a reason given by the server, replaces the result; otherwise the
  // caller's own code stands.
  int result = exchange == 0 ? rc : exchange;
  if (report == 1 && result != kAnsAbort && result != 2) rcCallBack(o, kCbFinished, result);
  return result;
}

// ---- The request ----------------------------------------------------------------

int nqrNoQryRestore(void* restObj, RestoreSpec_t* spec) {
  // The restore controller's tests script this call; a real restore is
  // never scripted and goes on.
  int scripted = restore::rsRecord("nqrNoQryRestore", restObj, spec, 0, kRsRcUnscripted);
  if (scripted != kRsRcUnscripted) return scripted;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || o->sess == nullptr || spec->fileSpec == nullptr)
    return kRcBadArgument;
  if (rcCallBack(o, kCbStart, 0) == kAnsAbort) return kAnsAbort;
  // One record for all rounds of the request: the restored count decides between restarting and
  // starting afresh, and the cut object waits here until it is sent again or reported.
  restore::NqrStream stream;
  restore::NqrStreamScope scope(&stream);
  // The object-set path leaves 255 here; this request uses 5.
  if (o->objType == 255) o->objType = 5;
  bool tape = tapePromptOption(o);
  setTapePrompt(o, tape);
  // A choice made earlier is kept; only an unset state takes its start value from the prompt
  // option.
  if (o->mountWaitState == 0) o->mountWaitState = tape ? kMwAsk : kMwQuiet;
  RestartOpts_t opts{};
  InitOptionsInfo(o, spec, &opts);
  fileSpec_t* src = sourceCopy(spec);
  if (src == nullptr) return kRcNoMemory;
  timeval start{};
  gettimeofday(&start, nullptr);
  // Must have the size of the record's field, because RestoreFiles writes the name back with that
  // size.
  char* restartName = static_cast<char*>(vltCalloc(1, sizeof(RestoreData_t::restartName), __FILE__, __LINE__));
  if (restartName == nullptr) {
    fmDeleteFileSpec(src);
    return kRcNoMemory;
  }
  // Read before the loop, as the rounds below overwrite spec->restart.
  const bool userRestart = spec->restart != 0;
  // Paired with rsSubfileStreamEnd after the loop, so a way out of the loop must be a break and
  // not a return.
  restore::rsSubfileStreamBegin(o);
  bool firstRound = true, rerun = false;
  int result = 0, lostRounds = 0, retries = 0;
  // A round repeats for two reasons: handleLostSession gives 143 after reopening the session, or
  // the user wants a fresh start after code 37, which sets rerun.
  do {
    rerun = false;
    // An object cut in an earlier round comes again in this one.
    stream.cut.kept = false;
    if (result == kAnsRetry) {
      // A quiet answer given in the lost round is still in the shared byte, so the new round
      // follows it and not the option.
      setTapePrompt(o, o->restGlobalData != nullptr ? o->restGlobalData->tapePrompt.load() == 1 : tape);
      // A restart resumes from the newest record of the same request. Until
      // this request has restored an object, that record may be an earlier
      // cut restore's (the server may never have taken this one): then the
      // request goes again afresh, else it would resume at that restore's
      // point and leave out what came before it.
      spec->restart = userRestart || stream.restored != 0 ? 1 : 0;
      // A request that starts afresh must not skip up to an object recorded in the lost round.
      if (spec->restart == 0) restartName[0] = '\0';
      restore::nqrResetRestartDate(spec);
      opts.confirmReq = 1;
      ++retries;
      if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "nqrNoQryRestore: restart %d\n", retries);
    } else if (userRestart && firstRound) {
      // The first round of a restart asked for by the user keeps spec->restart set, but no object
      // name is known yet.
      restartName[0] = '\0';
    } else {
      // Reached by an ordinary first round and by a rerun after code 37, both of which start from
      // the beginning.
      spec->restart = 0;
      restartName[0] = '\0';
    }
    firstRound = false;
    spec->nqrMultiSession = 0;
    clientOptions* co = optionsOf(o);
    // Several sessions are asked for only in mode 0, with a server that has the end signal, and
    // with LAN-free both enabled and in use on this session.
    if (spec->nqrMode == 0 && o->sess->sessTestFuncMap(kBitEndSignal) && co != nullptr &&
        co->enableLanFree && o->sess->sessGetUint8(kAttrDataPath) == kSessPathLanFree)
      spec->nqrMultiSession = 1;
    if (TEST_NQRONESRVSESS.on) spec->nqrMultiSession = 0;
    restore::rsSubfileNqrStart(o, spec->nqrMode == 1 ? nullptr : fmGetFullName(src), spec->restart);
    uint8_t block[kNqrOptionBlockMax];
    uint16_t length = 0;
    result = buildOptionsInfo(o, spec, block, &length);
    // A break still goes through the cleanup below the loop, which frees the source copy and the
    // name.
    if (result != 0) break;
    nfDate pit = spec->pitDate;
    if (!spec->pitDateSet) dateSetMinusInfinite(&pit);
    nfDate stamp = restore::nqrGetRestartDate(spec);
    uint8_t lan = spec->nqrMultiSession;
    result = cuNoQryRestore(o->sess, src, spec->nodeName, spec->owner, &opts,
                            spec->restart != 0 ? kNqrRestart : kNqrNew, block, length, &pit, &lan,
                            &stamp, nullptr);
    if (result == 0) result = o->sess->sessFlushVerb();
    // Compared after the stream to see whether this round restored anything.
    uint64_t restoredBefore = stream.restored;
    if (result == 0) {
      if (spec->nqrMode != 1 && rcCallBack(o, kCbWaiting, 0) == kAnsAbort) {
        result = kAnsAbort;
        break;
      }
      result = RestoreFiles(o, spec, &start, restartName);
    } else if (result > 0) {
      // A request that could not be sent is a lost session.
      result = -result;
    }
    // The controller may hold a loss while this consumer's own result is good; that counts as a
    // lost round too.
    bool lost = result < 0 || (o->restCont != nullptr && o->restCont->getRetCode() < 0);
    if (lost) {
      // Rounds count from the last object restored.
      lostRounds = stream.restored != restoredBefore ? 1 : lostRounds + 1;
      // A round that restored something sets the count to 1, otherwise it grows: progress,
      // nothing, nothing gives 1, 2, 3. A long restore can so outlive many losses, while one that
      // gets nowhere stops.
      if (lostRounds > operations::kReopenRounds) {
        if (TR_RESTORE)
          trPrintf(__FILE__, __LINE__, "nqrNoQryRestore: %d sessions lost in a row\n", lostRounds - 1);
        break;
      }
      result = handleLostSession(o, spec, result, restartName);
    }
    if (result == kRcNoRestart) {
      int a = rcCallBack(o, kCbCannotRestart, kRcNoRestart);
      if (a == kAnsRetry) {
        spec->restart = 0;
        rerun = true;
        // With 0 the next round takes the plain-start branch above; 143 would send it into the
        // restart branch.
        result = 0;
      } else {
        // Only the user's stop replaces the code: an answer of nothing must
        // not turn a restore that restored nothing into a success.
        result = a == kAnsAbort ? a : kRcNoRestart;
      }
    }
  } while (result == kAnsRetry || rerun);
  // Runs after the last round, when it is certain that the cut object will not be sent again.
  if (result != 0) reportCutObject(o, stream.cut);
  // Once no other stream reads into the list, the pairs left incomplete
  // are reported and their pieces go.
  restore::rsSubfileStreamEnd(o);
  fmDeleteFileSpec(src);
  vltFree(restartName, __FILE__, __LINE__);
  if (o->sess->sessGetUint8(kAttrDataPath) == kSessPathLanFree && o->cbData != nullptr &&
      rmGetLfStatsFromVS(o->sess, o->cbData) == 0)
    rcCallBack(o, kCbLanFree, 0);
  // With both a controller and a monitor queue present, the end signal and its report are not made
  // from here.
  if (o->restCont == nullptr || o->monQueue == nullptr)
    result = nqrNotifyEndOfNoQryRestore(o, spec, result, 1);
  rpAbort(o, spec);
  restore::nqrReleaseShare(spec);
  return result;
}

// ---- Object sets ------------------------------------------------------------------

int nqrSendObjectNQRRequest(void* restObj, RestoreSpec_t* spec, int last, uint32_t token) {
  // Packs both arguments into the one number a script records: last 1 with token 5 gives
  // 4294967301.
  long value = (static_cast<long>(last) << 32) | token;
  int scripted = restore::rsRecord("nqrSendObjectNQRRequest", restObj, spec, value, kRsRcUnscripted);
  if (scripted != kRsRcUnscripted) return scripted;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr || o->sess == nullptr || spec->fileSpec == nullptr)
    return kRcBadArgument;
  if (rcCallBack(o, kCbStart, 0) == kAnsAbort) return kAnsAbort;
  // The request below sends objType itself and not the mapped value in opts, so the default 5
  // becomes 255 here.
  if (o->objType == 5 || o->objType == 255) o->objType = 255;
  // With no stream in scope this sets just the shared byte; nqrPerformObjectNQR gives its stream
  // the prompt itself.
  setTapePrompt(o, tapePromptOption(o));
  RestartOpts_t opts{};
  InitOptionsInfo(o, spec, &opts);
  fileSpec_t* src = sourceCopy(spec);
  if (src == nullptr) return kRcNoMemory;
  // A file space named by the request replaces the one in the source copy; the request's own spec
  // keeps its name.
  if (spec->fsName != nullptr) fmSetFileSpace(src, spec->fsName);
  clientOptions* co = optionsOf(o);
  int rc = cuObjNoQryRestore(o->sess, spec->nodeName, spec->owner, spec->objectSetName,
                             spec->objectSetType, spec->nodeName, spec->owner, o->objType, src,
                             opts.inclTopDir, opts.confirmReq, kNqrMinFileSize,
                             co != nullptr ? co->txnByteLimit : 0, static_cast<uint8_t>(last),
                             token);
  if (rc == 0) rc = o->sess->sessFlushVerb();
  fmDeleteFileSpec(src);
  // An in-process session skips the waiting notice. The user can stop here with the request
  // already sent.
  if (rc == 0 && o->sess->sessGetUint16(kRsAttrCommMethod) != kRsCommInProcess &&
      rcCallBack(o, kCbWaiting, 0) == kAnsAbort)
    return kAnsAbort;
  return rc;
}

// Reads the stream of a request sent before with nqrSendObjectNQRRequest. It makes one pass,
// without restart or end signal.
int nqrPerformObjectNQR(void* restObj, RestoreSpec_t* spec) {
  int scripted = restore::rsRecord("nqrPerformObjectNQR", restObj, spec, 0, kRsRcUnscripted);
  if (scripted != kRsRcUnscripted) return scripted;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr) return kRcBadArgument;
  restore::NqrStream stream;
  stream.tapePrompt = tapePromptOption(o) ? 1 : 0;
  restore::NqrStreamScope scope(&stream);
  timeval start{};
  gettimeofday(&start, nullptr);
  // A set's stream reads into the restore list as the no-query stream does:
  // the pairs left incomplete at its end are reported and their pieces and
  // the reconstruction directory go.
  restore::rsSubfileStreamBegin(o);
  // Without a restart name no object is skipped, and none is handed back after a failure.
  int rc = RestoreFiles(o, spec, &start, nullptr);
  // Nothing opens the session again here.
  if (rc != 0) reportCutObject(o, stream.cut);
  restore::rsSubfileStreamEnd(o);
  // The end is reported here because no end signal follows. As in nqrNotifyEndOfNoQryRestore, the
  // user's stop and code 2 give no report.
  if (rc != kAnsAbort && rc != 2) rcCallBack(o, kCbFinished, rc);
  restore::nqrReleaseShare(spec);
  return rc;
}
