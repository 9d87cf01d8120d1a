// Runs vltjnld as a child of a test: its session-manager pipe, journal and
// log live in the test's directory; the journal road of the platform is
// turned on while the daemon object lives, and JOURNALPIPE points at it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/common_startup.h"
#include "common/options/client_options.h"
#include "common/platform/journal_seam.h"

namespace jnld_test {

#ifndef VLTJNLD_PROGRAM
#error "VLTJNLD_PROGRAM must name the vltjnld program"
#endif

class JournalDaemon {
 public:
  explicit JournalDaemon(const std::string& dir)
      : pipe_(dir + "/jnl.mgr"), journal_(dir + "/journal.txt"), log_(dir + "/jnld.log") {
    std::ofstream(journal_).flush();
  }
  ~JournalDaemon() {
    stop();
    platform::psSetJournalRoad(false);
    if (options_ != nullptr) optionsP = saved_;
    delete options_;
  }
  JournalDaemon(const JournalDaemon&) = delete;
  JournalDaemon& operator=(const JournalDaemon&) = delete;

  // Writes the journal the daemon answers from.
  void setJournal(const std::string& text) { std::ofstream(journal_) << text; }

  // Starts the daemon with extra switches and waits (20 s at most) for its
  // "ready" line; turns the journal road on and points JOURNALPIPE at it.
  bool start(const std::vector<std::string>& switches = {}) {
    std::vector<std::string> args = {VLTJNLD_PROGRAM, "--pipe", pipe_, "--journal", journal_,
                                     "--log", log_};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid_ < 0) return false;
    platform::psSetJournalRoad(true);
    if (optionsP == nullptr) {
      options_ = new clientOptions(CLBackup);
      saved_ = optionsP;
      optionsP = options_;
    }
    snprintf(optionsP->journalPipe, sizeof optionsP->journalPipe, "%s", pipe_.c_str());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (logText().find("ready") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string logText() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> logLines() const {
    std::vector<std::string> out;
    std::istringstream in(logText());
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  // Waits (20 s at most) until the log holds the text.
  bool waitForLog(const std::string& text) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (logText().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  const std::string& pipe() const { return pipe_; }

 private:
  std::string pipe_, journal_, log_;
  pid_t pid_ = -1;
  clientOptions* options_ = nullptr;
  clientOptions* saved_ = nullptr;
};

}  // namespace jnld_test
