// Test support for the restore file writer: object data streams and the
// verbs that carry them, built from the wire layouts (the data header of
// the backup road, classic data verbs, the marker and end verbs), a
// scripted restore status callback, and a driver that feeds a verb sequence
// to the writer the way a restore verb loop does.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/comm/crypto.h"
#include "common/comm/key_ring.h"
#include "common/core/lzw.h"
#include "common/core/temp_dir_test_support.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_writer.h"

namespace restore_test {

using Bytes = std::vector<uint8_t>;

inline void putBE32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

inline Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Content that compresses and is not all one byte.
inline Bytes sampleContent(size_t n, uint32_t seed = 7) {
  Bytes b(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(i % 61 < 40 ? 'a' + (i % 13) : (x >> 16));
  }
  return b;
}

// The object data stream of a file: the version byte and one file-data
// block (type 2, the length as two big-endian 32-bit halves).
inline Bytes fileStream(const Bytes& content) {
  Bytes s{5, 2};
  putBE32(s, 0);
  putBE32(s, static_cast<uint32_t>(content.size()));
  s.insert(s.end(), content.begin(), content.end());
  return s;
}

// The metadata part of a split stream with no metadata blocks: the version
// byte and the metadata-end block (type 99, length 0).
inline Bytes metadataPart() {
  Bytes s{5, 99};
  putBE32(s, 0);
  putBE32(s, 0);
  return s;
}

inline Bytes lzwCompress(const Bytes& in) {
  cmCompress_t* c = cmNewCompression();
  EXPECT_EQ(c->init(c, CM_LZW_MAX_CMP_BITS), 0);
  Bytes out;
  Bytes buf(4096);
  const uint8_t* input = in.data();
  uint32_t inputLen = static_cast<uint32_t>(in.size());
  bool ended = false;
  for (;;) {
    uint32_t act = 0;
    int32_t status = 0;
    int rc = c->compress(c, input, inputLen, buf.data(), static_cast<uint32_t>(buf.size()), &act, &status);
    if (rc == 121) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    if (status == CM_OUTPUT_FULL) {
      out.insert(out.end(), buf.begin(), buf.begin() + act);
      continue;
    }
    if (ended) break;
    ended = true;
    input = nullptr;
    inputLen = 0;
  }
  cmDeleteCompression(c);
  return out;
}

// The sender's encryption: one stream, the last input marked.
inline Bytes encrypt(uint8_t type, const char* key, const Bytes& in) {
  int rc = 0;
  Crypto* c = new_Crypto(type, &rc);
  EXPECT_NE(c, nullptr);
  if (c == nullptr) return {};
  EXPECT_EQ(c->encDataInit(1, key), 0);
  Bytes out(in.size() + c->encGetMaxResLen() + 16);
  uint32_t n = static_cast<uint32_t>(out.size());
  EXPECT_EQ(c->encData(1, in.data(), static_cast<uint32_t>(in.size()), out.data(), &n), 0);
  c->encDataTerm();
  out.resize(n);
  delete_Crypto(c);
  return out;
}

struct PartForm {
  int headerVersion = 3;  // 0 the one-byte form, 2 or 3
  bool lzw = false;
  uint8_t cipher = 0;  // 0, 1 DES-56, 2 AES-128
  const char* key = "sesame";
};

// One part of an object's data as it travels: the data header, then the
// stream compressed and encrypted as the form says.
inline Bytes wirePart(const Bytes& stream, const PartForm& f) {
  Bytes plain = f.lzw ? lzwCompress(stream) : stream;
  uint8_t encr = f.cipher != 0 ? static_cast<uint8_t>(0x80 | f.cipher) : 0;
  uint32_t check = f.cipher != 0 ? Crypto::encChecksum(plain.data(), 10) : 0;
  Bytes out;
  if (f.headerVersion == 0) {
    out.push_back(f.lzw ? 1 : 0);
  } else if (f.headerVersion == 3) {
    out = {0x80, 3, static_cast<uint8_t>(f.lzw ? 2 : 0), encr, 0x22, 0};
    putBE32(out, check);
  } else {
    out = {0x80, 2, static_cast<uint8_t>(f.lzw ? 2 : 0), encr, 0, 0, 0, 0, 0};
    uint8_t host[4];
    memcpy(host, &check, 4);
    out.insert(out.end(), host, host + 4);
  }
  Bytes body = f.cipher != 0 ? encrypt(f.cipher, f.key, plain) : plain;
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Verb {
  uint32_t type;
  Bytes bytes;  // the whole verb, header included
};

inline Verb dataVerb(const uint8_t* p, size_t n) {
  Verb v{7, {}};
  uint16_t total = static_cast<uint16_t>(n + 4);
  v.bytes = {static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 7, 0xA5};
  v.bytes.insert(v.bytes.end(), p, p + n);
  return v;
}

// EndObjData: version id and a zero abort reason after the header.
inline Verb endVerb() { return Verb{0x51, Bytes{0, 16, 0x51, 0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}; }

// The 13-byte marker verb: 1 metadata end, 2 data start.
inline Verb markerVerb(uint8_t kind) {
  Bytes b{0, 0, 8, 0xA5, 0, 0, 4, 0, 0, 0, 0, 13, kind};
  return Verb{0x400, b};
}

// Splits a part into data verbs: the first holds first bytes (all when 0),
// the rest chunk bytes each.
inline void appendDataVerbs(std::vector<Verb>& verbs, const Bytes& part, size_t first, size_t chunk) {
  size_t at = 0;
  if (first > 0 && first < part.size()) {
    verbs.push_back(dataVerb(part.data(), first));
    at = first;
  }
  while (at < part.size()) {
    size_t n = std::min(chunk, part.size() - at);
    verbs.push_back(dataVerb(part.data() + at, n));
    at += n;
  }
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  return Bytes(t.begin(), t.end());
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline Attrib fileAttrib(mode_t mode = 0640, uint32_t mtime = 1500000000) {
  Attrib a{};
  a.type = kAttrKindFile | kAttrPlaceOrdinary;
  a.dep.mode = S_IFREG | mode;
  a.dep.uid = getuid();
  a.dep.gid = getgid();
  a.dep.mtime = mtime;
  a.dep.atime = mtime;
  a.oldFormat = 0;
  return a;
}

inline Attrib dirAttrib(mode_t mode = 0750, uint32_t mtime = 1400000000) {
  Attrib a = fileAttrib(mode, mtime);
  a.type = kAttrKindDirectory | kAttrPlaceOrdinary;
  a.dep.mode = S_IFDIR | mode;
  return a;
}

struct CallRecord {
  int code;
  int value;
  uint64_t bytes = 0;
  double time = 0;  // microseconds
  int kind = 0;
};

// A restore object in a temporary directory with a scripted callback: each
// status code answers from its queue, then 140.
class WriterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path().empty());
    root = tmp.path();
    o = new_RestoreObj(nullptr, 0, callback, this);
    ASSERT_NE(o, nullptr);
    rmSetRestGlobalData(o, &global);
  }
  void TearDown() override {
    delete_Crypto(crypto);
    if (rd.outHandle != nullptr) rcCloseFileHandle(o, &rd);
    fmDeleteFileSpec(dest);
    delete_RestoreObj(o);
  }

  static int callback(int code, rCallBackData* data, void* user, int value, uint64_t bytes,
                      double time, int kind) {
    auto* self = static_cast<WriterFixture*>(user);
    self->calls.push_back({code, value, bytes, time, kind});
    if (self->onCall) self->onCall(code, data);
    auto it = self->answers.find(code);
    if (it == self->answers.end() || it->second.empty()) return 140;
    int a = it->second.front();
    it->second.pop_front();
    return a;
  }

  int countOf(int code) const {
    int n = 0;
    for (const CallRecord& c : calls) n += c.code == code;
    return n;
  }

  // The destination root/hl/ll, its server names the same.
  void destination(const std::string& hl, const std::string& ll, const Attrib& attr) {
    fmDeleteFileSpec(dest);
    dest = fmNewFileSpec(root.c_str(), hl.c_str(), ll.c_str());
    ASSERT_NE(dest, nullptr);
    rd.destSpec = dest;
    rd.attrib = attr;
    snprintf(rd.fsName, sizeof rd.fsName, "%s", root.c_str());
    snprintf(rd.hlName, sizeof rd.hlName, "%s", hl.c_str());
    snprintf(rd.llName, sizeof rd.llName, "%s", ll.c_str());
  }

  void fill(Verb& v) {
    rd.verbType = v.type;
    rd.verbBufP = v.bytes.data();
    rd.verbLen = static_cast<uint32_t>(v.bytes.size());
    rd.extVerb = v.type >= 0x100 ? 1 : 0;
    rd.verbHdrLen = rd.extVerb ? 12 : 4;
    rd.plainVerbP = v.bytes.data();
  }

  // One object's verbs through the writer as a verb loop gives them: the
  // header read at the first data verb of each part, the header record
  // released after each write, a part ended by a marker or the end verb
  // drained, and the output closed at the end.
  int runObject(std::vector<Verb> verbs) {
    rd.openPending = 1;
    rd.fileOpen = 1;
    for (Verb& v : verbs) {
      fill(v);
      int rc = 0;
      if (v.type == 7) {
        if (rd.openPending) {
          rc = rcInitDataTransformer(&rd, &o, &crypto, ring);
          if (rc != 0) return rc;
          if (rd.fdbPartial) continue;
        }
        rc = rcWriteFile(o, nullptr, &rd, crypto, ring);
        vltFree(rd.fdbP, __FILE__, __LINE__);
        rd.fdbP = nullptr;
        if (rc != 0) return rc;
      } else if (v.type == 0x400) {
        if (v.bytes[12] != 2) continue;
        if (rd.compressed || crypto != nullptr) {
          rd.lastBuff = 1;
          rc = rcWriteFile(o, nullptr, &rd, crypto, ring);
          if (rc != 0 && rc != 121) return rc;
        }
        rd.openPending = 1;
      } else if (v.type == 0x51) {
        if (rd.compressed || crypto != nullptr) {
          rd.lastBuff = 1;
          rc = rcWriteFile(o, nullptr, &rd, crypto, ring);
          if (rc != 0 && rc != 121) return rc;
        }
        rc = rcCloseFileHandle(o, &rd);
        delete_Crypto(crypto);
        crypto = nullptr;
        return rc;
      }
    }
    return 0;
  }

  std::string path(const std::string& rel) const { return root + rel; }

  core_test::TempDir tmp{0755};
  std::string root;
  DccRestoreGlobalData global;
  RestorePrivObject_t* o = nullptr;
  RestoreData_t rd;
  fileSpec_t* dest = nullptr;
  Crypto* crypto = nullptr;
  keyRingObject* ring = nullptr;
  std::map<int, std::deque<int>> answers;
  std::vector<CallRecord> calls;
  std::function<void(int, rCallBackData*)> onCall;
};

}  // namespace restore_test
