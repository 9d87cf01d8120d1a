/*
 * Lists the members of a server-side group and detects whether the files named by a local file
 * list changed while a backup ran. Member queries go out inside a transaction,
 * readGroupQueryAnswers drains the replies, and a callback turns the wanted ones into tracked
 * records appended to the caller's list. For the change check, BuildAttribList takes a snapshot of
 * names and attributes, and CompareLists later builds a second one, sorts both by name and hands
 * them to CompareArrays with the longer first. A snapshot must therefore exist before the backup
 * starts, and its entries must stay alive until the comparison is over.
 */
#include "common/sources/group_members.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/core/linked_list.h"
#include "common/core/operand_parse.h"
#include "common/core/token_scan.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/sources/group_leader_internal.h"
#include "common/verbs/backup_query.h"
#include "common/verbs/query_resp.h"
#include "common/verbs/txn_verbs.h"

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcNotFound = 104;
constexpr int kRcBadArg = 109;
// Stands for any difference between two lists, be it a name, a count or an attribute; read and
// memory failures keep their own codes.
constexpr int kRcListChanged = 990;
// The answers of a query that found nothing end with this abort reason.
constexpr int kRcNothingFound = 2;
constexpr int kMsgAttribsChanged = 9062;
constexpr int kMsgMemberMismatch = 9065;
// fioGetAttrib: only the ACL query failed, the record is whole.
constexpr int kRcAclOnly1 = 438;
constexpr int kRcAclOnly2 = 439;

using sources::hiOf;
using sources::loOf;

// The copy includes the terminator and must be released with vltFree; null means only that memory
// ran out.
char* dupText(const char* text) {
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// Valid only for nodes of lists that hold fileAttrEntry_t, since the cast is unchecked.
const fileAttrEntry_t* entryOf(const void* node) {
  return static_cast<const fileAttrEntry_t*>(static_cast<const llNode_t*>(node)->data);
}

// Closes the file list on the early returns of BuildAttribList as well as at its end.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

struct ListDeleter {
  void operator()(LinkedList_t* l) const { delete_LinkedList(l); }
};

// The nodes of a list sorted by entry name.
std::vector<void*> sortedNodes(LinkedList_t* list) {
  std::vector<void*> nodes;
  nodes.reserve(list->GetNumItems(list));
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr; n = list->GetNextItem(list, n))
    nodes.push_back(n);
  // A stable sort keeps equal names in file-list order, so a file named twice is paired the same
  // way in two unchanged lists.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const void* a, const void* b) { return fileCompare(a, b) < 0; });
  return nodes;
}

}  // namespace

// Allocates the record and its four parts separately and checks them together, so one cleanup call
// covers any combination of failures.
groupMember_t* sources::gtNewGroupItem(const char* hl, const char* ll, uint64_t groupId,
                                       int leader, const ServerAttrib& srv, const Attrib& attrib) {
  auto* m = static_cast<groupMember_t*>(vltMalloc(sizeof(groupMember_t), __FILE__, __LINE__));
  if (m == nullptr) return nullptr;
  // The zeroed pointers let gtDeleteGroupItem free a half-built record if a later allocation
  // fails.
  std::memset(m, 0, sizeof *m);
  m->fileName = dupText(ll);
  m->pathName = hl[0] != '\0' ? dupText(hl) : nullptr;
  m->groupId = groupId;
  m->objId = srv.objId;
  m->isGroupLeader = leader != 0 ? 1 : 0;
  m->srvAttrib = static_cast<ServerAttrib*>(vltMalloc(sizeof(ServerAttrib), __FILE__, __LINE__));
  m->attrib = static_cast<Attrib*>(vltMalloc(sizeof(Attrib), __FILE__, __LINE__));
  // A null pathName counts as a failure only when hl had text, because an empty hl leaves it null
  // on purpose.
  if (m->fileName == nullptr || (hl[0] != '\0' && m->pathName == nullptr) ||
      m->srvAttrib == nullptr || m->attrib == nullptr) {
    gtDeleteGroupItem(m);
    return nullptr;
  }
  *m->srvAttrib = srv;
  // readGroupQueryAnswers has already freed the answer's group list when this runs, so the pointer
  // copied with the structure must not survive; the count goes with it.
  m->srvAttrib->groupList = nullptr;
  m->srvAttrib->groupCount = 0;
  fioCopyAttrib(m->attrib, &attrib);
  return m;
}

