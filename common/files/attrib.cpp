/*
 * Reads an object's status into an Attrib record, compares two records to choose between backup,
 * attribute update and nothing, and writes a record's owner, mode and times back. Reading keeps a
 * fixed order of access check, status call, type word, status copy and ACL query, because the
 * later steps use bits and codes set by the earlier ones. The setters resolve the object to a
 * directory descriptor and a last name, act on that pair and release it. The thread's options
 * decide whether ACLs are read and compared.
 */
#include "common/files/attrib.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/core/product_level.h"
#include "common/files/client_corr_table.h"
#include "common/files/file_access.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/files/files_constants.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/acl.h"
#include "common/platform/attrib_set_calls.h"
#include "common/platform/big_endian.h"
#include "common/platform/errno_translate.h"
#include "common/platform/file_hooks.h"
#include "common/platform/file_systems.h"
#include "common/platform/mount_table.h"
#include "common/platform/nfs_safe_stat.h"
#include "common/platform/platform_constants.h"

namespace {

// The last field starts at offset 20 and takes four bytes, which gives 24.
constexpr int kLocalBackupNetSize = 24;
constexpr int kRcNoMemory = 102;
constexpr int kRcAccessDenied = 106;
constexpr int kRcBadParameter = 109;
constexpr int kRcNameTooLong = 119;
constexpr int kRcReadOnlyFs = 158;
// fioGetAttribAt returns one of these two when only the ACL query failed: 439 on a file system
// whose ACLs are compared by ctime, 438 on the others.
constexpr int kRcAclAttrib = 438;
constexpr int kRcAclAttrib41 = 439;

constexpr uint8_t kOsHere = 12;
constexpr uint8_t kClientBackupArchive = 1;
constexpr uint8_t kBuildHere = 34;
constexpr uint8_t kModHere = 0;
// GetFileType's answer for a symbolic link.
constexpr uint16_t kFileTypeLink = 16;
// Mount-list kind word of an entry compared by its path.
constexpr uint16_t kMountKindByPath = 2;

// The low byte of the client correlation entry's basic type; 0 without one.
uint8_t corrFsType(const fileSpec_t* spec) {
  // Just the low byte fits the record's fs field: a basic type of 0x0152 would be kept as 0x52.
  // The same field later selects the ACL comparison rule.
  if (spec->corrEntry == nullptr) return 0;
  return static_cast<uint8_t>(spec->corrEntry->fsBasicType & 0xFF);
}

struct clientOptions* threadOptions() { return optGetThreadOptionP(); }

// ---- fioGetAttrib's steps ------------------------------------------------------

// Step 3: the status call failed; the record keeps 0x80 or becomes 0x86.
int statusFailed(Attrib* attr, const char* name, int follow, int error) {
  // Set first because the return for a name that is too long keeps this type; other errors replace
  // it at the end.
  attr->type = kAttrTypeOtherKind;
  if (error != ENOENT && (TR_FIOATTRIBS || TR_GENERAL))
    trPrintf(__FILE__, __LINE__, "fioGetAttrib: stat error for %s, errno = %d\n", name, error);
  int rc;
  // EINVAL bypasses TransErrno and is reported as 106, access denied.
  if (error == EINVAL) {
    if (TR_FIOATTRIBS || TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "fioGetAttrib: mapping EINVAL to RC_ACCESS_DENIED\n");
    rc = kRcAccessDenied;
  } else {
    rc = TransErrno(error, follow ? "stat" : "lstat");
    if (rc == kRcNameTooLong) return rc;
  }
  attr->type = kAttrTypeNoStatus;
  return rc;
}

// Such entries cannot be told apart by device and inode alone: a bind mount, for one, shows the
// device number of the file system it was bound from. placeDirectory therefore compares their
// paths.
bool byName(const fsMountEntry_t* e) { return e->bIsRemote != 0 || e->bIsBound != 0; }

// Step 5: the placement of a directory against the file specification's mount
// list (entries in order; the first mount point found decides).
uint16_t placeDirectory(fileSpec_t* spec, const char* fullName, const struct stat& st) {
  // Without a mount list there is nothing to compare with, so `known` starts as true and the
  // directory is not called foreign.
  const fsMountEntry_t* list = static_cast<const fsMountEntry_t*>(spec->mountEntry);
  bool known = list == nullptr;
  const uint64_t device = static_cast<uint64_t>(st.st_dev);
  const uint64_t inode = static_cast<uint64_t>(st.st_ino);
  const fsMountEntry_t* mountPoint = nullptr;
  for (const fsMountEntry_t* e = list; e != nullptr && mountPoint == nullptr; e = e->next) {
    if (!byName(e)) {
      // The device alone shows that the directory lies on a listed file system; the inode must
      // match too for it to be the mount point. With an entry of device 8 and inode 2, directory
      // (8, 2) is the mount point and (8, 57) is merely known.
      if (e->device == device) {
        known = true;
        if (e->inode == inode) mountPoint = e;
      }
      continue;
    }
    const bool covered = e->bCoveredByAutomounter != 0;
    const bool automounted = e->bAutomounted != 0;
    // An entry hidden by an automounter, neither automounted itself nor compared by path, is
    // passed over completely; its device does not make the directory known either.
    if (covered && !automounted && e->fsType != kMountKindByPath) continue;
    bool decided = false;
    if (e->fsType == kMountKindByPath || covered) {
      // The prefix has to end at a component boundary: an entry /mnt/a covers /mnt/a and /mnt/a/x
      // but not /mnt/ab.
      size_t length = strlen(e->fsName);
      if (strncmp(e->fsName, fullName, length) == 0 &&
          (fullName[length] == '\0' || fullName[length] == '/')) {
        decided = true;
        // The name itself, or the name with one trailing slash, is the mount point. Anything
        // deeper is ordinary and ends the search at once, before later entries are seen. The
        // second index is read only when the character before it is a slash, so it stays within
        // the string.
        if (fullName[length] == '\0' || fullName[length + 1] == '\0') {
          if (TR_FS)
            trPrintf(__FILE__, __LINE__, "fioGetAttrib(): ME(%s), fs(%s) hl(%s) ll(%s), type(%o)\n",
                     e->fsName, spec->fs, spec->hl, spec->ll, static_cast<unsigned>(e->fsType));
          mountPoint = e;
        } else {
          return kAttrPlaceOrdinary;
        }
      }
    }
    if (decided) continue;
    // Reached when the path rule did not decide. The device can still make the directory known,
    // and an exact name match makes it a mount point.
    if (e->device == device) known = true;
    if (strcmp(e->fsName, fullName) == 0) {
      if (TR_FS) trPrintf(__FILE__, __LINE__, "!!! >>> fioGetAttrib():Found MP over strcmp:%s.\n", fullName);
      mountPoint = e;
    } else if (spec->useVolAlias) {
      // With a volume alias the specification's full name may differ from the name in the mount
      // list, so the actual name gets a second comparison.
      const char* actual = fmGetActualFullName(spec);
      if (actual != nullptr && strcmp(e->fsName, actual) == 0) mountPoint = e;
    }
  }
  // An entry with bIsVMP set to 1 turns a mount point that was found into a foreign file system.
  if (mountPoint != nullptr) return mountPoint->bIsVMP == 1 ? kAttrPlaceForeignFs : kAttrPlaceMountPoint;
  // A device missing from the list is still accepted under a snapshot root, provided the file
  // system reports itself as ZFS and its device is the directory's own. The query is made only
  // when the list gave no answer.
  if (spec->snapshotRootSet == 1 && !known) {
    fioStatFSInfo info{};
    if (fioStatFS(spec, &info) == 0 && info.fsBasicType == platform::kFsCodeZfs &&
        info.deviceId == device)
      known = true;
  }
  return known ? kAttrPlaceOrdinary : kAttrPlaceForeignFs;
}

// Steps 4 to 6: the type word from the status.
uint16_t typeWord(fileSpec_t* spec, const char* fullName, const struct stat& st, int follow) {
  // A link read as itself is settled before GetFileType, whose answer for links is a separate
  // value that is not combined with a placement.
  if (!follow && S_ISLNK(st.st_mode)) return kAttrTypeSymLink | kAttrTypeKnownKind;
  uint16_t kind = GetFileType(st.st_mode);
  // Only directories can be mount points here, so other kinds skip the walk through the mount
  // list.
  uint16_t place = kind == kAttrKindDirectory ? placeDirectory(spec, fullName, st) : kAttrPlaceOrdinary;
  uint16_t type = static_cast<uint16_t>(kind | place);
  if (kind == kAttrKindFile || kind == kAttrKindDirectory || kind == kAttrKindDevice)
    type |= kAttrTypeKnownKind;
  else
    type |= kAttrTypeOtherKind;
  // Directories are left out because on many file systems their link count also grows with each
  // subdirectory. A device node qualifies without regard to placement, since its placement is
  // always ordinary.
  bool linkable = (kind == kAttrKindFile && place == kAttrPlaceOrdinary) || kind == kAttrKindDevice;
  if (linkable && st.st_nlink > 1) type |= kAttrTypeHardLinked;
  return type;
}

// ---- fioCmpAttribs' rules ------------------------------------------------------

bool aclRuleHolds(const Attrib* old, const Attrib* newer) {
  // On these file systems the ctime stands in for the checksum, so any status change, a chmod for
  // example, counts as an ACL change.
  if (newer->fs == files::kAttribFsAclByCtime) return old->dep.ctime == newer->dep.ctime;
  return old->dep.aclChecksum == newer->dep.aclChecksum;
}

bool xattrsEqual(const Attrib* old, const Attrib* newer) {
  return old->dep.xattrSize == newer->dep.xattrSize && old->dep.xattrChecksum == newer->dep.xattrChecksum;
}

bool aclsEqual(const Attrib* old, const Attrib* newer) {
  // Two empty ACLs are equal whatever their checksum or the ctime says. If just one is empty, or
  // the sizes differ, they are unequal without asking the rule.
  bool acl = (old->dep.aclSize == 0 && newer->dep.aclSize == 0) ||
             (old->dep.aclSize != 0 && old->dep.aclSize == newer->dep.aclSize && aclRuleHolds(old, newer));
  return acl && xattrsEqual(old, newer);
}

// Passes the result through, so that a comparison can trace its reason in the same statement that
// returns it.
int verdict(int result, const char* line) {
  if (TR_FIOATTRIBS) {
    trPrintf(__FILE__, __LINE__, "%s\n", line);
    trPrintf(__FILE__, __LINE__, "==========================================================\n");
  }
  return result;
}

void traceRecords(const Attrib* old, const Attrib* newer, bool directory) {
  trPrintf(__FILE__, __LINE__, directory ? "fioCmpAttribs: Attribute comparison of two directories\n"
                                         : "fioCmpAttribs: Attribute comparison of two files\n");
  trPrintf(__FILE__, __LINE__, "%-12s %20s %20s\n", "", "old", "new");
  auto row = [](const char* name, uint64_t a, uint64_t b) {
    trPrintf(__FILE__, __LINE__, "%-12s %20" PRIu64 " %20" PRIu64 "\n", name, a, b);
  };
  row("ctime", old->dep.ctime, newer->dep.ctime);
  row("mtime", old->dep.mtime, newer->dep.mtime);
  // The atime, size and inode rows are left out for directories; compareDirectories uses none of
  // the three.
  if (!directory) row("atime", old->dep.atime, newer->dep.atime);
  row("mode", old->dep.mode, newer->dep.mode);
  row("uid", old->dep.uid, newer->dep.uid);
  row("gid", old->dep.gid, newer->dep.gid);
  if (!directory) row("size", old->size, newer->size);
  row("aclSize", old->dep.aclSize, newer->dep.aclSize);
  row("aclChecksum", old->dep.aclChecksum, newer->dep.aclChecksum);
  row("xattrSize", old->dep.xattrSize, newer->dep.xattrSize);
  row("xattrChksum", old->dep.xattrChecksum, newer->dep.xattrChecksum);
  if (!directory) row("inode", old->dep.inode, newer->dep.inode);
}

int compareDirectories(Attrib* old, Attrib* newer, bool skipAcl) {
  // Creating or removing an entry changes a directory's mtime, so the mtime counts only when this
  // test flag is on.
  bool byMtime = TEST_BACKUPDIRBYMTIME.on != 0;
  bool equal = old->dep.mode == newer->dep.mode && old->dep.uid == newer->dep.uid &&
               old->dep.gid == newer->dep.gid && (!byMtime || old->dep.mtime == newer->dep.mtime);
  if (equal && !skipAcl)
    equal = xattrsEqual(old, newer) && old->dep.aclSize == newer->dep.aclSize && aclRuleHolds(old, newer);
  if (!equal) return verdict(ATTRIBS_BACKUP, "-->Attribs different: returning ATTRIBS_BACKUP");
  // A record in the old format gets ATTRIBS_UPDATE even though nothing differs.
  if (!old->oldFormat) return verdict(ATTRIBS_EQUAL, "-->Attribs equal: returning ATTRIBS_EQUAL");
  fioAttrOnlyUpdate(old, newer);
  return verdict(ATTRIBS_UPDATE, "-->Attribs old: returning ATTRIBS_UPDATE");
}

int compareObjects(Attrib* old, Attrib* newer, bool skipAcl) {
  // This platform has no size equivalence that would excuse a difference.
  if (old->size != newer->size) return verdict(ATTRIBS_BACKUP, "-->Size different: returning ATTRIBS_BACKUP");
  // Compares whole seconds; the nanosecond fields play no part in this decision. Size, mtime and
  // ACL come first because a difference there needs a full backup, which makes the attribute
  // checks below pointless.
  if (old->dep.mtime != newer->dep.mtime)
    return verdict(ATTRIBS_BACKUP, "-->Mod Time different: returning ATTRIBS_BACKUP");
  if (!skipAcl && !aclsEqual(old, newer))
    return verdict(ATTRIBS_BACKUP, "-->ACL different: returning ATTRIBS_BACKUP");
  const char* line = nullptr;
  // The branches choose only the trace text. Owner, group, inode, mode or an old format all lead
  // to the same attribute update, and a null `line` means that none applied.
  if (old->dep.uid != newer->dep.uid || old->dep.gid != newer->dep.gid)
    line = "-->UID or GID changed: returning ATTRIBS_UPDATE";
  else if (old->dep.inode != newer->dep.inode || old->dep.mode != newer->dep.mode)
    line = "-->Inode or mode changed: returning ATTRIBS_UPDATE";
  else if (old->oldFormat)
    line = "-->Old Attribs: returning ATTRIBS_UPDATE";
  if (line == nullptr) return verdict(ATTRIBS_EQUAL, "-->Attribs equal: returning ATTRIBS_EQUAL");
  fioAttrOnlyUpdate(old, newer);
  return verdict(ATTRIBS_UPDATE, line);
}

// ---- The setters -----------------------------------------------------------------

uint32_t nowSeconds() { return static_cast<uint32_t>(time(nullptr)); }

// EPERM and EROFS get fixed codes, 106 and 158; other errors are translated together with the name
// of the call that failed.
int setterCode(int error, const char* call) {
  if (error == EPERM) return kRcAccessDenied;
  if (error == EROFS) return kRcReadOnlyFs;
  return TransErrno(error, call);
}

void traceSetterFailure(int error, const char* name) {
  if (TR_GENERAL || TR_DIROPS) trNlsPrintf(__FILE__, __LINE__, 21909, error, name);
}

// The object a setter works on: a directory descriptor and the last name
// in it, so that no call follows a link in the last component, and below a
// marked destination root none on the way there either.
struct objectAt {
  // With AT_FDCWD the *at calls resolve `leaf` like an ordinary path, so it may hold a full name.
  int dirFd = AT_FDCWD;
  std::string leaf;
};

int resolveObject(fileSpec_t* spec, const char* name, objectAt* at) {
  // Without a marked root the full name itself becomes the leaf, and only its last component is
  // kept from being followed. Otherwise a parent descriptor is opened, which the caller must hand
  // to releaseObject.
  if (spec->destRootLen == 0) {
    at->dirFd = AT_FDCWD;
    at->leaf = name;
    return 0;
  }
  return fioOpenSpecParent(spec, name, &at->dirFd, &at->leaf);
}

// A directory whose version carries no ACL gets none beyond its mode bits:
// no data stream reaches it to set one, and the one it has (a restore over
// it keeps the directory) would otherwise stay. A failure is traced only,
// as the file-data close treats the reset of a file.
void resetDirectoryAcls(const objectAt& at, const char* name) {
  // O_DIRECTORY and O_NOFOLLOW make the open fail if the name now stands for a link or for
  // anything but a directory.
  int fd = openat(at.dirFd, at.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int rc = fd >= 0 ? psStructACLReset(name, fd) : TransErrno(errno, "open");
  if (fd >= 0) close(fd);
  if (rc != 0 && TR_FIOATTRIBS)
    trPrintf(__FILE__, __LINE__, "FIOChgAttrib: ACLs of %s not reset, rc=%d\n", name, rc);
}

void releaseObject(objectAt* at) {
  fioCloseParent(at->dirFd);
  // Forgets the closed descriptor, whose number the system may give to another file.
  at->dirFd = AT_FDCWD;
}

}  // namespace

namespace {

// Declared ahead because fioGetAttribAt calls it before its definition. The default arguments
// belong here only; C++ does not allow the definition to repeat them.
int structAclAttrib(fileSpec_t* spec, Attrib* attr, int dirFd, const char* leaf,
                    files::AclSupportNote* note = nullptr, uint64_t device = 0);

}  // namespace

int fioGetAttrib(fileSpec_t* spec, Attrib* attr, int follow) {
  return fioGetAttribAt(spec, attr, follow, -1, nullptr);
}

// Fills the record as far as it gets: after an early failure it is zeroed apart from the client
// byte and a type, and after an ACL failure it holds the full status plus a failure bit in the
// type. A caller with the parent directory open passes `dirFd` and `leaf`. The optional `note`
// carries the finding that a device has no ACLs from one object to the next.
int fioGetAttribAt(fileSpec_t* spec, Attrib* attr, int follow, int dirFd, const char* leaf,
                   files::AclSupportNote* note) {
  // A descriptor means nothing without a name in it, so the pair is dropped as a whole.
  if (leaf == nullptr) dirFd = -1;
  memset(attr, 0, sizeof *attr);
  attr->client = kClientBackupArchive;
  const char* name = fmGetFullName(spec);
  if (name == nullptr) {
    attr->type = kAttrTypeOtherKind;
    return kRcNoMemory;
  }
  int rc = psGetFileAccess(spec, name);
  if (rc != 0) {
    attr->type = kAttrTypeOtherKind;
    return rc;
  }
  struct stat st {};
  int error = 0;
  if (vltNFSstatAt(dirFd, leaf, name, &st, follow, error) != 0)
    return statusFailed(attr, name, follow, error);
  // The type word is worked out first because the copy needs the kind to decide on the size. The
  // copy leaves os, build, mod and fs alone, so they are set afterwards.
  CopyStatToAttrib(attr, &st, typeWord(spec, name, st, follow));
  attr->os = kOsHere;
  attr->build = kBuildHere;
  attr->mod = kModHere;
  // Must be set before the ACL query, since the failure branch below chooses between 438 and 439
  // by it.
  attr->fs = corrFsType(spec);
  attr->dep.depVersion = kAttribDepVersionHere;
  attr->dep.aclSize = 0;
  attr->dep.aclChecksum = 0;
  attr->dep.depReserved = 0;

  clientOptions* options = threadOptions();
  // With this option a non-directory is a success without an ACL; the ACL fields were zeroed just
  // above.
  if (options != nullptr && options->aclDirsOnly && (attr->type & kAttrKindMask) != kAttrKindDirectory) {
    if (TR_FIOATTRIBS)
      trPrintf(__FILE__, __LINE__, "fioGetAttrib: The entry %s of type %o is not a directory\n", name,
               static_cast<unsigned>(attr->type));
    return 0;
  }
  // A link read as itself has no ACL; the query would resolve it and report
  // the target's.
  if ((attr->type & kAttrPlaceMask) == kAttrPlaceSymLink) return 0;
  // The device goes along so that a note taken on one file system is not applied to an object on
  // another.
  rc = structAclAttrib(spec, attr, dirFd, leaf, note, static_cast<uint64_t>(st.st_dev));
  if (rc == 0) {
    if (TR_FIOATTRIBS) {
      char size[24];
      snprintf(size, sizeof size, "%" PRIu64, attr->size);
      trPrintf(__FILE__, __LINE__, "fioGetAttrib: type: %o size: %s for %s\n", static_cast<unsigned>(attr->type),
               size, name);
    }
    return 0;
  }
  if (TR_FIOATTRIBS || TR_GENERAL)
    trPrintf(__FILE__, __LINE__, "fioGetAttrib: StructACLGetAttrib() returned %d\n", rc);
  if (attr->fs == files::kAttribFsAclByCtime) {
    attr->type |= kAttrTypeAclFailed41;
    return kRcAclAttrib41;
  }
  attr->type |= kAttrTypeAclFailed;
  return kRcAclAttrib;
}

// Narrows the status to the record's 32-bit fields. The fractions of mtime and ctime are kept
// apart, for unchangedSinceRead.
void CopyStatToAttrib(Attrib* attr, const struct stat* st, uint16_t type) {
  attr->type = type;
  bool device = (type & kAttrKindMask) == kAttrKindDevice;
  // A device node's size is recorded as 0, which also keeps it from being marked sparse below.
  attr->size = device ? 0 : static_cast<uint64_t>(st->st_size);
  attr->dep.mtime = static_cast<uint32_t>(st->st_mtim.tv_sec);
  attr->dep.mode = static_cast<uint32_t>(st->st_mode);
  attr->dep.ctime = static_cast<uint32_t>(st->st_ctim.tv_sec);
  attr->mtimeNsec = static_cast<uint32_t>(st->st_mtim.tv_nsec);
  attr->ctimeNsec = static_cast<uint32_t>(st->st_ctim.tv_nsec);
  attr->dep.inode = static_cast<uint32_t>(st->st_ino);
  attr->dep.uid = static_cast<uint32_t>(st->st_uid);
  attr->dep.gid = static_cast<uint32_t>(st->st_gid);
  attr->dep.atime = static_cast<uint32_t>(st->st_atim.tv_sec);
  attr->dep.rdevMajor = static_cast<uint32_t>(major(st->st_rdev));
  attr->dep.rdevMinor = static_cast<uint32_t>(minor(st->st_rdev));
  attr->dep.extAttr = 0;
  attr->dep.fileTag1 = 0;
  attr->dep.fileTag2 = 0;
  // Holes only where the blocks the file holds cover less than its size;
  // a mark on every file would make restore punch holes into ordinary files.
  uint64_t allocated = static_cast<uint64_t>(st->st_blocks) * 512;
  // st_blocks counts units of 512 bytes: a file of 10000 bytes with 8 blocks holds 4096 and is
  // sparse, with 24 blocks it holds 12288 and is not. The flag is cleared explicitly because the
  // caller's record may still carry it.
  if (attr->size > 1 && allocated < attr->size)
    attr->flags |= kAttribFlagSparse;
  else
    attr->flags &= static_cast<uint16_t>(~kAttribFlagSparse);
  attr->oldFormat = 0;
}

int StructACLGetAttrib(fileSpec_t* spec, Attrib* attr) { return structAclAttrib(spec, attr, -1, nullptr); }

namespace {

int structAclAttrib(fileSpec_t* spec, Attrib* attr, int dirFd, const char* leaf, files::AclSupportNote* note,
                    uint64_t device) {
  // Neither SKIPACL nor an object that holds no ACL of its own asks the
  // file system: the record carries no ACL, and no ACL stream follows it.
  clientOptions* options = threadOptions();
  if (options != nullptr && options->skipACL) {
    if (TR_ACL) trPrintf(__FILE__, __LINE__, "StructACLGetAttrib: skipACL is set, skipping ACL CRC\n");
    attr->dep.aclSize = 0;
    attr->dep.aclChecksum = 0;
    return 0;
  }
  const uint16_t kind = attr->type & kAttrKindMask;
  if ((kind != kAttrKindFile && kind != kAttrKindDirectory) ||
      (attr->type & kAttrPlaceMask) == kAttrPlaceSymLink) {
    if (TR_ACL) trPrintf(__FILE__, __LINE__, "StructACLGetAttrib: returning 0 for special file or link\n");
    attr->dep.aclSize = 0;
    attr->dep.aclChecksum = 0;
    return 0;
  }
  attr->dep.aclSize = 0;
  attr->dep.aclChecksum = 0;
  // Once a device is noted as having no ACLs, further objects on it keep the zeros set above and
  // save the query. The note remembers one device; a different one is asked and replaces it only
  // if it has no ACLs either.
  if (note != nullptr && note->noAcls && note->device == device) return 0;
  uint64_t streamSize = 0;
  uint64_t checksum = 0;
  bool noAcls = false;
  int rc = psStructACLGetAttribAt(spec, attr, &streamSize, &checksum, dirFd, leaf, &noAcls);
  if (note != nullptr && noAcls) {
    note->noAcls = true;
    note->device = device;
  }
  attr->dep.aclSize = static_cast<uint32_t>(streamSize);
  attr->dep.aclChecksum = static_cast<uint32_t>(checksum);
  // An ACL a user other than root may not read is simply absent from that
  // user's backup; for root it stays a failure.
  if (rc == kRcAccessDenied && geteuid() != 0) {
    if (TR_ACL) trPrintf(__FILE__, __LINE__, "StructACLGetAttrib: rc(%d) remapped to rc(%d)\n", rc, 0);
    rc = 0;
  }
  return rc;
}

}  // namespace

// Applies the same exception as structAclAttrib: 106 becomes success for a user other than root.
int fioGetACL_Attrib(fileSpec_t* spec, Attrib* attr) {
  int rc = psGetACLAttrib(spec, attr);
  if (rc == kRcAccessDenied && geteuid() != 0) {
    if (TR_FIOATTRIBS || TR_ACL)
      trPrintf(__FILE__, __LINE__, "fioGetACL_Attrib: rc(%d) remapped to rc(%d)\n", rc, 0);
    rc = 0;
  }
  return rc;
}

uint16_t GetFileType(uint32_t mode) {
  if (S_ISREG(mode)) return kAttrKindFile;
  if (S_ISDIR(mode)) return kAttrKindDirectory;
  // Character and block devices and FIFOs share one kind. A socket matches none of the tests and
  // ends as the other kind.
  if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode)) return kAttrKindDevice;
  if (S_ISLNK(mode)) return kFileTypeLink;
  return kAttrKindOther;
}

