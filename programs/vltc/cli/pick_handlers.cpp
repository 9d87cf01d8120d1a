/*
 * Turns a restore list or a group's member list into pick-list lines, runs the dialogue over them
 * and carries the user's marks back to the objects. For the restore list, pkInitEntries swaps in a
 * flat, sorted array with one slot per version, pkApplyRestoreMarks reads the marks against that
 * same array, and clcPickHandler then puts the original list back. Lines and entries are matched
 * by position alone, so the order must not change between building the lines and applying the
 * marks. The group pick sorts a vector of member pointers instead and returns the object id of the
 * one line marked.
 */
#include "programs/vltc/cli/pick_handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/core/cstring.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/number_format.h"
#include "common/core/string_utils.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/messages/message_output.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_order.h"
#include "common/restore/restore_object.h"
#include "common/sources/group_members.h"
#include "common/verbs/query_resp.h"
#include "libraries/console/console_errors.h"

namespace {

constexpr int kCancelled = 101;
constexpr int kNoMemory = 102;
constexpr int kLineSize = 1024;
// Objects whose attributes carry this client value show their size in the "API" form.
constexpr uint8_t kApiOrigin = 2;
// The group type shown as DIFF; other values are shown as FULL.
constexpr uint8_t kGroupDiff = 21;

// Title and column heading are chosen separately because several pick types share a heading. Both
// are emptied first, so a type without a case, such as 3 or 7, gets empty strings. The column
// headings have to follow the layouts of pkFormatEntry.
void restoreHeader(int pickType, pickHeader_t* header) {
  header->title[0] = header->columns[0] = '\0';
  switch (pickType) {
    case 0: pkHeaderText(11295, header->title); break;
    case 1: pkHeaderText(11296, header->title); break;
    case 2: pkHeaderText(11297, header->title); break;
    case 12: pkHeaderText(11101, header->title); break;
    case 4: pkHeaderText(1888, header->title); break;
    case 6: pkHeaderText(1295, header->title); break;
    case 9: pkHeaderText(11306, header->title, "ACTIVATE"); break;
    case 10: pkHeaderText(11306, header->title, "HOLD"); break;
    case 11: pkHeaderText(11306, header->title, "RELEASE"); break;
    default: break;
  }
  switch (pickType) {
    case 1: case 2: case 9: case 10: case 11: pkHeaderText(11298, header->columns); break;
    case 0: case 4: case 12: pkHeaderText(11299, header->columns); break;
    case 6: pkHeaderText(1893, header->columns); break;
    default: break;
  }
}

}  // namespace

void ScaleFileSizeForPick(uint64_t size, char* output) {
  // All ones, in 32 bits or in 64, stands for an unknown size.
  bool unknown = size == 0xFFFFFFFFull || size == ~0ull;
  if (unknown) {
    strcpy(output, "API UNKNOWN ");
    return;
  }
  char scaled[48];
  numFormatUint64ToMegKB(size, scaled, 17);
  // The output buffer needs 64 bytes. The scaled text has at most 47 characters, so with the
  // prefix of 4 it is not cut.
  snprintf(output, 64, "API %s", scaled);
}

