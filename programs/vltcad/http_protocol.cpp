/*
 * Serves one HTTP request on a connection and sends back a page, a file or a fixed error answer.
 * DHttpProtocol does its input and output through the function table in htComm_o, so the same code
 * runs over an accepted Comm_p connection or a plain socket. ExecuteProtocol looks up the
 * installed components and has GetRequest collect the header lines under one deadline, while
 * ProcessLine fills method_, url_ and host_. ProcessRequest then picks the answer and flushes it.
 * The caller must run EndProtocol before the object is destroyed, since the destructor releases
 * the connection.
 */
#include "programs/vltcad/http_protocol.h"

#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/core/memory_pool.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "programs/vltagent/shared/process_control.h"
#include "programs/vltcad/cad_constants.h"
#include "programs/vltcad/help_library.h"
#include "programs/vltcad/http_url.h"

namespace {

// Ends in its own line feed because it stands as a complete header line inside the tables below.
constexpr const char* kServer = "Server: KVD_HTTP/0.1\n";
constexpr const char* kAppletClass = "COM.znx.storage.ovra.cadmin.clientgui.DVltApplet.class";
constexpr const char* kPlatformName = "SUN SOLARIS";
// Bits of installed_; a host may have both set.
constexpr uint16_t kInstalledBA = 1;
constexpr uint16_t kInstalledHSM = 2;
constexpr uint8_t kValuePeerAddress = 3;
constexpr uint8_t kValueLocalAddress = 5;

const char* const response_header[] = {"HTTP/1.0 200 OK\n", kServer};
// The line before it already ends in a line feed, so the first of these two makes the empty line
// that closes the headers and the second is already part of the body.
const char* const entity_header[] = {"\n\n"};
// Ends without an empty line, so that a Content-Length line can still follow it when the preview
// file is sent.
const char* const preview_header[] = {
    "HTTP/1.0 200 OK\n", kServer,
    "Content-type: application/force-download\r\nContent-Disposition: attachment; "
    "filename=vltprev.txt\r\nContent-Transfer-Encoding: binary\r\n"};
// Also left open at the end: DetermineWhatToSend adds the Location line and then entity_header.
const char* const redirect_header[] = {"HTTP/1.0 302 Redirected\n", "WWW-Authenticate: Basic\n", kServer};
const char* const bad_request[] = {"HTTP/1.0 400 Bad Request\n",
                                   kServer,
                                   "Content-type: text/html\n",
                                   "\n\n",
                                   "<HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n",
                                   "<BODY><H1>400 Bad Request</H1>\n",
                                   "The request is not recognized by this server.\n",
                                   "</BODY>\n"};
const char* const file_not_found[] = {"HTTP/1.0 404 Not Found\n",
                                      kServer,
                                      "Content-type: text/html\n",
                                      "\n\n",
                                      "<HEAD><TITLE>404 Not Found</TITLE></HEAD>\n",
                                      "<BODY><H1>404 Not Found</H1>\n",
                                      "The requested URL was not found on this server.\n",
                                      "</BODY>\n"};
const char* const internal_error[] = {"HTTP/1.0 500 Internal Error\n",
                                      kServer,
                                      "Content-type: text/html\n",
                                      "\n\n",
                                      "<HEAD><TITLE>500 Internal Error</TITLE></HEAD>\n",
                                      "<BODY><H1>500 Internal Error</H1>\n",
                                      "The server encountered an unexpected condition ",
                                      "which prevented it from fulfilling the request.\n",
                                      "</BODY>\n"};
const char* const notImplemented_response[] = {"HTTP/1.0 501 Not Implemented\n",
                                               kServer,
                                               "Content-type: text/html\n",
                                               "\n\n",
                                               "<HEAD><TITLE>501 Not Implemented</TITLE></HEAD>\n",
                                               "<BODY><H1>501 Not Implemented</H1>\n",
                                               "The requested method is not implemented on this server.\n",
                                               "</BODY>\n"};
// These tags go around a log that is shown as a page. Their 13 bytes before and 15 after count in
// the page's Content-Length.
const char* const htmlPRE_TagStart[] = {"<BODY>\n", "<PRE>\n"};
const char* const htmlPRE_TagEnd[] = {"</PRE>\n", "</BODY>\n"};

// Takes the array by reference, so the count comes from its type; a plain pointer does not compile
// here.
template <size_t N>
constexpr size_t countOf(const char* const (&)[N]) {
  return N;
}
// Usable only inside DHttpProtocol members and only with a real array, because countOf needs the
// array type.
#define SEND_STATIC(table) SendStaticResponse(table, countOf(table))

// Atomic because the sessions that read it may run on other threads than the one that sets it, as
// they do in the tests.
std::atomic<int> requestWaitSeconds{cad::kRequestWaitSeconds};

// Ignores case, so "post" is taken as POST and "HOST" as the host header.
bool is(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Text made only of white space gives an empty string: start runs up to end and the second loop
// does not move.
std::string trim(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && isspace(static_cast<unsigned char>(text[start]))) ++start;
  while (end > start && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(start, end - start);
}

// Copies the message into a string and frees the buffer at once, so callers have nothing to
// release. A text that stays null gives an empty string.
std::string messageText(int number) {
  char* text = nullptr;
  nlsprintf(text, number);
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) vltFree(text, __FILE__, __LINE__);
  return out;
}

// ---- The transport over the accepted connection ------------------------------------

int commSocket(Comm_p* comm) { return comm->ipv6InUse ? comm->ipv6Socket : comm->ipv4Socket; }

int commInitOp(htComm_o*) { return 0; }
// Only closes the session; the memory goes later, in delete_HtComm. Without a connection there is
// nothing to close and the result is 0.
int commTermOp(htComm_o* self) {
  if (self->comm == nullptr) return 0;
  int rc = commClose(self->comm);
  if (rc != 0) LogMsgf("Error %d closing the ht session\n", rc);
  return rc;
}
int commSendOp(htComm_o* self, const uint8_t* data, uint32_t length) {
  int rc = commWrite(self->comm, const_cast<uint8_t*>(data), length);
  if (rc != 0 && TR_COMM) trPrintf(__FILE__, __LINE__, "Error %d sending ht request\n", rc);
  return rc;
}
int commRecvOp(htComm_o* self, uint8_t* buffer, int amount, int waitSeconds) {
  if (amount <= 0) return 0;
  Comm_p* comm = self->comm;
  // Bytes read ahead are there at once; else wait (bounded) for the socket.
  if (comm->tcp.recvHead == comm->tcp.recvTail) {
    // poll sees only the socket, not the bytes already read ahead, so polling while some are
    // buffered could wait out the whole time for data that is already here.
    pollfd p{commSocket(comm), POLLIN, 0};
    int ready;
    do {
      // An interrupting signal is no time-out, so the poll is started again.
      ready = poll(&p, 1, waitSeconds * 1000);
    } while (ready < 0 && errno == EINTR);
    // A time-out (0) and a poll error both come out as -1; GetRequest tells them apart by the time
    // left.
    if (ready <= 0) return -1;
  }
  int rc = 0;
  int got = commReadAvailable(comm, buffer, static_cast<uint32_t>(amount), &rc);
  // Failure can show in the count or in rc, so both are checked and the log prefers rc when it is
  // set.
  if (got < 0 || rc != 0) {
    LogMsgf("Error %d receiving ht request\n", rc != 0 ? rc : got);
    return -1;
  }
  return got;
}
int commFlushOp(htComm_o* self) {
  int rc = commFlush(self->comm, nullptr, 0);
  if (rc != 0) LogMsgf("Error %d flushing ht response\n", rc);
  return rc;
}
void commAbortOp(htComm_o*) {}
int commMethodOp(htComm_o* self) { return self->comm->methodNumber; }
int commAddrOp(htComm_o* self, char* buffer) { return commGetValue(self->comm, kValuePeerAddress, buffer); }
int commAddrFromNameOp(htComm_o* self, char* buffer) {
  return commGetValue(self->comm, kValueLocalAddress, buffer);
}

// ---- The transport over a socket of its own -----------------------------------------

int socketTermOp(htComm_o* self) {
  // Ends both directions, so the peer sees the end of the stream, but keeps the descriptor open.
  // delete_HtComm closes it, which keeps it from being closed twice.
  if (self->fd >= 0) shutdown(self->fd, SHUT_RDWR);
  return 0;
}
int socketSendOp(htComm_o* self, const uint8_t* data, uint32_t length) {
  size_t done = 0;
  // send may take only part of the data, so the loop goes on from what was accepted until all of
  // it is gone.
  while (done < length) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(self->fd, data + done, length - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}
int socketRecvOp(htComm_o* self, uint8_t* buffer, int amount, int waitSeconds) {
  if (amount <= 0) return 0;
  pollfd p{self->fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, waitSeconds * 1000);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return -1;
  ssize_t n = recv(self->fd, buffer, static_cast<size_t>(amount), 0);
  // A 0 from recv, the peer's end, is passed on as 0, so it stays distinct from the -1 of an error
  // or time-out.
  return n < 0 ? -1 : static_cast<int>(n);
}
int socketFlushOp(htComm_o*) { return 0; }
int socketMethodOp(htComm_o*) { return kCommMethodTcpIp; }
int socketAddrOp(htComm_o*, char* buffer) {
  // Needs room for 10 bytes, the terminating zero included; the callers here pass 128.
  strcpy(buffer, "127.0.0.1");
  return 1;
}
// "::1" holds only digits and colons and stays, while "h" is replaced by 127.0.0.1. An empty
// buffer stays empty and still gives 1, which is why SetParameters also tests the first character.
int socketAddrFromNameOp(htComm_o*, char* buffer) {
  // A numeric address stays; a name becomes the loopback end.
  for (const char* p = buffer; *p != '\0'; ++p)
    if (!isdigit(static_cast<unsigned char>(*p)) && *p != '.' && *p != ':') {
      strcpy(buffer, "127.0.0.1");
      break;
    }
  return 1;
}

}  // namespace

namespace cad {
void setRequestWaitSeconds(int seconds) { requestWaitSeconds.store(seconds > 0 ? seconds : kRequestWaitSeconds); }
}  // namespace cad

htComm_o* new_HtComm(Comm_p* comm, int poolHandle) {
  // The initializers follow the member order of htComm_o, so a change in the struct must be made
  // here and in new_HtCommOverSocket too. The -1 tells delete_HtComm that there is no socket to
  // close.
  auto* self = new htComm_o{commInitOp, commTermOp,  commSendOp, commRecvOp, commFlushOp,
                            commAbortOp, commMethodOp, commAddrOp, commAddrFromNameOp, comm, poolHandle, -1};
  return self;
}

htComm_o* new_HtCommOverSocket(int fd) {
  return new htComm_o{commInitOp,  socketTermOp,  socketSendOp, socketRecvOp, socketFlushOp, commAbortOp,
                      socketMethodOp, socketAddrOp, socketAddrFromNameOp, nullptr, 0, fd};
}

// Releases what the object owns: the pool when it was built over a connection, the descriptor when
// it was built over a socket. htTerm uses both, so it has to run before this.
void delete_HtComm(htComm_o* self) {
  if (self == nullptr) return;
  if (self->comm != nullptr) vltpDestroy(self->poolHandle, __FILE__, __LINE__);
  if (self->fd >= 0) close(self->fd);
  delete self;
}

int IsFileConvertCandidate(const std::string& path) {
  size_t dot = path.find('.');
  if (dot == std::string::npos) return 0;
  size_t next = path.find('.', dot + 1);
  // Only the part after the first dot counts. For "a.HTM.gz" dot is 1 and next is 5, so the length
  // is 3 and "HTM" gives 1; for "a.b.htm" the part is "b" and the result is 0.
  return is(path.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1), "htm") ? 1 : 0;
}

