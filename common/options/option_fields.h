// The option fields of an options object: one plain record that holds the
// value of every option row and the companion state that the option
// callbacks, the file readers and the domain code keep beside the values.
//
// Layout rules (the option rows, the defaults pass and the shadow copies rely
// on them):
// - the record is trivially copyable and standard-layout, so a shadow copy is
//   a byte copy of it (plus the DOMAIN and DOMAIN exclusion lists, copied
//   entry by entry);
// - a row's field descriptor is the field's offset in this record plus one
//   (OPT_FIELD below); 0 means the option has no field of its own;
// - each field's comment gives the row's value type it is laid out for
//   (t0 u8, t1 s16, t2 u16, t3 s32, t4 u32, t5 64-bit, t6 boolean in 32 bits,
//   t7 character array of the given size, t8 pointer to an allocated string,
//   t10 list pointer, t12 32-bit enumeration) and, for arrays, the row's
//   maximum length (= sizeof the array).
// Fields without a type comment are companion state, not option fields.
// Strings of type t8 and the lists are shared between a master and its shadow
// copies: only the master frees them (see shadowCopy).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/options/domains.h"  // DomainEntryList, kDomKw... bits

inline constexpr int kOptPathSize = 1280;   // option file names and paths
inline constexpr int kOptDirSize = 1025;    // directories, up to 1024 characters
inline constexpr int kOptNameSize = 65;     // node, server, class and host names
inline constexpr int kOptCmdSize = 1280;    // schedule and snapshot commands

class inclExclObj;

// The list of VIRTUALMOUNTPOINT and AUTOMOUNT names that the file-system
// layer reads, in option-file order.
using optNameList_t = DomainEntryList;

// One entry of a list whose text is held separately (the VIRTUALMOUNTPOINT
// option list, VDMNODE, SCHEDCMDEXCEPTION): next link and an allocated text.
struct optTextList_t {
  optTextList_t* next;
  char* text;
};

struct clientOptionFields {
  // ---- communication ----
  int32_t commMethod;                         // COMMMETHOD t3
  int32_t tcpPort;                            // TCPPORT t3
  char tcpServerAddress[kOptNameSize];        // TCPSERVERADDRESS t7
  uint32_t tcpBuffSize;                       // TCPBUFFSIZE t4, bytes
  int32_t tcpWindowSize;                      // TCPWINDOWSIZE t3, bytes
  int32_t tcpNoDelay;                         // TCPNODELAY t6
  int32_t tcpDebug;                           // TCPDEBUG t6
  int32_t tcpAdminPort;                       // TCPADMINPORT t3
  char tcpClientAddress[kOptNameSize];        // TCPCLIENTADDRESS t7
  int32_t tcpClientPort;                      // TCPCLIENTPORT t3
  char tcpCadAddress[kOptNameSize];           // TCPCADADDRESS t7
  int32_t tcpSendDelay;                       // TCPSENDDELAY t3
  int32_t tcpRecvDelay;                       // TCPRECVDELAY t3
  int32_t shmPort;                            // SHMPORT t3
  char shmQueueName[kOptDirSize];             // SHMQUEUENAME t7
  char namedPipeName[kOptDirSize];            // NAMEDPIPENAME t7
  int32_t httpPort;                           // HTTPPORT t3
  int32_t webPorts[2];                        // WEBPORTS: first and second port
  int32_t ssl;                                // SSL t6
  int32_t useLargeBuffers;                    // USELARGEBUFFERS, LARGECOMMBUFFERS t6
  int32_t commRestartDuration;                // COMMRESTARTDURATION t3, minutes
  int32_t commRestartInterval;                // COMMRESTARTINTERVAL t3, seconds
  char icssName[9];                           // ICSSNAME t7
  int32_t nwIpcPort;                          // NWIPCPORT t3

  // ---- LAN-free ----
  int32_t enableLanFree;                      // ENABLELANFREE t6
  int32_t lanFreeCommMethod;                  // LANFREECOMMMETHOD t3
  int32_t lanFreeTcpPort;                     // LANFREETCPPORT t3
  int32_t lanFreeShmPort;                     // LANFREESHMPORT t3
  char lanFreeTcpServerAddress[kOptNameSize];  // LANFREETCPSERVERADDRESS t7

