#include "common/platform/file_hooks.h"

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"

int psDeltaCompressSupported(void) { return 0; }
int psDcMakeCachePath(const char* /*path*/) { return 0; }
int psDcMakeDirList(...) { return 0; }
int psDcGetVerificationPath(char* /*buffer*/, int /*size*/) { return kRcNoDeltaCache; }
int psDcGetDefaultCachePath(char* /*buffer*/, int /*size*/) { return kRcNoDeltaCache; }

int psFileCaseDirectory(const char* /*path*/, char* /*output*/) { return kRcNotSupported; }
int psFileRemoveEx(const char* /*directory*/, const char* /*pattern*/) { return kRcNotSupported; }
int psFileRenameEx(const char* /*from*/, const char* /*to*/, int /*replace*/) {
  return kRcNotSupported;
}
int psFileEnumEntries(const char* /*directory*/, const char* /*pattern*/, int /*recursive*/,
                      void** /*list*/, int /*mode*/) {
  return kRcNotSupported;
}

int psFileGetDirSize(const char* /*path*/, int /*flag*/, uint32_t* count, uint64_t* size) {
  if (count != nullptr) *count = 0;
  if (size != nullptr) *size = 0;
  if (TR_FILEOPS)
    trPrintf(__FILE__, __LINE__, "psFileGetDirSize(): function not implemented on platform\n");
  return kRcNotImplemented;
}

int psFileGetFileSize(const char* /*path*/, uint64_t* /*size*/) { return 0; }
int psFileGetTime(const char* /*path*/, void* /*times*/) { return 0; }
int psFileSetTime(const char* /*path*/, const void* /*times*/) { return 0; }
int psFileRename(const char* /*oldName*/, const char* /*newName*/) { return 0; }
int psFileSeek(int /*fd*/, int32_t /*offset*/, int /*origin*/) { return 0; }
int psFileSeek64(int /*fd*/, int64_t /*offset*/, int /*origin*/) { return 0; }

int psGetAllocationGranularity(void) { return 0; }
int psCreateFileMap(...) { return -1; }
void* psFileMap(...) { return nullptr; }
void* psFileMapEx(...) { return nullptr; }
void* psFileMapView(...) { return nullptr; }
void psFileUnmap(...) {}

int psIsHardLink(fileSpec_t* /*spec*/, void* /*list*/) { return 0; }
int psIsFSCaseInsensitive(const char* /*fsTypeName*/) { return 0; }

int psSupportsLanFree(void) { return 1; }
int psSupportsImage(void) { return 1; }
int psSupportsNas(void) { return 1; }
int psSupportsSnapshot(void) { return 0; }

int psIsFileSystemEfsEnabled(...) { return 0; }
int psEfsEncryptionApplies(...) { return 0; }
int psModAttrToSend(fileSpec_t* /*spec*/, Attrib* /*attrib*/) { return 0; }
int psCheck4EfsEquivalence(...) { return 0; }
int psOpen4rawEfs(...) { return 0; }
int setExtendedAttributes(...) { return 0; }

int psIsSpecialFile(...) { return 0; }

int psSetSystemObjectSpec(...) { return 0; }
int psSetVolStatusBits(fileSpec_t* /*spec*/) { return 0; }
int psIsNSSVolume(fileSpec_t* /*spec*/) { return 0; }
int psIsDRSupported(...) { return 0; }
int psImageRebootMachine(...) { return 0; }
void psConstructDRFSName(char* /*name*/) {}

int psCuUtConvertFromHFS(char* /*name*/, int /*part*/) { return 0; }
int psCuUtConvertFromHFS(wchar_t* /*name*/, int /*part*/) { return 0; }
int psCuUtConvertToHFS(char* /*name*/, int /*part*/) { return 0; }
int psCuUtConvertToHFS(wchar_t* /*name*/, int /*part*/) { return 0; }

int psACLOpen(...) { return 0; }
int psACLClose(...) { return 0; }
int psStructACLReset(const char* /*path*/, int /*fd*/) { return 0; }

int psInitPerformanceCounterData(...) { return 0; }
void psReportPerformanceCounterData(...) {}
void psCleanupPerformanceCounterData(...) {}
