/*
 * Copies, joins, searches and frees linked lists of snapshot volume nodes, each copy owning its
 * texts. CopySnapList gathers its copies in a separate list and joins them to the result only
 * after the whole source has passed, so a conflict or lack of memory leaves the result untouched.
 * When appending, each node is checked against both lists first. Copying and freeing both walk the
 * texts through one table, so a new text field has to be added there to be handled by either.
 */
#include "common/sources/snap_volume_list.h"

#include <cstring>

#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/sources_constants.h"

namespace {

bool set(const char* text) { return text != nullptr && text[0] != '\0'; }

// Two missing or empty names do not count as equal, so a node without a target can never be found
// identical to another.
bool sameText(const char* a, const char* b) { return set(a) && set(b) && strcmp(a, b) == 0; }

// The eight owned texts of a node, in field order.
char** textField(kvdSnapVolumeList_t* node, int i) {
  char** fields[] = {&node->srcVolName, &node->srcText2, &node->tgtVolName,
                     &node->tgtText2,   &node->srcText3, &node->text4,
                     &node->text5,      &node->mountPointName};
  return fields[i];
}
// Must equal the number of entries in the table above; a larger value would read past its end.
constexpr int kTexts = 8;

// False means only that memory ran out; a null or empty text succeeds and leaves null.
bool duplicate(const char* from, char** to) {
  *to = nullptr;
  if (!set(from)) return true;
  size_t n = strlen(from) + 1;
  *to = static_cast<char*>(vltMalloc(n, __FILE__, __LINE__));
  if (*to == nullptr) return false;
  memcpy(*to, from, n);
  return true;
}

void freeList(kvdSnapVolumeList_t* list) { freeSnapList(list, 1); }

// What a node is to the nodes of a list: skipped as present, refused as a
// conflict, or taken.
enum class Fit { Take, Present, Conflict };

Fit fitOf(const kvdSnapVolumeList_t* list, const kvdSnapVolumeList_t* node) {
  int conflict = 0;
  if (IsSnapNodeInList(list, node, &conflict) == 1) return Fit::Present;
  return conflict ? Fit::Conflict : Fit::Take;
}

}  // namespace

int IsSnapNodeInList(const kvdSnapVolumeList_t* list, const kvdSnapVolumeList_t* node,
                     int* conflict) {
  int ignored = 0;
  if (conflict == nullptr) conflict = &ignored;
  *conflict = 0;
  if (node == nullptr) return 0;
  for (const kvdSnapVolumeList_t* e = list; e != nullptr; e = e->next) {
    bool sameSource = sameText(e->srcVolName, node->srcVolName);
    bool sameTarget = sameText(e->tgtVolName, node->tgtVolName);
    if (sameSource && sameTarget) return 1;
    // The first element that shares a name decides, and later ones are not looked at. With /a>/s1
    // in the list, /a>/s2 is a conflict.
    if (sameSource || sameTarget) {
      *conflict = 1;
      return 0;
    }
  }
  return 0;
}

int copyOneSnapElement(const kvdSnapVolumeList_t* node, kvdSnapVolumeList_t** copy) {
  if (node == nullptr || copy == nullptr) return 0;
  auto* out = static_cast<kvdSnapVolumeList_t*>(
      vltCalloc(1, sizeof(kvdSnapVolumeList_t), __FILE__, __LINE__));
  if (out == nullptr) return 102;
  out->version = node->version;
  memcpy(out->pair1, node->pair1, sizeof out->pair1);
  memcpy(out->pair2, node->pair2, sizeof out->pair2);
  out->number1 = node->number1;
  out->number2 = node->number2;
  out->number3 = node->number3;
  out->number4 = node->number4;
  // Without text4 the third pair stays zero from vltCalloc, whatever the source node holds.
  if (set(node->text4)) memcpy(out->pair3, node->pair3, sizeof out->pair3);
  // The cast is needed only because textField takes a writable node; the source is just read.
  auto* from = const_cast<kvdSnapVolumeList_t*>(node);
  for (int i = 0; i < kTexts; ++i) {
    if (!duplicate(*textField(from, i), textField(out, i))) {
      // The texts not yet reached and next are still null from vltCalloc, so this frees exactly
      // the partial copy.
      freeSnapList(out, 1);
      return 102;
    }
  }
  *copy = out;
  return 0;
}

int CopySnapList(const kvdSnapVolumeList_t* source, kvdSnapVolumeList_t** result, int append) {
  if (source == nullptr) return 0;
  if (result == nullptr) return 109;
  kvdSnapVolumeList_t* added = nullptr;
  int count = 0;
  for (const kvdSnapVolumeList_t* node = source; node != nullptr; node = node->next) {
    if (append) {
      Fit fit = fitOf(*result, node);
      // The copies made so far are checked too, since they are not yet in *result: this catches
      // duplicates and conflicts within the source itself.
      if (fit == Fit::Take) fit = fitOf(added, node);
      if (fit == Fit::Conflict) {
        if (TR_SNAPSHOT)
          trPrintf(__FILE__, __LINE__, "CopySnapList(): volume %s conflicts with the list\n",
                   set(node->srcVolName) ? node->srcVolName : "");
        freeList(added);
        return sources::kSnapRcVolumeConflict;
      }
      if (fit == Fit::Present) {
        if (TR_SNAPSHOT)
          trPrintf(__FILE__, __LINE__, "CopySnapList(): volume %s is in the list already\n",
                   set(node->srcVolName) ? node->srcVolName : "");
        continue;
      }
    }
    kvdSnapVolumeList_t* copy = nullptr;
    if (copyOneSnapElement(node, &copy) != 0) {
      freeList(added);
      return 102;
    }
    appendElementToSnapList(copy, &added);
    ++count;
  }
  if (TR_SNAPSHOT) trPrintf(__FILE__, __LINE__, "CopySnapList(): %d volumes added\n", count);
  // Without append the former *result is overwritten and not freed; it remains the caller's to
  // release.
  if (append) {
    if (added != nullptr) *result = concatSnapList(*result, added);
  } else {
    *result = added;
  }
  return 0;
}

void freeSnapList(kvdSnapVolumeList_t* list, int freeNodes) {
  while (list != nullptr) {
    // Read before the node is freed below.
    kvdSnapVolumeList_t* next = list->next;
    for (int i = 0; i < kTexts; ++i) {
      char** text = textField(list, i);
      if (set(*text)) vltFree(*text, __FILE__, __LINE__);
      *text = nullptr;
    }
    // With freeNodes 0 the nodes stay linked and remain the caller's.
    if (freeNodes) vltFree(list, __FILE__, __LINE__);
    list = next;
  }
}

// The second argument may be a whole list. The end is searched for on each call, so appending one
// by one takes longer as the list grows.
kvdSnapVolumeList_t* concatSnapList(kvdSnapVolumeList_t* first, kvdSnapVolumeList_t* second) {
  if (first == nullptr) return second;
  kvdSnapVolumeList_t* last = first;
  while (last->next != nullptr) last = last->next;
  last->next = second;
  return first;
}

void initSnapList(kvdSnapVolumeList_t* node) {
  if (node != nullptr) memset(node, 0, sizeof *node);
}

int appendElementToSnapList(kvdSnapVolumeList_t* node, kvdSnapVolumeList_t** list) {
  if (list == nullptr) return 0;
  *list = concatSnapList(*list, node);
  return 0;
}
