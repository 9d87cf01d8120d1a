// The anchors of the open handles, the per-handle state machine, the slots
// of the library-owned data buffers, and the small conversions and signal
// helpers that every call of the library uses.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/secure_wipe.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "libraries/api/api_constants.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_send.h"

// {state, event, next state}; a state's rows stand together.
const sTableRow sTable[] = {
    {stSignedOn, evBeginTxn, stInTxn},
    {stSignedOn, evTerminate, stTerminated},
    {stSignedOn, evTerminateBuffersHeld, stTerminating},
    {stSignedOn, evRegisterFS, stSignedOn},
    {stSignedOn, evDeleteFS, stSignedOn},
    {stSignedOn, evUpdateFS, stSignedOn},
    {stSignedOn, evChangePW, stSignedOn},
    {stSignedOn, evBindMC, stSignedOnBound},
    {stSignedOn, evBeginGetData, stInGetData},
    {stSignedOn, evBeginQuery, stInQuery},
    {stSignedOn, evLogEvent, stSignedOn},
    {stSignedOn, evQuerySessOptions, stSignedOn},
    {stSignedOn, evRemoteInit, stSignedOn},
    {stSignedOn, evRemoteBegin, stSignedOn},
    {stSignedOn, evRemoteCancel, stSignedOn},
    {stSignedOn, evRemoteProgress, stSignedOn},
    {stSignedOn, evSetAccess, stSignedOn},
    {stSignedOn, evQueryAccess, stSignedOn},
    {stSignedOn, evDeleteAccess, stSignedOn},

    {stSignedOnBound, evBeginTxn, stInTxnBound},
    {stSignedOnBound, evTerminate, stTerminated},
    {stSignedOnBound, evTerminateBuffersHeld, stTerminating},
    {stSignedOnBound, evRegisterFS, stSignedOnBound},
    {stSignedOnBound, evDeleteFS, stSignedOnBound},
    {stSignedOnBound, evUpdateFS, stSignedOnBound},
    {stSignedOnBound, evChangePW, stSignedOnBound},
    {stSignedOnBound, evBindMC, stSignedOnBound},
    {stSignedOnBound, evBeginGetData, stInGetDataBound},
    {stSignedOnBound, evBeginQuery, stInQueryBound},
    {stSignedOnBound, evLogEvent, stSignedOnBound},
    {stSignedOnBound, evQuerySessOptions, stSignedOnBound},
    {stSignedOnBound, evRemoteInit, stSignedOnBound},
    {stSignedOnBound, evRemoteBegin, stSignedOnBound},
    {stSignedOnBound, evRemoteCancel, stSignedOnBound},
    {stSignedOnBound, evRemoteProgress, stSignedOnBound},
    {stSignedOnBound, evSetAccess, stSignedOnBound},
    {stSignedOnBound, evQueryAccess, stSignedOnBound},
    {stSignedOnBound, evDeleteAccess, stSignedOnBound},

    {stInTxn, evBindMC, stInTxnBound},
    {stInTxn, evEndTxnCommit, stSignedOn},
    {stInTxn, evDeleteObj, stInTxn},
    {stInTxn, evTerminateBuffersHeld, stTerminating},
    {stInTxn, evTerminate, stTerminated},
    {stInTxn, evEndTxnAbort, stSignedOn},
    {stInTxn, evRenameObj, stInTxn},
    {stInTxn, evGroupHandler, stInTxn},
    {stInTxn, evRetentionEvent, stTxnRetention},
    {stInTxn, evSendImageObjRtrv, stInTxn},
    {stInTxn, evRemoteRef, stInTxn},

    {stTxnRetention, evEndTxnCommit, stSignedOn},
    {stTxnRetention, evTerminateBuffersHeld, stTerminating},
    {stTxnRetention, evTerminate, stTerminated},

    {stInTxnBound, evBindMC, stInTxnBound},
    {stInTxnBound, evDeleteObj, stInTxnBound},
    {stInTxnBound, evSendObj, stInSendObject},
    {stInTxnBound, evUpdateObj, stInTxnBound},
    {stInTxnBound, evEndTxnCommit, stSignedOnBound},
    {stInTxnBound, evEndTxnAbort, stSignedOnBound},
    {stInTxnBound, evTerminateBuffersHeld, stTerminating},
    {stInTxnBound, evTerminate, stTerminated},
    {stInTxnBound, evRenameObj, stInTxnBound},
    {stInTxnBound, evRetentionEvent, stTxnRetentionBound},
    {stInTxnBound, evGroupHandler, stInTxnBound},

    {stTxnRetentionBound, evEndTxnCommit, stSignedOnBound},
    {stTxnRetentionBound, evTerminateBuffersHeld, stTerminating},
    {stTxnRetentionBound, evTerminate, stTerminated},

    {stInSendObject, evSendData, stInSendObject},
    {stInSendObject, evRemoteRef, stInSendObject},
    {stInSendObject, evEndSendObj, stInTxnBound},
    {stInSendObject, evEndTxnAbort, stSignedOn},
    {stInSendObject, evTerminateBuffersHeld, stTerminating},
    {stInSendObject, evTerminate, stTerminated},

    {stInGetData, evGetObj, stInGetObject},
    {stInGetData, evEndGetData, stSignedOn},
    {stInGetData, evTerminateBuffersHeld, stTerminating},
    {stInGetData, evTerminate, stTerminated},
    {stInGetData, evRemoteRef, stInGetData},

    {stInGetDataBound, evGetObj, stInGetObjectBound},
    {stInGetDataBound, evEndGetData, stSignedOnBound},
    {stInGetDataBound, evTerminateBuffersHeld, stTerminating},
    {stInGetDataBound, evTerminate, stTerminated},
    {stInGetDataBound, evRemoteRef, stInGetData},

    {stInGetObject, evGetData, stInGetObject},
    {stInGetObject, evEndGetObj, stInGetData},
    {stInGetObject, evEndGetData, stSignedOn},
    {stInGetObject, evTerminateBuffersHeld, stTerminating},
    {stInGetObject, evTerminate, stTerminated},

    {stInGetObjectBound, evGetData, stInGetObjectBound},
    {stInGetObjectBound, evEndGetObj, stInGetDataBound},
    {stInGetObjectBound, evEndGetData, stSignedOnBound},
    {stInGetObjectBound, evTerminateBuffersHeld, stTerminating},
    {stInGetObjectBound, evTerminate, stTerminated},

    {stInQuery, evGetNextQObj, stInQuery},
    {stInQuery, evEndQuery, stSignedOn},
    {stInQuery, evTerminateBuffersHeld, stTerminating},
    {stInQuery, evTerminate, stTerminated},

    {stInQueryBound, evGetNextQObj, stInQueryBound},
    {stInQueryBound, evEndQuery, stSignedOnBound},
    {stInQueryBound, evTerminateBuffersHeld, stTerminating},
    {stInQueryBound, evTerminate, stTerminated},

    {stTerminating, evTerminateBuffersHeld, stTerminating},
    {stTerminating, evTerminate, stTerminated},

    {-1, -1, -1},
};

