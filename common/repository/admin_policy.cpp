// The repository's policy commands: DEFINE, UPDATE and DELETE of domains,
// policy sets, management classes and backup copy groups, and the dispatch
// of DELETE FILESPACE (admin_nodes.cpp).
#include <cstring>

#include "common/core/string_tokenizer.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/repository/admin_commands.h"
#include "common/repository/fm_session_manager.h"
#include "common/repository/session_manager_support.h"

using namespace repository;

namespace {

enum class PolicyObject { kNone, kDomain, kPolicySet, kMgmtClass, kCopyGroup, kFilespace };

// The object word, tried in this order; FILESPACE only for DELETE.
PolicyObject policyObjectOf(const DString& word, bool withFilespace) {
  if (admIsFormOf(word, "DOMAIN", 2)) return PolicyObject::kDomain;
  if (admIsFormOf(word, "POLICYSET", 2)) return PolicyObject::kPolicySet;
  if (admIsFormOf(word, "MGMTCLASS", 2)) return PolicyObject::kMgmtClass;
  if (admIsFormOf(word, "COPYGROUP", 3)) return PolicyObject::kCopyGroup;
  if (withFilespace && admIsFormOf(word, "FILESPACE", 2)) return PolicyObject::kFilespace;
  return PolicyObject::kNone;
}

// The words an object needs, counting the command and object words.
unsigned short wordsNeeded(PolicyObject object) {
  switch (object) {
    case PolicyObject::kDomain: return 3;
    case PolicyObject::kPolicySet: return 4;
    case PolicyObject::kMgmtClass: return 5;
    case PolicyObject::kCopyGroup: return 6;
    case PolicyObject::kFilespace: return 4;
    case PolicyObject::kNone: break;
  }
  return 2;
}

// What an add or update's answer means to the client.
unsigned short resultOfWrite(int rc) {
  if (rc == 0) return kAdmOk;
  if (rc == kAdmDbExists) return kAdmExists;
  if (rc == kAdmDbNotFound) return kAdmMissing;
  return kAdmDbFailed;
}

constexpr uint16_t kNoLimit = 10000;

// The copy-group values in the order VEREXISTS, VERDELETED, RETEXTRA,
// RETONLY.
struct CopyGroupValues {
  uint16_t value[4] = {2, 1, 30, 60};
};

// A value word: a form of NOLIMIT, else the leading decimal digits (none:
// 0); false for a number above 10000.
bool parseValue(const DString& text, uint16_t* value) {
  if (admIsFormOf(text, "NOLIMIT", 3)) {
    *value = kNoLimit;
    return true;
  }
  unsigned long number = 0;
  for (const char* p = text.getAsString(); *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + static_cast<unsigned long>(*p - '0');
    if (number > kNoLimit) return false;
  }
  *value = static_cast<uint16_t>(number);
  return true;
}

// One KEYWORD=value word of COPYGROUP; a word that is not of that form, an
// unknown keyword or a value out of range changes nothing.
void applyCopyGroupWord(const DString& word, CopyGroupValues& values) {
  DStringTokenizer parts(word, DString("="));
  DString keyword = parts.nextToken();
  DString text = parts.nextToken();
  if (keyword.isEmpty() || text.isEmpty()) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DEFINE_Command: skipping '%s'\n", word.getAsString());
    return;
  }
  uint16_t value = 0;
  if (!parseValue(text, &value)) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "DEFINE_Command: value of '%s' is above %u, skipped\n", word.getAsString(),
               unsigned(kNoLimit));
    return;
  }
  static const struct {
    const char* keyword;
    int shortest;
  } kKeywords[] = {{"VEREXISTS", 4}, {"VERDELETED", 4}, {"RETEXTRA", 4}, {"RETONLY", 4}};
  for (int i = 0; i < 4; ++i)
    if (admIsFormOf(keyword, kKeywords[i].keyword, kKeywords[i].shortest)) {
      values.value[i] = value;
      return;
    }
  if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DEFINE_Command: unknown keyword in '%s'\n", word.getAsString());
}

const char* nameAt(const DString* argv, int slot) { return argv[slot].getAsString(); }

}  // namespace

int DccFMVirtualServerSessionManager::UPDATE_Command(DccVirtualServerSession* sess, DString* argv,
                                                     unsigned short argc, unsigned short& resultCode) {
  return DEFINE_Command(sess, argv, argc, resultCode);
}

