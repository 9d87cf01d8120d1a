// QUERY SYSTEMINFO and SHOW VERSION. The sections are written by the
// writers below, the host's own data by the platform part
// (common/platform/system_info_host.h).
#include "programs/vltc/cli/system_info.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/comm/crypto.h"
#include "common/core/dates.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/messages_constants.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/platform/system_info_host.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

constexpr int kVersion = 6, kRelease = 1, kLevel = 5, kSublevel = 0;

bool isConsole(const char* target) { return target != nullptr && strcasecmp(target, "<CONSOLE>") == 0; }

void emptyLine(FILE* out) { std::fputs("\n", out); }

// "FILE", "FILE=" (the default) or "FILE=<path>": 1 with *path (null for
// the default), else 0.
int pathItem(const char* item, const char* keyword, const char** path) {
  size_t n = std::strlen(keyword);
  if (strncasecmp(item, keyword, n) != 0) return 0;
  const char* rest = item + n;
  if (*rest == '\0') {
    *path = nullptr;
    return 1;
  }
  if (*rest != '=') return 0;
  *path = rest[1] != '\0' ? rest + 1 : nullptr;
  return 1;
}

bool same(const char* item, const char* name) { return strcasecmp(item, name) == 0; }

// One operand's section: false when the item is unknown.
bool writeItem(Sess_o* sess, const char* item, FILE* out) {
  const char* path = nullptr;
  if (same(item, "CLUSTER")) QuerySystemInfoCLUSTER(out);
  else if (same(item, "VLTOPTFILE")) QuerySystemInfoVLTOPTFILE(out);
  else if (same(item, "VLTSYSFILE")) QuerySystemInfoVLTSYSFILE(out);
  else if (same(item, "ENV")) QuerySystemInfoENV(out);
  else if (same(item, "ERRORLOG")) QuerySystemInfoERRORLOG(out);
  else if (same(item, "FILESNOTTOBACKUP")) QuerySystemInfoFILESNOTTOBACKUP(out);
  else if (pathItem(item, "FILE", &path)) QuerySystemInfoFILE(path, out);
  else if (same(item, "INCLEXCL")) QuerySystemInfoINCLEXCL(out);
  else if (same(item, "KEYSNOTTORESTORE")) QuerySystemInfoKEYSNOTTORESTORE(out);
  else if (same(item, "TOKENPRIVILEGES")) QuerySystemInfoTOKENPRIVILEGES(out);
  else if (same(item, "MSINFO")) QuerySystemInfoMSINFO(out);
  else if (same(item, "OPTIONS")) QuerySystemInfoOPTIONS(out);
  else if (same(item, "OSINFO")) QuerySystemInfoOSINFO(out);
  else if (same(item, "ENCRYPT")) QuerySystemInfoENCRYPT(out);
  else if (same(item, "POLICY")) QuerySystemInfoPOLICY(out);
  else if (same(item, "REGISTRY")) QuerySystemInfoREGISTRY(out);
  else if (same(item, "SCHEDLOG")) QuerySystemInfoSCHEDLOG(out);
  else if (pathItem(item, "SFP", &path)) QuerySystemInfoSFP(path, out);
  else if (same(item, "SYSTEMOBJECT")) QuerySystemInfoSYSTEMOBJECT(sess, out);
  else if (same(item, "KELBASEUDB")) QuerySystemInfoKELBASEUDB(sess, out, vltcCB.database);
  else return false;
  return true;
}

