/*
 * Reads a node's policy set, sent as nested length-prefixed items, into a PolicySet and answers
 * lookups of its management classes by name or number. A new set is built apart and swapped in by
 * installSet; the one it replaces goes to a retired list, because class pointers handed out
 * earlier may still be in use. Queries and fills run one at a time under queryLock, and include
 * statements are rebound under the lists' walkLock as well. Lookups take no lock and load the set
 * pointer atomically. Callers reach the functions through the pointers that new_PolicyObject
 * stores in the object.
 */
#include "common/options/policy_object.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/platform/big_endian.h"
#include "common/verbs/code_sets.h"
#include "common/verbs/option_verbs.h"

// Everything of one node's set. Every string, class and group it reads is
// recorded in owned, so that the set is freed as a whole.
struct PolicySet {
  // The texts and numbers come from items, but numberOfMCs, longestMCName and the two copy group
  // flags are worked out by readClass while it reads.
  pmPolicyHdr hdr{};
  S_mclass* classes = nullptr;       // each new class in front
  S_mclass* defaultClass = nullptr;  // a copy named "DEFAULT", sharing the groups
  S_mclass* unknownClass = nullptr;
  S_mclass* graceClass = nullptr;
  // Holds blocks from calloc, entered by setAlloc and released with free; a pointer from new must
  // not go in here.
  std::vector<void*> owned;
  PolicySet* nextRetired = nullptr;  // on the object's retired list
};

