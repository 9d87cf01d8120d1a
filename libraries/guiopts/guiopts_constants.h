// Constants of the GUI option editing, chosen once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace guiopts {

// Path buffers of the option file objects (the options object's own size).
inline constexpr int kOptFilePathSize = 1280;
// The first word of a line is read with room for this many characters.
inline constexpr int kOptWordSize = 1279;
// A server name takes this many characters when stanzas are compared.
inline constexpr int kOptServerNameChars = 255;
// The trailing comment kept by a rebuilt line, at most.
inline constexpr int kOptCommentChars = 2561;
// Source byte of values read from the option files.
inline constexpr uint8_t kOptSourceOptionFile = 16;

// Mask bits that follow each value of the GUI record.
inline constexpr uint8_t SOURCE_UPDATE_USER = 0x20;
inline constexpr uint8_t SOURCE_UPDATE_SYSTEM = 0x40;
// Where-allowed bit of an option row: the option belongs in the user file.
inline constexpr uint8_t kOptModeUserFile = 0x04;

// The configuration wizard's temporary stanza.
inline constexpr const char* kWizardServerName = "SETUPWIZARDDEFAULTSERVERNAME";

// File-space kinds of getFileSpaceList.
inline constexpr uint16_t kGuiFsLocal = 1;
inline constexpr uint16_t kGuiFsNetwork = 2;
inline constexpr uint16_t kGuiFsRemovable = 4;
// A third kind the file-system record has no flag for: it lists nothing.
inline constexpr uint16_t kGuiFsThird = 16;

// Results of getMCInfo.
inline constexpr int kGuiMcNoSession = -1;
inline constexpr int kGuiMcNoMemory = 102;

// Plug-in type of the image plug-in; query type of its raw-volume query;
// the query's "more data" answer.
inline constexpr int kGuiImagePluginType = 5;
inline constexpr int kGuiImageQueryRawVolumes = 4;
inline constexpr int kGuiImageMoreData = 4123;

}  // namespace guiopts

namespace guiopts {

// The minimal configuration: the method of a request without one (it writes
// USEDIRECTORY), the ports that write no line, the installation's option
// files and the longest text it logs.
inline constexpr int kMinCfgNoMethod = 9999;
inline constexpr unsigned int kMinCfgTcpPort = 1500;
inline constexpr unsigned int kMinCfgShmPort = 1510;
inline constexpr const char* kMinCfgDefaultOpt = "/opt/morvane/kvd/client/ba/bin/vlt.opt";
inline constexpr const char* kMinCfgDefaultSys = "/opt/morvane/kvd/client/ba/bin/vlt.sys";
inline constexpr std::size_t kMinCfgMessageChars = 2302;

}  // namespace guiopts

namespace guiopts {

// The configuration wizard: its return codes, the plug-in type it serves,
// the sizes of its texts and the largest answer it sends.
inline constexpr int kWizRcInvalid = 66;
inline constexpr int kWizRcNoMemory = 102;
inline constexpr int kWizRcNotAllowed = 113;
inline constexpr int kWizRcBadVerb = 136;
inline constexpr int kWizRcRejected = 938;
inline constexpr int32_t PI_TYPE_Kelbase = 12;
// The engine's out records hold a message of 4861 bytes and its terminator.
inline constexpr std::size_t kWizMessageSize = 4862;
// Element texts (labels, helps, errors, value parts) are at most 2303 bytes;
// a longer one is refused by the encoder with 66.
inline constexpr std::size_t kWizTextSize = 2304;
// An answer never passes the agent session's largest verb (within the
// 16-bit length fields): one that would carries no document and the
// message of 136.
inline constexpr std::size_t kWizMaxAnswer = 32768;
// The message of an unreadable page layout.
inline constexpr int kWizMsgLayoutUnreadable = 12570;
// The page-layout file name buffer of an initializer.
inline constexpr std::size_t kWizLayoutPathSize = 1280;
// The cipher name an enciphered DATA element carries.
inline constexpr const char* kWizEncryptName = "DES56";

}  // namespace guiopts

namespace guiopts {

// The preferences verbs: the largest document a diSetPref may announce, the
// document bytes of one chunk the agent sends (header, count and the closing
// zero make 32768) and the code of the reports of a rejected document.
inline constexpr uint32_t kPrefMaxDocument = 16u * 1024u * 1024u;
inline constexpr uint32_t kPrefChunkData = 32751;
inline constexpr uint32_t kPrefReportRc = 400;

}  // namespace guiopts
