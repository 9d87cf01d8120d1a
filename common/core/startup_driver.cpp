// A program that the start-up tests run, one process per case: it starts as
// the given program type with the given program arguments, reports what it
// sees through its hooks to a report file, stops, and exits 0.
//
//   startup_driver --report=FILE [--type=N] [--crypto] [--optfile=PATH]
//                  [--fsub-error=CODE:NAME] [--temp=PATH] [--log-write-error]
//                  [--msgtext=TEXT] [--instrument=MASK]
//                  -- PROGRAM-ARGUMENTS...
//
// Report lines: "step NAME", "msg SEVERITY TEXT", "report CODE FILE" (an
// option error shown through the program's hook), "syslog TEXT",
// "result R rc RC shown S ready M", "optfile NAME", "exit".
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/common_startup.h"
#include "common/core/frontend_hooks.h"
#include "common/files/file_subsystem.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace_classes.h"
#include "common/options/client_options.h"

namespace {

FILE* report = nullptr;
int fsubErrorCode = 0;
uint32_t instrumentMask = 0;
std::string fsubErrorName;

void line(const std::string& text) {
  if (report == nullptr) return;
  std::string one = text;
  for (char& ch : one)
    if (ch == '\n') ch = ' ';
  fprintf(report, "%s\n", one.c_str());
  fflush(report);
}

void onStep(const char* step) {
  line(std::string("step ") + step);
  // The platform never defers a set-up error; the case puts one where the
  // file subsystem would have recorded it.
  if (fsubErrorCode != 0 && strcmp(step, "file subsystem") == 0)
    fsubSetDeferredError(fsubErrorCode, fsubErrorName.c_str());
  // The TESTFLAGS option does not set test flags yet, and reading the options
  // resets them: the case sets the flag once they are read.
  if (instrumentMask != 0 && strcmp(step, "option post-processing") == 0) {
    TEST_INSTRUMENT.on = 1;
    TEST_INSTRUMENT.value = instrumentMask;
  }
}

template <int Severity>
void output(char* text) {
  line("msg " + std::to_string(Severity) + " " + (text != nullptr ? text : ""));
}

nlsOutFunc_t callbacks[9] = {output<0>, output<1>, output<2>, output<3>, output<4>,
                             output<5>, output<6>, output<7>, output<8>};

void reportError(optError* error) {
  line("report " + std::to_string(error->rc) + " " + error->fileName);
}

void sysLog(int /*priority*/, const char* text) { line(std::string("syslog ") + text); }

// Makes the next error-log entry fail as a full disk would (EFBIG).
void failNextLogWrite() {
  signal(SIGXFSZ, SIG_IGN);
  struct stat st {};
  if (stat(errorLogFile.fileName, &st) != 0) return;
  struct rlimit limit {};
  limit.rlim_cur = static_cast<rlim_t>(st.st_size);
  limit.rlim_max = RLIM_INFINITY;
  setrlimit(RLIMIT_FSIZE, &limit);
  LogMsg("this entry does not fit\n");
  limit.rlim_cur = RLIM_INFINITY;
  setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  int type = CLBackup;
  int crypto = 0;
  bool logWriteError = false;
  std::string optFile;
  bool haveOptFile = false;
  std::vector<std::string> temps;
  std::string msgText;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* prefix) { return a.substr(strlen(prefix)); };
    if (a == "--") {
      ++i;
      break;
    }
    if (a.rfind("--report=", 0) == 0) {
      report = fopen(value("--report=").c_str(), "w");
    } else if (a.rfind("--type=", 0) == 0) {
      type = atoi(value("--type=").c_str());
    } else if (a == "--crypto") {
      crypto = 1;
    } else if (a.rfind("--optfile=", 0) == 0) {
      optFile = value("--optfile=");
      haveOptFile = true;
    } else if (a.rfind("--fsub-error=", 0) == 0) {
      std::string v = value("--fsub-error=");
      size_t colon = v.find(':');
      fsubErrorCode = atoi(v.substr(0, colon).c_str());
      fsubErrorName = colon == std::string::npos ? "" : v.substr(colon + 1);
    } else if (a.rfind("--temp=", 0) == 0) {
      temps.push_back(value("--temp="));
    } else if (a.rfind("--instrument=", 0) == 0) {
      instrumentMask = static_cast<uint32_t>(atoi(value("--instrument=").c_str()));
    } else if (a.rfind("--msgtext=", 0) == 0) {
      msgText = value("--msgtext=");
    } else if (a == "--log-write-error") {
      logWriteError = true;
    } else {
      fprintf(stderr, "startup_driver: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (report == nullptr) {
    fprintf(stderr, "startup_driver: no report file\n");
    return 2;
  }
  std::vector<char*> programArgs;
  for (; i < argc; ++i) programArgs.push_back(argv[i]);
  if (programArgs.empty()) programArgs.push_back(argv[0]);
  programArgs.push_back(nullptr);

  FrontEndHooks hooks{};
  hooks.clReportOptionError = reportError;
  feRegisterHooks(&hooks);
  psSetSysLogWriter(sysLog);
  core::dsSetStartupStepObserver(onStep);

  dsInitInfo info{};
  info.clientType = static_cast<cliType_t>(type);
  info.argc = static_cast<int>(programArgs.size()) - 1;
  info.argv = programArgs.data();
  info.initCrypto = crypto;
  info.outputCallbacks = callbacks;
  std::vector<char> optFileBuffer(optFile.begin(), optFile.end());
  optFileBuffer.push_back('\0');
  if (haveOptFile) info.optFileName = optFileBuffer.data();
  snprintf(info.msgText, sizeof info.msgText, "%s", msgText.c_str());

  int r = dsCommonInit(&info);
  core::dsSetStartupStepObserver(nullptr);
  line("result " + std::to_string(r) + " rc " + std::to_string(info.rc) + " shown " +
       std::to_string(info.errorShown) + " ready " + std::to_string(info.msgSysReady));
  if (info.optFileName != nullptr && info.optFileName != optFileBuffer.data())
    line(std::string("optfile ") + info.optFileName);
  if (r == 0) {
    for (const std::string& t : temps) dsSaveKvdTempFileOrDir(t.c_str());
    if (logWriteError) failNextLogWrite();
  }
  dsCommonExit();
  line("exit");
  fclose(report);
  return 0;
}
