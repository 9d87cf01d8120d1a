#include "common/restore/restart_list.h"

#include <cstdio>
#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/linked_list.h"
#include "common/core/operand_parse.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/comm/session.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/verbs/restore_verbs.h"
#include "common/verbs/txn_verbs.h"

namespace {

// The fields of an option block, pointing into it. The server's lengths are
// checked against the block and against the entry's fixed fields before
// anything is copied: a longer value cannot be held and is refused.
struct OptionBlock {
  uint8_t preservePath = 0, replaceFile = 0, procSubDirs = 0, restoreIfNewer = 0;
  const uint8_t* source = nullptr;
  const uint8_t* destination = nullptr;
  const uint8_t* subPath = nullptr;
  uint16_t sourceLen = 0, destinationLen = 0, subPathLen = 0;
};

// The length of the string in n bytes (up to a zero byte).
size_t contentLength(const uint8_t* bytes, uint16_t n) {
  const void* zero = std::memchr(bytes, 0, n);
  return zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : n;
}

bool parseBlock(const uint8_t* block, uint16_t length, OptionBlock* out) {
  if (block == nullptr && length != 0) return false;
  size_t at = 0;
  auto byte = [&](uint8_t* v) {
    if (at + 1 > length) return false;
    *v = block[at++];
    return true;
  };
  auto string = [&](const uint8_t** p, uint16_t* n, size_t room) {
    if (at + 2 > length) return false;
    uint16_t len = static_cast<uint16_t>((block[at] << 8) | block[at + 1]);
    at += 2;
    if (len > length - at) return false;
    *p = block + at;
    *n = len;
    at += len;
    return contentLength(*p, len) < room;
  };
  if (!byte(&out->preservePath) || !byte(&out->replaceFile) || !byte(&out->procSubDirs)) return false;
  if (!string(&out->source, &out->sourceLen, kReOperandSize)) return false;
  if (!string(&out->destination, &out->destinationLen, kReOperandSize)) return false;
  if (!byte(&out->restoreIfNewer)) return false;
  if (at < length && !string(&out->subPath, &out->subPathLen, kReSubPathSize)) return false;
  return true;
}

void copyField(char* field, const uint8_t* bytes, uint16_t n) {
  size_t len = bytes != nullptr ? contentLength(bytes, n) : 0;
  if (len > 0) std::memcpy(field, bytes, len);
  field[len] = '\0';
}

bool nameFits(const char* name) {
  return name == nullptr || std::strlen(name) < static_cast<size_t>(kReNameSize);
}

uint16_t opGetNumEntries(RestartList_t* list) { return GetNumEntries(list); }
RestartEntry_t* opGetItemAt(RestartList_t* list, uint16_t index) { return GetItemAt(list, index); }
RestartEntry_t* opAddRestartItem(RestartList_t* list, const RestartOpts_t* opts,
                                 const uint8_t* block, uint16_t blockLength, const char* node,
                                 const char* owner) {
  return AddRestartItem(list, opts, block, blockLength, node, owner);
}

void refuseEntry(const char* node, uint16_t blockLength) {
  char text[200];
  std::snprintf(text, sizeof text,
                "a restartable restore of node '%.64s' does not fit its entry (option block of %u "
                "bytes); it is left out",
                node != nullptr ? node : "", static_cast<unsigned>(blockLength));
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "rmGetRestartList: %s\n", text);
  char* message = nullptr;
  nlMessage(message, 5250, "rmGetRestartList", text, 136, __FILE__, __LINE__);
  if (message == nullptr) return;
  LogMsg(message);
  vltFree(message, __FILE__, __LINE__);
}

}  // namespace

bool reOptionBlockFits(const uint8_t* block, uint16_t blockLength, const char* node,
                       const char* owner) {
  OptionBlock parsed;
  return nameFits(node) && nameFits(owner) && parseBlock(block, blockLength, &parsed);
}

RestartList_t* new_RestartList(void) {
  auto* list = static_cast<RestartList_t*>(vltCalloc(1, sizeof(RestartList_t), __FILE__, __LINE__));
  if (list == nullptr) return nullptr;
  list->priv =
      static_cast<RestartListPriv_t*>(vltCalloc(1, sizeof(RestartListPriv_t), __FILE__, __LINE__));
  if (list->priv != nullptr) {
    list->priv->pool = vltpCreate(kRsRestartPoolKB, __FILE__, __LINE__);
    if (list->priv->pool != -1) list->priv->entries = new_LinkedList(nullptr, 0);
  }
  if (list->priv == nullptr || list->priv->entries == nullptr) {
    delete_RestartList(list);
    return nullptr;
  }
  list->GetNumEntries = opGetNumEntries;
  list->GetItemAt = opGetItemAt;
  list->AddRestartItem = opAddRestartItem;
  return list;
}

