#include "common/platform/acl.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/core/checksum.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/acl_stream.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_systems.h"
#include "common/platform/platform_constants.h"
#include "common/platform/process.h"

using namespace platform;

namespace {

constexpr int kRcNullArgument = 109;

// ---- libacl to and from the entry form --------------------------------------

bool isNamed(int32_t type) { return type == kAclUser || type == kAclGroup; }

// Appends the entries of one libacl list, with a mask entry made from the
// owning group's bits when the list has none. False with errno set.
bool appendEntries(acl_t list, int32_t defaultBit, uid_t owner, gid_t group,
                   std::vector<aclent_t>& out) {
  size_t first = out.size();
  bool haveMask = false;
  uint16_t groupBits = 0;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permset;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permset) != 0) return false;
    aclent_t e{};
    e.a_perm = static_cast<uint16_t>((acl_get_perm(permset, ACL_READ) == 1 ? kAclPermRead : 0) |
                                     (acl_get_perm(permset, ACL_WRITE) == 1 ? kAclPermWrite : 0) |
                                     (acl_get_perm(permset, ACL_EXECUTE) == 1 ? kAclPermExecute : 0));
    switch (tag) {
      case ACL_USER_OBJ: e.a_type = kAclUserObj; e.a_id = owner; break;
      case ACL_GROUP_OBJ: e.a_type = kAclGroupObj; e.a_id = group; groupBits = e.a_perm; break;
      case ACL_MASK: e.a_type = kAclMask; haveMask = true; break;
      case ACL_OTHER: e.a_type = kAclOtherObj; break;
      case ACL_USER:
      case ACL_GROUP: {
        void* qualifier = acl_get_qualifier(entry);
        if (qualifier == nullptr) return false;
        e.a_type = tag == ACL_USER ? kAclUser : kAclGroup;
        e.a_id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier) : *static_cast<gid_t*>(qualifier);
        acl_free(qualifier);
        break;
      }
      default: errno = EINVAL; return false;
    }
    e.a_type |= defaultBit;
    out.push_back(e);
  }
  if (out.size() > first && !haveMask) {
    aclent_t mask{};
    mask.a_type = kAclMask | defaultBit;
    mask.a_perm = groupBits;
    out.push_back(mask);
  }
  // The type values ascend in the order of the entry form.
  std::sort(out.begin() + static_cast<long>(first), out.end(), [](const aclent_t& a, const aclent_t& b) {
    return a.a_type != b.a_type ? a.a_type < b.a_type : a.a_id < b.a_id;
  });
  return true;
}

// libacl's reading of a file system without ACLs is the mode bits.
acl_t accessAcl(acl_t fromSystem, const struct stat& st) {
  if (fromSystem == nullptr && (errno == ENOTSUP || errno == ENOSYS)) return acl_from_mode(st.st_mode);
  return fromSystem;
}

// The entries of the object: its access ACL, then a directory's default ACL.
bool readEntries(const char* path, int fd, std::vector<aclent_t>& out) {
  struct stat st {};
  if ((path != nullptr ? stat(path, &st) : fstat(fd, &st)) != 0) return false;
  acl_t access = accessAcl(path != nullptr ? acl_get_file(path, ACL_TYPE_ACCESS) : acl_get_fd(fd), st);
  if (access == nullptr) return false;
  bool ok = appendEntries(access, 0, st.st_uid, st.st_gid, out);
  acl_free(access);
  if (ok && path != nullptr && S_ISDIR(st.st_mode)) {
    acl_t defaults = acl_get_file(path, ACL_TYPE_DEFAULT);
    if (defaults != nullptr) {
      ok = appendEntries(defaults, kAclDefault, st.st_uid, st.st_gid, out);
      acl_free(defaults);
    } else if (errno != ENOTSUP && errno != ENOSYS) {
      ok = false;
    }
  }
  return ok;
}

// The libacl list of the entries of one part (access or default). Without
// named entries a mask says no more than the owning group's effective bits,
// and a list with it would keep the object's extended ACL alive: it is folded
// into the group entry. Null for an empty part (errno 0) or with errno set.
acl_t buildList(const std::vector<aclent_t>& part) {
  errno = 0;
  if (part.empty()) return nullptr;
  bool named = std::any_of(part.begin(), part.end(), [](const aclent_t& e) { return isNamed(e.a_type); });
  uint16_t maskBits = 7;
  for (const aclent_t& e : part)
    if (e.a_type == kAclMask) maskBits = e.a_perm & 7;
  acl_t list = acl_init(static_cast<int>(part.size()));
  if (list == nullptr) return nullptr;
  for (const aclent_t& e : part) {
    acl_tag_t tag;
    switch (e.a_type) {
      case kAclUserObj: tag = ACL_USER_OBJ; break;
      case kAclUser: tag = ACL_USER; break;
      case kAclGroupObj: tag = ACL_GROUP_OBJ; break;
      case kAclGroup: tag = ACL_GROUP; break;
      case kAclMask: tag = ACL_MASK; break;
      case kAclOtherObj: tag = ACL_OTHER; break;
      default: acl_free(list); errno = EINVAL; return nullptr;
    }
    if (tag == ACL_MASK && !named) continue;
    if ((e.a_perm & ~7u) != 0) { acl_free(list); errno = EINVAL; return nullptr; }
    uint16_t perm = e.a_perm;
    if (tag == ACL_GROUP_OBJ && !named) perm &= maskBits;
    acl_entry_t entry;
    acl_permset_t permset;
    if (acl_create_entry(&list, &entry) != 0 || acl_set_tag_type(entry, tag) != 0 ||
        acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0) {
      acl_free(list);
      return nullptr;
    }
    if ((perm & kAclPermRead) != 0) acl_add_perm(permset, ACL_READ);
    if ((perm & kAclPermWrite) != 0) acl_add_perm(permset, ACL_WRITE);
    if ((perm & kAclPermExecute) != 0) acl_add_perm(permset, ACL_EXECUTE);
    if (tag == ACL_USER || tag == ACL_GROUP) {
      id_t id = e.a_id;
      if (acl_set_qualifier(entry, &id) != 0) { acl_free(list); return nullptr; }
    }
    if (acl_set_permset(entry, permset) != 0) { acl_free(list); return nullptr; }
  }
  return list;
}

