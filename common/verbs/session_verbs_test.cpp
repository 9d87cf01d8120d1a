/*
 * Drives the session verbs over a real connection: VerbPeer plays the server, and each test builds
 * wire bytes by hand from the layout in the header. Builder tests call a cu function, flush
 * through sent() and compare the bytes that the peer reads. Parser tests put a reply on the
 * connection first, call the parser, then read the numbered session attributes back. Most cases
 * are tables of rows with a new peer and session per row, so no state carries over except
 * process-wide data such as the GUID and the date switch, which tests restore themselves.
 */
#include "common/verbs/session_verbs.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/messages/trace_classes.h"
#include "common/platform/process.h"
#include "common/platform/users.h"
#include "common/verbs/verb_log_test_support.h"

namespace {

using verb_session_test::Bytes;
using verb_session_test::SessionPtr;
using verb_session_test::setBits;
using verb_session_test::setServerBits;
using verb_session_test::VerbPeer;
using verb_test::extendedVerb;
using verb_test::hex;
using verb_test::shortVerb;

// Keeps the low 16 bits, high byte first: 0x0102 becomes 01 02.
Bytes be2(uint32_t v) {
  return Bytes{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
// Two big-endian halves, so 600 becomes 00 00 02 58.
Bytes be4(uint32_t v) { return be2(v >> 16) + be2(v & 0xFFFF); }
// A string reference as the verbs carry it: offset into the data area, then length. The caller may
// give values that do not fit the data, which the broken-reference tests rely on.
Bytes ref(size_t offset, size_t length) { return be2(offset) + be2(length); }
Bytes mapOf(std::initializer_list<int> bits) {
  unsigned char map[16];
  setBits(map, bits);
  return Bytes(reinterpret_cast<const char*>(map), 16);
}
uint16_t wordAt(const Bytes& verb, size_t at) {
  // Past the end the answer is 0xFFFF. A truncated verb then makes field() return "<outside>"
  // instead of reading beyond the bytes.
  if (at + 2 > verb.size()) return 0xFFFF;
  return static_cast<uint16_t>((static_cast<uint8_t>(verb[at]) << 8) |
                               static_cast<uint8_t>(verb[at + 1]));
}
// The string a reference of a verb with a short header points to.
Bytes field(const Bytes& verb, size_t refAt, size_t dataStart) {
  // dataStart is the fixed length of the verb's form: 42 for SignOn, 33 for SignOnEnhanced and 41
  // for SignOnEnhanced2. A wrong one would shift the string returned.
  size_t offset = wordAt(verb, refAt), length = wordAt(verb, refAt + 2);
  if (dataStart + offset + length > verb.size()) return "<outside>";
  return verb.substr(dataStart + offset, length);
}
// Uses the same call as the sign-on itself, so the expectations hold for whichever user runs the
// tests.
std::string localUser() {
  char name[kIdNameSize] = {};
  psGetOwner(name);
  return name;
}
std::string hostName() {
  char name[64] = {};
  psGetComputerName(name);
  return name;
}
// Taken from the system information the builders read, so the expected lengths and offsets follow
// the machine.
std::string osLevel() { return dsGetSystemInfo()->osText; }

// 2026-12-31 10:00:00.
const Bytes kServerDate = hex("07 EA 0C 1F 0A 00 00");

// IdentifyResp (30) or SAIdentifyResp (187) as tabled.
Bytes identifyVerb(uint8_t code, uint8_t charSet, const Bytes& name, const Bytes& type,
                   const Bytes& map, uint8_t version = 3,
                   std::initializer_list<uint16_t> level = {5, 2, 1, 7}) {
  // The fields add up to 1 + 1 + 7 + 4 + 4 + 8 + 16 = 41 bytes, which with the four header bytes
  // makes the fixed length of 45.
  Bytes body;
  body += static_cast<char>(version);
  body += static_cast<char>(charSet);
  body += kServerDate;
  // The name starts the data area and the type follows directly, so the type's offset is the
  // name's length.
  body += ref(0, name.size()) + ref(name.size(), type.size());
  for (uint16_t n : level) body += be2(n);
  body += map;
  return shortVerb(code, body + name + type);
}
Bytes serverIdentify(const Bytes& map = mapOf({})) {
  // The two strings take 7 + 12 = 19 data bytes; the tests with broken references count on that
  // number.
  return identifyVerb(30, 21, "SERVER1", "Linux/x86_64", map);
}

// GetClientInfo as a storage agent sends it.
const Bytes kGetClientInfo = extendedVerb(0x10002, Bytes(1, '\x01') + Bytes(20, '\0'));

// SignOnResp (28) as tabled.
Bytes signOnResp(uint8_t result, const Bytes& platform = "Linux", Bytes settings = {}) {
  // Nine bytes: seven single settings from regMethod to authentication, then the two-byte group
  // limit, here 01 00 for 256. With header, reference and result this makes 4 + 4 + 1 + 9 = 18.
  if (settings.empty()) settings = hex("01 02 01 01 02 01 01 01 00");
  return shortVerb(28, ref(0, platform.size()) + Bytes(1, static_cast<char>(result)) + settings +
                           platform);
}
// SignOnEResp (31) as tabled: useridAuths 5, serverAffinityID 0x33, CRC
// protocol 2, maxNumMP 8, commTimeout 600, subfileBackup 1.
Bytes signOnEResp(uint8_t result, const Bytes& events = {}, uint8_t protocol = 2) {
  // The body is 25 bytes without the events, which with the header gives the fixed length of 29.
  // The seven zeros at the end are bytes the parser skips.
  Bytes body;
  body += static_cast<char>(result);
  body += ref(0, events.size());
  body += be4(600) + be2(5) + be2(0x33);
  body += hex("01 01") + Bytes(1, static_cast<char>(protocol)) + be2(8);
  body += Bytes(7, '\0');
  return shortVerb(31, body + events);
}

class SessionVerbsTest : public verb_log_test::LoggedVerbCase {
 protected:
  // The verb the call sent.
  Bytes sent(Sess_o* sess, VerbPeer& peer) {
    // The builders do not flush, so without this the peer would wait for a verb still held by the
    // session.
    EXPECT_EQ(sess->sessFlushVerb(), 0);
    return peer.readVerb();
  }
};

// ---- Builders ----------------------------------------------------------------------------

TEST_F(SessionVerbsTest, IdentifyIsTheBareHeader) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(cuIdentify(sess.get()), 0);
  // Length 4, code 0x1D for 29 and the magic byte, with no data area.
  EXPECT_EQ(sent(sess.get(), peer), hex("00 04 1D A5"));
}

TEST_F(SessionVerbsTest, BuildersWithoutAVerbBufferGive136) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // Kept so that the session gets its buffer back before it is destroyed.
  uint8_t* buffer = sess->verbBuffer;
  sess->verbBuffer = nullptr;
  EXPECT_EQ(cuIdentify(sess.get()), 136);
  EXPECT_EQ(cuSignOn(sess.get()), 136);
  EXPECT_EQ(cuSignOnEnhancedPrev(sess.get()), 136);
  // Both maps are tried because bit 26 chooses between two builders, each with its own check for a
  // missing buffer.
  setServerBits(sess.get(), {});
  EXPECT_EQ(cuSignOnEnhanced(sess.get()), 136);
  setServerBits(sess.get(), {26});
  EXPECT_EQ(cuSignOnEnhanced(sess.get()), 136);
  sess->verbBuffer = buffer;
}

TEST_F(SessionVerbsTest, SignOnIsLaidOutAsTabled) {
  VerbPeer peer;
  SessionPtr sess = connect(peer, 1);
  ASSERT_NE(sess, nullptr);
  sess->sessSetString(7, "Linux86");
  sess->sessSetString(5, "node1");
  sess->sessSetString(6, "AMENG");
  sess->sessSetUint8(19, 4);
  sess->sessFillSCBadmin('*', '?', 1);
  sess->sessSetBool(24, 1);  // the trusted agent keeps the password: no owner
  // The first byte 03 holds bits 6 and 7. Both survive, since the server has bit 4 and the session
  // was connected with large verbs; the last byte shows that the whole map is copied.
  const Bytes map = hex("03 80 00 00 00 00 00 00 00 00 00 00 00 00 00 01");
  memcpy(sess->clientFuncMap, map.data(), 16);
  setServerBits(sess.get(), {4});

  ASSERT_EQ(cuSignOn(sess.get()), 0);

  // The length 00 3B is 42 + 17. The references read platform 0/7, id 7/5, owner 12/0 and language
  // 12/5: the empty owner takes no space but still has its offset.
  EXPECT_EQ(sent(sess.get(), peer),
            hex("00 3B 1A A5 66 00 00 00 07 04 02 00 07 00 05 00 0C 00 00 01 00 0C 00 05 2A 3F") +
                map + "Linux86NODE1AMENG");
  // Flag 24 makes the owner empty, and the sign-on stores that in the session too.
  EXPECT_STREQ(sess->sessGetString(8), "");
}

TEST_F(SessionVerbsTest, SignOnTakesBackUnicodeAndExtendedDataTheSessionCannotUse) {
  struct Row {
    bool serverUnicode;
    int largeVerbs;
    uint8_t firstByte;  // bits 6 (0x02) and 7 (0x01) of the client map
  } rows[] = {{true, 1, 0x03}, {false, 1, 0x01}, {true, 0, 0x02}, {false, 0, 0x00}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.serverUnicode << " " << row.largeVerbs);
    VerbPeer peer;
    SessionPtr sess = connect(peer, row.largeVerbs);
    ASSERT_NE(sess, nullptr);
    // With every bit set beforehand, any bit missing from the verb was cleared by the sign-on.
    memset(sess->clientFuncMap, 0xFF, 16);
    if (row.serverUnicode)
      setServerBits(sess.get(), {4});
    else
      setServerBits(sess.get(), {});
    ASSERT_EQ(cuSignOn(sess.get()), 0);
    Bytes verb = sent(sess.get(), peer);
    ASSERT_GE(verb.size(), 42u);
    // The upper six bits stay set in each row, so only the two low bits may differ. The check
    // below covers the other 15 bytes.
    EXPECT_EQ(static_cast<uint8_t>(verb[26]), 0xFC | row.firstByte);
    EXPECT_EQ(verb.substr(27, 15), Bytes(15, '\xFF'));
  }
}

