/*
 * Turns the configured policies, clients and volumes into a list of entries whose volumes are
 * mounted for a backup, and dismounts them afterwards. rkBackupInit comes first: it checks the
 * options and the stored credentials and fills the name arrays, counts and repository name that
 * rkGetRKClientList takes. That function asks the helper for the clients of each policy;
 * rkCreateVmEntry builds an entry per client and rkGetVolumesFromDump mounts its volumes. The
 * rkEndOffloadMount overloads undo the mounts. The helper is reached through rkGetAccess, and the
 * test replacements for it and for the name lookup are process-wide.
 */
#include "common/sources/rk_volumes.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/dstring.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/option_fields.h"
#include "common/platform/process.h"
#include "common/platform/rapidkeep_helper.h"
#include "common/sources/sources_constants.h"
#include "common/sources/vm_offload.h"

namespace {

// The platform's helper behind the access interface.
class PlatformRkAccess final : public sources::RkAccess {
 public:
  // The helper is borrowed: the wrapper never deletes it, so it must outlive the wrapper.
  explicit PlatformRkAccess(psRapidkeepHlpr* helper) : helper_(helper) {}
  int getRapidkeepCredentials(Sess_o* sess, const char* server, DString* domain, DString* userId,
                              DString* password) override {
    return helper_->getRapidkeepCredentials(sess, server, domain, userId, password);
  }
  int getRapidkeepInformation(Sess_o* sess, int action, std::vector<std::string>* names,
                              const char* repository, const char* policy,
                              const char* client) override {
    DString* list = nullptr;
    int count = 0;
    const int rc =
        helper_->getRapidkeepInformation(sess, action, &list, &count, repository, policy, client);
    // Names are appended to what the vector already holds, and only on success. A caller that asks
    // twice has to clear the vector in between, as the retry in rkGetRKClientList does.
    if (rc == 0 && list != nullptr)
      for (int i = 0; i < count; ++i) names->push_back(list[i].getAsString());
    // The helper's array is released here on failure too; delete[] accepts the null of a call that
    // gave no list.
    delete[] list;
    return rc;
  }
  int getStagingDirectory(dsVmEntry_t* entry) override {
    return helper_->getStagingDirectory(entry);
  }
  int executeRKMountVolume(Sess_o* sess, dsVmEntry_t* entry, const char* repository,
                           const char* policy, const char* client, const char* volume,
                           int mountOperation, const char* mountDirectory) override {
    return helper_->executeRKMountVolume(sess, entry, repository, policy, client, volume,
                                         mountOperation, mountDirectory);
  }
  int disMountRkVolume(dsVmEntry_t* entry, const char* mountPath) override {
    return helper_->disMountRkVolume(entry, mountPath);
  }
  int disMountRkVolume(const char* mountPath) override {
    return helper_->disMountRkVolume(mountPath);
  }

 private:
  psRapidkeepHlpr* helper_;
};

sources::RkAccess* gTestAccess = nullptr;
// Takes an address and a buffer for the name and returns 0 on success.
int (*gNameLookup)(const char*, char*) = psTcpGetnameforIP;

const clientOptions* optionsOf(Sess_o* sess) { return sources::vmOptionsOf(sess); }

// Cuts the text to size - 1 characters, terminates it, and turns null into an empty string. The
// text must not lie inside the output buffer, since snprintf does not allow overlap.
void copyText(char* out, size_t size, const char* text) {
  snprintf(out, size, "%s", text != nullptr ? text : "");
}

// The error-log lines of missing credentials; true for the domain case.
void credentialsMissing(const clientOptions* o, const char* user, int rc) {
  LogMsgf("Rapidkeep Server User and Password for RKServer<%s> Rapidkeep Userid <%s> could not "
          "be read from encrypted pwd file\n", o->rkServer, user);
  // This code asks for the userid:domain form. Every other case gets the plain hint, including rc
  // 0 with an empty user or password.
  if (rc == sources::kRkRcNeedDomain) {
    LogMsg("Use vltc SET PASSWORD -type=Rapidkeep 'Rapidkeep hostname' 'userid:domain' "
           "'password' to set domain.\n");
    nlprintf(7941, o->rkServer);
  } else {
    LogMsg("Use vltc SET PASSWORD -type=Rapidkeep 'Rapidkeep hostname' 'userid' 'password' to "
           "save encrypted password.\n");
    nlprintf(9310, o->rkServer);
  }
}

// Step 4 of the client list: host name, node name and machine name.
void completeEntry(dsVmEntry_t* entry) {
  std::string host = entry->vmHostAddress;
  // A first digit is taken as the sign of an address. When the lookup fails or gives an empty
  // name, the address itself stays as the host.
  if (!host.empty() && isdigit(static_cast<unsigned char>(host[0]))) {
    char name[1026] = {};
    if (gNameLookup(host.c_str(), name) == 0 && name[0] != '\0') host = name;
  }
  std::string node;
  // A node name may follow the host in brackets: "db1[node7]" gives node "node7" and host "db1".
  // Without brackets the node is the host up to its first dot, so "db1.lab" gives "db1".
  const size_t bracket = host.rfind('[');
  if (bracket != std::string::npos) {
    // A closing bracket counts only when it stands behind the opening one; otherwise the node is
    // the whole rest of the text.
    const size_t close = host.rfind(']');
    node = close != std::string::npos && close > bracket ? host.substr(bracket + 1, close - bracket - 1)
                                                         : host.substr(bracket + 1);
    host.resize(bracket);
  } else {
    node = host.substr(0, host.find('.'));
  }
  std::string vm = host;
  // A name is cut at its first dot, while an address that could not be resolved is kept whole,
  // because its first number alone would not identify the machine.
  if (vm.empty() || !isdigit(static_cast<unsigned char>(vm[0]))) vm = vm.substr(0, vm.find('.'));
  copyText(entry->vmHostAddress, sizeof entry->vmHostAddress, host.c_str());
  copyText(entry->kvdNodeName, sizeof entry->kvdNodeName, node.c_str());
  copyText(entry->vmName, sizeof entry->vmName, vm.c_str());
  entry->platformType = 0;
  entry->vmBackupType = kVmMountedFull;
  entry->vmFinalRC = -1;
  entry->vmFinalRCInternal = -1;
}

}  // namespace

