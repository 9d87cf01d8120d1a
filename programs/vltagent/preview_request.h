// The preview of a backup selection: one diPreview per file specification,
// the first with isFirst (the file is created anew), the last with finished.
// The listing goes to the preview file; a controller record lives in key 6
// from the first verb to the last.
//
// The file name comes from the GUI and the agent may run as root: it is
// opened without following a link as its last component, created with mode
// 0600, and refused unless it is a regular file.
#pragma once

#include <cstdio>
#include <string>

class Sess_o;
struct backupSpec;
struct controllerInfo_t;
struct diUserData;

int diPreview(Sess_o* serverSess, Sess_o* agentSess, diUserData* userData);

// Releases everything of a preview: key 6, the pool (unless -1), the request's
// work buffer and, with a record, both tables, the controller, the file
// (*file too) and the record. Any argument may be null.
void prevCleanup(backupSpec* spec, int pool, controllerInfo_t* info, FILE** file);

namespace agent {
// The preview file's name for the request's: empty gives "vltprev.txt",
// and a name without "/" sits in the log directory when one is set.
std::string previewFileName(const std::string& requested, const char* logDir);
// Opens the preview file (see above): 0 with *file, or kRcRefusedName for a
// name that is not a regular file, or the open's failure as 164 (append) or
// the creation's failure code.
int openPreviewFile(const std::string& name, bool first, FILE** file);
}  // namespace agent
