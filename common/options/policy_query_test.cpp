// The policy-set query against a raw verb peer: sets of several classes
// spread over replies, the classes chosen for directories, and the sets and
// class options the query refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/options/client_options.h"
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
            bool archiveExpiration = false, bool nas = false) {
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
    out->reset(new_PolicyObject(&options));
    return (*out)->psqSendQuery(out->get(), sess.get(), nullptr);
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

}  // namespace