  // ---- node, server, passwords ----
  char nodeName[kOptNameSize];                // NODENAME, VIRTUALNODENAME t7
  char asNodeName[kOptNameSize];              // ASNODENAME t7
  char nasNodeName[kOptNameSize];             // NASNODENAME t7
  char offloadNodeName[kOptNameSize];         // OFFLOADNODENAME t7
  char computerName[kOptNameSize];            // COMPUTERNAME t7
  char serverName[kOptNameSize];              // SERVERNAME t7, the stanza's server name
  char defaultServer[kOptNameSize];           // DEFAULTSERVER t7
  char migrateServer[kOptNameSize];           // MIGRATESERVER t7
  char password[kOptNameSize];                // PASSWORD t7 (secret)
  int32_t passwordAccess;                     // PASSWORDACCESS t3: 0 PROMPT, 1 GENERATE
  char passwordDir[1024];                     // PASSWORDDIR t7; empty: the default directory
  int32_t encryptKey;                         // ENCRYPTKEY t3: 0 PROMPT, 1 SAVE, 2 GENERATE, 3 none
  int32_t encryptionType;                     // ENCRYPTIONTYPE t3: 0 DES56, 1 AES128
  int32_t enableClientEncryptKey;             // ENABLECLIENTENCRYPTKEY t6
  int32_t migrateEncryptKey;                  // MIGRATEENCRYPTKEY t6
  uint16_t revokeRemoteAccess;                // REVOKEREMOTEACCESS t2, authority bits
  int32_t activateKey;                        // ACTIVATEKEY t6
  char icatPassword[kOptNameSize];            // ICATPASSWORD t7 (secret)
  int32_t runAsService;                       // RUNASSERVICE t6
  uint16_t managedServices;                   // MANAGEDSERVICES t2: 1 SCHEDULE, 2 WEBCLIENT, 3 both
  int32_t srvOptSetEncryptionDisabled;        // SRVOPTSETENCRYPTIONDISABLED t6

  // ---- logs and trace ----
  char errorLogName[kOptPathSize];            // ERRORLOGNAME t7
  uint32_t errorLogMax;                       // ERRORLOGMAX t4, bytes (megabytes in the file)
  uint16_t errorLogRetention;                 // ERRORLOGRETENTION t2, days; 10000 no pruning
  char errorLogRetentionDisp[2];              // "S" keep pruned lines, "D" delete them
  char errorProg[kOptPathSize];               // ERRORPROG t7
  char schedLogName[kOptPathSize];            // SCHEDLOGNAME t7
  uint32_t schedLogMax;                       // SCHEDLOGMAX t4, bytes
  uint16_t schedLogRetention;                 // SCHEDLOGRETENTION t2, days
  char schedLogRetentionDisp[2];              // "S" or "D"
  int32_t auditLogging;                       // AUDITLOGGING t3: 0 off, 1 basic, 4 full
  char auditLogName[kOptPathSize];            // AUDITLOGNAME t7
  char traceFile[kOptDirSize];                // TRACEFILE t7
  char traceFlags[kOptDirSize];               // TRACEFLAGS, TFLAGS t7
  uint32_t traceMax;                          // TRACEMAX t4, megabytes
  uint32_t traceSegSize;                      // TRACESEGSIZE t4, megabytes
  int32_t vltTraceListen;                     // VLTTRACELISTEN t6
  int32_t eventLogging;                       // EVENTLOGGING t6

  // ---- national language ----
  char language[kOptDirSize];                 // LANGUAGE t7
  int32_t dateFormat;                         // DATEFORMAT t3, 0 = the locale's
  int32_t timeFormat;                         // TIMEFORMAT t3
  int32_t numberFormat;                       // NUMBERFORMAT t3

