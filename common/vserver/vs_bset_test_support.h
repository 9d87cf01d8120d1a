// Test support for the backup-set server: records of a backup-set volume
// built field by field from their layouts (vs_volume_records.h), and
// volumes made of them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/comm/verb_peer_test_support.h"
#include "common/vserver/vs_volume_records.h"

namespace bset_test {

using Bytes = std::string;

// One extended record: fixed part zeroed, fields set by offset, strings
// appended to the data area behind their references.
class Record {
 public:
  // Bytes 2 and 3 hold the constants 8 and 0xA5, the type follows at 4 and the total length at 8,
  // so the fixed part must have at least 12 bytes.
  Record(uint32_t type, uint32_t fixed) : v(fixed, '\0'), fixed(fixed) {
    v[2] = 8;
    v[3] = static_cast<char>(0xA5);
    u32(4, type);
  }
  // The setters overwrite bytes that already exist and check no bounds, so the whole field must
  // lie inside the record.
  Record& u8(uint32_t at, uint8_t value) {
    v[at] = static_cast<char>(value);
    return *this;
  }
  Record& u16(uint32_t at, uint16_t value) {
    v[at] = static_cast<char>(value >> 8);
    v[at + 1] = static_cast<char>(value);
    return *this;
  }
  Record& u32(uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<char>(value >> (24 - 8 * i));
    return *this;
  }
  // Writes a 16-bit offset, counted from the end of the fixed part, and a 16-bit length, then
  // appends the text. The order of calls therefore sets the order of the data: "NODE1" followed by
  // "/fx" gives the pairs 0, 5 and 5, 3.
  Record& ref(uint32_t at, const Bytes& text) {
    u16(at, static_cast<uint16_t>(v.size() - fixed));
    u16(at + 2, static_cast<uint16_t>(text.size()));
    v += text;
    return *this;
  }
  // Appends raw bytes without a reference; a later ref counts them in its offset.
  Record& data(const Bytes& bytes) {
    v += bytes;
    return *this;
  }
  // The length covers fixed part and data, so it is filled in only here, once everything has been
  // appended.
  Bytes bytes() {
    u32(8, static_cast<uint32_t>(v.size()));
    return v;
  }
  // Lets the builders below return a chain of setters directly as bytes, with the length filled
  // in.
  operator Bytes() { return bytes(); }

 private:
  Bytes v;
  uint32_t fixed;
};

inline Bytes objectSetInsNorm(const Bytes& node, uint8_t version = 1, uint8_t protocol = 6,
                              uint8_t dataType = 0, const Bytes& descr = "") {
  return Record(vserver::kVbObjectSetInsNorm, vserver::kObjectSetInsNormFixed)
      .u8(12, version)
      .ref(13, node)
      .ref(35, descr)
      .u8(82, protocol)
      .u8(83, dataType);
}

// Uses the same record type as objectRecord, told apart by the type at 35. The references at 36
// and 40 stay zero, as a file space has no path or file name.
inline Bytes fileSpaceRecord(const Bytes& fs, const Bytes& fsType = "EXT4",
                             uint8_t version = 1, uint16_t codepage = 0) {
  return Record(vserver::kVbObjectInsNorm, vserver::kObjectInsNormFixed)
      .u8(12, version)
      .ref(14, "NODE1")
      .ref(26, fs)
      .ref(30, fsType)
      .u8(34, '/')
      .u8(35, vserver::kObjTypeFileSpace)
      .u16(118, codepage);
}

// For "/fx", "/dir" and "/a" the data area reads NODE1/fx/dir/a, with offsets 0, 5, 8 and 12.
inline Bytes objectRecord(const Bytes& fs, const Bytes& hl, const Bytes& ll, uint8_t type = 2,
                          uint8_t version = 1, uint16_t codepage = 0) {
  return Record(vserver::kVbObjectInsNorm, vserver::kObjectInsNormFixed)
      .u8(12, version)
      .ref(14, "NODE1")
      .ref(26, fs)
      .u8(34, '/')
      .u8(35, type)
      .ref(36, hl)
      .ref(40, ll)
      .u16(118, codepage);
}

// The payload has no reference, so its size follows from the record length less the fixed part.
// The id sits at 27 here but at 28 in the end record.
inline Bytes framedData(const Bytes& payload, uint32_t objIdLo = 1) {
  return Record(vserver::kVbFramedData, vserver::kFramedDataFixed).u32(27, objIdLo).data(payload);
}

inline Bytes endFramedData(uint32_t objIdLo = 1) {
  return Record(vserver::kVbEndFramedData, vserver::kEndFramedDataFixed).u32(28, objIdLo);
}

// The defaults describe a whole file space; an entry for a single object needs its type and both
// names.
inline Bytes tocEntry(const Bytes& fs, uint8_t objType = vserver::kObjTypeFileSpace,
                      const Bytes& hl = "", const Bytes& ll = "") {
  return Record(vserver::kVbObjectSetTOC, vserver::kObjectSetTOCFixed)
      .ref(14, "NODE1")
      .ref(26, fs)
      .u8(43, objType)
      .ref(44, hl)
      .ref(48, ll);
}

inline Bytes tocIndex(uint32_t hi = 0, uint32_t lo = 0) {
  return Record(vserver::kVbObjectSetTOCIndex, vserver::kObjectSetTOCIndexFixed)
      .u32(12, hi)
      .u32(16, lo);
}

inline Bytes mtoc(const Bytes& node) {
  return Record(vserver::kVbObjectSetMTOC, vserver::kObjectSetMTOCFixed).ref(17, node);
}

// Takes the fixed size of the tocIndex record and leaves everything behind the common header zero.
inline Bytes mtocIndex() {
  return Record(vserver::kVbObjectSetMTOCIndex, vserver::kObjectSetTOCIndexFixed);
}

// A volume of one object set (version 1): its header, a file space, the
// files given (name, data) under /fx/dir, each with its data in one
// FramedData, then its table of contents.
inline Bytes smallVolume(const std::vector<std::pair<Bytes, Bytes>>& files) {
  Bytes v = objectSetInsNorm("NODE1") + fileSpaceRecord("/fx");
  uint32_t id = 1;
  for (const auto& [name, content] : files) {
    // Names are passed without a leading slash, which is added here. The data and its end record
    // carry the same id, counted from 1 in file order.
    v += objectRecord("/fx", "/dir", "/" + name) + framedData(content, id) + endFramedData(id);
    ++id;
  }
  // The table of contents lists the file space alone, not the files, and the index keeps its zero
  // defaults. An empty list still gives a volume of four records; each file adds three.
  return v + tocEntry("/fx") + tocIndex();
}

}  // namespace bset_test
