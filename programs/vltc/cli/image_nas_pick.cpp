// The image, NAS and VSS component picks: lines built from the fronts'
// lists, the full-screen dialogue, and the marks carried back.
#include "programs/vltc/cli/image_nas_pick.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/number_format.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/sources/image_object.h"
#include "common/sources/nas_object.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/pick_handlers.h"

namespace cli {
// When set, it replaces the dialogue of the image and NAS picks: it is called for each entry, and
// a return of 1 marks that entry. The system-object and VSS picks do not consult it.
int (*pickSeam)(const char* fsName, int objState) = nullptr;
}  // namespace cli

namespace {

constexpr int kLineSize = 1024;
constexpr int kNoMemoryMsg = 1098;
constexpr int kImgLineType = 3;
constexpr int kNasLineType = 5;
constexpr int kSysObjLineType = 0;

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// For example, hi 1 and lo 5 give 4294967301.
uint64_t join(uint32_t hi, uint32_t lo) { return (uint64_t(hi) << 32) | lo; }

// Goes through a dsDate_t because the responses hold separate date fields while the attributes
// want an nfDate. Fields not set here stay zero.
void setDate(nfDate* out, uint16_t year, uint8_t month, uint8_t day, uint8_t hour,
             uint8_t minute, uint8_t second) {
  dsDate_t d{};
  d.year = year;
  d.month = month;
  d.day = day;
  d.hour = hour;
  d.minute = minute;
  d.second = second;
  dateDsdateToNfdate(&d, out);
}

// T must be the type the list really stores: the cast from the list's untyped data checks nothing.
// The list itself must not be null; an index without a node gives null, which the callers take as
// the end of the list.
template <typename T>
T* itemAt(LinkedList_t* list, uint32_t i) {
  llNode_t* node = list->GetItemAt(list, i);
  return node != nullptr ? static_cast<T*>(list->GetData(list, node)) : nullptr;
}

// Lets the handlers pass on a null list: it counts as 0 items, and the array builders then return
// 0 before touching it.
uint32_t countOf(LinkedList_t* list) { return list != nullptr ? list->GetNumItems(list) : 0; }

// An array of count lines, or null after message 1098.
pickTextEntry* newLines(uint32_t count) {
  // A zeroed array matters here: setLine may give back the whole array while later entries have no
  // text yet, and the builders that never set locked rely on its starting value.
  auto* lines =
      static_cast<pickTextEntry*>(vltCalloc(count, sizeof(pickTextEntry), __FILE__, __LINE__));
  if (lines == nullptr) clErrPrintf(kNoMemoryMsg);
  return lines;
}

// The line's text, or false after message 1098 with the lines freed.
bool setLine(pickTextEntry* lines, uint32_t count, uint32_t i, const char* text) {
  if (pkSetEntryText(&lines[i], text)) return true;
  // Frees all the lines and not just this one, so a caller must return at once and not touch them
  // again. Its *entries is still null then, because the builders set it only when every line is
  // done.
  DeletePickArray(lines, count);
  clErrPrintf(kNoMemoryMsg);
  return false;
}

// The seam's marks: the number marked.
template <typename T>
int markBySeam(LinkedList_t* list) {
  int marked = 0;
  for (uint32_t i = 0; i < countOf(list); ++i) {
    T* e = itemAt<T>(list, i);
    if (e == nullptr) break;
    // Only 1 marks; any other return clears the entry, including a mark it had before the call.
    e->mark = cli::pickSeam(e->resp.fsName, e->resp.objState) == 1 ? 1 : 0;
    marked += e->mark != 0 ? 1 : 0;
  }
  return marked;
}

// The dialogue over the lines, then the marks into the entries: the number
// marked, 0 when cancelled.
template <typename T>
int pickAndMark(LinkedList_t* list, pickTextEntry* lines, int count, pickHeader_t* header) {
  // Takes over the lines and frees them before returning. Line i belongs to list item i, so the
  // list must not change between building the lines and this call.
  const int answer =
      ProcessPick(lines, static_cast<uint32_t>(count), header, kScrollStandard, 0);
  int marked = 0;
  for (int i = 0; i < count; ++i) {
    T* e = itemAt<T>(list, static_cast<uint32_t>(i));
    if (e == nullptr) break;
    // Every entry is overwritten. With an answer other than 1 all marks become 0, so a return of 0
    // can mean a cancelled dialogue or a confirmed one with nothing selected.
    e->mark = answer == 1 && lines[i].selected ? 1 : 0;
    marked += e->mark != 0 ? 1 : 0;
  }
  DeletePickArray(lines, static_cast<uint32_t>(count));
  return marked;
}

}  // namespace

