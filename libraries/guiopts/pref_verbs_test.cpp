// The preferences verbs through an agent session over a wire in memory:
// the chunked exchanges against golden bytes from the verbs' layout table,
// documents of set sizes, the bounds of what the GUI announces and counts,
// and diGetPref and diSetPref over a pair of option files.
#include "libraries/guiopts/pref_verbs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session_test_support.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/environment_table.h"
#include "common/core/frontend_hooks.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/mount_test_support.h"

namespace {

using ic_test::VerbBytes;
using session_test::wire;
using Bytes = std::string;

Bytes hex(const std::string& h) { return verb_test::hex(h); }

struct SessionDeleter {
  void operator()(Sess_o* sess) const { delete_SessionObject(sess); }
};
using SessionPtr = std::unique_ptr<Sess_o, SessionDeleter>;

// The GUI's verbs.
Bytes getPref() { return VerbBytes(0x17F00, 17, 17).str(); }
Bytes setPref(uint32_t size) { return VerbBytes(0x18100, 17, 17).u32(12, size).str(); }
// A diPrefChunk of the GUI: the count, four unread bytes, the data.
Bytes chunk(uint32_t count, const Bytes& data = Bytes()) {
  Bytes v = VerbBytes(0x1D400, 20, 20).u32(12, count).str() + data;
  // The length field is written after the data is in place: 10 data bytes make it 30. count goes
  // in as given, so a test can claim more bytes than the verb holds.
  v[8] = static_cast<char>(v.size() >> 24);
  v[9] = static_cast<char>(v.size() >> 16);
  v[10] = static_cast<char>(v.size() >> 8);
  v[11] = static_cast<char>(v.size());
  return v;
}
// Bytes go through uint8_t because a plain char of 0x80 or more may be negative and would spread
// its sign over the upper bits. The caller makes sure that at + 3 is inside b.
uint32_t be32(const Bytes& b, size_t at) {
  return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
}
// The 17-byte answers.
Bytes answer17(const char* typeHex, uint32_t count) {
  char c[9];
  // Eight hex digits and the terminator fill c exactly; a count of 100 becomes 00000064.
  std::snprintf(c, sizeof c, "%08X", count);
  return hex(std::string("0000 08A5 ") + typeHex + " 0000 0011 " + c + " 00");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string>& Reports() {
  static std::vector<std::string> reports;
  return reports;
}
// The hook is a plain function, so it reaches its list through static storage. It copies both
// fields into one string, name|text, because report deletes the record as soon as the hook
// returns.
void Capture(optError* error) { Reports().push_back(std::string(error->optionName) + "|" + error->line); }

// The user file picks the second stanza, so the port and address that the tests edit belong to B,
// while A's stanza shows that the others stay as they are.
const std::string kUser = "SERVERNAME B\n";
const std::string kSys =
    "SERVERNAME A\n"
    "   TCPSERVERADDRESS 10.0.0.1\n"
    "SERVERNAME B\n"
    "   NODENAME NODE1\n"
    "   TCPPORT 1577\n"
    "   TCPSERVERADDRESS 10.0.0.2\n"
    "   PASSWORDACCESS GENERATE\n"
    "   EXCLUDE /tmp/*\n";

// Gives each test fresh option files in its own directory, client options created once they are in
// place, and an open agent session whose wire is memory. call drives a whole handler; feed and
// sent also serve the tests that enter one of its parts directly.
class PrefVerbs : public mount_test::MountCase {
 protected:
  void SetUp() override {
    MountCase::SetUp();
    // The old value is copied before setenv, which may invalidate the string getenv returned;
    // hadDir keeps an unset variable apart from an empty one for TearDown.
    const char* dirVar = getenv("VLT_DIR");
    hadDir = dirVar != nullptr;
    savedDir = hadDir ? dirVar : "";
    setenv("VLT_DIR", dir.path().c_str(), 1);
    euGetEnvironment(nullptr);
    add("/", "ext4", "/dev/sda1");
    writeTables();
    write("vlt.opt", kUser);
    write("vlt.sys", kSys);
    source = std::make_unique<clientOptions>();
    source->optEnvVarInit();
    source->nfsTimeout = 0;
    // The handlers build their editor from this global, so source has to live until the test has
    // finished with them.
    optionsP = source.get();
    FrontEndHooks hooks{};
    hooks.clReportOptionError = Capture;
    feRegisterHooks(&hooks);
    Reports().clear();
    agent.reset(new_SessionObject(nullptr, 0));
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(session_test::initOverFakeWire(agent.get()), 0);
    ASSERT_EQ(agent->sessOpen(), 0);
  }
  void TearDown() override {
    agent.reset();
    feRegisterHooks(nullptr);
    source.reset();
    euFreeEnvironment(nullptr);
    if (hadDir)
      setenv("VLT_DIR", savedDir.c_str(), 1);
    else
      unsetenv("VLT_DIR");
    MountCase::TearDown();
  }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
  }
  std::string bytes(const std::string& name) { return trace_test::fileBytes(dir.file(name)); }
  void feed(const Bytes& input) {
    wire().input.assign(input.begin(), input.end());
    wire().readPos = 0;
    wire().output.clear();
  }
  Bytes sent() const { return Bytes(wire().output.begin(), wire().output.end()); }
  // True only when all the fed input was read, which shows that an exchange did not stop early.
  bool consumed() const { return wire().readPos == wire().input.size(); }
  // The handler on the first verb of the input, which it receives itself.
  int call(int (*handler)(Sess_o*, Sess_o*, diUserData*), const Bytes& input) {
    feed(input);
    uint8_t* verb = nullptr;
    // The handler expects the first verb to lie in the session's buffer already, so it is received
    // here. The server session is null, as these tests have no server.
    EXPECT_EQ(agent->sessRecvVerb(&verb), 0);
    return handler(nullptr, agent.get(), nullptr);
  }
  // The GUI's part of a diSetPref of the document in chunks of the sizes.
  static Bytes setConversation(const std::string& document, std::vector<size_t> sizes) {
    Bytes in = setPref(static_cast<uint32_t>(document.size()));
    size_t at = 0;
    for (size_t n : sizes) {
      in += chunk(static_cast<uint32_t>(n), document.substr(at, n));
      at += n;
    }
    return in;
  }
  // The document diGetPref sends for the files as they are.
  std::string currentDocument() {
    // The first exchange stops after the first chunk: its diGetPrefResp
    // tells the length; the second reads all of it.
    EXPECT_NE(call(diGetPreferences, getPref() + chunk(0)), 0);
    const Bytes first = sent();
    EXPECT_GE(first.size(), 17u);
    const uint32_t length = be32(first, 12);
    // The count of 0 asks for the first chunk and each later count confirms the one before: a
    // length of 40000 needs 0, 32751 and 7249.
    Bytes in = getPref() + chunk(0);
    std::vector<uint32_t> counts;
    for (uint32_t done = 0; done < length;) {
      const uint32_t n = std::min<uint32_t>(length - done, 32751);
      in += chunk(n);
      done += n;
    }
    EXPECT_EQ(call(diGetPreferences, in), 0);
    EXPECT_TRUE(consumed());
    const Bytes out = sent();
    std::string document;
    // Past the 17 bytes of diGetPrefResp, each verb is stepped over by its own length field; 16
    // bytes in front and one zero behind leave total - 17 for the data, 32751 of 32768.
    for (size_t at = 17; at + 17 <= out.size();) {
      const uint32_t total = be32(out, at + 8);
      document += out.substr(at + 16, total - 17);
      at += total;
    }
    EXPECT_EQ(document.size(), length);
    return document;
  }

  SessionPtr agent;
  std::unique_ptr<clientOptions> source;
  bool hadDir = false;
  std::string savedDir;
};

TEST_F(PrefVerbs, DocumentOf70000BytesGoesInThreeChunksAndTheLastCountEndsTheExchange) {
  std::string document(70000, 'x');
  // The alphabet repeats every 26 bytes and 32751 is not a multiple of that, so the second chunk
  // starts with r; a chunk sent twice or from the wrong offset is noticed.
  for (size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>('a' + i % 26);
  // Three chunks take four verbs from the GUI: the first counts 0, and the last one closes the
  // exchange without a reply.
  feed(chunk(0) + chunk(32751) + chunk(32751) + chunk(4498));
  ASSERT_EQ(guiopts::prefSendDocument(agent.get(), document), 0);
  EXPECT_TRUE(consumed());
  const Bytes out = sent();
  ASSERT_EQ(out.size(), 17u + 32768u + 32768u + (4498u + 17u));
  EXPECT_EQ(out.substr(0, 17), hex("0000 08A5 0001 8000 0000 0011 0001 1170 00"));
  const size_t starts[3] = {17, 17 + 32768, 17 + 2 * 32768};
  const uint32_t sizes[3] = {32751, 32751, 4498};
  size_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    const Bytes verb = out.substr(starts[i], sizes[i] + 17);
    char head[64];
    std::snprintf(head, sizeof head, "0000 08A5 0001 D500 %08X %08X", sizes[i] + 17, sizes[i]);
    EXPECT_EQ(verb.substr(0, 16), hex(head)) << i;
    EXPECT_EQ(verb.substr(16, sizes[i]), document.substr(offset, sizes[i])) << i;
    EXPECT_EQ(verb.back(), '\0') << i;
    offset += sizes[i];
  }
  // The first chunk's header once more in written-out bytes, not derived from sizes: 0x8000 is
  // 32768 and 0x7FEF is 32751.
  EXPECT_EQ(out.substr(17, 16), hex("0000 08A5 0001 D500 0000 8000 0000 7FEF"));
}

TEST_F(PrefVerbs, ChunkExchangeOfDiGetPrefRefusesAForeignVerbAndCountsPastTheLength) {
  const std::string document(100, 'd');
  // Another verb where the first diPrefChunk is expected: 136 after
  // diGetPrefResp.
  feed(getPref());
  EXPECT_EQ(guiopts::prefSendDocument(agent.get(), document), 136);
  EXPECT_EQ(sent(), answer17("0001 8000", 100));
  // Counts that add up past the length: 136, not a wait for ever.
  feed(chunk(0) + chunk(60) + chunk(60));
  // The sums are 0, 60 and 120: after 60 the remaining 40 bytes are sent again, and only 120 goes
  // past 100.
  EXPECT_EQ(guiopts::prefSendDocument(agent.get(), document), 136);
  EXPECT_TRUE(consumed());
  // A chunk verb too short for its count.
  feed(VerbBytes(0x1D400, 12, 12).str());
  EXPECT_EQ(guiopts::prefSendDocument(agent.get(), document), 136);
  // The starting verb of another type.
  EXPECT_EQ(call(diGetPreferences, setPref(5)), 136);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(call(diSetPreferences, getPref()), 136);
  EXPECT_EQ(sent(), "");
}

TEST_F(PrefVerbs, DiSetPrefReceivesChunksAcknowledgingAllButTheLast) {
  const std::string document(1000, 'q');
  struct Case {
    std::vector<size_t> sizes;
    std::vector<uint32_t> acks;
  };
  for (const Case& c : {Case{{1000}, {}}, Case{{400, 350, 250}, {400, 750}}}) {
    // prefReceiveDocument starts after the verb and its reply, so the 17 bytes of diSetPref are
    // cut off.
    feed(setConversation(document, c.sizes).substr(17));
    std::string received(1000, '\0');
    ASSERT_EQ(guiopts::prefReceiveDocument(agent.get(), received), 0);
    EXPECT_EQ(received, document);
    EXPECT_TRUE(consumed());
    // Acknowledgements carry running totals, so the second is 750 and not the 350 of its own
    // chunk; the last 250 bytes get none here.
    Bytes expected;
    for (uint32_t ack : c.acks) expected += answer17("0001 D500", ack);
    EXPECT_EQ(sent(), expected);
  }
}

TEST_F(PrefVerbs, DiSetPrefBoundsRefuseAndApplyNothing) {
  std::string document = currentDocument();
  const size_t port = document.find(">1577<");
  ASSERT_NE(port, std::string::npos);
  // The port is changed so that a document applied by mistake would show in vlt.sys; four digits
  // for four keep the length.
  document.replace(port, 6, ">1600<");
  const uint32_t size = static_cast<uint32_t>(document.size());
  struct Case {
    const char* name;
    Bytes input;
    Bytes reply;
  };
  const Bytes resp = answer17("0001 8200", size);
  // The first two are refused on the announced size, before diSetPrefResp; the other three after
  // it. A 10-byte piece makes a verb of 30 bytes, far less than its count claims.
  const Case cases[] = {
      {"announced 0", setPref(0), ""},
      {"over 16 MiB", setPref(16u * 1024 * 1024 + 1), ""},
      {"chunk past the size", setPref(size) + chunk(size + 1, document + "x"), resp},
      {"count beyond the bytes", setPref(size) + chunk(size, document.substr(0, 10)), resp},
      {"foreign verb", setPref(size) + getPref(), resp},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(diSetPreferences, c.input), 136) << c.name;
    EXPECT_EQ(sent(), c.reply) << c.name;
    EXPECT_EQ(bytes("vlt.sys"), kSys) << c.name;
    EXPECT_EQ(bytes("vlt.opt"), kUser) << c.name;
  }
}

