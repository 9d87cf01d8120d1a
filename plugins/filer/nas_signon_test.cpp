// The administrator sign-on relay and the verifier update over the in-memory
// API: the handle's state, what reaches the API and what comes back, and
// that none of the exchange's data is traced or logged.
#include "plugins/filer/nas_fixture.h"

namespace {

using nas_test::NasFixture;

class NasSignOn : public NasFixture {
 protected:
  int16_t signOn(piNasSignOnAsAdminOut* out) {
    piNasSignOnAsAdminIn in{};
    in.stVersion = 1;
    snprintf(in.clientNode, sizeof in.clientNode, "nas1");
    snprintf(in.userName, sizeof in.userName, "admin");
    snprintf(in.userPassword, sizeof in.userPassword, "AdminPw77");
    snprintf(in.appType, sizeof in.appType, "KVDNAS");
    snprintf(in.options, sizeof in.options, "-servername=local");
    return piNasSignOnAsAdmin(&in, out);
  }
  uint32_t signedOn() {
    piNasSignOnAsAdminOut out{};
    EXPECT_EQ(signOn(&out), 0);
    return out.handle;
  }
  static piNasSignOnAuthExIn authIn(uint32_t handle, int32_t single) {
    piNasSignOnAuthExIn in{};
    in.stVersion = 1;
    in.handle = handle;
    memcpy(in.block1, "FIRSTSECRET", 11);
    in.length1 = 11;
    memcpy(in.block2, "SECONDSECRET", 12);
    in.length2 = 12;
    in.singleBlock = single;
    return in;
  }
};

TEST_F(NasSignOn, TheCodesThatMakeAHandleAndThoseThatDoNot) {
  struct Case {
    int16_t apiRc;
    bool handle;
  } cases[] = {{0, true}, {52, true}, {137, false}, {2302, false}};
  for (const Case& c : cases) {
    script("kvdSignOnAsAdmin", c.apiRc);
    piNasSignOnAsAdminOut out{};
    out.handle = 0;
    EXPECT_EQ(signOn(&out), c.apiRc);
    // Both words of the API's answer, whatever the code.
    EXPECT_EQ(out.stVersion, 1);
    EXPECT_EQ(out.sessValue, 7);
    if (!c.handle) {
      EXPECT_EQ(out.handle, 0u) << c.apiRc;
      continue;
    }
    ASSERT_NE(out.handle, 0u) << c.apiRc;
    NasCtrlObject ctrlObj = ctrl(out.handle);
    EXPECT_EQ(ctrlObj.apiHandle, 40u);
    EXPECT_EQ(ctrlObj.opKind, 2);
    EXPECT_EQ(ctrlObj.queryType, 10u);
    close(out.handle);
  }
  fake_api::NasState n = nasState();
  ASSERT_FALSE(n.signOns.empty());
  EXPECT_EQ(n.signOns[0].stVersion, 1);
  EXPECT_EQ(n.signOns[0].node, "nas1");
  EXPECT_EQ(n.signOns[0].user, "admin");
  EXPECT_EQ(n.signOns[0].applType, "KVDNAS");
  EXPECT_EQ(n.signOns[0].options, "-servername=local");
  EXPECT_TRUE(n.signOns[0].configFileNull);
  EXPECT_EQ(n.signOns[0].dirDelimiter, '/');
  EXPECT_EQ(n.signOns[0].useUnicode, 0u);
  EXPECT_EQ(n.signOns[0].crossPlatform, 1u);
  EXPECT_TRUE(fake_api::traced("piNasSignOnAsAdmin(): kvdSignOnAsAdmin() failed. rc = 137"));
  EXPECT_FALSE(fake_api::traced("rc = 52"));
  EXPECT_EQ(nas_test::everythingWritten().find("AdminPw77"), std::string::npos);
}

TEST_F(NasSignOn, AuthExWithTheSingleFlagSendsAndCopiesOnlyTheFirstData) {
  uint32_t handle = signedOn();
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    kvdSignOnAuthEx_t& a = fake_api::nas().authExOut;
    a.stVersion = 3;
    memcpy(a.data1, "ANSWER1", 7);
    a.length1 = 7;
    memcpy(a.data2, "ANSWER2", 7);
    a.length2 = 7;
  }
  piNasSignOnAuthExIn in = authIn(handle, 1);
  piNasSignOnAuthExOut out{};
  ASSERT_EQ(piNasSignOnAuthEx(&in, &out), 0);
  fake_api::NasState n = nasState();
  ASSERT_EQ(n.authExIns.size(), 1u);
  EXPECT_EQ(n.authExIns[0].stVersion, 1);
  EXPECT_EQ(n.authExIns[0].formOrRc, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n.authExIns[0].data1), n.authExIns[0].length1),
            "FIRSTSECRET");
  EXPECT_EQ(n.authExIns[0].length2, 0u);
  EXPECT_EQ(n.authExIns[0].data2[0], 0);
  EXPECT_EQ(n.handlesUsed.back(), 40u);
  EXPECT_EQ(out.stVersion, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.block1), out.length1), "ANSWER1");
  EXPECT_EQ(out.length2, 0u);
  EXPECT_EQ(out.block2[0], 0);

  in = authIn(handle, 0);
  out = piNasSignOnAuthExOut{};
  ASSERT_EQ(piNasSignOnAuthEx(&in, &out), 0);
  n = nasState();
  EXPECT_EQ(n.authExIns[1].formOrRc, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n.authExIns[1].data2), n.authExIns[1].length2),
            "SECONDSECRET");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.block2), out.length2), "ANSWER2");
  EXPECT_EQ(nas_test::everythingWritten().find("SECRET"), std::string::npos);
}

