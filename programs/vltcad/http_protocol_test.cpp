// The HTTP session over a socket pair: the fixed responses byte for byte
// from their table, requests cut at every byte, files, help members and
// the checks on what a request may carry.
#include "programs/vltcad/http_protocol.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/log_files.h"
#include "common/messages/log_test_support.h"
#include "common/messages/message_catalog.h"
#include "programs/vltcad/cad_constants.h"

namespace {

using Bytes = std::string;

// Written out in full instead of taken from the server's tables, so a changed byte there fails the
// test. Of the three line feeds after the type, one ends that line and two are an entry of their
// own.
const Bytes kBadRequest =
    "HTTP/1.0 400 Bad Request\nServer: KVD_HTTP/0.1\nContent-type: text/html\n\n\n"
    "<HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\n"
    "The request is not recognized by this server.\n</BODY>\n";
const Bytes kNotFound =
    "HTTP/1.0 404 Not Found\nServer: KVD_HTTP/0.1\nContent-type: text/html\n\n\n"
    "<HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not Found</H1>\n"
    "The requested URL was not found on this server.\n</BODY>\n";
// The long sentence is two entries in the server's table and has to arrive as one line.
const Bytes kInternalError =
    "HTTP/1.0 500 Internal Error\nServer: KVD_HTTP/0.1\nContent-type: text/html\n\n\n"
    "<HEAD><TITLE>500 Internal Error</TITLE></HEAD>\n<BODY><H1>500 Internal Error</H1>\n"
    "The server encountered an unexpected condition which prevented it from fulfilling the request.\n</BODY>\n";
const Bytes kNotImplemented =
    "HTTP/1.0 501 Not Implemented\nServer: KVD_HTTP/0.1\nContent-type: text/html\n\n\n"
    "<HEAD><TITLE>501 Not Implemented</TITLE></HEAD>\n<BODY><H1>501 Not Implemented</H1>\n"
    "The requested method is not implemented on this server.\n</BODY>\n";
// Matches only where the backup client is reported as the single installed component; otherwise
// the target is not BACLIENT.
const Bytes kRedirect =
    "HTTP/1.0 302 Redirected\nWWW-Authenticate: Basic\nServer: KVD_HTTP/0.1\nLocation: http://h:1581/BACLIENT\n\n\n";
const Bytes kPreviewHeader =
    "HTTP/1.0 200 OK\nServer: KVD_HTTP/0.1\nContent-type: application/force-download\r\nContent-Disposition: "
    "attachment; filename=vltprev.txt\r\nContent-Transfer-Encoding: binary\r\n";

// Content-Length counts the body alone. Here one line feed ends the length line and one makes the
// empty line, unlike the hub pages, which have one more.
Bytes fileAnswer(const Bytes& body) {
  return "HTTP/1.0 200 OK\nServer: KVD_HTTP/0.1\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body;
}

// Builds a 72-byte library entry: the name padded with zeros up to 64, then offset and length as
// two halves each, the high half first. Offset 218 puts 0 at 64 and 218 at 66. A name over 64
// bytes would be overwritten by the numbers.
Bytes entry(const std::string& name, uint32_t offset, uint32_t length) {
  Bytes e(72, '\0');
  e.replace(0, name.size(), name);
  // Within a half the low byte comes first, although the halves themselves are stored high before
  // low.
  auto half = [&](size_t at, uint16_t v) {
    e[at] = static_cast<char>(v & 0xFF);
    e[at + 1] = static_cast<char>(v >> 8);
  };
  half(64, static_cast<uint16_t>(offset >> 16));
  half(66, static_cast<uint16_t>(offset));
  half(68, static_cast<uint16_t>(length >> 16));
  half(70, static_cast<uint16_t>(length));
  return e;
}

// Gives each test its own temporary installation and log directories and a loaded message catalog,
// and runs whole sessions over a socket pair.
class HttpSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Titles and log lines are compared as English text, so the locale of the machine running the
    // test must not have a say.
    messages_test::clearLocaleEnvironment();
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    install = root.path() + "/install";
    logs = root.path() + "/logs";
    ASSERT_EQ(mkdir(install.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    // Long enough that requests sent in pieces do not time out, yet bounded if one never
    // completes.
    cad::setRequestWaitSeconds(10);
  }
  void TearDown() override {
    // The wait is shared by the whole process; 0 restores the default, so a test that shortened it
    // does not affect the next one.
    cad::setRequestWaitSeconds(0);
    // Runs while the global message object still exists.
    nlterm();
    destroyNlsGlobalObject();
  }
  void writeFile(const std::string& path, const Bytes& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a request asks for it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Serves one connection whose client sends the pieces in turn (a pause
  // between them, so that each is a read of its own): everything answered.
  Bytes serve(const std::vector<Bytes>& pieces, int brisko = 0, int* result = nullptr) {
    // The protocol owns fds[0] and closes it when it is destroyed; fds[1] is the client end and is
    // closed here.
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Shows in a failed comparison that the server thread never set a result.
    int rc = -99;
    std::thread server([&] {
      // Lives inside the thread, so it is destroyed and its socket closed before join returns.
      DHttpProtocol protocol(new_HtCommOverSocket(fds[0]), install, logs, 1500, brisko);
      rc = protocol.ExecuteProtocol();
      // Shuts the socket down, which ends the client's read loop below.
      protocol.EndProtocol();
    });
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(send(fds[1], pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL), static_cast<ssize_t>(pieces[i].size()));
    }
    Bytes answer;
    char buffer[65536];
    for (;;) {
      pollfd p{fds[1], POLLIN, 0};
      // Far longer than the server's own wait of 10 seconds, so it matters only when a session
      // hangs.
      if (poll(&p, 1, 30000) != 1) break;
      ssize_t n = recv(fds[1], buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    // rc is written by the server thread and may be read only after this.
    server.join();
    close(fds[1]);
    if (result != nullptr) *result = rc;
    return answer;
  }
  Bytes get(const std::string& url, const std::string& host = "h:1581", int brisko = 0, int* result = nullptr) {
    return serve({"GET " + url + " HTTP/1.0\nHost: " + host + "\n\n"}, brisko, result);
  }

  core_test::TempDir root;
  nlsObject_t* nls = nullptr;
  std::string install, logs;
};

// Result 0 marks requests that were read to the end, even when the answer is an error; 131 marks
// those refused while reading. The lower-case "post" shows that the method ignores case. The 65
// letters in brackets are all hex digits, so only a length limit can refuse them. The 70000 bytes
// are counted as they arrive, before their line is complete.
TEST_F(HttpSession, FixedResponsesAreTheTablesBytes) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
    int result;
  } cases[] = {
      {"root", "GET / HTTP/1.0\nHost: h:1581\n\n", kRedirect, 0},
      {"HEAD", "HEAD / HTTP/1.0\nHost: h\n\n", kNotImplemented, 0},
      {"POST", "post /x HTTP/1.0\n\n", kNotImplemented, 0},
      {"PUT", "PUT /x HTTP/1.0\n\n", kBadRequest, 0},
      {"rejected URL", "GET /a.exe HTTP/1.0\n\n", kBadRequest, 0},
      {"preview page", "GET /BACLIENT/PREVIEW.HTM HTTP/1.0\n\n", kPreviewHeader, 0},
      {"missing file", "GET /none.txt HTTP/1.0\n\n", kNotFound, 0},
      {"unreadable", "GET / HTTP/1.0\n", kBadRequest, 131},
      {"URL too long", "GET /" + std::string(1280, 'a') + " HTTP/1.0\n\n", kBadRequest, 131},
      {"Host too long", "GET / HTTP/1.0\nHost: " + std::string(70, 'h') + "\n\n", kBadRequest, 131},
      {"host part too long", "GET / HTTP/1.0\nHost: [" + std::string(65, 'a') + "]\n\n", kBadRequest, 131},
      {"a script as host", "GET / HTTP/1.0\nHost: h\"><script>x</script>\n\n", kBadRequest, 131},
      {"a host with a blank", "GET / HTTP/1.0\nHost: a b\n\n", kBadRequest, 131},
      {"header block too large", "GET / HTTP/1.0\nX: " + std::string(70000, 'x') + "\n\n", kBadRequest, 131},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int rc = -99;
    // The unreadable request ends with the client's end of writing.
    int fds[2];
    // serve keeps its writing end open, so this unfinished request would only time out there and
    // get no answer at all.
    if (std::string(c.what) == "unreadable") {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      std::thread server([&] {
        DHttpProtocol protocol(new_HtCommOverSocket(fds[0]), install, logs, 1500, 0);
        rc = protocol.ExecuteProtocol();
        protocol.EndProtocol();
      });
      ASSERT_EQ(send(fds[1], c.request.data(), c.request.size(), 0), static_cast<ssize_t>(c.request.size()));
      // The server now reads 0, the peer's end, with time still left, and that is answered with a
      // 400.
      shutdown(fds[1], SHUT_WR);
      Bytes answer;
      char buffer[4096];
      ssize_t n;
      while ((n = recv(fds[1], buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
      server.join();
      close(fds[1]);
      EXPECT_EQ(answer, c.answer);
      EXPECT_EQ(rc, c.result);
      // This case has been checked on its own socket pair and must not go through serve as well.
      continue;
    }
    EXPECT_EQ(serve({c.request}, 0, &rc), c.answer);
    EXPECT_EQ(rc, c.result);
  }
}

// Covers cuts inside a word, between CR and LF and between the last two line feeds, where the
// unfinished line must be kept for the next read.
TEST_F(HttpSession, ARequestCutAnywhereIsStillServed) {
  writeFile(install + "/vlt.jar", "JARBYTES");
  for (const Bytes& request : {Bytes("GET /vlt.jar HTTP/1.0\nHost: h:1581\n\n"),
                               Bytes("GET /vlt.jar HTTP/1.0\r\nHost: h:1581\r\n\r\n")}) {
    // Runs from 1 to size - 1, so neither piece is empty. The two requests have 36 and 39 bytes,
    // which makes 35 and 38 sessions.
    for (size_t cut = 1; cut < request.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(serve({request.substr(0, cut), request.substr(cut)}), fileAnswer("JARBYTES"));
    }
  }
}

TEST_F(HttpSession, FilesAreServedOnlyFromInsideTheInstallation) {
  ASSERT_EQ(mkdir((install + "/a").c_str(), 0755), 0);
  writeFile(install + "/a/b.txt", "bee\n");
  EXPECT_EQ(get("/FILE/a/b.txt"), fileAnswer("bee\n"));
  // A link in the installation to a file outside it.
  writeFile(root.path() + "/secret.txt", "secret");
  // The link itself lies inside the installation, so only a check of the resolved target can
  // refuse it.
  ASSERT_EQ(symlink((root.path() + "/secret.txt").c_str(), (install + "/leak.txt").c_str()), 0);
  EXPECT_EQ(get("/leak.txt"), kNotFound);
  // A directory is no file.
  ASSERT_EQ(mkdir((install + "/dir.txt").c_str(), 0755), 0);
  // The directory is named like a text file so that its URL is accepted; a rejected URL would give
  // a 400 instead of this 404.
  EXPECT_EQ(get("/dir.txt"), kNotFound);
  // The preview comes from the log directory.
  writeFile(logs + "/vltprev.txt", "preview data");
  // The URL names downprev.txt, but the bytes come from vltprev.txt. The length line follows the
  // preview header directly, and the text has 12 bytes.
  Bytes preview = get("/downprev.txt");
  EXPECT_EQ(preview, kPreviewHeader + "Content-Length: 12\n\npreview data");
}

// The length is that of the page, not of the file. The 7 bytes of the log grow by 3 for each of
// the three "<" to 16, and the tags add 13 and 15, which makes 44.
TEST_F(HttpSession, ALogIsAPageWithItsOwnLength) {
  ASSERT_EQ(mkdir((install + "/logs").c_str(), 0755), 0);
  writeFile(install + "/logs/vlterror.log", "a<b\n<<\n");
  const Bytes body = "<BODY>\n<PRE>\na&lt;b\n&lt;&lt;\n</PRE>\n</BODY>\n";
  // The same URL is served with the brisko value 1 and refused with 0, as a bad request and not as
  // a missing file.
  EXPECT_EQ(get("/logs/vlterror.log", "h", 1), fileAnswer(body));
  EXPECT_EQ(get("/logs/vlterror.log", "h", 0), kBadRequest);
}

// A missing member gives a 404, while a damaged library gives a 500.
TEST_F(HttpSession, HelpMembersFromTheLibrary) {
  ASSERT_EQ(mkdir((install + "/EN_US").c_str(), 0755), 0);
  // The count takes 2 bytes and the three entries 216, so the data starts at 218. Member a ends at
  // 223 and b at 226, where c claims 99 bytes although only one follows.
  Bytes lib = Bytes("\x03\x00", 2) + entry("a.htm", 218, 5) + entry("b.htm", 223, 3) + entry("c.htm", 226, 99);
  writeFile(install + "/EN_US/wchelp.htl", lib + "AAAAA" + "BBB" + "C");
  EXPECT_EQ(get("/WCHELP/EN_US/a.htm"), fileAnswer("AAAAA"));
  EXPECT_EQ(get("/BACLIENT/WCHELP/EN_US/b.htm"), fileAnswer("BBB"));
  EXPECT_EQ(get("/WCHELP/EN_US/x.htm"), kNotFound);
  // Another language without its library: the EN_US one.
  EXPECT_EQ(get("/WCHELP/FR_FR/b.htm"), fileAnswer("BBB"));
  // A member whose range runs past the file's end.
  EXPECT_EQ(get("/WCHELP/EN_US/c.htm"), kInternalError);
  EXPECT_EQ(get("/WCXHELP/EN_US/a.htm"), kNotFound);
}

// What the session logs: an over-long Host header (7501) or URL (7502), a
// missing help member, and the retry in the default language.
TEST_F(HttpSession, RefusalsAndHelpLookupsAreLogged) {
  const std::string errorLog = logs + "/vlterror.log";
  // The error log is a global object, so whatever an earlier test left in it is cleared first.
  log_test::resetLog(errorLogFile);
  errorLogFile.InitializeLogFile(0, "vlterlog.pru", 10000, 'D', 0, 0);
  ASSERT_NE(errorLogFile.utOpenOutputFile(errorLog.c_str()), nullptr);
  ASSERT_EQ(mkdir((install + "/EN_US").c_str(), 0755), 0);
  // A single entry here, so its data starts at 2 + 72 = 74.
  writeFile(install + "/EN_US/wchelp.htl", Bytes("\x01\x00", 2) + entry("a.htm", 74, 1) + "A");
  // logged is a part of the expected log line, not the whole of it.
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
    const char* logged;
  };
  const Case cases[] = {
      {"Host too long", "GET / HTTP/1.0\nHost: " + std::string(70, 'h') + "\n\n", kBadRequest,
       "VLM7501E The Host header of the request is too long."},
      {"URL too long", "GET /" + std::string(1280, 'a') + " HTTP/1.0\n\n", kBadRequest,
       "VLM7502E The URL of the request is too long."},
      {"missing member", "GET /WCHELP/EN_US/x.htm HTTP/1.0\nHost: h\n\n", kNotFound,
       "Could not find help member 'x.htm'"},
      {"another language", "GET /WCHELP/FR_FR/a.htm HTTP/1.0\nHost: h\n\n", fileAnswer("A"),
       "Attempting to open the library in the default language (EN_US)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(serve({c.request}), c.answer);
    // The lines may still be in the stream's buffer, while the check reads the file through a
    // stream of its own.
    fflush(errorLogFile.stream);
    std::ifstream in(errorLog);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log grows over all the cases, so exactly one hit shows that a message was written once
    // and by no earlier case.
    int times = 0;
    for (size_t at = text.find(c.logged); at != std::string::npos; at = text.find(c.logged, at + 1)) ++times;
    EXPECT_EQ(times, 1) << text;
  }
  // The log file lies in this test's temporary directory, so the global log has to let go of it
  // before the directory is removed.
  log_test::resetLog(errorLogFile);
}

// An IPv6 host shows the two forms apart: the codebase keeps brackets and port, while
// agent_machine is the bare "::1".
TEST_F(HttpSession, HubPagesCarryTheHostAndThePort) {
  Bytes ba = get("/BACLIENT", "[::1]:1581");
  // Searching backwards from position 0 can match only at the start, so this tests how the page
  // begins.
  ASSERT_EQ(ba.rfind("HTTP/1.0 200 OK\nServer: KVD_HTTP/0.1\n\n\n<title>Web Client</title>\n", 0), 0u) << ba.substr(0, 200);
  EXPECT_NE(ba.find("codebase = \"http://[::1]:1581\" tcpp = \"1500\" loginID = \"\""), std::string::npos);
  const Bytes params = "<PARAM NAME=codebase VALUE=\"http://[::1]:1581/\">\n<PARAM NAME=tcpp VALUE=\"1500\">\n"
                       "<PARAM NAME=agent_machine VALUE=\"::1\">\n<PARAM NAME=loginID VALUE=\"\">\n";
  size_t first = ba.find(params);
  ASSERT_NE(first, std::string::npos) << ba;
  // The parameters appear twice, once for the APPLET element and once for the OBJECT around it.
  EXPECT_NE(ba.find(params, first + 1), std::string::npos);
  EXPECT_NE(ba.find("<PARAM NAME=version VALUE=\"6.1.5.0. \">\n<PARAM NAME=platform_name VALUE=\"SUN SOLARIS\">\n"),
            std::string::npos);
  for (const char* note : {"Ixora Plugin needed", "HP Plugin needed", "IRIX Plugin needed", "Linux orvex Plugin needed"})
    EXPECT_NE(ba.find(note), std::string::npos) << note;
  // The URL carries "u" as login and "t" as token, and neither may show up in the page.
  Bytes admin = get("/ADMIN/u/t/BACLIENT");
  EXPECT_NE(admin.find("<PARAM NAME=loginID VALUE=\"\">\n<PARAM NAME=loginPW VALUE=\"\">\n<PARAM NAME=sec_token VALUE=\"\">"),
            std::string::npos);
  Bytes main = get("/MAIN");
  EXPECT_NE(main.find("<p><A HREF=BACLIENT>Morvane Depot Backup/Archive client</A>\n"), std::string::npos) << main;
  EXPECT_NE(main.find("<p>Morvane Depot HSM client - Not installed\n"), std::string::npos) << main;
  // The page is served when asked for directly, although the main hub above lists this client as
  // not installed.
  Bytes hsm = get("/HSMCLIENT");
  EXPECT_NE(hsm.find("<applet code=\"COM.znx.storage.ovra.cadmin.clientgui.DVltApplet.class\" archive=\"/vlt.jar\" "
                     "width=415 height=350>\n<param name=tcpp value=\"1500\">\n"),
            std::string::npos)
      << hsm;
}

// The backup-archive hub's body: every quoted piece of the page, in the
// page's order (the addresses of the plug-in pages and the detection blocks
// lie between them).
TEST_F(HttpSession, TheBackupArchiveHubHoldsItsPiecesInOrder) {
  // Stops at the opening quote of pluginspage, because the address after it differs between the
  // platforms.
  const Bytes embed =
      "CODE = \"COM.znx.storage.ovra.cadmin.clientgui.DVltApplet.class\" ARCHIVE = \"/vlt.jar\" "
      "WIDTH = 760 HEIGHT = 600 codebase = \"http://[::1]:1581\" tcpp = \"1500\" loginID = \"\" "
      "loginPW = \"\" sec_token = \"\" version = \"6.1.5.0. \" platform_name = \"SUN SOLARIS\" "
      "scriptable=false pluginspage=\"";
  // The four named platform branches have two blanks after the type and the final else has one, so
  // they are kept as separate strings.
  const Bytes twoBlanks = "<EMBED type=\"application/x-java-applet;version=1.5\"  " + embed;
  const Bytes oneBlank = "<EMBED type=\"application/x-java-applet;version=1.5\" " + embed;
  const Bytes params = "<PARAM NAME=codebase VALUE=\"http://[::1]:1581/\">\n";
  const std::vector<Bytes> pieces = {
      "HTTP/1.0 200 OK\nServer: KVD_HTTP/0.1\n\n\n",
      "<title>Web Client</title>\n<meta name=\"pragma\" Content=\"no-cache\">\n",
      "<SCRIPT LANGUAGE=\"JavaScript\"><!--\n",
      "var _info = navigator.userAgent; var _ns = false; var _ns6 = false;\n",
      "var _ie = (_info.indexOf(\"MSIE\") > 0 && _info.indexOf(\"Windows 3.1\") < 0);\n",
      "var numPlugins = navigator.plugins.length;var hasPlugin = false; var plugin = null;\n",
      "//--></SCRIPT>\n<COMMENT><SCRIPT LANGUAGE=\"JavaScript1.1\"><!--\n",
      "var _ns = (navigator.appName.indexOf(\"Netscape\") >= 0 && ((_info.indexOf(\"Win\") > 0 && "
      "_info.indexOf(\"Win16\") < 0 && java.lang.System.getProperty(\"os.version\").indexOf(\"3.5\") < 0) || "
      "(_info.indexOf(\"Sun\") > 0) || (_info.indexOf(\"Linux\") > 0) || (_info.indexOf(\"Ixora\") > 0) || "
      "(_info.indexOf(\"HP-UX\") > 0) || (_info.indexOf(\"IRIX\") > 0)));\n",
      "var _ns6 = ((_ns == true) && (_info.indexOf(\"Mozilla/5\") >= 0));\n//--></SCRIPT></COMMENT>\n",
      "<SCRIPT LANGUAGE=\"JavaScript\"><!--\nif (_ie == true)\n",
      "{\n\tif (_info.indexOf(\"Win\") > 0)\n\t{\n\t\tdocument.writeln('<BR> <OBJECT "
      "classid=\"clsid:8AD9C840-044E-11D1-B3E9-00805F499D93\" WIDTH = 760 HEIGHT = 600 codebase=\"",
      "\"><NOEMBED><XMP>');\n\t}\n}\n",
      "else if (_ns == true)\n{\n\tif (_info.indexOf(\"Ixora\") > 0)\n\t{\n",
      "if(hasPlugin)",
      twoBlanks,
      "\"><NOEMBED><XMP>');",
      "else if (_info.indexOf(\"HP-UX\") > 0)",
      twoBlanks,
      "else if (_info.indexOf(\"IRIX\") > 0)",
      twoBlanks,
      "else if (_info.indexOf(\"orvex\") > 0)",
      twoBlanks,
      "else",
      oneBlank,
      "\t\t}\n}\n",
      "//--></SCRIPT>\n",
      "<APPLET CODE=\"COM.znx.storage.ovra.cadmin.clientgui.DVltApplet.class\" ARCHIVE=\"/vlt.jar\" "
      "WIDTH=760 HEIGHT=600></XMP>\n",
      params,
      "</APPLET></NOEMBED></EMBED>\n",
      params,
      "</OBJECT>\n",
      "Ixora Plugin needed",
      "HP Plugin needed",
      "IRIX Plugin needed",
      "Linux orvex Plugin needed",
  };
  const Bytes page = get("/BACLIENT", "[::1]:1581");
  size_t at = 0;
  // Each search starts behind the previous match, so a piece listed several times, such as
  // twoBlanks or params, needs a separate occurrence for each entry.
  for (size_t i = 0; i < pieces.size(); ++i) {
    size_t found = page.find(pieces[i], at);
    ASSERT_NE(found, std::string::npos) << "piece " << i << " not after offset " << at << ":\n"
                                        << pieces[i] << "\n---- page:\n" << page;
    at = found + pieces[i].size();
  }
  // The page starts with its headers.
  EXPECT_EQ(page.rfind(pieces[0], 0), 0u);
}

// The Host line has no line feed and stays pending until the wait of 1 second runs out. That
// counts as no request, so nothing is sent, yet the result is still 131.
TEST_F(HttpSession, ARequestThatNeverEndsIsClosedUnanswered) {
  cad::setRequestWaitSeconds(1);
  int rc = -99;
  // The first line comes, the rest never does.
  EXPECT_EQ(serve({"GET / HTTP/1.0\nHost: h"}, 0, &rc), "");
  EXPECT_EQ(rc, 131);
}

TEST_F(HttpSession, AcceptableHosts) {
  // Each is a name, a number address or a bracketed literal, with and without a port.
  for (const char* host : {"h", "h:1581", "a-b.example.com:80", "[::1]", "[::1]:1581", "10.0.0.5:1581"})
    EXPECT_TRUE(isAcceptableHost(host)) << host;
  // Among these "[g::1]" fails because g is no hex digit, "[::1]x" because only a colon may follow
  // the bracket, and "h:" because a port needs at least one digit.
  for (const char* host : {"", ":80", "h:", "h:x", "a b", "[::1", "[]", "[::1]x", "h\"", "<h>", "[g::1]"})
    EXPECT_FALSE(isAcceptableHost(host)) << host;
}

}  // namespace