namespace {

// Head of a doubly linked list of the open handles in ascending handle order; null means that none
// is open. Every access goes through AnchorLock.
S_DSANCHOR* globalAnchor = nullptr;

// The SIGCHLD handling as the first session found it.
bool savedSignal = false;
// This and the mask below hold meaningful values only once savedSignal is true.
struct sigaction savedAction;
sigset_t savedMask;

// Holds anchor_mutex for a scope, so that each early return releases it. It cannot be copied,
// because a copy would unlock the mutex a second time.
class AnchorLock {
 public:
  AnchorLock() { pthread_mutex_lock(&anchor_mutex); }
  ~AnchorLock() { pthread_mutex_unlock(&anchor_mutex); }
  AnchorLock(const AnchorLock&) = delete;
  AnchorLock& operator=(const AnchorLock&) = delete;
};

// Accepts null. The members go first, since they are reached through the block itself.
void freeQueryBlock(apiQueryBlock* q) {
  if (q == nullptr) return;
  free(q->response);
  free(q->buffer);
  fmDeleteFileSpec(q->fileSpec);
  free(q->savedName);
  free(q->groupInfo);
  free(q->buffer2);
  free(q);
}

// Releases everything a handle owns, running under the anchor lock that anDeleteAnchor holds. The
// order matters at the start: the transaction is ended while the session and buffers still exist,
// and the secrets are wiped before the memory holding them is freed.
void freeSessionData(DSDATA* d) {
  apiEndTxn(d);
  apiWipeSessionSecrets(d);
  free(d->text);
  free(d->password);
  freeQueryBlock(d->queryBlock);
  if (d->sess != nullptr) delete_SessionObject(d->sess);
  if (d->corrTable != nullptr) delete_CorrSTable(d->corrTable);
  // The block's two buffers hang from it and have to be freed while it can still be read.
  if (d->bindBlock != nullptr) {
    free(d->bindBlock->copyGroup);
    free(d->bindBlock->buffer);
    free(d->bindBlock);
  }
  // The get record with its buffers, cipher and the object's key (wiped).
  apiFreeGetRecord(d);
  if (d->sendBlock != nullptr) {
    free(d->sendBlock->buffer1);
    free(d->sendBlock->buffer2);
    free(d->sendBlock);
  }
  free(d->accessRules);
  free(d->remoteBlock);
  delete_sbArray(d->buffArray);
  // anCreateAnchor merely zeroes the session data, so the mutexes may never have been initialised,
  // and destroying such a mutex is undefined.
  if (d->mutexesMade) {
    pthread_mutex_destroy(&d->mutex1);
    pthread_mutex_destroy(&d->mutex2);
  }
  // Multi-threaded, the handle has options of its own; single-threaded they
  // are the process options.
  if (!apiIsSingleThread() && d->options != nullptr && d->options != optionsP) {
    // Takes the options' address, so it has to run before the delete. The process options are
    // excluded by the condition above, because other code goes on using them after this handle
    // ends.
    apiForgetFromValues(d->options);
    delete d->options;
  }
  if (d->list != nullptr) delete_LinkedList(d->list);
  free(d);
}

}  // namespace

