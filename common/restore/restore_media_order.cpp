/*
 * Works off a restore list that is already built: puts it in order, cuts it into batches, fetches
 * each batch from the server as one stream of verbs and writes the objects as they arrive. Control
 * runs from rpDoIt through ProcessBatchList (several entries) or workAlone and ProcessFile (one
 * entry) down to retrieve, which sends the request and hands the stream to ReceiveAndProcessVerbs.
 * A result of 0 goes on, a negative one is treated as a lost session to be reopened, and a
 * positive one is an error or a callback answer to be sorted out. The done flag of an entry is the
 * memory shared by all these levels: whatever carries it is not fetched again when a batch is
 * redone entry by entry.
 */
#include "common/restore/restore_media_order.h"

#include <sched.h>
#include <sys/time.h>

#include <cstring>
#include <vector>

#include "common/comm/crypto.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/files/corr_table.h"
#include "common/files/file_access.h"
#include "common/files/file_answers.h"
#include "common/files/file_spec.h"
#include "common/operations/operations_constants.h"
#include "common/operations/restore_controller.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_hard_links.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_subfile_pairs.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/retrieval_verbs.h"
#include "common/verbs/txn_verbs.h"

using operations::kReopenRounds;
using restore::rcCallBack;

namespace {

constexpr uint32_t kIEStatusExcluded = 0;  // the list builder's status of an excluded entry
constexpr int kCbStart = 1, kCbRestored = 3, kCbFailed = 4, kCbExists = 5, kCbMediaWait = 8,
              kCbFinished = 9, kCbUnavailable = 11, kCbSizeExceeded = 14, kCbMediaMsg = 15,
              kCbLanFree = 87,
              kCbNullLink = 19;
// Answers of the status callback share one number space with the result codes, so a stop answer
// such as 101 can travel up through the same return values as an error. 140 means go on and is
// turned into 0 before it reaches the caller of rpDoIt.
constexpr int kAnsContinue = 140, kAnsAbort = 101, kAnsReplace = 141, kAnsKeep = 142,
              kAnsRetry = 143, kAnsSkip = 144, kAnsYesAll = 904, kAnsNoAll = 905;
// States kept in mountWaitState between media waits. With 908 and 910 the callback is asked again
// at the next wait; 909 and 912 hold without asking.
constexpr int kMwGoOn = 907, kMwAsk = 908, kMwQuiet = 909, kMwSkipAsk = 910, kMwSkipQuiet = 912;

// The types above 0xFF do not fit the one type byte of the short verb header, so they can only
// come with the twelve-byte header that ReceiveAndProcessVerbs recognises.
constexpr uint32_t kVbData = 7, kVbConfirm = 9, kVbEndTxn = 0x13, kVbMigrBegin = 0x38,
                   kVbMigrEnd = 0x39, kVbBeginObjData = 0x50, kVbEndObjData = 0x51,
                   kVbPartialObjData = 0x52, kVbExtData = 0x100, kVbFramedData = 0x200,
                   kVbEndFramedData = 0x300, kVbStreamMarker = 0x400, kVbObjectInsNorm = 0x1000,
                   kVbIgnored = 0x1100, kVbBeginObjDataEnh = 0x50100;

RestorePrivObject_t* obj(void* p) { return static_cast<RestorePrivObject_t*>(p); }

// The bytes are widened before the shift because a plain byte would be promoted to a signed int
// and the shift by 24 could reach its sign bit. The bytes 00 00 01 02 give 258.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// High word first: 00 00 00 01 followed by 00 00 00 02 gives 4294967298.
uint64_t hiLo(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

// Compares a whole field, not one bit: a type whose masked value is 0x18 also has bit 0x10 set,
// yet it is no link.
bool isSymLink(const RestEntry_t* e) { return (e->attrib.type & 0x38) == 0x10; }
bool hasLinks(const RestEntry_t* e) { return (e->attrib.type & 256) != 0 && e->nextLink != nullptr; }

// Null without a session, and possibly with one, so callers test the result before they read an
// option.
clientOptions* optionsOf(RestorePrivObject_t* o) {
  if (o->sess == nullptr) return nullptr;
  return o->sess->shadowOptions != nullptr ? o->sess->shadowOptions : o->sess->sessOptions;
}

uint8_t repositoryOf(RestorePrivObject_t* o) { return o->rpType == 0 ? 11 : 10; }

uint32_t tocToken(RestoreSpec_t* spec) {
  corrSTable_t* t = spec != nullptr ? spec->corrTable : nullptr;
  return t != nullptr && t->ctGetTocSetToken != nullptr ? t->ctGetTocSetToken(t) : 0;
}

// Opens the transaction and asks for the n objects in it; if the opening fails, nothing is
// requested. A token other than 0 selects the enhanced request, since 0 is how tocToken says there
// is none. Only the request goes out here: the objects are read later by ReceiveAndProcessVerbs.
int sendRetrieve(RestorePrivObject_t* o, RestoreSpec_t* spec, const uint64_t* ids, uint16_t n,
                 uint8_t mountWait) {
  const char* who = n == 1 ? "RestoreFile" : "ProcessBatchList";
  int rc = cuBeginTxn(o->sess);
  if (rc != 0) {
    if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 20332, who, rc);
    return rc;
  }
  uint32_t token = tocToken(spec);
  rc = token != 0 ? cuObjRtrvEnhanced(o->sess, ids, n, repositoryOf(o), mountWait, token)
                  : cuObjRtrv(o->sess, ids, n, repositoryOf(o), mountWait);
  if (rc != 0 && TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 20333, who, static_cast<int>(n), rc);
  return rc;
}

// The report of a failed object; the answer, 140 when there is no callback.
int reportFailed(RestorePrivObject_t* o, int rc) { return rcCallBack(o, kCbFailed, rc); }

// Closes an open output and, for a restore or retrieve, deletes what was
// written of it.
void dropPartial(RestorePrivObject_t* o, RestoreData_t* rd) {
  // An output that is no longer open is left alone, which keeps finished files from being deleted
  // when this runs at the end of a retrieval. The deletion needs destSpec, so dropPartial has to
  // come before releaseDest.
  if (rd->outHandle == nullptr) return;
  rcCloseFileHandle(o, rd);
  if ((o->rpType == 0 || o->rpType == 1) && rd->outputMade && rd->destSpec != nullptr)
    fioDelete(rd->destSpec);
  rd->outputMade = 0;
}

// Clearing the pointer matters because this runs at the start and end of an object and again in
// the clean-up of retrieve; without it the same spec would be freed twice.
void releaseDest(RestoreData_t* rd) {
  fmDeleteFileSpec(rd->destSpec);
  rd->destSpec = nullptr;
}

// The destination of an entry as the writer needs it: marked with its root,
// a network-share path put right.
fileSpec_t* entryDest(RestoreSpec_t* spec, RestEntry_t* e) {
  // The caller owns the result and frees it. Both callers turn null into kRpRcNoMemory.
  fileSpec_t* dest = getDestFileSpec(spec, e);
  if (dest == nullptr) return nullptr;
  rcMarkDestRoot(spec, dest);
  if (dest->hl != nullptr) restore::rpFixUncPath(dest->hl);
  return dest;
}

void fillOwner(RestorePrivObject_t* o, RestEntry_t* e) {
  RestoreSpec_t* s = e->spec;
  if (s == nullptr || (s->owner != nullptr && s->owner[0] != '\0')) return;
  (void)o;  // the user name of an owner id comes with the id object; "root" stands in
  s->owner = const_cast<char*>("root");
}

// The restore or retrieve of one entry, repeated on retry and media wait,
// with a lost session reopened at most kReopenRounds times.
// The reopen's notices go to the status callback; the reopen itself goes
// on (the notice handler answers 0, which the reopen would take as "stop"
// and report as a session regained).
int reopenNotice(Sess_o* sess, int reason, void* restObj, const char* text) {
  rcHandleReopenCallBack(sess, reason, restObj, text);
  return kReconnectGoOn;
}

// The entry the lost session cut, once the session did not come back: what
// it wrote was removed with its stream, and it is reported failed with the
// loss, once.
void reportCutEntry(RestorePrivObject_t* o, RestoreSpec_t* spec, int rc) {
  RestEntry_t* e = o->cutEntry;
  // Cleared before anything else, so a second call finds no entry and cannot report the loss
  // twice.
  o->cutEntry = nullptr;
  if (e == nullptr || e->done) return;
  e->done = 1;
  // Fills the callback data anew, which also replaces the destSpec that objectOpen had pointed at
  // a specification released together with the stream.
  SetupCallback(o, e->spec != nullptr ? e->spec : spec, e);
  reportFailed(o, rc);
}

// Repeats ProcessFile until it gives a final code. Retry (143) and go on (907) repeat without a
// limit, while lost sessions are counted over the whole life of the entry: the loss after the last
// of kReopenRounds rounds is returned as it is. The entry ends up done whatever the result, so the
// walk in rpDoIt does not meet it a second time.
int workAlone(RestorePrivObject_t* o, RestoreSpec_t* spec, RestEntry_t* e) {
  int rc = 0, reopens = 0;
  for (;;) {
    rc = ProcessFile(o, spec, e);
    if (rc == kAnsRetry || rc == kMwGoOn) continue;
    if (rc < 0) {
      if (++reopens > kReopenRounds) break;
      int r = ReopenSess(o->sess, reopenNotice, o);
      if (r == 0) continue;
      break;  // 500 or another failure keeps the lost session's code
    }
    break;
  }
  if (rc < 0) reportCutEntry(o, spec, rc);
  // A "replace" answer given in ProcessFile sets overWrite for this entry alone; the next entry
  // has to start from the replace mode again.
  rcSetOverWrite(o);
  if ((o->rpType == 0 || o->rpType == 1) && hasLinks(e)) rc = HardLinkRestore(o, spec, e, rc);
  e->done = 1;
  return rc;
}

// Makes rd ready for one object of the stream without touching the disk. The specification built
// here belongs to rd until releaseDest, and the caller must have released the previous one. The
// names are copied into fixed arrays and cut if they do not fit.
int objectOpen(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd, RestEntry_t* e) {
  rd->destSpec = entryDest(e->spec != nullptr ? e->spec : spec, e);
  if (rd->destSpec == nullptr) return kRpRcNoMemory;
  rd->attrib = e->attrib;
  snprintf(rd->fsName, sizeof rd->fsName, "%s", e->fsName != nullptr ? e->fsName : "");
  snprintf(rd->hlName, sizeof rd->hlName, "%s", e->hl != nullptr ? e->hl : "");
  snprintf(rd->llName, sizeof rd->llName, "%s", e->ll != nullptr ? e->ll : "");
  // SetupCallback writes the destination of the request into destSpec, so the entry's own
  // destination has to be set after it.
  SetupCallback(o, spec, e);
  if (o->cbData != nullptr) o->cbData->destSpec = rd->destSpec;
  fillOwner(o, e);
  if (rcSetupParentFileSpec(rd) != 0) return kRpRcNoMemory;
  // fileOpen says that an object of the stream is in hand, not that a file is open. openPending
  // leaves the opening to the first data verb; an object without data is made when its end verb
  // arrives.
  rd->fileOpen = 1;
  rd->openPending = 1;
  rd->skipped = 0;
  rd->objFailed = 0;
  restore::rsSubfileBegin(o, rd, e);
  return 0;
}

// The key block of an enhanced begin verb: the check bytes, then the key.
int takeKey(RestorePrivObject_t* o, RestoreData_t* rd, const uint8_t* v, uint32_t len) {
  // The block's offset stands in bytes 21 and 22 and its length in 23 and 24, both counted into
  // the area that starts at byte 41. With offset 0 and length 36 the verb must be at least 77
  // bytes long, and the block then holds four check bytes and a key of 32.
  if (len < 41) return kRsRcProtocol;
  uint16_t off = static_cast<uint16_t>((v[21] << 8) | v[22]);
  uint16_t klen = static_cast<uint16_t>((v[23] << 8) | v[24]);
  if (klen == 0) return 0;  // the object goes on without a key
  if (klen > kRsKeyBlockMax || 41u + off + klen > len) return 4580;
  uint8_t block[kRsKeyBlockMax + 1] = {};
  uint32_t blen = klen;
  Sess_o* sess = o->sess;
  if (sess->sessGetUint8(kRsAttrKeyDecrypt) == 1 && sess->decryptHook != nullptr) {
    uint8_t in[kRsKeyBlockMax];
    memcpy(in, v + 41 + off, klen);
    // blen goes in as the room in block and comes back as the number of bytes written, which the
    // check below relies on.
    blen = sizeof block - 1;
    int rc = sess->decryptHook(sess, in, klen, block, &blen, 0, nullptr);
    core::secureWipe(in, sizeof in);
    if (rc != 0) {
      core::secureWipe(block, sizeof block);
      return rc;
    }
  } else if (sess->sessGetUint16(kRsAttrCommMethod) == kRsCommInProcess) {
    memcpy(block, v + 41 + off, klen);
  } else {
    // A key in clear on a real wire is refused.
    return 4580;
  }
  int rc = 0;
  // The length is tested for less than 4 first, because blen - 4 is unsigned: 3 would become
  // 4294967295. The key must be shorter than its field, so at least one zero byte remains behind
  // it.
  if (blen < 4 || memcmp(block, kRsKeyBlockCheck, 4) != 0 || blen - 4 >= sizeof rd->transparentKey) {
    rc = 4580;
  } else {
    memset(rd->transparentKey, 0, sizeof rd->transparentKey);
    memcpy(rd->transparentKey, block + 4, blen - 4);
    rd->transparentKeyOn = 1;
  }
  // Wiped on success as well as on refusal, since the block on the stack still holds the key.
  core::secureWipe(block, sizeof block);
  return rc;
}

// An object the disk-full handler gave up was reported and removed: the
// rest of its data is dropped and the stream goes on with the next object.
bool givenUpOnFullDisk(RestoreData_t* rd, int rc, bool* skipData) {
  if (!rcFailedOnFullDisk(rd, rc)) return false;
  *skipData = true;
  return true;
}

// Compression and encryption can hold back bytes until they know that no more input follows.
// lastBuff tells rcWriteFile so for one call and is taken back at once, or the next object's first
// buffer would count as a last one. It must run before the file is closed. Code 121 from this call
// counts as a normal end.
int drainCoder(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd, Crypto* crypto) {
  if (!rd->compressed && crypto == nullptr) return 0;
  if (rd->outHandle == nullptr) return 0;
  rd->lastBuff = 1;
  int rc = rcWriteFile(o, spec, rd, crypto, o->keyRing);
  rd->lastBuff = 0;
  return rc == 121 ? 0 : rc;
}

}  // namespace

