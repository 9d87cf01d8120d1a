#include "common/options/policy_object.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/big_endian.h"
#include "common/verbs/code_sets.h"

// Everything of one node's set; the classes and groups live as long as it.
struct PolicySet {
  char* defaultName = nullptr;  // item 2040
  uint32_t defaultNumber = 0;   // item 2050
  S_mclass* classes = nullptr;  // each new class in front
  S_mclass* defaultClass = nullptr;  // a copy named "DEFAULT", sharing the groups
};

namespace {

constexpr int kRcNoMemory = 102;
constexpr int kRcProtocol = 136;
constexpr int kRcSecondBackupGroup = 181;
constexpr int kRcSecondArchiveGroup = 182;

constexpr uint16_t kItemDomain = 2010;
constexpr uint16_t kItemGracePeriodArch = 2080;
constexpr uint16_t kItemDefaultName = 2040;
constexpr uint16_t kItemDefaultNumber = 2050;
constexpr uint16_t kItemClass = 3000;
constexpr uint16_t kItemClassName = 3010;
constexpr uint16_t kItemClassNumber = 3020;
constexpr uint16_t kItemBackupGroup = 4000;
constexpr uint16_t kItemArchiveGroup = 4001;
constexpr uint16_t kItemGroupName = 4010;
constexpr uint16_t kItemGroupNumber = 4020;
constexpr uint32_t kItemHeader = 4;

void freeGroup(S_copyGroup* group) {
  if (group == nullptr) return;
  free(group->name);
  free(group);
}

void freeClass(S_mclass* mc, bool ownsGroups) {
  if (ownsGroups) {
    freeGroup(mc->backupCG);
    freeGroup(mc->archiveCG);
  }
  free(mc->name);
  free(mc);
}

void destroySet(PolicySet* set) {
  if (set == nullptr) return;
  for (S_mclass* mc = set->classes; mc != nullptr;) {
    S_mclass* next = mc->next;
    freeClass(mc, true);
    mc = next;
  }
  if (set->defaultClass != nullptr) freeClass(set->defaultClass, false);
  free(set->defaultName);
  delete set;
}

// A text item in the client's set, terminated; null when memory is short.
char* copyText(uint8_t codePage, const uint8_t* data, uint32_t length) {
  auto* text = static_cast<char*>(malloc(length + 1));
  if (text == nullptr) return nullptr;
  memcpy(text, data, length);
  Cvt2ClientCS(codePage, reinterpret_cast<uint8_t*>(text), length);
  text[length] = 0;
  return text;
}

// One item at p within [p, end): 0 with its code and data, or 136 when it
// does not fit.
int nextItem(const uint8_t* p, const uint8_t* end, uint16_t* code, const uint8_t** data,
             uint32_t* dataLength) {
  if (end - p < static_cast<long>(kItemHeader)) return kRcProtocol;
  uint16_t length = GetTwo(p);
  if (length < kItemHeader || length > end - p) return kRcProtocol;
  *code = GetTwo(p + 2);
  *data = p + kItemHeader;
  *dataLength = length - kItemHeader;
  return 0;
}

uint32_t numberOf(const uint8_t* data, uint32_t length) {
  if (length >= 4) return GetFour(data);
  if (length >= 2) return GetTwo(data);
  return length == 1 ? data[0] : 0;
}

int readGroup(uint8_t codePage, const uint8_t* p, const uint8_t* end, S_copyGroup** slot) {
  auto* group = static_cast<S_copyGroup*>(calloc(1, sizeof(S_copyGroup)));
  if (group == nullptr) return kRcNoMemory;
  *slot = group;
  while (p < end) {
    uint16_t code;
    const uint8_t* data;
    uint32_t length;
    if (int rc = nextItem(p, end, &code, &data, &length); rc != 0) return rc;
    if (code == kItemGroupName) {
      free(group->name);
      group->name = copyText(codePage, data, length);
      if (group->name == nullptr) return kRcNoMemory;
    } else if (code == kItemGroupNumber) {
      group->number = numberOf(data, length);
    }
    p = data + length;
  }
  return 0;
}

int makeDefaultCopy(PolicySet* set, const S_mclass* mc) {
  if (set->defaultClass != nullptr) freeClass(set->defaultClass, false);
  set->defaultClass = static_cast<S_mclass*>(calloc(1, sizeof(S_mclass)));
  if (set->defaultClass == nullptr) return kRcNoMemory;
  *set->defaultClass = *mc;
  set->defaultClass->number = set->defaultNumber;
  set->defaultClass->next = nullptr;
  set->defaultClass->name = strdup("DEFAULT");
  return set->defaultClass->name == nullptr ? kRcNoMemory : 0;
}

int readClass(PolicySet* set, uint8_t codePage, const uint8_t* p, const uint8_t* end) {
  auto* mc = static_cast<S_mclass*>(calloc(1, sizeof(S_mclass)));
  if (mc == nullptr) return kRcNoMemory;
  mc->next = set->classes;
  set->classes = mc;
  while (p < end) {
    uint16_t code;
    const uint8_t* data;
    uint32_t length;
    if (int rc = nextItem(p, end, &code, &data, &length); rc != 0) return rc;
    int rc = 0;
    if (code == kItemClassName) {
      free(mc->name);
      mc->name = copyText(codePage, data, length);
      if (mc->name == nullptr) rc = kRcNoMemory;
    } else if (code == kItemClassNumber) {
      mc->number = numberOf(data, length);
    } else if (code == kItemBackupGroup) {
      if (mc->backupCG != nullptr) {
        if (TR_POLICY)
          trPrintf(__FILE__, __LINE__,
                   "ProcessBCG: Got more than one copy group in a management class\n");
        return kRcSecondBackupGroup;
      }
      rc = readGroup(codePage, data, data + length, &mc->backupCG);
    } else if (code == kItemArchiveGroup) {
      if (mc->archiveCG != nullptr) {
        if (TR_POLICY)
          trPrintf(__FILE__, __LINE__,
                   "ProcessACG: Got more than one copy group in a management class\n");
        return kRcSecondArchiveGroup;
      }
      rc = readGroup(codePage, data, data + length, &mc->archiveCG);
    }
    if (rc != 0) return rc;
    p = data + length;
  }
  if (mc->name != nullptr && set->defaultName != nullptr && strcmp(mc->name, set->defaultName) == 0)
    return makeDefaultCopy(set, mc);
  return 0;
}

int readItems(PolicySet* set, uint8_t codePage, const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    uint16_t code;
    const uint8_t* data;
    uint32_t length;
    if (int rc = nextItem(p, end, &code, &data, &length); rc != 0) return rc;
    int rc = 0;
    if (code == kItemClass) {
      rc = readClass(set, codePage, data, data + length);
    } else if (code == kItemDefaultName) {
      free(set->defaultName);
      set->defaultName = copyText(codePage, data, length);
      if (set->defaultName == nullptr) rc = kRcNoMemory;
    } else if (code == kItemDefaultNumber) {
      set->defaultNumber = numberOf(data, length);
    } else if (code < kItemDomain || code > kItemGracePeriodArch) {
      if (TR_POLICY) trPrintf(__FILE__, __LINE__, "psqSendQuery: Unknown item in PSQryResp verb\n");
      rc = kRcProtocol;
    }
    if (rc != 0) return rc;
    p = data + length;
  }
  return 0;
}

