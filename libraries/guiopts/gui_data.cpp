// The common GUI data: reading the option files into a private options
// object, the record derived from it, its masks and its trace dump. The
// write-back is in gui_data_write.cpp.
#include "libraries/guiopts/gui_data.h"

#include <cstring>

#include "common/core/bounded_copy.h"
#include "common/core/tracked_memory.h"
#include "common/messages/display_formats.h"
#include "common/messages/locale.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/options/ie_option_values.h"
#include "common/options/incl_excl.h"
#include "common/options/keyword_table.h"
#include "common/options/option_callbacks.h"
#include "common/options/option_table.h"
#include "libraries/guiopts/gui_lists.h"

using core::copyBounded;
using namespace guiopts;

namespace {

// Turns the option files into one flat record of GUI values and an edited record back into option
// values. getCommonGuiData runs the read path: getClientOptions parses the files into the private
// options object, deriveGuiData converts its fields, getBitMasks fills the masks, and masks then
// lose the update bits of files that can't be written. updateClientData reverses deriveGuiData, so
// a conversion changed in one has to be changed in the other. The class keeps the derived record
// in current; records handed out borrow lists from it and from options, and freeCommonGuiData
// releases just what a record owns.
#define GUI_MASK(member) offsetof(optCommonGuiData, member)

// One row ties the byte offset of a mask to an option keyword. A mask may have several rows, as
// statementMask does, and a keyword may serve several masks, as REPLACE does. The number of rows
// has to equal kOptOffsetEntries: extra rows don't compile, and missing ones would be zero-filled,
// with a null keyword that buildOffsetTable hands to optGetOptionId.
struct maskName {
  size_t maskOffset;
  const char* keyword;
};

// Every option field's mask and the keyword of its option, panel by panel.
const maskName kMaskNames[kOptOffsetEntries] = {
    // general
    {GUI_MASK(nodeName.mask), "NODENAME"},
    {GUI_MASK(asNodeName.mask), "ASNODENAME"},
    {GUI_MASK(treeViewAfterBackup.mask), "GUITREEVIEWAFTERBACKUP"},
    {GUI_MASK(backupNtPermissions.mask), "SKIPNTPERMISSIONS"},
    {GUI_MASK(backupNtSecurityCrc.mask), "SKIPNTSECURITYCRC"},
    {GUI_MASK(promptBeforeMount.mask), "TAPEPROMPT"},
    {GUI_MASK(transactionSize.mask), "TXNBYTELIMIT"},
    {GUI_MASK(errorLog.nameMask), "ERRORLOGNAME"},
    {GUI_MASK(errorLog.retentionMask), "ERRORLOGRETENTION"},
    {GUI_MASK(errorLog.maxSizeMask), "ERRORLOGMAX"},
    {GUI_MASK(autoFsRename.mask), "AUTOFSRENAME"},
    {GUI_MASK(enableLanFree.mask), "ENABLELANFREE"},
    {GUI_MASK(resourceUtilization.mask), "RESOURCEUTILIZATION"},
    {GUI_MASK(clientView.mask), "CLIENTVIEW"},
    {GUI_MASK(stagingDirectory.mask), "STAGINGDIRECTORY"},
    // command line
    {GUI_MASK(verbose.mask), "VERBOSE"},
    {GUI_MASK(scrollPrompt.mask), "SCROLLPROMPT"},
    {GUI_MASK(scrollLines.mask), "SCROLLLINES"},
    {GUI_MASK(httpPort.mask), "HTTPPORT"},
    {GUI_MASK(acceptorPort.mask), "WEBPORTS"},
    {GUI_MASK(revokeRemoteAccess.mask), "REVOKEREMOTEACCESS"},
    {GUI_MASK(managedServicesMask), "MANAGEDSERVICES"},
    // backup
    {GUI_MASK(compression.mask), "COMPRESSION"},
    {GUI_MASK(compressAlways.mask), "COMPRESSALWAYS"},
    {GUI_MASK(domainMask), "DOMAIN"},
    {GUI_MASK(imageDomainMask), "DOMAIN.IMAGE"},
    {GUI_MASK(memoryEfficientBackup.mask), "MEMORYEFFICIENTBACKUP"},
    {GUI_MASK(backupRegistry.mask), "BACKUPREGISTRY"},
    {GUI_MASK(preserveLastAccessDate.mask), "PRESERVELASTACCESSDATE"},
    {GUI_MASK(resetArchiveAttribute.mask), "RESETARCHIVEATTRIBUTE"},
    {GUI_MASK(efsDecrypt.mask), "EFSDECRYPT"},
    {GUI_MASK(changingRetries.mask), "CHANGINGRETRIES"},
    {GUI_MASK(dirMCMask), "DIRMC"},
    {GUI_MASK(subfileBackup.mask), "SUBFILEBACKUP"},
    {GUI_MASK(subfileCachePath.mask), "SUBFILECACHEPATH"},
    {GUI_MASK(subfileCacheSize.mask), "SUBFILECACHESIZE"},
    {GUI_MASK(afsMountPointsOnly.mask), "AFSBACKUPMNTPNT"},
    {GUI_MASK(dfsMountPointsOnly.mask), "DFSBACKUPMNTPNT"},
    {GUI_MASK(archiveSymLinksAsFiles.mask), "ARCHSYMLINKASFILE"},
    {GUI_MASK(virtualMountPointMask), "VIRTUALMOUNTPOINT"},
    {GUI_MASK(incrThreshold.mask), "INCRTHRESHOLD"},
    // restore
    {GUI_MASK(replace.mask), "REPLACE"},
    {GUI_MASK(replaceReadOnly.mask), "REPLACE"},
    {GUI_MASK(makeSparseFiles.mask), "MAKESPARSEFILE"},
    // schedule
    {GUI_MASK(scheduleMode.mask), "SCHEDMODE"},
    {GUI_MASK(sessionInitiation.mask), "SESSIONINITIATION"},
    {GUI_MASK(queryHours.mask), "QUERYSCHEDPERIOD"},
    {GUI_MASK(tcpClientAddress.mask), "TCPCLIENTADDRESS"},
    {GUI_MASK(tcpClientPort.mask), "TCPCLIENTPORT"},
    {GUI_MASK(retryPeriod.mask), "RETRYPERIOD"},
    {GUI_MASK(maxCommandRetries.mask), "MAXCMDRETRIES"},
    {GUI_MASK(postScheduleCmdMask), "POSTSCHEDULECMD"},
    {GUI_MASK(postNScheduleCmdMask), "POSTNSCHEDULECMD"},
    {GUI_MASK(preScheduleCmdMask), "PRESCHEDULECMD"},
    {GUI_MASK(preNScheduleCmdMask), "PRENSCHEDULECMD"},
    {GUI_MASK(runAsService.mask), "RUNASSERVICE"},
    {GUI_MASK(schedCmdDisabled.mask), "SCHEDCMDDISABLED"},
    {GUI_MASK(schedRestRetrDisabled.mask), "SCHEDRESTRETRDISABLED"},
    {GUI_MASK(srvPrePostSchedDisabled.mask), "SRVPREPOSTSCHEDDISABLED"},
    {GUI_MASK(scheduleLog.nameMask), "SCHEDLOGNAME"},
    {GUI_MASK(scheduleLog.retentionMask), "SCHEDLOGRETENTION"},
    {GUI_MASK(scheduleLog.maxSizeMask), "SCHEDLOGMAX"},
    // image snapshot
    {GUI_MASK(imageGapSize.mask), "IMAGEGAPSIZE"},
    {GUI_MASK(fsIdleRetries.mask), "SNAPSHOTFSIDLERETRIES"},
    {GUI_MASK(fsIdleWait.mask), "SNAPSHOTFSIDLEWAIT"},
    {GUI_MASK(cacheSize.mask), "SNAPSHOTCACHESIZE"},
    {GUI_MASK(cacheLoc.mask), "SNAPSHOTCACHELOCATION"},
    {GUI_MASK(preSnapCmd.mask), "PRESNAPSHOTCMD"},
    {GUI_MASK(postSnapCmd.mask), "POSTSNAPSHOTCMD"},
    {GUI_MASK(srvPrePostSnapDisabled.mask), "SRVPREPOSTSNAPDISABLED"},
    {GUI_MASK(snapProviderImage.mask), "SNAPSHOTPROVIDERIMAGE"},
    {GUI_MASK(snapProviderFs.mask), "SNAPSHOTPROVIDERFS"},
    {GUI_MASK(rawFsProvider.mask), "SNAPSHOTPROVIDERFS"},
    {GUI_MASK(rawImageProvider.mask), "SNAPSHOTPROVIDERIMAGE"},
    // communication
    {GUI_MASK(commMethod.mask), "COMMMETHOD"},
    {GUI_MASK(restartDuration.mask), "COMMRESTARTDURATION"},
    {GUI_MASK(restartInterval.mask), "COMMRESTARTINTERVAL"},
    {GUI_MASK(largeBuffers.mask), "LARGECOMMBUFFERS"},
    {GUI_MASK(namedPipeName.mask), "NAMEDPIPENAME"},
    {GUI_MASK(shmPort.mask), "SHMPORT"},
    {GUI_MASK(tcpAdminPort.mask), "TCPADMINPORT"},
    {GUI_MASK(shmQueueName.mask), "SHMQUEUENAME"},
    {GUI_MASK(useDirectory.mask), "USEDIRECTORY"},
    // tcpip
    {GUI_MASK(tcpBuffSize.mask), "TCPBUFFSIZE"},
    {GUI_MASK(tcpNoDelay.mask), "TCPNODELAY"},
    {GUI_MASK(ssl.mask), "SSL"},
    {GUI_MASK(tcpPort.mask), "TCPPORT"},
    {GUI_MASK(tcpServerAddress.mask), "TCPSERVERADDRESS"},
    {GUI_MASK(tcpWindowSize.mask), "TCPWINDOWSIZE"},
    {GUI_MASK(tcpSendDelay.mask), "TCPSENDDELAY"},
    {GUI_MASK(tcpRecvDelay.mask), "TCPRECVDELAY"},
    // national language
    {GUI_MASK(languageAbbrev.mask), "LANGUAGE"},
    {GUI_MASK(language.mask), "LANGUAGE"},
    {GUI_MASK(dateFormat.mask), "DATEFORMAT"},
    {GUI_MASK(timeFormat.mask), "TIMEFORMAT"},
    {GUI_MASK(numberFormat.mask), "NUMBERFORMAT"},
    // include/exclude: the statements share one mask
    {GUI_MASK(inclExcl.mask), "INCLEXCL"},
    {GUI_MASK(inclExclDfs.mask), "DFSINCLEXCL"},
    {GUI_MASK(statementMask), "EXCLUDE"},
    {GUI_MASK(statementMask), "EXCLUDE.BACKUP"},
    {GUI_MASK(statementMask), "EXCLUDE.RESTORE"},
    {GUI_MASK(statementMask), "EXCLUDE.COMPRESSION"},
    {GUI_MASK(statementMask), "EXCLUDE.DIR"},
    {GUI_MASK(statementMask), "EXCLUDE.ENCRYPTION"},
    {GUI_MASK(statementMask), "EXCLUDE.FILE"},
    {GUI_MASK(statementMask), "EXCLUDE.FILE.BACKUP"},
    {GUI_MASK(statementMask), "EXCLUDE.FILE.SPACEMGMT"},
    {GUI_MASK(statementMask), "EXCLUDE.FS"},
    {GUI_MASK(statementMask), "EXCLUDE.IMAGE"},
    {GUI_MASK(statementMask), "EXCLUDE.SPACEMGMT"},
    {GUI_MASK(statementMask), "EXCLUDE.SUBFILE"},
    {GUI_MASK(statementMask), "INCLUDE"},
    {GUI_MASK(statementMask), "INCLUDE.COMPRESSION"},
    {GUI_MASK(statementMask), "INCLUDE.FILE"},
    {GUI_MASK(statementMask), "INCLUDE.IMAGE"},
    {GUI_MASK(statementMask), "INCLUDE.FS"},
    {GUI_MASK(statementMask), "INCLUDE.BACKUP"},
    {GUI_MASK(statementMask), "INCLUDE.ENCRYPTION"},
    {GUI_MASK(statementMask), "INCLUDE.SUBFILE"},
    {GUI_MASK(statementMask), "INCLUDE.SYSTEMOBJECT"},
    {GUI_MASK(statementMask), "INCLUDE.ARCHIVE"},
    {GUI_MASK(statementMask), "INCLUDE.SYSTEMSTATE"},
    // diagnostics
    {GUI_MASK(traceFileName.mask), "TRACEFILE"},
    {GUI_MASK(traceFlags.mask), "TRACEFLAGS"},
    {GUI_MASK(tracemax.mask), "TRACEMAX"},
    {GUI_MASK(tracesegments.mask), "TRACESEGSIZE"},
    // authorization
    {GUI_MASK(passwordAccess.mask), "PASSWORDACCESS"},
    {GUI_MASK(password.mask), "PASSWORD"},
    {GUI_MASK(passwordDir.mask), "PASSWORDDIR"},
    {GUI_MASK(usersMask), "USERS"},
    {GUI_MASK(groupsMask), "GROUPS"},
    {GUI_MASK(encryptKey.mask), "ENCRYPTKEY"},
    {GUI_MASK(encryptionType.mask), "ENCRYPTIONTYPE"},
    // space management
    {GUI_MASK(checkThresholds.mask), "CHECKTHRESHOLDS"},
    {GUI_MASK(reconcileInterval.mask), "RECONCILEINTERVAL"},
    {GUI_MASK(maxRecallDaemons.mask), "MAXRECALLDAEMONS"},
    {GUI_MASK(minRecallDaemons.mask), "MINRECALLDAEMONS"},
    {GUI_MASK(maxReconcileProc.mask), "MAXRECONCILEPROC"},
    {GUI_MASK(maxThresholdProc.mask), "MAXTHRESHOLDPROC"},
    {GUI_MASK(migFileExpiration.mask), "MIGFILEEXPIRATION"},
    {GUI_MASK(standardOptionFormat.mask), "OPTIONFORMAT"},
    {GUI_MASK(kernelMessages.mask), "KERNELMESSAGES"},
    {GUI_MASK(restoreMigState.mask), "RESTOREMIGSTATE"},
    {GUI_MASK(skipMigrated.mask), "SKIPMIGRATED"},
    {GUI_MASK(restoreMigState2.mask), "RESTOREMIGSTATE"},
    {GUI_MASK(restoreCheckStubAccess.mask), "RESTORECHECKSTUBACCESS"},
    // performance tuning
    {GUI_MASK(memoryefficient.mask), "MEMORYEFFICIENTBACKUP"},
    {GUI_MASK(diskCacheLocation.mask), "DISKCACHELOCATION"},
    {GUI_MASK(fileSpaceChoiceMask1), "INCLUDE.FS"},
    {GUI_MASK(fileSpaceChoiceMask2), "INCLUDE.FS"},
    // VM backup
    {GUI_MASK(vmList.mask), "VMLIST"},
    {GUI_MASK(vmBackDir.mask), "VMBACKDIR"},
    {GUI_MASK(vmBackupType.mask), "VMBACKUPTYPE"},
    {GUI_MASK(vmHost.mask), "VMCHOST"},
    {GUI_MASK(vmUser.mask), "VMCUSER"},
    {GUI_MASK(vmPassword.mask), "VMCPW"},
    {GUI_MASK(vmBackNoDelete.mask), "VMBACKNODELETE"},
};

// The table with its ids, built once from the keyword table.
const optOffsetEntry* buildOffsetTable() {
  static optOffsetEntry table[kOptOffsetEntries + 1];
  // The order of kMaskNames is kept, and getBitMasks relies on it: of several rows that write the
  // same mask, a later one overwrites an earlier one.
  for (int i = 0; i < kOptOffsetEntries; ++i)
    table[i] = {kMaskNames[i].maskOffset, optGetOptionId(kMaskNames[i].keyword),
                kMaskNames[i].keyword};
  // The walks over the table stop at the first row whose id is 0. A keyword row that got id 0
  // would therefore end them early as well, and the masks after it would stay untouched.
  table[kOptOffsetEntries] = {0, 0, nullptr};
  return table;
}

// Reaches a mask by its byte offset in the record. The offset has to come from a row of the table
// and the field has to be a single byte, since the callers read and write exactly one uint8_t
// through the result.
uint8_t* maskAt(optCommonGuiData* data, size_t offset) {
  return reinterpret_cast<uint8_t*>(data) + offset;
}

// Rounds up so that a size that is not a whole number of KB does not lose its remainder: 32000
// bytes give (32000 + 1023) / 1024 = 32, and 1 byte gives 1, where plain division would give 31
// and 0. An exact 32768 stays 32.
int32_t kiloRoundedUp(uint32_t bytes) { return static_cast<int32_t>((bytes + 1023u) / 1024u); }

// Fills a text field and the size limit that goes with it. A null value becomes the empty string,
// and a longer one is cut to the buffer. The mask is left alone, because getBitMasks sets it
// later.
template <int N>
void setText(optGuiText<N>& field, const char* value) {
  copyBounded(field.text, sizeof field.text, value != nullptr ? value : "");
  field.size = N;
}

// Stores a value together with the limits for it. The value is not clamped: an option outside the
// range reaches the record as it is, next to the limits it breaks.
template <typename T>
void setRange(optGuiRange<T>& field, T value, T minimum, T maximum) {
  field.value = value;
  field.minimum = minimum;
  field.maximum = maximum;
}

// Splits a log's options into the switch-and-number pairs of the record; storeLog is the reverse.
// Sizes go from bytes to whole MB, so 10485760 bytes become wrapping on with a maxSize of 10, and
// 0 bytes mean no wrapping.
void deriveLog(optLogFrame& frame, const char* name, uint16_t retention, const char* disposition,
               uint32_t maxBytes) {
  copyBounded(frame.name, sizeof frame.name, name);
  frame.nameSize = sizeof frame.name;
  // A retention of 10000 means that retention is off. It lies just above the 9999 that maximumDays
  // allows, so it can't be mistaken for a real number of days: 30 gives on and 30 days, 10000
  // gives off and 0 days.
  frame.retentionOn = retention == 10000 ? 0 : 1;
  frame.retentionDays = retention == 10000 ? 0 : retention;
  frame.minimumDays = 0;
  frame.maximumDays = 9999;
  frame.savePruned = disposition[0] == 'S' ? 1 : 0;
  frame.wrappingOn = maxBytes != 0 ? 1 : 0;
  frame.maxSize = static_cast<int32_t>(maxBytes / 1048576u);
  frame.minimumSize = 0;
  frame.maximumSize = 2047;
}

// Writes a log frame back in the option's own terms: retention off becomes 10000 and wrapping off
// becomes 0 bytes. At the frame's maximum, 2047 MB times 1048576 is 2146435072, which fits the
// uint32_t.
void storeLog(const optLogFrame& frame, char* name, size_t nameSize, uint16_t* retention,
              char* disposition, uint32_t* maxBytes) {
  copyBounded(name, nameSize, frame.name);
  *retention = frame.retentionOn ? frame.retentionDays : 10000;
  // The disposition is a one-letter string, so the caller's buffer needs at least two bytes.
  disposition[0] = frame.savePruned ? 'S' : 'D';
  disposition[1] = '\0';
  *maxBytes = frame.wrappingOn ? static_cast<uint32_t>(frame.maxSize) * 1048576u : 0;
}

// Finds the zero-based index of the locale's date format, for use when the options name none. The
// order of the list is the numbering of the record, so entries can't be reordered: "%Y-%m-%d"
// gives 2. An unlisted format falls back to 0.
int dateFormatOf(const char* format) {
  const char* const formats[] = {"%m/%d/%Y", "%d-%m-%Y", "%Y-%m-%d", "%d.%m.%Y", "%Y.%m.%d"};
  for (int i = 0; i < 5; ++i)
    if (strcmp(format, formats[i]) == 0) return i;
  return 0;
}

// Works like dateFormatOf for the clock; the match is exact, so a format without seconds, such as
// "%H:%M", is not found and gives 0.
int timeFormatOf(const char* format) {
  const char* const formats[] = {"%H:%M:%S", "%H,%M,%S", "%H.%M.%S", "%I:%M:%S%p"};
  for (int i = 0; i < 4; ++i)
    if (strcmp(format, formats[i]) == 0) return i;
  return 0;
}

// Derives a number format index from the locale's separators when the option sets none. The result
// is 0 or 1 here: a thousands comma with a decimal point gives 0, a thousands point with a decimal
// comma gives 1, and an unlisted thousands separator gives 0.
int numberFormatOf(char thousands, char decimal) {
  if (thousands == ',') return decimal == ',' ? 1 : 0;
  if (thousands == ' ') return decimal == ',' || decimal == '.' ? 1 : 0;
  if (thousands == '.' || thousands == '\'') return decimal == ',' ? 1 : 0;
  return 0;
}

// Makes a copy that the caller owns and releases with freeText. Null comes back both for a null
// text and when the allocation fails, so users of the copy have to accept null.
char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  char* copy = static_cast<char*>(vltMalloc(length + 1, __FILE__, __LINE__));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

// Takes the address of the pointer so that it can set it to null; a second call on the same field
// then does nothing.
void freeText(char** text) {
  if (*text != nullptr) vltFree(*text, __FILE__, __LINE__);
  *text = nullptr;
}

// The statements of the options object in file order (its list is newest
// first).
listElement_t* statementsInFileOrder(const clientOptions* from) {
  if (from->inclExcl == nullptr) return nullptr;
  listElement_t* first = nullptr;
  for (const ieStmtText* s = from->inclExcl->stmtTexts; s != nullptr; s = s->next) {
    if (s->text == nullptr) continue;
    listElement_t* line = newElement(s->text);
    if (line == nullptr) continue;
    // Putting the new element in front of the earlier ones reverses the order: a source list C, B,
    // A ends as A, B, C.
    line->next = first;
    first = line;
  }
  return first;
}

}  // namespace

