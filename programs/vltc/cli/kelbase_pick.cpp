/*
 * Leads the user from databases to hosts to partitions through up to three pick lists and leaves
 * the choice in the query objects themselves. For each level, runLevel has MakeKelbaseArray build
 * the lines, runs the dialogue and turns the marks back into indexes. Those indexes fit only the
 * vector the level was built from, so lines and items must keep the same order. The selected flags
 * and pickLevel carry the choice, while the return value is that of the last level run.
 */
#include "programs/vltc/cli/kelbase_pick.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/number_format.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/pick_list.h"
#include "programs/vltc/drivers/kelbase_query_list.h"

namespace cli {
// When set, it replaces the whole walk through the levels, and its result is returned as it is.
int (*kelbasePickSeam)(LinkedList_t* list, int databaseOnly) = nullptr;
}  // namespace cli

namespace {

constexpr int kLineSize = 1024;

// Gives the list's data pointers a fixed index. They still belong to the list, so it must outlive
// the vector. A null list counts as empty.
std::vector<void*> items(LinkedList_t* list) {
  std::vector<void*> all;
  if (list == nullptr) return all;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n))
    all.push_back(list->GetData(list, n));
  return all;
}

// The database's backup text: its location, and the kind of a group backup.
void backupText(const kelbaseDatabaseGroupQuery_t* db, char* out, size_t size) {
  const char* location = db->locationName != nullptr ? db->locationName : "";
  if (db->depType == 0) {
    snprintf(out, size, "%s", location);
    return;
  }
  const char* kind = db->depType == 1 ? "FULL" : db->depType == 2 ? "INCR" : "????";
  snprintf(out, size, "%s -%s", location, kind);
}

// One level's lines; 0 lines (message 1098) when memory runs out.
uint32_t MakeKelbaseArray(const std::vector<void*>& list, pickTextEntry** entries,
                          pickHeader_t* header, int level, const kelbaseDatabaseGroupQuery_t* db,
                          int databaseOnly) {
  *entries = nullptr;
  // An empty list gives 0 without a message, while running out of memory gives 0 after message
  // 1098; the caller treats both alike.
  if (list.empty()) return 0;
  static const int titles[] = {16320, 16322, 16324};
  static const int columns[] = {16321, 16323, 16325};
  // Only the title of the first level changes for databaseOnly. The level also indexes both
  // tables, so it must be 0, 1 or 2.
  pkHeaderText(level == 0 && databaseOnly ? 16329 : titles[level], header->title);
  pkHeaderText(columns[level], header->columns);
  auto* lines = static_cast<pickTextEntry*>(
      vltCalloc(list.size(), sizeof(pickTextEntry), __FILE__, __LINE__));
  if (lines == nullptr) {
    clErrPrintf(1098);
    return 0;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    // Date, state and backup kind come from the database at every level; a host or partition line
    // adds only its own size and name. Below level 0, db must therefore not be null.
    const kelbaseDatabaseGroupQuery_t* owner =
        level == 0 ? static_cast<const kelbaseDatabaseGroupQuery_t*>(list[i]) : db;
    char date[kDateTextSize], time[kDateTextSize], size[48], kind[64], line[kLineSize];
    dateFmt(&owner->backupDate, date, time);
    backupText(owner, kind, sizeof kind);
    char ai = owner->objState == 1 ? 'A' : 'I';
    if (level == 0) {
      numFormatUint64ToMegKB(owner->size, size, 14);
      snprintf(line, sizeof line, "%s%s %13s  %c  %-13s %s", date, time, size, ai, kind,
               owner->dbName != nullptr ? owner->dbName : "");
    } else {
      uint64_t bytes = level == 1 ? static_cast<kelbaseHostGroupQuery_t*>(list[i])->size
                                  : static_cast<kelbasePartitionGroupQuery_t*>(list[i])->size;
      const char* name = level == 1 ? static_cast<kelbaseHostGroupQuery_t*>(list[i])->name
                                    : static_cast<kelbasePartitionGroupQuery_t*>(list[i])->name;
      numFormatUint64ToMegKB(bytes, size, 14);
      snprintf(line, sizeof line, "%s%s %13s  %c  %-7s %s", date, time, size, ai, kind,
               name != nullptr ? name : "");
    }
    // Releases the whole array, including lines not yet filled, which are still zeroed. The
    // caller's pointer stays null, so it has nothing to free.
    if (!pkSetEntryText(&lines[i], line)) {
      DeletePickArray(lines, static_cast<uint32_t>(list.size()));
      clErrPrintf(1098);
      return 0;
    }
  }
  *entries = lines;
  return static_cast<uint32_t>(list.size());
}

