// The configuration-wizard verbs of the agent, the handlers of the ready
// state's rows 0x1C400, 0x1C800 and 0x1C600. Every verb has the extended
// 12-byte header (integers big-endian); a reference is a 16-bit offset from
// the data area's start and a 16-bit length in bytes; messages are UCS-2
// big-endian without terminator; documents are the XML text without a zero.
//
// dicwAppInit 0x1C400, fixed 37        dicwAppInitResp 0x1C500, fixed 42
//   12 2 verbVersion (ignored)           12 2 verbVersion 1
//   14 4 pluginID (12 only)              14 4 cwHandle (0xFFFFFFFF: none)
//   18 4 cwID (0 only)                   18 4 cwPageLayout (offset 0, length)
//   22 15 reserved                       22 4 cwMessageText (offset = document length)
//                                        26 16 reserved, 42 data area
// diProcessOptions 0x1C800, fixed 46   diProcessOptionsResp 0x1C900, fixed 38
//   14 4 pluginID  18 4 Handle           12 2 verbVersion 1
//   22 4 Action (0 refresh, 1 validate)  14 4 XMLforOptions (offset 0, length)
//   26 4 XMLforOptions                   18 4 MessageText (offset = document length)
//   30 16 reserved, 46 data area         22 16 reserved, 38 data area
// dicwAppTerm 0x1C600, fixed 41        dicwAppTermResp 0x1C700, fixed 34
//   14 4 pluginID  18 4 cwHandle         12 2 verbVersion 0
//   22 4 cwAction (0 perform, 1 cancel)  14 4 cwMessageText (offset 0, length)
//   26 15 reserved                       18 16 reserved, 34 data area
//
// A request's failure travels as the answer's message (and no document);
// the handler returns the send result, or 102 when no buffer is had (then
// nothing is sent). A malformed request (short, a reference past its end, a
// document that does not parse) is answered with the message of 136. An
// answer never passes 32768 bytes: one that would carries no document and
// the message of 136.
#pragma once

#include <cstdint>

class Sess_o;
struct diUserData;

inline constexpr uint32_t VB_dicwAppInit = 0x1C400;
inline constexpr uint32_t VB_dicwAppInitResp = 0x1C500;
inline constexpr uint32_t VB_dicwAppTerm = 0x1C600;
inline constexpr uint32_t VB_dicwAppTermResp = 0x1C700;
inline constexpr uint32_t VB_diProcessOptions = 0x1C800;
inline constexpr uint32_t VB_diProcessOptionsResp = 0x1C900;

int dicwAppInit(Sess_o* serverSess, Sess_o* agentSess, diUserData* data);
int diProcessOptions(Sess_o* serverSess, Sess_o* agentSess, diUserData* data);
int dicwAppTerm(Sess_o* serverSess, Sess_o* agentSess, diUserData* data);
