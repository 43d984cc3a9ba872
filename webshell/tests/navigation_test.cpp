/*
 * Runs decide_navigation over a table of addresses, window and gesture flags, and checks the
 * verdict for each row. Own pages load in place with or without a gesture; web, mail and phone
 * links give Opener only after a gesture and where the window opens links; the other rows are
 * dropped. The origin check is tested by itself at the end.
 */
#include <gtest/gtest.h>

#include "bridge/navigation.h"

namespace webshell::bridge {
namespace {

TEST(NavigationTest, OnlyOurPagesLoadAndOnlyClickedLinksLeave) {
  struct Case {
    const char* uri;
    bool new_window;
    bool user_gesture;
    Navigation expected;
    // Rows that leave this field out get true, so only the last three spell out false.
    bool opens_links = true;
  };
  const Case cases[] = {
      {"zemly://localhost/index.html", false, false, Navigation::Load},
      {"zemly://localhost/panel.html#x", false, true, Navigation::Load},
      {"zemly://localhost/index.html", true, true, Navigation::Drop},  // no new windows, even ours
      {"zemly://localhostevil/index.html", false, false, Navigation::Drop},
      {"zemly://other/index.html", false, true, Navigation::Drop},
      {"https://example.com/", false, true, Navigation::Opener},
      {"https://example.com/", true, true, Navigation::Opener},
      {"http://127.0.0.1:8080/", false, true, Navigation::Opener},
      {"mailto:someone@example.com", false, true, Navigation::Opener},
      {"tel:+4912345", true, true, Navigation::Opener},
      {"https://example.com/", false, false, Navigation::Drop},  // a script, not the user
      {"file:///etc/passwd", false, true, Navigation::Drop},
      {"javascript:alert(1)", false, true, Navigation::Drop},
      {"about:blank", false, true, Navigation::Drop},
      // A window without the opener (the panel, the card): clicked links go nowhere.
      {"https://example.com/", false, true, Navigation::Drop, false},
      {"mailto:someone@example.com", true, true, Navigation::Drop, false},
      {"zemly://localhost/panel.html", false, true, Navigation::Load, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.uri, c.new_window, c.user_gesture, c.opens_links), c.expected)
        << c.uri << " new window " << c.new_window << " gesture " << c.user_gesture << " opens links " << c.opens_links;
  }
  EXPECT_TRUE(is_own_origin("zemly://localhost/"));
  EXPECT_FALSE(is_own_origin("zemly://localhost"));
}

}  // namespace
}  // namespace webshell::bridge
