// The object sender on a session over a wire in memory: each action's verb,
// object type and owner; the object information behind it; empty objects
// without data verbs; link targets at and past their limit, with a leading
// 0x01 and retargeted since the scan; unknown actions refused before any verb.
#include "common/backup/object_sender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/backup/data_stream.h"
#include "common/backup/link_data.h"
#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_mutexes.h"
#include "common/files/file_spec.h"
#include "common/localdb/subfile_test_support.h"
#include "common/operations/txn_block.h"
#include "common/options/client_options.h"
#include "common/options/policy_object.h"
#include "common/messages/trace_classes.h"
#include "common/platform/file_systems.h"
#include "common/platform/platform_constants.h"
#include "common/platform/users.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for the file system query while the fixture is up. It fills just the basic type, so
// attributes are read as on ext4 whatever file system holds the temporary directory.
int ext4Answer(fileSpec_t*, fioStatFSInfo* info) {
  info->fsBasicType = platform::kFsCodeExt4;
  return 0;
}

struct Verb {
  // One byte for a verb with the short header, 16 bits for one with the long header, so 0x3E00 can
  // appear here as well as 141.
  uint32_t type;
  Bytes bytes;  // the whole verb
};

// Cuts everything written to the wire since the last clear into verbs. A short header has a
// big-endian length in bytes 0 and 1 and the type in byte 2. Type 8 marks the longer header, whose
// real type is in bytes 6 and 7 and whose length is read from bytes 10 and 11.
std::vector<Verb> sentVerbs() {
  const auto& out = session_test::wire().output;
  std::vector<Verb> verbs;
  size_t at = 0;
  while (at + 4 <= out.size()) {
    uint32_t type = out[at + 2], total = (uint32_t{out[at]} << 8) | out[at + 1];
    if (type == 8) {
      type = (uint32_t{out[at + 6]} << 8) | out[at + 7];
      total = (uint32_t{out[at + 10]} << 8) | out[at + 11];
    }
    // A length below 4 could not even cover the header, and a length of 0 would keep the loop on
    // the same spot for ever. Stopping here leaves at short of the end, which the check after the
    // loop reports.
    if (total < 4 || at + total > out.size()) break;
    verbs.push_back({type, Bytes(out.begin() + at, out.begin() + at + total)});
    at += total;
  }
  // Bytes left over mean a cut or malformed verb. The check does not end the test, so the verbs
  // found so far are still returned.
  EXPECT_EQ(at, out.size());
  return verbs;
}

// The field a reference at offset names, in a verb whose data starts at dataStart.
std::string field(const Verb& v, size_t offset, size_t dataStart) {
  // A reference is four bytes, a big-endian offset and a big-endian length, with the offset
  // counted from dataStart. With dataStart 43, the bytes 00 05 00 03 name bytes 48 to 50 of the
  // verb.
  size_t at = (size_t{v.bytes[offset]} << 8) | v.bytes[offset + 1];
  size_t len = (size_t{v.bytes[offset + 2]} << 8) | v.bytes[offset + 3];
  // A reference past the end of the verb gives a text that no expected value equals, so the
  // caller's comparison fails instead of reading beyond the buffer.
  if (dataStart + at + len > v.bytes.size()) return "<outside>";
  return std::string(v.bytes.begin() + dataStart + at, v.bytes.begin() + dataStart + at + len);
}