// Moves at past the name or the bracketed literal, after which only the end or a colon with digits
// may follow. For "[::1]:1581" close is 4, at becomes 5, host[5] is the colon and the digits start
// at 6.
bool isAcceptableHost(const std::string& host) {
  size_t at = 0;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    // Refuses a bracket that is not closed, and "[]", where nothing stands between the brackets.
    if (close == std::string::npos || close == 1) return false;
    for (size_t i = 1; i < close; ++i)
      if (!isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
    at = close + 1;
  } else {
    while (at < host.size() && (isalnum(static_cast<unsigned char>(host[at])) || host[at] == '.' || host[at] == '-'))
      ++at;
    // No name character at the start: an empty value or one such as ":80".
    if (at == 0) return false;
  }
  if (at == host.size()) return true;
  // Refuses anything but a colon after the name, as in "[::1]x", and a colon with no digit after
  // it, as in "h:".
  if (host[at] != ':' || at + 1 == host.size()) return false;
  for (size_t i = at + 1; i < host.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(host[i]))) return false;
  return true;
}

DHttpProtocol::DHttpProtocol(htComm_o* comm, const std::string& installDir, const std::string& logDir, int tcpPort,
                             int briskoView)
    : comm_(comm), docRoot_(installDir), logDir_(logDir), tcpPort_(tcpPort), briskoView_(briskoView) {
  // ProcessRequest appends the resource directly to docRoot_, so the slash has to be there.
  if (docRoot_.empty() || docRoot_.back() != '/') docRoot_.push_back('/');
  // Unlike docRoot_, an empty log directory stays empty.
  if (!logDir_.empty() && logDir_.back() != '/') logDir_.push_back('/');
}

