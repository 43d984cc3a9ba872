/*
 * Pins how a conference is recognised: the kind that a link's host gives, the precedence among the
 * sources passed to conference_of, and the links it finds in free text. Several rows use addresses
 * whose apparent service differs from the host a browser reaches.
 */
#include "capture-core/calendar/conference.h"

#include <gtest/gtest.h>

namespace capture_core::calendar::conference {
namespace {

using model::Conference;
using model::ConferenceKind;

// The near misses carry the rule. A subdomain of zoom.us or webex.com counts, one of
// meet.google.com does not, and bare zoom.com is other although us02web.zoom.com is Zoom. In
// notzoom.us the ending matches without a dot before it, which is not enough.
TEST(ConferenceTest, KindOfGoesByTheHost) {
  const struct {
    const char* url;
    ConferenceKind kind;
  } cases[] = {
      {"https://meet.google.com/abc-defg-hij", ConferenceKind::Meet},
      {"https://MEET.GOOGLE.COM/abc", ConferenceKind::Meet},
      {"https://x.meet.google.com/abc", ConferenceKind::Other},
      {"https://zoom.us/j/123", ConferenceKind::Zoom},
      {"https://acme.zoom.us/j/123?pwd=x", ConferenceKind::Zoom},
      {"https://us02web.zoom.com/j/1", ConferenceKind::Zoom},
      {"https://zoom.com/j/1", ConferenceKind::Other},
      {"https://notzoom.us/j/1", ConferenceKind::Other},
      {"https://teams.microsoft.com/l/meetup-join/1", ConferenceKind::Teams},
      {"https://teams.live.com/meet/1", ConferenceKind::Teams},
      {"https://webex.com/meet/ann", ConferenceKind::Webex},
      {"https://acme.webex.com/meet/ann", ConferenceKind::Webex},
      {"https://evilwebex.com/meet", ConferenceKind::Other},
      {"https://example.com/zoom.us", ConferenceKind::Other},
      // Judged by where a browser goes.
      {"https://evil.example\\@zoom.us/", ConferenceKind::Other},
      {"https://zoom.us@evil.example/j/1", ConferenceKind::Other},
      {"https:zoom.us/j/1", ConferenceKind::Zoom},
      {"https://meet.google.com\\@evil.example/abc", ConferenceKind::Meet},
      {"not a url", ConferenceKind::Other},
      {"", ConferenceKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.url), c.kind) << c.url;
}

// An empty Meet link counts as absent, and then the first list entry wins even when a Meet link
// follows it. In the last case an entry of unknown kind still beats the Zoom link in the location.
TEST(ConferenceTest, TheMeetLinkComesFirstThenTheFirstVideoEntryPoint) {
  EXPECT_EQ(conference_of("https://meet.google.com/a", {"https://acme.zoom.us/j/1"}, std::nullopt, std::nullopt),
            (Conference{"https://meet.google.com/a", ConferenceKind::Meet}));
  EXPECT_EQ(conference_of("", {"https://acme.zoom.us/j/1", "https://meet.google.com/b"}, std::nullopt, std::nullopt),
            (Conference{"https://acme.zoom.us/j/1", ConferenceKind::Zoom}));
  // An entry point of an unknown service is still the conference, as kind other.
  EXPECT_EQ(conference_of(std::nullopt, {"https://jitsi.example/room"}, "https://zoom.us/j/2", std::nullopt),
            (Conference{"https://jitsi.example/room", ConferenceKind::Other}));
}

// In text, unlike in the entry point list, a link of an unknown service is passed over: the last
// row takes its second link. The rows also expect the location to win over the description, and a
// link to end at a semicolon, bracket, quote or wide space.
TEST(ConferenceTest, FreeTextGivesTheFirstHttpsLinkOfAKnownService) {
  const struct {
    const char* location;
    const char* description;
    std::optional<Conference> expected;
  } cases[] = {
      {"Room 4; https://acme.zoom.us/j/99?pwd=x; call in", nullptr,
       Conference{"https://acme.zoom.us/j/99?pwd=x", ConferenceKind::Zoom}},
      {"Room 4; http://acme.zoom.us/j/99; call in", nullptr, std::nullopt},
      {"https://example.com/j/99", nullptr, std::nullopt},
      {"Join https://evil.example\\@acme.zoom.us/j/99 now", nullptr, std::nullopt},
      {"Room 4", "Join: <https://teams.microsoft.com/l/1>", Conference{"https://teams.microsoft.com/l/1", ConferenceKind::Teams}},
      {"(https://acme.webex.com/m/1)", "https://zoom.us/j/1", Conference{"https://acme.webex.com/m/1", ConferenceKind::Webex}},
      {"see\u00a0https://meet.google.com/x\u2003now", nullptr, Conference{"https://meet.google.com/x", ConferenceKind::Meet}},
      {"'https://x.com/1',\"https://zoom.us/j/7\"", nullptr, Conference{"https://zoom.us/j/7", ConferenceKind::Zoom}},
  };
  for (const auto& c : cases) {
    // A std::string must not be built from a null pointer, so a null description becomes an empty
    // optional first.
    const auto description = c.description ? std::optional<std::string>(c.description) : std::nullopt;
    EXPECT_EQ(conference_of(std::nullopt, {}, std::string(c.location), description), c.expected) << c.location;
  }
  EXPECT_EQ(conference_of(std::nullopt, {}, std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace capture_core::calendar::conference
