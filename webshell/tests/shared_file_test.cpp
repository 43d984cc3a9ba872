#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "bridge/shared_file.h"

namespace webshell::bridge {
namespace {

TEST(SharedFileTest, CarriesTheBytesAndRefusesShortOrOversizedFiles) {
  const std::string bytes = std::string("{\"a\":\0\xff}", 8) + std::string(100000, 'x');
  auto file = shared_file_of(bytes);
  ASSERT_TRUE(file);
  const auto size = shared_file_size(file->get(), bytes.size());
  ASSERT_EQ(size, bytes.size());
  std::string read(*size, '\0');
  EXPECT_TRUE(read_shared_file(file->get(), read.data(), read.size()));
  EXPECT_EQ(read, bytes);

  EXPECT_EQ(shared_file_size(file->get(), bytes.size() - 1), std::nullopt);  // over the reader's limit
  // A sender that shrinks the file after sending makes the read fail, nothing worse.
  ASSERT_EQ(::ftruncate(file->get(), 10), 0);
  EXPECT_FALSE(read_shared_file(file->get(), read.data(), read.size()));

  auto empty = shared_file_of("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(shared_file_size(empty->get(), 0), 0u);
  EXPECT_EQ(shared_file_size(-1, 10), std::nullopt);
}

}  // namespace
}  // namespace webshell::bridge
