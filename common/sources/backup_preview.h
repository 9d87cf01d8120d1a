// Backup preview: which objects a backup or an archive of a file
// specification would take, and why. The directory is scanned as the backup
// scan would scan it (and, with TRAVERSE, its subdirectories), and one row
// per object goes to the preview file:
//   name TAB size TAB type TAB status TAB pattern TAB source TAB class LF
// after two heading lines (message 11095 with the date and time, 11581).
// Nothing is sent to the server.
#pragma once

#include <cstdint>
#include <cstdio>

class Sess_o;
struct backupSpec;
struct policyObject_t;
struct S_DirEntNode;

// What the PREVIEW command adds to the backup request (the request itself
// carries no traverse, filter or console fields yet).
struct previewFlags {
  uint32_t traverse = 0;  // TRAVERSE: preview the subdirectories as well
  uint8_t filter = 0;     // FILTER: 0 every object, 1 included only, 2 excluded only
  uint8_t console = 0;    // CONSOLE: every row to standard output as well
};

inline constexpr int kPreviewRcCannotOpen = 164;
inline constexpr int kPreviewRcBadType = 4321;
inline constexpr int kPreviewRcPathTooLong = 128;
// The deepest path the traversal enters.
inline constexpr size_t kPreviewMaxPath = 1024;

// Opens path for writing (creating its missing directories) and writes the
// two heading lines: 0, or 164 with message 9100.
int previewFileOpen(char* path, FILE*& file);
int previewFileOpen(char* path, FILE** file);
void previewFileClose(FILE*& file);
// The console headings (messages 11582 and 11583) on standard output.
void PrepareOutput();
// Writes the rows of one file specification of spec (type 2 backup, 4
// archive; spec->fileSpecP is restored before the return). A subdirectory
// that cannot be opened or has vanished is listed and passed over. 0; 102;
// 128; 4321 with message 5201; the scan's code.
int Preview(Sess_o* sess, backupSpec* spec, FILE* file, const previewFlags& flags);
// The same with every object listed, traversing when the request includes
// its subdirectories, nothing on the console.
int Preview(Sess_o* sess, backupSpec* spec, FILE* file);
// The rows of one list (dirList 1 for directories).
void displayList(backupSpec* spec, S_DirEntNode* list, policyObject_t* policy, int dirList,
                 FILE* file, const previewFlags& flags);
// Nonzero when name matches the wildcard pattern ("*" any run, "?" one).
int IsMatch(const char* name, const char* pattern, int caseSensitive);
