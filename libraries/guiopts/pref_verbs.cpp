/*
 * Carries the preferences between the agent and the option files as one XML document, cut into
 * chunks. A handler checks the verb waiting in the agent session's buffer and then loops,
 * receiving a diPrefChunk and replying until the byte counts reach the document's size; sendVerb
 * and receiveChunk do the framing. GuiRecord holds the option data in both directions:
 * diGetPreferences turns it into XML, prefApplyDocument reads the XML over it, guards the
 * passwords and has the editor write it. Replies are laid out in the session's buffer, so a
 * handler reads what it needs from the starting verb before it sends.
 */
#include "libraries/guiopts/pref_verbs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"
#include "common/core/bounded_copy.h"
#include "common/core/frontend_hooks.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"
#include "common/options/domains.h"
#include "common/platform/big_endian.h"
#include "libraries/guiopts/app_state.h"
#include "libraries/guiopts/gui_data.h"
#include "libraries/guiopts/gui_lists.h"
#include "libraries/guiopts/guiopts_constants.h"
#include "libraries/guiopts/pref_document.h"
#include "libraries/xmlhelper/xml_utility.h"

namespace {

constexpr int kRcOk = 0;
constexpr int kRcNoMemory = 102;
constexpr int kRcBadVerb = 136;
constexpr uint32_t kGetPref = 0x17F00;
constexpr uint32_t kSetPref = 0x18100;
constexpr uint32_t kShortVerb = 17;
constexpr uint32_t kChunkVerb = 32768;
// Data that arrives in a diPrefChunk starts four bytes later than the data sendVerb writes at byte
// 16, because four bytes that are not read follow the count.
constexpr uint32_t kChunkDataAt = 20;
// The message of a failed receive during diSetPref.
constexpr int kMsgRecvFailed = 20430;

// An 8 in byte 2 marks the extended header, with four-byte type and length fields at 4 and 8;
// otherwise byte 2 is the type itself and bytes 0 and 1 hold the length, so 00 11 gives 17.
uint32_t verbType(const uint8_t* verb) { return verb[2] == 8 ? GetFour(verb + 4) : verb[2]; }
uint32_t verbLength(const uint8_t* verb) {
  return verb[2] == 8 ? GetFour(verb + 8) : static_cast<uint32_t>((verb[0] << 8) | verb[1]);
}

void errorTrace(const char* text) { trLogPrintf(__FILE__, __LINE__, TR_ERROR, "%s", text); }

// Lays out a verb of the extended header in the session's buffer and sends
// it; data (may be null) goes from byte 16 on, followed by one zero byte.
int sendVerb(Sess_o* sess, uint32_t type, uint32_t count, const char* data, uint32_t length,
             const char* noMemory, const char* sendError) {
  uint8_t* buffer = sess->sessGetBufferP();
  if (buffer == nullptr) {
    errorTrace(noMemory);
    return kRcNoMemory;
  }
  const uint32_t total = kShortVerb + length;
  // Clearing total bytes first supplies the closing zero byte behind the data. With 32751 data
  // bytes total is 32768, without data it is 17.
  std::memset(buffer, 0, total);
  buffer[2] = 8;
  buffer[3] = 0xA5;
  SetFour(buffer + 4, type);
  SetFour(buffer + 8, total);
  SetFour(buffer + 12, count);
  if (length != 0) std::memcpy(buffer + 16, data, length);
  int rc = sess->sessSendVerb(buffer);
  if (rc != kRcOk) {
    // sendError is the format itself, so it must hold one %d for the return code, while noMemory
    // is printed as plain text.
    trLogPrintf(__FILE__, __LINE__, TR_ERROR, sendError, rc);
    return rc;
  }
  return sess->sessFlushVerb();
}

// Receives the next verb; 136 when it is no diPrefChunk or shorter than its
// count field.
int receiveChunk(Sess_o* sess, uint8_t*& verb, bool setting) {
  if (sess->sessGetBufferP() == nullptr) {
    errorTrace("ERROR allocating diPrefChunk verb buffer\n");
    return kRcNoMemory;
  }
  int rc = sess->sessRecvVerb(&verb);
  if (rc != kRcOk) {
    if (setting)
      trNlsLogPrintf(__FILE__, __LINE__, TR_SESSION, kMsgRecvFailed, rc);
    else
      trLogPrintf(__FILE__, __LINE__, TR_ERROR, "Error %d while recieving diPrefChunk verb\n", rc);
    return rc;
  }
  // The count fills bytes 12 to 15, so a length of 16 has to be certain before a caller reads it.
  if (verbType(verb) != VB_diPrefChunk || verbLength(verb) < 16) {
    errorTrace("Verbtype is not diPrefChunk!\n");
    return kRcBadVerb;
  }
  return kRcOk;
}

// The option-error report and the error log, for what the GUI's document
// asked and the agent did not do.
void report(const char* subject, const char* what) {
  trLogPrintf(__FILE__, __LINE__, TR_ERROR, "Preferences not applied: %s: %s\n", subject, what);
  optError* error = new_optError();
  if (error == nullptr) return;
  core::copyBounded(error->optionName, sizeof error->optionName, subject);
  core::copyBounded(error->line, sizeof error->line, what);
  error->rc = guiopts::kPrefReportRc;
  clReportOptionError(error);
  delete_optError(error);
}

// Tells whether the other end of the session's socket is this host. What cannot be determined,
// such as a missing session, a negative descriptor or a failing getpeername, counts as not local,
// so the password guard stays on.
bool isLoopbackPeer(Sess_o* sess) {
  if (sess == nullptr || sess->commObj == nullptr) return false;
  const int fd = sess->commObj->ipv6Socket >= 0 ? sess->commObj->ipv6Socket : sess->commObj->ipv4Socket;
  if (fd < 0) return false;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  // The top octet in host order decides, so the whole 127 block counts as loopback: 0x7F000001
  // shifted right by 24 is 127.
  if (peer.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr) >> 24) == 127;
  if (peer.ss_family == AF_INET6) {
    // An IPv4 peer on an IPv6 socket appears as a mapped address with the IPv4 address in its last
    // four bytes, so byte 12 is the octet tested above.
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return false;
}

struct ErrorDeleter {
  void operator()(optError* e) const { delete_optError(e); }
};
struct RecordDeleter {
  void operator()(optCommonGuiData* d) const { freeCommonGuiData(d); }
};

// A secret the GUI changed from off the loopback is put back and named.
template <std::size_t N>
void guardSecret(char (&edited)[N], const char (&now)[N], bool loopback, const char* keyword) {
  // strncmp stops at the first zero byte, so only the text counts. An unchanged secret passes from
  // every peer, which lets a GUI on another host send back the document it was given.
  if (std::strncmp(edited, now, N) == 0 || loopback) return;
  optWipeSecret(edited, N);
  std::memcpy(edited, now, N);
  report(keyword, "a new value is accepted only from the local host");
}

// The record of the option files, with the file-space lists filled in.
struct GuiRecord {
  std::unique_ptr<optError, ErrorDeleter> error{new_optError()};
  std::unique_ptr<optionCommonClass> editor;
  std::unique_ptr<optCommonGuiData, RecordDeleter> data;
  // These pointers own the lists that fillFileSpaces builds; the record in data only borrows them.
  // They stay null when a record is made for writing back.
  osListElement_t* lists[3] = {};
  DomainEntryList* notFound = nullptr;