// Gives each test an open session on the in-memory wire, a directory for real files and options of
// its own behind the global optionsP. A test builds an item with itemFor, sends it with sendItem
// and reads the result with sentVerbs.
class ObjectSender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // The global pointer is swapped for the time of the test; TearDown puts the old one back
    // before the fixture's options are freed.
    saved = optionsP;
    options = std::make_unique<clientOptions>(CLBackup);
    optionsP = options.get();
    ASSERT_EQ(fioMutexInit(), 0);
    files::setStatFsCall(ext4Answer);
    sess.reset(new_SessionObject(options.get(), 0));
    ASSERT_NE(sess, nullptr);
    ASSERT_EQ(session_test::initOverFakeWire(sess.get()), 0);
    ASSERT_EQ(sess->sessOpen(), 0);
    // Two different texts, so that an owner seen on the wire tells which of the session's strings
    // it came from.
    sess->sessSetString(8, "signon-owner");
    sess->sessSetString(39, "owner-attribute");
    idObj = new_idObject();
    ASSERT_NE(idObj, nullptr);
    // Files the tests create belong to the effective user, so this is the owner expected wherever
    // the sender takes it from the file.
    GetSingleIDName(geteuid(), owner, kIdUser);
  }
  void TearDown() override {
    delete_idObject(idObj);
    files::setStatFsCall(nullptr);
    optionsP = saved;
  }

  void writeFile(const std::string& name, const std::string& bytes) {
    // O_TRUNC lets a test call this again with the same name to replace the content, as the
    // subfile tests do between the base and the delta.
    int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  // An item for the object name in the directory, its attributes read.
  TxnBlock itemFor(const std::string& name, int action) {
    TxnBlock item{};
    item.action = action;
    // The fixture's vector owns the specification and the item holds a plain pointer to it, so the
    // item can be returned by value and stays usable until the fixture goes. The directory is the
    // file space, the path is empty and the name keeps its leading slash.
    specs.emplace_back(fmNewFileSpec(dir.path().c_str(), "", ("/" + name).c_str()));
    item.fileSpec = specs.back().get();
    item.fileSpec->fsID = 7;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(fioGetAttrib(item.fileSpec, &item.attrib, 0), 0);
    item.attrib.mgmtClass = 3;
    item.attrib.copyGroup = 11;
    item.mountWait = 2;
    return item;
  }

  // Empties the wire first, so that sentVerbs afterwards shows this send alone. It passes no
  // callback and no subfile object; tests that need either call sdSendObj differently.
  int sendItem(TxnBlock* item) {
    session_test::wire().output.clear();
    return sdSendObj(sess.get(), item, nullptr, nullptr, nullptr, 0, idObj, nullptr, nullptr, 0,
                     0, nullptr);
  }

  core_test::TempDir dir;
  // Members are destroyed in reverse order, so the session declared below goes before the options
  // it was made from.
  std::unique_ptr<clientOptions> options;
  clientOptions* saved = nullptr;
  verb_session_test::SessionPtr sess;
  idObject_t* idObj = nullptr;
  char owner[kIdNameSize] = "";
  std::vector<fileSpecPtr> specs;
};