namespace restore {

void rpFixUncPath(char* path) {
  if (path == nullptr || path[0] != '\\' || path[1] != '\\') return;
  // Moves the tail, which overlaps the path, down by one. For \\srv\share, 11 characters long, 11
  // bytes move: the 10 characters after the first backslash and the terminator, leaving
  // \srv\share.
  memmove(path, path + 1, strlen(path));
}

// Decides what a failed batch does next: end with the code, report and go on, or run the
// unfinished entries one at a time so that a fault of one object does not cost the others. Code
// 111, for instance, falls in the range 105 to 112 and means alone; if an entry then fails with
// 111 by itself, ProcessFile passes the code on and the restore ends.
rpBatchOutcome rpBatchOutcomeOf(int rc) {
  switch (rc) {
    case 0: case 1: case 3: case 6: case 7: case 8: case 11: case 12: case 13: case 101: case 126:
      return kBatchReturn;
    case 196:
      return kBatchReport0;
    case 4581: case 5801: case 5802:
      return kBatchReportAnswer;
    case 144: case 167: case 197: case 204: case 209: case 236: case 288: case 935: case 4580:
    case 4583: case 4584:
      return kBatchMarkFirstAlone;
    case 159:
      return kBatchReportAlone;
    case 2: case 4: case 5: case 9: case 10: case 14: case 15: case -250: case 122: case 137:
    case 143: case 150: case 176: case 274: case 440: case 645:
      return kBatchAlone;
    default:
      break;
  }
  if ((rc >= 105 && rc <= 112) || (rc >= 116 && rc <= 119) || (rc >= 127 && rc <= 130) ||
      (rc >= 164 && rc <= 166))
    return kBatchAlone;
  // Codes not listed end the restore, unless the test switch asks to carry on with single entries.
  return TEST_CONT_RESTORE.on ? kBatchAlone : kBatchReturn;
}

}  // namespace restore

