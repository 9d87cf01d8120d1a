// The URL grammar of the HTTP front, one table.
#include "programs/vltcad/http_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row is one URL with the kind and path it must give. Rows differing only in case or in a
// trailing slash, such as "/baclient/", pin down that neither matters.
TEST(HttpUrl, KindsAndPaths) {
  struct Case {
    const char* url;
    // Passed as the view flag; the vlterror.log rows differ in it alone and change from invalid to
    // file.
    int brisko;
    reqFunc_t kind;
    const char* path;
  } cases[] = {
      {"/BACLIENT", 0, kReqBAHub, ""},
      {"/HUB", 0, kReqBAHub, ""},
      {"/baclient/", 0, kReqBAHub, ""},
      {"/BACLIENT/PREVIEW.HTM", 0, kReqPreview, ""},
      {"/BACLIENT/vlt.jar", 0, kReqFile, "vlt.jar"},
      {"/vlt.jar", 0, kReqFile, "vlt.jar"},
      {"/WCHELP/EN_US/index.htm", 0, kReqMember, "EN_US/wchelp.htl:index.htm"},
      {"/WCXHELP/EN_US/a.htm", 0, kReqMember, "EN_US/wcxhelp.htl:a.htm"},
      {"/BACLIENT/WCHELP/EN_US/x", 0, kReqBAMember, "EN_US/wchelp.htl:x"},
      {"/HSMCLIENT/WCHELP/EN_US/x", 0, kReqHSMMember, "EN_US/wchelp.htl:x"},
      {"/HSMCLIENT", 0, kReqHSMHub, ""},
      {"/MAIN", 0, kReqMainHub, ""},
      {"/WCHELP/EN_US", 0, kReqInvalid, ""},
      {"/WCHELP", 0, kReqInvalid, ""},
      {"/WCHELP/../x", 0, kReqInvalid, ""},
      {"/FILE/a/b.txt", 0, kReqFile, "a/b.txt"},
      {"/FILE", 0, kReqInvalid, ""},
      {"/x/../y.txt", 0, kReqInvalid, "x/../y.txt"},
      {"/a.exe", 0, kReqInvalid, "a.exe"},
      {"//x", 0, kReqInvalid, ""},
      {"/logs/vlterror.log", 0, kReqInvalid, "logs/vlterror.log"},
      {"/logs/vlterror.log", 1, kReqFile, "logs/vlterror.log"},
      {"/MAIN?x", 0, kReqInvalid, "MAIN?x"},
      {"/ADMIN/u/t/BACLIENT", 0, kReqBAHub, ""},
      {"/ADMIN/u", 0, kReqInvalid, "ADMIN/u"},
      {"/", 0, kReqRoot, ""},
      {"", 0, kReqRoot, ""},
      {"/COM/znx/storage/ovra/cadmin/nls/DVltResources_de_DE.class", 0, kReqFile, "de_DE/DVltResources.class"},
      {"/COM/znx/storage/ovra/cadmin/nls/DVltResources.class", 0, kReqFile, "DVltResources.class"},
      {"/COM/znx/storage/ovra/cadmin/nls/DVltResources_de", 0, kReqInvalid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.brisko ? " (brisko)" : ""));
    // The outputs start with values that most rows do not expect, so a parser that failed to set
    // the kind or clear the path would be noticed.
    reqFunc_t kind = kReqRoot;
    std::string login = "x", token = "y", path = "z";
    htParseUrl(c.url, &kind, &login, &token, &path, c.brisko);
    EXPECT_EQ(kind, c.kind);
    // An invalid row with an empty path checks the kind only; an invalid row that names a path,
    // such as "a.exe", also checks that the refused name is reported.
    if (c.kind != kReqInvalid || c.path[0] != 0) {
      EXPECT_EQ(path, c.path);
    }
  }
}

TEST(HttpUrl, AdminPrefixGivesLoginAndToken) {
  std::string url = "/ADMIN/u/t/BACLIENT/vlt.jar", login, token;
  ExtractAdminInfo(&url, &login, &token);
  EXPECT_EQ(url, "/BACLIENT/vlt.jar");
  EXPECT_EQ(login, "u");
  EXPECT_EQ(token, "t");
  // The short form: the URL must stay as it is, while the old login id must be cleared.
  url = "/ADMIN/u";
  login = "old";
  ExtractAdminInfo(&url, &login, &token);
  EXPECT_EQ(url, "/ADMIN/u");
  EXPECT_EQ(login, "");
}

TEST(HttpUrl, FileTypes) {
  for (const char* name : {"a.class", "a.VLT", "a.gif", "a.htm", "a.html", "a.htl", "a.ico", "a.js", "a.jar",
                           "a.properties", "a.txt", "d/e.f.txt"})
    EXPECT_EQ(isFileNameValid(name, 0), 1) << name;
  // One name for each ground of refusal: empty, leading slash, two dots, no type, a log outside
  // the special view, a last type that is not listed, and an empty type.
  for (const char* name : {"", "/a.txt", "a..txt", "noType", "a.log", "a.txt.exe", "a."})
    EXPECT_EQ(isFileNameValid(name, 0), 0) << name;
  EXPECT_EQ(isFileNameValid("a.log", 1), 1);
}

}  // namespace
