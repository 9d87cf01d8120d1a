// Test support for the image front: the scripted image plug-in loaded
// through the plug-in table (plugin_test::PluginFixture), its script
// reached through its own entry, a session and options of the case's own,
// the real message catalogue with captured output, the program's argument
// vector of the case, and a recording backup status callback.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/return_code.h"
#include "common/files/client_corr_table.h"
#include "common/files/file_spec.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/options/client_options.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_block.h"
#include "common/platform/image_test_plugin_script.h"
#include "common/platform/plugin_test_support.h"
#include "common/platform/process.h"
#include "common/sources/image_object.h"
#include "common/verbs/verb_session_test_support.h"

namespace image_test {

// One post of the backup status callback: the code, the block's return
// code and size, and for 67 the progress record, for 83 the status kind and
// text.
struct Post {
  int code = 0;
  // For code 87 this holds the operation number and the size below holds its count, since that
  // record has no return code or size of its own here.
  int rc = 0;
  uint64_t size = 0;
  int32_t timerKind = 0;
  uint64_t bytes = 0;
  double elapsed = 0;
  int32_t statusKind = 0;
  std::string text;
};

struct PostLog {
  std::mutex mutex;
  std::vector<Post> posts;
  int answer = 140;  // what the callback answers
  std::vector<int> codes() {
    // Copies the codes under the lock that recordPost takes, so a post arriving on another thread
    // cannot move the vector during the walk.
    std::lock_guard<std::mutex> g(mutex);
    std::vector<int> out;
    for (const Post& p : posts) out.push_back(p.code);
    return out;
  }
};
// Set by ImageFixture::SetUp and cleared in TearDown. recordPost uses it without a check, so posts
// may arrive just between the two.
inline PostLog* postLog = nullptr;

// The code decides what item really points to: for 67, 83 and 87 it is another record passed under
// the TxnBlock type, and reading it as a block would give nonsense. The fields and texts are
// copied, so the log does not depend on the record after the call.
inline int recordPost(int code, TxnBlock* item, void*) {
  Post p;
  p.code = code;
  if (code == 67) {
    const auto* t = reinterpret_cast<const _TimerMsg*>(item);
    p.timerKind = t->timerKind;
    p.bytes = t->byteCount;
    p.elapsed = t->elapsed;
  } else if (code == 83) {
    const auto* s = reinterpret_cast<const statusRec_t*>(item);
    p.statusKind = s->kind;
    p.text = s->text != nullptr ? s->text : "";
  } else if (code == 87) {
    const auto* r = reinterpret_cast<const remoteOpRec_t*>(item);
    p.rc = r->opNumber;
    p.size = r->count;
    p.text = r->texts2[0] != nullptr ? r->texts2[0] : "";
  } else {
    // The remaining codes carry a real block, which must not be null.
    p.rc = item->rc;
    p.size = item->attrib.size;
  }
  std::lock_guard<std::mutex> g(postLog->mutex);
  postLog->posts.push_back(p);
  return postLog->answer;
}

class ImageFixture : public plugin_test::PluginFixture {
 protected:
  void SetUp() override {
    messages_test::captured().clear();
    nlsObject_t* nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    PluginFixture::SetUp();
    GlobalRC::Instance()->clearAllRC();
    // Saved before setArgs replaces it, because the system information is shared by the process
    // and TearDown has to put the old vector back.
    savedArgv = dsGetSystemInfo()->argv;
    setArgs({"vltc"});
    options = new clientOptions(CLBackup);
    sess = new Sess_o(options);
    verb_session_test::setServerBits(sess, {10});
    sess->sessSetString(5, "NODE1");
    sess->sessSetString(8, "root");
    postLog = &rec;
    sources::ImageCalls calls{};
    calls.prepareFilespace = [](Sess_o*, corrCTable_t*, corrSTable_t*, fileSpec_t* spec,
                                char* fsName, char*) {
      snprintf(fsName, kImgFsNameSize, "%s", spec->fs);
      return prepareAnswer;
    };
    sources::imgSetCalls(&calls);
    prepareAnswer = 0;
    volume = firstLocalFileSystem(&capacity);
    ASSERT_FALSE(volume.empty());
    // withPlugin and pluginFile are read here, so a derived fixture has to set them before calling
    // this SetUp.
    if (withPlugin) {
      makePluginDir();
      pluginPath = addPlugin(pluginFile, "libPiScriptImage.so");
      load();
      // RTLD_NOLOAD gives a handle only if the library is already in the process. The script is
      // thus the one used by the loaded plug-in and not that of a second copy.
      void* h = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(h, nullptr);
      auto entry = reinterpret_cast<imgTestScriptFunc_t>(dlsym(h, kImgTestScriptEntry));
      ASSERT_NE(entry, nullptr);
      script = entry();
      // Gives back just the reference taken by dlopen above. The plug-in table's own load keeps
      // the library, and with it the script, in place.
      dlclose(h);
    }
  }
  void TearDown() override {
    // The object goes first, as it was built on the session and points to the spec, the block and
    // the info of this fixture. The session goes before the options it was given.
    delete_ImageObject(image);
    if (spec != nullptr) fmDeleteFileSpec(spec);
    sources::imgSetCalls(nullptr);
    delete sess;
    delete options;
    dsGetSystemInfo()->argv = savedArgv;
    postLog = nullptr;
    PluginFixture::TearDown();
  }

