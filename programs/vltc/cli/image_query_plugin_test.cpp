// QUERY IMAGE over the real image front and the scripted image plug-in:
// the plug-in's answers become the listing's lines, and the query the
// plug-in was asked names the operand's volume.
#include <gtest/gtest.h>

#include <string>

#include "common/comm/logon.h"
#include "common/sources/image_test_support.h"
#include "libraries/console/console_screen.h"
#include "programs/vltc/cli/command_dispatch.h"
#include "programs/vltc/cli/image_nas_queries.h"
#include "programs/vltc/cli/paged_output.h"
#include "programs/vltc/cli/query_printers.h"
#include "programs/vltc/cli/vltc_control_block.h"

namespace {

int signedOn(Sess_o*, int) { return 0; }
int available(uint8_t) { return 1; }
// The object as the query makes it, without the server's table.
imageObject_t* withoutServerTable(Sess_o* sess, int* rc, int, char* owner, uint32_t token) {
  // Passes 1 in place of the caller's own choice, so the real object is built but needs no server
  // answer for its table.
  return new_ImageObject(sess, rc, 1, owner, token);
}
void wide(int* rows, int* columns) {
  *rows = 1000;
  *columns = 200;
}

// Fills one answer as the plug-in would return it, with each 64-bit size split into two 32-bit
// words. The class name differs from the other test data's so that a line can be traced to this
// record.
piImgGetQueryRespOut imageAnswer(const std::string& fs, uint64_t size, uint64_t stored, uint8_t state) {
  piImgGetQueryRespOut r{};
  r.stVersion = 2;
  snprintf(r.fsName, sizeof r.fsName, "%s", fs.c_str());
  r.imageSizeHi = static_cast<uint32_t>(size >> 32);
  r.imageSizeLo = static_cast<uint32_t>(size);
  r.storedSizeHi = static_cast<uint32_t>(stored >> 32);
  r.storedSizeLo = static_cast<uint32_t>(stored);
  r.objState = state;
  snprintf(r.mgmtClass, sizeof r.mgmtClass, "IMGCLASS");
  snprintf(r.fsType, sizeof r.fsType, "EXT4");
  r.insYear = 2026;
  r.insMonth = 7;
  r.insDay = 8;
  return r;
}

class ImageQueryPlugin : public image_test::ImageFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    // Starts with all members null and replaces two, so opening, listing and closing run through
    // the real front down to the scripted plug-in.
    cli::ImageNasQueryCalls calls{};
    calls.pluginAvailable = available;
    calls.newImage = withoutServerTable;
    cli::setImageNasQueryCalls(&calls);
    cli::checkSession = signedOn;
    cli::screenSizeSource = wide;
    InitVltcCB(&vltcCB, 0);
    vltcCB.sess = sess;
    // Copied into a member because the operand array keeps a pointer to its characters, which must
    // stay valid while the test body runs. The second slot stays null to end the array.
    operand = volume;
    operands[0] = operand.data();
    vltcCB.operandList = operands;
    vltcCB.numOperands = 1;
  }
  // Detaches the control block and restores the real calls before the base class takes down the
  // session that the block refers to.
  void TearDown() override {
    vltcCB.operandList = nullptr;
    vltcCB.numOperands = 0;
    InitVltcCB(&vltcCB, 0);
    cli::setImageNasQueryCalls(nullptr);
    cli::checkSession = CheckSession;
    cli::screenSizeSource = clcGetScreenSize;
    ImageFixture::TearDown();
  }
  std::string operand;
  char* operands[2] = {nullptr, nullptr};
};

TEST_F(ImageQueryPlugin, ThePluginsImagesAreTheListing) {
  // The plug-in hands out two answers and then reports that it has finished.
  script->respCount = 2;
  script->resp[0] = imageAnswer(volume, 1048576, 0, 1);
  script->resp[1] = imageAnswer(volume, 2097152, 4096, 2);
  script->lastRespRc = kImgRcFinished;
  testing::internal::CaptureStdout();
  const int rc = QueryImage();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0) << out;
  EXPECT_STREQ(script->query.fsName, volume.c_str());
  EXPECT_EQ(script->query.queryKind, 1);
  EXPECT_EQ(script->query.objState, 1);
  EXPECT_NE(out.find(" 1 "), std::string::npos) << out;
  EXPECT_NE(out.find("  -  EXT4 "), std::string::npos) << out;
  EXPECT_NE(out.find("IMGCLASS    A  " + volume), std::string::npos) << out;
  EXPECT_NE(out.find("IMGCLASS    I  " + volume), std::string::npos) << out;
  // One close for one query, so the plug-in is not left open after the listing.
  EXPECT_EQ(script->calls[image_slot::kClose], 1);
}

TEST_F(ImageQueryPlugin, AnEmptyAnswerIsNothingFound) {
  script->respCount = 0;
  // Finishing without an answer is no error from the plug-in; the query turns it into result 2
  // itself.
  script->lastRespRc = kImgRcFinished;
  testing::internal::CaptureStdout();
  const int rc = QueryImage();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 2) << out;
}

}  // namespace