namespace {

constexpr int kRcNoMemory = 102;
// From cuGetPSQryResp this means that the replies are complete; readQueryReplies turns it into 0.
constexpr int kRcDone = 121;
constexpr int kRcProtocol = 136;
constexpr int kRcSecondBackupGroup = 181;
constexpr int kRcSecondArchiveGroup = 182;
constexpr int kRcNoDefaultClass = 183;
constexpr int kRcUnknownClass = 187;
constexpr int kRcDirMCUnknown = 189;
constexpr int kRcDirMCNoBackupGroup = 190;
// Two bytes of length and two of code. The length counts the header too, so an item of length 6
// carries two bytes of data.
constexpr uint32_t kItemHeader = 4;
constexpr uint8_t kFuncArchiveExpiration = 9;

// Frees by the owned list and not by walking the classes, since the default class shares its
// groups with the class it was copied from and a walk would free them twice. The set must be out
// of both slots and off the retired list. Null is accepted.
void destroySet(PolicySet* set) {
  if (set == nullptr) return;
  for (void* p : set->owned) free(p);
  delete set;
}

// Two nulls are equal, but a null and an empty text are not: an item that was not sent differs
// from one sent without data.
bool sameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Compared field by field because the texts are separate allocations in each set: equal groups
// hold different pointers, and a memcmp of the structs would find them unequal.
bool sameGroup(const S_copyGroup* a, const S_copyGroup* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return sameText(a->name, b->name) && a->number == b->number && a->frequency == b->frequency &&
         a->verDataExists == b->verDataExists && a->verDataDeleted == b->verDataDeleted &&
         a->retainExtra == b->retainExtra && a->retainOnly == b->retainOnly &&
         a->retainVers == b->retainVers && a->copySerial == b->copySerial &&
         a->copyMode == b->copyMode && sameText(a->destination, b->destination) &&
         a->flag4120 == b->flag4120 && a->nasDest == b->nasDest &&
         a->value4140 == b->value4140 && a->value4150 == b->value4150;
}

// The next pointer is left out on purpose; sameSet walks the two lists itself.
bool sameClass(const S_mclass* a, const S_mclass* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return sameText(a->name, b->name) && a->number == b->number &&
         sameText(a->description, b->description) && a->spaceMgTech == b->spaceMgTech &&
         a->autoMigNonUse == b->autoMigNonUse && a->migReqBackup == b->migReqBackup &&
         sameText(a->migDest, b->migDest) && a->flag3080 == b->flag3080 &&
         sameGroup(a->backupCG, b->backupCG) && sameGroup(a->archiveCG, b->archiveCG);
}

bool sameHeader(const pmPolicyHdr& a, const pmPolicyHdr& b) {
  // The date can be compared as raw bytes because a set starts zeroed and readItems clears the
  // whole field before it copies a date in.
  return sameText(a.domainName, b.domainName) && sameText(a.policySetName, b.policySetName) &&
         memcmp(&a.activationDate, &b.activationDate, sizeof(nfDate)) == 0 &&
         sameText(a.defaultMCName, b.defaultMCName) && a.defaultMCNumber == b.defaultMCNumber &&
         a.gracePeriodNumber == b.gracePeriodNumber &&
         a.graceBackRetention == b.graceBackRetention &&
         a.graceArchRetention == b.graceArchRetention && a.numberOfMCs == b.numberOfMCs &&
         a.longestMCName == b.longestMCName && a.hasBackupCG == b.hasBackupCG &&
         a.hasArchiveCG == b.hasArchiveCG;
}

// Whether two sets read alike, class for class in the same order: then a
// class of one serves wherever the same class of the other was bound.
bool sameSet(const PolicySet* a, const PolicySet* b) {
  if (!sameHeader(a->hdr, b->hdr)) return false;
  const S_mclass* x = a->classes;
  const S_mclass* y = b->classes;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
    if (!sameClass(x, y)) return false;
  // Both walks must have run out together, or a set whose classes are merely the first ones of the
  // other would pass as equal.
  return x == nullptr && y == nullptr && sameClass(a->defaultClass, b->defaultClass) &&
         sameClass(a->unknownClass, b->unknownClass) && sameClass(a->graceClass, b->graceClass);
}

// The set and option-class pointers are read by the bindings of other
// threads while a query on one thread replaces them: they are published
// whole, and what they point at is complete before.
PolicySet* loadSet(PolicySet*& slot) {
  // The acquire pairs with the release in storeSet: a thread that sees the new pointer also sees
  // the classes and texts written before it. A plain read of a slot is allowed only under
  // queryLock.
  return std::atomic_ref<PolicySet*>(slot).load(std::memory_order_acquire);
}
void storeSet(PolicySet*& slot, PolicySet* set) {
  std::atomic_ref<PolicySet*>(slot).store(set, std::memory_order_release);
}

// Makes *slot the set given (null for none) and answers the set it now
// holds. The set replaced goes to the retired list: objects queued or bound
// before may still point at its classes. A set equal to the one held, or to
// a retired one, is freed and that one kept, so a class handed out before is
// handed out again and a run that reads the same set on every session check
// keeps one copy of it. The caller holds the query lock.
PolicySet* installSet(policyObject_t* policy, PolicySet** slot, PolicySet* fresh) {
  // A plain read is enough, as the slots are changed only here and the caller holds queryLock.
  PolicySet* held = *slot;
  // The slot stays as it is and the new set is freed, so a caller must go on with the answer and
  // not with the pointer it passed in.
  if (fresh != nullptr && held != nullptr && sameSet(fresh, held)) {
    destroySet(fresh);
    return held;
  }
  if (fresh != nullptr) {
    // Walks by the address of the link, so taking out the first entry and one in the middle are
    // the same step. Example: set A is held, B replaces it, then a copy of A arrives. The old A
    // comes back off the list, the copy is freed and B is retired, so the list holds one set and
    // not two.
    for (PolicySet** r = &policy->retired; *r != nullptr; r = &(*r)->nextRetired) {
      if (!sameSet(fresh, *r)) continue;
      PolicySet* again = *r;
      *r = again->nextRetired;
      again->nextRetired = nullptr;
      destroySet(fresh);
      fresh = again;
      break;
    }
  }
  // Done after the search, so the held set is not compared a second time. It also runs when fresh
  // is null, which is how a slot is cleared without freeing what others may point at.
  if (held != nullptr) {
    held->nextRetired = policy->retired;
    policy->retired = held;
  }
  storeSet(*slot, fresh);
  return fresh;
}

// Memory of the set; null when short.
void* setAlloc(PolicySet* set, size_t size) {
  // Zeroed memory is relied on by the readers: a field whose item is not sent reads as 0 or null,
  // and readClass takes a null group pointer to mean that no group has come yet.
  void* p = calloc(1, size);
  if (p == nullptr) return nullptr;
  // push_back can throw when it has to grow. The block then has no owner and is freed here, and
  // the callers see the shortage as null, as they do for calloc.
  try {
    set->owned.push_back(p);
  } catch (...) {
    free(p);
    return nullptr;
  }
  return p;
}

char* setText(PolicySet* set, const char* text) {
  // For fixed names already in the client's character set; text from the server goes through
  // copyText, which converts it.
  auto* copy = static_cast<char*>(setAlloc(set, strlen(text) + 1));
  if (copy != nullptr) strcpy(copy, text);
  return copy;
}

// A text item in the client's set, terminated; null when memory is short.
char* copyText(PolicySet* set, uint8_t codePage, const uint8_t* data, uint32_t length) {
  // Item data has no terminator, so the extra zeroed byte supplies it. The length comes from a
  // two-byte field less the header, at most 65531, and adding one cannot overflow. The conversion
  // works on the copy and leaves the reply buffer unchanged.
  auto* text = static_cast<char*>(setAlloc(set, length + 1));
  if (text == nullptr) return nullptr;
  memcpy(text, data, length);
  Cvt2ClientCS(codePage, reinterpret_cast<uint8_t*>(text), length);
  return text;
}

// One item at p within [p, end), end being its parent's end: 0 with its
// code and data, or 136 when it does not fit.
int nextItem(const uint8_t* p, const uint8_t* end, uint16_t* code, const uint8_t** data,
             uint32_t* dataLength) {
  // Sizes are compared with the bytes left, so no pointer beyond end is formed. With 10 bytes left
  // a length of 12 gives 136, while a length of 4 is a valid item without data.
  if (end - p < static_cast<long>(kItemHeader)) return kRcProtocol;
  uint16_t length = GetTwo(p);
  // A length below the header would make dataLength wrap to a huge number; it also guarantees that
  // the callers' loops move forward by at least four bytes.
  if (length < kItemHeader || length > end - p) return kRcProtocol;
  *code = GetTwo(p + 2);
  *data = p + kItemHeader;
  *dataLength = length - kItemHeader;
  return 0;
}

// Numbers shorter than their field are read as far as they go.
uint32_t four(const uint8_t* data, uint32_t length) {
  // Three bytes are read as the first two: 01 02 03 gives 0x0102, which is 258. Data longer than
  // four bytes has its tail ignored, and no data gives 0.
  if (length >= 4) return GetFour(data);
  if (length >= 2) return GetTwo(data);
  return length == 1 ? data[0] : 0;
}
uint16_t two(const uint8_t* data, uint32_t length) {
  if (length >= 2) return GetTwo(data);
  return length == 1 ? data[0] : 0;
}
uint8_t one(const uint8_t* data, uint32_t length) { return length >= 1 ? data[0] : 0; }

// The group is hung on its class before its items are read, so a failure part way leaves a partly
// filled group there, still owned by the set. An item sent twice overwrites the earlier value; a
// replaced text stays in owned until the set is freed.
int readGroup(PolicySet* set, uint8_t codePage, const uint8_t* p, const uint8_t* end,
              S_copyGroup** slot) {
  auto* group = static_cast<S_copyGroup*>(setAlloc(set, sizeof(S_copyGroup)));
  if (group == nullptr) return kRcNoMemory;
  *slot = group;
  while (p < end) {
    uint16_t code;
    const uint8_t* d;
    uint32_t n;
    if (int rc = nextItem(p, end, &code, &d, &n); rc != 0) return rc;
    switch (code) {
      case 4010:
        if ((group->name = copyText(set, codePage, d, n)) == nullptr) return kRcNoMemory;
        break;
      case 4020: group->number = four(d, n); break;
      case 4030: group->frequency = two(d, n); break;
      case 4040: group->verDataExists = two(d, n); break;
      case 4050: group->verDataDeleted = two(d, n); break;
      case 4060: group->retainExtra = two(d, n); break;
      case 4070: group->retainOnly = two(d, n); break;
      case 4080: group->retainVers = two(d, n); break;
      case 4090: group->copySerial = one(d, n); break;
      case 4100: group->copyMode = one(d, n); break;
      case 4110:
        if ((group->destination = copyText(set, codePage, d, n)) == nullptr) return kRcNoMemory;
        break;
      case 4120: group->flag4120 = one(d, n) != 0; break;
      case 4125: group->nasDest = one(d, n) != 0; break;
      case 4140: group->value4140 = one(d, n); break;
      case 4150: group->value4150 = two(d, n); break;
      default: break;  // unknown inside a group: skipped
    }
    // The data ended where the next header starts. Since d is already past this item's header,
    // even an empty item moves p on.
    p = d + n;
  }
  return 0;
}

// A shallow copy: groups, description and migration destination are the same pointers as in the
// original, which works because the set owns them and not the class. Only the name, the number and
// the link differ.
int makeDefaultCopy(PolicySet* set, const S_mclass* mc) {
  auto* copy = static_cast<S_mclass*>(setAlloc(set, sizeof(S_mclass)));
  if (copy == nullptr) return kRcNoMemory;
  *copy = *mc;
  // Takes the header's number so that the copy agrees with the number psqGetMC_N tests for. The
  // header's default name and number therefore have to arrive before the class they refer to.
  copy->number = set->hdr.defaultMCNumber;
  // The copy is reached through defaultClass alone. Keeping the original's link would make it a
  // second way into the class list.
  copy->next = nullptr;
  if ((copy->name = setText(set, "DEFAULT")) == nullptr) return kRcNoMemory;
  set->defaultClass = copy;
  return 0;
}

int readClass(PolicySet* set, uint8_t codePage, const uint8_t* p, const uint8_t* end) {
  auto* mc = static_cast<S_mclass*>(setAlloc(set, sizeof(S_mclass)));
  if (mc == nullptr) return kRcNoMemory;
  // Classes sent as A, B, C are listed as C, B, A, which decides ties in the searches for a
  // directory class. The class is linked before it is read, so a failure leaves it in the list and
  // in the count.
  mc->next = set->classes;
  set->classes = mc;
  set->hdr.numberOfMCs++;
  while (p < end) {
    uint16_t code;
    const uint8_t* d;
    uint32_t n;
    if (int rc = nextItem(p, end, &code, &d, &n); rc != 0) return rc;
    int rc = 0;
    switch (code) {
      case 3010:
        if ((mc->name = copyText(set, codePage, d, n)) == nullptr) return kRcNoMemory;
        // Measured after the conversion to the client's character set: with STANDARD and KEEP5
        // read, the value is 8.
        set->hdr.longestMCName =
            std::max<uint16_t>(set->hdr.longestMCName, static_cast<uint16_t>(strlen(mc->name)));
        break;
      case 3020: mc->number = four(d, n); break;
      case 3030:
        if ((mc->description = copyText(set, codePage, d, n)) == nullptr) return kRcNoMemory;
        break;
      case 3040: mc->spaceMgTech = one(d, n); break;
      case 3050: mc->autoMigNonUse = two(d, n); break;
      // Here exactly 1 means yes, whereas the flags read with != 0 accept other non-zero values
      // too.
      case 3060: mc->migReqBackup = one(d, n) == 1; break;
      case 3070:
        if ((mc->migDest = copyText(set, codePage, d, n)) == nullptr) return kRcNoMemory;
        break;
      case 3080: mc->flag3080 = one(d, n) != 0; break;
      case 4000:
        // A second group would overwrite the pointer to the first, so the set is refused with 181.
        // The archive group below follows the same rule with 182.
        if (mc->backupCG != nullptr) {
          if (TR_POLICY)
            trPrintf(__FILE__, __LINE__,
                     "ProcessBCG: Got more than one copy group in a management class\n");
          return kRcSecondBackupGroup;
        }
        set->hdr.hasBackupCG = 1;
        rc = readGroup(set, codePage, d, d + n, &mc->backupCG);
        break;
      case 4001:
        if (mc->archiveCG != nullptr) {
          if (TR_POLICY)
            trPrintf(__FILE__, __LINE__,
                     "ProcessACG: Got more than one copy group in a management class\n");
          return kRcSecondArchiveGroup;
        }
        set->hdr.hasArchiveCG = 1;
        rc = readGroup(set, codePage, d, d + n, &mc->archiveCG);
        break;
      default: break;  // unknown inside a class: skipped
    }
    if (rc != 0) return rc;
    p = d + n;
  }
  // Tested after the loop because the name may come at any place among the items, and a copy made
  // earlier would miss groups read after it.
  if (mc->name != nullptr && set->hdr.defaultMCName != nullptr &&
      strcmp(mc->name, set->hdr.defaultMCName) == 0)
    return makeDefaultCopy(set, mc);
  return 0;
}

// Reads the top level of one buffer. It may run several times on the same set, once per reply, and
// adds to what is there; an item has to lie whole within its buffer, as nothing is carried over to
// the next call.
int readItems(PolicySet* set, uint8_t codePage, const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    uint16_t code;
    const uint8_t* d;
    uint32_t n;
    if (int rc = nextItem(p, end, &code, &d, &n); rc != 0) return rc;
    int rc = 0;
    char** text = nullptr;
    switch (code) {
      case 3000: rc = readClass(set, codePage, d, d + n); break;
      case 2010: text = &set->hdr.domainName; break;
      case 2020: text = &set->hdr.policySetName; break;
      case 2030:
        // Cleared first so that a date shorter than nfDate ends in zeros and not in bytes of an
        // earlier one; the minimum keeps a longer one from writing past the field.
        memset(&set->hdr.activationDate, 0, sizeof(nfDate));
        memcpy(&set->hdr.activationDate, d, std::min<uint32_t>(n, sizeof(nfDate)));
        break;
      case 2040: text = &set->hdr.defaultMCName; break;
      case 2050: set->hdr.defaultMCNumber = four(d, n); break;
      case 2060: set->hdr.gracePeriodNumber = four(d, n); break;
      case 2070: set->hdr.graceBackRetention = two(d, n); break;
      case 2080: set->hdr.graceArchRetention = two(d, n); break;
      default:
        // Stricter than inside a class or group: an unlisted code within the header's range, such
        // as 2045, is skipped, but one outside it, such as 2090, ends the read with 136.
        if (code < 2010 || code > 2080) {
          if (TR_POLICY)
            trPrintf(__FILE__, __LINE__, "psqSendQuery: Unknown item in PSQryResp verb\n");
          rc = kRcProtocol;
        }
        break;
    }
    // The header's text items share this one copy; text is null for the other codes.
    if (text != nullptr && (*text = copyText(set, codePage, d, n)) == nullptr) rc = kRcNoMemory;
    if (rc != 0) return rc;
    p = d + n;
  }
  return 0;
}

