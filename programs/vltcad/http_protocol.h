// The daemon's HTTP/1.0 server: one GET per connection, answered and
// closed. `htComm_o` carries the bytes (over the accepted connection, or a
// socket of its own in tests); `DHttpProtocol` reads the request, checks it
// and sends the hub pages, files, help members and fixed responses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Comm_p;

// The operations over one connection, in the system's order.
struct htComm_o {
  int (*htInit)(htComm_o* self);
  int (*htTerm)(htComm_o* self);
  int (*htSend)(htComm_o* self, const uint8_t* data, uint32_t length);
  // What is available within the seconds given, at most amount bytes: the
  // count, 0 for amount 0 or the peer's end, -1 on an error or time-out.
  int (*htRecv)(htComm_o* self, uint8_t* buffer, int amount, int waitSeconds);
  int (*htFlush)(htComm_o* self);
  void (*htAbort)(htComm_o* self);
  int (*htGetCommMethod)(htComm_o* self);
  // The peer's address; the host name in the buffer turned into an address
  // (a numeric one stays, anything else becomes the local end's): 1, or 0.
  int (*htGetCommAddrString)(htComm_o* self, char* buffer);
  int (*htGetCommAddrStringFromName)(htComm_o* self, char* buffer);
  Comm_p* comm;  // the accepted connection, owned (null over a socket)
  int poolHandle;
  int fd;        // the socket of new_HtCommOverSocket, owned; else -1
};

// Over the accepted connection (its pool destroyed with it).
htComm_o* new_HtComm(Comm_p* comm, int poolHandle);
// Over a connected socket (tests).
htComm_o* new_HtCommOverSocket(int fd);
void delete_HtComm(htComm_o* comm);

namespace cad {
// The wait for a complete request (tests shorten it); 0 or less restores it.
void setRequestWaitSeconds(int seconds);
}  // namespace cad

class DHttpProtocol {
 public:
  // Owns the connection.
  DHttpProtocol(htComm_o* comm, const std::string& installDir, const std::string& logDir, int tcpPort,
                int briskoView);
  ~DHttpProtocol();
  DHttpProtocol(const DHttpProtocol&) = delete;
  DHttpProtocol& operator=(const DHttpProtocol&) = delete;

  // 0 after a served request, 131 after one that cannot be read or parsed.
  int ExecuteProtocol();
  int EndProtocol();

  // Reading.
  int GetRequest();
  int ProcessLine(const std::string& line);
  int ProcessRequest();

  // Sending: 0 or the first send error (-1 for a file that cannot be served).
  int SendFile(const std::string& path);
  int SendMember(const std::string& path);
  int SendMainHub();
  int SendBAHub(const std::string& loginId, const std::string& token);
  int SendHSMHub(const std::string& loginId, const std::string& token);
  int SendPreviewHtml();
  int DetermineWhatToSend(const std::string& loginId, const std::string& token);
  int SetParameters(const std::string& loginId, const std::string& token, const std::string& agentMachine,
                    const std::string& host);
  int SendStaticResponse(const char* const* lines, size_t count);
  int SendBuffer(const std::string& text);
  int SendBuffer(const uint8_t* data, size_t length);
  int SendErrorMsg();

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::string& host() const { return host_; }
  const std::string& agentMachine() const { return agentMachine_; }

 private:
  int sendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool resolvedInside(const std::string& path, const std::string& root, std::string* resolved);

  htComm_o* comm_;
  std::string docRoot_;
  std::string logDir_;
  int tcpPort_;
  int state_ = 0;
  int briskoView_;
  uint16_t appletTagSource_ = 0;
  int appletTagFlag_ = 0;
  uint16_t installed_ = 0;
  int16_t componentCount_ = 0;
  std::string method_, url_, host_, agentMachine_;
};

// 1 when the path has at least two "."-separated parts and the second is
// "htm" (any case).
int IsFileConvertCandidate(const std::string& path);
// A Host value this server takes: letters, digits, "." and "-", or an IPv6
// literal in brackets, each with an optional ":port".
bool isAcceptableHost(const std::string& host);