// Sends one object per row and compares the first verb with the row. The rows show three sources
// of the owner: the file itself, the session's string 8 and, for action 30, its string 39.
TEST_F(ObjectSender, EachActionReachesTheWireWithItsVerbTypeAndOwner) {
  writeFile("f", "0123456789");
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0750), 0);
  struct Case {
    const char* name;
    const char* object;
    int action;
    // Makes the migration server's name differ from the session's server name. Action 24 appears
    // with both settings, as the comparison turns its verb from 141 into 137.
    bool migrateElsewhere;
    uint32_t verb;  // 141 BackIns, 137 ArchIns, 145 BackUpd
    uint8_t objType;
    std::string owner;
  } cases[] = {
      {"1 backup file", "f", 1, false, 141, 1, owner},
      {"2 backup directory", "d", 2, false, 141, 2, owner},
      {"6 archive file", "f", 6, false, 137, 1, "signon-owner"},
      {"9 attribute update of a directory", "d", 9, false, 145, 2, owner},
      {"9 attribute update of a file", "f", 9, false, 145, 1, owner},
      {"23 migration object", "f", 23, false, 141, 1, owner},
      {"24 with the migration server the session's: backed up", "f", 24, false, 141, 1,
       "signon-owner"},
      {"24 with another migration server: archived", "f", 24, true, 137, 1, "signon-owner"},
      {"28 with another migration server: archived", "f", 28, true, 137, 1, "signon-owner"},
      {"25 archive variant", "f", 25, false, 137, 1, "signon-owner"},
      {"29 archive directory", "d", 29, false, 137, 2, "signon-owner"},
      {"30 directory stored as a link", "d", 30, false, 141, 1, "owner-attribute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snprintf(options->serverName, sizeof options->serverName, "%s", "SRV");
    snprintf(options->migrateServer, sizeof options->migrateServer, "%s",
             c.migrateElsewhere ? "OTHER" : "SRV");
    TxnBlock item = itemFor(c.object, c.action);
    // Type and mode are kept before the send, because action 30 changes the item's own attributes
    // and not just the bytes on the wire.
    const uint16_t typeBefore = item.attrib.type;
    const uint32_t modeBefore = item.attrib.dep.mode;
    ASSERT_EQ(sendItem(&item), 0);
    std::vector<Verb> verbs = sentVerbs();
    ASSERT_FALSE(verbs.empty());
    const Verb& v = verbs[0];
    EXPECT_EQ(v.type, c.verb);
    EXPECT_EQ(v.bytes[8], c.objType);
    // Each verb has a fixed part of its own length, and references count from its end. For 145 the
    // owner's reference is at 23 to 26 and the object information's at 27 to 30, so the data
    // starts at 31.
    const size_t dataStart = c.verb == 141 ? 43 : c.verb == 137 ? 47 : 31;
    const size_t ownerAt = c.verb == 145 ? 23 : 25;
    const size_t infoAt = c.verb == 141 ? 29 : c.verb == 137 ? 33 : 27;
    EXPECT_EQ(field(v, ownerAt, dataStart), c.owner);
    std::string info = field(v, infoAt, dataStart);
    // 22 bytes of header and 114 of platform part make 136. The exact length also shows that no
    // case maps follow for these specifications.
    ASSERT_EQ(info.size(), 22u + 114u);
    EXPECT_EQ(static_cast<uint8_t>(info[0]), 8);
    EXPECT_EQ(static_cast<uint8_t>(info[1]), 9);
    const uint16_t wireType = static_cast<uint16_t>((uint8_t(info[16]) << 8) | uint8_t(info[17]));
    if (c.action == 30) {
      EXPECT_EQ(wireType, (typeBefore ^ 0x28) | 0x10);
      // The exclusive or clears the directory bit and the or sets the symbolic link type, while
      // the permissions stay. A directory of mode 0750 goes from 0x41E8 through 0x01E8 to 0xA1E8.
      EXPECT_EQ(item.attrib.dep.mode, (modeBefore ^ 0x4000) | 0xA000);
      EXPECT_EQ(verbs.size(), 1u);  // mount-point queries answer empty here
    } else {
      EXPECT_EQ(wireType, typeBefore);
    }
    // An attribute update carries no content even for a file, and directories have none, so in
    // both cases the first verb is the only one.
    const bool hasData = std::string(c.object) == "f" && c.action != 9;
    ASSERT_EQ(verbs.size(), hasData ? 2u : 1u);
    if (hasData) {
      EXPECT_EQ(verbs[1].type, 7u);
    }
  }
}

TEST_F(ObjectSender, FlagsSayCompressedAndEncryptedInTheHeader) {
  writeFile("f", std::string(5000, 'x'));
  TxnBlock item = itemFor("f", 1);
  item.compress = 2;
  item.encrType = 0x82;
  item.key = const_cast<char*>("k");
  item.attrib.flags |= 0x0040;  // bit 6 is the sender's to clear
  session_test::wire().output.clear();
  // Without the crypto library the data step fails, after the insert went out.
  sdSendObj(sess.get(), &item, nullptr, nullptr, nullptr, 0, idObj, nullptr, nullptr, 0, 0,
            nullptr);
  std::vector<Verb> verbs = sentVerbs();
  ASSERT_FALSE(verbs.empty());
  std::string info = field(verbs[0], 29, 43);
  // Protects the two reads below: a bad reference yields the nine characters of "<outside>", which
  // stops the test here.
  ASSERT_GE(info.size(), 22u);
  EXPECT_EQ(static_cast<uint8_t>(info[18]), 0xA0);
  // Neither 0xA0 nor 0x03 contains 0x40, so the bit set in the item's flags before the send did
  // not reach the wire.
  EXPECT_EQ(static_cast<uint8_t>(info[19]), 0x03);
}

