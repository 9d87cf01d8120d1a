// String fields of verbs: the set each field kind travels in, wildcard
// encoding, the owner of an as-node session, the delimiter between path and
// file name, upper-casing and the object type names.
#include "common/verbs/field_encoding.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/verbs/code_sets.h"

namespace {

// The session attributes that decide a field's treatment: 10 holds the server's set, 22 with the
// value 1 gives kind 10 the set of kind 9, and 74 turns an owner into "*". Each test sets just the
// ones it needs.
constexpr uint8_t kAttrServerCS = 10;
constexpr uint8_t kAttrIdentityType = 22;
constexpr uint8_t kAttrAsNodeActive = 74;

std::unique_ptr<Sess_o> newSession(uint8_t serverCS) {
  auto sess = std::make_unique<Sess_o>();
  sess->sessSetUint8(kAttrServerCS, serverCS);
  return sess;
}

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Inserts text as a field of the kind and returns the bytes written.
std::vector<uint8_t> insert(Sess_o* sess, uint8_t kind, encode_t mode, std::string text) {
  // Insertion encodes the string where it lies, so the text is handed over in a writable copy with
  // its own terminator.
  std::vector<char> src(text.begin(), text.end());
  src.push_back(0);
  uint8_t dest[64];
  // The fill byte shows where writing stopped: the byte right behind the field must still be 0xEE.
  // A text must therefore stay shorter than the 64 bytes of dest.
  memset(dest, 0xEE, sizeof dest);
  uint16_t length = 999;
  EXPECT_EQ(cuInsertVerb(kind, mode, src.data(), dest, &length, sess, 0, CLBackup, 0), 0);
  EXPECT_EQ(dest[length], 0xEE) << "no terminator is written";
  return {dest, dest + length};
}

// All cases use NOENCODE, so a difference between text and wire comes from the set conversion
// alone. On an EBCDIC server "/A" becomes 0x61 0xC1 as a file space name, while a path keeps its
// ASCII bytes. With the set 30 or CS_NONE as the server's, nothing is converted.
TEST(FieldInsert, EachKindTravelsInItsCharacterSet) {
  const struct {
    const char* what;
    uint8_t serverCS;
    uint8_t kind;
    std::string text;
    std::vector<uint8_t> wire;
  } cases[] = {
      {"node name to EBCDIC", CS_EBCDIC, kFieldName, "NODE1", {0xD5, 0xD6, 0xC4, 0xC5, 0xF1}},
      {"file space to EBCDIC", CS_EBCDIC, kFieldFsName, "/A", {0x61, 0xC1}},
      {"path to EBCDIC stays ASCII", CS_EBCDIC, kFieldHl, "/home", bytes("/home")},
      {"file name to EBCDIC stays ASCII", CS_EBCDIC, kFieldLl, "/f", bytes("/f")},
      {"description is always ASCII", CS_EBCDIC, kFieldDescr, "D", bytes("D")},
      {"object-set description of a node", CS_EBCDIC, kFieldObjSetDescr, "D", bytes("D")},
      {"node name to ASCII", CS_ASCII, kFieldName, "NODE1", bytes("NODE1")},
      {"server of an unknown set", 30, kFieldName, "NODE1", bytes("NODE1")},
      {"server set not yet known", CS_NONE, kFieldName, "NODE1", bytes("NODE1")},
  };
  for (const auto& c : cases) {
    auto sess = newSession(c.serverCS);
    EXPECT_EQ(insert(sess.get(), c.kind, NOENCODE, c.text), c.wire) << c.what;
  }
}

TEST(FieldInsert, EncodingModes) {
  const struct {
    encode_t mode;
    std::string text;
    std::vector<uint8_t> wire;
  } cases[] = {
      {ENCODE, "a?b*", {'a', 0x19, 'b', 0x18}},
      {NOENCODE, "a?b*", bytes("a?b*")},
      {SELECTENCODE, "/usr/*", {'/', 'u', 's', 'r', '/', 0x18}},
      {SELECTENCODE, "/usr/a*", bytes("/usr/a*")},
      {SELECTENCODE, "*", {0x18}},
      {SELECTENCODE, "/usr/*/", {'/', 'u', 's', 'r', '/', 0x18, '/'}},
      {SELECTENCODE, "/u?/*", {'/', 'u', '?', '/', 0x18}},
      {SELECTENCODE, "*/", bytes("*/")},
  };
  auto sess = newSession(CS_ASCII);
  for (const auto& c : cases) {
    EXPECT_EQ(insert(sess.get(), kFieldHl, c.mode, c.text), c.wire) << c.text << " mode " << c.mode;
  }
}

// Encoding comes before the set conversion, so 0x18 and 0x19 pass through the ASCII to EBCDIC
// step. They must come out unchanged while the 'a' beside them becomes 0x81, or the pattern would
// lose its wildcards on the way.
TEST(FieldInsert, WildcardBytesSurviveEbcdicConversion) {
  auto sess = newSession(CS_EBCDIC);
  EXPECT_EQ(insert(sess.get(), kFieldName, ENCODE, "a*?"),
            (std::vector<uint8_t>{0x81, 0x18, 0x19}));
}

// The length must be set to 0 and not merely left alone, hence the start value 7. The second call
// repeats this for the form without a session, which picks its set from the last two arguments.
TEST(FieldInsert, AnEmptyStringTakesNoRoom) {
  auto sess = newSession(CS_EBCDIC);
  char empty[1] = "";
  uint8_t dest[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint16_t length = 7;
  EXPECT_EQ(cuInsertVerb(kFieldName, ENCODE, empty, dest, &length, sess.get(), 0, CLBackup, 0), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(dest[0], 0xEE);
  length = 7;
  EXPECT_EQ(cuInsertVerb(kFieldName, ENCODE, empty, dest, &length, 0, CS_EBCDIC), 0);
  EXPECT_EQ(length, 0);
}

TEST(FieldInsert, TheOwnerOfAnAsNodeSessionIsEveryOwner) {
  auto sess = newSession(CS_ASCII);
  EXPECT_EQ(insert(sess.get(), kFieldOwner, ENCODE, "alice"), bytes("alice"));
  sess->sessSetBool(kAttrAsNodeActive, 1);
  // The remaining expectations make sense only if the session really holds the flag. The check of
  // the unreplaced owner above has already run by then.
  if (sess->sessGetBool(kAttrAsNodeActive) != 1) {
    GTEST_SKIP() << "the session does not keep the as-node flag";
  }
  // The owner is replaced before the mode is applied: "alice" becomes "*", which ENCODE then turns
  // into 0x18 and NOENCODE leaves as '*'. The same text as a node name (kind 9) stays "alice".
  EXPECT_EQ(insert(sess.get(), kFieldOwner, ENCODE, "alice"), (std::vector<uint8_t>{0x18}));
  EXPECT_EQ(insert(sess.get(), kFieldOwner, NOENCODE, "alice"), bytes("*"));
  EXPECT_EQ(insert(sess.get(), kFieldOwner, ENCODE, "*"), (std::vector<uint8_t>{0x18}));
  EXPECT_EQ(insert(sess.get(), kFieldName, NOENCODE, "alice"), bytes("alice"));
  // The wide form makes the same replacement before it narrows the string, so the result is again
  // the single byte 0x18.
  wchar_t wide[] = L"alice";
  uint8_t dest[8];
  uint16_t length = 0;
  EXPECT_EQ(cuInsertVerb(kFieldOwner, ENCODE, wide, dest, &length, sess.get(), 0, CLBackup, 0), 0);
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + length), (std::vector<uint8_t>{0x18}));
}

TEST(FieldInsert, WithoutASessionOnlyFullEncodingAppliesAndTheOwnerStays) {
  const struct {
    uint8_t kind;
    encode_t mode;
    int adminFlag;
    std::string text;
    std::vector<uint8_t> wire;
  } cases[] = {
      {kFieldName, ENCODE, 0, "N*", {0xD5, 0x18}},
      {kFieldHl, SELECTENCODE, 0, "/usr/*", bytes("/usr/*")},
      {kFieldOwner, NOENCODE, 0, "bob", {0x82, 0x96, 0x82}},
      {kFieldObjSetDescr, NOENCODE, 0, "D", bytes("D")},
      {kFieldObjSetDescr, NOENCODE, 1, "D", {0xC4}},
  };
  for (const auto& c : cases) {
    std::vector<char> src(c.text.begin(), c.text.end());
    src.push_back(0);
    uint8_t dest[16];
    uint16_t length = 0;
    EXPECT_EQ(cuInsertVerb(c.kind, c.mode, src.data(), dest, &length, c.adminFlag, CS_EBCDIC), 0);
    EXPECT_EQ(std::vector<uint8_t>(dest, dest + length), c.wire) << c.text;
  }
}

TEST(FieldCharacterSet, KindTenOfAnAdministratorTakesTheNameSet) {
  EXPECT_EQ(ConversionCheck(kFieldObjSetDescr, 1, CS_EBCDIC), CS_EBCDIC);
  EXPECT_EQ(ConversionCheck(kFieldObjSetDescr, 0, CS_EBCDIC), CS_ASCII);
  // Kind 200 lies beyond the 24 entries of the table and must give no set instead of reading past
  // its end.
  EXPECT_EQ(GetFieldCS(200, CS_EBCDIC), CS_NONE);
  auto sess = newSession(CS_EBCDIC);
  // The session form takes no flag and reads attribute 22 instead. A session without it set keeps
  // kind 10 in ASCII, and after the value 1 the same call gives the server's EBCDIC.
  EXPECT_EQ(ConversionCheck(kFieldObjSetDescr, sess.get(), CLBackup), CS_ASCII);
  sess->sessSetUint8(kAttrIdentityType, 1);
  if (sess->sessGetUint8(kAttrIdentityType) != 1) {
    GTEST_SKIP() << "the session does not keep the identity type";
  }
  EXPECT_EQ(ConversionCheck(kFieldObjSetDescr, sess.get(), CLBackup), CS_EBCDIC);
}

TEST(FieldExtract, TheSessionFormConvertsInPlaceThePlainFormACopy) {
  auto sess = newSession(CS_EBCDIC);
  // The sixth byte lies behind the field of length 5. It must not turn up in dest, which has to
  // end after "NODE1".
  uint8_t received[] = {0xD5, 0xD6, 0xC4, 0xC5, 0xF1, 0x18};
  char dest[8];
  EXPECT_EQ(cuExtractVerb(kFieldName, dest, received, 5, sess.get(), CLBackup), 0);
  EXPECT_STREQ(dest, "NODE1");
  EXPECT_EQ(received[0], 'N');  // converted where it lay

  uint8_t kept[] = {0xD5, 0x18, 0x19};
  EXPECT_EQ(cuExtractVerb(kFieldName, dest, kept, 3, 0, CS_EBCDIC), 0);
  EXPECT_STREQ(dest, "N\x18\x19");
  EXPECT_EQ(kept[0], 0xD5);

  uint8_t path[] = {'/', 'a'};
  EXPECT_EQ(cuExtractVerb(kFieldHl, dest, path, 2, sess.get(), CLBackup), 0);
  EXPECT_STREQ(dest, "/a");
  // A length of 0 still writes the terminator, so the "/a" of the call before does not remain in
  // dest.
  EXPECT_EQ(cuExtractVerb(kFieldName, dest, path, 0, sess.get(), CLBackup), 0);
  EXPECT_STREQ(dest, "");
}

// A received name of a file space or an object ends at its first NUL byte
// on this platform: such a name is refused rather than cut to another one.
// Other texts (a description, a list of names) keep their bytes.
TEST(FieldExtract, NamesHoldingANulAreRefused) {
  // The ASCII server keeps the seven bytes as they are, so the outcome depends on the kind alone.
  // Where the text is accepted, strlen gives 3 because it stops at the NUL inside the copied
  // field, not because the copy was cut.
  auto sess = newSession(CS_ASCII);
  const struct {
    uint8_t kind;
    int rc;
    size_t kept;  // bytes before the terminator in dest
  } cases[] = {
      {kFieldFsName, 136, 0}, {kFieldHl, 136, 0}, {kFieldLl, 136, 0}, {5, 136, 0},
      {6, 136, 0},            {7, 136, 0},        {kFieldDescr, 0, 3}, {kFieldName, 0, 3},
      {11, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    uint8_t received[] = {'o', 'n', 'e', 0, 't', 'x', 't'};
    char dest[sizeof received + 1];
    // Without a terminator anywhere in the fill, a strlen of 0 proves that the refusal itself
    // wrote an empty string.
    memset(dest, 'x', sizeof dest);
    EXPECT_EQ(cuExtractVerb(c.kind, dest, received, sizeof received, sess.get(), CLBackup), c.rc);
    EXPECT_EQ(strlen(dest), c.kept);
  }
  // The same kind of name without a NUL passes, which ties the refusal to the byte and not to the
  // kind.
  uint8_t whole[] = {'/', 'o', 'n', 'e'};
  char dest[8];
  EXPECT_EQ(cuExtractVerb(kFieldLl, dest, whole, sizeof whole, sess.get(), CLBackup), 0);
  EXPECT_STREQ(dest, "/one");
}

// Wide names of a Unicode file space would travel as UCS-2 with a tag, which
// this platform cannot convert; every other wide name travels as a narrow one.
TEST(WideFields, InsertionAsNarrowOrAsAnEmptyUcs2Field) {
  // Two things must meet for the empty UCS-2 result: fsCsType 1 and a kind that has the UCS-2
  // form. Kind 9 with fsCsType 1 still travels as the byte 0xD5, and kind 13 with fsCsType 0
  // travels as "abc".
  auto sess = newSession(CS_EBCDIC);
  const struct {
    const char* what;
    uint8_t kind;
    encode_t mode;
    int32_t fsCsType;
    const wchar_t* text;
    std::vector<uint8_t> wire;
  } cases[] = {
      {"node name to EBCDIC", kFieldName, NOENCODE, 0, L"NODE1", {0xD5, 0xD6, 0xC4, 0xC5, 0xF1}},
      {"byte kind of a Unicode file space", kFieldName, NOENCODE, 1, L"N", {0xD5}},
      {"encoded path", kFieldHl, ENCODE, 0, L"a?b*", {'a', 0x19, 'b', 0x18}},
      {"selectively encoded path", kFieldHl, SELECTENCODE, 0, L"/u/*", {'/', 'u', '/', 0x18}},
      {"UCS-2 kind of a Unicode file space", 13, NOENCODE, 1, L"abc", {}},
      {"UCS-2 kind elsewhere", 13, NOENCODE, 0, L"abc", bytes("abc")},
  };
  for (const auto& c : cases) {
    // The table holds literals, which may not be changed, while the encoding writes into its
    // source. Each case therefore works on its own copy.
    std::wstring text = c.text;
    uint8_t dest[16];
    uint16_t length = 99;
    EXPECT_EQ(cuInsertVerb(c.kind, c.mode, text.data(), dest, &length, sess.get(), c.fsCsType,
                           CLBackup, 0),
              0)
        << c.what;
    EXPECT_EQ(std::vector<uint8_t>(dest, dest + length), c.wire) << c.what;
  }
  wchar_t plain[] = L"/u/*";
  uint8_t dest[16];
  uint16_t length = 0;
  EXPECT_EQ(cuInsertVerb(kFieldHl, SELECTENCODE, plain, dest, &length, 0, CS_EBCDIC, 0), 0);
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + length), bytes("/u/*")) << "plain form: full only";