  int make(Sess_o* serverSess) {
    if (error == nullptr) return kRcNoMemory;
    editor.reset(new (std::nothrow) optionCommonClass(1, optionsP, 0));
    if (editor == nullptr) return kRcNoMemory;
    editor->setSession(serverSess);
    data.reset(editor->getCommonGuiData(error.get()));
    if (data == nullptr) {
      // The editor's error code becomes the return value. A null record with code 0 is taken as
      // lack of memory, and is logged but not reported.
      const int rc = error->rc != 0 ? static_cast<int>(error->rc) : kRcNoMemory;
      trLogPrintf(__FILE__, __LINE__, TR_ERROR, "No preferences record of the option files (rc %d)\n", rc);
      if (error->rc != 0) clReportOptionError(error.get());
      return rc;
    }
    return kRcOk;
  }
  void fillFileSpaces() {
    lists[0] = data->localFileSpaces = getFileSpaceList(guiopts::kGuiFsLocal);
    lists[1] = data->networkFileSpaces = getFileSpaceList(guiopts::kGuiFsNetwork);
    lists[2] = data->removableFileSpaces = getFileSpaceList(guiopts::kGuiFsRemovable);
    notFound = data->domainNotFoundList = getDomainNotFoundList(data->domainList, lists, 3);
  }
  ~GuiRecord() {
    // The lists are freed through the owning pointers, and the record's copies are then cleared so
    // that freeCommonGuiData does not meet freed memory. The record goes before the editor that
    // produced it.
    for (osListElement_t* list : lists) listElementListDelete(list);
    optFreeDomainList(&notFound);
    if (data != nullptr) {
      data->localFileSpaces = data->networkFileSpaces = data->removableFileSpaces = nullptr;
      data->domainNotFoundList = nullptr;
    }
    data.reset();
    editor.reset();
  }
};

// The text with every password element taken out whole, its value wherever
// the sender put the line breaks: from "<Password" (or "<VmCPw") to the end
// of the element, "/>" or the closing tag; an element left open takes the
// rest of the text.
std::string withoutSecrets(const std::string& text) {
  std::string out = text;
  for (const char* name : {"Password", "VmCPw"}) {
    const std::string open = std::string("<") + name;
    const std::string close = std::string("</") + name;
    for (std::size_t at = out.find(open); at != std::string::npos; at = out.find(open, at)) {
      const std::size_t after = at + open.size();
      const char next = after < out.size() ? out[after] : '\0';
      // The character after the name must end it: Password followed by a blank or a bracket
      // matches, PasswordDir does not and stays. The end of the text counts as a zero byte, so a
      // tag cut off right after its name goes too.
      if (next != ' ' && next != '>' && next != '/' && next != '\t' && next != '\n' &&
          next != '\r' && next != '\0') {
        at = after;
        continue;
      }
      std::size_t tagEnd = out.find('>', after);
      std::size_t end = std::string::npos;
      // A slash before the bracket means that the element ends with this tag; a search for a
      // closing tag would take out text up to a later element's.
      if (tagEnd != std::string::npos && out[tagEnd - 1] == '/') {
        end = tagEnd + 1;
      } else if (tagEnd != std::string::npos) {
        std::size_t closing = out.find(close, tagEnd);
        if (closing != std::string::npos) {
          std::size_t closeEnd = out.find('>', closing);
          end = closeEnd != std::string::npos ? closeEnd + 1 : std::string::npos;
        }
      }
      out.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
  }
  return out;
}

}  // namespace

void TraceXMLDocument(const std::string& text) {
  if (!TR_CONFIG) return;
  trPrintf(__FILE__, __LINE__, "Tracing XML-Document:\n");
  // Secrets are taken out before the text is split, because an element may run over several lines
  // and a single line would not show that it belongs to a password.
  std::istringstream lines(withoutSecrets(text));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    trPrintf(__FILE__, __LINE__, "%s\n", line.c_str());
  }
  trPrintf(__FILE__, __LINE__, "Tracing XML-Document ended!\n");
}