// A sign-on to a server without unicode leaves the session's map whole, so
// that a later sign-on (another server after a switch) offers it again.
TEST_F(SessionVerbsTest, SignOnTakesBitsBackInTheVerbOnly) {
  VerbPeer peer;
  SessionPtr sess = connect(peer, 1);
  ASSERT_NE(sess, nullptr);
  memset(sess->clientFuncMap, 0xFF, 16);
  setServerBits(sess.get(), {});
  ASSERT_EQ(cuSignOn(sess.get()), 0);
  Bytes first = sent(sess.get(), peer);
  // The same session now talks to a server with unicode, which brings bit 6 back only if the first
  // call left the session's map alone.
  setServerBits(sess.get(), {4});
  ASSERT_EQ(cuSignOn(sess.get()), 0);
  Bytes second = sent(sess.get(), peer);
  ASSERT_GE(first.size(), 42u);
  ASSERT_GE(second.size(), 42u);
  // 0xFD lacks just bit 6: large verbs are on, so bit 7 stays.
  EXPECT_EQ(static_cast<uint8_t>(first[26]), 0xFD);
  EXPECT_EQ(static_cast<uint8_t>(second[26]), 0xFF);
  EXPECT_EQ(sess->sessTestClientFuncMap(6), 1);
}

// An administrator's match characters are names in the server's set; a
// node's travel as they are.
TEST_F(SessionVerbsTest, SignOnMatchCharactersAndIdByIdentityAndServerSet) {
  // Only an administrator on a server of set 22 gets converted match characters: '*' 2A becomes 5C
  // and '?' 3F becomes 6F. The id is converted for both identities and upper-cased, so NODE1
  // starts with D5 in that set.
  struct Row {
    bool admin;
    uint8_t serverCS;
    const char* versionAndIdType;
    const char* matchChars;
    const char* id;
  } rows[] = {
      {false, 21, "66 02", "2A 3F", "4E 4F 44 45 31"},
      {false, 22, "66 02", "2A 3F", "D5 D6 C4 C5 F1"},
      {true, 22, "67 01", "5C 6F", "D5 D6 C4 C5 F1"},
      {true, 21, "67 01", "2A 3F", "4E 4F 44 45 31"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.admin << " " << int(row.serverCS));
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(10, row.serverCS);
    sess->sessSetUint8(22, row.admin ? 1 : 2);
    sess->sessSetString(5, "Node1");
    sess->sessFillSCBadmin('*', '?', 1);
    ASSERT_EQ(cuSignOn(sess.get()), 0);
    Bytes verb = sent(sess.get(), peer);
    ASSERT_GE(verb.size(), 42u);
    // Joins the version byte and the id type, which must change together: 66 with 2 for a node, 67
    // with 1 for an administrator.
    EXPECT_EQ(Bytes(1, verb[4]) + verb[10], hex(row.versionAndIdType));
    EXPECT_EQ(verb.substr(24, 2), hex(row.matchChars));
    EXPECT_EQ(field(verb, 11, 42), hex(row.id));
  }
}