// Sets the entries: the access part, and on a directory the default part
// (an empty default part removes the directory's default ACL; a non-directory
// cannot hold one and ignores it).
int setEntries(const char* path, int fd, int count, const aclent_t* entries) {
  std::vector<aclent_t> access, defaults;
  for (int i = 0; i < count; i++) {
    aclent_t e = entries[i];
    if ((e.a_type & kAclDefault) != 0) {
      e.a_type &= ~kAclDefault;
      defaults.push_back(e);
    } else {
      access.push_back(e);
    }
  }
  struct stat st {};
  if ((path != nullptr ? stat(path, &st) : fstat(fd, &st)) != 0) return -1;
  if (!access.empty()) {
    acl_t list = buildList(access);
    if (list == nullptr) return -1;
    int rc = path != nullptr ? acl_set_file(path, ACL_TYPE_ACCESS, list) : acl_set_fd(fd, list);
    int error = errno;
    acl_free(list);
    errno = error;
    if (rc != 0) return -1;
  }
  if (path != nullptr && S_ISDIR(st.st_mode)) {
    if (defaults.empty()) return acl_delete_def_file(path) == 0 ? 0 : -1;
    acl_t list = buildList(defaults);
    if (list == nullptr) return -1;
    int rc = acl_set_file(path, ACL_TYPE_DEFAULT, list);
    int error = errno;
    acl_free(list);
    errno = error;
    if (rc != 0) return -1;
  }
  return 0;
}

}  // namespace

namespace {

constexpr const char* kAccessAclName = "system.posix_acl_access";
constexpr const char* kDefaultAclName = "system.posix_acl_default";
// Room for the attribute names of the common object; more names take the
// slower answer.
constexpr size_t kNamesRoom = 4096;

// Whether the n bytes of attribute names hold the name wanted.
bool namesHold(const char* names, ssize_t n, const char* wanted) {
  for (ssize_t at = 0; at < n;) {
    const char* name = names + at;
    if (strcmp(name, wanted) == 0) return true;
    at += static_cast<ssize_t>(strnlen(name, static_cast<size_t>(n - at))) + 1;
  }
  return false;
}

// Whether the n bytes of attribute names hold an ACL attribute.
bool namesAnAcl(const char* names, ssize_t n) {
  return namesHold(names, n, kAccessAclName) || namesHold(names, n, kDefaultAclName);
}

}  // namespace

int platform::psAclExtended(const char* path, int fd) {
  char names[kNamesRoom];
  ssize_t n = path != nullptr ? listxattr(path, names, sizeof names) : flistxattr(fd, names, sizeof names);
  if (n >= 0 && !namesAnAcl(names, n)) return 0;
  // An ACL attribute, more names than the buffer holds, or a failure:
  // libacl's answer (and its errno).
  return path != nullptr ? acl_extended_file(path) : acl_extended_fd(fd);
}

