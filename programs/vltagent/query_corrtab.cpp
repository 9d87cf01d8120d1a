/*
 * Answers the GUI's request for a table of file spaces by sending one entry at a time on the agent
 * session and then closing with the result code. diGetCorrTable decodes the request and picks a
 * source from tableType and fsQueryType: serverTable reads the node's file spaces from the server
 * session, DoClientCorrTab walks the local file systems, and raw-logical and NAS queries go to
 * their own listers. Both sources here fill a CorrTableEntryInfo through one of the two dicuSend
 * functions and confirm on the request's timer. A nonzero code from the source ends a list, the
 * plain end of list included.
 */
#include "programs/vltagent/query_corrtab.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/backup/backup_constants.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/files/file_spec.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_hooks.h"
#include "common/platform/file_systems.h"
#include "common/platform/mount_table.h"
#include "common/verbs/fs_verbs.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/query_verbs.h"
#include "programs/vltagent/dicu/txn_verbs.h"
#include "programs/vltagent/query_frame.h"

namespace {

constexpr uint16_t kQueryNasVolumes = 32;
constexpr uint16_t kQueryRawLogical = 8;
constexpr uint32_t kMsgUnlabeledFs = 11308;
constexpr uint32_t kMsgUnnamedFs = 11309;
constexpr uint32_t kMsgDriveLetter = 11310;
constexpr uint16_t kFsInfoRoom = 512;

// nlMessage hands the text back in a buffer that has to be freed here, so it is copied to a string
// first. An insert below 0 means the message takes none; if no text comes back the result is an
// empty string.
std::string messageText(uint32_t number, int insert = -1) {
  char* text = nullptr;
  if (insert >= 0)
    nlMessage(text, static_cast<int>(number), insert);
  else
    nlMessage(text, static_cast<int>(number));
  if (text == nullptr) return "";
  std::string out = text;
  vltFree(text, __FILE__, __LINE__);
  return out;
}

// Lets a unique_ptr release the list with its own function on each return from DoClientCorrTab.
struct ListDeleter {
  void operator()(FileSystemQuery_t* q) const { delete_FileSpaceList(q); }
};

// The server's table: every file space of the node this client can hold.
int serverTable(Sess_o* serverSess, Sess_o* agentSess, const dicu::CorrTableRequest& req,
                dsTimer_t* timer) {
  const uint8_t unicode = serverSess->sessIsUnicodeEnabled() ? 1 : 0;
  // A nonzero tocSetToken picks the enhanced query, the one that carries the token. If the query
  // fails, the loop is not entered and its code is the result.
  int rc = req.tocSetToken != 0 ? cuFSQryEnhanced(serverSess, req.node.c_str(), req.fsName.c_str(),
                                                  unicode, req.tocSetToken)
                                : cuFSQry(serverSess, req.node.c_str(), req.fsName.c_str(), unicode);
  while (rc == 0) {
    // Zeroed again for each response and one byte longer than the maximum, so a name or type of
    // full length still ends in a null.
    std::vector<char> name(kFsNameMax + 1, '\0'), type(kFsTypeMax + 1, '\0');
    uint8_t info[kFsInfoRoom] = {};
    uint16_t infoLength = 0, codePage = 0;
    uint32_t fsID = 0;
    char delimiter = 0;
    nfDate start = {}, complete = {}, image = {}, deleted = {};
    uint8_t renameState = 0;
    uint32_t maxPath = 0, objects = 0;
    rc = cuGetFSQryResp(serverSess, name.data(), &fsID, type.data(), info, sizeof info, &infoLength,
                        &delimiter, &codePage, &start, &complete, &image, &renameState, &deleted,
                        &maxPath, &objects);
    // The end of the list arrives here as a nonzero code too and becomes the function's result.
    if (rc != 0) break;
    // rc is 0 at this point, so a skipped file space leads straight to the next response, with
    // neither an entry nor a confirmation.
    if (!fsIsFSTypeSupported(delimiter, type.data())) continue;
    uint8_t caseSensitive = psIsFSCaseInsensitive(type.data()) ? 0 : 1;
    // Caps the length at the buffer: a reported 600 goes out as 512, so the entry does not claim
    // bytes that info does not have.
    uint16_t length = infoLength < sizeof info ? infoLength : static_cast<uint16_t>(sizeof info);
    rc = dicuSendCorrTableResp(agentSess, req.node.c_str(), name.data(), name.data(), fsID,
                               type.data(), info, length, delimiter, codePage, start, complete, 0,
                               0, 0, caseSensitive, 0, "");
    if (rc == 0) rc = dicu::dicuDoConfirm(agentSess, timer);
    // The drain below tests its results without storing them, so rc keeps the send or confirm
    // error that stopped the list.
    if (rc != 0) {
      // The rest of the list, so that the server session can take the next query.
      while (cuGetFSQryResp(serverSess, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr) == 0) {
      }
      break;
    }
  }
  return rc;
}

}  // namespace