// The pointer is set during dynamic initialization, when the ids are looked up. Until then it is
// null, so initializers of other translation units can't count on it.
const optOffsetEntry* const optOffsetTable = buildOffsetTable();

// Releases a record made by getCommonGuiData, and just the parts that belong to it. The statement
// and domain lists are left alone, since they belong to the optionCommonClass object or to the
// options the record was derived from.
void freeCommonGuiData(optCommonGuiData* data) {
  if (data == nullptr) return;
  // Both kinds of record carry their own virtual mount point list: a copied one has
  // ownsVirtualMountPoints set, one derived from otherOptions has ownsPieces. A single test for
  // both keeps the list from being deleted twice.
  if (data->ownsVirtualMountPoints || data->ownsPieces)
    listElementListDelete(data->virtualMountPoints);
  // Without ownsPieces these pointers are shared with current and are freed by freeCurrentData;
  // freeing them here would leave current with dangling pointers.
  if (data->ownsPieces) {
    listElementListDelete(data->rawVolumes);
    listElementListDelete(data->mcList);
    listElementListDelete(data->dirMCList);
    freeText(&data->dirMC);
    freeText(&data->defaultMC);
    freeText(&data->users);
    freeText(&data->groups);
  }
  // The passwords are wiped before the block goes back to the heap, so that they don't linger in
  // freed memory.
  optWipeSecret(data->password.text, sizeof data->password.text);
  optWipeSecret(data->vmPassword.text, sizeof data->vmPassword.text);
  vltFree(data, __FILE__, __LINE__);
}