// Points the callback data at one entry. The names and attributes are borrowed, not copied, so the
// data holds only as long as the entry does and must be filled again before a report about another
// one.
void SetupCallback(RestorePrivObject_t* o, RestoreSpec_t* spec, RestEntry_t* e) {
  rCallBackData* cb = o->cbData;
  if (cb == nullptr || e == nullptr) return;
  cb->fsID = e->fsID;
  cb->fsName = e->fsName;
  cb->destFsName = e->destFsName;
  // A directory-tree entry is shown under the source's actual file space.
  fileSpec_t* source = spec != nullptr ? spec->fileSpec : nullptr;
  if (e->tsaType == 6 && source != nullptr)
    cb->fsName = cb->destFsName = fmGetActualFileSpace(source);
  cb->hl = e->hl;
  cb->ll = e->ll;
  cb->destHl = e->destHl;
  cb->destLl = e->destLl;
  cb->attrib = &e->attrib;
  cb->replaceMode = restore::rcGetReplaceMode(o);
  // Shown as "source --> destination" when the request names a destination.
  cb->restoredValue = e->hasDest;
  cb->sess = o->sess;
  cb->active = e->active;
  cb->jnlComm = spec != nullptr ? spec->jnlComm : nullptr;
  cb->driveLetter = source != nullptr ? source->driveLetter : '\0';
  cb->hasDest = e->hasDest;
  cb->destSpec = spec != nullptr ? spec->destFileSpec : nullptr;
  // These belong to a single report; without the reset a message or mark of the previous object
  // would show up with this one.
  cb->subfilePiece = 0;
  cb->msgText = nullptr;
  cb->noQueryMount = 0;
  clientOptions* opts = optionsOf(o);
  cb->auditLogging = opts != nullptr ? opts->auditLogging : 0;
}