int dicuSendCorrTableResp(Sess_o* agentSess, const char* node, const char* fsName,
                          const char* label, uint32_t fsID, const char* fsType,
                          const uint8_t* fsInfo, uint16_t fsInfoLength, char dirDelimiter,
                          uint16_t codePage, const nfDate& backStartDate,
                          const nfDate& backCompleteDate, uint64_t occupancy, uint64_t capacity,
                          uint8_t bIsNAS, uint8_t bIsFSCaseSensitive, uint8_t bIsMacHfsFS,
                          const char* macHfsFsName) {
  dicu::CorrTableEntryInfo e;
  e.node = node != nullptr ? node : "";
  e.fsName = fsName != nullptr ? fsName : "";
  e.label = label != nullptr ? label : "";
  e.fsID = fsID;
  e.fsType = fsType != nullptr ? fsType : "";
  // Only the pointer is stored, so the caller's buffer has to stay valid until the send returns.
  e.fsInfo = fsInfo;
  e.fsInfoLength = fsInfoLength;
  e.dirDelimiter = static_cast<uint8_t>(dirDelimiter);
  e.codePage = codePage;
  e.backStartDate = backStartDate;
  e.backCompleteDate = backCompleteDate;
  e.occupancy = occupancy;
  e.capacity = capacity;
  e.bIsNAS = bIsNAS;
  e.bIsFSCaseSensitive = bIsFSCaseSensitive;
  e.bIsMacHfsFS = bIsMacHfsFS;
  e.macHfsFsName = macHfsFsName != nullptr ? macHfsFsName : "";
  return dicu::dicuSendCorrTableEntry(agentSess, e);
}

int dicuSendCorrCTabResp(Sess_o* agentSess, const char* node, fileSpec_t* spec,
                         const fioStatFSInfo& info, uint8_t bIsNAS) {
  dicu::CorrTableEntryInfo e;
  const uint8_t available = 1;  // a listed file system is mounted and was read
  const uint8_t aliased = 0;    // no file system is reached through an alias here
  // A label counts only if the record flags it as present and it is not blank; otherwise the entry
  // goes out with an empty label.
  const uint8_t validLabel = info.labelPresent != 0 && info.fsLabel[0] != '\0';
  e.node = node != nullptr ? node : "";
  // A file system with neither a name nor a label is given the text of message 11308 as its name.
  // One with a label but no name keeps the empty name and is told apart by its label.
  if (!available)
    e.fsName = aliased ? messageText(kMsgDriveLetter, info.fsName[0]) : messageText(kMsgUnnamedFs);
  else if (info.fsName[0] == '\0' && !validLabel)
    e.fsName = messageText(kMsgUnlabeledFs);
  else
    e.fsName = info.fsName;
  if (validLabel) e.label = info.fsLabel;
  e.fsType = info.fsTypeName;
  e.dirDelimiter = static_cast<uint8_t>(info.dirDelimiter);
  e.codePage = info.codeWord;
  e.occupancy = info.fsOccupancy;
  e.capacity = info.fsCapacity;
  e.driveLetter = static_cast<uint8_t>(info.driveLetter);
  e.isRemote = info.bIsRemote != 0;
  e.isRemovable = info.bIsRemovable != 0;
  e.isAvailable = available;
  e.isAliased = aliased;
  e.fsIsVMP = info.bIsVMP != 0;
  e.fsInode = info.inode;
  e.fsBasicType = info.fsBasicType;
  const char* fs = spec != nullptr && spec->fs != nullptr ? spec->fs : info.fsName;
  // For these types the access name starts with the server: serverName "SRV1", srvDelimiter '/'
  // and fs "VOL1" give "SRV1/VOL1". Other types, or a null spec, use fs alone.
  if (spec != nullptr && (spec->tsaType == 0 || spec->tsaType == 6 || spec->tsaType == 8)) {
    e.fsAccess = spec->serverName != nullptr ? spec->serverName : "";
    e.fsAccess += spec->srvDelimiter;
    e.fsAccess += fs;
  } else {
    e.fsAccess = fs;
  }
  e.fsTrueName = info.fsName;
  if (spec != nullptr && spec->targetService != nullptr) e.targetService = spec->targetService;
  e.hasValidVolLabel = validLabel;
  e.bIsNAS = bIsNAS;
  e.bIsFSCaseSensitive = info.bIsFSCaseSensitive != 0;
  e.macHfsFsName = info.hfsName;
  return dicu::dicuSendCorrTableEntry(agentSess, e);
}

