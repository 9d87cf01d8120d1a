/*
 * Converts the option record optCommonGuiData to an XML document of panels and reads an edited
 * document back into the record. Each panel class pairs a WriteToXML, which appends its element,
 * with a constructor that does the reading, so building the object is the read. Element names must
 * agree in both. An option whose mask is 0 is written as unavailable, without its value. Lists and
 * strings read for a record that does not own them are gathered in one DOptReadPieces, which
 * DOptCommonGuiData releases when it is destroyed.
 */
#include "libraries/guiopts/pref_document.h"

#include <cstring>
#include <string>

#include "common/core/bounded_copy.h"
#include "common/core/frontend_hooks.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/platform/users.h"
#include "libraries/guiopts/minimal_config.h"
#include "libraries/guiopts/option_file.h"
#include "libraries/xmlhelper/xml_iterators.h"

// The names stand in the order in which DOptCommonGuiData writes the panels. TcpipPanel is absent
// because it is a child of CommPanel and not of the root. The length is fixed at 15, so a further
// panel needs the count raised as well.
const char* const kPrefPanelNames[15] = {
    "GeneralPanel",       "CmdLinePanel",   "WebClientPanel",   "BackupPanel",
    "RestorePanel",       "SchedulerPanel", "ImageSnapshotPanel", "CommPanel",
    "NlsPanel",           "InclExclPanel",  "DiagnosticPanel",  "AuthPanel",
    "HsmPanel",           "PerformanceTuningPanel", "VmBackupPanel"};

namespace {

// Writers and readers share this item name; an item stored under another name would not be found
// by the iterator in DOptCommPanel.
const char kItem[] = "ListEntry";
// The mask of an always available element.
constexpr uint8_t kAlways = 1;
// The source byte of the statements the GUI sends.
constexpr uint8_t kSourceGui = 16;
// The error record's code of a statement that is none.
constexpr uint32_t kRcNotAStatement = 400;

// Unit 2 counts in steps of 1024 and unit 3 in steps of 1048576; other units leave the number as
// it is. The image panel divides by this when writing and multiplies when reading: 5242880 in unit
// 3 goes out as 5 and returns as 5 * 1048576. The result is never 0, so the division is defined
// for each unit.
uint32_t gapDivisor(int32_t unit) { return unit == 2 ? 1024u : unit == 3 ? 1048576u : 1u; }

// Appends the element and makes it active; DeactivateNode returns.
class Element {
 public:
  // Needs a named local variable: a temporary would be destroyed at the end of its own statement
  // and close the element before its children are written. Nested objects are destroyed in reverse
  // order, which brings the handle back to each parent in turn.
  Element(cXML_Utility& h, const char* name) : h(h) { h.CreateAndActivateNewElement(name); }
  ~Element() { h.DeactivateNode(); }

 private:
  cXML_Utility& h;
};

// A radio list: choices items "true"; then its index element.
void saveRadio(DOptPanelBase& p, cXML_Utility& h, const char* list, const char* index, int choices,
               int32_t selected, uint8_t mask, bool signedIndex) {
  {
    // The inner scope closes the list before the index is written, so the index becomes a sibling
    // of the list and not its child. With 3 choices and a mask that is set, the list gets
    // maxlength 3 and three items. With mask 0 it carries available=no and no items, and the index
    // goes out under the same mask.
    Element e(h, list);
    h.SaveNodeAttribute("available", mask != 0 ? "yes" : "no");
    if (mask != 0) {
      h.SaveNodeAttribute("type", "list");
      h.SaveNodeAttribute("maxlength", std::to_string(choices));
      for (int i = 0; i < choices; ++i) p.SaveBool(h, kItem, 1, mask, 1);
    }
  }
  if (signedIndex)
    p.SaveInt(h, index, selected, 0, choices, mask);
  else
    p.SaveUInt(h, index, static_cast<uint32_t>(selected), 0, static_cast<uint32_t>(choices), mask);
}

// An index element that sets 0 when it is missing or unavailable.
void readIndex(DOptPanelBase& p, const cXML_Utility& h, const char* name, int32_t& field, bool signedIndex) {
  // The local starts at 0 and is copied back in both branches, so a read that leaves it untouched
  // still sets the field to 0. Where a missing element has to keep the old value, use readU32Into
  // instead. The flag should match the way the element was written, by SaveInt or by SaveUInt.
  if (signedIndex) {
    int32_t value = 0;
    p.ReadInt(h, name, value, 0);
    field = value;
  } else {
    uint32_t value = 0;
    p.ReadUInt(h, name, value, 0);
    field = static_cast<int32_t>(value);
  }
}

// Starts from the field's own value, so a read that changes nothing puts the same value back,
// while a text without a number gives 0. The casts keep the 32 bits: a field of -1 passes through
// as 4294967295 and comes back as -1.
void readU32Into(DOptPanelBase& p, const cXML_Utility& h, const char* name, int32_t& field) {
  uint32_t value = static_cast<uint32_t>(field);
  p.ReadUInt(h, name, value, 0);
  field = static_cast<int32_t>(value);
}
void readU16(DOptPanelBase& p, const cXML_Utility& h, const char* name, uint16_t& field) {
  p.ReadUInt(h, name, field, 0);
}
// For unsigned 16-bit fields whose elements are written with SaveInt. The text is parsed as a
// signed number and its bits are stored, so -1 becomes 65535. The local starts from the field,
// which keeps the value when the element is missing.
void readS16Into(DOptPanelBase& p, const cXML_Utility& h, const char* name, uint16_t& field) {
  int16_t value = static_cast<int16_t>(field);
  p.ReadInt(h, name, value, 0);
  field = static_cast<uint16_t>(value);
}

template <int N>
void saveText(DOptPanelBase& p, cXML_Utility& h, const char* name, const optGuiText<N>& t, int32_t base64 = 0) {
  // The size stored in the record, not the template argument, goes out as maxlength.
  p.SaveString(h, name, t.text, static_cast<uint32_t>(t.size), t.mask, 0, base64);
}
template <typename T>
void saveIntRange(DOptPanelBase& p, cXML_Utility& h, const char* name, const optGuiRange<T>& r) {
  // The casts let one template serve ranges of different widths. The limits are written next to
  // the value, but the value is not clamped to them.
  p.SaveInt(h, name, static_cast<int32_t>(r.value), static_cast<int32_t>(r.minimum),
            static_cast<int32_t>(r.maximum), r.mask);
}
template <typename T>
void saveUIntRange(DOptPanelBase& p, cXML_Utility& h, const char* name, const optGuiRange<T>& r) {
  p.SaveUInt(h, name, static_cast<uint32_t>(r.value), static_cast<uint32_t>(r.minimum),
             static_cast<uint32_t>(r.maximum), r.mask);
}
void saveFlag(DOptPanelBase& p, cXML_Utility& h, const char* name, const optGuiFlag& f) {
  p.SaveBool(h, name, f.value, f.mask, 0);
}

// A secret is only named: "****" when set, empty when not.
void saveSecret(DOptPanelBase& p, cXML_Utility& h, const char* name, const char* text, int32_t size,
                uint8_t mask) {
  // The document tells only whether a secret exists, not its text. readSecret depends on the same
  // mask to recognise a secret that was not edited.
  p.SaveString(h, name, text[0] != '\0' ? guiopts::kPrefSecretMask : "", static_cast<uint32_t>(size), mask, 0, 0);
}
template <std::size_t N>
void readSecret(DOptPanelBase& p, const cXML_Utility& h, const char* name, char (&field)[N]) {
  // Reads into a copy so that the mask itself never lands in the field. The copy starts as the
  // current secret, so a missing element writes the same bytes back. With "abc" in the field, an
  // element holding the mask leaves "abc", and an element holding "new" replaces it. The copy held
  // a secret, old or new, so it is wiped before the stack space is reused.
  char buffer[N];
  std::memcpy(buffer, field, N);
  p.ReadString(h, name, buffer);
  if (std::strcmp(buffer, guiopts::kPrefSecretMask) != 0) std::memcpy(field, buffer, N);
  optWipeSecret(buffer, N);
}

void reportDropped(const std::string& text, uint32_t rc) {
  // The error record lives only for the call of the hook: it is created, filled, reported and
  // deleted here. If it cannot be created, the report is skipped, but the caller still removes the
  // statement.
  optError* error = new_optError();
  if (error == nullptr) return;
  const std::size_t word = text.find(' ');
  core::copyBounded(error->optionName, sizeof error->optionName, text.substr(0, word).c_str());
  core::copyBounded(error->line, sizeof error->line, text.c_str());
  error->rc = rc;
  clReportOptionError(error);
  delete_optError(error);
}

// Keeps the statements whose first word is a statement keyword and that the
// option check accepts; reports and drops the rest.
void checkStatements(listElement_t*& list, DOptReadPieces& pieces) {
  // Points at the pointer that leads to the current node: first the caller's head, later the next
  // field of the last node kept. The first node can therefore be removed like any other. With A, B
  // and C and B refused, link rests on A's next, which is set to C, and the loop goes on with C.
  listElement_t** link = &list;
  while (*link != nullptr) {
    listElement_t* node = *link;
    const char* text = node->text != nullptr ? node->text : "";
    // Stays 0, which keeps the statement, when the thread has no options object; then the keyword
    // test alone decides.
    uint32_t rc = 0;
    if (!guiopts::isStatementText(text)) {
      rc = kRcNotAStatement;
    } else if (clientOptions* options = optGetThreadOptionP(); options != nullptr) {
      // The connection's own options: the check switches their mode while
      // it runs.
      rc = static_cast<uint32_t>(options->optValidateAnyOptionStr(text, 0, kSourceGui));
    }
    if (rc == 0) {
      link = &node->next;
      continue;
    }
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Statement dropped (rc %u)\n", rc);
    // text points into the node, so it has to be copied and reported before the node is deleted
    // below.
    pieces.dropped.emplace_back(text);
    reportDropped(text, rc);
    *link = node->next;
    // Cut the node off first: the delete call takes a whole list and would otherwise free the
    // statements that follow.
    node->next = nullptr;
    listElementListDelete(node);
  }
}

// Hands a newly read piece over for release; null is skipped. Keep each piece once only, since a
// pointer noted twice would be freed twice.
void keep(DOptReadPieces& pieces, osListElement_t* list) {
  if (list != nullptr) pieces.lists.push_back(list);
}
void keep(DOptReadPieces& pieces, DomainEntryList* list) {
  if (list != nullptr) pieces.domains.push_back(list);
}
void keep(DOptReadPieces& pieces, char* text) {
  if (text != nullptr) pieces.texts.push_back(text);
}

}  // namespace

