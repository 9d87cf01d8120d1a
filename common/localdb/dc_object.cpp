#include "common/localdb/dc_object.h"

dcObject* new_dcObject(Sess_o* /*sess*/, uint8_t /*flags*/, int* rc) {
  if (rc != nullptr) *rc = 922;
  return nullptr;
}

void delete_dcObject(dcObject* /*object*/) {}
