#include "common/sources/nas_object.h"

#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/cstring.h"
#include "common/core/environment_table.h"
#include "common/core/linked_list.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/platform/client_util.h"
#include "common/platform/file_systems.h"
#include "common/platform/plugin_table.h"
#include "common/platform/process.h"
#include "common/sources/front_support.h"
#include "common/sources/sources_constants.h"

namespace {

using sources::nasEntry;

template <size_t N>
void putText(char (&field)[N], const char* src) {
  core::copyBounded(field, N, src != nullptr ? src : "");
}

// A line in the NAS trace and the error log.
void traceAndLog(const char* file, int line, const char* format, int value) {
  trLogPrintf(file, line, static_cast<unsigned char>(TR_NAS), format, value);
}

void logUnexpected(const char* where, const char* what, int rc, const char* file, int line) {
  sources::frontLogUnexpected(static_cast<unsigned char>(TR_NAS), where, what, rc, file, line);
}

const clientOptions* optionsOf(const nasObject_t* nas) {
  return sources::frontOptions(nas->session);
}

void freeObject(nasObject_t* nas) {
  if (nas->signOnRecord != nullptr) {
    explicit_bzero(nas->signOnRecord, sizeof *nas->signOnRecord);
    vltFree(nas->signOnRecord, __FILE__, __LINE__);
  }
  if (nas->pluginObj != nullptr) destroy_PiObj(nas->pluginObj);
  if (nas->fileSpec != nullptr) fmDeleteFileSpec(nas->fileSpec);
  if (nas->destFileSpec != nullptr) fmDeleteFileSpec(nas->destFileSpec);
  explicit_bzero(nas->userPassword, sizeof nas->userPassword);
  vltFree(nas, __FILE__, __LINE__);
}

// Steps 3 to 5 of the creation: the plug-in found, loaded and initialised.
int loadPlugin(nasObject_t* nas) {
  piNasInitIn_t init{};
  init.stVersion = 1;
  init.clientVersion = sources::kNasClientVersion;
  init.clientRelease = sources::kNasClientRelease;
  init.clientLevel = sources::kNasClientLevel;
  putText(init.installDir, nas->installDir);
  putText(init.userOptionsFile, nas->userOptionsFile);
  putText(init.logDir, nas->logDir);
  putText(init.errorLogName, nas->errorLogName);
  init.argv = dsGetSystemInfo()->argv;
  piInitIn_t generic{};
  generic.stVersion = 1;
  generic.clientUtil = ClientUtilP;
  generic.initArg = &init;
  piInitOut_t out{};

  piTable* table = getPiGlobalTableHandle();
  uint16_t handles[kPiMaxPlugins];
  if (piGetPluginEntries(table, 0, kPiTypeNas, handles) == 0) {
    trLogPrintf(__FILE__, __LINE__, static_cast<unsigned char>(TR_NAS),
                "new_NasObject: plugin could not be loaded. Plugin Library not found.\n");
    return kNasRcNoPlugin;
  }
  int code = 0;
  nas->pluginObj = new_PiObj(table, handles[0], &generic, &out, &code);
  if (nas->pluginObj == nullptr) {
    if (code == 0) code = kPiRcNoSuchPlugin;
    traceAndLog(__FILE__, __LINE__, "new_NasObject: plugin could not be initialized rc %d\n", code);
    return code;
  }
  return 0;
}

// The option string of an open or admin sign-on request, or false when it
// would not fit the request.
bool buildOptionString(std::string* out) {
  std::string s = "-IGNOREFAIL=YES ";
  char** argv = dsGetSystemInfo()->argv;
  for (int i = 1; argv != nullptr && argv[i] != nullptr; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || strchr(arg, '=') == nullptr) continue;
    s += ' ';
    s += arg;
    if (s.size() >= sources::kNasOptionRoom) return false;
  }
  s += " -TAPEPROMPT=NO";
  if (s.size() >= sources::kNasOptionRoom) return false;
  *out = s;
  return true;
}

piFunc_t entry(nasObject_t* nas, int slot) {
  return reinterpret_cast<piFunc_t>(nasEntry(nas, slot));
}

void putDate(piNasDate_t* out, const nfDate& date) {
  dsDate_t d{};
  dateNfdateToDsdate(&date, &d);
  *out = piNasDate_t{d.year, d.month, d.day, d.hour, d.minute, d.second};
}