// Each kind of piece is freed in its own way, hence the three vectors. Clearing them makes a
// second call do nothing. The pointers in the option record are not reset here, so they must not
// be followed afterwards.
void DOptReadPieces::release() {
  for (osListElement_t* list : lists) listElementListDelete(list);
  for (DomainEntryList* list : domains) optFreeDomainList(&list);
  for (char* text : texts) vltFree(text, __FILE__, __LINE__);
  lists.clear();
  domains.clear();
  texts.clear();
}

// ---- log frames -------------------------------------------------------------------------

void DOptLogFrame::WriteToXML(cXML_Utility& h, const std::string& name) {
  // The caller names the element, because the same frame is used as ErrorLog in the general panel
  // and as SchedLog in the scheduler panel.
  Element e(h, name.c_str());
  // The last argument sends the path as base64, so characters such as & or < return byte for byte.
  SaveString(h, "PathFileName", f.name, static_cast<uint32_t>(f.nameSize), f.nameMask, 0, 1);
  SaveBool(h, "PruneOldEntries", f.retentionOn, kAlways, 0);
  SaveUInt(h, "RetentionDays", f.retentionDays, f.minimumDays, f.maximumDays, f.retentionMask);
  SaveBool(h, "SavePrunedEntries", f.savePruned, kAlways, 0);
  SaveBool(h, "EnableWrap", f.wrappingOn, kAlways, 0);
  SaveUInt(h, "MaxLogSize", static_cast<uint32_t>(f.maxSize), static_cast<uint32_t>(f.minimumSize),
           static_cast<uint32_t>(f.maximumSize), f.maxSizeMask);
}

// Fills the frame passed in. The handle must already stand on the frame's own element, which the
// enclosing panel looks up. An unavailable element keeps its field, which matters because such an
// element was written without a value.
DOptLogFrame::DOptLogFrame(optLogFrame& frame, const cXML_Utility& h) : f(frame) {
  ReadString(h, "PathFileName", f.name);
  ReadBool(h, "PruneOldEntries", f.retentionOn);
  ReadUInt(h, "RetentionDays", f.retentionDays, 0);
  ReadBool(h, "SavePrunedEntries", f.savePruned);
  ReadBool(h, "EnableWrap", f.wrappingOn);
  readU32Into(*this, h, "MaxLogSize", f.maxSize);
}

// ---- general ----------------------------------------------------------------------------

void DOptGeneralPanel::WriteToXML(cXML_Utility& h) {
  // Stays open until the method ends, so what is written below, the log frame included, becomes a
  // child of this panel.
  Element e(h, "GeneralPanel");
  // One less than the size leaves room for the terminator: a size of 65 is announced as 64
  // characters. ReadString refuses a text that does not fit its field, so too large a limit would
  // let a front end send names that are then ignored.
  SaveString(h, "NodeName", d.nodeName.text, static_cast<uint32_t>(d.nodeName.size - 1), d.nodeName.mask, 0, 0);
  SaveString(h, "AsNodeName", d.asNodeName.text, static_cast<uint32_t>(d.asNodeName.size - 1), d.asNodeName.mask,
             0, 0);
  saveFlag(*this, h, "TreeViewAfterBackup", d.treeViewAfterBackup);
  saveFlag(*this, h, "SkipNTPermissions", d.backupNtPermissions);
  saveFlag(*this, h, "SkipNTSecurityCRC", d.backupNtSecurityCrc);
  saveFlag(*this, h, "PromptBefMnt", d.promptBeforeMount);
  saveUIntRange(*this, h, "BytesPerTrans", d.transactionSize);
  DOptLogFrame(d.errorLog).WriteToXML(h, "ErrorLog");
  SaveString(h, "ServerName", d.serverName.text, 65, kAlways, 0, 0);
  SaveString(h, "DefaultServerName", d.defaultServerName.text, 65, kAlways, 0, 0);
  SaveString(h, "MigrateServerName", d.migrateServerName.text, 65, kAlways, 0, 0);
  // Three choices; the last argument has the index written as a signed number, and the constructor
  // reads it back with the same flag.
  saveRadio(*this, h, "AutoFsRename", "AutoFsRenameItemSelected", 3, d.autoFsRename.value, d.autoFsRename.mask,
            true);
  saveFlag(*this, h, "EnableLANFree", d.enableLanFree);
  SaveInt(h, "ResourceUtilization", d.resourceUtilization.value, 1, 100, d.resourceUtilization.mask);
  SaveInt(h, "ClientView", d.clientView.value, 0, 1, d.clientView.mask);
  saveText(*this, h, "StagingDirectory", d.stagingDirectory);
}

