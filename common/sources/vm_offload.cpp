#include "common/sources/vm_offload.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/option_fields.h"
#include "common/platform/file_hooks.h"
#include "common/platform/files.h"
#include "common/platform/password_file.h"
#include "common/platform/process.h"
#include "common/sources/sources_constants.h"

namespace {

int realOtherPswd(Sess_o* sess, const char* entity, char* user, char* password,
                  unsigned char type) {
  return pswdFGetOtherPswd(sess, entity, user, password, type);
}
time_t realNow() { return time(nullptr); }

sources::VmCalls gCalls{sources::kVmMounterProgram, realOtherPswd, realNow};

void copyText(char* out, size_t size, const char* text) {
  snprintf(out, size, "%s", text != nullptr ? text : "");
}

// One run of the tool: the argument vector (the password in its place) and
// the same vector as shown, with "****" in the password's place.
struct ToolLine {
  std::vector<std::string> args;
  size_t passwordAt = 0;

  std::string shown() const {
    std::string text = "vcbMounter";
    for (size_t i = 1; i < args.size(); ++i) {
      const bool quoted = i > 0 && (args[i - 1] == "-r" || args[i - 1] == "-U");
      text += ' ';
      if (i == passwordAt) {
        text += sources::kVmHiddenPassword;
      } else if (quoted) {
        text += '"' + args[i] + '"';
      } else {
        text += args[i];
      }
    }
    return text + " ";
  }
};

ToolLine credentialsLine(const clientOptions* o) {
  ToolLine line;
  line.args = {gCalls.mounterProgram, "-h", o->vmcHost, "-u", o->vmcUser, "-p", o->vmcPw};
  line.passwordAt = 6;
  return line;
}

// Runs the tool and waits: its exit code; 901 when it cannot be started,
// 131 when the wait fails; a signal's number when one ended it.
int runTool(const ToolLine& line) {
  std::vector<std::string> copy = line.args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = SpawnTask(argv.data());
  // The vector held the password: wipe it before anything else happens.
  for (std::string& a : copy) std::fill(a.begin(), a.end(), '\0');
  if (pid < 0) return 901;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return 131;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return 0;
}

int runShown(ToolLine& line) {
  const std::string shown = line.shown();
  nlprintf(11282, shown.c_str());
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "vm: executing %s\n", shown.c_str());
  const int rc = runTool(line);
  nlprintf(11283, rc);
  return rc;
}

void defaultBackDir(clientOptions* o) {
  if (o->vmBackDir[0] == '\0') copyText(o->vmBackDir, sizeof o->vmBackDir, sources::kVmDefaultBackDir);
}

void wipe(char* text, size_t size) {
  volatile char* p = text;
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// The quoted tokens of a catalog line: true when both were read.
bool twoTokens(const char* line, std::string* name, std::string* value) {
  std::string out[2];
  const char* p = line;
  for (std::string& token : out) {
    p = strchr(p, '"');
    if (p == nullptr) return false;
    const char* end = strchr(p + 1, '"');
    if (end == nullptr) return false;
    token.assign(p + 1, end);
    p = end + 1;
  }
  *name = out[0];
  *value = out[1];
  return true;
}

}  // namespace

namespace sources {

void vmSetCalls(const VmCalls* calls) {
  gCalls = VmCalls{kVmMounterProgram, realOtherPswd, realNow};
  if (calls == nullptr) return;
  if (calls->mounterProgram != nullptr) gCalls.mounterProgram = calls->mounterProgram;
  if (calls->getOtherPswd != nullptr) gCalls.getOtherPswd = calls->getOtherPswd;
  if (calls->now != nullptr) gCalls.now = calls->now;
}

clientOptions* vmOptionsOf(Sess_o* sess) {
  // The offload completes the options in force (the stored credentials).
  return const_cast<clientOptions*>(sessOptionsInForce(sess));
}

}  // namespace sources

dsVmEntry_t* dsVmNewEntry() {
  auto* entry = static_cast<dsVmEntry_t*>(vltCalloc(1, sizeof(dsVmEntry_t), __FILE__, __LINE__));
  if (entry == nullptr) return nullptr;
  entry->vmFinalRC = -1;
  entry->vmFinalRCInternal = -1;
  return entry;
}

void dsVmVMEntryFreeEnum(void* data) {
  auto* entry = static_cast<dsVmEntry_t*>(data);
  if (entry == nullptr) return;
  delete_LinkedList(entry->vmFSListP);
  if (entry->vmDomainList != nullptr) vltFree(entry->vmDomainList, __FILE__, __LINE__);
  vltFree(entry, __FILE__, __LINE__);
}