namespace sources {

// A test's access wins and gives code 0. Otherwise null means the helper could not be had, and *rc
// then holds the helper's code, which the callers here return as their own result. rc may be null.
RkAccess* rkGetAccess(int* rc) {
  if (gTestAccess != nullptr) {
    if (rc != nullptr) *rc = 0;
    return gTestAccess;
  }
  int code = 0;
  psRapidkeepHlpr* helper = psRapidkeepHlpr::instance(&code);
  if (rc != nullptr) *rc = code;
  if (helper == nullptr) return nullptr;
  // Built once, by the first call that gets a helper, and it keeps that call's pointer for the
  // rest of the process.
  static PlatformRkAccess platform(helper);
  return &platform;
}

// The access stays the caller's and must live until it is replaced; null brings the platform's
// helper back.
void rkSetAccess(RkAccess* access) { gTestAccess = access; }

void rkSetNameLookup(int (*lookup)(const char*, char*)) {
  gNameLookup = lookup != nullptr ? lookup : psTcpGetnameforIP;
}

}  // namespace sources

// Splits at commas, trims each part and drops empty ones: " a, ,b," gives "a" and "b" with a count
// of 2. The array must have room for kRkMaxNames names. One name more than that gives 2, with the
// names before it already stored. Null text gives 0 and no names.
int rkParseInputRkObject(const char* text, DString* names, int* count) {
  *count = 0;
  if (text == nullptr) return 0;
  const std::string all = text;
  size_t start = 0;
  for (;;) {
    const size_t comma = all.find(',', start);
    DString token(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start)
                      .c_str());
    token.trim();
    if (!token.isEmpty()) {
      // Tested before the store, so the array is never written past its end; empty parts behind
      // the last allowed name do no harm.
      if (*count == sources::kRkMaxNames) return 2;
      names[(*count)++] = token;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return 0;
}

// Returns 0, 109 for a bad or missing option or missing credentials, or the helper's code when
// there is no helper. The counts are set only after the credentials were found, so a caller must
// not read them after an earlier failure. reposName needs kOptDirSize bytes.
int rkBackupInit(Sess_o* sess, int, DString* policies, DString* clients, DString* volumes,
                 char* reposName, int* policyCount, int* clientCount, int* volumeCount) {
  int rc = 0;
  sources::RkAccess* access = sources::rkGetAccess(&rc);
  if (access == nullptr) {
    if (TR_GENERAL) {
      trPrintf(__FILE__, __LINE__, "Error - Can't load a psRapidkeepHlpr instance\n");
      trPrintf(__FILE__, __LINE__, "Rapidkeep Environment not found\n");
    }
    return rc;
  }
  const clientOptions* o = optionsOf(sess);
  if (o == nullptr) return 109;
  if (TR_GENERAL)
    trPrintf(__FILE__, __LINE__,
             "rkBackupInit: RKPOLICYNAME=%s RKCLIENTNAME=%s RKVOLUMENAME=%s RKSERVER=%s "
             "RKREPOSLOCATION=%s RKBRANCH=%s\n",
             o->rkPolicyName, o->rkClientName, o->rkVolumeName, o->rkServer, o->rkReposLocation,
             o->rkBranch);
  if (o->rkPolicyName[0] == '\0') {
    nlprintf(9280, "RKPolicyName");
    // Both missing options are reported in one run, so the user does not meet the second message
    // only after correcting the first.
    if (o->rkServer[0] == '\0') nlprintf(9280, "RKServer");
    return 109;
  }
  if (o->rkServer[0] == '\0') {
    nlprintf(9280, "RKServer");
    return 109;
  }
  if (o->rkVolumeName[0] != '\0' && o->rkClientName[0] == '\0') {
    nlprintf(9489);
    return 109;
  }
  DString domain, user, password;
  // The values are read just to learn that they exist; they are dropped when the function returns.
  rc = access->getRapidkeepCredentials(sess, o->rkServer, &domain, &user, &password);
  if (rc != 0 || user.isEmpty() || password.isEmpty()) {
    credentialsMissing(o, user.getAsString(), rc);
    return 109;
  }
  *policyCount = *clientCount = *volumeCount = 0;
  // Text such as "," passes the empty check above but parses to no name at all, hence the test of
  // the count.
  if (rkParseInputRkObject(o->rkPolicyName, policies, policyCount) != 0 || *policyCount == 0) {
    nlprintf(7942, "RKPolicyName");
    return 109;
  }
  if (o->rkClientName[0] != '\0') {
    if (rkParseInputRkObject(o->rkClientName, clients, clientCount) != 0) {
      nlprintf(7942, "RKClientName");
      return 109;
    }
    // Client names are accepted for a single policy: policies "P1,P2" together with client "C1"
    // are refused. The volume names below are tied to a single client in the same way.
    if (*clientCount > 0 && *policyCount > 1) {
      nlprintf(7943, "RKClientName", "RKPolicyName");
      return 109;
    }
  }
  if (o->rkVolumeName[0] != '\0') {
    if (rkParseInputRkObject(o->rkVolumeName, volumes, volumeCount) != 0) {
      nlprintf(7942, "RKVolumeName");
      return 109;
    }
    if (*volumeCount > 0 && *clientCount > 1) {
      nlprintf(7943, "RKVolumeName", "RKClientName");
      return 109;
    }
  }
  if (o->rkReposLocation[0] == '\0') {
    nlprintf(9280, "RKReposLocation");
    return 109;
  }
  // With a branch the repository is a directory below the configured location: location "/r" and
  // branch "b1" give "/r/REP_b1".
  std::string name = o->rkReposLocation;
  if (o->rkBranch[0] != '\0') name += std::string("/") + "REP_" + o->rkBranch;
  copyText(reposName, kOptDirSize, name.c_str());
  return 0;
}

// Runs the same checks for a caller that wants just the verdict; the parsed names and counts are
// thrown away.
int rkBackupInit(Sess_o* sess, int unused) {
  DString policies[sources::kRkMaxNames], clients[sources::kRkMaxNames],
      volumes[sources::kRkMaxNames];
  char reposName[kOptDirSize] = {};
  int policyCount = 0, clientCount = 0, volumeCount = 0;
  return rkBackupInit(sess, unused, policies, clients, volumes, reposName, &policyCount,
                      &clientCount, &volumeCount);
}

int rkGetRKClientList(Sess_o* sess, LinkedList_t** list, DString* policies, DString* clients,
                      DString* volumes, char* reposName, int policyCount, int clientCount,
                      int volumeCount, int* counter) {
  const clientOptions* o = optionsOf(sess);
  if (o == nullptr || list == nullptr) return 109;
  bool bad = false;
  if (reposName == nullptr || reposName[0] == '\0') {
    nlprintf(9280, "RKReposLocation");
    bad = true;
  }
  if (policies == nullptr || policyCount <= 0) {
    nlprintf(9280, "RKPolicyName");
    bad = true;
  }
  if (bad || *list != nullptr)
    LogMsgf("rkGetRKClientList: Error Invalid parm *vmListPP is '%p' \n",
            static_cast<void*>(*list));
  // The list is given the function that rkCreateVmEntry also uses to free a single entry.
  LinkedList_t* entries = new_LinkedList(dsVmVMEntryFreeEnum, 0);
  if (entries == nullptr) {
    LogMsg("vmGetRKClientList: Out of memory creating new_LinkedList\n");
    return 102;
  }
  *list = entries;
  // From here on *list is set, so the caller has a list to release even when the function returns
  // an error.
  if (policies == nullptr || policyCount <= 0) return 109;
  for (int p = 0; p < policyCount; ++p) {
    const char* policy = policies[p].getAsString();
    int rc = 0;
    sources::RkAccess* access = sources::rkGetAccess(&rc);
    if (access == nullptr) return rc;
    std::vector<std::string> dump;
    // The empty client name asks for the clients of the whole policy.
    rc = access->getRapidkeepInformation(sess, sources::kRkActionClients, &dump, reposName, policy,
                                         "");
    if (rc != 0) {
      // Without a branch there is no other location to try. The policy is reported and skipped,
      // and the remaining ones still get their turn.
      if (o->rkBranch[0] == '\0') {
        if (rc == sources::kRkRcNeedDomain) {
          LogMsg("Use vltc SET PASSWORD -type=Rapidkeep 'Rapidkeep hostname' 'userid:domain' "
                 "'password' to set domain.\n");
          nlprintf(7941, o->rkServer);
        } else {
          nlprintf(9485, "Policy", policy);
        }
        continue;
      }
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Retrying without branch specification\n");
      nlprintf(9937, reposName, o->rkReposLocation);
      // The access appends, so leftovers of the first attempt would mix with the second answer.
      dump.clear();
      rc = access->getRapidkeepInformation(sess, sources::kRkActionClients, &dump,
                                           o->rkReposLocation, policy, "");
      if (rc != 0) {
        nlprintf(9485, "Policy", policy);
        continue;
      }
      // The caller's buffer changes too: "/r/REP_b1" becomes "/r", and the mounts below, the later
      // policies and the caller all go on with the plain location. It is overwritten only after
      // the retry has succeeded.
      copyText(reposName, kOptDirSize, o->rkReposLocation);
    }
    if (dump.empty()) {
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "rkGetRKClientList: policy %s has no clients\n", policy);
      continue;
    }
    // No client names means every client the policy has. One that cannot be set up is left out,
    // and the loop goes on.
    if (clientCount <= 0) {
      for (const std::string& client : dump)
        if (rkCreateVmEntry(sess, entries, policy, client.c_str(), volumes, volumeCount,
                            reposName) == 0 &&
            counter != nullptr)
          ++*counter;
      continue;
    }
    for (int c = 0; c < clientCount; ++c) {
      const char* wanted = clients[c].getAsString();
      bool found = false;
      for (const std::string& client : dump) {
        // Case is ignored in the comparison, but the spelling of the helper's answer is what goes
        // into the entry and the mount calls.
        if (strcasecmp(client.c_str(), wanted) != 0) continue;
        // Set before the entry is built, so a client that exists but has no mountable volume is
        // not also reported as unknown.
        found = true;
        (void)rkCreateVmEntry(sess, entries, policy, client.c_str(), volumes, volumeCount,
                              reposName);
        break;
      }
      if (!found) nlprintf(9485, "Rapidkeep Client", wanted);
    }
  }
  // Runs after the last mount and rewrites the host and machine names, which until then hold the
  // client name as the helper gave it.
  for (llNode_t* n = entries->GetNextItem(entries, nullptr); n != nullptr;
       n = entries->GetNextItem(entries, n))
    completeEntry(static_cast<dsVmEntry_t*>(entries->GetData(entries, n)));
  // Also 0 when policies or clients were skipped, even if the list is empty; the caller has to
  // look at the list to know what there is to back up.
  return 0;
}

