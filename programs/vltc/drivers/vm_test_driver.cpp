// TEST VM. Every command line runs as an argument vector: values from the
// options, the machine entries and the answers stay one argument each, and
// the password reaches only the tool's own "-p" argument; the line shown
// and traced carries "****" in its place.
#include "programs/vltc/drivers/vm_test_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/linked_list.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/dir_scan.h"
#include "common/platform/process.h"
#include "common/sources/vm_entry.h"
#include "common/sources/vm_offload.h"
#include "programs/vltc/cli/vltc_control_block.h"
#include "programs/vltc/drivers/least_drivers.h"

namespace {

constexpr int kChoiceCleanup = 21;
constexpr int kChoiceQuit = 99;
constexpr int kChoiceBad = -1;
constexpr int kAnswerSize = 10;
constexpr int kRcNoChild = 901;
constexpr char kMaskedPassword[] = "****";

int realRun(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = SpawnTask(args.data());
  if (pid < 0) return kRcNoChild;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return kRcNoChild;
  return platform::commandResult(status);
}

std::string realClient() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "vltc";
  path[n] = '\0';
  // Only vltc itself runs the group commands; a test program runs none.
  const char* base = std::strrchr(path, '/');
  return std::strcmp(base != nullptr ? base + 1 : path, "vltc") == 0 ? std::string(path) : "vltc";
}

clientOptions* vmOptions(Sess_o* sess) {
  clientOptions* o = sess != nullptr ? sources::vmOptionsOf(sess) : nullptr;
  return o != nullptr ? o : optionsP;
}

const char* textOr(const char* text) { return text != nullptr ? text : ""; }

// The line shown for the vector, the password argument masked.
std::string shownLine(const std::vector<std::string>& argv, int maskedIndex) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += ' ';
    line += static_cast<int>(i) == maskedIndex ? kMaskedPassword : argv[i];
  }
  return line;
}

// 11282 with the shown line, the run, 11283 with its result.
int runShown(const std::vector<std::string>& argv, int maskedIndex = -1) {
  const std::string line = shownLine(argv, maskedIndex);
  nlprintf(11282, line.c_str());
  std::fflush(stdout);
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "TestVmBackup: running '%s'\n", line.c_str());
  int rc = drivers::vmRunCommand(argv);
  nlprintf(11283, rc);
  return rc;
}

std::string groupsOfFullVms() { return std::string(drivers::kVmFullFs) + "/*"; }

void traceOptions(const clientOptions* o) {
  if (!TR_GENERAL || o == nullptr) return;
  trPrintf(__FILE__, __LINE__,
           "TestVmBackup: VMLIST '%s' VMCHOST '%s' VMCUSER '%s' VMCPW %s VMBACKUPTYPE %d "
           "VMBACKDIR '%s' VMBACKNODELETE %d\n",
           o->vmList, o->vmcHost, o->vmcUser, o->vmcPw[0] != '\0' ? "set" : "not set",
           static_cast<int>(o->vmBackupType), o->vmBackDir, static_cast<int>(o->vmBackNoDelete));
}

int parseChoice(const char* answer) {
  while (*answer == ' ' || *answer == '\t') ++answer;
  if (strcasecmp(answer, "VMFORCECLEANUP") == 0) return kChoiceCleanup;
  if (answer[0] == 'q' || answer[0] == 'Q') return kChoiceQuit;
  if (answer[0] == 'c' || answer[0] == 'C' || answer[0] == 'u' || answer[0] == 'U')
    return kChoiceCleanup;
  char* end = nullptr;
  long value = std::strtol(answer, &end, 10);
  if (end == answer || (*end != '\0' && *end != '\n' && *end != ' ')) return kChoiceBad;
  return value > 0 && value <= kChoiceQuit ? static_cast<int>(value) : kChoiceBad;
}

