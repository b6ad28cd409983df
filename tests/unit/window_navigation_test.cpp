// The window's navigation guard: which loads go ahead, which wait for their response to show the
// frame, which are refused. Rows that hand an address to the system opener are exercised against
// a recording handler in tests/desktop/main_window_test.sh.
#include <gtest/gtest.h>

#include "shell/nav_policy/nav_policy.hpp"
#include "shell/window/navigation.hpp"

using vl::platform::NavigationRequest;
using vl::platform::NavigationStage;
using vl::platform::NavigationVerdict;

TEST(HandleNavigation, VerdictsThatOpenNothing) {
  const auto policy = *vl::shell::nav_policy::build_nav_policy("https://app.velmora.example");
  const vl::platform::AppHandle app(nullptr);  // only the opener would use it
  const auto Request = NavigationStage::Request, Top = NavigationStage::TopFrameResponse,
             Sub = NavigationStage::SubFrameResponse, TopRefused = NavigationStage::TopFrameRefused;
  const auto Allow = NavigationVerdict::Allow, Deny = NavigationVerdict::Deny,
             AskIfTop = NavigationVerdict::DenyAskIfTopFrame;
  struct Case {
    NavigationRequest request;
    NavigationVerdict want;
  } cases[] = {
      // In-app addresses load at every stage, prompted or not.
      {{"https://app.velmora.example/chat", Request, false, false, "GET"}, Allow},
      {{"https://app.velmora.example/chat", Request, false, false, "POST"}, Allow},
      {{"vlapp://app.invalid/index.html", Request, false, false, ""}, Allow},
      {{"https://app.velmora.example/chat", Top}, Allow},
      {{"https://app.velmora.example/chat", Sub}, Allow},
      // A redirect elsewhere is never fetched. One of a load the program asked for is asked about
      // again if its failure shows the top frame; the page's own ends there.
      {{"https://other.example/x?q=1#f", Request, false, true, "GET", true}, AskIfTop},
      {{"https://app.velmora.example/admin", Request, false, true, "GET", true}, AskIfTop},
      {{"https://other.example/x?q=1#f", Request, false, true, "GET"}, Deny},
      {{"https://app.velmora.example/admin", Request, false, true, "GET"}, Deny},
      {{"https://other.example/x", TopRefused}, Deny},
      {{"https://other.example/x", Top}, Deny},
      // Anything else unprompted is refused where it is.
      {{"https://other.example/x", Request, false, false, "GET"}, Deny},
      {{"https://app.velmora.example/admin", Request, false, false, "GET"}, Deny},
      {{"https://other.example/form", Request, false, true, "POST"}, Deny},
      {{"mailto:someone@other.example", Request, false, false, ""}, Deny},
      {{"tel:+123", Request, false, true, ""}, Deny},
      {{"https://other.example/form", Request, false, true, "POST", true}, Deny},
      // A sub-frame's response from elsewhere is refused, whatever the address.
      {{"https://other.example/x", Sub}, Deny},
      {{"https://app.velmora.example/admin", Sub}, Deny},
      {{"http://other.example/x", Sub}, Deny},
      // Blocked stays blocked, even for a click.
      {{"http://other.example/x", Request, true, false, "GET"}, Deny},
      {{"data:text/html,x", Request, true, false, ""}, Deny},
      {{"http://other.example/x", Request, false, true, "GET"}, Deny},
      {{"http://other.example/x", Top}, Deny},
      {{"not an address", Request, true, false, "GET"}, Deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vl::shell::window::handle_navigation(app, policy, c.request), c.want)
        << c.request.url << " stage " << int(c.request.stage) << " gesture " << c.request.user_gesture
        << " redirect " << c.request.redirect << " " << c.request.method << " program " << c.request.program_load;
  }
}
