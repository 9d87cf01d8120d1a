// The object data stream against golden bytes written from its layout
// tables, round trips of every object kind through every buffer and piece
// size, the data header rule of split streams, and malformed streams. The
// low-level open and the block mechanisms are replaced by in-memory fakes, so
// the bytes and the call order of the stream itself are what is checked.
#include "common/files/object_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/backup/send_marker_state.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// ---- The fake object ----------------------------------------------------------
struct FakeWorld {
  Bytes data;          // the file's bytes when read
  Bytes acl;           // the structured ACL block when read
  bool exists = false;  // the existence check's answer
  // What a restore did.
  Bytes restored;
  Bytes restoredAcl;
  int aclWrites = 0;
  bool createdBeforeAcl = false;
  int dataOpensForWrite = 0;
  int hlOpens = 0;
  int hlCloses = 0;
  std::vector<int> hlOpenAnswers;  // consumed one per call; 0 after
  int mkDirPaths = 0;
  std::vector<int> writeChecks;    // answers of the mode-2 access check, one per call
  int resetAttribs = 0;
  int chgAttribs = 0;
  int fileCloseRc = 0;
  int aclWriteLimit = -1;  // bytes the ACL write reports, -1 all
};
FakeWorld* world = nullptr;

struct FakeMech {
  bool reading;
  size_t pos;
};

int fakeHlOpen(fileSpec_t*, Attrib*, uint16_t, void*, uint64_t* size, void** handle) {
  world->hlOpens++;
  int rc = 0;
  if (!world->hlOpenAnswers.empty()) {
    rc = world->hlOpenAnswers.front();
    world->hlOpenAnswers.erase(world->hlOpenAnswers.begin());
  }
  if (rc != 0) {
    *handle = nullptr;
    return rc;
  }
  if (size != nullptr) *size = world->data.size();
  *handle = world;
  return 0;
}
int fakeHlClose(void*) {
  world->hlCloses++;
  return 0;
}
int fakeCheckAccess(fileSpec_t*, uint16_t mode) {
  if (mode == 0) return world->exists ? 0 : 104;
  if (mode == 2 && !world->writeChecks.empty()) {
    int rc = world->writeChecks.front();
    world->writeChecks.erase(world->writeChecks.begin());
    return rc;
  }
  return 0;
}
int fakeMkDirPath(fileSpec_t*, char*) {
  world->mkDirPaths++;
  return 0;
}
int fakeGetAttrib(fileSpec_t*, Attrib* a, int) {
  *a = Attrib{};
  a->type = kAttrKindFile | kAttrPlaceOrdinary;
  a->dep.mode = 0100444;
  return 0;
}
int fakeResetAttrib(fileSpec_t*) {
  world->resetAttribs++;
  return 0;
}
int fakeChgAttrib(fileSpec_t*, Attrib*) {
  world->chgAttribs++;
  return 0;
}
int fakeResetBackupDate(Attrib*, fileSpec_t*) { return 0; }

bool readMode(uint16_t mode) { return mode == 1 || mode == 8; }

int dataOpen(fileSpec_t*, Attrib*, uint16_t mode, uint64_t* size, void** mech, void*) {
  if (readMode(mode)) {
    *size = world->data.size();
    if (*size == 0) {
      *mech = nullptr;
      return 0;
    }
  } else {
    world->dataOpensForWrite++;
  }
  *mech = new FakeMech{readMode(mode), 0};
  return 0;
}
int dataRead(void* m, void* buf, uint32_t len, uint32_t* got) {
  auto* f = static_cast<FakeMech*>(m);
  size_t n = std::min<size_t>(len, world->data.size() - f->pos);
  memcpy(buf, world->data.data() + f->pos, n);
  f->pos += n;
  *got = static_cast<uint32_t>(n);
  return 0;
}
int dataWrite(void*, void* buf, uint32_t len, uint32_t* written) {
  auto* p = static_cast<uint8_t*>(buf);
  world->restored.insert(world->restored.end(), p, p + len);
  *written = len;
  return 0;
}
int dataClose(void* m) {
  delete static_cast<FakeMech*>(m);
  return world->fileCloseRc;
}