namespace {

int aclCommand(const char* path, int fd, int command, int count, aclent_t* entries) {
  if (command == kAclSet) return setEntries(path, fd, count, entries);
  if (command == kAclGetCount) {
    // The common case, an object with its mode bits only, costs no full read.
    int extended = platform::psAclExtended(path, fd);
    if (extended == 0 || (extended < 0 && (errno == ENOTSUP || errno == ENOSYS))) return kAclBaseEntries;
    if (extended < 0) return -1;
  }
  if (command != kAclGet && command != kAclGetCount) {
    errno = EINVAL;
    return -1;
  }
  std::vector<aclent_t> found;
  if (!readEntries(path, fd, found)) return -1;
  int size = static_cast<int>(found.size());
  if (command == kAclGetCount) return size;
  if (size > count) {
    errno = ENOSPC;
    return -1;
  }
  if (size > 0) memcpy(entries, found.data(), found.size() * sizeof(aclent_t));
  return size;
}

std::atomic<aclPathCall_t> pathCall{aclOnPath};
std::atomic<aclFdCall_t> fdCall{aclOnFd};
std::atomic<aclPerDeviceCall_t> perDeviceCall{aclSupportIsPerDevice};

int callOnPath(const char* path, int command, int count, aclent_t* entries) {
  return pathCall.load()(path, command, count, entries);
}
int callOnFd(int fd, int command, int count, aclent_t* entries) {
  return fdCall.load()(fd, command, count, entries);
}

// ---- Writing ---------------------------------------------------------------

uint16_t objectKind(const HlHandle* record) {
  return (record->flags & kHlNoAttrib) == 0 ? static_cast<uint16_t>(record->attrib.type & kAttrKindMask) : 0;
}

bool setsOnPath(const HlHandle* record) {
  uint16_t kind = objectKind(record);
  return kind == kAttrKindDirectory || kind == kAttrKindDevice;
}

int setOnce(const HlHandle* record, int count, aclent_t* entries) {
  return setsOnPath(record) ? callOnPath(record->path, kAclSet, count, entries)
                            : callOnFd(record->fd, kAclSet, count, entries);
}

// The retry as the object's owner switches only this thread's file-system
// uid, so no other thread ever acts under the owner's id.
int setAsOwner(const HlHandle* record, int count, aclent_t* entries) {
  int previous = setfsuid(static_cast<uid_t>(record->attrib.dep.uid));
  int rc = setOnce(record, count, entries);
  int error = errno;
  setfsuid(static_cast<uid_t>(previous));
  errno = error;
  return rc;
}

bool mayChangeAcl(const HlHandle* record, uid_t euid) { return euid == 0 || euid == record->attrib.dep.uid; }

bool notSupported(int error) { return error == ENOTSUP || error == ENOSYS; }

// The entries of a stream copied to aligned memory: the stream's entry bytes
// lie wherever the object data put them.
std::vector<aclent_t> alignedEntries(const unsigned char* bytes, uint64_t size) {
  std::vector<aclent_t> entries(size / sizeof(aclent_t));
  if (!entries.empty()) memcpy(entries.data(), bytes, entries.size() * sizeof(aclent_t));
  return entries;
}

enum class SubblockOutcome { kSet, kStop, kUnsupported, kFailed };

// Step e to g of the structured write for one sub-block of this kind.
SubblockOutcome writeSubblock(aclHandle_t* handle, const structuredAclSubblock_t* sub, int* rc) {
  HlHandle* record = handle->openRecord;
  std::vector<aclent_t> entries = alignedEntries(sub->entries, sub->AclSize);
  int count = static_cast<int>(entries.size());
  int result = setOnce(record, count, entries.data());
  if (result == -1) {
    if (TR_ACL)
      trPrintf(__FILE__, __LINE__,
               setsOnPath(record) ? "psStructACLWrite: ACL Write DIR failed, errno:%d, retrying ....\n"
                                  : "psStructACLWrite: ACL Write File failed, errno:%d, retrying ....\n",
               errno);
    result = setAsOwner(record, count, entries.data());
    if (result == -1) {
      int error = errno;
      if (notSupported(error)) {
        if (TR_ACL)
          trPrintf(__FILE__, __LINE__,
                   "psStructACLWrite: tried to write an ACL to a FS  that doesn't support them.\n");
        return SubblockOutcome::kUnsupported;
      }
      *rc = TransErrno(error, "acl(SETACL)");
      if (TR_ACL)
        trPrintf(__FILE__, __LINE__, "psStructACLWrite: got an error, errno=%d \"%s\", retCode=%d\n", error,
                 strerror(error), *rc);
      return SubblockOutcome::kFailed;
    }
  }
  return result == 0 || result == count ? SubblockOutcome::kSet : SubblockOutcome::kStop;
}

bool entrySizesWhole(LinkedList_t* list) {
  for (llNode_t* node = list->GetNextItem(list, nullptr); node != nullptr; node = list->GetNextItem(list, node)) {
    auto* sub = static_cast<structuredAclSubblock_t*>(list->GetData(list, node));
    if (sub->AclSize % sizeof(aclent_t) != 0) {
      if (TR_ACL)
        trPrintf(__FILE__, __LINE__, "psStructACLWrite: ACL size %llu is no multiple of %u.\n",
                 static_cast<unsigned long long>(sub->AclSize), static_cast<unsigned>(sizeof(aclent_t)));
      return false;
    }
  }
  return true;
}

// ---- Reading ---------------------------------------------------------------

// Entries from the tracked heap, freed with their owner.
struct EntryBuffer {
  aclent_t* entries = nullptr;
  int count = 0;
  EntryBuffer() = default;
  EntryBuffer(const EntryBuffer&) = delete;
  EntryBuffer& operator=(const EntryBuffer&) = delete;
  ~EntryBuffer() {
    if (entries != nullptr) vltFree(entries, __FILE__, __LINE__);
  }
};

// Counts and reads the entries of the path, their alignment bytes cleared.
// The count comes first: for the common object, with its mode bits only, it
// costs no read of the list. 0 (no entries for a count of the mode bits
// only), 102, or -1 with the error.
int readForAttrib(const char* path, EntryBuffer& out, int* error) {
  int count = callOnPath(path, kAclGetCount, 0, nullptr);
  if (count == -1) {
    *error = errno;
    return -1;
  }
  if (count <= kAclBaseEntries) return 0;
  out.entries = static_cast<aclent_t*>(vltCalloc(static_cast<size_t>(count), sizeof(aclent_t), __FILE__, __LINE__));
  if (out.entries == nullptr) return kRcAclNoMemory;
  int got = callOnPath(path, kAclGet, count, out.entries);
  if (got == -1) {
    *error = errno;
    return -1;
  }
  out.count = got;
  for (int i = 0; i < got; i++) out.entries[i].a_pad = 0;
  return 0;
}

// The attribute calls relative to an open directory (getxattrat and
// listxattrat, Linux 6.13 on; the C library has no wrappers for them yet).
// Once the kernel answers ENOSYS the path forms serve for good.
#if defined(__x86_64__)
constexpr long kSysGetxattrat = 464;
constexpr long kSysListxattrat = 465;
#else
constexpr long kSysGetxattrat = -1;
constexpr long kSysListxattrat = -1;
#endif
std::atomic<bool> xattrAtMissing{kSysGetxattrat < 0};

// The kernel's argument record of getxattrat.
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

bool relativeCalls(int dirFd) { return dirFd >= 0 && !xattrAtMissing.load(std::memory_order_relaxed); }

// -1 with errno ENOSYS noted: the caller falls back to the path.
bool noteMissing(long rc) {
  if (rc >= 0 || errno != ENOSYS) return false;
  xattrAtMissing.store(true, std::memory_order_relaxed);
  return true;
}

// The value of the attribute name of the object (links followed) into
// value (room bytes): its size, or -1 with errno when it has none, it does
// not fit (ERANGE) or the call fails.
ssize_t attributeValue(int dirFd, const char* leaf, const char* path, const char* name, void* value,
                       size_t room) {
  if (relativeCalls(dirFd)) {
    XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(room), 0};
    long rc = syscall(kSysGetxattrat, dirFd, leaf, 0, name, &args, sizeof args);
    if (!noteMissing(rc)) return rc;
  }
  return getxattr(path, name, value, room);
}