int vmBackupInit(Sess_o* sess, int backupType, int operation) {
  clientOptions* o = sources::vmOptionsOf(sess);
  if (o == nullptr) return 109;
  if (TR_GENERAL) {
    trPrintf(__FILE__, __LINE__, "vmBackupInit() backup type %d, operation %d\n", backupType,
             operation);
    trPrintf(__FILE__, __LINE__, "vmBackupInit() VM option - VMLIST=%s\n", o->vmList);
    trPrintf(__FILE__, __LINE__, "vmBackupInit() VM option - VMCHOST=%s\n", o->vmcHost);
    trPrintf(__FILE__, __LINE__, "vmBackupInit() VM option - VMCUSER=%s\n", o->vmcUser);
    trPrintf(__FILE__, __LINE__,
             "vmBackupInit() VM option - VMware VirtualCenter or ESX Server User Password %s\n",
             o->vmcPw[0] != '\0' ? "Set: VMCpw=xxxxx" : "Not set");
    trPrintf(__FILE__, __LINE__, "vmBackupInit() VM option - VMBACKUPTYPE=%d VMBACKDIR=%s "
             "VMBACKNODELETE=%d\n", o->vmBackupType, o->vmBackDir, o->vmBackNoDelete);
  }
  if (o->vmBackupType == kVmTypeUndefined) o->vmBackupType = kVmTypeFile;
  if (backupType == kVmTypeUndefined) backupType = kVmTypeFile;
  defaultBackDir(o);
  if (operation != kVmOpBackup) {
    if (operation == kVmOpRestore && backupType == kVmTypeFullVm && TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "WARNING: VM Backup Initialization.  Could not detect install "
               "of VMware Converter tool on system'.\n");
    return 0;
  }
  const std::string staging =
      std::string(o->vmBackDir) + (backupType == kVmTypeFullVm ? "/fullvm" : "/filelevel");
  const int made = psFileCreateDir(staging.c_str(), nullptr);
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "vmBackupInit: %s: %d\n", staging.c_str(), made);

  if (o->vmcPw[0] == '\0' || strcmp(o->vmcPw, sources::kVmHiddenPassword) == 0) {
    char key[kOptNameSize];
    copyText(key, sizeof key, o->vmcHost);
    for (char* c = key; *c != '\0'; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    char user[kOptNameSize] = {};
    char password[kOptNameSize] = {};
    const int rc = gCalls.getOtherPswd(sess, key, user, password, sources::kVmPasswordType);
    if (rc == 0 && user[0] != '\0' && password[0] != '\0') {
      if (o->vmcUser[0] != '\0' && strcmp(o->vmcUser, user) != 0 && TR_GENERAL)
        trPrintf(__FILE__, __LINE__,
                 "vmBackupInit: Warning: VMCUSER option set to <%s>; Using saved User ID <%s>.\n",
                 o->vmcUser, user);
      copyText(o->vmcUser, sizeof o->vmcUser, user);
      copyText(o->vmcPw, sizeof o->vmcPw, password);
    } else {
      LogMsgf("VMware VirtualCenter or ESX Server User and Password for VMC Host <%s> VMC Userid "
              "<%s> could not be read from encrypted pwd file\n", o->vmcHost, o->vmcUser);
      LogMsg("Use vltc SET PASSWORD -type=VCB 'VirtualCenter hostname' 'userid' 'password' to "
             "save encrypted password.\n");
      copyText(o->vmcUser, sizeof o->vmcUser, user);
      // "****" is no password: the check below reports it missing.
      o->vmcPw[0] = '\0';
    }
    wipe(password, sizeof password);
  }
  const char* missing = o->vmcHost[0] == '\0'   ? "VMCHOST"
                        : o->vmcPw[0] == '\0'   ? "VMCPW"
                        : o->vmcUser[0] == '\0' ? "VMCUSER"
                                                : nullptr;
  if (missing != nullptr) {
    nlprintf(9280, missing);
    return 109;
  }
  LogMsg("WARNING: VM Backup Initialization.  Could not detect install of VMware Consolidated "
         "Backup Framework on system'.\n");
  return 0;
}

int vmStartOffloadMount(Sess_o* sess, dsVmEntry_t* entry, int full) {
  clientOptions* o = sources::vmOptionsOf(sess);
  if (o == nullptr || entry == nullptr) return 109;
  nlprintf(12087, entry->vmName);
  ToolLine line = credentialsLine(o);
  line.args.push_back("-a");
  line.args.push_back(std::string("ipaddr:") + entry->vmHostAddress);
  line.args.push_back("-r");
  if (full != 0) {
    (void)psFileCreateDir(entry->vmMountpointDirStringFullVm, nullptr);
    line.args.push_back(std::string(entry->vmMountpointDirStringFullVm) + "/BACKUP_CURRENT");
    line.args.push_back("-t");
    line.args.push_back("fullvm");
    entry->vmBackupType = kVmMountedFull;
  } else {
    line.args.push_back(entry->vmMountpointDirString);
    line.args.push_back("-t");
    line.args.push_back("file");
    entry->vmBackupType = kVmMountedFile;
  }
  int rc = runShown(line);
  if (rc == 0) return 0;
  nlprintf(11281);
  printf("Mount command failed. Retry #1...\n");
  printf("Retry mount command using Network Base Disk Access.\n");
  nlprintf(11281);
  nlprintf(12087, entry->vmName);
  line.args.push_back("-m");
  line.args.push_back("nbd");
  rc = runShown(line);
  if (rc != 0) entry->vmBackupType = kVmMountFailed;
  return rc;
}