TEST_F(ObjectSender, TheSizeEstimateRoundsUpAndAnEmptyFileHasNoDataVerb) {
  // Ten bytes of content. The estimate is read from bytes 33 to 40 of the insert, a big-endian
  // 64-bit number right after the object information's reference at 29 to 32.
  writeFile("f", "0123456789");
  writeFile("empty", "");
  TxnBlock item = itemFor("f", 1);
  ASSERT_EQ(sendItem(&item), 0);
  std::vector<Verb> verbs = sentVerbs();
  ASSERT_EQ(verbs.size(), 2u);
  // 20 stream bytes and one, rounded up: 1,024.
  EXPECT_EQ(Bytes(verbs[0].bytes.begin() + 33, verbs[0].bytes.begin() + 41),
            (Bytes{0, 0, 0, 0, 0, 0, 0x04, 0x00}));
  item = itemFor("f", 1);
  item.sizeExceeded = 1;
  ASSERT_EQ(sendItem(&item), 0);
  verbs = sentVerbs();
  // 1,024 and 102,400 make 103,424, which is 0x19400: sizeExceeded raises the estimate by a fixed
  // amount here, though the file is the same.
  EXPECT_EQ(Bytes(verbs[0].bytes.begin() + 33, verbs[0].bytes.begin() + 41),
            (Bytes{0, 0, 0, 0, 0, 0x01, 0x94, 0x00}));  // 1,024 + 102,400

  TxnBlock empty = itemFor("empty", 1);
  // A stale count from an earlier try. The sender has to reset it even when it sends no data verb,
  // or the caller would add up bytes that never went out.
  empty.bytesSent = 99;
  ASSERT_EQ(sendItem(&empty), 0);
  verbs = sentVerbs();
  ASSERT_EQ(verbs.size(), 1u);
  EXPECT_EQ(verbs[0].type, 141u);
  EXPECT_EQ(empty.bytesSent, 0u);
  EXPECT_EQ(empty.bytesCompressed, 0u);
}

TEST_F(ObjectSender, UnknownActionsAreRefusedBeforeAnyVerb) {
  writeFile("f", "x");
  for (int action : {26, 27, 3, 99}) {
    SCOPED_TRACE(action);
    TxnBlock item = itemFor("f", action);
    // The code alone would not show when the refusal came; the empty wire checked next does, since
    // an insert would have left its bytes there.
    EXPECT_EQ(sendItem(&item), kRcUnknownAction);
    EXPECT_TRUE(session_test::wire().output.empty());
  }
}

