// QUERY BACKUP and QUERY ARCHIVE of one operand or of every line of a file
// list, the system-object group query, and the volume statistics printed
// after QUERYSUMMARY and QUERYDETAIL.
#include "programs/vltc/cli/object_queries.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/comm/session.h"
#include "common/core/client_helpers.h"
#include "common/core/dates.h"
#include "common/core/number_format.h"
#include "common/core/operand_parse.h"
#include "common/core/return_code.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/files/file_spec_names.h"
#include "common/messages/message_output.h"
#include "common/options/client_options.h"
#include "common/verbs/archive_verbs.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/txn_verbs.h"
#include "libraries/console/console_errors.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/object_query_print.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/query_statistics.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

constexpr uint8_t kAttrFromNode = 38;
constexpr uint8_t kAttrFromOwner = 39;
constexpr uint8_t kBitPointInTime = 6;
constexpr uint8_t kTypeFiles = 1;
constexpr uint8_t kTypeDirs = 2;
constexpr uint8_t kTypeBoth = 0xFF;
constexpr uint8_t kTypeSystemObject = 11;
constexpr uint8_t kStateActive = 1;
constexpr uint8_t kStateAll = 0xFF;
constexpr uint8_t kOrderRestore = 1;
constexpr uint8_t kOrderNone = 2;
constexpr int kRcNoMemory = 102;
constexpr int kRcNoFile = 104;
constexpr int kRcLineFailed = 960;
constexpr size_t kFsNameSize = 1025;
constexpr int kLineSize = 1537;
constexpr int kTypeArraySize = 33;

// The file and line passed on are those of this helper, whichever function reports, so the text
// has to identify the operand.
void report(int rc, const char* text) {
  ProcessError2(rc, vltcCB.sess, text, nullptr, nullptr, 0, __FILE__, __LINE__);
}

// Turns a missing attribute into an empty string, so the callers can pass the result on without a
// check. The session must exist.
const char* sessText(uint8_t attribute) {
  const char* t = vltcCB.sess->sessGetString(attribute);
  return t != nullptr ? t : "";
}

uint8_t objectTypes() {
  // If both switches are set, files only wins.
  if (vltcCB.filesOnly) return kTypeFiles;
  if (vltcCB.dirsOnly) return kTypeDirs;
  return kTypeBoth;
}

// SUBDIR as the options object holds it (the command line's value included).
bool subdirOn() { return optionsP != nullptr && optionsP->subdir == 1; }

// Step 9 of the query: a transaction and the backup or archive query.
int sendQuery(fileSpec_t* spec, int mode, uint8_t ordering) {
  VltcGlobalCB_t& cb = vltcCB;
  Sess_o* sess = cb.sess;
  nfDate lowest, highest;
  // These two stand for no limit: they replace dates the user did not give, and lowest also serves
  // as the point in time when none was asked for.
  dateSetMinusInfinite(&lowest);
  dateSetPlusInfinite(&highest);
  const char* node = sessText(kAttrFromNode);
  const char* owner = sessText(kAttrFromOwner);
  cuBeginTxn(sess);
  if (mode == kQryModeBackup) {
    const nfDate* pit = cb.pitDateGiven ? &cb.pitDate : &lowest;
    const uint8_t state = cb.inactive ? kStateAll : kStateActive;
    // The token decides the form of the query: 0, or having no table, gives the plain one, and any
    // other value the enhanced one that carries it.
    uint32_t token = cb.corrTable != nullptr ? cb.corrTable->ctGetTocSetToken(cb.corrTable) : 0;
    if (token == 0)
      return cuBackQry(sess, node, spec, objectTypes(), 0, 0, owner, state, ordering, pit, 0);
    return cuBackQryEnh(sess, node, spec, objectTypes(), 0, 0, owner, state, ordering, pit, 0,
                        token);
  }
  // With no description given, the query matches all of them. The star is written into the control
  // block and stays there for later queries; a description explicitly given as empty is left
  // empty.
  if (cb.description[0] == '\0' && !cb.descriptionGiven) std::strcpy(cb.description, "*");
  // The first pair of dates comes from the user; the second pair is left unlimited.
  return cuArchQry(sess, node, spec, objectTypes(), 0, 0, owner, ordering,
                   cb.fromDateGiven ? &cb.fromDate : &lowest,
                   cb.toDateGiven ? &cb.toDate : &highest, &lowest, &highest, cb.description);
}

