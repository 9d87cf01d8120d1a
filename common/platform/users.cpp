#include "common/platform/users.h"

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/secure_wipe.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

// Users and groups share one flag: only the first long name of the process
// reaches the error log.
std::atomic<bool> longNameLogged{false};

// The database walks (getpwent, getgrent) are not reentrant.
std::mutex& databaseWalkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Room for one getpw*_r / getgr*_r result; grows on ERANGE.
size_t initialLookupSize(int which) {
  long size = sysconf(which);
  return size > 0 ? static_cast<size_t>(size) : 16384;
}

// Looks the user up by uid (name null) or by name; false when unknown.
bool lookUpUser(const uid_t* uid, const char* name, passwd* entry, std::vector<char>* buffer) {
  buffer->resize(initialLookupSize(_SC_GETPW_R_SIZE_MAX));
  for (;;) {
    passwd* result = nullptr;
    int rc = uid != nullptr
                 ? getpwuid_r(*uid, entry, buffer->data(), buffer->size(), &result)
                 : getpwnam_r(name, entry, buffer->data(), buffer->size(), &result);
    if (rc == ERANGE && buffer->size() < (1u << 20)) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    return rc == 0 && result != nullptr;
  }
}

bool lookUpGroup(gid_t gid, group* entry, std::vector<char>* buffer) {
  buffer->resize(initialLookupSize(_SC_GETGR_R_SIZE_MAX));
  for (;;) {
    group* result = nullptr;
    int rc = getgrgid_r(gid, entry, buffer->data(), buffer->size(), &result);
    if (rc == ERANGE && buffer->size() < (1u << 20)) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    return rc == 0 && result != nullptr;
  }
}

char* copyText(const char* text) {
  if (text == nullptr) text = "";
  size_t size = strlen(text) + 1;
  auto* copy = static_cast<char*>(vltMalloc(size, __FILE__, __LINE__));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

void freeTheMem(void* data) {
  if (data != nullptr) vltFree(data, __FILE__, __LINE__);
}

void freeRing(S_IdNode* head) {
  if (head == nullptr) return;
  S_IdNode* node = head;
  do {
    S_IdNode* next = node->next;
    if (node->name != nullptr) vltFree(node->name, __FILE__, __LINE__);
    vltFree(node, __FILE__, __LINE__);
    node = next;
  } while (node != head);
}

// Step 5 of GetId: translates the id into the node.
char* fillNode(S_IdNode* node, uint32_t id, int kind) {
  char name[kIdNameSize];
  if (kind == kIdUser)
    UidToName(static_cast<uid_t>(id), name);
  else
    GidToName(static_cast<gid_t>(id), name);
  node->name = copyText(name);
  node->id = id;
  return node->name;
}

// Links node in front of head (between head's predecessor and head).
void linkBefore(S_IdNode* node, S_IdNode* head) {
  node->prev = head->prev;
  node->next = head;
  head->prev->next = node;
  head->prev = node;
}

S_IdNode* newNode() {
  return static_cast<S_IdNode*>(vltCalloc(1, sizeof(S_IdNode), __FILE__, __LINE__));
}

bool isExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// Ends a list whose copy failed: null, nothing left allocated.
LinkedList_t* failedList(LinkedList_t* list, char* copy) {
  freeTheMem(copy);
  delete_LinkedList(list);
  return nullptr;
}

}  // namespace

namespace platform {

void boundIdName(const char* name, uint32_t id, int kind, char* out) {
  if (strlen(name) <= static_cast<size_t>(kIdNameMax)) {
    snprintf(out, kIdNameSize, "%s", name);
    return;
  }
  snprintf(out, kIdNameSize, "%.53s/%d", name, static_cast<int>(id));
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "Mangled %s to %s\n", name, out);
  if (!longNameLogged.exchange(true)) {
    if (kind == kIdUser)
      trLogPrintf(__FILE__, __LINE__, TR_ERROR, "Long user name found.  Mangled %s to %s\n", name,
                  out);
    else
      trLogPrintf(__FILE__, __LINE__, TR_ERROR, "Long group name found.  Mangled %s to %s\n",
                  name, out);
  }
}

int verifyPasswordHash(const char* password, const char* hash) {
  if (password == nullptr || hash == nullptr || hash[0] == '\0') return kRcPasswordMismatch;
  auto* data = static_cast<crypt_data*>(calloc(1, sizeof(crypt_data)));
  if (data == nullptr) return kRcPasswordMismatch;
  const char* result = crypt_r(password, hash, data);
  // libcrypt answers a refused setting with a text starting with '*'.
  bool match = result != nullptr && result[0] != '*' && strcmp(result, hash) == 0;
  core::secureWipe(data, sizeof(crypt_data));
  free(data);
  return match ? 0 : kRcPasswordMismatch;
}

}  // namespace platform

