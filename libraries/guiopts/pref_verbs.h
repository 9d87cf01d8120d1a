// The preferences verbs of the agent, the handlers of the ready state's rows
// diGetPref (0x17F00) and diSetPref (0x18100). Every verb has the extended
// 12-byte header (integers big-endian):
//
//   diGetPref      0x17F00  17   12 4 size (not read)
//   diGetPrefResp  0x18000  17   12 4 size: the document's length; 16 zero
//   diSetPref      0x18100  17   12 4 size: the document the GUI will send
//   diSetPrefResp  0x18200  17   12 4 size echoed; 16 zero
//   diPrefChunk    0x1D400  n    12 4 count; 16 4 not read; 20 data (diSetPref)
//   diPrefChunkResp 0x1D500 17+n 12 4 count; 16 data (diGetPref), one zero byte
//
// diGetPref: diGetPrefResp, then for each diPrefChunk (its count the bytes
// the GUI received since its last one) the next chunk of at most 32751
// bytes, until the counts reach the length; that diPrefChunk is not
// answered. diSetPref: diSetPrefResp, then each diPrefChunk but the last is
// acknowledged with the running total; the last, after the option files are
// written, with the whole size.
//
// Return codes: 0 when the exchange is complete; 136 for a verb of another
// type, a count past what was announced or received, or a diSetPref size of
// 0 or over 16 MiB (nothing applied); 102 without memory; else the session's.
// A document that does not parse, a write-back that fails or a statement the
// check drops gets the reply of a success and is reported through the
// option-error report and the error log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sess_o;
struct diUserData;

inline constexpr uint32_t VB_diGetPrefResp = 0x18000;
inline constexpr uint32_t VB_diSetPrefResp = 0x18200;
inline constexpr uint32_t VB_diPrefChunk = 0x1D400;
inline constexpr uint32_t VB_diPrefChunkResp = 0x1D500;

int diGetPreferences(Sess_o* serverSess, Sess_o* agentSess, diUserData* data);
int diSetPreferences(Sess_o* serverSess, Sess_o* agentSess, diUserData* data);

// The configuration trace of a document, without the password lines.
void TraceXMLDocument(const std::string& text);

namespace guiopts {
// The chunk exchange of diGetPref from diGetPrefResp on, for the document.
int prefSendDocument(Sess_o* agentSess, const std::string& document);
// The chunk exchange of diSetPref after its verb: into document (the size
// the verb announced); 0 when it is whole. The last diPrefChunk is not yet
// answered.
int prefReceiveDocument(Sess_o* agentSess, std::string& document);
// The final diPrefChunkResp with the whole size.
int prefConfirmDocument(Sess_o* agentSess, uint32_t size);
// Reads the document into the record of the option files and writes them
// back; peerIsLoopback allows a new password. 1 when written, 0 when not
// (reported).
int prefApplyDocument(const char* document, std::size_t length, Sess_o* serverSess, bool peerIsLoopback);
}  // namespace guiopts