DOptGeneralPanel::DOptGeneralPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&) : d(data) {
  {
    // The log fields lie one level deeper and need a handle of their own; h stays on the panel for
    // the reads that follow.
    cXML_Utility frame = h.GetNodeByName("ErrorLog");
    DOptLogFrame log(d.errorLog, frame);
  }
  ReadString(h, "NodeName", d.nodeName.text);
  ReadString(h, "AsNodeName", d.asNodeName.text);
  ReadBool(h, "TreeViewAfterBackup", d.treeViewAfterBackup.value);
  ReadBool(h, "SkipNTPermissions", d.backupNtPermissions.value);
  ReadBool(h, "SkipNTSecurityCRC", d.backupNtSecurityCrc.value);
  ReadBool(h, "PromptBefMnt", d.promptBeforeMount.value);
  {
    // The field is signed and the element unsigned, so the number passes through a local. A text
    // without a number gives the minimum from the record, where most other reads fall back to 0.
    uint32_t value = static_cast<uint32_t>(d.transactionSize.value);
    ReadUInt(h, "BytesPerTrans", value, static_cast<uint32_t>(d.transactionSize.minimum));
    d.transactionSize.value = static_cast<int32_t>(value);
  }
  // Read through a working buffer: a missing element keeps the field.
  {
    char name[sizeof d.serverName.text];
    std::memcpy(name, d.serverName.text, sizeof name);
    ReadString(h, "ServerName", name);
    std::memcpy(d.serverName.text, name, sizeof name);
  }
  // Set on each read, whether or not the name differs, as the old and new names are not compared.
  d.serverNameForceWrite = 1;
  ReadString(h, "DefaultServerName", d.defaultServerName.text);
  ReadString(h, "MigrateServerName", d.migrateServerName.text);
  readIndex(*this, h, "AutoFsRenameItemSelected", d.autoFsRename.value, true);
  ReadBool(h, "EnableLANFree", d.enableLanFree.value);
  // The fallback 1 is the lower limit that WriteToXML announces, not 0, which would lie outside
  // the range.
  ReadInt(h, "ResourceUtilization", d.resourceUtilization.value, 1);
  // ClientView has no list of items, but it follows the rule of an index: a missing or unavailable
  // element sets it to 0 and does not keep the old value.
  readIndex(*this, h, "ClientView", d.clientView.value, true);
  ReadString(h, "StagingDirectory", d.stagingDirectory.text);
}

// ---- command line, web client -------------------------------------------------------------

void DOptCmdLinePanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "CmdLinePanel");
  saveFlag(*this, h, "ProcessInfoDisplay", d.verbose);
  saveFlag(*this, h, "ScrollToEnd", d.scrollPrompt);
  saveIntRange(*this, h, "ScrollLines", d.scrollLines);
}

// Only values return from the document. The limits and masks written beside them are not read, so
// an edited document cannot change them, and a value is not compared with its limits here.
DOptCmdLinePanel::DOptCmdLinePanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&) : d(data) {
  ReadBool(h, "ProcessInfoDisplay", d.verbose.value);
  ReadBool(h, "ScrollToEnd", d.scrollPrompt.value);
  ReadInt(h, "ScrollLines", d.scrollLines.value, 0);
}

void DOptWebClientPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "WebClientPanel");
  saveIntRange(*this, h, "HttpPort", d.httpPort);
  saveIntRange(*this, h, "HttpsPort", d.httpsPort);
  saveIntRange(*this, h, "CadPort", d.acceptorPort);
  // Goes out under the mask of the acceptor port, so CadPort and AgentPort are available or
  // unavailable together.
  SaveInt(h, "AgentPort", d.agentPort.value, d.agentPort.minimum, d.agentPort.maximum, d.acceptorPort.mask);
  saveFlag(*this, h, "RevokeRemoteAccess", d.revokeRemoteAccess);
  // The limits 0 to 3 are fixed here, since this option is a bare number with a separate mask and
  // not a range record. The constructor reads it back into 16 bits.
  SaveUInt(h, "CadMode", d.managedServices, 0, 3, d.managedServicesMask);
}

DOptWebClientPanel::DOptWebClientPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&)
    : d(data) {
  ReadInt(h, "HttpPort", d.httpPort.value, 0);
  ReadInt(h, "HttpsPort", d.httpsPort.value, 0);
  ReadInt(h, "CadPort", d.acceptorPort.value, 0);
  ReadInt(h, "AgentPort", d.agentPort.value, 0);
  ReadBool(h, "RevokeRemoteAccess", d.revokeRemoteAccess.value);
  readU16(*this, h, "CadMode", d.managedServices);
}

// ---- backup -----------------------------------------------------------------------------

void DOptBackupPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "BackupPanel");
  // These four lists, like DomainNotFoundList below, go out for display only: the constructor does
  // not read them, so changes made to them in the document have no effect.
  SaveOsListElement(h, "LocalFileSpaceList", kItem, d.localFileSpaces, kAlways, 1024, 1);
  SaveOsListElement(h, "NetworkFileSpaceList", kItem, d.networkFileSpaces, kAlways, 1024, 1);
  SaveOsListElement(h, "RemovableFileSpaceList", kItem, d.removableFileSpaces, kAlways, 1024, 1);
  SaveOsListElement(h, "RawVolumeList", kItem, d.rawVolumes, kAlways, 1024, 1);
  // The list of domains and the list of removed domains share one mask, so they are offered or
  // withheld together.
  SaveDomainEntry(h, "DomainList", kItem, d.domainList, d.domainMask, 1);
  SaveDomainEntry(h, "DomainRemoveList", kItem, d.domainRemoveList, d.domainMask, 1);
  SaveDomainEntry(h, "DomainNotFoundList", kItem, d.domainNotFoundList, kAlways, 1);
  SaveDomainEntry(h, "ImgDomainList", kItem, d.imageDomainList, d.imageDomainMask, 1);
  SaveOsListElement(h, "VirtualMountPointList", kItem, d.virtualMountPoints, d.virtualMountPointMask, 1024, 1);
  saveFlag(*this, h, "CompressObjects", d.compression);
  saveFlag(*this, h, "ContinueCompression", d.compressAlways);
  SaveBool(h, "DomainAllLocal", d.domainAllLocal, kAlways, 0);
  SaveBool(h, "DomainLoopback", d.domainAllLofs, kAlways, 0);
  SaveBool(h, "DomainAutoLoopback", d.domainAllAutoLofs, kAlways, 0);
  SaveBool(h, "DomainAutoNfs", d.domainAllAutoNfs, kAlways, 0);
  SaveBool(h, "DomainNfs", d.domainAllNfs, kAlways, 0);
  saveFlag(*this, h, "MemoryEfficientIncr", d.memoryEfficientBackup);
  saveFlag(*this, h, "BackupRegistry", d.backupRegistry);
  saveFlag(*this, h, "PreserveLastAccessDate", d.preserveLastAccessDate);
  saveFlag(*this, h, "ResetArchiveAttribute", d.resetArchiveAttribute);
  saveFlag(*this, h, "DecryptEfs", d.efsDecrypt);
  saveIntRange(*this, h, "RetryFile", d.changingRetries);
  saveIntRange(*this, h, "IncrThreshold", d.incrThreshold);
  saveFlag(*this, h, "DeltaCompress", d.subfileBackup);
  SaveString(h, "CachePath", d.subfileCachePath.text, 1023, d.subfileCachePath.mask, 0, 0);
  saveIntRange(*this, h, "CacheSize", d.subfileCacheSize);
  saveFlag(*this, h, "BackupOnlyAFSMountpoint", d.afsMountPointsOnly);
  saveFlag(*this, h, "BackupOnlyDFSMountpoint", d.dfsMountPointsOnly);
  // The record keeps no mask of its own for this flag: the archive one.
  SaveBool(h, "BackupSymlinkedFiles", d.backupSymLinksAsFiles, d.archiveSymLinksAsFiles.mask, 0);
  saveFlag(*this, h, "ArchiveSymlinkedFiles", d.archiveSymLinksAsFiles);
}