TEST_F(PrefVerbs, DiGetPrefDocumentSentBackUnchangedLeavesTheFilesAndAPortChangesOneLine) {
  const std::string document = currentDocument();
  EXPECT_NE(document.find("<Options>"), std::string::npos);
  EXPECT_NE(document.find(">1577</Port>"), std::string::npos);
  const uint32_t size = static_cast<uint32_t>(document.size());
  ASSERT_EQ(call(diSetPreferences, setConversation(document, {size})), 0);
  EXPECT_EQ(sent(), answer17("0001 8200", size) + answer17("0001 D500", size));
  EXPECT_EQ(bytes("vlt.opt"), kUser);
  EXPECT_EQ(bytes("vlt.sys"), kSys);

  std::string changed = document;
  changed.replace(changed.find(">1577</Port>"), 12, ">1600</Port>");
  const uint32_t half = size / 2;
  ASSERT_EQ(call(diSetPreferences, setConversation(changed, {half, size - half})), 0);
  EXPECT_EQ(sent(), answer17("0001 8200", size) + answer17("0001 D500", half) + answer17("0001 D500", size));
  std::string expected = kSys;
  expected.replace(expected.find("   TCPPORT 1577\n"), 16, "   TCPPORT 1600\n");
  EXPECT_EQ(bytes("vlt.sys"), expected);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PrefVerbs, RejectedDocumentsGetTheUsualReplyAreReportedAndChangeNothing) {
  const std::string document = currentDocument();
  struct Case {
    const char* name;
    std::string text;
    const char* report;
  };
  std::string badLine = document;
  // Five digits make the document a byte longer, which is why the loop takes size from each text
  // anew.
  badLine.replace(badLine.find(">1577</Port>"), 12, ">99999</Port>");
  std::string newline = document;
  // The character reference comes out of parsing as a line feed; written out as it stands, the
  // value would put a second statement, PRESCHEDULECMD, into the option file.
  newline.replace(newline.find(">10.0.0.2</ServerAddress>"), 25, ">10.0.0.2&#10;PRESCHEDULECMD x</ServerAddress>");
  std::string password = document;
  // The password element is empty in the document that was read, so any text in it is a change,
  // and the wire in memory has no loopback peer.
  password.replace(password.find("></Password>"), 12, ">n3w</Password>");
  const Case cases[] = {
      {"not XML", "<Options><GeneralPanel>", "Options|"},
      {"a line validation rejects", badLine, "Options|the option files could not be written"},
      {"a line break in a value", newline, "Options|the option files could not be written"},
      {"a password from off the loopback", password, "PASSWORD|"},
  };
  for (const Case& c : cases) {
    Reports().clear();
    const uint32_t size = static_cast<uint32_t>(c.text.size());
    // A refusal shows only in the reports; the return code and both replies equal those of a
    // success.
    EXPECT_EQ(call(diSetPreferences, setConversation(c.text, {size})), 0) << c.name;
    EXPECT_EQ(sent(), answer17("0001 8200", size) + answer17("0001 D500", size)) << c.name;
    EXPECT_EQ(bytes("vlt.sys"), kSys) << c.name;
    EXPECT_EQ(bytes("vlt.opt"), kUser) << c.name;
    ASSERT_FALSE(Reports().empty()) << c.name;
    EXPECT_EQ(Reports().front().rfind(c.report, 0), 0u) << c.name << ": " << Reports().front();
    for (const std::string& r : Reports()) EXPECT_EQ(r.find("n3w"), std::string::npos) << r;
  }
  // The next verb is served.
  const uint32_t size = static_cast<uint32_t>(document.size());
  EXPECT_EQ(call(diSetPreferences, setConversation(document, {size})), 0);
}

