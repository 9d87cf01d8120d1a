// The acceptor daemons' registrations in the catalogue, and the switch that
// makes vltserver refuse them.
#include "standins/server/cad_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/core/temp_dir_test_support.h"
#include "standins/server/catalogue.h"
#include "standins/server/data_dir.h"
#include "standins/server/server_settings.h"

namespace server {
namespace {

class CadRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path() + "/data";
    std::string error;
    ASSERT_TRUE(dataDirOpen(dir, &error)) << error;
    catalogue = Catalogue::open(dir, &error);
    ASSERT_NE(catalogue, nullptr) << error;
  }
  // Reads the registrations back as printed lines, so a test checks the order and every field at
  // once.
  std::vector<std::string> lines() {
    std::vector<CadRegistration> all;
    EXPECT_EQ(listCadRegistrations(*catalogue, &all), kCatOk);
    std::vector<std::string> out;
    for (const CadRegistration& r : all) out.push_back(cadRegistrationLine(r));
    return out;
  }

  // Members are destroyed in reverse order: the catalogue closes its database before tmp goes.
  core_test::TempDir tmp;
  std::string dir;
  std::unique_ptr<Catalogue> catalogue;
};

TEST_F(CadRegistry, ALaterRegistrationReplacesTheNodesEarlierOne) {
  // Nothing is registered yet, so the read itself has to create the table.
  EXPECT_EQ(lines(), std::vector<std::string>{});
  EXPECT_EQ(registerCad(*catalogue, {"beta", "", "1501", 10}), kCatOk);
  EXPECT_EQ(registerCad(*catalogue, {"ALPHA", "10.0.0.5", "1600", 20}), kCatOk);
  // The same node as the call before, in lower case: it must replace that row, address included,
  // and not add a third.
  EXPECT_EQ(registerCad(*catalogue, {"alpha", "", "1700", 30}), kCatOk);
  EXPECT_EQ(lines(), (std::vector<std::string>{"node=ALPHA address= port=1700 at=30",
                                               "node=BETA address= port=1501 at=10"}));
}

TEST_F(CadRegistry, BadFieldsAreRefusedAndKeepNothing) {
  EXPECT_EQ(registerCad(*catalogue, {"", "", "1501", 1}), kCatInvalid);
  // 65 characters is one past the limit of 64 on the address; the next call does the same for the
  // port.
  EXPECT_EQ(registerCad(*catalogue, {"ALPHA", std::string(65, 'a'), "1501", 1}), kCatInvalid);
  EXPECT_EQ(registerCad(*catalogue, {"ALPHA", "", std::string(65, '1'), 1}), kCatInvalid);
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

TEST(CadRegistrySwitch, RegisterCadRcTakesZeroTo65535) {
  using Args = std::vector<std::string>;
  ServeSettings s;
  std::string error;
  ASSERT_TRUE(parseServeSettings({"--data-dir", "/tmp/x"}, &s, &error)) << error;
  // -1 lies outside the accepted range of 0 to 65535, so it can mark a switch that was not given.
  EXPECT_EQ(s.registerCadRc, -1);
  ASSERT_TRUE(parseServeSettings({"--data-dir", "/tmp/x", "--register-cad-rc", "501"}, &s, &error)) << error;
  EXPECT_EQ(s.registerCadRc, 501);
  // In turn: no value, one past the top of the range, one below its bottom, and not a number.
  for (const Args& args : {Args{"--register-cad-rc"}, Args{"--register-cad-rc", "65536"},
                           Args{"--register-cad-rc", "-1"}, Args{"--register-cad-rc", "x"}}) {
    Args all = {"--data-dir", "/tmp/x"};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_FALSE(parseServeSettings(all, &s, &error)) << args.back();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace server
