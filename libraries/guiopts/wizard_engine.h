// The configuration-wizard engine: opens an instance of a registered wizard
// with its own working set, reads the wizard's page layout and fills its
// message texts, refreshes or validates the options of a document, and ends
// the instance with the wizard's action or a cancel. It fills answer records
// and sends nothing itself.
//
// Results: 0; 66 for a bad record, version, wizard, action, handle, option
// name, a missing CURRENT_VALUE or an unreadable layout (with the text of
// message 12570); 102 without memory; 938 when values were rejected (the
// document carries ERROR elements); a wizard callback's own code.
//
// An instance belongs to the connection whose server session opened it:
// a handle named with another session's records gives 66.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libraries/guiopts/guiopts_constants.h"
#include "libraries/guiopts/wizard_store.h"
#include "libraries/xmlhelper/xml_utility.h"

class Sess_o;

// The callbacks of one wizard; each returns 0 for success and may write a
// message of at most 4861 bytes into msg (the answer's szMessageText).
typedef int (*cwInitialize_t)(optionEntryCW** list, char* msg, char* layoutPath);
typedef int (*cwRefreshValues_t)(Sess_o* sess, optionEntryCW* list, optionEntryCW* entry, char* msg);
typedef int (*cwValidateValue_t)(Sess_o* sess, optionEntryCW* list, optionValue* value, optionEntryCW* entry,
                                 char* msg);
typedef int (*cwPerformWizardAction_t)(Sess_o* sess, optionEntryCW* list, char* msg);

struct cwInformation_t {
  cwInitialize_t cwInitialize;
  cwRefreshValues_t cwRefreshValues;
  cwValidateValue_t cwValidateValue;
  cwPerformWizardAction_t cwPerformWizardAction;
  const char* layoutFile;  // not read by the engine; the initializer names the path
};

// The registry: one row per wizard identifier (row index).
extern const cwInformation_t cwInformationTable[];
extern const int cwInformationTableSize;

struct picwAppInitIn_t {
  int16_t stVersion;
  Sess_o* sess;
  int32_t cwID;
};
struct picwAppInitOut_t {
  int16_t stVersion;
  int32_t cwHandle;
  cXML_Utility xmlPageLayout;
  char szMessageText[guiopts::kWizMessageSize];
};
struct picwProcessOptionsIn_t {
  int16_t stVersion;
  Sess_o* sess;
  int32_t iHandle;
  int32_t iAction;  // 0 refresh, 1 validate
  cXML_Utility xmlOptions;
};
struct picwProcessOptionsOut_t {
  int16_t stVersion;
  cXML_Utility xmlOptions;  // the request's document, changed in place
  char szMessageText[guiopts::kWizMessageSize];
};
struct picwAppTermIn_t {
  int16_t stVersion;
  Sess_o* sess;
  int32_t cwHandle;
  int32_t cwAction;  // 0 perform, 1 cancel
};
struct picwAppTermOut_t {
  int16_t stVersion;
  char szMessageText[guiopts::kWizMessageSize];
};

int picwAppInit(picwAppInitIn_t* in, picwAppInitOut_t* out);
int picwProcessOptions(picwProcessOptionsIn_t* in, picwProcessOptionsOut_t* out);
int picwAppTerm(picwAppTermIn_t* in, picwAppTermOut_t* out);

// The callbacks of the registered Kelbase wizard: they load no options, name
// no layout and accept everything.
int kelbasecw000_cwInitialize(optionEntryCW** list, char* msg, char* layoutPath);
int kelbasecw000_cwRefreshValues(Sess_o* sess, optionEntryCW* list, optionEntryCW* entry, char* msg);
int kelbasecw000_cwValidateValue(Sess_o* sess, optionEntryCW* list, optionValue* value, optionEntryCW* entry,
                                 char* msg);
int kelbasecw000_cwPerformWizardAction(Sess_o* sess, optionEntryCW* list, char* msg);

namespace guiopts {
// A seam for tests: the engine serves these rows in place of the registry
// until it is called with null; the rows must outlive their use.
void cwInstallWizardTableForTest(const cwInformation_t* rows, int count);
}  // namespace guiopts