// Turns a media wait into one of three results: go on (907), skip (144) or another answer, which
// goes back to the caller. Say the state is 908 and the callback answers 909: the state becomes
// 909, the message callback runs, and its 140 makes 907; later waits go straight to the message.
// An answer of 101 is kept too, so later waits end without a question.
int HandleMediaWaitCallBack(RestorePrivObject_t* o, int rc) {
  int answer = o->mountWaitState;
  if (answer == kMwAsk || answer == kMwSkipAsk) {
    answer = rcCallBack(o, kCbMediaWait, rc);
    o->mountWaitState = answer;
  }
  switch (answer) {
    case kAnsAbort:
      return kAnsAbort;
    case kMwAsk:
    case kMwQuiet: {
      int a = rcCallBack(o, kCbMediaMsg, rc);
      return a == kAnsContinue ? kMwGoOn : a;
    }
    case kMwSkipAsk:
    case kMwSkipQuiet: {
      int a = rcCallBack(o, kCbFailed, 159);
      return a == kAnsContinue ? kAnsSkip : a;
    }
    default:
      // Any other state or answer counts as going on this time and asks again at the next wait.
      o->mountWaitState = kMwAsk;
      return kMwGoOn;
  }
}

// Reads verbs until the transaction ends or something fails. Each object runs from a begin verb
// over data verbs to an end verb, and cur, curId and skipData describe the one in hand. With
// skipData on, data is read but dropped, which keeps the stream in step so the next object can
// still be taken. index returns the place of the entry begun last, or -1 if none was.
int ReceiveAndProcessVerbs(RestorePrivObject_t* o, RestoreSpec_t* spec, RestoreData_t* rd,
                           RestEntry_t** batch, uint32_t count, int* index) {
  Crypto* crypto = nullptr;
  int rc = 0;
  bool skipData = true;
  RestEntry_t* cur = nullptr;
  uint64_t curId = 0;
  *index = -1;
  o->cutEntry = nullptr;
  // The whole stream's time runs from the retrieval; each data verb's wait
  // is stamped around its own receive.
  const timeval streamStart = rd->recvStartTime;
  // Early returns through here skip the clean-up at the bottom of the function; retrieve repeats
  // that clean-up, so an open output and the destination are still taken care of.
  auto finish = [&](int r) {
    delete_Crypto(crypto);
    crypto = nullptr;
    return r;
  };
  for (;;) {
    uint8_t* v = nullptr;
    gettimeofday(&rd->recvStartTime, nullptr);
    rc = o->sess->sessRecvVerb(&v);
    gettimeofday(&rd->recvDoneTime, nullptr);
    if (rc != 0) {
      if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 20334, rc);
      if (rc < 0) o->cutEntry = cur;
      break;
    }
    // The length counts the header too, as the offsets below are measured from the start of the
    // verb. A value of 8 in the type byte announces the long header, with type and length as
    // four-byte numbers.
    uint32_t type = v[2], len = (uint32_t{v[0]} << 8) | v[1], hdr = 4;
    if (v[2] == 8) {
      type = be32(v + 4);
      len = be32(v + 8);
      hdr = 12;
    }
    rd->verbType = type;
    rd->verbBufP = v;
    rd->verbLen = len;
    rd->extVerb = hdr == 12;
    rd->verbHdrLen = hdr;
    rd->plainVerbP = v;
    if (type == kVbBeginObjData || type == kVbBeginObjDataEnh || type == kVbObjectInsNorm ||
        type == kVbMigrBegin) {
      if (type == kVbMigrBegin) {
        rd->fileOpen = 1;
        continue;
      }
      // The object id stands at a different place in each begin verb. For the plain one it fills
      // bytes 4 to 11, so the verb needs a length of 12 or more. A begin while another object is
      // still in hand is a protocol error.
      size_t at = type == kVbBeginObjData ? 4 : type == kVbBeginObjDataEnh ? 13 : 83;
      if (len < at + 8 || cur != nullptr) {
        rc = kRsRcProtocol;
        break;
      }
      uint64_t id = hiLo(v + at);
      int found = -1;
      // Entries are found by id, not by position, so the server may send the objects in another
      // order than they were asked for. Finished entries are passed over, which lets an id that is
      // listed twice match its second entry.
      for (uint32_t i = 0; i < count && found < 0; i++)
        if (!batch[i]->done && batch[i]->objId == id) found = static_cast<int>(i);
      if (found < 0) {
        // Not an object of this retrieval: the stream cannot be trusted.
        rc = kRsRcProtocol;
        break;
      }
      *index = found;
      cur = batch[found];
      curId = id;
      releaseDest(rd);
      rc = objectOpen(o, spec, rd, cur);
      if (rc != 0) return finish(rc);
      // A restore does not write links from this stream. In a batch the retry code leads to single
      // runs, where ProcessFile hands a link to RestoreSymLink.
      if (isSymLink(cur) && o->rpType == 0) {
        rc = kAnsRetry;
        break;
      }
      if (type == kVbBeginObjDataEnh) {
        rc = takeKey(o, rd, v, len);
        if (rc != 0) return finish(rc);
      }
      skipData = false;
      continue;
    }
    if (type == kVbData || type == kVbExtData || type == kVbFramedData) {
      if (!rd->fileOpen || skipData) continue;
      if (rd->openPending) {
        rc = rcInitDataTransformer(rd, &o, &crypto, o->keyRing);
        // Only this object is left out: its remaining data is dropped and the stream goes on.
        if (rc == 4582) {
          skipData = true;
          rc = 0;
          continue;
        }
        if (rc != 0) {
          vltFree(rd->fdbP, __FILE__, __LINE__);
          rd->fdbP = nullptr;
          // 159 leaves by the end of the function, where the entry is marked done so it is not
          // fetched again. Other codes return at once with the entry unfinished.
          if (rc == 159) break;
          return finish(rc);
        }
        if (rd->fdbPartial) continue;
        rc = restore::rsSubfileDirect(o, spec, rd);
        if (rc != 0) {
          // The piece cannot go to its temporary file: the object fails.
          int a = reportFailed(o, rc);
          rd->objFailed = 1;
          skipData = true;
          rc = a == kAnsContinue ? 0 : a;
          if (rc != 0) break;
          continue;
        }
      }
      rc = rcWriteFile(o, spec, rd, crypto, o->keyRing);
      if (rd->fdbP != nullptr) vltFree(rd->fdbP, __FILE__, __LINE__);
      rd->fdbP = nullptr;
      // A full disk costs only the object that hit it, if the handler dealt with it; the batch
      // goes on.
      if (rc != 0 && givenUpOnFullDisk(rd, rc, &skipData)) rc = 0;
      if (rc != 0) break;
      continue;
    }
    if (type == kVbPartialObjData) {
      if (!rd->fileOpen || skipData) continue;
      rc = rcWriteFile(o, spec, rd, nullptr, o->keyRing);
      if (rc != 0 && givenUpOnFullDisk(rd, rc, &skipData)) rc = 0;
      if (rc != 0) break;
      continue;
    }
    if (type == kVbStreamMarker) {
      // A marker of this kind splits the data of one object. What the coder still holds is written
      // first, then openPending makes the next data verb set up its transformation afresh.
      if (len > 12 && v[12] == 2 && rd->fileOpen && !skipData && !rd->openPending) {
        rc = drainCoder(o, spec, rd, crypto);
        if (rc != 0) break;
        rd->openPending = 1;
      }
      continue;
    }
    if (type == kVbEndObjData || type == kVbEndFramedData || type == kVbMigrEnd) {
      // The reason byte also moves with the verb. In the plain end verb it is byte 12, right
      // behind the id in bytes 4 to 11.
      size_t at = type == kVbEndObjData ? 12 : type == kVbEndFramedData ? 23 : 8;
      if (len <= at || cur == nullptr) {
        rc = kRsRcProtocol;
        break;
      }
      int reason = v[at];
      if (reason == 0 && type == kVbEndObjData && hiLo(v + 4) != curId) {
        // An end for another object than the one in hand.
        rc = kRsRcProtocol;
        break;
      }
      if (reason == 0) {
        rc = drainCoder(o, spec, rd, crypto);
        if (rc != 0) {
          if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 20338, cur->fsName, cur->hl, cur->ll, rc);
          break;
        }
        if (rd->outHandle != nullptr) {
          // What the close could not finish for lack of space was removed;
          // unless the answer stops the restore, the object failed alone.
          rc = rcAnswerCloseOutOfSpace(o, spec, rd, rcCloseFileHandle(o, rd));
          if (rc != 0) break;
        } else if (!rd->skipped && !rd->objFailed && rd->fileOpen && !skipData) {
          // No data verb came: the object is written empty (a directory
          // gets its attributes).
          int z = rcCreateZeroLengthFile(o, spec, rd);
          if (z != kAnsContinue && z != 0) {
            rc = z;
            break;
          }
        }
        if (!rd->objFailed && !skipData) {
          rc = restore::rsSubfileComplete(o, rd);
          if (rc != 0) break;
        }
        // Set before the report, so a stop answer to it does not leave a finished object open for
        // another fetch.
        cur->done = 1;
        rd->fileOpen = 0;
        // An object given up on the way was reported then, not restored.
        if (o->rpType != 3 && !rd->skipped && !rd->objFailed &&
            restore::rsSubfileReportsRestored(rd)) {
          int a = rcCallBack(o, kCbRestored, 0);
          if (a != kAnsContinue && a != 0) {
            rc = a;
            break;
          }
        }
      } else {
        rc = reason;
        if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 20339, reason);
        // Reason 5 means done only if there was nothing to receive. A file with size 0 is made
        // here and rc becomes 0; one with size 100 keeps the 5, which ends the loop. In a batch
        // the unfinished entries then run alone, where ProcessFile counts 5 as success.
        if (reason == 5) {
          if (rd->outHandle != nullptr) rcCloseFileHandle(o, rd);
          // A directory carries no data whatever size its attributes show:
          // it is made with its attributes as an empty file is.
          bool made = false;
          if (cur->attrib.size == 0 || rpObjKind(cur->attrib) == 2) {
            int z = rcCreateZeroLengthFile(o, spec, rd);
            rc = z == kAnsContinue ? 0 : z;
            made = rc == 0;
          }
          if (rc == 0) cur->done = 1;
          // What was made is reported restored, as an object with data is.
          if (made && o->rpType != 3) {
            int a = rcCallBack(o, kCbRestored, 0);
            if (a != kAnsContinue && a != 0) rc = a;
          }
        }
        // These concern one object, so with the answer 140 the stream goes on. Left as it is, -250
        // would be negative and look like a lost session to ProcessBatchList.
        if (rc == 106 || rc == -250 || rc == 935) {
          if (rd->outHandle != nullptr) rcCloseFileHandle(o, rd);
          int a = reportFailed(o, rc);
          rc = a == kAnsContinue ? 0 : a;
        }
        if (rc != 0) break;
      }
      // The coder belongs to one object; the next one gets its own from its first data verb.
      delete_Crypto(crypto);
      crypto = nullptr;
      releaseDest(rd);
      cur = nullptr;
      skipData = true;
      continue;
    }
    if (type == kVbConfirm) {
      rc = cuConfirmResp(o->sess, 1, 0);
      if (rc != 0) {
        if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 20334, rc);
        break;
      }
      continue;
    }
    if (type == kVbEndTxn) {
      if (len < 6) {
        rc = kRsRcProtocol;
        break;
      }
      timeval now;
      gettimeofday(&now, nullptr);
      // Uses the saved start, because recvStartTime has been stamped again for every verb. From 10
      // s 900000 µs to 12 s 100000 µs this gives 2 - 0.8 = 1.2 seconds.
      rd->dataSecs = (now.tv_sec - streamStart.tv_sec) + (now.tv_usec - streamStart.tv_usec) / 1e6;
      // Only this value carries a failure reason, in the byte behind it; with any other the loop
      // ends with rc still 0.
      if (v[4] == 2) {
        rc = v[5];
        if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 20339, rc);
        if (rc == 5 && count > 0) batch[count - 1]->done = 1;
      }
      break;
    }
    if (type == kVbIgnored) continue;
    trNlsLogPrintf(__FILE__, __LINE__, TR_RESTORE, 20345, type);
    rc = kRsRcUnexpectedVerb;
    break;
  }
  // With these codes the entry begun last must not be tried again when ProcessBatchList goes
  // through the unfinished ones.
  if ((rc == 159 || rc == 165 || rc == 197 || rc == 288) && *index >= 0) batch[*index]->done = 1;
  dropPartial(o, rd);
  releaseDest(rd);
  return finish(rc);
}

