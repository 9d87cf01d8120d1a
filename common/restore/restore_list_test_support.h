// Small restore lists for tests: a restore object with a session over
// default options, and server attributes of one object.
#pragma once

#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/options/client_options.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_object.h"
#include "common/verbs/query_resp.h"

namespace restore_test {

inline ServerAttrib srvAttr(uint64_t id, uint8_t type = 1, uint8_t state = 1,
                            dsUint160_t order = {}, uint64_t groupId = 0) {
  ServerAttrib s{};
  s.objId = id;
  s.objType = type;
  s.objState = state;
  s.restoreOrder = order;
  s.groupObjId = groupId;
  return s;
}

inline Attrib attrOf(uint16_t kind, uint8_t insDay = 1) {
  Attrib a{};
  a.type = kind;
  a.insDate.year[0] = 0x07;
  a.insDate.year[1] = 0xE9;
  a.insDate.mon = 1;
  a.insDate.day = insDay;
  return a;
}

}  // namespace restore_test
