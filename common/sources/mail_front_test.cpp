// The mail-database front against the scripted mail-database plug-in:
// creation and its trace flags, the message texts of the entries, the
// callback's tables for backup and restore, and the counted receive.
#include <cstring>
#include <fstream>
#include <string>

#include "common/files/file_spec.h"
#include "common/messages/trace_classes.h"
#include "common/platform/mail_test_plugin_script.h"
#include "common/sources/mail_front.h"
#include "common/sources/nas_test_support.h"

namespace {

using nas_test::recordBackup;
using nas_test::recordRestore;

// Runs the front against a plug-in steered by a shared script: a test queues notices and return
// codes there, calls an entry, then checks what the recorder saw and what the plug-in stored. The
// objects live in the fixture because the front keeps bare pointers to them across calls.
class MailCase : public nas_test::ScriptedPluginCase<vdmTestScript_t> {
 protected:
  MailCase() : ScriptedPluginCase(VLT_TEST_PI_SCRIPT_VDM, kVdmTestScriptEntry) {}
  void TearDown() override {
    // The object goes first, while the plug-in and the script it may write to still exist. It is
    // null in tests where creation fails, which the delete accepts.
    delete_VdmObject(vdm);
    // The object merely borrows the specification, so deleting it does not free this.
    if (spec != nullptr) fmDeleteFileSpec(spec);
    ScriptedPluginCase::TearDown();
  }
  vdmObject_t* make() {
    // Starts at -1 so that a zero shows the code was really stored.
    int rc = -1;
    vdm = new_VdmObject(sess, nullptr, &rc);
    EXPECT_EQ(rc, 0);
    return vdm;
  }
  // Returns the queued slot by reference, so a test can add the one number that matters to it, as
  // in notice(1, 0).bytesProcessed = 250. The other fields are reset first.
  vdmTestNotice_t& notice(int direction, int type, const char* name = "", int rc = 0,
                          const char* text = "") {
    vdmTestNotice_t& n = script->notices[script->noticeCount++];
    n = vdmTestNotice_t{};
    n.direction = direction;
    n.noticeType = type;
    snprintf(n.objName, sizeof n.objName, "%s", name);
    n.rc = rc;
    snprintf(n.msgText, sizeof n.msgText, "%s", text);
    return n;
  }
  // A backup set up as the transaction consumer does it.
  void backupSetUp() {
    // The assertion leaves this helper alone, not the test that called it.
    ASSERT_NE(make(), nullptr);
    spec = fmNewFileSpec("/mail", "/db", "");
    info = funcSpecInfo_t{};
    info.eyeCatcher = kFuncSpecInfoEye;
    info.fileSpec = spec;
    // Progress works without this, but a begin notice needs the specification to have somewhere to
    // put the file name.
    vdm->funcSpecInfo = &info;
    vdmSetCallback(vdm, recordBackup);
  }
  void restoreSetUp() {
    ASSERT_NE(make(), nullptr);
    rcb = rCallBackData{};
    rcb.attrib = &attrib;
    vdmSetRCallback(vdm, recordRestore, nullptr, &rcb);
  }
  int send() {
    char db[] = "mail1";
    char msg[200] = "";
    return vdmSend(vdm, 1, db, nullptr, sizeof msg, msg, 1);
  }
  // Type 1 avoids the counted path. The optional names are passed as empty strings, so the same
  // call also exercises their change to null.
  int recv(int type = 1) {
    char db[] = "mail1", empty[] = "";
    char msg[200] = "";
    nfDate pit{};
    return vdmRecv(vdm, type, db, empty, nullptr, sizeof msg, msg, 1, 2, 3, 4, pit, 5, empty,
                   empty, empty, empty, 6, 7, 1);
  }

