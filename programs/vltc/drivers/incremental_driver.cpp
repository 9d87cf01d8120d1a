// INCREMENTAL (and BACKUP without operands, BACKUP GROUP differential):
// one incremental request per operand or, without operands, per entry of
// the DOMAIN list (the local file systems by default). A rejected entry is
// reported and the others still go; the failures decide the result at the
// end.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_spec.h"
#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/core/operand_parse.h"
#include "common/files/file_access.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/options/incl_excl.h"
#include "common/platform/platform_stubs.h"
#include "common/sources/group_table.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/backup_frame.h"
#include "programs/vltc/drivers/command_drivers.h"
#include "programs/vltc/drivers/group_steps.h"

using namespace drivers;

namespace {

constexpr uint8_t kAttrServerName = 34;
constexpr uint8_t kAttrDataNode = 38;
constexpr int kEventInfo = 4;
constexpr uint16_t kTsaServerInfo = 8;

// Starts over the operands or the DOMAIN list, or takes the list file.
int startEntries(domainIterator_t* it, clientOptions* options) {
  VltcGlobalCB_t* cb = &vltcCB;
  if (cb->fileListGiven) {
    *it = {};
    it->current = cb->fileList;
    return 0;
  }
  return StartDomainIterator(it, static_cast<uint32_t>(cb->numOperands),
                             options != nullptr ? options->domainList : nullptr);
}

bool isSystemStateKeyword(const char* name, bool* systemState) {
  *systemState = strcasecmp(name, "SYSTEMSTATE") == 0;
  return *systemState || strcasecmp(name, "SYSTEMOBJECT") == 0 || strcasecmp(name, "REGISTRY") == 0;
}

bool validSystemStateKeyword(const char* name) {
  if (strcasecmp(name, "SYSTEMOBJECT") == 0) return psIsSysObjValidDomain() != 0;
  if (strcasecmp(name, "SYSTEMSTATE") == 0) return psIsSysStateValidDomain() != 0;
  return psIsRegistryValidDomain() != 0;
}

}  // namespace

