/*
 * Judges an object's names by their text alone and says which rule turned them down.
 * rsCheckRestoreName passes its arguments to refusalOf, which tests the three server names first
 * and then, through checkBeneath, the place they lead to. The first rule broken is the one
 * reported, so the order of the tests settles the reason.
 */
#include "common/restore/restore_name_check.h"

#include <string>

namespace restore {
namespace {

constexpr int kRcNameRefused = 136;

// Components of text split at the delimiter; empty components (doubled or
// trailing delimiters) name nothing and pass.
RsNameRefusal checkComponents(std::string_view text, char delimiter) {
  if (text.find('\0') != std::string_view::npos) return rsNameHasNul;
  size_t start = 0;
  // The bound is <= so that text ending in a delimiter still yields its last, empty component; the
  // step past end then leaves the loop.
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (part == ".") return rsNameDotComponent;
    if (part == "..") return rsNameDotDotComponent;
    start = end + 1;
  }
  return rsNameAccepted;
}

// One character is kept, so "/" stays "/" while "/t//" becomes "/t".
std::string_view withoutTrailingDelimiters(std::string_view text, char delimiter) {
  while (text.size() > 1 && text.back() == delimiter) text.remove_suffix(1);
  return text;
}

// The local name lies beneath root when it is root itself or continues it
// with a delimiter; what follows root must then hold no "." or "..".
RsNameRefusal checkBeneath(std::string_view local, std::string_view root, char delimiter) {
  root = withoutTrailingDelimiters(root, delimiter);
  if (local.substr(0, root.size()) != root) return rsNameOutsideRoot;
  std::string_view rest = local.substr(root.size());
  bool rootIsDelimiter = root.size() == 1 && root[0] == delimiter;
  // A matching prefix is not enough: root "/t" with local "/tyz/c" leaves "yz/c" and is refused.
  // Root "/" has used up the delimiter itself, so "/a/c" leaves "a/c" and passes.
  if (!rest.empty() && rest[0] != delimiter && !rootIsDelimiter) return rsNameOutsideRoot;
  RsNameRefusal why = checkComponents(rest, delimiter);
  // A dot component here counts as leaving the root: "/t/../etc/c" gives rsNameOutsideRoot, not
  // rsNameDotDotComponent.
  return why == rsNameAccepted ? rsNameAccepted : rsNameOutsideRoot;
}

RsNameRefusal refusalOf(std::string_view fsName, std::string_view hl, std::string_view ll,
                        std::string_view destRoot, std::string_view localName, char delimiter) {
  for (std::string_view part : {fsName, hl, ll}) {
    RsNameRefusal why = checkComponents(part, delimiter);
    if (why != rsNameAccepted) return why;
  }
  if (!hl.empty() && hl[0] != delimiter) return rsNameNoDelimiter;
  if (!ll.empty() && ll[0] != delimiter) return rsNameNoDelimiter;
  // Tested before checkBeneath, which would report the NUL as rsNameOutsideRoot.
  if (localName.find('\0') != std::string_view::npos) return rsNameHasNul;

  std::string_view root = destRoot.empty() ? fsName : destRoot;
  if (!localName.empty()) return checkBeneath(localName, root, delimiter);
  // With a destination but no local name there is no path to compare yet; only the server names
  // are judged.
  if (!destRoot.empty()) return rsNameAccepted;
  // No destination and no local name yet: the object lands at fsName hl ll.
  if (fsName.empty() || fsName[0] != delimiter) return rsNameOutsideRoot;
  std::string joined;
  joined.reserve(fsName.size() + hl.size() + ll.size());
  // Trimming keeps "/home/" and "/a" from doubling the delimiter. File space "/" stays and gives
  // "//etc/passwd", which leaves "/etc/passwd" after the root.
  joined.append(withoutTrailingDelimiters(fsName, delimiter)).append(hl).append(ll);
  return checkBeneath(joined, fsName, delimiter);
}

}  // namespace
}  // namespace restore

const char* rsNameRefusalText(RsNameRefusal why) {
  switch (why) {
    case rsNameAccepted: return "accepted";
    case rsNameHasNul: return "the name holds a NUL byte";
    case rsNameDotComponent: return "the name has a '.' component";
    case rsNameDotDotComponent: return "the name has a '..' component";
    case rsNameNoDelimiter: return "a path or name does not begin with the delimiter";
    case rsNameOutsideRoot: return "the name would lie outside the restore destination";
  }
  return "refused";
}

int rsCheckRestoreName(std::string_view fsName, std::string_view hl, std::string_view ll,
                       std::string_view destRoot, std::string_view localName, RsNameRefusal* why,
                       char delimiter) {
  RsNameRefusal result = restore::refusalOf(fsName, hl, ll, destRoot, localName, delimiter);
  if (why != nullptr) *why = result;
  return result == rsNameAccepted ? 0 : restore::kRcNameRefused;
}