void UidToName(uid_t uid, char* name) {
  if (name == nullptr) return;
  if (uid == 0) {
    snprintf(name, kIdNameSize, "root");
    return;
  }
  passwd entry;
  std::vector<char> buffer;
  if (!lookUpUser(&uid, nullptr, &entry, &buffer)) {
    snprintf(name, kIdNameSize, "%d", static_cast<int>(uid));
    return;
  }
  platform::boundIdName(entry.pw_name, uid, kIdUser, name);
}

void GidToName(gid_t gid, char* name) {
  if (name == nullptr) return;
  group entry;
  std::vector<char> buffer;
  if (!lookUpGroup(gid, &entry, &buffer)) {
    snprintf(name, kIdNameSize, "%d", static_cast<int>(gid));
    return;
  }
  platform::boundIdName(entry.gr_name, gid, kIdGroup, name);
}

int GetSingleIDName(uint32_t id, char* name, int kind) {
  if (name == nullptr) return kRcIdBadParm;
  if (kind == kIdUser)
    UidToName(static_cast<uid_t>(id), name);
  else if (kind == kIdGroup)
    GidToName(static_cast<gid_t>(id), name);
  else
    return kRcIdBadParm;
  return 0;
}

void psGetOwner(char* name) { UidToName(getuid(), name); }

// ---- The id-name cache ----------------------------------------------------------------

idObject_t* new_idObject(void) {
  auto* cache = static_cast<idObject_t*>(vltCalloc(1, sizeof(idObject_t), __FILE__, __LINE__));
  if (cache == nullptr) return nullptr;
  cache->priv = static_cast<idObjPrivate*>(vltCalloc(1, sizeof(idObjPrivate), __FILE__, __LINE__));
  if (cache->priv == nullptr || pthread_mutex_init(&cache->priv->mutex, nullptr) != 0) {
    if (cache->priv != nullptr) vltFree(cache->priv, __FILE__, __LINE__);
    vltFree(cache, __FILE__, __LINE__);
    return nullptr;
  }
  cache->idObjGetName = idObjGetName;
  return cache;
}

void delete_idObject(idObject_t* cache) {
  if (cache == nullptr) return;
  if (cache->priv != nullptr) {
    freeRing(cache->priv->userHead);
    freeRing(cache->priv->groupHead);
    pthread_mutex_destroy(&cache->priv->mutex);
    vltFree(cache->priv, __FILE__, __LINE__);
  }
  vltFree(cache, __FILE__, __LINE__);
}

char* GetId(S_IdNode** head, uint32_t id, uint32_t* count, int kind) {
  S_IdNode* first = *head;
  if (first == nullptr) {
    S_IdNode* node = newNode();
    if (node == nullptr) return nullptr;
    node->prev = node->next = node;
    *head = node;
    (*count)++;
    return fillNode(node, id, kind);
  }
  if (first->id == id && first->name != nullptr) return first->name;

  for (S_IdNode* node = first->next; node != first; node = node->next) {
    if (node->id != id) continue;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    linkBefore(node, first);
    *head = node;
    return node->name != nullptr ? node->name : fillNode(node, id, kind);
  }

  S_IdNode* node;
  if (*count < kIdCacheMax) {
    node = newNode();
    if (node == nullptr) return nullptr;
    linkBefore(node, first);
    (*count)++;
  } else {
    node = first->prev;  // the least recently used
    if (node->name != nullptr) vltFree(node->name, __FILE__, __LINE__);
    node->name = nullptr;
  }
  *head = node;
  return fillNode(node, id, kind);
}

int idObjGetName(idObject_t* cache, uint32_t id, char* name, int kind) {
  if (cache == nullptr || cache->priv == nullptr || name == nullptr ||
      (kind != kIdUser && kind != kIdGroup))
    return kRcIdBadParm;
  idObjPrivate* priv = cache->priv;
  pthread_mutex_lock(&priv->mutex);
  const char* found = kind == kIdUser ? GetId(&priv->userHead, id, &priv->userCount, kind)
                                      : GetId(&priv->groupHead, id, &priv->groupCount, kind);
  int rc = kRcIdNoMemory;
  if (found != nullptr) {
    snprintf(name, kIdNameSize, "%s", found);
    rc = 0;
  }
  pthread_mutex_unlock(&priv->mutex);
  return rc;
}

// ---- User records and lists -------------------------------------------------------------

