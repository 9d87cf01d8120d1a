/*
 * Turns a request URL into a request kind and a resource path. The URL first loses its admin
 * prefix, is then split at slashes, and its first part is matched against the keywords; what
 * matches none is taken as a file name. File and help-library paths pass one name check, and a
 * refusal gives the invalid kind. The code keeps no state between calls.
 */
#include "programs/vltcad/http_url.h"

#include <strings.h>

#include <cstring>

#include <vector>

#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "programs/vltcad/cad_constants.h"

namespace {

constexpr const char* kBundlePrefix = "COM/znx/storage/ovra/cadmin/nls/DVltResources";
constexpr const char* kBundleName = "DVltResources";

bool is(const std::string& part, const char* keyword) { return strcasecmp(part.c_str(), keyword) == 0; }

// The URL's parts between runs of "/" and, for each, the text after the
// separator that follows it.
struct Parts {
  std::vector<std::string> part;
  std::vector<std::string> rest;
};

// Both vectors grow together, so one index fits both. "/WCHELP/EN_US/index.htm" gives the parts
// WCHELP, EN_US and index.htm with the rests "EN_US/index.htm", "index.htm" and "". Only one
// separator is dropped before a rest, so further slashes stay at its front.
Parts split(const std::string& url) {
  Parts out;
  size_t at = 0;
  while (at < url.size()) {
    while (at < url.size() && url[at] == '/') ++at;
    if (at >= url.size()) break;
    size_t end = url.find('/', at);
    out.part.push_back(url.substr(at, end == std::string::npos ? std::string::npos : end - at));
    out.rest.push_back(end == std::string::npos ? std::string() : url.substr(end + 1));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The second part, or the second part, "/" and its rest.
std::string pathFrom(const Parts& p) {
  return p.rest[1].empty() ? p.part[1] : p.part[1] + "/" + p.rest[1];
}

// Splits the rest again because a rest of slashes alone is not empty yet names nothing:
// "/WCHELP//" has the rest "/" and no part in it.
bool hasRest(const Parts& p, size_t index) {
  return index < p.rest.size() && !split(p.rest[index]).part.empty();
}

}  // namespace

int isFileNameValid(const std::string& name, int briskoView) {
  static const char* const kTypes[] = {"class", "vlt", "gif", "htm", "html", "htl",
                                       "ico",   "js",  "jar", "properties", "txt"};
  if (name.empty()) {
    if (TR_ERROR) trPrintf(__FILE__, __LINE__, "isFileNameValid: No file name specified.\n");
    return 0;
  }
  if (name[0] == '/') {
    if (TR_ERROR) trPrintf(__FILE__, __LINE__, "isFileNameValid: Path cannot start with the directory delimiter.\n");
    return 0;
  }
  // Refuses two dots anywhere, not just as a whole path part, so "a..txt" fails too.
  if (name.find("..") != std::string::npos) {
    if (TR_ERROR) trPrintf(__FILE__, __LINE__, "isFileNameValid: Relative path specified, but not allowed.\n");
    return 0;
  }
  // The last dot decides the type: "a.txt.exe" is judged as exe, and "a." has an empty type that
  // matches nothing.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    if (TR_ERROR) trPrintf(__FILE__, __LINE__, "isFileNameValid: Invalid file name %s - file type required.\n", name.c_str());
    return 0;
  }
  const std::string type = name.substr(dot + 1);
  for (const char* allowed : kTypes)
    if (is(type, allowed)) return 1;
  if (briskoView == 1 && is(type, "log")) return 1;
  if (TR_ERROR) trPrintf(__FILE__, __LINE__, "isFileNameValid: Invalid file name %s - file type not allowed.\n", name.c_str());
  return 0;
}

void ExtractAdminInfo(std::string* url, std::string* loginId, std::string* token) {
  Parts p = split(*url);
  if (p.part.empty() || !is(p.part[0], "ADMIN")) return;
  // Without a token the URL stays whole, so "/ADMIN/u" goes on to be judged as the file name
  // "ADMIN/u", which has no type and is refused.
  if (p.part.size() < 3) {
    loginId->clear();
    return;
  }
  *loginId = p.part[1];
  *token = p.part[2];
  *url = "/" + p.rest[2];
}

std::string ParseMemberUrl(const std::string& rest, const char* libraryFile, int briskoView) {
  Parts p = split(rest);
  if (p.part.empty()) return "";
  std::string path = p.part[0] + libraryFile;
  if (!isFileNameValid(path, briskoView) || p.rest[0].empty()) return "";
  return path + ":" + p.rest[0];
}

std::string GetResourcePathName(const std::string& fileName) {
  std::string remainder = fileName;
  const std::string prefix = kBundlePrefix;
  // Each pass shortens the string by the prefix, so the loop ends.
  for (size_t at = remainder.find(prefix); at != std::string::npos; at = remainder.find(prefix))
    remainder.erase(at, prefix.size());
  // "_de_DE.class" has its dot at 6, so the directory is "de_DE" and the result
  // "de_DE/DVltResources.class". For ".class" the dot is at 0 and no directory is put in front.
  size_t dot = remainder.find('.');
  if (dot == std::string::npos) return "";
  std::string dir;
  if (!remainder.empty() && remainder[0] == '_')
    dir = remainder.substr(1, dot - 1);
  else if (dot > 0)
    dir = remainder.substr(0, dot - 1);
  return (dir.empty() ? std::string() : dir + "/") + kBundleName + remainder.substr(dot);
}

void htParseUrl(const std::string& given, reqFunc_t* kind, std::string* loginId, std::string* token,
                std::string* resourcePath, int briskoView) {
  std::string url = given;
  resourcePath->clear();
  // Must come first, since the tests below look at the URL as if the prefix had never been there.
  // Without a prefix the login id and token keep the caller's values.
  ExtractAdminInfo(&url, loginId, token);
  *kind = kReqInvalid;
  if (url.compare(0, 2, "//") == 0) return;
  Parts p = split(url);
  if (p.part.empty()) {
    *kind = kReqRoot;
    return;
  }
  const std::string& first = p.part[0];
  if (is(first, "MAIN")) {
    *kind = kReqMainHub;
    return;
  }
  const bool ba = is(first, "HUB") || is(first, "BACLIENT");
  if (ba || is(first, "HSMCLIENT")) {
    *kind = ba ? kReqBAHub : kReqHSMHub;
    // The hub keyword alone asks for the hub page, the kind already set.
    if (p.part.size() < 2) return;
    if (ba && is(p.part[1], "PREVIEW.HTM")) {
      *kind = kReqPreview;
      return;
    }
    if (is(p.part[1], "WCHELP") && hasRest(p, 1)) {
      *resourcePath = ParseMemberUrl(p.rest[1], "/wchelp.htl", briskoView);
      *kind = resourcePath->empty() ? kReqInvalid : (ba ? kReqBAMember : kReqHSMMember);
      return;
    }
    *resourcePath = pathFrom(p);
    *kind = isFileNameValid(*resourcePath, briskoView) ? kReqFile : kReqInvalid;
    return;
  }
  if (is(first, "WCHELP") || is(first, "WCXHELP")) {
    if (!hasRest(p, 0)) return;
    *resourcePath = ParseMemberUrl(p.rest[0], is(first, "WCHELP") ? "/wchelp.htl" : "/wcxhelp.htl", briskoView);
    *kind = resourcePath->empty() ? kReqInvalid : kReqMember;
    return;
  }
  // The path is kept even when the check refuses it, so the caller can still see which name was
  // asked for.
  std::string name = is(first, "FILE") ? p.rest[0] : url.substr(1);
  if (name.compare(0, strlen(kBundlePrefix), kBundlePrefix) == 0) name = GetResourcePathName(name);
  *resourcePath = name;
  *kind = isFileNameValid(name, briskoView) ? kReqFile : kReqInvalid;
}
