// The backup-archive and HSM hub pages, files, help members and the error
// page of the HTTP front.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "programs/vltagent/shared/process_control.h"
#include "programs/vltcad/cad_constants.h"
#include "programs/vltcad/help_library.h"
#include "programs/vltcad/http_protocol.h"

namespace {

constexpr const char* kAppletClass = "COM.znx.storage.ovra.cadmin.clientgui.DVltApplet.class";
constexpr const char* kPlatformName = "SUN SOLARIS";

const char* const response_header[] = {"HTTP/1.0 200 OK\n", "Server: KVD_HTTP/0.1\n"};
const char* const entity_header[] = {"\n\n"};
const char* const preview_header[] = {
    "HTTP/1.0 200 OK\n", "Server: KVD_HTTP/0.1\n",
    "Content-type: application/force-download\r\nContent-Disposition: attachment; "
    "filename=vltprev.txt\r\nContent-Transfer-Encoding: binary\r\n"};
const char* const file_not_found[] = {"HTTP/1.0 404 Not Found\n",
                                      "Server: KVD_HTTP/0.1\n",
                                      "Content-type: text/html\n",
                                      "\n\n",
                                      "<HEAD><TITLE>404 Not Found</TITLE></HEAD>\n",
                                      "<BODY><H1>404 Not Found</H1>\n",
                                      "The requested URL was not found on this server.\n",
                                      "</BODY>\n"};
const char* const internal_error[] = {"HTTP/1.0 500 Internal Error\n",
                                      "Server: KVD_HTTP/0.1\n",
                                      "Content-type: text/html\n",
                                      "\n\n",
                                      "<HEAD><TITLE>500 Internal Error</TITLE></HEAD>\n",
                                      "<BODY><H1>500 Internal Error</H1>\n",
                                      "The server encountered an unexpected condition ",
                                      "which prevented it from fulfilling the request.\n",
                                      "</BODY>\n"};
const char* const htmlPRE_TagStart[] = {"<BODY>\n", "<PRE>\n"};
const char* const htmlPRE_TagEnd[] = {"</PRE>\n", "</BODY>\n"};

template <size_t N>
constexpr size_t countOf(const char* const (&)[N]) {
  return N;
}
#define SEND_STATIC(table) SendStaticResponse(table, countOf(table))

std::string messageText(int number) {
  char* text = nullptr;
  nlsprintf(text, number);
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return out;
}

std::string format(const char* fmt, const std::string& a) {
  std::vector<char> out(strlen(fmt) + a.size() + 1);
  snprintf(out.data(), out.size(), fmt, a.c_str());
  return out.data();
}

// The EMBED tag of one branch of the backup-archive hub.
std::string embedTag(const char* blanksBeforeCode, const std::string& host, int tcpPort, const std::string& loginId,
                     const std::string& token, const char* pluginPage) {
  char tag[2048];
  snprintf(tag, sizeof tag,
           "\t\tdocument.writeln('<EMBED type=\"application/x-java-applet;version=1.5\"%sCODE = \"%s\" ARCHIVE = "
           "\"/vlt.jar\" WIDTH = 760 HEIGHT = 600 codebase = \"http://%s\" tcpp = \"%d\" loginID = \"%s\" loginPW = "
           "\"\" sec_token = \"%s\" version = \"%d.%d.%d.%d.%s\" platform_name = \"%s\" scriptable=false "
           "pluginspage=\"%s\"><NOEMBED><XMP>');\n",
           blanksBeforeCode, kAppletClass, host.c_str(), tcpPort, loginId.c_str(), token.c_str(), 6, 1, 5, 0, " ",
           kPlatformName, pluginPage);
  return tag;
}

// Sets hasPlugin when a Java plug-in offers the MIME type.
std::string pluginDetection(const char* mimeType) {
  return std::string(
             "\thasPlugin = false;\n"
             "\tfor (var i = 0; i < numPlugins; i++) {\n"
             "\t\tplugin = navigator.plugins[i];\n"
             "\t\tif (plugin.name.indexOf(\"Java\") >= 0 && hasPlugin == false) {\n"
             "\t\t\tfor (var j = 0; j < plugin.length; j++) {\n"
             "\t\t\t\tif (plugin[j].type.indexOf(\"") +
         mimeType +
         "\") >= 0) hasPlugin = true;\n"
         "\t\t\t}\n"
         "\t\t}\n"
         "\t}\n";
}

std::string pluginNote(const char* token, const char* heading, const char* installText, const char* linkText,
                       const char* page) {
  return std::string("<SCRIPT LANGUAGE=\"JavaScript\"><!--\nif (_info.indexOf(\"") + token +
         "\") > 0 && hasPlugin == false)\n{\n"
         "\tdocument.writeln('" + heading + "');\n"
         "\tdocument.writeln('Please download and install " + installText + "<BR>');\n"
         "\tdocument.writeln('<A HREF=\"" + page + "\">" + linkText + "</A>');\n"
         "}\n//--></SCRIPT>\n";
}

}  // namespace