  // One character above the limit, 2051, is refused as a whole: the length becomes 0 and the first
  // byte of the room keeps its fill.
  std::wstring tooLong(kMaxWideFieldBytes + 1, L'x');
  std::vector<uint8_t> room(kMaxWideFieldBytes + 16, 0xEE);
  length = 99;
  EXPECT_EQ(cuInsertVerb(kFieldName, NOENCODE, tooLong.data(), room.data(), &length, sess.get(), 0,
                         CLBackup, 0),
            136);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(room[0], 0xEE);
  // Exactly 2050 characters are still accepted, so the limit is inclusive. Every 'x' narrows to
  // one byte, which makes the written length equal to the character count.
  std::wstring longest(kMaxWideFieldBytes, L'x');
  EXPECT_EQ(cuInsertVerb(kFieldHl, NOENCODE, longest.data(), room.data(), &length, sess.get(), 0,
                         CLBackup, 0),
            0);
  EXPECT_EQ(length, kMaxWideFieldBytes);
}

TEST(WideFields, ExtractionLeavesTheReceivedBytesAlone) {
  auto sess = newSession(CS_EBCDIC);
  const uint8_t name[] = {0xD5, 0xD6, 0xC4, 0xC5, 0xF1};
  wchar_t dest[16] = L"untouched";
  EXPECT_EQ(cuExtractVerb(kFieldName, dest, name, 5, sess.get(), CLBackup, 0), 0);
  EXPECT_STREQ(dest, L"NODE1");
  EXPECT_EQ(name[0], 0xD5);
  EXPECT_EQ(cuExtractVerb(kFieldName, dest, name, 1, 0, CS_EBCDIC, 0), 0);
  EXPECT_STREQ(dest, L"N");

  // One UCS-2 unit for 'a' followed by the eight tag bytes. Length 10 covers both, length 2 only
  // the unit, and for length 8 the call below starts two bytes further on, so that the field is
  // the tag alone.
  const uint8_t ucs2[] = {0x00, 'a', 0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE};
  const struct {
    const char* what;
    uint16_t length;
    const wchar_t* result;
  } cases[] = {
      {"units and tag", 10, L"untouched"},   // cannot be converted here
      {"the tag alone", 8, L""},
      {"shorter than the tag", 2, L"untouched"},
      {"empty", 0, L""},
  };
  for (const auto& c : cases) {
    // An earlier case may have emptied dest. Refilling it lets "untouched" prove that this very
    // call wrote nothing.
    wcscpy(dest, L"untouched");
    EXPECT_EQ(cuExtractVerb(13, dest, ucs2 + (c.length == 8 ? 2 : 0), c.length, sess.get(),
                            CLBackup, 1),
              0)
        << c.what;
    EXPECT_STREQ(dest, c.result) << c.what;
  }
}