TEST_F(SessionVerbsTest, SignOnOwnerRules) {
  // An empty user name would make the rows expecting the local user look the same as those
  // expecting no owner.
  ASSERT_FALSE(localUser().empty());
  // Root signs on as nobody's owner; any other user under its own name.
  const std::string local = localUser() == "root" ? "" : localUser();
  // The owner set beforehand matters: "someone" must be replaced or wiped, while the NAS rows and
  // the API row with passwordAccess 0 must give back what was there.
  struct Row {
    const char* what;
    cliType_t type;
    int32_t passwordAccess;
    int trustedAgent;
    int32_t virtualNode;
    const char* platform;
    const char* owner;     // attribute 8 before
    std::string expected;  // on the wire and in attribute 8 after
  } rows[] = {
      {"local user", CLBackup, 1, 0, 0, "Linux86", "someone", local},
      {"trusted agent", CLBackup, 1, 1, 0, "Linux86", "someone", ""},
      {"virtual node", CLBackup, 1, 0, 1, "Linux86", "someone", ""},
      {"NAS keeps its owner", CLBackup, 1, 0, 0, "KVDNAS", "nasowner", "nasowner"},
      {"NAS without one", CLBackup, 1, 0, 0, "KVDNAS", "", ""},
      {"API prompting", CLAPI, 0, 1, 0, "Linux86", "apiuser", "apiuser"},
      {"API prompting, no owner", CLAPI, 0, 0, 0, "Linux86", "", local},
      {"API generating", CLAPI, 1, 0, 0, "Linux86", "apiuser", local},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Set in every row, before connect, so that no row inherits the options of the one before it.
    options.passwordAccess = row.passwordAccess;
    options.virtualNodeName = row.virtualNode;
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->clientType = row.type;
    sess->sessSetBool(24, row.trustedAgent);
    sess->sessSetString(7, row.platform);
    sess->sessSetString(8, row.owner);
    ASSERT_EQ(cuSignOn(sess.get()), 0);
    Bytes verb = sent(sess.get(), peer);
    // The wire and the attribute are compared separately because the sign-on returns the owner on
    // one path and stores it on another.
    EXPECT_EQ(field(verb, 15, 42), row.expected);
    EXPECT_EQ(sess->sessGetString(8), row.expected);
  }
}

TEST_F(SessionVerbsTest, SignOnEnhancedIsLaidOutAsTabled) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // Bit 10 without bit 26 selects the older form and still lets the user id through.
  setServerBits(sess.get(), {10});
  sess->sessSetBool(55, 1);
  sess->sessSetUint8(53, 2);
  sess->sessSetString(57, "user1");
  sess->sessSetUint16(59, 0x0102);
  const std::string os = osLevel();

  ASSERT_EQ(cuSignOnEnhanced(sess.get()), 0);

  // Behind the level come the OS reference, application type 1, and the user id right after the OS
  // text. 00 0E is the requested authorities, 01 02 the affinity, and eight zeros fill bytes 25 to
  // 32.
  EXPECT_EQ(sent(sess.get(), peer),
            be2(33 + os.size() + 5) + hex("1B A5 00 06 00 01 00 05 00 00") + ref(0, os.size()) +
                hex("01") + ref(os.size(), 5) + hex("00 0E 01 02") + Bytes(8, '\0') + os +
                "USER1");
}

TEST_F(SessionVerbsTest, SignOnEnhanced2IsLaidOutAsTabled) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  setServerBits(sess.get(), {26});
  sess->sessSetString(7, "Linux86");
  // Points into process-wide system information, so the original is saved and put back for later
  // tests.
  unsigned char* guid = dsGetSystemInfo()->guid;
  unsigned char saved[16];
  memcpy(saved, guid, 16);
  const Bytes machine = hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
  memcpy(guid, machine.data(), 16);
  const std::string os = osLevel(), host = hostName(), address = "127.0.0.1";
  ASSERT_FALSE(host.empty());

  int rc = cuSignOnEnhanced(sess.get());
  // Restored before the first assertion that could leave the test early.
  memcpy(guid, saved, 16);
  ASSERT_EQ(rc, 0);

  size_t o = os.size(), h = host.size(), a = address.size();
  // 2A is the code, 00 01 the version and 00 29 the data offset 41. No user id is sent, so its
  // reference is offset o with length 0 and the four zeros are authorities and affinity. Host,
  // address and GUID follow the OS text in that order.
  EXPECT_EQ(sent(sess.get(), peer),
            be2(41 + o + h + a + 16) + hex("2A A5 00 01 00 29 00 06 00 01 00 05 00 00") +
                ref(0, o) + hex("01") + ref(o, 0) + hex("00 00 00 00") + ref(o, h) +
                ref(o + h, a) + ref(o + h + a, 16) + os + host + address + machine);
}