TEST_F(PrefVerbs, OptionFilesThatGiveNoRecordAnswerTheirCodeOrAreReported) {
  const std::string document = currentDocument();
  // The document is fetched while the files are still good, because diGetPref gives none once
  // TCPPORT is not a number.
  const std::string broken = replaced(kSys, "   TCPPORT 1577\n", "   TCPPORT abc\n");
  write("vlt.sys", broken);
  // diGetPref: the error record's code, nothing sent.
  const int rc = call(diGetPreferences, getPref() + chunk(0));
  // The code comes from the editor's error record, so the test asks only that it differs from
  // success and from the code of a refused verb.
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, 136);
  EXPECT_EQ(sent(), "");
  ASSERT_FALSE(Reports().empty());
  EXPECT_EQ(Reports().front().rfind("TCPPORT|", 0), 0u) << Reports().front();
  // diSetPref: the exchange ends as usual, nothing is written, the failure
  // is reported.
  Reports().clear();
  const uint32_t size = static_cast<uint32_t>(document.size());
  EXPECT_EQ(call(diSetPreferences, setConversation(document, {size})), 0);
  EXPECT_EQ(sent(), answer17("0001 8200", size) + answer17("0001 D500", size));
  EXPECT_EQ(bytes("vlt.sys"), broken);
  EXPECT_FALSE(Reports().empty());
}