int aclOpen(fileSpec_t*, Attrib*, uint16_t mode, uint64_t* size, void** mech, void*) {
  if (readMode(mode)) {
    *size = world->acl.size();
    if (*size == 0) {
      *mech = nullptr;
      return 0;
    }
  }
  *mech = new FakeMech{readMode(mode), 0};
  return 0;
}
// As the real one: the whole ACL at the first call, nothing afterwards.
int aclRead(void* m, void* buf, uint32_t len, uint32_t* got) {
  auto* f = static_cast<FakeMech*>(m);
  *got = 0;
  if (f->pos > 0) return 0;
  if (len < world->acl.size()) return 109;
  memcpy(buf, world->acl.data(), world->acl.size());
  f->pos = world->acl.size();
  *got = static_cast<uint32_t>(world->acl.size());
  return 0;
}
int aclWrite(void*, void* buf, uint32_t len, uint32_t* written) {
  world->aclWrites++;
  world->createdBeforeAcl = world->dataOpensForWrite > 0;
  auto* p = static_cast<uint8_t*>(buf);
  world->restoredAcl.assign(p, p + len);
  *written = world->aclWriteLimit >= 0 ? static_cast<uint32_t>(world->aclWriteLimit) : len;
  return 0;
}
int aclClose(void* m) {
  delete static_cast<FakeMech*>(m);
  return 0;
}

const files::streamCalls_t kFakes = {
    fakeHlOpen,     fakeHlClose,   fakeCheckAccess,
    fakeMkDirPath,  fakeGetAttrib, fakeResetAttrib,
    fakeChgAttrib,  fakeResetBackupDate,
    {aclOpen, aclClose, aclRead, aclWrite},
    {aclOpen, aclClose, aclRead, aclWrite},
    {dataOpen, dataClose, dataRead, dataWrite},
};

// ---- Golden bytes from the tables ---------------------------------------------
void be64(Bytes& out, uint64_t v) {
  for (int i = 7; i >= 0; i--) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void le64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void header(Bytes& out, uint8_t type, uint64_t length) {
  out.push_back(type);
  be64(out, length);
}
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// One 12-byte POSIX ACL entry as a 112-byte structured ACL stream: format 1,
// total 112, one sub-block of 88 bytes (OsId 2, AclSize 12, the entry, 4 zero bytes).
Bytes goldenAcl() {
  Bytes b;
  le64(b, 1);
  le64(b, 0x70);
  le64(b, 1);
  le64(b, 88);
  le64(b, 2);
  for (int i = 0; i < 6; i++) le64(b, 0);
  le64(b, 12);
  for (int i = 0; i < 12; i++) b.push_back(static_cast<uint8_t>(0xA0 + i));
  for (int i = 0; i < 4; i++) b.push_back(0);
  return b;
}

// The 10-byte data header the sender writes in front of the data part.
Bytes dataHeader() { return {0x80, 0x03, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00}; }

Bytes tenBytes() { return {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}; }

class ObjectStream : public ::testing::Test {
 protected:
  void SetUp() override {
    world = &w;
    files::setStreamCalls(&kFakes);
    spec = fmNewFileSpec("/fs", "/dir", "/obj");
    ASSERT_NE(spec, nullptr);
  }
  void TearDown() override {
    files::setStreamCalls(nullptr);
    fmDeleteFileSpec(spec);
    world = nullptr;
  }
  Attrib attrOf(uint16_t kind) {
    Attrib a{};
    a.type = kind | kAttrPlaceOrdinary;
    a.size = w.data.size();
    return a;
  }
  void* openRead(uint16_t kind = kAttrKindFile) {
    Attrib a = attrOf(kind);
    void* h = nullptr;
    EXPECT_EQ(fioOpen(spec, &a, 1, nullptr, &h), 0);
    return h;
  }
  void* openWrite(uint16_t kind = kAttrKindFile, uint16_t mode = 2) {
    Attrib a = attrOf(kind);
    void* h = nullptr;
    EXPECT_EQ(fioOpen(spec, &a, mode, nullptr, &h), 0);
    return h;
  }
  // Reads the whole stream in calls of bufLen bytes; parts lists the bytes
  // of each call that ended a part (metadata marker raised).
  Bytes readAll(void* h, uint32_t bufLen, sendMarkerState* sms, std::vector<size_t>* partEnds) {
    Bytes out;
    Bytes buf(bufLen);
    for (int guard = 0; guard < 10000000; guard++) {
      uint32_t got = 0;
      int rc = fioRead(h, buf.data(), bufLen, &got, sms);
      if (rc == 121) {
        EXPECT_EQ(got, 0u);
        break;
      }
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + got);
      if (sms->MetadataMarker) {
        if (partEnds != nullptr) partEnds->push_back(out.size());
        sms->MetadataMarker = 0;  // as the marker sender does
      }
    }
    return out;
  }
  // Feeds the stream to fioWrite in pieces; the first failing code or 0.
  int writeAll(void* h, const Bytes& stream, size_t piece) {
    for (size_t at = 0; at < stream.size(); at += piece) {
      uint32_t n = static_cast<uint32_t>(std::min(piece, stream.size() - at));
      uint32_t used = 0;
      Bytes copy(stream.begin() + at, stream.begin() + at + n);
      int rc = fioWrite(h, copy.data(), n, &used);
      if (rc != 0) return rc;
      EXPECT_EQ(used, n);
    }
    return 0;
  }
  FakeWorld w;
  fileSpec_t* spec = nullptr;
};

