// The option table and the keyword table against their listed contents, the
// keyword search, and the standard callback's validation kinds.
#include "common/options/option_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/environment_table.h"
#include "common/core/keyword_match.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl_callbacks.h"
#include "common/options/keyword_table.h"

namespace {

// The keyword rows as listed: keyword, id/minimum abbreviation, and "s" for a
// keyword of the server's option set or "p" for a command parameter.
const char* const kListedKeywords =
    "ACTIVATEKEY 439/8, ADLOCATION 773/5 p, AFSBACKUPMNTPNT 122/4, ALL 401/2 p, "
    "ALLOWWILDCARDCH 438/15, ARCHMC 402/5, ARCHSYMLINKASFILE 205/8 s, ASNODENAME 700/6, "
    "ASRFILESPATH 516/11, ASRMODE 513/4, AUTOFSRENAME 481/5, AUDITLOGGING 208/9, "
    "AUDITLOGNAME 209/9, AUTOMOUNT 124/5, BACKMC 785/4, BACKUPDESTINATION 721/10 p, "
    "BACKUPREGISTRY 131/7, BACKUPSETNAME 730/10 p, BACKUPTYPE 717/7 p, BASIC 442/3 p, "
    "CANDIDATESINTERVAL 487/11, CASESENSITIVEAWARE 610/14 s, CHANGINGRETRIES 141/3 s, "
    "CHECKFORORPHANS 485/6, CHECKTHRESHOLDS 142/6, CLASS 500/5 p, CLIENTVIEW 147/6, "
    "CLUSTERDISKSONLY 611/13, CLUSTERNODE 441/7, COMMMETHOD 144/5, "
    "COLLOCATEBYFILESPEC 143/3 s, COMMRESTARTDURATION 145/12, COMMRESTARTINTERVAL 146/12, "
    "COMPONENTNAME 728/5 p, COMPRESSALWAYS 148/9 s, COMPRESSION 149/9 s, COMPUTERNAME 515/5, "
    "CONSOLE 152/3 p, COPYTYPE 722/5 p, DATABASE 720/5 p, DATEFORMAT 161/4, "
    "DBHOSTNAME 719/7 p, DBPARTITIONNAME 718/12 p, DEFAULTSERVER 162/8, DELETEFILES 403/3 p, "
    "DELTYPE 612/4 p, DESCRIPTION 404/3 p, DETAIL 405/3 p, DFSBACKUPMNTPNT 163/4, "
    "DFSINCLEXCL 164/4, DIFFSNAPSHOT 626/12 p, DIRMC 166/4 s, DIRSONLY 406/2 p, "
    "DISABLENQR 761/10 s, DISKBUFFSIZE 245/5, DISKCACHELOCATION 265/10 s, DOMAIN 167/3 s, "
    "DOMAIN.IMAGE 465/9 s, DOMAIN.NAS 499/9 s, DOMAIN.SNAPSHOT 765/11 s, VDMNODE 620/5, "
    "VLTTRACELISTEN 170/9, DYNAMICIMAGE 753/8 p, E2AOBJNAME 440/11, EDITOR 181/2, "
    "EFSDECRYPT 755/5, ENABLE8DOT3NAMESUPPORT 197/16, "
    "ENABLEARCHIVERETENTIONPROTECTION 605/23, ENABLECLIENTENCRYPTKEY 471/10 s, "
    "ENABLELANFREE 525/7, ENABLESPMRETENTIONPROTECTION 319/19, ENCRYPTIONTYPE 467/11 s, "
    "ENCRYPTKEY 466/8 s, ERRORLOGMAX 614/9, ERRORLOGNAME 183/9, ERRORLOGRETENTION 184/9, "
    "ERRORPROG 185/6, EVENTLOGGING 186/6, EXCLUDE 187/7, EXCLUDE.ARCHIVE 463/9, "
    "EXCLUDE.ATTRIBUTE.SYMLINK 608/22, EXCLUDE.BACKUP 188/9, EXCLUDE.COMPRESSION 504/12, "
    "EXCLUDE.DIR 189/9, EXCLUDE.ENCRYPTION 470/11, EXCLUDE.FILE 190/9, "
    "EXCLUDE.FILE.BACKUP 191/14, EXCLUDE.FILE.SPACEMGMT 192/14, EXCLUDE.FS 193/10, "
    "EXCLUDE.FS.NAS 498/11 s, EXCLUDE.IMAGE 464/9, EXCLUDE.RESTORE 507/9, "
    "EXCLUDE.SPACEMGMT 194/9, EXCLUDE.SUBFILE 502/12, EXCLUDE.SYSTEMOBJECT 506/15, "
    "EXCLUDE.SYSTEMSERVICE 509/16, FAILOVERDISABLED 483/5, FASTQUERYBACKUP 437/5, "
    "RKBRANCH 780/3, RKCLIENTNAME 783/3, RKPOLICYNAME 782/3, RKREPOSLOCATION 779/3, "
    "RKSERVER 781/3, RKVOLUMENAME 784/3, FILELEVELTYPE 587/6, FILELIST 429/5 p, "
    "FILENAME 200/5 p, FILESONLY 407/6 p, FILESPACE 201/6, FILTER 207/6 p, "
    "FOLLOWSYMBOLIC 203/3, FORCEUNLOCK 594/6 p, FROMDATE 408/5 p, FROMNODE 409/5 p, "
    "FROMOWNER 410/5 p, FROMTIME 411/5 p, FRSPRIMARYRESTORE 597/11, GROUPNAME 588/6 p, "
    "GROUPOPERATION 591/6 p, GROUPS 211/2, GROUPSTATE 592/7 p, GUITREEVIEWAFTERBACKUP 213/8, "
    "HTTPPORT 434/4, HSMDISABLEAUTOMIGDAEMONS 320/8, HSMEVENTDESTROY 315/8, "
    "HSMEXTOBJIDATTR 316/8, HSMGROUPEDMIGRATE 317/8, HSMIMMUTABLEFILES 318/8, "
    "HSMREPARSETAG 621/13 s, ICATPASSWORD 732/8, ICSSNAME 221/5, IFNEWER 412/3 p, "
    "IMAGE 517/5, IMAGEGAPSIZE 580/6, IMAGETOFILE 585/7 p, INACTIVE 413/3 p, "
    "INCLEXCL 222/5 s, INCLUDE 223/7, INCLUDE.ARCHIVE 460/9, "
    "INCLUDE.ATTRIBUTE.SYMLINK 609/22, INCLUDE.BACKUP 461/9, INCLUDE.COMPRESSION 503/12, "
    "INCLUDE.ENCRYPTION 469/11, INCLUDE.FILE 224/9, INCLUDE.FS 226/10, "
    "INCLUDE.FS.NAS 497/11 s, INCLUDE.IMAGE 462/9, INCLUDE.SIZE 455/12, "
    "INCLUDE.SUBFILE 501/12, INCLUDE.SYSTEMOBJECT 505/15, INCLUDE.SYSTEMSTATE 508/16, "
    "INCRBYDATE 414/4 p, INCREMENTAL 453/5 p, INCRTHRESHOLD 225/6, INSTANTRESTORE 766/10 p, "
    "JOURNALPIPE 724/9, KERNELMESSAGES 231/4, LANGUAGE 242/4, LANFREECOMMMETHOD 526/8, "
    "LANFREESHMPORT 528/8, LANFREETCPPORT 527/11, LANFREETCPSERVERADDRESS 529/11, "
    "LARGECOMMBUFFERS 244/8, LATEST 415/3 p, LOCALBACKUPSET 511/11, LOCATION 454/3 p, "
    "LOGO 243/4, MAKESPARSEFILE 253/6, MANAGEDSERVICES 494/8 s, MAXCANDPROCS 488/7 s, "
    "MAXCMDRETRIES 256/7 s, MAXMIGRATORS 486/7 s, MAXRECALLDAEMONS 257/7, "
    "MAXRECONCILEPROC 258/7, MAXTHRESHOLDPROC 259/4, MEMORYEFFICIENTBACKUP 264/8 s, "
    "MIGRATEENCRYPTKEY 472/10, MIGFILEEXPIRATION 260/4, MIGRATESERVER 261/4, "
    "MINMIGFILESIZE 432/4, MINRECALLDAEMONS 262/4, MODE 450/4 p, METHOD 767/4 s, "
    "MONITOR 495/3 p, NAMEDPIPENAME 271/3, NASNODENAME 496/4, NFSTIMEOUT 282/7 s, "
    "NODENAME 276/3, NOJOURNAL 459/3 p, NOPROMPT 416/3 p, NOSNAPRESTORE 729/7, "
    "NOTRACE 417/3 p, NUMBERFORMAT 277/3, NWEXITNLMPROMPT 280/10, "
    "NWIGNORECOMPRESSBIT 281/11, NWIPCPORT 600/9, NWPWFILE 278/5, NWUSER 279/4, "
    "OBJTYPE 613/4 p, OFF 418/2 p, ON 419/2 p, OPTFILE 292/7, OPTIONFORMAT 291/7, "
    "OVERLAPRECALL 433/2, OFFLOADNODENAME 768/11 s, PASSWORD 302/3, PASSWORDACCESS 303/9, "
    "PASSWORDDIR 304/11, PICK 420/2 p, PITDATE 426/4 p, PITTIME 427/4 p, "
    "POSTNSCHEDULECMD 306/7 s, POSTSCHEDULECMD 307/6 s, POSTSNAPSHOTCMD 579/8 s, PP 421/2 p, "
    "PRENSCHEDULECMD 308/6 s, PRESCHEDULECMD 309/5 s, PRESERVELASTACCESSDATE 584/10 s, "
    "PRESERVEPATH 421/6 p, PRESNAPSHOTCMD 578/7 s, PREVIEW 723/4 p, "
    "PROCESSORUTILIZATION 310/9, QUERYDETAIL 778/11 p, QUERYSCHEDPERIOD 321/8 s, "
    "QUERYSUMMARY 777/12 p, QUIET 322/5 s, RECONCILEINTERVAL 331/4, "
    "REMOVEOPERANDLIMIT 270/8 p, REPLACE 334/3, RESETARCHIVEATTRIBUTE 596/16 s, "
    "RESOURCEUTILIZATION 313/6 s, RESTART 422/7 p, RESTORECHECKSTUBACCESS 763/16, "
    "RESTOREMIGSTATE 335/4, RETRYPERIOD 336/6 s, REVOKEREMOTEACCESS 436/6, RMSLIST 762/7 p, "
    "RUNASSERVICE 337/6, SCHEDCMDDISABLED 490/9, SCHEDCMDEXCEPTION 774/9, SCHEDLOGMAX 615/9, "
    "SCHEDLOGNAME 342/9, SCHEDLOGRETENTION 343/9, SCHEDMODE 344/8 s, "
    "SCHEDRESTRETRDISABLED 741/14, SCROLLLINES 346/7 s, SCROLLPROMPT 347/7 s, "
    "SERVERNAME 348/2, SESSIONINITIATION 351/8, SHMPORT 349/4, SHMQUEUENAME 350/4, "
    "SHOWMEMBERS 590/5 p, SIZE 456/4, SKIPACL 725/7, SKIPACLUPDATECHECK 726/8, "
    "SKIPMIGRATED 314/5, SKIPNTPERMISSIONS 430/7, SKIPMISSINGSYSWFILES 797/8 s, "
    "SKIPNTSECURITYCRC 431/7, SNAPDIFF 625/5 p, SNAPSHOTCACHELOCATION 577/14 s, "
    "SNAPSHOTCACHESIZE 576/14 s, SNAPSHOTFSIDLERETRIES 583/15 s, "
    "SNAPSHOTFSIDLEWAIT 582/15 s, SNAPSHOTID 769/10 p, SNAPSHOTPOLICY 770/11 s, "
    "SNAPSHOTPROVIDERFS 751/17 s, SNAPSHOTPROVIDERIMAGE 752/17 s, SNAPSHOTROOT 593/9 p, "
    "SRVOPTSETENCRYPTIONDISABLED 775/12, SRVPREPOSTSCHEDDISABLED 740/13, "
    "SRVPREPOSTSNAPDISABLED 742/13, SSL 745/3, STAGINGDIRECTORY 776/10 s, STREAMSEQ 484/3, "
    "SUBDIR 356/2 s, SUBFILEBACKUP 477/8 s, SUBFILECACHEPATH 478/13 s, "
    "SUBFILECACHESIZE 479/13 s, TAPEPROMPT 361/5 s, TCPADMINPORT 373/7, TCPBUFFSIZE 362/4, "
    "TCPCADADDRESS 701/7, TCPCLIENTADDRESS 363/10, TCPCLIENTPORT 364/10, TCPDEBUG 365/4, "
    "TCPNODELAY 366/4, TCPPORT 367/4, TCPRECVDELAY 378/9 s, TCPSENDDELAY 379/9 s, "
    "TCPSERVERADDRESS 368/4, TCPWINDOWSIZE 369/4, TESTFLAGS 370/2, TFLAGS 371/2, "
    "TIMEFORMAT 372/4, TOC 451/3 p, TODATE 423/3 p, TOTIME 424/3 p, TRACE 400/5 p, "
    "TRACEFILE 374/7, TRACEFLAGS 375/7 s, TRACEMAX 376/6 s, TRACESEGSIZE 380/6 s, "
    "TRAVERSE 206/3 p, TRUSTEDINTERFACE 731/1 p, TXNBYTELIMIT 377/4 s, TYPE 551/4 p, "
    "USEDIRECTORY 512/6, USELARGEBUFFERS 381/6, USERS 382/4, USEUNCNAMES 383/6, "
    "USEUNICODEFILENAMES 428/11, V2ARCHIVE 492/2 p, VERBOSE 391/2 s, VERIFYIMAGE 586/7 p, "
    "VIRTUALFSNAME 589/8 p, VIRTUALMOUNTPOINT 393/8, VIRTUALNODENAME 395/8, "
    "VMBACKDIR 764/7 s, VMBACKNODELETE 772/9 s, VMBACKUPTYPE 760/9 s, VMCHOST 757/4 s, "
    "VMCPW 759/4 s, VMCUSER 758/4 s, VMLIST 756/3 s, VOLINFORMATION 425/3 p, "
    "VSSALTSTAGINGDIR 710/14 s, VSSUSESYSTEMPROVIDER 711/13 s, WEBPORTS 493/4, "
    "WRITERNAME 727/7 p, ZZZLASTENTRY 999/3";

// One parsed item of kListedKeywords. "ADLOCATION 773/5 p" becomes keyword ADLOCATION, id 773,
// abbrev 5 and mark 'p'; an item without a trailing letter keeps the blank mark.
struct Listed {
  std::string keyword;
  int id;
  int abbrev;
  char mark;  // ' ', 's' or 'p'
};

// Splits the listing at each comma and blank, so the items must keep exactly that separator. The
// order of the result is the order of the listing, which the stored-order test relies on.
std::vector<Listed> listedKeywords() {
  std::vector<Listed> rows;
  std::string all(kListedKeywords);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(", ", start);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(start, end - start);
    // Steps over the two separator characters. For the last item end is the length of the text, so
    // start lands beyond it and the loop ends.
    start = end + 2;
    Listed row{"", 0, 0, ' '};
    // A mark is one letter after a blank, so the last character but one is a blank. In an unmarked
    // item such as "ACTIVATEKEY 439/8" that place holds the slash, and in "ALLOWWILDCARDCH 438/15"
    // a digit.
    if (item.size() > 2 && item[item.size() - 2] == ' ') {
      row.mark = item.back();
      item.resize(item.size() - 2);
    }
    // With the mark cut off, the last blank is the one between the keyword and its numbers.
    size_t blank = item.rfind(' ');
    row.keyword = item.substr(0, blank);
    sscanf(item.c_str() + blank + 1, "%d/%d", &row.id, &row.abbrev);
    rows.push_back(row);
  }
  return rows;
}

