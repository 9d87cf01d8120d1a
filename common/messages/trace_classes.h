// Trace classes and test flags.
//
// A class flag is one byte, 0 off and 1 on, that the code tests before it
// traces: if (TR_GENERAL) trPrintf(...). Any thread may read or change one at
// any time: each flag is a one-byte relaxed atomic (trFlag_t) that converts to
// and from unsigned char, so the test stays a one-byte load.
//
// A test flag (TEST_ and a word) is a record that the TESTFLAGS option sets to
// change limits and behaviour for testing: NAME, NAME:number, NAME:"text"
// (INSTRUMENT takes DETAIL/API/DBOPS).
//
// ClassTable names the classes (TRACEFLAGS and the trace listener switch them
// by name), AggrTable names groups of classes, TestClassTable the test flags.
#pragma once

#include <atomic>
#include <cstdint>

class trFlag_t {
 public:
  constexpr trFlag_t(unsigned char v = 0) noexcept : value(v) {}
  trFlag_t(const trFlag_t& other) noexcept : value(other.load()) {}
  trFlag_t& operator=(const trFlag_t& other) noexcept {
    store(other.load());
    return *this;
  }
  trFlag_t& operator=(unsigned char v) noexcept {
    store(v);
    return *this;
  }
  operator unsigned char() const noexcept { return load(); }
  unsigned char load() const noexcept { return value.load(std::memory_order_relaxed); }
  void store(unsigned char v) noexcept { value.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<unsigned char> value;
};
static_assert(sizeof(trFlag_t) == 1, "a class flag is one byte");

struct TestFlag_t {
  trFlag_t on;     // 1 when the flag was given
  uint32_t value;  // NAME:number
  char* text;      // NAME:"text", owned (vltMalloc); null when none
};

// ---- The class flags, in table order ----------------------------------------

extern trFlag_t TR_ERROR;
extern trFlag_t TR_ACTIVEDIR;
extern trFlag_t TR_ADMIN;
extern trFlag_t TR_CLIENTTYPE;
extern trFlag_t TR_COMM;
extern trFlag_t TR_COMMDETAIL;
extern trFlag_t TR_COMMFULL;
extern trFlag_t TR_CONFIG;
extern trFlag_t TR_DEBUG;
extern trFlag_t TR_DIROPS;
extern trFlag_t TR_FDB;
extern trFlag_t TR_EXCLUDECACHE;
extern trFlag_t TR_FILEOPS;
extern trFlag_t TR_GENERAL;
extern trFlag_t TR_FILELINK;
extern trFlag_t TR_INCR;
extern trFlag_t TR_MEMORY;
extern trFlag_t TR_PROXY;
extern trFlag_t TR_PROXY_DETAIL;
extern trFlag_t TR_SESSION;
extern trFlag_t TR_TXN;
extern trFlag_t TR_NLS;
extern trFlag_t TR_COMPRESS;
extern trFlag_t TR_COMPRESSDETAIL;
extern trFlag_t TR_FS;
extern trFlag_t TR_ENTER;
extern trFlag_t TR_MESSAGES;
extern trFlag_t TR_TRUSTED;
extern trFlag_t TR_MEMDETAIL;
extern trFlag_t TR_AUDIT;
extern trFlag_t TR_AUDIT_LIST;
extern trFlag_t TR_SMSDEBUG;
extern trFlag_t TR_SMS_DETAIL;
extern trFlag_t TR_POLICY;
extern trFlag_t TR_API;
extern trFlag_t TR_VERBADMIN;
extern trFlag_t TR_VERBINFO;
extern trFlag_t TR_TIMESTAMP;
extern trFlag_t TR_PREFIX;
extern trFlag_t TR_SESSVERB;
extern trFlag_t TR_FIOATTRIBS;
extern trFlag_t TR_EXIT;
extern trFlag_t TR_SM;
extern trFlag_t TR_SMVERBOSE;
extern trFlag_t TR_NTREGISTRY;
extern trFlag_t TR_DIRDETAIL;
extern trFlag_t TR_PID;
extern trFlag_t TR_FSPS;
extern trFlag_t TR_TEST;
extern trFlag_t TR_STATS;
extern trFlag_t TR_CONFIRM;
extern trFlag_t TR_EVENT;
extern trFlag_t TR_SMLOG;
extern trFlag_t TR_DMI;
extern trFlag_t TR_DOMAIN;
extern trFlag_t TR_THREAD;
extern trFlag_t TR_THREAD_STATUS;
extern trFlag_t TR_EVENTLOG;
extern trFlag_t TR_TID;
extern trFlag_t TR_DFS;
extern trFlag_t TR_API_DETAIL;
extern trFlag_t TR_WIN2K;
extern trFlag_t TR_VSS;
extern trFlag_t TR_VSS_DETAIL;
extern trFlag_t TR_OBJENUM;
extern trFlag_t TR_OFS_FILE_NAME;
extern trFlag_t TR_REPLACEONREBOOT;
extern trFlag_t TR_IMAGE;
extern trFlag_t TR_APPL;
extern trFlag_t TR_PVR;
extern trFlag_t TR_PVRBUF;
extern trFlag_t TR_PVRDEV;
extern trFlag_t TR_QUERY;
extern trFlag_t TR_PFM;
extern trFlag_t TR_PFM_DETAIL;
extern trFlag_t TR_DELTA;
extern trFlag_t TR_DELTASTAT;
extern trFlag_t TR_ENCRYPT;
extern trFlag_t TR_ENCRYPTDETAIL;
extern trFlag_t TR_ACL;
extern trFlag_t TR_PSTAPE;
extern trFlag_t TR_RECOV;
extern trFlag_t TR_WARN_FAILED;
extern trFlag_t TR_IMAGE_DETAIL;
extern trFlag_t TR_IMAGE_THREAD;
extern trFlag_t TR_SDB;
extern trFlag_t TR_VERBDETAIL;
extern trFlag_t TR_UNICODE;
extern trFlag_t TR_CADSCHED;
extern trFlag_t TR_RESTORE;
extern trFlag_t TR_PASSWORD;
extern trFlag_t TR_SYSTEMOBJECT;
extern trFlag_t TR_JBBSVC;
extern trFlag_t TR_JBBD;
extern trFlag_t TR_JBBCOMM;
extern trFlag_t TR_JBBFIFO;
extern trFlag_t TR_JBBFILEMON;
extern trFlag_t TR_JBBFILEMONCSV;
extern trFlag_t TR_JBBFSNOTIFY;
extern trFlag_t TR_JBBDBACCESS;
extern trFlag_t TR_JBBDBINSERTS;
extern trFlag_t TR_JBBDBDELETES;
extern trFlag_t TR_JBBQUERY;
extern trFlag_t TR_JBBNPCOMM;
extern trFlag_t TR_JBBVERBINFO;
extern trFlag_t TR_JBBDBINFO;
extern trFlag_t TR_JOURNAL;
extern trFlag_t TR_NAS;
extern trFlag_t TR_NAS_DETAIL;
extern trFlag_t TR_MAC_DETAIL;
extern trFlag_t TR_DISKMAP;
extern trFlag_t TR_DISKMAP_DETAIL;
extern trFlag_t TR_INCLEXCL;
extern trFlag_t TR_INCLEXCL_DETAIL;
extern trFlag_t TR_INSTRUMENT;
extern trFlag_t TR_EXTRC;
extern trFlag_t TR_EXTRC_DETAIL;
extern trFlag_t TR_COMGUI;
extern trFlag_t TR_SNAPSHOT;
extern trFlag_t TR_SNAPSHOT_DETAIL;
extern trFlag_t TR_SNAPSHOT_DRIVER;
extern trFlag_t TR_SNAPSHOT_DRIVER_DETAIL;
extern trFlag_t TR_MEMLEAK;
extern trFlag_t TR_GROUPS;
extern trFlag_t TR_SCHED;
extern trFlag_t TR_CLUSTER;
extern trFlag_t TR_NODEACCESS;
extern trFlag_t TR_NPCOMM;
extern trFlag_t TR_FIFO;
extern trFlag_t TR_VDM;
extern trFlag_t TR_VDM_DETAIL;
extern trFlag_t TR_KELBASE;
extern trFlag_t TR_KELBASE_DETAIL;
extern trFlag_t TR_KELBASE_LOG;
extern trFlag_t TR_HCI;
extern trFlag_t TR_HCI_DETAIL;
extern trFlag_t TR_HDW;
extern trFlag_t TR_HDW_DETAIL;
extern trFlag_t TR_HWVM;
extern trFlag_t TR_UTIL;
extern trFlag_t TR_C2C;
extern trFlag_t TR_SBRM;
extern trFlag_t TR_LSM;
extern trFlag_t TR_XATTR;
extern trFlag_t TR_XATTR_DETAIL;
extern trFlag_t TR_REST_FILE_COPY;
extern trFlag_t TR_STATUS_LOG;
extern trFlag_t TR_CACHEDB;
extern trFlag_t TR_BACACHE;
extern trFlag_t TR_BACACHEMIGR;
extern trFlag_t TR_DBPERF;
extern trFlag_t TR_DBSTATS;
extern trFlag_t TR_BTREEDB;
extern trFlag_t TR_SMWIN;
extern trFlag_t TR_EDITOR;
extern trFlag_t TR_SMSESS;
extern trFlag_t TR_SMSCOUT;
extern trFlag_t TR_SMSCOUTDETAIL;
extern trFlag_t TR_SMSCOUTSEARCH;
extern trFlag_t TR_SMSCOUTSEARCHDETAIL;
extern trFlag_t TR_SMSCOUTSCAN;
extern trFlag_t TR_SMSCOUTSCANDETAIL;
extern trFlag_t TR_SMSCOUTQUERY;
extern trFlag_t TR_SMSCOUTQUERYDETAIL;
extern trFlag_t TR_SMSCOUTCOMM;
extern trFlag_t TR_SMSCOUTCOMMDISPATCHER;
extern trFlag_t TR_SMSCOUTCOMMCALLER;
extern trFlag_t TR_SMSCOUTCOMMSOAP;
extern trFlag_t TR_SMSCOUTHASHTABLE;
extern trFlag_t TR_SMSCOUTHASHTABLEDETAIL;
extern trFlag_t TR_SMSIGNALHANDLER;
extern trFlag_t TR_SMRECALL;
extern trFlag_t TR_SMRECALLDETAIL;
extern trFlag_t TR_SMRECONCILE;
extern trFlag_t TR_SMRECONCILEDETAIL;
extern trFlag_t TR_SMEXCEPTION;
extern trFlag_t TR_SMAUTOMIG;
extern trFlag_t TR_SMAUTOMIGDETAIL;
extern trFlag_t TR_SMXVLT;
extern trFlag_t TR_SMXVLTDETAIL;
extern trFlag_t TR_BAQSTATS;
extern trFlag_t TR_SMFSTABLE;
extern trFlag_t TR_SMFSTABLEDETAIL;
extern trFlag_t TR_SMFIO;
extern trFlag_t TR_SMFIOFCNTL;
extern trFlag_t TR_LPM;
extern trFlag_t TR_SNAPDIFFDB;
extern trFlag_t TR_SNAPDIFFDUMPNAME;
extern trFlag_t TR_FMDB_NPDB;
extern trFlag_t TR_FMDB_FSDB;
extern trFlag_t TR_FMDB_OBJDB;
extern trFlag_t TR_FMDB;

// ---- The test flags, in table order -----------------------------------------

extern TestFlag_t TEST_ACCEPTDURATIONTIME;
extern TestFlag_t TEST_AD_LDAP_NTDSPATH;
extern TestFlag_t TEST_AD_LDAP_SERVER;
extern TestFlag_t TEST_AD_LDAP_LOGIN;
extern TestFlag_t TEST_AD_LDAP_PASSWORD;
extern TestFlag_t TEST_AD_MOUNT_WAIT;
extern TestFlag_t TEST_AD_NO_NTDSMOUNT;
extern TestFlag_t TEST_ADPREOPENDELAY;
extern TestFlag_t TEST_AD_SEARCH_ASYNC;
extern TestFlag_t TEST_AD_SEARCH_PAGESIZE;
extern TestFlag_t TEST_AD_SEARCH_SIZELIMIT;
extern TestFlag_t TEST_AD_TOMBSTONE_LIMIT;
extern TestFlag_t TEST_AGENTTIMEOUT;
extern TestFlag_t TEST_AGENTSTARTTIMEOUT;
extern TestFlag_t TEST_ALLOW_DIRECT_SA;
extern TestFlag_t TEST_ALLOWNAMEDPIPES;
extern TestFlag_t TEST_ALLOWPICK;
extern TestFlag_t TEST_ANSIDISPLAY;
extern TestFlag_t TEST_ANSIINPUT;
extern TestFlag_t TEST_ANSINLSREPOS;
extern TestFlag_t TEST_APIDATAFILE;
extern TestFlag_t TEST_AUDITLOGRC;
extern TestFlag_t TEST_BACKUPDIRBYMTIME;
extern TestFlag_t TEST_BACKUPSET_APPL_LOAD_TOC;
extern TestFlag_t TEST_BLOCKLIMIT;
extern TestFlag_t TEST_BOOTDRIVE;
extern TestFlag_t TEST_BUMP_DAYS;
extern TestFlag_t TEST_BYPASSZCX;
extern TestFlag_t TEST_BYPASS_RECOGTOKEN;
extern TestFlag_t TEST_CACHEDELETEREPEATTIME;
extern TestFlag_t TEST_CACHESIZE;
extern TestFlag_t TEST_CADTCPPORT;
extern TestFlag_t TEST_CAPTURE_TSA_PW;
extern TestFlag_t TEST_CASE_SENSITIVE;
extern TestFlag_t TEST_CLC_TIMESTAMP;
extern TestFlag_t TEST_CLIENT_STOP;
extern TestFlag_t TEST_CMPDOSTIMESTAMP;
extern TestFlag_t TEST_CNFRM_INIT;
extern TestFlag_t TEST_CNFRM_TXNTIME;
extern TestFlag_t TEST_CONT_AUTOMIG;
extern TestFlag_t TEST_CONT_RESTORE;
extern TestFlag_t TEST_CONTINUEWITHUNKNOWNRC;
extern TestFlag_t TEST_CORE_DIR;
extern TestFlag_t TEST_CRC;
extern TestFlag_t TEST_CRC_OFFSET;
extern TestFlag_t TEST_CREATEPLUGINSESSION;
extern TestFlag_t TEST_DBKEYSIZE;
extern TestFlag_t TEST_KELBASE;
extern TestFlag_t TEST_KELBASECONFIRMS;
extern TestFlag_t TEST_DEFERTXN;
extern TestFlag_t TEST_DELTABLOCKSIZE;
extern TestFlag_t TEST_DELTACOMPRESS;
extern TestFlag_t TEST_DELTARECONMAPSIZE;
extern TestFlag_t TEST_DIAGENTTCPPORT;
extern TestFlag_t TEST_DISABLE_VLM1115W_RC4;
extern TestFlag_t TEST_DISABLE_APPLET_VERSION;
extern TestFlag_t TEST_DISABLE_ATTRIB_UPDATE;
extern TestFlag_t TEST_DISABLEBYPASSRECOGTOKEN;
extern TestFlag_t TEST_DISABLE_CADREGISTRATION;
extern TestFlag_t TEST_DISABLE_DIAG_LOGMSGS;
extern TestFlag_t TEST_DISABLE_DIRATTR_UPDATE;
extern TestFlag_t TEST_DISABLECONSISTENTRC;
extern TestFlag_t TEST_DISABLEDIRECTIO;
extern TestFlag_t TEST_DISABLEHSMQWDX2MINLIMIT;
extern TestFlag_t TEST_DISABLEHSMSTUBFILESSUPP;
extern TestFlag_t TEST_DISABLE_NONBLOCKING;
extern TestFlag_t TEST_DISABLE_NQR;
extern TestFlag_t TEST_DISABLE_LONG_NAME;
extern TestFlag_t TEST_DISABLE_SKIP_WPA_FILES;
extern TestFlag_t TEST_DISABLE_SDR_UPDATE;
extern TestFlag_t TEST_DISABLESOAPPORTINC;
extern TestFlag_t TEST_DISABLE_STATUS_UPDATE;
extern TestFlag_t TEST_DISABLE_STREAM_PROTOCOL;
extern TestFlag_t TEST_DISABLE_SYSFILE_FILTER;
extern TestFlag_t TEST_DISABLE_TCPIPV4;
extern TestFlag_t TEST_DISABLE_VALID_ENCR_KEY;
extern TestFlag_t TEST_DISABLEUNICODEFLAG;
extern TestFlag_t TEST_NO_UTF8;
extern TestFlag_t TEST_DMISESSIONPOOLSIZE;
extern TestFlag_t TEST_DMISESSIONPOOLTIME;
extern TestFlag_t TEST_DSTA_STOP;
extern TestFlag_t TEST_EFSAPPROXSIZE;
extern TestFlag_t TEST_EFSCACHESIZE;
extern TestFlag_t TEST_EFSCACHETOFILE;
extern TestFlag_t TEST_EFSPROCESSBADFILE;
extern TestFlag_t TEST_EFSSIZEESTIMATE;
extern TestFlag_t TEST_NWENABLELONGREVERT;
extern TestFlag_t TEST_ENABLEBACKDELETE;
extern TestFlag_t TEST_ENABLEDIRECTIO;
extern TestFlag_t TEST_ENABLEEFSSUBFILE;
extern TestFlag_t TEST_ENABLEGETFILSIZE;
extern TestFlag_t TEST_DISABLEGETSERVERLIST;
extern TestFlag_t TEST_DISABLETIERWININTEGRATION;
extern TestFlag_t TEST_ENABLEIMAGEENCRYPT;
extern TestFlag_t TEST_ENABLE_IMAGE_SNAPSHOTROOT;
extern TestFlag_t TEST_ENABLEOLDACCESSRIGHTS;
extern TestFlag_t TEST_ENABLE_SCRIPT_INPUT;
extern TestFlag_t TEST_ENABLE_SNAPSHOT_COMMANDS;
extern TestFlag_t TEST_ENABLESIDFNAMES;
extern TestFlag_t TEST_ENABLPOWERMANAGEMENT;
extern TestFlag_t TEST_ENABLEVS;
extern TestFlag_t TEST_ENABLEWFPTEST;
extern TestFlag_t TEST_ENDTXN;
extern TestFlag_t TEST_EXCLUDENETWORKFS;
extern TestFlag_t TEST_EXCLUDEREMOVABLEFS;
extern TestFlag_t TEST_EXCLUDESIZE;
extern TestFlag_t TEST_EXPANSIONRETRYLIMIT;
extern TestFlag_t TEST_FAILEDFILE;
extern TestFlag_t TEST_FAILEDRC;
extern TestFlag_t TEST_FAILEDEFSRC;
extern TestFlag_t TEST_FAKEDTAPEIDRECALL;
extern TestFlag_t TEST_RAPIDKEEP_SHELL;
extern TestFlag_t TEST_FMDBDUMPNPDB;
extern TestFlag_t TEST_FMDBDUMPFSDB;
extern TestFlag_t TEST_FMDBDUMPOBJDB;
extern TestFlag_t TEST_FMDBRECLAIMSPACE;
extern TestFlag_t TEST_FMDBRECLAIMINTERVAL;
extern TestFlag_t TEST_FMDBSAVEINTERVAL;
extern TestFlag_t TEST_FMDBFORCEFSDBRECOVERY;
extern TestFlag_t TEST_FMDBFORCENPDBRECOVERY;
extern TestFlag_t TEST_FMDBFORCEOBJDBRECOVERY;
extern TestFlag_t TEST_FORCEBUFFPOOL;
extern TestFlag_t TEST_FORCEDATERESET;
extern TestFlag_t TEST_FORCELANFREEDEST;
extern TestFlag_t TEST_FULLINCR;
extern TestFlag_t TEST_GETALLVERSIONS;
extern TestFlag_t TEST_PLOVENFREEMEMORY;
extern TestFlag_t TEST_HARDLINK;
extern TestFlag_t TEST_HELPCONTROL;
extern TestFlag_t TEST_HSM_EFS_ENABLE;
extern TestFlag_t TEST_HSM_QWDX_34;
extern TestFlag_t TEST_HSM_VERITAS_NFS;
extern TestFlag_t TEST_HSMLF;
extern TestFlag_t TEST_HSMCOMMQUEUESIZE;
extern TestFlag_t TEST_HSMCOMMQUEUELOCK;
extern TestFlag_t TEST_HSMGMDEBUGOUTPUT;
extern TestFlag_t TEST_HSMREPARSETAG;
extern TestFlag_t TEST_ZQ58213SKIPSDBSIZE;
extern TestFlag_t TEST_IGNOREDIRTIME;
extern TestFlag_t TEST_IGNOREPOSTSCHEDULECMD;
extern TestFlag_t TEST_IGNOREPRESCHEDULECMD;
extern TestFlag_t TEST_IMAGENOPROMPT;
extern TestFlag_t TEST_IMAGESNAPSHOT;
extern TestFlag_t TEST_IMAGEVV;
extern TestFlag_t TEST_IMGBUILDVOLUMETABLE;
extern TestFlag_t TEST_IMGREADSIZE;
extern TestFlag_t TEST_IMGWRITESIZE;
extern TestFlag_t TEST_IMGTHREADSIGNAL;
extern TestFlag_t TEST_IMGOBFTOFILE;
extern TestFlag_t TEST_IMGFILLBADSECTORS;
extern TestFlag_t TEST_IMGGROUPLEADERID;
extern TestFlag_t TEST_IMGSKIPBLKONRESTORE;
extern TestFlag_t TEST_IMGVIRTUALFSNAME;
extern TestFlag_t TEST_NOINCLEXCLREFRESH;
extern TestFlag_t TEST_INCLUDEACTIVATIONFILES;
extern TestFlag_t TEST_INSTALLCONSOLE;
extern TestFlag_t TEST_INSTANT_RESTORE_CLUSTER;
extern TestFlag_t TEST_INSTRLOG;
extern TestFlag_t TEST_INSTRUMENT;
extern TestFlag_t TEST_JNLALLOWFSM;
extern TestFlag_t TEST_JNL_INBNP_TIMEOUT;
extern TestFlag_t TEST_JNL_OUTBNP_TIMEOUT;
extern TestFlag_t TEST_JNLLOCKDURATION;
extern TestFlag_t TEST_JNLDISABLEASYNCNOTIFY;
extern TestFlag_t TEST_JNLDISABLEQUERYTHREAD;
extern TestFlag_t TEST_JNLENABLEASYNCNOTIFY;
extern TestFlag_t TEST_JNLREPORTEXCLUDEDOBJS;
extern TestFlag_t TEST_KEEP_TRAILING_BLANKS;
extern TestFlag_t TEST_LONGNAME;
extern TestFlag_t TEST_LEGACY_NT_SECURITY;
extern TestFlag_t TEST_LOCALZCX;
extern TestFlag_t TEST_SNAP_QUASNAP_DEBUG;
extern TestFlag_t TEST_SNAP_QUASNAP_TEST1;
extern TestFlag_t TEST_SNAP_QUASNAP_TEST2;
extern TestFlag_t TEST_SNAP_QUASNAP_TEST3;
extern TestFlag_t TEST_MAC_DISABLE_ACL;
extern TestFlag_t TEST_MAC_ACL_AS_UNIX;
extern TestFlag_t TEST_MACLEGACYFSFIX;
extern TestFlag_t TEST_MACWILDCARD;
extern TestFlag_t TEST_MACSHOWUNIXNAME;
extern TestFlag_t TEST_MACENABLEHFSFSNAMES;
extern TestFlag_t TEST_MACENABLEJBB;
extern TestFlag_t TEST_MACENABLENTFS;
extern TestFlag_t TEST_MACNOEXECCAD;
extern TestFlag_t TEST_MACSKIPFSPERMISSION;
extern TestFlag_t TEST_MAXPARALLELRECALLS;
extern TestFlag_t TEST_MAXPRODUCERS;
extern TestFlag_t TEST_MAXTCPRECVSIZE;
extern TestFlag_t TEST_MCLOCAL;
extern TestFlag_t TEST_MCKVD;
extern TestFlag_t TEST_MEMPOOLSIZE;
extern TestFlag_t TEST_MERGEONLY;
extern TestFlag_t TEST_MINPWLENGTH;
extern TestFlag_t TEST_NAS_OFS;
extern TestFlag_t TEST_NFSGLOBALNAMESPACE;
extern TestFlag_t TEST_NLSSYSTEMSTATE;
extern TestFlag_t TEST_NO_AES;
extern TestFlag_t TEST_NO_DATA;
extern TestFlag_t TEST_NO_DETACH;
extern TestFlag_t TEST_NOOPERANDLIMIT;
extern TestFlag_t TEST_NO_SIGMASK;
extern TestFlag_t TEST_NORMVERB;
extern TestFlag_t TEST_NOSYSTEMFILES;
extern TestFlag_t TEST_NQRONESRVSESS;
extern TestFlag_t TEST_NT371STREAMBUG;
extern TestFlag_t TEST_NTBACKUPFORMAT;
extern TestFlag_t TEST_NTDEPATTRCHECK;
extern TestFlag_t TEST_NTFORCE64STREAMRES;
extern TestFlag_t TEST_NTFSDISABLEPREALLOC;
extern TestFlag_t TEST_NTFSPREALLOCTHRESHOLD;
extern TestFlag_t TEST_NTRESTREMAPSYSTEMDRIVE;
extern TestFlag_t TEST_NUMBERTXNQS;
extern TestFlag_t TEST_NWABORTDUPLICATE;
extern TestFlag_t TEST_NWENABLESIGTERM;
extern TestFlag_t TEST_NWCADIPCPORT;
extern TestFlag_t TEST_NWDISABLE_CTRL_C;
extern TestFlag_t TEST_NWFORCEBACKUPUNICODEFILE;
extern TestFlag_t TEST_NWIGNORETRAILERERROR;
extern TestFlag_t TEST_NWNOSWITCHPROCESS;
extern TestFlag_t TEST_NWSKIPTRUSTEECHECK;
extern TestFlag_t TEST_NWSSISIZE;
extern TestFlag_t TEST_NWUSEAFPFORMACFILES;
extern TestFlag_t TEST_OEMDISPLAY;
extern TestFlag_t TEST_OEMNLSREPOS;
extern TestFlag_t TEST_OEMLOGMSGS;
extern TestFlag_t TEST_OLDRETRIEVEQUERY;
extern TestFlag_t TEST_ORIG_FAST_RESTORE;
extern TestFlag_t TEST_PERFMON;
extern TestFlag_t TEST_PIPEOPEN_WAIT;
extern TestFlag_t TEST_PRESERVE_CACHEDB;
extern TestFlag_t TEST_POLL_DELAY_TIME;
extern TestFlag_t TEST_POLL_TIMEOUT;
extern TestFlag_t TEST_PFR_MIN_REG_SIZE;
extern TestFlag_t TEST_PFR_MAX_MAN_REGS;
extern TestFlag_t TEST_PROPAGATE_ACL;
extern TestFlag_t TEST_PROXY_ADMIN_AUTH;
extern TestFlag_t TEST_PVR_BLOCKSIZED;
extern TestFlag_t TEST_PVR_BLOCKSIZET;
extern TestFlag_t TEST_PVR_NUMBUFFSD;
extern TestFlag_t TEST_PVR_NUMBUFFST;
extern TestFlag_t TEST_RECONPOOLSIZE;
extern TestFlag_t TEST_REGMERGE_ACTION;
extern TestFlag_t TEST_REMOUNTATTEMPTS;
extern TestFlag_t TEST_REMOUNTINTERVAL;
extern TestFlag_t TEST_RESERVEDFILENAMESBACKUP;
extern TestFlag_t TEST_RESTOREFILELIST;
extern TestFlag_t TEST_RESTOREMACHINEASR;
extern TestFlag_t TEST_RESTORE_ORIG_MACHINE;
extern TestFlag_t TEST_RESTORESESSDELAY;
extern TestFlag_t TEST_RESTORE_SFPFILES_INPLACE;
extern TestFlag_t TEST_RETURN_RC;
extern TestFlag_t TEST_SAVEDELTAFILE;
extern TestFlag_t TEST_SECINFOSIZE;
extern TestFlag_t TEST_SELECTENCODEWILDCARD;
extern TestFlag_t TEST_SENDVERBSIZE;
extern TestFlag_t TEST_SETVSSMAXRETRY;
extern TestFlag_t TEST_SETVSSDELAY;
extern TestFlag_t TEST_SESSTHRESHOLD;
extern TestFlag_t TEST_SHM_SERVER_CTL;
extern TestFlag_t TEST_SHMTIMEOUT;
extern TestFlag_t TEST_SHOWALLCONSISTENTRC;
extern TestFlag_t TEST_SHOWEXCLUDECACHE;
extern TestFlag_t TEST_SHOWTIERWINMIGSTATE;
extern TestFlag_t TEST_SKIPLPM;
extern TestFlag_t TEST_SKIPNTSECURITYCHANGES;
extern TestFlag_t TEST_SKIPSYSTEMEXCLUDE;
extern TestFlag_t TEST_SKIPTRIVIALZFSNFSV4ACLS;
extern TestFlag_t TEST_SKIPVFILER;
extern TestFlag_t TEST_SLOWDEMANDMIG;
extern TestFlag_t TEST_SMWINAUDITNODIR;
extern TestFlag_t TEST_SNAPDIFF_CHANGELOG;
extern TestFlag_t TEST_SNAPDIFF_DONTUSEDB;
extern TestFlag_t TEST_SNAPDIFF_GENFILELIST;
extern TestFlag_t TEST_SNAPDIFF_INCR;
extern TestFlag_t TEST_SNAPDIFF_DISABLE_STATUS;
extern TestFlag_t TEST_SNAPDIFF_NAMEFILTEROFF;
extern TestFlag_t TEST_SNAPDIFF_ONTAPFAP;
extern TestFlag_t TEST_SNAP_QUASNAP_CACHESIZE;
extern TestFlag_t TEST_SNAPSHOT_CMP_ATTRIB;
extern TestFlag_t TEST_SNAP_USER_INTERACT;
extern TestFlag_t TEST_SSL_FIPS_MODE;
extern TestFlag_t TEST_SSL_NO_IDENTITY_CHECK;
extern TestFlag_t TEST_SSL_TLS_CIPHER;
extern TestFlag_t TEST_SSL_V3_CIPHER;
extern TestFlag_t TEST_STREAMSEQ;
extern TestFlag_t TEST_SUBFILE_4G;
extern TestFlag_t TEST_SYNCFILEDELQUEUEDELAY;
extern TestFlag_t TEST_SYSFILES;
extern TestFlag_t TEST_SYSTEMOBJECT;
extern TestFlag_t TEST_TAKEOWNERSHIP;
extern TestFlag_t TEST_THREADSTACKSIZE;
extern TestFlag_t TEST_TIMEOUT;
extern TestFlag_t TEST_TXN_DELAY;
extern TestFlag_t TEST_TXN_DELAY_ABORT;
extern TestFlag_t TEST_TXN_DELAY_COMMIT;
extern TestFlag_t TEST_USEKXRCATALOG;
extern TestFlag_t TEST_VMBACKUP_TEST1;
extern TestFlag_t TEST_VMBACKUP_TEST2;
extern TestFlag_t TEST_VMBACKUP_TEST3;
extern TestFlag_t TEST_VSS_ALTERNATE_RESTORE;
extern TestFlag_t TEST_VSS_CLC;
extern TestFlag_t TEST_VSS_DISABLE_EXCL;
extern TestFlag_t TEST_VSS_DISABLE_POSTSNAP;
extern TestFlag_t TEST_VSS_EXPIMP;
extern TestFlag_t TEST_VSS_LOCAL_VOLUMES;
extern TestFlag_t TEST_VSS_NO_LSM;
extern TestFlag_t TEST_VSS_NO_RECONCILE;
extern TestFlag_t TEST_VSS_NO_WRITER;
extern TestFlag_t TEST_VSS_OFFLOAD;
extern TestFlag_t TEST_VSS_PERSISTENT;
extern TestFlag_t TEST_SNAP_VSS_QUERY;
extern TestFlag_t TEST_VSS_SHADOW_COPY_NUMBER;
extern TestFlag_t TEST_VSS_FILTER_WRITER;
extern TestFlag_t TEST_WAIT_FOR_SNAP_REST_FINISH;
extern TestFlag_t TEST_WILDCARDSARELITERALS;
extern TestFlag_t TEST_WINPE;
extern TestFlag_t TEST_VSSIRUSEHCI;
extern TestFlag_t TEST_VSS_SKIP_VERIFY_SVC_MTFC;

// ---- Tables -----------------------------------------------------------------

struct TrClass {
  const char* name;  // null in the last row
  trFlag_t* flag;
  int32_t comm;      // 1 for a communication class
};

struct TrAggrClass {
  const char* name;     // null in the last row
  const char* members;  // blank-separated class and aggregate names, ALL; "-" subtracts
};

struct TestClass {
  const char* name;  // null in the last row
  TestFlag_t* flag;
};

inline constexpr int kTrClassRows = 192;
inline constexpr int kTrAggrRows = 24;
inline constexpr int kTestFlagRows = 318;

// Each ends with a row whose name is null.
extern const TrClass ClassTable[kTrClassRows + 1];
extern const TrAggrClass AggrTable[kTrAggrRows + 1];
extern const TestClass TestClassTable[kTestFlagRows + 1];

// ---- Switching classes ------------------------------------------------------

// Applies the names of text to the classes (blank-separated, any case; "-"
// switches off; ALL is every class but TIMESTAMP and PREFIX). The first call
// after creation or a reset also turns TIMESTAMP and PREFIX on. Tracing
// becomes active and the comm-tracing state follows the classes, also after
// a failure. 0, or -1 at the first unknown name ("Invalid trace flag: %s\n"
// on standard output unless quiet; the names before it stay applied). Keeps
// errno.
int trEnable(const char* text, int quiet);
int trEnable(const char* text, int quiet, const TrClass* classTable, const TrAggrClass* aggrTable);
// Applies the names with enable 1 (on) or 0 (off): 0 or -1 as trEnable.
int ResolveName(const char* text, int enable, int quiet, const TrClass* classTable,
                const TrAggrClass* aggrTable);
// The row of an exact (already upper-cased) name, or -1.
int FindSimple(const char* name, const TrClass* classTable);
int FindAggregate(const char* name, const TrAggrClass* aggrTable);
int FindSimple(const char* name, const TestClass* testTable);

// Applies a TESTFLAGS value: 0, or -1 for an unknown name, a malformed number
// or quoted text, an unknown instrumentation class or no memory (flags set by
// earlier tokens stay set). ALL sets every row.
int trProcTestFlags(const char* text);
int trProcTestFlags(const char* text, const TestClass* testTable);

// ---- Listings ---------------------------------------------------------------

// The class and aggregate tables, the test-flag table, on standard output; 0.
int trQueryTraceFlags(void);
int trQueryTestFlags(void);
// Traces the classes that are on and where the trace goes; 0.
int trQuery(void);
// Kinds of trStatus: the trace listener's mode letters, which are also the
// keyword values ON 101, OFF 102, ALL 103 and BASIC 104.
inline constexpr int kTrStatusOn = 'e';     // the classes that are on
inline constexpr int kTrStatusOff = 'f';    // the classes that are off
inline constexpr int kTrStatusAll = 'g';    // every class with ON or OFF
inline constexpr int kTrStatusBasic = 'h';  // the settings only
// Size of the buffer that trStatus appends to.
inline constexpr int kTrStatusBufferSize = 65535;
// The settings (file, sizes, state) and the classes of the kind, appended to
// buffer (kTrStatusBufferSize bytes, cut to fit) or, for a null buffer,
// printed on standard output (the settings only while a line can be
// written). 0.
int trStatus(int kind, char* buffer);
// Traces the test flags that are on; 0.
int trPrintEnabledTestFlags(void);