// Sets file space, path and name in that order and stops at the first failure, so spec may keep
// the parts set before it.
int baSetGroupFileSpecName(fileSpec_t* spec, const char* fsName, const char* hl, const char* name) {
  if (spec == nullptr || fsName == nullptr || name == nullptr) return kRcBadArg;
  int rc = fmMPSetFileSpace(spec->memPool, spec, fsName);
  if (rc == 0) rc = fmMPSetPathName(spec->memPool, spec, hl != nullptr ? hl : "");
  if (rc != 0) return rc;
  const size_t length = std::strlen(name);
  // Room for the slash, the text and its terminator: "GROUP1" has 6 characters and needs 8 bytes.
  // A name that already starts with a slash gets a second one, so "/home" becomes "//home".
  std::vector<char> joined(length + 2);
  joined[0] = '/';
  std::memcpy(joined.data() + 1, name, length + 1);
  return fmMPSetFileName(spec->memPool, spec, joined.data());
}

// Accepts a partly filled record, which gtNewGroupItem relies on when memory runs out.
int gtDeleteGroupItem(groupMember_t* member) {
  if (member == nullptr) return 0;
  if (member->fileName != nullptr) vltFree(member->fileName, __FILE__, __LINE__);
  if (member->pathName != nullptr) vltFree(member->pathName, __FILE__, __LINE__);
  if (member->srvAttrib != nullptr) vltFree(member->srvAttrib, __FILE__, __LINE__);
  if (member->attrib != nullptr) vltFree(member->attrib, __FILE__, __LINE__);
  vltFree(member, __FILE__, __LINE__);
  return 0;
}

void gtDeleteGroupItemData(void* member) { gtDeleteGroupItem(static_cast<groupMember_t*>(member)); }

// Checks the session, begins a transaction, sends the query and reads its answers to the end. The
// caller's list is only appended to, never emptied, so entries already in it remain.
int baQueryGroupLeaders(Sess_o* sess, const char* node, const char* owner, uint32_t fsId,
                        uint64_t groupId, uint8_t csType, int caseSensitive, uint8_t objType,
                        LinkedList_t* list, int leadersOnly, uint32_t token) {
  if (sess == nullptr || list == nullptr) return kRcBadArg;
  int rc = CheckSession(sess, 0);
  if (rc != 0) return rc;
  rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  rc = cuBackQryGroups(sess, node, owner, fsId, kGroupPeer, groupId, objType, nullptr,
                       kQryStateAny, token);
  // The transaction is already begun here, so a query that could not be sent has to end it before
  // returning.
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "baQueryGroupLeaders: cuBackQryGroups for %lu-%lu failed with %d\n",
               hiOf(groupId), loOf(groupId), rc);
    sources::abandonTxn(sess);
    return rc;
  }
  // The callback is a plain function pointer and its lambda can capture nothing, so what it needs
  // travels through the context pointer.
  struct Taking {
    uint64_t groupId;
    int leadersOnly;
    LinkedList_t* list;
    bool outOfMemory;
  } taking{groupId, leadersOnly, list, false};
  rc = sources::readGroupQueryAnswers(
      sess, csType, caseSensitive,
      [](const sources::GroupQueryAnswer& a, void* context) {
        auto* t = static_cast<Taking*>(context);
        // Returning true skips just this answer; false would stop the taking of all later ones.
        if (t->leadersOnly != 0 && a.isGroupLeader == 0) return true;
        const ServerAttrib& srv = *a.server;
        if (TR_GROUPS)
          trPrintf(__FILE__, __LINE__, "The group is '%s' %c Id:%lu-%lu GId:%lu-%lu\n", a.ll,
                   srv.objState == kObjStateActive ? 'A' : 'I', hiOf(srv.objId), loOf(srv.objId),
                   hiOf(srv.groupObjId), loOf(srv.groupObjId));
        if (a.ll[0] == '\0') {
          if (TR_GROUPS)
            trPrintf(__FILE__, __LINE__, "Unexpected entry returned from cuGetBackQryResp\n");
          return true;
        }
        groupMember_t* member =
            sources::gtNewGroupItem(a.hl, a.ll, t->groupId, a.isGroupLeader, srv, *a.attrib);
        // A member that cannot be kept ends the list as broken: it would look
        // whole to its reader otherwise.
        if (member == nullptr) {
          t->outOfMemory = true;
          return false;
        }
        t->list->InsertAtBottom(t->list, member);
        return true;
      },
      &taking);
  // Tested before rc because the reader returns 0 after draining the answers even when the
  // callback stopped early. Without the flag a shortened list would pass for a complete one.
  if (taking.outOfMemory) return kRcNoMemory;
  if (rc == 0) return 0;
  if (TR_GROUPS)
    trPrintf(__FILE__, __LINE__, "baQueryGroupLeaders: the answers for %lu-%lu broke off with %d\n",
             hiOf(groupId), loOf(groupId), rc);
  return rc;
}