// Counts up to and including the row with id 999. That row has to be there, since nothing else
// stops the walk.
size_t optionRowCount() {
  size_t n = 0;
  while (optionTable[n].id != 999) ++n;
  return n + 1;
}

// Finds the row by way of the free optGetOptionId, which gives positive ids for command parameters
// too. Null therefore means an id without a row; a word that matches no keyword gives 999 and so
// the end row, not null.
const optionEntry* rowOf(const char* keyword) {
  int id = optGetOptionId(keyword);
  for (size_t i = 0; i < optionRowCount(); ++i)
    if (optionTable[i].id == id) return &optionTable[i];
  return nullptr;
}

// Every prefix of every keyword, and each with one letter changed, finds
// the row a plain first-match walk with Abbrev finds.
TEST(KeywordTable, EveryPrefixFindsTheFirstRowAnAbbreviationWalkFinds) {
  // The reference search: it tries the rows in table order and takes the first that Abbrev
  // accepts, so it shows which row wins when several keywords share a prefix.
  auto walk = [](const char* name) {
    for (const optSharedOptionTableEntry_t* k = optSharedOptionTable;; ++k) {
      if (Abbrev(name, k->keyword, k->minAbbrev)) return static_cast<int>(k->id);
      if (k->id >= 999) return 999;
    }
  };
  size_t tried = 0;
  for (const optSharedOptionTableEntry_t* k = optSharedOptionTable; k->id < 999; ++k) {
    std::string word = k->keyword;
    for (size_t n = 1; n <= word.size(); ++n) {
      std::string prefix = word.substr(0, n);
      ASSERT_EQ(optGetOptionId(prefix.c_str()), walk(prefix.c_str())) << prefix;
      // Z replaces the first letter, or Y where it was Z already, so the word really changes. The
      // altered word need not be unknown; both searches just have to give the same answer.
      prefix[0] = prefix[0] == 'Z' ? 'Y' : 'Z';
      ASSERT_EQ(optGetOptionId(prefix.c_str()), walk(prefix.c_str())) << prefix;
      ++tried;
    }
  }
  // Guards against a table that ends early, where the loops would compare next to nothing and
  // still pass.
  EXPECT_GT(tried, 1000u);
  EXPECT_EQ(optGetOptionId(""), 999);
}

