/*
 * Turns a request in XML into the two option files. CreateMinmalConfig parses the text, fills one
 * MinimalRequest panel by panel, checks the values and hands them to the writing step. The reading
 * steps share the active node of the XML handle, so each has to leave it where it found it. A step
 * reports failure as a non-empty text, which ends the work with 136 before a file is opened.
 */
#include "libraries/guiopts/minimal_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/core/replacement_file.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "libraries/guiopts/guiopts_constants.h"
#include "libraries/guiopts/option_file.h"
#include "libraries/guiopts/xml_node_values.h"
#include "libraries/xmlhelper/base64.h"
#include "libraries/xmlhelper/xml_iterators.h"
#include "libraries/xmlhelper/xml_utility.h"

namespace {

// Log message type of the texts below.
constexpr uint16_t kErrorType = 6;

// A field keeps its default when its branch is not read. With method 3, for example, address and
// pipe stay empty, and an empty text passes checkTexts.
struct MinimalRequest {
  std::string server;
  std::string node;
  int method = guiopts::kMinCfgNoMethod;
  std::string address;
  unsigned int port = guiopts::kMinCfgTcpPort;
  std::string pipe;
  unsigned int shmPort = guiopts::kMinCfgShmPort;
  std::vector<std::string> statements;
  std::vector<std::string> domains;
  std::vector<std::string> imageDomains;
};

void logText(const std::string& text) { psLogMsg(kErrorType, text.c_str(), 1); }

// The entered panel is left again only when it was entered: a missing panel
// leaves the active node where it was, and its children are looked for there.
class Entered {
 public:
  Entered(cXML_Utility& handle, const char* name) : handle(handle), entered(handle.ActivateNode(name)) {}
  // Runs at an early return too, so an error found inside a panel still puts the active node back.
  // Nested panels are left in reverse order, the inner one first.
  ~Entered() {
    if (entered) handle.DeactivateNode();
  }
  bool Inside() const { return entered; }