// Must follow the reading, because the grace number comes from the header. The two classes stay
// off the class list, so a search by name and psqGetMCList do not meet them. If one allocation
// fails, the other is already owned by the set and is freed with it.
int addFixedClasses(PolicySet* set) {
  set->unknownClass = static_cast<S_mclass*>(setAlloc(set, sizeof(S_mclass)));
  set->graceClass = static_cast<S_mclass*>(setAlloc(set, sizeof(S_mclass)));
  if (set->unknownClass == nullptr || set->graceClass == nullptr) return kRcNoMemory;
  set->unknownClass->name = setText(set, "<Unknown>");
  set->graceClass->name = setText(set, "<Grace Period>");
  set->graceClass->number = set->hdr.gracePeriodNumber;
  if (set->unknownClass->name == nullptr || set->graceClass->name == nullptr) return kRcNoMemory;
  return 0;
}

// A null for %s has no defined result in a printf format, so the dump passes its optional texts
// through one of these two.
const char* orNull(const char* text) { return text == nullptr ? "<NULL>" : text; }
const char* orEmptyText(const char* text) { return text == nullptr ? "" : text; }
// Other values fall to Dynamic, including the 0 of a group whose item was not sent; modeName
// treats Absolute likewise.
const char* serialName(uint8_t v) {
  return v == 1 ? "Static" : v == 2 ? "Shared Static" : v == 3 ? "Shared Dynamic" : "Dynamic";
}
const char* modeName(uint8_t v) { return v == 1 ? "Modified" : "Absolute"; }

