// The acceptor daemons that registered with vltserver (RegisterCad): per
// node the address and port it gave, in the table cad_registrations of
// catalogue.db, which this module creates when it first needs it.
//
//   RegisterCad 0x31600, inside a transaction -> RegisterCadResp 0x31700
//   (opRC 0, or the value of --register-cad-rc N, which keeps nothing),
//   then EndTxn with vote commit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DccVirtualServerCU;
class DccVirtualServerSession;

namespace server {

class Catalogue;

inline constexpr uint32_t kVbRegisterCad = 0x31600;

struct CadRegistration {
  std::string node;     // upper case
  std::string address;  // empty: the daemon gave none
  std::string port;
  int64_t registeredAt = 0;
};

// Keeps the node's registration, replacing an earlier one: a CatRc.
int registerCad(Catalogue& catalogue, const CadRegistration& registration);
// Every registration, by node name: a CatRc.
int listCadRegistrations(Catalogue& catalogue, std::vector<CadRegistration>* registrations);

// The lines of `vltserver list-cads`: one per node.
std::string cadRegistrationLine(const CadRegistration& registration);

}  // namespace server