int fioCmpAttribs(Attrib* old, Attrib* newer, int* /*ignored*/) {
  clientOptions* options = threadOptions();
  int skipAcl = options != nullptr ? options->skipACL : 0;
  int skipUpdateCheck = options != nullptr ? options->skipACLUpdateCheck : 0;
  // Only ordinary directories take the directory rules. A mount point or a directory on a foreign
  // file system goes through compareObjects, where size and mtime count.
  bool directory = (newer->type & kAttrKindMask) == kAttrKindDirectory &&
                   (newer->type & kAttrPlaceMask) == kAttrPlaceOrdinary;
  if (TR_FIOATTRIBS) {
    trPrintf(__FILE__, __LINE__, "fioCmpAttribs: skipACL:'%d', skipACLUpdateCheck:'%d'\n", skipAcl,
             skipUpdateCheck);
    traceRecords(old, newer, directory);
    fioTraceBuildMod(newer->build, newer->mod);
  }
  // Either option drops the ACL and extended-attribute comparison. skipACL also keeps the ACL from
  // being read in the first place, while the other affects only this comparison.
  bool skip = skipAcl != 0 || skipUpdateCheck != 0;
  return directory ? compareDirectories(old, newer, skip) : compareObjects(old, newer, skip);
}

// Without a date the root differs by management class or by any result other than equal;
// fioCmpAttribs may then also alter `newer` through fioAttrOnlyUpdate. With a date only the mtime
// of `newer` counts, and `old` is not looked at.
bool fioCmpRoot(Attrib* old, Attrib* newer, nfDate* since) {
  if (since == nullptr) {
    if (old->mgmtClass != newer->mgmtClass) return true;
    return fioCmpAttribs(old, newer, nullptr) != ATTRIBS_EQUAL;
  }
  nfDate modified{};
  fioAttrToNfdate(newer, &modified, 1, 0);
  return dateCmp(&modified, since) > 0;
}

