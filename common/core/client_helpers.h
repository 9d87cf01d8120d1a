// Helpers shared by the client front ends: the default archive description,
// signal-handler installation, the wildcard test of names, the character
// check of encryption-key passwords, and which kinds of object (the node
// types of the web GUI, to which the server's system-object types map) may
// take part in which client function.
//
// The system-object and writer tables describe objects of other client
// platforms; they are kept whole on every platform, and here the platform
// layer and the file subsystem report every such object as unsupported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

class Sess_o;
struct osSystemInfo_t;

// ---- Results of the node-type check ------------------------------------------
inline constexpr int kClmRcNoMemory = 102;         // no system information
inline constexpr int kClmRcExcluded = 196;         // the include/exclude list excludes it
inline constexpr int kClmRcSnapImagePending = 665; // passed on from the snapshot-image check
inline constexpr int kClmRcNoSnapshots = 906;      // the platform takes no snapshots
inline constexpr int kClmRcNotRoot = 927;
inline constexpr int kClmRcRootSnapImage = 4004;
inline constexpr int kClmRcServerLacksFunction = 3030;
inline constexpr int kClmRcNotApplicable = 4312;
inline constexpr int kClmRcProxySystemObject = 5749;

// Function-map bits of the server (Sess_o) that the check reads.
inline constexpr uint8_t kClmFuncMapImage = 10;
inline constexpr uint8_t kClmFuncMapSystemObjects = 15;
inline constexpr uint8_t kClmFuncMapImageFlagged = 23;
inline constexpr uint8_t kClmFuncMapSystemState = 29;
// The Sess_o attribute that marks a proxy operation.
inline constexpr uint8_t kClmSessProxyActive = 74;

// ---- Sizes ---------------------------------------------------------------------
// DESCRIPTION's 255 characters and the terminator.
inline constexpr size_t kClmArchDescriptionSize = 256;
inline constexpr size_t kVssWriterNameSize = 1024;
inline constexpr size_t kVssSynonymSize = 100;
inline constexpr size_t kVssComponentNameSize = 1024;
// What clmGetSystemObjectName writes into; a longer catalogue text is cut.
inline constexpr size_t kClmSystemObjectNameSize = 256;

// ---- Tables --------------------------------------------------------------------

// One row of a writer table. A row with message number 0 ends the system
// state and system services tables, a row with an empty writer name the
// table of all writers.
struct vssWriterEntry {
  char writerName[kVssWriterNameSize];
  char synonym[kVssSynonymSize];
  uint32_t nlsId;  // the catalogue message that names the writer
  char componentName[kVssComponentNameSize];
};

extern const vssWriterEntry vssSystemStateTable[];
extern const vssWriterEntry vssSystemServicesTable[];
extern const vssWriterEntry vssWritersTable[];

// "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-+&"
extern const char validEncryptPwdChars[];
extern const wchar_t validEncryptPwdCharsW[];

// ---- Helpers -------------------------------------------------------------------

// Today's local date inserted into message 11174, or the bare date when the
// message cannot be built. description holds kClmArchDescriptionSize bytes;
// a longer text is cut.
void GenDefaultArchDescription(char* description);

// sigaction with the handler, an empty mask and SA_NOCLDSTOP (flags is not
// used); the previous action is not kept. sigaction's result.
int install_sig_handler(int signalNumber, void (*handler)(int), int flags);

// 1 when the name holds a wildcard character ('*', '?', or 0x18 and 0x19,
// the internal forms of the many- and one-character wildcards), else 0; 0
// for null.
int clmAnyWildCards(const char* name);

// 1 when the text is not empty and made only of validEncryptPwdChars, else
// 0 (also for null).
int isValidEncryptPwd(const char* text);
int isValidEncryptPwd(const wchar_t* text);

// ---- Node types and system objects ------------------------------------------

// Whether objects of the node type may take part in the client function (a
// cliFuncState_t number) on this host and with the session's server: 0, or
// 102 (no system information), 196 (excluded), 665, 3030 (the server lacks
// the function), 4312 (not for this node type, function or platform) or 5749
// (a system object under a proxy operation). A null session reads as one
// without function-map bits, proxy flag or include/exclude list.
int clmCheckNodeType(uint8_t nodeType, int function, Sess_o* sess);
// The file subsystem's IsSupportedSystemObjType of the index.
int clmIsSupported(uint8_t index);
// clmCheckNodeType of the type's node type with function 2.
int clmCheckSysObjectType(uint32_t typeBit, Sess_o* sess);
// 906 when the platform takes no snapshots (always here), else 927 for a
// user other than root and 4004 for root. flag is not used.
int clmCheckSnapImageAvailable(Sess_o* sess, int flag);

// System-object type bit to node type (13 for a bit not in the table) and
// back (0 for a node type without a system object, 41 included).
uint8_t MapSysObjTypeToNode(uint32_t typeBit);
uint32_t MapNodeToSysObjType(uint8_t nodeType);
// The type's catalogue name into name (kClmSystemObjectNameSize bytes): 1 for
// a listed type, else 0 with the text of message 13013. The text is empty
// when the catalogue has none.
int clmGetSystemObjectName(char* name, uint32_t typeBit);
// Takes one type out of *mask in the fixed order of the system (0x800 is
// never taken): 1 with it in *type, or 0 when none is left.
int clmDecodeSystemObjectName(uint32_t* mask, uint32_t* type);
// 196 when the session's include/exclude list excludes the writer, else 0.
int clmCheckValidSystemWriter(const char* writerName, Sess_o* sess);

// The lookups of the writer tables. Synonyms out hold kVssSynonymSize bytes,
// writer names out kVssWriterNameSize; names and synonyms compare case-blind.
// Each answers 1 when a row matched, else 0 with the output untouched.
int clmLookupSystemStateSynonym(char* synonym, const char* writerName);
int clmLookupSystemServiceSynonym(char* synonym, const char* writerName);
int clmLookupSystemServiceWriterName(char* writerName, const char* synonym);
int clmLookupSystemStateNlsId(char* synonym, uint32_t nlsId);
int clmLookupSystemServiceNlsId(char* synonym, uint32_t nlsId);
int clmGetSystemStateNlsId(uint32_t* nlsId, const char* synonym);
int clmGetSystemServiceNlsId(uint32_t* nlsId, const char* synonym);
// A new copy (StrDup; vltFree it) of the synonym of the writer, or of the
// name itself when no row has it; null for null or without memory.
char* clmLookupVssWriterSynonym(const char* writerName);
// The writer name of the first row with the synonym ("clusterdb", which two
// rows share, names "Cluster Database" when the system information's cluster
// flag is set, else "Cluster Service Writer"): 1, or 0 with the synonym
// itself copied.
int clmLookupVssWriterName(char* writerName, const char* synonym);

namespace core {

// Seams for tests: what the node-type check asks of the platform layer, the
// plug-in table and the file subsystem. A null member keeps the real call;
// clmSetPlatformSeams(nullptr) restores every real call.
struct clmPlatformSeams {
  osSystemInfo_t* (*systemInfo)(void);
  int (*supportsImage)(void);
  int (*rawImageSupported)(void);
  int (*isRootUser)(void);
  // As piGetSupportArray of the process's plug-in table.
  int (*supportArray)(uint8_t* support, int* count);
  int (*systemObjectSupported)(uint8_t index);
  int (*clusterEnabled)(void);
  int (*snapImageAvailable)(Sess_o* sess, int flag);
};
void clmSetPlatformSeams(const clmPlatformSeams* seams);

}  // namespace core