// Row order is part of the contract, because an abbreviation goes to the first row that allows it.
// Moving a row can change which option a short name selects even if no row's contents change.
TEST(KeywordTable, HoldsTheListedRowsInTheirStoredOrder) {
  std::vector<Listed> listed = listedKeywords();
  // Has to be an ASSERT: the loop below indexes the static table by the length of the listing.
  ASSERT_EQ(listed.size(), static_cast<size_t>(kKeywordRowCount));
  for (size_t i = 0; i < listed.size(); ++i) {
    const optSharedOptionTableEntry_t& row = optSharedOptionTable[i];
    SCOPED_TRACE(listed[i].keyword);
    EXPECT_STREQ(row.keyword, listed[i].keyword.c_str());
    EXPECT_EQ(row.id, listed[i].id);
    EXPECT_EQ(row.minAbbrev, listed[i].abbrev);
    // Turns the listing's mark into the keyword class. The class matters to callers, since the
    // object's search negates the id of a kKwClassParameter row.
    uint16_t cls = listed[i].mark == 's'   ? kKwClassServer
                   : listed[i].mark == 'p' ? kKwClassParameter
                                           : kKwClassOption;
    EXPECT_EQ(row.keywordClass, cls);
    EXPECT_EQ(row.platformNote, listed[i].keyword == "FILELEVELTYPE" ? 1 : 0);
  }
  EXPECT_STREQ(optSharedOptionTable[kKeywordRowCount - 1].keyword, "ZZZLASTENTRY");
}

TEST(OptionTable, OneRowPerOptionIdAscendingAndNoneForParameters) {
  ASSERT_EQ(optionRowCount(), static_cast<size_t>(kOptionRowCount));
  std::set<int> optionIds, parameterIds;
  // The sets fold keywords that share an id, such as PP and PRESERVEPATH, both 421. ZZZLASTENTRY
  // carries no mark, so 999 lands among the option ids and matches the table's end row.
  for (const Listed& k : listedKeywords()) (k.mark == 'p' ? parameterIds : optionIds).insert(k.id);
  std::set<int> rowIds;
  for (size_t i = 0; i < optionRowCount(); ++i) {
    if (i > 0) {
      // Strictly ascending ids also rule out duplicates. The walks in optionObject stop at the
      // first row that reaches the highest id, so a row out of order could cut them short.
      EXPECT_LT(optionTable[i - 1].id, optionTable[i].id);
    }
    EXPECT_EQ(optionTable[i].reserved, 0);
    EXPECT_EQ(optionTable[i].reserved2, 0);
    rowIds.insert(optionTable[i].id);
  }
  // Comparing whole sets works both ways: an option keyword without a row fails, and so does a row
  // that no option keyword names.
  EXPECT_EQ(rowIds, optionIds);
  for (int id : parameterIds) EXPECT_EQ(rowIds.count(id), 0u) << id;
  EXPECT_EQ(optionTable[kOptionRowCount - 1].id, 999);
}

// Pins how many rows carry each where-allowed mask. The expected counts add up to 256, the value
// of kOptionRowCount, so a row moved from one mask to another upsets two of them.
TEST(OptionTable, WhereAllowedMasksAsDistributed) {
  std::map<int, int> counts;
  for (size_t i = 0; i < optionRowCount(); ++i) ++counts[optionTable[i].whereAllowed];
  std::map<int, int> expected = {{0x03, 97}, {0x05, 42}, {0xFF, 42}, {0x1B, 28},
                                 {0x20, 13}, {0x01, 7},  {0x04, 7},  {0x07, 5},
                                 {0x0B, 5},  {0x02, 3},  {0x06, 3},  {0x00, 4}};
  EXPECT_EQ(counts, expected);
  // These four rows share no bit with a mode, so optValidateOption2 refuses them with 429 wherever
  // they appear, even under kOptModeAny.
  for (const char* k : {"ALLOWWILDCARDCH", "E2AOBJNAME", "FASTQUERYBACKUP", "SIZE"})
    EXPECT_EQ(rowOf(k)->whereAllowed, 0) << k;
  // 0x07 is 0x01, 0x02 and 0x04 together: a file read on its own, the system options file and the
  // user options file.
  for (const char* k : {"DOMAIN", "DOMAIN.IMAGE", "DOMAIN.NAS", "DOMAIN.SNAPSHOT"})
    EXPECT_EQ(rowOf(k)->whereAllowed, 0x07) << k;
  // 0x20 is the bit that no reader sets. These rows are thus refused in the options files, yet
  // kOptModeAny is 0xFF, holds that bit too and lets them through.
  for (const char* k :
       {"ARCHMC", "BACKMC", "COMPUTERNAME", "FILELEVELTYPE", "IMAGE", "RKBRANCH", "RKCLIENTNAME",
        "RKPOLICYNAME", "RKREPOSLOCATION", "RKSERVER", "RKVOLUMENAME"})
    EXPECT_EQ(rowOf(k)->whereAllowed, 0x20) << k;
}

TEST(OptionTable, FiftyNineRowsBelongToOtherPlatforms) {
  int ignored = 0;
  for (size_t i = 0; i < optionRowCount(); ++i) {
    uint32_t mask = optionTable[i].platformMask;
    // Just two masks are in use. A row for other platforms carries the complement of this build's
    // mask, so the AND below gives 0 and validation accepts the option without effect.
    EXPECT_TRUE(mask == kOptPlatformAll || mask == kOptPlatformOther) << optionTable[i].id;
    if ((mask & kOptBuildPlatformMask) == 0) ++ignored;
  }
  EXPECT_EQ(ignored, 59);
  for (const char* k : {"ACTIVATEKEY",
                        "AFSBACKUPMNTPNT",
                        "CLUSTERNODE",
                        "CLUSTERDISKSONLY",
                        "SUBFILEBACKUP",
                        "SUBFILECACHEPATH",
                        "SUBFILECACHESIZE",
                        "SNAPSHOTCACHELOCATION",
                        "SNAPSHOTFSIDLERETRIES",
                        "SNAPSHOTFSIDLEWAIT",
                        "TCPSENDDELAY",
                        "TCPRECVDELAY",
                        "RKBRANCH",
                        "RKCLIENTNAME",
                        "RKPOLICYNAME",
                        "RKREPOSLOCATION",
                        "RKSERVER",
                        "RKVOLUMENAME",
                        "BACKMC",
                        "VMBACKDIR",
                        "VMBACKNODELETE",
                        "VMBACKUPTYPE",
                        "VMCHOST",
                        "VMCPW",
                        "VMCUSER",
                        "VMLIST"})
    EXPECT_EQ(rowOf(k)->platformMask, kOptPlatformOther) << k;
  // The statements: 28 for every include/exclude file, four (the Windows
  // system-state ones, another platform's) with 0x0B.
  int statements = 0, everywhere = 0;
  for (size_t i = 0; i < optionRowCount(); ++i) {
    // A statement is recognised by its callback rather than by its name, so a new include or
    // exclude row is counted as soon as it uses mxIECallBack.
    if (optionTable[i].callback != mxIECallBack) continue;
    ++statements;
    // 0x1B is 0x01, 0x02, 0x08 and 0x10 together. The missing 0x04 keeps these statements out of
    // the user options file.
    if (optionTable[i].whereAllowed == 0x1B) ++everywhere;
  }
  EXPECT_EQ(statements, 32);
  EXPECT_EQ(everywhere, 28);
  for (const char* k : {"INCLUDE.SYSTEMOBJECT", "EXCLUDE.SYSTEMOBJECT", "INCLUDE.SYSTEMSTATE",
                        "EXCLUDE.SYSTEMSERVICE"}) {
    EXPECT_EQ(rowOf(k)->whereAllowed, 0x0B) << k;
    EXPECT_EQ(rowOf(k)->platformMask, kOptPlatformOther) << k;
  }
}

