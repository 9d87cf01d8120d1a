// The verb dump, read through the console callback;
// the byte-string and memory dumps of the trace.
#include "common/messages/verb_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/messages/trace_test_support.h"

namespace {

using trace_test::consoleText;
using trace_test::TraceCase;

using Bytes = std::vector<uint8_t>;

void put2(Bytes& v, size_t at, unsigned value) {
  v[at] = static_cast<uint8_t>(value >> 8);
  v[at + 1] = static_cast<uint8_t>(value);
}
void put4(Bytes& v, size_t at, uint32_t value) {
  put2(v, at, value >> 16);
  put2(v, at + 2, value & 0xFFFF);
}
// A verb of fixed length fixed followed by data, with the short header.
Bytes shortVerb(uint8_t code, size_t fixed, const std::string& data = "") {
  Bytes v(fixed, 0);
  v.insert(v.end(), data.begin(), data.end());
  put2(v, 0, static_cast<unsigned>(v.size()));
  v[2] = code;
  v[3] = 0xA5;
  return v;
}
// The same with the extended header (code byte 8, 32-bit code and length).
Bytes extendedVerb(uint32_t code, size_t fixed, const std::string& data = "") {
  Bytes v(fixed, 0);
  v.insert(v.end(), data.begin(), data.end());
  v[2] = 8;
  v[3] = 0xA5;
  put4(v, 4, code);
  put4(v, 8, static_cast<uint32_t>(v.size()));
  return v;
}
std::string field(const std::string& name) { return name + std::string(20 - name.size(), ' ') + ": "; }

class VerbDump : public TraceCase {
 protected:
  void SetUp() override {
    TraceCase::SetUp();
    traceToConsole();
    consoleText().clear();
  }
};

TEST_F(VerbDump, IdentifyShowsItsHeadingOnly) {
  Bytes v = shortVerb(0x1d, 4);
  trPrintVerb("src.cpp", 1, v.data());
  EXPECT_EQ(consoleText(), "\nContents of verb (0x1d) Identify, length: 4:\n");
}

TEST_F(VerbDump, UnknownCode) {
  Bytes v = shortVerb(0x77, 4);
  trPrintVerb("src.cpp", 1, v.data());
  EXPECT_EQ(consoleText(), "Unknown verb: 0x77\n");
}

TEST_F(VerbDump, ExtendedHeaderAndReferencedTexts) {
  Bytes v = extendedVerb(0x60300, 64, "trace.outok");
  put2(v, 12, 1);      // verbVersion
  v[14] = 0;           // resp
  put4(v, 15, 5);      // traceMax
  put4(v, 19, 0);      // traceSegSize
  v[23] = 1;           // traceEnabled
  put2(v, 24, 0);      // traceFileName at 0, 9 bytes
  put2(v, 26, 9);
  put2(v, 28, 9);      // msg at 9, 2 bytes
  put2(v, 30, 2);
  trPrintVerb("src.cpp", 1, v.data());
  EXPECT_EQ(consoleText(), "\nContents of verb (0x60300) ClientTraceCmdResp, length: 75:\n" +
                               field("verbVersion") + "1\n" + field("resp") + "00\n" +
                               field("traceMax") + "5\n" + field("traceSegSize") + "0\n" +
                               field("traceEnabled") + "0x1\n" + field("traceFileName") +
                               "trace.out\n" + field("msg") + "ok\n");
}

TEST_F(VerbDump, DatesInlineBytesAndNumbers) {
  Bytes v = shortVerb(0x1e, 45, "SRVUNIX");
  v[4] = 3;                                      // version
  v[5] = 0x15;                                   // charSet
  const uint8_t date[] = {0x07, 0xE6, 3, 4, 5, 6, 7};
  std::copy(date, date + 7, v.begin() + 6);      // serverDateTime
  put2(v, 13, 0);                                // serverName "SRV"
  put2(v, 15, 3);
  put2(v, 17, 3);                                // serverType "UNIX"
  put2(v, 19, 4);
  put2(v, 21, 6);
  put2(v, 23, 1);
  put2(v, 25, 5);
  put2(v, 27, 0);
  for (int i = 0; i < 16; ++i) v[29 + i] = static_cast<uint8_t>(i);  // funcMap
  trPrintVerb("src.cpp", 1, v.data());
  EXPECT_EQ(consoleText(), "\nContents of verb (0x1e) IdentifyResp, length: 52:\n" +
                               field("version") + "0x3\n" + field("charSet") + "0x15\n" +
                               field("serverDateTime") + "03/04/2022 05:06:07\n" +
                               field("serverName") + "SRV\n" + field("serverType") + "UNIX\n" +
                               field("serverVer") + "6\n" + field("serverRel") + "1\n" +
                               field("serverLev") + "5\n" + field("serverSubLev") + "0\n" +
                               field("funcMap") + "\n" + "00010203 04050607 08090A0B 0C0D0E0F" +
                               "\n");
}

TEST_F(VerbDump, AShortVerbShowsWhatLiesOutsideAsAbsent) {
  Bytes v = shortVerb(0x13, 5);  // EndTxn is 6 bytes: its last field is missing
  v[4] = 1;
  trPrintVerb("src.cpp", 1, v.data());
  EXPECT_EQ(consoleText(), "\nContents of verb (0x13) EndTxn, length: 5:\n" + field("vote") +
                               "0x1\n" + field("abortReasonCode") + "<absent>\n");
}

TEST_F(VerbDump, AReferenceOutsideTheVerbIsAbsent) {
  Bytes v = shortVerb(0xb4, 53, "abc");  // FSQryResp
  put2(v, 4, 0);      // fsName: 100 bytes, but only 3 follow
  put2(v, 6, 100);
  put2(v, 12, 0xFFFF);  // fsType: far beyond
  put2(v, 14, 1);
  put2(v, 16, 1);     // fsInfo: "bc"
  put2(v, 18, 2);
  trPrintVerb("src.cpp", 1, v.data());
  std::string text = consoleText();
  EXPECT_NE(text.find(field("fsName") + "<absent>\n"), std::string::npos) << text;
  EXPECT_NE(text.find(field("fsType") + "<absent>\n"), std::string::npos) << text;
  EXPECT_NE(text.find(field("fsInfo") + "\n" + "6263" + "\n"), std::string::npos) << text;
}

TEST_F(VerbDump, TheDiskListShowsItsNameOnceThenTheDump) {
  Bytes v = extendedVerb(0x20400, 57, "POOLNODE0123456789abcdefghij");
  put2(v, 17, 0);  // destinationPool
  put2(v, 19, 4);
  put2(v, 21, 4);  // nodeName
  put2(v, 23, 4);
  put2(v, 25, 8);  // diskList: 20 bytes
  put2(v, 27, 20);
  trPrintVerb("src.cpp", 1, v.data());
  std::string text = consoleText();
  size_t at = text.find(field("diskList") + "\n\nDumping Memory Range ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("diskList", at + 1), std::string::npos);
  EXPECT_NE(text.find(field("destinationPool") + "POOL\n"), std::string::npos);
  EXPECT_NE(text.find("    0123456789abcdef\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
}

TEST_F(VerbDump, SecretFieldsShowTheirSizeOnly) {
  const verbField_t fields[] = {{kVerbFieldBytes, "verifier", 0, 1},
                                {kVerbFieldSixteen, "key", 0, 1},
                                {kVerbFieldFour, "plain", 0, 0},
                                {kVerbFieldEnd, nullptr, 0, 0}};
  const verbTableEntry_t row{0xda, 28, "VerUpd", fields};
  Bytes v = shortVerb(0xda, 28, "SECRET!!");
  put2(v, 4, 0);
  put2(v, 6, 8);
  for (int i = 0; i < 16; ++i) v[8 + i] = 0xEE;
  put4(v, 24, 42);
  messages::trPrintVerbAs("src.cpp", 1, &row, v.data());
  std::string text = consoleText();
  EXPECT_EQ(text, "\nContents of verb (0xda) VerUpd, length: 36:\n" + field("verifier") +
                      "<8 bytes not shown>\n" + field("key") + "<16 bytes not shown>\n" +
                      field("plain") + "42\n");
}

// Each line in order, each after the one before it; the first missing one.
std::string firstMissing(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    size_t found = text.find(line, at);
    if (found == std::string::npos) return line;
    at = found + line.size();
  }
  return "";
}

TEST_F(VerbDump, TheInsertWithAClientKeyShowsEveryFieldButTheKey) {
  // BackInsNormEnhanced as its table lays it out: node "N1", the key's
  // field four 0xA5 bytes and "key", a recognition token withheld.
  Bytes v = shortVerb(0xc5, 104, "N1\xA5\xA5\xA5\xA5key");
  v[4] = 3;         // version
  put2(v, 5, 0);    // nodeName
  put2(v, 7, 2);
  put2(v, 9, 2);    // platform .. objInfo: empty at the running offset
  put2(v, 13, 2);
  put2(v, 17, 2);
  v[21] = 1;        // objType
  put4(v, 46, 7);   // sizeEstimateHi
  put4(v, 50, 9);   // sizeEstimateLo
  v[62] = 2;        // mountWait
  v[63] = 0;        // groupType
  v[72] = 0;        // objBackState
  v[73] = 0;        // sendClientHdr
  put2(v, 82, 2);   // clientEncrKey, 7 bytes
  put2(v, 84, 7);
  v[86] = 1;        // bypassRecogToken
  trPrintVerb("src.cpp", 1, v.data());
  std::string text = consoleText();
  EXPECT_EQ(firstMissing(text, {"\nContents of verb (0xc5) BackInsNormEnhanced, length: 113:\n",
                                field("version") + "0x3\n", field("nodeName") + "N1\n",
                                field("platform") + "\n", field("domainName") + "\n",
                                field("fsName") + "\n", field("objType") + "0x1\n",
                                field("hl") + "\n", field("ll") + "\n",
                                field("copyGroupName") + "\n", field("mgmtClassName") + "\n",
                                field("owner") + "\n", field("objInfo") + "\n",
                                field("sizeEstimateHi") + "7\n", field("sizeEstimateLo") + "9\n",
                                field("backupDate"), field("spaceWait") + "00\n",
                                field("mountWait") + "0x2\n", field("groupType") + "00\n",
                                field("groupObjIdHi") + "0\n", field("groupObjIdLo") + "0\n",
                                field("objBackState") + "00\n", field("sendClientHdr") + "00\n",
                                field("clientDataHdr") + "\n", field("recogToken") + "\n",
                                field("clientEncrKey") + "<7 bytes not shown>\n",
                                field("bypassRecogToken") + "0x1\n"}),
            "")
      << text;
  EXPECT_EQ(text.find("key"), std::string::npos) << text;
  EXPECT_EQ(text.find("6B6579"), std::string::npos) << text;
}

TEST_F(VerbDump, TheBackupVerbsAndTheirAnswersShowEveryField) {
  // Every verb of the backup insert, maintenance and query families and the
  // query answers: its field count, and its last field at the offset of its
  // table set to a value of its kind ('1' a byte, '2' or '4' a number, 'd' a
  // date, 'r' a reference to the byte '*').
  struct Case {
    const char* name;
    uint32_t code;
    size_t fixed;
    int fields;
    size_t lastAt;
    char kind;
  } cases[] = {
      {"BackInsEnhanced", 0xc6, 79, 15, 48, 'r'},
      {"BackInsNorm", 0x8f, 66, 17, 62, '1'},
      {"BackDel", 0x8c, 21, 5, 17, '4'},
      {"BackUpd", 0x91, 31, 8, 27, 'r'},
      {"BackRebind", 0x90, 25, 6, 21, '4'},
      {"BackRename", 0x96, 25, 6, 21, 'r'},
      {"BackRenameEnhanced", 0x97, 43, 9, 27, '1'},
      {"GroupHandler", 0x3e00, 47, 7, 28, 'r'},
      {"BackActiveQry", 0x60, 9, 2, 8, '1'},
      {"BackQry", 0x47, 43, 12, 36, 'd'},
      {"BackQryEnhanced3", 0x3f00, 80, 16, 60, '4'},
      {"BackQryGroups", 0x4e, 43, 11, 32, '4'},
      {"PITReconQry", 0x4a, 44, 6, 21, 'd'},
      {"BackQryResp", 0xe, 66, 17, 62, 'r'},
      {"BackQryRespEnhanced2", 0x59, 94, 20, 74, 'r'},
      {"BackQryRespEnhanced3", 0x4d, 131, 32, 113, 'r'},
      {"BackActiveQryResp", 0x61, 36, 8, 32, 'r'},
      {"ArchQryResp", 0xd, 69, 17, 65, 'r'},
      {"ArchQryRespEnhanced2", 0xc3, 97, 22, 82, '1'},
      {"PITReconQryResp", 0x4b, 61, 11, 41, 'r'},
      {"PITReconQryRespEnh", 0x4c, 99, 21, 75, 'r'},
      {"ArchDescQryResp", 0xf, 44, 7, 28, '2'},
  };
  const uint8_t date[] = {0x07, 0xE6, 3, 4, 5, 6, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    consoleText().clear();
    bool extended = c.code > 0xFF;
    Bytes v = extended ? extendedVerb(c.code, c.fixed, c.kind == 'r' ? "*" : "")
                       : shortVerb(static_cast<uint8_t>(c.code), c.fixed, c.kind == 'r' ? "*" : "");
    const verbTableEntry_t* row = verbTableFind(c.code);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, c.name);
    ASSERT_NE(row->fields, nullptr);
    int count = 0;
    const verbField_t* last = nullptr;
    for (const verbField_t* f = row->fields; f->type != kVerbFieldEnd; ++f, ++count) last = f;
    EXPECT_EQ(count, c.fields);
    std::string value;
    switch (c.kind) {
      case '1': v[c.lastAt] = 0x2A; value = "0x2a\n"; break;
      case '2': put2(v, c.lastAt, 42); value = "42\n"; break;
      case '4': put4(v, c.lastAt, 42); value = "42\n"; break;
      case 'd':
        std::copy(date, date + 7, v.begin() + static_cast<long>(c.lastAt));
        value = "03/04/2022 05:06:07\n";
        break;
      default:
        put2(v, c.lastAt, 0);
        put2(v, c.lastAt + 2, 1);
        value = last->type == kVerbFieldText ? "*\n" : "\n2A";
    }
    trPrintVerb("src.cpp", 1, v.data());
    std::string text = consoleText();
    EXPECT_EQ(text.find("<absent>"), std::string::npos) << text;
    for (const verbField_t* f = row->fields; f->type != kVerbFieldEnd; ++f)
      EXPECT_NE(text.find(field(f->name)), std::string::npos) << f->name << "\n" << text;
    EXPECT_NE(text.find(field(last->name) + value), std::string::npos) << text;
  }
}

TEST_F(VerbDump, Ucs2TextIsShownInTheLocalCodeSet) {
  const verbField_t fields[] = {{kVerbFieldUcs, "name", 0, 0}, {kVerbFieldEnd, nullptr, 0, 0}};
  const verbTableEntry_t row{0x99, 8, "Sample", fields};
  Bytes v = shortVerb(0x99, 8, std::string("\0A\0B\0C\0", 7));  // odd: the last byte is dropped
  put2(v, 4, 0);
  put2(v, 6, 7);
  messages::trPrintVerbAs("src.cpp", 1, &row, v.data());
  EXPECT_EQ(consoleText(), "\nContents of verb (0x99) Sample, length: 15:\n" + field("name") + "ABC\n");
}

TEST_F(VerbDump, APrefixedLineComesFirstWhenPrefixIsOn) {
  TR_PREFIX = 1;
  Bytes v = shortVerb(0x1d, 4);
  trPrintVerb("src.cpp", 12, v.data());
  // The console gets the message without the line prefix.
  EXPECT_EQ(consoleText(), "src.cpp             (  12): \nContents of verb (0x1d) Identify, length: 4:\n");
}

// ---- Byte strings and memory dumps --------------------------------------------

class TraceDump : public VerbDump {};

std::string pointerText(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

TEST_F(TraceDump, TwentyBytesAtWidthSixteen) {
  const uint8_t bytes[20] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
                             'K', 'L', 'M', 'N', 'O', 'P', 0x01, 'Q', 'R', 'S'};
  trPrintFormattedDump(bytes, 20, 16);
  std::string expected = "\nDumping Memory Range " + pointerText(bytes) + " - " +
                         pointerText(bytes + 20) + " (20 Bytes)\n\n" + "\n\n" +
                         pointerText(bytes) + ": " +
                         "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 " + "    " +
                         "ABCDEFGHIJKLMNOP" + "\n" + pointerText(bytes + 16) + ": " +
                         "01 51 52 53 " + std::string(36, ' ') + "    " + ".QRS" + "\n\n";
  EXPECT_EQ(consoleText(), expected);
}

TEST_F(TraceDump, AWholeNumberOfLinesHasNoPadding) {
  const uint8_t bytes[4] = {'w', 'x', 'y', 'z'};
  trPrintFormattedDump(bytes, 4, 2);
  EXPECT_EQ(consoleText(), "\nDumping Memory Range " + pointerText(bytes) + " - " +
                               pointerText(bytes + 4) + " (4 Bytes)\n\n\n\n" + pointerText(bytes) +
                               ": 77 78     wx\n" + pointerText(bytes + 2) + ": 79 7A     yz\n\n");
}

TEST_F(TraceDump, ByteStrings) {
  const uint8_t bytes[] = {0x41, 0x00};
  trPrintStr(bytes, 2, kCharFormAscii);
  trPrintStr(bytes, 2, kCharFormHex);
  EXPECT_EQ(consoleText(), "A.4100");
}

// ArchInsNorm is read by its form, laid out from the verb's table: the
// 70-byte form (version 0) has three reserved bytes at 67 and its data area
// at 70; the 83-byte form (version 2) has the key's reference at 67 and its
// data area at 83.
TEST_F(VerbDump, ArchInsNormIsReadByItsForm) {
  struct Form {
    uint8_t version;
    size_t fixed;
    std::string data;
  } forms[] = {{0, 70, "NODE/hl/f"}, {2, 83, "NODE/hl/fKEYBYTES"}};
  for (const Form& form : forms) {
    SCOPED_TRACE(form.fixed);
    Bytes v = shortVerb(0x92, form.fixed, form.data);
    v[4] = form.version;
    put2(v, 5, 0);  // nodeName "NODE"
    put2(v, 7, 4);
    for (size_t ref : {9, 13, 17, 30, 34, 38, 42, 46}) put2(v, ref, 4);  // empty, at 4
    v[21] = 1;      // objType
    put2(v, 22, 4);  // hl "/hl"
    put2(v, 24, 3);
    put2(v, 26, 7);  // ll "/f"
    put2(v, 28, 2);
    put4(v, 54, 5);  // sizeEstimateLo
    v[66] = 2;       // mountWait
    if (form.version == 2) {
      put2(v, 67, 9);  // clientEncrKey, 8 bytes
      put2(v, 69, 8);
    }
    trPrintVerb("src.cpp", 1, v.data());
    std::string text = consoleText();
    consoleText().clear();
    EXPECT_NE(text.find(field("nodeName") + "NODE\n"), std::string::npos) << text;
    EXPECT_NE(text.find(field("hl") + "/hl\n"), std::string::npos) << text;
    EXPECT_NE(text.find(field("ll") + "/f\n"), std::string::npos) << text;
    EXPECT_NE(text.find(field("sizeEstimateLo") + "5\n" + field("archiveDate")), std::string::npos)
        << text;
    EXPECT_NE(text.find(field("mountWait") + "0x2\n"), std::string::npos) << text;
    // The last field of each form ends the dump.
    const std::string last = form.version == 0 ? field("reserved") + "\n" + "000000" + "\n"
                                               : field("clientEncrKey") + "<8 bytes not shown>\n";
    ASSERT_GE(text.size(), last.size()) << text;
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
    EXPECT_EQ(text.find(form.version == 0 ? "clientEncrKey" : "reserved"), std::string::npos)
        << text;
  }
}

}  // namespace
