/*
 * Builds, refreshes and frees shadow copies of an options object, returns options to their
 * defaults, and finds the options that apply to the calling thread. Cloning and refreshing both
 * take the master's whole field record first and then replace the DOMAIN lists in it with copies
 * of their own, so ownership rests on shadowCopy, shadowMaster and pointer comparison. Default
 * passes write the table values first and then the adjustments that depend on client class, client
 * type or user. A thread's look-up asks the thread manager in the process anchor and falls back to
 * optionsP, unless a hold on that thread already keeps an answer.
 */
#include "common/options/option_copies.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "common/core/anchor.h"
#include "common/core/common_startup.h"
#include "common/core/secure_wipe.h"
#include "common/core/thread_manager.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_subsystem.h"
#include "common/messages/display_formats.h"
#include "common/messages/locale.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/domains.h"
#include "common/options/incl_excl.h"
#include "common/options/option_ids.h"

using namespace options;

namespace {

constexpr unsigned kThreadMgrSlot = 0;   // anchor slot of the thread manager
constexpr int kThreadOptionsKey = 1;     // thread-data key of a thread's options

// Keeps a preparsed node name (and cluster node) across a pass that writes
// table defaults.
struct PreparsedKeep {
  // The flags live in the record itself, and the destructor reads them again after the pass to
  // decide what goes back. The cluster value is saved unconditionally because only its restore
  // depends on a flag.
  explicit PreparsedKeep(clientOptions* o) : options(o) {
    if (o->preparsedNodeName) memcpy(node, o->nodeName, sizeof node);
    cluster = o->clusterNode;
  }
  ~PreparsedKeep() {
    if (options->preparsedNodeName) memcpy(options->nodeName, node, sizeof node);
    if (options->preparsedClusterNode) options->clusterNode = cluster;
  }
  clientOptions* options;
  char node[kOptNameSize] = "";
  int32_t cluster = 0;
};

void freeString(char** slot) {
  if (*slot != nullptr) vltFree(*slot, __FILE__, __LINE__);
  *slot = nullptr;
}

// The DOMAIN and DOMAIN exclusion lists of copy become entry-by-entry copies
// of the master's. 0, or 102 (the copy's lists are then empty).
int copyDomainLists(clientOptions* copy, const clientOptions* master) {
  // The record copy left the master's pointers here, so they are cleared before anything can fail.
  // Otherwise a caller cleaning up after 102 would free the master's lists.
  copy->domainList = nullptr;
  copy->domainExclList = nullptr;
  copy->domainSysMark = nullptr;
  if (master->domainList != nullptr) {
    DomainEntryList* mark = nullptr;
    copy->domainList = optCopyDomainList(master->domainList, master->domainSysMark, &mark);
    if (copy->domainList == nullptr) return kOptRcNoMemory;
    // The mark must point into the copy's own list, so it becomes the entry that corresponds to
    // the master's mark. With /home marked in the master, the copy's mark is its own /home entry.
    copy->domainSysMark = master->domainSysMark != nullptr ? mark : nullptr;
  }
  if (master->domainExclList != nullptr) {
    copy->domainExclList = optCopyDomainList(master->domainExclList, nullptr, nullptr);
    if (copy->domainExclList == nullptr) {
      optFreeDomainList(&copy->domainList);
      copy->domainSysMark = nullptr;
      return kOptRcNoMemory;
    }
  }
  return 0;
}

// The mark points into domainList, so it is cleared together with the list.
void freeOwnDomainLists(clientOptions* copy) {
  optFreeDomainList(&copy->domainList);
  optFreeDomainList(&copy->domainExclList);
  copy->domainSysMark = nullptr;
}

// A string a copy allocated itself (a value stored through the copy) is the
// copy's: it is freed with the copy. Strings equal to the master's pointers
// are the master's.
void releaseOwnStrings(clientOptions* copy) {
  const clientOptions* master = copy->shadowMaster;
  if (master == nullptr || copy->optTable == nullptr) return;
  // Two rows may describe one field. Setting the slot to null after the first visit keeps a later
  // row from freeing the same string again.
  for (const optionEntry* row = copy->optTable; row->id < copy->highestId; ++row) {
    if (row->valueType != kOptTypeString || row->fieldDescriptor == 0) continue;
    char** mine = static_cast<char**>(copy->GetFieldAddress(row->fieldDescriptor));
    char* const* theirs = static_cast<char* const*>(master->GetFieldAddress(row->fieldDescriptor));
    // Ownership is decided by comparing pointers, not text, so the master must still exist when
    // this runs.
    if (*mine != nullptr && *mine != *theirs) vltFree(*mine, __FILE__, __LINE__);
    *mine = nullptr;
  }
}

}  // namespace

