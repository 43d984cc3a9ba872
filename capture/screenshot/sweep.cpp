#include "capture/screenshot/sweep.h"

#include <system_error>

namespace screenshot {

void sweep_temp(const std::filesystem::path& app_data) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator it(app_data / "screenshot-tmp", error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    // remove() deletes a link itself, never what it points to.
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
}

}  // namespace screenshot