  // ---- scheduler ----
  int32_t schedMode;                          // SCHEDMODE t3: 1 POLLING, 2 PROMPTED
  int16_t querySchedPeriod;                   // QUERYSCHEDPERIOD t1, hours
  int16_t maxCmdRetries;                      // MAXCMDRETRIES t1
  int16_t retryPeriod;                        // RETRYPERIOD t1, minutes
  int32_t sessionInitiation;                  // SESSIONINITIATION t3: 1 CLIENT, 2 SERVERONLY
  char preSchedCmd[kOptCmdSize];              // PRESCHEDULECMD t7
  char preNSchedCmd[kOptCmdSize];             // PRENSCHEDULECMD t7
  char postSchedCmd[kOptCmdSize];             // POSTSCHEDULECMD t7
  char postNSchedCmd[kOptCmdSize];            // POSTNSCHEDULECMD t7
  int32_t schedCmdDisabled;                   // SCHEDCMDDISABLED t6
  optTextList_t* schedCmdExceptionList;       // SCHEDCMDEXCEPTION t10
  int32_t schedRestRetrDisabled;              // SCHEDRESTRETRDISABLED t6
  int32_t srvPrePostSchedDisabled;            // SRVPREPOSTSCHEDDISABLED t6
  int32_t srvPrePostSnapDisabled;             // SRVPREPOSTSNAPDISABLED t6
  int32_t method;                             // METHOD t3: 0 NONE, 1 INCREMENTAL, 2 SELECTIVE, 3 IMAGE

  // ---- backup and archive ----
  int32_t compression;                        // COMPRESSION t6
  int32_t compressAlways;                     // COMPRESSALWAYS t6
  uint32_t txnByteLimit;                      // TXNBYTELIMIT t4, bytes
  uint32_t minFileSize;                       // no option: sent beside TXNBYTELIMIT
  int32_t resourceUtilization;                // RESOURCEUTILIZATION t3
  int32_t processorUtilization;               // PROCESSORUTILIZATION t3
  uint32_t diskBuffSize;                      // DISKBUFFSIZE t4, kilobytes
  int32_t subdir;                             // SUBDIR t3: 1 yes, 2 no
  int32_t tapePrompt;                         // TAPEPROMPT t6
  int32_t verbose;                            // VERBOSE, QUIET t3: 4 verbose, 0 quiet
  int32_t scrollLines;                        // SCROLLLINES t3
  int32_t scrollPrompt;                       // SCROLLPROMPT t6
  int32_t changingRetries;                    // CHANGINGRETRIES t3
  int32_t collocateByFilespec;                // COLLOCATEBYFILESPEC t6
  int32_t memoryEfficientBackup;              // MEMORYEFFICIENTBACKUP t3: 0 NO, 1 YES
  char diskCacheLocation[kOptPathSize];       // DISKCACHELOCATION t7, up to 1279 characters
  int32_t archSymLinkAsFile;                  // ARCHSYMLINKASFILE t6
  int32_t backupRegistry;                     // BACKUPREGISTRY t6
  int32_t resetArchiveAttribute;              // RESETARCHIVEATTRIBUTE t6
  int32_t preserveLastAccessDate;             // PRESERVELASTACCESSDATE t6
  int32_t efsDecrypt;                         // EFSDECRYPT t6
  int32_t incrThreshold;                      // INCRTHRESHOLD t3
  int32_t subfileBackup;                      // SUBFILEBACKUP t6
  char subfileCachePath[kOptDirSize];         // SUBFILECACHEPATH t7
  uint32_t subfileCacheSize;                  // SUBFILECACHESIZE t4, bytes
  int32_t autoFsRename;                       // AUTOFSRENAME t3: 0 no, 1 yes, 2 prompt
  int32_t clientView;                         // CLIENTVIEW t3: 0 STANDARD, 1 BRISKO
  int32_t localBackupSet;                     // LOCALBACKUPSET t6
  int32_t followSymbolic;                     // FOLLOWSYMBOLIC t3: 1 follows links of virtual mount points
  uint32_t nfsTimeout;                        // NFSTIMEOUT t4, seconds; 0: status calls run directly
  int32_t skipACL;                            // SKIPACL t6
  int32_t skipACLUpdateCheck;                 // SKIPACLUPDATECHECK t6
  int32_t skipNTPermissions;                  // SKIPNTPERMISSIONS t6
  int32_t skipNTSecurityCrc;                  // SKIPNTSECURITYCRC t6
  int32_t skipMissingSysWFiles;               // SKIPMISSINGSYSWFILES t6
  int32_t enable8dot3NameSupport;             // ENABLE8DOT3NAMESUPPORT t6
  int32_t enableArchiveRetentionProtection;   // ENABLEARCHIVERETENTIONPROTECTION t6
  int32_t caseSensitiveAware;                 // CASESENSITIVEAWARE t6
  int32_t useUncNames;                        // USEUNCNAMES t6
  int32_t useUnicodeFileNames;                // USEUNICODEFILENAMES t6
  int32_t useDirectory;                       // USEDIRECTORY t6
  int32_t guiTreeViewAfterBackup;             // GUITREEVIEWAFTERBACKUP t6
  int32_t editor;                             // EDITOR t6
  int32_t logo;                               // LOGO t6
  int32_t optionFormat;                       // OPTIONFORMAT t3: 0 STANDARD, 1 SHORT
  char stagingDirectory[kOptDirSize];         // STAGINGDIRECTORY t7
  char journalPipe[257];                      // JOURNALPIPE t7
  int32_t asrMode;                            // ASRMODE t6
  char asrFilesPath[kOptDirSize];             // ASRFILESPATH t7
  int32_t fastQueryBackup;                    // FASTQUERYBACKUP t6
  int32_t allowWildcardCh;                    // ALLOWWILDCARDCH t3
  int32_t e2aObjName;                         // E2AOBJNAME t3: 1 yes, 2 no
  int32_t afsBackupMntPnt;                    // AFSBACKUPMNTPNT t6
  int32_t dfsBackupMntPnt;                    // DFSBACKUPMNTPNT t6
  int32_t frsPrimaryRestore;                  // FRSPRIMARYRESTORE t6
  int32_t vssUseSystemProvider;               // VSSUSESYSTEMPROVIDER t6
  char vssAltStagingDir[kOptDirSize];         // VSSALTSTAGINGDIR t7
  char optFile[kOptPathSize];                 // OPTFILE t7
  int32_t clusterNode;                        // CLUSTERNODE t6: non-zero when the option is set
  int32_t clusterDisksOnly;                   // CLUSTERDISKSONLY t6
  int32_t image;                              // IMAGE t6

