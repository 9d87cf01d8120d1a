/*
 * Packs a record's platform part into bytes and unpacks it again, each form by its own code.
 * transSrvAttribDep() clears the part and picks a reader: the header decides for the seven-word
 * form, otherwise the first data byte decides between the local-backup codec and the table. A
 * reader checks the length before it takes a field, so a part refused as too short stays zero.
 * transCliAttribDep() writes the whole table or hands the part to the codec.
 */
#include "common/platform/attrib_translate.h"

#include <cstring>
#include <ctime>

#include "common/backup/net_attrib_header.h"
#include "common/files/attrib.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/platform/files.h"

namespace {

// Header bytes that select the form: the major version (byte 0) and the
// client kind (byte 7); versions below 5 and other clients sent the oldest form.
constexpr uint8_t kFirstTableHeaderVersion = 5;
constexpr uint8_t kBackupArchiveClient = 1;

constexpr int kDepBytesOffset = 37;
// aclChecksum follows directly: 37 + 28 = 65. Another array size would make the copy overlap it or
// leave a gap.
static_assert(sizeof(AttribDep::depBytes) == 28);

// The bytes a reader of form `version` takes: the last field it reads ends
// there (extAttr at 77 for forms below 5, fileTag2 at 80, xattrChecksum at 98,
// altChecksum at 110).
int bytesRead(uint8_t version) {
  // Each result is one past the last byte read, so altChecksum's four bytes from 110 give 114. The
  // tests run from the highest version down because version 8 satisfies the lower ones too.
  if (version >= 8) return 114;
  if (version >= 7) return 102;
  if (version >= 5) return 82;
  return 78;
}

void toLocalBackup(const AttribDep* dep, localBkupDepAttrib_t* lb) {
  memcpy(lb, dep, sizeof *lb);
}

// Overwrites only the leading sizeof *lb bytes; the rest of dep keeps the zeros
// transSrvAttribDep() put there.
void fromLocalBackup(const localBkupDepAttrib_t* lb, AttribDep* dep) {
  memcpy(dep, lb, sizeof *lb);
}

int readOldForm(Attrib* attrib, const uint8_t* data, int length) {
  if (length < kAttribDepOldNetSize) {
    if (TR_FIOATTRIBS || TR_GENERAL)
      trPrintf(__FILE__, __LINE__,
               "transSrvAttribDep(): old form needs %d bytes, %d received\n",
               kAttribDepOldNetSize, length);
    return kRcAttribBadLength;
  }
  AttribDep& dep = attrib->dep;
  dep.inode = GetFour(data);
  dep.mode = GetFour(data + 4);
  dep.uid = GetFour(data + 8);
  dep.gid = GetFour(data + 12);
  dep.mtime = GetFour(data + 16);
  dep.ctime = GetFour(data + 20);
  dep.aclSize = GetFour(data + 24);
  // These bytes carry no version, so the part is labelled 8; fields the seven words lack stay
  // zero.
  dep.depVersion = kAttribDepVersion;
  // Set only after the length check, so a refused record is not marked.
  attrib->oldFormat = 1;
  // Rounded up without overflow for sizes near 2^64.
  dep.allocKB = attrib->size / 1024 + (attrib->size % 1024 != 0 ? 1 : 0);
  return 0;
}

int readLocalBackupForm(AttribDep* dep, const uint8_t* data, int length) {
  if (length < kAttribDepLocalBackupNetSize) {
    if (TR_FIOATTRIBS || TR_GENERAL)
      trPrintf(__FILE__, __LINE__,
               "transSrvAttribDep(): local-backup form needs %d bytes, %d received\n",
               kAttribDepLocalBackupNetSize, length);
    return kRcAttribBadLength;
  }
  localBkupDepAttrib_t lb{};
  int rc = lbNetToDepAttib(&lb, data, kAttribDepLocalBackup);
  // When the codec fails, lb is dropped and dep stays cleared.
  if (rc == 0) fromLocalBackup(&lb, dep);
  return rc;
}

int readTableForm(AttribDep* dep, const uint8_t* data, int length) {
  uint8_t version = data[0];
  if (version > kAttribDepVersion) {
    if (TR_GENERAL || TR_FIOATTRIBS)
      trPrintf(__FILE__, __LINE__,
               "transSrvAttribDep(): ==============>Attrib type unknown (%d): continuing "
               "<==============\n",
               version);
    // Lowered before the length check, so form 9 needs the 114 bytes of form 8, and depVersion
    // records 8.
    version = kAttribDepVersion;
  }
  if (length < bytesRead(version)) {
    if (TR_FIOATTRIBS || TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "transSrvAttribDep(): form %d needs %d bytes, %d received\n",
               version, bytesRead(version), length);
    return kRcAttribBadLength;
  }
  dep->depVersion = version;
  dep->inode = GetFour(data + 1);
  dep->mode = GetFour(data + 5);
  dep->uid = GetFour(data + 9);
  dep->gid = GetFour(data + 13);
  dep->mtime = GetFour(data + 17);
  dep->ctime = GetFour(data + 21);
  dep->aclSize = GetFour(data + 25);
  dep->atime = GetFour(data + 29);
  dep->allocKB = GetFour(data + 33);
  memcpy(dep->depBytes, data + kDepBytesOffset, sizeof dep->depBytes);
  dep->aclChecksum = GetFour(data + 65);
  // Forms 0 and 1 leave the device numbers zero, though their bytes still count towards the 78
  // required.
  if (version >= 2) {
    dep->rdevMajor = GetFour(data + 69);
    dep->rdevMinor = GetFour(data + 73);
  }
  dep->extAttr = data[77];
  if (version >= 5) {
    dep->fileTag1 = GetTwo(data + 78);
    dep->fileTag2 = GetTwo(data + 80);
  }
  if (version >= 7) {
    dep->xattrSize = GetEight(data + 90);
    dep->xattrChecksum = GetFour(data + 98);
  }
  if (version >= 8) {
    dep->altSize = GetEight(data + 102);
    dep->altChecksum = GetFour(data + 110);
  }
  return 0;
}

}  // namespace

