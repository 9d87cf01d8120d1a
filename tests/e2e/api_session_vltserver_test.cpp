// Sessions of the client API library against vltserver: the session start in
// its three forms, the checks that end it before or after sign-on, the
// expired password, the implicit set-up of a single-threaded caller, many
// threads at once, the session information and the end of a handle. Every
// case runs in a child process of its own, since the library's set-up is
// process-wide.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/session.h"
#include "common/files/corr_table.h"
#include "common/verbs/fs_verbs.h"
#include "common/options/client_options.h"
#include "libraries/api/api_internal.h"
#include "libraries/api/api_test_support.h"
#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace {

using api_test::runInChild;

using api_e2e::ApiSessionCase;
using api_e2e::libraryVersion;
using api_e2e::multiThreadedSetUp;
using api_e2e::Start;

// Follows one complete session: the start, the internal record behind the handle, the session
// information and the end. What the start returned in its out record has to agree with what the
// query reports later.
TEST_F(ApiSessionCase, AVersion4StartSignsOnAndAnnouncesTheServer) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    CHILD_CHECK(s.handle == 1, 3);
    CHILD_CHECK(std::string(s.out.serverName) == "VLTSERVER", 4);
    // Either number may be 0 by itself, but not both.
    CHILD_CHECK(s.out.serverVer != 0 || s.out.serverRel != 0, 5);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anFindAnchor(s.handle, &a) == 0 && a->dsData->state == stSignedOn, 6);
    // A complete start leaves this table in place; the expired password and the administrative
    // sign-on end with it null.
    CHILD_CHECK(a->dsData->corrTable != nullptr, 7);
    kvdApiSessInfo info{};
    info.stVersion = 3;
    CHILD_CHECK(kvdQuerySessInfo(s.handle, &info) == 0, 8);
    CHILD_CHECK(std::string(info.serverName) == "VLTSERVER", 9);
    CHILD_CHECK(info.serverVer == s.out.serverVer && info.serverRel == s.out.serverRel, 10);
    CHILD_CHECK(std::string(info.serverAddress) == "127.0.0.1", 11);
    CHILD_CHECK(info.fsDelimiter == '/' && info.dirDelimiter == '/', 12);
    CHILD_CHECK(info.domainName[0] != '\0' && info.defaultMCName[0] != '\0', 13);
    CHILD_CHECK(info.serverDate.year >= 2024, 14);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 15);
    // The first end removed the handle, so the second finds none and returns 2014.
    CHILD_CHECK(kvdTerminate(s.handle) == 2014, 16);
    CHILD_CHECK(kvdCleanUp(1) == 0, 17);
    return 0;
  });
}

// Starts one session through vltInit and one through vltInitEx with a version 1 record, both open
// at once in the same process.
TEST_F(ApiSessionCase, TheClassicFormsSignOn) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    vltApiVersion v{6, 1, 5};
    vltHandle_t h = 0;
    CHILD_CHECK(vltInit(&h, &v, nullptr, nullptr, "SECRET1", "TESTAPP", nullptr, nullptr) == 0, 2);
    kvdApiVersionEx ex = libraryVersion();
    vltInitExIn_t in{};
    in.stVersion = 1;
    in.apiVersion = &ex;
    in.nodePassword = "SECRET1";
    in.dirDelimiter = '\\';  // ignored for a version 1 record
    vltInitExOut_t out{};
    out.stVersion = 2;
    vltHandle_t h2 = 0;
    CHILD_CHECK(vltInitEx(&h2, &in, &out) == 0, 3);
    // Handles are given out in order, 1 and then 2, while both sessions are open.
    CHILD_CHECK(h == 1 && h2 == 2, 4);
    CHILD_CHECK(std::string(out.serverName) == "VLTSERVER", 5);
    kvdApiSessInfo info{};
    info.stVersion = 3;
    // Reads back the slash and not the backslash put in the record above.
    CHILD_CHECK(kvdQuerySessInfo(h2, &info) == 0 && info.dirDelimiter == '/', 6);
    CHILD_CHECK(kvdQuerySessInfo(h, &info) == 0 && std::string(info.applType) == "TESTAPP", 7);
    CHILD_CHECK(vltTerminate(h) == 0 && vltTerminate(h2) == 0, 8);
    CHILD_CHECK(vltCleanUp(1) == 0, 9);
    return 0;
  });
}

