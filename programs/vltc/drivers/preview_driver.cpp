// PREVIEW: each operand is checked as the selective and archive drivers
// check it, then previewed into the preview file. An operand that is
// refused is skipped and the run ends with 4; a RAW volume is reported and
// skipped without changing the result.
#include "programs/vltc/drivers/preview_driver.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/core/operand_parse.h"
#include "common/files/client_corr_table.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "libraries/console/console_errors.h"
#include "libraries/console/console_prompts.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/command_tables.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/command_drivers.h"
#include "programs/vltc/drivers/group_steps.h"

using namespace drivers;

namespace {

constexpr int kPreviewPoolType = 4;
constexpr int kRcUserDeclined = 101;

int previewOpen(char* path, FILE** file) { return previewFileOpen(path, file); }
int previewRun(Sess_o* sess, backupSpec* spec, FILE* file, const previewFlags& flags) {
  return Preview(sess, spec, file, flags);
}

const PreviewCalls kRealPreview = {previewRun, previewOpen, previewFileClose, PrepareOutput};
const PreviewCalls* previewCalls = &kRealPreview;

const char* textOr(const char* text) { return text != nullptr ? text : ""; }

bool toConsole(const VltcGlobalCB_t* cb) { return strcasecmp(cb->infoFile, "<CONSOLE>") == 0; }

void traceRequest(const backupSpec& r, const fileSpec_t* spec, const char* fileName) {
  if (!TR_INCLEXCL) return;
  trPrintf(__FILE__, __LINE__, "WqcPreview(): calling Preview with backupSpec:\n");
  trPrintf(__FILE__, __LINE__, "     fs: %s\n", textOr(spec->fs));
  trPrintf(__FILE__, __LINE__, "     hl: %s\n", textOr(spec->hl));
  trPrintf(__FILE__, __LINE__, "     ll: %s\n", textOr(spec->ll));
  trPrintf(__FILE__, __LINE__, "     previewFileName  : %s\n", fileName);
  trPrintf(__FILE__, __LINE__, "     traverse         : %d\n", static_cast<int>(vltcCB.traverse));
  trPrintf(__FILE__, __LINE__, "     filter           : %d\n", static_cast<int>(vltcCB.filter));
  trPrintf(__FILE__, __LINE__, "     filesOnly        : %d\n", static_cast<int>(r.filesOnly));
  trPrintf(__FILE__, __LINE__, "     dirsOnly         : %d\n", static_cast<int>(r.dirsOnly));
  trPrintf(__FILE__, __LINE__, "     objectType       : %d\n", static_cast<int>(r.objectType));
  trPrintf(__FILE__, __LINE__, "     isFullyWildcarded: %d\n", static_cast<int>(r.isFullyWildcarded));
  trPrintf(__FILE__, __LINE__, "     isWildcarded     : %d\n", static_cast<int>(r.isWildcarded));
  trPrintf(__FILE__, __LINE__, "     isSubdirsIncluded: %d\n", static_cast<int>(r.isSubdirsIncluded));
  trPrintf(__FILE__, __LINE__, "     isEntireFilespace: %d\n", static_cast<int>(r.isEntireFilespace));
}

// Step 6: the tables, the pool, the mount list and the client table's load.
int setUp(BackupRun* run, Sess_o* sess) {
  const BackupCalls& c = backupCalls();
  auto fail = [run](int rc) {
    wqcPrevCleanup(run->pool, run->clientTable, run->serverTable);
    run->pool = -1;
    run->clientTable = nullptr;
    run->serverTable = nullptr;
    bfReport(rc);
    return rc;
  };
  run->clientTable = new_CorrCTable();
  run->serverTable =
      new_CorrSTable(sess != nullptr ? sess->sessGetString(5) : nullptr, nullptr, 0, 0, nullptr, 0);
  if (run->clientTable == nullptr || run->serverTable == nullptr) return fail(kRcNoMemory);
  run->pool = vltpCreate(kPreviewPoolType, __FILE__, __LINE__);
  if (run->pool == -1) return fail(kRcNoMemory);
  int rc = c.mountEntries(&run->mounts, run->pool);
  if (rc != 0) return fail(rc);
  rc = c.loadClientTable(run->clientTable, 1, nullptr, nullptr, nullptr);
  if (rc != 0) return fail(rc);
  return 0;
}

}  // namespace

namespace drivers {
const PreviewCalls& defaultPreviewCalls(void) { return kRealPreview; }
void setPreviewCalls(const PreviewCalls* calls) {
  previewCalls = calls != nullptr ? calls : &kRealPreview;
}
}  // namespace drivers

void wqcPrevCleanup(int pool, corrCTable_t* clientTable, corrSTable_t* serverTable) {
  wqcBackCleanup(nullptr, nullptr, pool, clientTable, serverTable);
}