// A point-in-time date is one that is neither of the two infinite dates.
bool hasPitDate(const nfDate& date) {
  nfDate low, high, zero{};
  dateSetMinusInfinite(&low);
  dateSetPlusInfinite(&high);
  return dateCmp(&date, &low) != 0 && dateCmp(&date, &high) != 0 &&
         memcmp(&date, &zero, sizeof date) != 0;
}

void putSpecNames(piNasBeginQueryIn* in, const fileSpec_t* spec) {
  if (spec == nullptr) return;
  putText(in->fsName, spec->fs);
  if (spec->hl != nullptr && spec->hl[0] != '\0') putText(in->hlName, spec->hl);
  if (spec->ll != nullptr && spec->ll[0] != '\0') putText(in->llName, spec->ll);
}

// The entry's text that the field names.
const char* entryText(void* data, nasListSearchEnum_t field) {
  if (data == nullptr) return nullptr;
  if (field == kNasSearchText) return static_cast<const char*>(data);
  auto* e = static_cast<nasListEntry_t*>(data);
  return field == kNasSearchFsName ? e->resp.fsName : e->resp.optionValue;
}

// The option or file-system list of the filer through an object of its own.
int queryThroughObject(Sess_o* session, LinkedList_t** list, int32_t kind, const char* name) {
  int rc = 0;
  nasObject_t* nas = new_NasObject(session, &rc);
  if (nas == nullptr) return rc;
  const char* user = session->sessGetString(57);
  if (user != nullptr && user[0] != '\0') {
    putText(nas->userName, user);
    putText(nas->userPassword, session->sessPasswordBuffer());
  }
  rc = nasOpen(nas);
  if (rc != 0) {
    delete_NasObject(nas);
    return rc;
  }
  nas->queryType = kind;
  putText(nas->queryName, name);
  rc = nasMakeNasList(nas, list);
  nasClose(nas);
  delete_NasObject(nas);
  return rc == kNasRcFinished ? 0 : rc;
}

}  // namespace

