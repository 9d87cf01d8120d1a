// Test support: the script of a scripted test plug-in kept in a file, for
// the cases that run the plug-in in another process (a vltc child). The
// file lies beside the plug-in, under a name the plug-in loader does not
// take for a plug-in; it holds the script structure as the case wrote it,
// and the plug-in writes the structure back after every entry, so that the
// case reads what each entry was asked once the process has ended. Without
// the file the script lives in the plug-in's memory only.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

template <typename Script>
class TestScriptFile {
 public:
  // Once per process: reads the script from the file name beside the
  // object that holds anchor.
  void load(Script* script, const void* anchor, const char* name) {
    if (tried_) return;
    tried_ = true;
    Dl_info info{};
    if (dladdr(anchor, &info) == 0 || info.dli_fname == nullptr) return;
    const char* slash = strrchr(info.dli_fname, '/');
    if (slash == nullptr) return;
    snprintf(path_, sizeof path_, "%.*s/%s", static_cast<int>(slash - info.dli_fname), info.dli_fname,
             name);
    int fd = open(path_, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    Script given;
    if (read(fd, &given, sizeof given) == static_cast<ssize_t>(sizeof given)) {
      memcpy(static_cast<void*>(script), &given, sizeof given);
      used_ = true;
    }
    close(fd);
  }
  void save(const Script& script) const {
    if (!used_) return;
    int fd = open(path_, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (pwrite(fd, &script, sizeof script, 0) != static_cast<ssize_t>(sizeof script)) {
      // The case sees a record that stopped here.
    }
    close(fd);
  }

 private:
  bool tried_ = false;
  bool used_ = false;
  char path_[4096] = "";
};

// The guard of one entry of a scripted plug-in: note counts the entry on
// the way in, and the script goes back to its file on the way out, so that
// a case in another process reads every entry that returned.
template <typename Script, TestScriptFile<Script>& file, Script& script, void (*note)(int)>
class TestScriptEntry {
 public:
  explicit TestScriptEntry(int slot) { note(slot); }
  ~TestScriptEntry() { file.save(script); }
  TestScriptEntry(const TestScriptEntry&) = delete;
  TestScriptEntry& operator=(const TestScriptEntry&) = delete;
};
