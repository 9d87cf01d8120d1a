/*
 * Checks the life of a specification record: building it from a template, replacing it, reading
 * and changing it through a producer, and counting failures on it. Each fixture test starts with a
 * producer that has no record, fills a template pointing at a producer, and lets
 * tlCreateFuncSpecInfo hang the new record on that producer's priv->info, where the assertions
 * look at it. The setters, getters and counters then reach the record through the producer. The
 * last test needs no producer and checks the fixed-width copy on its own.
 */
#include "common/operations/func_spec_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/operations/txn_producer.h"
#include "common/platform/threads.h"

namespace {

class FuncSpecInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    prod = tlNewProducerTxn(nullptr, nullptr, 0, nullptr);
    ASSERT_NE(prod, nullptr);
    spec = fmNewFileSpec("/home", "/user/dir", "/file");
    ASSERT_NE(spec, nullptr);
    spec->fsID = 12;
  }
  // The record is freed and its pointer cleared before the producer goes, so tlDeleteProducerTxn
  // meets no pointer to a freed record. The null check covers a SetUp that stopped at its first
  // assertion.
  void TearDown() override {
    if (prod != nullptr) {
      operations::deleteFuncSpecInfo(prod->priv->info);
      prod->priv->info = nullptr;
      tlDeleteProducerTxn(prod);
    }
    fmDeleteFileSpec(spec);
  }
  txnFuncSpec_t templateFor() {
    txnFuncSpec_t t;
    tlInitFuncSpecInfo(&t);
    t.producer = prod;
    t.fileSpec = spec;
    return t;
  }
  txnProducerObject_t* prod = nullptr;
  fileSpec_t* spec = nullptr;
};

TEST_F(FuncSpecInfoTest, RecordIsBuiltFromTheTemplate) {
  txnFuncSpec_t t = templateFor();
  EXPECT_EQ(t.backupType, 2);
  t.specValue = 7;
  t.incremental = 1;
  t.groupLeaderId = 0x1122334455667788ull;
  t.fsUpdateTimes = 3;
  // Eighty characters overrun the 32-byte text field, so the copy has to cut: 31 are kept and the
  // last byte stays zero.
  const std::string longText(80, 'T');
  t.text = longText.c_str();
  ASSERT_EQ(tlCreateFuncSpecInfo(&t), 0);
  funcSpecInfo_t* info = prod->priv->info;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->eyeCatcher, 0x43068E0Fu);
  EXPECT_EQ(info->backupType, 2);
  EXPECT_EQ(info->specValue, 7u);
  EXPECT_EQ(info->incremental, 1);
  EXPECT_EQ(info->groupLeaderId, 0x1122334455667788ull);
  EXPECT_EQ(info->fsUpdateTimes, 3);
  EXPECT_EQ(info->txnCount, 0);
  EXPECT_EQ(info->failCount, 0);
  EXPECT_NE(info->mutex, nullptr);
  // An owned duplicate of the file specification.
  ASSERT_NE(info->fileSpec, nullptr);
  EXPECT_NE(info->fileSpec, spec);
  EXPECT_STREQ(info->fileSpec->hl, "/user/dir");
  EXPECT_EQ(info->fileSpec->fsID, 12u);
  // A text of any length stays inside its 32 bytes, terminated.
  EXPECT_EQ(std::string(info->text), std::string(31, 'T'));
  // Without an image block: kind 2, everything else 0; the 33 bytes zero.
  EXPECT_EQ(info->imgInfo.kind, 2);
  EXPECT_EQ(info->imgInfo.value1, 0u);
  EXPECT_EQ(info->imgInfo.value2, 0u);
  for (uint8_t b : info->block) EXPECT_EQ(b, 0);
}