namespace options {

void optFreeTextList(optTextList_t** list) {
  if (list == nullptr) return;
  optTextList_t* entry = *list;
  while (entry != nullptr) {
    // The link is read before the entry that holds it is freed.
    optTextList_t* next = entry->next;
    if (entry->text != nullptr) vltFree(entry->text, __FILE__, __LINE__);
    vltFree(entry, __FILE__, __LINE__);
    entry = next;
  }
  *list = nullptr;
}

}  // namespace options

// ---- Defaults and freeing -----------------------------------------------------------------

int clientOptions::optSetOptionDefaults(int full) {
  if (shadowCopy) {
    // The copy's own lists; the include/exclude object stays the master's.
    freeOwnDomainLists(this);
  } else {
    // The old object goes before the pass empties the field; a new one is made at the end, once
    // the defaults are in place.
    delete_InclExclObject(inclExcl);
    inclExcl = nullptr;
    // The lists the table defaults empty would otherwise be lost.
    optFreeDomainList(&domainList);
    optFreeDomainList(&domainExclList);
    optFreeDomainList(&domainImageList);
    optFreeDomainList(&domainNasList);
    optFreeDomainList(&domainSnapshotList);
    optFreeDomainList(&autoMounts);
    optFreeDomainList(&virtualMountPoints);
    optFreeTextList(&vmpOptList);
    optFreeTextList(&vdmNodeList);
    optFreeTextList(&schedCmdExceptionList);
  }
  inclExclObj* shared = inclExcl;
  {
    // The inner block ends right after the pass, so the kept values are back in the record before
    // the code below looks at them.
    PreparsedKeep keep(this);
    setDefaults(full);
  }
  // The defaults pass emptied the list fields; in a copy none of them was
  // its own, and the include/exclude object stays the master's.
  if (shadowCopy) inclExcl = shared;

  // A partial pass leaves the language, clusterDisksOnly and the two retention letters as they
  // were.
  if (full) {
    getDefaultLangRepos(language, 0, dsDir);
    clusterDisksOnly = getFileSubsystemInfoHandle()->clusterDisksOnly != 0 ? 1 : 0;
    // Two bytes are the letter and its terminator, which fill the array exactly.
    memcpy(errorLogRetentionDisp, "D", 2);
    memcpy(schedLogRetentionDisp, "D", 2);
    getDefaultLangAbbrev(langAbbrev);
  }
  // The list this pointed into has been freed by now.
  domainSysMark = nullptr;
  domainKeywords = 0;
  allLocal = allNfs = allAutoNfs = allLofs = allAutoLofs = 0;
  implicitLocal = 1;
  srvPreCmd = srvPostCmd = 0;
  imageGapUnit = 1;
  imageGapSizeGiven = 0;
  // These adjustments override table defaults and so must follow the pass. PASSWORDACCESS, for
  // example, defaults to 0 (PROMPT), and this class gets 1 (GENERATE).
  if (clientClass == kOptClassCLSpaceMGT) passwordAccess = 1;
  if (!preparsedNodeName) nodeName[0] = '\0';
  if (clientType == CLAPI) encryptKey = 3;
  // The default depends on the effective user: 3 for root, 1 for anyone else.
  lanFreeCommMethod = geteuid() == 0 ? 3 : 1;
  internalFlag = 0;
  // A copy has already been given the master's object back, so only a master needs a new one.
  if (!shadowCopy) {
    inclExcl = new_InclExclObject();
    if (inclExcl == nullptr) return kOptRcNoMemory;
  }
  return 0;
}