namespace sources {

void* nasEntry(nasObject_t* nas, int slot) {
  if (nas == nullptr || nas->pluginObj == nullptr || slot < 0 || slot >= kPiFunctionSlots)
    return nullptr;
  return reinterpret_cast<void*>(nas->pluginObj->funcs.slot[slot]);
}

uint64_t nasJoin(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

}  // namespace sources

// ---- Creation -------------------------------------------------------------------

nasObject_t* new_NasObject(Sess_o* session, int* rc) {
  int dummy = 0;
  if (rc == nullptr) rc = &dummy;
  if (session == nullptr) {
    *rc = kNasRcBadArgument;
    return nullptr;
  }
  // No super-user check: the filer's data never passes through this host.
  if (session->sessTestFuncMap(22) == 0) {
    *rc = kNasRcServerTooOld;
    TRACE_Fkt(__FILE__, __LINE__)(TR_NAS, "new_NasObject() Exit.  Server is down level.\n");
    return nullptr;
  }
  auto* nas = static_cast<nasObject_t*>(vltCalloc(1, sizeof(nasObject_t), __FILE__, __LINE__));
  if (nas == nullptr) {
    *rc = kNasRcNoMemory;
    return nullptr;
  }
  nas->session = session;
  putText(nas->nasNodeName, session->sessGetString(63));
  const clientOptions* o = optionsOf(nas);
  if (o != nullptr) {
    putText(nas->errorLogName, o->errorLogName);
    putText(nas->logDir, o->logDir);
  }
  putText(nas->installDir, envVLT_DIR);
  if (const char* file = sources::frontOptionsFile(o); file != nullptr)
    putText(nas->userOptionsFile, file);
  nas->tocOption = 2;
  dateSetMinusInfinite(&nas->pitDate);

  int code = loadPlugin(nas);
  if (code == 0) {
    nas->fileSpec = fmNewFileSpec("", "", "");
    nas->destFileSpec = fmNewFileSpec("", "", "");
    if (nas->fileSpec == nullptr || nas->destFileSpec == nullptr) {
      code = kNasRcNoMemory;
      traceAndLog(__FILE__, __LINE__, "new_NasObject: plugin could not be initialized rc %d\n", code);
    }
  }
  if (code != 0) {
    freeObject(nas);
    *rc = code;
    return nullptr;
  }
  *rc = 0;
  return nas;
}

void delete_NasObject(nasObject_t* nas) {
  if (nas != nullptr) freeObject(nas);
}

// ---- The plug-in session ----------------------------------------------------------

int nasOpen(nasObject_t* nas) {
  if (nas == nullptr || nas->session == nullptr) return kNasRcBadArgument;
  piFunc_t open = entry(nas, nas_slot::kOpen);
  if (open == nullptr) return kPiRcNoSuchPlugin;
  std::string options;
  if (!buildOptionString(&options)) {
    logUnexpected("nasOpen", "the plug-in option string is too long", kNasRcBadArgument,
                  __FILE__, __LINE__);
    return kNasRcBadArgument;
  }
  piNasOpenIn in{};
  in.stVersion = 1;
  putText(in.clientNode, nas->nasNodeName);
  if (nas->userName[0] != '\0') {
    putText(in.userName, nas->userName);
    putText(in.userPassword, nas->userPassword);
  }
  putText(in.appType, "KVDNAS");
  putText(in.options, options.c_str());
  // The option string is not traced: it may carry a password given on the
  // command line.
  TRACE_Fkt(__FILE__, __LINE__)(TR_NAS, "nasOpen(): node '%s' user '%s', %zu option bytes\n",
                                in.clientNode, in.userName, strlen(in.options));
  piNasOpenOut out{};
  int rc = open(&in, &out);
  if (rc == 0) {
    nas->pluginHandle = out.handle;
    // Its last use: the plug-in session holds its own sign-on from here.
    explicit_bzero(nas->userPassword, sizeof nas->userPassword);
  }
  explicit_bzero(in.userPassword, sizeof in.userPassword);
  return rc;
}

int nasClose(nasObject_t* nas) {
  piFunc_t close = entry(nas, nas_slot::kClose);
  if (close == nullptr) return kPiRcNoSuchPlugin;
  piNasHandleIn in{1, nas->pluginHandle};
  piNasStatusOut out{};
  return close(&in, &out);
}

// ---- Queries ----------------------------------------------------------------------

namespace {

// The parts of a query request that every query shares; the caller fills
// the rest and sends it with sendQuery.
struct QueryRequest {
  explicit QueryRequest(const nasObject_t* nas)
      : in(static_cast<piNasBeginQueryIn*>(
            vltCalloc(1, sizeof(piNasBeginQueryIn), __FILE__, __LINE__))) {
    if (in == nullptr) return;
    in->stVersion = 1;
    in->handle = nas->pluginHandle;
    in->queryType = nas->queryType;
    putSpecNames(in, nas->fileSpec);
    putDate(&in->pitDate, nas->pitDate);
  }
  ~QueryRequest() { vltFree(in, __FILE__, __LINE__); }
  QueryRequest(const QueryRequest&) = delete;
  QueryRequest& operator=(const QueryRequest&) = delete;
  piNasBeginQueryIn* in;
};

int sendQuery(nasObject_t* nas, QueryRequest& request) {
  piFunc_t begin = entry(nas, nas_slot::kBeginQuery);
  if (begin == nullptr) return kPiRcNoSuchPlugin;
  if (request.in == nullptr) return kNasRcNoMemory;
  piNasStatusOut out{};
  return begin(request.in, &out);
}

}  // namespace

int nasBeginQuery(nasObject_t* nas) {
  QueryRequest request(nas);
  if (piNasBeginQueryIn* in = request.in) {
    putText(in->queryName, nas->queryName);
    putText(in->nodeName, nas->nasNodeName);
    in->objType = nas->objTypeValue != 0 ? nas->objType : 253;
    in->objState = nas->inactive == 0 ? 1 : 255;
    if (hasPitDate(nas->pitDate)) in->objState = 255;
    memcpy(in->objInfo, nas->queryResp.objInfo, kNasObjInfoSize);
    if (nas->objTypeValue != 0) in->objTypeValue = nas->objTypeValue;
  }
  return sendQuery(nas, request);
}

int nasGetNextResp(nasObject_t* nas, piNasGetQueryRespOut* resp) {
  piFunc_t next = entry(nas, nas_slot::kGetQueryResp);
  if (next == nullptr) return kPiRcNoSuchPlugin;
  memset(resp, 0, sizeof *resp);
  resp->stVersion = 2;
  piNasHandleIn in{1, nas->pluginHandle};
  return next(&in, resp);
}

int nasEndQuery(nasObject_t* nas) {
  piFunc_t end = entry(nas, nas_slot::kEndQuery);
  if (end == nullptr) return kPiRcNoSuchPlugin;
  piNasHandleIn in{1, nas->pluginHandle};
  piNasVersionOut out{};
  return end(&in, &out);
}

int nasDeleteListItem(void* entry) {
  vltFree(entry, __FILE__, __LINE__);
  return 0;
}

namespace {
void listItemDestructor(void* entry) { nasDeleteListItem(entry); }
}  // namespace

int nasMakeNasList(nasObject_t* nas, LinkedList_t** list) {
  if (nas == nullptr || list == nullptr) return kNasRcBadArgument;
  if (*list == nullptr) {
    *list = new_LinkedList(listItemDestructor, 0);
    if (*list == nullptr) return kNasRcNoMemory;
  }
  int rc = nasBeginQuery(nas);
  if (rc != 0) return rc;
  piNasGetQueryRespOut resp;
  while ((rc = nasGetNextResp(nas, &resp)) == kNasRcMoreData) {
    auto* e = static_cast<nasListEntry_t*>(vltMalloc(sizeof(nasListEntry_t), __FILE__, __LINE__));
    if (e == nullptr) continue;
    e->mark = 0;
    e->resp = resp;
    if ((*list)->InsertAtBottom(*list, e) == nullptr) {
      TRACE_Fkt(__FILE__, __LINE__)(TR_NAS, "nasMakeNasList(): the entry could not be listed\n");
      vltFree(e, __FILE__, __LINE__);
    }
  }
  int endRc = nasEndQuery(nas);
  return rc == kNasRcFinished ? endRc : rc;
}

int nasGetNasInfo(nasObject_t* nas) {
  int rc = 0;
  {
    QueryRequest request(nas);
    if (piNasBeginQueryIn* in = request.in) {
      in->objType = 253;
      in->objState = nas->inactive == 1 ? 2 : 1;
      if (hasPitDate(nas->pitDate)) in->objState = 255;
    }
    rc = sendQuery(nas, request);
  }
  if (rc != 0) return rc;
  memset(&nas->queryResp, 0, sizeof nas->queryResp);
  piNasGetQueryRespOut resp;
  while ((rc = nasGetNextResp(nas, &resp)) == kNasRcMoreData) nas->queryResp = resp;
  if (rc != kNasRcFinished) return rc;
  return nasEndQuery(nas);
}

int nasIsFileSystemValid(nasObject_t* nas, char* fsName, piNasGetQueryRespOut* resp) {
  LinkedList_t* list = nullptr;
  int rc = nasMakeNasList(nas, &list);
  if (rc != 0) {
    delete_LinkedList(list);
    return rc;
  }
  int result = kNasRcNoFileSystem;
  for (llNode_t* n = list->GetNextItem(list, nullptr); n != nullptr;
       n = list->GetNextItem(list, n)) {
    auto* e = static_cast<nasListEntry_t*>(list->GetData(list, n));
    if (e == nullptr) continue;
    if (resp != nullptr) *resp = e->resp;
    if (fsName != nullptr && ListSearchForString(e->resp.fsName, fsName) == dsEQUAL) {
      result = 0;
      break;
    }
  }
  delete_LinkedList(list);
  return result;
}

int nasGetOptionValue(Sess_o* session, LinkedList_t** list, char* optionName) {
  if (session == nullptr) return kNasRcBadArgument;
  return queryThroughObject(session, list, kNasQueryOptionValues, optionName);
}

int nasGetAllLocal(Sess_o* session, LinkedList_t** list) {
  if (session == nullptr) return kNasRcBadArgument;
  return queryThroughObject(session, list, kNasQueryFilerFs, nullptr);
}

// ---- Names ------------------------------------------------------------------------

int SearchFSInList(LinkedList_t* list, char* name, int caseInsensitive,
                   nasListSearchEnum_t field) {
  if (list == nullptr || name == nullptr || name[0] == '\0') {
    TRACE_Fkt(__FILE__, __LINE__)(TR_NAS, "SearchFSInList(): no list or no name\n");
    return 0;
  }
  const uint32_t count = list->GetNumItems(list);
  for (uint32_t i = 0; i < count; ++i) {
    llNode_t* n = list->GetItemAt(list, i);
    if (n == nullptr) return 0;
    const char* text = entryText(list->GetData(list, n), field);
    if (text == nullptr) return 0;
    if ((caseInsensitive != 0 ? StriCmp(name, text) : StrCmp(name, text)) == 0) return 1;
  }
  return 0;
}

char* getNasFSName(char* optionValue, char* nasNode) {
  if (optionValue == nullptr || nasNode == nullptr) return nullptr;
  if (optionValue[0] == '/') return optionValue;
  if (strncasecmp(optionValue, nasNode, strlen(nasNode)) != 0) return nullptr;
  return strchr(optionValue, '/');
}

namespace {

// Walks the list towards its first entry from the one after listCounter:
// 0 with current set, 121 at the end, -1 for a missing entry.
int walkList(nasDomainIterator_t* it) {
  while (it->listCounter > 0) {
    it->listCounter -= 1;
    llNode_t* n = it->list->GetItemAt(it->list, it->listCounter);
    if (n == nullptr) return -1;
    char* text = const_cast<char*>(entryText(it->list->GetData(it->list, n), it->searchField));
    if (text == nullptr) return -1;
    char* name = getNasFSName(text, it->nodeName);
    if (name != nullptr) {
      putText(it->current, name);
      return 0;
    }
  }
  return kNasRcNoMore;
}

// The operand's file-system part: 0, or 935 with the operand as current.
int takeOperand(nasDomainIterator_t* it, const char* operand) {
  char part[kNasFsNameSize * 2] = "";
  if (strlen(operand) < sizeof part) psParseBrackets(operand, part);
  if (part[0] == '\0') {
    putText(it->current, operand);
    return kNasRcEmptyOperand;
  }
  putText(it->current, part);
  return 0;
}

bool graphical(cliType_t type) { return type == DIWebClient || type == DIJavaGUI; }

}  // namespace

int StartNasDomainIterator(nasDomainIterator_t* it, unsigned operandCount, cliType_t clientType,
                           char** operands, char* nodeName, char* fsName, LinkedList_t* list,
                           nasListSearchEnum_t field) {
  if (it == nullptr) return -1;
  if ((fsName == nullptr || fsName[0] == '\0') && operandCount == 0 && list == nullptr) return -1;
  if (operandCount != 0 && operands == nullptr) return -1;
  it->index = 0;
  it->operandCount = operandCount;
  it->operands = operands;
  it->clientType = clientType;
  it->list = list;
  putText(it->nodeName, nodeName);
  it->searchField = field;
  it->current[0] = '\0';
  it->listCounter = 0;
  if (fsName != nullptr && fsName[0] != '\0') {
    putText(it->fsName, fsName);
    if (graphical(clientType)) {
      putText(it->current, fsName);
      return 0;
    }
    if (operandCount == 0) return -1;
    return takeOperand(it, operands[0]);
  }
  it->fsName[0] = '\0';
  if (list == nullptr) return -1;
  it->listCounter = list->GetNumItems(list);
  int rc = walkList(it);
  return rc == 0 ? 0 : -1;
}

int GetNextNasDomain(nasDomainIterator_t* it) {
  if (it == nullptr) return -1;
  if (it->operandCount != 0 && it->clientType == CLBackup) {
    it->index += 1;
    if (it->index >= it->operandCount) return kNasRcNoMore;
    return takeOperand(it, it->operands[it->index]);
  }
  if (graphical(it->clientType) && it->list == nullptr) return kNasRcNoMore;
  if (it->list == nullptr) return kNasRcNoMore;
  return walkList(it);
}

// ---- The sign-on relay --------------------------------------------------------------

int nasSignOnAsAdmin(nasObject_t* nas) {
  if (nas == nullptr || nas->session == nullptr) return kNasRcBadArgument;
  auto signOn = reinterpret_cast<piFunc_t>(nasEntry(nas, nas_slot::kSignOnAsAdmin));
  if (signOn == nullptr) return kPiRcNoSuchPlugin;
  std::string options;
  if (!buildOptionString(&options)) {
    logUnexpected("nasSignOnAsAdmin", "the plug-in option string is too long", kNasRcBadArgument,
                  __FILE__, __LINE__);
    return kNasRcBadArgument;
  }
  piNasSignOnAsAdminIn in{};
  in.stVersion = 1;
  const clientOptions* o = optionsOf(nas);
  if (o != nullptr && o->passwordAccess == 1) putText(in.clientNode, nas->nasNodeName);
  if (nas->userName[0] != '\0') {
    putText(in.userName, nas->userName);
    putText(in.userPassword, nas->userPassword);
  }
  putText(in.appType, "KVDNAS");
  putText(in.options, options.c_str());
  piNasSignOnAsAdminOut out{};
  int rc = signOn(&in, &out);
  explicit_bzero(in.userPassword, sizeof in.userPassword);
  if (rc != 0 && rc != kNasRcExpired) return rc;
  explicit_bzero(nas->userPassword, sizeof nas->userPassword);
  if (nas->signOnRecord != nullptr && nas->signOnRecord->sess != nullptr)
    nas->signOnRecord->sess->sessSetUint16(49, out.sessValue);
  nas->session->sessSetUint16(49, out.sessValue);
  nas->pluginHandle = out.handle;
  return rc;
}

namespace {

void fillAuthRequest(const nasObject_t* nas, piNasSignOnAuthExIn* in) {
  const nasSignOnRecord_t* r = nas->signOnRecord;
  *in = piNasSignOnAuthExIn{};
  in->stVersion = 1;
  in->handle = nas->pluginHandle;
  memcpy(in->block1, r->requestBlock1, sizeof in->block1);
  in->length1 = r->requestLength1;
  if (r->singleBlock == 0) {
    memcpy(in->block2, r->requestBlock2, sizeof in->block2);
    in->length2 = r->requestLength2;
  }
  in->singleBlock = r->singleBlock;
}

}  // namespace

int nasSignOnAuthEx(nasObject_t* nas) {
  if (nas == nullptr || nas->signOnRecord == nullptr) return kNasRcBadArgument;
  auto call = reinterpret_cast<piFunc_t>(nasEntry(nas, nas_slot::kSignOnAuthEx));
  if (call == nullptr) return kPiRcNoSuchPlugin;
  piNasSignOnAuthExIn in;
  fillAuthRequest(nas, &in);
  piNasSignOnAuthExOut out{};
  int rc = call(&in, &out);
  if (rc == 0) {
    nasSignOnRecord_t* r = nas->signOnRecord;
    memcpy(r->replyBlock1, out.block1, sizeof r->replyBlock1);
    r->replyLength1 = out.length1;
    if (r->singleBlock == 0) {
      memcpy(r->replyBlock2, out.block2, sizeof r->replyBlock2);
      r->replyLength2 = out.length2;
    }
  }
  return rc;
}

int nasSoAuthResult(nasObject_t* nas) {
  if (nas == nullptr || nas->signOnRecord == nullptr) return kNasRcBadArgument;
  auto call = reinterpret_cast<piFunc_t>(nasEntry(nas, nas_slot::kSoAuthResult));
  if (call == nullptr) return kPiRcNoSuchPlugin;
  piNasSignOnAuthExIn in;
  fillAuthRequest(nas, &in);
  piNasSoAuthResultOut out{};
  int rc = call(&in, &out);
  nasSignOnRecord_t* r = nas->signOnRecord;
  r->result1 = out.result1;
  r->result2 = out.result2;
  memcpy(r->date1, out.date1, sizeof r->date1);
  if (r->singleBlock == 0) memcpy(r->date2, out.date2, sizeof r->date2);
  return rc;
}

int nasBeginVerifierUpdate(nasObject_t* nas) {
  if (nas == nullptr || nas->signOnRecord == nullptr) return kNasRcBadArgument;
  auto call = reinterpret_cast<piFunc_t>(nasEntry(nas, nas_slot::kBeginVerifierUpdate));
  if (call == nullptr) return kPiRcNoSuchPlugin;
  piNasBeginVerifierUpdateIn in{};
  in.stVersion = 1;
  in.handle = nas->pluginHandle;
  putText(in.userName, nas->userName);
  Sess_o* agent = nas->signOnRecord->sess;
  in.sessValue = agent != nullptr ? agent->sessGetUint8(54) : 0;
  piNasVersionOut out{};
  return call(&in, &out);
}

int nasVerifierUpdate(nasObject_t* nas) {
  if (nas == nullptr || nas->signOnRecord == nullptr) return kNasRcBadArgument;
  auto call = reinterpret_cast<piFunc_t>(nasEntry(nas, nas_slot::kVerifierUpdate));
  if (call == nullptr) return kPiRcNoSuchPlugin;
  const nasSignOnRecord_t* r = nas->signOnRecord;
  piNasVerifierUpdateIn in{};
  in.stVersion = 1;
  in.handle = nas->pluginHandle;
  memcpy(in.block1, r->newVerifierBlock1, sizeof in.block1);
  in.length1 = r->newVerifierLength1;
  memcpy(in.block2, r->newVerifierBlock2, sizeof in.block2);
  in.length2 = r->newVerifierLength2;
  piNasVersionOut out{};
  int rc = call(&in, &out);
  explicit_bzero(&in, sizeof in);
  return rc;
}