TEST_F(FuncSpecInfoTest, ImageBlockAndShortTextAreCopied) {
  txnFuncSpec_t t = templateFor();
  imgInfo_t img{};
  img.kind = 5;
  img.value2 = 99;
  uint8_t block[kFuncSpecBlockSize];
  // The bytes run from 1 upward, none of them zero, so a byte left out of the copy would show
  // against a zeroed block.
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i + 1);
  t.imgInfo = &img;
  t.block = block;
  t.text = "short";
  ASSERT_EQ(tlCreateFuncSpecInfo(&t), 0);
  funcSpecInfo_t* info = prod->priv->info;
  EXPECT_EQ(info->imgInfo.kind, 5);
  EXPECT_EQ(info->imgInfo.value2, 99u);
  EXPECT_EQ(memcmp(info->block, block, sizeof block), 0);
  EXPECT_STREQ(info->text, "short");
  for (size_t i = 5; i < sizeof info->text; ++i) EXPECT_EQ(info->text[i], 0) << i;
}

TEST_F(FuncSpecInfoTest, ReturnCodeCountsOneFailureOnlyWhenThereWasNone) {
  txnFuncSpec_t t = templateFor();
  ASSERT_EQ(tlCreateFuncSpecInfo(&t), 0);
  // The count goes from 0 to 1 with the first code. Two explicit failures make it 3, and the
  // second code then replaces 12 by 4 but leaves the count alone.
  tlSetFuncSpecRC(prod, 12);
  EXPECT_EQ(tlGetFuncSpecRC(prod), 12);
  EXPECT_EQ(prod->priv->info->failCount, 1);
  AddFailCount(prod);
  AddFailCount(prod);
  tlSetFuncSpecRC(prod, 4);
  EXPECT_EQ(prod->priv->info->failCount, 3);
  EXPECT_EQ(tlGetFuncSpecRC(prod), 4);
}

TEST_F(FuncSpecInfoTest, AccessorsOfAMissingPartAnswer109OrNothing) {
  txnProducerObject_t noPriv{nullptr};
  txnFuncSpec_t t = templateFor();
  t.fileSpec = nullptr;
  txnProducerObject_t* bare = tlNewProducerTxn(nullptr, nullptr, 0, nullptr);
  ASSERT_NE(bare, nullptr);
  txnProducerObject_t* specless = tlNewProducerTxn(nullptr, nullptr, 0, nullptr);
  t.producer = specless;
  ASSERT_EQ(tlCreateFuncSpecInfo(&t), 0);
  // The four producers break the chain at successive links: no producer, no private part, no
  // record, and a record without a file specification.
  for (txnProducerObject_t* p : {static_cast<txnProducerObject_t*>(nullptr), &noPriv, bare, specless}) {
    EXPECT_EQ(tlSetFuncSpecFileSpecSnapHandle(p, 5), 109);
    EXPECT_EQ(tlGetFuncSpecFileSpecSnapHandle(p), 0u);
    EXPECT_EQ(tlSetFuncSpecFileSpecVolNameAlias(p, "/alias"), 109);
    EXPECT_EQ(tlGetFuncSpecFileSpecVolNameAlias(p), nullptr);
    EXPECT_EQ(tlFuncSpecFileSpecUseVolAlias(p, 1), 109);
    EXPECT_EQ(tlResetFuncSpecFilespec(p, spec), 109);
    AddFailCount(p);  // nothing to count on, and no crash
    tlSetFuncSpecRC(p, 3);
  }
  EXPECT_EQ(tlGetFuncSpecRC(bare), 0);
  operations::deleteFuncSpecInfo(specless->priv->info);
  specless->priv->info = nullptr;
  tlDeleteProducerTxn(specless);
  tlDeleteProducerTxn(bare);

  // With every part present they reach the record's file specification.
  txnFuncSpec_t whole = templateFor();
  ASSERT_EQ(tlCreateFuncSpecInfo(&whole), 0);
  EXPECT_EQ(tlSetFuncSpecFileSpecSnapHandle(prod, 5), 0);
  EXPECT_EQ(tlGetFuncSpecFileSpecSnapHandle(prod), 5u);
  EXPECT_EQ(tlSetFuncSpecFileSpecVolNameAlias(prod, "/alias"), 0);
  EXPECT_STREQ(tlGetFuncSpecFileSpecVolNameAlias(prod), "/alias");
  fileSpec_t* other = fmNewFileSpec("/other", "/x", "/y");
  other->fsID = 44;
  // Only the file-space part moves over: the name becomes /other and the id 44, while the path
  // stays /user/dir.
  EXPECT_EQ(tlResetFuncSpecFilespec(prod, other), 0);
  EXPECT_STREQ(prod->priv->info->fileSpec->fs, "/other");
  EXPECT_EQ(prod->priv->info->fileSpec->fsID, 44u);
  EXPECT_STREQ(prod->priv->info->fileSpec->hl, "/user/dir");
  fmDeleteFileSpec(other);
}

