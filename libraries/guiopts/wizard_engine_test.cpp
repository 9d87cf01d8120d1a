// The wizard engine with a test wizard installed through its seam: what the
// callbacks are given, which passes run, how rejections and failures end a
// request, and that an instance is released or kept as the engine promises.
#include "libraries/guiopts/wizard_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "common/core/temp_dir_test_support.h"
#include "common/platform/process.h"
#include "libraries/guiopts/wizard_documents.h"
#include "libraries/guiopts/wizard_test_support.h"

namespace {

using wizard_test::attr;
using wizard_test::base64;
using wizard_test::children;
using wizard_test::messageText;
using wizard_test::parse;
using wizard_test::record;
using wizard_test::ServerSession;
using wizard_test::TestWizard;
using wizard_test::text;
using wizard_test::unbase64;

class WizardEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    wizard_test::startMessages();
    wizard.init = [this](optionEntryCW** list, char*, char* path) {
      const optionEntryCW table[] = {record("PORT", 2), record("NODENAME", 3, 1234)};
      std::strcpy(path, layout.c_str());
      return opt_loadDefaultOptionsTableIntoCWS(table, 2, list);
    };
  }
  void TearDown() override {
    opt_deleteCWSOfOwner(sess.get());
    opt_deleteCWSOfOwner(otherSess.get());
    nlterm();
  }
  void writeLayout(const std::string& content) {
    layout = dir.file("layout.xml");
    std::ofstream(layout) << content;
  }
  // A new instance of the test wizard; its handle.
  int32_t open(int* rc = nullptr) {
    picwAppInitIn_t in{1, sess.get(), 0};
    auto out = std::make_unique<picwAppInitOut_t>();
    int result = picwAppInit(&in, out.get());
    if (rc != nullptr) *rc = result;
    return out->cwHandle;
  }
  int process(int32_t handle, int32_t action, cXML_Utility& doc, std::string* message = nullptr,
              Sess_o* who = nullptr) {
    picwProcessOptionsIn_t in{1, who != nullptr ? who : sess.get(), handle, action, doc};
    auto out = std::make_unique<picwProcessOptionsOut_t>();
    int rc = picwProcessOptions(&in, out.get());
    if (message != nullptr) *message = out->szMessageText;
    return rc;
  }
  optionEntryCW* entry(int32_t handle, const char* name) {
    int32_t cwID = -1;
    optionEntryCW** list = nullptr;
    if (opt_getCWS(handle, cwID, &list, sess.get()) != 0) return nullptr;
    optionEntryCW* found = nullptr;
    opt_locateOptionInfoInCWS(name, *list, &found);
    return found;
  }

  core_test::TempDir dir;
  std::string layout;
  ServerSession sess{1};
  ServerSession otherSess{1};
  TestWizard wizard;
};

TEST_F(WizardEngine, InitReadsTheLayoutAndFillsItsMessages) {
  writeLayout("<WIZARD><LABEL MSG_ID=\"1030\"/><PAGE><HELP MSG_ID=\"1234\"/></PAGE></WIZARD>");
  picwAppInitIn_t in{1, sess.get(), 0};
  auto out = std::make_unique<picwAppInitOut_t>();
  ASSERT_EQ(picwAppInit(&in, out.get()), 0);
  EXPECT_EQ(out->cwHandle, 0);
  EXPECT_EQ(out->stVersion, 1);
  EXPECT_STREQ(out->szMessageText, "");
  cXML_Utility& doc = out->xmlPageLayout;
  EXPECT_EQ(unbase64(text(children(doc, "LABEL")[0])), messageText(1030));
  EXPECT_EQ(unbase64(text(children(children(doc, "PAGE")[0], "HELP")[0])), messageText(1234));
  EXPECT_EQ(wizard.calls, (std::vector<std::string>{"init"}));
  ASSERT_NE(entry(0, "NODENAME"), nullptr);
  EXPECT_EQ(entry(0, "NODENAME")->labelText, messageText(1234));
}