int MakeImgArray(LinkedList_t* list, uint32_t count, pickTextEntry** entries,
                 pickHeader_t* header, int pickType) {
  *entries = nullptr;
  // Cleared ahead of the early return, so the caller gets empty header texts and a null array for
  // an empty list.
  header->title[0] = header->columns[0] = '\0';
  if (list == nullptr || count == 0) return 0;
  // Only the title depends on pickType; the columns and the lines are the same for every type.
  pkHeaderText(pickType == 1 ? 11462 : 1160, header->title);
  pkHeaderText(1161, header->columns);
  pickTextEntry* lines = newLines(count);
  if (lines == nullptr) return 0;
  char line[kLineSize];
  for (uint32_t i = 0; i < count; ++i) {
    const imgListEntry_t* e = itemAt<imgListEntry_t>(list, i);
    if (e == nullptr) {
      // Fewer items than the count: the lines built so far.
      count = i;
      break;
    }
    // The reference points into the list's own entry; only the formatted text goes into the line,
    // so the array does not depend on the entry afterwards.
    const piImgGetQueryRespOut& r = e->resp;
    Attrib attrib{};
    attrib.size = join(r.imageSizeHi, r.imageSizeLo);
    setDate(&attrib.insDate, r.insYear, r.insMonth, r.insDay, r.insHour, r.insMinute,
            r.insSecond);
    char used[48] = "";
    const uint64_t stored = join(r.storedSizeHi, r.storedSizeLo);
    // A stored size of 0 leaves the column blank instead of showing a zero.
    if (stored != 0) numFormatUint64ToMegKB(stored, used, 14);
    // Object state 1 is passed as the active flag, in the place where the system-object lines pass
    // their active field; every other state counts as inactive.
    pkFormatEntry(kImgLineType, r.objState == 1, &attrib, used, "", "", r.fsName, line, 0);
    if (!setLine(lines, count, i, line)) return 0;
  }
  // Reached when even the first item is missing. The array was allocated but holds no line, so it
  // is freed here; a return of 0 thus always goes with a null *entries and leaves the caller
  // nothing to release.
  if (count == 0) {
    DeletePickArray(lines, 0);
    return 0;
  }
  *entries = lines;
  return static_cast<int>(count);
}

int MakeNasArray(LinkedList_t* list, uint32_t count, pickTextEntry** entries,
                 pickHeader_t* header) {
  *entries = nullptr;
  header->title[0] = header->columns[0] = '\0';
  // Same contract as MakeImgArray: a positive return hands the caller an array to free with
  // DeletePickArray, and 0 means there is none.
  if (list == nullptr || count == 0) return 0;
  pkHeaderText(1178, header->title);
  pkHeaderText(1179, header->columns);
  pickTextEntry* lines = newLines(count);
  if (lines == nullptr) return 0;
  char line[kLineSize];
  for (uint32_t i = 0; i < count; ++i) {
    const nasListEntry_t* e = itemAt<nasListEntry_t>(list, i);
    if (e == nullptr) {
      // Shortens the result to what was built: with a count of 5 and only 3 items, i is 3 here,
      // and 3 lines are returned.
      count = i;
      break;
    }
    const piNasGetQueryRespOut& r = e->resp;
    Attrib attrib{};
    // The size shown is the estimate from the response, and the date is that of the full backup.
    attrib.size = join(r.sizeEstimateHi, r.sizeEstimateLo);
    const piNasDate_t& d = r.fullBackupDate;
    setDate(&attrib.insDate, d.year, d.month, d.day, d.hour, d.minute, d.second);
    pkFormatEntry(kNasLineType, r.objState == 1, &attrib, "", "", "", r.fsName, line, 0);
    if (!setLine(lines, count, i, line)) return 0;
  }
  if (count == 0) {
    DeletePickArray(lines, 0);
    return 0;
  }
  *entries = lines;
  return static_cast<int>(count);
}

