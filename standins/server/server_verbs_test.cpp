// Golden bytes of the verbs vltserver answers and reads on its own, written
// from the client's layouts, and the malformed forms each parser refuses.
#include "standins/server/server_verbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/comm/verb_peer_test_support.h"

namespace {

using verb_test::Bytes;
using verb_test::hex;

// The pointer belongs to the argument. Passing a temporary, as in bytes(hex(...)), works because
// it lives until the enclosing call ends; keeping the pointer in a variable would leave it
// dangling.
const uint8_t* bytes(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }
uint32_t size(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

TEST(ServerVerbsTest, AnswersCarryTheClientsLayout) {
  uint8_t buffer[64] = {};
  const uint8_t data[3] = {0xAA, 0xBB, 0xCC};
  ASSERT_EQ(server::buildOptQryResp(buffer, sizeof buffer, data, 3), 0);
  // The header is the total length 0x0017 = 23, the code 0xA3 = 163 and the magic byte A5. The
  // 20-byte fixed part is followed by the three data bytes.
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer), 23),
            hex("00 17 A3 A5  0000 0003  000000000000 000000000000  AA BB CC"));

  // The two times differ only in the hour, 8 against 7, so a builder that swapped them would fail
  // the comparison.
  nfDate local = {{0x07, 0xEA}, 12, 27, 8, 9, 10};
  nfDate gmt = {{0x07, 0xEA}, 12, 27, 7, 9, 10};
  // Filling with FF makes any byte the builder forgets to write show up in the comparison.
  memset(buffer, 0xFF, sizeof buffer);
  ASSERT_EQ(server::buildTimeQryResp(buffer, sizeof buffer, local, gmt), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer), 18),
            hex("00 12 B7 A5  07EA 0C 1B 08 09 0A  07EA 0C 1B 07 09 0A"));

  // backCompleteDate and incrImageDate are left at their defaults and must come out as seven zero
  // bytes each.
  server::FsQueryAnswer fs;
  fs.fsName = "/home";
  fs.fsId = 3;
  fs.fsType = "EXT4";
  fs.fsInfo = hex("0102");
  fs.dirDelimiter = '/';
  fs.codePage = 0x7000;
  fs.backStartDate = local;
  // Different values in the two halves reveal a swapped or truncated word.
  fs.occupancy = (uint64_t{1} << 32) | 2;
  fs.capacity = 9;
  fs.fsRenameState = 1;
  fs.deletionDate = gmt;
  fs.maxPathLength = 4096;
  fs.objectCount = 12;
  // The answer takes 76 + 5 + 4 + 2 = 87 bytes, more than the 64-byte buffer used above.
  uint8_t big[128];
  ASSERT_EQ(server::buildFSQryRespEnhanced(big, sizeof big, fs), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(big), 87),
            hex("0057 B5 A5  0000 0005  00000003  0005 0004  0009 0002  2F  7000"
                "07EA 0C 1B 08 09 0A  00000000000000  00000001 00000002  00000000 00000009"
                "00000000000000  01  07EA 0C 1B 07 09 0A  00001000  0000000C") +
                "/homeEXT4" + hex("0102"));

  // A capacity of 80 holds the 76-byte fixed part but not the 11 bytes of strings, so this refusal
  // comes from the data. The next two capacities are each one byte short of the full verb.
  EXPECT_EQ(server::buildFSQryRespEnhanced(big, 80, fs), 136);
  EXPECT_EQ(server::buildOptQryResp(buffer, 22, data, 3), 136);
  EXPECT_EQ(server::buildTimeQryResp(buffer, 17, local, gmt), 136);
}