// Every freed pointer is left null, so a second call finds nothing to release. The object has no
// include/exclude object afterwards until optSetOptionDefaults makes one.
void clientOptions::optFreeOptions(void) {
  if (shadowCopy) return;
  core::secureWipe(password, sizeof password);
  core::secureWipe(vmcPw, sizeof vmcPw);
  core::secureWipe(icatPassword, sizeof icatPassword);
  delete_InclExclObject(inclExcl);
  inclExcl = nullptr;
  optFreeDomainList(&autoMounts);
  optFreeDomainList(&domainList);
  optFreeDomainList(&domainExclList);
  optFreeDomainList(&domainImageList);
  optFreeDomainList(&domainNasList);
  optFreeDomainList(&domainSnapshotList);
  optFreeDomainList(&virtualMountPoints);
  domainSysMark = nullptr;
  optFreeTextList(&vmpOptList);
  optFreeTextList(&vdmNodeList);
  optFreeTextList(&schedCmdExceptionList);
  freeString(&groups);
  freeString(&users);
  freeString(&archMC);
  freeString(&backMC);
  freeString(&dirMC);
  freeString(&snapshotPolicy);
}

void clientOptions::optResetServerStanza(void) {
  if (TR_SESSION) trPrintf(__FILE__, __LINE__, "optResetServerStanzas: entering...\n");
  {
    // The node name is among the stanza options, so a name fixed by a front end needs the same
    // protection as in the full defaults pass.
    PreparsedKeep keep(this);
    for (int id : kServerStanzaOptions) {
      const optionEntry* row = optGetOptEntry(id);
      if (row != nullptr) setRowDefault(row);
    }
  }
  // The loop has just written the plain table values, so the adjustments for class, node name and
  // user are applied again, as in optSetOptionDefaults.
  if (clientClass == kOptClassCLSpaceMGT) passwordAccess = 1;
  if (!preparsedNodeName) nodeName[0] = '\0';
  lanFreeCommMethod = geteuid() == 0 ? 3 : 1;
}

// ---- Shadow copies -------------------------------------------------------------------------

clientOptions::clientOptions(const clientOptions& master, shadowTag)
    : clientOptionFields(static_cast<const clientOptionFields&>(master)),
      optionObject(master, this) {
  // The base initializer copied the master's record, including its shadowCopy value and its list
  // pointers. The flag is set and the lists are cleared here, so that deleting a half-built copy
  // cannot free the master's lists.
  shadowCopy = 1;
  shadowMaster = const_cast<clientOptions*>(&master);
  domainList = nullptr;
  domainExclList = nullptr;
  domainSysMark = nullptr;
  currentSource = master.currentSource;
  optErrorP = master.optErrorP;
  internalFlag = master.internalFlag;
  // A constructor returns no code, so a failed allocation stays visible as a null optSource, which
  // ouCloneOptions checks.
  optSource = static_cast<uint8_t*>(vltMalloc(kOptSourceCount, __FILE__, __LINE__));
  if (optSource != nullptr) {
    if (master.optSource != nullptr)
      memcpy(optSource, master.optSource, kOptSourceCount);
    else
      memset(optSource, 0, kOptSourceCount);
  }
}

int ouCloneOptions(clientOptions* master, clientOptions** copy) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "==========> Enter ouCloneOptions()\n");
  int rc = 0;
  // On a bad parameter *copy is left as it was; on a later failure it is null.
  if (copy == nullptr || master == nullptr) {
    rc = kOptRcBadParm;
  } else {
    *copy = nullptr;
    // The object is built in memory from vltCalloc, so it must be ended by ouDeleteShadowOpts,
    // which pairs the destructor with vltFree, and not by delete.
    void* memory = vltCalloc(1, sizeof(clientOptions), __FILE__, __LINE__);
    if (memory == nullptr) {
      rc = kOptRcNoMemory;
    } else {
      clientOptions* shadow = new (memory) clientOptions(*master, clientOptions::shadowTag{});
      if (shadow->optGetShTabP() == nullptr || shadow->optSource == nullptr)
        rc = kOptRcNoMemory;
      else
        rc = copyDomainLists(shadow, master);
      // A copy that failed at any step goes through the normal delete path, which accepts a
      // missing option table and empty lists.
      if (rc == 0)
        *copy = shadow;
      else
        ouDeleteShadowOpts(&shadow);
    }
  }
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "==========> Exit ouCloneOptions()\n");
  return rc;
}