// The rows given in full: type, kind, limits, modifier, default, where, classes, prescan.
struct Given {
  // Looked up with rowOf, so it should be the full keyword; an abbreviation would resolve to the
  // first row that allows it.
  const char* keyword;
  uint32_t type, kind;
  // The unit depends on the row. TXNBYTELIMIT limits the number as typed, 300 to 2097152
  // kilobytes, while the ERRORLOGMAX maximum of 2146435072 is the stored byte count, 2047 times
  // 1048576. For toggles the pair holds the values stored for yes and no: SUBDIR has 1 and 2.
  uint64_t minimum, maximum;
  uint32_t modifier;
  // Already in the stored unit, because writeDefault copies it without scaling. The TXNBYTELIMIT
  // default 26214400 is 25600 kilobytes in bytes.
  uint64_t dflt;
  uint8_t where;
  // Bits of the kOptClass constants. 0x305 is 0x200, 0x100, 0x004 and 0x001, which includes the
  // command-line backup client; 0x384 of HTTPPORT lacks 0x001, so that program ignores the option.
  uint16_t classes;
  bool prescan;
};

TEST(OptionTable, TheGivenRowsAsStated) {
  const Given given[] = {
      {"COMMMETHOD", 3, 11, 0, 0, 1, 1, 0x03, 0xFFFF, false},
      {"TCPPORT", 3, 6, 1, 32767, 1, 1500, 0x03, 0xFFFF, false},
      {"TCPSERVERADDRESS", 7, 3, 1, 64, 1, 0, 0x03, 0xFFFF, false},
      {"TCPBUFFSIZE", 4, 11, 1, 512, 1, 32768, 0x03, 0xFFFF, false},
      {"TCPWINDOWSIZE", 3, 11, 0, 1024, 1, 64512, 0x03, 0xFFFF, false},
      {"TCPNODELAY", 6, 1, 1, 0, 1, 1, 0x03, 0xFFFF, false},
      {"SHMPORT", 3, 6, 1000, 32767, 1, 1510, 0x03, 0xFFFF, false},
      {"HTTPPORT", 3, 6, 1000, 32767, 1, 1581, 0x03, 0x384, false},
      {"LANFREETCPPORT", 3, 6, 1, 32767, 1, 1500, 0x03, 0xFFFF, false},
      {"NODENAME", 7, 11, 0, 64, 1, 0, 0x03, 0x3E5, false},
      {"SERVERNAME", 7, 3, 1, 64, 1, 0, 0x06, 0xFFFF, true},
      {"DEFAULTSERVER", 7, 3, 1, 64, 1, 0, 0xFF, 0xFFFF, false},
      {"MIGRATESERVER", 7, 3, 1, 64, 1, 0, 0xFF, 0xFFFF, false},
      {"PASSWORD", 7, 3, 0, 64, 1, 0, 0xFF, 0xFFFD, false},
      {"PASSWORDACCESS", 3, 12, 0, 0, 1, 0, 0x03, 0x345, false},
      {"PASSWORDDIR", 7, 4, 1, 1023, 4, 0, 0x03, 0xFFFF, false},
      {"ENCRYPTKEY", 3, 12, 0, 0, 1, 1, 0x03, 0x345, false},
      {"ENCRYPTIONTYPE", 3, 12, 0, 0, 1, 1, 0x03, 0x345, false},
      {"COMPRESSION", 6, 1, 1, 0, 1, 0, 0x03, 0x365, false},
      {"TXNBYTELIMIT", 4, 6, 300, 2097152, 2, 26214400, 0x03, 0xFFFF, false},
      {"RESOURCEUTILIZATION", 3, 6, 1, 100, 1, 2, 0x03, 0x305, false},
      {"DISKBUFFSIZE", 4, 6, 16, 1023, 1, 0, 0x03, 0xFFFF, false},
      {"ERRORLOGMAX", 4, 6, 0, 2146435072, 3, 0, 0x03, 0xFFFF, true},
      {"SCHEDLOGMAX", 4, 6, 0, 2146435072, 3, 0, 0x03, 0xFFFF, true},
      {"ERRORLOGRETENTION", 2, 11, 0, 9999, 1, 10000, 0x03, 0xFFFF, true},
      {"SCHEDLOGRETENTION", 2, 11, 0, 9999, 1, 10000, 0x03, 0xFFFF, true},
      {"SCHEDLOGNAME", 7, 4, 1, 1279, 1, 0, 0x03, 0x305, true},
      {"AUDITLOGNAME", 7, 4, 1, 1280, 1, 0, 0x03, 0x305, true},
      {"AUDITLOGGING", 3, 12, 0, 0, 1, 0, 0x03, 0x305, true},
      {"TRACEFILE", 7, 11, 0, 0, 1, 0, 0x05, 0xFFFF, true},
      {"TRACEFLAGS", 7, 11, 0, 0, 1, 0, 0xFF, 0xFFFF, true},
      {"TRACEMAX", 4, 6, 0, 4294967295u, 1, 0, 0x05, 0xFFFF, true},
      {"TRACESEGSIZE", 4, 6, 0, 1000, 1, 0, 0x05, 0xFFFF, true},
      {"TESTFLAGS", 3, 11, 0, 0, 0, 0, 0xFF, 0xFFFF, true},
      {"LANGUAGE", 7, 11, 0, 1024, 1, 0, 0x05, 0xFFFF, true},
      {"SCHEDMODE", 3, 12, 0, 0, 1, 1, 0x03, 0x3C5, false},
      {"QUERYSCHEDPERIOD", 1, 6, 1, 9999, 1, 12, 0x03, 0x305, false},
      {"MAXCMDRETRIES", 1, 6, 0, 9999, 1, 2, 0x03, 0x305, false},
      {"RETRYPERIOD", 1, 6, 1, 9999, 1, 20, 0x03, 0x305, false},
      {"CHANGINGRETRIES", 3, 6, 0, 4, 1, 4, 0x03, 0x305, false},
      {"MANAGEDSERVICES", 2, 12, 0, 0, 1, 2, 0x03, 0x385, false},
      {"VERBOSE", 3, 2, 4, 0, 1, 4, 0x05, 0x325, false},
      {"QUIET", 3, 2, 0, 4, 1, 4, 0x05, 0x325, false},
      {"SUBDIR", 3, 1, 1, 2, 1, 2, 0x05, 0x321, false},
      {"REPLACE", 3, 12, 0, 0, 1, 1, 0x05, 0x305, false},
      {"SNAPSHOTCACHESIZE", 3, 6, 1, 100, 1, 100, 0x03, 0xFFFF, false},
      {"IMAGEGAPSIZE", 4, 10, 0, 4294967295u, 1, 32, 0x03, 0x345, false},
      {"DOMAIN", 10, 11, 0, 0, 1, 0, 0x07, 0x305, false},
      {"INCLEXCL", 10, 0, 0, 0, 1, 0, 0x03, 0x365, false},
      {"OPTFILE", 7, 4, 0, 1279, 1, 0, 0x03, 0xFFFF, true},
      {"SSL", 6, 1, 1, 0, 1, 0, 0x03, 0xFFFF, false},
      {"TCPCLIENTPORT", 3, 6, 1000, 32767, 1, 1501, 0x03, 0xFFFF, false},
  };
  for (const Given& g : given) {
    const optionEntry* row = rowOf(g.keyword);
    // Stops the test here, because the checks below read through the pointer.
    ASSERT_NE(row, nullptr) << g.keyword;
    SCOPED_TRACE(g.keyword);
    EXPECT_EQ(row->valueType, g.type);
    EXPECT_EQ(row->validKind, g.kind);
    EXPECT_EQ(row->minimum, g.minimum);
    EXPECT_EQ(row->maximum, g.maximum);
    EXPECT_EQ(row->modifier, g.modifier);
    EXPECT_EQ(row->defaultValue, g.dflt);
    EXPECT_EQ(row->whereAllowed, g.where);
    EXPECT_EQ(row->classMask, g.classes);
    // Any non-zero prescan value means the same to setDefaults, so only zero or non-zero is
    // compared.
    EXPECT_EQ(row->prescan != 0, g.prescan);
  }
  EXPECT_STREQ(rowOf("JOURNALPIPE")->defaultString, "/tmp/kvdjbbd.pipe.jnlSessionMgr");
  // 257 bytes hold 256 characters and the terminator.
  EXPECT_EQ(rowOf("JOURNALPIPE")->maxLength, 257u);
  // One more than the row's maximum of 64, which leaves the byte for the terminator.
  EXPECT_EQ(rowOf("TCPSERVERADDRESS")->maxLength, 65u);
  EXPECT_EQ(rowOf("ERRORLOGNAME")->maxLength, 1280u);
  // Fields that two options share.
  EXPECT_EQ(rowOf("NODENAME")->fieldDescriptor, rowOf("VIRTUALNODENAME")->fieldDescriptor);
  // The two options are opposite switches on one field: yes stores 4 for VERBOSE and 0 for QUIET,
  // so the one processed last decides. Both rows default to 4, so it does not matter which of them
  // setDefaults writes last.
  EXPECT_EQ(rowOf("QUIET")->fieldDescriptor, rowOf("VERBOSE")->fieldDescriptor);
  EXPECT_EQ(rowOf("INCLEXCL")->fieldDescriptor, rowOf("DFSINCLEXCL")->fieldDescriptor);
  EXPECT_EQ(rowOf("TRACEFLAGS")->fieldDescriptor, rowOf("TFLAGS")->fieldDescriptor);
  EXPECT_EQ(rowOf("VIRTUALMOUNTPOINT")->fieldDescriptor, rowOf("FILESPACE")->fieldDescriptor);
  EXPECT_EQ(rowOf("USELARGEBUFFERS")->fieldDescriptor, rowOf("LARGECOMMBUFFERS")->fieldDescriptor);
  // Descriptor 0 makes GetFieldAddress return null. A default pass skips such rows, and their
  // callbacks have to keep the value elsewhere or not at all.
  for (const char* k : {"INCLUDE", "EXCLUDE.DIR", "TESTFLAGS", "SIZE", "FILELEVELTYPE"})
    EXPECT_EQ(rowOf(k)->fieldDescriptor, 0u) << k;
}