// The object's attribute names into names, relative to the directory; -2
// when the relative call cannot be made (the caller lists by path).
ssize_t listRelative(int dirFd, const char* leaf, char* names, size_t room) {
  if (!relativeCalls(dirFd)) return -2;
  long rc = syscall(kSysListxattrat, dirFd, leaf, 0, names, room);
  return noteMissing(rc) ? -2 : rc;
}

// The access ACL attribute as the kernel gives it: a version word (2), then
// entries of a tag, the permission bits and an id (16, 16 and 32 bits), all
// little-endian. The tags are the entry form's type values.
constexpr uint32_t kXattrAclVersion = 2;
constexpr size_t kXattrAclHeader = 4;
constexpr size_t kXattrAclEntry = 8;
// The access ACLs of most files that have one fit; a longer one takes the
// whole read by the full name.
constexpr int kQuickAclEntries = 128;

uint32_t littleEndian(const unsigned char* bytes, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The entries of an ACL attribute value, as readEntries makes them of
// libacl's list: the owner's and the owning group's entries carry the
// object's ids (st), the mask and other entries id 0, a mask made of the
// owning group's bits when there is none, in type and id order; defaultBit
// marks the entries of a default ACL. out has room for kQuickAclEntries + 1.
// False for a value of another form or length, which the whole read then
// answers.
bool entriesOfAttribute(const unsigned char* value, size_t size, const struct stat& st, int32_t defaultBit,
                        aclent_t* out, int* count) {
  if (size < kXattrAclHeader || (size - kXattrAclHeader) % kXattrAclEntry != 0 ||
      littleEndian(value, 4) != kXattrAclVersion)
    return false;
  int n = static_cast<int>((size - kXattrAclHeader) / kXattrAclEntry);
  if (n > kQuickAclEntries) return false;
  bool haveMask = false;
  uint16_t groupBits = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned char* at = value + kXattrAclHeader + static_cast<size_t>(i) * kXattrAclEntry;
    aclent_t e{};
    e.a_type = static_cast<int32_t>(littleEndian(at, 2));
    e.a_perm = static_cast<uint16_t>(littleEndian(at + 2, 2) & (kAclPermRead | kAclPermWrite | kAclPermExecute));
    switch (e.a_type) {
      case kAclUserObj: e.a_id = static_cast<uint32_t>(st.st_uid); break;
      case kAclGroupObj: e.a_id = static_cast<uint32_t>(st.st_gid); groupBits = e.a_perm; break;
      case kAclMask: haveMask = true; break;
      case kAclOtherObj: break;
      case kAclUser:
      case kAclGroup: e.a_id = littleEndian(at + 4, 4); break;
      default: return false;
    }
    e.a_type |= defaultBit;
    out[i] = e;
  }
  if (n > 0 && !haveMask) {
    aclent_t mask{};
    mask.a_type = kAclMask | defaultBit;
    mask.a_perm = groupBits;
    out[n++] = mask;
  }
  std::sort(out, out + n, [](const aclent_t& a, const aclent_t& b) {
    return a.a_type != b.a_type ? a.a_type < b.a_type : a.a_id < b.a_id;
  });
  *count = n;
  return true;
}

// The status of the object as the whole read takes it (links followed).
bool objectStatus(int dirFd, const char* leaf, const char* path, struct stat* st) {
  return (dirFd >= 0 ? fstatat(dirFd, leaf, st, 0) : stat(path, st)) == 0;
}