// Sign-on and the point-in-time check every form starts with: 0, or the
// command's result.
int prepare() {
  Sess_o* sess = vltcCB.sess;
  if (int rc = cli::checkSession(sess, 1); rc != 0) {
    report(rc, nullptr);
    // The two refusals are told apart by their results: 1 for a session that could not be used, -1
    // for a point in time that the session's function map does not offer.
    return 1;
  }
  if (vltcCB.pitDateGiven && sess->sessTestFuncMap(kBitPointInTime) == 0) {
    clErrPrintf(1093);
    return -1;
  }
  return 0;
}

// Puts a star before the path of a system state object, so \abc becomes *\abc and a missing path
// becomes a lone star. Other file spaces are left alone, as are paths that contain a bar or start
// with two backslashes.
void markSystemState(fileSpec_t* spec) {
  if (spec->fs == nullptr || std::strstr(spec->fs, "\\SystemState\\NULL\\") == nullptr) return;
  const char* hl = spec->hl != nullptr ? spec->hl : "";
  if (std::strchr(hl, '|') != nullptr || std::strncmp(hl, "\\\\", 2) == 0) return;
  std::string prefixed = std::string("*") + hl;
  fmSetPathName(spec, prefixed.c_str());
}

const char* mediaName(uint32_t mediaClass) {
  static const char* const kNames[] = {"Fixed", "Library", "Network",
                                       "Shelf", "Offsite", "Unavailable"};
  // The bound must equal the number of names in the table; a class from 6 up is shown as Unknown.
  return mediaClass < 6 ? kNames[mediaClass] : "Unknown";
}

// The formatter is told 35 although the buffer has 40 bytes, which leaves a margin; if it returns
// null, the column is blank.
std::string count32(uint32_t value) {
  char buffer[40] = "";
  const char* t = numFormatUint32ToString(value, buffer, 35, 0);
  return t != nullptr ? t : "";
}

std::string bytes64(uint64_t value) {
  char buffer[40] = "";
  const char* t = numFormatUint64ToMegKB(value, buffer, 35);
  return t != nullptr ? t : "";
}

}  // namespace

// Prints nothing unless at least one volume was recorded. Detail adds one row per volume ahead of
// the totals, which are printed either way.
void PrintBaQueryStats(queryBaStatisticsObject* stats, int detail) {
  if (stats == nullptr || stats->numVolumes == 0) return;
  if (detail) {
    nlprintf(8121);
    // Null asks for the first entry, and passing the current entry asks for the one after it.
    for (objectVolumeInfo* v = stats->getNextObjectVolumeEntry(nullptr); v != nullptr;
         v = stats->getNextObjectVolumeEntry(v)) {
      // A volume may hold directories alone, and the test avoids dividing by zero. The division
      // drops the remainder: 10 bytes in 3 files average 3.
      uint64_t average = v->files != 0 ? v->dataBytes / v->files : 0;
      std::printf("%10s  %10s  %10s    %10s   %04X  %7s\n", count32(v->files).c_str(),
                  count32(v->directories).c_str(), bytes64(average).c_str(),
                  bytes64(v->dataBytes).c_str(), v->volumeNumber, mediaName(v->mediaClass));
    }
  }
  // Directories alone: no files to average over.
  uint64_t average = stats->totalFiles != 0 ? stats->totalDataBytes / stats->totalFiles : 0;
  // The estimate is made from the total length of the names and the number of objects, files and
  // directories together.
  uint64_t memory = queryBaStatisticsObject::estimateMemoryUtilization(
      stats->totalNameBytes, stats->totalFiles + stats->totalDirectories);
  nlprintf(1775);
  nlprintf(1776);
  nlprintf(1777);
  std::printf("%10s  %10s  %10s    %10s  %10s\n", count32(stats->totalFiles).c_str(),
              count32(stats->totalDirectories).c_str(), bytes64(average).c_str(),
              bytes64(stats->totalDataBytes).c_str(), bytes64(memory).c_str());
  nlprintf(1778, static_cast<int>(stats->numVolumes));
}