// Every value that passes a row's bounds must fit its field: a character
// array holds the longest accepted text and its terminator.
TEST(OptionTable, AcceptedTextsFitTheirFields) {
  for (size_t i = 0; i < optionRowCount(); ++i) {
    const optionEntry& row = optionTable[i];
    SCOPED_TRACE(row.id);
    if (row.valueType == kOptTypeChars || row.valueType == kOptTypeBytes) {
      EXPECT_GT(row.maxLength, 0u);
      if (row.validKind == kOptKindToken || row.validKind == kOptKindName) {
        // Has to be strictly less, since the maximum counts characters without the terminator: 64
        // characters need a field of 65 bytes.
        EXPECT_LT(row.maximum, row.maxLength);
      }
    } else {
      // Keeping maxLength at 0 for the other types lets the bounds check below add it for each row
      // without asking for the type.
      EXPECT_EQ(row.maxLength, 0u);
    }
    if (row.validKind == kOptKindKeyword) {
      // A keyword row without a list could not match a word, and the loop below reads the list at
      // once, hence the ASSERT.
      ASSERT_NE(row.keywordList, nullptr);
      size_t n = 0;
      while (row.keywordList[n].keyword != nullptr) ++n;
      EXPECT_GT(n, 0u);
    }
    // optValidateOption2 calls through this pointer without a null test, so each row has to supply
    // a callback.
    EXPECT_NE(row.callback, nullptr);
    if (row.fieldDescriptor != 0) {
      // The descriptor is the offset plus one, so offset plus length within the record reads as
      // descriptor plus length up to the record size plus one. For rows that are not arrays
      // maxLength is 0, and the check covers where the field starts.
      EXPECT_LE(row.fieldDescriptor + row.maxLength, sizeof(clientOptionFields) + 1);
    }
  }
}

TEST(RetiredKeywords, FortyNamedRowsAndTheEnd) {
  // kExpiredRowCount includes the end row, which puts the last retired keyword at kExpiredRowCount
  // - 2. This is an ASSERT because the fixed indexes below depend on that layout.
  ASSERT_STREQ(optExpiredOptionTable[kExpiredRowCount - 1].keyword, "ZZZLASTENTRY");
  EXPECT_EQ(optExpiredOptionTable[kExpiredRowCount - 1].id, 999);
  const optExpiredOptionTableEntry_t& first = optExpiredOptionTable[0];
  EXPECT_STREQ(first.keyword, "ADMINPROMPTNL");
  EXPECT_EQ(first.id, 121);
  EXPECT_EQ(first.minAbbrev, 6);
  const optExpiredOptionTableEntry_t& drecover = optExpiredOptionTable[9];
  EXPECT_STREQ(drecover.keyword, "DRECOVER");
  EXPECT_EQ(drecover.serverAdministered, 2);
  EXPECT_EQ(drecover.version, 6);
  EXPECT_EQ(drecover.release, 1);
  EXPECT_STREQ(optExpiredOptionTable[kExpiredRowCount - 2].keyword, "VIRTUALROOTUSER");
  for (int i = 0; i < kExpiredRowCount; ++i) EXPECT_EQ(optExpiredOptionTable[i].one, 1);
  char text[256];
  // The format takes the keyword, the word for server administered, then version and release. A
  // change in the order or type of these arguments would break the callers of the format along
  // with this text.
  snprintf(text, sizeof text, kExpiredOptionHelpFormat, "BOOKS", "Yes", 4, 2);
  EXPECT_STREQ(text,
               "Option Name         : BOOKS\nServer administered : Yes\n"
               "*** This option retired at version 4 release 2 ***\n\n");
}

// Compared by position, so inserting or moving a variable fails here even when every name is still
// present. The entry after the last name closes the list.
TEST(EnvironmentList, TheVariablesInOrder) {
  const char* names[] = {"VLT_LOG",     "VLT_DIR",     "VLT_CONFIG",  "LANG",
                         "VLTI_LOG",    "VLTI_DIR",    "VLTI_CONFIG", "VLTODBC_CONFIG",
                         "VLTODBC_DIR", "VLTODBC_LOG", "VLTG_DIR",    "VLT_CDP"};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
    EXPECT_STREQ(dfltVarList[i].varName, names[i]);
  EXPECT_STREQ(dfltVarList[12].varName, "");
}

// ---- keyword search ----------------------------------------------------------

class OptionObjectTest : public ::testing::Test {
 protected:
  // Each test gets an object of its own, built as the command-line backup client, so class checks
  // use bit 0x001. The ASSERTs stop a test whose object failed to build its tables, index and
  // defaults.
  void SetUp() override {
    options = new clientOptions(CLBackup);
    ASSERT_NE(options->optGetShTabP(), nullptr);
    ASSERT_EQ(options->initialized, 1);
  }
  void TearDown() override { delete options; }

  // Validation through the row of name, in the given mode.
  int validate(const char* name, const char* value, uint8_t mode = kOptModeAny, int store = 1,
               uint8_t source = kOptSrcFile) {
    // The mode stays set on the object after the call, so later direct calls to optValidateOption2
    // in the same test run under the mode used last.
    EXPECT_EQ(options->optSetValidMode(mode), 0);
    int id = options->optGetOptionId(name);
    // The object's search negates the ids of command parameters, and the validator takes positive
    // ids only.
    if (id < 0) id = -id;
    return options->optValidateOption2(value, name, 1, store, source, id);
  }
  // Reads a numeric field at the width its row gives. Returning 64 bits keeps an unsigned value
  // such as 4294967295 from turning negative.
  int64_t number(const char* keyword) {
    uint32_t type = 0;
    void* field = nullptr;
    options->optGetOptionInfo(optGetOptionId(keyword), &type, &field);
    EXPECT_NE(field, nullptr) << keyword;
    if (field == nullptr) return -1;
    switch (type) {
      case kOptTypeS16:
        return *static_cast<int16_t*>(field);
      case kOptTypeU16:
        return *static_cast<uint16_t*>(field);
      case kOptTypeS32:
        return *static_cast<int32_t*>(field);
      // Covers the types stored in 32 unsigned bits: u32, bool and the enumeration. The u8 and u64
      // types have no case, so this helper is not for rows of those types.
      default:
        return *static_cast<uint32_t*>(field);
    }
  }
  std::string text(const char* keyword) {
    uint32_t type = 0;
    void* field = nullptr;
    options->optGetOptionInfo(optGetOptionId(keyword), &type, &field);
    if (field == nullptr) return "<none>";
    // A type 8 field holds a pointer to its text, while a type 7 field is the text itself, so only
    // the first needs another dereference and can be null.
    if (type == kOptTypeString) {
      const char* s = *static_cast<char**>(field);
      return s != nullptr ? s : "<null>";
    }
    return static_cast<const char*>(field);
  }
  // Made in SetUp and deleted in TearDown, so fields must not be read through it once a test body
  // has ended.
  clientOptions* options = nullptr;
};