// The user id goes only with flag 55, server bit 10 and an identity of more
// than the node; bit 26 picks the form.
TEST_F(SessionVerbsTest, EnhancedSignOnSendsTheUserIdOnlyWhenAllThreeHold) {
  // The first row meets all three conditions; each of the others breaks exactly one of them.
  struct Row {
    int userAuthentication;
    bool bit10;
    uint8_t identityKind;
    bool sent;
  } rows[] = {{1, true, 2, true}, {0, true, 2, false}, {1, false, 2, false}, {1, true, 1, false}};
  for (bool enhanced2 : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << enhanced2 << " " << row.userAuthentication << " "
                                      << row.bit10 << " " << int(row.identityKind));
      VerbPeer peer;
      SessionPtr sess = connect(peer);
      ASSERT_NE(sess, nullptr);
      // Bits 10 and 26 are independent, so the four combinations are set apart from each other to
      // run every row through both forms.
      if (enhanced2 && row.bit10)
        setServerBits(sess.get(), {10, 26});
      else if (enhanced2)
        setServerBits(sess.get(), {26});
      else if (row.bit10)
        setServerBits(sess.get(), {10});
      else
        setServerBits(sess.get(), {});
      sess->sessSetBool(55, row.userAuthentication);
      sess->sessSetUint8(53, row.identityKind);
      sess->sessSetString(57, "user1");
      ASSERT_EQ(cuSignOnEnhanced(sess.get()), 0);
      Bytes verb = sent(sess.get(), peer);
      ASSERT_GE(verb.size(), 33u);
      EXPECT_EQ(static_cast<uint8_t>(verb[2]), enhanced2 ? 42 : 27);
      size_t dataStart = enhanced2 ? 41 : 33, userRef = enhanced2 ? 21 : 17;
      EXPECT_EQ(field(verb, userRef, dataStart), row.sent ? "USER1" : "");
      // The authorities lie four bytes behind the user-id reference in both forms, at 21 and 25,
      // and must be zero when no user id is sent.
      EXPECT_EQ(wordAt(verb, userRef + 4), row.sent ? 14 : 0);
    }
  }
}

TEST_F(SessionVerbsTest, EnhancedSignOnApplicationTypeByClientType) {
  struct Row {
    cliType_t type;
    uint8_t applType;
  } rows[] = {{CLBackup, 1}, {CLAPI, 3}, {CLSpaceMGT, 2}, {CLAdmin, 1}, {GUIBackup, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.type));
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->clientType = row.type;
    // Calls the older form directly, so the server's map plays no part in choosing it; the
    // application type comes from code that both forms share.
    ASSERT_EQ(cuSignOnEnhancedPrev(sess.get()), 0);
    Bytes verb = sent(sess.get(), peer);
    ASSERT_GE(verb.size(), 33u);
    EXPECT_EQ(static_cast<uint8_t>(verb[16]), row.applType);
  }
}

TEST_F(SessionVerbsTest, SignOnEnhanced2HostAddressAndGuidByTheirConditions) {
  // The virtual node and NAS rows lose host and address together but keep the GUID. Method 3 loses
  // only the address, and the last row only the GUID.
  struct Row {
    const char* what;
    int32_t virtualNode;
    const char* platform;
    uint16_t method;
    bool zeroGuid;
    bool host, address, guid;
  } rows[] = {
      {"all", 0, "Linux86", 1, false, true, true, true},
      {"virtual node", 1, "Linux86", 1, false, false, false, true},
      {"NAS", 0, "KVDNAS", 1, false, false, false, true},
      {"not TCP/IP", 0, "Linux86", 3, false, true, false, true},
      {"TCP/IP v6, no GUID", 0, "Linux86", 6, true, true, true, false},
  };
  unsigned char* guid = dsGetSystemInfo()->guid;
  unsigned char saved[16];
  memcpy(saved, guid, 16);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    options.virtualNodeName = row.virtualNode;
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    setServerBits(sess.get(), {26});
    sess->sessSetString(7, row.platform);
    // Changes the attribute after the connection is made. The socket stays the same, so method 6
    // reports the same loopback address as method 1.
    sess->sessSetUint16(26, row.method);
    memset(guid, row.zeroGuid ? 0 : 0x5A, 16);
    int rc = cuSignOnEnhanced(sess.get());
    // Put back before the assertion, since a failure there would leave the changed GUID to the
    // tests that follow.
    memcpy(guid, saved, 16);
    ASSERT_EQ(rc, 0);
    Bytes verb = sent(sess.get(), peer);
    EXPECT_EQ(field(verb, 29, 41), row.host ? hostName() : "");
    EXPECT_EQ(field(verb, 33, 41), row.address ? "127.0.0.1" : "");
    EXPECT_EQ(field(verb, 37, 41), row.guid ? Bytes(16, '\x5A') : "");
  }
}

// The address sent is this end's: a server on 127.0.0.2 is reached from
// 127.0.0.1, which is what the sign-on must name.
TEST_F(SessionVerbsTest, SignOnEnhanced2SendsThisEndsAddressNotTheServers) {
  // Uses its own listener instead of VerbPeer, because the two ends need different loopback
  // addresses to be told apart.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  socklen_t length = sizeof address;
  // The port is left at zero so that the system picks a free one; getsockname then reads it back
  // for the client's options. Where the second loopback address cannot be bound, the test is
  // skipped, not failed.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    GTEST_SKIP() << "no loopback address 127.0.0.2 here";
  }
  snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.2");
  options.tcpPort = ntohs(address.sin_port);
  SessionPtr sess(new_SessionObject(&options, 1));
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint16(26, kCommMethodTcpIp);
  sess->sessSetUint8(10, 21);
  ASSERT_EQ(sess->sessInit(), 0);
  // Can succeed before accept runs, as the listening socket completes the connection on its own.
  ASSERT_EQ(sess->sessOpen(), 0);
  pollfd p = {listener, POLLIN, 0};
  // The bounded wait makes a connection that never arrives fail the test instead of blocking in
  // accept.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  int server = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(server, 0);
  // Set by hand, because no identification is exchanged here and bit 26 is needed for the form
  // that carries an address.
  setServerBits(sess.get(), {26});

  ASSERT_EQ(cuSignOnEnhanced(sess.get()), 0);
  ASSERT_EQ(sess->sessFlushVerb(), 0);
  Bytes verb;
  // One recv may return only part of the verb, so reading goes on until the length in its first
  // two bytes is reached, or for ten seconds at most.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < end &&
       (verb.size() < 2 || verb.size() < wordAt(verb, 0));) {
    pollfd q = {server, POLLIN, 0};
    if (poll(&q, 1, 100) != 1) continue;
    char bytes[4096];
    ssize_t got = recv(server, bytes, sizeof bytes, 0);
    // A closed or failed connection ends the loop; the check below then runs on whatever has
    // arrived.
    if (got <= 0) break;
    verb.append(bytes, static_cast<size_t>(got));
  }
  close(server);

  EXPECT_EQ(field(verb, 33, 41), "127.0.0.1");
}