// Builds one line in the layout of the pick type. Null names become empty strings, and a line too
// long for kLineSize is cut at its end, which is where the low-level name stands.
void pkFormatEntry(int pickType, int active, const Attrib* attrib, const char* extra,
                   const char* fsName, const char* hl, const char* ll, char* output,
                   uint8_t groupType) {
  char size[64];
  if (attrib->client == kApiOrigin) {
    ScaleFileSizeForPick(attrib->size, size);
  } else {
    numFormatUint64ToMegKB(attrib->size, size, 14);
  }
  char date[kDateTextSize], time[kDateTextSize];
  dateFmt(&attrib->insDate, date, time);
  char ai = active ? 'A' : 'I';
  const char* h = hl != nullptr ? hl : "";
  // The root file space "/" adds nothing before a high-level name of its own.
  const char* fs = strCheckRoot(fsName != nullptr ? fsName : "", h);
  const char* l = ll != nullptr ? ll : "";
  // Types 1, 2 and 9 to 11 have no active/inactive column, type 3 adds the extra text, and 6 and 7
  // add the group type. The size is right-aligned in 13 columns, so the columns after it line up.
  switch (pickType) {
    case 1: case 2: case 9: case 10: case 11:
      snprintf(output, kLineSize, "%s %s %13s   %s%s%s", date, time, size, fs, h, l);
      break;
    case 3:
      snprintf(output, kLineSize, "%s %s %13s %11s  %c   %s%s%s", date, time, size,
               extra != nullptr ? extra : "", ai, fs, h, l);
      break;
    case 6: case 7:
      snprintf(output, kLineSize, "%s %s %13s  %c   %s %s%s%s", date, time, size, ai,
               groupType == kGroupDiff ? "DIFF" : "FULL", fs, h, l);
      break;
    default:
      snprintf(output, kLineSize, "%s %s %13s  %c   %s%s%s", date, time, size, ai, fs, h, l);
      break;
  }
}

int pkInitEntries(void* restObj, int pickType, const char* /*name*/, pickTextEntry** entries,
                  pickHeader_t* header, pkListSave_t* saved) {
  auto* o = static_cast<RestorePrivObject_t*>(restObj);
  *entries = nullptr;
  if (saved != nullptr) *saved = pkListSave_t{};
  if (o == nullptr || o->restList == nullptr || o->listSize == 0) return 0;
  // The sort comes before the count, so that the counting loop and the copying loop below walk the
  // same list.
  rpSortUnique(o);
  // Each entry followed by the further versions chained to it: the flat
  // array stands in for the list's own while the dialogue lasts.
  uint32_t total = 0;
  // Two entries, the first with two further versions chained to it, give a total of 4.
  for (uint32_t i = 0; i < o->listSize; ++i)
    for (const RestEntry_t* e = o->restList[i]; e != nullptr; e = e->nextVersion) ++total;
  auto* flat = static_cast<RestEntry_t**>(
      vltMalloc(size_t(total) * sizeof(RestEntry_t*), __FILE__, __LINE__));
  if (flat == nullptr) return -1;
  uint32_t at = 0;
  for (uint32_t i = 0; i < o->listSize; ++i)
    for (RestEntry_t* e = o->restList[i]; e != nullptr; e = e->nextVersion) flat[at++] = e;
  // The list's own array and size are taken down before the next two lines overwrite them.
  pkListSave_t own{o->restList, o->listSize, flat};
  o->restList = flat;
  o->listSize = total;
  // The chained versions are now entries of their own, so the flat array is sorted in its turn.
  rpSortUnique(o);
  uint32_t lineCount = 0;
  // Group members get no line: they follow the mark of their leader.
  for (uint32_t i = 0; i < total; ++i)
    if (!flat[i]->groupMember) ++lineCount;
  // Undoes the swap and frees the flat array. Each return after the swap needs it, except the one
  // that hands the flat array to the caller in saved.
  auto putBack = [&] {
    o->restList = own.list;
    o->listSize = own.size;
    vltFree(flat, __FILE__, __LINE__);
  };
  if (lineCount == 0) {
    putBack();
    return 0;
  }
  restoreHeader(pickType, header);
  // The zeroed array lets DeletePickArray free a half-filled one: it stops at the first entry
  // without text.
  auto* lines = static_cast<pickTextEntry*>(
      vltCalloc(lineCount, sizeof(pickTextEntry), __FILE__, __LINE__));
  if (lines == nullptr) {
    putBack();
    return -1;
  }
  char line[kLineSize];
  uint32_t n = 0;
  for (uint32_t i = 0; i < total; ++i) {
    const RestEntry_t* e = flat[i];
    // pkApplyRestoreMarks skips the same entries when it counts lines; a different condition here
    // would shift the marks to other objects.
    if (e->groupMember) continue;
    pkFormatEntry(pickType, e->active, &e->attrib, "", e->fsName, e->hl, e->ll, line,
                  e->groupType);
    if (!pkSetEntryText(&lines[n++], line)) {
      DeletePickArray(lines, lineCount);
      putBack();
      return -1;
    }
  }
  *entries = lines;
  if (saved != nullptr) {
    *saved = own;
  } else {
    // The lines hold copies of their texts, so they stay usable after the flat array is gone.
    putBack();
  }
  return static_cast<int>(lineCount);
}

