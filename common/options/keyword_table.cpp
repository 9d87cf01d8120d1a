/*
 * Turns the option names a user or options file writes into numeric ids and back, using a fixed
 * table of keywords in which an earlier row wins over a later one. An optSharedTable is built once
 * over such a table, with one index by id and one by first letter. A name then passes through
 * three stages, each asked only when the one before has no answer: the calling thread's recent
 * answers, the answers shared under a lock, and a scan of the rows. A separate table lists retired
 * keywords, and two free functions at the end search the fixed table directly, without an object
 * or stored answers.
 */
#include "common/options/keyword_table.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/core/keyword_match.h"
#include "common/core/tracked_memory.h"

// The keyword table in its stored order, which is the order of every search.
const optSharedOptionTableEntry_t optSharedOptionTable[] = {
    {"ACTIVATEKEY", 8, 439, kKwClassOption, 0},
    {"ADLOCATION", 5, 773, kKwClassParameter, 0},
    {"AFSBACKUPMNTPNT", 4, 122, kKwClassOption, 0},
    {"ALL", 2, 401, kKwClassParameter, 0},
    {"ALLOWWILDCARDCH", 15, 438, kKwClassOption, 0},
    {"ARCHMC", 5, 402, kKwClassOption, 0},
    {"ARCHSYMLINKASFILE", 8, 205, kKwClassServer, 0},
    {"ASNODENAME", 6, 700, kKwClassOption, 0},
    {"ASRFILESPATH", 11, 516, kKwClassOption, 0},
    {"ASRMODE", 4, 513, kKwClassOption, 0},
    {"AUTOFSRENAME", 5, 481, kKwClassOption, 0},
    {"AUDITLOGGING", 9, 208, kKwClassOption, 0},
    {"AUDITLOGNAME", 9, 209, kKwClassOption, 0},
    {"AUTOMOUNT", 5, 124, kKwClassOption, 0},
    {"BACKMC", 4, 785, kKwClassOption, 0},
    {"BACKUPDESTINATION", 10, 721, kKwClassParameter, 0},
    {"BACKUPREGISTRY", 7, 131, kKwClassOption, 0},
    {"BACKUPSETNAME", 10, 730, kKwClassParameter, 0},
    {"BACKUPTYPE", 7, 717, kKwClassParameter, 0},
    {"BASIC", 3, 442, kKwClassParameter, 0},
    {"CANDIDATESINTERVAL", 11, 487, kKwClassOption, 0},
    {"CASESENSITIVEAWARE", 14, 610, kKwClassServer, 0},
    {"CHANGINGRETRIES", 3, 141, kKwClassServer, 0},
    {"CHECKFORORPHANS", 6, 485, kKwClassOption, 0},
    {"CHECKTHRESHOLDS", 6, 142, kKwClassOption, 0},
    {"CLASS", 5, 500, kKwClassParameter, 0},
    {"CLIENTVIEW", 6, 147, kKwClassOption, 0},
    {"CLUSTERDISKSONLY", 13, 611, kKwClassOption, 0},
    {"CLUSTERNODE", 7, 441, kKwClassOption, 0},
    {"COMMMETHOD", 5, 144, kKwClassOption, 0},
    {"COLLOCATEBYFILESPEC", 3, 143, kKwClassServer, 0},
    {"COMMRESTARTDURATION", 12, 145, kKwClassOption, 0},
    {"COMMRESTARTINTERVAL", 12, 146, kKwClassOption, 0},
    {"COMPONENTNAME", 5, 728, kKwClassParameter, 0},
    {"COMPRESSALWAYS", 9, 148, kKwClassServer, 0},
    {"COMPRESSION", 9, 149, kKwClassServer, 0},
    {"COMPUTERNAME", 5, 515, kKwClassOption, 0},
    {"CONSOLE", 3, 152, kKwClassParameter, 0},
    {"COPYTYPE", 5, 722, kKwClassParameter, 0},
    {"DATABASE", 5, 720, kKwClassParameter, 0},
    {"DATEFORMAT", 4, 161, kKwClassOption, 0},
    {"DBHOSTNAME", 7, 719, kKwClassParameter, 0},
    {"DBPARTITIONNAME", 12, 718, kKwClassParameter, 0},
    {"DEFAULTSERVER", 8, 162, kKwClassOption, 0},
    {"DELETEFILES", 3, 403, kKwClassParameter, 0},
    {"DELTYPE", 4, 612, kKwClassParameter, 0},
    {"DESCRIPTION", 3, 404, kKwClassParameter, 0},
    {"DETAIL", 3, 405, kKwClassParameter, 0},
    {"DFSBACKUPMNTPNT", 4, 163, kKwClassOption, 0},
    {"DFSINCLEXCL", 4, 164, kKwClassOption, 0},
    {"DIFFSNAPSHOT", 12, 626, kKwClassParameter, 0},
    {"DIRMC", 4, 166, kKwClassServer, 0},
    {"DIRSONLY", 2, 406, kKwClassParameter, 0},
    {"DISABLENQR", 10, 761, kKwClassServer, 0},
    {"DISKBUFFSIZE", 5, 245, kKwClassOption, 0},
    {"DISKCACHELOCATION", 10, 265, kKwClassServer, 0},
    {"DOMAIN", 3, 167, kKwClassServer, 0},
    {"DOMAIN.IMAGE", 9, 465, kKwClassServer, 0},
    {"DOMAIN.NAS", 9, 499, kKwClassServer, 0},
    {"DOMAIN.SNAPSHOT", 11, 765, kKwClassServer, 0},
    {"VDMNODE", 5, 620, kKwClassOption, 0},
    {"VLTTRACELISTEN", 9, 170, kKwClassOption, 0},
    {"DYNAMICIMAGE", 8, 753, kKwClassParameter, 0},
    {"E2AOBJNAME", 11, 440, kKwClassOption, 0},
    {"EDITOR", 2, 181, kKwClassOption, 0},
    {"EFSDECRYPT", 5, 755, kKwClassOption, 0},
    {"ENABLE8DOT3NAMESUPPORT", 16, 197, kKwClassOption, 0},
    {"ENABLEARCHIVERETENTIONPROTECTION", 23, 605, kKwClassOption, 0},
    {"ENABLECLIENTENCRYPTKEY", 10, 471, kKwClassServer, 0},
    {"ENABLELANFREE", 7, 525, kKwClassOption, 0},
    {"ENABLESPMRETENTIONPROTECTION", 19, 319, kKwClassOption, 0},
    {"ENCRYPTIONTYPE", 11, 467, kKwClassServer, 0},
    {"ENCRYPTKEY", 8, 466, kKwClassServer, 0},
    {"ERRORLOGMAX", 9, 614, kKwClassOption, 0},
    {"ERRORLOGNAME", 9, 183, kKwClassOption, 0},
    {"ERRORLOGRETENTION", 9, 184, kKwClassOption, 0},
    {"ERRORPROG", 6, 185, kKwClassOption, 0},
    {"EVENTLOGGING", 6, 186, kKwClassOption, 0},
    {"EXCLUDE", 7, 187, kKwClassOption, 0},
    {"EXCLUDE.ARCHIVE", 9, 463, kKwClassOption, 0},
    {"EXCLUDE.ATTRIBUTE.SYMLINK", 22, 608, kKwClassOption, 0},
    {"EXCLUDE.BACKUP", 9, 188, kKwClassOption, 0},
    {"EXCLUDE.COMPRESSION", 12, 504, kKwClassOption, 0},
    {"EXCLUDE.DIR", 9, 189, kKwClassOption, 0},
    {"EXCLUDE.ENCRYPTION", 11, 470, kKwClassOption, 0},
    {"EXCLUDE.FILE", 9, 190, kKwClassOption, 0},
    {"EXCLUDE.FILE.BACKUP", 14, 191, kKwClassOption, 0},
    {"EXCLUDE.FILE.SPACEMGMT", 14, 192, kKwClassOption, 0},
    {"EXCLUDE.FS", 10, 193, kKwClassOption, 0},
    {"EXCLUDE.FS.NAS", 11, 498, kKwClassServer, 0},
    {"EXCLUDE.IMAGE", 9, 464, kKwClassOption, 0},
    {"EXCLUDE.RESTORE", 9, 507, kKwClassOption, 0},
    {"EXCLUDE.SPACEMGMT", 9, 194, kKwClassOption, 0},
    {"EXCLUDE.SUBFILE", 12, 502, kKwClassOption, 0},
    {"EXCLUDE.SYSTEMOBJECT", 15, 506, kKwClassOption, 0},
    {"EXCLUDE.SYSTEMSERVICE", 16, 509, kKwClassOption, 0},
    {"FAILOVERDISABLED", 5, 483, kKwClassOption, 0},
    {"FASTQUERYBACKUP", 5, 437, kKwClassOption, 0},
    {"RKBRANCH", 3, 780, kKwClassOption, 0},
    {"RKCLIENTNAME", 3, 783, kKwClassOption, 0},
    {"RKPOLICYNAME", 3, 782, kKwClassOption, 0},
    {"RKREPOSLOCATION", 3, 779, kKwClassOption, 0},
    {"RKSERVER", 3, 781, kKwClassOption, 0},
    {"RKVOLUMENAME", 3, 784, kKwClassOption, 0},
    {"FILELEVELTYPE", 6, 587, kKwClassOption, 1},
    {"FILELIST", 5, 429, kKwClassParameter, 0},
    {"FILENAME", 5, 200, kKwClassParameter, 0},
    {"FILESONLY", 6, 407, kKwClassParameter, 0},
    {"FILESPACE", 6, 201, kKwClassOption, 0},
    {"FILTER", 6, 207, kKwClassParameter, 0},
    {"FOLLOWSYMBOLIC", 3, 203, kKwClassOption, 0},
    {"FORCEUNLOCK", 6, 594, kKwClassParameter, 0},
    {"FROMDATE", 5, 408, kKwClassParameter, 0},
    {"FROMNODE", 5, 409, kKwClassParameter, 0},
    {"FROMOWNER", 5, 410, kKwClassParameter, 0},
    {"FROMTIME", 5, 411, kKwClassParameter, 0},
    {"FRSPRIMARYRESTORE", 11, 597, kKwClassOption, 0},
    {"GROUPNAME", 6, 588, kKwClassParameter, 0},
    {"GROUPOPERATION", 6, 591, kKwClassParameter, 0},
    {"GROUPS", 2, 211, kKwClassOption, 0},
    {"GROUPSTATE", 7, 592, kKwClassParameter, 0},
    {"GUITREEVIEWAFTERBACKUP", 8, 213, kKwClassOption, 0},
    {"HTTPPORT", 4, 434, kKwClassOption, 0},
    {"HSMDISABLEAUTOMIGDAEMONS", 8, 320, kKwClassOption, 0},
    {"HSMEVENTDESTROY", 8, 315, kKwClassOption, 0},
    {"HSMEXTOBJIDATTR", 8, 316, kKwClassOption, 0},
    {"HSMGROUPEDMIGRATE", 8, 317, kKwClassOption, 0},
    {"HSMIMMUTABLEFILES", 8, 318, kKwClassOption, 0},
    {"HSMREPARSETAG", 13, 621, kKwClassServer, 0},
    {"ICATPASSWORD", 8, 732, kKwClassOption, 0},
    {"ICSSNAME", 5, 221, kKwClassOption, 0},
    {"IFNEWER", 3, 412, kKwClassParameter, 0},
    {"IMAGE", 5, 517, kKwClassOption, 0},
    {"IMAGEGAPSIZE", 6, 580, kKwClassOption, 0},
    {"IMAGETOFILE", 7, 585, kKwClassParameter, 0},
    {"INACTIVE", 3, 413, kKwClassParameter, 0},
    {"INCLEXCL", 5, 222, kKwClassServer, 0},
    {"INCLUDE", 7, 223, kKwClassOption, 0},
    {"INCLUDE.ARCHIVE", 9, 460, kKwClassOption, 0},
    {"INCLUDE.ATTRIBUTE.SYMLINK", 22, 609, kKwClassOption, 0},
    {"INCLUDE.BACKUP", 9, 461, kKwClassOption, 0},
    {"INCLUDE.COMPRESSION", 12, 503, kKwClassOption, 0},
    {"INCLUDE.ENCRYPTION", 11, 469, kKwClassOption, 0},
    {"INCLUDE.FILE", 9, 224, kKwClassOption, 0},
    {"INCLUDE.FS", 10, 226, kKwClassOption, 0},
    {"INCLUDE.FS.NAS", 11, 497, kKwClassServer, 0},
    {"INCLUDE.IMAGE", 9, 462, kKwClassOption, 0},
    {"INCLUDE.SIZE", 12, 455, kKwClassOption, 0},
    {"INCLUDE.SUBFILE", 12, 501, kKwClassOption, 0},
    {"INCLUDE.SYSTEMOBJECT", 15, 505, kKwClassOption, 0},
    {"INCLUDE.SYSTEMSTATE", 16, 508, kKwClassOption, 0},
    {"INCRBYDATE", 4, 414, kKwClassParameter, 0},
    {"INCREMENTAL", 5, 453, kKwClassParameter, 0},
    {"INCRTHRESHOLD", 6, 225, kKwClassOption, 0},
    {"INSTANTRESTORE", 10, 766, kKwClassParameter, 0},
    {"JOURNALPIPE", 9, 724, kKwClassOption, 0},
    {"KERNELMESSAGES", 4, 231, kKwClassOption, 0},
    {"LANGUAGE", 4, 242, kKwClassOption, 0},
    {"LANFREECOMMMETHOD", 8, 526, kKwClassOption, 0},
    {"LANFREESHMPORT", 8, 528, kKwClassOption, 0},
    {"LANFREETCPPORT", 11, 527, kKwClassOption, 0},
    {"LANFREETCPSERVERADDRESS", 11, 529, kKwClassOption, 0},
    {"LARGECOMMBUFFERS", 8, 244, kKwClassOption, 0},
    {"LATEST", 3, 415, kKwClassParameter, 0},
    {"LOCALBACKUPSET", 11, 511, kKwClassOption, 0},
    {"LOCATION", 3, 454, kKwClassParameter, 0},
    {"LOGO", 4, 243, kKwClassOption, 0},
    {"MAKESPARSEFILE", 6, 253, kKwClassOption, 0},
    {"MANAGEDSERVICES", 8, 494, kKwClassServer, 0},
    {"MAXCANDPROCS", 7, 488, kKwClassServer, 0},
    {"MAXCMDRETRIES", 7, 256, kKwClassServer, 0},
    {"MAXMIGRATORS", 7, 486, kKwClassServer, 0},
    {"MAXRECALLDAEMONS", 7, 257, kKwClassOption, 0},
    {"MAXRECONCILEPROC", 7, 258, kKwClassOption, 0},
    {"MAXTHRESHOLDPROC", 4, 259, kKwClassOption, 0},
    {"MEMORYEFFICIENTBACKUP", 8, 264, kKwClassServer, 0},
    {"MIGRATEENCRYPTKEY", 10, 472, kKwClassOption, 0},
    {"MIGFILEEXPIRATION", 4, 260, kKwClassOption, 0},
    {"MIGRATESERVER", 4, 261, kKwClassOption, 0},
    {"MINMIGFILESIZE", 4, 432, kKwClassOption, 0},
    {"MINRECALLDAEMONS", 4, 262, kKwClassOption, 0},
    {"MODE", 4, 450, kKwClassParameter, 0},
    {"METHOD", 4, 767, kKwClassServer, 0},
    {"MONITOR", 3, 495, kKwClassParameter, 0},
    {"NAMEDPIPENAME", 3, 271, kKwClassOption, 0},
    {"NASNODENAME", 4, 496, kKwClassOption, 0},
    {"NFSTIMEOUT", 7, 282, kKwClassServer, 0},
    {"NODENAME", 3, 276, kKwClassOption, 0},
    {"NOJOURNAL", 3, 459, kKwClassParameter, 0},
    {"NOPROMPT", 3, 416, kKwClassParameter, 0},
    {"NOSNAPRESTORE", 7, 729, kKwClassOption, 0},
    {"NOTRACE", 3, 417, kKwClassParameter, 0},
    {"NUMBERFORMAT", 3, 277, kKwClassOption, 0},
    {"NWEXITNLMPROMPT", 10, 280, kKwClassOption, 0},
    {"NWIGNORECOMPRESSBIT", 11, 281, kKwClassOption, 0},
    {"NWIPCPORT", 9, 600, kKwClassOption, 0},
    {"NWPWFILE", 5, 278, kKwClassOption, 0},
    {"NWUSER", 4, 279, kKwClassOption, 0},
    {"OBJTYPE", 4, 613, kKwClassParameter, 0},
    {"OFF", 2, 418, kKwClassParameter, 0},
    {"ON", 2, 419, kKwClassParameter, 0},
    {"OPTFILE", 7, 292, kKwClassOption, 0},
    {"OPTIONFORMAT", 7, 291, kKwClassOption, 0},
    {"OVERLAPRECALL", 2, 433, kKwClassOption, 0},
    {"OFFLOADNODENAME", 11, 768, kKwClassServer, 0},
    {"PASSWORD", 3, 302, kKwClassOption, 0},
    {"PASSWORDACCESS", 9, 303, kKwClassOption, 0},
    {"PASSWORDDIR", 11, 304, kKwClassOption, 0},
    {"PICK", 2, 420, kKwClassParameter, 0},
    {"PITDATE", 4, 426, kKwClassParameter, 0},
    {"PITTIME", 4, 427, kKwClassParameter, 0},
    {"POSTNSCHEDULECMD", 7, 306, kKwClassServer, 0},
    {"POSTSCHEDULECMD", 6, 307, kKwClassServer, 0},
    {"POSTSNAPSHOTCMD", 8, 579, kKwClassServer, 0},
    {"PP", 2, 421, kKwClassParameter, 0},
    {"PRENSCHEDULECMD", 6, 308, kKwClassServer, 0},
    {"PRESCHEDULECMD", 5, 309, kKwClassServer, 0},
    {"PRESERVELASTACCESSDATE", 10, 584, kKwClassServer, 0},
    {"PRESERVEPATH", 6, 421, kKwClassParameter, 0},
    {"PRESNAPSHOTCMD", 7, 578, kKwClassServer, 0},
    {"PREVIEW", 4, 723, kKwClassParameter, 0},
    {"PROCESSORUTILIZATION", 9, 310, kKwClassOption, 0},
    {"QUERYDETAIL", 11, 778, kKwClassParameter, 0},
    {"QUERYSCHEDPERIOD", 8, 321, kKwClassServer, 0},
    {"QUERYSUMMARY", 12, 777, kKwClassParameter, 0},
    {"QUIET", 5, 322, kKwClassServer, 0},
    {"RECONCILEINTERVAL", 4, 331, kKwClassOption, 0},
    {"REMOVEOPERANDLIMIT", 8, 270, kKwClassParameter, 0},
    {"REPLACE", 3, 334, kKwClassOption, 0},
    {"RESETARCHIVEATTRIBUTE", 16, 596, kKwClassServer, 0},
    {"RESOURCEUTILIZATION", 6, 313, kKwClassServer, 0},
    {"RESTART", 7, 422, kKwClassParameter, 0},
    {"RESTORECHECKSTUBACCESS", 16, 763, kKwClassOption, 0},
    {"RESTOREMIGSTATE", 4, 335, kKwClassOption, 0},
    {"RETRYPERIOD", 6, 336, kKwClassServer, 0},
    {"REVOKEREMOTEACCESS", 6, 436, kKwClassOption, 0},
    {"RMSLIST", 7, 762, kKwClassParameter, 0},
    {"RUNASSERVICE", 6, 337, kKwClassOption, 0},
    {"SCHEDCMDDISABLED", 9, 490, kKwClassOption, 0},
    {"SCHEDCMDEXCEPTION", 9, 774, kKwClassOption, 0},
    {"SCHEDLOGMAX", 9, 615, kKwClassOption, 0},
    {"SCHEDLOGNAME", 9, 342, kKwClassOption, 0},
    {"SCHEDLOGRETENTION", 9, 343, kKwClassOption, 0},
    {"SCHEDMODE", 8, 344, kKwClassServer, 0},
    {"SCHEDRESTRETRDISABLED", 14, 741, kKwClassOption, 0},
    {"SCROLLLINES", 7, 346, kKwClassServer, 0},
    {"SCROLLPROMPT", 7, 347, kKwClassServer, 0},
    {"SERVERNAME", 2, 348, kKwClassOption, 0},
    {"SESSIONINITIATION", 8, 351, kKwClassOption, 0},
    {"SHMPORT", 4, 349, kKwClassOption, 0},
    {"SHMQUEUENAME", 4, 350, kKwClassOption, 0},
    {"SHOWMEMBERS", 5, 590, kKwClassParameter, 0},
    {"SIZE", 4, 456, kKwClassOption, 0},
    {"SKIPACL", 7, 725, kKwClassOption, 0},
    {"SKIPACLUPDATECHECK", 8, 726, kKwClassOption, 0},
    {"SKIPMIGRATED", 5, 314, kKwClassOption, 0},
    {"SKIPNTPERMISSIONS", 7, 430, kKwClassOption, 0},
    {"SKIPMISSINGSYSWFILES", 8, 797, kKwClassServer, 0},
    {"SKIPNTSECURITYCRC", 7, 431, kKwClassOption, 0},
    {"SNAPDIFF", 5, 625, kKwClassParameter, 0},
    {"SNAPSHOTCACHELOCATION", 14, 577, kKwClassServer, 0},
    {"SNAPSHOTCACHESIZE", 14, 576, kKwClassServer, 0},
    {"SNAPSHOTFSIDLERETRIES", 15, 583, kKwClassServer, 0},
    {"SNAPSHOTFSIDLEWAIT", 15, 582, kKwClassServer, 0},
    {"SNAPSHOTID", 10, 769, kKwClassParameter, 0},
    {"SNAPSHOTPOLICY", 11, 770, kKwClassServer, 0},
    {"SNAPSHOTPROVIDERFS", 17, 751, kKwClassServer, 0},
    {"SNAPSHOTPROVIDERIMAGE", 17, 752, kKwClassServer, 0},
    {"SNAPSHOTROOT", 9, 593, kKwClassParameter, 0},
    {"SRVOPTSETENCRYPTIONDISABLED", 12, 775, kKwClassOption, 0},
    {"SRVPREPOSTSCHEDDISABLED", 13, 740, kKwClassOption, 0},
    {"SRVPREPOSTSNAPDISABLED", 13, 742, kKwClassOption, 0},
    {"SSL", 3, 745, kKwClassOption, 0},
    {"STAGINGDIRECTORY", 10, 776, kKwClassServer, 0},
    {"STREAMSEQ", 3, 484, kKwClassOption, 0},
    {"SUBDIR", 2, 356, kKwClassServer, 0},
    {"SUBFILEBACKUP", 8, 477, kKwClassServer, 0},
    {"SUBFILECACHEPATH", 13, 478, kKwClassServer, 0},
    {"SUBFILECACHESIZE", 13, 479, kKwClassServer, 0},
    {"TAPEPROMPT", 5, 361, kKwClassServer, 0},
    {"TCPADMINPORT", 7, 373, kKwClassOption, 0},
    {"TCPBUFFSIZE", 4, 362, kKwClassOption, 0},
    {"TCPCADADDRESS", 7, 701, kKwClassOption, 0},
    {"TCPCLIENTADDRESS", 10, 363, kKwClassOption, 0},
    {"TCPCLIENTPORT", 10, 364, kKwClassOption, 0},
    {"TCPDEBUG", 4, 365, kKwClassOption, 0},
    {"TCPNODELAY", 4, 366, kKwClassOption, 0},
    {"TCPPORT", 4, 367, kKwClassOption, 0},
    {"TCPRECVDELAY", 9, 378, kKwClassServer, 0},
    {"TCPSENDDELAY", 9, 379, kKwClassServer, 0},
    {"TCPSERVERADDRESS", 4, 368, kKwClassOption, 0},
    {"TCPWINDOWSIZE", 4, 369, kKwClassOption, 0},
    {"TESTFLAGS", 2, 370, kKwClassOption, 0},
    {"TFLAGS", 2, 371, kKwClassOption, 0},
    {"TIMEFORMAT", 4, 372, kKwClassOption, 0},
    {"TOC", 3, 451, kKwClassParameter, 0},
    {"TODATE", 3, 423, kKwClassParameter, 0},
    {"TOTIME", 3, 424, kKwClassParameter, 0},
    {"TRACE", 5, 400, kKwClassParameter, 0},
    {"TRACEFILE", 7, 374, kKwClassOption, 0},
    {"TRACEFLAGS", 7, 375, kKwClassServer, 0},
    {"TRACEMAX", 6, 376, kKwClassServer, 0},
    {"TRACESEGSIZE", 6, 380, kKwClassServer, 0},
    {"TRAVERSE", 3, 206, kKwClassParameter, 0},
    {"TRUSTEDINTERFACE", 1, 731, kKwClassParameter, 0},
    {"TXNBYTELIMIT", 4, 377, kKwClassServer, 0},
    {"TYPE", 4, 551, kKwClassParameter, 0},
    {"USEDIRECTORY", 6, 512, kKwClassOption, 0},
    {"USELARGEBUFFERS", 6, 381, kKwClassOption, 0},
    {"USERS", 4, 382, kKwClassOption, 0},
    {"USEUNCNAMES", 6, 383, kKwClassOption, 0},
    {"USEUNICODEFILENAMES", 11, 428, kKwClassOption, 0},
    {"V2ARCHIVE", 2, 492, kKwClassParameter, 0},
    {"VERBOSE", 2, 391, kKwClassServer, 0},
    {"VERIFYIMAGE", 7, 586, kKwClassParameter, 0},
    {"VIRTUALFSNAME", 8, 589, kKwClassParameter, 0},
    {"VIRTUALMOUNTPOINT", 8, 393, kKwClassOption, 0},
    {"VIRTUALNODENAME", 8, 395, kKwClassOption, 0},
    {"VMBACKDIR", 7, 764, kKwClassServer, 0},
    {"VMBACKNODELETE", 9, 772, kKwClassServer, 0},
    {"VMBACKUPTYPE", 9, 760, kKwClassServer, 0},
    {"VMCHOST", 4, 757, kKwClassServer, 0},
    {"VMCPW", 4, 759, kKwClassServer, 0},
    {"VMCUSER", 4, 758, kKwClassServer, 0},
    {"VMLIST", 3, 756, kKwClassServer, 0},
    {"VOLINFORMATION", 3, 425, kKwClassParameter, 0},
    {"VSSALTSTAGINGDIR", 14, 710, kKwClassServer, 0},
    {"VSSUSESYSTEMPROVIDER", 13, 711, kKwClassServer, 0},
    {"WEBPORTS", 4, 493, kKwClassOption, 0},
    {"WRITERNAME", 7, 727, kKwClassParameter, 0},
    {"ZZZLASTENTRY", 3, 999, kKwClassOption, 0},
};