// The policy trace's picture of a set.
void DumpPS(const PolicySet* set) {
  const pmPolicyHdr& h = set->hdr;
  char date[32] = {}, time[32] = {};
  dateFmt(&h.activationDate, date, time);
  trPrintf(__FILE__, __LINE__,
           "DumpPS ---------  Active Policy Set Dump  ----------\n"
           "        Domain Name: %s\n       Act. PS Name: %s\n     Act. date/time: %s %s\n"
           "    Default MC Name: %s\n    Def MC num. tag: %lu\n        GPMC number: %lu\n"
           "GPMC Back Retention: %u\nGPMC Arch Retention: %u\n      Number of MCs: %hu\n"
           "    Longest MC name: %hu\n    Has a backup CG: %s\n  Has an archive CG: %s\n",
           orEmptyText(h.domainName), orEmptyText(h.policySetName), date, time,
           orEmptyText(h.defaultMCName), static_cast<unsigned long>(h.defaultMCNumber),
           static_cast<unsigned long>(h.gracePeriodNumber), h.graceBackRetention,
           h.graceArchRetention, h.numberOfMCs, h.longestMCName, h.hasBackupCG ? "True" : "False",
           h.hasArchiveCG ? "True" : "False");
  // Shows the classes in list order, the one read last first. The DEFAULT copy and the two fixed
  // classes are not on this list and do not appear.
  for (const S_mclass* mc = set->classes; mc != nullptr; mc = mc->next) {
    const char* tech = mc->spaceMgTech == 1   ? "Auto"
                       : mc->spaceMgTech == 2 ? "Selective"
                       : mc->spaceMgTech == 3 ? "None"
                                              : "Not supported - old server";
    trPrintf(__FILE__, __LINE__,
             "################## MANAGEMENT CLASS ################\n"
             "                            Name: %s\n                          Number: %lu\n"
             "                     Description: '%s'\n      Space Management Technique: %s\n"
             "       Auto Migrate on Non-Usage: %u\nBackup Required Before Migration: %s\n"
             "  Destination for Migrated Files: %s\n",
             orEmptyText(mc->name), static_cast<unsigned long>(mc->number),
             orEmptyText(mc->description), tech, mc->autoMigNonUse,
             mc->migReqBackup ? "Yes" : "No", orNull(mc->migDest));
    if (const S_copyGroup* g = mc->backupCG; g != nullptr)
      trPrintf(__FILE__, __LINE__,
               "    ---- BACKUP Copy Group ----\n                 Name: %s\n"
               "               Number: %lu\n            Frequency: %u\n      Ver Data Exists: %u\n"
               "     Ver Data Deleted: %u\n    Retain Extra Vers: %u\n     Retain Only Vers: %u\n"
               "          Copy Serial: %s\n            Copy Mode: %s\n          Destination: %s\n",
               orEmptyText(g->name), static_cast<unsigned long>(g->number), g->frequency,
               g->verDataExists, g->verDataDeleted, g->retainExtra, g->retainOnly,
               serialName(g->copySerial), modeName(g->copyMode), orNull(g->destination));
    if (const S_copyGroup* g = mc->archiveCG; g != nullptr)
      trPrintf(__FILE__, __LINE__,
               "    ---- ARCHIVE Copy Group ----\n                Name: %s\n"
               "              Number: %lu\n           Frequency: %u\n         Retain Vers: %u\n"
               "         Copy Serial: %s\n           Copy Mode: %s\n         Destination: %s\n",
               orEmptyText(g->name), static_cast<unsigned long>(g->number), g->frequency,
               g->retainVers, serialName(g->copySerial), modeName(g->copyMode),
               orNull(g->destination));
  }
}

// A non-zero call type prefers the secondary set and falls back to the primary one when none is
// held. The pointer is loaded once, and callers should make their whole lookup on the answer,
// since a second call could return another set.
PolicySet* setFor(policyObject_t* policy, psqCallType callType) {
  if (policy == nullptr) return nullptr;
  if (callType != 0) {
    if (PolicySet* secondary = loadSet(policy->secondary); secondary != nullptr) return secondary;
  }
  return loadSet(policy->primary);
}

// An append fills the set held in place: its classes only grow.
int psqSetObjectFromVerbPsDataBuf(policyObject_t* policy, uint8_t codePage, const uint8_t* buffer,
                                  uint16_t length, int append) {
  if (policy == nullptr || (buffer == nullptr && length > 0)) return kRcProtocol;
  std::lock_guard<std::mutex> oneFill(policy->queryLock);
  // Appending when no secondary set is held starts a new one, just as a call without append does.
  PolicySet* set = append ? policy->secondary : nullptr;
  const bool fresh = set == nullptr;
  if (fresh && (set = new (std::nothrow) PolicySet()) == nullptr) {
    // Without memory for the new set the old one is withdrawn, so later lookups do not answer from
    // policy that this fill was meant to replace.
    installSet(policy, &policy->secondary, nullptr);
    return kRcNoMemory;
  }
  int rc = readItems(set, codePage, buffer, buffer + length);
  if (rc == 0) {
    // A set filled before already has its fixed classes. An append may have brought a new grace
    // number, which then has to be copied into the existing grace class.
    if (set->unknownClass == nullptr || set->graceClass == nullptr)
      rc = addFixedClasses(set);
    else
      set->graceClass->number = set->hdr.gracePeriodNumber;
  }
  // A fill that fails leaves what it read as the set, as one that succeeds.
  if (fresh) set = installSet(policy, &policy->secondary, set);
  // For a fresh fill, set is by now the one installSet answered. An equal older set may have taken
  // its place and the one just read been freed, so the dump below must not use the earlier
  // pointer.
  if (rc != 0) return rc;
  if (TR_POLICY) {
    trPrintf(__FILE__, __LINE__, "psqSetObjectFromVerbPsDataBuf: Active policy set for node\n");
    DumpPS(set);
  }
  return 0;
}