TEST_F(ObjectSender, LinkTargetsTravelInOneClassicVerb) {
  struct Case {
    const char* name;
    std::string target;
    int rc;
    // Bytes expected in the data verb ahead of the target itself; empty where the target goes out
    // unchanged.
    Bytes payloadPrefix;
  } cases[] = {
      {"plain", "some/target", 0, {}},
      {"leading 0x01 gets 0x00 in front", std::string("\x01rest", 5), 0, {0x00}},
      {"the longest target Linux makes", std::string(4095, 'a'), 0, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "l" + std::to_string(n++);
    // Long targets need no existing object: the link itself is what is read.
    ASSERT_EQ(symlink(c.target.c_str(), dir.file(name).c_str()), 0) << strerror(errno);
    TxnBlock item = itemFor(name, 4);
    // For a symbolic link the size in the attributes is the length of its target. The sender's
    // length check relies on this value.
    ASSERT_EQ(item.attrib.size, c.target.size());
    EXPECT_EQ(sendItem(&item), c.rc);
    std::vector<Verb> verbs = sentVerbs();
    ASSERT_GE(verbs.size(), 1u);
    EXPECT_EQ(verbs[0].type, 141u);
    if (c.rc != 0) {
      EXPECT_EQ(verbs.size(), 1u);
      continue;
    }
    ASSERT_EQ(verbs.size(), 2u);
    const Verb& d = verbs[1];
    EXPECT_EQ(d.type, 7u);
    Bytes payload = c.payloadPrefix;
    payload.insert(payload.end(), c.target.begin(), c.target.end());
    // Four bytes of header and the payload. The plain target of 11 bytes gives a verb of 15; the
    // one that starts with 0x01 gives 4 + 1 + 5 = 10.
    EXPECT_EQ(d.bytes.size(), 4 + payload.size());
    EXPECT_EQ(Bytes(d.bytes.begin() + 4, d.bytes.end()), payload);
    // The count covers the whole verb, header and added prefix byte included, not just the
    // target's length.
    EXPECT_EQ(item.bytesSent, d.bytes.size());
  }
}

// Linux makes no target past 4,095 bytes: the limit is shown on the length
// the attributes give, which the sender checks before it reads the link.
TEST_F(ObjectSender, ATargetOf32764BytesGives128And32763PassesTheCheck) {
  ASSERT_EQ(symlink("x", dir.file("l").c_str()), 0);
  TxnBlock item = itemFor("l", 4);
  // With the 4-byte header this length would make a verb of 32,768 bytes, while 32,763 makes
  // 32,767. Only the attributes are changed; the link on disk keeps its one-byte target.
  item.attrib.size = 32764;
  EXPECT_EQ(sendItem(&item), 128);
  EXPECT_EQ(sentVerbs().size(), 1u);  // the insert only
  // Starts at a value other than 0, so the last check proves that SendSymData sets the count even
  // when it fails.
  uint64_t sent = 7;
  // Past the length check, the one-byte target differs: changed, not too long.
  EXPECT_EQ(SendSymData(sess.get(), dir.file("l").c_str(), nullptr, nullptr, 32763, &sent),
            kRcFileChanged);
  EXPECT_EQ(sent, 0u);
}

TEST_F(ObjectSender, ALinkMadeLongerSinceTheScanGives153) {
  ASSERT_EQ(symlink("short", dir.file("l").c_str()), 0);
  // The attributes are read while the target has 5 bytes. The link is then replaced by one of 20
  // bytes, so the send finds a length that no longer matches the item.
  TxnBlock item = itemFor("l", 4);
  ASSERT_EQ(unlink(dir.file("l").c_str()), 0);
  ASSERT_EQ(symlink("a much longer target", dir.file("l").c_str()), 0);
  EXPECT_EQ(sendItem(&item), kRcFileChanged);
  // The insert is already out when the link is read, so a changed link leaves an insert without
  // data on the wire.
  EXPECT_EQ(sentVerbs().size(), 1u);
}

// Plants a wrong modification time and looks whether the send replaces it. A fresh value in the
// item is the sign that the attributes were read again.
TEST_F(ObjectSender, AStaticFileAbove100MiBIsReadAgainBeforeItIsSent) {
  S_copyGroup staticGroup{};
  staticGroup.copySerial = 1;
  S_mclass cls{};
  cls.backupCG = &staticGroup;
  TEST_NO_DATA.on = 1;  // the insert is what shows the attributes
  // The limit, 100 x 1,024 x 1,024 = 104,857,600, and one byte more: the first size must keep the
  // planted time, the second must not.
  for (uint64_t size : {uint64_t{104857600}, uint64_t{104857601}}) {
    SCOPED_TRACE(size);
    const std::string name = "big" + std::to_string(size);
    int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT, 0640);
    ASSERT_GE(fd, 0);
    // Sets the length without writing content, so the test need not write 100 MiB for each size.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
    TxnBlock item = itemFor(name, 1);
    const uint32_t real = item.attrib.dep.mtime;
    item.attrib.boundClass = &cls;
    item.attrib.dep.mtime = 12345;  // as the scan saw it
    ASSERT_EQ(sendItem(&item), 0);
    EXPECT_EQ(item.attrib.dep.mtime, size > 104857600 ? real : 12345u);
    EXPECT_EQ(item.attrib.boundClass, &cls);  // the caller's fields stay
    EXPECT_EQ(sentVerbs().size(), 1u);
  }
  // The switch is global and would otherwise suppress the data verbs that later tests count.
  TEST_NO_DATA.on = 0;
}

