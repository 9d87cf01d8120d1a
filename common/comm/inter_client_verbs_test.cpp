// The agent verbs one client sends another: every packed verb against bytes
// written from the verb layouts, and every unpacker fed hand-built replies,
// verbs of another type, short verbs, references that leave the verb and
// texts longer than their outputs.
#include "common/comm/inter_client_verbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"

namespace {

using ic_test::Bytes;
using ic_test::hexOf;
using ic_test::VerbBytes;

// A verb buffer as large as a session's, for packers and for replies.
struct VerbBuffer {
  // The fill of 0xEE is not zero on purpose: a byte that a packer should have cleared but did not
  // shows up as EE against the zeros of the expected verb.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSessVerbBufferSize, 0xEE);
  uint8_t* data() { return bytes.data(); }
  // The packed verb, as long as its header says.
  Bytes verb() const {
    // The total is read big-endian from bytes 8 to 11, so 00 00 00 1E gives 30 bytes. Call this
    // after a packer has returned 0; until then these bytes still hold the fill. A packer that
    // writes a wrong total is caught too, because the returned string then differs in length from
    // the expected one.
    uint32_t total = (bytes[8] << 24) | (bytes[9] << 16) | (bytes[10] << 8) | bytes[11];
    return Bytes(reinterpret_cast<const char*>(bytes.data()), total);
  }
  uint8_t* load(const Bytes& verb) {
    // The verb must be no longer than the buffer. Bytes behind it keep what was there before, the
    // fill or an earlier reply, so an unpacker has to stop at the verb's own length. The returned
    // pointer belongs to this buffer, and the next load overwrites what it points to.
    memcpy(bytes.data(), verb.data(), verb.size());
    return bytes.data();
  }
};

// Turns pairs of hex digits into bytes: "A5" gives 10 * 16 + 5 = 165. Characters that are not a
// digit or an upper-case A to F are skipped, which lets the expected verbs be written with spaces;
// lower-case letters are skipped as well. A single digit left at the end adds nothing.
Bytes hexBytes(const std::string& text) {
  Bytes out;
  // -1 means that no first digit is waiting; 0 could not serve, since it is a valid digit.
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    // Skipping does not reset a waiting first digit, so "0 0" still makes one byte.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

// ---- Packers -----------------------------------------------------------------------------------

TEST(InterClientPackTest, VerbsWithoutDataMatchTheirLayouts) {
  // Header: 0, 0, 8, A5, type, total; verbVersion at 12; the rest cleared.
  const Bytes z10(10, '\0');
  // These five packers take nothing but the buffer, so one function pointer type serves them. Each
  // expected verb is 12 bytes of header, 2 of version and 16 zeros, 30 in all, which is the 1E in
  // the length field. The version is 0 for diRequestConnection and diBeginRestore and 1 for the
  // other three.
  const struct {
    const char* what;
    int (*pack)(uint8_t*);
    Bytes golden;
  } cases[] = {
      {"diRequestConnection, version 0", iccuPackConnectionRequest,
       hexBytes("00 00 08 A5 00 01 02 00 00 00 00 1E 00 00") + Bytes(16, '\0')},
      {"diDisconnect", iccuPackDisconnect,
       hexBytes("00 00 08 A5 00 01 1B 00 00 00 00 1E 00 01") + Bytes(16, '\0')},
      {"diPing", iccuPackPing, hexBytes("00 00 08 A5 00 01 0A 00 00 00 00 1E 00 01") + Bytes(16, '\0')},
      {"diBeginTxn", iccuPackBeginTxn,
       hexBytes("00 00 08 A5 00 01 0B 00 00 00 00 1E 00 01") + Bytes(16, '\0')},
      {"diBeginRestore, version 0", iccuPackDiBeginRestore,
       hexBytes("00 00 08 A5 00 01 17 00 00 00 00 1E 00 00") + Bytes(16, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new buffer for each case brings back the 0xEE fill; in a shared one, zeros left by the
    // previous verb could hide a byte that was not cleared.
    VerbBuffer buffer;
    // This has to stop the case on failure, because verb() takes its length from the header the
    // packer wrote.
    ASSERT_EQ(c.pack(buffer.data()), 0);
    EXPECT_EQ(hexOf(buffer.verb()), hexOf(c.golden));
  }
  EXPECT_EQ(iccuPackPing(nullptr), kIccuRcInvalid);
}

TEST(InterClientPackTest, EndTxnResponseAndKillCarryTheirValues) {
  VerbBuffer buffer;
  // The fixed length is 12 + 2 for the version + 1 for the vote + 2 for the reason + 16 zeros =
  // 33, or 0x21. The two bytes of the reason differ, so a swapped byte order would show.
  ASSERT_EQ(iccuPackEndTxn(buffer.data(), 2, 0x1234), 0);
  EXPECT_EQ(hexOf(buffer.verb()),
            hexOf(hexBytes("00 00 08 A5 00 01 0C 00 00 00 00 21 00 01 02 12 34") + Bytes(16, '\0')));
  // The buffer is reused here on purpose or not, but with effect: diEndTxn left 0x34 at byte 16,
  // which diResponse must turn back to 0, as its value ends at byte 15.
  ASSERT_EQ(iccuPackResponse(buffer.data(), 0x0102), 0);
  EXPECT_EQ(hexOf(buffer.verb()),
            hexOf(hexBytes("00 00 08 A5 00 01 20 00 00 00 00 20 00 01 01 02") + Bytes(16, '\0')));
  ASSERT_EQ(iccuPackKillProcess(buffer.data(), 0xBEEF), 0);
  EXPECT_EQ(hexOf(buffer.verb()),
            hexOf(hexBytes("00 00 08 A5 00 01 0E 00 00 00 00 20 00 01 BE EF") + Bytes(16, '\0')));
}

TEST(InterClientPackTest, IdentifyPutsItsDataOneByteBeforeTheFixedEnd) {
  // With both names the data is 10 bytes for "NODE1" and 4 for "MN", so the total is 46 + 14 = 60,
  // or 0x3C, and the references are (0, 10) and (10, 4). The data runs from byte 45 to byte 58.
  // Byte 59 lies behind the data but inside the total, and it must be 0, not fill; that is the
  // single zero closing each expected verb.
  const struct {
    const char* what;
    const char* node;
    const char* multi;
    Bytes golden;
  } cases[] = {
      {"both names", "NODE1", "MN",
       hexBytes("00 00 08 A5 00 01 04 00 00 00 00 3C"
                " 00 01 00 15 00 00 00 00 00 0A 00 0A 00 04") +
           Bytes(19, '\0') + VerbBytes::ucs2("NODE1") + VerbBytes::ucs2("MN") + Bytes(1, '\0')},
      // The empty multi-node name: offset = the node text's bytes, length 0;
      // total 46 + those bytes.
      {"empty multi-node name", "AB", "",
       hexBytes("00 00 08 A5 00 01 04 00 00 00 00 32"
                " 00 01 00 15 00 00 00 00 00 04 00 04 00 00") +
           Bytes(19, '\0') + VerbBytes::ucs2("AB") + Bytes(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerbBuffer buffer;
    ASSERT_EQ(iccuPackIdentify(buffer.data(), c.node, c.multi), 0);
    EXPECT_EQ(hexOf(buffer.verb()), hexOf(c.golden));
  }
}

TEST(InterClientPackTest, SignOnCarriesTheIdOnly) {
  VerbBuffer buffer;
  ASSERT_EQ(iccuPackSignOn(buffer.data(), "ADMIN"), 0);
  // "ADMIN" takes 10 bytes as UCS-2, so the verb is 72 + 10 = 82 bytes long. The rest of the fixed
  // part has to come out as zeros, which the comparison checks along with the id.
  Bytes golden = VerbBytes(VB_diSignOn, 72, 72).u16(12, 1).ucs(14, "ADMIN").str();
  EXPECT_EQ(hexOf(buffer.verb()), hexOf(golden));
  EXPECT_EQ(buffer.verb().size(), 82u);
}

TEST(InterClientPackTest, SignOnAuthExPlacesTheMessagesInOrder) {
  // The messages have different lengths and share no byte value, so exchanged messages or
  // exchanged references cannot pass for the right ones.
  const uint8_t node[] = {0x11, 0x22};
  const uint8_t user[] = {0xA1, 0xB2, 0xC3};
  VerbBuffer buffer;
  // Only a user message: the node reference is (0, 0), the message at 38.
  ASSERT_EQ(iccuPackSignOnAuthEx(buffer.data(), nullptr, 0, user, 3), 0);
  EXPECT_EQ(hexOf(buffer.verb()),
            hexOf(hexBytes("00 00 08 A5 00 01 40 00 00 00 00 29 00 00 00 00 00 00 00 00 00 03") +
                  Bytes(16, '\0') + hexBytes("A1 B2 C3")));
  // The user reference is now (2, 3): its offset is the length of the node message in front of it.
  // The total grows from 38 + 3 = 41 to 38 + 5 = 43, or 0x2B.
  ASSERT_EQ(iccuPackSignOnAuthEx(buffer.data(), node, 2, user, 3), 0);
  EXPECT_EQ(hexOf(buffer.verb()),
            hexOf(hexBytes("00 00 08 A5 00 01 40 00 00 00 00 2B 00 00 00 00 00 02 00 02 00 03") +
                  Bytes(16, '\0') + hexBytes("11 22 A1 B2 C3")));
}

TEST(InterClientPackTest, BackupCarriesEveryFieldAtItsOffset) {
  // Every field a value of its own (a byte: its offset; a word: its offset
  // in both bytes; a text: "t" and its offset), so that any field at a wrong
  // place shows.
  diBackupReq_t r{};
  // The request and the expected verb are built side by side: each helper below sets one request
  // field and puts the same value at that field's offset in g. The offsets therefore come from
  // this test and not from the packer's tables.
  VerbBytes g(VB_diBackup, 186, 186);
  g.u16(12, 0);
  auto u8 = [&](uint8_t& field, uint32_t at) {
    field = static_cast<uint8_t>(at);
    g.u8(at, static_cast<uint8_t>(at));
  };
  auto u32 = [&](uint32_t& field, uint32_t at) {
    // The top byte marks the value and the low byte names the offset, so for offset 58 the verb
    // holds A0 00 00 3A. A word written in the wrong byte order or at another field's place
    // differs from that.
    field = 0xA0000000u | at;
    g.u32(at, 0xA0000000u | at);
  };
  std::vector<std::string> texts;
  // The request keeps pointers into these strings. If the vector grew past its reserved room it
  // would move the strings, and the pointers already stored in r would dangle, so the reserve must
  // be at least the number of texts.
  texts.reserve(32);
  // Calls must follow the order of the fields in the verb, because the data is appended call by
  // call just as the packer appends it. The node text "t16" takes 6 bytes at offset 0, so the
  // reference of the file space starts at 6.
  auto text = [&](const char*& field, uint32_t at) {
    texts.push_back("t" + std::to_string(at));
    field = texts.back().c_str();
    g.ucs(at, texts.back());
  };
  // The one 16-bit field set from the request, written out without a helper. Its bytes 0E and 0F
  // are the offsets 14 and 15 they belong at.
  r.confirms = 0x0E0F;
  g.u16(14, 0x0E0F);
  text(r.node, 16);
  text(r.fs, 20);
  text(r.hl, 24);
  text(r.ll, 28);
  u8(r.backupType, 32);
  u8(r.fullyWildcarded, 33);
  u8(r.wildcarded, 34);
  u8(r.isSubdirsIncluded, 35);
  u8(r.backupVolInfo, 36);
  u8(r.dirsOnly, 37);
  u8(r.filesOnly, 38);
  u8(r.journaled, 39);
  u8(r.solveSparseTree, 40);
  text(r.archDescription, 41);
  u8(r.deleteAfterArchive, 45);
  u8(r.isEntireFilespace, 46);
  u8(r.isRootDir, 47);
  u8(r.compression, 48);
  u8(r.compressAlways, 49);
  u8(r.skipNTPermissions, 50);
  u8(r.skipNTSecurity, 51);
  u8(r.incrSpeed, 52);
  u8(r.tapePrompt, 53);
  text(r.overrideInclExclList, 54);
  u32(r.backHives, 58);
  u8(r.backupRegistry, 62);
  u32(r.objectType, 63);
  u8(r.archSymLink, 67);
  u8(r.imageTOC, 68);
  u8(r.finished, 69);
  u8(r.dRecover, 70);
  u8(r.txnFilesOnly, 71);
  text(r.DRImageDestination, 72);
  text(r.driveLetter, 76);
  // This call must stay between driveLetter and vdmCfgPath. Eight texts of 6 bytes precede it, so
  // the empty name gets the reference (48, 0), unlike an absent message in diSignOnAuthEx, whose
  // reference is (0, 0).
  g.bytes(84, "");  // xopType 0, xopInstanceName empty at the running offset
  u32(r.nlsMsgId, 88);
  u8(r.bumpSpecsCount, 92);
  u32(r.actionType, 93);
  text(r.vdmCfgPath, 97);
  text(r.optFilePath, 101);
  text(r.virtualFS, 105);
  text(r.virtualHL, 109);
  u32(r.parentGroupIdHi, 113);
  u32(r.parentGroupIdLo, 117);
  u8(r.isRemoteNode, 121);
  text(r.remoteNodeName, 122);
  text(r.remoteNodeHlAddress, 126);
  text(r.remoteNodeLlAddress, 130);
  text(r.request, 134);
  text(r.backupXML, 138);
  text(r.providerId, 142);
  u8(r.vssBackupType, 146);
  u8(r.isPartialFileSupport, 147);
  u8(r.backupDestination, 148);
  u8(r.isBackupPreview, 149);
  u8(r.isUseVSS, 150);
  text(r.kvdMC, 151);
  text(r.localMC, 155);
  u32(r.vssBitMap, 159);
  u8(r.bIsFSCaseSensitive, 163);
  text(r.macHfsFsName, 164);
  u8(r.bIsMacHfsFS, 168);
  u8(r.diffSnapshotType, 169);
  // Guards the list above against a dropped text and confirms that the reserved 32 were enough.
  // Nine texts have three characters and twelve have four, which makes 9 * 6 + 12 * 8 = 150 bytes
  // of data and a verb of 186 + 150 = 336 bytes.
  ASSERT_EQ(texts.size(), 21u);
  Bytes golden = g.str();

  VerbBuffer buffer;
  ASSERT_EQ(iccuPackDiBackup(buffer.data(), &r), 0);
  EXPECT_EQ(hexOf(buffer.verb()), hexOf(golden));
}

TEST(InterClientPackTest, RestoreCarriesEveryFieldAtItsOffset) {
  diRestoreReq_t r{};
  VerbBytes g(VB_diRestore, 297, 297);
  // diRestore carries version 1, whereas diBackup carries 0.
  g.u16(12, 1);
  // An offset above 255 keeps its low byte only, so the field at 257 travels as 1 and the one at
  // 280 as 24.
  auto u8 = [&](uint8_t& field, uint32_t at) {
    field = static_cast<uint8_t>(at);
    g.u8(at, static_cast<uint8_t>(at));
  };
  auto u32 = [&](uint32_t& field, uint32_t at) {
    field = 0xB0000000u | at;
    g.u32(at, 0xB0000000u | at);
  };
  std::vector<std::string> texts;
  // As in the backup test, r points into these strings and the vector must not grow beyond its
  // reserve; the text and byte helpers together add 22.
  texts.reserve(64);
  auto text = [&](const char*& field, uint32_t at) {
    texts.push_back("u" + std::to_string(at));
    field = texts.back().c_str();
    g.ucs(at, texts.back());
  };
  // For the fields sent as plain bytes. "b180" adds 4 bytes of data where a UCS-2 text of that
  // length would add 8, so a field packed as the wrong kind also shifts the references behind it.
  auto bytes = [&](const char*& field, uint32_t at) {
    texts.push_back("b" + std::to_string(at));
    field = texts.back().c_str();
    g.bytes(at, texts.back());
  };
  // A date takes 7 bytes in the verb: two for the year, then month, day, hour, minute and second.
  // The second year byte holds the offset, which tells the dates of this verb apart; the highest
  // offset is 247 and still fits.
  auto date = [&](nfDate& field, uint32_t at) {
    uint8_t v = static_cast<uint8_t>(at);
    field = nfDate{{0x07, v}, 1, 2, 3, 4, 5};
    g.raw(at, Bytes{0x07, static_cast<char>(v), 1, 2, 3, 4, 5});
  };
  // Both blocks contain a zero byte, so a packer that treated them as C strings would cut them
  // short: objInfo to nothing and the other to one byte. Their lengths have to come from the
  // length fields of the request.
  const uint8_t objInfo[] = {0x00, 0xFF, 0x10};
  const uint8_t qryResp[] = {0x55, 0x00};
  text(r.node, 14);
  r.confirms = 0x1213;
  g.u16(18, 0x1213);
  text(r.fsName, 20);
  text(r.hl, 24);
  text(r.ll, 28);
  text(r.destination, 32);
  u8(r.restoreType, 36);
  u32(r.vltObjectType, 37);
  u8(r.finished, 41);
  u32(r.fsID, 42);
  u32(r.versIdHi, 46);
  u32(r.versIdLo, 50);
  // Five words in a row from 54 to 73; the next field, objState, follows directly at 74.
  for (uint32_t i = 0; i < 5; ++i) u32(r.restoreOrder[i], 54 + 4 * i);
  u8(r.objState, 74);
  r.objInfo = objInfo;
  r.objInfoLength = sizeof objInfo;
  // The five texts before it take 30 bytes, so this reference is (30, 3). Its odd length makes the
  // next text, descr, start at offset 33, which shows that UCS-2 data is packed without any
  // alignment.
  g.bytes(75, Bytes(reinterpret_cast<const char*>(objInfo), sizeof objInfo));
  u8(r.fullyWildcarded, 79);
  u8(r.wildcarded, 80);
  u8(r.procSubDirs, 81);
  u8(r.restEntireFileSpace, 82);
  u8(r.restoreVolInfo, 83);
  u8(r.replaceFile, 84);
  u8(r.overwrite, 85);
  u8(r.restoreIfNewer, 86);
  u8(r.dirsOnly, 87);
  u8(r.filesOnly, 88);
  u8(r.preservePath, 89);
  date(r.pitDate, 90);
  u8(r.skipNTPermissions, 97);
  u8(r.skipNTSecurity, 98);
  u8(r.tapePrompt, 99);
  text(r.descr, 100);
  u32(r.restHives, 104);
  u8(r.regActivate, 108);
  u32(r.imageSizeHi, 109);
  u32(r.imageSizeLo, 113);
  u8(r.imageIncremental, 117);
  u8(r.imageDeleteFiles, 118);
  date(r.imageInsertDate, 119);
  text(r.objectSetName, 126);
  u8(r.bsIsLocal, 130);
  u8(r.groupType, 131);
  u32(r.groupObjIdHi, 132);
  u32(r.groupObjIdLo, 136);
  text(r.baseObjInfo, 140);
  for (uint32_t i = 0; i < 5; ++i) u32(r.baseRestoreOrder[i], 144 + 4 * i);
  date(r.insDate, 164);
  u8(r.bIsGroupLeader, 171);
  u32(r.tocSetToken, 172);
  u32(r.nlsMsgId, 176);
  bytes(r.groupPathName, 180);
  u32(r.xopType, 184);
  bytes(r.xopInstanceName, 188);
  u8(r.bIsXopFile, 192);
  u8(r.bActivatedb, 193);
  u8(r.bApplyLogs, 194);
  u32(r.actionType, 195);
  text(r.vdmCfgPath, 199);
  text(r.optFilePath, 203);
  r.qryRespData = qryResp;
  r.qryRespDataLength = sizeof qryResp;
  g.bytes(207, Bytes(reinterpret_cast<const char*>(qryResp), sizeof qryResp));
  u32(r.backDelType, 211);
  bytes(r.virtualFS, 215);
  bytes(r.virtualHL, 219);
  u8(r.eventType, 223);
  text(r.requestToken, 224);
  u32(r.vssBitMap, 228);
  text(r.vssRMSList, 232);
  text(r.vssRestOpts, 236);
  date(r.fromDate, 240);
  date(r.toDate, 247);
  u8(r.isFromToSet, 254);
  u8(r.bLockGroup, 255);
  u8(r.bIsolateGroup, 256);
  u8(r.bInplace, 257);
  bytes(r.altKelbaseDbName, 258);
  bytes(r.altKelbaseDbPath, 262);
  bytes(r.altKelbasedbLogPath, 266);
  bytes(r.altKelbasedbContPath, 270);
  u8(r.bIsFSCaseSensitive, 274);
  u8(r.bIsMacHfsFS, 275);
  bytes(r.fromOwner, 276);
  u8(r.bInstantRestore, 280);

  VerbBuffer buffer;
  ASSERT_EQ(iccuPackDiRestore(buffer.data(), &r), 0);
  EXPECT_EQ(hexOf(buffer.verb()), hexOf(g.str()));
}

TEST(InterClientPackTest, AVerbThatWouldPassTheLimitIsRefused) {
  // The text alone passes the limit of 32,768 bytes, yet its 40,000 bytes would still fit the
  // 16-bit length of a reference. The refusal thus comes from the size of the verb and not from
  // the width of that field.
  std::string longText(20000, 'x');  // 40,000 bytes of UCS-2
  diBackupReq_t r{};
  r.fs = longText.c_str();
  VerbBuffer buffer;
  EXPECT_EQ(iccuPackDiBackup(buffer.data(), &r), kIccuRcProtocol);
  // A missing request counts as a missing buffer and gives 109, not the 113 of the line before.
  EXPECT_EQ(iccuPackDiBackup(buffer.data(), nullptr), kIccuRcInvalid);
}

// ---- Unpackers ---------------------------------------------------------------------------------

const Bytes kPing = VerbBytes(VB_diPing, 30, 30).u16(12, 1).str();

TEST(InterClientUnpackTest, ConnectionRespGivesTheAgentPort) {
  VerbBuffer buffer;
  uint16_t code = 99;
  char port[kIccuConnectionDataSize];
  // A known text in the output makes it visible whether the unpacker wrote there.
  strcpy(port, "untouched");
  Bytes ok = VerbBytes(VB_diRequestConnectionResp, 36, 36).ucs(14, "1581").u16(18, 0).str();
  ASSERT_EQ(iccuUnpackConnectionResp(buffer.load(ok), &code, port), 0);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(port, "1581");

  // A failing result code comes back without the connection data.
  strcpy(port, "untouched");
  // The verb itself is well formed, so the unpacker returns 0 although the other client reports
  // 3027. A caller has to look at both the return code and the result code before it uses the
  // connection data.
  Bytes failed = VerbBytes(VB_diRequestConnectionResp, 36, 36).ucs(14, "1581").u16(18, 3027).str();
  ASSERT_EQ(iccuUnpackConnectionResp(buffer.load(failed), &code, port), 0);
  EXPECT_EQ(code, 3027);
  EXPECT_STREQ(port, "untouched");
}

TEST(InterClientUnpackTest, ConnectionRespRefusalsLeaveTheOutputs) {
  // The second verb claims 20 bytes where the fixed part needs 36. In the third, the reference
  // wants 8 bytes but the verb ends where its data area would begin. The fourth has 3 bytes of
  // text, half a character too many; its literal is split because "\01" would be read as one octal
  // escape. The last needs 513 bytes with its terminator.
  const struct {
    const char* what;
    Bytes verb;
    int rc;
  } cases[] = {
      {"another type", kPing, kIccuRcSequence},
      {"shorter than its fixed part",
       VerbBytes(VB_diRequestConnectionResp, 20, 20).str(), kIccuRcProtocol},
      {"reference past the verb",
       VerbBytes(VB_diRequestConnectionResp, 36, 36).ref(14, 0, 8).str(), kIccuRcProtocol},
      {"odd UCS-2 length",
       VerbBytes(VB_diRequestConnectionResp, 36, 36).bytes(14, Bytes("\0" "1\0", 3)).str(),
       kIccuRcProtocol},
      {"511 characters fit, 512 do not",
       VerbBytes(VB_diRequestConnectionResp, 36, 36).ucs(14, std::string(512, '7')).str(),
       kIccuRcProtocol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerbBuffer buffer;
    uint16_t code = 99;
    char port[kIccuConnectionDataSize];
    strcpy(port, "untouched");
    EXPECT_EQ(iccuUnpackConnectionResp(buffer.load(c.verb), &code, port), c.rc);
    EXPECT_EQ(code, 99);
    EXPECT_STREQ(port, "untouched");
  }
  VerbBuffer buffer;
  uint16_t code = 99;
  char port[kIccuConnectionDataSize];
  // The largest text that is accepted: 511 characters and the terminator.
  Bytes longest = VerbBytes(VB_diRequestConnectionResp, 36, 36).ucs(14, std::string(511, '7')).str();
  EXPECT_EQ(iccuUnpackConnectionResp(buffer.load(longest), &code, port), 0);
  EXPECT_EQ(strlen(port), 511u);
}

// Returns the builder and not the finished bytes, so that a test can replace single fields of a
// good reply before it calls str(). Neighbouring fields of the same kind get different values,
// which makes an exchange between them show.
VerbBytes identifyResp() {
  VerbBytes g(VB_diIdentifyResp, 203, 203);
  g.u16(12, 1).u8(14, 5).raw(15, Bytes{0x07, static_cast<char>(0xEA), 12, 27, 8, 30, 15});
  g.ucs(22, "SERVER1").ucs(26, "LINUX").u16(30, 8).u16(32, 1).u16(34, 2).u16(36, 3);
  g.ucs(38, "SUN SOLARIS").u32(42, 1024).u32(46, 255).u32(50, 1023).u32(54, 1022);
  g.u8(58, '/').u8(59, '|').u8(60, '.').u8(61, '\\').u8(62, 1).u8(63, 2).u8(64, 3).u8(65, 4);
  // The maps count up from 0x80 and from 0x40, so their last bytes are 0x8F and 0x4F. A map read
  // from the wrong start, or taken for the other one, gives different bytes.
  Bytes agentMap(16, '\0'), funcMap(16, '\0');
  for (int i = 0; i < 16; ++i) {
    agentMap[i] = static_cast<char>(0x80 + i);
    funcMap[i] = static_cast<char>(0x40 + i);
  }
  g.raw(66, agentMap).raw(82, funcMap).u8(98, '*').u8(99, '?').u16(100, 21).u16(102, 22);
  g.ucs(104, "root").ucs(108, "MACHINE").ucs(112, "AUTHNODE").u8(116, 1).u16(117, 0);
  // Flags such as 6, 7, 8 and 9 are not realistic, but they prove that the unpacker widens the
  // byte as it is and does not reduce it to 0 or 1.
  g.ucs(119, "COMPUTER").ucs(123, "USER").u8(127, 6).u8(128, 7).u8(129, 8).u8(130, 9);
  g.raw(131, Bytes{static_cast<char>(0xC1), 0x02, 0x03, 0x04}).u8(135, 10).u8(136, 11).u8(137, 12);
  g.ucs(138, "SA").ucs(142, "SATYPE").u16(146, 4).u16(148, 5).u16(150, 6).u16(152, 7);
  g.u8(154, 13).u8(155, 34).u8(156, 14).u8(157, 15);
  g.raw(158, Bytes{0x07, static_cast<char>(0xE9), 1, 2, 3, 4, 5}).u32(165, 123456);
  // Eleven one-byte flags in a row with the values 19 to 29: offset 169 gives 19 and offset 179
  // gives 29, the first and last of them checked in the test below.
  for (uint32_t at = 169; at <= 179; ++at) g.u8(at, static_cast<uint8_t>(at - 150));
  // This one is a byte reference among UCS-2 texts: "variant" takes 7 bytes of data, not 14.
  g.bytes(180, "variant").u8(184, 31).u8(185, 32).u8(186, 33);
  return g;
}

TEST(InterClientUnpackTest, IdentifyRespFillsEveryField) {
  VerbBuffer buffer;
  // The record holds a dozen or so large text arrays, so it is kept on the heap and not on the
  // stack.
  auto r = std::make_unique<diIdentifyResp_t>();
  ASSERT_EQ(iccuUnpackIdentifyResp(buffer.load(identifyResp().str()), r.get()), 0);
  EXPECT_EQ(r->verbVersion, 1);
  EXPECT_EQ(r->version, 5u);
  EXPECT_EQ(r->serverDateTime.year[1], 0xEA);
  EXPECT_EQ(r->serverDateTime.sec, 15);
  EXPECT_STREQ(r->serverName, "SERVER1");
  EXPECT_STREQ(r->serverType, "LINUX");
  EXPECT_EQ(r->serverVer, 8);
  EXPECT_EQ(r->serverSubLev, 3);
  EXPECT_STREQ(r->agentPlatformName, "SUN SOLARIS");
  EXPECT_EQ(r->agentPathMax, 1024u);
  EXPECT_EQ(r->agentFSNameMax, 1022u);
  EXPECT_EQ(r->agentVolDelimiter, '|');
  EXPECT_EQ(r->agentServerDelimiter, '\\');
  EXPECT_EQ(r->useFsName, 4u);
  EXPECT_EQ(r->agentFuncMap[0], 0x80);
  EXPECT_EQ(r->agentFuncMap[15], 0x8F);
  EXPECT_EQ(r->funcMap[15], 0x4F);
  EXPECT_EQ(r->exactMatchChar, '?');
  EXPECT_EQ(r->agentCharSet, 21);
  EXPECT_EQ(r->serverCharSet, 22);
  EXPECT_STREQ(r->owner, "root");
  EXPECT_STREQ(r->machineName, "MACHINE");
  EXPECT_STREQ(r->authNodeName, "AUTHNODE");
  EXPECT_EQ(r->authentication, 1u);
  EXPECT_STREQ(r->win32ComputerName, "COMPUTER");
  EXPECT_STREQ(r->win32UserName, "USER");
  EXPECT_EQ(r->isWin2000, 9u);
  EXPECT_EQ(r->isSupported[0], 0xC1);
  EXPECT_EQ(r->isSupported[3], 0x04);
  EXPECT_EQ(r->isLocalBackupset, 12u);
  EXPECT_STREQ(r->SAName, "SA");
  EXPECT_STREQ(r->SAType, "SATYPE");
  EXPECT_EQ(r->SASubLev, 7);
  EXPECT_EQ(r->agentBuild, 34u);
  EXPECT_EQ(r->clientView, 15u);
  EXPECT_EQ(r->lastBackupDate.sec, 5);
  EXPECT_EQ(r->lastBackupFiles, 123456u);
  EXPECT_EQ(r->cViewUpgradePrompt, 19u);
  EXPECT_EQ(r->isRunningAsAdministrator, 29u);
  EXPECT_STREQ(r->agentPlatformVariant, "variant");
  EXPECT_EQ(r->isRapidkeepHubInstalled, 31u);
  EXPECT_EQ(r->isBootDriveFound, 33u);
}

TEST(InterClientUnpackTest, IdentifyRespOfAnotherTypeIsRefused) {
  // Answering 0 here would let the caller go on with an empty identity.
  const struct {
    // The bad reference asks for bytes 40 to 239 of a data area that holds 131. The last text is
    // one character over the limit. In both cases the server name at 22 comes earlier in the verb
    // and is valid, so the check on "kept" shows that nothing is stored before the whole verb has
    // passed.
    const char* what;
    Bytes verb;
  } cases[] = {
      {"diPing", kPing},
      {"reference past the verb", identifyResp().ref(112, 40, 200).str()},
      {"text over 8192 characters", identifyResp().ucs(123, std::string(8193, 'u')).str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerbBuffer buffer;
    auto r = std::make_unique<diIdentifyResp_t>();
    strcpy(r->serverName, "kept");
    r->resultCode = 77;
    EXPECT_EQ(iccuUnpackIdentifyResp(buffer.load(c.verb), r.get()), kIccuRcProtocol);
    EXPECT_STREQ(r->serverName, "kept");
    EXPECT_EQ(r->resultCode, 77);
  }
}

TEST(InterClientUnpackTest, SignOnRespAuthResultAndEndTxn) {
  VerbBuffer buffer;
  diSignOnResp_t s{};
  Bytes signOn = VerbBytes(VB_diSignOnResp, 45, 45)
                     .ucs(14, "SUN SOLARIS")
                     .u16(18, 0x0102)
                     .u8(20, 1).u8(21, 2).u8(22, 3).u8(23, 4).u8(24, 5).u8(25, 6)
                     .u16(26, 0x0708)
                     .u8(28, 1)
                     .str();
  ASSERT_EQ(iccuUnpackSignOnResp(buffer.load(signOn), &s), 0);
  EXPECT_STREQ(s.platform, "SUN SOLARIS");
  EXPECT_EQ(s.resultCode, 0x0102);
  EXPECT_EQ(s.regMethod, 1);
  EXPECT_EQ(s.disasterBackDel, 6);
  EXPECT_EQ(s.authorityLevel, 0x0708);
  EXPECT_EQ(s.isUnicode, 1);

  nfDate node{}, user{};
  uint8_t rcNode = 9, rcUser = 9;
  // The two dates lie back to back at 14 and 21, 7 bytes each, followed by one result code per
  // message. The second code is 4 and the call still returns 0: the codes are handed on and do not
  // decide the return value.
  Bytes result = VerbBytes(VB_diAuthResultEx, 46, 46)
                     .raw(14, Bytes{0x07, static_cast<char>(0xEA), 1, 2, 3, 4, 5})
                     .raw(21, Bytes{0x07, static_cast<char>(0xE9), 6, 7, 8, 9, 10})
                     .u8(28, 0)
                     .u8(29, 4)
                     .str();
  ASSERT_EQ(iccuUnpackAuthResultEx(buffer.load(result), &node, &user, &rcNode, &rcUser), 0);
  EXPECT_EQ(node.day, 2);
  EXPECT_EQ(user.sec, 10);
  EXPECT_EQ(rcNode, 0);
  EXPECT_EQ(rcUser, 4);

  uint8_t vote = 0;
  uint16_t reason = 0;
  // The reason starts at the odd offset 15, behind the one-byte vote, and so must be read byte by
  // byte or copied, not through an aligned 16-bit pointer.
  Bytes end = VerbBytes(VB_diEndTxn, 33, 33).u16(12, 1).u8(14, 2).u16(15, 0xABCD).str();
  ASSERT_EQ(iccuUnpackEndTxn(buffer.load(end), &vote, &reason), 0);
  EXPECT_EQ(vote, 2);
  EXPECT_EQ(reason, 0xABCD);
}

TEST(InterClientUnpackTest, SignOnAuthExCopiesBothMessages) {
  VerbBuffer buffer;
  uint8_t node[kIccuAuthMsgSize], user[kIccuAuthMsgSize];
  uint16_t nodeLength = 99, userLength = 99;
  Bytes verb = VerbBytes(VB_diSignOnAuthEx, 38, 38).bytes(14, "\x01\x02").bytes(18, "\x03\x04\x05").str();
  ASSERT_EQ(iccuUnPackSignOnAuthEx(buffer.load(verb), node, &nodeLength, user, &userLength), 0);
  EXPECT_EQ(nodeLength, 2);
  EXPECT_EQ(userLength, 3);
  EXPECT_EQ(node[1], 0x02);
  EXPECT_EQ(user[2], 0x05);

  // A message longer than its 64 bytes.
  nodeLength = userLength = 99;
  // One byte too many in the user message, while the node message is absent. The lengths must stay
  // at 99, since a refusal may not change an output.
  Bytes tooLong = VerbBytes(VB_diSignOnAuthEx, 38, 38).bytes(18, std::string(65, 'm')).str();
  EXPECT_EQ(iccuUnPackSignOnAuthEx(buffer.load(tooLong), node, &nodeLength, user, &userLength),
            kIccuRcProtocol);
  EXPECT_EQ(userLength, 99);
}

TEST(InterClientUnpackTest, EveryUnpackerRefusesAPingAndKeepsItsOutputs) {
  VerbBuffer buffer;
  // A well-formed verb of 30 bytes that none of the unpackers accepts. diRequestConnectionResp
  // answers it with 136, the others with 113.
  uint8_t* ping = buffer.load(kPing);
  uint16_t code = 5;
  char text[kIccuConnectionDataSize] = "kept";
  EXPECT_EQ(iccuUnpackConnectionResp(ping, &code, text), kIccuRcSequence);
  EXPECT_EQ(code, 5);

  auto identify = std::make_unique<diIdentifyResp_t>();
  identify->agentBuild = 5;
  EXPECT_EQ(iccuUnpackIdentifyResp(ping, identify.get()), kIccuRcProtocol);
  EXPECT_EQ(identify->agentBuild, 5u);

  auto signOn = std::make_unique<diSignOnResp_t>();
  signOn->resultCode = 5;
  EXPECT_EQ(iccuUnpackSignOnResp(ping, signOn.get()), kIccuRcProtocol);
  EXPECT_EQ(signOn->resultCode, 5);

  uint8_t msg[kIccuAuthMsgSize];
  uint16_t a = 5, b = 5;
  // One array can stand for both messages here because a refused verb writes neither.
  EXPECT_EQ(iccuUnPackSignOnAuthEx(ping, msg, &a, msg, &b), kIccuRcProtocol);
  EXPECT_EQ(a, 5);

  nfDate d1{}, d2{};
  uint8_t r1 = 5, r2 = 5;
  EXPECT_EQ(iccuUnpackAuthResultEx(ping, &d1, &d2, &r1, &r2), kIccuRcProtocol);
  EXPECT_EQ(r1, 5);

  uint8_t vote = 5;
  uint16_t reason = 5;
  EXPECT_EQ(iccuUnpackEndTxn(ping, &vote, &reason), kIccuRcProtocol);
  EXPECT_EQ(vote, 5);

  auto backup = std::make_unique<diBackupResp_t>();
  backup->resultCode = 5;
  EXPECT_EQ(iccuUnpackDiBackupResp(ping, backup.get()), kIccuRcProtocol);
  EXPECT_EQ(backup->resultCode, 5);

  auto stats = std::make_unique<diStatsNew_t>();
  stats->numMiniStat = 5;
  EXPECT_EQ(iccuUnpackDiStatsNew(ping, stats.get()), kIccuRcProtocol);
  EXPECT_EQ(stats->numMiniStat, 5u);
  // A missing verb gives 113, the protocol code, and not the 109 that stands for a missing output.
  EXPECT_EQ(iccuUnpackDiStatsNew(nullptr, stats.get()), kIccuRcProtocol);

  auto begin = std::make_unique<diBeginRestoreResp_t>();
  begin->replace = 5;
  EXPECT_EQ(iccuUnpackDiBeginRestoreResp(ping, begin.get()), kIccuRcProtocol);
  EXPECT_EQ(begin->replace, 5);

  auto restore = std::make_unique<diRestoreResp_t>();
  restore->resultCode = 5;
  EXPECT_EQ(iccuUnpackDiRestoreResp(ping, restore.get()), kIccuRcProtocol);
  EXPECT_EQ(restore->resultCode, 5);
}

TEST(InterClientUnpackTest, BackupRespReadsTheResultAndNotTheMessage) {
  VerbBuffer buffer;
  auto r = std::make_unique<diBackupResp_t>();
  Bytes verb = VerbBytes(VB_diBackupResp, 66, 66)
                   .u16(12, 1)
                   .ucs(14, "/home")
                   .ucs(18, "/dir")
                   .ucs(22, "/file")
                   .u32(26, 1)
                   .u32(30, 2)
                   .u8(34, 3)
                   .u16(35, 0x0405)
                   .u8(37, 6)
                   .ucs(38, "10:00")
                   // Unread: a broken reference here is no concern of this reader.
                   .ref(42, 999, 999)
                   .ref(46, 999, 999)
                   .str();
  ASSERT_EQ(iccuUnpackDiBackupResp(buffer.load(verb), r.get()), 0);
  EXPECT_STREQ(r->fs, "/home");
  EXPECT_STREQ(r->hl, "/dir");
  EXPECT_STREQ(r->ll, "/file");
  // The size travels as two words with the high one first: 1 and 2 give 1 * 2^32 + 2.
  EXPECT_EQ(r->fileSize, 0x100000002ull);
  EXPECT_EQ(r->type, 3);
  EXPECT_EQ(r->resultCode, 0x0405);
  EXPECT_EQ(r->msgType, 6);
  EXPECT_STREQ(r->reopenTime, "10:00");
}

TEST(InterClientUnpackTest, BeginRestoreRespReadsItsDataOneByteEarly) {
  VerbBuffer buffer;
  auto r = std::make_unique<diBeginRestoreResp_t>();
  // The length counts 54 fixed bytes, but references are measured from byte 53, so "/var/log"
  // fills bytes 53 to 68. A reader that started at 54 would pair the low byte of each character
  // with the high byte of the next.
  VerbBytes g(VB_diBeginRestoreResp, 54, 53);
  for (uint32_t at = 14; at <= 24; ++at) g.u8(at, static_cast<uint8_t>(at));
  // The reference at 33 is valid, but the record has no field for it, so its text does not come
  // out.
  g.ucs(25, "/var/log").u8(29, 29).u8(30, 30).u8(31, 31).u8(32, 32).bytes(33, "ignored");
  ASSERT_EQ(iccuUnpackDiBeginRestoreResp(buffer.load(g.str()), r.get()), 0);
  EXPECT_EQ(r->replace, 14);
  EXPECT_EQ(r->arDelPermitted, 24);
  EXPECT_STREQ(r->dfltEvtLogRestDest, "/var/log");
  EXPECT_EQ(r->imageIncremental, 29);
  EXPECT_EQ(r->disableNQRForced, 32);
}

TEST(InterClientUnpackTest, RestoreRespFillsEveryField) {
  VerbBuffer buffer;
  auto r = std::make_unique<diRestoreResp_t>();
  Bytes verb = VerbBytes(VB_diRestoreResp, 73, 73)
                   .u32(14, 0x0A0B0C0D)
                   .ucs(18, "/src")
                   .ucs(22, "a.txt")
                   .ucs(26, "/fs")
                   .ucs(30, "/dest")
                   .ucs(34, "b.txt")
                   .u32(38, 0)
                   .u32(42, 4096)
                   .u16(46, 7)
                   .u16(48, 8)
                   .u8(50, 9)
                   .ucs(51, "later")
                   .u16(55, 10)
                   .ucs(57, "generic")
                   .str();
  ASSERT_EQ(iccuUnpackDiRestoreResp(buffer.load(verb), r.get()), 0);
  EXPECT_EQ(r->fsID, 0x0A0B0C0Du);
  EXPECT_STREQ(r->srcHL, "/src");
  EXPECT_STREQ(r->srcLL, "a.txt");
  EXPECT_STREQ(r->destFS, "/fs");
  EXPECT_STREQ(r->destHL, "/dest");
  EXPECT_STREQ(r->destLL, "b.txt");
  EXPECT_EQ(r->fileSize, 4096u);
  EXPECT_EQ(r->type, 7);
  EXPECT_EQ(r->resultCode, 8);
  EXPECT_EQ(r->msgType, 9);
  EXPECT_STREQ(r->reopenTime, "later");
  EXPECT_EQ(r->compGroupType, 10);
  EXPECT_STREQ(r->genericString, "generic");
}

// A statistics verb with every counter its own value and n tasklet records
// (numMiniStat claims count).
VerbBytes statsVerb(uint8_t usingJournal, uint8_t lanfree, uint32_t records, uint32_t count) {
  // The fixed length includes room for eight records whether they are used or not: 185 + 8 * 34 =
  // 457. The texts of the records lie in the common data area behind it.
  VerbBytes g(VB_diStatsNew, 457, 457);
  // Single counters carry their own offset as value. Values of two words get a small high word and
  // the offset as low word, so the transfer rate reads (1 << 32) | 42.
  g.u16(12, 1).u8(14, 2).u32(15, 15).u32(19, 19).u32(23, 23).u32(27, 27);
  // An elapsed time in the layout of a date: 1 day, 2 hours and 3 minutes, with year and month 0.
  g.raw(31, Bytes{0, 0, 0, 1, 2, 3, 0});
  g.u32(38, 1).u32(42, 42).u32(46, 2).u32(50, 50).u32(54, 54).u32(58, 58).u32(62, 3).u32(66, 66);
  g.ucs(70, "last error").ucs(74, "status");
  g.u32(78, 78).u8(82, 1).u32(83, count).u32(87, 87).u32(91, 91).u32(95, 95).u32(99, 99);
  g.u32(103, 4).u32(107, 107).u32(111, 5).u32(115, 115).u32(119, 119).u32(123, 123);
  // The journaled file space and the storage-agent counters are filled in whatever the two flags
  // say. With a flag at 0 the data is still there, and the unpacker has to skip it because of the
  // flag.
  g.u8(127, usingJournal).ucs(128, "/journaled").u8(132, lanfree);
  g.u32(133, 6).u32(137, 137).u32(141, 7).u32(145, 145);
  g.u32(149, 8).u32(153, 153).u32(157, 9).u32(161, 161);
  g.u8(184, 3);
  // Pass at most 8 for records, since the ninth would start at 457, in the data area. Record 2
  // starts at 185 + 68 = 253. Its 34 bytes are an id, a two-word value, four text references,
  // another word and two one-byte flags.
  for (uint32_t i = 0; i < records; ++i) {
    uint32_t at = 185 + 34 * i;
    g.u32(at, 100 + i).u32(at + 4, i).u32(at + 8, 1000 + i);
    g.ucs(at + 12, "fs" + std::to_string(i)).ucs(at + 16, "hl" + std::to_string(i));
    g.ucs(at + 20, "ll" + std::to_string(i)).ucs(at + 24, "st" + std::to_string(i));
    g.u32(at + 28, 200 + i).u8(at + 32, static_cast<uint8_t>(i)).u8(at + 33, static_cast<uint8_t>(i + 1));
  }
  return g;
}

TEST(InterClientUnpackTest, StatsNewReadsCountersTextsAndRecords) {
  VerbBuffer buffer;
  auto s = std::make_unique<diStatsNew_t>();
  ASSERT_EQ(iccuUnpackDiStatsNew(buffer.load(statsVerb(1, 1, 3, 3).str()), s.get()), 0);
  EXPECT_EQ(s->funcType, 2);
  EXPECT_EQ(s->objectsExamined, 15u);
  EXPECT_EQ(s->objectsDeleted, 27u);
  EXPECT_EQ(s->elapTime.day, 1);
  EXPECT_EQ(s->elapTime.min, 3);
  EXPECT_EQ(s->transferRate, (1ull << 32) | 42);
  EXPECT_EQ(s->aggrTransferRate, (2ull << 32) | 50);
  EXPECT_EQ(s->networkRateProgress, 58u);
  EXPECT_EQ(s->totalBytes, (3ull << 32) | 66);
  EXPECT_STREQ(s->lastErrMsg, "last error");
  EXPECT_STREQ(s->statusMsg, "status");
  EXPECT_EQ(s->validFlag, 78u);
  EXPECT_EQ(s->completedFlag, 1);
  EXPECT_EQ(s->objectsUpdated, 95u);
  EXPECT_EQ(s->postCompressBytes, (4ull << 32) | 107);
  EXPECT_EQ(s->preCompressBytes, (5ull << 32) | 115);
  EXPECT_EQ(s->compressRatio, 119u);
  EXPECT_STREQ(s->journaledFs, "/journaled");
  EXPECT_EQ(s->VsAgntBytesSent, (6ull << 32) | 137);
  EXPECT_EQ(s->VsAgntDataBytesRecv, (9ull << 32) | 161);
  EXPECT_EQ(s->tsType, 3);
  // This stops the test on a wrong count, so the checks on record 2 do not look at a record that
  // was never filled.
  ASSERT_EQ(s->numMiniStat, 3u);
  EXPECT_EQ(s->miniStatList[2].id, 102u);
  EXPECT_EQ(s->miniStatList[2].value, (2ull << 32) | 1002);
  EXPECT_STREQ(s->miniStatList[2].text1, "fs2");
  EXPECT_STREQ(s->miniStatList[2].text4, "st2");
  EXPECT_EQ(s->miniStatList[2].value32, 202u);
  EXPECT_EQ(s->miniStatList[2].flag2, 3);
}

TEST(InterClientUnpackTest, StatsNewLeavesWhatItsFlagsSayIsAbsent) {
  VerbBuffer buffer;
  auto s = std::make_unique<diStatsNew_t>();
  // Known values in two of the fields that depend on a flag; the verb holds "/journaled" and other
  // counters, so a read that ignored the flags would replace them.
  strcpy(s->journaledFs, "kept");
  s->VsAgntBytesSent = 77;
  ASSERT_EQ(iccuUnpackDiStatsNew(buffer.load(statsVerb(0, 0, 0, 0).str()), s.get()), 0);
  EXPECT_STREQ(s->journaledFs, "kept");
  EXPECT_EQ(s->VsAgntBytesSent, 77u);
  EXPECT_EQ(s->numMiniStat, 0u);
  EXPECT_EQ(s->objectsExamined, 15u);
}

TEST(InterClientUnpackTest, StatsNewReadsAtMostEightRecords) {
  VerbBuffer buffer;
  auto s = std::make_unique<diStatsNew_t>();
  // The verb claims 200 records but has room for 8, as has the output list. The unpacker takes the
  // first 8 and returns 0; a claim that is too high is no error.
  ASSERT_EQ(iccuUnpackDiStatsNew(buffer.load(statsVerb(0, 0, 8, 200).str()), s.get()), 0);
  EXPECT_EQ(s->numMiniStat, 8u);
  EXPECT_STREQ(s->miniStatList[7].text3, "ll7");
}

TEST(InterClientUnpackTest, StatsNewRefusesTextsLongerThanTheirRecords) {
  // Offsets 24 and 12 within the first record are the references of its fourth and first text. The
  // last case needs usingJournal at 1, or its reference would not be looked at; it points to
  // offset 500 of a data area of 52 bytes.
  const struct {
    const char* what;
    Bytes verb;
  } cases[] = {
      {"a tasklet's fourth text of 256 characters",
       statsVerb(0, 0, 1, 1).ucs(185 + 24, std::string(256, 's')).str()},
      {"a tasklet's first text of 1025 characters",
       statsVerb(0, 0, 1, 1).ucs(185 + 12, std::string(1025, 'f')).str()},
      {"the status text past the verb", statsVerb(0, 0, 0, 0).ref(74, 0, 60000).str()},
      {"the journaled file space past the verb", statsVerb(1, 0, 0, 0).ref(128, 500, 2).str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerbBuffer buffer;
    auto s = std::make_unique<diStatsNew_t>();
    // The verb holds 15 here, ahead of the broken text. Seeing 1 afterwards proves that the
    // counters are not stored before the texts are checked.
    s->objectsExamined = 1;
    EXPECT_EQ(iccuUnpackDiStatsNew(buffer.load(c.verb), s.get()), kIccuRcProtocol);
    EXPECT_EQ(s->objectsExamined, 1u);
  }
  // 255 characters fit the fourth text.
  VerbBuffer buffer;
  auto s = std::make_unique<diStatsNew_t>();
  EXPECT_EQ(iccuUnpackDiStatsNew(
                buffer.load(statsVerb(0, 0, 1, 1).ucs(185 + 24, std::string(255, 's')).str()),
                s.get()),
            0);
}

TEST(InterClientAnchorTest, WithoutAProcessAnchorThereIsNoApplicationObject) {
  // The variable holds its own address, a value that is not null and that a lookup would not
  // return, so an unwanted write shows. The test relies on no process anchor having been set up in
  // the test process.
  void* object = &object;
  EXPECT_EQ(icGetAppAnchorObject(&object), kIccuRcNoMemory);
  EXPECT_EQ(object, &object);
}

}  // namespace