// ---- construction ------------------------------------------------------------------------

optionCommonClass::optionCommonClass(int mode, clientOptions* source, int refresh)
    : mode(mode) {
  // The values used without a source: the backup client type and no server name. The server name
  // waits in a local buffer because options doesn't exist yet.
  int32_t type = CLBackup;
  char serverName[kOptNameSize] = "";
  if (source != nullptr) {
    source->optGetClientType(&type);
    copyBounded(userFileName, sizeof userFileName, source->optFileName);
    // A server name is taken over only when the source marks it as preparsed; otherwise parsing
    // the files has to supply it.
    if (source->preparsedServerName) copyBounded(serverName, sizeof serverName, source->serverName);
    // The source is remembered only if the caller asks for a refresh; it stays the caller's
    // object, and the destructor doesn't delete it.
    if (refresh) refreshHolder = source;
  }
  options = new clientOptions(type, optionTable, 999, optSharedOptionTable);
  options->optSetClientType(type);
  if (source != nullptr) {
    // The directories the source resolved its files in.
    copyBounded(options->dsDir, sizeof options->dsDir, source->dsDir);
  }
  // The file objects are built on options, which therefore has to exist first and has to be
  // deleted last.
  userFile = new optionUserFileClass(options, userFileName);
  if (mode == 1) systemFile = new optionSystemFileClass(options);
  if (serverName[0] != '\0') {
    // The name and its flag go in together and before the files are parsed, so that
    // getClientOptions works with the chosen server from the start.
    copyBounded(options->serverName, sizeof options->serverName, serverName);
    options->optSetPreparsedServerName();
  }
}

// Tears down against the order of construction: the lists first, then the file objects, then the
// options they were given. Records handed out without ownsPieces still point into current and
// options, so they can't be read after this.
optionCommonClass::~optionCommonClass() {
  freeCurrentData();
  delete userFile;
  delete systemFile;
  delete options;
}

// Empties current so that it can be derived again. It deletes what current owns and leaves the
// domain lists and compiledInclExcl, which belong to the options object.
void optionCommonClass::freeCurrentData() {
  listElementListDelete(current.virtualMountPoints);
  listElementListDelete(current.rawVolumes);
  listElementListDelete(current.mcList);
  listElementListDelete(current.dirMCList);
  freeText(&current.dirMC);
  freeText(&current.defaultMC);
  freeText(&current.users);
  freeText(&current.groups);
  // The statements are released through ownStatements; inclExclInList, inclExclOutList and
  // memEffStatements in current are further pointers to the same list and must not be deleted as
  // well.
  listElementListDelete(ownStatements);
  ownStatements = nullptr;
  optWipeSecret(current.password.text, sizeof current.password.text);
  optWipeSecret(current.vmPassword.text, sizeof current.vmPassword.text);
  // Clearing the whole record removes the dangling pointers, so a second call, such as the one
  // from the destructor, finds nothing left to free.
  memset(&current, 0, sizeof current);
}

// Parses the option files anew into the private options object and returns it, or null when the
// error object is missing or a step fails. The object stays owned by the class, and a caller must
// not delete it.
clientOptions* optionCommonClass::getClientOptions(optError* error) {
  if (options == nullptr || userFile == nullptr || error == nullptr) return nullptr;
  userFile->unGetFile();
  if (systemFile != nullptr) systemFile->unGetFile();
  options->optEnvVarInit();
  char name[kOptPathSize] = "";
  int rc;
  // In mode 1 the files go in two passes, user options first and then system options. A failure in
  // either ends the read with null.
  if (mode == 1) {
    rc = options->optProcessOptions(optStoreUser, name, kOptSourceOptionFile, error);
    if (rc != 0) return nullptr;
    // What the first pass reported is cleared and the name emptied, so that the second pass starts
    // like the first.
    error->reset(error);
    name[0] = '\0';
    rc = options->optProcessOptions(optStoreSystem, name, kOptSourceOptionFile, error);
  } else {
    copyBounded(name, sizeof name, userFileName);
    rc = options->optProcessOptions(optStoreWholeFile, name, kOptSourceOptionFile, error);
  }
  return rc == 0 ? options : nullptr;
}

// ---- the record --------------------------------------------------------------------------

optCommonGuiData* optionCommonClass::getCommonGuiData(optError* error) {
  // Builds a record for the caller: parse the files, derive current, copy it, then take away the
  // update bits of files that can't be written. The result is null on failure; otherwise it has to
  // go back through freeCommonGuiData.
  if (error == nullptr || userFile == nullptr || (mode == 1 && systemFile == nullptr))
    return nullptr;
  if (getClientOptions(error) == nullptr) return nullptr;
  // current has to be freed before it is derived again: deriveGuiData begins with a memset that
  // would lose its owned pointers.
  freeCurrentData();
  if (!deriveGuiData(options, &current)) return nullptr;
  auto* data = static_cast<optCommonGuiData*>(vltMalloc(sizeof(optCommonGuiData), __FILE__,
                                                        __LINE__));
  if (data == nullptr) return nullptr;
  // With otherOptions set, the record takes its values from that object and not from the files
  // just read. It gets its own pieces, marked by ownsPieces, while the statement lists still come
  // from current.
  if (otherOptions != nullptr) {
    memset(data, 0, sizeof *data);
    deriveGuiData(otherOptions, data);
    data->ownsPieces = 1;
    data->inclExclInList = current.inclExclInList;
    data->inclExclOutList = current.inclExclOutList;
  } else {
    // A byte copy shares current's strings and lists, such as mcList, users and dirMC. They are
    // freed by the next getCommonGuiData or by the destructor, so the record must not be used past
    // that point.
    memcpy(data, &current, sizeof *data);
    // The virtual mount point list is the exception: the record gets a copy, and freeCommonGuiData
    // deletes it.
    data->virtualMountPoints = listElementListDuplicate(current.virtualMountPoints);
    data->ownsVirtualMountPoints = 1;
  }
  // Write access of each file: a file that cannot be opened for update makes
  // its options read-only.
  bool userWritable = userFile->getFile("r+") == 1;
  userFile->unGetFile();
  bool systemWritable = true;
  if (mode == 1) {
    systemWritable = systemFile->getFile("r+") == 1;
    systemFile->unGetFile();
  }
  // Collects the update bits to take away. In mode 1 each file has its own bit, so an unwritable
  // user file leaves the system options updatable. With a single file both bits go.
  uint8_t clear = 0;
  if (mode == 1) {
    if (!systemWritable) {
      // This sets error->rc although a record is still returned, so a caller has to look at both.
      error->rc = 420;
      clear |= SOURCE_UPDATE_SYSTEM;
    }
    if (!userWritable) clear |= SOURCE_UPDATE_USER;
  } else if (!userWritable) {
    clear = SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM;
  }
  if (clear != 0) {
    // A mask that appears in several rows, such as statementMask, is cleared more than once, which
    // changes nothing further. Fields whose mask has no row keep it as it is.
    for (const optOffsetEntry* e = optOffsetTable; e->optionId != 0; ++e) {
      *maskAt(data, e->maskOffset) &= static_cast<uint8_t>(~clear);
      if (TR_CONFIG && (clear & SOURCE_UPDATE_SYSTEM))
        trPrintf(__FILE__, __LINE__, "%-25s Disabled - no sys opt file access\n", e->keyword);
      if (TR_CONFIG && (clear & SOURCE_UPDATE_USER))
        trPrintf(__FILE__, __LINE__, "%-25s Disabled - no user opt file access\n", e->keyword);
    }
  }
  return data;
}