// ---- The identification ------------------------------------------------------------------

TEST_F(SessionVerbsTest, IdentifyRespStoresTheServersIdentification) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // The bits lie in different bytes of the map, so comparing the whole map would show a copy that
  // is shifted or cut short.
  ASSERT_TRUE(peer.sendBytes(serverIdentify(mapOf({4, 26, 34}))));

  ASSERT_EQ(cuIdentifyResp(sess.get()), 0);

  EXPECT_EQ(sess->sessGetUint8(18), 3);
  EXPECT_EQ(sess->sessGetUint8(10), 21);
  nfDate date = sess->sessGetDate(27);
  // The session's date has the same seven bytes as the wire, so it can be compared raw.
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(&date), 7), kServerDate);
  EXPECT_STREQ(sess->sessGetString(34), "SERVER1");
  EXPECT_STREQ(sess->sessGetString(33), "Linux/x86_64");
  uint16_t level[4];
  sess->sessGetServerLevel(&level[0], &level[1], &level[2], &level[3]);
  EXPECT_EQ(level[0], 5);
  EXPECT_EQ(level[1], 2);
  EXPECT_EQ(level[2], 1);
  EXPECT_EQ(level[3], 7);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(sess->serverFuncMap), 16), mapOf({4, 26, 34}));
  EXPECT_EQ(sess->sessGetUint8(79), 1) << "DES-56 until the authentication";
}

TEST_F(SessionVerbsTest, IdentifyRespReadsTheStringsInTheSetItAnnounces) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // The bytes spell SRV1 and MVS in EBCDIC, and the verb itself announces set 22. They come out
  // readable only if that set is stored before the strings are converted.
  ASSERT_TRUE(peer.sendBytes(identifyVerb(30, 22, hex("E2 D9 E5 F1"), hex("D4 E5 E2"), mapOf({}))));
  ASSERT_EQ(cuIdentifyResp(sess.get()), 0);
  EXPECT_EQ(sess->sessGetUint8(10), 22);
  EXPECT_STREQ(sess->sessGetString(34), "SRV1");
  EXPECT_STREQ(sess->sessGetString(33), "MVS");
}

TEST_F(SessionVerbsTest, IdentifyRespBoundsNameAndType) {
  // The longest strings that fit, then a name and a type that are each one byte too long.
  struct Row {
    size_t name, type;
    int rc;
  } rows[] = {{64, 32, 0}, {65, 4, 136}, {4, 33, 136}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.name << " " << row.type);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    ASSERT_TRUE(peer.sendBytes(
        identifyVerb(30, 21, Bytes(row.name, 'N'), Bytes(row.type, 'T'), mapOf({}))));
    EXPECT_EQ(cuIdentifyResp(sess.get()), row.rc);
    if (row.rc == 0) {
      EXPECT_EQ(sess->sessGetString(34), std::string(row.name, 'N'));
      EXPECT_EQ(sess->sessGetString(33), std::string(row.type, 'T'));
    } else {
      // A type that is too long must also keep the name out, although the name itself was fine.
      EXPECT_STREQ(sess->sessGetString(34), "");
    }
  }
}

TEST_F(SessionVerbsTest, IdentificationVerbsWithBrokenReferencesOrShortFixedPartsGive136) {
  Bytes good = serverIdentify();
  Bytes nameOutside = good;
  nameOutside.replace(13, 4, ref(0, 40));  // behind the 19 data bytes
  Bytes typeOutside = good;
  // Starts at 20, past the 19 data bytes, so even a single byte lies outside.
  typeOutside.replace(17, 4, ref(20, 1));
  // Keeps 24 of the 41 body bytes: 28 with the header, short of the required 45, so the function
  // map is missing.
  Bytes shortFixed = shortVerb(30, good.substr(4, 24));
  Bytes agentOutside = identifyVerb(187, 21, "AGENT1", "SA", mapOf({}));
  // The agent's two strings make 6 + 2 = 8 data bytes, so offset 8 is already the end.
  agentOutside.replace(13, 4, ref(8, 6));
  struct Row {
    const char* what;
    Bytes verb;
  } rows[] = {{"name outside", nameOutside},
              {"type outside", typeOutside},
              {"fixed part short", shortFixed},
              {"agent's name outside", agentOutside + good}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(61, 1);
    ASSERT_TRUE(peer.sendBytes(row.verb));
    EXPECT_EQ(cuIdentifyResp(sess.get()), 136);
    // Neither the server's nor the agent's name may be stored. In the agent's row an intact server
    // identification follows, which must not be read after the failure.
    EXPECT_STREQ(sess->sessGetString(34), "");
    EXPECT_STREQ(sess->sessGetString(84), "");
  }
}

TEST_F(SessionVerbsTest, IdentifyRespAnswersAnyOtherVerbWith136AndLogsIt) {
  // Short and extended types are both covered; the log shows the type in decimal, so 0x10005 is
  // looked for as 65541.
  struct Row {
    const char* name;
    Bytes verb;
    uint32_t type;
  } rows[] = {
      {"SignOnResp", signOnResp(0), 28},
      {"Ping", hex("00 04 18 A5"), 24},
      {"NewClientSession", hex("00 04 A5 A5"), 165},
      {"GetStatsResp", extendedVerb(0x10005, Bytes(69, '\0')), 0x10005},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    // A good identification is queued behind the wrong verb. Had the parser skipped the wrong one
    // and read on, the server's name would be set.
    ASSERT_TRUE(peer.sendBytes(row.verb + serverIdentify()));
    EXPECT_EQ(cuIdentifyResp(sess.get()), 136);
    EXPECT_NE(log().find("cuIdentifyResp: Out of sequence verb received. Verb # " +
                         std::to_string(row.type)),
              std::string::npos)
        << log();
    EXPECT_STREQ(sess->sessGetString(34), "") << "the identification behind it is not read";
  }
}