int transCliAttribDep(uint8_t* out, const AttribDep* dep) {
  if (out == nullptr || dep == nullptr) return 0;
  // Must come before the table is written: a part of this form holds the codec's layout, not the
  // table's fields.
  if (dep->depVersion == kAttribDepLocalBackup) {
    localBkupDepAttrib_t lb{};
    toLocalBackup(dep, &lb);
    return lbDepAttibToNet(out, &lb);
  }
  // The version goes out as stored, but the fields of form 8 are written whatever it says; a
  // reader of a lower form skips the later ones.
  out[0] = dep->depVersion;
  SetFour(out + 1, dep->inode);
  SetFour(out + 5, dep->mode);
  SetFour(out + 9, dep->uid);
  SetFour(out + 13, dep->gid);
  SetFour(out + 17, dep->mtime);
  SetFour(out + 21, dep->ctime);
  SetFour(out + 25, dep->aclSize);
  SetFour(out + 29, dep->atime);
  SetFour(out + 33, static_cast<uint32_t>(dep->allocKB));
  memcpy(out + kDepBytesOffset, dep->depBytes, sizeof dep->depBytes);
  SetFour(out + 65, dep->aclChecksum);
  SetFour(out + 69, dep->rdevMajor);
  SetFour(out + 73, dep->rdevMinor);
  out[77] = dep->extAttr;
  SetTwo(out + 78, dep->fileTag1);
  SetTwo(out + 80, dep->fileTag2);
  // Written explicitly because the caller's buffer may hold old bytes.
  memset(out + 82, 0, 8);
  SetEight(out + 90, dep->xattrSize);
  SetFour(out + 98, dep->xattrChecksum);
  SetEight(out + 102, dep->altSize);
  SetFour(out + 110, dep->altChecksum);
  return kAttribDepNetSize;
}

int transSrvAttribDep(const NetAttribHdr* header, Attrib* attrib, const uint8_t* data,
                      int length) {
  if (attrib == nullptr) return kRcAttribBadParm;
  // Cleared ahead of the other null checks, so a missing header or data also leaves a zero part.
  // oldFormat is not reset here; readOldForm() only sets it.
  memset(&attrib->dep, 0, sizeof attrib->dep);
  if (header == nullptr || data == nullptr) return kRcAttribBadParm;
  if (header->majorVersion < kFirstTableHeaderVersion || header->client != kBackupArchiveClient)
    return readOldForm(attrib, data, length);
  // data[0] is read next, so one byte must be there; a negative length is refused here too.
  if (length < 1) {
    if (TR_FIOATTRIBS || TR_GENERAL)
      trPrintf(__FILE__, __LINE__, "transSrvAttribDep(): no platform part received\n");
    return kRcAttribBadLength;
  }
  // Tested before the table reader, which would take 201 for a form newer than 8 and read it as
  // form 8.
  if (data[0] == kAttribDepLocalBackup) return readLocalBackupForm(&attrib->dep, data, length);
  return readTableForm(&attrib->dep, data, length);
}

int psCrossClientCnvtAttribs(AttribDep* dep, const uint8_t* /*data*/, int /*length*/,
                             uint64_t /*objSize*/, uint8_t /*osType*/, uint8_t /*version*/) {
  if (dep != nullptr) memset(dep, 0, sizeof *dep);
  return kRcCrossPlatform;
}

int psGetObjAttributes(const AttribDep* dep, PSObjInfo* info) {
  if (dep == nullptr || info == nullptr) return kRcAttribBadParm;
  UidToName(static_cast<uid_t>(dep->uid), info->userName);
  GidToName(static_cast<gid_t>(dep->gid), info->groupName);
  time_t seconds = static_cast<time_t>(dep->ctime);
  struct tm local {};
  psLocalTime(&seconds, &local);
  dateConvert(&local, &info->changeDate);
  return 0;
}
