// The server's reply records as vltadmc reads them: golden verb bytes, and
// a node table, a message and an end record through the client's reader,
// one record a verb and cut every few bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages/catalog_test_support.h"
#include "common/messages/display_formats.h"
#include "common/messages/message_catalog.h"
#include "common/vserver/vs_admin_reply.h"
#include "programs/vltadmc/admin_loop.h"
#include "programs/vltadmc/admin_reply.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ServerReply : public ::testing::Test {
 protected:
  // The locale environment is cleared and both separators are fixed because the expected texts
  // below contain 1,234,567 and 1.3.
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    thousand_sep = ',';
    decimal_sep = '.';
  }
  void TearDown() override { nlterm(); }

  std::string read(const std::vector<Bytes>& verbs, int& rc) {
    size_t next = 0;
    // Hands out one verb a call and answers 136 once they run out, so a reader that asks for more
    // after the last verb gets an error and not a repeat.
    admin::RespStream stream([&](std::vector<uint8_t>& payload) {
      if (next >= verbs.size()) return 136;
      const Bytes& v = verbs[next++];
      return admcAdmCmdRespPayload(v.data(), static_cast<uint32_t>(v.size()), payload);
    });
    admin::ReplyOutput out;
    out.rows = 0;
    out.columns = 80;
    std::string printed;
    out.out = [&](const std::string& t, int) { printed += t; };
    rc = admin::ProcessCommandResponse(stream, out);
    return printed;
  }
};

TEST_F(ServerReply, GoldenVerbs) {
  vserver::AdmReplyWriter w;
  w.text("ab");
  w.end(11, 2);
  auto verbs = w.verbs(0);
  ASSERT_EQ(verbs.size(), 2u);
  // The first two bytes are the verb's whole length: 4 header bytes and 5 of record make 9. The
  // record is type 1, the length 2 and the text; the end record is 0xFF, the code 11 in two bytes
  // and the count 2 in four.
  EXPECT_EQ(verbs[0], (Bytes{0x00, 0x09, 0xF1, 0xA5, 0x01, 0x00, 0x02, 'a', 'b'}));
  EXPECT_EQ(verbs[1], (Bytes{0x00, 0x0B, 0xF1, 0xA5, 0xFF, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x02}));
  // The two records are 5 + 7 = 12 bytes, so a cut at 4 gives three verbs, and the last holds just
  // the four count bytes.
  auto cut = w.verbs(4);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[2], (Bytes{0x00, 0x08, 0xF1, 0xA5, 0x00, 0x00, 0x00, 0x02}));
  EXPECT_EQ(vserver::admMessageText(2034, 'E', "No match"), "QNE2034E No match");
}

TEST_F(ServerReply, NodeTableMessageAndEndReadBackWhateverTheCut) {
  vserver::AdmReplyWriter w;
  std::vector<vserver::AdmColumn> columns = {{10, 1, "Node Name"}, {10, 2, "Files"}, {8, 2, "Days"}};
  std::vector<std::vector<vserver::AdmCell>> rows(2, std::vector<vserver::AdmCell>(3));
  rows[0][0].text = "N1";
  rows[0][1].type = 2;
  rows[0][1].number = 1234567;
  // Type 4 carries a decimal text: 1.25 at one place is printed as 1.3. On the next row type 0xFD
  // prints blanks, and type 3 turns the unsigned cast of -4 back into -4.
  rows[0][2].type = 4;
  rows[0][2].text = "1.25";
  rows[0][2].places = 1;
  rows[1][0].text = "N2";
  rows[1][1].type = 0xFD;
  rows[1][2].type = 3;
  rows[1][2].number = static_cast<uint32_t>(-4);
  ASSERT_TRUE(w.table("", columns, rows));
  w.message(3, "QUERY", vserver::admMessageText(2034, 'E', "No match"));
  w.end(0, 2);
  std::string gap(5, ' ');
  std::string expected = "\nNode Name " + gap + "     Files" + gap + "    Days\n" + std::string(10, '-') + gap +
                         std::string(10, '-') + gap + std::string(8, '-') + "\n" + "N1        " + gap +
                         " 1,234,567" + gap + "     1.3\n" + "N2        " + gap + "          " + gap +
                         "      -4\n" + "QNE2034E (Session number: 3, Command: QUERY)  No match\n" +
                         "VLM8003I Items returned by the server: 2.\n";
  // Chunk 0 gives one record a verb; with 1 or 5 the records straddle verbs, so equal output shows
  // that the reader joins them.
  for (uint32_t chunk : {0u, 1u, 5u, 64u}) {
    int rc = -1;
    EXPECT_EQ(read(w.verbs(chunk), rc), expected) << chunk;
    EXPECT_EQ(rc, 0);
  }
  // A row of the wrong width is refused before anything is written.
  vserver::AdmReplyWriter bad;
  // Leaves two cells in a row under three columns.
  rows[1].pop_back();
  EXPECT_FALSE(bad.table("", columns, rows));
  EXPECT_TRUE(bad.bytes().empty());
}

}  // namespace