// Clears the secrets without freeing anything, so it can be called ahead of the handle's end, and
// again when the handle is freed.
void apiWipeSessionSecrets(DSDATA* d) {
  // The password is a pointer, so its length is spelled out and the buffer must have at least 65
  // bytes. The two keys below rely on sizeof, which is right only while they are arrays inside
  // DSDATA.
  if (d->password != nullptr) core::secureWipe(d->password, 65);
  core::secureWipe(d->encryptionKey, sizeof d->encryptionKey);
  core::secureWipe(d->generatedKey, sizeof d->generatedKey);
}

bool anListEmpty(void) {
  AnchorLock lock;
  return globalAnchor == nullptr;
}

// Appends an anchor with empty session data to the list. The session itself is not made here;
// d->sess stays null until the caller sets it.
int16_t anCreateAnchor(S_DSANCHOR** anchor) {
  AnchorLock lock;
  // A single-threaded process may have one open handle at a time; a second is refused as a
  // sequence error.
  if (globalAnchor != nullptr && apiIsSingleThread()) return api::kRcSequence;
  S_DSANCHOR* last = globalAnchor;
  while (last != nullptr && last->next != nullptr) last = last->next;
  auto* a = static_cast<S_DSANCHOR*>(calloc(1, sizeof(S_DSANCHOR)));
  auto* d = static_cast<DSDATA*>(calloc(1, sizeof(DSDATA)));
  // Both blocks are obtained before the list is touched, so a failure leaves it as it was. free
  // accepts whichever of the two is null.
  if (a == nullptr || d == nullptr) {
    free(a);
    free(d);
    return api::kRcNoMemory;
  }
  a->eyeCatcher = VLTAPI_ANCHOR_MAGIC;
  // One more than the last handle in the list, so open handles are unique and ascending. With 1, 2
  // and 3 open, closing 2 makes the next one 4, but closing 3 makes the next one 3 again.
  a->handle = last == nullptr ? 1 : last->handle + 1;
  a->dsData = d;
  a->prev = last;
  if (last == nullptr)
    globalAnchor = a;
  else
    last->next = a;
  d->eyeCatcher = VLTAPI_SESSDATA_MAGIC;
  d->state = stSignedOn;
  // Zero means that no transition is waiting.
  d->pendingState = 0;
  *anchor = a;
  return 0;
}