// The entries of a directory whose attribute names (n bytes) hold an ACL
// attribute, read by the same attribute calls, as readEntries makes them of
// libacl's lists: the access part (without its attribute, libacl's reading
// of the mode bits and the mask made of the group's bits), then the default
// part (none without its attribute). out has room for twice
// kQuickAclEntries + 1. False where the whole read must answer (a list too
// long, a value of another form, a failure, an object that changed).
bool directoryEntries(int dirFd, const char* leaf, const char* path, const char* names, ssize_t n,
                      aclent_t* out, int* count) {
  struct stat st {};
  if (!objectStatus(dirFd, leaf, path, &st) || !S_ISDIR(st.st_mode)) return false;
  unsigned char value[kXattrAclHeader + kQuickAclEntries * kXattrAclEntry];
  int access = 0;
  if (namesHold(names, n, kAccessAclName)) {
    ssize_t got = attributeValue(dirFd, leaf, path, kAccessAclName, value, sizeof value);
    if (got < 0 || !entriesOfAttribute(value, static_cast<size_t>(got), st, 0, out, &access)) return false;
  } else {
    const uint16_t groupBits = static_cast<uint16_t>((st.st_mode >> 3) & 7);
    out[0] = aclent_t{kAclUserObj, static_cast<uint32_t>(st.st_uid), static_cast<uint16_t>((st.st_mode >> 6) & 7), 0};
    out[1] = aclent_t{kAclGroupObj, static_cast<uint32_t>(st.st_gid), groupBits, 0};
    out[2] = aclent_t{kAclMask, 0, groupBits, 0};
    out[3] = aclent_t{kAclOtherObj, 0, static_cast<uint16_t>(st.st_mode & 7), 0};
    access = 4;
  }
  int defaults = 0;
  if (namesHold(names, n, kDefaultAclName)) {
    ssize_t got = attributeValue(dirFd, leaf, path, kDefaultAclName, value, sizeof value);
    if (got < 0 ||
        !entriesOfAttribute(value, static_cast<size_t>(got), st, kAclDefault, out + access, &defaults))
      return false;
  }
  *count = access + defaults;
  return true;
}

// The answer of the look where it is cheap.
enum class QuickAcl {
  kNone,         // plainly no ACL
  kUnsupported,  // the file system keeps no ACLs
  kEntries,      // the entries, read by the attribute calls themselves
  kAskWhole,     // the whole read by the full name answers
};

// The look for an ACL made where the answer is cheap: a file is asked for
// its access ACL attribute alone (a file holds no default ACL) into a buffer
// on the stack, which holds the entries too when it has one (and a status
// call then gives the owner's ids); a directory's attribute names, listed
// relative to its parent, tell whether it has an ACL of either part, whose
// attributes are then read the same way. Anything else, and replaced ACL
// calls, take the whole read by the full name. The leaf is the object's name in the open
// directory dirFd (below 0: none), which path names whole.
QuickAcl quickLook(int dirFd, const char* leaf, const char* path, const Attrib* attrib, aclent_t* entries,
                   int* count) {
  if (pathCall.load() != aclOnPath) return QuickAcl::kAskWhole;
  const uint16_t kind = attrib->type & kAttrKindMask;
  if (kind == kAttrKindFile) {
    unsigned char value[kXattrAclHeader + kQuickAclEntries * kXattrAclEntry];
    ssize_t n = attributeValue(dirFd, leaf, path, kAccessAclName, value, sizeof value);
    if (n >= 0) {
      // The ids of the owner's and group's entries, from the object's own
      // status as the whole read takes them (not from the caller's record).
      struct stat st {};
      if (!objectStatus(dirFd, leaf, path, &st)) return QuickAcl::kAskWhole;
      return entriesOfAttribute(value, static_cast<size_t>(n), st, 0, entries, count) ? QuickAcl::kEntries
                                                                                      : QuickAcl::kAskWhole;
    }
    if (errno == ENODATA) return QuickAcl::kNone;
    return notSupported(errno) ? QuickAcl::kUnsupported : QuickAcl::kAskWhole;
  }
  if (kind != kAttrKindDirectory) return QuickAcl::kAskWhole;
  char names[kNamesRoom];
  ssize_t n = listRelative(dirFd, leaf, names, sizeof names);
  if (n >= 0) {
    if (!namesAnAcl(names, n)) return QuickAcl::kNone;
    return directoryEntries(dirFd, leaf, path, names, n, entries, count) ? QuickAcl::kEntries
                                                                        : QuickAcl::kAskWhole;
  }
  return n == -1 && notSupported(errno) ? QuickAcl::kUnsupported : QuickAcl::kAskWhole;
}

uint32_t entriesChecksum(const aclent_t* entries, int count) {
  uint32_t crc = 0;
  CheckSumBuff(reinterpret_cast<const unsigned char*>(entries), static_cast<uint32_t>(count * sizeof(aclent_t)),
               &crc, 0);
  return crc;
}

uint32_t entriesChecksum(const EntryBuffer& buffer) { return entriesChecksum(buffer.entries, buffer.count); }

// The size and checksum of the non-trivial ACL of these entries for the
// attribute comparison (both stay 0 for the mode bits only); its entry bytes
// go to the extra data length.
void answerEntries(Attrib* attrib, const aclent_t* entries, int count, uint64_t* streamSize, uint64_t* checksum) {
  if (count <= kAclBaseEntries) return;
  uint64_t entryBytes = static_cast<uint64_t>(count) * sizeof(aclent_t);
  // Counted only once the entries are read: a failed read leaves no length
  // behind that no stream will carry.
  attrib->extraDataLen += static_cast<uint32_t>(entryBytes);
  *checksum = entriesChecksum(entries, count);
  *streamSize = psStructAcl_SimpleLenght(entryBytes);
  if (TR_ACL)
    trPrintf(__FILE__, __LINE__, "psStructACLGetAttrib: size =%d, checksum =%d\n", static_cast<int>(*streamSize),
             static_cast<int>(*checksum));
}

}  // namespace

