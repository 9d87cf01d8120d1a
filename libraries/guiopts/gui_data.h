// The GUI's view of the client options: optionCommonClass reads the user and
// system options files into a private options object, exactly as a client
// program does, and derives one flat record, optCommonGuiData, holding every
// value the preferences panels show. Each value is followed by a mask byte:
// its low bits are the option's source byte; SOURCE_UPDATE_USER (0x20) says
// the value may be written to the user options file, SOURCE_UPDATE_SYSTEM
// (0x40) to the current server's stanza of the system options file. A value
// with neither bit is shown but never written.
//
// setCommonGuiData takes an edited copy back, writes each changed value as an
// option line through the line model (option_file.h) and replaces the files.
// Unchanged values leave the files as they stand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/options/option_lines.h"
#include "libraries/guiopts/gui_lists.h"
#include "libraries/guiopts/option_file.h"

struct clientOptions;
struct optError;
struct DomainEntryList;
struct mxInclExcl;
class Sess_o;

// A ranged number: value, its bounds and its mask.
template <typename T>
struct optGuiRange {
  T value;
  T minimum;
  T maximum;
  uint8_t mask;
};
// A text with its size limit and mask.
template <int N>
struct optGuiText {
  char text[N];
  int32_t size;
  uint8_t mask;
};
// A flag or small enumeration with its mask.
struct optGuiFlag {
  int32_t value;
  uint8_t mask;
};

// One log's settings (the error log and the schedule log).
struct optLogFrame {
  char name[1280];
  int32_t nameSize;
  uint8_t nameMask;
  int32_t retentionOn;
  uint16_t retentionDays;
  uint16_t minimumDays;
  uint16_t maximumDays;
  int32_t savePruned;
  uint8_t retentionMask;
  int32_t wrappingOn;
  int32_t maxSize;
  int32_t minimumSize;
  int32_t maximumSize;
  uint8_t maxSizeMask;
};

// The snapshot idle wait: two values with a unit each (4 seconds, 5
// milliseconds), the second one optional.
struct optGuiIdleWait {
  int32_t value;
  int32_t unit;
  int32_t minValue;
  int32_t minUnit;
  int32_t minGiven;
  int32_t minimum;
  int32_t maximum;
  uint8_t mask;
};

// A snapshot command with its blocked flag.
struct optGuiCommand {
  char text[1280];
  int32_t size;
  int32_t blocked;
  uint8_t mask;
};

struct optCommonGuiData {
  // ---- header ----
  int32_t valid;
  char currentServer[65];

  // ---- general ----
  optGuiText<65> nodeName;
  optGuiText<65> asNodeName;
  optGuiFlag treeViewAfterBackup;
  optGuiFlag backupNtPermissions;
  optGuiFlag backupNtSecurityCrc;
  optGuiFlag promptBeforeMount;
  optGuiRange<int32_t> transactionSize;  // kilobytes
  optLogFrame errorLog;
  optGuiText<65> serverName;
  int32_t serverNameForceWrite;
  optGuiText<65> defaultServerName;
  optGuiText<65> migrateServerName;
  optGuiFlag autoFsRename;  // 0 NO, 1 YES, 2 PROMPT
  optGuiFlag enableLanFree;
  optGuiFlag resourceUtilization;
  optGuiFlag clientView;  // 0 standard, 1 the BRISKO view
  optGuiText<1025> stagingDirectory;

  // ---- command line ----
  optGuiFlag verbose;
  optGuiFlag scrollPrompt;
  optGuiRange<int32_t> scrollLines;
  optGuiRange<int32_t> httpPort;
  optGuiRange<int32_t> httpsPort;
  optGuiRange<int32_t> acceptorPort;  // its mask is the one of both ports
  optGuiRange<int32_t> agentPort;
  optGuiFlag revokeRemoteAccess;
  uint16_t managedServices;  // 1 SCHEDULE, 2 WEBCLIENT, 3 both
  uint8_t managedServicesMask;

  // ---- backup ----
  optGuiFlag compression;
  optGuiFlag compressAlways;
  int32_t domainAllLocal;
  int32_t domainAllLofs;
  int32_t domainAllAutoLofs;
  int32_t domainAllAutoNfs;
  int32_t domainAllNfs;
  osListElement_t* localFileSpaces;
  osListElement_t* networkFileSpaces;
  osListElement_t* removableFileSpaces;
  osListElement_t* rawVolumes;
  DomainEntryList* domainList;
  uint8_t domainMask;
  DomainEntryList* domainRemoveList;
  DomainEntryList* domainNotFoundList;
  DomainEntryList* imageDomainList;
  uint8_t imageDomainMask;
  optGuiFlag memoryEfficientBackup;
  optGuiFlag backupRegistry;
  optGuiFlag preserveLastAccessDate;
  optGuiFlag resetArchiveAttribute;
  optGuiFlag efsDecrypt;
  optGuiRange<int32_t> changingRetries;
  char* dirMC;
  uint8_t dirMCMask;
  osListElement_t* dirMCList;
  optGuiFlag subfileBackup;
  optGuiText<1025> subfileCachePath;
  optGuiRange<int32_t> subfileCacheSize;  // megabytes
  optGuiFlag afsMountPointsOnly;
  optGuiFlag dfsMountPointsOnly;
  int32_t backupSymLinksAsFiles;
  optGuiFlag archiveSymLinksAsFiles;
  osListElement_t* virtualMountPoints;
  uint8_t virtualMountPointMask;
  int32_t virtualMountPointsChanged;
  optGuiRange<int32_t> incrThreshold;