TEST_F(SessionVerbsTest, IdentifyRespDateMovesByTheTestSwitchsDays) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  TEST_BUMP_DAYS.on = 1;
  TEST_BUMP_DAYS.value = 1;
  ASSERT_TRUE(peer.sendBytes(serverIdentify()));
  int rc = cuIdentifyResp(sess.get());
  // The switch is process-wide, so it is turned off before the first assertion that could end the
  // test.
  TEST_BUMP_DAYS.on = 0;
  TEST_BUMP_DAYS.value = 0;
  ASSERT_EQ(rc, 0);
  nfDate date = sess->sessGetDate(27);
  // One day after 31 December 2026: day, month and year all carry over, while the time stays at
  // 10:00:00.
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(&date), 7), hex("07 EB 01 01 0A 00 00"));
}

// A LAN-free session whose server (or agent) lacks AES gives up the client's
// AES bit and marks the session.
TEST_F(SessionVerbsTest, LanFreeWithoutAesTurnsAesOff) {
  // The bit is lost only on path 1 with a server that lacks bit 34. On paths 0 and 3 a missing bit
  // changes nothing.
  struct Row {
    uint8_t path;
    bool server34, agent34, aesOff;
  } rows[] = {
      {1, false, true, true},
      {1, true, true, false},
      {0, false, false, false},
      {3, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.path) << row.server34 << row.agent34);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(61, row.path);
    memset(sess->clientFuncMap, 0xFF, 16);
    unsigned char agent[16];
    setBits(agent, {});
    if (row.agent34) setBits(agent, {34});
    // The agent's map is put into the session directly, so only the server's verb has to be
    // received.
    sess->sessCopySAFuncMap(agent);
    ASSERT_TRUE(peer.sendBytes(serverIdentify(row.server34 ? mapOf({34}) : mapOf({}))));
    ASSERT_EQ(cuIdentifyResp(sess.get()), 0);
    // Both results are checked since they are set separately: the client bit is cleared and flag
    // 80 marks the session.
    EXPECT_EQ(sess->sessTestClientFuncMap(25), row.aesOff ? 0 : 1);
    EXPECT_EQ(sess->sessGetBool(80), row.aesOff ? 1 : 0);
  }
}

TEST_F(SessionVerbsTest, LanFreeIdentifyAnswersTheRelayAndStoresTheAgentFirst) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint8(61, 1);
  sess->sessSetPassword("secret12");
  // Version, level and map differ from the server's, so values stored under the wrong party's
  // attributes would show.
  Bytes agent = identifyVerb(187, 21, "AGENT1", "StorageAgent", mapOf({34, 40}), 4, {6, 1, 0, 3});
  // All three verbs are sent at once; a single cuIdentifyResp call must work through them in order
  // and stop after the last.
  ASSERT_TRUE(peer.sendBytes(kGetClientInfo + agent + serverIdentify(mapOf({34}))));

  ASSERT_EQ(cuIdentifyResp(sess.get()), 0);

  Bytes answer = sent(sess.get(), peer);
  ASSERT_EQ(answer.size(), 4737u);
  // An extended header: the short length is zero, the code byte is 08 and the type 0x10003 follows
  // the magic byte.
  EXPECT_EQ(answer.substr(0, 8), hex("00 00 08 A5 00 01 00 03"));
  // The password leaves in upper case although it was set in lower case.
  EXPECT_EQ(answer.substr(37, 8), "SECRET12");
  EXPECT_EQ(sess->sessGetUint8(83), 4);
  EXPECT_EQ(sess->sessGetUint8(81), 21);
  nfDate date = sess->sessGetDate(82);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(&date), 7), kServerDate);
  EXPECT_STREQ(sess->sessGetString(84), "AGENT1");
  EXPECT_STREQ(sess->sessGetString(85), "StorageAgent");
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(sess->saFuncMap), 16), mapOf({34, 40}));
  uint16_t level[4];
  sess->sessGetSALevel(&level[0], &level[1], &level[2], &level[3]);
  EXPECT_EQ(level[0], 6);
  EXPECT_EQ(level[3], 3);
  EXPECT_STREQ(sess->sessGetString(34), "SERVER1");
  EXPECT_EQ(sess->sessGetBool(80), 0) << "server and agent both have AES";
}

// The relay waits for the client information before it identifies the
// server: the answer must go out while the client waits for the next verb.
TEST_F(SessionVerbsTest, LanFreeIdentifyAnswersARelayThatWaitsForTheAnswer) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetUint8(61, 1);
  sess->sessSetPassword("secret12");
  ASSERT_TRUE(peer.sendBytes(kGetClientInfo));
  // Runs the parser alongside the test, because the server's identification is sent only after the
  // answer has been read. Called directly, it would wait for a verb this test had not yet sent.
  verb_session_test::ClientCall call([&] { return cuIdentifyResp(sess.get()); });
  // Read without a flush by the test, so the answer must have left the session on its own.
  Bytes answer = peer.readVerb();
  ASSERT_TRUE(peer.sendBytes(serverIdentify()));
  EXPECT_EQ(call.result(), 0);
  EXPECT_EQ(answer.size(), 4737u);
  EXPECT_EQ(answer.substr(0, 8), hex("00 00 08 A5 00 01 00 03"));
  EXPECT_STREQ(sess->sessGetString(34), "SERVER1");
}

TEST_F(SessionVerbsTest, AgentIdentityBoundsItsStrings) {
  // The same limits as for the server's strings, reached through the agent's verb.
  struct Row {
    size_t name, type;
    int rc;
  } rows[] = {{64, 32, 0}, {65, 2, 136}, {2, 33, 136}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.name << " " << row.type);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(61, 1);
    // The server's identification follows so that the accepted row can finish; in the refused rows
    // it stays unread.
    ASSERT_TRUE(peer.sendBytes(
        identifyVerb(187, 21, Bytes(row.name, 'A'), Bytes(row.type, 'S'), mapOf({})) +
        serverIdentify()));
    EXPECT_EQ(cuIdentifyResp(sess.get()), row.rc);
    EXPECT_EQ(sess->sessGetString(84), row.rc == 0 ? std::string(row.name, 'A') : "");
  }
}

