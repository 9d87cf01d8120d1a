// Remote operations of the client API library against vltserver beside the
// landed road: a mover the server refuses, the nodes that granted proxy
// authority, records one byte short, and the process list of every node.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libraries/api/api_constants.h"
#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;
using api_e2e::multiThreadedSetUp;
using api_e2e::Start;

// The answers of a query of the type, each of size bytes read into a
// buffer of room bytes; *end the code that ended them.
std::vector<std::string> answers(vltHandle_t h, kvdQueryType type, void* record, uint32_t size,
                                 uint32_t room, int* end) {
  std::vector<std::string> out;
  // When the start is refused, *end holds its code and the list is empty; there is no query to end
  // then.
  if ((*end = kvdBeginQuery(h, type, record)) != 0) return out;
  std::string buffer(room, '\0');
  // The version is a two-byte field at the start of the record. Setting its first byte and leaving
  // the second zero gives 1 on a little-endian machine.
  buffer[0] = 1;  // the record's version
  DataBlk b{1, room, 0, buffer.data(), 0};
  while ((*end = kvdGetNextQObj(h, &b)) == 2200) {
    // An answer of the wrong length ends the reading with -1, a value the callers do not accept as
    // an end, and is not added to the list.
    if (b.numBytes != size) {
      *end = -1;
      break;
    }
    out.push_back(buffer);
  }
  // Ended after a refused read as well, so the handle can take the next query. Its code is not
  // passed on: *end keeps what stopped the reading.
  kvdEndQuery(h);
  return out;
}

class ApiRemoteCase : public ApiSessionCase {
 protected:
  void SetUp() override {
    ApiSessionCase::SetUp();
    // A fatal failure in the base class only leaves that function, so it has to be asked for here
    // before going on.
    if (HasFatalFailure()) return;
    std::string output;
    ASSERT_EQ(vltc_test::runVltserver({"register-node", "--data-dir", dataDir, "NASNODE", "--password-file", "-"},
                                      "SECRET3\n", &output),
              0)
        << output;
    // NASNODE is the node that grants and ALPHA the one that may act for it. Both commands work on
    // the data directory before the server is started on it.
    ASSERT_EQ(vltc_test::runVltserver({"grant-proxy", "--data-dir", dataDir, "NASNODE", "ALPHA"}, "", &output), 0)
        << output;
    ASSERT_NO_FATAL_FAILURE(startServer());
  }
};

TEST_F(ApiRemoteCase, TheNodesThatGrantedProxyAuthorityAreListedInWholeRecords) {
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    kvdQryAuthNodesData q{};
    q.stVersion = 1;
    int end = 0;
    std::vector<std::string> nodes =
        answers(s.handle, qtProxyNodeAuth, &q, VLTAPI_AUTH_NODE_RESP_SIZE, VLTAPI_AUTH_NODE_RESP_SIZE, &end);
    CHILD_CHECK(end == 121 || end == 2, 3);
    // Must come before nodes[0] is used, which does not exist in an empty list.
    CHILD_CHECK(nodes.size() == 1, 4);
    kvdQryRespAuthNodeData r;
    memcpy(&r, nodes[0].data(), sizeof r);
    CHILD_CHECK(strcmp(r.nodeName, "NASNODE") == 0 && strcmp(r.platform, "Linux") == 0, 5);
    CHILD_CHECK(r.policyDomain[0] != '\0' && r.locked == 0, 6);
    // One byte short of the record.
    answers(s.handle, qtProxyNodeAuth, &q, VLTAPI_AUTH_NODE_RESP_SIZE, VLTAPI_AUTH_NODE_RESP_SIZE - 1, &end);
    CHILD_CHECK(end == 2210, 7);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 8);
    return 0;
  });
}

TEST_F(ApiRemoteCase, ARefusedMoverIsTheServersAnswerAndNoFailureOfTheCall) {
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    kvdRemoteInitIn_t in{};
    in.stVersion = 3;
    in.remoteMoverType = 2;
    in.operation = 1;
    strcpy(in.nodeName, "NASNODE");
    strcpy(in.fsName, "/vol");
    kvdRemoteInitOut_t out{};
    CHILD_CHECK(kvdRemoteInit(s.handle, &in, &out) == 0, 3);
    // The call itself returned 0; the refusal stands in resultCode alone, so a caller has to look
    // at both.
    CHILD_CHECK(out.resultCode == 1, 4);
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 5);
    return 0;
  });
}

// A process list asked for every node ("*") holds the processes of each.
TEST_F(ApiRemoteCase, TheProcessListOfEveryNodeHoldsEachNodesProcesses) {
  expectChild([] {
    CHILD_CHECK(multiThreadedSetUp() == 0, 1);
    Start s;
    CHILD_CHECK(s.run() == 0, 2);
    // Starts one operation for each node and does not end it, so that the list below has a process
    // of each to show.
    for (const char* node : {"ALPHA", "NASNODE"}) {
      kvdRemoteInitIn_t in{};
      in.stVersion = 3;
      in.remoteMoverType = VLT_REMOTE_MOVER_NDMP;
      in.operation = 1;
      strcpy(in.nodeName, node);
      strcpy(in.fsName, "/vol");
      kvdRemoteInitOut_t out{};
      CHILD_CHECK(kvdRemoteInit(s.handle, &in, &out) == 0 && out.resultCode == 0, 3);
      kvdRemoteBeginIn_t bin{};
      bin.stVersion = 1;
      strcpy(bin.nodeName, node);
      kvdRemoteBeginOut_t bout{};
      bout.stVersion = 2;
      CHILD_CHECK(kvdRemoteBegin(s.handle, &bin, &bout) == 0, 4);
    }
    const struct {
      const char* node;
      // "*" finds both processes and "NAS*" one; "alpha" finds ALPHA's, so case does not matter.
      // An unknown node is an empty list and not an error.
      size_t listed;
    } cases[] = {{"*", 2}, {"NAS*", 1}, {"alpha", 1}, {"NOSUCH", 0}};
    for (const auto& c : cases) {
      kvdQryRemoteProcessData q{};
      q.stVersion = 1;
      strcpy(q.nodeName, c.node);
      q.remoteMoverType = VLT_REMOTE_MOVER_NDMP;
      int end = 0;
      std::vector<std::string> listed = answers(s.handle, qtRemoteProcess, &q, VLTAPI_REMOTE_PROCESS_RESP_SIZE,
                                                VLTAPI_REMOTE_PROCESS_RESP_SIZE, &end);
      // The codes tell the failures apart: an end of 124 returns 14, a wrong record length (-1)
      // returns 9, and one process listed for "*" returns 21.
      if (end != 121 && end != 2) return 10 + end % 10;
      if (listed.size() != c.listed) return 20 + static_cast<int>(listed.size());
    }
    CHILD_CHECK(kvdTerminate(s.handle) == 0, 5);
    return 0;
  });
  if (HasFailure()) ADD_FAILURE() << api_test::readAll(dataDir + "/vltserver.log");
}

}  // namespace