// Sets the mask of each field that has a row in optOffsetTable: where the value came from, plus
// the file it may be written to. The lookups go to the member options, also when data was derived
// from another object. Values in the record are not touched.
int optionCommonClass::getBitMasks(optCommonGuiData* data) {
  if (data == nullptr || options == nullptr) return 0;
  // The statements share one mask. A statement keyword of another platform
  // does not take away the mask a keyword of this one gave: else the last
  // keyword (a Windows one) would leave the statements never written here.
  bool statementsApply = false;
  for (const optOffsetEntry* e = optOffsetTable; e->optionId != 0; ++e) {
    const optionEntry* entry = options->optGetOptEntry(e->optionId);
    bool thisPlatform = entry == nullptr || entry->platformMask == kOptPlatformAll ||
                        (entry->platformMask & options->platformMask) != 0;
    if (e->maskOffset == offsetof(optCommonGuiData, statementMask)) {
      // Before a statement keyword of this platform was seen, a foreign one still writes the mask,
      // so the mask is set even if none applies; a later fitting keyword then overwrites it.
      if (!thisPlatform && statementsApply) continue;
      if (thisPlatform) statementsApply = true;
    }
    uint8_t* mask = maskAt(data, e->maskOffset);
    // source starts at 0 in case the lookup leaves it unset, and the low five bits are kept as the
    // origin. The assignment replaces the old mask, so the update bits have to be added after it.
    uint8_t source = 0;
    options->optGetSourceEntry(e->optionId, &source);
    *mask = static_cast<uint8_t>(source & 0x1F);
    const optionEntry* row = options->optGetOptEntry(e->optionId);
    // Mode 1 picks one file per option: the user file if the entry allows it there, otherwise the
    // system file, also when there is no entry. In other modes the bit is the user one.
    if (mode == 1)
      *mask |= row != nullptr && (row->whereAllowed & guiopts::kOptModeUserFile) ? SOURCE_UPDATE_USER
                                                                         : SOURCE_UPDATE_SYSTEM;
    else
      *mask |= SOURCE_UPDATE_USER;
    // Options that the server forces, and options of another platform, lose both update bits. This
    // comes last because it overrides the choice of file made above.
    int forced = 0;
    options->optIsOptServerForced(e->optionId, &forced);
    bool otherPlatform = row != nullptr && row->platformMask != kOptPlatformAll &&
                         (row->platformMask & options->platformMask) == 0;
    if (otherPlatform || forced)
      *mask &= static_cast<uint8_t>(~(SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM));
  }
  return 1;
}