  // ---- restore ----
  optGuiFlag replace;  // 0 prompt, 1 no, 2 yes
  optGuiFlag replaceReadOnly;
  optGuiFlag makeSparseFiles;

  // ---- schedule ----
  optGuiFlag scheduleMode;       // 0 polling, 1 prompted
  optGuiFlag sessionInitiation;  // 0 client, 1 server only
  optGuiRange<uint16_t> queryHours;
  optGuiText<65> tcpClientAddress;
  optGuiRange<int32_t> tcpClientPort;
  optGuiRange<uint16_t> retryPeriod;
  optGuiRange<uint16_t> maxCommandRetries;
  char postScheduleCmd[1280];
  int32_t postScheduleCmdSize;
  uint8_t postScheduleCmdMask;   // POSTSCHEDULECMD
  uint8_t postNScheduleCmdMask;  // POSTNSCHEDULECMD
  int32_t postScheduleCmdWaits;
  char preScheduleCmd[1280];
  int32_t preScheduleCmdSize;
  uint8_t preScheduleCmdMask;
  uint8_t preNScheduleCmdMask;
  int32_t preScheduleCmdWaits;
  optGuiFlag runAsService;
  optGuiFlag schedCmdDisabled;
  optGuiFlag schedRestRetrDisabled;
  optGuiFlag srvPrePostSchedDisabled;
  int32_t preCmdBlocked;
  int32_t postCmdBlocked;
  optLogFrame scheduleLog;

  // ---- image snapshot ----
  optGuiRange<uint32_t> imageGapSize;  // kilobytes
  int32_t imageGapUnit;                // 1 K, 2 M, 3 G
  optGuiRange<int32_t> fsIdleRetries;
  optGuiIdleWait fsIdleWait;
  optGuiRange<int32_t> cacheSize;
  optGuiText<1025> cacheLoc;
  optGuiCommand preSnapCmd;
  optGuiCommand postSnapCmd;
  optGuiFlag srvPrePostSnapDisabled;
  optGuiFlag snapProviderImage;  // 0 none, 1 ZFX2, 2 LINUX_LVM, 3 Quasnap, 4 VSS
  optGuiFlag snapProviderFs;     // 0 none, 1 ZFX2, 2 Quasnap, 3 VSS
  optGuiFlag rawFsProvider;      // 0 none, 1 Quasnap, 2 VSS
  optGuiFlag rawImageProvider;

  // ---- communication ----
  int32_t methodAvailable[5];
  optGuiFlag commMethod;  // index of the communication-method table
  optGuiRange<uint16_t> restartDuration;
  optGuiRange<uint16_t> restartInterval;
  optGuiFlag largeBuffers;
  optGuiText<256> namedPipeName;
  optGuiRange<int32_t> shmPort;
  optGuiRange<int32_t> tcpAdminPort;
  optGuiText<32> shmQueueName;
  optGuiFlag useDirectory;

  // ---- tcpip ----
  optGuiRange<int32_t> tcpBuffSize;  // kilobytes
  int32_t tcpBuffSizeMaximum2;
  optGuiFlag tcpNoDelay;
  optGuiFlag ssl;
  optGuiRange<int32_t> tcpPort;
  optGuiText<64> tcpServerAddress;
  optGuiRange<int32_t> tcpWindowSize;  // kilobytes
  optGuiFlag tcpSendDelay;
  optGuiFlag tcpRecvDelay;

  // ---- national language ----
  optGuiText<4> languageAbbrev;
  optGuiText<1025> language;
  optGuiFlag dateFormat;    // 0..4
  optGuiFlag timeFormat;    // 0..3
  optGuiFlag numberFormat;  // 0..5

  // ---- include/exclude ----
  optGuiText<1279> inclExcl;
  optGuiText<1279> inclExclDfs;
  const mxInclExcl* compiledInclExcl;
  uint8_t statementMask;
  listElement_t* inclExclInList;
  listElement_t* inclExclOutList;
  osListElement_t* mcList;
  char* defaultMC;
  int32_t statementsChanged;

  // ---- diagnostics ----
  optGuiText<1280> traceFileName;
  optGuiText<1280> traceFlags;
  optGuiRange<uint32_t> tracemax;
  optGuiRange<uint32_t> tracesegments;
  int32_t tracingOn;
  int32_t traceMaxSet;
  int32_t traceSegSizeSet;