// Each line passes through the same steps: first token, file specification, attributes, list
// entry. The first failure returns at once, and the caller still owns and must free the entries
// appended so far.
int BuildAttribList(const char* fileListName, LinkedList_t* list) {
  if (fileListName == nullptr || list == nullptr) return kRcBadArg;
  int lineCount = 0, wide = 0;
  std::unique_ptr<FILE, FileCloser> file(utFileOpen(fileListName, "r", &lineCount, &wide));
  if (file == nullptr) return kRcNotFound;
  std::vector<char> line(kAttrListNameSize);
  std::vector<char> token(kMaxQuotedToken + 1);
  while (utGetNextLine(line.data(), static_cast<int>(line.size()), file.get(), &lineCount) !=
         nullptr) {
    char* at = line.data();
    int rc = GetQuotedToken(&at, token.data());
    if (rc != 0) return rc;
    fileSpecPtr spec(parseBackOperand(token.data(), &rc, 0));
    if (spec == nullptr) return rc != 0 ? rc : kRcNoMemory;
    Attrib attrib{};
    rc = fioGetAttrib(spec.get(), &attrib, 1);
    // The two ACL codes are let through because the rest of the record is usable; any other code
    // ends the list.
    if (rc != 0 && rc != kRcAclOnly1 && rc != kRcAclOnly2) return rc;
    auto* entry = static_cast<fileAttrEntry_t*>(vltMalloc(sizeof(fileAttrEntry_t), __FILE__, __LINE__));
    if (entry == nullptr) return kRcNoMemory;
    std::memset(entry, 0, sizeof *entry);
    // Bounded by the field: a token of 1280 characters or more would be cut to 1279 plus the
    // terminator.
    std::snprintf(entry->fileName, sizeof entry->fileName, "%s", token.data());
    entry->attrib = attrib;
    list->InsertAtBottom(list, entry);
  }
  if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "BuildAttribList completed for %s\n", fileListName);
  return 0;
}

// Takes the list nodes themselves, not pointers to array slots, so it cannot be given to qsort
// over an array of node pointers.
int fileCompare(const void* a, const void* b) {
  return StrCmp(entryOf(a)->fileName, entryOf(b)->fileName);
}