// Runs one start per row of a table. After each row the handle must be 0 and the anchor list
// empty, so a leftover is pinned to the start that caused it.
TEST_F(ApiSessionCase, StartsThatFailLeaveNoHandle) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    // What differs between the starts and the code each must return; buffers and count go into
    // useKvdBuffers and numKvdBuffers.
    struct Case {
      std::string password;
      const char* options;
      uint32_t buffers;
      uint8_t count;
      int16_t rc;
    };
    // In order: a password of 65 characters, a wrong one, library buffers with a count of 0,
    // buffers together with a generated key, and port 0. A count of 2 is accepted in another case,
    // so the 2047 comes from the key option.
    const Case cases[] = {
        {std::string(65, 'P'), nullptr, 0, 0, 2103},
        {"WRONGPASSWORD", nullptr, 0, 0, 137},
        {"SECRET1", nullptr, 1, 0, 109},
        {"SECRET1", "-ENCRYPTKEY=GENERATE", 1, 2, 2047},
        {"SECRET1", "-TCPPORT=0", 0, 0, 400},
    };
    // Each row uses two step numbers, 10 and 11 up to 18 and 19, which keeps them apart from the 1
    // and 2 used outside the loop.
    int n = 10;
    for (const Case& c : cases) {
      Start s(c.password.c_str());
      s.in.options = c.options;
      s.in.useKvdBuffers = c.buffers;
      s.in.numKvdBuffers = c.count;
      CHILD_CHECK(s.run() == c.rc, n);
      CHILD_CHECK(s.handle == 0 && anListEmpty(), n + 1);
      n += 2;
    }
    CHILD_CHECK(kvdCleanUp(1) == 0, 2);
    return 0;
  });
  EXPECT_EQ(errorLog().find("WRONGPASSWORD"), std::string::npos);
}

// With PASSWORDACCESS GENERATE the caller may name neither an owner nor a node, and each has its
// own code. The options are set before the server starts, as in the other cases that add some.
TEST_F(ApiSessionCase, GeneratedPasswordsRefuseAnOwnerAndANode) {
  sysExtra = "  PASSWORDACCESS GENERATE\n";
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start owner;
    owner.in.ownerName = "someone";
    CHILD_CHECK(owner.run() == 2032, 2);
    Start node;
    // ALPHA is the node these sessions run as anyway, so it is giving a name that is refused, not
    // a wrong name.
    node.in.nodeName = "ALPHA";
    CHILD_CHECK(node.run() == 2033, 3);
    CHILD_CHECK(anListEmpty(), 4);
    CHILD_CHECK(kvdCleanUp(1) == 0, 5);
    return 0;
  });
}

// The password is marked expired before the server starts. The start then returns 52, which is not
// 0, yet the handle is valid and the caller has to end it.
TEST_F(ApiSessionCase, AnExpiredPasswordKeepsTheHandleSignedOn) {
  std::string output;
  ASSERT_EQ(vltc_test::runVltserver({"set-password", "--data-dir", dataDir, "ALPHA", "--password-file", "-",
                                     "--expired"},
                                    "SECRET1\n", &output),
            0)
      << output;
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 52, 2);
    CHILD_CHECK(s.handle == 1, 3);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anFindAnchor(s.handle, &a) == 0, 4);
    // The session is signed on but the start stopped before the table was built, so kvdTerminate
    // has to cope with a null corrTable.
    CHILD_CHECK(a->dsData->state == stSignedOn && a->dsData->corrTable == nullptr, 5);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 6);
    CHILD_CHECK(kvdCleanUp(1) == 0, 7);
    return 0;
  });
}

