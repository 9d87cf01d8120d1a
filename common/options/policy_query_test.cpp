// The policy-set query against a raw verb peer: sets of several classes
// spread over replies, the classes chosen for directories, the sets and
// class options the query refuses, and the include statements it binds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/messages/log_files.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/verbs/option_verbs.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_session_test::SessionPtr;
using verb_session_test::VerbSessionCase;
using verb_test::Bytes;
using verb_test::shortVerb;
using verb_test::VerbPeer;

Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
Bytes item(uint16_t code, const Bytes& data) {
  return two(static_cast<uint32_t>(data.size() + 4)) + two(code) + data;
}
// A class; a retention of 0 leaves that group out.
Bytes mclass(const char* name, uint32_t number, uint16_t retainOnly, uint16_t retainVers,
             uint8_t nas = 0) {
  Bytes body = item(3010, name) + item(3020, four(number));
  if (retainOnly != 0)
    body += item(4000, item(4010, "B") + item(4070, two(retainOnly)) + item(4125, Bytes(1, nas)));
  if (retainVers != 0)
    body += item(4001, item(4010, "A") + item(4080, two(retainVers)) + item(4125, Bytes(1, nas)));
  return item(3000, body);
}
// PSQryResp: the block behind an 8-byte fixed part.
Bytes reply(const Bytes& block) {
  return shortVerb(0xA1, Bytes{0, 0, static_cast<char>(block.size() >> 8),
                               static_cast<char>(block.size())} + block);
}
const Bytes kCommit = shortVerb(0x13, Bytes{1, 0});

struct PolicyDeleter {
  void operator()(policyObject_t* p) const { delete_PolicyObject(p); }
};
using PolicyPtr = std::unique_ptr<policyObject_t, PolicyDeleter>;

class PolicyQuery : public VerbSessionCase {
 protected:
  // Runs the query over a peer that answers with these blocks, then commits.
  int query(const std::vector<Bytes>& blocks, const char* dirMC, PolicyPtr* out,
            bool archiveExpiration = false, bool nas = false, const char* node = nullptr) {
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    if (sess == nullptr) return -1;
    unsigned char map[kSessFuncMapSize] = {};
    if (archiveExpiration) map[1] = 0x40;  // bit 9, most significant bit first
    sess->sessCopyFuncMap(map);
    if (nas) sess->sessSetString(7, "KVDNAS");
    for (const Bytes& b : blocks) peer.sendBytes(reply(b));
    peer.sendBytes(kCommit);
    snprintf(dirName, sizeof dirName, "%s", dirMC == nullptr ? "" : dirMC);
    options.archMC = nullptr;
    options.backMC = nullptr;
    options.dirMC = dirMC == nullptr ? nullptr : dirName;
    // A policy object given is queried again, over the options as they are now.
    if (*out == nullptr)
      out->reset(new_PolicyObject(&options));
    else
      (*out)->psqPolicyObjectUpdate(out->get(), &options);
    return (*out)->psqSendQuery(out->get(), sess.get(), node);
  }
  static const char* bound(policyObject_t* p, int kind) {
    overRideMC* r = p->psqGetOverRideMC(p, kind);
    return r == nullptr || r->mcP == nullptr ? "(none)" : r->mcP->name;
  }
  char dirName[32] = {};
};

const Bytes kHeader = item(2040, "STD") + item(2050, four(1));