void delete_RestartList(RestartList_t* list) {
  if (list == nullptr) return;
  if (list->priv != nullptr) {
    if (list->priv->entries != nullptr) {
      RemTable(list);
      delete_LinkedList(list->priv->entries);
    }
    if (list->priv->pool != -1 && list->priv->pool != 0) {
      vltpDestroy(list->priv->pool, __FILE__, __LINE__);
    }
    vltFree(list->priv, __FILE__, __LINE__);
  }
  vltFree(list, __FILE__, __LINE__);
}

int RemTable(RestartList_t* list) {
  RestartListPriv_t* priv = list->priv;
  if (priv->pool != -1) vltpDestroy(priv->pool, __FILE__, __LINE__);
  priv->pool = -1;
  if (priv->entries != nullptr && !llIsEmpty(priv->entries)) llDeleteAllItems(priv->entries);
  return 0;
}

uint16_t GetNumEntries(RestartList_t* list) {
  if (list == nullptr || list->priv == nullptr || list->priv->entries == nullptr) return 0;
  return static_cast<uint16_t>(llGetNumItems(list->priv->entries));
}

RestartEntry_t* GetItemAt(RestartList_t* list, uint16_t index) {
  if (list == nullptr || list->priv == nullptr || list->priv->entries == nullptr) return nullptr;
  llNode_t* node = llGetItemAt(list->priv->entries, index);
  return node != nullptr ? static_cast<RestartEntry_t*>(llGetData(list->priv->entries, node))
                         : nullptr;
}

RestartEntry_t* createRestartEntry(RestartList_t* list, const RestartOpts_t* opts,
                                   const uint8_t* block, uint16_t blockLength, const char* node,
                                   const char* owner) {
  if (TR_RESTORE) trPrintf(__FILE__, __LINE__, "=========> Entering createRestartEntry()\n");
  OptionBlock parsed;
  if (list == nullptr || opts == nullptr || !nameFits(node) || !nameFits(owner) ||
      !parseBlock(block, blockLength, &parsed) || list->priv->pool == -1) {
    return nullptr;
  }
  auto* entry = static_cast<RestartEntry_t*>(mpAlloc(list->priv->pool, sizeof(RestartEntry_t)));
  if (entry == nullptr) return nullptr;
  std::memset(entry, 0, sizeof *entry);
  if (node != nullptr) std::strcpy(entry->node, node);
  if (owner != nullptr) std::strcpy(entry->owner, owner);
  entry->restoreDate = opts->restoreDate;
  entry->pitDate = opts->pitDate;
  entry->objType = opts->objType;
  entry->mountWait = opts->mountWait;
  entry->inclTopDir = opts->inclTopDir;
  entry->confirmReq = opts->confirmReq;
  entry->reqMigr = opts->reqMigr;
  entry->aclReq = opts->aclReq;
  entry->maxTxnByteLimit = opts->maxTxnByteLimit;
  entry->minFileSize = opts->minFileSize;
  entry->sessionNum = opts->sessionNum;
  entry->preservePath = parsed.preservePath;
  entry->replaceFile = parsed.replaceFile;
  entry->procSubDirs = parsed.procSubDirs;
  entry->restoreIfNewer = parsed.restoreIfNewer;
  copyField(entry->source, parsed.source, parsed.sourceLen);
  copyField(entry->destination, parsed.destination, parsed.destinationLen);
  copyField(entry->dcSubPath, parsed.subPath, parsed.subPathLen);
  return entry;
}

RestartEntry_t* AddRestartItem(RestartList_t* list, const RestartOpts_t* opts,
                               const uint8_t* block, uint16_t blockLength, const char* node,
                               const char* owner) {
  RestartEntry_t* entry = createRestartEntry(list, opts, block, blockLength, node, owner);
  if (entry == nullptr) return nullptr;
  entry->listItem = llInsertAtBottom(list->priv->entries, entry);
  return entry->listItem != nullptr ? entry : nullptr;
}