// The entry belongs to this function until InsertAtBottom succeeds, so each failure before that
// frees it. After that the list has it.
int rkCreateVmEntry(Sess_o* sess, LinkedList_t* list, const char* policy, const char* client,
                    DString* volumes, int volumeCount, const char* reposName) {
  dsVmEntry_t* entry = dsVmNewEntry();
  if (entry == nullptr) {
    LogMsg("rkCreateVmEntry: Out of memory creating new_LinkedList\n");
    return -1;
  }
  copyText(entry->vmHostAddress, sizeof entry->vmHostAddress, client);
  copyText(entry->vmName, sizeof entry->vmName, client);
  copyText(entry->rkPolicyName, sizeof entry->rkPolicyName, policy);
  int rc = 0;
  sources::RkAccess* access = sources::rkGetAccess(&rc);
  if (access == nullptr) {
    dsVmVMEntryFreeEnum(entry);
    return rc;
  }
  // Comes before the mounts, which take their mount directory from the entry.
  if (access->getStagingDirectory(entry) != 0) {
    dsVmVMEntryFreeEnum(entry);
    return -1;
  }
  if (rkGetVolumesFromDump(sess, entry, policy, client, volumes, volumeCount, reposName) != 0) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "No volumes found in dump\n");
    nlprintf(9486, "Volumes", "Client", client);
    dsVmVMEntryFreeEnum(entry);
    return -1;
  }
  entry->platformType = 0;
  entry->vmFinalRC = entry->vmFinalRCInternal = -1;
  if (list->InsertAtBottom(list, entry) == nullptr) {
    dsVmVMEntryFreeEnum(entry);
    return -1;
  }
  return 0;
}