void printMenu() {
  static const char* const kLines[] = {
      " 1 - List the virtual machines of VMLIST",
      " 2 - Query the virtual machines available on the backup proxy",
      " 4 - Query all local drives of a virtual machine",
      " 5 - Back up the C: drive of a virtual machine",
      " 6 - Query all local drives of a virtual machine (full)",
      "10 - Query all full virtual machine groups",
      "11 - Restore a picked full virtual machine group",
      "12 - Delete a picked full virtual machine group",
      "13 - Restore a picked full virtual machine group, showing its members",
      "14 - Query the group of each virtual machine",
      "15 - Restore the group of each virtual machine",
      "16 - Delete the group of each virtual machine",
      "17 - Query the members of the group of each virtual machine",
      "18 - Mount each virtual machine on the proxy (full export)",
      "19 - Unmount each full export",
      "20 - Mount each virtual machine on the proxy (file level)",
      "21 - Unmount each virtual machine (VMFORCECLEANUP, C, U)",
      "22 - Back up each full export as a group",
      "23 - Query the full virtual machine groups of the first machine",
      "24 - Restore the full virtual machine groups of the first machine",
      "25 - Delete the full virtual machine groups of the first machine",
      "26 - Restore picked full virtual machine groups into VMBACKDIR",
      "27 - Query the members of the group of each virtual machine",
      " q - Quit",
  };
  const char* rule = "========================================================================\n";
  std::fputs(rule, stdout);
  std::fputs("VM backup test driver.\n", stdout);
  std::fputs(rule, stdout);
  for (const char* line : kLines) std::printf("%s\n", line);
  std::fputs(rule, stdout);
  std::fputs("Choice : ", stdout);
  std::fflush(stdout);
}

// Step 4 for the choices that work on the list of machines: the list, or
// null (with its message) when the set-up or the list fails. An empty list
// is a list without items.
LinkedList_t* machineList(Sess_o* sess, const clientOptions* o, bool* failed) {
  *failed = false;
  int rc = vmBackupInit(sess, o != nullptr ? o->vmBackupType : kVmTypeUndefined, kVmOpBackup);
  if (rc != 0) {
    nlprintf(9266, rc);
    *failed = true;
    return nullptr;
  }
  LinkedList_t* list = nullptr;
  rc = vmGetVMList(sess, o != nullptr ? o->vmList : "", &list);
  if (rc != 0) {
    nlprintf(9278, rc);
    *failed = true;
    delete_LinkedList(list);
    return nullptr;
  }
  return list;
}

std::vector<dsVmEntry_t*> machinesOf(LinkedList_t* list) {
  std::vector<dsVmEntry_t*> out;
  if (list == nullptr) return out;
  for (llNode_t* n = llGetNextItem(list, nullptr); n != nullptr; n = llGetNextItem(list, n))
    out.push_back(static_cast<dsVmEntry_t*>(llGetData(list, n)));
  return out;
}

std::string machineGroup(const dsVmEntry_t* vm) {
  return std::string(drivers::kVmFullFs) + "/" + vm->vmName;
}

// Choice 22's file list of the staging directory: the regular files and
// directories directly in it, one a line, in a new file of mode 0600 that
// follows no link.
bool writeFileList(const std::string& dir, const std::string& listName) {
  int fd = open(listName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    close(fd);
    return false;
  }
  bool ok = true;
  if (DIR* d = opendir(dir.c_str())) {
    struct dirent entry {};
    struct dirent* result = nullptr;
    while (psReadDir(d, &entry, &result) == 0 && result != nullptr) {
      if (std::strcmp(result->d_name, ".") == 0 || std::strcmp(result->d_name, "..") == 0) continue;
      ok = std::fprintf(out, "%s/%s\n", dir.c_str(), result->d_name) > 0 && ok;
    }
    closedir(d);
  } else {
    ok = false;
  }
  return std::fclose(out) == 0 && ok;
}