// Does not end the session itself: EndProtocol has to be called earlier, while the connection
// still exists.
DHttpProtocol::~DHttpProtocol() { delete_HtComm(comm_); }

int DHttpProtocol::EndProtocol() { return comm_->htTerm(comm_); }

int DHttpProtocol::sendf(const char* format, ...) {
  char buffer[cad::kHttpIoBufferSize];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return -1;
  // vsnprintf returns the length the full text would have, which can exceed the buffer. The
  // minimum keeps the send within what was written, so longer text is cut to one byte less than
  // the buffer.
  return SendBuffer(reinterpret_cast<const uint8_t*>(buffer), std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

int DHttpProtocol::SendBuffer(const uint8_t* data, size_t length) {
  // The ASCII code set is this host's: the bytes go as they are.
  int rc = comm_->htSend(comm_, data, static_cast<uint32_t>(length));
  if (rc != 0 && TR_GENERAL) trPrintf(__FILE__, __LINE__, "SendBuffer: Error writing to http socket.\n");
  return rc;
}

// Sends at most kHttpIoBufferSize bytes and drops the rest, so longer content must be passed in
// pieces.
int DHttpProtocol::SendBuffer(const std::string& text) {
  return SendBuffer(reinterpret_cast<const uint8_t*>(text.data()), std::min(text.size(), cad::kHttpIoBufferSize));
}

// Stops at the first line that fails and returns its code. Lengths come from strlen, so the tables
// can hold text only, with no zero byte inside.
int DHttpProtocol::SendStaticResponse(const char* const* lines, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int rc = SendBuffer(reinterpret_cast<const uint8_t*>(lines[i]), strlen(lines[i]));
    if (rc != 0) {
      if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "SendStaticResponse: Error writing to http socket.\n");
      return rc;
    }
  }
  return 0;
}