// SERVERNAME needs two letters, so SE finds 348 and S finds nothing. E2AOBJNAME has ten letters
// and a minimum of eleven, so only the whole word counts. TRACEF is one letter short of the seven
// that TRACEFILE and TRACEFLAGS need. Lower-case se finds nothing, because the search compares
// letters as given and ValidateOption does the upper-casing.
TEST_F(OptionObjectTest, AbbreviationsFindTheFirstRowThatAllowsThem) {
  struct Case {
    const char* name;
    int objectId;  // negated for command parameters
    // What the free function returns: the same row, with the id left positive for command
    // parameters. PP gives 421 here and -421 from the object.
    int freeId;
  } cases[] = {
      {"SE", 348, 348},
      {"S", 999, 999},
      {"SERVERNAME", 348, 348},
      {"PP", -421, 421},
      {"PRESERVEPATH", -421, 421},
      {"PRESC", 309, 309},
      {"E2AOBJNAME", 440, 440},
      {"E2AOBJNAM", 999, 999},
      {"", 999, 999},
      {"se", 999, 999},
      {"ZZZLASTENTRY", 999, 999},
      {"TRACEFILE", 374, 374},
      {"TRACEF", 999, 999},
      {"TRACEFL", 375, 375},
      {"TRACEMA", 376, 376},
      {"TRACES", 380, 380},
      {"AL", -401, 401},
      {"OF", -418, 418},
      {"ON", -419, 419},
      {"BAS", -442, 442},
      {"DOM", 167, 167},
      {"DO", 999, 999},
      {"SERVERNAMEX", 999, 999},
      {"T", -731, 731},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(options->optGetOptionId(c.name), c.objectId) << c.name;
    EXPECT_EQ(optGetOptionId(c.name), c.freeId) << c.name;
  }
  // The free function takes a null name for an unknown one.
  EXPECT_EQ(optGetOptionId(nullptr), 999);
}

// The object's keyword search (grouped by first letter) finds for every
// keyword and every abbreviation of it the row the plain walk of the static
// table finds: the first row in table order. Asked again, from the answers
// the object remembers (more names than it keeps), the same row.
TEST_F(OptionObjectTest, KeywordSearchAgreesWithTheTableWalkOnEveryPrefix) {
  // The first entries are names outside the usual letters: an empty one, lower case, a digit, a
  // hyphen and a byte above 0x7F, which is negative where char is signed. A search grouped by
  // first letter has to cope with each of them.
  std::vector<std::string> names = {"", "ZZZ", "zz", "\xff", "9", "-"};
  for (int i = 0; i < kKeywordRowCount; ++i) {
    const char* keyword = optSharedOptionTable[i].keyword;
    if (keyword == nullptr) continue;
    for (size_t n = 1; n <= strlen(keyword); ++n) names.emplace_back(keyword, n);
    // One letter too many: the search must not accept a name merely because it begins with a
    // keyword.
    names.push_back(std::string(keyword) + "X");
  }
  ASSERT_GT(names.size(), 1000u);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    for (const std::string& name : names) {
      const int object = options->optGetOptionId(name.c_str());
      // Only the object's answer can be negative, so its sign is dropped before the ids are
      // compared.
      EXPECT_EQ(object < 0 ? -object : object, optGetOptionId(name.c_str())) << name;
    }
  }
}

// Answers a thread remembers belong to their table: a table made where an
// earlier one stood, with other rows, answers from its own, and a table
// beside it from its own.
TEST(KeywordTable, EachTableAnswersFromItsOwnRowsWhereverItStands) {
  // The rows read keyword, minimum abbreviation, id. ALPHA has id 1 from one letter on, and BETA
  // is a command parameter with id 2, hence the -2 below. ZZZLASTENTRY has twelve letters and a
  // minimum of 13, and its id 9 is the highest id passed to the constructor.
  const optSharedOptionTableEntry_t first[] = {
      {"ALPHA", 1, 1, kKwClassOption, 0}, {"BETA", 1, 2, kKwClassParameter, 0},
      {"ZZZLASTENTRY", 13, 9, kKwClassOption, 0}};
  const optSharedOptionTableEntry_t second[] = {
      {"ALPHA", 6, 3, kKwClassOption, 0}, {"ALPINE", 3, 4, kKwClassOption, 0},
      {"ZZZLASTENTRY", 13, 9, kKwClassOption, 0}};
  // Raw storage, so that two tables can stand at the same address one after the other. The alignas
  // is needed, because an unsigned char array alone guarantees no alignment for the object built
  // in it.
  alignas(optSharedTable) unsigned char room[sizeof(optSharedTable)];
  auto* table = new (room) optSharedTable(first, 9);
  EXPECT_EQ(table->optSTStringToId("ALPHA"), 1);
  EXPECT_EQ(table->optSTStringToId("AL"), 1);
  EXPECT_EQ(table->optSTStringToId("B"), -2);
  optSharedTable beside(second, 9);
  // In the second table AL is too short for both words: ALPHA has minimum 6, more than its five
  // letters, and ALPINE needs three. The answer is therefore the highest id, 9.
  EXPECT_EQ(beside.optSTStringToId("AL"), 9);  // ALPHA only whole, ALPINE from ALP
  EXPECT_EQ(beside.optSTStringToId("ALPHA"), 3);
  // Placement new has no matching delete here, so the destructor is called by hand, and this has
  // to happen before the storage is used again.
  table->~optSharedTable();
  table = new (room) optSharedTable(second, 9);
  EXPECT_EQ(table->optSTStringToId("ALPHA"), 3);
  // The table that stood at this address before answered 1 for the same name. An answer remembered
  // by address alone would show up here as 1 instead of 9.
  EXPECT_EQ(table->optSTStringToId("AL"), 9);
  EXPECT_EQ(table->optSTStringToId("ALPI"), 4);
  // The earlier table knew B as BETA and gave -2; this one has no word that begins with B.
  EXPECT_EQ(table->optSTStringToId("B"), 9);
  table->~optSharedTable();
}

TEST_F(OptionObjectTest, KeywordTableObjectAndOptionInfo) {
  optSharedTable* table = options->optGetShTabP();
  // Two keywords carry 421, and the two lookups differ: optSTGetKeyWord gives the last in table
  // order, optGetOptionInfo further down gives the first, PP.
  EXPECT_STREQ(table->optSTGetKeyWord(421), "PRESERVEPATH");  // the last of its id
  // The end row does not count as an entry, so 999 gives null here, although optGetOptEntry below
  // does return the option row of 999.
  EXPECT_EQ(table->optSTGetEntry(999), nullptr);
  EXPECT_EQ(table->optSTGetEntry(1), nullptr);
  EXPECT_TRUE(table->optSTAbbrev("SE", 348));
  // One letter is below the minimum of two for SERVERNAME.
  EXPECT_FALSE(table->optSTAbbrev("S", 348));
  EXPECT_FALSE(table->optSTAbbrev("ZZZ", 999));
  EXPECT_STREQ(options->optGetFullOptName("SE"), "SERVERNAME");
  EXPECT_STREQ(options->optGetFullOptName("QQQ"), "ZZZLASTENTRY");

  uint32_t type = 99;
  void* field = nullptr;
  EXPECT_STREQ(options->optGetOptionInfo(367, &type, &field), "TCPPORT");
  EXPECT_EQ(type, kOptTypeS32);
  // Shows that the descriptor arithmetic ends at the real member: record address plus descriptor
  // minus one is the address of tcpPort.
  EXPECT_EQ(field, &options->tcpPort);
  EXPECT_STREQ(options->optGetOptionInfo(421, &type, &field), "PP");
  // 421 belongs to command parameters and has no option row, so the keyword is found but there is
  // no field. The out parameter is overwritten with null instead of keeping the tcpPort address.
  EXPECT_EQ(field, nullptr);
  // No keyword carries 123, so the walk runs on to the end row and returns its keyword.
  EXPECT_STREQ(options->optGetOptionInfo(123, &type, &field), "ZZZLASTENTRY");
  EXPECT_EQ(options->optGetOptEntry(500), nullptr);  // a command parameter
  EXPECT_EQ(options->optGetOptEntry(999)->id, 999);
  EXPECT_STREQ(getKeywordString(options->optGetOptEntry(303)->keywordList, 1), "GENERATE");
  // No word of the PASSWORDACCESS list has the value 7, so the fixed text comes back and callers
  // can print it without a null check.
  EXPECT_STREQ(getKeywordString(options->optGetOptEntry(303)->keywordList, 7), "Unknown");
}