// The lock covers the search only, not the caller's later use of the anchor, so a handle must not
// be deleted while another call is still working with it.
int16_t anFindAnchor(vltHandle_t handle, S_DSANCHOR** anchor) {
  AnchorLock lock;
  S_DSANCHOR* a = globalAnchor;
  while (a != nullptr && a->handle != handle) a = a->next;
  if (a == nullptr) {
    if (TR_API)
      trPrintf(__FILE__, __LINE__, "anFindAnchor: Anchor not found. handle = %lu.\n",
               static_cast<unsigned long>(handle));
    return api::kRcBadHandle;
  }
  // anDeleteAnchor clears this mark before it frees an anchor, so a mismatch means the memory is
  // not a live anchor.
  if (a->eyeCatcher != VLTAPI_ANCHOR_MAGIC) {
    if (TR_API)
      trPrintf(__FILE__, __LINE__, "anFindAnchor: Anchor's magic number does not match. magic = %lu.\n",
               static_cast<unsigned long>(a->eyeCatcher));
    return api::kRcBadHandle;
  }
  // With a null anchor argument the call just tests whether the handle exists.
  if (anchor != nullptr) *anchor = a;
  return 0;
}

int16_t anDeleteAnchor(vltHandle_t handle) {
  S_DSANCHOR* a = nullptr;
  // anFindAnchor takes the lock itself, so it is called before this function takes it.
  int16_t rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  AnchorLock lock;
  if (a->dsData != nullptr) freeSessionData(a->dsData);
  a->dsData = nullptr;
  if (a->prev != nullptr) a->prev->next = a->next;
  if (a->next != nullptr) a->next->prev = a->prev;
  // When the first anchor goes, its successor becomes the head; when it was the only one, the head
  // becomes null and anListEmpty turns true.
  if (globalAnchor == a) globalAnchor = a->next;
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "anDeleteAnchor: Free the space for myAnchor handle is %d\n",
             static_cast<int>(a->handle));
  // Cleared after the trace above has read the handle and before the memory is given back.
  a->eyeCatcher = 0;
  free(a);
  return 0;
}

// First half of a two-step transition: it checks that the event is allowed and notes the next
// state, but does not enter it. The call then does its work, and anFinishStateMachine makes the
// change. A call that fails in between leaves d->state alone, so the caller may try again.
int16_t anRunStateMachine(S_DSANCHOR* anchor, int16_t event) {
  if (anchor == nullptr || anchor->dsData == nullptr) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "anRunStateMachine: Anchor is NULL\n");
    return api::kRcBadArgument;
  }
  DSDATA* d = anchor->dsData;
  const sTableRow* row = sTable;
  while (row->state != -1 && row->state != static_cast<int16_t>(d->state)) ++row;
  // The end row was reached, so the state has no rows at all. stTerminated is such a state:
  // nothing is accepted after it.
  if (row->state == -1) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "anRunStateMachine: Session may not be initialized\n");
    return api::kRcSequence;
  }
  // Only the adjacent rows of the state are looked at, so a row placed away from its group would
  // never be found. In stInTxnBound, evSendObj gives stInSendObject; in stInTxn it has no row and
  // is refused, because evBindMC has to come first. The end row also stops this loop for the last
  // group.
  for (; row->state == static_cast<int16_t>(d->state); ++row) {
    if (row->event == event) {
      // Replaces a transition noted by an earlier call that never finished.
      d->pendingState = static_cast<uint16_t>(row->next);
      return 0;
    }
  }
  if (TR_API)
    trPrintf(__FILE__, __LINE__, "anRunStateMachine: Bad sequence call, event = %d, state = %d.\n",
             event, d->state);
  return api::kRcSequence;
}

int16_t anFinishStateMachine(S_DSANCHOR* anchor) {
  if (anchor == nullptr || anchor->dsData == nullptr) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "anFinishStateMachine: Anchor is NULL\n");
    return api::kRcBadArgument;
  }
  DSDATA* d = anchor->dsData;
  // Zero stands for "nothing noted", so no state that the table leads to may have the value 0.
  if (d->pendingState == 0) return api::kRcNoPendingState;
  d->state = d->pendingState;
  // Clearing it makes a second finish without a new anRunStateMachine fail instead of repeating
  // the transition.
  d->pendingState = 0;
  return 0;
}

// ---- library-owned buffers ----