// ---- Reading ------------------------------------------------------------------

TEST_F(ObjectStream, ReadProducesTheGoldenStreamOfEachObject) {
  Bytes data10 = tenBytes();
  Bytes withAcl;
  withAcl.push_back(5);
  header(withAcl, 35, 112);
  append(withAcl, goldenAcl());
  header(withAcl, 2, 10);
  append(withAcl, data10);
  Bytes plain = {5, 2, 0, 0, 0, 0, 0, 0, 0, 0x0A};
  append(plain, data10);
  Bytes dirAcl = {5};
  header(dirAcl, 35, 112);
  append(dirAcl, goldenAcl());
  struct Case {
    const char* name;
    uint16_t kind;
    Bytes data, acl, expected;
  } cases[] = {
      {"empty file", kAttrKindFile, {}, {}, {}},
      {"10-byte file", kAttrKindFile, data10, {}, plain},
      {"file with ACL", kAttrKindFile, data10, goldenAcl(), withAcl},
      {"directory with ACL", kAttrKindDirectory, data10, goldenAcl(), dirAcl},
      {"FIFO", kAttrKindDevice, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.data = c.data;
    w.acl = c.acl;
    void* h = openRead(c.kind);
    sendMarkerState sms{};
    EXPECT_EQ(readAll(h, 1 << 20, &sms, nullptr), c.expected);
    EXPECT_EQ(fioClose(h), 0);
  }
}

TEST_F(ObjectStream, EmptyFileWithoutAclIsExhaustedAtOnce) {
  void* h = openRead();
  uint8_t buf[64];
  uint32_t got = 99;
  sendMarkerState sms{};
  EXPECT_EQ(fioRead(h, buf, sizeof buf, &got, &sms), 121);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(fioClose(h), 0);
}

// A part starts only with room for its version byte and a header; 9 bytes
// would be overrun by one.
TEST_F(ObjectStream, SmallBuffersAtThePartStart) {
  w.data = tenBytes();
  void* h = openRead();
  sendMarkerState sms{};
  struct Guarded {
    uint8_t bytes[16];
  } g;
  for (uint32_t len : {0u, 8u, 9u}) {
    memset(g.bytes, 0xEE, sizeof g.bytes);
    uint32_t got = 99;
    EXPECT_EQ(fioRead(h, g.bytes, len, &got, &sms), 0) << len;
    EXPECT_EQ(got, 0u) << len;
    for (uint8_t b : g.bytes) EXPECT_EQ(b, 0xEE) << len;
  }
  uint32_t got = 0;
  ASSERT_EQ(fioRead(h, g.bytes, 10, &got, &sms), 0);
  EXPECT_EQ(Bytes(g.bytes, g.bytes + got), (Bytes{5, 2, 0, 0, 0, 0, 0, 0, 0, 0x0A}));
  EXPECT_EQ(g.bytes[10], 0xEE);
  ASSERT_EQ(fioRead(h, g.bytes, 16, &got, &sms), 0);
  EXPECT_EQ(Bytes(g.bytes, g.bytes + got), tenBytes());
  EXPECT_EQ(fioRead(h, g.bytes, 16, &got, &sms), 121);
  EXPECT_EQ(fioClose(h), 0);
}

TEST_F(ObjectStream, SplitStreamEndsTheMetadataPartAndMarksBothParts) {
  w.data = tenBytes();
  w.acl = goldenAcl();
  void* h = openRead();
  sendMarkerState sms{};
  sms.StreamProtocol = 1;
  Bytes buf(4096);
  uint32_t got = 0;
  ASSERT_EQ(fioRead(h, buf.data(), 4096, &got, &sms), 0);
  Bytes meta = {5};
  header(meta, 35, 112);
  append(meta, goldenAcl());
  header(meta, 99, 0);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + got), meta);
  EXPECT_EQ(sms.bHasMetadata, 1u);
  EXPECT_EQ(sms.MetadataMarker, 1u);
  EXPECT_EQ(sms.bMetadataDone, 1u);
  EXPECT_EQ(sms.bHasData, 0u);
  EXPECT_EQ(sms.DataMarker, 0u);
  // The data pass opens the same handle again: only its markers are reset.
  void* again = h;
  ASSERT_EQ(fioOpen(spec, nullptr, 1, nullptr, &again), 0);
  EXPECT_EQ(again, h);
  EXPECT_EQ(w.hlOpens, 1);
  ASSERT_EQ(fioRead(h, buf.data(), 4096, &got, &sms), 0);
  Bytes data = {5, 2, 0, 0, 0, 0, 0, 0, 0, 0x0A};
  append(data, tenBytes());
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + got), data);
  EXPECT_EQ(sms.bHasData, 1u);
  EXPECT_EQ(sms.DataMarker, 1u);
  EXPECT_EQ(fioRead(h, buf.data(), 4096, &got, &sms), 121);
  EXPECT_EQ(fioClose(h), 0);
}

