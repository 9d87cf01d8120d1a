// The answers this Unix build gives to file-system questions that other
// platforms answer differently. Each takes its arguments and ignores them
// (fioFsIsCaseSensitive, 1, is declared in file_io.h).
#pragma once

#include <cstdint>

struct Attrib;
struct fileSpec_t;

// Data-management file calls: nothing is done, 0.
int vltFileOpen(void* session, void* handle, int mode);
int vltFileWrite(void* handle, const void* buf, uint32_t len, uint32_t* written);
int vltFileRead(void* handle, void* buf, uint32_t len, uint32_t* got);
int vltFileClose(void* handle);

int fioGetLegacyAcl(fileSpec_t* spec, Attrib* attr, void* buf, uint32_t* len);  // 0
int fioPathCase(fileSpec_t* spec, char* path);                                  // 0
int fioNameCase(fileSpec_t* spec, char* name);                                  // 0
int fioGetName(fileSpec_t* spec, char* name, uint32_t len);                     // 0
int fioUnixNumToName(uint32_t uid, char* name);                                 // 0
int fioSetFileShortName(fileSpec_t* spec, Attrib* attr);                        // 0
int createDfsMountPoint(fileSpec_t* spec, Attrib* attr);                        // 0

int fioIsEncrypted(Attrib* attr);                          // 0
int fioIsPathVolMountPoint(const char* path);              // 0
int fioIsPathMSDfsJunction(Attrib* attr);                  // 0
int fioIsUnknownAttribFormat(Attrib* attr);                // 0
int fioIsFilesizeSupported(fileSpec_t* spec, Attrib* attr);  // 1
int fioIsStagingDirSecure(const char* path);               // 1

int fioGetObjectAttrib(fileSpec_t* spec, Attrib* attr);        // 906
int fioSetGroupAttrib(fileSpec_t* spec, Attrib* attr);         // 906
int fioResetArchiveAttribute(Attrib* attr, fileSpec_t* spec);  // 906
int fioCheckObjAccess(fileSpec_t* spec, uint16_t mode);        // 126
int fioGetNameSpace(Attrib* attr);                             // 2
char fioGetDriveLetter(Attrib* attr);                          // 0: no drive letter
// An empty string.
const char* fioGetAltName(fileSpec_t* spec);
// 0 with *isMountPoint (when given) 0: no mount point.
int getAfsMountPoint(const char* dir, const char* name, void* payload, int* isMountPoint);
int getDfsMountPoint(const char* dir, const char* name, char* buf, int* isMountPoint);

// No object scan: null, 0; the close does nothing.
void* fioObjScanBegin(int kind, void* unused);
int fioGetNextObj(void* scan, void* entry, int kind);
void fioObjScanClose(void* scan);

// 0, traced "fioGetFileAttr is not implemented\n".
int fioGetFileAttr(fileSpec_t* spec, Attrib* attr);
// 0 with *rc 906, traced "fioTapeDevExists() is UNSUPPORTED.\n".
int fioTapeDevExists(const char* name, int* rc);
bool fioSkipOsCompressedFile(fileSpec_t* spec, Attrib* attr);  // false
bool fioSkipOsEncryptedFile(fileSpec_t* spec, Attrib* attr);   // false
// 1: every file is resident (traced).
int smIsFileResident(const char* name);