TEST(Patterns, EncodeAndDecodeAreInverse) {
  char narrow[] = "a?b*";
  cuEncodePattern(narrow);
  // The literal is split because a hex escape takes every hex digit that follows: "\x19b" would be
  // read as one escape instead of 0x19 and 'b'.
  EXPECT_STREQ(narrow, "a\x19" "b\x18");
  cuDecode(narrow);
  EXPECT_STREQ(narrow, "a?b*");

  wchar_t wide[] = L"/x/*?";
  cuEncodePattern(wide);
  EXPECT_EQ(wide[3], 0x18);
  EXPECT_EQ(wide[4], 0x19);
  cuDecode(wide);
  EXPECT_STREQ(wide, L"/x/*?");
  wchar_t selective[] = L"/usr/*/";
  cuSelectiveEncodePattern(selective, 7);
  EXPECT_EQ(selective[5], 0x18);
  // With length 0 the string is not touched, so even a null pointer is accepted. The cast selects
  // the narrow overload, as a bare nullptr would fit both.
  cuSelectiveEncodePattern(static_cast<char*>(nullptr), 0);
}

// The delimiter functions learn the client type from the global optionsP, so a test must call
// useClient before them. The fixture owns the options it installs and puts the former pointer back
// in TearDown, before its own object is destroyed; otherwise later tests would follow a pointer to
// freed options.
class SlashHack : public ::testing::Test {
 protected:
  void SetUp() override { saved = optionsP; }
  void TearDown() override { optionsP = saved; }
  void useClient(cliType_t type) {
    options = std::make_unique<clientOptions>(type);
    optionsP = options.get();
  }
  clientOptions* saved = nullptr;
  std::unique_ptr<clientOptions> options;
};

