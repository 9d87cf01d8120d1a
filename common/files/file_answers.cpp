/*
 * Supplies fixed answers to file-system questions so that callers keep one code path on every
 * platform. Almost all of the functions ignore their arguments; the few that fill an out-parameter
 * check the pointer first. Counts and buffers passed to the rest stay as the caller left them, so
 * a caller has to initialise them beforehand.
 */
#include "common/files/file_answers.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

namespace {

constexpr int kRcNotSupported = 906;
constexpr int kRcNotDirectory = 126;
constexpr int kNameSpaceCaseSensitive = 2;

}  // namespace

int vltFileOpen(void*, void*, int) { return 0; }
int vltFileWrite(void*, const void*, uint32_t, uint32_t*) { return 0; }
// Leaves the count untouched: FileRead starts it at 0 and so sees a successful read of no bytes.
int vltFileRead(void*, void*, uint32_t, uint32_t*) { return 0; }
int vltFileClose(void*) { return 0; }

int fioGetLegacyAcl(fileSpec_t*, Attrib*, void*, uint32_t*) { return 0; }
int fioPathCase(fileSpec_t*, char*) { return 0; }
int fioNameCase(fileSpec_t*, char*) { return 0; }
int fioGetName(fileSpec_t*, char*, uint32_t) { return 0; }
int fioUnixNumToName(uint32_t, char*) { return 0; }
int fioSetFileShortName(fileSpec_t*, Attrib*) { return 0; }
int createDfsMountPoint(fileSpec_t*, Attrib*) { return 0; }

int fioIsEncrypted(Attrib*) { return 0; }
int fioIsPathVolMountPoint(const char*) { return 0; }
int fioIsPathMSDfsJunction(Attrib*) { return 0; }
int fioIsUnknownAttribFormat(Attrib*) { return 0; }
int fioIsFilesizeSupported(fileSpec_t*, Attrib*) { return 1; }
int fioIsStagingDirSecure(const char*) { return 1; }

int fioGetObjectAttrib(fileSpec_t*, Attrib*) { return kRcNotSupported; }
int fioSetGroupAttrib(fileSpec_t*, Attrib*) { return kRcNotSupported; }
int fioResetArchiveAttribute(Attrib*, fileSpec_t*) { return kRcNotSupported; }
int fioCheckObjAccess(fileSpec_t*, uint16_t) { return kRcNotDirectory; }
int fioGetNameSpace(Attrib*) { return kNameSpaceCaseSensitive; }
char fioGetDriveLetter(Attrib*) { return 0; }
// Points to a string literal, so the caller must not free or modify it.
const char* fioGetAltName(fileSpec_t*) { return ""; }

int getAfsMountPoint(const char*, const char*, void*, int* isMountPoint) {
  // The answer travels in the flag; the return value just says that the query worked.
  if (isMountPoint != nullptr) *isMountPoint = 0;
  return 0;
}

int getDfsMountPoint(const char*, const char*, char*, int* isMountPoint) {
  if (isMountPoint != nullptr) *isMountPoint = 0;
  return 0;
}

void* fioObjScanBegin(int, void*) { return nullptr; }
int fioGetNextObj(void*, void*, int) { return 0; }
void fioObjScanClose(void*) {}

int fioGetFileAttr(fileSpec_t*, Attrib*) {
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioGetFileAttr is not implemented\n");
  return 0;
}

int fioTapeDevExists(const char*, int* rc) {
  if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "fioTapeDevExists() is UNSUPPORTED.\n");
  // The return value 0 says the device does not exist, while *rc carries the reason.
  if (rc != nullptr) *rc = kRcNotSupported;
  return 0;
}

bool fioSkipOsCompressedFile(fileSpec_t*, Attrib*) { return false; }
bool fioSkipOsEncryptedFile(fileSpec_t*, Attrib*) { return false; }

int smIsFileResident(const char* name) {
  constexpr int kResident = 1;
  // A null name is traced as an empty string, because passing null to %s is undefined.
  if (TR_SM) trPrintf(__FILE__, __LINE__, "smIsFileResident for %s: %d\n", name != nullptr ? name : "", kResident);
  return kResident;
}