int DHttpProtocol::SendHSMHub(const std::string& loginId, const std::string& token) {
  char peer[128] = {};
  comm_->htGetCommAddrString(comm_, peer);
  nlprintf(3006, peer);
  int rc = SEND_STATIC(response_header);
  if (rc == 0) rc = SEND_STATIC(entity_header);
  if (rc == 0)
    rc = SendBuffer(std::string("<title>Morvane Depot Web HSM Client</title>\n<meta name=\"pragma\" Content=\"no-cache\">\n"));
  char tag[512];
  psdiSetAppletTag(tag, appletTagSource_, appletTagFlag_);
  if (rc == 0) rc = SendBuffer(std::string(tag));
  if (rc == 0) rc = sendf("<param name=tcpp value=\"%d\">\n", tcpPort_);
  if (rc == 0) rc = sendf("<param name=loginID value=\"%s\">\n", loginId.c_str());
  if (rc == 0) rc = sendf("<param name=sec_token value=\"%s\">\n", token.c_str());
  if (rc == 0) rc = sendf("<param name=version value=\"%d.%d.%d.%d.%s\">\n", 6, 1, 5, 0, " ");
  if (rc == 0) rc = sendf("<param name=platform_name value=\"%s\">\n", kPlatformName);
  if (rc == 0) rc = SendBuffer(std::string("</applet>\n"));
  return rc;
}