// The client type matters when the path already ends with the delimiter: "/data/" and "/x" give
// "/data//" for the API client, while the backup client sends "/data/" unchanged. A file name
// without a delimiter still gives the path one, but an empty file name leaves both parts alone.
TEST_F(SlashHack, TheDelimiterMovesToTheEndOfThePathForSending) {
  const struct {
    cliType_t client;
    const char* hl;
    const char* ll;
    const char* sentHl;
    const char* sentLl;
  } cases[] = {
      {CLBackup, "/data", "/file", "/data/", "file"},
      {CLBackup, "/data/", "/file", "/data/", "file"},
      {CLBackup, "", "/file", "/", "file"},
      {CLBackup, "/data", "file", "/data/", "file"},  // traced as missing
      {CLBackup, "/data", "", "/data", ""},           // nothing to split
      {CLAPI, "/data/", "/x", "/data//", "x"},
      {CLAPI, "/data", "/x", "/data/", "x"},
  };
  for (const auto& c : cases) {
    useClient(c.client);
    char hl[32];
    char llBuffer[32];
    strcpy(hl, c.hl);
    strcpy(llBuffer, c.ll);
    // The function gets the address of the pointer and may change it, so the result is read
    // through ll and not from llBuffer.
    char* ll = llBuffer;
    cuInsertSlashHack(hl, &ll, '/');
    EXPECT_STREQ(hl, c.sentHl) << c.client << " " << c.hl << " + " << c.ll;
    EXPECT_STREQ(ll, c.sentLl) << c.client << " " << c.hl << " + " << c.ll;
  }
  char hl[8] = "/d";
  cuInsertSlashHack(hl, nullptr, '/');
  EXPECT_STREQ(hl, "/d");
}

