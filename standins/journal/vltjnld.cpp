// vltjnld: a journal daemon for tests of the client's journal road.
//
//   vltjnld --pipe PATH --journal FILE --log FILE
//           [--ping-code 0|9|10] [--silent-after N] [--malformed KIND]
//           [--signon-error N]
//
// It makes the session-manager FIFO PATH (0600) and, for each client that
// signs on, a session FIFO in a private 0700 directory, and answers every
// request from the text journal FILE, read anew for each request:
//   fs NAME STATE                       the state FileSpaceID answers (default 0)
//   entry FS ACTION TYPE OBJTIME NAME   one QueryObj answer; ACTION an event name
//                                       (Add, Del, FileChange, Attrib,
//                                       RenameDirOld, RenameDirNew), TYPE file or dir
//   results N | progress | heartbeat | fail
//                                       a results (hit count N), in-progress,
//                                       heartbeat or failure answer, in place
//   expire FS DIR                       a directory QueryIncNeeded lists
// Lines that start with "#" and empty lines are skipped. Entries answer a
// QueryObj whose pattern (0x18 any characters, 0x19 one) matches their name;
// the answers end with "none" and the count of entries sent. Lock and Unlock
// answer 0. Every verb received goes to the log file as one line.
//
// Switches for tests: --ping-code gives the code of the ping answer (10 by
// default; 0 leaves pings unanswered); --signon-error N refuses every
// sign-on with the result N; --silent-after N answers N verbs and then none; --malformed KIND
// spoils the first answer of its kind: fsid-13, fsid-state4, query-type0-32,
// query-name-off, query-name-1280, sigon-nozero, ping-9, len-0, len-2352,
// request-code.
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <deque>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/backup/journal_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Config {
  std::string pipe, journal, log, malformed;
  int pingCode = kJnlVerbPingResp;  // 0: pings go unanswered
  uint32_t signonError = 0;
  long silentAfter = -1;
};

struct Channel {
  std::string path;
  int readFd = -1;
  int keepFd = -1;  // our own writer, so that the FIFO never reports an end
  Bytes pending;
};

Config cfg;
std::string privateDir;
std::deque<Channel> channels;  // grows while a channel is drained: references stay valid
long answered = 0;
bool malformedUsed = false;
volatile sig_atomic_t stopping = 0;

// "mgr" or "session N": the pipe the verb being handled came on.
std::string currentChannel = "-";

void logLine(const std::string& line) {
  FILE* f = fopen(cfg.log.c_str(), "a");
  if (f == nullptr) return;
  fprintf(f, "%s %s\n", currentChannel.c_str(), line.c_str());
  fclose(f);
}

bool openChannel(const std::string& path, Channel& ch) {
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0) return false;
  ch.path = path;
  ch.readFd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ch.keepFd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  return ch.readFd >= 0 && ch.keepFd >= 0;
}

std::string eventName(int event) {
  char name[32];
  isValidEventType(event, name, sizeof name);
  return name;
}

int eventOf(const std::string& name) {
  for (int e = 0; e <= evResetJournal; ++e)
    if (eventName(e) == name) return e;
  return -1;
}

Bytes header(uint8_t code, uint32_t length) {
  Bytes v(length, 0);
  jnlPutU32(v.data(), length);
  v[4] = code;
  return v;
}

bool takeMalformed(const char* kind) {
  if (malformedUsed || cfg.malformed != kind) return false;
  malformedUsed = true;
  return true;
}

// Applies the switches that spoil any answer but the sign-on's: its length
// or its code.
void spoilAny(Bytes& v) {
  if (takeMalformed("len-0")) jnlPutU32(v.data(), 0);
  else if (takeMalformed("len-2352")) jnlPutU32(v.data(), 2352);
  else if (takeMalformed("request-code")) v[4] = kJnlVerbQueryObj;
}