namespace guiopts {

int prefSendDocument(Sess_o* agentSess, const std::string& document) {
  const auto length = static_cast<uint32_t>(document.size());
  int rc = sendVerb(agentSess, VB_diGetPrefResp, length, nullptr, 0, "ERROR allocating diGetPrefResp verb buffer\n",
                    "Error %d while sending diGetPrefResp verb\n");
  if (rc != kRcOk) return rc;
  // The sum has 64 bits so that a count near the top of its 32-bit range pushes it past length
  // instead of wrapping round to a small value.
  uint64_t total = 0;
  for (;;) {
    uint8_t* verb = nullptr;
    rc = receiveChunk(agentSess, verb, false);
    if (rc != kRcOk) return rc;
    // The count both acknowledges and asks for more, so the next chunk starts where the GUI's
    // counts stand. For 70000 bytes the sums 0, 32751 and 65502 bring chunks of 32751, 32751 and
    // 4498, and 70000 ends the loop.
    total += GetFour(verb + 12);
    if (total == length) {
      if (TR_CONFIG)
        trPrintf(__FILE__, __LINE__, "Sent the whole XML document (%u bytes) to agent\n", length);
      return kRcOk;
    }
    if (total > length) {
      errorTrace("diPrefChunk counts more bytes than the document holds\n");
      return kRcBadVerb;
    }
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Sent %u bytes to agent\n", static_cast<uint32_t>(total));
    const uint32_t n = std::min<uint32_t>(length - static_cast<uint32_t>(total), kPrefChunkData);
    rc = sendVerb(agentSess, VB_diPrefChunkResp, n, document.data() + total, n,
                  "ERROR allocating diPrefChunkResp verb buffer\n", "Error %d while sending pChunkVerbResp verb\n");
    if (rc != kRcOk) return rc;
  }
}

int prefReceiveDocument(Sess_o* agentSess, std::string& document) {
  const auto size = static_cast<uint32_t>(document.size());
  uint32_t total = 0;
  for (;;) {
    uint8_t* verb = nullptr;
    int rc = receiveChunk(agentSess, verb, true);
    if (rc != kRcOk) return rc;
    const uint32_t length = verbLength(verb);
    const uint32_t count = GetFour(verb + 12);
    // This order keeps the unsigned subtractions from wrapping: length is at least 20 before 20 is
    // taken off, and total never exceeds size. With size 1000 and total 750 a count of 250 is
    // taken and 251 refused.
    if (length < kChunkDataAt || count > length - kChunkDataAt || count > size - total) {
      errorTrace("diPrefChunk count past the bytes received or announced\n");
      return kRcBadVerb;
    }
    std::memcpy(document.data() + total, verb + kChunkDataAt, count);
    total += count;
    // No reply is sent here; the last chunk is left for prefConfirmDocument, after the document
    // has been applied.
    if (total == size) {
      if (TR_CONFIG)
        trPrintf(__FILE__, __LINE__, "Recieved the whole XML document (%u bytes) from agent\n", size);
      return kRcOk;
    }
    if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Recieved %u bytes from agent\n", total);
    rc = sendVerb(agentSess, VB_diPrefChunkResp, total, nullptr, 0, "ERROR allocating diPrefChunkResp verb buffer\n",
                  "Error %d while sending pChunkVerbResp verb\n");
    if (rc != kRcOk) return rc;
  }
}

int prefConfirmDocument(Sess_o* agentSess, uint32_t size) {
  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Confirm to the agent that we recieved %u bytes\n", size);
  return sendVerb(agentSess, VB_diPrefChunkResp, size, nullptr, 0, "ERROR allocating diPrefChunkResp verb buffer\n",
                  "Error %d while sending pChunkVerbResp verb\n");
}

int prefApplyDocument(const char* document, std::size_t length, Sess_o* serverSess, bool peerIsLoopback) {
  GuiRecord record;
  if (record.make(serverSess) != kRcOk) return 0;
  cXML_Utility parsed(0u);
  try {
    if (!parsed.Parse(document, static_cast<unsigned>(length), false)) {
      report("Options", "the document does not parse");
      return 0;
    }
  } catch (const cTextException& e) {
    report("Options", e.what());
    return 0;
  }
  if (TR_CONFIG) TraceXMLDocument(std::string(document, length));
  optCommonGuiData& data = *record.data;
  try {
    DOptCommonGuiData reader(data, parsed);
    // currentData gives the values to compare the document's secrets with; the guard has to run
    // before setCommonGuiData writes the record.
    const optCommonGuiData& now = record.editor->currentData();
    guardSecret(data.password.text, now.password.text, peerIsLoopback, "PASSWORD");
    guardSecret(data.vmPassword.text, now.vmPassword.text, peerIsLoopback, "VMCPW");
    if (record.editor->setCommonGuiData(&data) != 1) {
      report("Options", "the option files could not be written");
      return 0;
    }
  } catch (const cTextException& e) {
    report("Options", e.what());
    return 0;
  }
  return 1;
}

}  // namespace guiopts