 private:
  cXML_Utility& handle;
  bool entered;
};

// The non-empty ListEntry texts of the named list below the active node,
// decoded where they say so.
void collectEntries(cXML_Utility& handle, const char* listName, std::vector<std::string>& out) {
  Entered list(handle, listName);
  // Going on without the list would take ListEntry elements that lie directly below the panel.
  if (!list.Inside()) return;
  for (cXMLiterator it(handle, "ListEntry"); !it.end(); ++it) {
    std::string text;
    std::string encoding;
    ReadNodeData(*it, text, "");
    ReadNodeAttribute(*it, "encoding", encoding, "");
    // Decoding comes before the second test for empty text, so an entry that decodes to nothing is
    // dropped too. The later checks see the decoded text, not the Base64 form.
    if (!text.empty() && encoding == "base64") ConvertBase64ToString(text);
    if (!text.empty()) out.push_back(text);
  }
}

// Steps of reading the request; each gives an error text or "".
std::string readGeneral(cXML_Utility& handle, MinimalRequest& request) {
  Entered panel(handle, "GeneralPanel");
  ReadNodeData(handle, "ServerName", request.server, "");
  // The name is required because both files open with it. The node name may be missing; its line
  // is then left out.
  if (request.server.empty()) return "ERROR no servername\n";
  ReadNodeData(handle, "NodeName", request.node, "");
  return "";
}

std::string readComm(cXML_Utility& handle, MinimalRequest& request) {
  Entered panel(handle, "CommPanel");
  // A missing method is no error: the default matches no branch below, and systemFileText then
  // writes the USEDIRECTORY line.
  ReadNodeData(handle, "CommMethodListItemSelected", request.method, guiopts::kMinCfgNoMethod);
  if (request.method == 0 || request.method == 1) {
    Entered tcpip(handle, "TcpipPanel");
    ReadNodeData(handle, "ServerAddress", request.address, "");
    if (request.address.empty()) return "ERROR serveraddress is empty\n";
    ReadNodeData(handle, "Port", request.port, guiopts::kMinCfgTcpPort);
  } else if (request.method == 2) {
    ReadNodeData(handle, "NamedPipeName", request.pipe, "");
    if (request.pipe.empty()) return "ERROR serveraddress is empty\n";
  } else if (request.method == 3) {
    ReadNodeData(handle, "ShmPort", request.shmPort, guiopts::kMinCfgShmPort);
  }
  return "";
}

void readLists(cXML_Utility& handle, MinimalRequest& request) {
  {
    // The inner block leaves InclExclPanel before BackupPanel is entered. Without it BackupPanel
    // would be looked for inside InclExclPanel, as the object lives to the end of its scope.
    Entered panel(handle, "InclExclPanel");
    collectEntries(handle, "InclExclOutList", request.statements);
  }
  Entered panel(handle, "BackupPanel");
  collectEntries(handle, "DomainList", request.domains);
  collectEntries(handle, "ImgDomainList", request.imageDomains);
}

// Every text goes into a line of its own: a line break would start another
// option, and a statement that is none would put any option in the file.
std::string checkTexts(const MinimalRequest& request) {
  const std::string* singles[] = {&request.server, &request.node, &request.address, &request.pipe};
  for (const std::string* text : singles)
    if (guiopts::holdsLineBreak(text->c_str())) return "ERROR line break in option value\n";
  for (const auto* list : {&request.statements, &request.domains, &request.imageDomains})
    for (const std::string& text : *list)
      if (guiopts::holdsLineBreak(text.c_str())) return "ERROR line break in option value\n";
  // A statement goes into the file as it stands, so its own first word decides which option it
  // sets. Domains need only the line break test, as systemFileText puts the DOMAIN keyword in
  // front of them.
  for (const std::string& text : request.statements)
    if (!guiopts::isStatementText(text.c_str()))
      return "ERROR not an include-exclude statement: " + text + "\n";
  return "";
}

std::string systemFileText(const MinimalRequest& r) {
  std::string out = "SERVERNAME " + r.server + "\n";
  if (!r.node.empty()) out += "   NODENAME         " + r.node + "\n";
  switch (r.method) {
    case 0:
    case 1:
      out += "   TCPSERVERADDRESS " + r.address + "\n";
      // A port equal to the default is left out: 1500 adds no line, 1501 adds TCPPORT. The shared
      // memory port is treated the same way, with 1510 as its default.
      if (r.port != guiopts::kMinCfgTcpPort) out += "   TCPPORT          " + std::to_string(r.port) + "\n";
      if (r.method == 1) out += "   COMMMETHOD       V6TCPIP\n";
      break;
    case 2:
      out += "   COMMMETHOD       NAMEDPIPES\n";
      out += "   NAMEDPIPENAME    " + r.pipe + "\n";
      break;
    case 3:
      out += "   COMMMETHOD       SHAREDMEM\n";
      if (r.shmPort != guiopts::kMinCfgShmPort) out += "   SHMPORT          " + std::to_string(r.shmPort) + "\n";
      break;
    // Takes the default method and also a number outside 0 to 3, which readComm lets through.
    default:
      out += "   USEDIRECTORY       YES\n";
      break;
  }
  for (const std::string& s : r.statements) out += s + "\n";
  for (const std::string& d : r.domains) out += "DOMAIN          " + d + "\n";
  for (const std::string& d : r.imageDomains) out += "DOMAIN.IMAGE          " + d + "\n";
  return out;
}

// The null test has to come first, as fwrite needs a valid stream. A short count is a failure, so
// a partly written text is not taken for a whole one.
bool writeAll(FILE* file, const std::string& text) {
  return file != nullptr && fwrite(text.data(), 1, text.size(), file) == text.size();
}

// The system file first, then the user file; both are opened before either
// is replaced, so that a file that cannot be written leaves both as they were.
int writeFiles(const std::string& sysPath, const std::string& optPath, const MinimalRequest& request) {
  core::ReplacementFile sys(sysPath.c_str());
  if (sys.file() == nullptr) {
    printErrorMessage("ERROR opening file" + sysPath + "\n");
    return 136;
  }
  core::ReplacementFile opt(optPath.c_str());
  if (opt.file() == nullptr) {
    printErrorMessage("ERROR opening file" + optPath + "\n");
    return 136;
  }
  // Both texts are written before the first commit, so a short write noticed here replaces neither
  // file.
  if (!writeAll(opt.file(), "SERVERNAME " + request.server + "\n") ||
      !writeAll(sys.file(), systemFileText(request))) {
    printErrorMessage("ERROR writing file" + sysPath + "\n");
    return 136;
  }
  if (!sys.commit()) {
    printErrorMessage("ERROR writing file" + sysPath + "\n");
    return 136;
  }
  if (!opt.commit()) {
    printErrorMessage("ERROR writing file" + optPath + "\n");
    return 136;
  }
  return 0;
}

}  // namespace