DOptBackupPanel::DOptBackupPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces& pieces)
    : d(data) {
  // The false says that the list held so far is not the record's to free. The new list is handed
  // to pieces right after the read, so it has an owner before the next read starts. The other two
  // domain lists follow the same pattern.
  ReadDomainEntry(h, "DomainList", kItem, d.domainList, false);
  keep(pieces, d.domainList);
  ReadDomainEntry(h, "DomainRemoveList", kItem, d.domainRemoveList, false);
  keep(pieces, d.domainRemoveList);
  ReadDomainEntry(h, "ImgDomainList", kItem, d.imageDomainList, false);
  keep(pieces, d.imageDomainList);
  // Either of two flags can make the record the owner of this list: one for the mount points
  // alone, one for all its pieces. If one is set, the new list stays with the record and must not
  // go to pieces as well, or it would have two owners.
  const bool ownsMountPoints = d.ownsVirtualMountPoints != 0 || d.ownsPieces != 0;
  ReadOsListElement(h, "VirtualMountPointList", kItem, d.virtualMountPoints, ownsMountPoints);
  if (!ownsMountPoints) keep(pieces, d.virtualMountPoints);
  // Raised without comparing the old and new lists, so an unedited document marks them as changed
  // too.
  d.virtualMountPointsChanged = 1;
  ReadBool(h, "CompressObjects", d.compression.value);
  ReadBool(h, "ContinueCompression", d.compressAlways.value);
  ReadBool(h, "DomainAllLocal", d.domainAllLocal);
  ReadBool(h, "DomainLoopback", d.domainAllLofs);
  ReadBool(h, "DomainAutoLoopback", d.domainAllAutoLofs);
  ReadBool(h, "DomainAutoNfs", d.domainAllAutoNfs);
  ReadBool(h, "DomainNfs", d.domainAllNfs);
  ReadBool(h, "MemoryEfficientIncr", d.memoryEfficientBackup.value);
  ReadBool(h, "BackupRegistry", d.backupRegistry.value);
  ReadBool(h, "PreserveLastAccessDate", d.preserveLastAccessDate.value);
  ReadBool(h, "ResetArchiveAttribute", d.resetArchiveAttribute.value);
  ReadBool(h, "DecryptEfs", d.efsDecrypt.value);
  ReadInt(h, "RetryFile", d.changingRetries.value, 0);
  readU32Into(*this, h, "IncrThreshold", d.incrThreshold.value);
  ReadBool(h, "DeltaCompress", d.subfileBackup.value);
  {
    // Works on a copy of the whole field, as with ServerName above: if nothing is read, the same
    // bytes are copied back.
    char path[sizeof d.subfileCachePath.text];
    std::memcpy(path, d.subfileCachePath.text, sizeof path);
    ReadString(h, "CachePath", path);
    std::memcpy(d.subfileCachePath.text, path, sizeof path);
  }
  ReadInt(h, "CacheSize", d.subfileCacheSize.value, 0);
  ReadBool(h, "BackupOnlyAFSMountpoint", d.afsMountPointsOnly.value);
  ReadBool(h, "BackupOnlyDFSMountpoint", d.dfsMountPointsOnly.value);
  ReadBool(h, "BackupSymlinkedFiles", d.backupSymLinksAsFiles);
  ReadBool(h, "ArchiveSymlinkedFiles", d.archiveSymLinksAsFiles.value);
}

// ---- restore, scheduler -------------------------------------------------------------------

void DOptRestorePanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "RestorePanel");
  // An index from 0 to 2 without a list of items beside it. The constructor takes it through
  // readIndex, so a document without the element resets the choice to 0.
  SaveInt(h, "ReplaceRadio", d.replace.value, 0, 2, d.replace.mask);
  saveFlag(*this, h, "ReplaceReadOnlyFiles", d.replaceReadOnly);
  saveFlag(*this, h, "doSparseFile", d.makeSparseFiles);
}

DOptRestorePanel::DOptRestorePanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&) : d(data) {
  readIndex(*this, h, "ReplaceRadio", d.replace.value, true);
  ReadBool(h, "ReplaceReadOnlyFiles", d.replaceReadOnly.value);
  ReadBool(h, "doSparseFile", d.makeSparseFiles.value);
}

// Becomes a child of SchedulerPanel, because that panel's element is still open when its
// WriteToXML calls this one.
void DOptSchedModeFrame::WriteToXML(cXML_Utility& h) {
  Element e(h, "SchedModeFrame");
  SaveInt(h, "SchedModeRadio", d.scheduleMode.value, 0, 1, d.scheduleMode.mask);
  saveIntRange(*this, h, "QueryHours", d.queryHours);
  saveText(*this, h, "TcpClientAddress", d.tcpClientAddress);
  saveIntRange(*this, h, "TcpClientPort", d.tcpClientPort);
  saveRadio(*this, h, "SessionInit", "SessionInitItemSelected", 2, d.sessionInitiation.value,
            d.sessionInitiation.mask, false);
}

DOptSchedModeFrame::DOptSchedModeFrame(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&)
    : d(data) {
  readIndex(*this, h, "SchedModeRadio", d.scheduleMode.value, true);
  // The record holds the hours in 16 unsigned bits while the element is written as a signed
  // number, hence the signed read. RetryPeriod and MaxCmdRetries in the scheduler panel are
  // treated alike.
  readS16Into(*this, h, "QueryHours", d.queryHours.value);
  ReadString(h, "TcpClientAddress", d.tcpClientAddress.text);
  ReadInt(h, "TcpClientPort", d.tcpClientPort.value, 0);
  // Read as unsigned to match the false given to saveRadio above. Only the index returns; the
  // items of the list are constant and are not read.
  readIndex(*this, h, "SessionInitItemSelected", d.sessionInitiation.value, false);
}

void DOptSchedulerPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "SchedulerPanel");
  DOptSchedModeFrame(d).WriteToXML(h);
  saveIntRange(*this, h, "RetryPeriod", d.retryPeriod);
  saveIntRange(*this, h, "MaxCmdRetries", d.maxCommandRetries);
  // Two masks can make the element available: with the first 0 and the second 1 it goes out under
  // 1, and only when both are 0 is the command withheld. PreSchedCmd below uses the same rule with
  // its own pair.
  SaveString(h, "PostSchedCmd", d.postScheduleCmd, static_cast<uint32_t>(d.postScheduleCmdSize),
             d.postScheduleCmdMask != 0 ? d.postScheduleCmdMask : d.postNScheduleCmdMask, 0, 0);
  SaveBool(h, "PostSchedCmdWait", d.postScheduleCmdWaits, kAlways, 0);
  SaveString(h, "PreSchedCmd", d.preScheduleCmd, static_cast<uint32_t>(d.preScheduleCmdSize),
             d.preScheduleCmdMask != 0 ? d.preScheduleCmdMask : d.preNScheduleCmdMask, 0, 0);
  SaveBool(h, "PreSchedCmdWait", d.preScheduleCmdWaits, kAlways, 0);
  saveFlag(*this, h, "RunAsService", d.runAsService);
  SaveBool(h, "BlockCmd", d.preCmdBlocked, kAlways, 0);
  SaveBool(h, "PostBlockCmd", d.postCmdBlocked, kAlways, 0);
  saveFlag(*this, h, "SchedCmdDisabled", d.schedCmdDisabled);
  saveFlag(*this, h, "SchedRestRetrDisabled", d.schedRestRetrDisabled);
  saveFlag(*this, h, "SrvPrePostSchedDisabled", d.srvPrePostSchedDisabled);
  DOptLogFrame(d.scheduleLog).WriteToXML(h, "SchedLog");
}

