// The lists for the GUI: see gui_lists.h.
#include "libraries/guiopts/gui_lists.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/options/domains.h"
#include "common/options/policy_object.h"
#include "common/platform/file_systems.h"
#include "common/platform/mount_table.h"
#include "common/platform/plugin_table.h"
#include "common/sources/image_object.h"
#include "common/sources/image_records.h"
#include "libraries/guiopts/guiopts_constants.h"

using namespace guiopts;
using core::copyBounded;

namespace {

// Appends a new element with a copy of text: false when memory runs out.
bool appendText(osListElement_t** head, osListElement_t** tail, const char* text) {
  // Both pointers must start null: a null *tail marks the empty list, and that is when *head is
  // set. Keeping the tail makes each append one step and preserves the source's order. When
  // newElement fails, neither pointer has been touched, so the list built so far stays valid.
  osListElement_t* element = newElement(text);
  if (element == nullptr) return false;
  if (*tail == nullptr)
    *head = element;
  else
    (*tail)->next = element;
  *tail = element;
  return true;
}

// Local means neither remote nor removable, while a file system with both flags matches either
// bit. With kinds 5 (1 + 4) a removable disk passes the second test and a plain disk the third,
// but a network mount that is not removable is refused. With 16 no test can pass.
bool kindWanted(uint16_t kinds, const fioStatFSInfo& info) {
  if ((kinds & kGuiFsNetwork) != 0 && info.bIsRemote) return true;
  if ((kinds & kGuiFsRemovable) != 0 && info.bIsRemovable) return true;
  return (kinds & kGuiFsLocal) != 0 && !info.bIsRemote && !info.bIsRemovable;
}

}  // namespace

osListElement_t* getFileSpaceList(uint16_t kinds) {
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  if (spec == nullptr) return nullptr;
  FileSystemQuery_t* query = new_FileSpaceList(kinds);
  osListElement_t* head = nullptr;
  osListElement_t* tail = nullptr;
  if (query != nullptr) {
    fioStatFSInfo info;
    for (;;) {
      // The record is reused, so it is cleared to keep one file system's flags and name from
      // showing up in the next.
      memset(&info, 0, sizeof info);
      // Any nonzero result ends the loop, and the elements gathered up to then are returned.
      if (query->fsGetNextFileSpace(query, &info, spec) != 0) break;
      if (!kindWanted(kinds, info)) continue;
      // A partial list is never handed out when memory runs out; the break still passes through
      // the deletes of the query and the spec below.
      if (!appendText(&head, &tail, info.fsName)) {
        listElementListDelete(head);
        head = nullptr;
        break;
      }
    }
    delete_FileSpaceList(query);
  }
  fmDeleteFileSpec(spec);
  return head;
}

osListElement_t* getRawVolumeList(Sess_o* session) {
  if (!IsPluginAvailable(kGuiImagePluginType) || session == nullptr) return nullptr;
  int rc = 0;
  // A local query of the volumes: no server table is needed.
  imageObject_t* image = new_ImageObject(session, &rc, 1, nullptr, 0);
  // Failure can show as a null object or as a nonzero rc, so both are tested before the object is
  // used.
  if (image == nullptr || rc != 0) {
    delete_ImageObject(image);
    return nullptr;
  }
  image->queryType = kGuiImageQueryRawVolumes;
  if (imgOpen(image) != 0) {
    delete_ImageObject(image);
    return nullptr;
  }
  // The image is open from here on, so this exit must close it before deleting it, unlike the two
  // above.
  if (imgBeginQuery(image) != 0) {
    imgClose(image);
    delete_ImageObject(image);
    piResetAPI();
    return nullptr;
  }
  osListElement_t* head = nullptr;
  osListElement_t* tail = nullptr;
  bool failed = false;
  piImgGetQueryRespOut resp;
  for (;;) {
    memset(&resp, 0, sizeof resp);
    // Only kGuiImageMoreData comes with a volume to append; any other code ends the loop and keeps
    // the names collected.
    if (imgGetNextResp(image, &resp) != kGuiImageMoreData) break;
    // A name that fills the whole field would have no terminator, and appendText needs a C string.
    resp.fsName[sizeof resp.fsName - 1] = '\0';
    if (!appendText(&head, &tail, resp.fsName)) {
      failed = true;
      break;
    }
  }
  imgEndQuery(image);
  imgClose(image);
  delete_ImageObject(image);
  piResetAPI();
  // The list is dropped only after the query has been ended and the image closed, so success and
  // failure share one teardown.
  if (failed) {
    listElementListDelete(head);
    return nullptr;
  }
  return head;
}

int getMCInfo(Sess_o* session, osListElement_t** list, char* defaultName, int nameSize) {
  if (list == nullptr) return kGuiMcNoSession;
  *list = nullptr;
  // Both outputs are cleared before the session is looked at, so a caller that gets -1 reads a
  // null list and an empty name, not old contents.
  if (defaultName != nullptr && nameSize > 0) defaultName[0] = '\0';
  if (session == nullptr || session->policyObject == nullptr) return kGuiMcNoSession;
  policyObject_t* policy = session->policyObject;
  pmPolicyHdr* header = policy->psqGetPolHdr(policy, 0);
  if (header == nullptr) return kGuiMcNoSession;
  // The default name is filled in before the list is built, so it is set even when the result is
  // 102.
  if (defaultName != nullptr && nameSize > 0 && header->defaultMCName != nullptr)
    copyBounded(defaultName, static_cast<size_t>(nameSize), header->defaultMCName);
  char** names = policy->psqGetMCList(policy, 0);
  // A policy without a class array counts as success: 0 with a null list.
  if (names == nullptr) return 0;
  osListElement_t* tail = nullptr;
  int rc = 0;
  for (char** name = names; *name != nullptr; ++name)
    if (!appendText(list, &tail, *name)) {
      rc = kGuiMcNoMemory;
      break;
    }
  free(names);  // the array is the policy's malloc'd copy; the names are its own
  return rc;
}

int getDirMCList(osListElement_t** list) {
  if (list != nullptr) *list = nullptr;
  return 0;
}

DomainEntryList* getDomainNotFoundList(const DomainEntryList* domains,
                                       osListElement_t* const* lists, int count) {
  if (domains == nullptr || lists == nullptr) return nullptr;
  DomainEntryList* head = nullptr;
  DomainEntryList* tail = nullptr;
  for (const DomainEntryList* entry = domains; entry != nullptr; entry = entry->next) {
    bool found = false;
    // The test is one of substring, with the entry sought inside the element: "/data" is found in
    // "/data2", but "/data2" is not found in "/data". Setting found ends both loops.
    for (int i = 0; i < count && !found; ++i)
      for (const osListElement_t* e = lists[i]; e != nullptr && !found; e = e->next)
        found = e->text != nullptr && strstr(e->text, entry->name) != nullptr;
    if (found) continue;
    size_t length = strlen(entry->name);
    // The name is stored in the same block as the structure, from its name member on. For "/data"
    // the length is 5, so 6 bytes follow the offset, the last for the terminator that the memcpy
    // below brings along.
    auto* copy = static_cast<DomainEntryList*>(
        vltMalloc(offsetof(DomainEntryList, name) + length + 1, __FILE__, __LINE__));
    if (copy == nullptr) continue;
    copy->next = nullptr;
    memcpy(copy->name, entry->name, length + 1);
    if (tail == nullptr)
      head = copy;
    else
      tail->next = copy;
    tail = copy;
  }
  return head;
}
