#include "index/fts_walk.h"

#include <algorithm>

namespace search {

namespace {

struct Probe {
  static constexpr std::int64_t kRows = 64;
  std::int64_t rows = 0;
  std::int64_t last = 0;  // the id of the last row met

  static int row(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
    auto* probe = static_cast<Probe*>(data);
    probe->last = api->xRowid(fts);
    return ++probe->rows < kRows ? SQLITE_OK : SQLITE_DONE;  // DONE ends the walk without error
  }
};

}  // namespace

int estimated_rows(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, std::int64_t first, double span,
                   double& rows) {
  Probe probe;
  if (int rc = api->xQueryPhrase(fts, phrase, &probe, Probe::row); rc != SQLITE_OK) return rc;
  // A list that ends before the probe does is as long as that; else its rows spread as the first did.
  const double reached = static_cast<double>(std::max<std::int64_t>(probe.last - first + 1, 1));
  rows = static_cast<double>(probe.rows) * (probe.rows < Probe::kRows ? 1.0 : std::max(span / reached, 1.0));
  return SQLITE_OK;
}

}  // namespace search