  // ---- management classes (allocated strings) ----
  char* archMC;                               // ARCHMC t8
  char* backMC;                               // BACKMC t8
  char* dirMC;                                // DIRMC t8
  char* snapshotPolicy;                       // SNAPSHOTPOLICY t8

  // ---- users and groups (blank before and after each name) ----
  char* users;                                // USERS t8
  char* groups;                               // GROUPS t8

  // ---- restore ----
  int32_t replace;                            // REPLACE t3: 1 PROMPT, 2 YES, 3 NO, 4 ALL
  int32_t makeSparseFile;                     // MAKESPARSEFILE t6
  int32_t disableNQR;                         // DISABLENQR t6
  int32_t restoreCheckStubAccess;             // RESTORECHECKSTUBACCESS t6
  int32_t noSnapRestore;                      // NOSNAPRESTORE t6

  // ---- space management ----
  int32_t checkThresholds;                    // CHECKTHRESHOLDS t3
  int32_t checkForOrphans;                    // CHECKFORORPHANS t6
  int32_t reconcileInterval;                  // RECONCILEINTERVAL t3
  int32_t candidatesInterval;                 // CANDIDATESINTERVAL t3
  int32_t maxThresholdProc;                   // MAXTHRESHOLDPROC t3
  int32_t maxReconcileProc;                   // MAXRECONCILEPROC t3
  int32_t minRecallDaemons;                   // MINRECALLDAEMONS t3
  int32_t maxRecallDaemons;                   // MAXRECALLDAEMONS t3
  int32_t migFileExpiration;                  // MIGFILEEXPIRATION t3
  int32_t minMigFileSize;                     // MINMIGFILESIZE t3
  int32_t maxMigrators;                       // MAXMIGRATORS t3
  int32_t maxCandProcs;                       // MAXCANDPROCS t3
  int32_t overlapRecall;                      // OVERLAPRECALL t6
  int32_t kernelMessages;                     // KERNELMESSAGES t6
  int32_t failoverDisabled;                   // FAILOVERDISABLED t6
  int32_t streamSeq;                          // STREAMSEQ t3
  int32_t restoreMigState;                    // RESTOREMIGSTATE t6
  int32_t skipMigrated;                       // SKIPMIGRATED t6
  int32_t hsmEventDestroy;                    // HSMEVENTDESTROY t6
  int32_t hsmExtObjIdAttr;                    // HSMEXTOBJIDATTR t6
  int32_t hsmGroupedMigrate;                  // HSMGROUPEDMIGRATE t6
  int32_t hsmImmutableFiles;                  // HSMIMMUTABLEFILES t6
  int32_t hsmDisableAutomigDaemons;           // HSMDISABLEAUTOMIGDAEMONS t6
  uint32_t hsmReparseTag;                     // HSMREPARSETAG t4
  int32_t enableSpmRetentionProtection;       // ENABLESPMRETENTIONPROTECTION t6