int DHttpProtocol::ExecuteProtocol() {
  if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "ExecuteProtocol(%p): Starting new HTTP Protocol Session.\n", this);
  // Must come before ProcessRequest: the redirection and the main hub choose by these two fields.
  psdiGetInstalledComponents(&installed_, reinterpret_cast<uint16_t*>(&componentCount_));
  comm_->htInit(comm_);
  int rc = GetRequest();
  // The result is 0 for any request that was read to its end, even when the answer is a 400, 404
  // or 501.
  if (rc == 0) return ProcessRequest();
  // The message goes through "%s", so a percent sign in it is not taken as a format.
  if (rc == cad::kRcHostTooLong) LogMsgf("%s", messageText(7501).c_str());
  if (rc == cad::kRcUrlTooLong) LogMsgf("%s", messageText(7502).c_str());
  // A peer that sent nothing complete in time is closed unanswered.
  if (rc != cad::kRcNoRequest) {
    // The answer may sit in the connection's buffer, so it is flushed before the caller ends the
    // session.
    SEND_STATIC(bad_request);
    comm_->htFlush(comm_);
  }
  // Each failure to read gives the caller this same code, whatever GetRequest returned.
  return cad::kRcHttpNotBuilt;
}

// Reads until the empty line after the headers. state_ is 0 before the request line, 1 while
// headers are read, 2 once the empty line is seen and 3 when done; a failure leaves it where it
// was.
int DHttpProtocol::GetRequest() {
  // Bytes after the last line feed wait for the rest of their line.
  std::string pending;
  size_t headerBytes = 0;
  std::vector<uint8_t> buffer(cad::kHttpIoBufferSize);
  // One deadline covers the whole request, so a peer that sends a byte now and then cannot extend
  // it. The steady clock is not moved by changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(requestWaitSeconds.load());
  state_ = 0;
  while (state_ < 2) {
    // Whole seconds, rounded up, of the time still allowed.
    auto secondsLeft = [&] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      // With 1500 ms left this gives 2, with 1 ms left it gives 1. Rounding down would give 0 in
      // the last second and end the wait too early.
      return ms <= 0 ? 0 : (ms + 999) / 1000;
    };
    auto left = secondsLeft();
    if (left <= 0) return cad::kRcNoRequest;
    int got = comm_->htRecv(comm_, buffer.data(), static_cast<int>(buffer.size() - 1), static_cast<int>(left));
    if (got <= 0) {
      LogMsgf("Error reading http request.\n");
      // A failure with at most a second left counts as a time-out, which goes unanswered. An
      // earlier failure, or the peer's end (0), counts as unreadable and is answered with a 400.
      return got < 0 && secondsLeft() <= 1 ? cad::kRcNoRequest : cad::kRcUnreadable;
    }
    headerBytes += static_cast<size_t>(got);
    // Checked before the bytes are appended, so pending cannot grow past the limit even when no
    // line feed ever comes.
    if (headerBytes > cad::kHeaderBlockMax) return cad::kRcHeaderTooLarge;
    pending.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end = pending.find('\n'); end != std::string::npos && state_ < 2; end = pending.find('\n', start)) {
      std::string line = pending.substr(start, end - start);
      start = end + 1;
      // Makes CR LF and plain LF line ends equal; a line holding only a CR becomes the empty line
      // that ends the headers.
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
      // An empty line ends the request even when no request line came before it. method_ is then
      // empty and ProcessRequest answers with a 400.
      if (line.empty()) {
        state_ = 2;
        break;
      }
      int rc = ProcessLine(line);
      if (rc != 0) return rc;
    }
    // Drops the lines already handled and keeps the started one: "GET / HTTP/1.0\nHos" leaves
    // "Hos", which the next read completes.
    pending.erase(0, start);
  }
  state_ = 3;
  return 0;
}