// For the API client this undoes the sending step exactly: "/data//" and "x" return to "/data/"
// and "/x". The backup client does not get back a delimiter that its path ended with before
// sending, since "/data/" and "file" always give "/data" and "/file".
TEST_F(SlashHack, AReceivedDelimiterMovesBackToTheFileName) {
  const struct {
    cliType_t client;
    const char* hl;
    const char* ll;
    const char* localHl;
    const char* localLl;
  } cases[] = {
      {CLBackup, "/data/", "file", "/data", "/file"},
      {CLBackup, "/data/", "/file", "/data", "/file"},
      {CLBackup, "/data", "file", "/data", "file"},
      {CLBackup, "", "file", "", "file"},
      {CLAPI, "/data//", "x", "/data/", "/x"},
      {CLAPI, "/data/", "/x", "/data", "//x"},
  };
  for (const auto& c : cases) {
    useClient(c.client);
    char hl[32];
    char ll[32];
    strcpy(hl, c.hl);
    strcpy(ll, c.ll);
    cuExtractSlashHack(hl, ll, '/');
    EXPECT_STREQ(hl, c.localHl) << c.client << " " << c.hl << " + " << c.ll;
    EXPECT_STREQ(ll, c.localLl) << c.client << " " << c.hl << " + " << c.ll;
  }
}

