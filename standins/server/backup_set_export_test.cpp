// The records export-backupset writes, against the layouts of the backup-set
// volume records: each field at its offset, then the same records read back
// by the backup-set server's record parsers.
#include <gtest/gtest.h>

#include <string>

#include "common/comm/verb_peer_test_support.h"
#include "common/vserver/vs_codec.h"
#include "common/vserver/vs_volume_records.h"
#include "standins/server/backup_set_export.h"

namespace {

using verb_test::hex;
using namespace server::bset_export;
using Bytes = std::string;

// The parsers take a mutable byte pointer, so the record must be a non-const string; the pointer
// holds until that string is resized or destroyed.
uint8_t* bytesOf(Bytes& b) { return reinterpret_cast<uint8_t*>(b.data()); }

TEST(BackupSetExportRecords, FramedDataAndItsEndHoldTheirFieldsAtTheTablesOffsets) {
  const uint8_t payload[] = {'d', 'a', 't', 'a'};
  Bytes framed = framedData(0x0102030405060708ull, 3, payload, 4);
  // The length field 0x37 is 55, the size of the whole record: 12 bytes of header, 7 ending in the
  // 3, 4 zeros, 8 for the 64-bit value, 20 zeros and 4 of payload. Numbers go out high byte first.
  EXPECT_EQ(framed, hex("00 00 08 A5 00 00 02 00 00 00 00 37") + hex("01 00 00 00 00 00 03") +
                        Bytes(4, '\0') + hex("01 02 03 04 05 06 07 08") + Bytes(20, '\0') +
                        "data");
  // The end record has no payload and five zeros before the 64-bit value instead of four, so that
  // value sits at offset 24, not 23, and the length is 12 + 7 + 5 + 8 + 20 = 52, or 0x34.
  Bytes end = endFramedData(0x0102030405060708ull, 3);
  EXPECT_EQ(end, hex("00 00 08 A5 00 00 03 00 00 00 00 34") + hex("01 00 00 00 00 00 03") +
                     Bytes(5, '\0') + hex("01 02 03 04 05 06 07 08") + Bytes(20, '\0'));
  EXPECT_EQ(tocIndex(0x0000000100000002ull),
            hex("00 00 08 A5 00 00 13 00 00 00 00 24 00 00 00 01 00 00 00 02") + Bytes(16, '\0'));
}

TEST(BackupSetExportRecords, TheSetHeaderAndTheObjectsReadBackWhole) {
  SetHeader h;
  h.node = "ALPHA";
  h.setName = "SET1";
  h.descr = "weekly";
  h.retention = 30;
  Bytes header = objectSetInsNorm(h);
  // The checks below index up to byte 83, so a short record has to stop the test here rather than
  // be read past its end.
  ASSERT_GE(header.size(), 122u);
  EXPECT_EQ(header.substr(0, 8), hex("00 00 08 A5 00 00 11 00"));
  EXPECT_EQ(static_cast<uint8_t>(header[12]), 1) << "version 1: one set on the volume";
  EXPECT_EQ(static_cast<uint8_t>(header[82]), 6) << "protocol";
  EXPECT_EQ(static_cast<uint8_t>(header[83]), 0) << "data type FILE";
  EXPECT_EQ(header.substr(47, 4), hex("00 00 00 1E"));
  DccVirtualServerCU cu;
  ObjectSetInsNormData set;
  ASSERT_EQ(cu.vscuGetObjectSetInsNorm(bytesOf(header), &set), 0);
  EXPECT_STREQ(set.nodeName.getAsString(), "ALPHA");
  DString descr;
  ASSERT_EQ(cu.vscuGetObjectSetDescription(bytesOf(header), &descr), 0);
  EXPECT_STREQ(descr.getAsString(), "weekly");

  FileSpace fs;
  fs.node = "ALPHA";
  fs.name = "/home";
  fs.type = "EXT4";
  Bytes space = fileSpaceInsNorm(fs);
  ObjectInsNormData d;
  ASSERT_EQ(cu.vscuGetObjectInsNorm(bytesOf(space), &d), 0);
  EXPECT_EQ(d.objType, vserver::kObjTypeFileSpace);
  EXPECT_STREQ(d.fsName.getAsString(), "/home");

  Object o;
  o.node = "ALPHA";
  o.fsName = "/home";
  o.objType = 2;
  o.hl = "/user";
  o.ll = "/file.txt";
  o.objInfo = "ATTR";
  o.objId = 0x0000000500000006ull;
  o.codePage = 0x0123;
  Bytes object = objectInsNorm(o);
  // d still holds what the file space record left in it, so this parse has to replace those values
  // for the checks below to pass.
  ASSERT_EQ(cu.vscuGetObjectInsNorm(bytesOf(object), &d), 0);
  EXPECT_EQ(d.version, 1);
  EXPECT_EQ(d.objType, 2);
  EXPECT_STREQ(d.hl.getAsString(), "/user");
  EXPECT_STREQ(d.ll.getAsString(), "/file.txt");
  EXPECT_EQ(d.codepage, 0x0123);
  EXPECT_EQ(object.substr(83, 8), hex("00 00 00 05 00 00 00 06"));
  EXPECT_EQ(static_cast<uint8_t>(object[133]), 1) << "an active version";
  EXPECT_EQ(object.substr(129, 4), Bytes(4, '\0')) << "no client key on a volume";

  Bytes toc = tocEntry(fs);
  ObjectSetTOCData t;
  ASSERT_EQ(cu.vscuGetObjectSetTOC(bytesOf(toc), &t), 0);
  EXPECT_EQ(t.objType, vserver::kObjTypeFileSpace);
  EXPECT_STREQ(t.fsName.getAsString(), "/home");
  EXPECT_EQ(t.ucs2, 0);
}

TEST(BackupSetExportRecords, ARecordWhoseFieldsDoNotFitItsReferencesIsRefused) {
  Object o;
  o.hl = "/dir";
  // 65520 bytes here, 4 of hl and 100 of ll make 65624, over 65536. With the 2-byte ll further
  // down the sum is 65526 and the same object is written, so size alone decides the refusal.
  o.objInfo = std::string(0xFFF0, 'i');
  o.ll = std::string(100, 'l');  // past 64 KiB of data
  EXPECT_EQ(objectInsNorm(o), "");
  o.ll = "/f";
  EXPECT_NE(objectInsNorm(o), "");
}

}  // namespace