// The count is held apart from the rows, so adding or removing a keyword has to change both or the
// build stops. A new row also has to go above ZZZLASTENTRY: its id of 999 is what ends the loops
// over this table, and rows behind it would not be reached.
static_assert(sizeof(optSharedOptionTable) / sizeof(optSharedOptionTable[0]) == kKeywordRowCount);

// Retired keywords, for the option help of the command-line client.
const optExpiredOptionTableEntry_t optExpiredOptionTable[] = {
    {"ADMINPROMPTNL", 6, 121, 0, 1, 5, 2},
    {"ARCHIVESERVER", 8, 123, 0, 1, 5, 2},
    {"BACKUP", 6, 452, 0, 1, 5, 2},
    {"BACKUPEVENTLOG", 7, 130, 0, 1, 5, 2},
    {"BACKUPSERVER", 7, 132, 0, 1, 5, 2},
    {"BOOKS", 5, 133, 1, 1, 4, 2},
    {"CONFIRMBTWDATAVERB", 8, 150, 0, 1, 5, 3},
    {"CONFIRMFILESIZE", 8, 151, 0, 1, 5, 3},
    {"DOTDIRCHECK", 6, 168, 1, 1, 5, 2},
    {"DRECOVER", 2, 449, 2, 1, 6, 1},
    {"VLTCDEFAULTCOMMAND", 7, 169, 1, 1, 5, 1},
    {"ENDTXNWAIT", 7, 182, 0, 1, 5, 2},
    {"EVENTBACKUPDIR", 6, 195, 0, 1, 5, 2},
    {"EVENTRESTOREDIR", 6, 196, 0, 1, 5, 2},
    {"EVENTTYPE", 6, 606, 0, 1, 5, 3},
    {"FILTERFS", 4, 202, 0, 1, 5, 2},
    {"FSTYPES", 6, 204, 0, 1, 4, 2},
    {"GUIFILESYSINFO", 4, 212, 0, 1, 5, 2},
    {"HTTPSPORT", 5, 435, 0, 1, 5, 3},
    {"IMAGETYPE", 7, 581, 2, 1, 6, 1},
    {"IPXSOCKET", 5, 227, 0, 1, 5, 1},
    {"LANADAPTER", 4, 241, 0, 1, 5, 1},
    {"MACHINENAME", 4, 251, 0, 1, 5, 3},
    {"MAILPROG", 4, 252, 0, 1, 6, 1},
    {"MATCHALLCHAR", 6, 254, 0, 1, 5, 3},
    {"MATCHONECHAR", 6, 255, 0, 1, 5, 3},
    {"NASPASSWORD", 8, 396, 0, 1, 4, 2},
    {"NETBIOSBUFFERSIZE", 8, 272, 0, 1, 5, 1},
    {"NETBIOSNAME", 8, 273, 0, 1, 5, 1},
    {"NETBIOSSERVERNAME", 8, 274, 0, 1, 5, 1},
    {"NETBIOSTIMEOUT", 8, 275, 0, 1, 5, 1},
    {"NOBASE", 3, 448, 0, 1, 5, 2},
    {"PARTNERLUNAME", 3, 301, 0, 1, 5, 1},
    {"REGBACKUPDIR", 10, 332, 0, 1, 5, 2},
    {"REGSAVEDIR", 8, 333, 0, 1, 5, 2},
    {"SCHEDCMDUSER", 9, 491, 1, 1, 5, 2},
    {"SLOWINCREMENTAL", 4, 355, 1, 1, 6, 1},
    {"SYMBOLICDESTINATION", 3, 357, 0, 1, 5, 1},
    {"VIEWERBUFFSIZE", 4, 392, 0, 1, 5, 2},
    {"VIRTUALROOTUSER", 8, 394, 0, 1, 5, 2},
    {"ZZZLASTENTRY", 3, 999, 0, 1, 0, 0},
};