// ---- Function lookup -------------------------------------------------------

void* psGetFunctionPointer(const char* /*functionName*/) {
  // No NFSv4 security library exists on this system, and none is loaded in
  // its place: a library of that name would not take these entries.
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "ACL:psGetFunctionPointer: invalid handle to 'libsec.so'.\n");
  return nullptr;
}

namespace {

int lookUp(const char* name) {
  if (psGetFunctionPointer(name) != nullptr) return 0;
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "Invalid function pointer received for '%s'.\n", name);
  return kRcAclNoFunction;
}

}  // namespace

int psGetACLFunctionPointer(void) { return lookUp("acl"); }

int psGetACLSETFctPointers(void) {
  int rc = lookUp("acl_set");
  return rc != 0 ? rc : lookUp("facl_set");
}

int psGetACLTrivialFctPointer(void) { return lookUp("acl_trivial"); }

// ---- Type and size ---------------------------------------------------------

int psGetACLStructSize(uint64_t /*kind*/) { return static_cast<int>(sizeof(aclent_t)); }

int psDetermineFsBasicType(fileSpec_t* spec, uint16_t* type) {
  *type = kFsTypeUndetermined;
  if (spec == nullptr) return kRcNullArgument;
  uint16_t code = spec->fsBasicType;
  if (code == kFsTypeUndetermined) {
    int rc = fioStatFSBasicType(spec, &code);
    if (rc != 0) return rc;
  }
  *type = code;
  return 0;
}

int psGetACLTypeAndSize(fileSpec_t* spec, uint64_t* kind, uint32_t* entrySize) {
  uint16_t type;
  int rc = psDetermineFsBasicType(spec, &type);
  if (rc != 0) {
    if (TR_ACL) trPrintf(__FILE__, __LINE__, "psGetACLTypeAndSize: file system type determination failed.\n");
    return rc;
  }
  // ZFS on this system keeps POSIX ACLs too: every type is of kind 0.
  *kind = kAclKindPosix;
  *entrySize = static_cast<uint32_t>(psGetACLStructSize(*kind));
  return 0;
}

// ---- Older form --------------------------------------------------------------

int psACLRead(aclHandle_t* handle, unsigned char* buffer, uint32_t length, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (handle == nullptr || handle->openRecord == nullptr || buffer == nullptr) return kRcNullArgument;
  int ask = static_cast<int>(std::min<uint32_t>(length / sizeof(aclent_t), kAclMaxEntries));
  std::vector<aclent_t> entries(static_cast<size_t>(ask));
  int count = callOnPath(handle->openRecord->path, kAclGet, ask, entries.data());
  if (count == -1) return TransErrno(errno, "acl(GETACL)");
  if (count > kAclBaseEntries) {
    memcpy(buffer, entries.data(), static_cast<size_t>(count) * sizeof(aclent_t));
    *bytesRead = static_cast<uint32_t>(count * sizeof(aclent_t));
  }
  handle->flags |= kAclHandleRead;
  return 0;
}

int psACLWrite(aclHandle_t* handle, const unsigned char* buffer, uint32_t length, uint32_t* bytesWritten) {
  *bytesWritten = 0;
  if (handle == nullptr || handle->openRecord == nullptr || buffer == nullptr) return kRcNullArgument;
  HlHandle* record = handle->openRecord;
  if (!mayChangeAcl(record, geteuid())) {
    *bytesWritten = length;
    return 0;
  }
  std::vector<aclent_t> entries = alignedEntries(buffer, length);
  int count = static_cast<int>(entries.size());
  int result = setOnce(record, count, entries.data());
  if (result == -1) {
    if (TR_ACL)
      trPrintf(__FILE__, __LINE__,
               setsOnPath(record) ? "ACL Write DIR failed, errno:%d, retrying ....\n"
                                  : "ACL Write File failed, errno:%d, retrying ....\n",
               errno);
    result = setAsOwner(record, count, entries.data());
    if (result == -1 && TR_ACL) trPrintf(__FILE__, __LINE__, "ACL Write failed again, errno:%d.\n", errno);
  }
  if (result != 0 && result != count) {
    int error = errno;
    // A file system without ACLs answers EOPNOTSUPP here.
    if (notSupported(error)) {
      if (TR_ACL)
        trPrintf(__FILE__, __LINE__, "ACLWrite: Tried to write an ACL to a FS that doesn't support them\n");
      *bytesWritten = length;
      return 0;
    }
    return TransErrno(error, "acl(SETACL)");
  }
  record->flags |= kHlAclWritten;
  *bytesWritten = static_cast<uint32_t>(count * sizeof(aclent_t));
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "ACLWrite   ---> wrote %u bytes\n", *bytesWritten);
  return 0;
}

int psGetACLAttrib(fileSpec_t* spec, Attrib* attrib) {
  if (spec == nullptr || attrib == nullptr) return kRcNullArgument;
  attrib->dep.aclChecksum = 0;
  EntryBuffer entries;
  int error = 0;
  const char* name = fmGetFullName(spec);
  if (name == nullptr) return kRcAclNoMemory;
  int rc = readForAttrib(name, entries, &error);
  if (rc == -1) return TransErrno(error, "acl(GETACL)");
  if (rc != 0 || entries.count == 0) return rc;
  // Counted only once the entries are read, so that the length always
  // matches what the stream will carry.
  attrib->extraDataLen += static_cast<uint32_t>(entries.count * sizeof(aclent_t));
  attrib->dep.aclChecksum = entriesChecksum(entries);
  return 0;
}

