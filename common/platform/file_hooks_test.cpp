// The fixed answers of the entry points that only other platforms fill.
#include "common/platform/file_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Runs with the subfile seam off, its state in every program. Each row pairs a call with the value
// it must give, and hooks declared with an ellipsis are called without arguments.
TEST(FileHooks, EveryEntryPointGivesItsTableValue) {
  // Shared by reference with the rows that take an output or a name to convert. Any hook that
  // wrote to it would change the text compared after the loop.
  char buffer[16] = "keep";
  // The calls are wrapped to give an int, so one table serves them all. Hooks that return a
  // pointer are turned into 0 for null and 1 for anything else, which is why their rows expect 0.
  const struct {
    const char* name;
    std::function<int()> call;
    int value;
  } rows[] = {
      {"psDeltaCompressSupported", [] { return psDeltaCompressSupported(); }, 0},
      {"psDcMakeCachePath", [] { return psDcMakeCachePath("/x"); }, 0},
      {"psDcMakeDirList", [] { return psDcMakeDirList(); }, 0},
      {"psDcGetVerificationPath", [&] { return psDcGetVerificationPath(buffer, 16); }, 4500},
      {"psDcGetDefaultCachePath", [&] { return psDcGetDefaultCachePath(buffer, 16); }, 4500},
      {"psFileCaseDirectory", [&] { return psFileCaseDirectory("/x", buffer); }, 906},
      {"psFileRemoveEx", [] { return psFileRemoveEx("/x", "*"); }, 906},
      {"psFileRenameEx", [] { return psFileRenameEx("/a", "/b", 1); }, 906},
      {"psFileEnumEntries", [] { return psFileEnumEntries("/x", "*", 1, nullptr, 1); }, 906},
      {"psFileGetFileSize", [] { return psFileGetFileSize("/x", nullptr); }, 0},
      {"psFileGetTime", [] { return psFileGetTime("/x", nullptr); }, 0},
      {"psFileSetTime", [] { return psFileSetTime("/x", nullptr); }, 0},
      {"psFileRename", [] { return psFileRename("/a", "/b"); }, 0},
      {"psFileSeek", [] { return psFileSeek(0, 5, 0); }, 0},
      {"psFileSeek64", [] { return psFileSeek64(0, 5, 0); }, 0},
      {"psGetAllocationGranularity", [] { return psGetAllocationGranularity(); }, 0},
      {"psCreateFileMap", [] { return psCreateFileMap(); }, -1},
      {"psFileMap", [] { return psFileMap(0, 0, 4096, 0) == nullptr ? 0 : 1; }, 0},
      {"psFileMapEx", [] { return psFileMapEx() == nullptr ? 0 : 1; }, 0},
      {"psFileMapView", [] { return psFileMapView() == nullptr ? 0 : 1; }, 0},
      {"psIsHardLink", [] { return psIsHardLink(nullptr, nullptr); }, 0},
      {"psIsFSCaseInsensitive", [] { return psIsFSCaseInsensitive("EXT4"); }, 0},
      {"psSupportsLanFree", [] { return psSupportsLanFree(); }, 1},
      {"psSupportsImage", [] { return psSupportsImage(); }, 1},
      {"psSupportsNas", [] { return psSupportsNas(); }, 1},
      {"psSupportsSnapshot", [] { return psSupportsSnapshot(); }, 0},
      {"psIsFileSystemEfsEnabled", [] { return psIsFileSystemEfsEnabled(); }, 0},
      {"psEfsEncryptionApplies", [] { return psEfsEncryptionApplies(); }, 0},
      {"psModAttrToSend", [] { return psModAttrToSend(nullptr, nullptr); }, 0},
      {"psCheck4EfsEquivalence", [] { return psCheck4EfsEquivalence(); }, 0},
      {"psOpen4rawEfs", [] { return psOpen4rawEfs(); }, 0},
      {"setExtendedAttributes", [] { return setExtendedAttributes(); }, 0},
      {"psIsSpecialFile", [] { return psIsSpecialFile(); }, 0},
      {"psSetSystemObjectSpec", [] { return psSetSystemObjectSpec(); }, 0},
      {"psSetVolStatusBits", [] { return psSetVolStatusBits(nullptr); }, 0},
      {"psIsNSSVolume", [] { return psIsNSSVolume(nullptr); }, 0},
      {"psIsDRSupported", [] { return psIsDRSupported(); }, 0},
      {"psImageRebootMachine", [] { return psImageRebootMachine(); }, 0},
      {"psCuUtConvertFromHFS", [&] { return psCuUtConvertFromHFS(buffer, 1); }, 0},
      {"psCuUtConvertToHFS", [&] { return psCuUtConvertToHFS(buffer, 2); }, 0},
      {"psACLOpen", [] { return psACLOpen(); }, 0},
      {"psACLClose", [] { return psACLClose(); }, 0},
      {"psInitPerformanceCounterData", [] { return psInitPerformanceCounterData(); }, 0},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
  // which row failed.
  for (const auto& row : rows) EXPECT_EQ(row.call(), row.value) << row.name;
  EXPECT_STREQ(buffer, "keep");  // outputs untouched

  // The wide overloads need a buffer of their own type, so they stand outside the table.
  wchar_t wide[8] = L"name";
  EXPECT_EQ(psCuUtConvertFromHFS(wide, 2), 0);
  EXPECT_EQ(psCuUtConvertToHFS(wide, 1), 0);
  EXPECT_STREQ(wide, L"name");
  // These four return nothing, so all that can be checked is that they come back and leave the
  // buffer alone. The buffer is no mapping: psFileUnmap may be handed it only because the seam is
  // off.
  psConstructDRFSName(buffer);
  psFileUnmap(buffer, 16);
  psReportPerformanceCounterData();
  psCleanupPerformanceCounterData();
  EXPECT_STREQ(buffer, "keep");
}

// The outputs start at 7 and 9, so that the zeros found afterwards must have been written by the
// call. A caller that ignores the code 4321 therefore reads an empty directory, not stale numbers.
TEST(FileHooks, DirectorySizeIsNotImplementedAndClearsItsOutputs) {
  uint32_t count = 7;
  uint64_t size = 9;
  EXPECT_EQ(psFileGetDirSize("/tmp", 1, &count, &size), 4321);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(size, 0u);
}

}  // namespace