// The first line is split at blanks into method and URL, with anything after them ignored. For
// "GET /x HTTP/1.0" a is 0, b is 3, c is 4 and d is 6, which gives "GET" and "/x". Missing parts
// become empty strings.
int DHttpProtocol::ProcessLine(const std::string& line) {
  if (state_ == 0) {
    size_t a = line.find_first_not_of(' ');
    size_t b = a == std::string::npos ? std::string::npos : line.find(' ', a);
    method_ = a == std::string::npos ? "" : line.substr(a, b == std::string::npos ? std::string::npos : b - a);
    size_t c = b == std::string::npos ? std::string::npos : line.find_first_not_of(' ', b);
    size_t d = c == std::string::npos ? std::string::npos : line.find(' ', c);
    url_ = c == std::string::npos ? "" : line.substr(c, d == std::string::npos ? std::string::npos : d - c);
    state_ = 1;
    return url_.size() > cad::kUrlMax ? cad::kRcUrlTooLong : 0;
  }
  size_t colon = line.find(':');
  // A line without a colon is skipped, not refused.
  if (colon == std::string::npos) return 0;
  std::string name = line.substr(0, colon);
  // Blanks are taken out of the name, so "Host :" is recognized too.
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  if (!is(name, "host")) return 0;  // content-length and user-agent are not used either
  // A later Host header replaces an earlier one. An empty value is refused by the check at the
  // end, but a request with no Host header passes with host_ empty.
  host_ = trim(line.substr(colon + 1));
  if (host_.size() > cad::kHostMax) return cad::kRcHostTooLong;
  if (!host_.empty() && host_[0] == '[') {
    size_t close = host_.find(']');
    // The colons of an IPv6 literal do not separate a port, so the brackets decide: "[::1]:1581"
    // has close at 4 and gives "::1".
    agentMachine_ = trim(host_.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  } else {
    agentMachine_ = trim(host_.substr(0, host_.find(':')));
  }
  // Both length checks come before the check of the characters, so an over-long name is reported
  // as too long whatever it contains.
  if (agentMachine_.size() > cad::kAgentMachineMax) return cad::kRcHostTooLong;
  // The value goes into pages, scripts and a Location line.
  if (!isAcceptableHost(host_)) return cad::kRcBadHost;
  return 0;
}

int DHttpProtocol::ProcessRequest() {
  std::string path = docRoot_;
  if (is(method_, "GET")) {
    reqFunc_t kind = kReqInvalid;
    std::string loginId, token, resource;
    // kind starts as kReqInvalid, so a URL that sets nothing falls to the default case and gets a
    // 400.
    htParseUrl(url_, &kind, &loginId, &token, &resource, briskoView_);
    path += resource;
    // The pages and the redirection are built with neither.
    loginId.clear();
    // Cleared after parsing, so a login or token given in the URL does not come back in the page.
    token.clear();
    switch (kind) {
      case kReqMainHub: SendMainHub(); break;
      case kReqBAHub: SendBAHub(loginId, token); break;
      case kReqHSMHub: SendHSMHub(loginId, token); break;
      case kReqFile: SendFile(path); break;
      case kReqMember:
      case kReqBAMember:
      case kReqHSMMember: SendMember(path); break;
      case kReqRoot: DetermineWhatToSend(loginId, token); break;
      case kReqPreview: SendPreviewHtml(); break;
      default: SEND_STATIC(bad_request); break;
    }
  } else if (is(method_, "POST") || is(method_, "HEAD")) {
    SEND_STATIC(notImplemented_response);
  } else {
    SEND_STATIC(bad_request);
  }
  // The one flush for all branches; the senders only hand over their bytes.
  comm_->htFlush(comm_);
  // Send errors are not passed on: 0 means that the request was handled, not that the peer got the
  // answer.
  return 0;
}

// Redirects to the hub of the only installed component, or to MAIN when the count is not exactly
// one.
int DHttpProtocol::DetermineWhatToSend(const std::string&, const std::string&) {
  const std::string host = host_.substr(0, cad::kAgentMachineMax);
  const char* target = "MAIN";
  if (componentCount_ == 1) {
    if (installed_ & kInstalledBA)
      target = "BACLIENT";
    else if (installed_ & kInstalledHSM)
      target = "HSMCLIENT";
    else
      return cad::kRcHttpNotBuilt;
  }
  int rc = SEND_STATIC(redirect_header);
  if (rc == 0) rc = sendf("Location: %s://%s/%s\n", "http", host.c_str(), target);
  if (rc == 0) rc = SEND_STATIC(entity_header);
  return rc;
}

int DHttpProtocol::SendPreviewHtml() { return SEND_STATIC(preview_header); }

int DHttpProtocol::SendMainHub() {
  // Zeroed, so the message below gets an empty string if no address is written.
  char peer[128] = {};
  comm_->htGetCommAddrString(comm_, peer);
  nlprintf(3006, peer);
  // From here on the first send that fails skips all later ones, and its code is returned.
  int rc = SEND_STATIC(response_header);
  if (rc == 0) rc = SEND_STATIC(entity_header);
  if (rc == 0)
    rc = sendf("<title>%s</title>\n<meta name=\"pragma\" Content=\"no-cache\">\n", messageText(15322).c_str());
  if (rc == 0) rc = SendBuffer(std::string("<body bgcolor=#FFFFFF bgproperties=fixed>\n"));
  if (rc == 0) rc = SendBuffer(std::string("<p><img src=wchelp/images/bannerx.gif>\n"));
  if (rc == 0)
    rc = (installed_ & kInstalledBA) ? sendf("<p><A HREF=%s>Morvane Depot Backup/Archive client</A>\n", "BACLIENT")
                                     : SendBuffer(std::string("<p>Morvane Depot Backup/Archive client - Not installed\n"));
  if (rc == 0)
    rc = (installed_ & kInstalledHSM) ? sendf("<p><A HREF=%s>Morvane Depot HSM client</A>\n", "HSMCLIENT")
                                      : SendBuffer(std::string("<p>Morvane Depot HSM client - Not installed\n"));
  if (rc == 0) rc = SendBuffer(std::string("</body>\n"));
  return rc;
}

// Writes the applet's parameters. host and the machine name go into quoted attributes unchanged,
// so this relies on ProcessLine having refused values with quotes or angle brackets.
int DHttpProtocol::SetParameters(const std::string& loginId, const std::string& token, const std::string& agentMachine,
                                 const std::string& host) {
  char machine[128] = {};
  // Copies at most 127 bytes, which leaves the last one as the terminating zero.
  memcpy(machine, agentMachine.data(), std::min(agentMachine.size(), sizeof machine - 1));
  if (comm_->htGetCommAddrStringFromName(comm_, machine) != 1 || machine[0] == '\0') {
    // The lookup works in place and may have changed the buffer, so the name is copied again
    // before it is used as the fallback.
    memset(machine, 0, sizeof machine);
    memcpy(machine, agentMachine.data(), std::min(agentMachine.size(), sizeof machine - 1));
  }
  int rc = sendf("<PARAM NAME=codebase VALUE=\"http://%s/\">\n", host.c_str());
  if (rc == 0) rc = sendf("<PARAM NAME=tcpp VALUE=\"%d\">\n", tcpPort_);
  if (rc == 0) rc = sendf("<PARAM NAME=agent_machine VALUE=\"%s\">\n", machine);
  if (rc == 0) rc = sendf("<PARAM NAME=loginID VALUE=\"%s\">\n", loginId.c_str());
  // The password parameter is written empty in every case.
  if (rc == 0) rc = SendBuffer(std::string("<PARAM NAME=loginPW VALUE=\"\">\n"));
  if (rc == 0) rc = sendf("<PARAM NAME=sec_token VALUE=\"%s\">\n", token.c_str());
  // Comes out as "6.1.5.0. ", with a blank as its last part.
  if (rc == 0) rc = sendf("<PARAM NAME=version VALUE=\"%d.%d.%d.%d.%s\">\n", 6, 1, 5, 0, " ");
  if (rc == 0) rc = sendf("<PARAM NAME=platform_name VALUE=\"%s\">\n", kPlatformName);
  if (rc == 0) rc = sendf("<PARAM NAME = \"code\" VALUE =\"%s\">\n", kAppletClass);
  if (rc == 0) rc = SendBuffer(std::string("<PARAM NAME = \"width\" VALUE =\"760\">\n<PARAM NAME = \"height\" VALUE =\"600\">\n"));
  if (rc == 0) rc = SendBuffer(std::string("<PARAM NAME = \"archive\" VALUE =\"/vlt.jar\">\n"));
  return rc;
}
