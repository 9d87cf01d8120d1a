// The preferences document: the GUI record of the client options as one XML
// document with the root "Options" and fifteen panel elements in a fixed
// order (the TCP/IP options a frame inside "CommPanel"), every option one
// element in the forms of DOptPanelBase.
//
// Reading replaces the record's values with the document's; what the
// document lacks keeps the record's values, except that the lists of a
// missing panel become empty and the fields named below become 0. The lists
// and texts the reading builds belong to the DOptCommonGuiData that read
// them and are released with it (the record's own pieces are the option
// editing object's, or the record's where it owns them).
//
// Secrets: "Password" and "VmCPw" are sent as "****" when set and empty when
// not; "****" read back leaves the record's value.
//
// Include and exclude statements of "InclExclInList", "InclExclOutList" and
// "MemEfficientOutList" are kept only when their first word is a statement
// keyword and the option check of the calling connection's options accepts
// them; the others are dropped and handed to the option-error report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libraries/guiopts/gui_data.h"
#include "libraries/guiopts/panel_base.h"
#include "libraries/xmlhelper/xml_utility.h"

namespace guiopts {
// The text sent in place of a set password.
inline constexpr const char* kPrefSecretMask = "****";
}  // namespace guiopts

// The pieces a reading built: released with the reader.
struct DOptReadPieces {
  std::vector<osListElement_t*> lists;
  std::vector<DomainEntryList*> domains;
  std::vector<char*> texts;
  // The statements the check dropped, as the GUI sent them.
  std::vector<std::string> dropped;
  void release();
};

class DOptLogFrame : public DOptPanelBase {
 public:
  explicit DOptLogFrame(optLogFrame& frame) : f(frame) {}
  DOptLogFrame(optLogFrame& frame, const cXML_Utility& h);
  virtual ~DOptLogFrame() = default;
  virtual void WriteToXML(cXML_Utility& h, const std::string& name);

 private:
  optLogFrame& f;
};

// Every panel is bound to the record; its reading constructor takes a handle
// on its element (a null active node when the element is missing).
#define VLT_PREF_PANEL(Class)                                        \
  class Class : public DOptPanelBase {                               \
   public:                                                           \
    explicit Class(optCommonGuiData& data) : d(data) {}              \
    Class(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces& pieces); \
    virtual ~Class() = default;                                      \
    virtual void WriteToXML(cXML_Utility& h);                        \
                                                                     \
   private:                                                          \
    optCommonGuiData& d;                                             \
  };
VLT_PREF_PANEL(DOptGeneralPanel)
VLT_PREF_PANEL(DOptCmdLinePanel)
VLT_PREF_PANEL(DOptWebClientPanel)
VLT_PREF_PANEL(DOptBackupPanel)
VLT_PREF_PANEL(DOptRestorePanel)
VLT_PREF_PANEL(DOptSchedModeFrame)
VLT_PREF_PANEL(DOptSchedulerPanel)
VLT_PREF_PANEL(DOptImageSnapshotPanel)
VLT_PREF_PANEL(DOptCommPanel)
VLT_PREF_PANEL(DOptTcpipPanel)
VLT_PREF_PANEL(DOptNlsPanel)
VLT_PREF_PANEL(DOptInclExclPanel)
VLT_PREF_PANEL(DOptDiagnosticPanel)
VLT_PREF_PANEL(DOptAuthPanel)
VLT_PREF_PANEL(DOptHsmPanel)
VLT_PREF_PANEL(DOptPerformanceTuningPanel)
VLT_PREF_PANEL(DOptVmBackupPanel)
#undef VLT_PREF_PANEL

class DOptCommonGuiData {
 public:
  // Binds to the record; reads nothing.
  explicit DOptCommonGuiData(optCommonGuiData& data) : d(data) {}
  // Reads the document (the handle on its root "Options") into the record.
  DOptCommonGuiData(optCommonGuiData& data, const cXML_Utility& document);
  virtual ~DOptCommonGuiData();
  DOptCommonGuiData(const DOptCommonGuiData&) = delete;
  DOptCommonGuiData& operator=(const DOptCommonGuiData&) = delete;

  // Creates the document in the handle (building mode, no document yet).
  virtual void WriteToXML(cXML_Utility& h);

  // The statements the reading dropped.
  const std::vector<std::string>& DroppedStatements() const { return pieces.dropped; }

 private:
  optCommonGuiData& d;
  DOptReadPieces pieces;
};

// The panel elements under the root, in document order.
extern const char* const kPrefPanelNames[15];
