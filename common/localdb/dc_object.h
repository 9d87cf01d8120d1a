// The subfile backup object (dcObject) of a consumer thread.
//
// Incomplete: the platform reports subfile backup as unsupported, so
// new_dcObject always refuses with 922; the object itself, its cache and
// the reconciliation come with subfile backup.
#pragma once

#include <cstdint>

class Sess_o;

class dcObject;

// The object or null, *rc set: 922 (subfile backup not supported here).
dcObject* new_dcObject(Sess_o* sess, uint8_t flags, int* rc);
void delete_dcObject(dcObject* object);