// A specification that ignores case carries the case maps: the path's
// behind one length byte, or behind FF and a big-endian u32 past 1,024
// bytes, then the file name's.
TEST_F(ObjectSender, CaseMapsFollowThePlatformPart) {
  struct Case {
    const char* name;
    std::string hl, ll;
    // The map bytes after the platform part. In the first row 01 is the length of the path's map,
    // 00 that map, and 09 the file name's map, which has no length. In the second row the path has
    // 1,025 bytes, so FF and a four-byte length come first although the map is still one byte: the
    // path's length picks the form, not the map's.
    Bytes maps;
  } cases[] = {
      {"short upper-case path, mixed name", "/ABC", "/Xy", {0x01, 0x00, 0x09}},
      {"path of 1,025 lower-case bytes", "/" + std::string(1024, 'a'), "/Xy",
       {0xFF, 0x00, 0x00, 0x00, 0x01, 0x02, 0x09}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    specs.emplace_back(fmNewFileSpec(dir.path().c_str(), c.hl.c_str(), c.ll.c_str()));
    fileSpec_t* spec = specs.back().get();
    spec->fsID = 7;
    spec->bIsFSCaseSensitive = 0;
    // Filled by hand instead of by itemFor, as no such path exists on disk. Action 9 sends
    // attributes alone, so there is no content to be read.
    TxnBlock item{};
    item.action = 9;
    item.fileSpec = spec;
    item.attrib.type = 1 | 8;
    item.attrib.copyGroup = 11;
    item.attrib.mgmtClass = 3;
    ASSERT_EQ(sendItem(&item), 0);
    std::vector<Verb> verbs = sentVerbs();
    ASSERT_EQ(verbs.size(), 1u);
    std::string info = field(verbs[0], 27, 31);
    // 136 bytes without maps, so 139 in the first row and 143 in the second.
    ASSERT_EQ(info.size(), 136 + c.maps.size());
    EXPECT_EQ(Bytes(info.begin() + 136, info.end()), c.maps);
    EXPECT_EQ(std::string(spec->hl), c.hl);  // the local names stay as they are
  }
}

TEST_F(ObjectSender, ARenameFollowsTheUpdate) {
  writeFile("f", "x");
  TxnBlock item = itemFor("f", 9);
  // The flag and both new names belong to the specification; the item's action stays a plain
  // update, and the rename goes out as a verb of its own.
  fmSetDoRename(item.fileSpec, 1);
  fmSetNewPathName(item.fileSpec, "/new");
  fmSetNewFileName(item.fileSpec, "/g");
  ASSERT_EQ(sendItem(&item), 0);
  std::vector<Verb> verbs = sentVerbs();
  ASSERT_EQ(verbs.size(), 2u);
  EXPECT_EQ(verbs[0].type, 145u);
  EXPECT_EQ(verbs[1].type, 150u);

  // After a file's data, not before it.
  TxnBlock file = itemFor("f", 1);
  fmSetDoRename(file.fileSpec, 1);
  fmSetNewPathName(file.fileSpec, "/new");
  fmSetNewFileName(file.fileSpec, "/g");
  ASSERT_EQ(sendItem(&file), 0);
  verbs = sentVerbs();
  ASSERT_EQ(verbs.size(), 3u);
  EXPECT_EQ(verbs[0].type, 141u);
  EXPECT_EQ(verbs[1].type, 7u);
  EXPECT_EQ(verbs[2].type, 150u);
}

TEST_F(ObjectSender, AnAnswerButGoOnToProgressEndsTheSend) {
  writeFile("f", std::string(100000, 'q'));
  TxnBlock item = itemFor("f", 1);
  session_test::wire().output.clear();
  int calls = 0;
  // Answers 101 to every code and counts the calls with code 67. The counter travels through the
  // data pointer because only a lambda without captures converts to the plain function pointer
  // txnCb.
  auto stop = [](int code, TxnBlock*, void* data) {
    if (code == 67) ++*static_cast<int*>(data);
    return 101;
  };
  EXPECT_EQ(sdSendObj(sess.get(), &item, stop, &calls, nullptr, 0, idObj, nullptr, nullptr, 0, 0,
                      nullptr),
            101);
  // One call, though 100,000 bytes were to be sent: the sender neither asks again nor sends more
  // after the refusal, and hands the callback's answer back as its own result.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sentVerbs().size(), 2u);  // the insert and the first data verb
}

TEST_F(ObjectSender, AGroupLeaderClosesTheGroupAndGoesInAsType11) {
  unsigned char map[16];
  verb_session_test::setBits(map, {15});
  sess->sessCopyFuncMap(map);
  // These names need no file on disk: the leader goes in from the specification, the attributes
  // and the size given to the call.
  specs.emplace_back(fmNewFileSpec("/fs", "/dir", "/leader"));
  fileSpec_t* spec = specs.back().get();
  spec->fsID = 7;
  Attrib attr{};
  attr.mgmtClass = 3;
  attr.copyGroup = 11;
  session_test::wire().output.clear();
  ASSERT_EQ(sdSendGroupLeader(sess.get(), spec, &attr, 4096), 0);
  std::vector<Verb> verbs = sentVerbs();
  ASSERT_EQ(verbs.size(), 2u);
  // The group verb must come before the insert. Its type does not fit one byte, so it has the long
  // header and its own fields are checked at bytes 13 and 14.
  EXPECT_EQ(verbs[0].type, 0x3E00u);
  EXPECT_EQ(verbs[0].bytes[13], 3);  // CLOSE
  EXPECT_EQ(verbs[0].bytes[14], 2);  // peer group
  EXPECT_EQ(verbs[1].type, 198u);
  EXPECT_EQ(verbs[1].bytes[8], 11);
  EXPECT_EQ(field(verbs[1], 25, 79), "owner-attribute");
  // The size passed in is also written to the caller's attributes, which were zero before the
  // call.
  EXPECT_EQ(attr.size, 4096u);
}


// Subfile backup on a platform that supports it: the first backup of a file
// keeps it as a base, the next one of the changed file sends a delta.
class SubfileSender : public ObjectSender {
 protected:
  void SetUp() override {
    // Runs first, because it creates the options and the session that the lines below change.
    ObjectSender::SetUp();
    options->subfileBackup = 1;
    snprintf(options->subfileCachePath, sizeof options->subfileCachePath, "%s",
             cache.path().c_str());
    options->subfileCacheSize = 10 << 20;
    TEST_DELTACOMPRESS.on.store(1);  // the server's grant of subfile backup
    // The session works with its own copy of the options.
    const_cast<clientOptions*>(sessOptionsInForce(sess.get()))->subfileBackup = 1;
    int rc = 0;
    // Made last, once the cache path, the cache size and the switches are in place.
    dc = new_dcObject(nullptr, 2, &rc);
    ASSERT_NE(dc, nullptr) << rc;
  }
  void TearDown() override {
    // The cache object goes while the fixture's options are still installed; the base TearDown
    // afterwards takes them out of optionsP.
    destroy_dcObject(dc);
    TEST_DELTACOMPRESS.on.store(0);
    ObjectSender::TearDown();
  }
  // Differs from sendItem in passing the subfile object, without which the base class's tests send
  // every file whole.
  int sendWith(TxnBlock* item) {
    session_test::wire().output.clear();
    return sdSendObj(sess.get(), item, nullptr, nullptr, nullptr, 0, idObj, dc, nullptr, 0, 0,
                     nullptr);
  }
  // Sends the file once as a base, as the consumer settles it, and saves.
  void cacheBase(const std::string& name) {
    TxnBlock item = itemFor(name, 1);
    ASSERT_EQ(sendWith(&item), 0);
    // The tests meet three values: 2 when the file went whole as a new base, 1 when a delta went,
    // and 0 when subfile backup took no part.
    ASSERT_EQ(item.fileSpec->deltaSent, 2);
    // Kept so that a test can look up the entry again after the cache object has been replaced.
    key = static_cast<int>(item.fileSpec->deltaCacheKey);
    dc->ccMarkEntry(dc, key, 1);
    dc->ccMarkEntry(dc, key, 4);
    // Closing the cache and making a new object lets the next send work from what was saved, not
    // from what the first object held in memory.
    destroy_dcObject(dc);
    int rc = 0;
    dc = new_dcObject(nullptr, 2, &rc);
    ASSERT_NE(dc, nullptr);
  }
  // Adds up whole data verbs, headers included. That is enough to compare a delta with a full
  // send.
  static uint64_t dataBytes(const std::vector<Verb>& verbs) {
    uint64_t n = 0;
    for (const Verb& v : verbs)
      if (v.type == 7) n += v.bytes.size();
    return n;
  }

  subfile_test::SeamScope seam;
  subfile_test::AnchorScope anchor;
  // Apart from dir, so the cache's own files never lie among the files being backed up.
  core_test::TempDir cache;
  dcObject* dc = nullptr;
  int key = -1;
};

TEST_F(SubfileSender, ChangedFileGoesAsADeltaObjectAndItsDeltaFileIsRemoved) {
  std::string content(200000, 'a');
  // 7,919 leaves 15 when divided by 26, so the text starts a, p, e and repeats after 26 letters:
  // the same content in every run.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7919) % 26);
  writeFile("f", content);
  cacheBase("f");
  // cacheBase sends once and nothing has cleared the wire since, so these are still the verbs of
  // the base.
  std::vector<Verb> verbs = sentVerbs();
  ASSERT_FALSE(verbs.empty());
  EXPECT_EQ(verbs[0].bytes[8], 1);  // the base goes whole
  uint64_t wholeData = dataBytes(verbs);

  // Ten bytes for ten bytes: the file keeps its 200,000 bytes, and only this short stretch differs
  // from the base.
  content.replace(100000, 10, "0123456789");
  writeFile("f", content);
  TxnBlock item = itemFor("f", 1);
  ASSERT_EQ(sendWith(&item), 0);
  verbs = sentVerbs();
  ASSERT_FALSE(verbs.empty());
  EXPECT_EQ(verbs[0].type, 141u);
  EXPECT_EQ(verbs[0].bytes[8], 9);
  EXPECT_EQ(item.fileSpec->deltaSent, 1);
  ASSERT_NE(item.fileSpec->deltaFileName, nullptr);
  EXPECT_NE(std::string(item.fileSpec->deltaFileName).find(cache.path() + "/.d"), std::string::npos);
  EXPECT_LT(dataBytes(verbs), wholeData / 10);
  struct stat st {};
  EXPECT_NE(stat(item.fileSpec->deltaFileName, &st), 0);  // removed after sending
  ccHashEntry* e = dc->ccGetHashEntry(dc, key);
  ASSERT_NE(e, nullptr);
  // The entry is still busy after the delta, as this test does not settle it with ccMarkEntry the
  // way cacheBase does for the base.
  EXPECT_EQ(e->busy, 1u);
  EXPECT_LT(e->compression, 0.1f);
}

TEST_F(SubfileSender, SavedDeltaFileStaysWithTheTestSwitch) {
  std::string content(50000, 'x');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  writeFile("f", content);
  cacheBase("f");
  // Flips a single bit. Byte 100 holds 3,100 modulo 256, which is 0x1C, and becomes 0x1D.
  content[100] ^= 1;
  writeFile("f", content);
  TEST_SAVEDELTAFILE.on.store(1);
  TxnBlock item = itemFor("f", 1);
  int rc = sendWith(&item);
  // Switched off before any assertion on the result, so a failure can't leave it on for other
  // tests.
  TEST_SAVEDELTAFILE.on.store(0);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(item.fileSpec->deltaSent, 1);
  std::ifstream in(item.fileSpec->deltaFileName, std::ios::binary);
  std::string delta((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(delta.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(delta[0]), 0xC5);
  EXPECT_EQ(static_cast<uint8_t>(delta.back()), 0x00);
  // The size is kept as two 32-bit halves; joined, they must equal the length of the file on disk.
  uint64_t size = (uint64_t{item.fileSpec->deltaSize.hi} << 32) | item.fileSpec->deltaSize.lo;
  EXPECT_EQ(size, delta.size());
  unlink(item.fileSpec->deltaFileName);
}

TEST_F(SubfileSender, ARetriedTransactionSendsTheFileWhole) {
  std::string content(50000, 'y');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
  writeFile("f", content);
  cacheBase("f");
  content[100] ^= 1;
  writeFile("f", content);
  // More than two retries send the file whole, and exactly two still send a delta. With 3 first,
  // the second pass also shows that the whole send left the base usable.
  for (int retries : {3, 2}) {
    TxnBlock item = itemFor("f", 1);
    item.retries = retries;
    ASSERT_EQ(sendWith(&item), 0);
    std::vector<Verb> verbs = sentVerbs();
    ASSERT_FALSE(verbs.empty());
    EXPECT_EQ(verbs[0].bytes[8], retries > 2 ? 1 : 9) << retries;
  }
}

TEST_F(SubfileSender, WithoutTheSessionsGrantNothingIsCached) {
  // The client's option and the cache object stay in place, so the server's missing grant alone
  // decides the outcome.
  TEST_DELTACOMPRESS.on.store(0);
  writeFile("f", std::string(5000, 'z'));
  TxnBlock item = itemFor("f", 1);
  ASSERT_EQ(sendWith(&item), 0);
  EXPECT_EQ(item.fileSpec->deltaSent, 0);
  // The list's top is still -1, so the send added no entry to the cache.
  EXPECT_EQ(dc->priv->header->lruTop, -1);
}

}  // namespace