// Ties the retired rows to their declared count in the same way, the closing ZZZLASTENTRY row
// included.
static_assert(sizeof(optExpiredOptionTable) / sizeof(optExpiredOptionTable[0]) == kExpiredRowCount);

// A printf-style format that takes two strings and then two integers, in that order. Whoever
// prints with it has to pass exactly these four arguments, so a change to the conversions here has
// to be matched at the call.
const char* const kExpiredOptionHelpFormat =
    "Option Name         : %s\nServer administered : %s\n"
    "*** This option retired at version %d release %d ***\n\n";

namespace {

// The first row in table order that name abbreviates, null when none does
// (an empty name never matches).
const optSharedOptionTableEntry_t* search(const optSharedOptionTableEntry_t* table, int highestId,
                                          const char* name) {
  // A null table, a null name and an empty name all count as not found, which also lets the loop
  // below read name[0] without a further test.
  if (table == nullptr || name == nullptr || *name == '\0') return nullptr;
  // The loop has no row count. It relies on the table holding a row whose id is at least
  // highestId, and on that row being the last, because the ids are not in ascending order: the
  // first three are 439, 773 and 122.
  for (const optSharedOptionTableEntry_t* k = table;; ++k) {
    // An abbreviation starts with the keyword's first letter: the cheap test
    // first, the whole comparison only for the few keywords it leaves.
    if (k->keyword != nullptr && k->keyword[0] == name[0] && Abbrev(name, k->keyword, k->minAbbrev))
      return k;
    // Tested after the match, so the closing row can itself be found: its full name ZZZLASTENTRY
    // gives the row with id 999, the same number callers use for a name that is not found.
    if (k->id >= highestId) return nullptr;
  }
}

}  // namespace