// No kvdSetUp is called: the start sets the process up and the end takes it down. The second round
// shows that this can be repeated.
TEST_F(ApiSessionCase, ASingleThreadedCallerSetsUpPerSession) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    for (int round = 0; round < 2; ++round) {
      Start s;
      CHILD_CHECK(s.run() == 0, 1);
      CHILD_CHECK(optionsP != nullptr && globalSetup == 0, 2);
      Start second;
      // Without the multi-threaded set-up only one session may be open, so a second start gets
      // 2041 and no handle.
      CHILD_CHECK(second.run() == 2041 && second.handle == 0, 3);
      CHILD_CHECK(kvdTerminate(s.handle) == 0, 4);
      CHILD_CHECK(optionsP == nullptr, 5);
    }
    // The result differs from the multi-threaded case, where ending an unknown handle such as 42
    // gives 2014.
    CHILD_CHECK(kvdTerminate(7) == 0, 6);  // no handle at all
    return 0;
  });
}

// Each thread owns its session and only adds to a shared atomic counter, up to three failures
// apiece. The result is judged on the child's main thread.
TEST_F(ApiSessionCase, EightThreadsSignOnAndTerminateAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&failures] {
        Start s;
        if (s.run() != 0) ++failures;
        kvdApiSessInfo info{};
        info.stVersion = 3;
        if (kvdQuerySessInfo(s.handle, &info) != 0) ++failures;
        if (kvdTerminate(s.handle) != 0) ++failures;
      });
    // All threads must be joined before the counter and the anchor list are looked at, or a
    // session could still be open.
    for (std::thread& t : threads) t.join();
    CHILD_CHECK(failures.load() == 0, 2);
    CHILD_CHECK(anListEmpty(), 3);
    CHILD_CHECK(kvdCleanUp(1) == 0, 4);
    return 0;
  });
}

// For KVDIMG the session information reports the platform's name as the application type, while
// the session's own record keeps the name the caller gave.
TEST_F(ApiSessionCase, TheImageApplicationSignsOnAsThePlatform) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    s.in.applType = "KVDIMG";
    CHILD_CHECK(s.run() == 0, 2);
    kvdApiSessInfo info{};
    info.stVersion = 3;
    CHILD_CHECK(kvdQuerySessInfo(s.handle, &info) == 0, 3);
    CHILD_CHECK(std::string(info.applType) == "SUN SOLARIS", 4);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anFindAnchor(s.handle, &a) == 0 && std::string(a->dsData->applType) == "KVDIMG", 5);
    CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 6);
    return 0;
  });
}

// Checks that a record's stVersion decides which fields are written, then that a session cannot
// end while a library buffer is still out.
TEST_F(ApiSessionCase, SessionInformationVersionsAndTheEndOfAHandle) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    kvdApiVersionEx v{};
    v.stVersion = 1;
    // A marker value: a version 1 record must leave this field alone, and version 2 must set it to
    // 0.
    v.reserved = 0xABCD;
    kvdQueryApiVersionEx(&v);
    CHILD_CHECK(v.version == 6 && v.release == 1 && v.level == 5 && v.subLevel == 0, 1);
    CHILD_CHECK(v.reserved == 0xABCD, 2);
    v.stVersion = 2;
    vltQueryApiVersionEx(&v);
    CHILD_CHECK(v.reserved == 0, 3);
    vltApiVersion classic{};
    vltQueryApiVersion(&classic);
    CHILD_CHECK(classic.version == 6 && classic.release == 1 && classic.level == 5, 4);

    CHILD_CHECK(multiThreadedSetUp() == 0, 5);
    // After the multi-threaded set-up an unknown handle is an error.
    CHILD_CHECK(kvdTerminate(42) == 2014, 6);
    Start s;
    s.in.useKvdBuffers = 1;
    s.in.numKvdBuffers = 2;
    CHILD_CHECK(s.run() == 0, 7);
    vltApiSessInfo old;
    // Every byte is filled first, so a field that a version 1 query does not write still reads
    // 0x5A, or 0x5A5A5A5A when it is four bytes wide.
    memset(&old, 0x5A, sizeof old);
    old.stVersion = 1;
    CHILD_CHECK(vltQuerySessInfo(s.handle, &old) == 0, 8);
    CHILD_CHECK(old.serverName[0] == 0x5A && old.archiveRetentionProtection == 0x5A5A5A5A, 9);
    // This field belongs to version 1 and is filled, so the query did write the record.
    CHILD_CHECK(old.fsDelimiter == '/', 10);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anFindAnchor(s.handle, &a) == 0, 11);
    char data[8];
    // Enters a block in the session's buffer array as if the caller still held it. The 1 returned
    // is the number that sbRemoveBlock is given below.
    CHILD_CHECK(sbCreateBlock(a->dsData->buffArray, nullptr, data, 8) == 1, 12);
    // One block is still out, so the end is refused with 2044 and the session stays signed on;
    // once the block is removed the same call succeeds.
    CHILD_CHECK(kvdTerminate(s.handle) == 2044, 13);
    CHILD_CHECK(anFindAnchor(s.handle, &a) == 0 && a->dsData->state == stSignedOn, 14);
    CHILD_CHECK(sbRemoveBlock(a->dsData->buffArray, 1, data) == 0, 15);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 16);
    CHILD_CHECK(kvdCleanUp(1) == 0, 17);
    return 0;
  });
}