TEST_F(ObjectStream, SplitStreamWithOnlyOnePart) {
  struct Case {
    const char* name;
    Bytes data, acl;
    uint32_t hasMetadata, hasData;
    size_t firstType;
  } cases[] = {
      {"no ACL: no metadata part", tenBytes(), {}, 0, 1, 2},
      {"only an ACL: no data part", {}, goldenAcl(), 1, 0, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.data = c.data;
    w.acl = c.acl;
    void* h = openRead();
    sendMarkerState sms{};
    sms.StreamProtocol = 1;
    std::vector<size_t> ends;
    Bytes all = readAll(h, 4096, &sms, &ends);
    ASSERT_GE(all.size(), 10u);
    EXPECT_EQ(all[0], 5);
    EXPECT_EQ(all[1], c.firstType);
    EXPECT_EQ(sms.bHasMetadata, c.hasMetadata);
    EXPECT_EQ(sms.bHasData, c.hasData);
    EXPECT_EQ(sms.bMetadataDone, 1u);
    EXPECT_EQ(ends.size(), c.hasMetadata);
    EXPECT_EQ(fioClose(h), 0);
  }
}

// A metadata part that fills the caller's buffer exactly still gets its end
// block in the next call, so the data part is not taken for more metadata.
TEST_F(ObjectStream, MetadataPartEndingAtTheBufferEndStillGetsItsEndBlock) {
  w.data = tenBytes();
  w.acl = goldenAcl();
  void* h = openRead();
  sendMarkerState sms{};
  sms.StreamProtocol = 1;
  Bytes buf(122);
  uint32_t got = 0;
  ASSERT_EQ(fioRead(h, buf.data(), 122, &got, &sms), 0);
  EXPECT_EQ(got, 122u);
  EXPECT_EQ(sms.MetadataMarker, 0u);
  ASSERT_EQ(fioRead(h, buf.data(), 122, &got, &sms), 0);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + got), (Bytes{99, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sms.bHasMetadata, 1u);
  EXPECT_EQ(sms.MetadataMarker, 1u);
  ASSERT_EQ(fioRead(h, buf.data(), 122, &got, &sms), 0);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(fioClose(h), 0);
}

TEST_F(ObjectStream, GotoStartReadsTheSameBytesAgain) {
  w.data.resize(100000);
  for (size_t i = 0; i < w.data.size(); i++) w.data[i] = static_cast<uint8_t>(i * 7);
  w.acl = goldenAcl();
  void* h = openRead();
  sendMarkerState sms{};
  Bytes first = readAll(h, 4096, &sms, nullptr);
  ASSERT_EQ(fioGotoStart(h), 0);
  sendMarkerState again{};
  EXPECT_EQ(readAll(h, 1000, &again, nullptr), first);
  EXPECT_EQ(w.hlOpens, 2);
  EXPECT_EQ(w.hlCloses, 1);
  EXPECT_EQ(fioClose(h), 0);
  EXPECT_EQ(w.hlCloses, 2);
}

// ---- Round trips -------------------------------------------------------------

// Inserts the sender's data header where the metadata part ended, as the
// payload of a split object is stored.
Bytes asStored(const Bytes& stream, const std::vector<size_t>& partEnds) {
  if (partEnds.empty() || partEnds[0] == stream.size()) return stream;
  Bytes out(stream.begin(), stream.begin() + partEnds[0]);
  append(out, dataHeader());
  out.insert(out.end(), stream.begin() + partEnds[0], stream.end());
  return out;
}

TEST_F(ObjectStream, RoundTripsOfEveryObjectThroughEveryBufferAndPieceSize) {
  Bytes random(1 << 20);
  std::mt19937 gen(7);
  for (auto& b : random) b = static_cast<uint8_t>(gen());
  struct Object {
    const char* name;
    uint16_t kind;
    Bytes data, acl;
  } objects[] = {
      {"empty", kAttrKindFile, {}, {}},
      {"10 bytes", kAttrKindFile, tenBytes(), {}},
      {"1 MiB random", kAttrKindFile, random, {}},
      {"with ACL", kAttrKindFile, tenBytes(), goldenAcl()},
      {"empty with ACL", kAttrKindFile, {}, goldenAcl()},
      {"directory with ACL", kAttrKindDirectory, {}, goldenAcl()},
      {"FIFO", kAttrKindDevice, {}, {}},
  };
  for (const Object& o : objects) {
    for (uint32_t bufLen : {10u, 11u, 4096u, 1u << 20}) {
      for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 30}) {
        // One byte at a time through a whole mebibyte adds nothing the
        // smaller objects do not show.
        if (piece == 1 && o.data.size() > 4096) continue;
        for (uint32_t split : {0u, 1u}) {
          SCOPED_TRACE(std::string(o.name) + " buffer " + std::to_string(bufLen) + " piece " +
                       std::to_string(piece) + " split " + std::to_string(split));
          w = FakeWorld{};
          w.data = o.data;
          w.acl = o.acl;
          void* h = openRead(o.kind);
          sendMarkerState sms{};
          sms.StreamProtocol = split;
          std::vector<size_t> ends;
          Bytes stream = readAll(h, bufLen, &sms, &ends);
          ASSERT_EQ(fioClose(h), 0);

          w.data.clear();
          void* wh = openWrite(o.kind);
          ASSERT_EQ(writeAll(wh, asStored(stream, ends), piece), 0);
          ASSERT_EQ(fioClose(wh), 0);
          EXPECT_EQ(w.restored, o.data);
          EXPECT_EQ(w.restoredAcl, o.acl);
          EXPECT_EQ(w.aclWrites, o.acl.empty() ? 0 : 1);
          // Files and FIFOs exist afterwards even without data; directories
          // are the low-level open's.
          EXPECT_EQ(w.dataOpensForWrite > 0, o.kind != kAttrKindDirectory);
          if (!o.acl.empty() && o.kind == kAttrKindFile) {
            EXPECT_TRUE(w.createdBeforeAcl);
          }
        }
      }
    }
  }
}

