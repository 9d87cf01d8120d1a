/*
 * Gives query handlers a common way to begin and to close, and completes file specifications from
 * the server's file spaces. qfEndList and qfEndZero turn a result code into a vote and a reason
 * and leave the sending to qfSendEnd. setLocalNameSpace and setFileSpace load the server's table
 * through findFileSpace for the one call and drop it on return. The only shared state is three
 * atomic counters, which the failNext functions set and takeOne spends to force failures.
 */
#include "programs/vltagent/query_frame.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "common/comm/session.h"
#include "common/files/corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/verbs/txn_verbs.h"
#include "common/options/incl_excl.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/dicu/txn_verbs.h"

namespace agent {

namespace {

constexpr int kRcFsNotFound = 124;
constexpr uint32_t kLocalNameSpaceNfs = 2;

struct TableDeleter {
  void operator()(corrSTable_t* t) const { delete_CorrSTable(t); }
};
using TablePtr = std::unique_ptr<corrSTable_t, TableDeleter>;

// The server's table for the node, loaded, and the entry of the number.
int findFileSpace(Sess_o* serverSess, uint32_t fsID, const char* node, uint32_t tocSetToken,
                  TablePtr* table, corrSInfo_t** entry) {
  // The table goes to the caller along with the entry found in it, so that it stays alive while
  // the caller reads the entry.
  table->reset(new_CorrSTable(node, nullptr, tocSetToken, 0, nullptr, 0));
  if (*table == nullptr) return kRcNoMemory;
  int rc = (*table)->ctGetTable(serverSess, table->get());
  if (rc != 0) return rc;
  *entry = (*table)->ctFindItem(table->get(), fsID, nullptr);
  return *entry == nullptr ? kRcFsNotFound : 0;
}

}  // namespace

namespace {
// The test seams' counts of calls still to fail.
std::atomic<int> gTimersToFail{0}, gBeginTxnsToFail{0}, gListsToFail{0};

// True when a call of the count is still to fail (and counts it off).
bool takeOne(std::atomic<int>& count) {
  // A failed exchange reloads left, so two threads can't spend the same count and it never drops
  // below 0. After a count of 2, two calls get true and the third gets false.
  for (int left = count.load(); left > 0;)
    if (count.compare_exchange_weak(left, left - 1)) return true;
  return false;
}

void setCount(std::atomic<int>& count, int value) { count.store(value > 0 ? value : 0); }
}  // namespace

QueryTimer::QueryTimer(uint16_t confirms)
    : timer_(takeOne(gTimersToFail) ? nullptr : dsCreateTimer()) {
  // A timer that wasn't made is not started, so a handler has to ask made() before it uses get().
  if (timer_ != nullptr) dsStartTimer(timer_, confirms);
}

void failNextQueryTimers(int count) { setCount(gTimersToFail, count); }

int qfBeginTxn(Sess_o* serverSess) {
  return takeOne(gBeginTxnsToFail) ? kVerbRcNoBuffer : cuBeginTxn(serverSess);
}

void failNextBeginTxns(int count) { setCount(gBeginTxnsToFail, count); }

LinkedList_t* qfNewList() { return takeOne(gListsToFail) ? nullptr : new_LinkedList(nullptr, 0); }

void failNextQueryLists(int count) { setCount(gListsToFail, count); }

int qfSendEnd(Sess_o* agentSess, uint8_t vote, uint16_t reason) {
  int rc = dicu::dicuSendEndTxnResp(agentSess, vote, reason);
  if (rc == 0) rc = agentSess->sessFlushVerb();
  return rc;
}

// Callers pass 121 or 2 for a good end; 0 is not one here and would go out as an abort with reason
// 0.
int qfEndList(Sess_o* agentSess, int code) {
  if (code == kRcListEnded || code == kRcServerEmptyList)
    return qfSendEnd(agentSess, dicu::kVoteCommit, kRcListEnded);
  // The reason has 16 bits, so a negative code is sent as its low half: -72 arrives as 65464.
  return qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(code));
}

int qfEndZero(Sess_o* agentSess, int code) {
  if (code == 0 || code == kRcListEnded || code == kRcServerEmptyList)
    return qfSendEnd(agentSess, dicu::kVoteCommit, 0);
  return qfSendEnd(agentSess, dicu::kVoteAbort, static_cast<uint16_t>(code));
}

int setLocalNameSpace(Sess_o* serverSess, fileSpec_t* spec, uint32_t fsID, const char* node,
                      uint32_t tocSetToken) {
  TablePtr table;
  corrSInfo_t* entry = nullptr;
  int rc = findFileSpace(serverSess, fsID, node, tocSetToken, &table, &entry);
  if (rc != 0) return rc;
  const char* type = table->ctGetFilespaceType(table.get(), entry);
  // For another type, or none, spec stays as it was and the result is still 0.
  if (type != nullptr && strcmp(type, "NTW:NFS") == 0)
    rc = fmSetLocalNameSpace(spec, kLocalNameSpaceNfs);
  return rc;
}

int setFileSpace(Sess_o* serverSess, fileSpec_t* spec, uint32_t fsID, const char* node,
                 uint32_t tocSetToken) {
  const clientOptions* options = sessOptionsInForce(serverSess);
  // Leaving here spares the table load when no pattern would look at the name.
  if (options == nullptr || options->inclExcl == nullptr || options->inclExcl->restoreExclude == 0)
    return 0;
  TablePtr table;
  corrSInfo_t* entry = nullptr;
  int rc = findFileSpace(serverSess, fsID, node, tocSetToken, &table, &entry);
  if (rc != 0) return rc;
  return fmSetFileSpace(spec, table->ctGetFilespaceName(table.get(), entry));
}

}  // namespace agent