// By name in one set: null, empty or "DEFAULT" the default class.
S_mclass* findClass(PolicySet* set, const char* name) {
  if (set == nullptr) return nullptr;
  // Tested before the list, so DEFAULT gives the copy under that name. The comparison is
  // case-sensitive; resolveNamed and chooseDirMC raise option names to upper case first.
  if (name == nullptr || *name == 0 || strcmp(name, "DEFAULT") == 0) return set->defaultClass;
  for (S_mclass* mc = set->classes; mc != nullptr; mc = mc->next)
    if (mc->name != nullptr && strcmp(mc->name, name) == 0) return mc;
  return nullptr;
}

S_mclass* psqGetMC(policyObject_t* policy, const char* name, psqCallType callType) {
  return findClass(setFor(policy, callType), name);
}

S_mclass* psqGetMC_N(policyObject_t* policy, uint32_t number, psqCallType callType) {
  PolicySet* set = setFor(policy, callType);
  if (set == nullptr) return nullptr;
  // The order matters: if the default number is 1 and STANDARD has number 1, the answer is the
  // copy named DEFAULT and not STANDARD. A number that nothing matches gives the unknown class, so
  // null mostly means that no set is held.
  if (set->defaultClass != nullptr && number == set->hdr.defaultMCNumber) return set->defaultClass;
  if (set->graceClass != nullptr && number == set->hdr.gracePeriodNumber) return set->graceClass;
  for (S_mclass* mc = set->classes; mc != nullptr; mc = mc->next)
    if (mc->number == number) return mc;
  return set->unknownClass;
}

const char* psqGetMCName(policyObject_t* policy, uint32_t number, psqCallType callType) {
  PolicySet* set = setFor(policy, callType);
  if (set == nullptr) return nullptr;
  // Answered as a literal, without the need for graceClass, which a set left by a failed first
  // fill does not have.
  if (number == set->hdr.gracePeriodNumber) return "<Grace Period>";
  S_mclass* mc = psqGetMC_N(policy, number, callType);
  return mc == nullptr ? nullptr : mc->name;
}

pmPolicyHdr* psqGetPolHdr(policyObject_t* policy, psqCallType callType) {
  PolicySet* set = setFor(policy, callType);
  // Points into the set itself. Sets that were installed are freed only by delete_PolicyObject, so
  // the header remains readable after a newer set replaces this one.
  return set == nullptr ? nullptr : &set->hdr;
}

char** psqGetMCList(policyObject_t* policy, psqCallType callType) {
  PolicySet* set = setFor(policy, callType);
  if (set == nullptr) return nullptr;
  // The extra zeroed entry ends the list, and unnamed classes are left out, so a caller should
  // stop at null and not count. The array is the caller's to free; the names in it still belong to
  // the set.
  auto** list = static_cast<char**>(calloc(set->hdr.numberOfMCs + 1u, sizeof(char*)));
  if (list == nullptr) return nullptr;
  size_t count = 0;
  for (S_mclass* mc = set->classes; mc != nullptr && count < set->hdr.numberOfMCs; mc = mc->next)
    if (mc->name != nullptr) list[count++] = mc->name;
  std::sort(list, list + count, [](const char* a, const char* b) { return StrColl(a, b) < 0; });
  return list;
}

// While queries are disabled psqSendQuery answers 0 at once and leaves sets and bindings as they
// are.
void psqEnableQuery(policyObject_t* policy) { policy->queryEnabled = 1; }
void psqDisableQuery(policyObject_t* policy) { policy->queryEnabled = 0; }

void psqSetOverRideMC(policyObject_t* policy, int kind, overRideMC* record) {
  // The four kinds follow one another, so subtracting the first gives an index from 0 to 3; other
  // kinds are ignored. The record is kept by pointer and has to outlive its use here.
  if (kind >= kPsqOverRideArchMC && kind <= kPsqOverRideBackMC)
    policy->overRide[kind - kPsqOverRideArchMC] = record;
}
overRideMC* psqGetOverRideMC(policyObject_t* policy, int kind) {
  if (kind < kPsqOverRideArchMC || kind > kPsqOverRideBackMC) return nullptr;
  return policy->overRide[kind - kPsqOverRideArchMC];
}

void psqSetInclExcl(policyObject_t* policy, int kind, mxInclExcl** anchor) {
  // What is stored is the address of the list's head pointer, so a head that changes later is seen
  // by the next psqGetInclExcl without setting it again.
  if (kind == kPsqFileInExList) policy->inExAnchor[0] = anchor;
  if (kind == kPsqDfsInExList) policy->inExAnchor[1] = anchor;
}
mxInclExcl* psqGetInclExcl(policyObject_t* policy, int kind) {
  mxInclExcl** anchor = kind == kPsqFileInExList  ? policy->inExAnchor[0]
                        : kind == kPsqDfsInExList ? policy->inExAnchor[1]
                                                  : nullptr;
  return anchor == nullptr ? nullptr : *anchor;
}
// The -1 for a foreign kind makes the setter do nothing and the getter answer null.
int dirKindIndex(int kind) {
  return kind == kPsqDirExclList ? 0 : kind == kPsqFsExclList ? 1 : kind == kPsqDfsDirExclList ? 2 : -1;
}
void psqSetDirExcl(policyObject_t* policy, int kind, mxDirExcl** anchor) {
  if (int i = dirKindIndex(kind); i >= 0) policy->dirExAnchor[i] = anchor;
}
mxDirExcl* psqGetDirExcl(policyObject_t* policy, int kind) {
  int i = dirKindIndex(kind);
  if (i < 0 || policy->dirExAnchor[i] == nullptr) return nullptr;
  return *policy->dirExAnchor[i];
}
mxInclExcl* psqGetSizeIncl(policyObject_t* policy) {
  return policy->sizeInclAnchor == nullptr ? nullptr : *policy->sizeInclAnchor;
}
void psqSetSizeIncl(policyObject_t* policy, mxInclExcl** anchor) { policy->sizeInclAnchor = anchor; }
int psqPolicyGetAuditLogging(policyObject_t* policy) { return policy->auditLogging; }
void psqPolicySetAuditLogging(policyObject_t* policy, int flag) { policy->auditLogging = flag; }

void psqPolicyObjectUpdate(policyObject_t* policy, clientOptions* options) {
  if (policy == nullptr || options == nullptr) return;
  // The options carry the override names only, so the records are the
  // object's own.
  char* names[4] = {options->archMC, options->dirMC, nullptr, options->backMC};
  // Order as the override kinds: archive, directory, archive directory, backup. The third has no
  // option, and its empty name is what lets chooseArchiveDirMC pick a class. Clearing mcP drops
  // earlier bindings until the next query for the node's own set.
  for (int i = 0; i < 4; ++i) {
    policy->ownOverRide[i].name = names[i];
    policy->ownOverRide[i].mcP = nullptr;
    policy->overRide[i] = &policy->ownOverRide[i];
  }
  policy->auditLogging = options->auditLogging;
  inclExclObj* lists = options->inclExcl;
  policy->ieObject = lists;
  if (lists == nullptr) return;
  // These addresses lie inside the options' list object, which therefore has to live as long as
  // the policy object uses them.
  policy->inExAnchor[0] = &lists->fileInExList;
  policy->inExAnchor[1] = &lists->dfsFileInExList;
  policy->dirExAnchor[0] = &lists->dirExList;
  policy->dirExAnchor[1] = &lists->fsExList;
  policy->dirExAnchor[2] = &lists->dfsDirExList;
  policy->sizeInclAnchor = &lists->sizeInclList;
}