// Choice 22 for one machine.
void backUpFullExport(const clientOptions* o, const dsVmEntry_t* vm) {
  const std::string dir = vm->vmMountpointDirStringFullVm;
  const std::string listName = dir + ".filelist";
  if (!writeFileList(dir, listName)) {
    unlink(listName.c_str());
    std::printf("The file list of %s could not be written.\n", dir.c_str());
    return;
  }
  runShown({drivers::vmClientProgram(), "backup", "group", "-filelist=" + listName,
            std::string("-groupname=") + vm->vmName,
            std::string("-virtualfsname=") + drivers::kVmFullFs, "-mode=full"});
  unlink(listName.c_str());
  if (o != nullptr && o->vmBackNoDelete != 0) {
    time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%2.2d_%2.2d_%2.2d[%2.2d-%2.2d-%2.2d]", t.tm_mon + 1,
                  t.tm_mday, t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec);
    const std::string kept = dir + stamp;
    if (std::rename(dir.c_str(), kept.c_str()) != 0)
      std::printf("%s could not be renamed: %s\n", dir.c_str(), std::strerror(errno));
  } else if (int rc = psFileRemoveDirEx(dir.c_str()); rc != 0) {
    std::printf("%s could not be removed: %d\n", dir.c_str(), rc);
  }
}

// The steps over the list of machines (choices 1, 14 to 25 and 27).
void machineStep(Sess_o* sess, const clientOptions* o, int choice) {
  switch (choice) {
    case 1: std::fputs("Virtual machines defined in VMList option:\n", stdout); break;
    case 14: std::fputs("Query the group of each virtual machine.\n", stdout); break;
    case 15: std::fputs("Restore the group of each virtual machine.\n", stdout); break;
    case 16: std::fputs("Delete the group of each virtual machine.\n", stdout); break;
    case 17:
    case 27: std::fputs("Query the members of the group of each virtual machine.\n", stdout); break;
    case 18: std::fputs("VMware mount VM disk on Backup Proxy, type=FullVM.\n", stdout); break;
    case 20: std::fputs("VMware mount VM disk on Backup Proxy, type=FILE.\n", stdout); break;
    case 19:
    case 21: std::fputs("VMware unmount VM disk on Backup Proxy.\n", stdout); break;
    case 22: std::fputs("Back up each full virtual machine export as a group.\n", stdout); break;
    case 23:
      std::fputs("Query the full virtual machine groups of the first machine.\n", stdout);
      break;
    case 24:
      std::fputs("Restore the full virtual machine groups of the first machine.\n", stdout);
      break;
    case 25:
      std::fputs("Delete the full virtual machine groups of the first machine.\n", stdout);
      break;
    default: break;
  }
  bool failed = false;
  LinkedList_t* list = machineList(sess, o, &failed);
  if (failed) return;
  std::vector<dsVmEntry_t*> vms = machinesOf(list);
  const std::string client = drivers::vmClientProgram();
  std::vector<std::string> last;  // 14 to 17: the command of the last machine runs
  int number = 0;
  for (dsVmEntry_t* vm : vms) {
    ++number;
    const std::string group = machineGroup(vm);
    char dest[1025] = {};
    switch (choice) {
      case 1:
        std::printf("    %d. vmName:%s   hostAddreess:%s  kvdNodeName:%s\n", number, vm->vmName,
                    vm->vmHostAddress, vm->kvdNodeName);
        break;
      case 14: last = {client, "query", "group", group}; break;
      case 15:
        vmGetRestoreDestination(sess, vm->vmName, dest, 0);
        last = {client, "restore", "group", group, dest, "-pick"};
        break;
      case 16: last = {client, "delete", "group", group, "-pick"}; break;
      case 17:
      case 27:
        if (choice == 27) runShown({client, "query", "group", group, "-showmembers"});
        else last = {client, "query", "group", group, "-showmembers"};
        break;
      case 18:
      case 20:
        if (int rc = vmStartOffloadMount(sess, vm, choice == 18 ? 1 : 0); rc != 0 && TR_GENERAL)
          trPrintf(__FILE__, __LINE__, "TestVmBackup: mount of %s gave %d\n", vm->vmName, rc);
        break;
      case 19:
      case 21:
        if (choice == 19) vm->vmBackupType = kVmMountedFull;
        if (int rc = vmEndOffloadMount(sess, vm); rc != 0 && TR_GENERAL)
          trPrintf(__FILE__, __LINE__, "TestVmBackup: unmount of %s gave %d\n", vm->vmName, rc);
        break;
      case 22: backUpFullExport(o, vm); break;
      default: break;
    }
    // Choices 23 to 25 work on the first machine of the list.
    if (choice >= 23 && choice <= 25) {
      if (choice == 23) runShown({client, "query", "group", groupsOfFullVms(), "-inactive"});
      if (choice == 24)
        runShown({client, "restore", "group", groupsOfFullVms(),
                  std::string(vm->vmMountpointDirStringFullVm) + "/", "-filesonly",
                  "-preservepath=none", "-inactive", "-pick"});
      if (choice == 25)
        runShown({client, "delete", "group", groupsOfFullVms(), "-inactive", "-pick"});
      break;
    }
  }
  if (!last.empty()) runShown(last);
  delete_LinkedList(list);
}