TEST_F(NasSignOn, LengthsPastTheirFieldsAreRefusedAndNothingIsCopied) {
  uint32_t handle = signedOn();
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    kvdSignOnAuthEx_t& a = fake_api::nas().authExOut;
    memset(a.data1, 'A', sizeof a.data1);
    a.length1 = 65;
  }
  piNasSignOnAuthExIn in = authIn(handle, 1);
  piNasSignOnAuthExOut out{};
  EXPECT_EQ(piNasSignOnAuthEx(&in, &out), 4103);
  EXPECT_EQ(out.length1, 0u);
  EXPECT_EQ(out.block1[0], 0);
  // A caller's length past the API's field never reaches the API.
  forgetCalls();
  in.length1 = 65;
  EXPECT_EQ(piNasSignOnAuthEx(&in, &out), 4103);
  EXPECT_EQ(piNasSoAuthResult(&in, &out), 4103);
  piNasVerifierUpdateIn vu{};
  vu.stVersion = 1;
  vu.handle = handle;
  vu.length1 = 66;
  piNasVersionOut word{};
  EXPECT_EQ(piNasVerifierUpdate(&vu, &word), 4103);
  EXPECT_TRUE(nasState().calls.empty());
}

TEST_F(NasSignOn, AResultOfZeroOpensTheHandleWithTheApisNewHandle) {
  uint32_t handle = signedOn();
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::nas().soAuthNewHandle = 41;
    fake_api::nas().soAuthOut =
        kvdSoAuthResultOut_t{1, 5, 6, {1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9, 9, 9, 9, 9}};
  }
  piNasSignOnAuthExIn in = authIn(handle, 0);
  piNasSoAuthResultOut out{};
  ASSERT_EQ(piNasSoAuthResult(&in, &out), 0);
  NasCtrlObject c = ctrl(handle);
  EXPECT_EQ(c.opKind, 3);
  EXPECT_EQ(c.queryType, 10u);
  EXPECT_EQ(c.apiHandle, 41u);
  EXPECT_EQ(out.stVersion, 1);
  EXPECT_EQ(out.result1, 5);
  EXPECT_EQ(out.result2, 6);
  EXPECT_EQ(out.date1[0], 1);
  EXPECT_EQ(out.date1[6], 7);
  EXPECT_EQ(out.date2[0], 9);
  fake_api::NasState n = nasState();
  EXPECT_EQ(n.soAuthIns.back().form, 0u);
  EXPECT_EQ(n.soAuthIns.back().length2, 12u);
}

TEST_F(NasSignOn, WithTheSingleFlagTheResultIsTheApisAndTheHandleStays) {
  uint32_t handle = signedOn();
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::nas().soAuthNewHandle = 41;
    fake_api::nas().soAuthOut =
        kvdSoAuthResultOut_t{1, 5, 6, {1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9, 9, 9, 9, 9}};
  }
  for (int16_t rc : {0, 61}) {
    script("kvdSoAuthResult", rc);
    piNasSignOnAuthExIn in = authIn(handle, 1);
    piNasSoAuthResultOut out{};
    EXPECT_EQ(piNasSoAuthResult(&in, &out), rc);
    NasCtrlObject c = ctrl(handle);
    EXPECT_EQ(c.opKind, 2);
    EXPECT_EQ(c.apiHandle, 40u);
    EXPECT_EQ(out.date1[0], 1);
    EXPECT_EQ(out.date2[0], 0) << "only the first result is copied";
    fake_api::NasState n = nasState();
    EXPECT_EQ(n.soAuthIns.back().form, 1u);
    EXPECT_EQ(n.soAuthIns.back().length2, 0u);
  }
}