// ---- Structured form -------------------------------------------------------

int psStructACLOpen(aclHandle_t* handle) {
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLOpen(%p)\n", static_cast<void*>(handle));
  return 0;
}

int psStructACLClose(aclHandle_t* handle) {
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLClose(%p)\n", static_cast<void*>(handle));
  return 0;
}

void makeAclStruct(fileSpec_t* spec, structuredAclSubblock_t* subblock, unsigned char* entries,
                   uint64_t size, uint64_t kind) {
  uint16_t type = 0;
  if (spec == nullptr || psDetermineFsBasicType(spec, &type) != 0 || type == kFsTypeUndetermined) type = 0;
  *subblock = structuredAclSubblock_t{};
  subblock->OsId = kAclOsIdThisPlatform;
  subblock->OsVersion = static_cast<uint64_t>(dsGetSystemInfo()->osLevel);
  subblock->FsType = type;
  subblock->AclType = kind;
  subblock->AclSize = size;
  subblock->entries = entries;
}

int checkAclStruct(const structuredAclSubblock_t* subblock) {
  if (subblock->OsId == kAclOsIdThisPlatform) return 0;
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "checkAclStruct:ACL not for this machine\n");
  return -1;
}

int psStructACLRead(aclHandle_t* handle, unsigned char* buffer, uint32_t length, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (handle == nullptr || handle->openRecord == nullptr || buffer == nullptr) return kRcNullArgument;
  uint64_t kind;
  uint32_t entrySize;
  int rc = psGetACLTypeAndSize(handle->fileSpec, &kind, &entrySize);
  if (rc != 0) {
    if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLRead: could not determine used ACL type, retCode=%d\n", rc);
    return rc;
  }
  if (kind == kAclKindNfsV4 && (rc = psGetACLFunctionPointer()) != 0) {
    if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLRead: invalid 'acl' function pointer, retCode=%d\n", rc);
    return rc;
  }
  int ask = static_cast<int>(std::min<uint32_t>(length / entrySize, kAclMaxEntries));
  std::vector<aclent_t> entries(static_cast<size_t>(ask));
  int count = callOnPath(handle->openRecord->path, kAclGet, ask, entries.data());
  if (count == -1) {
    int error = errno;
    rc = TransErrno(error, "acl(GETACL)");
    if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLRead: got an error, errno=%d, retCode=%d\n", error, rc);
    return rc;
  }
  if (count > kAclBaseEntries) {
    structuredAclSubblock_t sub;
    makeAclStruct(handle->fileSpec, &sub, reinterpret_cast<unsigned char*>(entries.data()),
                  static_cast<uint64_t>(count) * entrySize, kind);
    unsigned char* stream = nullptr;
    uint64_t streamLength = 0;
    if (psStructAcl_SingleSubblockToBuffer(&sub, &stream, &streamLength) != 0) return kRcAclNoMemory;
    // The stream is longer than the entries it carries: a buffer that holds
    // the entries may still be too short for it.
    if (streamLength > length) {
      vltFree(stream, __FILE__, __LINE__);
      if (TR_ACL)
        trPrintf(__FILE__, __LINE__, "psStructACLRead: stream of %llu bytes does not fit %u bytes.\n",
                 static_cast<unsigned long long>(streamLength), length);
      return kRcAclDamagedStream;
    }
    memcpy(buffer, stream, streamLength);
    vltFree(stream, __FILE__, __LINE__);
    *bytesRead = static_cast<uint32_t>(streamLength);
  }
  handle->flags |= kAclHandleRead;
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLRead:   <--- read %u bytes\n", *bytesRead);
  return 0;
}

int psStructACLWrite(aclHandle_t* handle, const unsigned char* buffer, uint32_t length,
                     uint32_t* bytesWritten) {
  *bytesWritten = 0;
  if (handle == nullptr || handle->openRecord == nullptr) return kRcNullArgument;
  uint64_t kind;
  uint32_t entrySize;
  int rc = psGetACLTypeAndSize(handle->fileSpec, &kind, &entrySize);
  if (rc != 0) {
    if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLWrite: could not determine used ACL type, retCode=%d\n", rc);
    return rc;
  }
  if (kind == kAclKindNfsV4 && (rc = psGetACLSETFctPointers()) != 0) {
    if (TR_ACL)
      trPrintf(__FILE__, __LINE__, "psStructACLWrite: invalid '(f)acl_set' function pointer, retCode=%d\n", rc);
    return rc;
  }
  uid_t euid = geteuid();
  LinkedList_t* list = nullptr;
  rc = psStructAcl_BufferToSubblockList(buffer, length, &list);
  if (rc == 0 && !entrySizesWhole(list)) rc = kRcAclDamagedStream;
  if (rc != 0) {
    if (TR_ACL)
      trPrintf(__FILE__, __LINE__, "psStructACLWrite: failed to convert buffer(%p).\n",
               static_cast<const void*>(buffer));
    delete_LinkedList(list);
    return rc;
  }
  HlHandle* record = handle->openRecord;
  for (llNode_t* node = list->GetNextItem(list, nullptr); node != nullptr; node = list->GetNextItem(list, node)) {
    auto* sub = static_cast<structuredAclSubblock_t*>(list->GetData(list, node));
    if (sub->AclType != kind) {
      if (kind != kAclKindNfsV4) {
        if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLWrite: acl type mismatch, acls are not restored.\n");
        delete_LinkedList(list);
        *bytesWritten = length;
        return 0;
      }
    }
    if (checkAclStruct(sub) != 0) continue;
    if (TR_ACL)
      trPrintf(__FILE__, __LINE__, "psStructACLWrite: ext buffer size = %d, entries=%d\n",
               static_cast<int>(sub->AclSize), static_cast<int>(sub->AclSize / entrySize));
    if (!mayChangeAcl(record, euid)) continue;
    if (kind == kAclKindNfsV4) {
      delete_LinkedList(list);  // no NFSv4 interface: never reached, the lookups answer 115
      return kRcAclNoFunction;
    }
    int failure = 0;
    SubblockOutcome outcome = writeSubblock(handle, sub, &failure);
    if (outcome == SubblockOutcome::kUnsupported) {
      delete_LinkedList(list);
      *bytesWritten = length;
      return 0;
    }
    if (outcome == SubblockOutcome::kFailed) {
      delete_LinkedList(list);
      return failure;
    }
    if (outcome == SubblockOutcome::kStop) break;
  }
  delete_LinkedList(list);
  record->flags |= kHlAclWritten;
  *bytesWritten = length;
  if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLWrite ---> wrote %u bytes\n", *bytesWritten);
  return 0;
}