int rmGetRestartList(Sess_o* sess, const char* node, const char* owner, RestartList_t* list) {
  cuBeginTxn(sess);
  int rc = cuRestQry(sess, node, owner);
  if (rc != 0) return rc;
  char rNode[kRestQryNodeMax + 1] = {};
  char rOwner[kRestQryOwnerMax + 1] = {};
  RestartOpts_t opts{};
  uint8_t* block = nullptr;
  uint16_t blockLength = 0;
  if (cuGetRestQryResp(sess, rNode, rOwner, &opts, &block, &blockLength) != 0) return 2;
  do {
    if (!reOptionBlockFits(block, blockLength, rNode, rOwner)) {
      refuseEntry(rNode, blockLength);
    } else if (list->AddRestartItem(list, &opts, block, blockLength, rNode, rOwner) == nullptr) {
      // The caller's list is gone with it.
      delete_RestartList(list);
      return -1;
    }
    opts = RestartOpts_t{};
  } while (cuGetRestQryResp(sess, rNode, rOwner, &opts, &block, &blockLength) == 0);
  return 0;
}

namespace {

// Both forms; restObj is null for the session form.
int initRestart(Sess_o* sess, DccRestoreGlobalData* global, RestorePrivObject_t* ro,
                RestoreSpec_t* spec, const RestartEntry_t* entry, corrSTable_t* table,
                char* subPath) {
  if (spec == nullptr || entry == nullptr) return 109;
  spec->nodeName = mpStrDup(spec->memPool, entry->node);
  spec->owner = mpStrDup(spec->memPool, entry->owner);
  if (spec->nodeName == nullptr || spec->owner == nullptr) return 102;
  char fsName[1025] = {};
  int rc = 0;
  spec->fileSpec =
      parseRestOperand(entry->source, entry->node, fsName, table, sess, spec->memPool, 1, &rc);
  if (spec->fileSpec == nullptr || spec->fileSpec->fsID == 0) {
    if (TR_RESTORE)
      trPrintf(__FILE__, __LINE__, "rmInitRestartObjs: no file space for '%s'\n", entry->source);
    return 133;
  }
  if (entry->destination[0] != '\0') {
    spec->destFileSpec = parseDestOperand(spec->fileSpec, entry->destination, spec->memPool);
    if (spec->destFileSpec == nullptr) {
      // Without a destination the restore would go back over the originals.
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "rmInitRestartObjs: destination '%s' does not parse\n",
                 entry->destination);
      return 109;
    }
    const char* ll = spec->destFileSpec->ll;
    if (ro == nullptr && ll != nullptr && std::strcmp(ll, spec->destFileSpec->dirDelimiterStr) == 0) {
      fmSetFileName(spec->destFileSpec, "");
    }
  }
  spec->fsName = mpStrDup(spec->memPool, fsName);
  spec->pitDate = entry->pitDate;
  nfDate minus;
  dateSetMinusInfinite(&minus);
  spec->pitDateSet = dateCmp(&entry->pitDate, &minus) != 0 ? 1 : 0;
  spec->preservePath = entry->preservePath;
  spec->procSubDirs = entry->procSubDirs == 1 ? 1 : 0;
  spec->restoreIfNewer = entry->restoreIfNewer == 1 ? 1 : 0;
  if (global != nullptr) {
    global->tapePrompt.store(entry->mountWait);
    global->replaceMode.store(entry->replaceFile);
    global->replaceAnswer.store(entry->replaceFile == 2 ? 1 : entry->replaceFile == 4 ? 2 : 0);
  }
  if (spec->preservePath == 0) {
    spec->filesOnly = 1;
    spec->dirsOnly = 0;
  }
  if (entry->dcSubPath[0] != '\0' && subPath != nullptr) {
    core::copyBounded(subPath, 1025, entry->dcSubPath);
  }
  spec->restart = 1;
  if (ro == nullptr) {
    spec->noQueryRestore = 1;
    return 0;
  }
  ro->objType = spec->dirsOnly == 1 ? 2 : spec->filesOnly == 1 ? 1 : 255;
  bool ask = entry->mountWait == 1;
  if (sess != nullptr) sess->sessSetBool(43, ask ? 1 : 0);
  ro->mountWaitState = ask ? kRsMountWaitAsk : kRsMountWaitQuiet;
  return 0;
}

}  // namespace

int rmInitRestartObjs(Sess_o* sess, DccRestoreGlobalData* global, RestoreSpec_t* spec,
                      const RestartEntry_t* entry, corrSTable_t* table, char* subPath) {
  return initRestart(sess, global, nullptr, spec, entry, table, subPath);
}

int rmInitRestartObjs(void* restObj, RestoreSpec_t* spec, const RestartEntry_t* entry,
                      corrSTable_t* table) {
  auto* ro = static_cast<RestorePrivObject_t*>(restObj);
  return initRestart(ro->sess, ro->restGlobalData, ro, spec, entry, table, ro->dcSubPath);
}