// Two sessions of one process choose different ciphers through their own option strings, over the
// same setting in the system options.
TEST_F(ApiSessionCase, AGeneratedEncryptionKeyIsChosen) {
  sysExtra = "  ENCRYPTKEY GENERATE\n";
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start des;
    des.in.options = "-ENCRYPTIONTYPE=DES56";
    CHILD_CHECK(des.run() == 0, 2);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anFindAnchor(des.handle, &a) == 0, 3);
    // 0xC1 and the 0xC2 below share 0xC0, which goes with a generated key; the low bits differ, 1
    // for DES56 and 2 for AES128.
    CHILD_CHECK(a->dsData->encryptionChoice == 0xC1, 4);
    size_t n = strlen(a->dsData->generatedKey);
    // The key differs from run to run, so only its length is checked: not empty and at most 59
    // characters.
    CHILD_CHECK(n > 0 && n <= 59, 5);
    Start aes;
    aes.in.options = "-ENCRYPTIONTYPE=AES128";
    CHILD_CHECK(aes.run() == 0, 6);
    CHILD_CHECK(anFindAnchor(aes.handle, &a) == 0 && a->dsData->encryptionChoice == 0xC2, 7);
    CHILD_CHECK(kvdTerminate(des.handle) == 0 && kvdTerminate(aes.handle) == 0, 8);
    CHILD_CHECK(kvdCleanUp(1) == 0, 9);
    return 0;
  });
}

// Three starts: the first saves its key, the second gives another key and the third gives none.
// The last two must both end up with the first one's key.
TEST_F(ApiSessionCase, ASavedEncryptionKeyWinsOverTheOneGiven) {
  // The saved key goes to the test's own directory, so no key from elsewhere can be found and none
  // is left behind outside it.
  sysExtra = "  ENCRYPTKEY SAVE\n  PASSWORDDIR " + root.path() + "\n";
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start first;
    first.in.bEncryptKeyEnabled = 1;
    first.in.encryptionKey = "FIRSTKEY1";
    CHILD_CHECK(first.run() == 0, 2);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anFindAnchor(first.handle, &a) == 0, 3);
    CHILD_CHECK(std::string(a->dsData->encryptionKey) == "FIRSTKEY1", 4);
    // Under the mask 0xC0 only 0x80 is set: encryption with a key the caller gave, not a generated
    // one.
    CHILD_CHECK((a->dsData->encryptionChoice & 0xC0) == 0x80, 5);
    // The first session ends before the next start, so the key found there has to come from the
    // saved copy.
    CHILD_CHECK(kvdTerminate(first.handle) == 0, 6);
    Start second;
    second.in.bEncryptKeyEnabled = 1;
    second.in.encryptionKey = "OTHERKEY2";
    CHILD_CHECK(second.run() == 0, 7);
    CHILD_CHECK(anFindAnchor(second.handle, &a) == 0, 8);
    CHILD_CHECK(std::string(a->dsData->encryptionKey) == "FIRSTKEY1", 9);
    Start none;
    none.in.bEncryptKeyEnabled = 1;
    CHILD_CHECK(none.run() == 0, 10);  // the ring's key serves
    CHILD_CHECK(anFindAnchor(none.handle, &a) == 0 && std::string(a->dsData->encryptionKey) == "FIRSTKEY1", 11);
    CHILD_CHECK(kvdTerminate(second.handle) == 0 && kvdTerminate(none.handle) == 0, 12);
    CHILD_CHECK(kvdCleanUp(1) == 0, 13);
    return 0;
  });
}