int psStructACLGetAttrib(fileSpec_t* spec, Attrib* attrib, uint64_t* streamSize, uint64_t* checksum) {
  return psStructACLGetAttribAt(spec, attrib, streamSize, checksum, -1, nullptr);
}

int psStructACLGetAttribAt(fileSpec_t* spec, Attrib* attrib, uint64_t* streamSize, uint64_t* checksum,
                           int dirFd, const char* leaf, bool* noAclSupport) {
  *streamSize = 0;
  *checksum = 0;
  if (spec == nullptr || attrib == nullptr) return kRcNullArgument;
  uint64_t kind;
  uint32_t entrySize;
  int rc = psGetACLTypeAndSize(spec, &kind, &entrySize);
  if (rc != 0) return rc;
  if (kind == kAclKindNfsV4) {
    if ((rc = psGetACLFunctionPointer()) != 0) return rc;
    if (TEST_SKIPTRIVIALZFSNFSV4ACLS.on && (rc = psGetACLTrivialFctPointer()) != 0) return rc;
  }
  const char* name = fmGetFullName(spec);
  if (name == nullptr) return kRcAclNoMemory;
  aclent_t quick[2 * (kQuickAclEntries + 1)];
  int quickCount = 0;
  switch (quickLook(leaf != nullptr ? dirFd : -1, leaf, name, attrib, quick, &quickCount)) {
    case QuickAcl::kNone:
      return 0;
    case QuickAcl::kUnsupported:
      if (noAclSupport != nullptr) *noAclSupport = perDeviceCall.load()(name);
      return 0;
    case QuickAcl::kEntries:
      answerEntries(attrib, quick, quickCount, streamSize, checksum);
      return 0;
    case QuickAcl::kAskWhole:
      break;
  }
  EntryBuffer entries;
  int error = 0;
  rc = readForAttrib(name, entries, &error);
  if (rc == kRcAclNoMemory) return rc;
  if (rc != 0) {
    // A file system without ACLs answers EOPNOTSUPP.
    if (notSupported(error)) {
      if (TR_ACL) trPrintf(__FILE__, __LINE__, "Cannot get acl, errno = %d. Skipping acl\n", error);
      if (noAclSupport != nullptr) *noAclSupport = perDeviceCall.load()(name);
      return 0;
    }
    rc = TransErrno(error, "acl(GETACL)");
    if (TR_ACL) trPrintf(__FILE__, __LINE__, "psStructACLGetAttrib: got an error, errno=%d, retCode=%d\n", error, rc);
    return rc;
  }
  answerEntries(attrib, entries.entries, entries.count, streamSize, checksum);
  return 0;
}

namespace platform {

int aclOnPath(const char* path, int command, int count, aclent_t* entries) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  return aclCommand(path, -1, command, count, entries);
}

int aclOnFd(int fd, int command, int count, aclent_t* entries) {
  return aclCommand(nullptr, fd, command, count, entries);
}

void setAclCalls(aclPathCall_t onPath, aclFdCall_t onFd) {
  pathCall.store(onPath != nullptr ? onPath : aclOnPath);
  fdCall.store(onFd != nullptr ? onFd : aclOnFd);
}

bool aclSupportIsPerDevice(const char* path) {
  struct statfs fs {};
  if (path == nullptr || statfs(path, &fs) != 0) return false;
  // The kernel's magic numbers of the local file systems.
  switch (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0x4D44UL:      // vfat, msdos
    case 0x2011BAB0UL:  // exfat
    case 0xF2F52010UL:  // f2fs
    case 0x3153464AUL:  // jfs
    case 0x52654973UL:  // reiserfs
    case 0x9660UL:      // iso9660
    case 0x15013346UL:  // udf
    case 0x73717368UL:  // squashfs
    case 0x2FC12FC1UL:  // zfs
      return true;
    default:
      return false;
  }
}

void setAclPerDeviceCall(aclPerDeviceCall_t call) { perDeviceCall.store(call != nullptr ? call : aclSupportIsPerDevice); }

}  // namespace platform