// Converts the parsed options into the units, indexes and switches of the record, and adds ranges
// for numbers. d is either current or a new record; strings made by copyText and the lists built
// here then belong to it, while the domain lists and compiledInclExcl stay with o.
int optionCommonClass::deriveGuiData(clientOptions* o, optCommonGuiData* d) {
  if (o == nullptr || d == nullptr) return 0;
  // Anything d owned has to be freed before this, because the memset drops the pointers. It also
  // leaves fields that aren't assigned below at 0.
  memset(d, 0, sizeof *d);
  copyBounded(d->currentServer, sizeof d->currentServer, o->serverName);

  // general
  setText(d->nodeName, o->nodeName);
  setText(d->asNodeName, o->asNodeName);
  d->treeViewAfterBackup.value = o->guiTreeViewAfterBackup;
  // The option says skip and the record says back up, so the sense is turned around;
  // updateClientData turns it back.
  d->backupNtPermissions.value = o->skipNTPermissions ? 0 : 1;
  d->backupNtSecurityCrc.value = o->skipNTSecurityCrc ? 0 : 1;
  d->promptBeforeMount.value = o->tapePrompt ? 1 : 0;
  // Held in KB: a limit of 26214400 bytes becomes 25600. The maximum of 2097152 KB is exactly 2
  // GB.
  setRange<int32_t>(d->transactionSize, static_cast<int32_t>(o->txnByteLimit / 1024u), 300,
                    2097152);
  deriveLog(d->errorLog, o->errorLogName, o->errorLogRetention, o->errorLogRetentionDisp,
            o->errorLogMax);
  setText(d->serverName, o->serverName);
  setText(d->defaultServerName, o->defaultServer);
  setText(d->migrateServerName, o->migrateServer);
  d->autoFsRename.value = o->autoFsRename;
  d->enableLanFree.value = o->enableLanFree;
  d->resourceUtilization.value = o->resourceUtilization;
  d->clientView.value = o->clientView == 1 ? 1 : 0;
  setText(d->stagingDirectory, o->stagingDirectory);

  // command line
  d->verbose.value = o->verbose == 4 ? 1 : 0;
  d->scrollPrompt.value = o->scrollPrompt;
  setRange<int32_t>(d->scrollLines, o->scrollLines, 1, 80);
  setRange<int32_t>(d->httpPort, o->httpPort, 1000, 32767);
  setRange<int32_t>(d->acceptorPort, o->webPorts[0], 1000, 32767);
  setRange<int32_t>(d->agentPort, o->webPorts[1], 1000, 32767);
  // Bit 0 alone decides, and it is inverted: 0 or 2 gives 1, and 1 or 3 gives 0.
  d->revokeRemoteAccess.value = (o->revokeRemoteAccess & 1) == 0 ? 1 : 0;
  d->managedServices = o->managedServices;

  // backup
  d->compression.value = o->compression;
  d->compressAlways.value = o->compressAlways;
  d->domainAllLocal = o->allLocal || o->implicitLocal ? 1 : 0;
  d->domainAllLofs = o->allLofs;
  d->domainAllAutoLofs = o->allAutoLofs;
  d->domainAllAutoNfs = o->allAutoNfs;
  d->domainAllNfs = o->allNfs;
  d->rawVolumes = getRawVolumeList();
  // Borrowed pointers into o, in contrast to rawVolumes above, which freeCurrentData deletes. They
  // are valid only as long as o keeps its lists.
  d->domainList = o->domainList;
  d->domainRemoveList = o->domainExclList;
  d->imageDomainList = o->domainImageList;
  d->memoryEfficientBackup.value = o->memoryEfficientBackup ? 1 : 0;
  d->backupRegistry.value = o->backupRegistry;
  d->preserveLastAccessDate.value = o->preserveLastAccessDate;
  d->resetArchiveAttribute.value = o->resetArchiveAttribute;
  d->efsDecrypt.value = o->efsDecrypt;
  setRange<int32_t>(d->changingRetries, o->changingRetries, 0, 4);
  d->dirMC = copyText(o->dirMC);
  getDirMCList(&d->dirMCList);
  d->subfileBackup.value = o->subfileBackup;
  setText(d->subfileCachePath, o->subfileCachePath);
  // In MB, so 10485760 bytes show as 10; the maximum of 1024 MB is 1 GB and still fits the
  // uint32_t that updateClientData computes.
  setRange<int32_t>(d->subfileCacheSize, static_cast<int32_t>(o->subfileCacheSize / 1024u / 1024u),
                    1, 1024);
  d->afsMountPointsOnly.value = o->afsBackupMntPnt == 1 ? 1 : 0;
  d->dfsMountPointsOnly.value = o->dfsBackupMntPnt == 1 ? 1 : 0;
  d->archiveSymLinksAsFiles.value = o->archSymLinkAsFile == 1 ? 1 : 0;
  d->virtualMountPoints = listElementListDuplicate(nullptr, o->vmpOptList);
  setRange<int32_t>(d->incrThreshold, o->incrThreshold, 0, 2000000000);

  // restore
  switch (o->replace) {
    // The option's numbers and the record's differ in order: 2 gives 2, 3 gives 1, and 4 gives 2
    // with replaceReadOnly set below. 1 and unknown values give 0.
    case 2: d->replace.value = 2; break;
    case 3: d->replace.value = 1; break;
    case 4: d->replace.value = 2; break;
    default: d->replace.value = 0; break;
  }
  d->replaceReadOnly.value = o->replace == 4 ? 1 : 0;
  d->makeSparseFiles.value = o->makeSparseFile;

  // schedule
  d->scheduleMode.value = o->schedMode == 2 ? 1 : 0;
  d->sessionInitiation.value = o->sessionInitiation == 1 ? 0 : 1;
  setRange<uint16_t>(d->queryHours, static_cast<uint16_t>(o->querySchedPeriod), 1, 9999);
  // An empty address is shown as localhost, and updateClientData maps that word back to the empty
  // string, so an unset option doesn't turn into an explicit address.
  setText(d->tcpClientAddress, o->tcpClientAddress[0] != '\0' ? o->tcpClientAddress : "localhost");
  setRange<int32_t>(d->tcpClientPort, o->tcpClientPort, 1000, 32767);
  setRange<uint16_t>(d->retryPeriod, static_cast<uint16_t>(o->retryPeriod), 1, 9999);
  setRange<uint16_t>(d->maxCommandRetries, static_cast<uint16_t>(o->maxCmdRetries), 0, 9999);
  // Two options share one text field: the wait flag tells whether the command came from
  // postSchedCmd or postNSchedCmd. The pre-schedule command below works the same way.
  copyBounded(d->postScheduleCmd, sizeof d->postScheduleCmd,
              o->postCmdWaitOpt ? o->postSchedCmd : o->postNSchedCmd);
  d->postScheduleCmdSize = sizeof d->postScheduleCmd;
  d->postScheduleCmdWaits = o->postCmdWaitOpt;
  copyBounded(d->preScheduleCmd, sizeof d->preScheduleCmd,
              o->preCmdWaitOpt ? o->preSchedCmd : o->preNSchedCmd);
  d->preScheduleCmdSize = sizeof d->preScheduleCmd;
  d->preScheduleCmdWaits = o->preCmdWaitOpt;
  d->runAsService.value = o->runAsService;
  d->schedCmdDisabled.value = o->schedCmdDisabled;
  d->schedRestRetrDisabled.value = o->schedRestRetrDisabled;
  d->srvPrePostSchedDisabled.value = o->srvPrePostSchedDisabled;
  d->preCmdBlocked = o->blockCmd;
  d->postCmdBlocked = o->postBlockCmd;
  deriveLog(d->scheduleLog, o->schedLogName, o->schedLogRetention, o->schedLogRetentionDisp,
            o->schedLogMax);

  // image snapshot
  setRange<uint32_t>(d->imageGapSize, o->imageGapSize, 0, 4294967295u);
  d->imageGapUnit = o->imageGapUnit;
  setRange<int32_t>(d->fsIdleRetries, o->snapshotFsIdleRetries, 0, 99);
  d->fsIdleWait.value = o->snapshotFsIdleWait;
  d->fsIdleWait.unit = o->snapshotFsIdleWaitUnit;
  d->fsIdleWait.minValue = o->snapshotFsIdleWaitMin;
  d->fsIdleWait.minUnit = o->snapshotFsIdleWaitMinUnit;
  d->fsIdleWait.minGiven = o->snapshotFsIdleWaitMinGiven;
  d->fsIdleWait.minimum = 0;
  d->fsIdleWait.maximum = 999;
  setRange<int32_t>(d->cacheSize, o->snapshotCacheSize, 1, 100);
  setText(d->cacheLoc, o->snapshotCacheLocation);
  copyBounded(d->preSnapCmd.text, sizeof d->preSnapCmd.text, o->preSnapshotCmd);
  d->preSnapCmd.size = sizeof d->preSnapCmd.text;
  d->preSnapCmd.blocked = o->preSnapshotCmdBlocked;
  copyBounded(d->postSnapCmd.text, sizeof d->postSnapCmd.text, o->postSnapshotCmd);
  d->postSnapCmd.size = sizeof d->postSnapCmd.text;
  d->postSnapCmd.blocked = o->postSnapshotCmdBlocked;
  d->srvPrePostSnapDisabled.value = o->srvPrePostSnapDisabled;
  {
    // Maps the option's provider number to the record's index: 1 gives 3, 2 gives 4, 3 gives 2 and
    // 4 gives 1. kImage in updateClientData is the inverse, so the two tables have to change
    // together.
    static const int kImage[] = {0, 3, 4, 2, 1};
    int v = o->snapshotProviderImage;
    d->snapProviderImage.value = v >= 0 && v <= 4 ? kImage[v] : 0;
    switch (o->snapshotProviderFs) {
      case 1: d->snapProviderFs.value = 2; break;
      case 2: d->snapProviderFs.value = 3; break;
      case 4: d->snapProviderFs.value = 1; break;
      default: d->snapProviderFs.value = 0; break;
    }
    // The unmapped numbers are kept too, as the mapping above turns unknown ones into 0 and so
    // can't be undone for them.
    d->rawFsProvider.value = o->snapshotProviderFs;
    d->rawImageProvider.value = o->snapshotProviderImage;
  }

  // communication
  for (int i = 0; i < 5; ++i)
    d->methodAvailable[i] = (optCommMethodTable[i].platformMask & o->platformMask) != 0 ? 1 : 0;
  // The record holds an index into optCommMethodTable, not the method's own number. A method that
  // isn't among the five rows leaves index 0.
  d->commMethod.value = 0;
  for (int i = 0; i < 5; ++i)
    if (static_cast<int32_t>(optCommMethodTable[i].method) == o->commMethod) {
      d->commMethod.value = i;
      break;
    }
  setRange<uint16_t>(d->restartDuration, static_cast<uint16_t>(o->commRestartDuration), 0, 9999);
  setRange<uint16_t>(d->restartInterval, static_cast<uint16_t>(o->commRestartInterval), 0, 65535);
  d->largeBuffers.value = o->useLargeBuffers;
  setText(d->namedPipeName, o->namedPipeName);
  setRange<int32_t>(d->shmPort, o->shmPort, 1000, 32767);
  setRange<int32_t>(d->tcpAdminPort, o->tcpAdminPort, 1, 32767);
  setText(d->shmQueueName, o->shmQueueName);
  d->useDirectory.value = o->useDirectory;

  // tcpip
  setRange<int32_t>(d->tcpBuffSize, kiloRoundedUp(o->tcpBuffSize), 1, 512);
  d->tcpBuffSizeMaximum2 = 512;
  d->tcpNoDelay.value = o->tcpNoDelay;
  d->ssl.value = o->ssl;
  setRange<int32_t>(d->tcpPort, o->tcpPort, 1, 32767);
  setText(d->tcpServerAddress, o->tcpServerAddress);
  // Rounded up to KB, as the buffer size above is, so that a small nonzero window doesn't appear
  // as 0, which is the minimum here.
  setRange<int32_t>(d->tcpWindowSize, kiloRoundedUp(static_cast<uint32_t>(o->tcpWindowSize)), 0,
                    1024);
  d->tcpSendDelay.value = o->tcpSendDelay;
  d->tcpRecvDelay.value = o->tcpRecvDelay;

  // national language
  {
    char abbrev[27];
    copyBounded(abbrev, sizeof abbrev, o->langAbbrev);
    // A nonzero result rejects the abbreviation, and the default is then written into the same
    // buffer.
    if (optLangAbbrev2Radio(abbrev, 1) != 0) getDefaultLangAbbrev(abbrev);
    setText(d->languageAbbrev, abbrev);
  }
  setText(d->language, o->language);
  // Options count from 1 and the record from 0, so option 3 gives index 2. Outside 1 to 5 the
  // locale's format decides; an option of 0 under a "%Y-%m-%d" locale also gives 2.
  d->dateFormat.value =
      o->dateFormat >= 1 && o->dateFormat <= 5 ? o->dateFormat - 1 : dateFormatOf(date_fmt_str);
  d->timeFormat.value =
      o->timeFormat >= 1 && o->timeFormat <= 4 ? o->timeFormat - 1 : timeFormatOf(time_fmt_str);
  d->numberFormat.value = o->numberFormat >= 1 && o->numberFormat <= 6
                              ? o->numberFormat - 1
                              : numberFormatOf(thousand_sep, decimal_sep);

  // include/exclude
  setText(d->inclExcl, "");
  setText(d->inclExclDfs, "");
  d->compiledInclExcl = o->inclExcl != nullptr ? o->inclExcl->fileInExList : nullptr;
  // Only current gets a statement list of its own. Other records share it, so current has to be
  // derived first, as getCommonGuiData does, and freeCommonGuiData must not delete it.
  if (d == &current) {
    listElementListDelete(ownStatements);
    ownStatements = statementsInFileOrder(o);
    d->inclExclInList = ownStatements;
  } else {
    d->inclExclInList = current.inclExclInList;
  }
  // The in and out lists start as the same list; there are no two copies to keep in step or to
  // free.
  d->inclExclOutList = d->inclExclInList;
  {
    char defaultName[kOptNameSize] = "";
    getMCInfo(&d->mcList, defaultName, sizeof defaultName);
    d->defaultMC = copyText(defaultName);
  }

  // diagnostics
  setText(d->traceFileName, o->traceFile);
  setText(d->traceFlags, o->traceFlags);
  setRange<uint32_t>(d->tracemax, o->traceMax, 0, 4294967295u);
  setRange<uint32_t>(d->tracesegments, o->traceSegSize, 0, 1000);
  d->tracingOn = o->traceFile[0] != '\0' && o->traceFlags[0] != '\0' ? 1 : 0;
  d->traceMaxSet = o->traceMax > 0 ? 1 : 0;
  d->traceSegSizeSet = o->traceSegSize > 0 ? 1 : 0;

  // authorization
  d->passwordAccess.value = o->passwordAccess;
  setText(d->password, o->password);
  setText(d->passwordDir, o->passwordDir);
  d->users = copyText(o->users);
  d->groups = copyText(o->groups);
  d->encryptKey.value = o->encryptKey == 0 ? 0 : o->encryptKey == 1 ? 1 : 2;
  d->encryptionType.value = o->encryptionType != 0 ? 1 : 0;

  // space management
  setRange<int32_t>(d->checkThresholds, o->checkThresholds, 1, 9999);
  setRange<int32_t>(d->reconcileInterval, o->reconcileInterval, 0, 9999);
  setRange<int32_t>(d->maxRecallDaemons, o->maxRecallDaemons, 2, 99);
  setRange<int32_t>(d->minRecallDaemons, o->minRecallDaemons, 1, 99);
  setRange<int32_t>(d->maxReconcileProc, o->maxReconcileProc, 1, 99);
  setRange<int32_t>(d->maxThresholdProc, o->maxThresholdProc, 1, 99);
  setRange<int32_t>(d->migFileExpiration, o->migFileExpiration, 0, 9999);
  d->standardOptionFormat.value = o->optionFormat == 0 ? 1 : 0;
  d->kernelMessages.value = o->kernelMessages == 1 ? 1 : 0;
  d->restoreMigState.value = o->restoreMigState == 1 ? 1 : 0;
  d->skipMigrated.value = o->skipMigrated == 1 ? 1 : 0;
  d->restoreMigState2.value = d->restoreMigState.value;
  d->restoreCheckStubAccess.value = o->restoreCheckStubAccess == 1 ? 1 : 0;

  // performance tuning
  d->memoryefficient.value = !o->memoryEfficientBackup ? 0 : o->diskCacheMethod ? 2 : 1;
  setText(d->diskCacheLocation, o->diskCacheLocation);
  d->selectedFileSpaceSize = 1024;
  d->memEffStatements = d->inclExclInList;

  // VM backup
  setText(d->vmList, o->vmList);
  setText(d->vmBackDir, o->vmBackDir);
  d->vmBackupType.value = o->vmBackupType;
  setText(d->vmHost, o->vmcHost);
  setText(d->vmUser, o->vmcUser);
  setText(d->vmPassword, o->vmcPw);
  d->vmBackNoDelete.value = o->vmBackNoDelete;

  d->valid = getBitMasks(d);
  if (TR_CONFIG) {
    trPrintf(__FILE__, __LINE__, "Tracing client options follows:\n");
    printCommonGuiData(d);
  }
  return 1;
}