int diGetPreferences(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diGetPreferences()\n");
  struct Exit {
    // A destructor writes the exit trace, so it appears on every return path, and after GuiRecord
    // is gone because exitTrace is declared first.
    ~Exit() {
      if (TR_EXIT) trPrintf(__FILE__, __LINE__, "<========= Exeting diGetPreferences()\n");
    }
  } exitTrace;
  const uint8_t* verb = agentSess != nullptr ? agentSess->sessGetBufferP() : nullptr;
  if (verb == nullptr) return kRcNoMemory;
  if (verbType(verb) != kGetPref) {
    errorTrace("Verbtype is not diGetPref!\n");
    return kRcBadVerb;
  }
  if (dcgGlobalSoup().appState == nullptr && TR_CONFIG)
    trPrintf(__FILE__, __LINE__, "no gSoup.currentState available!\n");
  DcgAppState* state = dcgAppState();
  if (state != nullptr) state->cgSetCurrentSession(serverSess);

  GuiRecord record;
  int rc = record.make(serverSess);
  if (rc != kRcOk) return rc;
  record.fillFileSpaces();
  // The document is built whole before anything is sent, since diGetPrefResp has to announce its
  // length.
  std::string text;
  try {
    cXML_Utility document(1u);
    DOptCommonGuiData(*record.data).WriteToXML(document);
    std::ostringstream out;
    document.SaveToStream(out);
    text = out.str();
  } catch (const cTextException& e) {
    trLogPrintf(__FILE__, __LINE__, TR_ERROR, "The preferences document cannot be written: %s\n", e.what());
    return kRcNoMemory;
  } catch (const std::bad_alloc&) {
    errorTrace("ERROR allocating XML data buffer\n");
    return kRcNoMemory;
  }
  TraceXMLDocument(text);
  return guiopts::prefSendDocument(agentSess, text);
}