int WqcIncrBack(Sess_o* sess) {
  groupTable_t groupTables[2];
  VltcGlobalCB_t* cb = &vltcCB;
  if (cb->snapDiff) {
    nlprintf(2835);
    bfReport(-1);
    return -1;
  }
  clientOptions* options = driverOptions(sess);
  int rc = cli::checkSession(sess, 1);
  if (rc != 0) {
    bfReport(rc);
    return 1;
  }
  if (int refused = bfRestricted(sess); refused != 0) return refused;

  const bool group = cb->groupNameGiven != 0;
  cliFuncState_t funcState = kCliFuncIncrBackup;
  dsBackType_t backType = backup::kBackIncremental;
  if (group) {
    if (sess->sessTestFuncMap(kBitGroups) == 0) {
      if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "GROUP Downlevel Server\n");
      bfReport(kRcDownlevel);
      return kRcDownlevel;
    }
    funcState = kCliFuncGroupIncr;
    backType = backup::kBackGroupIncremental;
  }
  const uint8_t treeMode = options != nullptr && options->memoryEfficientBackup == 1 ? 2 : 1;

  if (!bfHasCopyGroup(sess, false)) {
    clErrPrintf(1263);
    return -1;
  }

  const bool noOperands = cb->numOperands == 0 && !cb->fileListGiven;
  if (options != nullptr && cb->numOperands == 0 &&
      (options->allLocal || options->allNfs || options->allAutoNfs || options->allLofs ||
       options->allAutoLofs || options->implicitLocal)) {
    if (TR_DOMAIN) trPrintf(__FILE__, __LINE__, "Getting ALL-LOCAL domain.\n");
    if (options->optGetLocalFS(0) != 0) return -1;
  }
  if (options != nullptr) {
    if (TR_DOMAIN) trPrintf(__FILE__, __LINE__, "Removing domain entries.\n");
    options->optDomainRemoveEntries(options->domainExclList, &options->domainList);
    if (TR_DOMAIN) options->optDomainTrace();
  }

  domainIterator_t it{};
  if (cb->fileListGiven) bfFileListSubdir(options);
  if (startEntries(&it, options) != 0) {
    clErrPrintf(1149);
    return 1;
  }
  if (TR_GENERAL && !cb->fileListGiven && options != nullptr)
    TraceDomainList(static_cast<uint32_t>(cb->numOperands), options->domainList);

  BackupRun run;
  const ClientTableLoad load = {static_cast<uint16_t>(TEST_NAS_OFS.on ? 3 : 1),
                                sess->sessGetString(kAttrServerName),
                                sess->sessGetString(kAttrDataNode), true};
  rc = bfSetUp(sess, &run, funcState, load);
  if (rc != 0) return rc;
  startEntries(&it, options);

  bool failed = false;
  int processed = 0;
  GroupRun groupRun(groupTables);
  backupSpec request;
  bool refusalReported = false;  // the current return code is a refusal already reported
  bool stopped = false;
  for (bool more = true; more; more = GetNextDomain(&it) != kRcEndOfList) {
    if (bfAbortRequested()) {
      failed = stopped = true;
      break;
    }
    const char* name = it.current;
    if (backupCalls().signedOn(sess) == 0) {
      bfCleanup(&run);
      return 1;
    }
    bool systemState = false;
    if (noOperands && isSystemStateKeyword(name, &systemState) && !validSystemStateKeyword(name)) {
      if (systemState) trNlsLogPrintf(__FILE__, __LINE__, TR_GENERAL, 5186);
      continue;
    }
    if (fioCheckIfVmp(name) != 0) {
      nlprintf(1837, name);
      failed = true;
      continue;
    }
    int parseRc = 0;
    fileSpec_t* spec = parseBackOperand(name, &parseRc, 0);
    if (spec != nullptr && spec->fs != nullptr && spec->fs[0] != '\0') {
      const std::string fsType = bfCaseAndType(&run, spec);
      const bool entire = bfEntireFileSpace(spec, name);
      inclExclObj* ie = options != nullptr ? options->inclExcl : nullptr;
      if (entire && ie != nullptr && ie->CheckFsExclude(spec->fs, fmIsCaseSensitive(spec)) == 0) {
        fmDeleteFileSpec(spec);
        continue;
      }
      if (noOperands && !group && spec->tsaType != kTsaServerInfo && !entire) {
        nlprintf(1071, name);
        fmDeleteFileSpec(spec);
        failed = true;
        continue;
      }
      if (fioCheckIsSpecialFS(spec) == kRcSpecialFs) {
        nlprintf(1578, name);
        fmDeleteFileSpec(spec);
        failed = true;
        continue;
      }
      if (fsType == "RAW") {
        if (TR_GENERAL)
          trPrintf(__FILE__, __LINE__, "Incremental backup is not allowed on RAW volume\n");
        bfReport(kRcRawVolume, name);
        fmDeleteFileSpec(spec);
        ++processed;
        continue;
      }
      fmSetMountEntry(spec, run.mounts);
    } else {
      fmDeleteFileSpec(spec);
      if (cb->numOperands == 0 && options != nullptr && options->optFSNotAllLocal(name) == 0)
        continue;
      if (parseRc == kRcNoMemory) {
        bfCleanup(&run);
        bfReport(kRcNoMemory);
        return kRcNoMemory;
      }
      failed = true;
      continue;
    }
    if (cb->fileListGiven) {
      if (!bfIsRegularFile(spec)) {
        fmDeleteFileSpec(spec);
        bfCleanup(&run);
        return bfRefuseFileList(name);
      }
    }
    if (cb->snapshotRootGiven) {
      if (TR_GENERAL)
        trPrintf(__FILE__, __LINE__,
                 "WqcIncrBack - Snapshotroot entered, Setting snapshotroot=%s.\n",
                 cb->snapshotRoot);
      bfSetSnapshotRoot(spec, cb->snapshotRoot);
    }
    ++processed;
    std::fputs("\n", stdout);
    if (cb->incrByDate) {
      nlprintf(11157, name);
      psLogNlsMsg(11157, kEventInfo, options != nullptr ? options->eventLogging : 0, name);
    } else if (group) {
      nlprintf(1953, "GROUP", "DIFFERENTIAL");
    } else {
      nlprintf(11153, name);
      psLogNlsMsg(11153, kEventInfo, options != nullptr ? options->eventLogging : 0, name);
    }
    request = baInitDefaultSpec(spec, backType);
    if (cb->fileListGiven) request.fileListKind = kFileListNames;
    if (group) {
      rc = groupRun.prepare(&run, sess, &request, spec, name, "WqcIncrBack");
      if (rc != 0) {
        fmDeleteFileSpec(spec);
        bfCleanup(&run);
        bfReport(rc == -1 ? 0 : rc);
        return rc;
      }
    }
    if (cb->noJournal) request.bUseJournal = 0;
    if (options != nullptr) options->dirsOnly = cb->dirsOnly;
    request.dirsOnly = cb->dirsOnly != 0 ? 1 : 0;
    request.filesOnly = cb->filesOnly != 0 ? 1 : 0;
    request.queryMethod = treeMode;
    const bool wildcarded = bfWildcarded(spec);
    request.isWildcarded = wildcarded ? 1 : 0;
    if (wildcarded) {
      if (bfFullyWildcarded(spec))
        request.isFullyWildcarded = 1;
      else if (cb->dirsOnly == 0)
        request.filesOnly = 1;
    }
    if (!cb->fileListGiven && bfEntireFileSpace(spec, name)) {
      request.isSubdirsIncluded = 1;
      request.isEntireFilespace = 1;
      request.bProcRoot = 1;
      request.isFullyWildcarded = 1;
      request.isWildcarded = 1;
    } else {
      request.isSubdirsIncluded = options != nullptr && options->subdir == 1 ? 1 : 0;
      request.isEntireFilespace = 0;
      request.bProcRoot = cb->volInformation != 0 ? 1 : 0;
      request.isRootDir = spec->hl == nullptr || spec->hl[0] == '\0' ? 1 : 0;
      request.queryMethod = 2;
    }
    if (spec->tsaType == 7 || spec->tsaType == 8) request.isEntireFilespace = 1;
    request.bSparseTree = request.filesOnly;
    if (IsPathValid(spec, static_cast<int>(request.isSubdirsIncluded), kPathModeFiles,
                    options != nullptr ? options->auditLogging : 0) != 0) {
      fmDeleteFileSpec(spec);
      failed = true;
      continue;
    }
    if (cb->incrByDate) request.backType = backup::kBackIncrByDate;
    request.corrSTableP = run.serverTable;
    request.corrCTableP = run.clientTable;
    request.groupTableP = group ? &groupTables[0] : nullptr;
    if (group) {
      rc = groupRun.open(sess, &request, spec, kCliFuncGroupIncr, true);
      if (rc != 0) {
        fmDeleteFileSpec(spec);
        bfCleanup(&run);
        bfReport(rc);
        return rc;
      }
    }
    rc = backupCalls().request(run.controller, sess, &request);
    refusalReported = false;
    if (rc != 0) {
      // Refused: the file specification is still ours and the loop goes on. The
      // refusal is reported now, so that a later request cannot hide it.
      HandleRequestErrors(rc, rc == 3019 || rc == 3021 ? spec : backupCalls().errorFileSpec(run.controller),
                          &request);
      fmDeleteFileSpec(spec);
      failed = refusalReported = true;
    }
  }

  if (processed == 0 && !stopped) clErrPrintf(1149);
  if (rc == 0) {
    backupCalls().boolRequest(run.controller, bacSetSpecsComplete);
    rc = backupCalls().wait(run.controller, group ? 0 : 1);
  }
  if (rc != 0 && !refusalReported) {
    HandleRequestErrors(rc, backupCalls().errorFileSpec(run.controller), nullptr);
    failed = true;
  }
  if (bfObjectsFailed(&run)) failed = true;
  if (group) failed = groupRun.close(&run, sess, failed, groupRun.groupType());
  bfCleanup(&run);
  return failed ? kRcDriverFailed : 0;
}