void writeAll(Sess_o* sess, FILE* out) {
  QuerySystemInfoVLTSYSFILE(out);
  QuerySystemInfoVLTOPTFILE(out);
  QuerySystemInfoOPTIONS(out);
  QuerySystemInfoINCLEXCL(out);
  QuerySystemInfoFILESNOTTOBACKUP(out);
  QuerySystemInfoKEYSNOTTORESTORE(out);
  QuerySystemInfoSFP(nullptr, out);
  QuerySystemInfoENV(out);
  QuerySystemInfoERRORLOG(out);
  QuerySystemInfoSCHEDLOG(out);
  QuerySystemInfoPOLICY(out);
  QuerySystemInfoSYSTEMOBJECT(sess, out);
  QuerySystemInfoOSINFO(out);
  QuerySystemInfoENCRYPT(out);
  QuerySystemInfoREGISTRY(out);
  QuerySystemInfoCLUSTER(out);
  QuerySystemInfoFILE(nullptr, out);
  QuerySystemInfoTOKENPRIVILEGES(out);
  QuerySystemInfoMSINFO(out);
}

}  // namespace

FILE* siOpenReport(const char* target) {
  if (isConsole(target)) return stdout;
  const char* name = target != nullptr ? target : "";
  // Never through a link, never a FIFO or a device: only a regular file is
  // replaced, and what it holds is for the owner alone.
  int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0)) {
    close(fd);
    fd = -1;
  }
  // An earlier report of ours keeps no wider mode than a new one.
  if (fd >= 0 && st.st_uid == geteuid()) (void)fchmod(fd, 0600);
  FILE* out = nullptr;
  if (fd >= 0) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out = fdopen(fd, "w");
    if (out == nullptr) close(fd);
  }
  if (out == nullptr) std::printf("Unable to open file '%s'\n", name);
  return out;
}

int QueryVersion(FILE* out) {
  nfDate now{};
  dateLocal(&now);
  char when[kDateTimeTextSize] = {};
  dateNfDateToString(&now, when);
  char* text = nullptr;
  if (nlsprintf(text, 11000, kVersion, kRelease, kLevel, kSublevel, " ", when) > 0 &&
      text != nullptr)
    std::fputs(text, out);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  std::fprintf(out, "build date: %s\n", BUILDDATE " " BUILDTIME);
  return 0;
}

int QuerySystemInfo(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  FILE* out = siOpenReport(cb->infoFile);
  if (out == nullptr) return -1;
  const bool custom = cb->numOperands > 0 && cb->operandList != nullptr;
  nfDate now{};
  unsigned long micro = 0;
  GetTimeOfDay(&now, &micro);
  char date[kDateTextSize] = {}, time[kDateTextSize] = {};
  dateFmt(&now, date, time);
  std::fprintf(out, "%s system information report generated %s %s\n\n", custom ? "Custom" : "Full",
               date, time);
  QuerySystemInfoKVDVERSION(out);
  if (!custom) {
    writeAll(sess, out);
  } else {
    for (int i = 0; i < cb->numOperands; ++i) {
      const char* item = cb->operandList[i];
      if (item == nullptr) continue;
      if (!writeItem(sess, item, out)) std::printf("Unknown SYSTEMINFO item '%s'\n", item);
    }
  }
  if (out != stdout) {
    std::fclose(out);
    nlprintf(1518, cb->infoFile);
  } else {
    std::fflush(out);
  }
  return 0;
}

void QuerySystemInfoKVDVERSION(FILE* out) {
  siWriteHeader("KVDVERSION", out);
  QueryVersion(out);
  emptyLine(out);
}

void QuerySystemInfoVLTOPTFILE(FILE* out) {
  siWriteHeader("VLTOPTFILE", out);
  siWriteFile(optionsP != nullptr ? optionsP->optFileName : "", "r", out);
}

void QuerySystemInfoVLTSYSFILE(FILE* out) {
  siWriteHeader("VLTSYSFILE", out);
  psQuerySystemInfoVLTSYSFILE("VLTSYSFILE", out);
  emptyLine(out);
}

void QuerySystemInfoOPTIONS(FILE* out) {
  siWriteHeader("OPTIONS", out);
  QueryOptions(nullptr, 0, out);
  emptyLine(out);
}

void QuerySystemInfoINCLEXCL(FILE* out) {
  siWriteHeader("INCLEXCL", out);
  if (optionsP != nullptr && optionsP->inclExcl != nullptr)
    optionsP->inclExcl->DispInclExclList(nullptr, 1, out);
  emptyLine(out);
}