// The information the server holds for a file space, read back raw.
std::string storedInfo(Sess_o* sess, const char* node, const char* fsName) {
  if (cuFSQry(sess, node, fsName, 0) != 0) return "(no query)";
  // 600 bytes are enough for the longest information stored here, 12 + 500 = 512.
  uint8_t info[600];
  uint16_t length = 0;
  if (apicuGetFSQryResp(sess, nullptr, nullptr, nullptr, info, sizeof info, &length, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
    return "(no answer)";
  // Reads the remaining answers until the code is no longer 0, because the same session is used
  // for further requests afterwards.
  while (apicuGetFSQryResp(sess, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0) {
  }
  // Built with its length, since the information contains zero bytes that would end a C string
  // early.
  return std::string(reinterpret_cast<char*>(info), length);
}

// Takes one file space through registration, update and deletion, with the refused calls between.
// storedInfo reads back what the server really holds, over the same session.
TEST_F(ApiSessionCase, FileSpacesRegisteredUpdatedAndDeleted) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    kvdRegFSData reg{};
    reg.stVersion = 1;
    reg.fsName = "/apifs";
    reg.fsType = "APP";
    reg.fsInfoLength = 480;
    memset(reg.fsInfo, 'i', 480);
    CHILD_CHECK(kvdRegisterFS(s.handle, &reg) == 0, 3);
    // The same name a second time is refused, and the session stays signed on.
    CHILD_CHECK(kvdRegisterFS(s.handle, &reg) == 2062, 4);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anFindAnchor(s.handle, &a) == 0 && a->dsData->state == stSignedOn, 5);
    std::string info = storedInfo(a->dsData->sess, "ALPHA", "/apifs");
    // The library puts 12 bytes of its own before the caller's: 12 + 480 = 492.
    CHILD_CHECK(info.size() == 492, 6);
    CHILD_CHECK(info.compare(0, 12, std::string("3333333\0\x03\x0C\xFF\x02", 12)) == 0, 7);
    CHILD_CHECK(info.substr(12) == std::string(480, 'i'), 8);
    reg.fsName = "/other";
    // One byte above the longest information a registration takes, 480.
    reg.fsInfoLength = 481;
    CHILD_CHECK(kvdRegisterFS(s.handle, &reg) == 2106, 9);
    reg.fsName = "";
    CHILD_CHECK(kvdRegisterFS(s.handle, &reg) == 2027, 10);
    reg.fsName = "apifs";
    CHILD_CHECK(kvdRegisterFS(s.handle, &reg) == 2016, 11);
    // Name and length are still bad from the steps above, so the 2065 shows that the version is
    // checked before them.
    reg.stVersion = 2;
    CHILD_CHECK(kvdRegisterFS(s.handle, &reg) == 2065, 12);

    kvdFSUpd upd{};
    upd.stVersion = 1;
    upd.fsType = "APP";
    upd.fsInfoLength = 500;
    memset(upd.fsInfo, 'u', 500);
    CHILD_CHECK(kvdUpdateFS(s.handle, "/apifs", &upd, 0x04) == 0, 13);
    info = storedInfo(a->dsData->sess, "ALPHA", "/apifs");
    // 12 + 500 = 512 bytes now. Byte 8 of the leading part was 3 after the registration and has to
    // be 4 after the update.
    CHILD_CHECK(info.size() == 512 && info[8] == 4 && info.substr(12) == std::string(500, 'u'), 14);
    CHILD_CHECK(kvdUpdateFS(s.handle, "/apifs", &upd, 0x01) == 2012, 15);
    CHILD_CHECK(kvdUpdateFS(s.handle, "/nosuch", &upd, 0x04) == 2061, 16);
    upd.fsInfoLength = 501;
    CHILD_CHECK(kvdUpdateFS(s.handle, "/apifs", &upd, 0x04) == 2106, 17);

    // The refused third argument must leave the file space alone: the valid delete two steps on
    // still finds it.
    CHILD_CHECK(kvdDeleteFS(s.handle, "/apifs", 12) == 2015, 18);
    CHILD_CHECK(kvdDeleteFS(s.handle, "/nosuch", 1) == 2060, 19);
    CHILD_CHECK(kvdDeleteFS(s.handle, "/apifs", 1) == 0, 20);
    // The delete has to clear both sides, the session's own table here and the server's record in
    // the next check.
    CHILD_CHECK(a->dsData->corrTable->ctFindItem(a->dsData->corrTable, 0, "/apifs") == nullptr, 21);
    CHILD_CHECK(storedInfo(a->dsData->sess, "ALPHA", "/apifs") == "(no answer)", 22);
    CHILD_CHECK(kvdTerminate(s.handle) == 0 && kvdCleanUp(1) == 0, 23);
    return 0;
  });
}