// Runs one level: the dialogue's result and the first marked index (-1).
int runLevel(const std::vector<void*>& list, int level, const kelbaseDatabaseGroupQuery_t* db,
             int databaseOnly, int mode, int single, std::vector<int>* marked) {
  pickTextEntry* entries = nullptr;
  pickHeader_t header{};
  uint32_t count = MakeKelbaseArray(list, &entries, &header, level, db, databaseOnly);
  // No lines means no dialogue, and the 0 returned looks to the handler like a dialogue that ended
  // with 0.
  if (count == 0) return 0;
  int rc = ProcessPick(entries, count, &header, mode, single);
  // The marks live in the entries, so they are collected before the array is deleted. They are
  // appended even when the result is 0; the handler decides whether they count.
  for (uint32_t i = 0; i < count; ++i)
    if (entries[i].selected) marked->push_back(static_cast<int>(i));
  DeletePickArray(entries, count);
  return rc;
}

}  // namespace

int pkKelbasePickHandler(LinkedList_t* list, int databaseOnly) {
  if (cli::kelbasePickSeam != nullptr) return cli::kelbasePickSeam(list, databaseOnly);
  std::vector<void*> databases = items(list);
  std::vector<int> marked;
  int rc = runLevel(databases, 0, nullptr, databaseOnly, databaseOnly ? kScrollKelbasePart
                                                                     : kScrollKelbaseDb,
                    1, &marked);
  // Nothing has been changed in the list at this point, so a result of 0 or no mark leaves it as
  // it came.
  if (rc == 0 || marked.empty()) return rc;
  auto* db = static_cast<kelbaseDatabaseGroupQuery_t*>(databases[static_cast<size_t>(marked[0])]);
  db->selected = 1;
  db->pickLevel = 1;
  // Result 2 asks for the next level down. With databaseOnly there is none, so the choice stays at
  // the database.
  if (rc != 2 || databaseOnly) return rc;
  std::vector<void*> hosts = items(db->hostList);
  // runLevel appends, so without this the database's index would still be first and be taken for
  // the host's.
  marked.clear();
  rc = runLevel(hosts, 1, db, 0, kScrollKelbaseDb, 1, &marked);
  // Leaving here keeps the database selected with pickLevel 1, so the caller has to look at the
  // return value before trusting the flags.
  if (rc == 0 || marked.empty()) return rc;
  auto* host = static_cast<kelbaseHostGroupQuery_t*>(hosts[static_cast<size_t>(marked[0])]);
  host->selected = 1;
  db->pickLevel = 2;
  if (rc != 2) return rc;
  std::vector<void*> partitions = items(host->partitionList);
  marked.clear();
  // The single argument is 0 only at this level: several partitions may be marked, while the
  // levels above use just the first mark.
  rc = runLevel(partitions, 2, db, 0, kScrollKelbasePart, 0, &marked);
  if (rc == 0) return rc;
  for (int index : marked)
    static_cast<kelbasePartitionGroupQuery_t*>(partitions[static_cast<size_t>(index)])->selected = 1;
  // With no partition marked, pickLevel stays 2 and the choice is the host as a whole.
  if (!marked.empty()) db->pickLevel = 3;
  return rc;
}
