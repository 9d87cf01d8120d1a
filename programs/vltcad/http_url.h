// The URL grammar of the daemon's HTTP front: what a GET asks for, the
// files it may name, the help-library members and the applet's resource
// bundles. Keywords match in any case.
#pragma once

#include <string>

enum reqFunc_t : int {
  kReqInvalid = 0,     // answered 400
  kReqMainHub = 1,
  kReqBAHub = 2,
  kReqHSMHub = 3,
  kReqFile = 4,        // the resource path names it
  kReqMember = 5,      // a help-library member reached directly
  kReqBAMember = 6,    // ... under the backup-archive hub
  kReqHSMMember = 7,   // ... under the HSM hub
  kReqRoot = 8,        // redirect to the right hub
  kReqPreview = 9,     // the preview download header
};

// Fills the kind and the outputs from the request line's URL. briskoView is
// 1 when CLIENTVIEW is BRISKO (log files may then be served).
void htParseUrl(const std::string& url, reqFunc_t* kind, std::string* loginId, std::string* token,
                std::string* resourcePath, int briskoView);
// Takes "/ADMIN/<login id>/<token>" off the front of the URL.
void ExtractAdminInfo(std::string* url, std::string* loginId, std::string* token);
// "<language>/<library>:<member>" from the rest of the URL, or empty when
// the language part is no valid file name or no member follows.
std::string ParseMemberUrl(const std::string& rest, const char* libraryFile, int briskoView);
// The per-locale path of a resource bundle asked for in its class-path form;
// empty when the name has no "." after the prefix.
std::string GetResourcePathName(const std::string& fileName);
// 1 when the name may be served, else 0 (the reason traced).
int isFileNameValid(const std::string& name, int briskoView);