TEST_F(FuncSpecInfoTest, ResetReplacesTheRecord) {
  txnFuncSpec_t t = templateFor();
  // This 9 is no parameter of the reset, so finding 0 afterwards shows that the record was rebuilt
  // and not patched.
  t.specValue48 = 9;
  ASSERT_EQ(tlCreateFuncSpecInfo(&t), 0);
  imgInfo_t img{};
  img.kind = 7;
  tlResetFuncSpecInfo(prod, spec, 3, 1, 0, 1, 4, 5, 6, &img, nullptr, nullptr);
  // The pointer is fetched after the reset, because the earlier record has been deleted by then.
  // The later setters change this record in place, so it stays valid for them.
  funcSpecInfo_t* info = prod->priv->info;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->specValue, 3u);
  EXPECT_EQ(info->incrFamily, 1);
  EXPECT_EQ(info->image, 1);
  EXPECT_EQ(info->recoverType, 4);
  EXPECT_EQ(info->nasOp, 5);
  EXPECT_EQ(info->nasValue, 6);
  EXPECT_EQ(info->imgInfo.kind, 7);
  EXPECT_EQ(info->specValue48, 0);
  EXPECT_EQ(info->backupType, 2);
  tlSetGroupOpened(prod, 77);
  tlSetGroupFSID(prod, 8);
  tlSetFuncSpecfsUpdateTimes(prod, 1);
  EXPECT_EQ(tlResetFuncSpecVssObj(prod, &img), 0);
  EXPECT_EQ(info->groupOpened, 1);
  EXPECT_EQ(info->groupLeaderId, 77u);
  EXPECT_EQ(info->groupFsId, 8u);
  EXPECT_EQ(info->fsUpdateTimes, 1);
  EXPECT_EQ(info->vssObj, &img);
}

TEST_F(FuncSpecInfoTest, FailuresCountedFromManyThreadsAreAllKept) {
  psSetThreadMode(1);
  txnFuncSpec_t t = templateFor();
  ASSERT_EQ(tlCreateFuncSpecInfo(&t), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this] {
      for (int n = 0; n < 2000; ++n) AddFailCount(prod);
    });
  // All threads are joined before the count is read, so 8 times 2000 gives exactly 16000 unless an
  // increment was lost.
  for (auto& th : threads) th.join();
  EXPECT_EQ(prod->priv->info->failCount, 16000);
  psSetThreadMode(0);
}

TEST(FixedFieldCopy, TextsOfAnyLengthStayInTheField) {
  struct Case {
    const char* text;
    // Four characters without a terminator, because a text of four or more fills the field
    // completely; hence memcmp and not a string comparison.
    const char expected[4];
  };
  const Case cases[] = {
      {"ABCDEFGH", {'A', 'B', 'C', 'D'}},
      {"ABCD", {'A', 'B', 'C', 'D'}},
      {"AB", {'A', 'B', 0, 0}},
      {"", {0, 0, 0, 0}},
      {nullptr, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    char field[6];
    memset(field, 'x', sizeof field);
    // The copy gets bytes 1 to 4 of six. The 'x' on each side must survive, which catches a write
    // outside the width.
    operations::copyFixedField(field + 1, 4, c.text);
    EXPECT_EQ(memcmp(field + 1, c.expected, 4), 0) << (c.text ? c.text : "null");
    EXPECT_EQ(field[0], 'x');
    EXPECT_EQ(field[5], 'x');
  }
}

}  // namespace