// ---- Writing -----------------------------------------------------------------

// The sender's data header, followed by the data part's version byte, is
// taken as one 11-byte header: a stream without that byte ends in a type-0
// block with bytes after it.
TEST_F(ObjectStream, DataHeaderAtTheSplitTakesTheDataPartsVersionByte) {
  Bytes meta = {5};
  header(meta, 35, 112);
  append(meta, goldenAcl());
  header(meta, 99, 0);
  Bytes stored = meta;
  append(stored, dataHeader());
  stored.push_back(5);
  header(stored, 2, 10);
  append(stored, tenBytes());
  for (size_t piece = 1; piece <= stored.size(); piece++) {
    SCOPED_TRACE(piece);
    w = FakeWorld{};
    void* h = openWrite();
    ASSERT_EQ(writeAll(h, stored, piece), 0);
    ASSERT_EQ(fioClose(h), 0);
    EXPECT_EQ(w.restored, tenBytes());
    EXPECT_EQ(w.restoredAcl, goldenAcl());
  }
  Bytes noVersion = meta;
  append(noVersion, dataHeader());
  header(noVersion, 2, 10);
  append(noVersion, tenBytes());
  void* h = openWrite();
  EXPECT_EQ(writeAll(h, noVersion, noVersion.size()), 131);
  EXPECT_EQ(fioClose(h), 0);
}

TEST_F(ObjectStream, OlderVersionsAreRead) {
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"version 1, 5-byte headers", {1, 2, 0, 0, 0, 0x0A}},
      {"version 2", {2, 2, 0, 0, 0, 0, 0, 0, 0, 0x0A}},
      {"version 3", {3, 2, 0, 0, 0, 0, 0, 0, 0, 0x0A}},
      {"version 4", {4, 2, 0, 0, 0, 0, 0, 0, 0, 0x0A}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    append(c.stream, tenBytes());
    w = FakeWorld{};
    void* h = openWrite();
    EXPECT_EQ(writeAll(h, c.stream, 3), 0);
    EXPECT_EQ(fioClose(h), 0);
    EXPECT_EQ(w.restored, tenBytes());
  }
}