// Needs the flat list still in place, in the order in which the lines were built. A member that no
// leader takes keeps the skip flag it had.
void pkApplyRestoreMarks(void* restObj, const pickTextEntry* entries, uint32_t count) {
  auto* o = static_cast<RestorePrivObject_t*>(restObj);
  rpGroupObj_t* group = o->groupObj;
  bool leaders = false;
  // The members by object id, in list order: the list is sorted by name, so
  // a member may stand before its leader.
  std::unordered_map<uint64_t, std::vector<RestEntry_t*>> members;
  if (group != nullptr)
    for (uint32_t i = 0; i < o->listSize; ++i)
      if (o->restList[i]->groupMember) members[o->restList[i]->objId].push_back(o->restList[i]);
  uint32_t line = 0;
  for (uint32_t i = 0; i < o->listSize; ++i) {
    RestEntry_t* e = o->restList[i];
    if (e->groupMember) continue;
    // An entry beyond the given lines counts as not marked and is skipped.
    const int32_t skip = line < count && entries[line].selected ? 0 : 1;
    ++line;
    e->done = skip;
    if (!e->groupLeader || group == nullptr) continue;
    leaders = true;
    if (group->setLeaderSkip != nullptr) group->setLeaderSkip(group, e->objId, skip);
    // The leader's memberLink is looked up among the members' object ids.
    auto linked = members.find(e->memberLink);
    if (linked == members.end()) continue;
    // Each leader takes the first member not yet taken. With two members of id 70 and two leaders
    // linked to 70, the first leader sets the first member and the second leader the second.
    for (RestEntry_t* m : linked->second)
      if (!m->visited) {
        m->done = skip;
        m->visited = 1;
        break;
      }
  }
  // The visited flags served only to pair leaders with members here, so they are cleared again.
  if (leaders)
    for (uint32_t i = 0; i < o->listSize; ++i) o->restList[i]->visited = 0;
}

int clcPickHandler(void* restObj, const char* fsName, int pickType) {
  pickHeader_t header{};
  pickTextEntry* entries = nullptr;
  pkListSave_t own{};
  int count = pkInitEntries(restObj, pickType, fsName, &entries, &header, &own);
  // On an error or an empty pick pkInitEntries has already put the list back, so there is nothing
  // to undo.
  if (count < 0) return kNoMemory;
  if (count == 0) return 0;
  auto* o = static_cast<RestorePrivObject_t*>(restObj);
  int answer = ProcessPick(entries, static_cast<uint32_t>(count), &header, kScrollStandard, 0);
  // An unmarked line's entry is skipped: accepting with none marked skips
  // them all.
  if (answer == 1) pkApplyRestoreMarks(o, entries, static_cast<uint32_t>(count));
  // The flat array holds pointers to the same entries, so the marks applied above survive its
  // removal. The list is put back after a cancelled pick too.
  o->restList = own.list;
  o->listSize = own.size;
  vltFree(own.flat, __FILE__, __LINE__);
  DeletePickArray(entries, static_cast<uint32_t>(count));
  return answer == 1 ? 0 : kCancelled;
}

// ---- The group pick ---------------------------------------------------------------------------