int psqSetObjectFromVerbPsDataBuf(policyObject_t* policy, uint8_t codePage, const uint8_t* buffer,
                                  uint16_t length, int append) {
  if (policy == nullptr || (buffer == nullptr && length > 0)) return kRcProtocol;
  if (!append || policy->secondary == nullptr) {
    destroySet(policy->secondary);
    policy->secondary = new (std::nothrow) PolicySet();
    if (policy->secondary == nullptr) return kRcNoMemory;
  }
  int rc = readItems(policy->secondary, codePage, buffer, buffer + length);
  if (rc == 0 && TR_POLICY)
    trPrintf(__FILE__, __LINE__, "psqSetObjectFromVerbPsDataBuf: Active policy set for node\n");
  return rc;
}

S_mclass* psqGetMC(policyObject_t* policy, const char* name, psqCallType callType) {
  if (policy == nullptr) return nullptr;
  PolicySet* set = policy->primary;
  if (callType != 0 && policy->secondary != nullptr) set = policy->secondary;
  if (set == nullptr) return nullptr;
  if (name == nullptr || *name == 0 || strcmp(name, "DEFAULT") == 0) return set->defaultClass;
  for (S_mclass* mc = set->classes; mc != nullptr; mc = mc->next)
    if (mc->name != nullptr && strcmp(mc->name, name) == 0) return mc;
  return nullptr;
}

}  // namespace

policyObject_t* new_PolicyObject(clientOptions* /*options*/) {
  policyObject_t* policy = new (std::nothrow) policyObject_t{};
  if (policy == nullptr) return nullptr;
  policy->psqSetObjectFromVerbPsDataBuf = psqSetObjectFromVerbPsDataBuf;
  policy->psqGetMC = psqGetMC;
  policy->queryEnabled = 1;
  return policy;
}

void delete_PolicyObject(policyObject_t* policy) {
  if (policy == nullptr) return;
  destroySet(policy->primary);
  destroySet(policy->secondary);
  delete policy;
}