namespace {

// One retrieval of ids, its stream and its clean-up.
int retrieve(RestorePrivObject_t* o, RestoreSpec_t* spec, RestEntry_t** batch, uint32_t count,
             uint8_t mountWait, int* index, double* secs) {
  std::vector<uint64_t> ids(count);
  for (uint32_t i = 0; i < count; i++) ids[i] = batch[i]->objId;
  RestoreData_t rd;
  rcSetupRestData(o, spec, &rd);
  // Stamped before the request goes out, since ReceiveAndProcessVerbs takes it as the start of the
  // whole stream; the time measured thus includes the server's delay before the first verb.
  gettimeofday(&rd.recvStartTime, nullptr);
  // The count fits 16 bits because the batch limit in rpDoIt is itself read as a 16-bit number.
  int rc = sendRetrieve(o, spec, ids.data(), static_cast<uint16_t>(count), mountWait);
  if (rc == 0) {
    rc = ReceiveAndProcessVerbs(o, spec, &rd, batch, count, index);
    // The stream is drained after a failure unless its EndTxn was read.
    if (rc > 0 && rd.verbType != kVbEndTxn) {
      int f = cuFlushServerStream(o->sess);
      if (f != 0) rc = f;
    }
    if (secs != nullptr) *secs = rd.dataSecs;
  }
  dropPartial(o, &rd);
  // Comes after dropPartial, since deleting a partial file changes the times of its directory.
  rcSetupParentFileSpec(&rd);  // the last directory's times go back
  releaseDest(&rd);
  return rc;
}

}  // namespace

