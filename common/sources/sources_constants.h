// Constants of the special backup sources that the system leaves to the
// implementer, chosen once. Each front keeps its block.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The image front -------------------------------------------------------------
namespace sources {

// The option string of a plug-in open request is at most 1026 characters,
// one program argument taken into it at most 1279: a longer command line
// makes imgOpen answer 109 (message 5250) without calling the plug-in.
inline constexpr size_t kImgOptionRoom = 1027;
inline constexpr size_t kImgArgumentRoom = 1280;

// Bytes per read of a volume and per write of a restore; the test switches
// may ask for up to kImgIoSizeMax (their value in kilobytes).
inline constexpr int32_t kImgIoSizeDefault = 262144;
inline constexpr uint64_t kImgIoSizeMax = 1048576;
// The image gap size without IMAGEGAPSIZE, kilobytes.
inline constexpr int32_t kImgGapSizeDefault = 32;
// The client level the init record announces.
inline constexpr uint16_t kImgClientVersion = 6;
inline constexpr uint16_t kImgClientRelease = 1;
inline constexpr uint16_t kImgClientLevel = 5;
// The transaction block's state bit that leaves the volume for another
// consumer (no mount point was available).
inline constexpr uint32_t kImgRetryElsewhere = 8;
// Option ids of the keyword table the include merge asks the source of.
inline constexpr int kImgOptPreSnapshotCmd = 578;
inline constexpr int kImgOptPostSnapshotCmd = 579;
inline constexpr int kImgOptSnapshotFsIdleWait = 582;
inline constexpr int kImgOptSnapshotProviderImage = 752;
// The source bit (SNAPSHOTPROVIDERIMAGE) and value (every other option) of
// an option set from the user interface.
inline constexpr uint8_t kImgSourceUserInterface = 8;
// SNAPSHOTPROVIDERIMAGE values.
inline constexpr int32_t kImgProviderNone = 0;
inline constexpr int32_t kImgProviderQuasnap = 1;
inline constexpr int32_t kImgProviderVss = 2;
inline constexpr int32_t kImgProviderLinuxLvm = 3;
inline constexpr int32_t kImgProviderZfx2 = 4;

}  // namespace sources