bool isNasSession(Sess_o* sess) { return strcmp(sess->sessGetString(7), "KVDNAS") == 0; }

// A group meant for a NAS destination serves only NAS sessions, the others
// only the rest.
bool nativeDestCheck(Sess_o* sess, const S_copyGroup* group) {
  // True when both sides are NAS or neither is: a group without a NAS destination is passed over
  // in a NAS session, and the reverse.
  return (group->nasDest != 0) == isNasSession(sess);
}

// The classes a query of the node's own set chooses for the four option
// records (kinds 6 to 9), before they are stored; null where it chose none.
struct OptionClasses {
  // All four start as null, so when the choosing stops early, storing them clears the classes of
  // the records that were not reached.
  S_mclass* archMC = nullptr;
  S_mclass* dirMC = nullptr;
  S_mclass* archDirMC = nullptr;
  S_mclass* backMC = nullptr;
};

// ARCHMC and BACKMC: 0, or 187 when the name is unknown.
int resolveNamed(PolicySet* set, overRideMC* record, S_mclass** chosen) {
  // An option without a name is no error and leaves the choice null. StrUpper below changes the
  // text in place, so the owner of the name sees it in upper case too.
  if (record == nullptr || record->name == nullptr || *record->name == 0) return 0;
  StrUpper(record->name);
  *chosen = findClass(set, record->name);
  return *chosen == nullptr ? kRcUnknownClass : 0;
}

const char* mcNameOf(const S_mclass* mc) { return mc->name == nullptr ? "" : mc->name; }

void chooseArchiveDirMC(PolicySet* set, Sess_o* sess, const overRideMC* archMC,
                        S_mclass* archClass, const overRideMC* record, S_mclass** chosen) {
  // A name on this record leaves the choice null; the class is chosen here only for a record
  // without one.
  if (record == nullptr || (record->name != nullptr && *record->name != 0)) return;
  S_mclass* candidate = nullptr;
  // A named ARCHMC decides the directory class as well, even when its name was unknown and the
  // class is null.
  if (archMC != nullptr && archMC->name != nullptr && *archMC->name != 0) {
    candidate = archClass;
  } else {
    S_mclass* def = set->defaultClass;
    candidate = def != nullptr && def->archiveCG != nullptr ? def : nullptr;
    bool expiring = sess->sessTestFuncMap(kFuncArchiveExpiration) != 0;
    // Example with retainVers 365 for the default class, 30 and 730 for two others: without
    // function 9 the longest wins, 730. With it the default's 365 is taken, and if the default has
    // no archive group, the shortest of the others, 30. The strict comparisons keep the earlier
    // candidate on a tie.
    if (!expiring || candidate == nullptr) {
      for (S_mclass* mc = set->classes; mc != nullptr; mc = mc->next) {
        if (mc->archiveCG == nullptr || !nativeDestCheck(sess, mc->archiveCG)) continue;
        if (candidate == nullptr ||
            (!expiring ? mc->archiveCG->retainVers > candidate->archiveCG->retainVers
                       : mc->archiveCG->retainVers < candidate->archiveCG->retainVers))
          candidate = mc;
      }
    }
  }
  *chosen = candidate;
  if (TR_POLICY) {
    if (candidate != nullptr)
      trPrintf(__FILE__, __LINE__, "psqSendQuery: Using '%s' as the directory MC\n",
               mcNameOf(candidate));
    else
      trPrintf(__FILE__, __LINE__,
               "psqSendQuery: No management classes could be found with an archive copy group, "
               "dirMC.mcP == NULL.\n");
  }
}

// 0 to go on; 1 with *rc when the query ends here.
int chooseDirMC(PolicySet* set, Sess_o* sess, overRideMC* record, S_mclass** chosen, int* rc) {
  if (record == nullptr) return 0;
  if (record->name != nullptr && *record->name != 0) {
    StrUpper(record->name);
    *chosen = findClass(set, record->name);
    if (*chosen == nullptr) {
      if (TR_POLICY)
        trPrintf(__FILE__, __LINE__, "The management class '%s' is invalid\n", record->name);
      *rc = kRcDirMCUnknown;
      // In these two cases the code becomes 0 but the answer is still 1, so the query ends as good
      // before BACKMC and the include statements are looked at.
      if (isNasSession(sess)) {
        if (TR_POLICY) trPrintf(__FILE__, __LINE__, "Ignore DIRMC option for NAS backup\n");
        *rc = 0;
      } else if (sess->sessGetBool(74) == 1) {
        if (TR_POLICY) trPrintf(__FILE__, __LINE__, "Ignore DIRMC option for Proxy node\n");
        *rc = 0;
      }
      return 1;
    }
    // A directory is backed up under this class, so unlike ARCHMC and BACKMC the name alone is not
    // enough: the class must have a backup group, or the query ends with 190.
    if ((*chosen)->backupCG == nullptr) {
      if (TR_POLICY)
        trPrintf(__FILE__, __LINE__,
                 "Management Class '%s' used for directory objects does not have a backup copy "
                 "group",
                 record->name);
      *rc = kRcDirMCNoBackupGroup;
      return 1;
    }
    return 0;
  }
  S_mclass* candidate = nullptr;
  // The longest retainOnly wins. With 30, 60 and 60 the first 60 in the list is kept, because a
  // tie does not replace it; that is the one the server sent last.
  for (S_mclass* mc = set->classes; mc != nullptr; mc = mc->next) {
    if (mc->backupCG == nullptr || !nativeDestCheck(sess, mc->backupCG)) continue;
    if (candidate == nullptr || mc->backupCG->retainOnly > candidate->backupCG->retainOnly)
      candidate = mc;
  }
  *chosen = candidate;
  if (TR_POLICY) {
    if (candidate != nullptr)
      trPrintf(__FILE__, __LINE__, "psqSendQuery: Using '%s' as the directory MC\n",
               mcNameOf(candidate));
    else
      trPrintf(__FILE__, __LINE__,
               "psqSendQuery: No management classes could be found with a backup copy group, "
               "dirMC.mcP == NULL.\n");
  }
  return 0;
}