TEST(ServerVerbsTest, RequestsAreReadFromTheirFields) {
  server::ClientEndTxn vote;
  // A failed ASSERT ends the test here, so the fields are compared only after a successful parse.
  ASSERT_EQ(server::parseEndTxn(bytes(hex("0006 13 A5 02 11")), 6, &vote), 0);
  EXPECT_EQ(vote.vote, 2);
  EXPECT_EQ(vote.reason, 17);

  server::FsDelRequest del;
  ASSERT_EQ(server::parseFSDel(bytes(hex("0009 B2 A5 00000003 0B")), 9, &del), 0);
  EXPECT_EQ(del.fsId, 3u);
  EXPECT_EQ(del.repository, 11);

  // FSUpdEx of fs 2, mask 0x1805, name "/h*" (the '*' as 0x18), type "EXT4",
  // info 01 02, delimiter '/', occupancy 2^32+5, capacity 7, path 4096, count 9.
  Bytes upd = hex("0048 87 A5 00000002 1805 0000 0003 0003 0004 0007 0002 2F"
                  "00000001 00000005 00000000 00000007 00000000000000 00 00001000 00000009"
                  "0000000000000000") +
              "/h\x18" "EXT4" + hex("0102");
  server::FsUpdRequest fs;
  // The verb's length is 63 fixed bytes plus 3 + 4 + 2 of data, 72 = 0x48.
  ASSERT_EQ(server::parseFSUpdEx(bytes(upd), size(upd), &fs), 0);
  EXPECT_EQ(fs.fsId, 2u);
  EXPECT_EQ(fs.actionVector, 0x1805);
  // The 0x18 byte comes back as '*' with the length still 3. The literal above is split after \x18
  // because the E of EXT4 is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(fs.fsName, "/h*");
  EXPECT_EQ(fs.fsType, "EXT4");
  EXPECT_EQ(fs.fsInfo, hex("0102"));
  EXPECT_EQ(fs.dirDelimiter, '/');
  EXPECT_EQ(fs.occupancy, (uint64_t{1} << 32) + 5);
  EXPECT_EQ(fs.capacity, 7u);
  EXPECT_EQ(fs.maxPathLength, 4096u);
  EXPECT_EQ(fs.objectCount, 9u);

  // The second reference starts at 2, right behind the two bytes of the old verifier; 12 + 5 = 17
  // = 0x11.
  Bytes ver = hex("0011 DA A5 0000 0002 0002 0003") + hex("A1A2 B1B2B3");
  server::VerUpdRequest verUpd;
  ASSERT_EQ(server::parseVerUpd(bytes(ver), size(ver), &verUpd), 0);
  EXPECT_EQ(verUpd.oldVerifier, hex("A1A2"));
  EXPECT_EQ(verUpd.newVerifier, hex("B1B2B3"));

  Bytes reg = hex("0015 DD A5 0000 0004 0004 0005") + "PASSmaria";
  server::OpenRegRequest open;
  ASSERT_EQ(server::parseOpenReg(bytes(reg), size(reg), &open), 0);
  EXPECT_EQ(open.verifier, "PASS");
  EXPECT_EQ(open.contact, "maria");

  // The text reference, offset 2 and length 4, steps over the two insert bytes at the start of the
  // data area. The length is 30 + 2 + 4 = 36 = 0x24.
  Bytes event = hex("0024 E0 A5 36B2 02 0001 15 0000 0002 0002 0004 0000 0000 0000000000000000") +
                hex("0000") + "Done";
  server::EventLogRecord record;
  ASSERT_EQ(server::parseEventLog(bytes(event), size(event), &record), 0);
  EXPECT_EQ(record.eventNum, 14002);
  EXPECT_EQ(record.severity, 2);
  EXPECT_EQ(record.numInserts, 1);
  EXPECT_EQ(record.text, "Done");
}

TEST(ServerVerbsTest, MalformedRequestsGive136AndTouchNoOutput) {
  using Parse = std::function<int(const Bytes&)>;
  // The outputs are shared by all the cases and start with marker values, so a write by any
  // refused parse shows up in the checks after the loop.
  server::FsUpdRequest fs;
  fs.fsName = "kept";
  server::OpenRegRequest open;
  open.contact = "kept";
  server::VerUpdRequest ver;
  ver.newVerifier = "kept";
  // Nine differs both from the default 0 and from the vote of 1 that the malformed verbs carry.
  server::ClientEndTxn vote{9, 9};
  // std::function gives lambdas of different types one type, so they fit in a single table. They
  // capture the outputs by reference and must not outlive this test.
  Parse endTxn = [&](const Bytes& b) { return server::parseEndTxn(bytes(b), size(b), &vote); };
  Parse fsUpd = [&](const Bytes& b) { return server::parseFSUpdEx(bytes(b), size(b), &fs); };
  Parse openReg = [&](const Bytes& b) { return server::parseOpenReg(bytes(b), size(b), &open); };
  Parse verUpd = [&](const Bytes& b) { return server::parseVerUpd(bytes(b), size(b), &ver); };
  // FSUpdEx behind its fsName reference: 49 zero bytes up to the data area.
  const Bytes fsRest(49, '\0');
  const struct {
    const char* what;
    Parse parse;
    Bytes verb;
  } cases[] = {
      {"another code", endTxn, hex("0006 12 A5 01 00")},
      {"shorter than its fixed part", endTxn, hex("0005 13 A5 01")},
      {"fewer bytes than its header says", endTxn, hex("0008 13 A5 01 00")},
      {"bad magic", endTxn, hex("0006 13 A4 01 00")},
      {"a header only", endTxn, hex("0006 13")},
      {"a name past the data area", fsUpd, hex("0041 87 A5 00000001 0001 0000 0003") + fsRest + "ab"},
      {"a name over 8,192 bytes", fsUpd,
       [&] {
         // The reference asks for 0x2001 = 8193 bytes, one over the limit, and they are all
         // present. The true total of 63 + 8193 = 8256 is patched into the header, which leaves
         // the limit as the only reason to refuse.
         Bytes b = hex("0000 87 A5 00000001 0001 0000 2001") + fsRest +
                   Bytes(8193, 'a');
         b[0] = static_cast<char>((b.size() >> 8) & 0xFF);
         b[1] = static_cast<char>(b.size() & 0xFF);
         return b;
       }()},
      {"a verifier over 64 bytes", openReg,
       [&] {
         // 0x41 = 65 is one over the verifier limit. The total of 12 + 65 = 77 fits in one byte,
         // so only the low byte of the length is patched.
         Bytes b = hex("0000 DD A5 0000 0041 0000 0000") + Bytes(65, 'P');
         b[1] = static_cast<char>(b.size());
         return b;
       }()},
      {"a reference inside the header", verUpd, hex("000C DA A5 0000 0004 0000 0000")},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, as all of them share the one EXPECT below, which lets
    // the remaining cases run after a failure.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.parse(c.verb), 136);
  }
  EXPECT_EQ(vote.vote, 9);
  EXPECT_EQ(fs.fsName, "kept");
  EXPECT_EQ(open.contact, "kept");
  EXPECT_EQ(ver.newVerifier, "kept");
}

}  // namespace
