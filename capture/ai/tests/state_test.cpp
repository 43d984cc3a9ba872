/*
 * Checks how the vendor setup in ai.json is found, parsed and remembered. The tests write the file
 * into a temporary folder and ask either read_text directly or an AiState of their own. The order
 * of writes and calls carries the meaning: a result is kept until forget(), so changing the file
 * between two calls shows whether the second one read it again. A missing project is the
 * exception, being read anew on the next call.
 */
#include "capture/ai/state.h"

#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ai {
namespace {

namespace fs = std::filesystem;

class AiStateTest : public ::testing::Test {
 protected:
  void write(const std::string& text) { std::ofstream(folder_ / "ai.json", std::ios::binary) << text; }

  // Gives "<parsed>" for a success, so an unexpected one fails the comparison with readable text
  // instead of throwing.
  std::string reason(const config::Parsed& parsed) {
    const auto* error = std::get_if<config::ConfigError>(&parsed);
    return error ? error->reason() : "<parsed>";
  }

  ::zemly::testing::TempDir temp_{"ai-state"};
  // Members are built in declaration order, so temp_ must stay above folder_, which takes its
  // path.
  fs::path folder_ = temp_.path();
};

TEST_F(AiStateTest, ReadTextFallsBackOnlyForAMissingFile) {
  using config::read_text;
  EXPECT_EQ(std::get<std::string>(read_text(folder_, "built-in")), "built-in");
  EXPECT_EQ(std::get<std::string>(read_text(std::nullopt, " built-in ")), " built-in ");
  // Blank built-in text counts as none, though usable text comes back with its spaces kept.
  EXPECT_EQ(std::get<config::ConfigError>(read_text(folder_, "  ")), config::ConfigError::no_project());
  EXPECT_EQ(std::get<config::ConfigError>(read_text(folder_, std::nullopt)), config::ConfigError::no_project());

  // The byte \xff never occurs in UTF-8. The file exists, so its fault is reported and not hidden
  // by the built-in text.
  write("{\"vendor\":\"caf\xff\"}");
  EXPECT_EQ(std::get<config::ConfigError>(read_text(folder_, "built-in")),
            config::ConfigError::invalid("the file cannot be read"));
  fs::remove(folder_ / "ai.json");
  fs::create_directory(folder_ / "ai.json");  // a folder where the file should be
  EXPECT_EQ(std::get<config::ConfigError>(read_text(folder_, "built-in")),
            config::ConfigError::invalid("the file cannot be read"));
}

TEST_F(AiStateTest, WithoutAFileTheHostedAccountApplies) {
  AiState state;
  const auto vendor = state.vendor_in(folder_);
  EXPECT_TRUE(std::holds_alternative<zemly::Config>(std::get<provider::Vendor>(vendor)));
  EXPECT_TRUE(std::holds_alternative<zemly::Config>(std::get<provider::Vendor>(state.vendor_in(std::nullopt))));
}

TEST_F(AiStateTest, AFaultyFileIsKeptUntilForget) {
  AiState state;
  write(R"({"vendor":"azure"})");
  EXPECT_EQ(reason(state.file_in(folder_)), "ai.json: no azure block. Fix it, then restart Zemly");
  write(R"({"vendor":"google","google":{"project":"p1"}})");
  // The file is valid by now, so the old error can only come from the cache.
  EXPECT_EQ(reason(state.file_in(folder_)), "ai.json: no azure block. Fix it, then restart Zemly");
  state.forget();
  const auto parsed = state.file_in(folder_);
  EXPECT_EQ(std::get<google::Config>(std::get<config::AiFile>(parsed).vendor).project, "p1");
  write(R"({"vendor":"azure"})");
  EXPECT_TRUE(std::holds_alternative<config::AiFile>(state.file_in(folder_)));  // a good file is kept too
}

TEST_F(AiStateTest, AMissingProjectIsAskedAgainEveryTime) {
  AiState state;
  write(R"({"vendor":"google","google":{"project":" "}})");
  EXPECT_EQ(reason(state.file_in(folder_)), "Add the Google Cloud project (ai.json)");
  write(R"({"vendor":"google","google":{"project":"p2"}})");
  EXPECT_TRUE(std::holds_alternative<config::AiFile>(state.file_in(folder_)));
}

}  // namespace
}  // namespace ai