// A plain ACL block of an earlier client is consumed buffered and applied.
TEST_F(ObjectStream, PlainAclBlockOfAnEarlierClientIsApplied) {
  Bytes s = {5};
  header(s, 17, 24);
  Bytes entries(24, 0x5A);
  append(s, entries);
  header(s, 2, 10);
  append(s, tenBytes());
  void* h = openWrite();
  EXPECT_EQ(writeAll(h, s, 5), 0);
  EXPECT_EQ(fioClose(h), 0);
  EXPECT_EQ(w.restoredAcl, entries);
  EXPECT_EQ(w.restored, tenBytes());
}

TEST_F(ObjectStream, MalformedStreamsEndWithTheirCode) {
  Bytes oversized = {5};
  header(oversized, 35, (16u << 20) + 1);
  Bytes afterEof = {5};
  header(afterEof, 2, 10);
  append(afterEof, tenBytes());
  header(afterEof, 0, 0);
  afterEof.push_back(0);
  Bytes dataHdrInV3 = {3};
  append(dataHdrInV3, dataHeader());
  Bytes hugeDataLength = {5};
  header(hugeDataLength, 2, ~uint64_t{0});
  struct Case {
    const char* name;
    Bytes stream;
    int rc;
  } cases[] = {
      {"version 6", {6, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 150},
      {"version 0", {0}, 150},
      {"type-1 block", {5, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 150},
      {"unknown type", {5, 0x42, 0, 0, 0, 0, 0, 0, 0, 0}, 150},
      {"buffered block past the cap", oversized, 150},
      {"bytes after a type-0 block", afterEof, 131},
      {"data header in a version-3 stream", dataHdrInV3, 150},
      {"second data header", {5, 0x80, 3, 0, 0, 0x22, 0, 0, 0, 0, 0, 5, 0x80, 3, 0, 0, 0x22, 0, 0, 0, 0}, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w = FakeWorld{};
    void* h = openWrite();
    EXPECT_EQ(writeAll(h, c.stream, c.stream.size()), c.rc);
    EXPECT_EQ(w.aclWrites, 0);
    EXPECT_EQ(fioClose(h), 0);
  }
  // A stream announcing more file data than comes is consumed, and its
  // close says the object is short.
  void* h = openWrite();
  EXPECT_EQ(writeAll(h, hugeDataLength, hugeDataLength.size()), 0);
  EXPECT_EQ(fioClose(h), 165);
}

TEST_F(ObjectStream, BytesAfterAnEndBlockFailInALaterCallToo) {
  Bytes s = {5};
  header(s, 2, 10);
  append(s, tenBytes());
  header(s, 0, 0);
  void* h = openWrite();
  ASSERT_EQ(writeAll(h, s, s.size()), 0);
  uint8_t more = 0;
  uint32_t used = 0;
  EXPECT_EQ(fioWrite(h, &more, 1, &used), 131);
  EXPECT_EQ(fioClose(h), 0);
  EXPECT_EQ(w.restored, tenBytes());
}

// Every prefix of a valid stream is consumed without error and in bounds;
// the sanitizers watch the bytes. Only the whole stream closes well: every
// shorter one lacks some of the ten bytes its attributes announce.
TEST_F(ObjectStream, StreamCutAtEveryLengthStaysInBounds) {
  Bytes s = {5};
  header(s, 35, 112);
  append(s, goldenAcl());
  header(s, 99, 0);
  append(s, dataHeader());
  s.push_back(5);
  header(s, 2, 10);
  append(s, tenBytes());
  for (size_t cut = 0; cut <= s.size(); cut++) {
    SCOPED_TRACE(cut);
    w = FakeWorld{};
    Bytes prefix(s.begin(), s.begin() + cut);
    w.data = tenBytes();  // the attributes' size
    void* h = openWrite();
    EXPECT_EQ(writeAll(h, prefix, 1 + cut % 5), 0);
    EXPECT_EQ(fioClose(h), cut == s.size() ? 0 : 165);
    EXPECT_EQ(w.dataOpensForWrite > 0, true);  // the object exists afterwards
  }
}

// The close of a restored object compares what came with what the block
// headers and the attributes announced: a short object gives 165, whatever
// the pieces it came in; objects without data, directories and links have
// nothing to miss.
TEST_F(ObjectStream, AShortRestoredObjectFailsItsClose) {
  Bytes file = {5};
  header(file, 2, 10);
  append(file, tenBytes());
  Bytes cutData = {5};
  header(cutData, 2, 10);
  append(cutData, {'0', '1', '2', '3'});
  Bytes metadata = {5};
  header(metadata, 35, 112);
  append(metadata, goldenAcl());
  header(metadata, 99, 0);
  Bytes cutAcl = {5};
  header(cutAcl, 35, 112);
  const Bytes acl = goldenAcl();
  append(cutAcl, Bytes(acl.begin(), acl.begin() + 50));
  Bytes cutDataHeader = metadata;
  append(cutDataHeader, {0x80, 0x03, 0x00});
  Bytes split = metadata;
  append(split, dataHeader());
  append(split, file);
  struct Case {
    const char* name;
    uint16_t type;
    uint64_t size;
    Bytes stream;
    int rc;
  } cases[] = {
      {"whole file", kAttrKindFile | kAttrPlaceOrdinary, 10, file, 0},
      {"whole split stream", kAttrKindFile | kAttrPlaceOrdinary, 10, split, 0},
      {"file data cut", kAttrKindFile | kAttrPlaceOrdinary, 10, cutData, 165},
      {"cut inside the block header", kAttrKindFile | kAttrPlaceOrdinary, 10, {5, 2, 0, 0, 0}, 165},
      {"cut inside a 5-byte header", kAttrKindFile | kAttrPlaceOrdinary, 10, {1, 2, 0}, 165},
      {"cut inside the data header", kAttrKindFile | kAttrPlaceOrdinary, 10, cutDataHeader, 165},
      {"ACL block cut", kAttrKindFile | kAttrPlaceOrdinary, 0, cutAcl, 165},
      {"metadata part without its data part", kAttrKindFile | kAttrPlaceOrdinary, 10, metadata, 165},
      {"version byte only", kAttrKindFile | kAttrPlaceOrdinary, 10, {5}, 165},
      {"no stream, data announced", kAttrKindFile | kAttrPlaceOrdinary, 10, {}, 165},
      {"empty file", kAttrKindFile | kAttrPlaceOrdinary, 0, {}, 0},
      {"empty file with an ACL", kAttrKindFile | kAttrPlaceOrdinary, 0, metadata, 0},
      {"directory with an ACL", kAttrKindDirectory | kAttrPlaceOrdinary, 4096, metadata, 0},
      {"directory without a stream", kAttrKindDirectory | kAttrPlaceOrdinary, 4096, {}, 0},
      {"symbolic link", kAttrTypeSymLink, 7, {}, 0},
      {"FIFO", kAttrKindDevice | kAttrPlaceOrdinary, 0, {}, 0},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      for (uint16_t mode : {uint16_t{2}, uint16_t{4}}) {
        SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece) + " mode " +
                     std::to_string(mode));
        w = FakeWorld{};
        Attrib a{};
        a.type = c.type;
        a.size = c.size;
        void* h = nullptr;
        ASSERT_EQ(fioOpen(spec, &a, mode, nullptr, &h), 0);
        EXPECT_EQ(writeAll(h, c.stream, piece), 0);
        EXPECT_EQ(fioClose(h), c.rc);
        EXPECT_EQ(w.hlCloses, 1);
      }
    }
  }
  // Reading never measures: the reader's stream is what it is.
  w = FakeWorld{};
  Attrib a{};
  a.type = kAttrKindFile | kAttrPlaceOrdinary;
  a.size = 10;
  void* h = nullptr;
  ASSERT_EQ(fioOpen(spec, &a, 1, nullptr, &h), 0);
  EXPECT_EQ(fioClose(h), 0);
}