TEST_F(OptionObjectTest, ModesMustNameAReaderOrAnywhere) {
  uint8_t mode = 0;
  EXPECT_EQ(options->optGetValidMode(&mode), 0);
  // The mode before any call to optSetValidMode, taken from the member initialiser of validMode.
  EXPECT_EQ(mode, kOptModeUserFile);
  // A mode needs a bit within 0x3F. 0x40 and 0x80 lie outside it and 0x00 has none, while 0x20
  // passes although no reader sets it.
  EXPECT_EQ(options->optSetValidMode(0x40), kOptRcBadParm);
  EXPECT_EQ(options->optSetValidMode(0x80), kOptRcBadParm);
  EXPECT_EQ(options->optSetValidMode(0x00), kOptRcBadParm);
  EXPECT_EQ(options->optSetValidMode(0x20), 0);
  EXPECT_EQ(options->optSetValidMode(0xFF), 0);
  options->optGetValidMode(&mode);
  EXPECT_EQ(mode, 0xFF);
}

// ---- defaults ----------------------------------------------------------------

TEST_F(OptionObjectTest, ConstructionWritesEveryTableDefault) {
  // Values are in the unit of the field, not of the option text: TXNBYTELIMIT shows bytes,
  // IMAGEGAPSIZE shows kilobytes.
  const struct {
    const char* keyword;
    int64_t value;
  } numbers[] = {{"TCPPORT", 1500},
                 {"TCPBUFFSIZE", 32768},
                 {"TCPWINDOWSIZE", 64512},
                 {"SHMPORT", 1510},
                 {"HTTPPORT", 1581},
                 {"TCPCLIENTPORT", 1501},
                 {"TXNBYTELIMIT", 26214400},
                 {"ERRORLOGRETENTION", 10000},
                 {"SCHEDLOGRETENTION", 10000},
                 {"VERBOSE", 4},
                 {"SUBDIR", 2},
                 {"REPLACE", 1},
                 {"MANAGEDSERVICES", 2},
                 {"SCHEDMODE", 1},
                 {"QUERYSCHEDPERIOD", 12},
                 {"MAXCMDRETRIES", 2},
                 {"RETRYPERIOD", 20},
                 {"CHANGINGRETRIES", 4},
                 {"RESOURCEUTILIZATION", 2},
                 {"SNAPSHOTCACHESIZE", 100},
                 {"IMAGEGAPSIZE", 32},
                 {"COMMMETHOD", 1},
                 {"TCPNODELAY", 1},
                 {"FOLLOWSYMBOLIC", 2},
                 {"ENCRYPTIONTYPE", 1},
                 {"REVOKEREMOTEACCESS", 0xFFFF}};
  for (const auto& n : numbers) EXPECT_EQ(number(n.keyword), n.value) << n.keyword;
  EXPECT_EQ(text("JOURNALPIPE"), "/tmp/kvdjbbd.pipe.jnlSessionMgr");
  EXPECT_EQ(text("TCPSERVERADDRESS"), "");
  EXPECT_EQ(options->webPorts[0], 0);
  EXPECT_EQ(options->webPorts[1], 0);
}

TEST_F(OptionObjectTest, ThePartialPassSparesPrescanOptions) {
  // ERRORLOGMAX is a prescan row and the other two are not, so a partial pass has to keep the
  // first and reset the rest.
  ASSERT_EQ(validate("ERRORLOGMAX", "10"), 0);
  ASSERT_EQ(validate("TCPPORT", "2000"), 0);
  ASSERT_EQ(validate("JOURNALPIPE", "/run/other"), 0);
  // Through the owner, which releases the lists whose pointers the pass clears.
  ASSERT_EQ(options->optSetOptionDefaults(0), 0);
  // The option is typed in megabytes and stored in bytes, so 10 is still 10485760 after the
  // partial pass.
  EXPECT_EQ(number("ERRORLOGMAX"), 10 * 1048576);
  EXPECT_EQ(number("TCPPORT"), 1500);
  // A character array goes back to its default string, not to an empty text.
  EXPECT_EQ(text("JOURNALPIPE"), "/tmp/kvdjbbd.pipe.jnlSessionMgr");
  ASSERT_EQ(options->optSetOptionDefaults(1), 0);
  // The full pass resets prescan rows as well, back to the table default of 0.
  EXPECT_EQ(number("ERRORLOGMAX"), 0);
  ASSERT_EQ(validate("TCPPORT", "2000"), 0);
  // Resets one row by itself; 367 is the id of TCPPORT.
  options->setRowDefault(options->optGetOptEntry(367));
  EXPECT_EQ(number("TCPPORT"), 1500);
}

// ---- validation ----------------------------------------------------------------

struct KindCase {
  // The cases run in order on one object, so a refused value has to leave the field as the case
  // before it did, or at the table default if it is the first for its keyword. Moving or removing
  // a case can change what later ones expect.
  const char* keyword;
  const char* value;
  int rc;
  int64_t stored;  // the field afterwards (numeric rows)
};

TEST_F(OptionObjectTest, NumbersToggleWordsAndKeywordLists) {
  // Some numbers traced: 300 for TXNBYTELIMIT is 300 times 1024, or 307200. For TCPPORT, 0x5DC is
  // 1500 and 01750 is octal for 1000. IMAGEGAPSIZE is kept in kilobytes, so 1M is 1024, and
  // 4194304 is refused because in bytes it is 4294967296, one more than the row's maximum.
  const KindCase cases[] = {
      // yes/no words, type 3 with yes 1 and no 2, and type 6
      {"SUBDIR", "yes", 0, 1},
      {"SUBDIR", "nope", 0, 2},
      {"SUBDIR", "maybe", 400, 2},
      {"COMPRESSION", "yes", 0, 1},
      {"COMPRESSION", "off", 0, 0},
      {"FOLLOWSYMBOLIC", "no", 0, 2},
      // kilobytes and megabytes
      {"TXNBYTELIMIT", "300", 0, 307200},
      {"TXNBYTELIMIT", "299", 400, 307200},
      {"TXNBYTELIMIT", "2097152", 0, 2147483648LL},
      {"ERRORLOGMAX", "2047", 0, 2146435072},
      {"ERRORLOGMAX", "2048", 400, 2146435072},
      // sizes with a unit letter
      {"IMAGEGAPSIZE", "32k", 0, 32},
      {"IMAGEGAPSIZE", "1M", 0, 1024},
      {"IMAGEGAPSIZE", "1G", 0, 1048576},
      {"IMAGEGAPSIZE", "1T", 400, 1048576},
      {"IMAGEGAPSIZE", "32kb", 400, 1048576},
      {"IMAGEGAPSIZE", "4194303", 0, 4194303},
      {"IMAGEGAPSIZE", "4194304", 400, 4194303},
      {"IMAGEGAPSIZE", "0x10", 400, 4194303},
      // numbers in C notation within the row's bounds
      {"TCPPORT", "0x5DC", 0, 1500},
      {"TCPPORT", "01750", 0, 1000},
      {"TCPPORT", "32767", 0, 32767},
      {"TCPPORT", "32768", 400, 32767},
      {"TCPPORT", "0", 400, 32767},
      {"TCPPORT", "15x", 400, 32767},
      {"TCPPORT", "4294968796", 400, 32767},  // 2^32 + 1500: never its low bits
      {"QUERYSCHEDPERIOD", "65537", 400, 12},
      {"QUERYSCHEDPERIOD", "9999", 0, 9999},
      {"TRACEMAX", "-1", 400, 0},
      {"TRACEMAX", "4294967295", 0, 4294967295LL},
      {"TRACESEGSIZE", "1001", 400, 0},
      // keyword lists by abbreviation
      {"PASSWORDACCESS", "gen", 0, 1},
      {"PASSWORDACCESS", "P", 0, 0},
      {"PASSWORDACCESS", "x", 400, 0},
      {"ENCRYPTIONTYPE", "de", 400, 1},
      {"ENCRYPTIONTYPE", "des", 0, 0},
      {"REPLACE", "nope", 0, 3},
      {"REPLACE", "all", 0, 4},
      {"AUDITLOGGING", "maximum", 0, 4},
      {"AUDITLOGGING", "11", 0, 4},
      {"AUDITLOGGING", "basic", 0, 1},
      {"AUDITLOGGING", "o", 400, 1},
      {"SCHEDMODE", "pr", 0, 2},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(validate(c.keyword, c.value), c.rc) << c.keyword << " " << c.value;
    // Read after refused values too, which shows that a failed parse writes nothing, not even a
    // truncated number.
    EXPECT_EQ(number(c.keyword), c.stored) << c.keyword << " " << c.value;
  }
}

