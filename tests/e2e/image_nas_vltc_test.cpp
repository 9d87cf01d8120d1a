// vltc's image and NAS commands against a vltserver child on a host without
// the image and NAS plug-ins: each says so and fails, before anything is
// asked of the server for the image commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

class ImageNasVltc : public SpineCase {};

TEST_F(ImageNasVltc, WithoutThePluginsEachCommandSaysSoAndFails) {
  startServer();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"query", "image"}, "VLM1168E"},
      {{"backup", "image", "/"}, "VLM1168E"},
      {{"backup", "nas", "nas1", "-mode=full"}, "VLM1445E"},
      {{"restore", "nas", "nas1"}, "VLM1445E"},
      {{"query", "backup", "-class=nas"}, "VLM1445E"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-password=secret1");
    SCOPED_TRACE(args[0] + " " + args[1]);
    std::string out, err;
    const int code = run(args, "", &out, &err);
    EXPECT_NE(code, 0) << out << err;
    EXPECT_EQ(countOf(out + err, c.message), 1) << out << err;
    EXPECT_EQ(countOf(out + err, "VLM1184E"), 0) << out << err;
  }
}

}  // namespace
}  // namespace vltc_test
