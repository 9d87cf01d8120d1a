// Test support for the include/exclude option code: the installation
// directory (VLT_DIR) pointed at a directory of the case and the real
// catalogue with captured output, both put back as they were afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/core/common_startup.h"
#include "common/core/environment_table.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"

namespace incl_excl_test {

class CatalogueOverDir {
 public:
  // A failure here is fatal to the case (check HasFatalFailure after it).
  void setUp(const std::string& installDir) {
    const char* dirVar = getenv("VLT_DIR");
    savedDir_ = dirVar != nullptr ? dirVar : "";
    hadDir_ = dirVar != nullptr;
    setenv("VLT_DIR", installDir.c_str(), 1);
    euGetEnvironment(nullptr);
    messages_test::clearLocaleEnvironment();
    messages_test::captured().clear();
    nlsObject_t* obj = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    nlInitMutex();
  }
  void tearDown() {
    nlterm();
    destroyNlsGlobalObject();
    euFreeEnvironment(nullptr);
    if (hadDir_)
      setenv("VLT_DIR", savedDir_.c_str(), 1);
    else
      unsetenv("VLT_DIR");
  }

 private:
  std::string savedDir_;
  bool hadDir_ = false;
};

}  // namespace incl_excl_test
