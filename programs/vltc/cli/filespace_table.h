// The file-space table of QUERY FILESPACE and DELETE FILESPACE: one line per
// file space of the server correlation table, listed plainly or offered in
// the pick list, and for DELETE the deletion of each picked file space.
#pragma once

#include <string>
#include <vector>

struct corrSTable_t;

// Modes of PrintFilespaceTable (the pick list's modes).
inline constexpr int kFsTableDelete = 1;
inline constexpr int kFsTableQuery = 2;

// 0 after the listing or the deletions; 124 without a table, file spaces or
// a line that matches pattern (null or empty: every file space); -1 when
// the index cannot be made.
int PrintFilespaceTable(corrSTable_t* table, const char* pattern, int mode);

namespace cli {
// The pick dialogue over the table's lines: fills marked (one flag per
// line) and answers 1 when the user accepted, 0 when cancelled, or a
// negative code when no dialogue could be run (the table then returns it).
using FsPickFn = int (*)(const std::vector<std::string>& lines, std::vector<int>* marked,
                         const char* title, const char* header, int mode);
extern FsPickFn filespacePick;
}  // namespace cli