void ouDeleteShadowOpts(clientOptions** copy) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "==========> Enter ouDeleteShadowOpts()\n");
  if (copy != nullptr && *copy != nullptr) {
    clientOptions* shadow = *copy;
    // Lists and strings go before the destructor, because finding the copy's own strings needs its
    // option table and its master.
    freeOwnDomainLists(shadow);
    if (shadow->shadowCopy) releaseOwnStrings(shadow);
    shadow->~clientOptions();
    vltFree(shadow, __FILE__, __LINE__);
    *copy = nullptr;
  }
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "==========> Exit ouDeleteShadowOpts()\n");
}

int ouResetOptions(clientOptions* copy, clientOptions* master) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "==========> Enter ouResetOptions()\n");
  int rc = 0;
  // With a null argument, or one object given twice, nothing changes and the result is 0.
  // Refreshing an object from itself would free the very lists it is about to copy.
  if (copy != nullptr && master != nullptr && copy != master) {
    setDateFmt(master->dateFormat);
    setTimeFmt(master->timeFormat);
    setNumberFmt(master->numberFormat);
    // A copy that was a master gives up what it owned before it shares the
    // master's.
    if (!copy->shadowCopy)
      copy->optFreeOptions();
    else
      releaseOwnStrings(copy);
    // This must precede the record assignment, which overwrites the list pointers and would lose
    // the entries.
    freeOwnDomainLists(copy);

    char nwUser[sizeof copy->nwUser];
    memcpy(nwUser, copy->nwUser, sizeof nwUser);
    // The casts limit the assignment to the field record. It also brings in the master's
    // shadowCopy value and list pointers, which is why the flag is set again and the lists are
    // copied afterwards.
    static_cast<clientOptionFields&>(*copy) = static_cast<const clientOptionFields&>(*master);
    memcpy(copy->nwUser, nwUser, sizeof nwUser);
    copy->shadowCopy = 1;
    copy->shadowMaster = master;

    // These members lie outside the field record, so the assignment above did not carry them over.
    copy->validMode = master->validMode;
    copy->clientType = master->clientType;
    copy->clientClass = master->clientClass;
    copy->platformMask = master->platformMask;
    copy->currentSource = master->currentSource;
    copy->optErrorP = master->optErrorP;
    copy->internalFlag = master->internalFlag;
    if (copy->optSource != nullptr) {
      if (master->optSource != nullptr)
        memcpy(copy->optSource, master->optSource, kOptSourceCount);
      else
        memset(copy->optSource, 0, kOptSourceCount);
    }
    // If this returns 102, the copy has the refreshed values but empty DOMAIN lists.
    rc = copyDomainLists(copy, master);
  }
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "==========> Exit ouResetOptions()\n");
  return rc;
}

namespace {

// The calling thread's hold (ThreadOptionsHold): how many are open and the
// answer they keep.
thread_local int holdDepth = 0;
// Meaningful only while holdDepth is above 0. The depth, not a null test, tells whether a hold is
// open, so a held null answer counts too.
thread_local clientOptions* heldOptions = nullptr;

// Falls back to the process's options when there is no anchor, no manager, no look-up function or
// no options stored for the thread.
clientOptions* lookUpThreadOptions() {
  if (GAnchorP != nullptr) {
    Thread_o* mgr = static_cast<Thread_o*>(GAnchorP->get(kThreadMgrSlot));
    if (mgr != nullptr && mgr->returnTSD != nullptr) {
      void* own = mgr->returnTSD(mgr, kThreadOptionsKey);
      if (own != nullptr) return static_cast<clientOptions*>(own);
    }
  }
  return optionsP;
}

}  // namespace

clientOptions* optGetThreadOptionP(void) {
  return holdDepth > 0 ? heldOptions : lookUpThreadOptions();
}

namespace options {

ThreadOptionsHold::ThreadOptionsHold() : before(heldOptions), depthBefore(holdDepth) {
  // The answer is taken before the depth is raised. At depth 0 this does the real look-up; at
  // depth 1 or more it returns the outer hold's answer, so nested holds keep the same pointer.
  heldOptions = optGetThreadOptionP();
  holdDepth = depthBefore + 1;
}

// Puts back the state saved at construction, so holds must end in reverse order and on the thread
// that made them.
ThreadOptionsHold::~ThreadOptionsHold() {
  heldOptions = before;
  holdDepth = depthBefore;
}

}  // namespace options