// Reads a char pointer at the very start of each item. It works on groupMember_t only while
// fileName remains its first field.
int GroupSortOnFilespace(const void* a, const void* b) {
  return StrCmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// Walks both arrays in step, i in the longer and j in the shorter, and remembers any difference in
// changed. Both must be sorted by fileCompare, and longCount must not be below shortCount, because
// their unsigned difference sets how far the search for a match may go.
int CompareArrays(void** longer, uint32_t longCount, void** shorter, uint32_t shortCount) {
  // Lists of different lengths differ, whichever names they share: a list
  // that lost all its files or gained one past the last shared name has
  // changed as surely as one that lost a name in the middle.
  bool changed = longCount != shortCount;
  // Two empty lists are equal; one empty list against a filled one is a change.
  if (longCount == 0 || shortCount == 0) return changed ? kRcListChanged : 0;
  uint32_t i = 0, j = 0;
  while (i < longCount && j < shortCount) {
    // i can get ahead of j only after a mismatch, so the lists are already known to differ when
    // this is reached.
    if (i == shortCount) {
      if (TR_GROUPS)
        trPrintf(__FILE__, __LINE__, "Reached end of short list at %s\n", entryOf(longer[i])->fileName);
      return kRcListChanged;
    }
    fileAttrEntry_t* s = static_cast<fileAttrEntry_t*>(static_cast<llNode_t*>(shorter[j])->data);
    auto* l = static_cast<fileAttrEntry_t*>(static_cast<llNode_t*>(longer[i])->data);
    if (StrCmp(s->fileName, l->fileName) != 0) {
      changed = true;
      trNlsLogPrintf(__FILE__, __LINE__, TR_GROUPS, kMsgMemberMismatch, s->fileName, l->fileName);
      // Get back in step: the longer list may hold the names the shorter lost.
      while (i - j < longCount - shortCount + 2) {
        // Only i moves, and it may lead j by the length difference plus 2. With f0 to f9 against
        // the same list without f4, the mismatch comes at i = j = 4 (f5 against f4); one step
        // makes i = 5, f5 meets f5, and the walk goes on with i one ahead. Running off the longer
        // list settles the answer as changed.
        if (++i >= longCount) return kRcListChanged;
        l = static_cast<fileAttrEntry_t*>(static_cast<llNode_t*>(longer[i])->data);
        if (TR_GROUPS)
          trPrintf(__FILE__, __LINE__, "Trying to get insync %s with %s\n", s->fileName, l->fileName);
        if (StrCmp(s->fileName, l->fileName) == 0) break;
        trNlsLogPrintf(__FILE__, __LINE__, TR_GROUPS, kMsgMemberMismatch, s->fileName, l->fileName);
      }
    }
    // A changed file is logged and the walk continues, so one run can report several files.
    if (fioCmpAttribs(&s->attrib, &l->attrib, nullptr) != ATTRIBS_EQUAL) {
      trNlsLogPrintf(__FILE__, __LINE__, TR_GROUPS, kMsgAttribsChanged, s->fileName);
      changed = true;
    }
    ++i;
    ++j;
  }
  return changed ? kRcListChanged : 0;
}

// Reads the file list afresh and compares it with the snapshot, whose own order is left alone
// because only arrays of node pointers are sorted.
int CompareLists(LinkedList_t* snapshot, const char* fileListName) {
  if (snapshot == nullptr) return kRcBadArg;
  std::unique_ptr<LinkedList_t, ListDeleter> fresh(new_LinkedList(StandardFreeDestructor, 0));
  if (fresh == nullptr) return kRcNoMemory;
  int rc = BuildAttribList(fileListName, fresh.get());
  if (rc != 0) {
    if (TR_GROUPS)
      trPrintf(__FILE__, __LINE__, "baCloseGroup() Exit.  BuildAttribList() failed.  rc = %d\n", rc);
    return rc;
  }
  // The arrays borrow nodes from the two lists, so both lists must outlive the comparison.
  std::vector<void*> now = sortedNodes(fresh.get());
  std::vector<void*> then = sortedNodes(snapshot);
  const auto n1 = static_cast<uint32_t>(now.size());
  const auto n0 = static_cast<uint32_t>(then.size());
  if (n1 < n0) {
    if (TR_GROUPS) trPrintf(__FILE__, __LINE__, "Files were deleted during backup\n");
    // The snapshot is the longer side here, so it goes first; in the other case, equal lengths
    // included, the fresh list does.
    return CompareArrays(then.data(), n0, now.data(), n1);
  }
  if (n0 < n1 && TR_GROUPS) trPrintf(__FILE__, __LINE__, "Files were added during backup\n");
  return CompareArrays(now.data(), n1, then.data(), n0);
}

namespace sources {

// Loops until cuGetBackQryResp returns something other than 0, which is how both a normal end and
// a failure show up. The answer given to take points into buffers reused for the next one, so take
// must copy what it wants to keep.
int readGroupQueryAnswers(Sess_o* sess, uint8_t csType, int caseSensitive,
                          bool (*take)(const GroupQueryAnswer& answer, void* context),
                          void* context) {
  std::unique_ptr<char[]> hl(new char[kQryHlMax + 1]);
  std::unique_ptr<char[]> ll(new char[kQryLlMax + 1]);
  bool taking = true;
  int rc;
  for (;;) {
    uint32_t fsId = 0;
    Attrib attrib{};
    ServerAttrib srv{};
    // Passed by address, so it is set again from the caller's value for each answer.
    int caseFlag = caseSensitive;
    int leader = 0;
    hl[0] = ll[0] = '\0';
    rc = cuGetBackQryResp(sess, &fsId, hl.get(), ll.get(), &attrib, nullptr, &srv, csType,
                          &caseFlag, &leader, 0, 0, nullptr, nullptr, nullptr);
    // Freed before rc is looked at, so a list that came with a failing call is released too. A
    // take callback must not follow server->groupList.
    if (srv.groupList != nullptr) vltFree(srv.groupList, __FILE__, __LINE__);
    if (rc != 0) break;
    if (taking) {
      const GroupQueryAnswer answer{hl.get(), ll.get(), &attrib, &srv, leader};
      taking = take(answer, context);
    }
  }
  // The end of the answers: the server's commit, or its "nothing found".
  return rc == kVerbRcFinished || rc == kRcNothingFound ? 0 : rc;
}

}  // namespace sources
