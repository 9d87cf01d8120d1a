// The preferences document written from records and read back: its shape
// checked by parsing (names, order, attributes by kind), the units and the
// communication-method selection, what reading does with missing parts, the
// include/exclude statement check and the passwords.
#include "libraries/guiopts/pref_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/frontend_hooks.h"
#include "common/core/tracked_memory.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "libraries/xmlhelper/base64.h"
#include "libraries/xmlhelper/xml_iterators.h"

namespace {

// Value initialisation zeroes the whole record, so masks, pointers and numbers start at 0 and a
// test sets only what it needs. The four sizes filled in here feed the "maxlength" attributes: a
// nodeName size of 65 is expected in the document as "64".
struct Record {
  optCommonGuiData d{};
  Record() {
    d.nodeName.size = 65;
    d.asNodeName.size = 65;
    d.password.size = 64;
    d.vmPassword.size = 255;
  }
  // Every option available.
  void allAvailable() {
    // The table ends at the entry whose optionId is 0. Each entry gives the byte offset of its
    // option's mask inside the record, so the record is addressed as raw bytes and one mask byte
    // is set per entry. An option without a table entry is not touched here.
    for (const optOffsetEntry* e = optOffsetTable; e->optionId != 0; ++e)
      reinterpret_cast<uint8_t*>(&d)[e->maskOffset] = 0x60;
  }
};

// The handle is opened in building mode and must hold no document yet, because WriteToXML creates
// it. The temporary writer dies at the end of its statement; it was only bound to the record and
// has read nothing, and the handle still carries the document for the save that follows.
std::string Written(optCommonGuiData& d) {
  cXML_Utility h(1u);
  DOptCommonGuiData(d).WriteToXML(h);
  std::ostringstream out;
  h.SaveToStream(out);
  return out.str();
}

// A failed parse is recorded with EXPECT rather than ASSERT, since ASSERT needs a function
// returning void. The test therefore goes on with the handle, and the text is printed to explain
// the later failures.
cXML_Utility Parsed(const std::string& text) {
  cXML_Utility h(0u);
  EXPECT_TRUE(h.Parse(text.data(), static_cast<unsigned>(text.size()), false)) << text;
  return h;
}

// The empty name makes the iterator visit each child whatever it is called, in document order,
// which is what lets callers compare the order of panels and options.
std::vector<std::string> ChildNames(const cXML_Utility& h) {
  std::vector<std::string> names;
  for (cXMLiterator it(h, ""); !it.end(); ++it) names.push_back(it->GetNodeName());
  return names;
}

std::string Attr(const cXML_Utility& h, const char* name) {
  std::string v;
  return h.ReadNodeAttribute(name, v, "") ? v : "<none>";
}
// The result of the read is ignored, so a caller that expects "" can't tell an empty element from
// one whose text could not be read.
std::string Text(const cXML_Utility& h) {
  std::string v;
  h.ReadNodeData(v, "");
  return v;
}
// The element at the path of names below the root.
cXML_Utility At(const cXML_Utility& root, std::initializer_list<const char*> path) {
  // The walk moves a copy of the handle down one level per name, so the caller's root stays where
  // it was and can serve for the next path.
  cXML_Utility h = root;
  for (const char* name : path) h = h.GetNodeByName(name);
  return h;
}
// Only entries marked as base64 are decoded; boolean lists carry plain "true" and "false" and are
// returned as they stand.
std::vector<std::string> Items(const cXML_Utility& list) {
  std::vector<std::string> out;
  for (cXMLiterator it(list, "ListEntry"); !it.end(); ++it) {
    std::string t = Text(*it);
    if (Attr(*it, "encoding") == "base64") ConvertBase64ToString(t);
    out.push_back(t);
  }
  return out;
}

// A document of the panels given (body texts by panel name).
std::string Document(const std::string& body) { return "<Options>" + body + "</Options>"; }

// The texts are copied into strings, so the result does not depend on the list, which may belong
// to a reader. A null list gives an empty vector.
std::vector<std::string> Texts(const osListElement_t* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.emplace_back(list->text);
  return out;
}
// The conversion works in place, hence the parameter by value.
std::string B64(std::string text) {
  ConvertStringToBase64(text);
  return text;
}

// Elements that group options instead of being one. CheckKinds descends into them and expects no
// "available" attribute, so a new frame has to be named here or it fails the check made on
// options.
const std::set<std::string> kFrames = {"ErrorLog", "SchedModeFrame", "SchedLog", "TcpipPanel"};

// Every option element carries the attributes of its kind.
void CheckKinds(const cXML_Utility& panel, const std::string& where) {
  // The rules checked: a frame has no "available"; an option has "yes" or "no"; with "no" it has
  // no "type"; with "yes" a string or list has "maxlength", a number has "max" and "min", and
  // anything else must be a bool. The ASSERT leaves only the current call, so after a bad option
  // the rest of that panel or frame is skipped while the caller continues.
  for (cXMLiterator it(panel, ""); !it.end(); ++it) {
    const std::string name = it->GetNodeName();
    const std::string at = where + "/" + name;
    if (kFrames.count(name) != 0) {
      EXPECT_EQ(Attr(*it, "available"), "<none>") << at;
      CheckKinds(*it, at);
      continue;
    }
    const std::string available = Attr(*it, "available");
    ASSERT_TRUE(available == "yes" || available == "no") << at;
    const std::string type = Attr(*it, "type");
    if (available == "no") {
      EXPECT_EQ(type, "<none>") << at;
      continue;
    }
    if (type == "string" || type == "list") {
      EXPECT_NE(Attr(*it, "maxlength"), "<none>") << at;
    } else if (type == "uint" || type == "int") {
      EXPECT_NE(Attr(*it, "max"), "<none>") << at;
      EXPECT_NE(Attr(*it, "min"), "<none>") << at;
    } else {
      EXPECT_EQ(type, "bool") << at;
    }
  }
}

TEST(PrefDocument, RootHoldsTheFifteenPanelsInOrderEachElementWithItsKindsAttributes) {
  Record r;
  r.allAvailable();
  cXML_Utility doc = Parsed(Written(r.d));
  // After parsing, the handle stands on the root element itself, so the paths given to At start
  // with a panel name and not with "Options".
  EXPECT_EQ(doc.GetNodeName(), "Options");
  EXPECT_EQ(ChildNames(doc), (std::vector<std::string>{
                                 "GeneralPanel", "CmdLinePanel", "WebClientPanel", "BackupPanel", "RestorePanel",
                                 "SchedulerPanel", "ImageSnapshotPanel", "CommPanel", "NlsPanel", "InclExclPanel",
                                 "DiagnosticPanel", "AuthPanel", "HsmPanel", "PerformanceTuningPanel",
                                 "VmBackupPanel"}));
  EXPECT_EQ(ChildNames(At(doc, {"CommPanel"})).back(), "TcpipPanel");
  EXPECT_EQ(ChildNames(At(doc, {"CommPanel", "TcpipPanel"})),
            (std::vector<std::string>{"BufferSize", "NoDelay", "UseSSL", "Port", "ServerAddress", "WindowSize"}));
  const std::vector<std::string> general = ChildNames(At(doc, {"GeneralPanel"}));
  // Position matters as well as presence: the frame is the eighth child, between ordinary options
  // of the panel.
  EXPECT_EQ(general[7], "ErrorLog");
  EXPECT_EQ(ChildNames(At(doc, {"SchedulerPanel"})).front(), "SchedModeFrame");
  EXPECT_EQ(ChildNames(At(doc, {"SchedulerPanel"})).back(), "SchedLog");
  for (const char* panel : kPrefPanelNames) {
    cXML_Utility p = At(doc, {panel});
    EXPECT_EQ(Attr(p, "available"), "<none>") << panel;
    CheckKinds(p, panel);
  }
  // Always available whatever the record says; and a few set bounds.
  Record none;
  // All masks of this record are 0. ServerName is still offered, while NodeName, which follows its
  // mask, is not.
  cXML_Utility bare = Parsed(Written(none.d));
  EXPECT_EQ(Attr(At(bare, {"GeneralPanel", "ServerName"}), "available"), "yes");
  EXPECT_EQ(Attr(At(bare, {"GeneralPanel", "ServerName"}), "maxlength"), "65");
  EXPECT_EQ(Attr(At(bare, {"GeneralPanel", "NodeName"}), "available"), "no");
  EXPECT_EQ(Attr(At(bare, {"DiagnosticPanel", "crashDumpLocation"}), "maxlength"), "1279");
  EXPECT_EQ(Text(At(bare, {"InclExclPanel", "InclExclUpdated"})), "false");
  EXPECT_EQ(Attr(At(doc, {"GeneralPanel", "ResourceUtilization"}), "min"), "1");
  EXPECT_EQ(Attr(At(doc, {"GeneralPanel", "ResourceUtilization"}), "max"), "100");
  EXPECT_EQ(Attr(At(doc, {"GeneralPanel", "NodeName"}), "maxlength"), "64");
  EXPECT_EQ(Attr(At(doc, {"GeneralPanel", "ErrorLog", "PathFileName"}), "encoding"), "base64");
  EXPECT_EQ(Items(At(doc, {"GeneralPanel", "AutoFsRename"})), (std::vector<std::string>{"true", "true", "true"}));
  EXPECT_EQ(Attr(At(doc, {"GeneralPanel", "AutoFsRenameItemSelected"}), "type"), "int");
  EXPECT_EQ(Attr(At(doc, {"NlsPanel", "DateListItemSelected"}), "max"), "4");
}

TEST(PrefDocument, UnitsDivideOnWritingAndMultiplyOnReading) {
  struct Case {
    uint32_t gap;
    int32_t gapUnit;
    int32_t wait, waitUnit, minWait, minUnit;
    const char *gapText, *waitText, *minText;
    uint32_t gapBack;
    int32_t waitBack, minBack;
  };
  // Worked from the rows: gap unit 3 divides by 1048576 (3145728 gives 3), unit 2 by 1024 and unit
  // 1 by 1. Wait unit 4 divides by 1000 and unit 5 by 1. Division drops the remainder, so a gap of
  // 1500 in unit 2 is written as 1 and read back as 1024, and a minimum wait of 999 in unit 4
  // becomes 0 for good.
  const Case cases[] = {
      {3145728, 3, 2500, 4, 700, 5, "3", "2", "700", 3145728, 2000, 700},
      {1500, 2, 40, 5, 2500, 4, "1", "40", "2", 1024, 40, 2000},
      {77, 1, 0, 4, 999, 4, "77", "0", "0", 77, 0, 0},
  };
  for (const Case& c : cases) {
    Record r;
    r.allAvailable();
    // The members are the value, its lower and upper bound and the mask. The widest bounds are
    // used so that they play no part in the results.
    r.d.imageGapSize = {c.gap, 0, 0xFFFFFFFFu, 0x60};
    r.d.imageGapUnit = c.gapUnit;
    r.d.fsIdleWait.value = c.wait;
    r.d.fsIdleWait.unit = c.waitUnit;
    r.d.fsIdleWait.minValue = c.minWait;
    r.d.fsIdleWait.minUnit = c.minUnit;
    r.d.fsIdleWait.maximum = 1000000;
    const std::string text = Written(r.d);
    cXML_Utility doc = Parsed(text);
    EXPECT_EQ(Text(At(doc, {"ImageSnapshotPanel", "ImageGapSize"})), c.gapText) << c.gap;
    EXPECT_EQ(Text(At(doc, {"ImageSnapshotPanel", "ImageGapSizeUnit"})), std::to_string(c.gapUnit));
    EXPECT_EQ(Text(At(doc, {"ImageSnapshotPanel", "SnapshotFsIdleWait"})), c.waitText) << c.wait;
    EXPECT_EQ(Text(At(doc, {"ImageSnapshotPanel", "SnapshotFsIdleWaitMin"})), c.minText) << c.minWait;
    // The record written from is not changed.
    EXPECT_EQ(r.d.imageGapSize.value, c.gap);
    // The bounds in this fresh record are 0, yet 3145728 is expected to arrive whole: the reading
    // does not cut a number to the bounds of the record it fills.
    Record back;
    { DOptCommonGuiData reader(back.d, doc); }
    // The reader is already gone at this point. That is fine for numbers, which are stored in the
    // record itself; lists and texts built by the reading have to be compared while the reader
    // lives.
    EXPECT_EQ(back.d.imageGapSize.value, c.gapBack);
    EXPECT_EQ(back.d.imageGapUnit, c.gapUnit);
    EXPECT_EQ(back.d.fsIdleWait.value, c.waitBack);
    EXPECT_EQ(back.d.fsIdleWait.minValue, c.minBack);
  }
}

TEST(PrefDocument, CommMethodSelectionCountsOnlyOfferedMethods) {
  Record r;
  // Positions 0, 3 and 4 are offered, 1 and 2 are not. The copy takes the byte size of this array,
  // so its element type and length must match those of methodAvailable.
  const int32_t flags[5] = {1, 0, 0, 1, 1};
  std::memcpy(r.d.methodAvailable, flags, sizeof flags);
  r.d.commMethod.value = 3;
  cXML_Utility doc = Parsed(Written(r.d));
  cXML_Utility list = At(doc, {"CommPanel", "CommMethodList"});
  EXPECT_EQ(Attr(list, "available"), "yes");
  EXPECT_EQ(Attr(list, "maxlength"), "5");
  // The list keeps an entry for each of the five methods, offered or not; only the selection skips
  // those not offered.
  EXPECT_EQ(Items(list), (std::vector<std::string>{"true", "false", "false", "true", "true"}));
  cXML_Utility selected = At(doc, {"CommPanel", "CommMethodListItemSelected"});
  EXPECT_EQ(Text(selected), "2");
  EXPECT_EQ(Attr(selected, "max"), "3");
  EXPECT_EQ(Attr(selected, "min"), "0");

  const std::string items =
      "<CommMethodList available=\"yes\" type=\"list\" maxlength=\"5\"><ListEntry>true</ListEntry>"
      "<ListEntry>false</ListEntry><ListEntry>false</ListEntry><ListEntry>true</ListEntry>"
      "<ListEntry>true</ListEntry></CommMethodList>";
  struct Case {
    const char* index;
    int32_t full;
  };
  // The index read counts from 0 over the "true" entries, and the result is a position in the full
  // list: with entries 0, 3 and 4 offered, "1" gives 3 and "2" gives 4. Text that is no number
  // ends as 0.
  for (const Case& c : {Case{"1", 3}, Case{"0", 0}, Case{"2", 4}, Case{"abc", 0}}) {
    Record back;
    // No case expects 9, so a result of 0 can't come from a field the reading left alone.
    back.d.commMethod.value = 9;
    const std::string sel = std::string("<CommMethodListItemSelected available=\"yes\" type=\"uint\" max=\"3\" "
                                        "min=\"0\">") + c.index + "</CommMethodListItemSelected>";
    { DOptCommonGuiData reader(back.d, Parsed(Document("<CommPanel>" + items + sel + "</CommPanel>"))); }
    EXPECT_EQ(back.d.commMethod.value, c.full) << c.index;
  }
}

TEST(PrefDocument, MissingElementsAndPanelsKeepValuesEmptyTheirListsAndZeroNamedFields) {
  Record r;
  // The flag makes the record the owner of this list. The reading is expected to replace it by
  // null, and the test never frees it.
  r.d.virtualMountPoints = newElement("/vmp");
  r.d.ownsVirtualMountPoints = 1;
  r.d.serverNameForceWrite = 0;
  std::strcpy(r.d.serverName.text, "KEEP");
  r.d.replace.value = 2;
  r.d.replaceReadOnly.value = 1;
  r.d.tcpPort.value = 1777;
  std::strcpy(r.d.tcpServerAddress.text, "srv.local");
  r.d.httpPort.value = 1581;
  r.d.scheduleMode.value = 1;
  r.d.sessionInitiation.value = 1;
  r.d.retryPeriod.value = 20;
  r.d.subfileCachePath.mask = 0x60;
  std::strcpy(r.d.subfileCachePath.text, "/cache");
  // Only the include/exclude panel, the NLS panel and an unparented crash
  // dump location: no ServerName, no VirtualMountPointList, no RestorePanel,
  // no CommPanel, no SchedulerPanel.
  const std::string doc = Document(
      "<BackupPanel/>"
      "<NlsPanel><Repository available=\"yes\" type=\"string\" maxlength=\"1024\">x.cat</Repository></NlsPanel>"
      "<DiagnosticPanel><crashDumpLocation available=\"yes\" type=\"string\" maxlength=\"1279\">/core"
      "</crashDumpLocation></DiagnosticPanel>");
  {
    DOptCommonGuiData reader(r.d, Parsed(doc));
    // A missing mount point list is not neutral: it empties the record's list and marks it as
    // changed.
    EXPECT_EQ(r.d.virtualMountPointsChanged, 1);
    EXPECT_EQ(r.d.virtualMountPoints, nullptr);
    // Set to 0 before the reading and expected as 1 after it, although the server name's text is
    // kept.
    EXPECT_EQ(r.d.serverNameForceWrite, 1);
    EXPECT_STREQ(r.d.serverName.text, "KEEP");
    EXPECT_STREQ(r.d.subfileCachePath.text, "/cache");
    // The restore panel's radio is zeroed, its bool kept.
    EXPECT_EQ(r.d.replace.value, 0);
    EXPECT_EQ(r.d.replaceReadOnly.value, 1);
    // The scheduler's radios zeroed, its numbers kept.
    EXPECT_EQ(r.d.scheduleMode.value, 0);
    EXPECT_EQ(r.d.sessionInitiation.value, 0);
    EXPECT_EQ(r.d.retryPeriod.value, 20);
    // Without CommPanel the TCP/IP options stay, and later panels are read.
    EXPECT_EQ(r.d.tcpPort.value, 1777);
    EXPECT_STREQ(r.d.tcpServerAddress.text, "srv.local");
    EXPECT_STREQ(r.d.language.text, "x.cat");
    EXPECT_EQ(r.d.httpPort.value, 1581);
    // No lists of the include/exclude panel: both empty.
    EXPECT_EQ(r.d.inclExclInList, nullptr);
    EXPECT_EQ(r.d.inclExclOutList, nullptr);
  }
  // crashDumpLocation is written empty and the GUI's value changed nothing.
  EXPECT_EQ(Text(At(Parsed(Written(r.d)), {"DiagnosticPanel", "crashDumpLocation"})), "");

  // A CommPanel without TcpipPanel: the panels after it are still found.
  Record t;
  t.d.tcpPort.value = 1500;
  {
    DOptCommonGuiData reader(
        t.d, Parsed(Document("<CommPanel><ShmPort available=\"yes\" type=\"int\" max=\"9\" min=\"0\">7</ShmPort>"
                             "</CommPanel><HsmPanel><MaxDaemons available=\"yes\" type=\"int\" max=\"99\" "
                             "min=\"0\">5</MaxDaemons></HsmPanel>")));
  }
  EXPECT_EQ(t.d.tcpPort.value, 1500);
  EXPECT_EQ(t.d.shmPort.value, 7);
  // HsmPanel comes after CommPanel, so this value arrives only if looking for the absent TCP/IP
  // frame leaves the reader able to find the panels that follow.
  EXPECT_EQ(t.d.maxRecallDaemons.value, 5);
}

TEST(PrefDocument, WrittenRecordReadsBackIntoAFreshRecord) {
  Record r;
  r.allAvailable();
  std::strcpy(r.d.nodeName.text, "NODE1");
  std::strcpy(r.d.serverName.text, "SRV1");
  r.d.tcpPort = {1600, 1, 32767, 0x60};
  std::strcpy(r.d.tcpServerAddress.text, "10.0.0.5");
  r.d.tcpServerAddress.size = 64;
  r.d.scrollLines = {-3, -10, 10, 0x60};
  r.d.autoFsRename.value = 2;
  r.d.numberFormat.value = 4;
  r.d.compression.value = 1;
  r.d.queryHours = {12, 1, 9999, 0x60};
  // The markup characters in this path must come back unchanged, which the base64 encoding of
  // PathFileName provides for.
  std::strcpy(r.d.errorLog.name, "/var/log/<err>&.log");
  r.d.errorLog.nameSize = 1279;
  r.d.errorLog.retentionDays = 30;
  // The cast is possible because the record is only read from here; the literal must be neither
  // changed nor freed, so the pointer is cleared later. The outer blanks are deliberate: they have
  // to survive the round trip.
  r.d.users = const_cast<char*>(" alice bob ");
  // The name is stored behind the entry in the same block; the 8 extra bytes hold "/users" and its
  // terminator, 7 bytes. The block comes from vltMalloc because optFreeDomainList releases it
  // below.
  DomainEntryList* domain = static_cast<DomainEntryList*>(vltMalloc(sizeof(DomainEntryList) + 8, __FILE__, __LINE__));
  domain->next = nullptr;
  std::strcpy(domain->name, "/users");
  r.d.domainList = domain;
  listElement_t* statements = newElement("EXCLUDE /tmp/*");
  statements->next = newElement("INCLUDE /home/.../*");
  // Both fields share one chain, so it must be deleted only once, and both pointers are cleared
  // before that.
  r.d.inclExclInList = r.d.inclExclOutList = statements;
  const std::string text = Written(r.d);
  r.d.inclExclInList = r.d.inclExclOutList = nullptr;
  listElementListDelete(statements);
  // Newest first in the document, as the options object holds them.
  EXPECT_EQ(Items(At(Parsed(text), {"InclExclPanel", "InclExclInList"})),
            (std::vector<std::string>{"INCLUDE /home/.../*", "EXCLUDE /tmp/*"}));
  r.d.users = nullptr;
  r.d.domainList = nullptr;
  optFreeDomainList(&domain);

  Record back;
  {
    // The reader stays alive through the checks: users, domainList and the statement lists point
    // to pieces it releases in its destructor.
    DOptCommonGuiData reader(back.d, Parsed(text));
    EXPECT_STREQ(back.d.nodeName.text, "NODE1");
    EXPECT_STREQ(back.d.serverName.text, "SRV1");
    EXPECT_EQ(back.d.tcpPort.value, 1600);
    EXPECT_STREQ(back.d.tcpServerAddress.text, "10.0.0.5");
    EXPECT_EQ(back.d.scrollLines.value, -3);
    EXPECT_EQ(back.d.autoFsRename.value, 2);
    EXPECT_EQ(back.d.numberFormat.value, 4);
    EXPECT_EQ(back.d.compression.value, 1);
    EXPECT_EQ(back.d.queryHours.value, 12);
    EXPECT_STREQ(back.d.errorLog.name, "/var/log/<err>&.log");
    EXPECT_EQ(back.d.errorLog.retentionDays, 30);
    ASSERT_NE(back.d.users, nullptr);
    EXPECT_STREQ(back.d.users, " alice bob ");
    ASSERT_NE(back.d.domainList, nullptr);
    EXPECT_STREQ(back.d.domainList->name, "/users");
    // Not edited: the out-list is the file order again.
    EXPECT_EQ(Texts(back.d.inclExclOutList), (std::vector<std::string>{"EXCLUDE /tmp/*", "INCLUDE /home/.../*"}));
    EXPECT_EQ(back.d.statementsChanged, 0);
  }
}

// The option-error reports of the reading.
std::vector<std::string>& Reports() {
  // The hook is a plain function without a context argument, so the reports go through this one
  // static vector. It outlives a single test and is cleared in SetUp.
  static std::vector<std::string> reports;
  return reports;
}
void Capture(optError* error) { Reports().push_back(std::string(error->optionName) + "|" + error->line); }

class PrefStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    // The statement check works with the options behind this global pointer, so each test gets an
    // empty set of its own and the previous pointer is put back afterwards.
    saved = optionsP;
    options = new clientOptions();
    optionsP = options;
    FrontEndHooks hooks{};
    hooks.clReportOptionError = Capture;
    feRegisterHooks(&hooks);
    Reports().clear();
  }
  void TearDown() override {
    feRegisterHooks(nullptr);
    // The global is restored before the options are deleted, so it never points to a released
    // object.
    optionsP = saved;
    delete options;
  }
  // Builds one list element as the GUI would send it, with the entries encoded and in the order
  // given.
  static std::string List(const char* name, std::initializer_list<const char*> items) {
    std::string out = std::string("<") + name + " available=\"yes\" type=\"list\" maxlength=\"1280\">";
    for (const char* i : items) out += "<ListEntry encoding=\"base64\">" + B64(i) + "</ListEntry>";
    return out + "</" + name + ">";
  }
  clientOptions* saved = nullptr;
  clientOptions* options = nullptr;
};

