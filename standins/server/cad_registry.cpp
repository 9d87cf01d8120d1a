/*
 * Stores node registrations in a table of the catalogue database and turns them into text lines.
 * Both database functions go through Catalogue::withDatabase, which holds the catalogue's lock,
 * and both run the CREATE TABLE first, so neither depends on the other having been called. No
 * transaction is begun here; each statement commits by itself.
 */
#include "standins/server/cad_registry.h"

#include <sqlite3.h>

#include "standins/server/catalogue.h"
#include "standins/server/sqlite_stmt.h"

namespace server {

using sqlite::Stmt;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS cad_registrations ("
    " node TEXT PRIMARY KEY NOT NULL, address TEXT NOT NULL, port TEXT NOT NULL,"
    " registered_at INTEGER NOT NULL)";

}  // namespace

int registerCad(Catalogue& catalogue, const CadRegistration& registration) {
  std::string node;
  // The name is stored upper-cased, so "alpha" and "ALPHA" share the one row that the primary key
  // allows.
  if (Catalogue::normaliseNodeName(registration.node, &node) != kCatOk) return kCatInvalid;
  if (registration.address.size() > 64 || registration.port.size() > 64) return kCatInvalid;
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
    Stmt s(db,
           "INSERT OR REPLACE INTO cad_registrations (node, address, port, registered_at)"
           " VALUES (?, ?, ?, ?)");
    s.text(1, node).text(2, registration.address).text(3, registration.port).bind(4, registration.registeredAt);
    return s.step() == SQLITE_DONE ? kCatOk : kCatFailed;
  });
}

int listCadRegistrations(Catalogue& catalogue, std::vector<CadRegistration>* registrations) {
  return catalogue.withDatabase([&](sqlite3* db) -> int {
    if (!sqlite::exec(db, kSchema, nullptr)) return kCatFailed;
    Stmt s(db, "SELECT node, address, port, registered_at FROM cad_registrations ORDER BY node");
    int step;
    // Rows are appended to what the caller's vector holds, and those read before a failure stay in
    // it.
    while ((step = s.step()) == SQLITE_ROW) {
      CadRegistration r;
      r.node = s.str(0);
      r.address = s.str(1);
      r.port = s.str(2);
      r.registeredAt = s.i64(3);
      registrations->push_back(r);
    }
    return step == SQLITE_DONE ? kCatOk : kCatFailed;
  });
}

std::string cadRegistrationLine(const CadRegistration& r) {
  return "node=" + r.node + " address=" + r.address + " port=" + r.port +
         " at=" + std::to_string(r.registeredAt);
}

}  // namespace server