TEST_F(OptionObjectTest, EmptyValuesAndTheVerbosityPair) {
  // A range row needs a value, so optValidateOption2 returns 400 before the callback runs. Null
  // and empty text are treated alike.
  EXPECT_EQ(validate("TCPPORT", ""), 400);
  EXPECT_EQ(validate("TCPPORT", nullptr), 400);
  // An empty value is fine for this kind. The row stores its minimum, which is 0 for QUIET and 4
  // for VERBOSE, both in the shared field verbose. User-file mode works because the where mask
  // 0x05 holds bit 0x04.
  EXPECT_EQ(validate("QUIET", "", kOptModeUserFile), 0);
  EXPECT_EQ(options->verbose, 0);
  EXPECT_EQ(validate("VERBOSE", "", kOptModeUserFile), 0);
  EXPECT_EQ(options->verbose, 4);
  // A value is taken only from the server's option set.
  EXPECT_EQ(validate("QUIET", "yes", kOptModeAny, 1, kOptSrcFile), 400);
  EXPECT_EQ(validate("QUIET", "yes", kOptModeAny, 1, kOptSrcServer), 0);
  EXPECT_EQ(options->verbose, 0);
  // For QUIET the word no stores the maximum, 4, the same value that VERBOSE stores for yes.
  EXPECT_EQ(validate("QUIET", "no", kOptModeAny, 1, kOptSrcServerForced), 0);
  EXPECT_EQ(options->verbose, 4);
  // Blanks around a value are removed first.
  EXPECT_EQ(validate("TCPPORT", "  1600 \t"), 0);
  EXPECT_EQ(options->tcpPort, 1600);
  // The text is not empty when it arrives, so it passes the first check; trimming leaves nothing,
  // and the callback for the number refuses it.
  EXPECT_EQ(validate("TCPPORT", "   "), 400);
}

TEST_F(OptionObjectTest, TokensNamesAndPaths) {
  // A plain token is stored in upper case, unlike the case-keeping kind of PASSWORDDIR further
  // down.
  EXPECT_EQ(validate("TCPSERVERADDRESS", "host.example"), 0);
  EXPECT_STREQ(options->tcpServerAddress, "HOST.EXAMPLE");
  // Quotes let a token contain a blank. They are removed before storing, and the text is still
  // upper-cased.
  EXPECT_EQ(validate("TCPSERVERADDRESS", "\"a b\""), 0);
  EXPECT_STREQ(options->tcpServerAddress, "A B");
  // A quote that is never closed has a result code of its own, 402, apart from the general 400.
  EXPECT_EQ(validate("TCPSERVERADDRESS", "\"open"), 402);
  EXPECT_EQ(validate("TCPSERVERADDRESS", std::string(65, 'h').c_str()), 400);
  // The longest accepted name: 64 characters and the terminator fill the 65-byte field exactly.
  // One more, as in the line before, is refused and not cut.
  EXPECT_EQ(validate("TCPSERVERADDRESS", std::string(64, 'h').c_str()), 0);
  EXPECT_STREQ(options->tcpServerAddress, std::string(64, 'H').c_str());

  EXPECT_EQ(validate("PASSWORDDIR", "/Var/Pw"), 0);
  EXPECT_STREQ(options->passwordDir, "/Var/Pw");

  // Trailing slashes and blanks are stripped together, from the end back to the last other
  // character, so "/stage/ //" is stored as "/stage".
  EXPECT_EQ(validate("STAGINGDIRECTORY", "/stage/ //"), 0);
  EXPECT_STREQ(options->stagingDirectory, "/stage");
  // The root by itself is not accepted as a staging directory.
  EXPECT_EQ(validate("STAGINGDIRECTORY", "/"), 400);
  // The quotes protect the leading blank from trimming, so the text does not begin with a slash
  // and is not an absolute path.
  EXPECT_EQ(validate("STAGINGDIRECTORY", "\" /x\""), 400);
  EXPECT_STREQ(options->stagingDirectory, "/stage");

  // One slash and 1278 letters make 1279 characters, and the whole path has to come back uncut.
  std::string longPath = "/" + std::string(1278, 'd');
  EXPECT_EQ(validate("DISKCACHELOCATION", longPath.c_str()), 0);
  EXPECT_EQ(std::string(options->diskCacheLocation), longPath);
}

TEST_F(OptionObjectTest, StringFieldsAreReplacedByCopies) {
  EXPECT_EQ(validate("ARCHMC", "myclass"), 0);
  // The field starts as a null pointer and gets a copy of its own on the first store, so the
  // pointer has to be checked before the text is compared.
  ASSERT_NE(options->archMC, nullptr);
  EXPECT_STREQ(options->archMC, "MYCLASS");
  EXPECT_EQ(validate("ARCHMC", "other"), 0);  // the first copy is freed
  EXPECT_STREQ(options->archMC, "OTHER");
  EXPECT_EQ(validate("ARCHMC", "\"quoted\""), 0);
  // This row keeps the quotes as part of the text, where TCPSERVERADDRESS removes them.
  EXPECT_STREQ(options->archMC, "\"QUOTED\"");
}

TEST_F(OptionObjectTest, CheckingOnlyChangesNothing) {
  // The fourth argument is the store flag. With 0 the value goes through the same checks and
  // callback, and the result code is the only effect.
  EXPECT_EQ(validate("TCPPORT", "2000", kOptModeAny, 0), 0);
  EXPECT_EQ(options->tcpPort, 1500);
  EXPECT_EQ(validate("TCPSERVERADDRESS", "x", kOptModeAny, 0), 0);
  EXPECT_STREQ(options->tcpServerAddress, "");
  EXPECT_EQ(validate("ARCHMC", "c", kOptModeAny, 0), 0);
  // For a string row, checking only must not leave a copy behind either, so the pointer stays
  // null.
  EXPECT_EQ(options->archMC, nullptr);
  EXPECT_EQ(validate("SUBDIR", "yes", kOptModeAny, 0), 0);
  EXPECT_EQ(options->subdir, 2);
}

TEST_F(OptionObjectTest, PlaceProgramAndPlatformChecksComeInOrder) {
  // Where first: a miss is 429 even when the class would ignore the row.
  EXPECT_EQ(validate("TCPPORT", "2000", kOptModeUserFile), 429);
  // HTTPPORT has class mask 0x384, which lacks the bit 0x001 of this object, and still 429 comes
  // back rather than the 0 of a class miss.
  EXPECT_EQ(validate("HTTPPORT", "2000", kOptModeUserFile), 429);
  // A class miss is accepted and stores nothing.
  EXPECT_EQ(validate("HTTPPORT", "2000"), 0);
  // Still the table default, so the 0 returned just before means ignored, not stored.
  EXPECT_EQ(options->httpPort, 1581);
  // A platform miss comes before everything: 0, nothing stored.
  EXPECT_EQ(validate("CLUSTERNODE", "yes"), 0);
  // The same result in user-file mode shows that the platform check precedes the place check,
  // which could otherwise have answered 429.
  EXPECT_EQ(validate("CLUSTERNODE", "yes", kOptModeUserFile), 0);
  EXPECT_EQ(options->clusterNode, 0);
  // Rows with no place are refused everywhere.
  for (const char* k : {"SIZE", "E2AOBJNAME", "FASTQUERYBACKUP", "ALLOWWILDCARDCH"})
    EXPECT_EQ(validate(k, "yes"), 429) << k;
  // A statement in the user options file.
  EXPECT_EQ(validate("EXCLUDE", "/tmp/*", kOptModeUserFile), 429);
  // The system options file has bit 0x02, which the mask 0x1B of EXCLUDE contains; the user file's
  // 0x04 is absent from it.
  EXPECT_EQ(validate("EXCLUDE", "/tmp/*", kOptModeSysFile), 0);
  // Kinds the standard callback does not handle.
  EXPECT_EQ(validate("FILELEVELTYPE", "x"), 400);
  // An option id without a row.
  EXPECT_EQ(options->optValidateOption2("x", "CLASS", 0, 1, kOptSrcFile, 500), 400);
}

TEST_F(OptionObjectTest, ValidateOptionTakesAnyLetterCase) {
  options->optSetValidMode(kOptModeAny);
  // The name becomes TCPP, and four letters are just enough for TCPPORT. The mode is set first,
  // because a new object starts in user-file mode, where this option would be refused with 429.
  EXPECT_EQ(options->ValidateOption("1777", "tcpp", 1), 0);
  EXPECT_EQ(options->tcpPort, 1777);
  // An unknown name resolves to 999, and validation against the end row gives 400.
  EXPECT_EQ(options->ValidateOption("1", "nooption", 1), 400);
  // 200 letters do not fit the 64-byte name buffer, so the search is skipped and the name counts
  // as unknown.
  EXPECT_EQ(options->ValidateOption("1", std::string(200, 'T').c_str(), 1), 400);
}

}  // namespace