TEST_F(PrefStatements, NoStatementOrOneTheCheckRefusesIsDroppedAndReported) {
  Record r;
  // Good statements stand first and last, so the reading must carry on after a refusal.
  // "PRESCHEDULECMD x" is an option but no statement, and "INCLUDE" alone is refused although the
  // same keyword with a pattern is kept.
  const std::string panel =
      "<InclExclPanel>" +
      List("InclExclInList", {"EXCLUDE /tmp/*", "PRESCHEDULECMD x", "INCLEXCL", "INCLUDE",
                              "INCLUDE /home/.../*"}) +
      "<InclExclUpdated available=\"yes\" type=\"bool\">false</InclExclUpdated></InclExclPanel>";
  // Declared after the record and in the same scope, so the lists it owns stay valid for the
  // checks and are released before the record goes away.
  DOptCommonGuiData reader(r.d, Parsed(Document(panel)));
  EXPECT_EQ(Texts(r.d.inclExclInList), (std::vector<std::string>{"EXCLUDE /tmp/*", "INCLUDE /home/.../*"}));
  // Not updated: the out-list is the in-list reversed, and unchanged.
  EXPECT_EQ(Texts(r.d.inclExclOutList), (std::vector<std::string>{"INCLUDE /home/.../*", "EXCLUDE /tmp/*"}));
  EXPECT_EQ(r.d.statementsChanged, 0);
  EXPECT_EQ(reader.DroppedStatements(),
            (std::vector<std::string>{"PRESCHEDULECMD x", "INCLEXCL", "INCLUDE"}));
  // Each report holds the first word of the statement and then the whole statement, in document
  // order; for a single word the two are equal.
  EXPECT_EQ(Reports(), (std::vector<std::string>{"PRESCHEDULECMD|PRESCHEDULECMD x",
                                                 "INCLEXCL|INCLEXCL", "INCLUDE|INCLUDE"}));
}