namespace {

// Source of a distinct number for each table object. The recent answers below belong to a thread
// and not to a table, so they need a way to tell tables apart. An address would not do, since a
// new table can be placed where a destroyed one was. Atomic, because tables may be constructed on
// several threads.
std::atomic<uint64_t> tableSerials{0};

// The last answers a thread was given: the names an options file repeats
// are found again without the shared answers' lock.
struct RecentAnswer {
  // Constructed tables count from 1, so an unused slot matches no table. Without this test an
  // empty name, whose length is 0 like that of an unused slot, would be answered with id 0 instead
  // of the not-found value.
  uint64_t serial = 0;  // 0: empty
  int id = 0;
  uint32_t length = 0;  // of name
  // Holds up to 31 characters and the terminator. The longest keyword,
  // ENABLEARCHIVERETENTIONPROTECTION, has 32 letters, so when written in full it bypasses these
  // slots and goes to the shared answers each time; a form shortened to 31 letters or fewer fits.
  char name[32] = {};
};
constexpr size_t kRecentAnswers = 8;
// A ring: next is the slot to be overwritten, and it moves on only when an answer is stored, not
// when one is found. A ninth stored answer therefore replaces the first, however often that one
// was used in between.
struct RecentAnswers {
  RecentAnswer slot[kRecentAnswers];
  size_t next = 0;
};
// One ring per thread, shared by all the tables that thread asks. Since no other thread sees it,
// it is read and written without a lock.
thread_local RecentAnswers recentAnswers;

}  // namespace