// Gives 0 as soon as one volume is mounted. With three volumes of which two fail, the client is
// still backed up with the third, and the two failures are reported by message.
int rkGetVolumesFromDump(Sess_o* sess, dsVmEntry_t* entry, const char* policy, const char* client,
                         DString* volumes, int volumeCount, const char* reposName) {
  int rc = 0;
  sources::RkAccess* access = sources::rkGetAccess(&rc);
  if (access == nullptr) return rc;
  std::vector<std::string> dump;
  rc = access->getRapidkeepInformation(sess, sources::kRkActionVolumes, &dump, reposName, policy,
                                       client);
  if (rc != 0 || dump.empty()) {
    nlprintf(9486, "Volumes", "Client", client);
    return -1;
  }
  int attempted = 0, mounted = 0;
  auto mount = [&](const std::string& volume) {
    ++attempted;
    nlprintf(9920, volume.c_str(), policy, client);
    const int code = access->executeRKMountVolume(sess, entry, reposName, policy, client,
                                                  volume.c_str(), 0,
                                                  entry->vmMountpointDirStringfilelevel);
    if (code == 0) {
      ++mounted;
      return;
    }
    char* reason = nullptr;
    // A volume that is already mounted is reported with its own text and counts as failed, not as
    // mounted.
    if (code == sources::kRkRcAlreadyMounted)
      nlsprintf(reason, 10079);
    else
      nlsprintf(reason, 10077, code);
    // The reason is still null when its text could not be made; the message then goes out with an
    // empty one.
    nlprintf(9487, policy, client, volume.c_str(), reason != nullptr ? reason : "");
    if (reason != nullptr) vltFree(reason, __FILE__, __LINE__);
  };
  if (volumeCount <= 0) {
    for (const std::string& v : dump) mount(v);
  } else {
    for (int i = 0; i < volumeCount; ++i) {
      const char* wanted = volumes[i].getAsString();
      bool found = false;
      for (const std::string& v : dump) {
        if (strcasecmp(v.c_str(), wanted) != 0) continue;
        found = true;
        mount(v);
        break;
      }
      // An unknown name is reported but does not count as an attempt; if no name matches, both
      // counters stay 0 and the result is -1.
      if (!found) nlprintf(9485, "Rapidkeep Volume", wanted);
    }
  }
  return attempted > 0 && mounted > 0 ? 0 : -1;
}

