#pragma once

#include "capture/screenshot/outcome.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The system's interactive screenshot tool (scrot, choosing a region with the mouse) run on a
// temporary file, and the screen-capture permission, which on X11 is granted when the display opens.
namespace screenshot::tool {

enum class Run { Finished, Failed, TimedOut };

// Runs a program in a working directory and waits for it, up to a limit.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  virtual Run run(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& working_directory, std::chrono::milliseconds limit) = 0;
};

// Starts the program without a shell, its standard streams on the null device, looks every 50 ms
// whether it has exited; past the limit it is killed and reaped.
class ProcessRunner final : public ToolRunner {
 public:
  Run run(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::filesystem::path& working_directory, std::chrono::milliseconds limit) override;
};

class ScreenPermission {
 public:
  virtual ~ScreenPermission() = default;
  virtual bool preflight() = 0;
  // Asks the user; nothing to ask on X11, where a display that opens is permission enough.
  virtual void request() = 0;
};

class X11Permission final : public ScreenPermission {
 public:
  bool preflight() override;
  void request() override {}
};

inline constexpr const char* kProgram = "/usr/bin/scrot";
inline constexpr std::chrono::seconds kLimit{120};

// A fresh file name: "shot-<pid>-<ns since the epoch>-<n>.png".
std::string fresh_name();

// Takes one screenshot with the tool into a fresh file of the temporary folder (made owner-only) and
// answers its PNG bytes, or "timeout", "unavailable" (no folder, the tool did not run, not a PNG) or
// "cancelled" (no file: the user pressed Escape). The file is removed on every path. The tool runs in
// the folder and is given only the file's bare name: it reads '%' and '$' in its output name as
// placeholders, and the folder's path may hold either.
outcome::Outcome run_tool(ToolRunner& runner, const std::filesystem::path& program,
                          const std::filesystem::path& folder, std::chrono::milliseconds limit);

}  // namespace screenshot::tool