DOptSchedulerPanel::DOptSchedulerPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces& pieces)
    : d(data) {
  {
    // Each frame gets a handle of its own, limited to a block, and the handle of the panel stays
    // in place for the fields that lie directly below it.
    cXML_Utility frame = h.GetNodeByName("SchedModeFrame");
    DOptSchedModeFrame mode(d, frame, pieces);
  }
  {
    cXML_Utility frame = h.GetNodeByName("SchedLog");
    DOptLogFrame log(d.scheduleLog, frame);
  }
  readS16Into(*this, h, "RetryPeriod", d.retryPeriod.value);
  readS16Into(*this, h, "MaxCmdRetries", d.maxCommandRetries.value);
  ReadString(h, "PostSchedCmd", d.postScheduleCmd);
  ReadBool(h, "PostSchedCmdWait", d.postScheduleCmdWaits);
  ReadString(h, "PreSchedCmd", d.preScheduleCmd);
  ReadBool(h, "PreSchedCmdWait", d.preScheduleCmdWaits);
  ReadBool(h, "RunAsService", d.runAsService.value);
  ReadBool(h, "BlockCmd", d.preCmdBlocked);
  ReadBool(h, "PostBlockCmd", d.postCmdBlocked);
  ReadBool(h, "SchedCmdDisabled", d.schedCmdDisabled.value);
  ReadBool(h, "SchedRestRetrDisabled", d.schedRestRetrDisabled.value);
  ReadBool(h, "SrvPrePostSchedDisabled", d.srvPrePostSchedDisabled.value);
}

// ---- image and snapshot -----------------------------------------------------------------

void DOptImageSnapshotPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "ImageSnapshotPanel");
  const optGuiRange<uint32_t>& gap = d.imageGapSize;
  const optGuiIdleWait& w = d.fsIdleWait;
  SaveUInt(h, "ImageGapSize", gap.value / gapDivisor(d.imageGapUnit), gap.minimum, gap.maximum, gap.mask);
  SaveInt(h, "ImageGapSizeUnit", d.imageGapUnit, static_cast<int32_t>(gap.minimum),
          static_cast<int32_t>(gap.maximum), gap.mask);
  saveUIntRange(*this, h, "SnapshotFsIdleRetries", d.fsIdleRetries);
  // In unit 4 the record holds a thousand times the number shown: 5000 goes out as 5, and the
  // constructor multiplies it back. Other units pass unchanged. The wait and its minimum have
  // separate units, so each is scaled by its own.
  const int32_t wait = w.unit == 4 ? w.value / 1000 : w.value;
  const int32_t minWait = w.minUnit == 4 ? w.minValue / 1000 : w.minValue;
  const auto lo = static_cast<uint32_t>(w.minimum), hi = static_cast<uint32_t>(w.maximum);
  SaveUInt(h, "SnapshotFsIdleWait", static_cast<uint32_t>(wait), lo, hi, w.mask);
  SaveUInt(h, "SnapshotFsIdleWaitMin", static_cast<uint32_t>(minWait), lo, hi, w.mask);
  SaveInt(h, "SnapshotFsIdleWaitUnit", w.unit, w.minimum, w.maximum, w.mask);
  SaveInt(h, "SnapshotFsIdleWaitMinUnit", w.minUnit, w.minimum, w.maximum, w.mask);
  saveIntRange(*this, h, "CacheSize", d.cacheSize);
  saveText(*this, h, "CacheLoc", d.cacheLoc);
  SaveString(h, "PreSnapCmd", d.preSnapCmd.text, static_cast<uint32_t>(d.preSnapCmd.size), d.preSnapCmd.mask, 0, 0);
  SaveString(h, "PostSnapCmd", d.postSnapCmd.text, static_cast<uint32_t>(d.postSnapCmd.size), d.postSnapCmd.mask,
             0, 0);
  // The blocked flags are available even when the command they belong to is masked out.
  SaveBool(h, "BlockPreSnapCmd", d.preSnapCmd.blocked, kAlways, 0);
  SaveBool(h, "BlockPostSnapCmd", d.postSnapCmd.blocked, kAlways, 0);
  saveFlag(*this, h, "SrvPrePostSnapDisabled", d.srvPrePostSnapDisabled);
  SaveInt(h, "SnapshotProviderImageRadio", d.snapProviderImage.value, 0, 4, d.snapProviderImage.mask);
  SaveInt(h, "SnapshotProviderFsRadio", d.snapProviderFs.value, 0, 3, d.snapProviderFs.mask);
}

DOptImageSnapshotPanel::DOptImageSnapshotPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&)
    : d(data) {
  ReadUInt(h, "ImageGapSize", d.imageGapSize.value, 0);
  // The unit has to be read before the size is scaled. A 2 with unit 3 becomes 2097152; scaling
  // first would use the unit the record held before.
  readU32Into(*this, h, "ImageGapSizeUnit", d.imageGapUnit);
  // In 32 bits: a value past the largest wraps.
  d.imageGapSize.value *= gapDivisor(d.imageGapUnit);
  readU32Into(*this, h, "SnapshotFsIdleRetries", d.fsIdleRetries.value);
  optGuiIdleWait& w = d.fsIdleWait;
  readU32Into(*this, h, "SnapshotFsIdleWait", w.value);
  readU32Into(*this, h, "SnapshotFsIdleWaitMin", w.minValue);
  readU32Into(*this, h, "SnapshotFsIdleWaitUnit", w.unit);
  readU32Into(*this, h, "SnapshotFsIdleWaitMinUnit", w.minUnit);
  // Multiplied as unsigned because a signed product beyond the 32-bit range is undefined in C++; a
  // 3 becomes 3000. The step follows all four reads because each number and its unit are separate
  // elements.
  if (w.unit == 4) w.value = static_cast<int32_t>(static_cast<uint32_t>(w.value) * 1000u);
  if (w.minUnit == 4) w.minValue = static_cast<int32_t>(static_cast<uint32_t>(w.minValue) * 1000u);
  ReadInt(h, "CacheSize", d.cacheSize.value, 0);
  ReadString(h, "CacheLoc", d.cacheLoc.text);
  ReadString(h, "PreSnapCmd", d.preSnapCmd.text);
  ReadString(h, "PostSnapCmd", d.postSnapCmd.text);
  ReadBool(h, "BlockPreSnapCmd", d.preSnapCmd.blocked);
  ReadBool(h, "BlockPostSnapCmd", d.postSnapCmd.blocked);
  ReadBool(h, "SrvPrePostSnapDisabled", d.srvPrePostSnapDisabled.value);
  readIndex(*this, h, "SnapshotProviderImageRadio", d.snapProviderImage.value, true);
  readIndex(*this, h, "SnapshotProviderFsRadio", d.snapProviderFs.value, true);
}

// ---- communication ----------------------------------------------------------------------

void DOptCommPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "CommPanel");
  int32_t selected = d.commMethod.value;
  uint32_t maximum = 5;
  {
    Element list(h, "CommMethodList");
    h.SaveNodeAttribute("available", "yes");
    h.SaveNodeAttribute("type", "list");
    h.SaveNodeAttribute("maxlength", "5");
    for (int i = 0; i < 5; ++i) {
      // Each of the five methods gets an item, also one that is not available, so the position of
      // an item equals the number of its method. The constructor relies on that to turn the index
      // back into a method.
      SaveBool(h, kItem, d.methodAvailable[i], kAlways, 1);
      if (d.methodAvailable[i] == 0) {
        --maximum;
        if (i < selected) --selected;
      }
    }
  }
  SaveUInt(h, "CommMethodListItemSelected", static_cast<uint32_t>(selected), 0, maximum, kAlways);
  // This flag and the two lists below it are constant, with no items in the lists, and the
  // constructor does not read them.
  SaveBool(h, "ADInstalled", 0, kAlways, 0);
  SaveOsListElement(h, "ADTcpipList", kItem, nullptr, kAlways, 2000, 0);
  SaveOsListElement(h, "ADNPList", kItem, nullptr, kAlways, 2000, 0);
  saveUIntRange(*this, h, "RestartDuration", d.restartDuration);
  saveUIntRange(*this, h, "RestartInterval", d.restartInterval);
  saveFlag(*this, h, "UseLargeBuffers", d.largeBuffers);
  saveText(*this, h, "NamedPipeName", d.namedPipeName);
  saveIntRange(*this, h, "ShmPort", d.shmPort);
  saveText(*this, h, "ShmQueue", d.shmQueueName);
  saveFlag(*this, h, "UseDirectory", d.useDirectory);
  saveIntRange(*this, h, "AdminPort", d.tcpAdminPort);
}