// The rows are not copied: both indexes keep pointers into keywords, so that array has to outlive
// this object. The serial is taken by pre-increment, which makes the first one 1 and leaves 0 for
// unused slots.
optSharedTable::optSharedTable(const optSharedOptionTableEntry_t* keywords, int highest)
    : table(keywords), highestId(highest), serial(++tableSerials) {
  // With a null table or a negative highest id there is nothing to index. Both indexes stay empty
  // and the lookups still answer: ids give null and names give highestId.
  if (table == nullptr || highestId < 0) return;
  // One slot for each id from 0 to highestId inclusive, hence the added 1; with 999 that makes
  // 1000 pointers. Ids that no row uses keep a null slot, which the lookups by id pass on as no
  // entry.
  index = static_cast<const optSharedOptionTableEntry_t**>(
      vltCalloc(static_cast<size_t>(highestId) + 1, sizeof *index, __FILE__, __LINE__));
  // Without the id index the constructor stops before the first-letter index is built as well.
  // Names are still found, because scan falls back to the plain search when byFirst is empty.
  if (index == nullptr) return;
  for (const optSharedOptionTableEntry_t* k = table;; ++k) {
    // Where two rows share an id the later one stays. PP and PRESERVEPATH both have 421, so the
    // index leads to PRESERVEPATH, while optFirstKeywordOfId(421) returns the row of PP. The
    // comparison keeps a closing row with an id above highestId from being written past the end of
    // the array.
    if (k->id <= highestId) index[k->id] = k;
    if (k->id >= highestId) break;
  }
  initialized = 1;
  // The grouping by first letter only speeds up the search, so running out of memory here is not
  // passed on to whoever constructs the table.
  try {
    std::vector<const optSharedOptionTableEntry_t*> rows;
    for (const optSharedOptionTableEntry_t* k = table;; ++k) {
      // A row without a keyword has no first letter to be grouped under, and search cannot match
      // one either, so leaving it out changes no answer.
      if (k->keyword != nullptr && k->keyword[0] != '\0') rows.push_back(k);
      if (k->id >= highestId) break;
    }
    uint32_t counts[256] = {};
    for (const auto* k : rows) ++counts[static_cast<unsigned char>(k->keyword[0])];
    // Running totals turn the counts into ranges: the rows for letter b lie from firstStart[b] up
    // to, but not including, firstStart[b + 1]. The option table has 14 rows under A and 6 under
    // B, so A starts at 0, B at 14 and C at 20. The last pass writes element 256, so the array
    // needs 257 elements.
    for (int b = 0; b < 256; ++b) firstStart[b + 1] = firstStart[b] + counts[b];
    uint32_t next[256];
    // A working copy of the starts, because the loop that places the rows advances them while
    // firstStart has to keep the range limits for scan.
    for (int b = 0; b < 256; ++b) next[b] = firstStart[b];
    byFirst.resize(rows.size());
    // Rows are placed in table order, so within a letter their order is unchanged and the first
    // match in a range is the same row the full search would return. The table need not be
    // alphabetical for this: VDMNODE stands among the D rows but lands in the V range.
    for (const auto* k : rows) byFirst[next[static_cast<unsigned char>(k->keyword[0])]++] = k;
  } catch (const std::bad_alloc&) {
    // An empty byFirst is the sign for scan to use the full search, so whatever firstStart holds
    // by then is not read.
    byFirst.clear();
  }
}

