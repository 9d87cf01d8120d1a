// SHOW PROXY, SHOW BACKUPSETVERBS and SHOW KELBASEINSTANCE.
#include "programs/vltc/cli/show_commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/comm/session.h"
#include "common/core/cstring.h"
#include "common/platform/files.h"
#include "common/verbs/access_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "programs/vltc/cli/query_printers.h"

namespace cli {
unsigned (*realUserId)(void) = [] { return static_cast<unsigned>(getuid()); };
}  // namespace cli

namespace {

constexpr uint8_t kAttrNodeName = 5;
constexpr int kProxyAuth = 0;
constexpr int kProxyPeer = 1;
constexpr int kRcFinished = 121;
constexpr int kRcNoMatch = 2;
constexpr int kRcNotRoot = 928;
constexpr int kRcNoDirectory = 104;

void proxyUsage() {
  std::fputs(
      "Usage: SHOW PROXY queryType targetNodeName\n"
      "  queryType       AUTH or PEER (default AUTH)\n"
      "                  AUTH lists the nodes for which this node has proxy authority;\n"
      "                  PEER lists the other nodes that also have proxy authority to\n"
      "                  the target node.\n"
      "  targetNodeName  the node asked about (default the current node)\n",
      stdout);
}

// One line of standard input without its newline (only a newline is cut).
std::string readLine(size_t max) {
  std::string text(max + 2, '\0');
  if (std::fgets(text.data(), static_cast<int>(text.size()), stdin) == nullptr) return "";
  text.resize(std::strlen(text.c_str()));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

int ShowProxyQry(Sess_o* sess, const char* queryType, const char* target) {
  int type = kProxyAuth;
  if (queryType != nullptr && queryType[0] != '\0') {
    if (StriCmp(queryType, "AUTH") == 0) {
      type = kProxyAuth;
    } else if (StriCmp(queryType, "PEER") == 0) {
      type = kProxyPeer;
    } else {
      proxyUsage();
      return 0;
    }
  }
  const char* node =
      target != nullptr && target[0] != '\0' ? target : sess->sessGetString(kAttrNodeName);
  cuBeginTxn(sess);
  if (int rc = cuProxyNodeQry(sess, static_cast<uint8_t>(type), node); rc != 0) return rc;
  for (;;) {
    char targetNode[65] = "", peer[65] = "", hl[65] = "", ll[65] = "";
    int rc = cuProxyNodeQryResp(sess, targetNode, peer, hl, ll);
    if (rc == 0) {
      if (type == kProxyAuth)
        std::printf("\ntarget node :  %s\nhlAddress   :  %s\nllAddress   :  %s\n", targetNode, hl,
                    ll);
      else
        std::printf(
            "\ntarget node :  %s\npeer name   :  %s\nhlAddress   :  %s\nllAddress   :  %s\n",
            targetNode, peer, hl, ll);
      continue;
    }
    // The server's EndTxn ends the list: commit, or abort with no match.
    if (rc == kRcFinished || rc == kRcNoMatch) return 0;
    // A refusal in a ProxyNodeQryResp is followed by the server's EndTxn.
    if (rc > kProxyRcBase) {
      char a[65], b[65], c[65], d[65];
      cuProxyNodeQryResp(sess, a, b, c, d);
    }
    return rc;
  }
}

int ShowBackupsetVerbs(void) {
  std::fputs("Work in progress...\n\n", stdout);
  return 0;
}

int ShowKelbaseInstance(void) {
  if (cli::realUserId() != 0) {
    std::fputs("Only root user can invoke this command.\n", stdout);
    return kRcNotRoot;
  }
  std::fputs("Enter Kelbase Server installation directory: ", stdout);
  std::fflush(stdout);
  std::string dir = readLine(1024);
  if (!psFileExists(dir.c_str())) {
    std::printf("Directory path '%s' does not exist.\n", dir.c_str());
    return kRcNoDirectory;
  }
  // This host keeps no list of the database product's instances.
  std::fputs("\nKelbase VOZ instances available on this host:\n", stdout);
  std::fputs("-----------------------------------------\n", stdout);
  std::fputs("0. quit\n", stdout);
  std::fputs("Choose to connect to instance # : ", stdout);
  std::fflush(stdout);
  readLine(10);
  return 0;
}