TEST_F(WizardEngine, ABareLayoutNameIsTakenFromTheInstallationDirectory) {
  writeLayout("<WIZARD><LABEL MSG_ID=\"1030\"/></WIZARD>");
  std::string installation = dir.path() + "/";
  osSystemInfo_t* info = dsGetSystemInfo();
  char* saved = info->programDir;
  info->programDir = installation.data();
  layout = "layout.xml";
  picwAppInitIn_t in{1, sess.get(), 0};
  auto out = std::make_unique<picwAppInitOut_t>();
  const int rc = picwAppInit(&in, out.get());
  info->programDir = saved;
  ASSERT_EQ(rc, 0) << out->szMessageText;
  EXPECT_EQ(unbase64(text(children(out->xmlPageLayout, "LABEL")[0])), messageText(1030));
}

TEST_F(WizardEngine, InitFailuresAndWhatTheyLeave) {
  // A wizard identifier out of range: no working set.
  picwAppInitIn_t in{1, sess.get(), 1};
  auto out = std::make_unique<picwAppInitOut_t>();
  EXPECT_EQ(picwAppInit(&in, out.get()), 66);
  EXPECT_EQ(out->cwHandle, -1);
  EXPECT_EQ(guiopts::cwsSlotForTest(0).inUse, 0);
  in = {2, sess.get(), 0};
  EXPECT_EQ(picwAppInit(&in, out.get()), 66);
  EXPECT_EQ(out->cwHandle, -1);
  EXPECT_EQ(picwAppInit(nullptr, out.get()), 66);
  EXPECT_EQ(picwAppInit(&in, nullptr), 66);
  EXPECT_TRUE(wizard.calls.empty());

  // A layout that is not XML: 66, message 12570, the handle kept.
  writeLayout("this is < not XML");
  in = {1, sess.get(), 0};
  EXPECT_EQ(picwAppInit(&in, out.get()), 66);
  EXPECT_EQ(out->cwHandle, 0);
  EXPECT_EQ(std::string(out->szMessageText), messageText(12570));
  EXPECT_NE(std::string(out->szMessageText).find("VLM12570E"), std::string::npos);
  EXPECT_EQ(guiopts::cwsSlotForTest(0).inUse, 1);
  // A layout file that does not exist: the same.
  layout = dir.file("missing.xml");
  EXPECT_EQ(picwAppInit(&in, out.get()), 66);
  EXPECT_EQ(out->cwHandle, 1);

  // The initializer's own code, with its message, the handle kept.
  wizard.init = [](optionEntryCW**, char* msg, char*) {
    std::strcpy(msg, "wizard says no");
    return 4711;
  };
  EXPECT_EQ(picwAppInit(&in, out.get()), 4711);
  EXPECT_EQ(out->cwHandle, 2);
  EXPECT_STREQ(out->szMessageText, "wizard says no");

  // No layout named: no document, the instance lives.
  wizard.init = [](optionEntryCW**, char*, char*) { return 0; };
  EXPECT_EQ(picwAppInit(&in, out.get()), 0);
  EXPECT_EQ(out->cwHandle, 3);
  ASSERT_NE(out->xmlPageLayout.Data(), nullptr);
  EXPECT_TRUE(out->xmlPageLayout.Data()->document.isNull());
  EXPECT_EQ(guiopts::cwsSlotForTest(3).inUse, 1);
}

TEST_F(WizardEngine, RefreshCallsTheWizardThenRegeneratesEveryOption) {
  writeLayout("<W/>");
  const int32_t handle = open();
  ASSERT_EQ(handle, 0);
  wizard.refresh = [](optionEntryCW* e, char*) {
    if (std::strcmp(e->optionName, "PORT") == 0) e->maximum = 65535;
    return 0;
  };
  cXML_Utility doc = parse("<OPTIONS><OPTION NAME=\"NODENAME\"/><OPTION NAME=\"PORT\"/></OPTIONS>");
  EXPECT_EQ(process(handle, 0, doc), 0);
  EXPECT_EQ(wizard.calls, (std::vector<std::string>{"init", "refresh NODENAME", "refresh PORT"}));
  EXPECT_EQ(wizard.sessions, (std::vector<Sess_o*>{sess.get(), sess.get()}));
  std::vector<cXML_Utility> options = children(doc, "OPTION");
  EXPECT_EQ(attr(options[0], "TYPE"), "string");
  EXPECT_EQ(unbase64(text(children(options[0], "LABEL")[0])), messageText(1234));
  EXPECT_EQ(attr(options[1], "MAXIMUM"), "65535");
}