int DHttpProtocol::SendBAHub(const std::string& loginId, const std::string& token) {
  char peer[128] = {};
  comm_->htGetCommAddrString(comm_, peer);
  nlprintf(3006, peer);
  int rc = SEND_STATIC(response_header);
  if (rc == 0) rc = SEND_STATIC(entity_header);
  auto piece = [&](const std::string& text) {
    if (rc == 0) rc = SendBuffer(text);
  };
  // The plug-in detection blocks and notes go out whatever failed before.
  auto always = [&](const std::string& text) {
    int sent = SendBuffer(text);
    if (rc == 0) rc = sent;
  };
  piece(format("<title>%s</title>\n<meta name=\"pragma\" Content=\"no-cache\">\n", messageText(15322)));
  piece("<SCRIPT LANGUAGE=\"JavaScript\"><!--\n");
  piece("var _info = navigator.userAgent; var _ns = false; var _ns6 = false;\n");
  piece("var _ie = (_info.indexOf(\"MSIE\") > 0 && _info.indexOf(\"Windows 3.1\") < 0);\n");
  piece("var numPlugins = navigator.plugins.length;var hasPlugin = false; var plugin = null;\n");
  piece("//--></SCRIPT>\n<COMMENT><SCRIPT LANGUAGE=\"JavaScript1.1\"><!--\n");
  piece("var _ns = (navigator.appName.indexOf(\"Netscape\") >= 0 && ((_info.indexOf(\"Win\") > 0 && "
        "_info.indexOf(\"Win16\") < 0 && java.lang.System.getProperty(\"os.version\").indexOf(\"3.5\") < 0) || "
        "(_info.indexOf(\"Sun\") > 0) || (_info.indexOf(\"Linux\") > 0) || (_info.indexOf(\"Ixora\") > 0) || "
        "(_info.indexOf(\"HP-UX\") > 0) || (_info.indexOf(\"IRIX\") > 0)));\n");
  piece("var _ns6 = ((_ns == true) && (_info.indexOf(\"Mozilla/5\") >= 0));\n//--></SCRIPT></COMMENT>\n");
  piece("<SCRIPT LANGUAGE=\"JavaScript\"><!--\nif (_ie == true)\n");
  piece(std::string("{\n\tif (_info.indexOf(\"Win\") > 0)\n\t{\n\t\tdocument.writeln('<BR> <OBJECT "
                    "classid=\"clsid:8AD9C840-044E-11D1-B3E9-00805F499D93\" WIDTH = 760 HEIGHT = 600 codebase=\"") +
        cad::kJavaInstallerWindows + "\"><NOEMBED><XMP>');\n\t}\n}\n");
  piece("else if (_ns == true)\n{\n\tif (_info.indexOf(\"Ixora\") > 0)\n\t{\n");
  always(pluginDetection("application/x-java-applet;jpi-version=1.5.1"));
  piece("\t\tif(hasPlugin)\n" + embedTag("  ", host_, tcpPort_, loginId, token, cad::kPluginPageIxora));
  piece("\t}\n\telse if (_info.indexOf(\"HP-UX\") > 0)\n\t{\n");
  always(pluginDetection("application/x-java-applet;version=1.5"));
  piece(embedTag("  ", host_, tcpPort_, loginId, token, cad::kPluginPageHpux));
  piece("\t}\n\telse if (_info.indexOf(\"IRIX\") > 0)\n\t{\n");
  always(pluginDetection("application/x-java-applet;version=1.5"));
  piece(embedTag("  ", host_, tcpPort_, loginId, token, cad::kPluginPageIrix));
  piece("\t}\n\telse if (_info.indexOf(\"orvex\") > 0)\n\t{\n");
  always(pluginDetection("application/x-java-applet;version=1.5"));
  piece(embedTag("  ", host_, tcpPort_, loginId, token, cad::kPluginPageOrvex));
  piece("\t}\n\telse\n\t{\n");
  piece(embedTag(" ", host_, tcpPort_, loginId, token, cad::kPluginPageGeneral));
  piece("\t\t}\n}\n");
  piece("//--></SCRIPT>\n");
  piece(std::string("<APPLET CODE=\"") + kAppletClass + "\" ARCHIVE=\"/vlt.jar\" WIDTH=760 HEIGHT=600></XMP>\n");
  if (rc == 0) rc = SetParameters(loginId, token, agentMachine_, host_);
  piece("</APPLET></NOEMBED></EMBED>\n");
  if (rc == 0) rc = SetParameters(loginId, token, agentMachine_, host_);
  piece("</OBJECT>\n");
  always(pluginNote("Ixora", "<B>Ixora Plugin needed </B><BR>", "the latest Ixora JRE 1.5 Plugin ",
                    "Ixora Plugin Page", cad::kPluginPageIxora));
  always(pluginNote("HP-UX", "<B>HP Plugin needed </B><BR>", "the latest HP JRE 1.5 Plugin currently available",
                    "HP Plugin Page", cad::kPluginPageHpux));
  always(pluginNote("IRIX", "<B>IRIX Plugin needed </B><BR>", "the latest IRIX JRE 1.5 Plugin currently available",
                    "IRIX Plugin Page", cad::kPluginPageIrix));
  always(pluginNote("orvex", "<B>Linux orvex Plugin needed </B><BR>",
                    "the latest Linux orvex JRE 1.5 Plugin currently available", "Linux orvex Plugin Page",
                    cad::kPluginPageOrvex));
  return rc;
}

bool DHttpProtocol::resolvedInside(const std::string& path, const std::string& root, std::string* resolved) {
  char full[PATH_MAX], base[PATH_MAX];
  if (realpath(path.c_str(), full) == nullptr || realpath(root.c_str(), base) == nullptr) return false;
  std::string prefix = base;
  if (prefix.back() != '/') prefix.push_back('/');
  if (strncmp(full, prefix.c_str(), prefix.size()) != 0) return false;
  *resolved = full;
  return true;
}

