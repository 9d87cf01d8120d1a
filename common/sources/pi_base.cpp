/*
 * Finds plug-ins of a wanted type, binds an object to one of them, and prepares the session and
 * tasklet its callback works with. queryForPIType fills a list with candidate records, and
 * setPIType takes one and runs init with its handle. For the callback, setCallBackTaskStatus has
 * to precede prepareCallBack, which otherwise gets 109. The item-list methods refuse to work until
 * the object is initialised and has a list. One nested mutex per object guards these steps, mostly
 * released through returnUnlocked.
 */
#include "common/sources/pi_base.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/list_classes.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_block.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/options/client_options.h"
#include "common/platform/plugin_table.h"

namespace {

// The session boolean that marks a session made for a plug-in's work.
constexpr uint8_t kAttrPluginSession = 58;

void trace(const char* format, const void* p) {
  if (TR_SNAPSHOT) trPrintf(__FILE__, __LINE__, format, p);
}

bool listed(const uint16_t* handles, int count, uint16_t handle) {
  for (int i = 0; i < count; ++i)
    if (handles[i] == handle) return true;
  return false;
}

// Null selects the real CheckSession; atomic because the replacement may be stored while another
// thread checks a session.
std::atomic<sources::snapCheckSession_t> checkSession{nullptr};

// The first node whose item compares equal to the key, under the list's lock
// for the walk (the iterator's).
DFcgAbstractListItem* firstEqual(DFcgLinkedList* list, const void* key,
                                 DFccAbstractCompare* compare) {
  // The list's lock ends with this iterator, before the caller uses the node. Callers therefore
  // take the object's mutex first and keep it until they are done with the node.
  DFcgLinkedListIterator it(list);
  for (it.First(); !it.IsDone(); it.Next())
    if (compare->ccCompare(it.GetCurrentDataItem(), key) == dsEQUAL) return it.GetCurrentItem();
  return nullptr;
}

}  // namespace

void sources::snapSetCheckSessionForTests(snapCheckSession_t check) { checkSession.store(check); }

int sources::snapCheckSession(Sess_o* sess, int load) {
  // Loaded once, so the null test and the call see the same pointer.
  snapCheckSession_t check = checkSession.load();
  return check != nullptr ? check(sess, load) : CheckSession(sess, load);
}

// ---- DccPICallBack -------------------------------------------------------------

DccPICallBack::DccPICallBack() = default;

DccPICallBack::~DccPICallBack() { ReleaseResources(); }

int DccPICallBack::setupCallBack(Sess_o* sess, int withMiniStat, const char* name) {
  if (sess == nullptr) return 109;
  return SetupCallBackTaskletAndSession(sess, withMiniStat, name);
}

// Takes one of two ways. With the test switch off, the tasklet hangs on the caller's session and
// withMiniStat and name are unused. With it on, a separate session is cloned from the caller's,
// signed on and given its own tasklet. Returns 109 without a task status or session, 102 when an
// object cannot be made, or the sign-on's code.
int DccPICallBack::SetupCallBackTaskletAndSession(Sess_o* sess, int withMiniStat,
                                                  const char* name) {
  if (taskStatus == nullptr || sess == nullptr) {
    trace("SetupCallBackTaskletAndSession(): no task status or session for %p.\n", this);
    return 109;
  }
  if (!TEST_CREATEPLUGINSESSION.on) {
    tasklet = taskStatus->ccAddTasklet(sess, 0);
    if (tasklet == nullptr) {
      trace("SetupCallBackTaskletAndSession(): no tasklet for %p.\n", this);
      return 102;
    }
    trace("SetupCallBackTaskletAndSession(): Tasklet() ready for %p.\n", this);
    return 0;
  }
  // A session already made is kept together with its tasklet, so repeated calls succeed without
  // signing on again.
  if (ownSession != nullptr) return 0;
  Sess_o* made = new_SessionObject(optGetThreadOptionP(), 1);
  if (made == nullptr) return 102;
  sessCloneData* clone = sess->sessExtractCloneData();
  if (clone == nullptr) {
    delete_SessionObject(made);
    return 102;
  }
  // Left from an attempt that failed after storing its clone, for example at sign-on. The password
  // is wiped before the memory is given back.
  if (cloneData != nullptr) {
    Sess_o::sessClearCloneDataPwd(cloneData);
    delete_sessCloneData(cloneData);
  }
  cloneData = clone;
  made->sessCopyCloneData(clone);
  made->sessSetBool(kAttrPluginSession, 1);
  int rc = sources::snapCheckSession(made, 0);
  if (rc != 0) {
    trace("SetupCallBackTaskletAndSession(): the new session did not sign on for %p.\n", this);
    delete_SessionObject(made);
    return rc;
  }
  tasklet = taskStatus->ccAddTasklet(made, withMiniStat);
  if (tasklet == nullptr) {
    delete_SessionObject(made);
    return 102;
  }
  // Recorded only once the tasklet exists. Every earlier failure deletes the new session and
  // leaves this null, so the next call starts over.
  ownSession = made;
  if (tasklet->miniStat != nullptr && name != nullptr) {
    // strncpy adds no terminator when the name fills the room, so the last byte is kept back and
    // zeroed.
    strncpy(tasklet->miniStat->fsName, name, sizeof tasklet->miniStat->fsName - 1);
    tasklet->miniStat->fsName[sizeof tasklet->miniStat->fsName - 1] = '\0';
  }
  trace("SetupCallBackTaskletAndSession(): Session and Tasklet() ready for %p.\n", this);
  return 0;
}

