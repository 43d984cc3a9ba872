#pragma once

#include "capture-core/calendar/model.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which conference service an event meets on, from its links and its free text.
namespace capture_core::calendar::conference {

// The service of an address, by its host: Meet, Zoom, Teams, Webex, or Other (also for an address
// that does not parse or has no host).
model::ConferenceKind kind_of(std::string_view url);

// The event's conference, first rule that applies: its Meet link; its first video entry point; the
// first https link of a known service in the location, then in the description.
std::optional<model::Conference> conference_of(const std::optional<std::string>& meet_link,
                                               const std::vector<std::string>& video_entry_points,
                                               const std::optional<std::string>& location,
                                               const std::optional<std::string>& description);

}  // namespace capture_core::calendar::conference