int WqcPreview(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  clientOptions* options = driverOptions(sess);
  const PreviewCalls& engine = *previewCalls;
  int rc = cli::checkSession(sess, 1);
  if (rc != 0) {
    bfReport(rc);
    return 1;
  }
  dsBackType_t backType = 0;
  if (cb->subCommand == kSubArchive) {
    backType = backup::kBackArchive;
  } else if (cb->subCommand == kSubBackup) {
    backType = backup::kBackSelective;
  } else {
    std::fputs("Unknown function for preview function.  Please refer to manual.\n", stdout);
    return -1;
  }
  if (!IsQuietModeSet()) {
    nlprintf(10009);
    nlprintf(11118);
    if (PromptYN() == 0) {
      nlprintf(1074);
      return kRcUserDeclined;
    }
  }
  domainIterator_t it{};
  if (cb->fileListGiven) {
    it.current = cb->fileList;
  } else if (StartDomainIterator(&it, static_cast<uint32_t>(cb->numOperands), nullptr) != 0) {
    clErrPrintf(1079);
    return -1;
  }
  if (!bfHasCopyGroup(sess, false)) {
    clErrPrintf(1263);
    return -1;
  }
  BackupRun run;
  rc = setUp(&run, sess);
  if (rc != 0) return rc;
  auto cleanup = [&run]() { wqcPrevCleanup(run.pool, run.clientTable, run.serverTable); };

  const bool console = toConsole(cb);
  if (console) engine.prepareOutput();
  FILE* file = nullptr;
  rc = engine.fileOpen(cb->previewFile, &file);
  if (rc != 0) {
    cleanup();
    return rc;
  }
  previewFlags flags;
  flags.traverse = cb->traverse == 1 ? 1 : 0;
  flags.filter = cb->filter;
  flags.console = console ? 1 : 0;

  bool failed = false;
  for (int index = 0;; ++index) {
    const char* name = it.current;
    if (TR_GENERAL) trNlsPrintf(__FILE__, __LINE__, 21952, name, index);
    int parseRc = 0;
    fileSpec_t* spec = parseBackOperand(name, &parseRc, 0);
    if (spec == nullptr) {
      if (parseRc == kRcNoMemory) {
        engine.fileClose(file);
        cleanup();
        bfReport(kRcNoMemory, name);
        return kRcNoMemory;
      }
      bfReport(parseRc != 0 ? parseRc : kRcNoMemory, name);
      failed = true;
      break;
    }
    const std::string fsType = bfCaseAndType(&run, spec);
    const bool entire = bfEntireFileSpace(spec, name);
    if (cb->fileListGiven && !bfIsRegularFile(spec)) {
      fmDeleteFileSpec(spec);
      engine.fileClose(file);
      cleanup();
      bfReport(kRcNotFound, name);
      return kRcNotFound;
    }
    const bool mountPoint = bfIsMountPoint(&run, spec);
    bool skip = false;
    if (fsType == "RAW") {
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Selective backup is not allowed on RAW volume\n");
      bfReport(kRcRawVolume, name);
      skip = true;
    } else if (entire && !mountPoint) {
      clErrPrintf(1081, name);
      failed = skip = true;
    }
    if (!skip) {
      if (cb->snapshotRootGiven) bfSetSnapshotRoot(spec, cb->snapshotRoot);
      // A mount point given as a whole: every object of its root directory.
      if (entire) fmSetFileName(spec, (std::string(1, spec->dirDelimiter) + "*").c_str());
      fmSetMountEntry(spec, run.mounts);
    }
    backupSpec request = skip ? backupSpec() : baInitDefaultSpec(spec, backType);
    if (!skip) {
      if (cb->fileListGiven) request.fileListKind = kFileListNames;
      const bool wildcarded = bfWildcarded(spec);
      request.isWildcarded = wildcarded ? 1 : 0;
      request.isFullyWildcarded = wildcarded && bfFullyWildcarded(spec) ? 1 : 0;
      if (IsPathValid(spec, 0, kPathModeFiles, options != nullptr ? options->auditLogging : 0) !=
          0) {
        failed = skip = true;
      }
    }
    if (skip) {
      fmDeleteFileSpec(spec);
      if (GetNextDomain(&it) == kRcEndOfList) break;
      continue;
    }
    request.dirsOnly = cb->dirsOnly != 0 ? 1 : 0;
    request.filesOnly = cb->filesOnly != 0 ? 1 : 0;
    if (request.isWildcarded != 0 && request.isFullyWildcarded == 0 && cb->dirsOnly == 0)
      request.filesOnly = 1;
    request.bSparseTree =
        flags.traverse == 1 && request.isFullyWildcarded == 0 ? 1 : request.filesOnly;
    const bool noPath = spec->hl == nullptr || spec->hl[0] == '\0';
    request.isRootDir = noPath ? 1 : 0;
    request.bProcRoot = noPath || cb->volInformation != 0 ? 1 : 0;
    request.corrSTableP = run.serverTable;
    request.corrCTableP = run.clientTable;
    request.groupTableP = nullptr;
    traceRequest(request, spec, cb->previewFile);
    rc = engine.preview(sess, &request, file, flags);
    fmDeleteFileSpec(spec);
    if (rc != 0) break;
    if (GetNextDomain(&it) == kRcEndOfList) break;
  }
  engine.fileClose(file);
  nlprintf(10010, cb->previewFile);
  cleanup();
  return failed || rc != 0 ? kRcDriverFailed : 0;
}