void QuerySystemInfoFILESNOTTOBACKUP(FILE* out) {
  psQuerySystemInfoFILESNOTTOBACKUP("FILESNOTTOBACKUP", out);
  emptyLine(out);
}

void QuerySystemInfoKEYSNOTTORESTORE(FILE* out) {
  psQuerySystemInfoKEYSNOTTORESTORE("KEYSNOTTORESTORE", out);
  emptyLine(out);
}

void QuerySystemInfoSFP(const char* path, FILE* out) {
  psQuerySystemInfoSFP(path, "SFP", out);
  emptyLine(out);
}

void QuerySystemInfoENV(FILE* out) {
  siWriteHeader("ENV", out);
  psQuerySystemInfoENV("ENV", out);
  emptyLine(out);
}

void QuerySystemInfoERRORLOG(FILE* out) {
  siWriteHeader("ERRORLOG", out);
  siWriteFile(optionsP != nullptr ? optionsP->errorLogName : "", "r", out);
}

void QuerySystemInfoSCHEDLOG(FILE* out) {
  siWriteHeader("SCHEDLOG", out);
  siWriteFile(optionsP != nullptr ? optionsP->schedLogName : "", "r", out);
}

void QuerySystemInfoPOLICY(FILE* out) {
  siWriteHeader("POLICY", out);
  vltcCB.detail = 1;
  QueryMC(out);
  emptyLine(out);
}

void QuerySystemInfoSYSTEMOBJECT(Sess_o*, FILE* out) {
  psQuerySystemInfoSYSTEMOBJECT("SYSTEMOBJECT", out);
  emptyLine(out);
}

void QuerySystemInfoOSINFO(FILE* out) {
  siWriteHeader("OSINFO", out);
  psQuerySystemInfoOSINFO("OSINFO", out);
  emptyLine(out);
}

void QuerySystemInfoENCRYPT(FILE* out) {
  siWriteHeader("ENCRYPT", out);
  int map = getEncryptionSupportMap();
  std::fprintf(out, "\nDES-56 encryption supported  : %s\n", (map & 1) != 0 ? "yes" : "no");
  std::fprintf(out, "AES-128 encryption supported : %s\n\n", (map & 2) != 0 ? "yes" : "no");
}

void QuerySystemInfoREGISTRY(FILE* out) {
  psQuerySystemInfoREGISTRY("REGISTRY", out);
  emptyLine(out);
}

void QuerySystemInfoCLUSTER(FILE* out) {
  psQuerySystemInfoCLUSTER("CLUSTER", out);
  emptyLine(out);
}

void QuerySystemInfoFILE(const char* path, FILE* out) {
  siWriteHeader("FILE", out);
  psQuerySystemInfoFILE(path, "FILE", out);
  emptyLine(out);
}

void QuerySystemInfoTOKENPRIVILEGES(FILE* out) {
  psQuerySystemInfoTOKENPRIVILEGES("TOKENPRIVILEGES", out);
  emptyLine(out);
}

void QuerySystemInfoMSINFO(FILE* out) {
  psQuerySystemInfoMSINFO("MSINFO", out);
  emptyLine(out);
}

void QuerySystemInfoKELBASEUDB(Sess_o* sess, FILE* out, const char* database) {
  const std::string name = database != nullptr ? database : "";
  siWriteHeader(("BEGIN KELBASEUDB database=" + name).c_str(), out);
  vltcCB.detail = 1;
  // The database product's file list has no source on this platform.
  siWriteHeader(("END KELBASEUDB database=" + name).c_str(), out);
  emptyLine(out);
  QuerySystemInfoVLTOPTFILE(out);
  QuerySystemInfoVLTSYSFILE(out);
  QuerySystemInfoENV(out);
  QuerySystemInfoERRORLOG(out);
  QuerySystemInfoOPTIONS(out);
  QuerySystemInfoOSINFO(out);
  QuerySystemInfoPOLICY(out);
  (void)sess;
}