// The option classes of a good set, in the order of the query's steps:
// 0 or 187 with *bindIncludes set, or the code of a DIRMC that stops the
// query before BACKMC and the include statements.
int chooseOptionClasses(policyObject_t* policy, Sess_o* sess, PolicySet* set,
                        OptionClasses* chosen, bool* bindIncludes) {
  int result = 0;
  overRideMC* archMC = psqGetOverRideMC(policy, kPsqOverRideArchMC);
  // An unknown ARCHMC is noted but does not stop the work, so the other options are still bound.
  if (resolveNamed(set, archMC, &chosen->archMC) != 0) result = kRcUnknownClass;
  chooseArchiveDirMC(set, sess, archMC, chosen->archMC,
                     psqGetOverRideMC(policy, kPsqOverRideArchDirMC), &chosen->archDirMC);
  overRideMC* dirMC = psqGetOverRideMC(policy, kPsqOverRideDirMC);
  int rc = 0;
  // Returns the code of DIRMC, which takes the place of a 187 noted for ARCHMC; bindIncludes is
  // still false here.
  if (chooseDirMC(set, sess, dirMC, &chosen->dirMC, &rc)) return rc;
  overRideMC* backMC = psqGetOverRideMC(policy, kPsqOverRideBackMC);
  if (resolveNamed(set, backMC, &chosen->backMC) != 0) result = kRcUnknownClass;
  // BACKMC covers directories too: with DIRMC KEEP5 and BACKMC STANDARD the directory record ends
  // up with STANDARD. This has to follow both choices.
  if (backMC != nullptr && chosen->backMC != nullptr && dirMC != nullptr)
    chosen->dirMC = chosen->backMC;
  *bindIncludes = true;
  return result;
}

// A record's class, stored only when it changes: bindings on other threads
// read it meanwhile.
void storeOptionClass(overRideMC* record, S_mclass* mc) {
  if (record == nullptr) return;
  std::atomic_ref<S_mclass*> slot(record->mcP);
  // The relaxed load only serves the comparison. The release store lets a reader that loads the
  // pointer with acquire see a complete class, which is needed because without lists no walk lock
  // is held here.
  if (slot.load(std::memory_order_relaxed) != mc) slot.store(mc, std::memory_order_release);
}

// The include entries of the lists step 14 binds: kind 1, kind 4 and the
// INCLUDE.SIZE list (every entry of which is an include).
template <typename Visit>
void forEachInclude(policyObject_t* policy, Visit visit) {
  // The heads are fetched anew on each call. The visitor changes entries, so callers hold the
  // lists exclusively when there are any to lock.
  struct {
    mxInclExcl* list;
    bool kind1;
    bool sizeList;
  } lists[] = {{psqGetInclExcl(policy, kPsqFileInExList), true, false},
               {psqGetInclExcl(policy, kPsqDfsInExList), false, false},
               {psqGetSizeIncl(policy), false, true}};
  for (const auto& l : lists)
    for (mxInclExcl* e = l.list; e != nullptr; e = e->next)
      if (l.sizeList || e->mode == kIEModeInclude) visit(e, l.kind1);
}

// The lock walks of the lists take shared; none without lists.
std::unique_lock<std::shared_mutex> lockListsForBinding(policyObject_t* policy) {
  // An empty lock holds nothing and releases nothing. Otherwise queryLock is already held, so the
  // order is queryLock, then walkLock; a thread that started a query while holding walkLock could
  // deadlock.
  if (policy->ieObject == nullptr) return {};
  return std::unique_lock<std::shared_mutex>(policy->ieObject->walkLock);
}

// An include statement naming a class the set does not have, told to the
// user once the lists are free again.
struct UnknownClass {
  // Copied and not pointed to, because the entry and the file name buffer may change once the
  // lists are unlocked.
  std::string name;
  std::string file;  // empty for the server's statements
  int line = 0;
};

// Step 14 on the lists held exclusively: 0, or 102 when a file name cannot
// be copied.
int bindIncludeStatements(policyObject_t* policy, PolicySet* set,
                          std::vector<UnknownClass>* unknown) {
  int rc = 0;
  // GetIEFileName fills the object's own buffer, which the exclusive hold
  // keeps to this thread.
  auto* lists = const_cast<inclExclObj*>(policy->ieObject);
  S_mclass* byDefault = set->defaultClass;
  // An entry is bound before the error check, so running out of memory loses messages but no
  // bindings. A class that is not found falls back to the default one; for NAS entries of the
  // first list that happens without a message.
  forEachInclude(policy, [&](mxInclExcl* e, bool kind1) {
    S_mclass* mc = findClass(set, e->mcName);
    e->mcBound = mc != nullptr ? mc : byDefault;
    if (mc != nullptr || (kind1 && e->function == kIEFuncNas) || rc != 0) return;
    try {
      UnknownClass u;
      // The name cannot be null here: findClass answers a null or empty name with the default
      // class, and a set that gets this far has one, since psqSendQuery ends with 183 otherwise.
      u.name = e->mcName;
      if (e->lineNumber != 0) {
        const char* file = lists != nullptr ? lists->GetIEFileName(e->sourceTag) : nullptr;
        u.file = file != nullptr ? file : "";
        u.line = e->lineNumber;
      }
      unknown->push_back(std::move(u));
    } catch (const std::bad_alloc&) {
      rc = kRcNoMemory;
    }
  });
  return rc;
}

void reportUnknownClasses(const std::vector<UnknownClass>& unknown) {
  for (const UnknownClass& u : unknown) {
    if (u.line != 0) {
      nlprintf(9989, u.name.c_str(), u.file.c_str(), u.line);
      if (TR_POLICY)
        trPrintf(__FILE__, __LINE__,
                 "psqSendQuery: Management class %s specified on the INCLUDE statement in %s "
                 "file at line %d does not exist.\n",
                 u.name.c_str(), u.file.c_str(), u.line);
    } else {
      nlprintf(9990, u.name.c_str());
      if (TR_POLICY)
        trPrintf(__FILE__, __LINE__,
                 "psqSendQuery: Management class %s specified on the INCLUDE statement in client "
                 "option set does not exist.\n",
                 u.name.c_str());
    }
  }
}