int CmpMember(const groupMember_t* a, const groupMember_t* b) {
  // A missing name sorts as an empty string. The file name decides only between equal paths, and
  // the date only between equal names.
  int c = StrColl(a->pathName != nullptr ? a->pathName : "", b->pathName != nullptr ? b->pathName : "");
  if (c != 0) return c;
  c = StrColl(a->fileName != nullptr ? a->fileName : "", b->fileName != nullptr ? b->fileName : "");
  if (c != 0) return c;
  if (a->attrib == nullptr || b->attrib == nullptr) return 0;
  return -dateCmp(&a->attrib->insDate, &b->attrib->insDate);  // newest first
}

// Line i belongs to members[i]. The answer is 0 both for no members and for lack of memory; the
// latter has already been reported with message 1098.
int pkInitGrpEnt(groupMember_t** members, uint32_t count, pickTextEntry** entries,
                 const char* fsName, pickHeader_t* header) {
  *entries = nullptr;
  if (count == 0) return 0;
  pkHeaderText(1298, header->title);
  pkHeaderText(1893, header->columns);
  auto* lines =
      static_cast<pickTextEntry*>(vltCalloc(count, sizeof(pickTextEntry), __FILE__, __LINE__));
  if (lines == nullptr) {
    clErrPrintf(1098);
    return 0;
  }
  // Stands in for the attributes of a member that has none, since pkFormatEntry reads them without
  // a check.
  Attrib none{};
  char line[kLineSize];
  for (uint32_t i = 0; i < count; ++i) {
    const groupMember_t* m = members[i];
    const ServerAttrib* srv = m->srvAttrib;
    // A member without server attributes is shown as inactive and FULL.
    pkFormatEntry(7, srv != nullptr && srv->objState == 1, m->attrib != nullptr ? m->attrib : &none,
                  "", fsName, m->pathName, m->fileName, line,
                  srv != nullptr ? srv->groupType : 0);
    if (!pkSetEntryText(&lines[i], line)) {
      DeletePickArray(lines, count);
      clErrPrintf(1098);
      return 0;
    }
  }
  *entries = lines;
  return static_cast<int>(count);
}

uint64_t pkPickTopGroup(LinkedList_t* list, const char* fsName, char* outName) {
  // Emptied up front, so that leaving without a choice does not return an old name.
  if (outName != nullptr) outName[0] = '\0';
  std::vector<groupMember_t*> members;
  if (list != nullptr)
    for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n))
      members.push_back(static_cast<groupMember_t*>(list->GetData(list, n)));
  // Only the pointers are sorted; the linked list keeps its order. Members that compare equal stay
  // in the order of the list.
  std::stable_sort(members.begin(), members.end(),
                   [](const groupMember_t* a, const groupMember_t* b) { return CmpMember(a, b) < 0; });
  pickTextEntry* entries = nullptr;
  pickHeader_t header{};
  int count = pkInitGrpEnt(members.data(), static_cast<uint32_t>(members.size()), &entries, fsName,
                           &header);
  if (count <= 0) return 0;
  uint64_t chosen = 0;
  for (;;) {
    // The marks of the round before are still set when the list is shown again, so each round
    // starts without any.
    for (int i = 0; i < count; ++i) entries[i].selected = 0;
    if (ProcessPick(entries, static_cast<uint32_t>(count), &header, kScrollStandard, 1) != 1) break;
    int marked = 0, last = -1;
    for (int i = 0; i < count; ++i)
      if (entries[i].selected) {
        ++marked;
        last = i;
      }
    if (marked == 1) {
      // The lines were built in the order of the sorted vector, so the line's index finds its
      // member.
      const groupMember_t* m = members[static_cast<size_t>(last)];
      if (outName != nullptr) snprintf(outName, kPickNameSize, "%s", m->fileName != nullptr ? m->fileName : "");
      chosen = m->objId;
      break;
    }
    if (marked == 0) break;
    // Several marked (the '+' command marks all): the list again.
  }
  // Only the lines are freed here; the members belong to the list.
  DeletePickArray(entries, static_cast<uint32_t>(count));
  return chosen;
}