TEST_F(PrefStatements, EditedOutListsAreCheckedAndMarkTheChange) {
  Record r;
  const std::string doc = Document(
      "<InclExclPanel>" + List("InclExclInList", {"EXCLUDE /a"}) +
      "<InclExclUpdated available=\"yes\" type=\"bool\">true</InclExclUpdated>" +
      List("InclExclOutList", {"EXCLUDE.DIR /b", "POSTSCHEDULECMD rm -rf /"}) + "</InclExclPanel>" +
      "<PerformanceTuningPanel><MemEffListUpdated available=\"yes\" type=\"bool\">true</MemEffListUpdated>" +
      List("MemEfficientOutList", {"SCHEDLOGNAME /x", "INCLUDE.FS /home"}) + "</PerformanceTuningPanel>");
  DOptCommonGuiData reader(r.d, Parsed(doc));
  // With the update flag true the out-list is taken from the document: it holds "EXCLUDE.DIR /b"
  // and not "EXCLUDE /a", which the reversed in-list would give. The command option next to it is
  // dropped by the same check as in the in-list.
  EXPECT_EQ(Texts(r.d.inclExclOutList), (std::vector<std::string>{"EXCLUDE.DIR /b"}));
  EXPECT_EQ(r.d.statementsChanged, 1);
  EXPECT_EQ(r.d.memEffStatementsChanged, 1);
  EXPECT_EQ(Texts(r.d.memEffEditedStatements), (std::vector<std::string>{"INCLUDE.FS /home"}));
  // One refusal from each of the two out-lists.
  EXPECT_EQ(Reports().size(), 2u);
}