TEST_F(PolicyQuery, DirectoriesTakeTheLongestKeptClassOfTheirDestination) {
  struct Case {
    const char* what;
    std::vector<Bytes> blocks;
    const char* dirMC;
    const char* archDirMC;  // the walk starts from the default class's copy
    bool archiveExpiration = false;
    bool nas = false;
  };
  const Case cases[] = {
      {"longest only version and longest archive, over two replies",
       {kHeader + mclass("STD", 1, 10, 10), mclass("LONGB", 2, 90, 5) + mclass("LONGA", 3, 5, 900)},
       "LONGB", "LONGA"},
      // Each new class goes in front, so the later received is met first.
      {"ties keep the class met first",
       {kHeader + mclass("STD", 1, 10, 10) + mclass("EARLY", 2, 50, 500) +
        mclass("LATE", 3, 50, 500)},
       "LATE", "LATE"},
      {"groups meant for a NAS destination are passed over",
       {kHeader + mclass("STD", 1, 10, 10) + mclass("NAS", 2, 99, 999, 1)}, "STD", "DEFAULT"},
      {"no class with an archive group",
       {kHeader + mclass("STD", 1, 10, 0) + mclass("B2", 2, 20, 0)}, "B2", "(none)"},
      // A server that expires archives: the default class when it archives,
      // else the class that keeps archives the shortest.
      {"expiring archives keep the default class",
       {kHeader + mclass("STD", 1, 10, 50) + mclass("SHORT", 2, 5, 7)}, "STD", "DEFAULT", true},
      {"expiring archives without a default archive group",
       {kHeader + mclass("STD", 1, 10, 0) + mclass("SHORT", 2, 5, 7) + mclass("LONG", 3, 5, 70) +
        mclass("SHORTER", 4, 5, 3)},
       "STD", "SHORTER", true},
      {"a NAS session takes only groups meant for a NAS destination",
       {kHeader + mclass("STD", 1, 10, 10) + mclass("NAS", 2, 99, 999, 1)}, "NAS", "NAS", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PolicyPtr p;
    ASSERT_EQ(query(c.blocks, nullptr, &p, c.archiveExpiration, c.nas), 0);
    EXPECT_STREQ(bound(p.get(), 7), c.dirMC);
    EXPECT_STREQ(bound(p.get(), 8), c.archDirMC);
  }
}

TEST_F(PolicyQuery, SetsAndClassOptionsTheQueryRefuses) {
  struct Case {
    const char* what;
    std::vector<Bytes> blocks;
    const char* dirMC;
    int rc;
    bool setKept;
    bool nas = false;
  };
  const Case cases[] = {
      {"an empty stream", {}, nullptr, 183, false},
      {"no class of the default name", {kHeader + mclass("OTHER", 2, 10, 10)}, nullptr, 183, false},
      {"an unknown top-level item", {kHeader + item(2999, "x")}, nullptr, 136, true},
      {"DIRMC naming a class with only an archive group",
       {kHeader + mclass("STD", 1, 10, 10) + mclass("ARCONLY", 2, 0, 10)}, "arconly", 190, true},
      {"DIRMC naming no class", {kHeader + mclass("STD", 1, 10, 10)}, "nosuch", 189, true},
      {"DIRMC naming no class in a NAS session is ignored", {kHeader + mclass("STD", 1, 10, 10)},
       "nosuch", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PolicyPtr p;
    EXPECT_EQ(query(c.blocks, c.dirMC, &p, false, c.nas), c.rc);
    EXPECT_EQ(p->primary != nullptr, c.setKept);
  }
}

// An entry as the statement lists hold it (plain heap, freed with the
// options' include/exclude object), linked at the head of *list.
mxInclExcl* link(mxInclExcl** list, uint16_t mode, uint8_t function, const char* mcName,
                 uint16_t lineNumber = 0, uint32_t sourceTag = kIESrcOptFile) {
  auto* e = static_cast<mxInclExcl*>(calloc(1, sizeof(mxInclExcl) + 16));
  e->mode = mode;
  e->function = function;
  e->mcName = mcName != nullptr ? strdup(mcName) : nullptr;
  e->lineNumber = lineNumber;
  e->sourceTag = sourceTag;
  e->next = *list;
  *list = e;
  return e;
}

// The error log into a temporary file while the object lives.
struct ErrorLog {
  FILE* file = tmpfile();
  ErrorLog() {
    errorLogFile.stream = file;
    errorLogFile.enabled = 1;
  }
  ~ErrorLog() {
    errorLogFile.enabled = 0;
    errorLogFile.stream = nullptr;
    fclose(file);
  }
  std::string text() {
    fflush(file);
    rewind(file);
    std::string logged;
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) logged += line;
    return logged;
  }
};

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST_F(PolicyQuery, IncludeStatementsAreBoundAndUnknownClassesFallBackToTheDefault) {
  inclExclObj* lists = options.inclExcl;
  ASSERT_NE(lists, nullptr);
  mxInclExcl* named = link(&lists->fileInExList, kIEModeInclude, kIEFuncAll, "LONGB", 3);
  mxInclExcl* unnamed = link(&lists->fileInExList, kIEModeInclude, kIEFuncAll, "");
  mxInclExcl* values = link(&lists->fileInExList, kIEModeInclude, kIEFuncFs, nullptr);
  mxInclExcl* exclude = link(&lists->fileInExList, kIEModeExclude, kIEFuncAll, nullptr);
  mxInclExcl* fromFile = link(&lists->fileInExList, kIEModeInclude, kIEFuncAll, "NOSUCH", 7);
  mxInclExcl* fromServer =
      link(&lists->fileInExList, kIEModeInclude, kIEFuncAll, "GONE", 0, kIESrcServer);
  mxInclExcl* nas = link(&lists->fileInExList, kIEModeInclude, kIEFuncNas, "NASLESS", 4);
  mxInclExcl* bySize = link(&lists->sizeInclList, kIEModeInclude, kIEFuncSize, "MISSING", 9);
  mxInclExcl* sized = link(&lists->sizeInclList, kIEModeInclude, kIEFuncSize, "LONGA", 10);
  const std::vector<Bytes> set = {kHeader + mclass("STD", 1, 10, 10) + mclass("LONGB", 2, 90, 5) +
                                  mclass("LONGA", 3, 5, 900)};
  ErrorLog log;
  PolicyPtr p;
  ASSERT_EQ(query(set, nullptr, &p), 0);
  S_mclass* byDefault = p->psqGetMC(p.get(), "DEFAULT", 0);
  ASSERT_NE(byDefault, nullptr);
  EXPECT_EQ(named->mcBound, p->psqGetMC(p.get(), "LONGB", 0));
  EXPECT_EQ(sized->mcBound, p->psqGetMC(p.get(), "LONGA", 0));
  for (const mxInclExcl* e : {unnamed, values, fromFile, fromServer, nas, bySize})
    EXPECT_EQ(e->mcBound, byDefault);
  EXPECT_EQ(exclude->mcBound, nullptr);
  // The file's statements name the file and line, the server's are told as
  // such, and a NAS include passes over its unknown class in silence.
  std::string logged = log.text();
  EXPECT_EQ(count(logged, "VLM9989W"), 2) << logged;
  EXPECT_NE(logged.find("NOSUCH named on the INCLUDE statement in file " +
                        std::string(lists->GetIEFileName(kIESrcOptFile)) + " at line 7"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("MISSING"), std::string::npos) << logged;
  EXPECT_EQ(count(logged, "VLM9990W"), 1) << logged;
  EXPECT_NE(logged.find("GONE"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("NASLESS"), std::string::npos) << logged;

  // Another node's set binds nothing and leaves the statements as they are.
  S_mclass* longB = named->mcBound;
  ASSERT_EQ(query({kHeader + mclass("STD", 1, 1, 1) + mclass("LONGB", 2, 1, 1)}, nullptr, &p,
                  false, false, "OTHERNODE"),
            0);
  EXPECT_NE(p->secondary, nullptr);
  EXPECT_EQ(named->mcBound, longB);
  EXPECT_EQ(p->psqGetMC(p.get(), "LONGB", 0), longB);

  // A query that fails after the set was replaced leaves nothing bound to
  // the classes it freed: the statements and the classes of the steps it
  // did not reach are bound to none, the archive directory class (chosen
  // before DIRMC failed) to the new set.
  ASSERT_EQ(query(set, "nosuch", &p), 189);
  for (const mxInclExcl* e : {named, unnamed, sized, bySize}) EXPECT_EQ(e->mcBound, nullptr);
  for (int kind : {7, 9}) EXPECT_STREQ(bound(p.get(), kind), "(none)") << kind;
  EXPECT_EQ(p->psqGetOverRideMC(p.get(), 8)->mcP, p->psqGetMC(p.get(), "LONGA", 0));
  // And the next good one binds them again.
  ASSERT_EQ(query(set, nullptr, &p), 0);
  EXPECT_EQ(named->mcBound, p->psqGetMC(p.get(), "LONGB", 0));
}

// Every session check queries the set again while objects bound to it wait
// to be sent: the same set keeps every binding where it was, a changed one
// rebinds, and a class bound before stays readable either way.
TEST_F(PolicyQuery, AQueryAgainKeepsTheClassesBoundBeforeReadable) {
  inclExclObj* lists = options.inclExcl;
  ASSERT_NE(lists, nullptr);
  mxInclExcl* named = link(&lists->fileInExList, kIEModeInclude, kIEFuncAll, "LONGB", 3);
  const std::vector<Bytes> set = {kHeader + mclass("STD", 1, 10, 10) + mclass("LONGB", 2, 90, 5) +
                                  mclass("LONGA", 3, 5, 900)};
  const std::vector<Bytes> changed = {kHeader + mclass("STD", 1, 10, 10) +
                                      mclass("LONGB", 2, 30, 5) + mclass("LONGA", 3, 5, 900)};
  PolicyPtr p;
  ASSERT_EQ(query(set, nullptr, &p), 0);
  S_mclass* longB = named->mcBound;
  S_mclass* byDefault = p->psqGetMC(p.get(), nullptr, 0);
  S_mclass* dirClass = p->psqGetOverRideMC(p.get(), kPsqOverRideDirMC)->mcP;
  S_mclass* archDirClass = p->psqGetOverRideMC(p.get(), kPsqOverRideArchDirMC)->mcP;
  ASSERT_NE(longB, nullptr);
  ASSERT_NE(dirClass, nullptr);
  ASSERT_NE(archDirClass, nullptr);
  EXPECT_STREQ(dirClass->name, "LONGB");

  for (int again = 0; again < 3; ++again) {
    SCOPED_TRACE(again);
    ASSERT_EQ(query(set, nullptr, &p), 0);
    EXPECT_EQ(named->mcBound, longB);
    EXPECT_EQ(p->psqGetMC(p.get(), nullptr, 0), byDefault);
    EXPECT_EQ(p->psqGetOverRideMC(p.get(), kPsqOverRideDirMC)->mcP, dirClass);
    EXPECT_EQ(p->psqGetOverRideMC(p.get(), kPsqOverRideArchDirMC)->mcP, archDirClass);
  }

  ASSERT_EQ(query(changed, nullptr, &p), 0);
  ASSERT_NE(named->mcBound, nullptr);
  EXPECT_NE(named->mcBound, longB);
  EXPECT_EQ(named->mcBound->backupCG->retainOnly, 30);
  // The class of the replaced set, as a queued object holds it.
  EXPECT_STREQ(longB->name, "LONGB");
  ASSERT_NE(longB->backupCG, nullptr);
  EXPECT_EQ(longB->backupCG->retainOnly, 90);
  EXPECT_EQ(dirClass->backupCG->retainOnly, 90);

  // The first set again: its classes, not a copy of them.
  ASSERT_EQ(query(set, nullptr, &p), 0);
  EXPECT_EQ(named->mcBound, longB);
  EXPECT_EQ(p->psqGetOverRideMC(p.get(), kPsqOverRideDirMC)->mcP, dirClass);
}

}  // namespace
