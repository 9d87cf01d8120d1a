// The policy object's fill from policy-set items and its look-up by name:
// items nested as the item stream lays them out, the default class, and
// streams that must be refused.
#include "common/options/policy_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/messages/trace_test_support.h"

namespace {

using Bytes = std::string;

// Writes the low 16 bits of v high byte first, so two(400) gives 0x01 0x90. The braces pick the
// two-character constructor of std::string, which keeps zero bytes; bits above the sixteenth are
// dropped by the casts.
Bytes two(uint32_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }
Bytes four(uint32_t v) { return two(v >> 16) + two(v & 0xFFFF); }
// 2-byte length counting the 4-byte header, 2-byte code, data.
Bytes item(uint16_t code, const Bytes& data) {
  // The length covers the header as well as the data: item(3010, "X") is 00 05 0B C2 58. Since
  // data may itself be a run of items, nesting calls builds a class with its groups, each level
  // counting everything inside it.
  return two(static_cast<uint32_t>(data.size() + 4)) + two(code) + data;
}
Bytes group(const Bytes& name, uint32_t number) {
  return item(4010, name) + item(4020, four(number));
}

// The object comes from new_PolicyObject and must go back through delete_PolicyObject, not plain
// delete. Holding it in a unique_ptr also releases it when a failed ASSERT returns from the test
// early.
struct PolicyDeleter {
  void operator()(policyObject_t* p) const { delete_PolicyObject(p); }
};
using PolicyPtr = std::unique_ptr<policyObject_t, PolicyDeleter>;

// Fills the secondary set, which is why the look-ups below pass call type 1. The length parameter
// is 16 bits wide, so a stream must stay under 65536 bytes. Callers often pass a temporary that is
// gone once the call returns, so names looked up later must come from the object's own storage,
// not from this buffer.
int fill(policyObject_t* p, const Bytes& items, int append = 0, uint8_t codePage = 21) {
  return p->psqSetObjectFromVerbPsDataBuf(p, codePage,
                                          reinterpret_cast<const uint8_t*>(items.data()),
                                          static_cast<uint16_t>(items.size()), append);
}

TEST(PolicyObject, ClassesAndTheirCopyGroupsAreFoundByExactName) {
  PolicyPtr p(new_PolicyObject(nullptr));
  ASSERT_NE(p, nullptr);
  // Neither a secondary nor a primary set exists yet, so even the default class is null.
  EXPECT_EQ(p->psqGetMC(p.get(), "DEFAULT", 1), nullptr);  // nothing loaded yet
  // Header items 2040 and 2050 make STANDARD the default class, with number 3. Item 4999 inside
  // the backup group is unknown, yet the fill must return 0 and keep the group's number 11; only
  // an unknown code at the top level is refused.
  const Bytes items =
      item(2010, "DOM") + item(2040, "STANDARD") + item(2050, four(3)) + item(2060, four(9)) +
      item(3000, item(3010, "STANDARD") + item(3020, four(3)) + item(3030, "skipped") +
                     item(4000, group("B", 11) + item(4999, "unknown inside")) +
                     item(4001, group("A", 12))) +
      item(3000, item(3010, "BKONLY") + item(3020, four(5)) + item(4000, group("B2", 7)));
  ASSERT_EQ(fill(p.get(), items), 0);

  S_mclass* mc = p->psqGetMC(p.get(), "BKONLY", 1);
  ASSERT_NE(mc, nullptr);
  EXPECT_EQ(mc->number, 5u);
  ASSERT_NE(mc->backupCG, nullptr);
  EXPECT_EQ(mc->backupCG->number, 7u);
  EXPECT_STREQ(mc->backupCG->name, "B2");
  // BKONLY was sent without a 4001 item, and a missing group shows as null, so users of a class
  // must test the pointer before reading it.
  EXPECT_EQ(mc->archiveCG, nullptr);
  EXPECT_EQ(p->psqGetMC(p.get(), "bkonly", 1), nullptr);
  EXPECT_EQ(p->psqGetMC(p.get(), "NOSUCH", 1), nullptr);

  // The cast is needed because the elements of the braced list must all have one type; a bare
  // nullptr would stop the deduction. All three spellings must reach the copy named DEFAULT, which
  // takes its groups 11 and 12 from STANDARD.
  for (const char* name : {"DEFAULT", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name == nullptr ? "null" : name);
    S_mclass* def = p->psqGetMC(p.get(), name, 1);
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->name, "DEFAULT");
    EXPECT_EQ(def->number, 3u);
    ASSERT_NE(def->backupCG, nullptr);
    EXPECT_EQ(def->backupCG->number, 11u);
    ASSERT_NE(def->archiveCG, nullptr);
    EXPECT_EQ(def->archiveCG->number, 12u);
  }
}

