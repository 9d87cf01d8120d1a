// vltserver's administrators: the people who sign on with vltadmc rather
// than as a node. They live in the table administrators of catalogue.db,
// which this module creates when it first needs it. As for a node, only the
// key derived from the password is kept (Catalogue::deriveNodeKey), never the
// password; no name's password or key is ever logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standins/server/server_constants.h"

namespace server {

class Catalogue;

// An administrator registered without --authority holds every bit.
inline constexpr uint16_t kAdminAuthorityAll = 0xFFFF;

struct AdminRecord {
  std::string name;  // upper case
  uint8_t key[kNodeKeyLength] = {};
  bool passwordExpired = false;
  int64_t registeredAt = 0;
  uint16_t authority = kAdminAuthorityAll;  // the bits the server grants
  ~AdminRecord();
};

// Every call returns a CatRc (catalogue.h): kCatInvalid for a bad name or
// password, kCatExists, kCatNotFound, kCatFailed.
class AdminAccounts {
 public:
  explicit AdminAccounts(Catalogue& catalogue) : catalogue(catalogue) {}
  int registerAdmin(const std::string& name, const char* password, size_t length, bool expired,
                    uint16_t authority = kAdminAuthorityAll);
  int removeAdmin(const std::string& name);
  int setPassword(const std::string& name, const char* password, size_t length, bool expired);
  int findAdmin(const std::string& name, AdminRecord* admin);

 private:
  Catalogue& catalogue;
};

}  // namespace server
