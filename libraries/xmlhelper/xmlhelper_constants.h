// Constants of libxmlhelper chosen once: the texts its exceptions carry, the
// identifier of documents parsed from memory and the writer's layout. Stored
// preference files and the GUI depend on the layout; never change them.
#pragma once

#include <cstddef>

namespace xmlhelper {

// The system identifier the parser reports for a document parsed from memory.
inline constexpr char kBufferSystemId[] = "XMLRead_ParseBufferID";

// cTextException keeps at most this many characters (the field holds 256 with
// its terminator; the formatting limit is 255 bytes including the terminator).
inline constexpr std::size_t kExceptionTextSize = 256;
inline constexpr std::size_t kExceptionFormatLimit = 255;

// The writer indents with blanks, four for each element level.
inline constexpr int kIndentBlanks = 4;
inline constexpr char kXmlHeader[] = "<?xml version='1.0' encoding='ISO-8859-1' ?>";

// White space for trimming: space, tab, line feed, vertical tab, form feed and
// carriage return, compared byte by byte. Bytes of 0x80 and above (0xA0, the
// no-break space of ISO-8859-1, among them) are never white space.
inline constexpr char kWhiteSpace[] = " \t\n\v\f\r";

// Characters outside the Base64 alphabet are skipped by the decoder, so line
// breaks and blanks inside an encoded value do no harm.
inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Entity expansion is bounded: a document that expands more entities than this
// is refused with a fatal error, so a few lines of text cannot fill memory.
inline constexpr unsigned kEntityExpansionLimit = 10000;

// Texts for a handle whose active node is null, for names the DOM rejects and
// for a file that cannot be written ("%s" is the operation, the name or the path).
inline constexpr char kNoActiveNode[] = "cXML_Utility::%s(): no active node!";
inline constexpr char kInvalidAttributeName[] =
    "cXML_Utility::SaveNodeAttribute(): invalid attribute name (%s)";
inline constexpr char kCannotWriteFile[] = "cXML_Utility::SaveToFile(): cannot write %s";

// A copy of an empty handle or iterator is empty; assigning a handle to itself
// changes nothing. The arrow operators give the current element's handle (held
// by the iterator) and the current node. Xerces is initialised once per process
// and never terminated, so nodes may outlive every handle-holding object.

}  // namespace xmlhelper