TEST_F(NasSignOn, TheRefusalsOfTheExchangeAreReturnedUntracedAndOthersTraced) {
  uint32_t handle = signedOn();
  for (int16_t rc : {52, 137, 61, 2302}) {
    forgetCalls();
    script("kvdSoAuthResult", rc);
    piNasSignOnAuthExIn in = authIn(handle, 0);
    piNasSoAuthResultOut out{};
    EXPECT_EQ(piNasSoAuthResult(&in, &out), rc);
    EXPECT_EQ(fake_api::traced("kvdSoAuthResult() failed."), rc == 2302) << rc;
    EXPECT_EQ(ctrl(handle).opKind, 2);
  }
  EXPECT_TRUE(fake_api::traced("piNasSoAuthResult(): kvdSoAuthResult() failed.  rc = 2302"));
}

TEST_F(NasSignOn, TheVerifierCallsPassTheirBlocksAndCopyTheApisWord) {
  uint32_t handle = signedOn();
  {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::nas().verifierWord = 0x1234;
  }
  piNasBeginVerifierUpdateIn begin{};
  begin.stVersion = 1;
  begin.handle = handle;
  snprintf(begin.userName, sizeof begin.userName, "admin");
  begin.sessValue = 1;
  piNasVersionOut word{};
  ASSERT_EQ(piNasBeginVerifierUpdate(&begin, &word), 0);
  EXPECT_EQ(word.stVersion, 0x1234);
  fake_api::NasState n = nasState();
  ASSERT_EQ(n.beginVerifier.size(), 1u);
  EXPECT_EQ(n.beginVerifier[0].first, 1u);
  EXPECT_EQ(n.beginVerifier[0].second, "admin");

  piNasVerifierUpdateIn update{};
  update.stVersion = 1;
  update.handle = handle;
  memcpy(update.block1, "NEWVERIFIER", 11);
  update.length1 = 11;
  memcpy(update.block2, "KEYDATA", 7);
  update.length2 = 7;
  word = piNasVersionOut{};
  ASSERT_EQ(piNasVerifierUpdate(&update, &word), 0);
  EXPECT_EQ(word.stVersion, 0x1234);
  n = nasState();
  ASSERT_EQ(n.verifierIns.size(), 1u);
  EXPECT_EQ(n.verifierIns[0].stVersion, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n.verifierIns[0].data1), n.verifierIns[0].length1),
            "NEWVERIFIER");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(n.verifierIns[0].data2), n.verifierIns[0].length2),
            "KEYDATA");
  EXPECT_EQ(n.handlesUsed.back(), 40u);

  script("kvdVerifierUpdate", 2302);
  EXPECT_EQ(piNasVerifierUpdate(&update, &word), 2302);
  EXPECT_TRUE(fake_api::traced("piNasVerifierUpdate(): kvdVerifierUpdate() failed.  rc = 2302"));
  EXPECT_EQ(nas_test::everythingWritten().find("NEWVERIFIER"), std::string::npos);
}

TEST_F(NasSignOn, EveryRelayEntryRefusesHandleZeroAFreeSlotAndANewerRecord) {
  piNasSignOnAuthExIn auth = authIn(0, 0);
  piNasSignOnAuthExOut authOut{};
  piNasSoAuthResultOut resOut{};
  piNasBeginVerifierUpdateIn begin{};
  begin.stVersion = 1;
  piNasVerifierUpdateIn update{};
  update.stVersion = 1;
  piNasVersionOut word{};
  for (uint32_t handle : {0u, 9u}) {
    auth.handle = begin.handle = update.handle = handle;
    EXPECT_EQ(piNasSignOnAuthEx(&auth, &authOut), 4106) << handle;
    EXPECT_EQ(piNasSoAuthResult(&auth, &resOut), 4106) << handle;
    EXPECT_EQ(piNasBeginVerifierUpdate(&begin, &word), 4106) << handle;
    EXPECT_EQ(piNasVerifierUpdate(&update, &word), 4106) << handle;
  }
  auth.stVersion = begin.stVersion = update.stVersion = 2;
  EXPECT_EQ(piNasSignOnAuthEx(&auth, &authOut), 4105);
  EXPECT_EQ(piNasSoAuthResult(&auth, &resOut), 4105);
  EXPECT_EQ(piNasBeginVerifierUpdate(&begin, &word), 4105);
  EXPECT_EQ(piNasVerifierUpdate(&update, &word), 4105);
  piNasSignOnAsAdminIn so{};
  so.stVersion = 2;
  piNasSignOnAsAdminOut soOut{};
  EXPECT_EQ(piNasSignOnAsAdmin(&so, &soOut), 4105);
  EXPECT_EQ(soOut.stVersion, 1);
  EXPECT_TRUE(fake_api::traced("piNasSignOnAuthEx(): Invalid nasHandle.  nasHandle = 0."));
  EXPECT_TRUE(fake_api::traced("piNasSoAuthResult(): Invalid nasHandle.  index = 9."));
}

}  // namespace