bool files::unchangedSinceRead(const Attrib* read, const Attrib* now) {
  // The nanoseconds reveal a change within the same second. The ctime reveals a writer that put
  // the mtime back, since setting the times updates the ctime itself.
  return read->size == now->size && read->dep.mtime == now->dep.mtime &&
         read->mtimeNsec == now->mtimeNsec && read->dep.ctime == now->dep.ctime &&
         read->ctimeNsec == now->ctimeNsec;
}

bool fioCmpforNewer(Attrib* a, Attrib* b) {
  // True when `a` is later than `b` in either time. The signed casts order times before 1970
  // correctly: a stored 0xFFFFFFFF is -1 and sorts before 0.
  return static_cast<int32_t>(b->dep.mtime) < static_cast<int32_t>(a->dep.mtime) ||
         static_cast<int32_t>(b->dep.ctime) < static_cast<int32_t>(a->dep.ctime);
}

// Marks `newer` for an attribute update and carries over the old build stamp. The stamp that
// fioGetAttribAt wrote into `newer` is lost.
void fioAttrOnlyUpdate(Attrib* old, Attrib* newer) {
  if (TR_FIOATTRIBS)
    trPrintf(__FILE__, __LINE__,
             "fioUpdateAttrBuildMod(): attr only update; reconcile build+mod stamp from old attribs.\n");
  newer->attrOnly = 1;
  newer->build = old->build;
  newer->mod = old->mod;
}