// The node's own set after its query: readRc 0 with the set read whole, or
// the code that ended the query with what it read (null: nothing usable).
// The set becomes the primary one, the option classes and include
// statements are bound to it -- those the query does not reach to none --
// while walks are kept out, and nothing is freed that they may point at.
int bindPrimary(policyObject_t* policy, Sess_o* sess, PolicySet* read, int readRc) {
  // From here on only the answer is used, as read may have been freed in favour of an equal older
  // set. A null set comes with a non-zero readRc, so the choosing below does not see it.
  PolicySet* set = installSet(policy, &policy->primary, read);
  OptionClasses chosen;
  bool bindIncludes = false;
  // Choosing needs no hold on the lists, so it is finished before the lock is taken and walks wait
  // only for the storing.
  int result = readRc != 0 ? readRc : chooseOptionClasses(policy, sess, set, &chosen, &bindIncludes);
  std::vector<UnknownClass> unknown;
  {
    std::unique_lock<std::shared_mutex> bind = lockListsForBinding(policy);
    // Stored after failures as well: a null choice clears the record, which would otherwise keep a
    // class of a replaced set.
    storeOptionClass(psqGetOverRideMC(policy, kPsqOverRideArchMC), chosen.archMC);
    storeOptionClass(psqGetOverRideMC(policy, kPsqOverRideArchDirMC), chosen.archDirMC);
    storeOptionClass(psqGetOverRideMC(policy, kPsqOverRideDirMC), chosen.dirMC);
    storeOptionClass(psqGetOverRideMC(policy, kPsqOverRideBackMC), chosen.backMC);
    if (bindIncludes) {
      if (int rc = bindIncludeStatements(policy, set, &unknown); rc != 0) result = rc;
    } else {
      // Without a binding pass the entries are set to null, so that they do not mix classes of the
      // previous set with the new one.
      forEachInclude(policy, [](mxInclExcl* e, bool) { e->mcBound = nullptr; });
    }
  }
  reportUnknownClasses(unknown);
  return result;
}

// The replies of the query for the node, read into set: 0, or the code that
// ends the query.
int readQueryReplies(Sess_o* sess, const char* node, PolicySet* set) {
  if (int rc = cuPSQry(sess, node); rc != 0) return rc;
  uint8_t codePage = sess->sessGetUint8(10);
  for (;;) {
    uint8_t* data = nullptr;
    uint16_t length = 0;
    int rc = cuGetPSQryResp(sess, &data, &length);
    if (rc == kRcDone) return 0;
    if (rc != 0) return rc;
    // Stops at the first bad reply. What was read up to there stays in the set, and the caller
    // still installs it.
    if ((rc = readItems(set, codePage, data, data + length)) != 0) return rc;
  }
}

// The set is read whole into a set of its own before it replaces the one
// held, so walks on other threads keep their classes during the verbs.
int psqSendQuery(policyObject_t* policy, Sess_o* sess, const char* node) {
  if (policy == nullptr || sess == nullptr) return kRcProtocol;
  if (!policy->queryEnabled) return 0;
  // Held during the exchange with the server, so a second query or a buffer fill waits until this
  // one is done. Lookups do not take it and keep answering from the old set meanwhile.
  std::lock_guard<std::mutex> oneQuery(policy->queryLock);
  const char* own = sess->sessGetString(5);
  bool primary = node == nullptr || *node == 0 || strcmp(node, own) == 0;
  // Only the node's own name given outright clears the secondary set; a null or empty name leaves
  // it. Afterwards lookups with a non-zero call type fall back to the primary set.
  if (primary && node != nullptr && *node != 0) installSet(policy, &policy->secondary, nullptr);
  // Copied: the session's string may change while the verbs run.
  std::string nodeName = primary ? own : node;
  PolicySet* set = new (std::nothrow) PolicySet();
  int rc = set == nullptr ? kRcNoMemory : readQueryReplies(sess, nodeName.c_str(), set);
  if (rc == 0) {
    // Two kinds of failure differ here. A set whose replies failed is installed as far as it was
    // read, without fixed classes, whereas one that fails in this block, with 102 or 183, is freed
    // and the slot is emptied.
    rc = addFixedClasses(set);
    if (rc == 0 && set->defaultClass == nullptr) rc = kRcNoDefaultClass;
    if (rc != 0) {
      destroySet(set);
      set = nullptr;
    } else if (TR_POLICY) {
      trPrintf(__FILE__, __LINE__, "psqSendQuery: Active policy set for node: '%s'\n",
               nodeName.c_str());
      DumpPS(set);
    }
  }
  if (primary) return bindPrimary(policy, sess, set, rc);
  installSet(policy, &policy->secondary, set);
  return rc;
}

}  // namespace

policyObject_t* new_PolicyObject(clientOptions* options) {
  // The braces zero the members, so sets, records and list anchors start as null, which the
  // functions above test for.
  policyObject_t* policy = new (std::nothrow) policyObject_t{};
  if (policy == nullptr) return nullptr;
  policy->psqSetObjectFromVerbPsDataBuf = psqSetObjectFromVerbPsDataBuf;
  policy->psqSendQuery = psqSendQuery;
  policy->psqEnableQuery = psqEnableQuery;
  policy->psqDisableQuery = psqDisableQuery;
  policy->psqGetMC = psqGetMC;
  policy->psqGetMC_N = psqGetMC_N;
  policy->psqGetMCName = psqGetMCName;
  policy->psqGetPolHdr = psqGetPolHdr;
  policy->psqGetMCList = psqGetMCList;
  policy->psqSetOverRideMC = psqSetOverRideMC;
  policy->psqGetOverRideMC = psqGetOverRideMC;
  policy->psqSetInclExcl = psqSetInclExcl;
  policy->psqGetInclExcl = psqGetInclExcl;
  policy->psqSetDirExcl = psqSetDirExcl;
  policy->psqGetDirExcl = psqGetDirExcl;
  policy->psqGetSizeIncl = psqGetSizeIncl;
  policy->psqSetSizeIncl = psqSetSizeIncl;
  policy->psqPolicyGetAuditLogging = psqPolicyGetAuditLogging;
  policy->psqPolicySetAuditLogging = psqPolicySetAuditLogging;
  policy->psqPolicyObjectUpdate = psqPolicyObjectUpdate;
  policy->queryEnabled = 1;
  // Without options the override records and anchors stay null until they are set one by one; a
  // query then chooses no option classes and finds no include statements to bind.
  if (options != nullptr) psqPolicyObjectUpdate(policy, options);
  return policy;
}

// Ends the life of every class, header and name handed out, including those of retired sets, so no
// other thread or bound entry may use them any more. Override records and lists given by pointer
// are not freed here.
void delete_PolicyObject(policyObject_t* policy) {
  if (policy == nullptr) return;
  destroySet(policy->primary);
  destroySet(policy->secondary);
  while (PolicySet* set = policy->retired) {
    // The link is inside the set, so it has to be read before the set is destroyed.
    policy->retired = set->nextRetired;
    destroySet(set);
  }
  delete policy;
}