// Frees the id index only; the keyword rows belong to the caller. Answers from this table may
// remain in the rings of any thread, but no later table gets the same serial, so they are not
// matched again.
optSharedTable::~optSharedTable() {
  if (index != nullptr) vltFree(index, __FILE__, __LINE__);
}

// Returns the id for an option or server keyword, the negated id for a parameter keyword, and
// highestId when nothing matches: with the option table INCLUDE gives 223, LATEST gives -415 and
// an unknown name gives 999. Answers are stored under the exact spelling asked, so an abbreviation
// and its full keyword take separate entries.
int optSharedTable::optSTStringToId(const char* name) const {
  // Has to come before strlen and before remembered builds a string_view, neither of which accepts
  // null; scan turns null into highestId.
  if (name == nullptr) return scan(name);
  const size_t length = strlen(name);
  const bool recentFits = length < sizeof RecentAnswer::name;
  // The length and serial are compared before the characters, so memcmp runs only on a slot of
  // this table that holds a name of the same length.
  if (recentFits) {
    for (const RecentAnswer& r : recentAnswers.slot)
      if (r.length == length && r.serial == serial && memcmp(r.name, name, length) == 0)
        return r.id;
  }
  // Asked outside the ring, this may take the lock and scan the rows. Not-found results come back
  // as ordinary ids and are stored like the others, so a repeated unknown name is also answered
  // from the ring.
  const int id = remembered(name);
  if (recentFits) {
    RecentAnswer& r = recentAnswers.slot[recentAnswers.next];
    recentAnswers.next = (recentAnswers.next + 1) % kRecentAnswers;
    r.serial = serial;
    r.id = id;
    r.length = static_cast<uint32_t>(length);
    // Copies the terminator too; recentFits limits length to 31, so at most 32 bytes are written.
    memcpy(r.name, name, length + 1);
  }
  return id;
}

