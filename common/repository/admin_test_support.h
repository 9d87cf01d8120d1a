// Test support for the repository's administrative commands: a repository
// case whose commands run straight through ProcessAdminCommand, with the
// text records it sent collected from the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/repository/fm_db_filespace.h"
#include "common/repository/session_manager_test_support.h"

namespace repository_admin_test {

using namespace repository_session_test;

// One command's answer: ProcessAdminCommand's return code, the result code,
// the texts of the records sent (the command's lines, then the closing one).
struct Reply {
  int rc = -1;
  unsigned short result = 0xFFFF;
  std::vector<std::string> texts;
  std::vector<std::string> lines() const {
    return texts.empty() ? texts : std::vector<std::string>(texts.begin(), texts.end() - 1);
  }
  std::string closing() const { return texts.empty() ? "(none)" : texts.back(); }
};

constexpr const char* kSuccess = "\nCommand completed successfully.\n";

class AdminCase : public RepositoryCase {
 protected:
  void SetUp() override {
    RepositoryCase::SetUp();
    makeOwner();
  }
  // A fresh repository (a new staging directory and owner).
  void fresh() {
    TearDown();
    SetUp();
  }
  // Runs one command text; every record must be a text record.
  Reply command(const std::string& text) {
    replies();
    Reply r;
    r.rc = manager->ProcessAdminCommand(sess.get(), DString(text.c_str()), r.result);
    for (const Sent& s : replies()) {
      EXPECT_EQ(s.code, 0xF1u) << text;
      EXPECT_EQ(uint8_t(s.bytes[4]), 1) << text;
      const size_t length = size_t(uint8_t(s.bytes[5])) << 8 | uint8_t(s.bytes[6]);
      EXPECT_EQ(s.bytes.size(), 7 + length) << text;
      r.texts.push_back(s.bytes.substr(7));
    }
    return r;
  }
  // A command that must succeed (setup steps of the cases).
  void ok(const std::string& text) {
    Reply r = command("*KVD* " + text);
    ASSERT_EQ(r.rc, 0) << text;
    ASSERT_EQ(r.result, 0) << text;
  }
  // A file space of the node, written straight into its database.
  void addFilespace(const char* node, const char* name) {
    fmDbFilespaceDatabase* db = owner->getFilespaceDb();
    ASSERT_EQ(db->fmDbFSDbOpen(node, 1, 10, 0), 0);
    EXPECT_NE(db->fmDbFSDbAdd(name, "EXT4", '/', 21, 100, 50, 0, nullptr), 0u);
    db->fmDbFSDbClose(0, 0);
  }
  std::vector<std::string> filespaces(const char* node) {
    std::vector<std::string> out;
    fmDbFilespaceDatabase* db = owner->getFilespaceDb();
    EXPECT_EQ(db->fmDbFSDbOpen(node, 1, 10, 0), 0);
    if (fmQueryHandle* q = db->fmDbFSDbQueryBegin(nullptr)) {
      fmDbFSQueryResults* r = nullptr;
      while (db->fmDbFSDbGetNextQueryResult(q, &r) == 0 && r != nullptr) {
        out.push_back(r->fsName);
        db->fmDbFSDbFree(r);
      }
      db->fmDbFSDbQueryEnd(q);
    }
    db->fmDbFSDbClose(0, 0);
    return out;
  }
};

}  // namespace repository_admin_test