// The reverse of deriveGuiData: writes the record's values into o, with units, indexes and
// inverted switches turned back. Numbers aren't checked against the record's ranges, so they have
// to be valid beforehand. The statement, domain and virtual mount point lists aren't copied here.
// Returns 0 for a null argument or when a string can't be stored.
int optionCommonClass::updateClientData(clientOptions* o, optCommonGuiData* d) {
  if (o == nullptr || d == nullptr) return 0;
  copyBounded(o->nodeName, sizeof o->nodeName, d->nodeName.text);
  copyBounded(o->asNodeName, sizeof o->asNodeName, d->asNodeName.text);
  o->guiTreeViewAfterBackup = d->treeViewAfterBackup.value;
  o->skipNTPermissions = d->backupNtPermissions.value ? 0 : 1;
  o->skipNTSecurityCrc = d->backupNtSecurityCrc.value ? 0 : 1;
  o->tapePrompt = d->promptBeforeMount.value;
  // The cast comes before the multiplication: 2097152 KB times 1024 is 2147483648, one more than
  // an int32_t can hold, but it fits the uint32_t.
  o->txnByteLimit = static_cast<uint32_t>(d->transactionSize.value) * 1024u;
  storeLog(d->errorLog, o->errorLogName, sizeof o->errorLogName, &o->errorLogRetention,
           o->errorLogRetentionDisp, &o->errorLogMax);
  copyBounded(o->serverName, sizeof o->serverName, d->serverName.text);
  o->autoFsRename = d->autoFsRename.value;
  o->enableLanFree = d->enableLanFree.value;
  o->resourceUtilization = d->resourceUtilization.value;
  o->clientView = d->clientView.value == 1 ? 1 : 0;
  copyBounded(o->stagingDirectory, sizeof o->stagingDirectory, d->stagingDirectory.text);
  o->verbose = d->verbose.value ? 4 : 0;
  o->scrollPrompt = d->scrollPrompt.value;
  o->scrollLines = d->scrollLines.value;
  o->httpPort = d->httpPort.value;
  o->webPorts[0] = d->acceptorPort.value;
  o->webPorts[1] = d->agentPort.value;
  // Only bit 0 is changed and the other bits keep their values: with the switch on, 3 becomes 2;
  // with it off, 2 becomes 3.
  if (d->revokeRemoteAccess.value)
    o->revokeRemoteAccess = static_cast<uint16_t>(o->revokeRemoteAccess & ~1u);
  else
    o->revokeRemoteAccess = static_cast<uint16_t>(o->revokeRemoteAccess | 1u);
  o->managedServices = d->managedServices;
  o->compression = d->compression.value;
  o->compressAlways = d->compressAlways.value;
  o->allLocal = d->domainAllLocal;
  o->allLofs = d->domainAllLofs;
  o->allAutoLofs = d->domainAllAutoLofs;
  o->allAutoNfs = d->domainAllAutoNfs;
  o->allNfs = d->domainAllNfs;
  // With fileSpaceChoice set, both options keep what o had. Otherwise one number carries two
  // options: 0 is off, 1 is memory-efficient backup, 2 is the same with the disk cache method.
  if (!d->fileSpaceChoice) {
    o->memoryEfficientBackup = d->memoryefficient.value != 0 ? 1 : 0;
    o->diskCacheMethod = d->memoryefficient.value == 2 ? 1 : 0;
  }
  o->backupRegistry = d->backupRegistry.value;
  o->preserveLastAccessDate = d->preserveLastAccessDate.value;
  o->resetArchiveAttribute = d->resetArchiveAttribute.value;
  o->efsDecrypt = d->efsDecrypt.value;
  o->changingRetries = d->changingRetries.value;
  o->subfileBackup = d->subfileBackup.value;
  copyBounded(o->subfileCachePath, sizeof o->subfileCachePath, d->subfileCachePath.text);
  o->subfileCacheSize = static_cast<uint32_t>(d->subfileCacheSize.value) * 1048576u;
  o->afsBackupMntPnt = d->afsMountPointsOnly.value;
  o->dfsBackupMntPnt = d->dfsMountPointsOnly.value;
  o->archSymLinkAsFile = d->archiveSymLinksAsFiles.value;
  o->incrThreshold = d->incrThreshold.value;
  static const int32_t kReplace[] = {1, 3, 2};
  // Read-only replacement applies just to value 2, where it gives 4; with 0 or 1 the flag is
  // ignored. A value outside 0 to 2 gives 1, and the range test also keeps the index inside the
  // table.
  o->replace = d->replace.value == 2 && d->replaceReadOnly.value
                   ? 4
                   : d->replace.value >= 0 && d->replace.value <= 2 ? kReplace[d->replace.value] : 1;
  o->makeSparseFile = d->makeSparseFiles.value;
  o->schedMode = d->scheduleMode.value == 1 ? 2 : 1;
  o->sessionInitiation = d->sessionInitiation.value == 1 ? 2 : 1;
  o->querySchedPeriod = static_cast<int16_t>(d->queryHours.value);
  // The word localhost goes back to an empty option, also when it came from an edit.
  copyBounded(o->tcpClientAddress, sizeof o->tcpClientAddress,
              strcmp(d->tcpClientAddress.text, "localhost") == 0 ? "" : d->tcpClientAddress.text);
  o->tcpClientPort = d->tcpClientPort.value;
  o->retryPeriod = static_cast<int16_t>(d->retryPeriod.value);
  o->maxCmdRetries = static_cast<int16_t>(d->maxCommandRetries.value);
  o->postCmdWaitOpt = d->postScheduleCmdWaits;
  // The wait flag picks the option that gets the text, as in deriveGuiData. The other command of
  // the pair keeps its old text, so the flag has to be stored along with it, as the line above
  // does.
  copyBounded(d->postScheduleCmdWaits ? o->postSchedCmd : o->postNSchedCmd, kOptCmdSize,
              d->postScheduleCmd);
  o->preCmdWaitOpt = d->preScheduleCmdWaits;
  copyBounded(d->preScheduleCmdWaits ? o->preSchedCmd : o->preNSchedCmd, kOptCmdSize,
              d->preScheduleCmd);
  o->runAsService = d->runAsService.value;
  o->schedCmdDisabled = d->schedCmdDisabled.value;
  o->schedRestRetrDisabled = d->schedRestRetrDisabled.value;
  o->srvPrePostSchedDisabled = d->srvPrePostSchedDisabled.value;
  storeLog(d->scheduleLog, o->schedLogName, sizeof o->schedLogName, &o->schedLogRetention,
           o->schedLogRetentionDisp, &o->schedLogMax);
  o->imageGapSize = d->imageGapSize.value;
  o->imageGapUnit = d->imageGapUnit;
  o->snapshotFsIdleRetries = d->fsIdleRetries.value;
  o->snapshotFsIdleWait = d->fsIdleWait.value;
  o->snapshotFsIdleWaitUnit = d->fsIdleWait.unit;
  o->snapshotFsIdleWaitMin = d->fsIdleWait.minValue;
  o->snapshotFsIdleWaitMinUnit = d->fsIdleWait.minUnit;
  o->snapshotFsIdleWaitMinGiven = d->fsIdleWait.minGiven;
  o->snapshotCacheSize = d->cacheSize.value;
  copyBounded(o->snapshotCacheLocation, sizeof o->snapshotCacheLocation, d->cacheLoc.text);
  copyBounded(o->preSnapshotCmd, sizeof o->preSnapshotCmd, d->preSnapCmd.text);
  copyBounded(o->postSnapshotCmd, sizeof o->postSnapshotCmd, d->postSnapCmd.text);
  o->srvPrePostSnapDisabled = d->srvPrePostSnapDisabled.value;
  {
    // The inverse of kImage in deriveGuiData: option 1 became index 3, and index 3 gives 1 again.
    // An index outside the table gives 0.
    static const int32_t kImage[] = {0, 4, 3, 1, 2};
    int v = d->snapProviderImage.value;
    o->snapshotProviderImage = v >= 0 && v <= 4 ? kImage[v] : 0;
    static const int32_t kFs[] = {0, 4, 1, 2};
    v = d->snapProviderFs.value;
    o->snapshotProviderFs = v >= 0 && v <= 3 ? kFs[v] : 0;
  }
  // An index outside the five rows leaves the old method in place.
  if (d->commMethod.value >= 0 && d->commMethod.value < 5)
    o->commMethod = static_cast<int32_t>(optCommMethodTable[d->commMethod.value].method);
  o->commRestartDuration = d->restartDuration.value;
  o->commRestartInterval = d->restartInterval.value;
  o->useLargeBuffers = d->largeBuffers.value;
  copyBounded(o->namedPipeName, sizeof o->namedPipeName, d->namedPipeName.text);
  o->shmPort = d->shmPort.value;
  o->tcpAdminPort = d->tcpAdminPort.value;
  copyBounded(o->shmQueueName, sizeof o->shmQueueName, d->shmQueueName.text);
  o->useDirectory = d->useDirectory.value;
  // Since the record rounded up, an uneven size changes on the way: 32000 bytes were held as 32 KB
  // and come back as 32768.
  o->tcpBuffSize = static_cast<uint32_t>(d->tcpBuffSize.value) * 1024u;
  o->tcpNoDelay = d->tcpNoDelay.value;
  o->ssl = d->ssl.value;
  o->tcpPort = d->tcpPort.value;
  copyBounded(o->tcpServerAddress, sizeof o->tcpServerAddress, d->tcpServerAddress.text);
  o->tcpWindowSize = d->tcpWindowSize.value * 1024;
  o->tcpSendDelay = d->tcpSendDelay.value;
  o->tcpRecvDelay = d->tcpRecvDelay.value;
  copyBounded(o->langAbbrev, sizeof o->langAbbrev, d->languageAbbrev.text);
  copyBounded(o->language, sizeof o->language, d->language.text);
  // Back to counting from 1. A format taken from the locale becomes an explicit option this way:
  // an option of 0 shown as index 2 is stored as 3.
  o->dateFormat = d->dateFormat.value + 1;
  o->timeFormat = d->timeFormat.value + 1;
  o->numberFormat = d->numberFormat.value + 1;
  copyBounded(o->traceFile, sizeof o->traceFile, d->traceFileName.text);
  copyBounded(o->traceFlags, sizeof o->traceFlags, d->traceFlags.text);
  o->traceMax = d->tracemax.value;
  o->traceSegSize = d->tracesegments.value;
  o->passwordAccess = d->passwordAccess.value;
  copyBounded(o->password, sizeof o->password, d->password.text);
  copyBounded(o->passwordDir, sizeof o->passwordDir, d->passwordDir.text);
  // The two strings go through optStoreString, with an empty string for null. A failure returns 0
  // after the fields above have already been written, so o is then partly updated.
  if (o->optStoreString(&o->users, d->users != nullptr ? d->users : "", 0) != 0) return 0;
  if (o->optStoreString(&o->groups, d->groups != nullptr ? d->groups : "", 0) != 0) return 0;
  o->encryptKey = d->encryptKey.value;
  o->encryptionType = d->encryptionType.value;
  o->checkThresholds = d->checkThresholds.value;
  o->reconcileInterval = d->reconcileInterval.value;
  o->maxRecallDaemons = d->maxRecallDaemons.value;
  o->minRecallDaemons = d->minRecallDaemons.value;
  o->maxReconcileProc = d->maxReconcileProc.value;
  o->maxThresholdProc = d->maxThresholdProc.value;
  o->migFileExpiration = d->migFileExpiration.value;
  o->optionFormat = d->standardOptionFormat.value ? 0 : 1;
  o->kernelMessages = d->kernelMessages.value;
  o->restoreMigState = d->restoreMigState.value;
  o->skipMigrated = d->skipMigrated.value;
  o->restoreCheckStubAccess = d->restoreCheckStubAccess.value;
  copyBounded(o->diskCacheLocation, sizeof o->diskCacheLocation, d->diskCacheLocation.text);
  copyBounded(o->vmList, sizeof o->vmList, d->vmList.text);
  copyBounded(o->vmBackDir, sizeof o->vmBackDir, d->vmBackDir.text);
  o->vmBackupType = d->vmBackupType.value;
  copyBounded(o->vmcHost, sizeof o->vmcHost, d->vmHost.text);
  copyBounded(o->vmcUser, sizeof o->vmcUser, d->vmUser.text);
  o->vmBackNoDelete = d->vmBackNoDelete.value;
  return 1;
}

