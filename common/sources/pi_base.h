// DccPIBase: the base of the client objects that drive one loaded plug-in of
// one type (the snapshot-provider object is the only one). It keeps the
// type and handle, the plug-in object once made, a list of items the
// subclass manages, a nestable lock and the callback record through which
// the plug-in's progress reaches a backup's status machinery.
//
// DccPICallBack: that record. The session in it is the caller's, borrowed
// and never deleted here. The session that the test switch
// TEST_CREATEPLUGINSESSION makes for the plug-in's work is kept apart in
// ownSession and deleted with the tasklet made for it.
#pragma once

#include <cstdint>

class DFcgLinkedList;
class DFccAbstractCompare;
class DccTaskStatus;
class DccTaskletStatus;
class Sess_o;
struct MutexDesc;
struct Plugin_t;
struct TxnBlock;
struct sessCloneData;

// The status callback: status code, the item (or a status record cast to
// it), the tasklet.
typedef int (*piCallBackRoutine_t)(int code, TxnBlock* item, void* tasklet);

// One plug-in found by queryForPIType (vltMalloc); the criteria copy is the
// subclass's (copyPluginCriteria).
struct pluginInfo {
  uint8_t piType;
  uint16_t piHandle;
  void* criteria;
};

class DccPICallBack {
 public:
  DccPICallBack();
  virtual ~DccPICallBack();
  DccPICallBack(const DccPICallBack&) = delete;
  DccPICallBack& operator=(const DccPICallBack&) = delete;

  // 109 for a null session, else SetupCallBackTaskletAndSession.
  int setupCallBack(Sess_o* sess, int withMiniStat, const char* name);
  // Makes the tasklet for the session (normal mode), or under
  // TEST_CREATEPLUGINSESSION a signed-on session of its own and a tasklet for
  // it. 109 without task status or session, 102 when a part cannot be made,
  // or CheckSession's code.
  int SetupCallBackTaskletAndSession(Sess_o* sess, int withMiniStat, const char* name);
  // Wipes and frees the clone data, removes the tasklet through the task
  // status and deletes the record's own session. A second call does nothing.
  void ReleaseResources();

  Sess_o* session = nullptr;  // borrowed
  piCallBackRoutine_t routine = nullptr;
  sessCloneData* cloneData = nullptr;  // owned
  DccTaskStatus* taskStatus = nullptr;  // borrowed
  DccTaskletStatus* tasklet = nullptr;  // released through the task status
  Sess_o* ownSession = nullptr;         // owned: made under TEST_CREATEPLUGINSESSION
};

class DccPIBase {
 public:
  DccPIBase();
  virtual ~DccPIBase();
  DccPIBase(const DccPIBase&) = delete;
  DccPIBase& operator=(const DccPIBase&) = delete;

  virtual int init(uint16_t handle, void* initArg, void* initOut) = 0;
  // 1 when the requested criteria match the available ones; the base never.
  virtual int matchPluginCriteria(const void* requested, const void* available);
  // A copy of the available criteria (the caller frees it), or null.
  virtual void* copyPluginCriteria(const void* available);

  int isInit() const { return initialised; }
  void setInit(int value) { initialised = value; }
  uint8_t getPIType() const { return piType; }
  int isPISupported() const { return supported; }
  static int IsPISupported();

  // -1 without a mutex, else the mutex call's result.
  int lock();
  int unlock();
  int returnUnlocked(int rc);

  // Appends a pluginInfo item per installed plug-in of the type that matches
  // the criteria (all of them for null): 0, 109, 4004 (none installed, no
  // table), 102. Items added before a failure stay.
  int queryForPIType(uint8_t type, const void* criteria, DFcgLinkedList* out);
  // Not yet initialised: stores the item's type and handle and runs init.
  // 0 when already initialised; 109 for a null item.
  int setPIType(const pluginInfo* item, void* initOut, void* initArg);
  // Sets up the callback record and stores the caller's session in it.
  int prepareCallBack(Sess_o* sess, int withMiniStat, const char* name);
  // 109 for null (the old value kept), 102 without a record.
  int setCallBackRoutine(piCallBackRoutine_t routine);
  int setCallBackTaskStatus(DccTaskStatus* status);

  // The item list, under the lock; -1 or null before init.
  int addListItem(void* item);
  int delListItem(const void* key, DFccAbstractCompare* compare);
  void* findListItem(const void* key, DFccAbstractCompare* compare);
  void* getListItem(uint32_t index);

  // Destroys the plug-in object, the item list and the mutex and deletes the
  // callback record (never the session stored in it). Each field is nulled,
  // so a second call does nothing.
  void ReleaseResources();

  DccPICallBack* callBack() const { return cb; }
  uint16_t getPIHandle() const { return piHandle; }
  Plugin_t* pluginObject() const { return plugin; }

 protected:
  int supported;
  MutexDesc* mutex;
  uint8_t piType;
  uint16_t piHandle;
  int initialised;
  Plugin_t* plugin;
  DFcgLinkedList* itemList;
  DccPICallBack* cb;
};

namespace sources {
// The sign-on check of the plug-in objects: the session made for a plug-in's
// work, and a session before a failure is reported on it. CheckSession, or
// what a test put in its place (null restores CheckSession).
typedef int (*snapCheckSession_t)(Sess_o* sess, int load);
void snapSetCheckSessionForTests(snapCheckSession_t check);
int snapCheckSession(Sess_o* sess, int load);
}  // namespace sources
