// Test support: a case of the communication tests, with the real English
// catalogue in an installation directory of its own (the methods' messages),
// the communication mutex and multi-thread mode.
#pragma once

#include <gtest/gtest.h>

#include "common/comm/comm_object.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_test_support.h"
#include "common/platform/threads.h"

namespace comm_test {

class CatalogueCase : public trace_test::TraceCase {
 protected:
  void SetUp() override {
    trace_test::TraceCase::SetUp();
    psSetThreadMode(1);
    commMutexInit();
    messages_test::clearLocaleEnvironment();
    ASSERT_TRUE(messages_test::copyRealEnglish(install.path()));
    nls = newNlsGlobalObject(nullptr, 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, install.path().c_str(), nullptr), 0);
  }

  core_test::TempDir install;
  nlsObject_t* nls = nullptr;
};

}  // namespace comm_test