TEST(PolicyObject, AppendAddsToTheSetAndAFreshFillReplacesIt) {
  PolicyPtr p(new_PolicyObject(nullptr));
  ASSERT_EQ(fill(p.get(), item(3000, item(3010, "ONE") + item(3020, four(1)))), 0);
  // With append set, ONE stays beside TWO. The next fill leaves append at 0, so the set then holds
  // THREE alone.
  ASSERT_EQ(fill(p.get(), item(3000, item(3010, "TWO") + item(3020, four(2))), 1), 0);
  EXPECT_NE(p->psqGetMC(p.get(), "ONE", 1), nullptr);
  EXPECT_NE(p->psqGetMC(p.get(), "TWO", 1), nullptr);
  ASSERT_EQ(fill(p.get(), item(3000, item(3010, "THREE") + item(3020, four(3)))), 0);
  EXPECT_EQ(p->psqGetMC(p.get(), "ONE", 1), nullptr);
  EXPECT_NE(p->psqGetMC(p.get(), "THREE", 1), nullptr);
  // Call type 0 reads the node's own set, which only the query fills.
  EXPECT_EQ(p->psqGetMC(p.get(), "THREE", 0), nullptr);
}

// The class name arrives as bytes C1 C2 with code page 22 and must be found under the client's own
// "AB", so texts have to be converted between the fill and the comparison.
TEST(PolicyObject, TextsOfAnEbcdicServerAreConverted) {
  PolicyPtr p(new_PolicyObject(nullptr));
  // "AB" in EBCDIC.
  ASSERT_EQ(fill(p.get(), item(3000, item(3010, "\xC1\xC2") + item(3020, four(4))), 0, 22), 0);
  EXPECT_NE(p->psqGetMC(p.get(), "AB", 1), nullptr);
}

TEST(PolicyObject, MalformedStreamsAreRefused) {
  struct Case {
    const char* what;
    Bytes items;
    int rc;
  };
  Bytes overrun = item(3000, item(3010, "X"));
  // The class item is 9 bytes long: 4 of header and 5 for the nested name. Raising the low length
  // byte to 10 makes it claim one byte beyond the buffer; no carry into the high byte is needed.
  overrun[1] = static_cast<char>(overrun[1] + 1);  // one byte more than there is
  // The nested item claims 40 bytes where its class holds only 5, while the outer length is
  // correct, so the error shows only when the class's own items are walked.
  Bytes nestedOverrun = item(3000, two(40) + two(3010) + "X");
  // Lengths below 4 cannot cover the header, and a length of 0 would leave a reader standing on
  // the same item for ever. In the group case the 4010 item claims 12 bytes but its group has only
  // 6; the PADDING item behind it keeps those 12 bytes within the class and the buffer, so only a
  // check against the group's own end refuses it. The last two cases are well formed but repeat a
  // group kind within one class, which has codes of its own.
  const Case cases[] = {
      {"an unknown top-level item", item(2999, "x"), 136},
      {"an item past the buffer", overrun, 136},
      {"a nested item past its class", nestedOverrun, 136},
      {"an item shorter than its header", two(2) + two(2010), 136},
      {"a truncated header", two(8), 136},
      {"a group item past its group, inside the class",
       item(3000, item(4000, two(12) + two(4010) + "AB") + item(3010, "PADDING")), 136},
      {"a zero length", two(0) + two(2010), 136},
      {"a length of three", two(3) + two(2010) + "x", 136},
      {"a nested length of zero", item(3000, two(0) + two(3010)), 136},
      {"two backup groups", item(3000, item(4000, group("A", 1)) + item(4000, group("B", 2))), 181},
      {"two archive groups", item(3000, item(4001, group("A", 1)) + item(4001, group("B", 2))),
       182},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new object, so no set loaded by an earlier stream can affect the result.
    PolicyPtr p(new_PolicyObject(nullptr));
    EXPECT_EQ(fill(p.get(), c.items), c.rc);
  }
}