int RestoreFile(RestorePrivObject_t* o, RestoreSpec_t* spec, void*, RestEntry_t* e, fileSpec_t*,
                double* secs, int, int) {
  int index = -1;
  if (secs != nullptr) *secs = 0;
  // noTapePrompt is off for the first try and set by ProcessFile once a media wait was answered
  // with go on, so the repeated request is the one sent with kMountWait.
  return retrieve(o, spec, &e, 1, e->noTapePrompt ? kMountWait : 1, &index, secs);
}

// Restores one entry and reduces the outcome to what workAlone needs: 0 to go on, 143 to try
// again, a negative code for a lost session, anything else to end the restore. Failures of a
// single object are reported here and mostly become 0.
int ProcessFile(RestorePrivObject_t* o, RestoreSpec_t* spec, RestEntry_t* e) {
  RestoreSpec_t* es = e->spec != nullptr ? e->spec : spec;
  fileSpec_t* dest = entryDest(es, e);
  if (dest == nullptr) return kRpRcNoMemory;
  SetupCallback(o, es, e);
  if (o->cbData != nullptr) o->cbData->destSpec = dest;
  fillOwner(o, e);
  int rc = 0;
  if (isSymLink(e) && (o->rpType == 0 || o->rpType == 1)) {
    rc = RestoreSymLink(o, es, e, dest);
  } else {
    uint16_t kind = rpObjKind(e->attrib);
    // The question comes before the request, so an object the user keeps is never fetched. An
    // overWrite already set for this entry skips it, which also keeps a retry after "replace" from
    // asking again.
    if ((kind == 1 || kind == 4) && o->overWrite == 0 && fioCheckFileAccess(dest, 0) == 0) {
      int a = rcCallBack(o, kCbExists, 108);
      switch (a) {
        case kAnsAbort:
          fmDeleteFileSpec(dest);
          return kAnsAbort;
        case kAnsReplace:
          o->overWrite = 1;
          break;
        case kAnsYesAll:
          o->overWrite = 1;
          // Unlike a single "replace", this changes the mode itself and therefore holds for the
          // entries that follow.
          restore::rcSetReplaceMode(o, 2);
          if (o->cbData != nullptr) o->cbData->replaceMode = 2;
          break;
        case kAnsNoAll:
          restore::rcSetReplaceMode(o, 3);
          if (o->cbData != nullptr) o->cbData->replaceMode = 3;
          [[fallthrough]];
        case kAnsKeep:
        case kAnsContinue:
          fmDeleteFileSpec(dest);
          return 0;
        default:
          fmDeleteFileSpec(dest);
          return a;
      }
    }
    double secs = 0;
    rc = RestoreFile(o, es, nullptr, e, dest, &secs, o->callback != nullptr, 0);
  }
  fmDeleteFileSpec(dest);
  int out = rc;
  if (rc != 0 && TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 20331, e->fsName, e->hl, e->ll, rc);
  switch (rc) {
    case -250: case 0: case 5:
      out = 0;
      break;
    case 2: case 5801: case 5802: {
      int a = reportFailed(o, rc);
      // Here the answer "go on" does not save the restore: the code itself is returned and ends
      // it.
      out = a == kAnsContinue ? rc : a;
      break;
    }
    case 4581: {
      int a = reportFailed(o, rc);
      out = a == kAnsContinue ? 0 : a;
      break;
    }
    case 9: {
      int a = HandleMediaWaitCallBack(o, rc);
      if (a == kMwGoOn) {
        // The pair of this flag and the retry code brings the same entry back through workAlone,
        // this time with a request that waits for the mount.
        e->noTapePrompt = 1;
        if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 21771, e->fsName, e->hl, e->ll);
        out = kAnsRetry;
      } else {
        out = a == kAnsSkip ? 0 : a;
      }
      break;
    }
    case 14: {
      int a = rcCallBack(o, kCbUnavailable, 14);
      if (a == kAnsContinue) e->noTapePrompt = 0;
      out = a == kAnsContinue ? 0 : a;
      break;
    }
    case 105: case 106: case 107: case 109: case 110: case 112: case 116: case 117: case 118:
    case 119: case 122: case 128: case 129: case 130: case 137: case 150: case 164: case 165:
    case 166: case 176: case 274: case 440:
      out = 0;
      break;
    case 108: case 115: case 144: case 159: case 167: case 197: case 204: case 209: case 236: case 288:
    case 935: case 4580: case 4582: case 4583: case 4584: {
      int a = reportFailed(o, rc);
      out = a == kAnsContinue ? 0 : a;
      break;
    }
    case 180: {
      int a = rcCallBack(o, kCbNullLink, 0);
      out = a == kAnsContinue ? 0 : a;
      break;
    }
    case 196:
      reportFailed(o, rc);
      out = 0;
      break;
    default:
      // Negative codes are kept out, so even under the test switch a lost session still reaches
      // the reopen in workAlone.
      if (rc > 0 && TEST_CONT_RESTORE.on && rc != 101 && rc != 104 && rc != 111 && rc != 126 &&
          rc != 127 && rc != 143 && rc != 645 && !(rc >= 1 && rc <= 15))
        out = 0;
      break;
  }
  if (o->sess != nullptr) o->sess->sessFlushEvent();
  // 143 is deliberately not among these: workAlone needs to see it to repeat the entry.
  if (out == kAnsContinue || out == kAnsSkip) out = 0;
  return out;
}

