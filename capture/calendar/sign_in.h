#pragma once

#include "capture/oauth/loopback.h"
#include "capture/oauth/token.h"
#include "common/result.h"

#include <string>

namespace calendar {
class CalendarState;
}

// The browser sign-in that connects Google Calendar, on the thread "calendar-signin".
namespace calendar::sign_in {

// The pages the browser is answered with after the redirect.
oauth::loopback::LoopbackPages pages();

struct Success {
  oauth::token::Tokens tokens;
  std::string account;
};
// The tokens with the account, or the failure's text.
using SignInResult = common::Result<Success>;

// Binds the loopback listener, opens the authorization page in the browser, waits up to 300 s for
// the code (or the cancel flag), exchanges it and looks up the account with the new token.
SignInResult run_sign_in(CalendarState& state, const oauth::token::OAuthClient& client);

// Saves the connection in the keychain and makes the provider connected (starting its sync thread),
// or disconnected with the failure; tells the UI; brings the main window forward after a success.
void finish_sign_in(CalendarState& state, SignInResult result);

}  // namespace calendar::sign_in