TEST_F(PrefVerbs, ConfigurationTraceShowsTheDocumentWithoutPasswordLines) {
  traceToConsole();
  TR_CONFIG = 1;
  TraceXMLDocument(
      "<Options>\n    <AuthPanel>\n        <Password available=\"yes\">s3cret</Password>\n"
      "        <PasswordDir available=\"yes\">/etc</PasswordDir>\n    </AuthPanel>\n"
      "    <VmCPw available=\"yes\">vmpw</VmCPw>\n"
      // The sender chooses the line breaks: a value on lines of its own.
      "    <Password\n available=\"yes\">\n    multi\n  line\n</Password>\n"
      "    <VmCPw available=\"no\"/>\n    <VmCPw>\nnext-line-pw\n</VmCPw>\n</Options>\n");
  // The flag is global, so it is switched off before other tests run.
  TR_CONFIG = 0;
  const std::string text = trace_test::consoleText();
  EXPECT_NE(text.find("Tracing XML-Document:\n"), std::string::npos) << text;
  // PasswordDir shares its first letters with Password and has to stay.
  EXPECT_NE(text.find("<PasswordDir available=\"yes\">/etc</PasswordDir>"), std::string::npos) << text;
  EXPECT_NE(text.find("Tracing XML-Document ended!\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("vmpw"), std::string::npos) << text;
  EXPECT_EQ(text.find("multi"), std::string::npos) << text;
  EXPECT_EQ(text.find("next-line-pw"), std::string::npos) << text;
  // The closing tag behind the last password is still traced, so the removal stopped at the end of
  // that element.
  EXPECT_NE(text.find("</Options>"), std::string::npos) << text;
}

}  // namespace