TEST(UpperCase, OnlyNamesOfCaseInsensitiveFileSpacesOfNonApiClients) {
  fileSpec_t* spec = fmNewFileSpec("/fs", "/dir", "/file");
  ASSERT_NE(spec, nullptr);
  const struct {
    const char* what;
    cliType_t client;
    bool withSpec;
    int caseSensitive;
    const char* result;
  } cases[] = {
      {"case-insensitive", CLBackup, true, 0, "/MIX.TXT9"},
      {"case-sensitive", CLBackup, true, 1, "/Mix.txt9"},
      {"no file specification", CLBackup, false, 0, "/Mix.txt9"},
      {"the API client", CLAPI, true, 0, "/Mix.txt9"},
  };
  for (const auto& c : cases) {
    // One file specification serves all cases, so its flag must be set anew each time. The case
    // without a specification passes null and must leave the name alone even though the flag is 0.
    spec->bIsFSCaseSensitive = c.caseSensitive;
    char name[] = "/Mix.txt9";
    cuUpper(name, c.client, c.withSpec ? spec : nullptr);
    EXPECT_STREQ(name, c.result) << c.what;
  }
  fmDeleteFileSpec(spec);
  char any[] = "ab1?";
  vscuUpper(any);
  EXPECT_STREQ(any, "AB1?");
  char one = 'q';
  EXPECT_EQ(testAndUpperCase(&one), &one);
  EXPECT_EQ(one, 'Q');
}