int DccFMVirtualServerSessionManager::DEFINE_Command(DccVirtualServerSession* sess, DString* argv,
                                                     unsigned short argc, unsigned short& resultCode) {
  if (sess == nullptr) return kRcWrongState;
  if (argc < 2) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DEFINE_Command: no object word\n");
    resultCode = kAdmBadSyntax;
    return 0;
  }
  const PolicyObject object = policyObjectOf(argv[1], false);
  if (argc < wordsNeeded(object)) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DEFINE_Command: too few words for %s\n", nameAt(argv, 1));
    resultCode = kAdmBadSyntax;
    return 0;
  }
  const bool update = !admIsFormOf(argv[0], "DEFINE", 3);
  const polOperationType_t operation = update ? polOpUpdate : polOpDefine;
  for (int slot = 2; slot <= 5 && slot < argc; ++slot)
    if (strchr(nameAt(argv, slot), '=') != nullptr) {
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "DEFINE_Command: the name '%s' holds '='\n", nameAt(argv, slot));
      resultCode = kAdmBadSyntax;
      return 0;
    }
  AdmNodeProxyOpen open(nodeProxyDb);
  if (open.rc() != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "DEFINE_Command: cannot open the node-proxy database, rc %d\n", open.rc());
    resultCode = kAdmDbFailed;
    return 0;
  }
  int rc = 0;
  switch (object) {
    case PolicyObject::kDomain:
      rc = nodeProxyDb->fmDbNodeProxyDbAddDomain(nameAt(argv, 2), 30, "", operation, 1);
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "DEFINE_Command: %s domain '%s', rc %d\n", update ? "update" : "define",
                 nameAt(argv, 2), rc);
      break;
    case PolicyObject::kPolicySet:
      rc = nodeProxyDb->fmDbNodeProxyDbAddPS(nameAt(argv, 2), nameAt(argv, 3), 1, "", operation, 1);
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "DEFINE_Command: %s policy set '%s' '%s', rc %d\n",
                 update ? "update" : "define", nameAt(argv, 2), nameAt(argv, 3), rc);
      break;
    case PolicyObject::kMgmtClass:
      if (argv[4].compareNoCase(DString("DEFAULT")) == 0) {
        if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DEFINE_Command: a class may not be named DEFAULT\n");
        resultCode = kAdmBadSyntax;
        return 0;
      }
      rc = nodeProxyDb->fmDbNodeProxyDbAddMC(nameAt(argv, 2), nameAt(argv, 3), nameAt(argv, 4), 0, "",
                                             operation, 1, nullptr);
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__, "DEFINE_Command: %s management class '%s' '%s' '%s', rc %d\n",
                 update ? "update" : "define", nameAt(argv, 2), nameAt(argv, 3), nameAt(argv, 4), rc);
      break;
    case PolicyObject::kCopyGroup: {
      CopyGroupValues values;
      for (int slot = 6; slot < argc; ++slot) applyCopyGroupWord(argv[slot], values);
      rc = nodeProxyDb->fmDbNodeProxyDbAddCG(nameAt(argv, 2), nameAt(argv, 3), nameAt(argv, 4), nameAt(argv, 5),
                                             values.value[0], values.value[1], values.value[2],
                                             values.value[3], "", operation, 1, nullptr);
      if (TR_VERBINFO)
        trPrintf(__FILE__, __LINE__,
                 "DEFINE_Command: %s copy group '%s' '%s' '%s' '%s' (%u, %u, %u, %u), rc %d\n",
                 update ? "update" : "define", nameAt(argv, 2), nameAt(argv, 3), nameAt(argv, 4),
                 nameAt(argv, 5), unsigned(values.value[0]), unsigned(values.value[1]),
                 unsigned(values.value[2]), unsigned(values.value[3]), rc);
      break;
    }
    case PolicyObject::kFilespace:
    case PolicyObject::kNone:
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DEFINE_Command: unknown object '%s'\n", nameAt(argv, 1));
      resultCode = kAdmUnknownWord;
      return 0;
  }
  resultCode = resultOfWrite(rc);
  return 0;
}

int DccFMVirtualServerSessionManager::DELETE_Command(DccVirtualServerSession* sess, DString* argv,
                                                     unsigned short argc, unsigned short& resultCode) {
  if (sess == nullptr) return kRcWrongState;
  if (argc < 2) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DELETE_Command: no object word\n");
    resultCode = kAdmBadSyntax;
    return 0;
  }
  const PolicyObject object = policyObjectOf(argv[1], true);
  if (argc < wordsNeeded(object)) {
    if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DELETE_Command: too few words for %s\n", nameAt(argv, 1));
    resultCode = kAdmBadSyntax;
    return 0;
  }
  if (object == PolicyObject::kFilespace) {
    admDeleteFilespace(filespaceDb, argv, argc, resultCode);
    return 0;
  }
  AdmNodeProxyOpen open(nodeProxyDb);
  if (open.rc() != 0) {
    if (TR_VERBINFO)
      trPrintf(__FILE__, __LINE__, "DELETE_Command: cannot open the node-proxy database, rc %d\n", open.rc());
    resultCode = kAdmDbFailed;
    return 0;
  }
  int rc = 0;
  switch (object) {
    case PolicyObject::kDomain:
      rc = nodeProxyDb->fmDbNodeProxyDbDeleteDomain(nameAt(argv, 2));
      break;
    case PolicyObject::kPolicySet:
      rc = nodeProxyDb->fmDbNodeProxyDbDeletePS(nameAt(argv, 2), nameAt(argv, 3));
      break;
    case PolicyObject::kMgmtClass:
      rc = nodeProxyDb->fmDbNodeProxyDbDeleteMC(nameAt(argv, 2), nameAt(argv, 3), nameAt(argv, 4));
      break;
    case PolicyObject::kCopyGroup:
      rc = nodeProxyDb->fmDbNodeProxyDbDeleteCG(nameAt(argv, 2), nameAt(argv, 3), nameAt(argv, 4),
                                                nameAt(argv, 5));
      break;
    case PolicyObject::kFilespace:
    case PolicyObject::kNone:
      if (TR_VERBINFO) trPrintf(__FILE__, __LINE__, "DELETE_Command: unknown object '%s'\n", nameAt(argv, 1));
      resultCode = kAdmUnknownWord;
      return 0;
  }
  if (TR_VERBINFO)
    trPrintf(__FILE__, __LINE__, "DELETE_Command: delete %s '%s', rc %d\n", nameAt(argv, 1), nameAt(argv, 2), rc);
  if (rc != 0) resultCode = kAdmDbFailed;
  return 0;
}
