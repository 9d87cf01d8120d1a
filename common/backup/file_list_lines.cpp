#include "common/backup/file_list_lines.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/backup/backup_spec.h"
#include "common/backup/compare_rules.h"
#include "common/backup/incr_backup.h"
#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/core/operand_parse.h"
#include "common/files/attrib.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/messages/trace_classes.h"
#include "common/operations/txn_producer.h"
#include "common/options/policy_bind.h"
#include "common/sources/group_members.h"
#include "common/sources/group_table.h"

namespace backup {
namespace {

constexpr int kRcNotFound = 104;
constexpr uint16_t kTsaDirectoryTree = 6;
constexpr uint16_t kTsaServerInfo = 8;

// At most kMaxQuotedToken characters of text into token.
void cutCopy(char (&token)[kMaxQuotedToken + 1], const char* text) {
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(kMaxQuotedToken));
  std::memcpy(token, text, n);
  token[n] = '\0';
}

}  // namespace

int parseListLine(char* line, char (&token)[kMaxQuotedToken + 1], fileSpec_t** entry) {
  *entry = nullptr;
  char* position = line;
  const int t = GetQuotedToken(&position, token);
  if (t == kRcTokenTooLong) {
    // Cut at the parser's limit, for the report.
    const char* from = line;
    while (*from == ' ' || *from == '\t') ++from;
    if (*from == '"' || *from == '\'') ++from;
    cutCopy(token, from);
    return kRcPathTooLong;
  }
  if (t != 0) {
    cutCopy(token, line);
    return kRcNotFound;
  }
  int parsed = 0;
  *entry = parseBackOperand(token, &parsed, 0);
  if (*entry == nullptr) {
    if (parsed == kRcNoMemory) return kRcNoMemory;
    return parsed == kRcNameTooLong || parsed == kRcPathTooLong ? parsed : kRcNotFound;
  }
  (*entry)->fromFileList = 1;
  return 0;
}

void reportListLine(backupPrivObject_t* obj, backupSpec* bs, const char* token, int code) {
  fileSpec_t* shown = fmNewFileSpec("", "", token);
  if (shown != nullptr) shown->fromFileList = 1;
  bs->bProdFinished = 1;
  reportFailure(obj, shown, nullptr, code);
  fmDeleteFileSpec(shown);
}

bool listEntryUnacceptable(fileSpec_t* entry) {
  if (TEST_WILDCARDSARELITERALS.on) return false;
  const char* full = fmGetFullName(entry);
  return (full != nullptr && clmAnyWildCards(full)) || entry->fs == nullptr ||
         entry->fs[0] == '\0' || fioCheckFileAccessExt(entry) != 0;
}

bool listEntryRefusedInGroup(const fileSpec_t* entry) {
  return entry->tsaType == kTsaDirectoryTree || entry->tsaType == kTsaServerInfo;
}

int registerGroupEntry(backupPrivObject_t* obj, backupSpec* bs, fileSpec_t* groupSpec,
                       fileSpec_t* entry) {
  if (bs->groupTableP == nullptr) return kRcBadArg;
  const char* virtualFs = bs->groupFsName != nullptr ? bs->groupFsName : "";
  int rc = baSetGroupFileSpecName(groupSpec, virtualFs, nullptr, entry->fs != nullptr ? entry->fs : "");
  if (rc != 0) return rc;
  groupSpec->fsID = bs->groupFsId;
  if (corrSTable_t* table = bs->corrSTableP; table != nullptr) {
    if (corrSInfo_t* e = table->ctFindItem(table, 0, virtualFs); e != nullptr)
      groupSpec->fsCsType = static_cast<uint8_t>(table->ctGetFsCsType(table, e));
  }
  // The directory that holds the entry, named by its full path.
  const char* path = fmGetFullPath(entry);
  fileSpec_t* dir = fmNewFileSpec("", "", path != nullptr ? path : "");
  if (dir == nullptr) return kRcNoMemory;
  Attrib attr{};
  rc = fioGetAttrib(dir, &attr, 1);
  fmDeleteFileSpec(dir);
  // 438: the file system keeps no ACLs; the attributes are whole.
  if (rc != 0 && rc != 438 && rc != 439) return rc;
  Sess_o* sess = obj->sessP;
  pbDirBind(sess != nullptr ? sess->policyObject : nullptr, &attr, kCliFuncBackup);
  return bs->groupTableP->gtCheckAddGroup(sess, bs, groupSpec, &attr);
}

}  // namespace backup