int optSharedTable::remembered(const char* name) const {
  const std::string_view asked(name);
  {
    // Held only for the lookup and released before the scan, so a slow search does not hold up
    // other threads. Two threads may then scan the same new name at once, but both reach the same
    // id because the rows and indexes do not change after construction.
    std::lock_guard<std::mutex> hold(answersLock);
    auto found = answers.find(asked);
    if (found != answers.end()) return found->second;
  }
  const int id = scan(name);
  std::lock_guard<std::mutex> hold(answersLock);
  // A limit on growth, since the names come from input and misses are stored too. Nothing is
  // evicted: once kRemembered names are held, each new one is scanned whenever the thread's ring
  // does not have it. If another thread has stored the name meanwhile, emplace leaves that entry
  // as it is.
  if (answers.size() < kRemembered) {
    try {
      answers.emplace(asked, id);
    } catch (const std::bad_alloc&) {
      // Asked again, it is searched again.
    }
  }
  return id;
}

// Does the actual matching for this table, without reading or storing remembered answers. It reads
// only what the constructor built, so it needs no lock.
int optSharedTable::scan(const char* name) const {
  const optSharedOptionTableEntry_t* k = nullptr;
  // True when either allocation failed in the constructor, or when the table had no row to group;
  // search also copes with a null table or name.
  if (byFirst.empty()) {
    k = search(table, highestId, name);
  } else if (name != nullptr && *name != '\0') {
    // Only the rows that start with the name's first letter can match; the
    // first of them in table order that it abbreviates is the search's row.
    const auto first = static_cast<unsigned char>(name[0]);
    // The loop stops at the first match, which keeps the rule that the earlier row wins. For a
    // letter that starts no keyword both limits are equal and the body does not run.
    for (uint32_t i = firstStart[first]; i < firstStart[first + 1] && k == nullptr; ++i)
      if (Abbrev(name, byFirst[i]->keyword, byFirst[i]->minAbbrev)) k = byFirst[i];
  }
  if (k == nullptr) return highestId;
  // The sign tells the caller which class was matched. A negative result has to be negated before
  // it is used with the lookups by id, which answer null for negative numbers.
  return k->keywordClass == kKwClassParameter ? -static_cast<int>(k->id) : k->id;
}

