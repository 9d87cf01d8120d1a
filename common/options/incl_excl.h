// The include/exclude rules of the process.
// Incomplete: no rules are read or kept yet, so nothing is excluded; the rule
// lists, their parsing and every check but the whole-file-system one are
// still missing.
#pragma once

inline constexpr int kInclExclNotExcluded = 3;

class inclExclObj {
 public:
  // kInclExclNotExcluded when the rules do not exclude the whole file system
  // mounted at mountPoint; any other value means excluded.
  int CheckFsExclude(const char* mountPoint, int flag);
};