// Pointers are nulled as they are released, so a second call does nothing. The task status is only
// borrowed and stays.
void DccPICallBack::ReleaseResources() {
  if (cloneData != nullptr) {
    Sess_o::sessClearCloneDataPwd(cloneData);
    delete_sessCloneData(cloneData);
    cloneData = nullptr;
  }
  if (taskStatus != nullptr && tasklet != nullptr) taskStatus->ccDeleteTasklet(tasklet);
  tasklet = nullptr;
  // The tasklet made for the record's own session is gone: now the session.
  if (ownSession != nullptr) delete_SessionObject(ownSession);
  ownSession = nullptr;
}

// ---- DccPIBase -----------------------------------------------------------------

DccPIBase::DccPIBase()
    : supported(IsPISupported()),
      mutex(pkCreateMutex()),
      piType(0),
      piHandle(0),
      initialised(0),
      plugin(nullptr),
      itemList(nullptr),
      cb(new (std::nothrow) DccPICallBack()) {}

DccPIBase::~DccPIBase() { ReleaseResources(); }

// Zero means no match: with this default, a query that gives criteria skips every plug-in.
int DccPIBase::matchPluginCriteria(const void*, const void*) { return 0; }

// A null copy ends queryForPIType with 102. A real one has to come from the tracked allocator,
// because the query frees it with vltFree when a later step fails.
void* DccPIBase::copyPluginCriteria(const void*) { return nullptr; }

int DccPIBase::IsPISupported() { return psPluginSupported() == 1 ? 1 : 0; }

// Nested, so a thread that already holds the mutex can enter again. -1 means there is no mutex.
int DccPIBase::lock() { return mutex == nullptr ? -1 : pkAcquireMutexNested(mutex); }

int DccPIBase::unlock() { return mutex == nullptr ? -1 : pkReleaseMutexNested(mutex); }

// The argument is evaluated before the body runs, so a call written inside returnUnlocked(...)
// still happens under the lock.
int DccPIBase::returnUnlocked(int rc) {
  unlock();
  return rc;
}

// Appends one record per suitable plug-in to out, in table order: handles {4, 9} against table
// entries 9, 2, 4 give 9, then 4. A 102 midway leaves the records already added in out. The result
// is 0 even when the criteria reject every plug-in, so callers have to look at the list.
int DccPIBase::queryForPIType(uint8_t type, const void* criteria, DFcgLinkedList* out) {
  piTable* table = getPiGlobalTableHandle();
  if (table == nullptr) return kPiRcNoSuchPlugin;
  if (out == nullptr || type == 0) return 109;
  if (!IsPluginAvailable(type)) return kPiRcNoSuchPlugin;
  uint16_t handles[kPiMaxPlugins];
  int count = piGetPluginEntries(table, 0, type, handles);
  if (count == 0) return kPiRcNoSuchPlugin;
  for (piTableEntry* entry = table->head; entry != nullptr; entry = entry->next) {
    if (!listed(handles, count, entry->handle)) continue;
    const void* available = entry->info != nullptr ? entry->info->specificBlock : nullptr;
    // Null criteria accept every plug-in of the type. The block passed on may be null, for an
    // entry without info.
    if (criteria != nullptr && !matchPluginCriteria(criteria, available)) continue;
    void* copy = copyPluginCriteria(available);
    if (copy == nullptr) return 102;
    auto* item = static_cast<pluginInfo*>(vltMalloc(sizeof(pluginInfo), __FILE__, __LINE__));
    if (item == nullptr) {
      vltFree(copy, __FILE__, __LINE__);
      return 102;
    }
    item->piType = type;
    item->piHandle = entry->handle;
    item->criteria = copy;
    // Until the list accepts the record, it and the copied criteria are two separate blocks that
    // must both be freed here.
    if (out->InsertAtBottom(item) == nullptr) {
      vltFree(copy, __FILE__, __LINE__);
      vltFree(item, __FILE__, __LINE__);
      return 102;
    }
  }
  return 0;
}

