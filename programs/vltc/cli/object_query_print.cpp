// The object-query line printer and the system-object type bits.
#include "programs/vltc/cli/object_query_print.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/dates.h"
#include "common/core/linked_list.h"
#include "common/core/number_format.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/policy_object.h"
#include "common/platform/files.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltc/cli/catalogue_text.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/query_statistics.h"
#include "programs/vltc/cli/vltc_control_block.h"

// A console line holds at most 2048 characters: longer names are cut.
#pragma GCC diagnostic ignored "-Wformat-truncation"

namespace {

constexpr int kRcUserQuit = 101;
constexpr int kRcNoMemory = 102;
constexpr int kSubSystemObject = 40;
constexpr int kSubVm = 61;
constexpr size_t kLineSize = 2049;
constexpr uint8_t kKindApi = 2;

// The subcommand codes 41 to 52 and their type bits.
struct TypeBit {
  uint8_t code;
  uint32_t bit;
};
constexpr TypeBit kTypeBits[] = {
    {41, 0x8000}, {42, 0x10000}, {43, 0x40},     {44, 0x1000}, {45, 0x100},   {46, 0x2000},
    {47, 0x200},  {48, 0x20},    {49, 0x80},     {50, 0x200000}, {51, 0x4000}, {52, 0x800},
};

// The name of a class number. The default class's copy carries the name
// "DEFAULT"; objects bound to it show the class the set names as default.
const char* className(Sess_o* sess, uint32_t mgmtClass) {
  policyObject_t* policy = sess != nullptr ? sess->policyObject : nullptr;
  if (policy == nullptr) return "";
  const char* name = policy->psqGetMCName(policy, mgmtClass, 1);
  pmPolicyHdr* hdr = policy->psqGetPolHdr(policy, 1);
  if (name != nullptr && std::strcmp(name, "DEFAULT") == 0 && hdr != nullptr &&
      hdr->defaultMCNumber == mgmtClass && hdr->defaultMCName != nullptr)
    return hdr->defaultMCName;
  return name != nullptr ? name : "";
}

// The management class column: the name centred in 30 columns (a longer
// one is cut at 30 by the line's format), or the fixed hyphen of a
// backup-set query.
std::string classColumn(Sess_o* sess, uint32_t mgmtClass) {
  if (vltcCB.backupSetName[0] != '\0') return "              -              ";
  std::string n = className(sess, mgmtClass);
  size_t pad = n.size() < 30 ? (30 - n.size()) / 2 : 0;
  return std::string(pad, ' ') + n + std::string(pad, ' ');
}

const char* classNameOnly(Sess_o* sess, uint32_t mgmtClass) {
  if (vltcCB.backupSetName[0] != '\0') return "";
  return className(sess, mgmtClass);
}

// The file-space column of an object: empty for the root file space "/"
// when the path is empty or begins with "/".
std::string shownFileSpace(fileSpec_t* spec, const char* hl) {
  const char* actual = fmGetActualFileSpace(spec);
  const char* fs = actual != nullptr ? actual : "";
  if (std::strcmp(fs, "/") == 0 && (hl == nullptr || hl[0] == '\0' || hl[0] == '/')) return "";
  return fs;
}

bool outsideDates(const nfDate& ins) {
  if (vltcCB.fromDateGiven && dateCmp(&ins, &vltcCB.fromDate) < 0) return true;
  if (vltcCB.toDateGiven && dateCmp(&ins, &vltcCB.toDate) > 0) return true;
  return false;
}

// Shows a line; the display's code (101 when the user quit).
int show(const char* line, int* lines) { return WqcDisplayResp(line, lines); }

int detailLines(const Attrib& attrib, int* lines) {
  char mod[64] = "", acc[64] = "";
  psGetFileTimes(&attrib, mod, acc);
  char* text = nullptr;
  nlsprintf(text, 11022, mod, acc);
  int rc = show(text != nullptr && text[0] != '\0' ? text : " ", lines);
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  if (rc != 0 || !TR_QUERY) return rc;
  const char* enc = (attrib.flags & 0x200) ? "ZNX_128BIT_AES"
                    : (attrib.flags & 0x80) ? "ZNX_56BIT_DES"
                                            : "NONE";
  char diag[160];
  std::snprintf(diag, sizeof diag,
                "                Compressed:%-3s                  EncryptType:%s",
                (attrib.flags & 0x20) ? "YES" : "NO", enc);
  return show(diag, lines);
}

// Ends a listing the user stopped: the rest of the answer is drained.
int stopped(Sess_o* sess, char* buffer, int displayRc) {
  nlprintf(11323);
  cuFlushServerStream(sess);
  nlprintf(11324);
  vltFree(buffer, __FILE__, __LINE__);
  return displayRc == kRcUserQuit ? kQryPrintStopped : displayRc;
}

// Counts an object on its volume (word 1 of the restore order).
void countObject(queryBaStatisticsObject* stats, fileSpec_t* spec, const ServerAttrib& server,
                 uint8_t media, const char* hl, const char* ll, uint64_t size) {
  if (stats == nullptr) return;
  const char* volume = fmGetActualFileSpace(spec);
  stats->addObjectVolumeEntry(static_cast<uint32_t>(server.restoreOrder.word[0]), media,
                              volume != nullptr ? volume : spec->fs, hl, ll, server.objType, size);
}

int printBackup(fileSpec_t* spec, int mode, int* lines, int filter, uint64_t* leaderId,
                LinkedList_t* idList, queryBaStatisticsObject* stats, char* line) {
  Sess_o* sess = vltcCB.sess;
  static char hl[kQryHlMax + 1], ll[kQryLlMax + 1];
  int count = 0;
  int rc = 0;
  for (;;) {
    Attrib attrib{};
    ServerAttrib server{};
    uint32_t fsId = 0;
    int caseSensitive = 0, isLeader = 0;
    uint8_t media = 0;
    hl[0] = ll[0] = '\0';
    rc = cuGetBackQryResp(sess, &fsId, hl, ll, &attrib, nullptr, &server, spec->fsCsType,
                          &caseSensitive, &isLeader, 0, static_cast<int>(spec->bIsMacHfsFS),
                          nullptr, nullptr, &media);
    if (server.groupList != nullptr) vltFree(server.groupList, __FILE__, __LINE__);
    if (rc != 0) break;
    if (outsideDates(server.insDate)) continue;
    ++count;
    countObject(stats, spec, server, media, hl, ll, attrib.size);
    char date[32] = "", time[32] = "";
    dateFmt(&server.insDate, date, time);
    char size[64] = "";
    uint16_t width = 0;
    FormatNumberBuffer(attrib.size, attrib.client, size, &width);
    const char* prefix = attrib.client == kKindApi ? "API " : "";
    const char state = server.objState == kObjStateActive ? 'A' : 'I';
    std::string fsShown = shownFileSpace(spec, hl);
    std::string mc = classColumn(sess, attrib.mgmtClass);
    bool displayed = true;
    if (mode == kQryModeGroup) {
      displayed = filter == kGroupFilterTopLevel  ? server.groupObjId == 0
                  : filter == kGroupFilterLeaders ? isLeader == 1
                                                  : true;
    }
    if (displayed) {
      if (mode == kQryModeGroup && vltcCB.subCommand == kSubVm) {
        std::snprintf(line, kLineSize, "%3.d   %10s %-8s   %-20.20s %6.6s  %c  %s", count, date,
                      time, classNameOnly(sess, attrib.mgmtClass), "VMFULL", state,
                      ll[0] != '\0' ? ll + 1 : ll);
      } else if (mode == kQryModeGroup && (server.objType == 20 || server.objType == 21)) {
        std::snprintf(line, kLineSize, "%s%*s  %10s %-9s %-30.30s  %c  %s %s%s%s", prefix, width,
                      size, date, time, mc.c_str(), state, server.objType == 20 ? "FULL" : "DIFF",
                      spec->fs != nullptr ? spec->fs : "", hl, ll);
      } else if (mode == kQryModeGroup && TR_GROUPS) {
        std::snprintf(line, kLineSize, "%s%*s  %10s %-9s %-30.30s  %c  %s%s%s id:%lu-%lu", prefix,
                      width, size, date, time, mc.c_str(), state, fsShown.c_str(), hl, ll,
                      static_cast<unsigned long>(server.objId >> 32),
                      static_cast<unsigned long>(server.objId & 0xFFFFFFFFu));
      } else if (mode == kQryModeGroup) {
        std::snprintf(line, kLineSize, "%s%*s  %10s %-9s %-30.30s  %c  %s%s%s", prefix, width,
                      size, date, time, mc.c_str(), state, fsShown.c_str(), hl, ll);
      } else if (vltcCB.queryDetail) {
        std::snprintf(line, kLineSize, "%s%*s  %10s %-9s %-30.30s  %c    %04X  %s%s%s%s", prefix,
                      width, size, date, time, mc.c_str(), state,
                      static_cast<unsigned>(server.restoreOrder.word[0]), "", fsShown.c_str(), hl,
                      ll);
      } else {
        std::snprintf(line, kLineSize, "%s%*s  %10s %-9s %-30.30s  %c  %s%s%s%s", prefix, width,
                      size, date, time, mc.c_str(), state, "", fsShown.c_str(), hl, ll);
      }
      int drc = show(line, lines);
      if (drc == 0 && vltcCB.detail) drc = detailLines(attrib, lines);
      if (drc != 0) return stopped(sess, line, drc);
    }
    if (mode == kQryModeGroup) {
      if ((displayed || filter == kGroupFilterLeaders) && leaderId != nullptr &&
          server.groupObjId == 0)
        *leaderId = server.objId;
      if (isLeader == 1 && idList != nullptr) {
        auto* id = static_cast<uint64_t*>(vltMalloc(sizeof(uint64_t), __FILE__, __LINE__));
        if (id == nullptr) {
          cuFlushServerStream(sess);
          vltFree(line, __FILE__, __LINE__);
          return kRcNoMemory;
        }
        *id = server.objId;
        if (llInsertAtBottom(idList, id) == nullptr) {
          vltFree(id, __FILE__, __LINE__);
          cuFlushServerStream(sess);
          vltFree(line, __FILE__, __LINE__);
          return kRcNoMemory;
        }
      }
    }
  }
  vltFree(line, __FILE__, __LINE__);
  return rc == kQryRcFinished ? 0 : rc;
}

int printArchive(fileSpec_t* spec, int* lines, queryBaStatisticsObject* stats, char* line) {
  Sess_o* sess = vltcCB.sess;
  static char hl[kQryHlMax + 1], ll[kQryLlMax + 1], descr[kQryDescrMax + 1];
  int rc = 0;
  for (;;) {
    Attrib attrib{};
    ServerAttrib server{};
    uint32_t fsId = 0;
    uint8_t media = 0;
    hl[0] = ll[0] = descr[0] = '\0';
    rc = cuGetArchQryResp(sess, &fsId, hl, ll, &attrib, &server, descr, spec->fsCsType,
                          static_cast<int>(spec->bIsMacHfsFS), &media);
    if (server.groupList != nullptr) vltFree(server.groupList, __FILE__, __LINE__);
    if (rc != 0) break;
    countObject(stats, spec, server, media, hl, ll, attrib.size);
    char date[32] = "", time[32] = "", expires[64] = "";
    dateFmt(&server.insDate, date, time);
    uint16_t year = static_cast<uint16_t>(server.expDate.year[0] << 8 | server.expDate.year[1]);
    if (year < 0xFFFF)
      dateFmt(&server.expDate, expires, nullptr);
    else
      std::snprintf(expires, sizeof expires, "%s", clcCatalogueText(11040).c_str());
    char size[64] = "";
    uint16_t width = 0;
    FormatNumberBuffer(attrib.size, attrib.client, size, &width);
    const char* prefix = attrib.client == kKindApi ? "API " : "";
    std::string fsShown = shownFileSpace(spec, hl);
    const char* retInit = server.retentionInitiated == 1   ? "STARTED"
                          : server.retentionInitiated == 2 ? "PENDING"
                                                           : "UNKNOWN";
    const char* held = server.objHeld == 1 ? "NO" : server.objHeld == 2 ? "YES" : "UNKNOWN";
    unsigned volume = static_cast<unsigned>(server.restoreOrder.word[0]);
    if (vltcCB.queryDetail && vltcCB.detail)
      std::snprintf(line, kLineSize, "%s%*s  %10s %-10s    %04X  %s%s%s%s %s %s  RetInit:%s  ObjHeld:%s",
                    prefix, width, size, date, time, volume, "", fsShown.c_str(), hl, ll, expires,
                    descr, retInit, held);
    else if (vltcCB.detail)
      std::snprintf(line, kLineSize, "%s%*s  %10s %-10s  %s%s%s%s %s %s  RetInit:%s  ObjHeld:%s",
                    prefix, width, size, date, time, "", fsShown.c_str(), hl, ll, expires, descr,
                    retInit, held);
    else if (vltcCB.queryDetail)
      std::snprintf(line, kLineSize, "%s%*s  %10s %-10s   %04X   %s%s%s%s %s %s", prefix, width,
                    size, date, time, volume, "", fsShown.c_str(), hl, ll, expires, descr);
    else
      std::snprintf(line, kLineSize, "%s%*s  %10s %-10s  %s%s%s%s %s %s", prefix, width, size,
                    date, time, "", fsShown.c_str(), hl, ll, expires, descr);
    int drc = show(line, lines);
    if (drc == 0 && vltcCB.detail) drc = detailLines(attrib, lines);
    if (drc != 0) return stopped(sess, line, drc);
  }
  vltFree(line, __FILE__, __LINE__);
  return rc == kQryRcFinished ? 0 : rc;
}

}  // namespace

