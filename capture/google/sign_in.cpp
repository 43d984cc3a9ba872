/*
 * Builds the login configurations for Google's OAuth endpoints. sign_in_direct starts from the
 * result of sign_in_server and replaces only the scope and the extra pairs, so a change to the
 * endpoints reaches both.
 */
#include "capture/google/sign_in.h"

#include "capture/oauth/endpoint.h"

namespace google {
namespace {

constexpr char kAccountsOrigin[] = "https://accounts.google.com";
constexpr char kTokenOrigin[] = "https://oauth2.googleapis.com";
constexpr char kCloudPlatformScope[] = "https://www.googleapis.com/auth/cloud-platform";

}  // namespace

oauth::token::LoginConfig sign_in_server(std::string_view domain) {
  return {oauth::endpoint::origin(kAccountsOrigin) + "/o/oauth2/v2/auth",
          oauth::endpoint::origin(kTokenOrigin) + "/token",
          "openid email profile",
          {{"hd", std::string(domain)}},
          std::nullopt};
}

oauth::token::LoginConfig sign_in_direct(std::string_view domain) {
  auto config = sign_in_server(domain);
  config.scope = std::string("openid email profile ") + kCloudPlatformScope;
  // This assignment replaces the whole list, so "hd" must be repeated or the domain would be lost.
  config.extra_pairs = {{"access_type", "offline"}, {"prompt", "consent"}, {"hd", std::string(domain)}};
  return config;
}

}  // namespace google
