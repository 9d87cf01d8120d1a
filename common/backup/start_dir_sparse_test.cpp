// The start directory of a request is recorded in the producer's sparse
// tree as itself, so that every one of its parents is still sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/backup/backup_constants.h"
#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/compare_rules.h"
#include "common/backup/incr_backup.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/operations/txn_block.h"

namespace {

// The call table takes plain functions, which carry no context of the test, so what they see is
// kept at file scope and cleared before each turn.
std::vector<std::string> recorded;
std::vector<std::string> sent;

// Keeps the high-level part alone: for the start directory that has to be the whole path of the
// tree, not its parent. A null part becomes empty text, as a std::string must not be built from
// null.
int recordSparse(txnProducerObject_t*, fileSpec_t* spec, Attrib*) {
  recorded.push_back(spec->hl != nullptr ? spec->hl : "");
  return 0;
}
// Joins both name parts, so a split into parent and "/tree" compares equal to the full path.
int recordSend(txnProducerObject_t*, int, backupSpec*, Attrib*, fileSpec_t* spec) {
  sent.push_back(std::string(spec->hl) + spec->ll);
  return 0;
}
// Archive has its own entry with more arguments. Forwarding lets one expectation serve both types.
int recordArchive(txnProducerObject_t* prod, int action, backupSpec* bs, Attrib* attr, ServerAttrib*,
                  const char*, fileSpec_t* spec) {
  return recordSend(prod, action, bs, attr, spec);
}
int goOn(int, TxnBlock*, void*) { return 140; }

TEST(StartDirectory, IsRecordedAsItselfNotAsItsParent) {
  core_test::TempDir dir;
  const std::string tree = dir.path() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  backup::IncrScanCalls calls{};
  calls.addToSparseTree = recordSparse;
  calls.backObj = recordSend;
  calls.archFile = recordArchive;
  backup::setIncrScanCalls(&calls);
  backupPrivObject_t* obj = baNewBackupObj(nullptr, goOn, nullptr, nullptr, nullptr);
  ASSERT_NE(obj, nullptr);
  for (uint32_t type : {backup::kBackSelective, backup::kBackArchive}) {
    SCOPED_TRACE(type);
    recorded.clear();
    sent.clear();
    fileSpecPtr spec(fmNewFileSpec("/", tree.c_str(), "/*"));
    backupSpec bs = baInitDefaultSpec(spec.get(), type);
    dsTriState_t tri = kTriBoth;
    EXPECT_EQ(ProcBase(obj, &bs, nullptr, &tri), 0);
    EXPECT_EQ(bs.fileSpecP, spec.get());
    EXPECT_EQ(recorded, std::vector<std::string>{tree});
    EXPECT_EQ(sent, std::vector<std::string>{tree});
  }
  baDeleteBackupObj(obj);
  // The table is a local of this test, so the pointer to it is withdrawn before it goes out of
  // scope.
  backup::setIncrScanCalls(nullptr);
}

}  // namespace
