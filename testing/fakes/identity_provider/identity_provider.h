#pragma once

#include "testing/fakes/http_server/server.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A fake OAuth identity provider on loopback, for every browser sign-in of the tests (the user's
// sign-in, the calendar): its authorization endpoint (any path ending in "/auth" or "/authorize")
// redirects the browser back with a code, and its token endpoint (any path ending in "/token")
// answers the code grant (checking the PKCE verifier and the redirect URI) and the refresh grant,
// with ID tokens carrying the claims the test sets. Answers can be scripted, slowed or held, and
// requests are counted.
namespace fakes::identity_provider {

// An unsigned ID token (header "alg":"none") carrying the claims.
std::string id_token(const nlohmann::json& claims);

struct TokenAnswer {
  int status = 200;
  std::string body;
};

class IdentityProvider {
 public:
  IdentityProvider();
  // Lets held token requests go on, so none is left waiting when the server stops.
  ~IdentityProvider();

  // Where the endpoints live; a test build takes it as ZEMLY_TEST_IDENTITY_ORIGIN.
  std::string origin() const;

  // The authorization step redirects with this error instead of a code (empty: codes again).
  void refuse_authorization(std::string error);
  // The claims of the ID tokens issued for codes, and for refreshes when `on_refresh` is set.
  void set_claims(nlohmann::json claims, bool on_refresh = false);
  void set_expires_in(std::int64_t seconds);
  // Each refresh answers a new refresh token and spends the one it was given, as a provider that
  // rotates them does.
  void set_rotate_refresh_tokens(bool rotate);
  // The next token answers, each used once before the normal behaviour resumes.
  void script_token(std::vector<TokenAnswer> answers);
  // Token requests wait at the endpoint until release_tokens().
  void hold_tokens();
  void release_tokens();
  // Blocks until `count` token requests wait at the held endpoint.
  void wait_until_held(int count);
  // Makes a refresh token valid, as if a sign-in had issued it.
  void accept_refresh_token(std::string token);

  int authorizations() const;
  int token_requests() const;
  int refresh_requests() const;
  // The largest number of refreshes that were at the endpoint at the same time.
  int max_concurrent_refreshes() const;
  // The forms of all token requests, in arrival order.
  std::vector<std::string> token_forms() const;

 private:
  http_server::Answer handle(const http_server::Received& request);
  http_server::Answer authorize(const http_server::Received& request);
  http_server::Answer token(const http_server::Received& request);
  std::string issue_tokens(bool with_id_token, bool with_refresh);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string refusal_;
  nlohmann::json claims_ = nlohmann::json::object();
  bool claims_on_refresh_ = false;
  std::int64_t expires_in_ = 3600;
  bool rotate_ = false;
  std::deque<TokenAnswer> scripted_;
  bool holding_ = false;
  int held_ = 0;
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
  };
  std::map<std::string, Grant> codes_;
  std::set<std::string> refresh_tokens_;
  int next_ = 0;
  int authorizations_ = 0;
  int token_requests_ = 0;
  int refresh_requests_ = 0;
  int refreshing_ = 0;
  int max_refreshing_ = 0;
  std::vector<std::string> forms_;
  http_server::Server server_;  // last: it stops before the fields its handler uses go away
};

}  // namespace fakes::identity_provider
