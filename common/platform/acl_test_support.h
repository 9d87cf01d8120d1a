// Test support: an object's POSIX ACLs read and set as libacl's short text.
#pragma once

#include <acl/libacl.h>
#include <sys/acl.h>

#include <string>

namespace acl_test {

// The ACL of one type in libacl's short text, "" when the object has none of
// that type (a file's default ACL, a directory without one) and "error" when
// it cannot be read.
inline std::string aclText(const std::string& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "error";
  std::string text;
  if (acl_entries(acl) > 0) {
    char* words = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    text = words != nullptr ? words : "error";
    acl_free(words);
  }
  acl_free(acl);
  return text;
}

// Sets an ACL of one type from its short text, its mask computed; false when
// it cannot be set.
inline bool setAcl(const std::string& path, acl_type_t type, const std::string& text) {
  acl_t acl = acl_from_text(text.c_str());
  if (acl == nullptr) return false;
  bool set = acl_calc_mask(&acl) == 0 && acl_set_file(path.c_str(), type, acl) == 0;
  acl_free(acl);
  return set;
}

}  // namespace acl_test