  // The first file system of the client table, and its capacity.
  static std::string firstLocalFileSystem(uint64_t* size) {
    // An empty name means that no table or entry was found; size is then left as it was. The name
    // is copied because the entry belongs to the table deleted below.
    corrCTable_t* t = new_CorrCTable();
    std::string name;
    if (t != nullptr && t->ctGetTable(t, 1, nullptr, nullptr, nullptr, 0) == 0) {
      if (ctEntry_p e = t->ctGetNextItem(t, nullptr, kCtFilterAll)) {
        name = e->fsName;
        *size = e->fsCapacity;
      }
    }
    delete_CorrCTable(t);
    return name;
  }

  // The pointers are taken after the strings have reached argStore, since moving a short string
  // can change where its characters lie. The closing null ends the vector as for a program's argv,
  // and both stores must stay unchanged while it is in use.
  void setArgs(std::vector<std::string> args) {
    argStore = std::move(args);
    argPointers.clear();
    for (std::string& a : argStore) argPointers.push_back(a.data());
    argPointers.push_back(nullptr);
    dsGetSystemInfo()->argv = argPointers.data();
  }

  // An object without server checks, ready for a backup of the volume.
  imageObject_t* makeImage() {
    // Starts at -1 so that a constructor that leaves the code unset does not pass for success.
    int rc = -1;
    image = new_ImageObject(sess, &rc, 1, nullptr, 0);
    EXPECT_EQ(rc, 0);
    if (image == nullptr) return nullptr;
    spec = fmNewFileSpec(volume.c_str(), "", "");
    // The object borrows the spec, the block and the info. The fixture keeps them and deletes the
    // spec itself, so they must outlive the object.
    image->fileSpec = spec;
    block = TxnBlock{};
    block.action = 33;
    image->item = &block;
    info = funcSpecInfo_t{};
    info.eyeCatcher = kFuncSpecInfoEye;
    image->info = &info;
    image->callback = recordPost;
    return image;
  }

  // Lets the next makeImage make a fresh object.
  void release() {
    // Has to run before a second makeImage, which overwrites both pointers. The nulls also keep
    // TearDown from freeing the pair again.
    delete_ImageObject(image);
    image = nullptr;
    if (spec != nullptr) fmDeleteFileSpec(spec);
    spec = nullptr;
  }

  // Appends one callback for the plug-in to make during its transfer. The value is kept as a bare
  // pointer, so what it points to must live until the run is over.
  void step(int32_t type, uint64_t processed = 0, uint64_t size = 0, void* value = nullptr) {
    imgTestStep_t& s = script->steps[script->stepCount++];
    s = imgTestStep_t{};
    s.cbType = type;
    s.bytesProcessed = processed;
    s.objectSize = size;
    s.value = value;
  }

  // Static for the captureless lambda in SetUp, so it survives from case to case and is set back
  // to 0 there.
  static inline int prepareAnswer = 0;
  bool withPlugin = true;
  const char* pluginFile = VLT_TEST_PI_SCRIPT_IMAGE;
  std::string pluginPath;
  imgTestScript_t* script = nullptr;
  clientOptions* options = nullptr;
  Sess_o* sess = nullptr;
  imageObject_t* image = nullptr;
  fileSpec_t* spec = nullptr;
  TxnBlock block{};
  funcSpecInfo_t info{};
  PostLog rec;
  std::string volume;
  uint64_t capacity = 0;
  char** savedArgv = nullptr;
  std::vector<std::string> argStore;
  std::vector<char*> argPointers;
};

}  // namespace image_test