// Registers the administrator KEEPER with authority 5 in the data directory before a test starts
// the server. The base's SetUp has to succeed first, since it provides that directory.
class ApiAdminCase : public ApiSessionCase {
 protected:
  void SetUp() override {
    ApiSessionCase::SetUp();
    if (HasFatalFailure()) return;
    std::string output;
    ASSERT_EQ(vltc_test::runVltserver({"register-admin", "--data-dir", dataDir, "KEEPER", "--password-file",
                                       "-", "--authority", "5"},
                                      "ADMINPW9\n", &output),
              0)
        << output;
  }
};

TEST_F(ApiAdminCase, AnAdministratorAsUserHearsItsAuthority) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    // No node password is given; the user name and its password carry the sign-on alone.
    Start s(nullptr);
    // Written in lower case although it was registered as KEEPER: the name matches all the same.
    s.in.userName = "keeper";
    s.in.userPassword = "ADMINPW9";
    CHILD_CHECK(s.run() == 0, 2);
    CHILD_CHECK(s.out.userAuthority == 5, 3);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 4);
    Start wrong(nullptr);
    wrong.in.userName = "keeper";
    wrong.in.userPassword = "NOTTHEPW";
    CHILD_CHECK(wrong.run() == 137 && wrong.handle == 0, 5);
    CHILD_CHECK(kvdCleanUp(1) == 0, 6);
    return 0;
  });
}

// Signs on through kvdSignOnAsAdmin with a name and no password, then repeats it against a port
// where the start must fail.
TEST_F(ApiAdminCase, TheAdministrativeSignOnNamesTheAdministrator) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    kvdSignOnIn_t in{};
    in.stVersion = 1;
    in.userName = "KEEPER";
    kvdSignOnOut_t out{};
    vltHandle_t h = 0;
    CHILD_CHECK(kvdSignOnAsAdmin(&h, &in, &out) == 0, 2);
    CHILD_CHECK(h == 1 && out.stVersion == 1 && out.userAuthority == 5, 3);
    S_DSANCHOR* a = nullptr;
    CHILD_CHECK(anFindAnchor(h, &a) == 0, 4);
    // This sign-on gives a usable handle but builds no table, so the end has to work without one.
    CHILD_CHECK(a->dsData->state == stSignedOn && a->dsData->corrTable == nullptr, 5);
    CHILD_CHECK(kvdTerminate(h) == 0, 6);
    // A server that cannot be reached leaves no handle either.
    kvdSignOnIn_t down = in;
    // Everything but the port is copied from the sign-on that worked, so the failure can only come
    // from the connection.
    down.options = "-TCPPORT=1";
    vltHandle_t none = 0;
    CHILD_CHECK(kvdSignOnAsAdmin(&none, &down, &out) != 0, 8);
    CHILD_CHECK(none == 0 && anListEmpty(), 9);
    CHILD_CHECK(kvdCleanUp(1) == 0, 7);
    return 0;
  });
}

}  // namespace