void fioTraceBuildMod(uint8_t build, uint8_t mod) {
  if (!TR_FIOATTRIBS) return;
  // Build 0 means that the record has no stamp, so the product lookup is skipped.
  if (build == 0) {
    trPrintf(__FILE__, __LINE__, "fioCmpAttribs(): old attrib's data from build: n/a.\n");
    return;
  }
  vrlmInfo info{};
  vrlmGetInfo(build, mod, &info);
  trPrintf(__FILE__, __LINE__, "fioCmpAttribs(): old attrib's data from build (%s %d.%d.%d.%d)\n", info.productName,
           info.version, info.release, info.level, info.subLevel);
}

// `which` selects the time: 1 for mtime, 3 for atime, 2 for the earliest possible date. Other
// values return 0 too and leave `out` as it was, so callers should initialise it.
int fioAttrToNfdate(Attrib* attr, nfDate* out, int which, uint8_t /*unused*/) {
  if (which == 2) {
    dateSetMinusInfinite(out);
    return 0;
  }
  if (which != 1 && which != 3) return 0;
  time_t seconds = static_cast<time_t>(which == 1 ? attr->dep.mtime : attr->dep.atime);
  struct tm fields {};
  // The date is in local time. If the conversion fails, `out` stays unchanged and the return value
  // is still 0.
  if (localtime_r(&seconds, &fields) != nullptr) dateConvert(&fields, out);
  return 0;
}

