#include "common/files/attrib.h"

#include <cstring>

#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/platform/errno_translate.h"
#include "common/platform/nfs_safe_stat.h"

namespace {

constexpr uint8_t kLocalBackupVersion = 201;
constexpr int kLocalBackupNetSize = 24;
constexpr int kRcBadParameter = 109;

}  // namespace

// Incomplete: only the type word and the two times are read yet.
int fioGetAttrib(fileSpec_t* spec, Attrib* attr, int follow) {
  struct stat st {};
  int error = 0;
  const char* name = fmGetFullName(spec);
  if (name == nullptr) return 102;  // out of memory
  if (vltNFSsyscalls(name, 0, &st, follow ? kNfsOpStat : kNfsOpLstat, error) != 0)
    return TransErrno(error, "fioGetAttrib");
  uint16_t kind = GetFileType(st.st_mode);
  uint16_t place = kAttrPlaceOrdinary;
  if (kind == 16) {
    kind = kAttrKindFile;
    place = kAttrPlaceSymLink;
  }
  attr->type = static_cast<uint16_t>(kind | place);
  attr->dep.mtime = static_cast<uint32_t>(st.st_mtime);
  attr->dep.atime = static_cast<uint32_t>(st.st_atime);
  return 0;
}

void CopyStatToAttrib(Attrib*, const struct stat*, uint16_t) {}
int StructACLGetAttrib(fileSpec_t*, Attrib*) { return 438; }
int fioGetACL_Attrib(fileSpec_t*, Attrib*) { return 438; }

uint16_t GetFileType(uint32_t mode) {
  if (S_ISREG(mode)) return kAttrKindFile;
  if (S_ISDIR(mode)) return kAttrKindDirectory;
  if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode)) return kAttrKindDevice;
  if (S_ISLNK(mode)) return 16;
  return kAttrKindOther;
}

int fioCmpAttribs(Attrib*, Attrib*, int*) { return ATTRIBS_BACKUP; }
bool fioCmpRoot(Attrib*, Attrib*, nfDate*) { return true; }
bool fioCmpforNewer(Attrib*, Attrib*) { return true; }
void fioAttrOnlyUpdate(Attrib*, Attrib*) {}
void fioTraceBuildMod(uint8_t, uint8_t) {}
int fioAttrToNfdate(Attrib*, nfDate*, int, uint8_t) { return 0; }

namespace files {
void setCorrBasicTypeReader(corrBasicTypeReader_t) {}
}  // namespace files

int fioCopyAttrib(Attrib* dst, const Attrib* src) {
  if (dst == nullptr || src == nullptr) return kRcBadParameter;
  *dst = *src;
  return 0;
}

uint64_t fioApproxSize(const Attrib*) { return 0; }
int FIOChgAttrib(fileSpec_t*, Attrib*) { return 106; }
int FIOChgUtime(fileSpec_t*, Attrib*) { return -1; }
int fioResetAttrib(fileSpec_t*) { return 106; }

int lbDepAttibToNet(uint8_t* net, const localBkupDepAttrib_t* dep) {
  net[0] = dep->lbVersion;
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
  if (version != kLocalBackupVersion) {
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