// Queries the first operand and prints the matches, with a second query below the path when SUBDIR
// is on. The file specification belongs to this function from the parse onward, so each later
// return has to delete it first. Finding nothing is not an error: it prints message 1092 and
// returns 0.
int QueryBA(int mode) {
  VltcGlobalCB_t& cb = vltcCB;
  if (cb.numOperands < 1 || cb.operandList == nullptr || cb.operandList[0] == nullptr) {
    clErrPrintf(1079);
    return -1;
  }
  if (int rc = prepare(); rc != 0) return rc;
  Sess_o* sess = cb.sess;
  const char* operand = cb.operandList[0];
  char fsName[kFsNameSize] = "";
  fileSpec_t* spec = parseRestOperand(operand, sessText(kAttrFromNode), fsName, cb.corrTable, sess);
  if (spec == nullptr) {
    clErrPrintf(1081, operand);
    return -1;
  }
  markSystemState(spec);
  // An id of 0 means the operand was understood but no file space was found for it; the message
  // depends on whether backups or archives were asked for.
  if (spec->fsID == 0) {
    clErrPrintf(mode == kQryModeArchive ? 1083 : 1084, operand);
    fmDeleteFileSpec(spec);
    return -1;
  }
  const bool withStats = cb.queryDetail || cb.querySummary;
  // The statistics need the objects in restore order; a plain listing does without it.
  const uint8_t ordering = withStats ? kOrderRestore : kOrderNone;
  if (sendQuery(spec, mode, ordering) != 0) {
    clErrPrintf(1091);
    fmDeleteFileSpec(spec);
    return -1;
  }
  std::unique_ptr<queryBaStatisticsObject> stats;
  if (withStats) {
    stats.reset(new (std::nothrow) queryBaStatisticsObject(mode == kQryModeArchive ? 1 : 0));
    if (stats == nullptr) {
      // The query has already been sent, so its unread answer must be taken off the stream before
      // the session can be used again.
      cuFlushServerStream(sess);
      fmDeleteFileSpec(spec);
      return kRcNoMemory;
    }
  }
  // Counts over both passes, so the message for no match appears only when neither of them printed
  // a line.
  int lines = 0;
  int rc = PrintQryResp(spec, mode, &lines, 0, nullptr, nullptr, stats.get());
  // No match in the first pass must not end the command, since the second one may still find
  // objects further down.
  if (rc != 0 && rc != kQryPrintNoMatch) {
    report(rc, fsName);
    fmDeleteFileSpec(spec);
    return -1;
  }
  const char* hl = spec->hl != nullptr ? spec->hl : "";
  if (subdirOn() && std::strchr(hl, '*') == nullptr) {
    fmConCat(spec, spec->dirDelimiterStr, kConCatPathName);
    fmConCat(spec, "*", kConCatPathName);
    if (sendQuery(spec, mode, ordering) != 0) {
      clErrPrintf(1091);
      fmDeleteFileSpec(spec);
      return -1;
    }
    rc = PrintQryResp(spec, mode, &lines, 0, nullptr, nullptr, stats.get());
    if (rc != 0 && rc != kQryPrintNoMatch) {
      report(rc, fsName);
      fmDeleteFileSpec(spec);
      return -1;
    }
  }
  if (lines == 0)
    clErrPrintf(1092);
  else if (stats != nullptr)
    PrintBaQueryStats(stats.get(), cb.queryDetail);
  fmDeleteFileSpec(spec);
  return 0;
}

// Queries the names in a file list one after another. A name that cannot be used is reported and
// the loop goes on; a query that cannot be sent ends the loop with -1. Lines that failed singly do
// not change the result, which stays 0.
int QueryFileListBA(int mode) {
  VltcGlobalCB_t& cb = vltcCB;
  if (int rc = prepare(); rc != 0) return rc;
  Sess_o* sess = cb.sess;
  int lineCount = 0, wide = 0;
  FILE* list = utFileOpen(cb.fileList, "r", &lineCount, &wide);
  if (list == nullptr) {
    report(kRcNoFile, cb.fileList);
    return kRcNoFile;
  }
  std::unique_ptr<char[]> line(new char[kLineSize]);
  std::unique_ptr<char[]> token(new char[kMaxQuotedToken + 1]);
  int lines = 0;
  int names = 0;
  int result = 0;
  while (utGetNextLine(line.get(), kLineSize, list, &lineCount, wide) != nullptr) {
    char* position = line.get();
    // Cleared first, so the name from the previous line cannot carry over.
    token[0] = '\0';
    // Works on a copy of the line pointer because the call takes its address. Just the first token
    // of each line is used.
    GetQuotedToken(&position, token.get());
    // Counted before any check, so the report after the loop is made only if the list gave no line
    // at all.
    ++names;
    const char* name = token.get();
    char fsName[kFsNameSize] = "";
    // Names in a list must be exact. One with wildcards is not parsed and gets the same message as
    // one that cannot be parsed.
    fileSpec_t* spec = clmAnyWildCards(name) != 0 ? nullptr
                                                  : parseRestOperand(name, sessText(kAttrFromNode),
                                                                     fsName, cb.corrTable, sess);
    if (spec == nullptr) {
      clErrPrintf(1081, name);
      continue;
    }
    if (spec->fsID == 0) {
      clErrPrintf(mode == kQryModeArchive ? 1083 : 1084, name);
      fmDeleteFileSpec(spec);
      continue;
    }
    spec->fromFileList = 1;
    if (sendQuery(spec, mode, kOrderNone) != 0) {
      clErrPrintf(1091);
      fmDeleteFileSpec(spec);
      result = -1;
      break;
    }
    int rc = PrintQryResp(spec, mode, &lines, 0, nullptr, nullptr, nullptr);
    fmDeleteFileSpec(spec);
    // Stricter than QueryBA: here a name without a match is reported as a failed line too.
    if (rc != 0) {
      report(kRcLineFailed, name);
      continue;
    }
    if (lines == 0) clErrPrintf(1092);
  }
  // The break above leads here as well, so the list is closed on both ways out of the loop.
  std::fclose(list);
  if (result == 0 && names == 0) report(kRcLineFailed, "");
  return result;
}