  // ---- NetWare options (accepted without effect) ----
  char nwUser[kOptDirSize];                   // NWUSER t7 (kept by a shadow refresh)
  int32_t nwPwFile;                           // NWPWFILE t6
  int32_t nwExitNlmPrompt;                    // NWEXITNLMPROMPT t6
  int32_t nwIgnoreCompressBit;                // NWIGNORECOMPRESSBIT t6

  // ---- snapshots and images ----
  int32_t snapshotCacheSize;                  // SNAPSHOTCACHESIZE t3, percent
  char snapshotCacheLocation[kOptDirSize];    // SNAPSHOTCACHELOCATION t7
  char preSnapshotCmd[kOptCmdSize];           // PRESNAPSHOTCMD t7
  char postSnapshotCmd[kOptCmdSize];          // POSTSNAPSHOTCMD t7
  uint32_t imageGapSize;                      // IMAGEGAPSIZE t4, kilobytes
  int32_t snapshotFsIdleWait;                 // SNAPSHOTFSIDLEWAIT t3, milliseconds
  int32_t snapshotFsIdleRetries;              // SNAPSHOTFSIDLERETRIES t3
  int32_t snapshotProviderFs;                 // SNAPSHOTPROVIDERFS t3
  int32_t snapshotProviderImage;              // SNAPSHOTPROVIDERIMAGE t3

  // ---- virtual machines and the block-level repository ----
  char vmList[kOptPathSize];                  // VMLIST t7
  char vmcHost[kOptNameSize];                 // VMCHOST t7
  char vmcUser[kOptNameSize];                 // VMCUSER t7
  char vmcPw[kOptNameSize];                   // VMCPW t7 (secret)
  int32_t vmBackupType;                       // VMBACKUPTYPE t3: 0 FILE, 1 FULLVM
  char vmBackDir[kOptDirSize];                // VMBACKDIR t7
  int32_t vmBackNoDelete;                     // VMBACKNODELETE t6
  char rkReposLocation[kOptDirSize];          // RKREPOSLOCATION t7
  char rkBranch[kOptNameSize];                // RKBRANCH t7
  char rkServer[kOptNameSize];                // RKSERVER t7
  char rkPolicyName[kOptNameSize];            // RKPOLICYNAME t7
  char rkClientName[kOptNameSize];            // RKCLIENTNAME t7
  char rkVolumeName[kOptNameSize];            // RKVOLUMENAME t7

  // ---- lists ----
  inclExclObj* inclExcl;                      // INCLEXCL, DFSINCLEXCL t10: the include/exclude object
  DomainEntryList* domainList;                // DOMAIN t10: the domains in effect
  DomainEntryList* domainImageList;           // DOMAIN.IMAGE t10
  DomainEntryList* domainNasList;             // DOMAIN.NAS t10
  DomainEntryList* domainSnapshotList;        // DOMAIN.SNAPSHOT t10
  optTextList_t* vmpOptList;                  // VIRTUALMOUNTPOINT, FILESPACE t10: newest first
  DomainEntryList* autoMounts;                // AUTOMOUNT t10
  optTextList_t* vdmNodeList;                 // VDMNODE t10

  // ======== companion state (no option row points here) ========
  DomainEntryList* domainExclList;            // names given to DOMAIN with a leading '-'
  DomainEntryList* domainSysMark;             // last DOMAIN entry from the system options file
  DomainEntryList* virtualMountPoints;        // file-space list: every VIRTUALMOUNTPOINT and
                                              // FILESPACE name, in option-file order
  uint32_t domainKeywords;                    // kDomKw... bits given to DOMAIN / DOMAIN.NAS
  int32_t allLocal;                           // ALL-LOCAL given
  int32_t allNfs;                             // ALL-NFS given
  int32_t allAutoNfs;                         // ALL-AUTO-NFS given
  int32_t allLofs;                            // ALL-LOFS given
  int32_t allAutoLofs;                        // ALL-AUTO-LOFS given
  int32_t implicitLocal;                      // no DOMAIN given yet: back up the local file systems
  int32_t domainInsertAtMark;                 // next DOMAIN entry goes behind domainSysMark
  int32_t domainInsertPending;                // companion of domainInsertAtMark
  int32_t domainInsertFromSys;                // third DOMAIN insertion flag of the callbacks