// Every item of the table, hand-written, and where each lands.
TEST(PolicyObject, EveryItemOfTheStreamReachesItsField) {
  PolicyPtr p(new_PolicyObject(nullptr));
  const Bytes date = Bytes("\x07\xEA\x0C\x1B\x08\x09\x0A", 7);  // 2026-12-27 08:09:10
  // The numeric values differ from field to field where possible, so that two swapped fields show
  // up. Byte 7 in item 4120 must come out as 1, because that field keeps only zero or non-zero.
  const Bytes backup = item(4010, "BG") + item(4020, four(21)) + item(4030, two(1)) +
                       item(4040, two(5)) + item(4050, two(2)) + item(4060, two(31)) +
                       item(4070, two(61)) + item(4090, "\x02") + item(4100, "\x01") +
                       item(4110, "BPOOL") + item(4120, "\x07") + item(4125, "\x00");
  // 400 and 0x1234 do not fit in one byte, so reading only half of either field, or reading it in
  // the wrong order, fails the checks below.
  const Bytes archive = item(4010, "AG") + item(4020, four(22)) + item(4030, two(3)) +
                        item(4080, two(400)) + item(4090, "\x03") + item(4100, "\x02") +
                        item(4110, "APOOL") + item(4125, "\x01") + item(4140, "\x09") +
                        item(4150, two(0x1234));
  // The default number 0x01020304 has four different bytes, which exposes a wrong byte order, and
  // it differs from MC1's own number 8, which shows later where the default copy takes its number
  // from.
  const Bytes items =
      item(2010, "DOM") + item(2020, "PSET") + item(2030, date) + item(2040, "MC1") +
      item(2050, four(0x01020304)) + item(2060, four(77)) + item(2070, two(14)) +
      item(2080, two(15)) +
      item(3000, item(3010, "MC1") + item(3020, four(8)) + item(3030, "first class") +
                     item(3040, "\x02") + item(3050, two(45)) + item(3060, "\x02") +
                     item(3070, "MIG") + item(3080, "\x05") + item(4000, backup) +
                     item(4001, archive)) +
      item(3000, item(3010, "LONGERNAME") + item(3020, four(9)) + item(3060, "\x01"));
  ASSERT_EQ(fill(p.get(), items), 0);

  pmPolicyHdr* hdr = p->psqGetPolHdr(p.get(), 1);
  ASSERT_NE(hdr, nullptr);
  EXPECT_STREQ(hdr->domainName, "DOM");
  EXPECT_STREQ(hdr->policySetName, "PSET");
  // The first seven bytes of the stored date are compared with the wire bytes, so the date is held
  // as it was sent, with the year 2026 as 07 EA, high byte first.
  EXPECT_EQ(memcmp(&hdr->activationDate, date.data(), 7), 0);
  EXPECT_STREQ(hdr->defaultMCName, "MC1");
  EXPECT_EQ(hdr->defaultMCNumber, 0x01020304u);
  EXPECT_EQ(hdr->gracePeriodNumber, 77u);
  EXPECT_EQ(hdr->graceBackRetention, 14);
  EXPECT_EQ(hdr->graceArchRetention, 15);
  // Only the two classes received are counted, not the DEFAULT copy made from MC1. The longest
  // name is LONGERNAME with 10 characters.
  EXPECT_EQ(hdr->numberOfMCs, 2);
  EXPECT_EQ(hdr->longestMCName, 10);
  // One class with a group is enough to set these flags: LONGERNAME has neither kind.
  EXPECT_EQ(hdr->hasBackupCG, 1);
  EXPECT_EQ(hdr->hasArchiveCG, 1);

  // Asking for MC1 by its own name gives the class as received, with number 8 and not the default
  // number of the header.
  S_mclass* mc = p->psqGetMC(p.get(), "MC1", 1);
  ASSERT_NE(mc, nullptr);
  EXPECT_EQ(mc->number, 8u);
  EXPECT_STREQ(mc->description, "first class");
  EXPECT_EQ(mc->spaceMgTech, 2);
  EXPECT_EQ(mc->autoMigNonUse, 45);
  EXPECT_EQ(mc->migReqBackup, 0);  // only a byte of 1 means yes
  EXPECT_STREQ(mc->migDest, "MIG");
  EXPECT_EQ(mc->flag3080, 1);
  EXPECT_EQ(p->psqGetMC(p.get(), "LONGERNAME", 1)->migReqBackup, 1);

  const S_copyGroup* b = mc->backupCG;
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name, "BG");
  EXPECT_EQ(b->number, 21u);
  EXPECT_EQ(b->frequency, 1);
  EXPECT_EQ(b->verDataExists, 5);
  EXPECT_EQ(b->verDataDeleted, 2);
  EXPECT_EQ(b->retainExtra, 31);
  EXPECT_EQ(b->retainOnly, 61);
  EXPECT_EQ(b->copySerial, 2);
  EXPECT_EQ(b->copyMode, 1);
  EXPECT_STREQ(b->destination, "BPOOL");
  EXPECT_EQ(b->flag4120, 1);
  EXPECT_EQ(b->nasDest, 0);

  const S_copyGroup* a = mc->archiveCG;
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "AG");
  EXPECT_EQ(a->number, 22u);
  EXPECT_EQ(a->frequency, 3);
  EXPECT_EQ(a->retainVers, 400);
  EXPECT_EQ(a->copySerial, 3);
  // The mode is kept as the byte received, 2, and not folded to 0 or 1; readers must treat every
  // value other than 1 as absolute.
  EXPECT_EQ(a->copyMode, 2);
  EXPECT_STREQ(a->destination, "APOOL");
  EXPECT_EQ(a->nasDest, 1);
  EXPECT_EQ(a->value4140, 9);
  EXPECT_EQ(a->value4150, 0x1234);

  // The default copy: its own name and number, the original's groups.
  S_mclass* def = p->psqGetMC(p.get(), nullptr, 1);
  ASSERT_NE(def, nullptr);
  EXPECT_STREQ(def->name, "DEFAULT");
  EXPECT_EQ(def->number, 0x01020304u);
  // Pointer equality is meant here: the default copy shares the group records of MC1. Whatever
  // frees a set must therefore free them once, and a change to a group is seen through both
  // classes.
  EXPECT_EQ(def->backupCG, b);
  EXPECT_EQ(def->archiveCG, a);
  // The copy is not linked into the chain of received classes, so following next from it reaches
  // nothing.
  EXPECT_EQ(def->next, nullptr);
}

