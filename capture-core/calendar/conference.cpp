/*
 * Picks an event's meeting link and names the service behind it by matching the link's host
 * against known domains. Explicit links are taken as they stand, even when their service comes out
 * as Other. Free text is scanned only when there are none, and there a link counts only if its
 * service is known. Both paths classify through kind_of, and no state is kept between calls.
 */
#include "capture-core/calendar/conference.h"

#include "common/text.h"
#include "capture-core/calendar/web_host.h"

namespace capture_core::calendar::conference {
namespace {

using model::ConferenceKind;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The host equals `domain` or ends in "." + `domain`.
bool is_or_under(std::string_view host, std::string_view domain) {
  // The dot check keeps out hosts that merely end in the same letters: for zoom.us, us02.zoom.us
  // passes and notzoom.us fails. The size test must come first, or the index could wrap below
  // zero.
  return host == domain || (host.size() > domain.size() && ends_with(host, domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool under(std::string_view host, std::string_view domain) { return is_or_under(host, domain) && host != domain; }

// Where free text is cut into candidate links, besides white space.
bool is_separator(char32_t c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case ';': case '<': case '>': return true;
    default: return common::text::is_white_space(c);
  }
}

std::optional<model::Conference> link_in_text(std::string_view text) {
  std::size_t token_start = 0;
  const auto take = [](std::string_view token) -> std::optional<model::Conference> {
    if (token.size() < 8 || token.substr(0, 8) != "https://") return std::nullopt;
    const auto kind = kind_of(token);
    // A link to an unknown service gives no result, so the scan goes on to later links.
    if (kind == ConferenceKind::Other) return std::nullopt;
    return model::Conference{std::string(token), kind};
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto decoded = common::text::decode(text.substr(at));
    if (is_separator(decoded.code_point)) {
      if (auto found = take(text.substr(token_start, at - token_start))) return found;
      // Offsets count bytes, so the next token starts past the separator's whole encoded length.
      token_start = at + decoded.length;
    }
    at += decoded.length;
  }
  // Text that ends without a separator leaves its last token untested by the loop.
  return take(text.substr(token_start));
}

}  // namespace

model::ConferenceKind kind_of(std::string_view url) {
  const auto parsed = web_host::host_of(url);
  if (!parsed || parsed->empty()) return ConferenceKind::Other;
  const std::string_view host = *parsed;  // lower case
  if (host == "meet.google.com") return ConferenceKind::Meet;
  // The bare host zoom.com stays Other; us02.zoom.com is Zoom.
  if (is_or_under(host, "zoom.us") || under(host, "zoom.com")) return ConferenceKind::Zoom;
  if (ends_with(host, "teams.microsoft.com") || ends_with(host, "teams.live.com")) return ConferenceKind::Teams;
  if (is_or_under(host, "webex.com")) return ConferenceKind::Webex;
  return ConferenceKind::Other;
}

std::optional<model::Conference> conference_of(const std::optional<std::string>& meet_link,
                                               const std::vector<std::string>& video_entry_points,
                                               const std::optional<std::string>& location,
                                               const std::optional<std::string>& description) {
  // An empty Meet link counts as absent.
  if (meet_link && !meet_link->empty()) return model::Conference{*meet_link, kind_of(*meet_link)};
  if (!video_entry_points.empty()) {
    return model::Conference{video_entry_points.front(), kind_of(video_entry_points.front())};
  }
  for (const auto* text : {&location, &description}) {
    if (!*text) continue;
    if (auto found = link_in_text(**text)) return found;
  }
  return std::nullopt;
}

}  // namespace capture_core::calendar::conference