DOptCommPanel::DOptCommPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&) : d(data) {
  // Counts from 0 if the element is missing. The result is stored in any case, so the method in
  // the record is always overwritten, even by a document without this element.
  uint32_t index = 0;
  ReadUInt(h, "CommMethodListItemSelected", index, 0);
  // Moves h itself into the list. The matching DeactivateNode has to run before the reads further
  // down, which look for children of the panel. A failed call has moved nothing, so that path has
  // nothing to undo.
  if (h.ActivateNode("CommMethodList")) {
    std::string available;
    // Without the attribute the list counts as unavailable; its items are then ignored and the
    // index is taken as the method number unchanged.
    ReadNodeAttribute(h, "available", available, "no");
    if (available == "yes") {
      uint32_t position = 0;
      for (cXMLiterator it(h, kItem); !it.end(); ++it, ++position) {
        std::string text;
        ReadNodeData(*it, text, "");
        // Turns an index among the available methods into a method number. Positions rise, so each
        // "false" item at or before the index pushes it one further. Index 2 with only item 1
        // false becomes 3. Index 1 with items 1 and 2 false moves to 2 at position 1 and then to 3
        // at position 2.
        if (text == "false" && position <= index) ++index;
      }
    }
    h.DeactivateNode();
  }
  d.commMethod.value = static_cast<int32_t>(index);
  readU16(*this, h, "RestartDuration", d.restartDuration.value);
  readU16(*this, h, "RestartInterval", d.restartInterval.value);
  ReadBool(h, "UseLargeBuffers", d.largeBuffers.value);
  ReadString(h, "NamedPipeName", d.namedPipeName.text);
  ReadInt(h, "ShmPort", d.shmPort.value, 0);
  ReadString(h, "ShmQueue", d.shmQueueName.text);
  ReadBool(h, "UseDirectory", d.useDirectory.value);
  ReadInt(h, "AdminPort", d.tcpAdminPort.value, 0);
}

// Appends to whatever element is active, so the caller must have CommPanel active.
// DOptCommonGuiData::WriteToXML enters it again for this purpose.
void DOptTcpipPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "TcpipPanel");
  saveUIntRange(*this, h, "BufferSize", d.tcpBuffSize);
  saveFlag(*this, h, "NoDelay", d.tcpNoDelay);
  saveFlag(*this, h, "UseSSL", d.ssl);
  saveIntRange(*this, h, "Port", d.tcpPort);
  saveText(*this, h, "ServerAddress", d.tcpServerAddress);
  saveIntRange(*this, h, "WindowSize", d.tcpWindowSize);
}

// The handle is the root's: descends into CommPanel and TcpipPanel and
// returns exactly as far as it went.
DOptTcpipPanel::DOptTcpipPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&) : d(data) {
  // ActivateNode moves the position even though the handle is const, and the document's other
  // panels are looked up through the same handle. Each successful step is therefore undone below.
  // If CommPanel is missing, nothing was entered and there is nothing to leave.
  if (!h.ActivateNode("CommPanel")) return;
  if (h.ActivateNode("TcpipPanel")) {
    readU32Into(*this, h, "BufferSize", d.tcpBuffSize.value);
    ReadBool(h, "NoDelay", d.tcpNoDelay.value);
    ReadBool(h, "UseSSL", d.ssl.value);
    ReadInt(h, "Port", d.tcpPort.value, 0);
    ReadString(h, "ServerAddress", d.tcpServerAddress.text);
    ReadInt(h, "WindowSize", d.tcpWindowSize.value, 0);
    h.DeactivateNode();
  }
  h.DeactivateNode();
}

// ---- national language --------------------------------------------------------------------

void DOptNlsPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "NlsPanel");
  // This platform has no language packs: the list has no items.
  SaveOsListElement(h, "LanguageList", kItem, nullptr, d.languageAbbrev.mask, 50, 0);
  SaveUInt(h, "LanguageListItemSelected", 0, 0, 0, d.languageAbbrev.mask);
  SaveString(h, "Repository", d.language.text, static_cast<uint32_t>(d.language.size), d.language.mask, 0, 0);
  // The limit announced for the index is the number of choices itself, so four date choices give a
  // range of 0 to 4. An index of 0 is thus possible beside one value for each item.
  saveRadio(*this, h, "DateList", "DateListItemSelected", 4, d.dateFormat.value, d.dateFormat.mask, false);
  saveRadio(*this, h, "TimeList", "TimeListItemSelected", 3, d.timeFormat.value, d.timeFormat.mask, false);
  saveRadio(*this, h, "NumberList", "NumberListItemSelected", 5, d.numberFormat.value, d.numberFormat.mask,
            false);
}

DOptNlsPanel::DOptNlsPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&) : d(data) {
  // The index selects among no packs: the abbreviation stays.
  ReadString(h, "Repository", d.language.text);
  // The item lists hold constants, so only the three indexes are read, each unsigned as it was
  // written. An index that is missing sets its format to 0.
  readIndex(*this, h, "DateListItemSelected", d.dateFormat.value, false);
  readIndex(*this, h, "TimeListItemSelected", d.timeFormat.value, false);
  readIndex(*this, h, "NumberListItemSelected", d.numberFormat.value, false);
}

// ---- include and exclude ----------------------------------------------------------------

void DOptInclExclPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "InclExclPanel");
  // The document carries the in-list as the options object holds its
  // statements, newest first; the record keeps them in file order. Reading
  // reverses them back, so an unedited list returns in file order.
  listElement_t* newestFirst = getReversedList(d.inclExclInList);
  SaveListElement(h, "InclExclInList", kItem, newestFirst, kAlways, 1280, 1);
  // The reversed list has nodes of its own, separate from the record's list, so it can be deleted
  // once it is in the document.
  listElementListDelete(newestFirst);
  SaveListElement(h, "InclExclOutList", kItem, d.inclExclOutList, kAlways, 1280, 1);
  // Written as false. A front end that edits the out-list has to set it to true, because the
  // constructor otherwise ignores InclExclOutList and derives the statements from the in-list.
  SaveBool(h, "InclExclUpdated", 0, kAlways, 0);
  SaveOsListElement(h, "McList", kItem, d.mcList, kAlways, 1024, 0);
  SaveUInt(h, "McListItemSelected", 0, 0, 0, kAlways);
  SaveString(h, "DefaultMC", d.defaultMC, 255, kAlways, 0, 0);
  SaveString(h, "InclExcl", d.inclExcl.text, 1023, d.inclExcl.mask, 0, 1);
  SaveString(h, "InclExclDfs", d.inclExclDfs.text, 1023, d.inclExclDfs.mask, 0, 0);
}