  vdmObject_t* vdm = nullptr;
  fileSpec_t* spec = nullptr;
  funcSpecInfo_t info{};
  rCallBackData rcb{};
  Attrib attrib{};
};

class MailWithoutPlugin : public MailCase {
 protected:
  // Set in the constructor because the fixture's SetUp runs after it.
  MailWithoutPlugin() { withPlugin = false; }
};

// ---- Creation --------------------------------------------------------------------

TEST_F(MailWithoutPlugin, NoPluginGives4004AndTheErrorLogSaysSo) {
  // The result is not stored in the fixture: the failing creation has already freed its object.
  int rc = 0;
  EXPECT_EQ(new_VdmObject(sess, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, 4004);
  EXPECT_NE(log().find("new_VdmObject: plugin could not be loaded. Plugin Library not found."),
            std::string::npos)
      << log();
}

// Needs no plug-in, since the result depends on the option text and three global trace classes
// alone.
TEST(MailTraceFlags, FromTheOptionTextAndTheTraceClasses) {
  struct Case {
    const char* option;
    int vdm;
    int vdmDetail;
    int api;
    const char* expected;
  } cases[] = {
      {"all", 0, 0, 0, "SERVICE"},
      {"Service", 1, 0, 1, "SERVICE"},
      {"", 0, 1, 0, "SERVICE"},
      {"", 1, 0, 0, "DGXAPI,CMD"},
      {"", 1, 0, 1, "DGXAPI,CMD,API,ERI,PCM"},
      {"", 0, 0, 1, "API,ERI,PCM"},
      {"session", 0, 0, 0, ""},
  };
  // Each row sets all three classes, so no row depends on the one before it.
  for (const Case& c : cases) {
    TR_VDM = static_cast<trFlag_t>(c.vdm);
    TR_VDM_DETAIL = static_cast<trFlag_t>(c.vdmDetail);
    TR_API = static_cast<trFlag_t>(c.api);
    char out[kVdmShortPathSize];
    sources::vdmTraceFlags(c.option, out);
    EXPECT_STREQ(out, c.expected) << c.option << c.vdm << c.vdmDetail << c.api;
  }
  // The classes are global, so they are put back to zero for the tests that follow in the same
  // process.
  TR_VDM = 0;
  TR_VDM_DETAIL = 0;
  TR_API = 0;
}

TEST_F(MailCase, TheInitRecordAndTheHandle) {
  // Options must be in place before creation, because the init record is filled from them there
  // and is not updated later.
  strcpy(options->traceFlags, "all");
  options->traceMax = 77;
  strcpy(options->errorLogName, "/var/log/vlt/error.log");
  char config[] = "/etc/vlt/mail.cfg";
  int rc = -1;
  vdm = new_VdmObject(sess, config, &rc);
  ASSERT_NE(vdm, nullptr);
  // The script's own copy is examined, as the front frees its record before it returns.
  const vdm::piInitIn_t& init = script->init;
  EXPECT_EQ(init.stVersion, 1);
  EXPECT_EQ(init.version, 6);
  EXPECT_EQ(init.release, 1);
  EXPECT_EQ(init.level, 5);
  EXPECT_EQ(init.context, vdm);
  EXPECT_EQ(init.services, ClientUtilP);
  EXPECT_STREQ(init.installDir, installDir.c_str());
  EXPECT_STREQ(init.errorLogName, "/var/log/vlt/error.log");
  EXPECT_STREQ(init.traceFlags, "SERVICE");
  EXPECT_STREQ(init.configFile, "/etc/vlt/mail.cfg");
  EXPECT_EQ(init.traceMax, 77u);
  EXPECT_EQ(init.argv, dsGetSystemInfo()->argv);
  EXPECT_EQ(vdm->pluginHandle, 66u);
}

TEST_F(MailCase, AFailedInitLogsItsTextAndTheMessageFileAs1609) {
  // A real file is written because the front opens the path that the plug-in names in its reply.
  const std::string file = installDir + "/mail.msg";
  std::ofstream(file) << "The mail server is not configured.";
  // The code travels unchanged from the plug-in to the caller's rc, and both the init text and the
  // file's content must end up in the log.
  script->initRc = 12;
  snprintf(script->initErrorText, sizeof script->initErrorText, "no server");
  snprintf(script->msgFileName, sizeof script->msgFileName, "%s", file.c_str());
  int rc = 0;
  EXPECT_EQ(new_VdmObject(sess, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, 12);
  const std::string text = log();
  EXPECT_NE(text.find("new_VdmObject: plugin could not be initialized rc 12"), std::string::npos)
      << text;
  EXPECT_NE(text.find("message 'no server'"), std::string::npos) << text;
  EXPECT_NE(text.find("VLM1609W"), std::string::npos) << text;
  EXPECT_NE(text.find("The mail server is not configured."), std::string::npos) << text;
}

// ---- Messages of the entries -------------------------------------------------------

TEST_F(MailCase, APluginTextFillingTheBufferIsCutToTheCallersSizeAndTerminated) {
  ASSERT_NE(make(), nullptr);
  script->fillMessage = 1;
  char msg[100];
  // Filling with a nonzero byte shows that the terminator at position 99 was written by the front
  // and was not there already.
  memset(msg, 'x', sizeof msg);
  EXPECT_EQ(vdmOpen(vdm, sizeof msg, msg), 0);
  EXPECT_EQ(vdm->open, 1);
  EXPECT_EQ(strlen(msg), sizeof msg - 1);
  EXPECT_EQ(std::string(msg), std::string(99, 'M'));
  EXPECT_EQ(console().find("VLM1608E"), std::string::npos);  // no failure, no message
}

TEST_F(MailCase, AFailedEntryShowsItsTextAs1608) {
  ASSERT_NE(make(), nullptr);
  script->openRc = 17;
  snprintf(script->message, sizeof script->message, "database offline");
  char msg[100] = "";
  EXPECT_EQ(vdmOpen(vdm, sizeof msg, msg), 17);
  // A failed open must leave the flag at the zero it got from creation.
  EXPECT_EQ(vdm->open, 0);
  EXPECT_STREQ(msg, "database offline");
  EXPECT_NE(console().find("VLM1608E"), std::string::npos) << console();
  EXPECT_NE(console().find("database offline"), std::string::npos);
}

TEST_F(MailCase, CloseAndBeginQueryAnswerTheStatusOnSuccess) {
  ASSERT_NE(make(), nullptr);
  script->closeStatus = 3;
  EXPECT_EQ(vdmClose(vdm), 3);
  // The status of 3 is still scripted here, so the answer 9 shows that the call's code comes
  // before it.
  script->closeRc = 9;
  EXPECT_EQ(vdmClose(vdm), 9);
  script->beginStatus = 4;
  char name[] = "server1", msg[50] = "";
  piDate date{2026, 1, 2, 3, 4, 5, 0};
  EXPECT_EQ(vdmBeginQuery(vdm, 7, 10, 20, sizeof msg, msg, nullptr, name, date, 30, 40, 50), 4);
  EXPECT_EQ(script->query.stVersion, 2);
  EXPECT_EQ(script->query.queryType, 7);
  EXPECT_EQ(script->query.arg1, 10);
  EXPECT_EQ(script->query.arg2, 20);
  EXPECT_EQ(script->query.arg3, 30);
  EXPECT_EQ(script->query.arg4, 40);
  EXPECT_EQ(script->query.arg5, 50);
  EXPECT_EQ(script->query.date.year, 2026);
  EXPECT_STREQ(script->queryName, "server1");
  EXPECT_NE(script->query.name, name);  // a copy
  // The status of 4 from the earlier call is still set; the failure code replaces it in the
  // result.
  script->beginQueryRc = 8;
  EXPECT_EQ(vdmBeginQuery(vdm, 7, 0, 0, sizeof msg, msg, nullptr, name, date, 0, 0, 0), 8);
}

// ---- The callback: backup -----------------------------------------------------------

TEST_F(MailCase, BackupNoticesFollowTheirTable) {
  backupSetUp();
  notice(1, 3, "/mail/db/box.nsf").objSize = 700;
  notice(1, 0).bytesProcessed = 250;
  notice(1, 0).bytesProcessed = 400;
  notice(1, 6, "", 0).bytes = 400;
  notice(1, 1).objectsInspected = 3;
  EXPECT_EQ(send(), 0);
  // By notice: begin gives 64, the two progress notices 67 each, the end 68, 69 and 65, and the
  // inspected count the last 65.
  EXPECT_EQ(rec.codes(), (std::vector<int>{64, 67, 67, 68, 69, 65, 65}));
  EXPECT_EQ(rec.calls[0].text, "/box.nsf");  // the name from its last '/'
  EXPECT_EQ(rec.calls[0].value, 700u);
  EXPECT_EQ(rec.calls[1].kind, 16);
  EXPECT_EQ(rec.calls[1].value, 250u);
  EXPECT_EQ(rec.calls[2].value, 150u);  // the delta since the last notice
  EXPECT_DOUBLE_EQ(rec.calls[2].time, 3.0e6);
  EXPECT_EQ(rec.calls[3].action, 40);
  EXPECT_EQ(rec.calls[3].value, 400u);
  EXPECT_EQ(rec.calls[3].fileSpec, spec);
  EXPECT_EQ(rec.calls[6].action, 49);
  EXPECT_EQ(rec.calls[6].value, 3u);
  EXPECT_STREQ(script->sendDbName, "mail1");
  EXPECT_EQ(script->send.last, 1);
}

TEST_F(MailCase, ANameWithoutSlashIsTheWholeFileNameAndZeroBytesGiveDeltaZero) {
  backupSetUp();
  notice(1, 3, "plain.nsf");
  // A zero total must pass through as a zero delta and leave the base at zero.
  notice(1, 0).bytesProcessed = 0;
  EXPECT_EQ(send(), 0);
  EXPECT_EQ(rec.calls[0].text, "plain.nsf");
  EXPECT_EQ(rec.calls[1].value, 0u);
  EXPECT_EQ(vdm->bytesReported, 0u);
}

TEST_F(MailCase, EndObjectCodesOf1319AndOtherFailures) {
  backupSetUp();
  // The skipped database yields the single 65, code 44 with its text yields 66 and 83, and code 45
  // without text and the type 4 notice add nothing.
  notice(1, 6, "", kVdmRcSkipped);
  notice(1, 6, "", 44, "disk full");
  notice(1, 6, "", 45);  // no text: nothing
  notice(1, 4);
  EXPECT_EQ(send(), 0);
  EXPECT_EQ(rec.codes(), (std::vector<int>{65, 66, 83}));
  EXPECT_EQ(rec.calls[0].action, 5);
  EXPECT_EQ(rec.calls[1].rc, 44);
  EXPECT_EQ(rec.calls[1].action, 40);
  EXPECT_EQ(rec.calls[2].kind, 11);
  EXPECT_EQ(rec.calls[2].action, 40);
  EXPECT_EQ(rec.calls[2].text, "disk full");
  EXPECT_NE(console().find("VLM1608E"), std::string::npos) << console();
}

TEST_F(MailCase, AStopFromTheCallbackAborts140DoesNot) {
  backupSetUp();
  notice(1, 0).bytesProcessed = 10;
  notice(1, 2, "", 0, "text");
  notice(1, 5);
  // Code 67 is answered with 101 and other codes with 140. The progress notice therefore comes
  // back with abort 1, while the text notice, posted as 83, lets the plug-in go on.
  rec.answerCode = 67;
  rec.answerWith = 101;
  rec.answer = 140;
  EXPECT_EQ(send(), 0);
  EXPECT_EQ(script->notices[0].abortSeen, 1);
  EXPECT_EQ(script->notices[1].abortSeen, 0);
  EXPECT_EQ(script->notices[2].abortSeen, 0);  // type 5 is not understood
}

// ---- The callback: restore and the counted receive ------------------------------------

TEST_F(MailCase, RestoreNoticesFollowTheirTable) {
  restoreSetUp();
  notice(2, 4);
  notice(2, 3, "box.nsf").objSize = 900;
  notice(2, 0).bytesProcessed = 300;
  notice(2, 6, "box.nsf", 0).bytes = 900;
  notice(2, 6, "bad.nsf", 33, "broken").bytes = 5;
  notice(2, 2, "", 0, "note");
  notice(2, 1).bytes = 905;
  EXPECT_EQ(recv(), 0);
  // The order follows the notices one to one, apart from the failed end, which gives both 4 and
  // 88.
  EXPECT_EQ(rec.codes(), (std::vector<int>{1, 2, 10, 3, 4, 88, 88, 9}));
  EXPECT_EQ(rec.calls[1].text, "box.nsf");
  EXPECT_EQ(rec.calls[1].value, 900u);
  EXPECT_EQ(rec.calls[2].value, 300u);
  EXPECT_DOUBLE_EQ(rec.calls[2].time, 3.0);
  EXPECT_EQ(rec.calls[3].value, 900u);
  EXPECT_EQ(rec.calls[4].rc, 33);
  EXPECT_EQ(rec.calls[5].text, "||broken");
  EXPECT_EQ(rec.calls[6].text, "||note");
  EXPECT_EQ(rec.calls[7].value, 905u);
  // Shows that the text pointer was cleared after the notices, when the strings behind it had
  // ended.
  EXPECT_EQ(rcb.msgText, nullptr);  // the copies are not handed on
  EXPECT_EQ(script->recv.stVersion, 3);
  EXPECT_EQ(script->recvName2Null, 1);
  EXPECT_EQ(script->recv.value5, 5);
  EXPECT_EQ(script->recv.value7, 7);
}

TEST_F(MailCase, ACountedReceiveReportsEachObject) {
  restoreSetUp();
  // No notices are queued, so the calls come from this count: a 1 before the receive, a pair of 2
  // and 3 per object, and a 9 at the end.
  script->recvCount = 3;
  EXPECT_EQ(recv(4), 0);
  EXPECT_EQ(rec.codes(), (std::vector<int>{1, 2, 3, 2, 3, 2, 3, 9}));
  // A failed one ends with the status message callback's answer.
  rec.calls.clear();
  script->recvRc = 21;
  snprintf(script->message, sizeof script->message, "restore refused");
  // The answer also goes to the opening call with code 1, where it is ignored. The 88 call is the
  // one whose 55 becomes the result in place of the plug-in's 21.
  rec.answer = 55;
  EXPECT_EQ(recv(4), 55);
  EXPECT_EQ(rec.codes(), (std::vector<int>{1, 88}));
  EXPECT_EQ(rec.calls[1].text, "||restore refused");
}

}  // namespace