// Fetches several entries in one request and, if that fails, decides by rpBatchOutcomeOf. The
// mount setting of the first entry applies to the whole request. If two of five entries were done
// when the stream ended with code 5, the other three are fetched one by one.
int ProcessBatchList(RestorePrivObject_t* o, RestoreSpec_t* spec, RestEntry_t** batch,
                     uint32_t count) {
  restore::DestinationHold destination;
  int index = -1;
  int rc = retrieve(o, spec, batch, count, batch[0]->noTapePrompt ? kMountWait : 1, &index,
                    nullptr);
  if (rc == 0) {
    for (uint32_t i = 0; i < count; i++) {
      // Further links are made only after the whole stream has ended without error; entries that
      // run alone get theirs in workAlone.
      if ((o->rpType == 0 || o->rpType == 1) && hasLinks(batch[i])) {
        rc = HardLinkRestore(o, spec, batch[i], 0);
        if (rc != 0) return rc;
      }
    }
    return 0;
  }
  if (rc < 0) return rc;  // a lost session: the caller reopens it
  switch (restore::rpBatchOutcomeOf(rc)) {
    case restore::kBatchReturn:
      return rc;
    case restore::kBatchReport0:
      reportFailed(o, rc);
      return 0;
    case restore::kBatchReportAnswer: {
      int a = reportFailed(o, rc);
      return a == kAnsContinue ? 0 : a;
    }
    case restore::kBatchMarkFirstAlone:
      batch[0]->done = 1;
      reportFailed(o, rc);
      break;
    case restore::kBatchReportAlone:
      reportFailed(o, rc);
      break;
    case restore::kBatchAlone:
      break;
  }
  for (uint32_t i = 0; i < count; i++) {
    if (batch[i]->done) continue;
    int r = workAlone(o, spec, batch[i]);
    if (r != 0) return r;
  }
  return 0;
}

int rpAbort(void* restObj, RestoreSpec_t*) {
  RestorePrivObject_t* o = obj(restObj);
  // A list that is being worked is not freed, as rpDoIt still holds pointers to its entries.
  if (o->listCursor) return kRsRcListWorked;
  rpDestroyRestList(o);
  rmDestroyMemPool(o);
  return 0;
}

namespace {

// Ends the list as every exit of rpDoIt does.
int endList(RestorePrivObject_t* o, RestoreSpec_t* spec, int rc, bool processed) {
  // Through a storage agent the agent's counters are reported; its answer
  // changes nothing.
  if (processed && o->sess != nullptr && o->cbData != nullptr &&
      o->sess->sessGetUint8(kSessPathAttribute) == kSessPathLanFree) {
    rmGetLfStatsFromVS(o->sess, o->cbData);
    rcCallBack(o, kCbLanFree, 0);
  }
  if (processed && rc != kAnsAbort &&
      (spec->specType & (67108864u | 134217728u | 4194304u)) == 0)
    rcCallBack(o, kCbFinished, rc);
  // Has to come first: with listCursor still set, rpAbort would refuse and the list would stay
  // allocated.
  o->listCursor = 0;
  restore::rsSubfileFinish(o);
  rpAbort(o, spec);
  // With the size at 0, another rpDoIt on this object takes the empty-list path and returns 0.
  o->listSize = 0;
  o->listCapacity = 0;
  if (rc != 0 && TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 20325, rc);
  if (rc == kAnsContinue) rc = 0;
  // If no entry was worked on, the caller gets kRsRcNothingDone whatever rc was, even when the
  // start report was answered with a stop.
  return processed ? rc : kRsRcNothingDone;
}

void orderList(RestorePrivObject_t* o, RestoreSpec_t* spec) {
  if (!spec->latest) {
    if (o->rpType == 1) {
      rpSortUnique(o);
      MakeUnique(o->restList, o->listSize, 1);
    }
  } else {
    rpSortUnique(o);
    if (!spec->groupRestore) MakeUnique(o->restList, o->listSize, 0);
    SynchSubFileEntries(o->restList, o->listSize, o->dcListObj);
  }
  // The first entry picks the sort for the whole list, so the list must not be empty; rpDoIt has
  // returned before this if it is.
  if (o->restList[0]->tsaType == 6) {
    nwSortRestList(o->restList, o->listSize);
  } else if ((spec->specType & 0x27FBE0u) == 0) {
    SortRestList(o->restList, o->listSize);
    DirSortRestList(o);
  } else {
    SysObjSortRestList(o->restList, o->listSize);
  }
  if (!spec->groupRestore) MakeUnique(o->restList, o->listSize, 1);
}

}  // namespace