TEST_F(SessionVerbsTest, DirectPathIdentifyRefusesGetClientInfoAndSendsNothing) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  sess->sessSetPassword("secret12");
  // The path attribute is left as connect set it, and the request must be refused there even
  // though a password is available.
  ASSERT_TRUE(peer.sendBytes(kGetClientInfo + serverIdentify()));

  EXPECT_EQ(cuIdentifyResp(sess.get()), 136);

  // The connection keeps bytes in order, so anything sent by the refused request would reach the
  // peer before the marker.
  sendMarker(sess.get());
  EXPECT_EQ(peer.readVerb(), marker()) << "nothing went out before the marker";
  EXPECT_NE(log().find("GetClientInfo refused"), std::string::npos) << log();
  EXPECT_STREQ(sess->sessGetString(34), "");
}

// ---- Sign-on replies -----------------------------------------------------------------------

TEST_F(SessionVerbsTest, SignOnRespHandsItsSettingsToTheSession) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // The 2 stands in two places, compression and backDel, and the limit 01 00 reads as 256 only
  // with the high byte first.
  ASSERT_TRUE(peer.sendBytes(signOnResp(0, "Linux", hex("01 02 01 01 02 01 01 01 00"))));
  ASSERT_EQ(cuSignOnResp(sess.get()), 0);
  EXPECT_STREQ(sess->sessGetString(35), "Linux");
  EXPECT_EQ(sess->sessGetUint8(21), 1);  // regMethod
  EXPECT_EQ(sess->sessGetUint8(20), 2);  // compression
  EXPECT_EQ(sess->sessGetUint8(11), 1);  // encryption
  EXPECT_EQ(sess->sessGetUint8(13), 1);  // archDel
  EXPECT_EQ(sess->sessGetUint8(14), 2);  // backDel
  EXPECT_EQ(sess->sessGetUint8(15), 1);  // disasterBackDel
  EXPECT_EQ(sess->sessGetUint8(16), 1);  // authentication
  EXPECT_EQ(sess->sessGetUint16(25), 256);
}

TEST_F(SessionVerbsTest, SignOnReplyResultCodes) {
  // Results 2 and 4 come back with 50 added. Result 19 is a success that sets flag 45 on a primary
  // session, but fails as 69 on a secondary one.
  struct Row {
    uint8_t result;
    int secondary;
    int rc;
    int flag45;
    uint16_t affinityAfterSignOnResp;
  } rows[] = {
      {0, 0, 0, 0, 7}, {2, 0, 52, 0, 0}, {19, 0, 0, 1, 7}, {19, 1, 69, 0, 0}, {4, 0, 54, 0, 0},
  };
  for (bool enhanced : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << enhanced << " " << int(row.result) << " "
                                      << row.secondary);
      VerbPeer peer;
      SessionPtr sess = connect(peer);
      ASSERT_NE(sess, nullptr);
      // Without bit 10 the enhanced reply's affinity is not read, so the 7 set below can be
      // changed only by the failure handling.
      setServerBits(sess.get(), {});
      sess->sessSetUint16(59, 7);
      sess->sessSetBool(58, row.secondary);
      ASSERT_TRUE(peer.sendBytes(enhanced ? signOnEResp(row.result) : signOnResp(row.result)));
      EXPECT_EQ(enhanced ? cuSignOnEResp(sess.get()) : cuSignOnResp(sess.get()), row.rc);
      EXPECT_EQ(sess->sessGetBool(45), row.flag45);
      // Only the plain reply forgets the affinity of a failed sign-on.
      EXPECT_EQ(sess->sessGetUint16(59), enhanced ? 7 : row.affinityAfterSignOnResp);
      sess->sessSetBool(58, 0);  // a secondary session leaves its policy object to its primary
    }
  }
}

TEST_F(SessionVerbsTest, SignOnRespBoundsThePlatform) {
  Bytes outside = signOnResp(0, "Linux");
  // "Linux" has 5 data bytes, and offset 2 with length 4 would end at 6.
  outside.replace(4, 4, ref(2, 4));
  struct Row {
    const char* what;
    Bytes verb;
    int rc;
  } rows[] = {
      {"16 bytes", signOnResp(0, Bytes(16, 'P')), 0},
      {"17 bytes", signOnResp(0, Bytes(17, 'P')), 136},
      {"outside", outside, 136},
      {"short fixed part", shortVerb(28, hex("00 00 00 00 00 01")), 136},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    ASSERT_TRUE(peer.sendBytes(row.verb));
    EXPECT_EQ(cuSignOnResp(sess.get()), row.rc);
    // The refused rows must leave the platform empty, so the string has to be checked before it is
    // stored.
    EXPECT_EQ(sess->sessGetString(35), row.rc == 0 ? std::string(16, 'P') : "");
  }
}

// Server bit 23 brings the CRC protocol and the mount-point limit, bit 10
// the user-id authorities and the affinity.
TEST_F(SessionVerbsTest, SignOnERespFormsByServerMap) {
  // Row two has kind 1, so its authorities are 2 and not the 5 in the reply. Row three already
  // holds affinity 0x44 and keeps it, and without bit 23 its limit is 999. Row four has bit 23
  // alone, so it takes the 8 but no affinity.
  struct Row {
    std::initializer_list<int> bits;
    uint8_t identityKind;
    uint16_t affinityBefore;
    uint16_t authorities, affinity, mountPoints;
  } rows[] = {
      {{23, 10}, 2, 0, 5, 0x33, 8},
      {{23, 10}, 1, 0, 2, 0x33, 8},
      {{10}, 2, 0x44, 5, 0x44, 999},
      {{23}, 2, 0, 2, 0, 8},
      {{}, 2, 0, 2, 0, 999},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.identityKind) << " " << row.affinityBefore << " "
                                    << row.mountPoints);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    setServerBits(sess.get(), row.bits);
    sess->sessSetUint8(53, row.identityKind);
    sess->sessSetUint16(59, row.affinityBefore);
    // Starts at another value so that the 2 expected below must come from the reply.
    sess->sessSetUint8(62, 1);
    ASSERT_TRUE(peer.sendBytes(signOnEResp(0)));
    ASSERT_EQ(cuSignOnEResp(sess.get()), 0);
    EXPECT_EQ(sess->sessGetUint16(49), row.authorities);
    EXPECT_EQ(sess->sessGetUint16(59), row.affinity);
    EXPECT_EQ(sess->sessGetUint16(65), row.mountPoints);
    EXPECT_EQ(sess->sessGetUint8(62), 2);
    // The timeout and the subfile setting are stored in every row, whatever bits the map has.
    EXPECT_EQ(sess->sessGetUint32(42), 600u);
    EXPECT_EQ(sess->sessGetUint8(60), 1);
  }
}

