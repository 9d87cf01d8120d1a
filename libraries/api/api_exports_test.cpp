// The shared object: its name, and exactly the calls of vltapi.map as its
// global symbols (read from the dynamic symbol table by nm).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string command(const std::string& line) {
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::set<std::string> mapNames() {
  std::ifstream in(VLTAPI_MAP);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  std::string global = all.substr(all.find("global:") + 7);
  global = global.substr(0, global.find("local:"));
  std::set<std::string> names;
  std::regex name("[A-Za-z_][A-Za-z0-9_]*");
  for (auto it = std::sregex_iterator(global.begin(), global.end(), name); it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  return names;
}

TEST(ApiExports, TheDynamicSymbolsAreExactlyTheMap) {
  std::set<std::string> expected = mapNames();
  EXPECT_EQ(expected.size(), 117u);
  // The transaction, buffer and delete calls.
  for (const char* name :
       {"kvdBeginTxn", "vltBeginTxn", "kvdSendObj", "vltSendObj", "kvdSendData", "vltSendData",
        "kvdEndSendObj", "vltEndSendObj", "kvdEndSendObjEx", "vltEndSendObjEx", "kvdEndTxn",
        "vltEndTxn", "kvdEndTxnEx", "vltEndTxnEx", "kvdRequestBuffer", "vltRequestBuffer",
        "kvdSendBufferData", "vltSendBufferData", "kvdReleaseBuffer", "vltReleaseBuffer",
        "kvdGetBufferData", "vltGetBufferData", "kvdDeleteObj", "vltDeleteObj"})
    EXPECT_EQ(expected.count(name), 1u) << name;
  // Password change, events, access rules, groups, updates, renames,
  // retention events and remote operations.
  for (const char* name :
       {"kvdChangePW", "vltChangePW", "vltGetPassword", "vltSetPassword", "vltLogEvent",
        "vltLogEventEx", "kvdLogEventEx", "kvdSetAccess", "vltSetAccess", "kvdDeleteAccess",
        "vltDeleteAccess", "kvdQueryAccess", "vltQueryAccess", "kvdGroupHandler", "vltGroupHandler",
        "kvdUpdateObjEx", "kvdUpdateObj", "vltUpdateObj", "vltUpdateObjEx", "kvdRenameObj",
        "vltRenameObj", "kvdRetentionEvent", "vltRetentionEvent", "kvdRemoteInit", "kvdRemoteBegin",
        "kvdRemoteRef", "kvdRemoteCancel", "kvdRemoteProgress", "kvdSendImageObjRtrv"})
    EXPECT_EQ(expected.count(name), 1u) << name;
  // The restore and retrieve calls.
  for (const char* name :
       {"kvdBeginGetDataEx", "kvdBeginGetData", "vltBeginGetData", "kvdGetObj", "vltGetObj",
        "kvdGetData", "vltGetData", "kvdEndGetObj", "vltEndGetObj", "kvdEndGetData", "vltEndGetData",
        "kvdEndGetDataEx", "vltEndGetDataEx"})
    EXPECT_EQ(expected.count(name), 1u) << name;
  std::istringstream lines(command(std::string("nm -D --defined-only ") + VLTAPI_LIBRARY));
  std::set<std::string> exported;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    // Lower-case types are local; the version node's own symbol is absolute.
    if (type == "A" || !isupper(static_cast<unsigned char>(type[0]))) continue;
    exported.insert(name.substr(0, name.find('@')));
  }
  EXPECT_EQ(exported, expected);
}

TEST(ApiExports, TheLibraryIsNamedForSixtyFourBits) {
  std::string dynamic = command(std::string("readelf -d ") + VLTAPI_LIBRARY);
  EXPECT_NE(dynamic.find("Library soname: [libvltapi64.so]"), std::string::npos) << dynamic;
  std::string link = command(std::string("readlink ") + VLTAPI_LINK);
  EXPECT_EQ(link, "libvltapi64.so\n");
}

}  // namespace