  // ---- authorization ----
  optGuiFlag passwordAccess;  // 0 prompt, 1 generate
  optGuiText<65> password;
  optGuiText<1025> passwordDir;
  char* users;
  uint8_t usersMask;
  char* groups;
  uint8_t groupsMask;
  optGuiFlag encryptKey;      // 0 prompt, 1 save, 2 generate
  optGuiFlag encryptionType;  // 0 DES56, 1 AES128

  // ---- space management ----
  optGuiRange<int32_t> checkThresholds;
  optGuiRange<int32_t> reconcileInterval;
  optGuiRange<int32_t> maxRecallDaemons;
  optGuiRange<int32_t> minRecallDaemons;
  optGuiRange<int32_t> maxReconcileProc;
  optGuiRange<int32_t> maxThresholdProc;
  optGuiRange<int32_t> migFileExpiration;
  optGuiFlag standardOptionFormat;
  optGuiFlag kernelMessages;
  optGuiFlag restoreMigState;
  optGuiFlag skipMigrated;
  optGuiFlag restoreMigState2;
  optGuiFlag restoreCheckStubAccess;

  // ---- performance tuning ----
  optGuiFlag memoryefficient;  // 0 no, 1 yes, 2 disk cache method
  optGuiText<1280> diskCacheLocation;
  int32_t fileSpaceChoice;
  uint8_t fileSpaceChoiceMask1;  // INCLUDE.FS
  uint8_t fileSpaceChoiceMask2;
  char selectedFileSpace[1025];
  int32_t selectedFileSpaceSize;
  listElement_t* memEffStatements;
  listElement_t* memEffEditedStatements;
  int32_t memEffStatementsChanged;

  // ---- VM backup ----
  optGuiText<1280> vmList;
  optGuiText<1025> vmBackDir;
  optGuiFlag vmBackupType;  // 1 full VM
  optGuiText<256> vmHost;
  optGuiText<256> vmUser;
  optGuiText<256> vmPassword;
  optGuiFlag vmBackNoDelete;

  // ---- ownership: the pieces this record frees with freeCommonGuiData ----
  int32_t ownsVirtualMountPoints;
  // A record derived from another options object owns its texts and lists.
  int32_t ownsPieces;
};

// One entry of optOffsetTable: where an option's mask byte sits in the
// record and the option it belongs to; the table ends with id 0.
struct optOffsetEntry {
  size_t maskOffset;
  int optionId;
  const char* keyword;
};
inline constexpr int kOptOffsetEntries = 157;
// The 157 entries and the end entry (ids resolved from the keyword table).
extern const optOffsetEntry* const optOffsetTable;

// Frees a record handed out by getCommonGuiData and what it owns.
void freeCommonGuiData(optCommonGuiData* data);

class optionCommonClass {
 public:
  // mode 1: the user and the system options file; 0: one file. source is the
  // options object whose type, user file name and command-line server name
  // are taken; refresh remembers it, so a save reads the files again.
  optionCommonClass(int mode, clientOptions* source, int refresh);
  virtual ~optionCommonClass();
  optionCommonClass(const optionCommonClass&) = delete;
  optionCommonClass& operator=(const optionCommonClass&) = delete;

  // The session of the connection served (for the management classes and
  // the raw volumes; the VM password is stored for it); may be null.
  void setSession(Sess_o* session) { sess = session; }
  // A record derived from another options object instead of the files.
  void setOtherOptions(clientOptions* other) { otherOptions = other; }

  clientOptions* getClientOptions(optError* error);
  // A new record (the caller frees it with freeCommonGuiData), or null. A
  // system file that cannot be opened for update leaves 420 in error.
  optCommonGuiData* getCommonGuiData(optError* error);
  int deriveGuiData(clientOptions* from, optCommonGuiData* data);
  int updateClientData(clientOptions* to, optCommonGuiData* data);
  int getBitMasks(optCommonGuiData* data);
  // The lists for the panels, for the session of the connection served
  // (gui_lists.h).
  osListElement_t* getRawVolumeList() { return ::getRawVolumeList(sess); }
  int getMCInfo(osListElement_t** list, char* defaultName, int nameSize) {
    return ::getMCInfo(sess, list, defaultName, nameSize);
  }
  void printCommonGuiData(const optCommonGuiData* data);
  void printLogFrame(const optLogFrame* frame);

  // Writes the changes of data against the current data: 1 when every
  // change is made and the files are written (or need no writing); 0 at the
  // first failure, and then no file is written.
  int setCommonGuiData(optCommonGuiData* data);

  const optCommonGuiData& currentData() const { return current; }
  clientOptions* privateOptions() const { return options; }

 private:
  friend class optGuiWriter;
  void freeCurrentData();

  optionUserFileClass* userFile = nullptr;
  optionSystemFileClass* systemFile = nullptr;
  clientOptions* options = nullptr;
  clientOptions* otherOptions = nullptr;
  clientOptions* refreshHolder = nullptr;
  optCommonGuiData current{};
  int mode = 1;
  Sess_o* sess = nullptr;
  char userFileName[guiopts::kOptFilePathSize] = {};
  listElement_t* ownStatements = nullptr;  // the statements as read, in file order
};