// Turns the subcommand into a set of object types and runs one backup query for each, all adding
// to the same line count. The file space comes from the correlation table by the type's system
// name instead of from an operand.
int QueryFileGroup(int subCommand) {
  VltcGlobalCB_t& cb = vltcCB;
  Sess_o* sess = cb.sess;
  if (int rc = cli::checkSession(sess, 1); rc != 0) {
    report(rc, nullptr);
    return -1;
  }
  uint32_t types[kTypeArraySize];
  WqcBuildObjectTypeArray(static_cast<uint8_t>(subCommand), types, kTypeArraySize);
  const uint8_t state = cb.inactive ? kStateAll : kStateActive;
  nfDate lowest;
  dateSetMinusInfinite(&lowest);
  const nfDate* pit = cb.pitDateGiven ? &cb.pitDate : &lowest;
  corrSTable_t* table = cb.corrTable;
  int lines = 0;
  for (uint32_t type : types) {
    // Empty slots of the array and the types 0x20 and 0x40 are passed over without a query.
    if (type == 0 || type == 0x20 || type == 0x40) continue;
    if (table == nullptr) break;
    char name[kClmSystemObjectNameSize] = "";
    clmGetSystemObjectName(name, type);
    // The node is set before the table is fetched, so that the fetch is made for that node.
    ctTempSetFromNode(table, sessText(kAttrFromNode));
    table->ctGetTable(sess, table);
    corrSInfo_t* entry = table->ctFindItem(table, 0, name);
    // A type without an entry ends the whole loop, not just its own turn; the types after it are
    // not queried.
    if (entry == nullptr) break;
    // Starts with empty names, because the file space id and type filled in below, not a path,
    // select the objects.
    fileSpec_t* spec = fmNewFileSpec("", "", "");
    if (spec == nullptr) return kRcNoMemory;
    spec->fsID = table->ctGetfsID(table, entry);
    spec->fsCsType = static_cast<uint8_t>(table->ctGetFsCsType(table, entry));
    cuBeginTxn(sess);
    uint32_t token = table->ctGetTocSetToken(table);
    int rc = token == 0 ? cuBackQry(sess, sessText(kAttrFromNode), spec, kTypeSystemObject, 0, 0,
                                    sessText(kAttrFromOwner), state, kOrderNone, pit, 0)
                        : cuBackQryEnh(sess, sessText(kAttrFromNode), spec, kTypeSystemObject, 0, 0,
                                       sessText(kAttrFromOwner), state, kOrderNone, pit, 0, token);
    if (rc != 0) {
      report(rc, name);
      fmDeleteFileSpec(spec);
      return rc;
    }
    rc = PrintQryResp(spec, kQryModeBackup, &lines, 0, nullptr, nullptr, nullptr);
    fmDeleteFileSpec(spec);
    // No match for one type is normal, and the loop moves on to the next; other failures end the
    // command with their own code.
    if (rc != 0 && rc != kQryPrintNoMatch) {
      report(rc, name);
      return rc;
    }
  }
  if (lines == 0) clErrPrintf(1092);
  return 0;
}
