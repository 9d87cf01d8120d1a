// The parser's checks of the snapshot options, after a command's options
// are read and before it runs.
#pragma once

// Room of WqcValidateSnapshotroot's name output.
inline constexpr int kSnapshotNameRoom = 1025;

// Whether target (a backup operand) and root (the SNAPSHOTROOT value) both
// name local file systems of this host; for BACKUP IMAGE root must instead
// be a device path. 0; 109 for a missing argument; 102 without memory (or
// without the file-system table); 124 with the file system's name in name
// when one is not local; 198 with root in name when BACKUP IMAGE is given
// a root that is no device path; or the operand parser's code.
int WqcValidateSnapshotroot(const char* target, const char* root, char* name);

// SNAPDIFF given together with an option it excludes: message 1649 for each
// (in a fixed order), the consistent return code once, and -1; else 0.
int WqcSnapdiffCheckConsistency();
