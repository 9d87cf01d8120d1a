// PREVIEW BACKUP and PREVIEW ARCHIVE: which objects under the operands a
// selective backup or an archive would include or exclude. One backup
// request per operand is handed to the preview engine with the open preview
// file; nothing is sent to the server and no controller is made.
#pragma once

#include <cstdio>

#include "common/sources/backup_preview.h"

class Sess_o;
struct backupSpec;
struct corrCTable_t;
struct corrSTable_t;

// Destroys the pool (-1: none), the client table, then the server table
// (either may be null), and clears the control block's controller field.
void wqcPrevCleanup(int pool, corrCTable_t* clientTable, corrSTable_t* serverTable);

namespace drivers {

// The preview engine as the driver calls it; tests record the requests.
struct PreviewCalls {
  int (*preview)(Sess_o* sess, backupSpec* spec, FILE* file, const previewFlags& flags);
  int (*fileOpen)(char* path, FILE** file);
  void (*fileClose)(FILE*& file);
  void (*prepareOutput)(void);
};
const PreviewCalls& defaultPreviewCalls(void);
// Null puts the defaults back.
void setPreviewCalls(const PreviewCalls* calls);

}  // namespace drivers