int rpDoIt(void* restObj, RestoreSpec_t* spec) {
  // The restore controller's tests script this call; a real restore is
  // never scripted and goes on.
  int scripted = restore::rsRecord("rpDoIt", restObj, spec, 0, kRsRcUnscripted);
  if (scripted != kRsRcUnscripted) return scripted;
  RestorePrivObject_t* o = obj(restObj);
  if (o == nullptr || spec == nullptr) return kRpRcBadArgument;
  if (o->listCursor) return kRsRcListWorked;
  if (o->listSize == 0 || o->restList == nullptr) {
    rpAbort(o, spec);
    return 0;
  }
  // From here until endList a second rpDoIt or an rpAbort on the same object is turned away.
  o->listCursor = 1;
  if (TR_RESTORE) trNlsPrintf(__FILE__, __LINE__, 20324, o->listSize);
  bool processed = false;
  SetupCallback(o, spec, o->restList[0]);
  if (rcCallBack(o, kCbStart, 0) == kAnsAbort) return endList(o, spec, kAnsAbort, processed);
  orderList(o, spec);
  // The first object's decision comes from the replace mode as every later
  // one's does: REPLACE yes never asks about the first existing file.
  rcSetOverWrite(o);

  uint32_t limit = o->sess != nullptr ? o->sess->sessGetUint16(kRsAttrBatchLimit) : 1;
  if (limit == 0) limit = 1;
  clientOptions* opts = optionsOf(o);
  uint64_t byteLimit =
      opts != nullptr && opts->txnByteLimit != 0 ? uint64_t{opts->txnByteLimit} : UINT64_MAX;
  // Only EXCLUDE.RESTORE statements exclude at this point; the list's
  // builder left the status of each entry.
  const bool restoreExcluded =
      opts != nullptr && opts->inclExcl != nullptr && opts->inclExcl->restoreExclude != 0;
  // The destination's file system takes the entry's size, unless it checks
  // sizes itself or the size is the unknown one of an attribute class 2.
  auto sizeFits = [spec](RestEntry_t* e) {
    RestoreSpec_t* es = e->spec != nullptr ? e->spec : spec;
    fileSpec_t* fs = es->destFileSpec != nullptr ? es->destFileSpec : es->fileSpec;
    if (fs != nullptr && fmIsFileSizeChecked(fs)) return true;
    if (e->attrib.fs == 2 && e->attrib.size == UINT64_MAX) return true;
    return fioIsFilesizeSupported(fs, &e->attrib) != 0;
  };
  std::vector<RestEntry_t*> batch;
  batch.reserve(limit);
  int rc = 0;
  uint32_t i = 0;
  // Each round collects a batch, works it, and then deals with whatever stopped the collecting.
  // The index i carries on between rounds: cases that consume their entry advance it before the
  // break, while an entry that merely does not fit leaves it alone and opens the next batch.
  while (i < o->listSize) {
    batch.clear();
    uint64_t total = 0;
    uint32_t verbSize = kRsBatchVerbStart;
    RestEntry_t* aloneLink = nullptr;
    int answered = 0;
    for (; i < o->listSize; i++) {
      RestEntry_t* e = o->restList[i];
      sched_yield();
      if (e->done) continue;
      // A link ends the batch and runs alone after it, so the order of the list is kept.
      if (isSymLink(e) && (o->rpType == 0 || o->rpType == 1)) {
        aloneLink = e;
        i++;
        break;
      }
      // processed stays as it was, so a list of nothing but excluded entries ends as nothing done.
      if (restoreExcluded && e->attrib.inclExcl == kIEStatusExcluded) {
        e->done = 1;  // silently: the user excluded it
        i++;
        break;
      }
      if (!sizeFits(e)) {
        e->done = 1;
        processed = true;
        int a = rcCallBack(o, kCbSizeExceeded, 0);
        if (a != kAnsContinue && a != 0) answered = a;  // the walk ends after the batch
        i++;
        break;
      }
      if (e->attrib.type == 0xFFFF || fioIsUnknownAttribFormat(&e->attrib)) {
        e->done = 1;
        reportFailed(o, 287);
        processed = true;
        i++;
        break;
      }
      uint64_t size = e->attrib.size;
      // With a byte limit of 100 and sizes 60, 30 and 20, the first two make 90 and form the
      // batch; the third would make 110 and waits. An empty batch takes its first entry without
      // this test, so an object of 500 bytes still goes, alone. Each id adds 8 bytes to the
      // request, which has a limit of its own.
      if (!batch.empty() && (total + size > byteLimit || verbSize + 8 > kRsBatchVerbLimit ||
                             batch.size() >= limit))
        break;
      total += size;
      verbSize += 8;
      batch.push_back(e);
    }
    if (!batch.empty()) {
      processed = true;
      if (batch.size() == 1) {
        rc = workAlone(o, spec, batch[0]);
      } else {
        int reopens = 0;
        for (;;) {
          rc = ProcessBatchList(o, batch.back()->spec != nullptr ? batch.back()->spec : spec,
                                batch.data(), static_cast<uint32_t>(batch.size()));
          if (rc == kAnsRetry || rc == kMwGoOn) continue;
          // The order of the tests counts only lost sessions as rounds and tries to reopen only
          // while a round is left.
          if (rc < 0 && ++reopens <= kReopenRounds &&
              ReopenSess(o->sess, reopenNotice, o) == 0)
            continue;
          break;
        }
        if (rc < 0) reportCutEntry(o, spec, rc);
        for (size_t k = 0; k < batch.size(); k++) rcSetOverWrite(o);
      }
      if (rc == kAnsRetry) rc = 0;
      if (rc != 0) break;
    }
    if (answered != 0) {
      rc = answered;
      break;
    }
    if (aloneLink != nullptr) {
      processed = true;
      rc = workAlone(o, spec, aloneLink);
      if (rc == kAnsRetry) rc = 0;
      if (rc != 0) break;
    }
  }
  return endList(o, spec, rc, processed);
}

int SetRebootMsg(void* restObj, RestoreSpec_t* spec, int32_t msg) {
  // A required restart is always noted. An advised one depends on an exact specType, not on single
  // bits: 128 and 512 each qualify, 640 does not, and 32 and 131072 need sysObjFlag as well.
  if (msg == kRsRebootRequired) {
    rmSetRebootMsg(restObj, msg);
  } else if (msg == kRsRebootAdvised && spec != nullptr) {
    uint32_t t = spec->specType;
    if (t == 128 || t == 512 || t == 16384 || t == 65536 ||
        ((t == 32 || t == 131072) && spec->sysObjFlag))
      rmSetRebootMsg(restObj, msg);
  }
  return 0;
}

int SetRestartMsg(void*, RestoreSpec_t*) { return 0; }