SESSBUFFARRAY* new_sbArray(uint8_t numBuffers, int16_t* rc) {
  auto* a = static_cast<SESSBUFFARRAY*>(calloc(1, sizeof(SESSBUFFARRAY)));
  // A buffer's handle is its slot index, and index 0 is kept out of use so that 0 can mean "no
  // buffer". For 3 buffers, 5 slots are allocated, numSlots is 4 and the handles are 1 to 3.
  SESSBUFFBLOCK* slots =
      static_cast<SESSBUFFBLOCK*>(calloc(static_cast<size_t>(numBuffers) + 2, sizeof(SESSBUFFBLOCK)));
  if (a == nullptr || slots == nullptr) {
    free(a);
    free(slots);
    if (rc != nullptr) *rc = api::kRcNoMemory;
    return nullptr;
  }
  a->slots = slots;
  // One more than the highest handle, so handle < numSlots is the range check. It fits its 8 bits
  // for up to 254 buffers.
  a->numSlots = static_cast<uint8_t>(numBuffers + 1);
  a->numFree = numBuffers;
  a->slots[0].inUse = 1;
  int r = pthread_mutex_init(&a->mutex, nullptr);
  if (r == 0) {
    r = pthread_cond_init(&a->cond, nullptr);
    // Undoes the first initialisation when the second fails, so the common failure path below has
    // only memory to free.
    if (r != 0) pthread_mutex_destroy(&a->mutex);
  }
  if (r != 0) {
    free(slots);
    free(a);
    // Here the code is the pthread error number, not one of the library's own.
    if (rc != nullptr) *rc = static_cast<int16_t>(r);
    return nullptr;
  }
  if (rc != nullptr) *rc = 0;
  return a;
}

// Accepts null. No thread may still be waiting on the condition or holding the mutex, since
// destroying either in use is undefined.
void delete_sbArray(SESSBUFFARRAY* array) {
  if (array == nullptr) return;
  pthread_cond_destroy(&array->cond);
  pthread_mutex_destroy(&array->mutex);
  free(array->slots);
  free(array);
}

// Returns the handle of the slot now holding the buffer, or 0 when there is none. Multi-threaded,
// it blocks until sbRemoveBlock frees a slot. A null array gives 0 with *rc also 0.
uint8_t sbCreateBlock(SESSBUFFARRAY* array, ExtDataVerb* verb, char* data, uint32_t size,
                      int16_t* rc) {
  if (rc != nullptr) *rc = 0;
  if (array == nullptr) return 0;
  pthread_mutex_lock(&array->mutex);
  // Single-threaded, no other thread can free a buffer: waiting would never
  // end, so the caller hears at once that every buffer is held.
  if (array->numFree == 0 && apiIsSingleThread()) {
    pthread_mutex_unlock(&array->mutex);
    if (rc != nullptr) *rc = api::kRcBadBuffer;
    return 0;
  }
  // A loop rather than a single test, because a wait can end without a signal, and another thread
  // may take the freed slot first.
  while (array->numFree == 0) {
    if (TR_API_DETAIL)
      trPrintf(__FILE__, __LINE__, "sbCreateBlock in cond wait : numFreeBlocks=%d.\n",
               array->numFree);
    pthread_cond_wait(&array->cond, &array->mutex);
  }
  uint8_t found = 0;
  // Starts at 1 to pass over the reserved slot. The lowest free handle wins, so a handle just
  // released is soon given out again.
  for (unsigned i = 1; i < array->numSlots; ++i) {
    if (array->slots[i].inUse == 0) {
      found = static_cast<uint8_t>(i);
      break;
    }
  }
  if (found == 0) {
    if (TR_API) trPrintf(__FILE__, __LINE__, "sbCreateBlock: no free handles found \n");
    pthread_mutex_unlock(&array->mutex);
    if (rc != nullptr) *rc = api::kRcBadBuffer;
    return 0;
  }
  // numFree must equal the number of usable slots whose inUse is 0, so both change under the same
  // hold of the mutex.
  array->numFree--;
  SESSBUFFBLOCK& slot = array->slots[found];
  slot.inUse = 1;
  slot.verb = verb;
  slot.data = data;
  slot.size = size;
  pthread_mutex_unlock(&array->mutex);
  return found;
}

int16_t sbRemoveBlock(SESSBUFFARRAY* array, uint8_t handle, char* data) {
  if (array == nullptr) return api::kRcBadBuffer;
  pthread_mutex_lock(&array->mutex);
  // The data pointer has to match as well as the handle: handles are reused, and an old one may by
  // now belong to a different buffer.
  if (handle == 0 || handle >= array->numSlots || array->slots[handle].data != data ||
      array->slots[handle].inUse == 0) {
    pthread_mutex_unlock(&array->mutex);
    return api::kRcBadBuffer;
  }
  // Clears inUse together with data, so releasing the same buffer twice is refused the second
  // time.
  array->slots[handle] = SESSBUFFBLOCK{};
  array->numFree++;
  // One slot came free, so waking one waiter is enough.
  pthread_cond_signal(&array->cond);
  pthread_mutex_unlock(&array->mutex);
  return 0;
}

