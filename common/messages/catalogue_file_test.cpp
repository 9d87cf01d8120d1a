// The built catalogue, read the way the message system reads it: by full
// path with catopen and catgets from set 1.
#include <gtest/gtest.h>
#include <nl_types.h>

#include <string>

namespace {

class CatalogueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path = std::string(VLT_TEST_CATALOG_DIR) + "/EN_US/vltclientV3.cat";
    catd = catopen(path.c_str(), 0);
    ASSERT_NE(catd, reinterpret_cast<nl_catd>(-1)) << path;
  }
  void TearDown() override {
    if (catd != reinterpret_cast<nl_catd>(-1)) catclose(catd);
  }
  std::string path;
  nl_catd catd = reinterpret_cast<nl_catd>(-1);
};

TEST_F(CatalogueFile, InternalErrorEntryHasIdentifierMarkerAndBody) {
  const char* text = catgets(catd, 1, 9999, "missing");
  EXPECT_EQ(std::string(text), std::string("VLM9999E \001%s(%d): %s"));
}

TEST_F(CatalogueFile, NumberWithoutEntryYieldsTheDefaultText) {
  const char* fallback = "no such message";
  EXPECT_EQ(catgets(catd, 1, 9998, fallback), fallback);
  EXPECT_EQ(catgets(catd, 2, 9999, fallback), fallback);
}

}  // namespace