  int32_t nodeNameGiven;                      // set by the NODENAME callback
  int32_t virtualNodeName;                    // a VIRTUALNODENAME is in effect
  int32_t sysOptionsRead;                     // the system options file was read

  // Values fixed by a front end before the option files are read.
  int32_t preparsedNodeName;
  int32_t preparsedClusterNode;
  int32_t preparsedServerName;
  int32_t preparsedErrLogName;
  int32_t preparsedSchLogName;
  int32_t preparsedAudLogName;
  int32_t preparsedLanguage;

  int32_t imageGapUnit;                       // 1 kilobytes, 2 megabytes, 3 gigabytes
  int32_t imageGapSizeGiven;                  // IMAGEGAPSIZE was given
  int32_t snapshotFsIdleWaitMin;              // minimum wait, milliseconds
  int32_t snapshotFsIdleWaitUnit;             // 4 seconds, 5 milliseconds
  int32_t snapshotFsIdleWaitMinUnit;          // 4 seconds, 5 milliseconds
  int32_t snapshotFsIdleWaitMinGiven;         // a minimum was given
  int32_t preSnapshotCmdBlocked;              // the server blanked PRESNAPSHOTCMD
  int32_t postSnapshotCmdBlocked;             // the server blanked POSTSNAPSHOTCMD
  int32_t diskCacheMethod;                    // MEMORYEFFICIENTBACKUP DISKCACHEMETHOD

  // Schedule commands: the callbacks' flags and the scheduler's own fields.
  int32_t preCmdWaitOpt;                      // 1 PRESCHEDULECMD (wait), 0 PRENSCHEDULECMD
  int32_t postCmdWaitOpt;                     // 1 POSTSCHEDULECMD (wait), 0 POSTNSCHEDULECMD
  int32_t blockCmd;                           // an empty pre-schedule command was given
  int32_t postBlockCmd;                       // an empty post-schedule command was given
  int32_t srvPreCmd;                          // the server set a pre-schedule command
  int32_t srvPostCmd;                         // the server set a post-schedule command
  char* preCmdBuffer;                         // scheduler's buffers (1280 bytes), not owned
  char* postCmdBuffer;
  int32_t preCmdWait;
  int32_t postCmdWait;
  int32_t preCmdFromSchedule;
  int32_t postCmdFromSchedule;

  int32_t dirsOnly;                           // the drivers' DIRSONLY copy
  char errorLogDir[kOptPathSize];             // directory part of ERRORLOGNAME
  char langAbbrev[27];                        // language abbreviation beside LANGUAGE

  // Installation and log directories and the user options file in use.
  char dsDir[kOptDirSize];                    // installation directory
  char logDir[kOptDirSize];                   // log directory
  char envLogDir[kOptDirSize];                // the log directory as the environment gave it
  char optFileName[kOptPathSize];             // the user options file in use

  // File-layer settings without an option row: off and 0 unless a caller sets them.
  int32_t aclDirsOnly;                        // attribute reads query ACLs of directories only
  int32_t dmSessionId;                        // data-management session identifier (its descriptor), 0 none
  uint32_t dmDataSize;                        // data size of that session, bytes

  uint32_t ieSourceTag;                       // statement origin: 0 files, 1 server,
                                              // 2 system exclusions, 3 internal exclusions
  int32_t shadowCopy;                         // 1 in a shadow copy: strings and lists
                                              // belong to the master and are never freed here
};

static_assert(std::is_trivially_copyable_v<clientOptionFields>);
static_assert(std::is_standard_layout_v<clientOptionFields>);

// Field descriptor of an option row: offset in clientOptionFields plus one.
#define OPT_FIELD(name) (static_cast<uint32_t>(offsetof(clientOptionFields, name)) + 1u)

// Address of the field a descriptor names (null for descriptor 0).
inline void* optFieldAt(clientOptionFields* fields, uint32_t descriptor) {
  if (descriptor == 0) return nullptr;
  return reinterpret_cast<unsigned char*>(fields) + descriptor - 1;
}