int pkImgPickHandler(LinkedList_t* list, int pickType) {
  // Tested before anything is built, so a run with the seam set needs no console and allocates no
  // lines.
  if (cli::pickSeam != nullptr) return markBySeam<imgListEntry_t>(list);
  pickHeader_t header{};
  pickTextEntry* lines = nullptr;
  const int count = MakeImgArray(list, countOf(list), &lines, &header, pickType);
  // Covers an empty list and a failed allocation alike; in both cases there are no lines to free.
  if (count <= 0) return 0;
  return pickAndMark<imgListEntry_t>(list, lines, count, &header);
}

int pkNasPickHandler(LinkedList_t* list) {
  if (cli::pickSeam != nullptr) return markBySeam<nasListEntry_t>(list);
  pickHeader_t header{};
  pickTextEntry* lines = nullptr;
  const int count = MakeNasArray(list, countOf(list), &lines, &header);
  if (count <= 0) return 0;
  return pickAndMark<nasListEntry_t>(list, lines, count, &header);
}

// ---- The system-object pick -----------------------------------------------------------------

int MakeSysObjArray(LinkedList_t* list, uint32_t count, pickTextEntry** entries,
                    pickHeader_t* header) {
  *entries = nullptr;
  header->title[0] = header->columns[0] = '\0';
  if (list == nullptr || count == 0) return 0;
  pkHeaderText(11295, header->title);
  pkHeaderText(11299, header->columns);
  pickTextEntry* lines = newLines(count);
  if (lines == nullptr) return 0;
  char line[kLineSize];
  for (uint32_t i = 0; i < count; ++i) {
    const sysObjPickEntry_t* e = itemAt<sysObjPickEntry_t>(list, i);
    if (e == nullptr) {
      count = i;
      break;
    }
    // Size and date come ready in the entry's attributes, so nothing is joined or converted here.
    // The name is passed as its three parts, where the image and NAS lines pass only the file
    // space name.
    pkFormatEntry(kSysObjLineType, e->active, &e->attrib, "", e->fsName, e->hl, e->ll, line, 0);
    if (!setLine(lines, count, i, line)) return 0;
  }
  if (count == 0) {
    DeletePickArray(lines, 0);
    return 0;
  }
  *entries = lines;
  return static_cast<int>(count);
}

int pkSysObjPickHandler(LinkedList_t* list) {
  pickHeader_t header{};
  pickTextEntry* lines = nullptr;
  const int count = MakeSysObjArray(list, countOf(list), &lines, &header);
  if (count <= 0) return 0;
  // Unlike the image and NAS handlers, this one returns the dialogue's answer and not the number
  // marked; a caller that needs the number must count the marks. An empty list also returns 0.
  const int answer =
      ProcessPick(lines, static_cast<uint32_t>(count), &header, kScrollStandard, 0);
  for (int i = 0; i < count; ++i) {
    sysObjPickEntry_t* e = itemAt<sysObjPickEntry_t>(list, static_cast<uint32_t>(i));
    if (e == nullptr) break;
    e->mark = answer == 1 && lines[i].selected ? 1 : 0;
  }
  DeletePickArray(lines, static_cast<uint32_t>(count));
  return answer;
}

// ---- The VSS backup pick --------------------------------------------------------------------

int MakeVssArray(LinkedList_t* list, uint32_t count, pickTextEntry** entries,
                 pickHeader_t* header) {
  *entries = nullptr;
  header->title[0] = header->columns[0] = '\0';
  if (list == nullptr || count == 0) return 0;
  snprintf(header->title, sizeof header->title, "%s",
           "KVD Scrollable PICK Window - Backup using Volume Shadow Copy Services");
  // The widths must match those of the line format below. %-20.20s both pads and cuts: a name of 6
  // characters gets 14 blanks, one of 25 loses its last 5, and the next column starts at the same
  // place.
  snprintf(header->columns, sizeof header->columns, "%s %s %-20.20s %-20.20s %-20.20s", "S",
           "L", "Writer Name", "Component Name", "Caption");
  pickTextEntry* lines = newLines(count);
  if (lines == nullptr) return 0;
  char line[kLineSize];
  for (uint32_t i = 0; i < count; ++i) {
    vssPickComponent_t* c = itemAt<vssPickComponent_t>(list, i);
    if (c == nullptr) {
      count = i;
      break;
    }
    // Changes the caller's list entry, not just the line, and the change outlasts the dialogue. It
    // must come before the line is formatted and locked, as both read selectable.
    if (strcmp(c->writerName, "Bootable") == 0 && strcmp(c->componentName, "Bootable") == 0)
      c->selectable = 0;
    snprintf(line, sizeof line, "%s %d %-20.20s %-20.20s %-20.20s", c->selectable ? "Y" : " ",
             static_cast<int>(c->level), c->writerName, c->componentName, c->caption);
    // The lock goes with the "Y" or blank in the line's first column, so what the user sees and
    // what can be selected agree.
    lines[i].locked = c->selectable ? 0 : 1;
    if (!setLine(lines, count, i, line)) return 0;
  }
  if (count == 0) {
    DeletePickArray(lines, 0);
    return 0;
  }
  *entries = lines;
  return static_cast<int>(count);
}