int rkEndOffloadMount(dsVmEntry_t* entry) {
  int rc = 0;
  sources::RkAccess* access = sources::rkGetAccess(&rc);
  if (access == nullptr) return rc;
  // Without an entry or a list of file systems there is nothing to dismount, which counts as
  // success.
  if (entry == nullptr || entry->vmFSListP == nullptr) return 0;
  LinkedList_t* list = entry->vmFSListP;
  int result = 0;
  const uint32_t n = list->GetNumItems(list);
  for (uint32_t i = 0; i < n; ++i) {
    llNode_t* node = list->GetItemAt(list, i);
    auto* fs = node != nullptr ? static_cast<dsVmFsEntry_t*>(list->GetData(list, node)) : nullptr;
    // An item without data ends the loop with 102, and the file systems behind it are not
    // dismounted.
    if (fs == nullptr) return 102;
    nlprintf(10076, fs->fsName);
    const int code = access->disMountRkVolume(entry, fs->fsMountPath);
    if (code != 0) {
      nlprintf(9488, fs->fsName, code);
      // A failed dismount is remembered and the loop goes on, so one stuck volume does not keep
      // the others mounted.
      result = -1;
    }
  }
  return result;
}

// For a mount known by its path alone. Any failure code of the helper becomes -1, and unlike the
// overload above it writes no message, so reporting is left to the caller.
int rkEndOffloadMount(const char* mountPath) {
  if (mountPath == nullptr) return -1;
  int rc = 0;
  sources::RkAccess* access = sources::rkGetAccess(&rc);
  if (access == nullptr) return rc;
  return access->disMountRkVolume(mountPath) != 0 ? -1 : 0;
}
