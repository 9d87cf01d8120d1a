#include "libraries/guiopts/wizard_engine.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/platform/process.h"
#include "libraries/guiopts/wizard_documents.h"
#include "libraries/guiopts/xml_node_values.h"
#include "libraries/xmlhelper/xml_iterators.h"

const cwInformation_t cwInformationTable[] = {
    {kelbasecw000_cwInitialize, kelbasecw000_cwRefreshValues, kelbasecw000_cwValidateValue,
     kelbasecw000_cwPerformWizardAction, "kelbasecw000.xml"},
};
const int cwInformationTableSize = static_cast<int>(sizeof cwInformationTable / sizeof cwInformationTable[0]);

namespace {

constexpr int kRcOk = 0;
constexpr int kRcInvalid = guiopts::kWizRcInvalid;
constexpr int kRcRejected = guiopts::kWizRcRejected;
constexpr int16_t kRecordVersion = 1;

std::atomic<const cwInformation_t*> installedRows{nullptr};
std::atomic<int> installedCount{0};

const cwInformation_t* wizardRow(int32_t cwID) {
  const cwInformation_t* rows = installedRows.load();
  int count = installedCount.load();
  if (rows == nullptr) {
    rows = cwInformationTable;
    count = cwInformationTableSize;
  }
  if (cwID < 0 || cwID >= count) return nullptr;
  return &rows[cwID];
}

void setMessage(char* out, const char* text) {
  core::copyBounded(out, guiopts::kWizMessageSize, text != nullptr ? text : "");
}

// A bare file name is taken from the installation directory.
std::string layoutPathOf(const char* named) {
  std::string path(named);
  if (path.find('/') != std::string::npos) return path;
  osSystemInfo_t* info = dsGetSystemInfo();
  std::string dir = info != nullptr && info->programDir != nullptr ? info->programDir : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + path;
}

int readLayout(picwAppInitIn_t* in, picwAppInitOut_t* out, const char* named) {
  const std::string path = layoutPathOf(named);
  bool parsed = false;
  try {
    parsed = out->xmlPageLayout.Parse(path, false);
  } catch (const std::exception& e) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "picwAppInit(): page layout '%s': %s\n", path.c_str(), e.what());
  } catch (...) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "picwAppInit(): page layout '%s' cannot be read\n", path.c_str());
  }
  if (!parsed) {
    char* text = nullptr;
    nlMessage(text, guiopts::kWizMsgLayoutUnreadable);
    setMessage(out->szMessageText, text);
    if (text != nullptr) vltFree(text, __FILE__, __LINE__);
    return kRcInvalid;
  }
  return xmlcw_populateXMLforCWNLSMessages(in->sess, out->xmlPageLayout);
}

// The entry an OPTION element names; 66 without NAME or entry.
int optionEntryOf(cXML_Utility& option, optionEntryCW* list, optionEntryCW** entry) {
  std::string name;
  if (!option.ReadNodeAttribute("NAME", name, "")) return kRcInvalid;
  return opt_locateOptionInfoInCWS(name.c_str(), list, entry);
}

void appendError(Sess_o* sess, cXML_Utility& option, const optionEntryCW* entry) {
  option.CreateAndActivateNewElement("ERROR");
  option.SaveNodeAttribute("ENCODING", "base64");
  SaveNodeAttribute(option, "MSG_ID", entry->errorMsgID);
  SaveNodeAttribute(option, "NUMBER", entry->errorNumber);
  xmltools_SaveElementData(sess, entry->errorText != nullptr ? entry->errorText : "", option);
  option.DeactivateNode();
}

int validateOne(picwProcessOptionsIn_t* in, picwProcessOptionsOut_t* out, const cwInformation_t* row,
                optionEntryCW* list, optionEntryCW* entry, cXML_Utility& option) {
  optionValue* value = nullptr;
  int rc = xmlopt_getCurrentValueFromXMLforOptions(in->sess, option, &value);
  if (rc == kRcOk) {
    rc = row->cwValidateValue(in->sess, list, value, entry, out->szMessageText);
    if (rc == kRcOk && value != nullptr && opt_replaceValueInOptionsEntry(&entry->currentValue, value) == kRcOk)
      value = nullptr;
  }
  opt_releaseAllOptionValueStorage(&value);
  return rc;
}

// The first pass: each option refreshed or validated; 938 is noted on the
// option and the pass goes on, any other code ends it.
int firstPass(picwProcessOptionsIn_t* in, picwProcessOptionsOut_t* out, const cwInformation_t* row,
              optionEntryCW* list, bool& rejected) {
  int rc = kRcOk;
  for (cXMLiterator it(out->xmlOptions, "OPTION"); !it.end(); ++it) {
    cXML_Utility option = *it;
    optionEntryCW* entry = nullptr;
    rc = optionEntryOf(option, list, &entry);
    if (rc != kRcOk) break;
    if (in->iAction == 0)
      rc = row->cwRefreshValues(in->sess, list, entry, out->szMessageText);
    else
      rc = validateOne(in, out, row, list, entry, option);
    if (rc == kRcRejected) {
      appendError(in->sess, option, entry);
      rejected = true;
      rc = kRcOk;
      continue;
    }
    if (rc != kRcOk) {
      rejected = false;
      break;
    }
  }
  return rc;
}