int DHttpProtocol::SendFile(const std::string& given) {
  const bool preview = given.size() > 1 && given.find("ownprev", 1) != std::string::npos;
  std::string path = given.substr(0, cad::kUrlMax + docRoot_.size());
  std::string root = docRoot_;
  if (preview) {
    root = !logDir_.empty() ? logDir_ : docRoot_;
    path = root + "vltprev.txt";
  }
  // Only a file inside the installation directory (the preview inside the
  // log directory) is served, whatever links lead elsewhere.
  std::string resolved;
  FILE* f = nullptr;
  if (resolvedInside(path, root, &resolved)) f = fopen(resolved.c_str(), "rb");
  struct stat st;
  if (f == nullptr || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    LogMsgf("Error opening input file %s\n", path.c_str());
    if (f != nullptr) fclose(f);
    SEND_STATIC(file_not_found);
    return -1;
  }
  const bool page = given.size() > 1 && given.find(".log", 1) != std::string::npos;
  std::string body;
  if (page) {
    // The escaped page is gathered first, so that its length is the one sent.
    body.assign(htmlPRE_TagStart[0]).append(htmlPRE_TagStart[1]);
    int c;
    while ((c = fgetc(f)) != EOF) {
      if (c == '<')
        body += "&lt;";
      else
        body.push_back(static_cast<char>(c));
    }
    body.append(htmlPRE_TagEnd[0]).append(htmlPRE_TagEnd[1]);
  }
  int rc = preview ? SEND_STATIC(preview_header) : SEND_STATIC(response_header);
  comm_->htFlush(comm_);
  if (rc == 0) {
    char length[64];
    snprintf(length, sizeof length, "Content-Length: %lld\n\n",
             page ? static_cast<long long>(body.size()) : static_cast<long long>(st.st_size));
    rc = SendBuffer(std::string(length));
  }
  if (rc == 0 && page) {
    for (size_t at = 0; at < body.size() && rc == 0; at += cad::kHttpIoBufferSize)
      rc = SendBuffer(reinterpret_cast<const uint8_t*>(body.data()) + at, std::min(cad::kHttpIoBufferSize, body.size() - at));
  } else if (rc == 0) {
    std::vector<uint8_t> buffer(cad::kHttpIoBufferSize);
    size_t n;
    while (rc == 0 && (n = fread(buffer.data(), 1, buffer.size(), f)) > 0) rc = SendBuffer(buffer.data(), n);
  }
  comm_->htFlush(comm_);
  fclose(f);
  return rc != 0 ? -1 : 0;
}

int DHttpProtocol::SendMember(const std::string& path) {
  size_t colon = path.rfind(':');
  if (colon == std::string::npos) {
    LogMsgf("Error invalid file name\n");
    SEND_STATIC(file_not_found);
    return -1;
  }
  const std::string library = path.substr(0, colon);
  const std::string member = path.substr(colon + 1);
  if (library.size() > cad::kUrlMax + docRoot_.size() || member.size() > cad::kMemberNameMax) {
    LogMsgf("Error invalid file name\n");
    SEND_STATIC(file_not_found);
    return -1;
  }
  dsDirentry_t* table = nullptr;
  int16_t count = 0;
  FILE* f = htmlLibOpen(library.c_str(), &table, &count);
  if (f == nullptr) {
    LogMsgf("Error opening input file %s\n", library.c_str());
    SEND_STATIC(file_not_found);
    return -1;
  }
  const dsDirentry_t* entry = htmlFindEntry(member.c_str(), table, count);
  if (entry == nullptr) {
    LogMsgf("Could not find help member '%s'\n", member.c_str());
    vltFree(table, __FILE__, __LINE__);
    fclose(f);
    SEND_STATIC(file_not_found);
    return -1;
  }
  const uint64_t offset = tocOffset(*entry), length = tocLength(*entry);
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || offset + length > static_cast<uint64_t>(st.st_size) ||
      fseek(f, static_cast<long>(offset), SEEK_SET) != 0) {
    LogMsgf("Error positioning the library file for read.\n");
    vltFree(table, __FILE__, __LINE__);
    fclose(f);
    SEND_STATIC(internal_error);
    return -1;
  }
  int rc = SEND_STATIC(response_header);
  comm_->htFlush(comm_);
  if (rc == 0) rc = sendf("Content-Length: %llu\n\n", static_cast<unsigned long long>(length));
  std::vector<uint8_t> buffer(cad::kHttpIoBufferSize);
  for (uint64_t left = length; rc == 0 && left > 0;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    size_t n = fread(buffer.data(), 1, want, f);
    if (n == 0) break;
    rc = SendBuffer(buffer.data(), n);
    left -= n;
  }
  comm_->htFlush(comm_);
  vltFree(table, __FILE__, __LINE__);
  fclose(f);
  return rc != 0 ? -1 : 0;
}

int DHttpProtocol::SendErrorMsg() {
  int rc = SEND_STATIC(response_header);
  if (rc == 0) rc = SEND_STATIC(entity_header);
  if (rc == 0) rc = sendf("<title>%s</title>\n", messageText(15322).c_str());
  if (rc == 0) rc = sendf("<html>\n\t<body>\n\t\t%s\t</body>\n</html>\n", messageText(1252).c_str());
  return rc;
}
