#include <gtest/gtest.h>

#include <string>

#include "webshell/assets.h"

namespace fixture {
webshell::AssetTable assets();
}

namespace webshell {
namespace {

TEST(AssetsTest, EmbeddedFilesKeepEveryByte) {
  auto found = find_asset(fixture::assets(), "/bytes.bin");
  ASSERT_TRUE(found);
  std::string expected;
  for (int i = 0; i < 256; ++i) expected.push_back(static_cast<char>(i));
  expected += std::string("?\?=\"\\\0" "1234\n", 11);
  EXPECT_EQ(found->data, expected);
}

TEST(AssetsTest, LooksUpByPathWithTheRootServingIndex) {
  const AssetTable table = fixture::assets();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(find_asset(table, "/")->path, "/index.html");
  EXPECT_EQ(find_asset(table, "")->path, "/index.html");
  EXPECT_EQ(find_asset(table, "/sub/style.css")->data, "body { color: red; }\n");
  EXPECT_FALSE(find_asset(table, "/sub"));
  EXPECT_FALSE(find_asset(table, "/missing.js"));
  EXPECT_FALSE(find_asset(table, "/INDEX.HTML"));
  EXPECT_FALSE(find_asset(AssetTable{}, "/index.html"));
}

TEST(AssetsTest, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-3_24.js", "text/javascript; charset=utf-8"},
      {"/assets/styles.css", "text/css; charset=utf-8"},
      {"/fonts/geist.woff2", "font/woff2"},
      {"/128x128.png", "image/png"},
      {"/data.bin", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(mime_type_for(path), type) << path;
  }
}

}  // namespace
}  // namespace webshell