int pkVssPickHandler(LinkedList_t* list) {
  pickHeader_t header{};
  pickTextEntry* lines = nullptr;
  const int count = MakeVssArray(list, countOf(list), &lines, &header);
  if (count <= 0) return 0;
  const int answer =
      ProcessPick(lines, static_cast<uint32_t>(count), &header, kScrollStandard, 0);
  // Only an answer of 1 touches the list, and then each component is set or cleared. After any
  // other answer the picked values from before the call remain, where the system-object pick
  // clears its marks.
  if (answer == 1)
    for (int i = 0; i < count; ++i) {
      vssPickComponent_t* c = itemAt<vssPickComponent_t>(list, static_cast<uint32_t>(i));
      if (c == nullptr) break;
      c->picked = lines[i].selected ? 1 : 0;
    }
  DeletePickArray(lines, static_cast<uint32_t>(count));
  return answer;
}

// ---- The VSS restore pick -------------------------------------------------------------------

namespace {

// Part n (0-based) of a '|'-separated display text; empty when missing.
std::string displayPart(const char* text, int n) {
  // Steps past n separators. For "W|C|Cap", n = 1 gives "C", n = 2 gives "Cap" and n = 3 gives an
  // empty string. An empty part, as in "W||Cap" with n = 1, looks the same as a missing one. The
  // text must not be null.
  const char* p = text;
  for (int i = 0; i < n; ++i) {
    p = strchr(p, '|');
    if (p == nullptr) return "";
    ++p;
  }
  const char* end = strchr(p, '|');
  return end != nullptr ? std::string(p, size_t(end - p)) : std::string(p);
}

// The component name of a version or sub-component line.
std::string componentOf(const vssPickVersion_t* v) {
  // Part 1 is preferred and part 2 is the fallback: "W|DB|Logs" gives "DB", while "W||Logs" gives
  // "Logs".
  std::string name = displayPart(v->displayText, 1);
  return name.empty() ? displayPart(v->displayText, 2) : name;
}

const char* destinationText(uint8_t destination) {
  return destination == 1 ? "LOCAL" : destination == 2 ? "KVD" : "UNKNOWN";
}

const char* backupTypeText(uint8_t type) {
  // Every code other than 20 and 22 is shown as "Incr", a zero included.
  return type == 20 ? "Full" : type == 22 ? "Diff" : "Incr";
}

void setTitle(pickHeader_t* header, const std::string& text) {
  // The titles carry component names of varying length, so the copy is bounded by the size of the
  // title field.
  core::copyBounded(header->title, sizeof header->title, text.c_str());
}

}  // namespace

