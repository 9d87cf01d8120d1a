// The client option set that the server holds for a node: fetched with the
// option-set query (common/verbs/option_verbs.h) and applied to the
// session's options by clientOptions::optApplyServerOption, which decides
// whether the server may set an option and whether a local value wins.
//
// Item area of an OptQryResp block, a sequence of items, each:
//   offset 0  2 bytes  item length, big-endian, these 5 header bytes included
//          2  2 bytes  option id, big-endian (the keyword table's id)
//          4  1 byte   force flag: non-zero = the server forces the value
//          5  length-5 value text in the server's character set, not terminated
//
// An item shorter than its 5-byte header, or one that runs past the end of
// its area, ends the walk of that area: nothing of it or behind it in the
// area is applied. The rest of the stream is still read to its EndTxn, so
// that the session stays in step, and the query then fails with 136.
#pragma once

#include <cstdint>

class Sess_o;

// Bytes of an item's header; the smallest item.
inline constexpr uint16_t kOptItemHeaderSize = 5;
// The work buffer a value is converted and applied in, its terminator
// included. A longer value is not applied (message 2038 with the keyword).
inline constexpr uint32_t kOptItemValueBufferSize = 3585;
// Characters of a generated encryption key password that the session keeps.
inline constexpr int kOptGeneratedKeyPswdLength = 59;

// Fetches the server's option set and applies each item to the session's
// options (its own copy while it acts for another node, the process's when
// the session has none): 0 at the end of the
// set; the failure of cuOptQry; the server's abort reason (2: no option set
// for the node); 136 for an item that breaks its area or a verb out of
// sequence; a receipt's failure. An item that is refused or fails its
// validation is reported and does not change the result. The set's
// include/exclude statements are built apart and replace the server's
// earlier ones in one swap at the end (incl_excl_reload.h); a reading that
// fails drops the earlier ones and applies none of its own. With ENCRYPTKEY
// GENERATE and no encryption key password yet (string attribute 93), one is
// generated for the session.
int optSendQuery(Sess_o* sess);

// Reads the header of the item at item (5 bytes must be readable): its id,
// its whole length, its force flag and a pointer to its value.
void GetItemFields(const uint8_t* item, uint16_t* id, uint16_t* length, uint8_t* forced,
                   const uint8_t** value);

// An INCLEXCL item (222) names the statement it carries in its first word:
// the statement's id is returned and value (a terminated text) is rewritten
// in place to the text behind that word. 0 for an INCLEXCL item that names
// nothing the server may send this way (skip the item). Other ids come back
// unchanged, their value untouched.
int ConvertInclExcl(int id, char* value);

// True for the include/exclude statements, DOMAIN, DOMAIN.NAS, QUIET and
// VERBOSE: the server's value is applied even over a local one.
bool optAlwaysForceOpt(int id);