// The protocol a server of bit 23 names is the session's CRC mode: with 2
// every verb goes out behind a CRC verb.
TEST_F(SessionVerbsTest, SignOnERespProtocolBecomesTheCrcMode) {
  for (uint8_t protocol : {0, 2}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    setServerBits(sess.get(), {23});
    // The protocol byte is the only thing that changes between the two runs.
    ASSERT_TRUE(peer.sendBytes(signOnEResp(0, "", protocol)));
    ASSERT_EQ(cuSignOnEResp(sess.get()), 0);
    sendMarker(sess.get());
    Bytes first = peer.readVerb();
    // With protocol 2 the marker is the second verb read: a 21-byte extended verb of type 0x30000
    // comes first. With 0 the marker comes at once.
    if (protocol == 2) {
      ASSERT_EQ(first.size(), 21u);
      EXPECT_EQ(first.substr(0, 8), hex("00 00 08 A5 00 03 00 00"));
      first = peer.readVerb();
    }
    EXPECT_EQ(first, marker());
  }
}

TEST_F(SessionVerbsTest, SignOnERespEventVector) {
  // Bits count from the high end: 0x10 is bit 3 for event 14003, and 0x04 is bit 5 for event
  // 14005. Two different events show whether the old or the new vector is in the session.
  Bytes before(125, '\0');
  before[0] = 0x10;  // event 14003
  Bytes sent(125, '\0');
  sent[0] = 0x04;  // event 14005
  // No events keeps the old vector and 125 bytes replace it. The verb accepts 313 bytes, after
  // which neither event is set; 314 are refused before anything is stored, so the old vector
  // remains.
  struct Row {
    const char* what;
    Bytes events;
    int rc;
    int event14003, event14005;
  } rows[] = {
      {"none: kept", "", 0, 1, 0},
      {"125 bytes", sent, 0, 0, 1},
      {"313 bytes: cleared", Bytes(313, '\xFF'), 0, 0, 0},
      {"314 bytes", Bytes(314, '\xFF'), 136, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    sess->sessSetEventVector(reinterpret_cast<const unsigned char*>(before.data()), 125);
    ASSERT_TRUE(peer.sendBytes(signOnEResp(0, row.events)));
    EXPECT_EQ(cuSignOnEResp(sess.get()), row.rc);
    EXPECT_EQ(sess->sessTestEventVector(14003), row.event14003);
    EXPECT_EQ(sess->sessTestEventVector(14005), row.event14005);
  }
}

TEST_F(SessionVerbsTest, SignOnERespWithBrokenFieldsGives136) {
  Bytes outside = signOnEResp(0, Bytes(125, '\0'));
  // Offset 1 with length 125 ends at 126, one byte past the data.
  outside.replace(5, 4, ref(1, 125));
  struct Row {
    const char* what;
    Bytes verb;
  } rows[] = {{"vector outside", outside},
              {"short fixed part", shortVerb(31, hex("00 00 00 00 00"))}};
  // The second row has only 9 bytes with its header, well short of the fixed 29.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    ASSERT_TRUE(peer.sendBytes(row.verb));
    EXPECT_EQ(cuSignOnEResp(sess.get()), 136);
  }
}

TEST_F(SessionVerbsTest, RepliesOtherThanTheExpectedOneGive136AndAreLogged) {
  // Each of the three parsers meets a short verb of another type and at least one meets an
  // extended one. The function name in the log line tells which parser refused it.
  struct Row {
    const char* what;
    std::function<int(Sess_o*)> parse;
    const char* function;
    Bytes verb;
  } rows[] = {
      {"SignOnEResp for SignOnResp", cuSignOnResp, "cuSignOnResp", signOnEResp(0)},
      {"GetClientInfo for SignOnResp", cuSignOnResp, "cuSignOnResp", kGetClientInfo},
      {"SignOnResp for SignOnEResp", cuSignOnEResp, "cuSignOnEResp", signOnResp(0)},
      {"IdentifyResp for SignOnEResp", cuSignOnEResp, "cuSignOnEResp", serverIdentify()},
      {"Identify for NewClientSession", cuGetNewClientSession, "cuGetNewClientSession",
       hex("00 04 1D A5")},
      {"an extended verb for NewClientSession", cuGetNewClientSession, "cuGetNewClientSession",
       kGetClientInfo},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    ASSERT_TRUE(peer.sendBytes(row.verb));
    EXPECT_EQ(row.parse(sess.get()), 136);
    EXPECT_NE(log().find(std::string(row.function) + ": Out of sequence verb received."),
              std::string::npos)
        << log();
  }
}

TEST_F(SessionVerbsTest, NewClientSessionIsTaken) {
  VerbPeer peer;
  SessionPtr sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  // Code and magic byte are both A5 here, so the verb is recognised with the two looking alike.
  ASSERT_TRUE(peer.sendBytes(hex("00 04 A5 A5")));
  EXPECT_EQ(cuGetNewClientSession(sess.get()), 0);
}

TEST_F(SessionVerbsTest, ParsersPassOnAFailedReceipt) {
  std::function<int(Sess_o*)> parsers[] = {cuIdentifyResp, cuSignOnResp, cuSignOnEResp,
                                           cuGetNewClientSession};
  for (auto& parse : parsers) {
    VerbPeer peer;
    SessionPtr sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    peer.closeConnection();
    // The code for a lost connection is not pinned down, only that each parser reports a failure
    // instead of going on without a verb.
    EXPECT_NE(parse(sess.get()), 0);
  }
}

}  // namespace