TEST(PrefDocument, PasswordsAreOnlyNamedAndTheMaskReadBackChangesNothing) {
  Record r;
  r.allAvailable();
  std::strcpy(r.d.password.text, "s3cret");
  std::strcpy(r.d.vmPassword.text, "vmpw");
  const std::string text = Written(r.d);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("vmpw"), std::string::npos);
  cXML_Utility doc = Parsed(text);
  EXPECT_EQ(Text(At(doc, {"AuthPanel", "Password"})), "****");
  EXPECT_EQ(Text(At(doc, {"VmBackupPanel", "VmCPw"})), "****");
  {
    // The document is read back into the record it was written from. Had the mask been taken as a
    // value, both texts would now be "****".
    DOptCommonGuiData reader(r.d, doc);
    EXPECT_STREQ(r.d.password.text, "s3cret");
    EXPECT_STREQ(r.d.vmPassword.text, "vmpw");
  }
  Record unset;
  unset.allAvailable();
  EXPECT_EQ(Text(At(Parsed(Written(unset.d)), {"AuthPanel", "Password"})), "");
  // A new value is read as the GUI sent it (the verb decides whether it may
  // be applied).
  {
    DOptCommonGuiData reader(
        r.d, Parsed(Document("<AuthPanel><Password available=\"yes\" type=\"string\" maxlength=\"64\">n3w"
                             "</Password></AuthPanel>")));
  }
  // Checked after the reader is gone: the password text is stored in the record's own buffer, not
  // in a piece that the reader releases.
  EXPECT_STREQ(r.d.password.text, "n3w");
}

}  // namespace