// VLT_CONFIG holds the whole path of the user file, while VLT_DIR holds only a directory. The
// slash is added when it is missing: "/a/b" and "/a/b/" both give "/a/b/vlt.sys".
std::string GetOptionFileWithPath(std::string fileName) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering GetOptionFileWithPath()\n");
  std::string path;
  if (fileName == "vlt.opt") {
    const char* config = getenv("VLT_CONFIG");
    path = config != nullptr ? config : guiopts::kMinCfgDefaultOpt;
  } else if (fileName == "vlt.sys") {
    const char* dir = getenv("VLT_DIR");
    if (dir != nullptr) {
      path = dir;
      if (path.empty() || path.back() != '/') path += '/';
      path += "vlt.sys";
    } else {
      path = guiopts::kMinCfgDefaultSys;
    }
  }
  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "GetOptionFileWithPath(): %s\n", path.c_str());
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "<========= Exiting GetOptionFileWithPath()\n");
  return path;
}

void printErrorMessage(std::string text) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering printErrorMessage()\n");
  // The text is a copy, so the caller's string keeps its full length. The cut takes the end of the
  // text, with its line break.
  if (text.size() > guiopts::kMinCfgMessageChars) text.resize(guiopts::kMinCfgMessageChars);
  logText(text);
}

listElement_t* getReversedList(const listElement_t* head) {
  // A copy (an element whose text cannot be copied is left out), turned round.
  listElement_t* rest = listElementListDuplicate(head);
  listElement_t* reversed = nullptr;
  while (rest != nullptr) {
    // The next element is saved before the link is turned, or the rest of the list would be lost.
    // A, B, C becomes A, then B A, then C B A; only the copy is relinked.
    listElement_t* next = rest->next;
    rest->next = reversed;
    reversed = rest;
    rest = next;
  }
  return reversed;
}

int CreateMinmalConfig(const char* requestText) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering CreateMinmalConfig()\n");
  const std::string sysPath = GetOptionFileWithPath("vlt.sys");
  const std::string optPath = GetOptionFileWithPath("vlt.opt");
  // This test has to come before strlen, which must not be given null.
  if (requestText == nullptr) {
    logText("ERROR reading option: no request\n");
    return 136;
  }
  // Standard exceptions from parsing, reading or building the texts end here, so the caller gets
  // 136 instead of an exception.
  try {
    cXML_Utility handle(0);
    if (!handle.Parse(requestText, static_cast<unsigned>(strlen(requestText)), false)) {
      printErrorMessage("ERROR reading option: the request is not a document\n");
      return 136;
    }
    MinimalRequest request;
    std::string failure = readGeneral(handle, request);
    if (failure.empty()) failure = readComm(handle, request);
    // The lists are read and checked only when both earlier steps gave no error, so the first
    // failure is the one logged.
    if (failure.empty()) {
      readLists(handle, request);
      failure = checkTexts(request);
    }
    if (!failure.empty()) {
      logText(failure);
      return 136;
    }
    return writeFiles(sysPath, optPath, request);
  } catch (const std::exception& e) {
    printErrorMessage(std::string("ERROR reading option") + e.what() + "\n");
    return 136;
  }
}
