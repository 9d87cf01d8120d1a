// Small restore lists for tests: a restore object with a session over
// default options, and server attributes of one object.
#pragma once

#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/memory_pool.h"
#include "common/options/client_options.h"
#include "common/platform/attrib_translate.h"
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

// The attribute record of an object as it travels (objInfo): the current
// header and this platform's part, for a file (kind 1) or directory (2).
inline std::string netAttrib(uint16_t kind, uint32_t mtime) {
  uint8_t record[22 + 200] = {8, 9, 22, 0, 0, 12, 0, 1};
  Attrib a{};
  a.dep.depVersion = 8;
  a.dep.mtime = mtime;
  a.dep.ctime = mtime;
  a.dep.mode = kind == 2 ? 040755 : 0100644;
  int depLen = transCliAttribDep(record + 22, &a.dep);
  record[3] = uint8_t(depLen >> 8);
  record[4] = uint8_t(depLen);
  record[17] = uint8_t(kind);
  return std::string(reinterpret_cast<char*>(record), size_t(22 + depLen));
}

}  // namespace restore_test