namespace {

osUserInfo_t* userInfoFrom(const passwd& entry) {
  auto* info = static_cast<osUserInfo_t*>(vltCalloc(1, sizeof(osUserInfo_t), __FILE__, __LINE__));
  if (info == nullptr) return nullptr;
  info->uid = entry.pw_uid;
  info->gid = entry.pw_gid;
  info->name = copyText(entry.pw_name);
  info->home = info->name != nullptr ? copyText(entry.pw_dir) : nullptr;
  info->shell = info->home != nullptr ? copyText(entry.pw_shell) : nullptr;
  if (info->shell == nullptr) {
    psFreeUserInfo(info);
    return nullptr;
  }
  return info;
}

}  // namespace

osUserInfo_t* psGetUserInfo(uid_t uid) {
  passwd entry;
  std::vector<char> buffer;
  if (!lookUpUser(&uid, nullptr, &entry, &buffer)) return nullptr;
  return userInfoFrom(entry);
}

osUserInfo_t* psGetUserInfo(const char* name) {
  if (name == nullptr) return nullptr;
  passwd entry;
  std::vector<char> buffer;
  if (!lookUpUser(nullptr, name, &entry, &buffer)) return nullptr;
  return userInfoFrom(entry);
}

void psFreeUserInfo(osUserInfo_t* info) {
  if (info == nullptr) return;
  freeTheMem(info->name);
  freeTheMem(info->home);
  freeTheMem(info->shell);
  vltFree(info, __FILE__, __LINE__);
}

LinkedList_t* psGetUserList(void) {
  LinkedList_t* list = new_LinkedList(freeTheMem, 0);
  if (list == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(databaseWalkMutex());
  setpwent();
  for (passwd* entry = getpwent(); entry != nullptr; entry = getpwent()) {
    char* copy = copyText(entry->pw_name);
    if (copy == nullptr || list->InsertAtBottom(list, copy) == nullptr) {
      endpwent();
      return failedList(list, copy);
    }
  }
  endpwent();
  return list;
}

LinkedList_t* psGetGroupList(void) {
  LinkedList_t* list = new_LinkedList(freeTheMem, 0);
  if (list == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(databaseWalkMutex());
  setgrent();
  for (group* entry = getgrent(); entry != nullptr; entry = getgrent()) {
    char* copy = copyText(entry->gr_name);
    if (copy == nullptr || list->InsertAtBottom(list, copy) == nullptr) {
      endgrent();
      return failedList(list, copy);
    }
  }
  endgrent();
  return list;
}

int psVerifyLocalUsernamePassword(const char* user, const char* password) {
  if (user == nullptr) return kRcIdBadParm;
  passwd entry;
  std::vector<char> buffer;
  if (password == nullptr || password[0] == '\0')
    return lookUpUser(nullptr, user, &entry, &buffer) ? 0 : kRcUnknownUser;
  if (getuid() != 0) return kRcPasswordMismatch;
  if (!lookUpUser(nullptr, user, &entry, &buffer)) return kRcUnknownUser;

  // Under shadow passwords the password field holds only "x".
  spwd shadow;
  spwd* found = nullptr;
  std::vector<char> shadowBuffer(initialLookupSize(_SC_GETPW_R_SIZE_MAX));
  while (getspnam_r(user, &shadow, shadowBuffer.data(), shadowBuffer.size(), &found) == ERANGE &&
         shadowBuffer.size() < (1u << 20))
    shadowBuffer.resize(shadowBuffer.size() * 2);
  const char* hash = found != nullptr ? found->sp_pwdp : entry.pw_passwd;
  int rc = platform::verifyPasswordHash(password, hash);
  core::secureWipe(shadowBuffer.data(), shadowBuffer.size());
  core::secureWipe(buffer.data(), buffer.size());
  return rc;
}

int psWhoAmI(const char* program, char** path) {
  if (program == nullptr || program[0] == '\0') return 0;
  std::string result;
  const char* searchPath = strchr(program, '/') == nullptr ? getenv("PATH") : nullptr;
  if (searchPath == nullptr) {
    result = program;
  } else {
    for (const char* entry = searchPath;;) {
      const char* colon = strchr(entry, ':');
      size_t length = colon != nullptr ? static_cast<size_t>(colon - entry) : strlen(entry);
      // An empty entry is the working directory.
      result.assign(length > 0 ? entry : ".", length > 0 ? length : 1);
      result.push_back('/');
      result.append(program);
      if (isExecutableFile(result) || colon == nullptr) break;
      entry = colon + 1;
    }
  }
  if (result[0] != '/') {
    char cwd[1025];
    if (getcwd(cwd, sizeof cwd) == nullptr) return -1;
    std::string absolute = cwd;
    absolute += '/';
    absolute += result;
    result = absolute;
  }
  if (result.back() != '/' && !isExecutableFile(result)) return -1;
  if (path == nullptr) return 0;
  *path = copyText(result.c_str());
  return *path != nullptr ? 0 : -1;
}