// ---- the trace dump ----------------------------------------------------------------------

void optionCommonClass::printLogFrame(const optLogFrame* f) {
  if (f == nullptr || !TR_CONFIG) return;
  trPrintf(__FILE__, __LINE__, "  log name %s (size %d, mask 0x%02x)\n", f->name, f->nameSize,
           f->nameMask);
  trPrintf(__FILE__, __LINE__, "  retention on %d days %u (%u..%u) save %d mask 0x%02x\n",
           f->retentionOn, f->retentionDays, f->minimumDays, f->maximumDays, f->savePruned,
           f->retentionMask);
  trPrintf(__FILE__, __LINE__, "  wrapping on %d max %d MB (%d..%d) mask 0x%02x\n", f->wrappingOn,
           f->maxSize, f->minimumSize, f->maximumSize, f->maxSizeMask);
}

// Writes the record to the trace, panel by panel, and does nothing unless TR_CONFIG is on.
// deriveGuiData calls it after getBitMasks, so the masks shown are those before getCommonGuiData
// takes away the bits of unwritable files.
void optionCommonClass::printCommonGuiData(const optCommonGuiData* d) {
  if (d == nullptr || !TR_CONFIG) return;
  // Takes long long so that one format fits signed and unsigned 32-bit values alike; an image gap
  // of 4294967295 prints as such and not as -1.
  auto line = [](const char* name, long long value, uint8_t mask) {
    trPrintf(__FILE__, __LINE__, "  %-28s %lld mask 0x%02x\n", name, value, mask);
  };
  // Null is turned into an empty string because the heap strings, such as dirMC or users, may be
  // null, and %s with null is undefined.
  auto text = [](const char* name, const char* value, uint8_t mask) {
    trPrintf(__FILE__, __LINE__, "  %-28s '%s' mask 0x%02x\n", name, value != nullptr ? value : "",
             mask);
  };
  trPrintf(__FILE__, __LINE__, "valid %d, current server '%s'\n", d->valid, d->currentServer);
  trPrintf(__FILE__, __LINE__, "General Panel:\n");
  text("nodename", d->nodeName.text, d->nodeName.mask);
  text("asnodename", d->asNodeName.text, d->asNodeName.mask);
  line("treeview after backup", d->treeViewAfterBackup.value, d->treeViewAfterBackup.mask);
  line("backup nt permissions", d->backupNtPermissions.value, d->backupNtPermissions.mask);
  line("backup nt security crc", d->backupNtSecurityCrc.value, d->backupNtSecurityCrc.mask);
  line("tapeprompt", d->promptBeforeMount.value, d->promptBeforeMount.mask);
  line("txnbytelimit (KB)", d->transactionSize.value, d->transactionSize.mask);
  printLogFrame(&d->errorLog);
  text("servername", d->serverName.text, d->serverName.mask);
  text("defaultserver", d->defaultServerName.text, d->defaultServerName.mask);
  text("migrateserver", d->migrateServerName.text, d->migrateServerName.mask);
  line("autofsrename", d->autoFsRename.value, d->autoFsRename.mask);
  line("enablelanfree", d->enableLanFree.value, d->enableLanFree.mask);
  line("resourceutilization", d->resourceUtilization.value, d->resourceUtilization.mask);
  line("clientview", d->clientView.value, d->clientView.mask);
  text("stagingdirectory", d->stagingDirectory.text, d->stagingDirectory.mask);
  trPrintf(__FILE__, __LINE__, "Command Line Panel:\n");
  line("verbose", d->verbose.value, d->verbose.mask);
  line("scrollprompt", d->scrollPrompt.value, d->scrollPrompt.mask);
  line("scrolllines", d->scrollLines.value, d->scrollLines.mask);
  line("httpport", d->httpPort.value, d->httpPort.mask);
  line("webports acceptor", d->acceptorPort.value, d->acceptorPort.mask);
  line("webports agent", d->agentPort.value, d->agentPort.mask);
  line("revokeremoteaccess", d->revokeRemoteAccess.value, d->revokeRemoteAccess.mask);
  line("cadmode", d->managedServices, d->managedServicesMask);
  line("passwordaccess", d->passwordAccess.value, d->passwordAccess.mask);
  // The password itself is never traced: only its size limit and mask.
  trPrintf(__FILE__, __LINE__, "  %-28s size %d mask 0x%02x\n", "password", d->password.size,
           d->password.mask);
  text("passworddir", d->passwordDir.text, d->passwordDir.mask);
  text("users", d->users, d->usersMask);
  text("groups", d->groups, d->groupsMask);
  line("encryptkey", d->encryptKey.value, d->encryptKey.mask);
  line("encryptiontype", d->encryptionType.value, d->encryptionType.mask);
  trPrintf(__FILE__, __LINE__, "Include Exclude Panel:\n");
  text("inclexcl", d->inclExcl.text, d->inclExcl.mask);
  text("dfsinclexcl", d->inclExclDfs.text, d->inclExclDfs.mask);
  // There is no value to print, so 0 is passed; the line shows the shared mask even when the list
  // is empty.
  line("statements", 0, d->statementMask);
  for (const listElement_t* s = d->inclExclInList; s != nullptr; s = s->next)
    text("statement", s->text, d->statementMask);
  if (d->compiledInclExcl != nullptr) TraceIEOptValues(1, d->compiledInclExcl);
  text("default mc", d->defaultMC, 0);
  for (const osListElement_t* s = d->mcList; s != nullptr; s = s->next) text("mc", s->text, 0);
  trPrintf(__FILE__, __LINE__, "Backup Panel:\n");
  line("compression", d->compression.value, d->compression.mask);
  line("compressalways", d->compressAlways.value, d->compressAlways.mask);
  // The domain switches and the domain names share domainMask, since they come from the one DOMAIN
  // option.
  line("domain all-local", d->domainAllLocal, d->domainMask);
  line("domain all-lofs", d->domainAllLofs, d->domainMask);
  line("domain all-auto-lofs", d->domainAllAutoLofs, d->domainMask);
  line("domain all-auto-nfs", d->domainAllAutoNfs, d->domainMask);
  line("domain all-nfs", d->domainAllNfs, d->domainMask);
  for (const DomainEntryList* e = d->domainList; e != nullptr; e = e->next)
    text("domain", e->name, d->domainMask);
  for (const DomainEntryList* e = d->imageDomainList; e != nullptr; e = e->next)
    text("domain.image", e->name, d->imageDomainMask);
  line("memoryefficientbackup", d->memoryEfficientBackup.value, d->memoryEfficientBackup.mask);
  line("backupregistry", d->backupRegistry.value, d->backupRegistry.mask);
  line("preservelastaccessdate", d->preserveLastAccessDate.value, d->preserveLastAccessDate.mask);
  line("resetarchiveattribute", d->resetArchiveAttribute.value, d->resetArchiveAttribute.mask);
  line("efsdecrypt", d->efsDecrypt.value, d->efsDecrypt.mask);
  line("changingretries", d->changingRetries.value, d->changingRetries.mask);
  text("dirmc", d->dirMC, d->dirMCMask);
  line("subfilebackup", d->subfileBackup.value, d->subfileBackup.mask);
  text("subfilecachepath", d->subfileCachePath.text, d->subfileCachePath.mask);
  line("subfilecachesize (MB)", d->subfileCacheSize.value, d->subfileCacheSize.mask);
  line("afsbackupmntpnt", d->afsMountPointsOnly.value, d->afsMountPointsOnly.mask);
  line("dfsbackupmntpnt", d->dfsMountPointsOnly.value, d->dfsMountPointsOnly.mask);
  line("archsymlinkasfile", d->archiveSymLinksAsFiles.value, d->archiveSymLinksAsFiles.mask);
  for (const osListElement_t* s = d->virtualMountPoints; s != nullptr; s = s->next)
    text("virtualmountpoint", s->text, d->virtualMountPointMask);
  line("incrthreshold", d->incrThreshold.value, d->incrThreshold.mask);
  trPrintf(__FILE__, __LINE__, "Restore Panel:\n");
  line("replace", d->replace.value, d->replace.mask);
  line("replace read-only", d->replaceReadOnly.value, d->replaceReadOnly.mask);
  line("makesparsefile", d->makeSparseFiles.value, d->makeSparseFiles.mask);
  trPrintf(__FILE__, __LINE__, "Schedule Panel:\n");
  line("schedmode", d->scheduleMode.value, d->scheduleMode.mask);
  line("sessioninitiation", d->sessionInitiation.value, d->sessionInitiation.mask);
  line("queryschedperiod", d->queryHours.value, d->queryHours.mask);
  text("tcpclientaddress", d->tcpClientAddress.text, d->tcpClientAddress.mask);
  line("tcpclientport", d->tcpClientPort.value, d->tcpClientPort.mask);
  line("retryperiod", d->retryPeriod.value, d->retryPeriod.mask);
  line("maxcmdretries", d->maxCommandRetries.value, d->maxCommandRetries.mask);
  text("postschedulecmd", d->postScheduleCmd, d->postScheduleCmdMask);
  // This line carries the mask of POSTNSCHEDULECMD, so the masks of both options of the pair can
  // be read in the trace.
  line("postschedulecmd waits", d->postScheduleCmdWaits, d->postNScheduleCmdMask);
  text("preschedulecmd", d->preScheduleCmd, d->preScheduleCmdMask);
  line("preschedulecmd waits", d->preScheduleCmdWaits, d->preNScheduleCmdMask);
  line("runasservice", d->runAsService.value, d->runAsService.mask);
  line("schedcmddisabled", d->schedCmdDisabled.value, d->schedCmdDisabled.mask);
  line("schedrestretrdisabled", d->schedRestRetrDisabled.value, d->schedRestRetrDisabled.mask);
  line("srvprepostscheddisabled", d->srvPrePostSchedDisabled.value,
       d->srvPrePostSchedDisabled.mask);
  line("pre command blocked", d->preCmdBlocked, 0);
  line("post command blocked", d->postCmdBlocked, 0);
  printLogFrame(&d->scheduleLog);
  trPrintf(__FILE__, __LINE__, "Image Snapshot Panel:\n");
  line("imagegapsize (KB)", d->imageGapSize.value, d->imageGapSize.mask);
  line("imagegapsize unit", d->imageGapUnit, d->imageGapSize.mask);
  line("snapshotfsidleretries", d->fsIdleRetries.value, d->fsIdleRetries.mask);
  line("snapshotfsidlewait", d->fsIdleWait.value, d->fsIdleWait.mask);
  line("snapshotfsidlewait minimum", d->fsIdleWait.minValue, d->fsIdleWait.mask);
  line("snapshotcachesize", d->cacheSize.value, d->cacheSize.mask);
  text("snapshotcachelocation", d->cacheLoc.text, d->cacheLoc.mask);
  text("presnapshotcmd", d->preSnapCmd.text, d->preSnapCmd.mask);
  text("postsnapshotcmd", d->postSnapCmd.text, d->postSnapCmd.mask);
  line("srvprepostsnapdisabled", d->srvPrePostSnapDisabled.value, d->srvPrePostSnapDisabled.mask);
  line("snapshotproviderimage", d->snapProviderImage.value, d->snapProviderImage.mask);
  line("snapshotproviderfs", d->snapProviderFs.value, d->snapProviderFs.mask);
  trPrintf(__FILE__, __LINE__, "Communication Panel:\n");
  // Prints 1 or 0 per method, telling whether its platform mask fits the options object.
  for (int i = 0; i < 5; ++i) line(optCommMethodTable[i].keyword, d->methodAvailable[i], 0);
  line("commmethod", d->commMethod.value, d->commMethod.mask);
  line("commrestartduration", d->restartDuration.value, d->restartDuration.mask);
  line("commrestartinterval", d->restartInterval.value, d->restartInterval.mask);
  line("largecommbuffers", d->largeBuffers.value, d->largeBuffers.mask);
  text("namedpipename", d->namedPipeName.text, d->namedPipeName.mask);
  line("shmport", d->shmPort.value, d->shmPort.mask);
  line("tcpadminport", d->tcpAdminPort.value, d->tcpAdminPort.mask);
  text("shmqueuename", d->shmQueueName.text, d->shmQueueName.mask);
  line("usedirectory", d->useDirectory.value, d->useDirectory.mask);
  trPrintf(__FILE__, __LINE__, "Tcpip Panel:\n");
  line("tcpbuffsize (KB)", d->tcpBuffSize.value, d->tcpBuffSize.mask);
  line("tcpnodelay", d->tcpNoDelay.value, d->tcpNoDelay.mask);
  line("ssl", d->ssl.value, d->ssl.mask);
  line("tcpport", d->tcpPort.value, d->tcpPort.mask);
  text("tcpserveraddress", d->tcpServerAddress.text, d->tcpServerAddress.mask);
  line("tcpwindowsize (KB)", d->tcpWindowSize.value, d->tcpWindowSize.mask);
  line("tcpsenddelay", d->tcpSendDelay.value, d->tcpSendDelay.mask);
  line("tcprecvdelay", d->tcpRecvDelay.value, d->tcpRecvDelay.mask);
  trPrintf(__FILE__, __LINE__, "Nls Panel:\n");
  text("language abbreviation", d->languageAbbrev.text, d->languageAbbrev.mask);
  text("language", d->language.text, d->language.mask);
  line("dateformat", d->dateFormat.value, d->dateFormat.mask);
  line("timeformat", d->timeFormat.value, d->timeFormat.mask);
  line("numberformat", d->numberFormat.value, d->numberFormat.mask);
  trPrintf(__FILE__, __LINE__, "Diagnostics Panel:\n");
  text("tracefile", d->traceFileName.text, d->traceFileName.mask);
  text("traceflags", d->traceFlags.text, d->traceFlags.mask);
  line("tracemax", d->tracemax.value, d->tracemax.mask);
  line("tracesegsize", d->tracesegments.value, d->tracesegments.mask);
  line("tracing on", d->tracingOn, 0);
  line("checkthresholds", d->checkThresholds.value, d->checkThresholds.mask);
  line("reconcileinterval", d->reconcileInterval.value, d->reconcileInterval.mask);
  line("maxrecalldaemons", d->maxRecallDaemons.value, d->maxRecallDaemons.mask);
  line("minrecalldaemons", d->minRecallDaemons.value, d->minRecallDaemons.mask);
  line("maxreconcileproc", d->maxReconcileProc.value, d->maxReconcileProc.mask);
  line("maxthresholdproc", d->maxThresholdProc.value, d->maxThresholdProc.mask);
  line("migfileexpiration", d->migFileExpiration.value, d->migFileExpiration.mask);
  line("optionformat standard", d->standardOptionFormat.value, d->standardOptionFormat.mask);
  line("kernelmessages", d->kernelMessages.value, d->kernelMessages.mask);
  line("restoremigstate", d->restoreMigState.value, d->restoreMigState.mask);
  line("skipmigrated", d->skipMigrated.value, d->skipMigrated.mask);
  line("restorecheckstubaccess", d->restoreCheckStubAccess.value, d->restoreCheckStubAccess.mask);
  trPrintf(__FILE__, __LINE__, "Performance Tuning Panel:\n");
  line("memoryefficient", d->memoryefficient.value, d->memoryefficient.mask);
  text("diskcachelocation", d->diskCacheLocation.text, d->diskCacheLocation.mask);
  // fileSpaceChoiceMask2 belongs to the same option, INCLUDE.FS, so getBitMasks gives it the same
  // value as the mask printed here.
  line("file-space choice", d->fileSpaceChoice, d->fileSpaceChoiceMask1);
  trPrintf(__FILE__, __LINE__, "VM Backup Panel:\n");
  text("vmlist", d->vmList.text, d->vmList.mask);
  text("vmbackdir", d->vmBackDir.text, d->vmBackDir.mask);
  line("vmbackuptype", d->vmBackupType.value, d->vmBackupType.mask);
  text("vmchost", d->vmHost.text, d->vmHost.mask);
  text("vmcuser", d->vmUser.text, d->vmUser.mask);
  // Like the other password above, this one is left out of the trace, and just its size limit and
  // mask are printed.
  trPrintf(__FILE__, __LINE__, "  %-28s size %d mask 0x%02x\n", "vmcpw", d->vmPassword.size,
           d->vmPassword.mask);
  line("vmbacknodelete", d->vmBackNoDelete.value, d->vmBackNoDelete.mask);
}