void FormatNumberBuffer(uint64_t size, uint8_t kind, char* text, uint16_t* width) {
  uint64_t limit = 99999999999ULL;
  *width = 17;
  if (kind == kKindApi) {
    *width = 13;
    if (size == 0xFFFFFFFFULL || size == ~0ULL) {
      std::strcpy(text, "UNKNOWN");
      return;
    }
    limit = 99999999ULL;
  }
  int unit = 0;
  while (size > limit && unit < 5) {
    size >>= 10;
    ++unit;
  }
  char number[40] = "";
  numFormatUint64ToString(size, number, 36);
  const char* digits = number;
  while (*digits == ' ') ++digits;
  static const int kUnitMessages[] = {15016, 15017, 15018, 15019, 15178, 15179};
  std::snprintf(text, 64, "%s %s", digits, clcCatalogueText(kUnitMessages[unit]).c_str());
}

int PrintQryResp(fileSpec_t* spec, int mode, int* lines, int filter, uint64_t* leaderId,
                 LinkedList_t* idList, queryBaStatisticsObject* stats) {
  auto* line = static_cast<char*>(vltMalloc(kLineSize, __FILE__, __LINE__));
  if (line == nullptr) return kRcNoMemory;
  line[0] = '\0';
  if (mode == kQryModeArchive) return printArchive(spec, lines, stats, line);
  return printBackup(spec, mode, lines, filter, leaderId, idList, stats, line);
}

uint32_t WqcSubfuncToObjectType(uint8_t subCommand) {
  for (const TypeBit& t : kTypeBits)
    if (t.code == subCommand) return t.bit;
  return 0;
}

void WqcBuildObjectTypeArray(uint8_t subCommand, uint32_t* types, uint8_t length) {
  if (types == nullptr || length == 0) return;
  std::memset(types, 0, sizeof(uint32_t) * length);
  if (subCommand != kSubSystemObject) {
    types[0] = WqcSubfuncToObjectType(subCommand);
    return;
  }
  uint8_t n = 0;
  for (int code = 0; code <= 64 && n < length; ++code)
    if (uint32_t bit = WqcSubfuncToObjectType(static_cast<uint8_t>(code)); bit != 0) types[n++] = bit;
}