int fioCopyAttrib(Attrib* dst, const Attrib* src) {
  if (dst == nullptr || src == nullptr) return kRcBadParameter;
  *dst = *src;
  return 0;
}

uint64_t fioApproxSize(const Attrib* attr) {
  constexpr uint64_t kBlockHeader = 9;
  constexpr uint64_t kVersionByte = 1;
  uint64_t total = 0;
  // A file of 1000 bytes with an ACL stream of 112 gives 1009 + 121 + 1 = 1131. A directory's own
  // size is ignored, so one without an ACL gives 0, and the version byte is added only when there
  // is something to send.
  if ((attr->type & kAttrKindMask) != kAttrKindDirectory && attr->size != 0) total += attr->size + kBlockHeader;
  if (attr->dep.aclSize != 0) total += attr->dep.aclSize + kBlockHeader;
  if (total != 0) total += kVersionByte;
  return total;
}

// Goes on after a failed step, so that one refused call does not cost the object its other
// attributes; the first failure decides the return code. A null record means that there is nothing
// to apply and counts as success.
int FIOChgAttrib(fileSpec_t* spec, Attrib* attr) {
  if (attr == nullptr) return 0;
  if (spec == nullptr) return kRcBadParameter;
  const char* name = fmGetFullName(spec);
  if (name == nullptr) return kRcNoMemory;
  objectAt at;
  int rc = resolveObject(spec, name, &at);
  if (rc != 0) return rc;
  platform::attribSetCalls_t calls = platform::attribSetCalls();

  int firstError = 0;
  const char* firstCall = nullptr;
  auto failed = [&](const char* call) {
    // Taken before the trace call, which could change errno.
    int error = errno;
    traceSetterFailure(error, name);
    if (firstCall == nullptr) {
      firstError = error;
      firstCall = call;
    }
  };

  bool ownerSet = false;
  uid_t euid = geteuid();
  // Comes before the mode because a change of owner can clear the set-id bits. Any other user
  // skips the call, which leaves `ownerSet` false without counting as a failure.
  if (euid == 0 || euid == attr->dep.uid) {
    if (calls.chownAt(at.dirFd, at.leaf.c_str(), attr->dep.uid, attr->dep.gid, AT_SYMLINK_NOFOLLOW) == 0)
      ownerSet = true;
    else
      failed("chown");
  }
  // A link has no mode of its own to set; asking would reach its target.
  struct stat st {};
  // Either the record or the object itself can show that this is a link. If the status call fails,
  // the object is treated as no link and the chmod reports the error.
  bool link = S_ISLNK(attr->dep.mode) ||
              (fstatat(at.dirFd, at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode));
  if (!link) {
    // Drops the file-type bits: a recorded 0104755 becomes 04755, and then 0755 if the owner was
    // not set.
    mode_t mode = static_cast<mode_t>(attr->dep.mode & 07777);
    // Set-id bits are only safe on the owner the record names.
    if (!ownerSet) mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    if (calls.chmodAt(at.dirFd, at.leaf.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) failed("chmod");
    if ((attr->type & kAttrKindMask) == kAttrKindDirectory && attr->dep.aclSize == 0)
      resetDirectoryAcls(at, name);
  }
  struct timespec times[2] = {};
  // For a record in the old format the current time replaces the recorded access time.
  times[0].tv_sec = static_cast<time_t>(attr->oldFormat ? nowSeconds() : attr->dep.atime);
  times[1].tv_sec = static_cast<time_t>(attr->dep.mtime);
  if (calls.utimesAt(at.dirFd, at.leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) failed("utime");
  releaseObject(&at);
  // Uses the saved error, as releasing the descriptor may have changed errno by now.
  return firstCall == nullptr ? 0 : setterCode(firstError, firstCall);
}

// Sets the two times alone. Unlike FIOChgAttrib it does not translate a failed call: a failure to
// resolve the object or to set its times comes back as -1, and 109 and 102 cover bad parameters
// and a missing name.
int FIOChgUtime(fileSpec_t* spec, Attrib* attr) {
  if (spec == nullptr || attr == nullptr) {
    if (TR_FIOATTRIBS || TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "FIOChgUtime: fileSpec(%p), attrP(%p): invalid parameters!\n",
               static_cast<void*>(spec), static_cast<void*>(attr));
    return kRcBadParameter;
  }
  const char* name = fmGetFullName(spec);
  if (name == nullptr) {
    int error = errno;
    if (TR_FIOATTRIBS || TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "FIOChgUtime: fmGetFullName() failed, errno(%d), reason(%s)\n", error,
               strerror(error));
    return kRcNoMemory;
  }
  time_t accessTime = static_cast<time_t>(attr->dep.atime);
  if (attr->oldFormat) {
    accessTime = time(nullptr);
    if (accessTime == static_cast<time_t>(-1)) {
      int error = errno;
      if (TR_FIOATTRIBS || TR_GENERAL)
        trPrintf(__FILE__, __LINE__, "FIOChgUtime: time() failed, errno(%d), reason(%s)\n", error, strerror(error));
      return -1;
    }
  }
  // A zero mtime counts as not recorded, so both times are left alone and the call succeeds.
  if (attr->dep.mtime == 0) {
    if (TR_FIOATTRIBS) trPrintf(__FILE__, __LINE__, "FIOChgUtime: don't issue utime(), mtime is zero!\n");
    return 0;
  }
  objectAt at;
  if (resolveObject(spec, name, &at) != 0) return -1;
  struct timespec times[2] = {};
  times[0].tv_sec = accessTime;
  times[1].tv_sec = static_cast<time_t>(attr->dep.mtime);
  int rc = platform::attribSetCalls().utimesAt(at.dirFd, at.leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
  // Saved at once, because releaseObject may change errno before the trace prints it.
  int error = errno;
  releaseObject(&at);
  if (rc != 0) {
    if (TR_FIOATTRIBS || TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "FIOChgUtime: utime() failed, errno(%d), reason(%s)\n", error, strerror(error));
    return -1;
  }
  return 0;
}

// Reduces the mode to read and write for the owner, 0600, which also removes any set-id bits. A
// link is left as it is and counts as success.
int fioResetAttrib(fileSpec_t* spec) {
  if (spec == nullptr) return kRcBadParameter;
  const char* name = fmGetFullName(spec);
  if (name == nullptr) return kRcNoMemory;
  objectAt at;
  int rc = resolveObject(spec, name, &at);
  if (rc != 0) return rc;
  // A link has no permission bits of its own; its target is not ours to open up.
  struct stat st {};
  // If the status call fails the chmod is still tried, and its error becomes the result.
  bool link = fstatat(at.dirFd, at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  if (!link &&
      platform::attribSetCalls().chmodAt(at.dirFd, at.leaf.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0)
    rc = TransErrno(errno, "fioResetAttrib:chmod");
  releaseObject(&at);
  return rc;
}

// Fills exactly 24 bytes at `net`: the version at 0, lbBytes from 1, then fields at 8, 16, 17, 18
// and 20. The version byte is the constant and not dep->lbVersion. lbNetToDepAttib reads the same
// offsets, so both must change together.
int lbDepAttibToNet(uint8_t* net, const localBkupDepAttrib_t* dep) {
  net[0] = kAttribDepVersionLocalBackup;
  memcpy(net + 1, dep->lbBytes, sizeof dep->lbBytes);
  SetEight(net + 8, dep->lbValue64);
  net[16] = dep->lbByte1;
  net[17] = dep->lbByte2;
  SetTwo(net + 18, dep->lbValue16);
  SetFour(net + 20, dep->lbValue32);
  return kLocalBackupNetSize;
}

int lbNetToDepAttib(localBkupDepAttrib_t* dep, const uint8_t* net, uint8_t version) {
  if (dep == nullptr || net == nullptr) return kRcBadParameter;
  // The caller's `version` is what decides, before a byte of `net` is read; net[0] is just copied
  // into the structure. On refusal `dep` stays untouched.
  if (version != kAttribDepVersionLocalBackup) {
    if (TR_FIOATTRIBS || TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "lbNetToDepAttrib(): unknown version %d\n", version);
    return kRcBadParameter;
  }
  dep->lbVersion = net[0];
  memcpy(dep->lbBytes, net + 1, sizeof dep->lbBytes);
  dep->lbValue64 = GetEight(net + 8);
  dep->lbByte1 = net[16];
  dep->lbByte2 = net[17];
  dep->lbValue16 = GetTwo(net + 18);
  dep->lbValue32 = GetFour(net + 20);
  return 0;
}