// The range is 0 to highestId - 1. The slot for highestId may be filled, but it is withheld, so
// the not-found result of optSTStringToId gives null here instead of the ZZZLASTENTRY row. The
// index is tested as well because it is null when the constructor stopped early.
const optSharedOptionTableEntry_t* optSharedTable::optSTGetEntry(int id) const {
  if (index == nullptr || id < 0 || id >= highestId) return nullptr;
  return index[id];
}

// The pointer is to the row's own text in the keyword table, so the caller does not free it.
const char* optSharedTable::optSTGetKeyWord(int id) const {
  const optSharedOptionTableEntry_t* k = optSTGetEntry(id);
  return k != nullptr ? k->keyword : nullptr;
}

// Tests input against the one row the id leads to, not against the whole table, so it can say yes
// even where a search by name would stop at an earlier row. An id without a row gives false before
// Abbrev is called.
bool optSharedTable::optSTAbbrev(const char* input, int id) const {
  const optSharedOptionTableEntry_t* k = optSTGetEntry(id);
  return k != nullptr && Abbrev(input, k->keyword, k->minAbbrev) != 0;
}

// Searches the fixed table from the top on each call and returns the id without a sign: LATEST
// gives 415 here but -415 from optSTStringToId. A caller that needs the keyword's class cannot
// read it from this result. Null, empty and unknown names give 999.
int optGetOptionId(const char* name) {
  const optSharedOptionTableEntry_t* k = search(optSharedOptionTable, 999, name);
  return k != nullptr ? k->id : 999;
}

// Returns the earliest row with the id, where the index in optSharedTable keeps the latest.
const optSharedOptionTableEntry_t* optFirstKeywordOfId(int id) {
  for (const optSharedOptionTableEntry_t* k = optSharedOptionTable;; ++k) {
    // Compared before the end test, so asking for 999 returns the ZZZLASTENTRY row, while an id
    // that no row has runs to that row and gives null.
    if (k->id == id) return k;
    if (k->id >= 999) return nullptr;
  }
}