int vmEndOffloadMount(Sess_o* sess, dsVmEntry_t* entry) {
  clientOptions* o = sources::vmOptionsOf(sess);
  if (o == nullptr || entry == nullptr) return 109;
  nlprintf(12091, entry->vmName);
  if (entry->vmBackupType == kVmMountedFull) return 0;
  ToolLine line = credentialsLine(o);
  line.args.push_back("-U");
  line.args.push_back(entry->vmMountpointDirString);
  return runShown(line);
}

int vmGetVmDetailInfo(dsVmEntry_t* entry, char** detail) {
  if (entry == nullptr || detail == nullptr) return 109;
  std::string values[6] = {"VMNAME", "VMIPADDRESS", "HOSTSERVER", "0000", "VMID", "TIMESTAMP"};
  const std::string current = std::string(entry->vmMountpointDirStringFullVm) + "/BACKUP_CURRENT";
  if (FILE* catalog = fopen((current + "/catalog").c_str(), "r")) {
    char line[sources::kVmCatalogLine];
    while (fgets(line, sizeof line, catalog) != nullptr) {
      std::string name, value;
      if (!twoTokens(line, &name, &value)) continue;
      if (name.find("host") != std::string::npos) {
        values[2] = value;
      } else if (name.find("uuid") != std::string::npos) {
        values[4] = value;
      } else if (name.find("display_name") != std::string::npos) {
        values[0] = value;
      } else if (name.find("timestamp") != std::string::npos) {
        values[5] = value;
      }
    }
    fclose(catalog);
  }
  values[1] = entry->vmHostAddress;
  uint32_t count = 0;
  uint64_t size = 0;
  if (psFileGetDirSize(current.c_str(), 1, &count, &size) == 0)
    values[3] = std::to_string(size);
  std::string text = "\\1\\1\\KVD\\FULL";
  for (const std::string& v : values) text += "\\" + v;
  text += "\\";
  auto* copy = static_cast<char*>(vltMalloc(text.size() + 1, __FILE__, __LINE__));
  if (copy == nullptr) {
    char* message = nullptr;
    nlLogMessage(message, 5250, "WqcBackupVMFull", "No memory to allocate detailInfoStr", 102,
                 __FILE__, __LINE__);
    if (message != nullptr) vltFree(message, __FILE__, __LINE__);
    return 102;
  }
  memcpy(copy, text.c_str(), text.size() + 1);
  *detail = copy;
  return 0;
}

int vmGetVmFsAccess(dsVmEntry_t* entry, const char* fsName, char** access) {
  if (entry == nullptr || entry->vmFSListP == nullptr || fsName == nullptr || access == nullptr)
    return 109;
  LinkedList_t* list = entry->vmFSListP;
  bool found = false;
  const uint32_t n = list->GetNumItems(list);
  for (uint32_t i = 0; i < n; ++i) {
    llNode_t* node = list->GetItemAt(list, i);
    auto* fs = node != nullptr ? static_cast<dsVmFsEntry_t*>(list->GetData(list, node)) : nullptr;
    if (fs == nullptr) return 102;
    if (strcasecmp(fs->fsSpaceName, fsName) == 0) {
      *access = fs->fsAccess;
      found = true;
    }
  }
  return found ? 0 : 124;
}

int vmGetRestoreDestination(Sess_o* sess, const char* vmName, char* path, int noDate) {
  if (vmName == nullptr || path == nullptr) return 109;
  clientOptions* o = sources::vmOptionsOf(sess);
  if (o != nullptr) defaultBackDir(o);
  if (vmName[0] == '/') ++vmName;
  char date[64] = "";
  if (noDate == 0) {
    const time_t now = gCalls.now();
    struct tm t {};
    localtime_r(&now, &t);
    snprintf(date, sizeof date, "RESTORE_DATE_%2.2d_%2.2d_%2.2d[%2.2d-%2.2d-%2.2d]", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  }
  std::string base;
  if (path[0] == '\0') {
    base = o != nullptr ? o->vmBackDir : sources::kVmDefaultBackDir;
  } else {
    base = path;
    if (!base.empty() && base.back() == '/') base.pop_back();
  }
  std::string out = base + "/fullvm/" + vmName + "/" + date;
  if (noDate == 0) out += "/";
  snprintf(path, kOptDirSize, "%s", out.c_str());
  return 0;
}

int vmGetVMList(Sess_o*, const char*, LinkedList_t**) { return 0; }
int vmGetVMAllLocal(Sess_o*, dsVmEntry_t*) { return 0; }
int vmBackupEnd(Sess_o*) { return 0; }