// A second buffered block of the same row finds its buffer sized for it,
// not for the first one.
TEST_F(ObjectStream, LargerSecondBufferedBlockOfTheSameRowFits) {
  Bytes s = {5};
  header(s, 35, 16);
  append(s, Bytes(16, 1));
  Bytes large(200000, 2);
  header(s, 35, large.size());
  append(s, large);
  void* h = openWrite();
  EXPECT_EQ(writeAll(h, s, 4096), 0);
  EXPECT_EQ(fioClose(h), 0);
  EXPECT_EQ(w.aclWrites, 2);
  EXPECT_EQ(w.restoredAcl, large);
}

TEST_F(ObjectStream, ShortBufferedWriteGives111) {
  Bytes s = {5};
  header(s, 35, 112);
  append(s, goldenAcl());
  w.aclWriteLimit = 100;
  void* h = openWrite();
  EXPECT_EQ(writeAll(h, s, s.size()), 111);
  EXPECT_EQ(fioClose(h), 0);
}

// The file-data mechanism finishes a restored file when it closes; its
// failure is not hidden.
TEST_F(ObjectStream, RestoreReportsTheFileDataCloseFailure) {
  Bytes s = {5};
  header(s, 2, 10);
  append(s, tenBytes());
  w.fileCloseRc = 158;
  void* h = openWrite();
  EXPECT_EQ(writeAll(h, s, s.size()), 0);
  EXPECT_EQ(fioClose(h), 158);
}