DOptInclExclPanel::DOptInclExclPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces& pieces)
    : d(data) {
  ReadListElement(h, "InclExclInList", kItem, d.inclExclInList, false);
  // Must come before keep: the check may delete the first node and move the head, and pieces would
  // then hold a pointer to freed memory.
  checkStatements(d.inclExclInList, pieces);
  keep(pieces, d.inclExclInList);
  int32_t updated = 0;
  ReadBool(h, "InclExclUpdated", updated);
  if (updated == 0) {
    // The in-list has been checked already, so its reversed copy needs no second pass, and a
    // dropped statement is not reported twice. Document order C, B, A becomes A, B, C. The copy
    // has its own nodes, which is why both lists are kept for release.
    d.inclExclOutList = getReversedList(d.inclExclInList);
    d.statementsChanged = 0;
  } else {
    // An edited out-list may hold statements that are not in the in-list, so it is checked by
    // itself. The in-list stays as read and is not updated from it.
    ReadListElement(h, "InclExclOutList", kItem, d.inclExclOutList, false);
    checkStatements(d.inclExclOutList, pieces);
    d.statementsChanged = 1;
  }
  keep(pieces, d.inclExclOutList);
  const bool owned = d.ownsPieces != 0;
  ReadOsListElement(h, "McList", kItem, d.mcList, owned);
  if (!owned) keep(pieces, d.mcList);
  {
    // The 256 bytes match the 255 characters announced in WriteToXML plus the terminator. The
    // buffer starts with the current name, so a missing or unavailable element compares equal
    // further down and the record keeps its pointer.
    char name[256] = "";
    if (d.defaultMC != nullptr) core::copyBounded(name, sizeof name, d.defaultMC);
    const std::string before = name;
    ReadString(h, "DefaultMC", name);
    if (before != name) {
      const std::size_t length = std::strlen(name);
      // The new copy is made before the old name is freed, so a failed allocation leaves the old
      // name in place. Afterwards the copy has one owner: the record if it owns its pieces,
      // otherwise pieces. An old name the record does not own is left alone.
      auto* copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
      if (copy != nullptr) {
        std::memcpy(copy, name, length + 1);
        if (owned && d.defaultMC != nullptr) vltFree(d.defaultMC, __FILE__, __LINE__);
        d.defaultMC = copy;
        if (!owned) keep(pieces, copy);
      }
    }
  }
  ReadString(h, "InclExcl", d.inclExcl.text);
  ReadString(h, "InclExclDfs", d.inclExclDfs.text);
}

// ---- diagnostics, authorisation, space management -------------------------------------------

void DOptDiagnosticPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "DiagnosticPanel");
  saveText(*this, h, "traceFileName", d.traceFileName);
  saveText(*this, h, "traceFlags", d.traceFlags);
  SaveBool(h, "traceEnable", d.tracingOn, kAlways, 0);
  SaveBool(h, "wrapEnable", d.traceMaxSet, kAlways, 0);
  SaveBool(h, "spanEnable", d.traceSegSizeSet, kAlways, 0);
  saveUIntRange(*this, h, "traceMaxSize", d.tracemax);
  saveIntRange(*this, h, "traceSegSize", d.tracesegments);
  SaveString(h, "crashDumpLocation", "", 1279, kAlways, 0, 0);
}

DOptDiagnosticPanel::DOptDiagnosticPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&)
    : d(data) {
  ReadString(h, "traceFileName", d.traceFileName.text);
  ReadString(h, "traceFlags", d.traceFlags.text);
  ReadBool(h, "traceEnable", d.tracingOn);
  ReadBool(h, "wrapEnable", d.traceMaxSet);
  ReadBool(h, "spanEnable", d.traceSegSizeSet);
  ReadUInt(h, "traceMaxSize", d.tracemax.value, 0);
  ReadUInt(h, "traceSegSize", d.tracesegments.value, 0);
  // The record has no field for this text, so it is read and dropped. The buffer takes the 1279
  // characters announced in WriteToXML and the terminator.
  char discarded[1280] = "";
  ReadString(h, "crashDumpLocation", discarded);
}

void DOptAuthPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "AuthPanel");
  SaveUInt(h, "PasswordAccess", static_cast<uint32_t>(d.passwordAccess.value), 0, 1000, d.passwordAccess.mask);
  saveSecret(*this, h, "Password", d.password.text, d.password.size, d.password.mask);
  saveText(*this, h, "PasswordDir", d.passwordDir);
  SaveUInt(h, "EncryptKey", static_cast<uint32_t>(d.encryptKey.value), 0, 1000, d.encryptKey.mask);
  SaveUInt(h, "EncryptType", static_cast<uint32_t>(d.encryptionType.value), 0, 1000, d.encryptionType.mask);
  // These lists offer the names to choose from and are not read back; the chosen names travel in
  // the two String lists below. They belong to this method, which deletes them once they are
  // written.
  LinkedList_t* users = psGetUserList();
  LinkedList_t* groups = psGetGroupList();
  SaveLinkedList(h, "UnixUserList", kItem, users, d.usersMask, 32, 0);
  SaveLinkedList(h, "UnixGroupList", kItem, groups, d.usersMask, 32, 0);
  delete_LinkedList(users);
  delete_LinkedList(groups);
  // The record holds the chosen names as one string separated by blanks, and each word becomes an
  // item: " alpha beta " gives two. Reading joins the items to such a string again.
  SaveStringList(h, "UnixUserListString", kItem, d.users, d.usersMask, 32, 0);
  SaveStringList(h, "UnixGroupListString", kItem, d.groups, d.groupsMask, 32, 0);
}

DOptAuthPanel::DOptAuthPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces& pieces) : d(data) {
  readU32Into(*this, h, "PasswordAccess", d.passwordAccess.value);
  readSecret(*this, h, "Password", d.password.text);
  ReadString(h, "PasswordDir", d.passwordDir.text);
  readU32Into(*this, h, "EncryptKey", d.encryptKey.value);
  readU32Into(*this, h, "EncryptType", d.encryptionType.value);
  // Decides who frees the strings. A record that owns its pieces lets the read replace the old
  // strings and holds the new ones itself; otherwise the old ones are left alone and the new ones
  // go to pieces.
  const bool owned = d.ownsPieces != 0;
  ReadStringList(h, "UnixUserListString", kItem, d.users, owned);
  ReadStringList(h, "UnixGroupListString", kItem, d.groups, owned);
  if (!owned) {
    keep(pieces, d.users);
    keep(pieces, d.groups);
  }
}

void DOptHsmPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "HsmPanel");
  saveIntRange(*this, h, "CheckUsageInterval", d.checkThresholds);
  saveIntRange(*this, h, "ReconcileInterval", d.reconcileInterval);
  saveIntRange(*this, h, "MaxDaemons", d.maxRecallDaemons);
  saveIntRange(*this, h, "MinDaemons", d.minRecallDaemons);
  saveIntRange(*this, h, "ReconcileProcesses", d.maxReconcileProc);
  saveIntRange(*this, h, "MigrationProcesses", d.maxThresholdProc);
  saveIntRange(*this, h, "KeepFileDuration", d.migFileExpiration);
  SaveInt(h, "OptionFormat", d.standardOptionFormat.value, 0, 1000, d.standardOptionFormat.mask);
  saveFlag(*this, h, "DisplayKernelMessages", d.kernelMessages);
  // The names cross over here: the element RestoreToStubfiles carries restoreMigState, while the
  // element RestoreMigState carries restoreMigState2. Keep the same pairing in the constructor, or
  // the two options would swap values on a round trip.
  saveFlag(*this, h, "RestoreToStubfiles", d.restoreMigState);
  saveFlag(*this, h, "SkipMigrated", d.skipMigrated);
  saveFlag(*this, h, "RestoreMigState", d.restoreMigState2);
  saveFlag(*this, h, "RestoreCheckStubAccess", d.restoreCheckStubAccess);
}

DOptHsmPanel::DOptHsmPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&) : d(data) {
  // Here and in the reads below, a text without a number sets the field to 0, while a missing
  // element leaves it as it was.
  ReadInt(h, "CheckUsageInterval", d.checkThresholds.value, 0);
  ReadInt(h, "ReconcileInterval", d.reconcileInterval.value, 0);
  ReadInt(h, "MaxDaemons", d.maxRecallDaemons.value, 0);
  ReadInt(h, "MinDaemons", d.minRecallDaemons.value, 0);
  ReadInt(h, "ReconcileProcesses", d.maxReconcileProc.value, 0);
  ReadInt(h, "MigrationProcesses", d.maxThresholdProc.value, 0);
  ReadInt(h, "KeepFileDuration", d.migFileExpiration.value, 0);
  ReadInt(h, "OptionFormat", d.standardOptionFormat.value, 0);
  ReadBool(h, "DisplayKernelMessages", d.kernelMessages.value);
  ReadBool(h, "RestoreToStubfiles", d.restoreMigState.value);
  ReadBool(h, "SkipMigrated", d.skipMigrated.value);
  ReadBool(h, "RestoreMigState", d.restoreMigState2.value);
  ReadBool(h, "RestoreCheckStubAccess", d.restoreCheckStubAccess.value);
}