// One choice: false when the driver ends.
bool runChoice(Sess_o* sess, const clientOptions* o, int choice) {
  const std::string client = drivers::vmClientProgram();
  switch (choice) {
    case 1:
    case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
    case 23: case 24: case 25: case 27:
      machineStep(sess, o, choice);
      return true;
    case 2: {
      std::fputs("VMware query available VMs on backup proxy.\n", stdout);
      int rc = vmBackupInit(sess, o != nullptr ? o->vmBackupType : kVmTypeUndefined, kVmOpBackup);
      if (rc != 0) {
        nlprintf(9266, rc);
        return true;
      }
      runShown({"vcbVmName", "-h", textOr(o != nullptr ? o->vmcHost : nullptr), "-u",
                textOr(o != nullptr ? o->vmcUser : nullptr), "-p",
                textOr(o != nullptr ? o->vmcPw : nullptr), "-s", "Any"},
               6);
      return true;
    }
    case 4:
    case 6:
      std::fputs("Querying all_local drives for VM\n", stdout);
      std::fputs("Not currently implemented.\n", stdout);
      return true;
    case 5:
      std::fputs("Backing up the C: drive of the VM\n", stdout);
      std::fputs("Not currently implemented.\n", stdout);
      return true;
    case 10:
      runShown({client, "query", "group", groupsOfFullVms(), "-inactive"});
      return true;
    case 11:
    case 13: {
      char dest[1025] = {};
      vmGetRestoreDestination(sess, "", dest, 0);
      std::vector<std::string> argv = {client, "restore", "group", groupsOfFullVms(), dest,
                                       "-inactive", "-pick"};
      if (choice == 13) argv.push_back("-showmembers");
      runShown(argv);
      return true;
    }
    case 12:
      runShown({client, "delete", "group", groupsOfFullVms(), "-inactive", "-pick"});
      return true;
    case 26: {
      const std::string dir = std::string(o != nullptr ? o->vmBackDir : "") + "/pick/";
      runShown({client, "restore", "group", groupsOfFullVms(), dir, "-filesonly",
                "-preservepath=none", "-inactive", "-pick"});
      return true;
    }
    case kChoiceQuit:
      std::fputs("Exit.\n", stdout);
      return false;
    default:
      std::fputs("Incorrect action specified. Exit.\n", stdout);
      return true;
  }
}

}  // namespace

namespace drivers {
int (*vmRunCommand)(const std::vector<std::string>& argv) = realRun;
std::string (*vmClientProgram)(void) = realClient;
}  // namespace drivers

int TestVmBackup(Sess_o* sess) {
  VltcGlobalCB_t* cb = &vltcCB;
  const clientOptions* o = vmOptions(sess);
  traceOptions(o);
  if (cb->numOperands > 0 && cb->operandList != nullptr && cb->operandList[0] != nullptr) {
    // One choice from the operand, run once.
    runChoice(sess, o, parseChoice(cb->operandList[0]));
    return 0;
  }
  for (;;) {
    printMenu();
    char answer[kAnswerSize + 2] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
      // End of input is quit.
      std::fputs("\n", stdout);
      runChoice(sess, o, kChoiceQuit);
      return 0;
    }
    std::fputs("\n", stdout);
    if (std::strchr(answer, '\n') == nullptr) {
      // Drop the rest of an overlong answer.
      int c;
      while ((c = std::fgetc(stdin)) != '\n' && c != EOF) {
      }
    }
    if (!runChoice(sess, o, parseChoice(answer))) return 0;
  }
}