TEST_F(WizardEngine, RefreshNamingAnUnknownOptionRegeneratesNothing) {
  writeLayout("<W/>");
  const int32_t handle = open();
  for (const char* second : {"<OPTION NAME=\"nodename\"/>", "<OPTION/>"}) {
    wizard.calls.clear();
    cXML_Utility doc = parse(std::string("<OPTIONS><OPTION NAME=\"NODENAME\"/>") + second +
                             "<OPTION NAME=\"PORT\"/></OPTIONS>");
    EXPECT_EQ(process(handle, 0, doc), 66) << second;
    EXPECT_EQ(wizard.calls, (std::vector<std::string>{"refresh NODENAME"})) << second;
    EXPECT_EQ(attr(children(doc, "OPTION")[0], "STRUCTURE_VERSION"), "<none>") << second;
    EXPECT_TRUE(children(children(doc, "OPTION")[0], "").empty()) << second;
  }
}

TEST_F(WizardEngine, ValidationRejectsOneAndTakesTheOther) {
  writeLayout("<W/>");
  const int32_t handle = open();
  optionEntryCW* node = entry(handle, "NODENAME");
  ASSERT_NE(node, nullptr);
  node->errorMsgID = 1234;
  node->errorNumber = -12;
  node->errorText = wizard_test::ownedText("The name is taken");  // released with the working set
  std::vector<std::string> seen;
  wizard.validate = [&](optionValue* v, optionEntryCW* e, char* msg) {
    seen.push_back(v != nullptr && v->numParts > 0 ? v->valueString[0] : "<none>");
    if (std::strcmp(e->optionName, "NODENAME") == 0) {
      std::strcpy(msg, "rejected");
      return 938;
    }
    return 0;
  };
  cXML_Utility doc = parse(
      std::string("<OPTIONS><OPTION NAME=\"NODENAME\"><CURRENT_VALUE><DATA ENCODING=\"base64\">") + base64("alpha") +
      "</DATA></CURRENT_VALUE></OPTION><OPTION NAME=\"PORT\"><CURRENT_VALUE><DATA ENCODING=\"base64\" ORDER=\"2\">" +
      base64("1500") + "</DATA></CURRENT_VALUE></OPTION></OPTIONS>");
  std::string message;
  EXPECT_EQ(process(handle, 1, doc, &message), 938);
  EXPECT_EQ(message, "rejected");
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "1500"}));
  std::vector<cXML_Utility> options = children(doc, "OPTION");
  std::vector<cXML_Utility> errors = children(options[0], "ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(attr(errors[0], "ENCODING"), "base64");
  EXPECT_EQ(attr(errors[0], "MSG_ID"), "1234");
  EXPECT_EQ(attr(errors[0], "NUMBER"), "-12");
  EXPECT_EQ(unbase64(text(errors[0])), "The name is taken");
  EXPECT_TRUE(children(options[1], "ERROR").empty());
  EXPECT_EQ(entry(handle, "NODENAME")->currentValue, nullptr);
  optionValue* port = entry(handle, "PORT")->currentValue;
  ASSERT_NE(port, nullptr);
  EXPECT_STREQ(port->valueString[0], "1500");
  EXPECT_EQ(port->valueOrder[0], 2);
  // Validation regenerates nothing.
  EXPECT_EQ(attr(options[1], "STRUCTURE_VERSION"), "<none>");

  // A rejection followed by a failure: the failure's code, nothing kept.
  wizard.validate = [](optionValue*, optionEntryCW* e, char*) {
    return std::strcmp(e->optionName, "NODENAME") == 0 ? 938 : 102;
  };
  cXML_Utility again = parse(wizard_test::serialise(doc));
  EXPECT_EQ(process(handle, 1, again), 102);
  EXPECT_STREQ(entry(handle, "PORT")->currentValue->valueString[0], "1500");

  // No CURRENT_VALUE: 66 before the wizard is asked.
  seen.clear();
  cXML_Utility bare = parse("<OPTIONS><OPTION NAME=\"PORT\"/></OPTIONS>");
  EXPECT_EQ(process(handle, 1, bare), 66);
}