// ---- performance tuning, VM backup --------------------------------------------------------

void DOptPerformanceTuningPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "PerformanceTuningPanel");
  // The choice and the name of the file space have separate masks, so the radio can be available
  // while the name is withheld.
  SaveInt(h, "FileSpaceSelectionRadio", d.fileSpaceChoice, 0, 1, d.fileSpaceChoiceMask1);
  SaveString(h, "FileSpaceSelected", d.selectedFileSpace, static_cast<uint32_t>(d.selectedFileSpaceSize),
             d.fileSpaceChoiceMask2, 0, 0);
  SaveInt(h, "MemoryEfficientRadio", d.memoryefficient.value, 0, 2, d.memoryefficient.mask);
  saveText(*this, h, "DiskCacheLocation", d.diskCacheLocation);
  // Written as false, in the same role as InclExclUpdated: the edited list counts only after a
  // front end has set this flag.
  SaveBool(h, "MemEffListUpdated", 0, kAlways, 0);
  SaveListElement(h, "MemEfficientInList", kItem, d.memEffStatements, kAlways, 1280, 1);
  SaveListElement(h, "MemEfficientOutList", kItem, d.memEffEditedStatements, kAlways, 1280, 1);
}

DOptPerformanceTuningPanel::DOptPerformanceTuningPanel(optCommonGuiData& data, const cXML_Utility& h,
                                                       DOptReadPieces& pieces)
    : d(data) {
  readIndex(*this, h, "FileSpaceSelectionRadio", d.fileSpaceChoice, true);
  ReadString(h, "FileSpaceSelected", d.selectedFileSpace);
  readIndex(*this, h, "MemoryEfficientRadio", d.memoryefficient.value, true);
  ReadString(h, "DiskCacheLocation", d.diskCacheLocation.text);
  ReadBool(h, "MemEffListUpdated", d.memEffStatementsChanged);
  // Without the flag the edited list in the record stays as it is; unlike the include and exclude
  // panel, nothing is derived from the in-list, which is not read back at all. The check comes
  // before keep here too, because it can replace the head of the list.
  if (d.memEffStatementsChanged != 0) {
    ReadListElement(h, "MemEfficientOutList", kItem, d.memEffEditedStatements, false);
    checkStatements(d.memEffEditedStatements, pieces);
    keep(pieces, d.memEffEditedStatements);
  }
}

void DOptVmBackupPanel::WriteToXML(cXML_Utility& h) {
  Element e(h, "VmBackupPanel");
  saveText(*this, h, "VmList", d.vmList);
  saveText(*this, h, "VmBackDir", d.vmBackDir);
  SaveUInt(h, "VmBackupType", static_cast<uint32_t>(d.vmBackupType.value), 0, 2, d.vmBackupType.mask);
  saveText(*this, h, "VmCHost", d.vmHost);
  saveText(*this, h, "VmCUser", d.vmUser);
  saveSecret(*this, h, "VmCPw", d.vmPassword.text, d.vmPassword.size, d.vmPassword.mask);
  saveFlag(*this, h, "VmBackNoDelete", d.vmBackNoDelete);
}

DOptVmBackupPanel::DOptVmBackupPanel(optCommonGuiData& data, const cXML_Utility& h, DOptReadPieces&) : d(data) {
  ReadString(h, "VmList", d.vmList.text);
  ReadString(h, "VmBackDir", d.vmBackDir.text);
  // Read with readU32Into and not with readIndex, so a document without the element keeps the type
  // in the record and does not reset it to 0.
  readU32Into(*this, h, "VmBackupType", d.vmBackupType.value);
  ReadString(h, "VmCHost", d.vmHost.text);
  ReadString(h, "VmCUser", d.vmUser.text);
  readSecret(*this, h, "VmCPw", d.vmPassword.text);
  ReadBool(h, "VmBackNoDelete", d.vmBackNoDelete.value);
}

// ---- the document -----------------------------------------------------------------------

void DOptCommonGuiData::WriteToXML(cXML_Utility& h) {
  // Creates the root element. Each panel below appends itself to the active element and closes its
  // own before returning, so the root is active again between the calls.
  h.CreateDocument("Options");
  DOptGeneralPanel(d).WriteToXML(h);
  DOptCmdLinePanel(d).WriteToXML(h);
  DOptWebClientPanel(d).WriteToXML(h);
  DOptBackupPanel(d).WriteToXML(h);
  DOptRestorePanel(d).WriteToXML(h);
  DOptSchedulerPanel(d).WriteToXML(h);
  DOptImageSnapshotPanel(d).WriteToXML(h);
  DOptCommPanel(d).WriteToXML(h);
  // DOptCommPanel has closed its element by now, so it is entered again to make TcpipPanel its
  // child. Without the DeactivateNode the panels that follow would end up inside CommPanel.
  if (h.ActivateNode("CommPanel")) {
    DOptTcpipPanel(d).WriteToXML(h);
    h.DeactivateNode();
  }
  DOptNlsPanel(d).WriteToXML(h);
  DOptInclExclPanel(d).WriteToXML(h);
  DOptDiagnosticPanel(d).WriteToXML(h);
  DOptAuthPanel(d).WriteToXML(h);
  DOptHsmPanel(d).WriteToXML(h);
  DOptPerformanceTuningPanel(d).WriteToXML(h);
  DOptVmBackupPanel(d).WriteToXML(h);
}

namespace {
// Serves the panels directly below the root. The class given must have a constructor taking the
// record, the panel's handle and the pieces; that constructor does all the work, and the reader
// object is then discarded.
template <typename Panel>
void readPanel(optCommonGuiData& d, const cXML_Utility& root, const char* name, DOptReadPieces& pieces) {
  cXML_Utility panel = root.GetNodeByName(name);
  Panel reader(d, panel, pieces);
}
}  // namespace

// The handle must stand on the root, since panels are looked up by name from there. The record is
// changed in place, panel by panel, and one pieces object collects from all of them. TcpipPanel is
// the exception: it gets the root handle and finds its own way through CommPanel.
DOptCommonGuiData::DOptCommonGuiData(optCommonGuiData& data, const cXML_Utility& document) : d(data) {
  readPanel<DOptGeneralPanel>(d, document, "GeneralPanel", pieces);
  readPanel<DOptCmdLinePanel>(d, document, "CmdLinePanel", pieces);
  readPanel<DOptWebClientPanel>(d, document, "WebClientPanel", pieces);
  readPanel<DOptBackupPanel>(d, document, "BackupPanel", pieces);
  readPanel<DOptRestorePanel>(d, document, "RestorePanel", pieces);
  readPanel<DOptSchedulerPanel>(d, document, "SchedulerPanel", pieces);
  readPanel<DOptImageSnapshotPanel>(d, document, "ImageSnapshotPanel", pieces);
  readPanel<DOptCommPanel>(d, document, "CommPanel", pieces);
  { DOptTcpipPanel tcpip(d, document, pieces); }
  readPanel<DOptNlsPanel>(d, document, "NlsPanel", pieces);
  readPanel<DOptInclExclPanel>(d, document, "InclExclPanel", pieces);
  readPanel<DOptDiagnosticPanel>(d, document, "DiagnosticPanel", pieces);
  readPanel<DOptAuthPanel>(d, document, "AuthPanel", pieces);
  readPanel<DOptHsmPanel>(d, document, "HsmPanel", pieces);
  readPanel<DOptPerformanceTuningPanel>(d, document, "PerformanceTuningPanel", pieces);
  readPanel<DOptVmBackupPanel>(d, document, "VmBackupPanel", pieces);
}

// Whatever has to outlast this object, such as the statement lists, must be copied out of the
// record before this runs, because the record still points at the pieces freed here.
DOptCommonGuiData::~DOptCommonGuiData() { pieces.release(); }
