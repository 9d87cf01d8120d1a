// The trace display of the options object: every option's value and where it
// came from, section by section, under the configuration trace class.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/core/common_startup.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/keyword_table.h"
#include "common/options/option_table.h"

namespace {

constexpr int kValueSize = 4096;

// Section headings (catalogue messages).
constexpr int kMsgScheduler = 9614;
constexpr int kMsgGeneral = 9615;
constexpr int kMsgSpaceMgmt = 9619;
constexpr int kMsgWebClient = 9620;
constexpr int kMsgRemoteAccess = 9621;
constexpr int kMsgCommunication = 9622;
constexpr int kMsgFileSpaces = 11439;
constexpr int kMsgLanFree = 11440;
constexpr int kMsgSnapshots = 11442;

// Communication method numbers as the display names them.
const char* methodName(int32_t method) {
  switch (method) {
    case 1:
      return "TCP/IP";
    case 6:
      return "V6TCP/IP";
    case 2:
      return "Named Pipe";
    case 3:
      return "Shared Memory";
    case 5:
      return "Thread Shared Memory";
    default:
      return "INVALID";
  }
}

const char* sourceName(uint8_t source) {
  switch (source) {
    case 0:
      return "Default";
    case kOptSrcFile:
      return "File   ";
    case kOptSrcServer:
      return "Server ";
    case kOptSrcServerForced:
      return "SrvFrce";
    case kOptSrcAppl:
      return "Appl   ";
    case kOptSrcEditor:
      return "Editor ";
    case kOptSrcUpdUser:
      return "Upd Usr";
    case kOptSrcUpdSys:
      return "Upd Sys";
    default:
      return "Multi  ";
  }
}

// Options whose unset value is the policy's default management class.
bool defaultsToClass(const char* keyword) {
  return strcmp(keyword, "ARCHMC") == 0 || strcmp(keyword, "BACKMC") == 0 ||
         strcmp(keyword, "DIRMC") == 0 || strcmp(keyword, "SNAPSHOTPOLICY") == 0;
}

int64_t fieldNumber(const optionEntry* row, const void* field) {
  switch (row->valueType) {
    case kOptTypeU8: {
      uint8_t v;
      memcpy(&v, field, 1);
      return v;
    }
    case kOptTypeS16: {
      int16_t v;
      memcpy(&v, field, 2);
      return v;
    }
    case kOptTypeU16: {
      uint16_t v;
      memcpy(&v, field, 2);
      return v;
    }
    case kOptTypeS32: {
      int32_t v;
      memcpy(&v, field, 4);
      return v;
    }
    case kOptTypeU32:
    case kOptTypeBool:
    case kOptTypeEnum: {
      uint32_t v;
      memcpy(&v, field, 4);
      return v;
    }
    case kOptTypeU64: {
      uint64_t v;
      memcpy(&v, field, 8);
      return static_cast<int64_t>(v);
    }
    default:
      return 0;
  }
}

// The value of a row as the display shows it, by its value type and kind.
void formatValue(const char* keyword, const optionEntry* row, const void* field, char* out) {
  out[0] = '\0';
  if (row == nullptr || field == nullptr) return;
  if (row->keywordList != nullptr) {
    snprintf(out, kValueSize, "%s",
             getKeywordString(row->keywordList, static_cast<uint32_t>(fieldNumber(row, field))));
    return;
  }
  switch (row->valueType) {
    case kOptTypeBool:
      snprintf(out, kValueSize, "%s", fieldNumber(row, field) != 0 ? "Yes" : "No");
      return;
    case kOptTypeS32:
      if (row->validKind == kOptKindToggle) {
        snprintf(out, kValueSize, "%s",
                 fieldNumber(row, field) == static_cast<int64_t>(row->minimum) ? "Yes" : "No");
        return;
      }
      [[fallthrough]];
    case kOptTypeU8:
    case kOptTypeS16:
    case kOptTypeU16:
    case kOptTypeU32:
    case kOptTypeEnum:
      snprintf(out, kValueSize, "%lld", static_cast<long long>(fieldNumber(row, field)));
      return;
    case kOptTypeU64: {
      uint64_t v;
      memcpy(&v, field, 8);
      snprintf(out, kValueSize, "%llu", static_cast<unsigned long long>(v));
      return;
    }
    case kOptTypeChars: {
      const char* text = static_cast<const char*>(field);
      snprintf(out, kValueSize, "%.*s", static_cast<int>(row->maxLength), text);
      if (out[0] == '\0')
        snprintf(out, kValueSize, "%s", defaultsToClass(keyword) ? "DEFAULT" : "None");
      return;
    }
    case kOptTypeString: {
      const char* text = nullptr;
      memcpy(&text, field, sizeof text);
      if (text == nullptr || *text == '\0')
        snprintf(out, kValueSize, "%s", defaultsToClass(keyword) ? "DEFAULT" : "None");
      else
        snprintf(out, kValueSize, "%s", text);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void clientOptions::optPrintToScreen(int id, const char* value, int detailed) {
  if (!TR_CONFIG) return;
  uint8_t source = 0;
  if (optGetSourceEntry(id, &source) == 0) source = 0;
  char sourceText[16];
  if (source == 0)
    snprintf(sourceText, sizeof sourceText, "0x00=%s", sourceName(0));
  else
    snprintf(sourceText, sizeof sourceText, "%#.2x=%s", source, sourceName(source));

  const optSharedOptionTableEntry_t* k = optFirstKeywordOfId(id);
  char keyword[64] = "";
  if (k != nullptr) {
    snprintf(keyword, sizeof keyword, "%s", k->keyword);
    for (char* p = keyword; *p != '\0'; ++p)
      if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  const char* shown = value != nullptr ? value : "";
  // A password is never shown, whatever the caller hands in.
  if (optIsSecretOption(id) && *shown != '\0') shown = "****";
  if (detailed) {
    char server = k != nullptr && k->keywordClass == kKwClassServer ? 'Y' : 'N';
    trPrintf(__FILE__, __LINE__, "SrvCanOvrRde(%c) Src(%s) %21s %s\n", server, sourceText, keyword,
             shown);
  } else {
    trPrintf(__FILE__, __LINE__, "%21s %s\n", keyword, shown);
  }
}

void clientOptions::optPrintToScreen(int id, const wchar_t* value, int detailed) {
  if (value == nullptr) {
    optPrintToScreen(id, static_cast<const char*>(nullptr), detailed);
    return;
  }
  size_t length = wcstombs(nullptr, value, 0);
  if (length == static_cast<size_t>(-1)) {
    optPrintToScreen(id, "", detailed);
    return;
  }
  char* narrow = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (narrow == nullptr) return;
  wcstombs(narrow, value, length + 1);
  optPrintToScreen(id, narrow, detailed);
  vltFree(narrow, __FILE__, __LINE__);
}

namespace {

// The display of one options object, section by section.
class OptionDisplay {
 public:
  OptionDisplay(clientOptions* options, int detailed) : o(options), detailed(detailed) {}

  void run(void) {
    communication();
    scheduler();
    general();
    fileSpaces();
    spaceManagement();
    webClient();
    remoteAccess();
    lanFree();
    snapshots();
  }

 private:
  void heading(int msgNum) {
    if (sections++ > 0 && !detailed) trPrint("\n");
    trNlsPrintf(__FILE__, __LINE__, msgNum);
  }

  // One option by keyword, its value as the row reads it.
  void show(const char* keyword) {
    int id = ::optGetOptionId(keyword);
    const optionEntry* row = o->optGetOptEntry(id);
    char value[kValueSize];
    formatValue(keyword, row, row != nullptr ? o->GetFieldAddress(row->fieldDescriptor) : nullptr,
                value);
    o->optPrintToScreen(id, value, detailed);
  }

  void showText(const char* keyword, const char* value) {
    o->optPrintToScreen(::optGetOptionId(keyword), value, detailed);
  }

  // A line for a value that has no option of its own.
  void plain(const char* name, const char* value) {
    trPrintf(__FILE__, __LINE__, "%21s %s\n", name, value);
  }

  void showAll(const char* const* keywords, size_t count) {
    for (size_t i = 0; i < count; ++i) show(keywords[i]);
  }

  void communication(void) {
    heading(kMsgCommunication);
    showText("COMMMETHOD", methodName(o->commMethod));
    if (o->commMethod == 1 || o->commMethod == 6) {
      static const char* const kTcp[] = {
          "TCPSERVERADDRESS", "TCPPORT",       "TCPADMINPORT", "TCPBUFFSIZE", "TCPWINDOWSIZE",
          "TCPCLIENTADDRESS", "TCPCLIENTPORT", "TCPDEBUG",     "TCPNODELAY",  "SSL"};
      showAll(kTcp, sizeof kTcp / sizeof kTcp[0]);
    } else if (o->commMethod == 2) {
      show("NAMEDPIPENAME");
    } else if (o->commMethod == 3) {
      show("SHMPORT");
      show("SHMQUEUENAME");
    }
  }

  void scheduler(void) {
    heading(kMsgScheduler);
    static const char* const kFirst[] = {"OFFLOADNODENAME", "POSTNSCHEDULECMD",  "POSTSCHEDULECMD",
                                         "PRENSCHEDULECMD", "PRESCHEDULECMD",    "QUERYSCHEDPERIOD",
                                         "METHOD",          "RETRYPERIOD",       "SCHEDMODE",
                                         "SCHEDLOGNAME",    "SCHEDLOGRETENTION", "SCHEDLOGMAX",
                                         "SCHEDCMDDISABLED"};
    showAll(kFirst, sizeof kFirst / sizeof kFirst[0]);
    if (o->schedCmdExceptionList == nullptr) {
      showText("SCHEDCMDEXCEPTION", "not specified");
    } else {
      char value[kValueSize];
      for (const optTextList_t* e = o->schedCmdExceptionList; e != nullptr; e = e->next) {
        snprintf(value, sizeof value, "'%s'", e->text != nullptr ? e->text : "");
        showText("SCHEDCMDEXCEPTION", value);
      }
    }
    show("SRVOPTSETENCRYPTIONDISABLED");
    show("SRVPREPOSTSCHEDDISABLED");
    show("SCHEDRESTRETRDISABLED");
  }

  void general(void) {
    heading(kMsgGeneral);
    static const char* const kGeneral[] = {"ACTIVATEKEY",
                                           "AFSBACKUPMNTPNT",
                                           "ARCHMC",
                                           "ARCHSYMLINKASFILE",
                                           "ASNODENAME",
                                           "AUDITLOGGING",
                                           "AUDITLOGNAME",
                                           "AUTOFSRENAME",
                                           "BACKUPREGISTRY",
                                           "CASESENSITIVEAWARE",
                                           "CHANGINGRETRIES",
                                           "CLIENTVIEW",
                                           "CLUSTERDISKSONLY",
                                           "CLUSTERNODE",
                                           "COLLOCATEBYFILESPEC",
                                           "COMPRESSALWAYS",
                                           "COMPRESSION",
                                           "SUBFILEBACKUP",
                                           "SUBFILECACHEPATH",
                                           "SUBFILECACHESIZE",
                                           "COMMRESTARTDURATION",
                                           "COMMRESTARTINTERVAL",
                                           "DATEFORMAT",
                                           "EFSDECRYPT",
                                           "DFSBACKUPMNTPNT",
                                           "DIRMC",
                                           "DISKBUFFSIZE",
                                           "DISKCACHELOCATION",
                                           "EDITOR",
                                           "ENABLEARCHIVERETENTIONPROTECTION",
                                           "ENABLE8DOT3NAMESUPPORT",
                                           "ENCRYPTKEY",
                                           "ENCRYPTIONTYPE",
                                           "ERRORLOGMAX",
                                           "ERRORLOGNAME",
                                           "ERRORLOGRETENTION",
                                           "EVENTLOGGING",
                                           "FOLLOWSYMBOLIC",
                                           "FRSPRIMARYRESTORE",
                                           "GROUPS",
                                           "GUITREEVIEWAFTERBACKUP",
                                           "HSMREPARSETAG",
                                           "INCRTHRESHOLD",
                                           "LANGUAGE",
                                           "LARGECOMMBUFFERS",
                                           "MAKESPARSEFILE",
                                           "MAXCMDRETRIES",
                                           "MEMORYEFFICIENTBACKUP",
                                           "NASNODENAME",
                                           "NFSTIMEOUT",
                                           "NODENAME",
                                           "NUMBERFORMAT",
                                           "NWIGNORECOMPRESSBIT",
                                           "NWEXITNLMPROMPT",
                                           "OPTIONFORMAT",
                                           "PASSWORDACCESS",
                                           "REPLACE",
                                           "RESETARCHIVEATTRIBUTE",
                                           "RESOURCEUTILIZATION",
                                           "SCHEDLOGMAX",
                                           "SCROLLLINES",
                                           "SCROLLPROMPT",
                                           "SERVERNAME",
                                           "SESSIONINITIATION",
                                           "SKIPACL",
                                           "SKIPACLUPDATECHECK",
                                           "SKIPNTPERMISSIONS",
                                           "SKIPNTSECURITYCRC",
                                           "SUBDIR",
                                           "TIMEFORMAT",
                                           "TAPEPROMPT",
                                           "TRACEMAX",
                                           "TRACESEGSIZE",
                                           "TXNBYTELIMIT",
                                           "USEDIRECTORY",
                                           "USERS"};
    showAll(kGeneral, sizeof kGeneral / sizeof kGeneral[0]);
    showText(o->verbose != 0 ? "VERBOSE" : "QUIET", o->verbose != 0 ? "Verbose" : "Quiet");
    plain("ds_dir", o->dsDir);
  }

  void fileSpaces(void) {
    heading(kMsgFileSpaces);
    if (o->virtualMountPoints == nullptr) {
      plain("fileSpaceList", "not specified");
    } else {
      for (const DomainEntryList* e = o->virtualMountPoints; e != nullptr; e = e->next)
        plain("fileSpaceList", e->name);
    }
    o->optDomainTrace();
  }

  void spaceManagement(void) {
    heading(kMsgSpaceMgmt);
    static const char* const kHsm[] = {
        "CHECKFORORPHANS",  "CHECKTHRESHOLDS",   "DEFAULTSERVER",      "ERRORPROG",
        "FAILOVERDISABLED", "KERNELMESSAGES",    "MAXRECALLDAEMONS",   "MAXRECONCILEPROC",
        "MAXTHRESHOLDPROC", "MINRECALLDAEMONS",  "MIGFILEEXPIRATION",  "MIGRATESERVER",
        "MINMIGFILESIZE",   "MAXMIGRATORS",      "MAXCANDPROCS",       "STREAMSEQ",
        "OVERLAPRECALL",    "RECONCILEINTERVAL", "CANDIDATESINTERVAL", "RESTOREMIGSTATE",
        "SKIPMIGRATED"};
    showAll(kHsm, sizeof kHsm / sizeof kHsm[0]);
  }

  void webClient(void) {
    heading(kMsgWebClient);
    show("HTTPPORT");
    char value[32];
    snprintf(value, sizeof value, "%d %d", o->webPorts[0], o->webPorts[1]);
    showText("WEBPORTS", value);
    show("MANAGEDSERVICES");
    show("TCPCADADDRESS");
    show("PRESERVELASTACCESSDATE");
  }

  void remoteAccess(void) {
    heading(kMsgRemoteAccess);
    static const struct {
      uint16_t bit;
      const char* name;
    } kAuth[] = {{0x1, "ACCESS"}, {0x2, "OWNER"}, {0x4, "POLICY"}, {0x8, "SYSTEM"}};
    bool any = false;
    for (const auto& a : kAuth)
      if (o->revokeRemoteAccess & a.bit) {
        plain("access auth", a.name);
        any = true;
      }
    if (!any) trPrint("   NONE\n");
  }

  void lanFree(void) {
    heading(kMsgLanFree);
    static const char* const kLanFree[] = {"ENABLELANFREE", "LANFREETCPSERVERADDRESS",
                                           "LANFREECOMMMETHOD", "LANFREETCPPORT", "LANFREESHMPORT"};
    showAll(kLanFree, sizeof kLanFree / sizeof kLanFree[0]);
  }

  void snapshots(void) {
    heading(kMsgSnapshots);
    static const char* const kSnap[] = {
        "SNAPSHOTPOLICY",     "PRESNAPSHOTCMD",         "POSTSNAPSHOTCMD",
        "SNAPSHOTCACHESIZE",  "SNAPSHOTCACHELOCATION",  "SNAPSHOTFSIDLERETRIES",
        "SNAPSHOTFSIDLEWAIT", "SRVPREPOSTSNAPDISABLED", "IMAGEGAPSIZE"};
    showAll(kSnap, sizeof kSnap / sizeof kSnap[0]);
    plain("bSetImageGapSize", o->imageGapSizeGiven ? "Yes" : "No");
    show("SNAPSHOTPROVIDERFS");
    show("SNAPSHOTPROVIDERIMAGE");
    show("DISABLENQR");
  }

  clientOptions* o;
  int detailed;
  int sections = 0;
};

}  // namespace

void clientOptions::optDisplay(void) {
  if (!TR_CONFIG) return;
  int wasActive = trGetTraceState();
  int detailed = wasActive && clientType != CLSpaceMGT;
  trStartTracing();
  OptionDisplay(this, detailed).run();
  if (!wasActive) {
    trStopTracing();
  } else {
    trQuery();
    trPrintEnabledTestFlags();
  }
}
