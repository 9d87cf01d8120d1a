// The check every restore path makes on the names a server gives an object
// before any local name is built from them: the server's file-space name,
// path (hl) and name (ll) are outside input, and joined unchecked to a
// destination they could open, create or delete files anywhere.
//
// A name is refused when any component of the file space, path or name is
// "." or "..", when it holds a NUL byte, when a path or name that is not
// empty does not begin with the delimiter (it would be glued to the
// component before it), or when the local name would lie outside the root:
// the destination directory, or without a destination the object's own
// file space. The check is lexical; opening beneath the root (symbolic
// links on the way) is the writer's part.
#pragma once

#include <string_view>

enum RsNameRefusal : int {
  rsNameAccepted = 0,
  rsNameHasNul = 1,         // a NUL byte inside a name received with its length
  rsNameDotComponent = 2,   // a "." component
  rsNameDotDotComponent = 3,  // a ".." component
  rsNameNoDelimiter = 4,    // a path or name that does not begin with the delimiter
  rsNameOutsideRoot = 5,    // the local name does not lie beneath the root
};

// Words for a refusal, for the error log and the callback's report.
const char* rsNameRefusalText(RsNameRefusal why);

// Checks one server object's names. fsName, hl and ll are taken with their
// lengths, so a NUL inside them is seen. destRoot is the destination
// directory, or empty when the object goes back to its own file space
// (fsName is then the root). localName, when not empty, is the local name
// built for the object and must lie beneath the root; without it the name
// the object would take without a destination (fsName hl ll) is checked.
// Returns 0, or 136 with *why (when given) saying which rule refused it.
int rsCheckRestoreName(std::string_view fsName, std::string_view hl, std::string_view ll,
                       std::string_view destRoot, std::string_view localName = {},
                       RsNameRefusal* why = nullptr, char delimiter = '/');
