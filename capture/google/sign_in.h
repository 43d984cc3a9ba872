#pragma once

#include "capture/oauth/token.h"

#include <string_view>

// Google as the company's sign-in.
namespace google {

// The identity-only configuration: "openid email profile" for the Workspace domain.
oauth::token::LoginConfig sign_in_server(std::string_view domain);
// The sign-in that also grants Google Cloud access (AI): offline access, consent asked every time.
oauth::token::LoginConfig sign_in_direct(std::string_view domain);

}  // namespace google