int DccPIBase::setPIType(const pluginInfo* item, void* initOut, void* initArg) {
  if (item == nullptr) return 109;
  lock();
  // The first successful choice stands: later calls return 0 and change neither type nor handle,
  // even for another plug-in.
  if (initialised) return returnUnlocked(0);
  piType = item->piType;
  piHandle = item->piHandle;
  // init runs with the mutex held and type and handle already set. While initialised stays zero,
  // another call may overwrite both.
  return returnUnlocked(init(item->piHandle, initArg, initOut));
}

int DccPIBase::prepareCallBack(Sess_o* sess, int withMiniStat, const char* name) {
  if (sess == nullptr) return 109;
  // The constructor allocates the record with nothrow new, so a failure there surfaces here as
  // 102.
  if (cb == nullptr) return 102;
  lock();
  int rc = cb->setupCallBack(sess, withMiniStat, name);
  // Stored whatever the setup returned, so a set session does not prove that a tasklet exists.
  cb->session = sess;
  return returnUnlocked(rc);
}

int DccPIBase::setCallBackRoutine(piCallBackRoutine_t routine) {
  if (routine == nullptr) return 109;
  if (cb == nullptr) return 102;
  lock();
  cb->routine = routine;
  return returnUnlocked(0);
}

int DccPIBase::setCallBackTaskStatus(DccTaskStatus* status) {
  if (status == nullptr) return 109;
  if (cb == nullptr) return 102;
  lock();
  // Borrowed: the status must outlive the callback record, which deletes its tasklet through it on
  // release.
  cb->taskStatus = status;
  return returnUnlocked(0);
}

int DccPIBase::addListItem(void* item) {
  if (item == nullptr) return 109;
  if (!initialised || itemList == nullptr) return -1;
  lock();
  return returnUnlocked(itemList->InsertAtBottom(item) != nullptr ? 0 : 102);
}

// Removes the first equal item only; duplicates stay. A key that is not found counts as success,
// while -1 means missing arguments, no list, or a failed delete.
int DccPIBase::delListItem(const void* key, DFccAbstractCompare* compare) {
  if (key == nullptr || compare == nullptr || !initialised || itemList == nullptr) return -1;
  lock();
  DFcgAbstractListItem* found = firstEqual(itemList, key, compare);
  if (found == nullptr) return returnUnlocked(0);
  return returnUnlocked(itemList->DeleteItem(found) == 1 ? 0 : -1);
}

void* DccPIBase::findListItem(const void* key, DFccAbstractCompare* compare) {
  if (!initialised || itemList == nullptr || key == nullptr || compare == nullptr) return nullptr;
  lock();
  DFcgAbstractListItem* found = firstEqual(itemList, key, compare);
  // This is the list's own pointer, not a copy, and it is used after the unlock; the item must not
  // be deleted meanwhile.
  void* data = found != nullptr ? found->data : nullptr;
  unlock();
  return data;
}

// Null stands both for an object without a usable list and for an index with no node.
void* DccPIBase::getListItem(uint32_t index) {
  if (!initialised || itemList == nullptr) return nullptr;
  lock();
  DFcgAbstractListItem* item = itemList->GetItemAt(index);
  void* data = item != nullptr ? item->data : nullptr;
  unlock();
  return data;
}

// Does not take the mutex, since it destroys it: no other thread may still be using the object.
// Nulled pointers let the destructor run this again after an explicit release.
void DccPIBase::ReleaseResources() {
  if (plugin != nullptr) destroy_PiObj(plugin);
  plugin = nullptr;
  delete itemList;
  itemList = nullptr;
  if (mutex != nullptr) pkDestroyMutex(mutex);
  mutex = nullptr;
  if (cb != nullptr) {
    // The caller's session is only forgotten, not deleted; deleting the record then releases the
    // session and tasklet it made itself.
    cb->session = nullptr;
    delete cb;
  }
  cb = nullptr;
}