// The bytes above 0x7F have an upper-case form only in a locale that knows them, so the test needs
// this one and skips without it. 0xE9 becomes 0xC9, while 0xDF stays because no single byte is its
// upper case.
TEST(UpperCase, SingleByteLettersOfTheLocaleAreUpperCased) {
  if (setlocale(LC_ALL, "de_DE.iso88591") == nullptr) {
    GTEST_SKIP() << "locale de_DE.iso88591 is missing; scripts/install_deps.sh makes it";
  }
  char name[] = "/caf\xE9 stra\xDF" "e";
  vscuUpper(name);
  // The locale belongs to the whole process, so it goes back to "C" before the tests that follow
  // can run under it.
  setlocale(LC_ALL, "C");
  EXPECT_STREQ(name, "/CAF\xC9 STRA\xDF" "E");  // sharp s has no single-byte upper case
}

// Both limits are inclusive: 8192 and 512 pass, while one more of either gives 119. The last case
// exceeds both, yet returns 0 because the wide flag turns the check off.
TEST(NameLength, PathAndFileNameLimits) {
  const struct {
    size_t hl, ll;
    int wide;
    int rc;
  } cases[] = {
      {8192, 512, 0, 0},
      {8193, 1, 0, 119},
      {1, 513, 0, 119},
      {9000, 600, 1, 0},
  };
  for (const auto& c : cases) {
    std::string hl(c.hl, 'h');
    std::string ll(c.ll, 'l');
    EXPECT_EQ(checkLengthPath(hl.c_str(), ll.c_str(), c.wide), c.rc) << c.hl << "/" << c.ll;
  }
}

// The types 0, 3, 19 and 253 are gaps in the numbering and must fall back to "UNKNOWN". "IMAGE VOL
// EXTENTS" has 17 characters and with its terminator fills the 18 bytes of the buffer completely.
TEST(ObjectTypeNames, ListedTypesAndTheRest) {
  const struct {
    int type;
    const char* name;
  } cases[] = {
      {1, "FILE"},          {2, "DIRECTORY"},      {3, "UNKNOWN"},
      {15, "IMAGE VOL EXTENTS"}, {19, "UNKNOWN"},  {23, "LOCAL DATA CONT"},
      {252, "IMAGE MULTIPART"},  {253, "UNKNOWN"}, {255, "QRY FILES+DIRS"},
      {0, "UNKNOWN"},
  };
  for (const auto& c : cases) {
    char buffer[kObjTypeNameSize];
    EXPECT_STREQ(cuObjTypeName(buffer, c.type), c.name) << c.type;
  }
  EXPECT_EQ(cuNeedObjNameCharConvert(nullptr), 0);
}

}  // namespace