// Writes the answers into the client's answer FIFO, waiting at most ten
// seconds for its reader. Ping answers are not counted by --silent-after.
void answer(const std::string& path, const std::vector<Bytes>& verbs, bool ping = false) {
  if (!ping && cfg.silentAfter >= 0 && answered >= cfg.silentAfter) {
    logLine("silent " + path);
    return;
  }
  if (!ping) ++answered;
  int fd = -1;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fd < 0 && std::chrono::steady_clock::now() < end) {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fd < 0) {
    logLine("noreader " + path);
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    close(fd);
    return;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  for (const Bytes& v : verbs) {
    size_t done = 0;
    while (done < v.size()) {
      ssize_t n = write(fd, v.data() + done, v.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  close(fd);
}

std::vector<std::vector<std::string>> journalLines() {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(cfg.journal);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    // The name of an entry is the rest of the line: it may hold blanks.
    while (words >> word) {
      w.push_back(word);
      if (w[0] == "entry" && w.size() == 5) {
        std::string rest;
        std::getline(words, rest);
        size_t first = rest.find_first_not_of(' ');
        w.push_back(first == std::string::npos ? "" : rest.substr(first));
        break;
      }
      if (w[0] == "expire" && w.size() == 2) {
        std::string rest;
        std::getline(words, rest);
        size_t first = rest.find_first_not_of(' ');
        w.push_back(first == std::string::npos ? "" : rest.substr(first));
        break;
      }
    }
    out.push_back(w);
  }
  return out;
}

std::string pathAt(const uint8_t* verb) {
  return std::string(reinterpret_cast<const char*>(verb + 8), strnlen(reinterpret_cast<const char*>(verb + 8), 256));
}

// The three strings of a FileSpaceID, QueryObj or QueryIncNeeded.
void namesOf(const Bytes& v, size_t descAt, std::string& name, std::string& server,
             std::string& node) {
  const uint16_t lf = jnlGetU16(v.data() + descAt + 2);
  const uint16_t both = jnlGetU16(v.data() + descAt + 6);
  const uint8_t ls = v[264];
  if (280u + lf + both > v.size() || ls > both) return;
  name.assign(reinterpret_cast<const char*>(v.data() + 280), lf);
  server.assign(reinterpret_cast<const char*>(v.data() + 280 + lf), ls);
  node.assign(reinterpret_cast<const char*>(v.data() + 280 + lf + ls), both - ls);
}

Bytes queryResp(uint32_t action, uint32_t type, uint32_t objTime, uint32_t hits,
                const std::string& name) {
  Bytes v = header(kJnlVerbQueryObjResp, static_cast<uint32_t>(31 + name.size()));
  jnlPutU32(v.data() + 8, action);
  jnlPutU32(v.data() + 12, type);
  jnlPutU32(v.data() + 16, static_cast<uint32_t>(time(nullptr)));
  jnlPutU32(v.data() + 20, objTime);
  jnlPutU32(v.data() + 24, hits);
  memcpy(v.data() + 28, name.data(), name.size());
  return v;
}

void onSignon(const Bytes& v) {
  const std::string reply = pathAt(v.data());
  Channel ch;
  const std::string session = privateDir + "/session_" + std::to_string(channels.size());
  Bytes r = header(kJnlVerbSignonResp, kJnlSignonRespLen);
  if (cfg.signonError != 0) {
    jnlPutU32(r.data() + 8, cfg.signonError);
  } else if (!openChannel(session, ch)) {
    jnlPutU32(r.data() + 8, 1);
  } else {
    channels.push_back(ch);
    memcpy(r.data() + 12, session.data(), session.size());
  }
  if (takeMalformed("sigon-nozero")) memset(r.data() + 12, 'x', 256);
  answer(reply, {r});
}

void onFileSpaceId(const Bytes& v) {
  std::string fs, server, node;
  namesOf(v, 272, fs, server, node);
  uint32_t state = 0;
  for (const auto& w : journalLines())
    if (w.size() == 3 && w[0] == "fs" && w[1] == fs) state = static_cast<uint32_t>(atoi(w[2].c_str()));
  Bytes r = header(kJnlVerbFileSpaceIDResp, 12);
  jnlPutU32(r.data() + 8, state);
  if (takeMalformed("fsid-13")) {
    r.push_back(0);
    jnlPutU32(r.data(), 13);
  } else if (takeMalformed("fsid-state4")) {
    jnlPutU32(r.data() + 8, 4);
  }
  spoilAny(r);
  logLine("FileSpaceID " + fs + " " + server + " " + node + " scope " +
          std::to_string(jnlGetU32(v.data() + 268)));
  answer(pathAt(v.data()), {r});
}

void onQueryObj(const Bytes& v) {
  std::string pattern, server, node;
  namesOf(v, 272, pattern, server, node);
  const uint32_t action = jnlGetU32(v.data() + 268);
  std::string glob = pattern;
  for (char& c : glob) {
    if (c == 0x18) c = '*';
    else if (c == 0x19) c = '?';
  }
  logLine("QueryObj " + glob + " " + eventName(static_cast<int>(action)));
  std::vector<Bytes> out;
  uint32_t sent = 0;
  for (const auto& w : journalLines()) {
    if (w.empty()) continue;
    if (w[0] == "results" && w.size() == 2) {
      out.push_back(queryResp(evQueryResults, 0, 0, static_cast<uint32_t>(atoi(w[1].c_str())), ""));
    } else if (w[0] == "progress") {
      out.push_back(queryResp(evQueryInProgress, 0, 0, 0, ""));
    } else if (w[0] == "heartbeat") {
      out.push_back(queryResp(evQueryHeartbeat, 0, 0, 0, ""));
    } else if (w[0] == "fail") {
      out.push_back(queryResp(evQueryFailed, 0, 0, 0, ""));
    } else if (w[0] == "entry" && w.size() == 6) {
      const int event = eventOf(w[2]);
      const std::string& name = w[5];
      int flags = action == evSubDirsYes ? 0 : FNM_PATHNAME;
      if (event < 0 || fnmatch(glob.c_str(), name.c_str(), flags) != 0) continue;
      const uint32_t type = w[3] == "dir" || w[3] == "2" ? 2 : 1;
      out.push_back(queryResp(static_cast<uint32_t>(event), type,
                              static_cast<uint32_t>(strtoul(w[4].c_str(), nullptr, 0)), 0, name));
      ++sent;
    }
  }
  if (action != evSubDirsNoNoEof) out.push_back(queryResp(evNone, 0, 0, sent, ""));
  Bytes& first = out.front();
  if (takeMalformed("query-type0-32")) {
    first = queryResp(evQueryInProgress, 0, 0, 0, "");
    first.push_back(0);
    jnlPutU32(first.data(), 32);
  } else if (takeMalformed("query-name-off")) {
    first = queryResp(evAdd, 1, 0, 0, "/data/a");
    jnlPutU32(first.data(), jnlGetU32(first.data()) + 1);
    first.push_back(0);
  } else if (takeMalformed("query-name-1280")) {
    first = queryResp(evAdd, 1, 0, 0, "/" + std::string(1279, 'n'));
  }
  spoilAny(first);
  answer(pathAt(v.data()), out);
}

void onQueryIncNeeded(const Bytes& v) {
  std::string fs, server, node;
  const uint16_t lf = jnlGetU16(v.data() + 268);
  const uint16_t both = jnlGetU16(v.data() + 272);
  const uint8_t ls = v[264];
  if (280u + lf + both <= v.size()) {
    fs.assign(reinterpret_cast<const char*>(v.data() + 280), lf);
    server.assign(reinterpret_cast<const char*>(v.data() + 280 + lf), ls);
    node.assign(reinterpret_cast<const char*>(v.data() + 280 + lf + ls), both - ls);
  }
  const bool list = jnlGetU32(v.data() + 276) == 2;
  logLine("QueryIncNeeded " + fs + (list ? " list" : " count"));
  std::vector<std::string> dirs;
  for (const auto& w : journalLines())
    if (w.size() == 3 && w[0] == "expire" && w[1] == fs) dirs.push_back(w[2]);
  std::vector<Bytes> out;
  if (list) {
    for (const std::string& d : dirs) {
      Bytes r = header(kJnlVerbQueryIncNeededResp, static_cast<uint32_t>(15 + d.size()));
      jnlPutU32(r.data() + 8, static_cast<uint32_t>(dirs.size()));
      memcpy(r.data() + 12, d.data(), d.size());
      out.push_back(r);
    }
  }
  Bytes last = header(kJnlVerbQueryIncNeededResp, 15);
  jnlPutU32(last.data() + 8, static_cast<uint32_t>(dirs.size()));
  out.push_back(last);
  spoilAny(out.front());
  answer(pathAt(v.data()), out);
}

void onNotify(const Bytes& v) {
  const uint16_t lp = jnlGetU16(v.data() + 32);
  const uint16_t both = jnlGetU16(v.data() + 36);
  const uint8_t ls = v[28];
  std::string path, server, node;
  if (38u + lp + both <= v.size() && ls <= both) {
    path.assign(reinterpret_cast<const char*>(v.data() + 38), lp);
    server.assign(reinterpret_cast<const char*>(v.data() + 38 + lp), ls);
    node.assign(reinterpret_cast<const char*>(v.data() + 38 + lp + ls), both - ls);
  }
  logLine("Notify " + eventName(static_cast<int>(jnlGetU32(v.data() + 8))) + " " + path + " " +
          server + " " + node + " kind " + std::to_string(jnlGetU32(v.data() + 12)) + " time " +
          std::to_string(jnlGetU32(v.data() + 20)));
}

// The fixed part each request's fields are read from: a shorter one is
// refused, never read past its end.
size_t fixedLengthOf(uint8_t code) {
  switch (code) {
    case kJnlVerbSignon:
    case kJnlVerbPipeClose:
    case kJnlVerbPing:
      return 264;
    case kJnlVerbFileSpaceID:
    case kJnlVerbQueryObj:
    case kJnlVerbQueryIncNeeded:
      return 280;
    case kJnlVerbNotify:
      return 38;
    default:
      return 8;
  }
}

void handle(const Bytes& v) {
  const uint8_t code = v[4];
  if (v.size() < fixedLengthOf(code)) {
    logLine("refused a request of code " + std::to_string(code) + " shorter than its fields (" +
            std::to_string(v.size()) + " bytes)");
    return;
  }
  switch (code) {
    case kJnlVerbSignon:
      logLine("Signon " + pathAt(v.data()));
      onSignon(v);
      return;
    case kJnlVerbPipeClose:
      logLine("PipeClose " + pathAt(v.data()));
      return;
    case kJnlVerbCloseSession:
      logLine("CloseSession");
      return;
    case kJnlVerbFileSpaceID:
      onFileSpaceId(v);
      return;
    case kJnlVerbQueryObj:
      onQueryObj(v);
      return;
    case kJnlVerbQueryIncNeeded:
      onQueryIncNeeded(v);
      return;
    case kJnlVerbNotify:
      onNotify(v);
      return;
    case kJnlVerbPing: {
      const std::string reply = pathAt(v.data());
      logLine("Ping " + reply);
      if (reply.empty() || cfg.pingCode == 0) return;
      Bytes r = header(static_cast<uint8_t>(cfg.pingCode), 8);
      if (takeMalformed("ping-9")) {
        r.push_back(0);
        jnlPutU32(r.data(), 9);
      }
      answer(reply, {r}, true);
      return;
    }
    case kJnlVerbLockJournal:
    case kJnlVerbUnlockJournal: {
      logLine(std::string(jnlVerbToStr(code)));
      Bytes r = header(kJnlVerbLockJournalResp, 12);
      answer(pathAt(v.data()), {r});
      return;
    }
    default:
      logLine("unknown verb " + std::to_string(code));
  }
}

// Takes every whole verb out of the channel's bytes; a length that cannot
// be a request ends the channel's conversation (its bytes are dropped).
void drain(Channel& ch) {
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = read(ch.readFd, buf, sizeof buf);
    if (n <= 0) break;
    ch.pending.insert(ch.pending.end(), buf, buf + n);
  }
  while (ch.pending.size() >= kJnlHeaderLen) {
    const uint32_t length = jnlGetU32(ch.pending.data());
    if (length < kJnlHeaderLen || length > 65536) {
      logLine("bad length " + std::to_string(length));
      ch.pending.clear();
      return;
    }
    if (ch.pending.size() < length) return;
    Bytes verb(ch.pending.begin(), ch.pending.begin() + length);
    ch.pending.erase(ch.pending.begin(), ch.pending.begin() + length);
    handle(verb);
  }
}

void onSignal(int) { stopping = 1; }

int usage() {
  fprintf(stderr,
          "usage: vltjnld --pipe PATH --journal FILE --log FILE [--ping-code 9|10] "
          "[--silent-after N] [--malformed KIND] [--signon-error N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (a == "--pipe") cfg.pipe = value;
    else if (a == "--journal") cfg.journal = value;
    else if (a == "--log") cfg.log = value;
    else if (a == "--ping-code") cfg.pingCode = atoi(value.c_str());
    else if (a == "--silent-after") cfg.silentAfter = atol(value.c_str());
    else if (a == "--malformed") cfg.malformed = value;
    else if (a == "--signon-error") cfg.signonError = static_cast<uint32_t>(atol(value.c_str()));
    else return usage();
  }
  if (cfg.pipe.empty() || cfg.journal.empty() || cfg.log.empty()) return usage();
  if (cfg.pingCode != 0 && cfg.pingCode != kJnlVerbPing && cfg.pingCode != kJnlVerbPingResp)
    return usage();
  char dirTemplate[] = "/tmp/vltjnld.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    perror("vltjnld: mkdtemp");
    return 1;
  }
  privateDir = dirTemplate;
  // A parent that blocks signals in its threads passes its mask on: the
  // daemon must still end on SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  signal(SIGPIPE, SIG_IGN);
  Channel mgr;
  if (!openChannel(cfg.pipe, mgr)) {
    perror("vltjnld: session-manager pipe");
    rmdir(privateDir.c_str());
    return 1;
  }
  channels.push_back(mgr);
  logLine("ready " + cfg.pipe);
  while (!stopping) {
    std::vector<pollfd> fds;
    for (const Channel& ch : channels) fds.push_back({ch.readFd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), 200);
    if (ready < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      currentChannel = i == 0 ? std::string("mgr") : "session" + std::to_string(i);
      drain(channels[i]);
      currentChannel.assign(1, '-');
    }
  }
  for (Channel& ch : channels) {
    close(ch.readFd);
    close(ch.keepFd);
    unlink(ch.path.c_str());
  }
  rmdir(privateDir.c_str());
  logLine("ended");
  return 0;
}