int diSetPreferences(Sess_o* serverSess, Sess_o* agentSess, diUserData*) {
  if (TR_ENTER) trPrintf(__FILE__, __LINE__, "=========> Entering diSetPreferences()\n");
  struct Exit {
    ~Exit() {
      if (TR_EXIT) trPrintf(__FILE__, __LINE__, "<========= Exiting diSetPreferences()\n");
    }
  } exitTrace;
  const uint8_t* verb = agentSess != nullptr ? agentSess->sessGetBufferP() : nullptr;
  if (verb == nullptr) return kRcNoMemory;
  if (verbType(verb) != kSetPref) {
    errorTrace("Verbtype is not diSetPref!\n");
    return kRcBadVerb;
  }
  const uint32_t size = GetFour(verb + 12);
  if (TR_CONFIG) trPrintf(__FILE__, __LINE__, "Received verbsize is %u byte\n", size);
  if (size == 0 || size > guiopts::kPrefMaxDocument) {
    trLogPrintf(__FILE__, __LINE__, TR_ERROR, "diSetPref announces %u bytes: refused\n", size);
    return kRcBadVerb;
  }
  std::string document;
  try {
    // Memory is taken before diSetPrefResp tells the GUI to go on. The string needs its final size
    // now, because prefReceiveDocument takes the announced size from it.
    document.assign(size, '\0');
  } catch (const std::bad_alloc&) {
    errorTrace("ERROR allocating data verb buffer\n");
    return kRcNoMemory;
  }
  int rc = sendVerb(agentSess, VB_diSetPrefResp, size, nullptr, 0, "ERROR allocating diSetPrefResp verb buffer\n",
                    "Error %d while sending diSetPrefResp verb\n");
  if (rc != kRcOk) return rc;
  rc = guiopts::prefReceiveDocument(agentSess, document);
  if (rc != kRcOk) return rc;
  // The result is not used, as both outcomes get the same confirmation. The loopback test looks at
  // the agent session, where the document came from, not at the server session.
  guiopts::prefApplyDocument(document.data(), document.size(), serverSess, isLoopbackPeer(agentSess));
  // The text may hold passwords in readable form, so it is overwritten once it has been applied.
  optWipeSecret(document.data(), document.size());
  return guiopts::prefConfirmDocument(agentSess, size);
}