int DoClientCorrTab(Sess_o*, Sess_o* agentSess, uint16_t fsQueryType, dsTimer_t* timer,
                    const char* node, const char* fsName, char*) {
  fileSpecPtr spec(fmNewFileSpec("", "", ""));
  if (spec == nullptr) return agent::kRcNoMemory;
  // Declared after spec and so released before it, while the spec that was passed to each fetch
  // still exists.
  std::unique_ptr<FileSystemQuery_t, ListDeleter> list(new_FileSpaceList(fsQueryType));
  if (list == nullptr) return agent::kRcNoMemory;
  // A null name or the any-match string lists everything. Otherwise the comparison is exact and
  // case-sensitive, and the walk still runs to the end of the list after a match.
  const bool all = fsName == nullptr || strcmp(fsName, gStrOSAnyMatch) == 0;
  int rc = 0;
  for (;;) {
    // Confirming before each fetch, not after each send, keeps the GUI informed while a long run
    // of file systems is filtered out below.
    rc = dicu::dicuDoConfirm(agentSess, timer);
    if (rc != 0) break;
    fioStatFSInfo info = {};
    rc = list->fsGetNextFileSpace(list.get(), &info, spec.get());
    if (rc != 0) break;
    if (!all && strcmp(info.fsName, fsName) != 0) continue;
    // These are passed over even when the request names them, because the name filter above can
    // only narrow the list.
    if (strcmp(info.fsName, "SYSTEM OBJECT") == 0 || strcmp(info.fsTypeName, "RAW") == 0) continue;
    rc = dicuSendCorrCTabResp(agentSess, node, spec.get(), info, 0);
    if (rc != 0) break;
  }
  return rc;
}

int diGetCorrTable(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diGetCorrTable\n");
  int rc = CheckSession(serverSess, 0);
  dicu::CorrTableRequest req;
  // Decoded only if the session check passed; a failure of either closes the query with that code
  // and no entries.
  if (rc == 0) rc = dicu::dicuGetCorrTableRequest(agentSess->sessGetBufferP(), &req);
  if (rc != 0) return agent::qfEndZero(agentSess, rc);
  agent::QueryTimer timer(req.confirms);
  if (!timer.made()) return agent::qfEndZero(agentSess, agent::kRcNoMemory);
  // tableType 0 asks for the server's table, other values for the local one. fsQueryType 32 goes
  // to DoNasVolume in both cases, but 8 matters only for the local table: with tableType 0 it
  // still gets the server's.
  if (req.tableType != 0) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "fsQueryType = %d\n", req.fsQueryType);
    if (req.fsQueryType == kQueryRawLogical)
      rc = DoRawLogical(serverSess, agentSess, timer.get(), req.node.c_str());
    else if (req.fsQueryType == kQueryNasVolumes)
      rc = DoNasVolume(serverSess, agentSess, timer.get(), req.node.c_str(), req.tableType);
    else
      rc = DoClientCorrTab(serverSess, agentSess, req.fsQueryType, timer.get(), req.node.c_str(),
                           req.fsName.c_str(), nullptr);
  } else if (req.fsQueryType == kQueryNasVolumes) {
    rc = DoNasVolume(serverSess, agentSess, timer.get(), req.node.c_str(), 0);
  } else {
    rc = serverTable(serverSess, agentSess, req, timer.get());
  }
  return agent::qfEndZero(agentSess, rc);
}