TEST_F(WizardEngine, ProcessOptionsRefusals) {
  writeLayout("<W/>");
  const int32_t handle = open();
  cXML_Utility doc = parse("<OPTIONS><OPTION NAME=\"PORT\"/></OPTIONS>");
  wizard.calls.clear();
  EXPECT_EQ(process(handle, 2, doc), 66);
  EXPECT_EQ(process(handle, -1, doc), 66);
  EXPECT_EQ(process(handle + 1, 0, doc), 66);
  EXPECT_EQ(process(-1, 0, doc), 66);
  // Another connection's server session cannot use the handle.
  EXPECT_EQ(process(handle, 0, doc, nullptr, otherSess.get()), 66);
  picwProcessOptionsIn_t in{2, sess.get(), handle, 0, doc};
  auto out = std::make_unique<picwProcessOptionsOut_t>();
  EXPECT_EQ(picwProcessOptions(&in, out.get()), 66);
  EXPECT_EQ(picwProcessOptions(nullptr, out.get()), 66);
  EXPECT_TRUE(wizard.calls.empty());
  EXPECT_EQ(process(handle, 0, doc), 0);
}

TEST_F(WizardEngine, TermPerformsOrCancelsAndAlwaysReleases) {
  writeLayout("<W/>");
  const struct {
    int16_t version;
    int32_t action;
    int expected;
    bool performs;
  } cases[] = {{1, 0, 0, true}, {1, 1, 0, false}, {2, 0, 66, false}, {1, 2, 66, false}};
  for (const auto& c : cases) {
    const int32_t handle = open();
    ASSERT_EQ(handle, 0);
    wizard.calls.clear();
    picwAppTermIn_t in{c.version, sess.get(), handle, c.action};
    auto out = std::make_unique<picwAppTermOut_t>();
    EXPECT_EQ(picwAppTerm(&in, out.get()), c.expected) << c.version << " " << c.action;
    EXPECT_EQ(wizard.calls.size(), c.performs ? 1u : 0u);
    EXPECT_EQ(guiopts::cwsSlotForTest(handle).inUse, 0) << c.version << " " << c.action;
  }
  // The wizard's failure is passed on; the instance is still released.
  const int32_t handle = open();
  wizard.perform = [](optionEntryCW*, char* msg) {
    std::strcpy(msg, "could not finish");
    return 4242;
  };
  picwAppTermIn_t in{1, sess.get(), handle, 0};
  auto out = std::make_unique<picwAppTermOut_t>();
  EXPECT_EQ(picwAppTerm(&in, out.get()), 4242);
  EXPECT_STREQ(out->szMessageText, "could not finish");
  EXPECT_EQ(guiopts::cwsSlotForTest(handle).inUse, 0);
  // A released handle, and another connection's: 66, nothing performed.
  EXPECT_EQ(picwAppTerm(&in, out.get()), 66);
  const int32_t kept = open();
  in = {1, otherSess.get(), kept, 0};
  wizard.calls.clear();
  EXPECT_EQ(picwAppTerm(&in, out.get()), 66);
  EXPECT_TRUE(wizard.calls.empty());
  EXPECT_EQ(guiopts::cwsSlotForTest(kept).inUse, 1);
}

TEST_F(WizardEngine, TheRegisteredWizardIsTheEmptyOne) {
  guiopts::cwInstallWizardTableForTest(nullptr, 0);
  ASSERT_EQ(cwInformationTableSize, 1);
  EXPECT_STREQ(cwInformationTable[0].layoutFile, "kelbasecw000.xml");
  picwAppInitIn_t in{1, sess.get(), 0};
  auto out = std::make_unique<picwAppInitOut_t>();
  EXPECT_EQ(picwAppInit(&in, out.get()), 0);
  EXPECT_EQ(out->cwHandle, 0);
  EXPECT_TRUE(out->xmlPageLayout.Data()->document.isNull());
  int32_t cwID = -1;
  optionEntryCW** list = nullptr;
  ASSERT_EQ(opt_getCWS(0, cwID, &list, sess.get()), 0);
  EXPECT_EQ(*list, nullptr);
  cXML_Utility doc = parse("<OPTIONS/>");
  EXPECT_EQ(process(0, 0, doc), 0);
  EXPECT_EQ(process(0, 1, doc), 0);
  picwAppTermIn_t term{1, sess.get(), 0, 0};
  auto termOut = std::make_unique<picwAppTermOut_t>();
  EXPECT_EQ(picwAppTerm(&term, termOut.get()), 0);
}

}  // namespace