TEST_F(ObjectStream, PrepareForPartialRestoreTakesRawFileData) {
  void* h = openWrite();
  fioPrepareForPFR(h, 10);
  Bytes raw = tenBytes();
  ASSERT_EQ(writeAll(h, raw, 3), 0);
  EXPECT_EQ(w.restored, tenBytes());
  // Past the range no header can follow.
  uint8_t more = 2;
  uint32_t used = 0;
  EXPECT_EQ(fioWrite(h, &more, 1, &used), 131);
  EXPECT_EQ(fioClose(h), 0);
}

// ---- Open modes and handles ---------------------------------------------------

TEST_F(ObjectStream, OpenModes) {
  void* h = nullptr;
  Attrib file = attrOf(kAttrKindFile);

  // A create of a name that exists: the create's own refusal comes back,
  // with no handle and no directory made.
  w.exists = true;
  w.hlOpenAnswers = {108};
  EXPECT_EQ(fioOpen(spec, &file, 4, nullptr, &h), 108);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(w.hlOpens, 1);
  EXPECT_EQ(w.mkDirPaths, 0);

  // A missing directory is made and the open tried once more.
  w = FakeWorld{};
  w.hlOpenAnswers = {104};
  ASSERT_EQ(fioOpen(spec, &file, 2, nullptr, &h), 0);
  EXPECT_EQ(w.mkDirPaths, 1);
  EXPECT_EQ(w.hlOpens, 2);
  EXPECT_EQ(fioClose(h), 0);
  h = nullptr;

  // Mode 64 makes a read-only file writable and restores as mode 2.
  w = FakeWorld{};
  w.writeChecks = {106, 0};
  ASSERT_EQ(fioOpen(spec, &file, 64, nullptr, &h), 0);
  EXPECT_EQ(w.resetAttribs, 1);
  EXPECT_EQ(w.chgAttribs, 0);
  EXPECT_EQ(static_cast<FIOHandle*>(h)->mode, 2);
  EXPECT_EQ(fioClose(h), 0);
  h = nullptr;

  // ... and puts the attributes back when the open then fails.
  w = FakeWorld{};
  w.writeChecks = {106, 0};
  w.hlOpenAnswers = {106};
  EXPECT_EQ(fioOpen(spec, &file, 64, nullptr, &h), 106);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(w.chgAttribs, 1);

  // Mode 2 over a read-only file is refused.
  w = FakeWorld{};
  w.writeChecks = {907};
  EXPECT_EQ(fioOpen(spec, &file, 2, nullptr, &h), 106);
  EXPECT_EQ(w.hlOpens, 0);
}

TEST_F(ObjectStream, BadHandlesAndDirections) {
  FIOHandle bad{};
  bad.eyeCatcher = 0x12345678;
  uint8_t buf[16] = {5};
  uint32_t n = 0;
  sendMarkerState sms{};
  EXPECT_EQ(fioRead(&bad, buf, sizeof buf, &n, &sms), 110);
  EXPECT_EQ(fioWrite(&bad, buf, sizeof buf, &n), 110);
  EXPECT_EQ(fioWrite(nullptr, buf, sizeof buf, &n), 110);
  EXPECT_EQ(fioGotoStart(&bad), 110);
  EXPECT_EQ(fioClose(&bad), 110);
  void* set = &bad;
  EXPECT_EQ(fioOpen(spec, nullptr, 1, nullptr, &set), 110);
  fioPrepareForPFR(&bad, 5);
  EXPECT_EQ(bad.remaining, 0u);

  w.data = tenBytes();
  void* wh = openWrite();
  EXPECT_EQ(fioRead(wh, buf, sizeof buf, &n, &sms), 106);
  EXPECT_EQ(fioClose(wh), 165);  // none of the ten bytes its attributes announce came
  void* rh = openRead();
  EXPECT_EQ(fioWrite(rh, buf, sizeof buf, &n), 106);
  EXPECT_EQ(fioClose(rh), 0);
}

TEST_F(ObjectStream, SearchVectorStopsAtTheEndOfSearchRow) {
  EXPECT_EQ(SearchVector(17), 0);
  EXPECT_EQ(SearchVector(35), 1);
  EXPECT_EQ(SearchVector(99), 2);
  EXPECT_EQ(SearchVector(2), 3);
  EXPECT_EQ(SearchVector(0), 4);
  EXPECT_EQ(SearchVector(1), -1);
  EXPECT_EQ(SearchVector(33), -1);
}

}  // namespace