int MakeVssQueryArray(const void* parent, LinkedList_t* list, uint32_t count,
                      pickTextEntry** entries, pickHeader_t* header, unsigned level) {
  *entries = nullptr;
  header->title[0] = header->columns[0] = '\0';
  // The level decides the types behind the untyped pointers. At 0 the items are components and the
  // parent is not used; at 1 the parent is a component and the items are versions; at 2 both are
  // versions. A wrong pairing is not detected. Levels above 2 stop here, so the default branch
  // below serves level 2 alone.
  if (list == nullptr || count == 0 || level > 2) return 0;
  switch (level) {
    case 0:
      setTitle(header, "KVD Scrollable PICK Window - Restore VSS Filespace");
      snprintf(header->columns, sizeof header->columns, "%s %s %-20.20s %-20.20s %-20.20s", "S",
               "L", "Writer Name", "Component Name", "Component Caption");
      break;
    case 1: {
      const auto* c = static_cast<const vssPickComponent_t*>(parent);
      // A missing parent leaves empty quotes in the title instead of failing.
      setTitle(header, std::string("KVD Scrollable PICK Window - Restore VSS Component '") +
                           (c != nullptr ? c->componentName : "") + "'");
      snprintf(header->columns, sizeof header->columns, "%s %s %-20.20s %-10.10s %-12.12s %-3.3s %s",
               "S", "L", "Backup Date/Time", "Size", "Dest/Type", "A/I", "Component Name");
      break;
    }
    default: {
      const auto* v = static_cast<const vssPickVersion_t*>(parent);
      setTitle(header, std::string("KVD Scrollable PICK Window - Restore VSS Sub-component of '") +
                           (v != nullptr ? displayPart(v->displayText, 2) : std::string()) + "'");
      snprintf(header->columns, sizeof header->columns, "%s %s %-10.10s %s", "S", "L", "Size",
               "Component Name");
      break;
    }
  }
  pickTextEntry* lines = newLines(count);
  if (lines == nullptr) return 0;
  char line[kLineSize];
  for (uint32_t i = 0; i < count; ++i) {
    llNode_t* node = list->GetItemAt(list, i);
    void* item = node != nullptr ? list->GetData(list, node) : nullptr;
    if (item == nullptr) {
      count = i;
      break;
    }
    if (level == 0) {
      const auto* c = static_cast<const vssPickComponent_t*>(item);
      // At this level the "Y" and the 0 are fixed: selectable is not consulted and the line is
      // never locked.
      snprintf(line, sizeof line, "%s %d %-20.20s %-20.20s %-20.20s", "Y", 0, c->writerName,
               c->componentName, c->caption);
    } else {
      const auto* v = static_cast<const vssPickVersion_t*>(item);
      char size[48];
      numFormatUint64ToMegKB(v->size, size, 14);
      const std::string name = componentOf(v);
      if (level == 1) {
        char date[kDateTextSize], time[kDateTextSize];
        dateFmt(&v->backupDate, date, time);
        const std::string dest =
            std::string(destinationText(v->destination)) + " - " + backupTypeText(v->backupType);
        snprintf(line, sizeof line, "%s %d %s %s %-10s %-12s %-3c %s", v->selectable ? "Y" : "N",
                 static_cast<int>(level), date, time, size, dest.c_str(),
                 v->active ? 'A' : 'I', name.c_str());
      } else {
        snprintf(line, sizeof line, "%s %d %-10s %s", v->selectable ? "Y" : "N",
                 static_cast<int>(level), size, name.c_str());
      }
      // Stands inside the branch for levels 1 and 2, because only version items are read as
      // vssPickVersion_t.
      lines[i].locked = v->selectable ? 0 : 1;
    }
    if (!setLine(lines, count, i, line)) return 0;
  }
  if (count == 0) {
    DeletePickArray(lines, 0);
    return 0;
  }
  *entries = lines;
  return static_cast<int>(count);
}

int pkVssQueryPickHandler(const void* parent, LinkedList_t* list, unsigned level, int* picked) {
  // Set before the early returns, so the caller reads 0 after an empty list, a failed build or a
  // cancelled dialogue.
  if (picked != nullptr) *picked = 0;
  pickHeader_t header{};
  pickTextEntry* lines = nullptr;
  const int count = MakeVssQueryArray(parent, list, countOf(list), &lines, &header, level);
  if (count <= 0) return 0;
  const int answer = level == 0
                         ? ProcessPick(lines, static_cast<uint32_t>(count), &header,
                                       kScrollVssComponents, 1)
                         : ProcessPick(lines, static_cast<uint32_t>(count), &header,
                                       kScrollVssVersions, 0);
  // Any answer but 0 carries the selections back, where the other handlers in this file ask for
  // exactly 1.
  if (answer != 0) {
    for (int i = 0; i < count; ++i) {
      llNode_t* node = list->GetItemAt(list, static_cast<uint32_t>(i));
      void* item = node != nullptr ? list->GetData(list, node) : nullptr;
      if (item == nullptr) break;
      // Lines that are not selected are skipped and not cleared, so an item picked in an earlier
      // call stays picked. A caller that wants a fresh choice must reset the items first.
      if (!lines[i].selected) continue;
      if (level == 0) {
        static_cast<vssPickComponent_t*>(item)->picked = 1;
      } else {
        static_cast<vssPickVersion_t*>(item)->picked = 1;
      }
      // A flag and not a count: it stays 1 however many lines were selected. Together with the
      // returned answer it tells a confirmed empty choice from a real one.
      if (picked != nullptr) *picked = 1;
    }
  }
  DeletePickArray(lines, static_cast<uint32_t>(count));
  return answer;
}