TEST(PolicyObject, ClassesAreFoundByNumberAndListedInOrder) {
  PolicyPtr p(new_PolicyObject(nullptr));
  EXPECT_EQ(p->psqGetMC_N(p.get(), 1, 1), nullptr);
  EXPECT_EQ(p->psqGetMCList(p.get(), 1), nullptr);
  EXPECT_EQ(p->psqGetPolHdr(p.get(), 0), nullptr);
  // The classes arrive in an order that is neither sorted nor reverse sorted, so the name list
  // must really be ordered. ALPHA and TWIN share number 4 to show which one a look-up by number
  // returns, and 100 and 200 belong to no received class.
  const Bytes items = item(2040, "MID") + item(2050, four(100)) + item(2060, four(200)) +
                      item(3000, item(3010, "ZED") + item(3020, four(3))) +
                      item(3000, item(3010, "ALPHA") + item(3020, four(4))) +
                      item(3000, item(3010, "MID") + item(3020, four(5))) +
                      item(3000, item(3010, "TWIN") + item(3020, four(4)));
  ASSERT_EQ(fill(p.get(), items), 0);

  struct Case {
    uint32_t number;
    const char* name;
  };
  const Case cases[] = {
      {100, "DEFAULT"},         {200, "<Grace Period>"}, {3, "ZED"},
      {4, "TWIN"},  // the later received is met first
      {5, "MID"},               {999, "<Unknown>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    S_mclass* mc = p->psqGetMC_N(p.get(), c.number, 1);
    ASSERT_NE(mc, nullptr);
    EXPECT_STREQ(mc->name, c.name);
    EXPECT_STREQ(p->psqGetMCName(p.get(), c.number, 1), c.name);
  }
  EXPECT_EQ(p->psqGetMC_N(p.get(), 999, 1)->number, 0u);
  EXPECT_EQ(p->psqGetMC_N(p.get(), 200, 1)->number, 200u);

  // The result holds the four received names and a closing null; DEFAULT is not among them. The
  // strings belong to the policy set, so only the array is freed, and with free.
  char** list = p->psqGetMCList(p.get(), 1);
  ASSERT_NE(list, nullptr);
  const char* expected[] = {"ALPHA", "MID", "TWIN", "ZED"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(list[i], expected[i]) << i;
  EXPECT_EQ(list[4], nullptr);
  free(list);
}

TEST(PolicyObject, AnchorsOverridesAndTheAuditFlagAreKeptByKind) {
  PolicyPtr p(new_PolicyObject(nullptr));
  // These addresses are made-up values that are only stored and compared, never followed, so no
  // real list entries are needed.
  mxInclExcl* heads[2] = {reinterpret_cast<mxInclExcl*>(0x10), reinterpret_cast<mxInclExcl*>(0x20)};
  mxDirExcl* dirHeads[3] = {reinterpret_cast<mxDirExcl*>(0x30), reinterpret_cast<mxDirExcl*>(0x40),
                            reinterpret_cast<mxDirExcl*>(0x50)};
  mxInclExcl* sizeHead = nullptr;
  p->psqSetInclExcl(p.get(), 1, &heads[0]);
  p->psqSetInclExcl(p.get(), 4, &heads[1]);
  p->psqSetInclExcl(p.get(), 2, &heads[0]);  // not an include/exclude kind
  p->psqSetDirExcl(p.get(), 2, &dirHeads[0]);
  p->psqSetDirExcl(p.get(), 3, &dirHeads[1]);
  p->psqSetDirExcl(p.get(), 5, &dirHeads[2]);
  // Kind 1 is no directory list, so this call must have no effect; the getter for kind 1 returns
  // null below.
  p->psqSetDirExcl(p.get(), 1, &dirHeads[0]);
  p->psqSetSizeIncl(p.get(), &sizeHead);
  // The anchors are the list heads' addresses: a list changed later is seen.
  heads[1] = reinterpret_cast<mxInclExcl*>(0x21);
  sizeHead = reinterpret_cast<mxInclExcl*>(0x60);
  EXPECT_EQ(p->psqGetInclExcl(p.get(), 1), heads[0]);
  EXPECT_EQ(p->psqGetInclExcl(p.get(), 4), heads[1]);
  EXPECT_EQ(p->psqGetInclExcl(p.get(), 2), nullptr);
  EXPECT_EQ(p->psqGetDirExcl(p.get(), 2), dirHeads[0]);
  EXPECT_EQ(p->psqGetDirExcl(p.get(), 3), dirHeads[1]);
  EXPECT_EQ(p->psqGetDirExcl(p.get(), 5), dirHeads[2]);
  EXPECT_EQ(p->psqGetDirExcl(p.get(), 1), nullptr);
  EXPECT_EQ(p->psqGetSizeIncl(p.get()), sizeHead);

  overRideMC records[4] = {};
  // The range runs one past the valid kinds 6 to 9 on both sides. Kinds 5 and 10 get a valid
  // record, and the setter must drop it; the condition also keeps kind - 6 within the array.
  for (int kind = 5; kind <= 10; ++kind)
    p->psqSetOverRideMC(p.get(), kind, kind >= 6 && kind <= 9 ? &records[kind - 6] : &records[0]);
  // The same address must come back, so the object refers to the caller's record and does not copy
  // it.
  for (int kind = 6; kind <= 9; ++kind) EXPECT_EQ(p->psqGetOverRideMC(p.get(), kind), &records[kind - 6]);
  EXPECT_EQ(p->psqGetOverRideMC(p.get(), 5), nullptr);
  EXPECT_EQ(p->psqGetOverRideMC(p.get(), 10), nullptr);

  EXPECT_EQ(p->psqPolicyGetAuditLogging(p.get()), 0);
  // The flag is a number, not a yes or no: 4 must come back as 4.
  p->psqPolicySetAuditLogging(p.get(), 4);
  EXPECT_EQ(p->psqPolicyGetAuditLogging(p.get()), 4);
}

// A class handed out stays readable after a fill replaced its set (queued
// objects still point at it), and a set equal to one seen before brings back
// that set's classes, so refills of the same sets keep one copy of each.
TEST(PolicyObject, AClassHandedOutOutlivesTheFillThatReplacesItsSet) {
  PolicyPtr p(new_PolicyObject(nullptr));
  const Bytes first =
      item(2040, "STD") + item(2050, four(1)) +
      item(3000, item(3010, "STD") + item(3020, four(1)) + item(4000, group("BG", 11)) +
                     item(4001, group("AG", 12)));
  // Same class name and numbers as the first set, but backup group 21 in place of 11 and no
  // archive group, so the two sets differ only in their copy groups.
  const Bytes second = item(2040, "STD") + item(2050, four(1)) +
                       item(3000, item(3010, "STD") + item(3020, four(1)) +
                                      item(4000, group("BG", 21)));
  ASSERT_EQ(fill(p.get(), first), 0);
  S_mclass* before = p->psqGetMC(p.get(), "STD", 1);
  S_mclass* beforeDefault = p->psqGetMC(p.get(), nullptr, 1);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(beforeDefault, nullptr);

  ASSERT_EQ(fill(p.get(), second), 0);
  S_mclass* after = p->psqGetMC(p.get(), "STD", 1);
  ASSERT_NE(after, nullptr);
  // The addresses must differ, because the first set still occupies its memory for holders of the
  // old pointer.
  EXPECT_NE(after, before);
  EXPECT_EQ(after->backupCG->number, 21u);
  EXPECT_EQ(after->archiveCG, nullptr);
  // Read through the pointers taken before: the replaced set is still there.
  EXPECT_STREQ(before->name, "STD");
  ASSERT_NE(before->backupCG, nullptr);
  EXPECT_EQ(before->backupCG->number, 11u);
  EXPECT_STREQ(before->backupCG->name, "BG");
  ASSERT_NE(beforeDefault->archiveCG, nullptr);
  EXPECT_EQ(beforeDefault->archiveCG->number, 12u);

  // From the second set back to the first, the retired set must return at its old address. Filling
  // the first again at once meets an equal current set and must change nothing. Fifty rounds
  // therefore still use just the two sets.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(fill(p.get(), first), 0);
    EXPECT_EQ(p->psqGetMC(p.get(), "STD", 1), before);
    EXPECT_EQ(p->psqGetMC(p.get(), nullptr, 1), beforeDefault);
    ASSERT_EQ(fill(p.get(), first), 0);
    EXPECT_EQ(p->psqGetMC(p.get(), "STD", 1), before);
    ASSERT_EQ(fill(p.get(), second), 0);
    EXPECT_EQ(p->psqGetMC(p.get(), "STD", 1), after);
  }
  // A fill that differs in one value of one group is a set of its own.
  const Bytes third = item(2040, "STD") + item(2050, four(1)) +
                      item(3000, item(3010, "STD") + item(3020, four(1)) +
                                     item(4000, group("BG", 21) + item(4070, two(5))));
  ASSERT_EQ(fill(p.get(), third), 0);
  S_mclass* other = p->psqGetMC(p.get(), "STD", 1);
  EXPECT_NE(other, after);
  EXPECT_NE(other, before);
  EXPECT_EQ(other->backupCG->retainOnly, 5);
  // The retired set keeps its own value, so the third fill built a new set and did not write into
  // the old one.
  EXPECT_EQ(after->backupCG->retainOnly, 0);
}

class PolicyDump : public trace_test::TraceCase {};

TEST_F(PolicyDump, ThePolicyTraceShowsTheSetInWords) {
  traceToConsole();
  // The trace is written during the fill, so the switch must be on before it.
  TR_POLICY = 1;
  PolicyPtr p(new_PolicyObject(nullptr));
  // The stream leaves out the migration destination and the archive group on purpose, to bring out
  // the NULL text and the False flag.
  const Bytes items =
      item(2010, "DOM") + item(2040, "MC") + item(2050, four(4)) +
      item(3000, item(3010, "MC") + item(3020, four(4)) + item(3040, "\x02") +
                     item(4000, item(4010, "BG") + item(4090, "\x02") + item(4100, "\x01")));
  ASSERT_EQ(fill(p.get(), items), 0);
  TR_POLICY = 0;
  const std::string& text = trace_test::consoleText();
  // Each text is searched for on its own, so the order of the entries is not checked; lines joined
  // in one entry must follow each other directly.
  for (const char* line : {
           "psqSetObjectFromVerbPsDataBuf: Active policy set for node\n",
           "        Domain Name: DOM\n",
           "    Def MC num. tag: 4\n",
           "      Number of MCs: 1\n",
           "    Has a backup CG: True\n  Has an archive CG: False\n",
           "      Space Management Technique: Selective\n",
           "  Destination for Migrated Files: <NULL>\n",
           "    ---- BACKUP Copy Group ----\n                 Name: BG\n",
           "          Copy Serial: Shared Static\n            Copy Mode: Modified\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("ARCHIVE Copy Group"), std::string::npos);
}

}  // namespace