int secondPass(picwProcessOptionsIn_t* in, picwProcessOptionsOut_t* out, optionEntryCW* list) {
  int rc = kRcOk;
  for (cXMLiterator it(out->xmlOptions, "OPTION"); !it.end(); ++it) {
    cXML_Utility option = *it;
    optionEntryCW* entry = nullptr;
    rc = optionEntryOf(option, list, &entry);
    if (rc != kRcOk) break;
    rc = xmlopt_generateXMLforOptionsFromOptionsInfo(in->sess, entry, option);
  }
  return rc;
}

}  // namespace

namespace guiopts {
void cwInstallWizardTableForTest(const cwInformation_t* rows, int count) {
  installedCount.store(rows != nullptr ? count : 0);
  installedRows.store(rows);
}
}  // namespace guiopts

int picwAppInit(picwAppInitIn_t* in, picwAppInitOut_t* out) {
  if (in == nullptr || out == nullptr) return kRcInvalid;
  out->stVersion = kRecordVersion;
  out->cwHandle = -1;
  out->szMessageText[0] = '\0';
  out->xmlPageLayout = cXML_Utility(0u);
  if (in->stVersion != kRecordVersion) return kRcInvalid;
  const cwInformation_t* row = wizardRow(in->cwID);
  if (row == nullptr) return kRcInvalid;
  optionEntryCW** list = nullptr;
  int rc = opt_getNewCWS(in->cwID, out->cwHandle, &list, in->sess);
  if (rc != kRcOk) return rc;
  char layoutPath[guiopts::kWizLayoutPathSize] = {};
  rc = row->cwInitialize(list, out->szMessageText, layoutPath);
  out->szMessageText[guiopts::kWizMessageSize - 1] = '\0';
  if (rc != kRcOk) return rc;
  layoutPath[sizeof layoutPath - 1] = '\0';
  // A wizard that names no layout has none to show: the instance lives.
  if (layoutPath[0] == '\0') return kRcOk;
  try {
    return readLayout(in, out, layoutPath);
  } catch (const cTextException& e) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "picwAppInit(): %s\n", e.what());
    return kRcInvalid;
  }
}

int picwProcessOptions(picwProcessOptionsIn_t* in, picwProcessOptionsOut_t* out) {
  if (in == nullptr || out == nullptr) return kRcInvalid;
  out->stVersion = kRecordVersion;
  out->szMessageText[0] = '\0';
  try {
    if (in->xmlOptions.Data() == nullptr) return kRcInvalid;
    out->xmlOptions = in->xmlOptions;
    if (in->stVersion != kRecordVersion) return kRcInvalid;
    if (static_cast<uint32_t>(in->iAction) >= 2) return kRcInvalid;
    int32_t cwID = -1;
    optionEntryCW** list = nullptr;
    int rc = opt_getCWS(in->iHandle, cwID, &list, in->sess);
    if (rc != kRcOk) return rc;
    const cwInformation_t* row = wizardRow(cwID);
    if (row == nullptr) return kRcInvalid;
    bool rejected = false;
    rc = firstPass(in, out, row, *list, rejected);
    if (rc == kRcOk && in->iAction == 0) rc = secondPass(in, out, *list);
    out->szMessageText[guiopts::kWizMessageSize - 1] = '\0';
    return rejected ? kRcRejected : rc;
  } catch (const cTextException& e) {
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "picwProcessOptions(): %s\n", e.what());
    return kRcInvalid;
  }
}

int picwAppTerm(picwAppTermIn_t* in, picwAppTermOut_t* out) {
  if (in == nullptr || out == nullptr) return kRcInvalid;
  out->stVersion = kRecordVersion;
  out->szMessageText[0] = '\0';
  int rc = kRcInvalid;
  if (in->stVersion == kRecordVersion && static_cast<uint32_t>(in->cwAction) < 2) {
    int32_t cwID = -1;
    optionEntryCW** list = nullptr;
    rc = opt_getCWS(in->cwHandle, cwID, &list, in->sess);
    const cwInformation_t* row = rc == kRcOk ? wizardRow(cwID) : nullptr;
    if (rc == kRcOk && row == nullptr) rc = kRcInvalid;
    if (rc == kRcOk && in->cwAction == 0) rc = row->cwPerformWizardAction(in->sess, *list, out->szMessageText);
    out->szMessageText[guiopts::kWizMessageSize - 1] = '\0';
  }
  opt_deleteCWS(in->cwHandle, in->sess);  // released in every case; its result is not reported
  return rc;
}

int kelbasecw000_cwInitialize(optionEntryCW**, char*, char*) { return 0; }
int kelbasecw000_cwRefreshValues(Sess_o*, optionEntryCW*, optionEntryCW*, char*) { return 0; }
int kelbasecw000_cwValidateValue(Sess_o*, optionEntryCW*, optionValue*, optionEntryCW*, char*) { return 0; }
int kelbasecw000_cwPerformWizardAction(Sess_o*, optionEntryCW*, char*) { return 0; }