// Looks a buffer up without changing its slot. The test does not read inUse; a released slot has
// null data, so a non-null pointer does not match it. The slot is used after the mutex is
// released, so the caller must still hold the buffer.
SESSBUFFBLOCK* sbFindBlock(SESSBUFFARRAY* array, uint8_t handle, char* data) {
  if (array == nullptr) return nullptr;
  pthread_mutex_lock(&array->mutex);
  SESSBUFFBLOCK* slot = nullptr;
  if (handle > 0 && handle < array->numSlots && array->slots[handle].data == data)
    slot = &array->slots[handle];
  pthread_mutex_unlock(&array->mutex);
  return slot;
}

// ---- conversions ----

void Date2VltDate(vltDate* out, const nfDate* in) {
  // The year is stored high byte first: 0x07 and 0xE8 give 7 * 256 + 232 = 2024. VltDate2Date
  // splits it the same way, and neither function checks ranges.
  out->year = static_cast<uint16_t>((in->year[0] << 8) | in->year[1]);
  out->month = in->mon;
  out->day = in->day;
  out->hour = in->hour;
  out->minute = in->min;
  out->second = in->sec;
}

void VltDate2Date(nfDate* out, const vltDate* in) {
  out->year[0] = static_cast<uint8_t>(in->year >> 8);
  out->year[1] = static_cast<uint8_t>(in->year & 0xFF);
  out->mon = in->month;
  out->day = in->day;
  out->hour = in->hour;
  out->min = in->minute;
  out->sec = in->second;
}

namespace {
// Serves both directions between the two name structures. Fields other than the three names and
// objType stay zero, such as the dirDelimiter of a kvdObjName, which kvdSetAccess fills in later.
template <typename To, typename From>
int16_t copyObjName(To* out, const From* in) {
  if (out == nullptr) return api::kRcBadArgument;
  // Done before the input is checked, so a null input still leaves an empty name. The zeroes also
  // terminate the strings, because at most size - 1 bytes are copied into each.
  memset(out, 0, sizeof *out);
  if (in == nullptr) return api::kRcBadArgument;
  // The bound is the size of the target field: a longer name is cut and the call still returns 0.
  if (in->fs[0] != '\0') memcpy(out->fs, in->fs, strnlen(in->fs, sizeof out->fs - 1));
  if (in->hl[0] != '\0') memcpy(out->hl, in->hl, strnlen(in->hl, sizeof out->hl - 1));
  if (in->ll[0] != '\0') memcpy(out->ll, in->ll, strnlen(in->ll, sizeof out->ll - 1));
  out->objType = in->objType;
  return 0;
}
}  // namespace

int16_t objName2kvdObjName(kvdObjName* out, const S_vltObjName* in) { return copyObjName(out, in); }

int16_t kvdObjName2objName(S_vltObjName* out, const kvdObjName* in) { return copyObjName(out, in); }

int isValidTransparentOBjSet(Sess_o* sess) {
  // Function 0x25 is required in every case, together with at least one of 0x24 and 0x27; having
  // only those two is not enough.
  if (sess == nullptr || !sess->sessTestFuncMap(0x25)) return 0;
  return sess->sessTestFuncMap(0x24) || sess->sessTestFuncMap(0x27) ? 1 : 0;
}

// ---- SIGCHLD around a session ----

int16_t IxoraUnblockSigcld(void) {
  AnchorLock lock;
  // Only the first call saves anything. Saving again could replace the original handling with a
  // handler installed since.
  if (savedSignal) return 0;
  // With no new action given, sigaction only reads the current one.
  sigaction(SIGCHLD, nullptr, &savedAction);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  // Changes the mask of the calling thread alone, and savedMask receives the mask as it was
  // before.
  int rc = pthread_sigmask(SIG_UNBLOCK, &set, &savedMask);
  savedSignal = true;
  return static_cast<int16_t>(rc);
}

int16_t IxoraResetSigs(void) {
  AnchorLock lock;
  // Nothing was saved, so there is nothing to put back.
  if (!savedSignal) return 0;
  sigaction(SIGCHLD, &savedAction, nullptr);
  // The handler restored above holds for the whole process, but the mask is set for the calling
  // thread only.
  return static_cast<int16_t>(pthread_sigmask(SIG_SETMASK, &savedMask, nullptr));
}
