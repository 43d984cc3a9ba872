/*
 * Plays an OAuth provider: authorize() redirects back with a code, and token() trades that code,
 * or a refresh token, for new tokens. A code carries its PKCE challenge and redirect address from
 * the first request to the second, and issue_tokens() stores the refresh tokens that later
 * requests are checked against. Connection threads and the test share all of this under one mutex.
 * A condition variable lets the test hold token requests in the middle and wait until enough of
 * them have arrived.
 */
#include "testing/fakes/identity_provider/identity_provider.h"

#include "capture/oauth/base64url.h"
#include "capture/oauth/pkce.h"

namespace fakes::identity_provider {
namespace {

using http_server::form_value;

bool ends_with(const std::string& text, std::string_view end) { return text.ends_with(end); }

http_server::Answer json_answer(int status, std::string body) { return {status, std::move(body), "application/json", {}}; }

http_server::Answer oauth_error(std::string error) {
  return json_answer(400, nlohmann::json{{"error", std::move(error)}, {"error_description", "refused by the fake"}}.dump());
}

}  // namespace

std::string id_token(const nlohmann::json& claims) {
  // An unsigned JWT: the text still ends in a dot, because the signature part is present but
  // empty.
  return oauth::base64url::encode(R"({"alg":"none","typ":"JWT"})") + "." + oauth::base64url::encode(claims.dump()) + ".";
}

IdentityProvider::IdentityProvider() : server_([this](const http_server::Received& request) { return handle(request); }) {}

// Token requests still held would wait forever, and the server's destructor waits for the requests
// being answered, so they are let go first.
IdentityProvider::~IdentityProvider() { release_tokens(); }

std::string IdentityProvider::origin() const { return server_.origin(); }

void IdentityProvider::refuse_authorization(std::string error) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(error);
}

void IdentityProvider::set_claims(nlohmann::json claims, bool on_refresh) {
  std::lock_guard lock(mutex_);
  claims_ = std::move(claims);
  claims_on_refresh_ = on_refresh;
}

void IdentityProvider::set_expires_in(std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  expires_in_ = seconds;
}

void IdentityProvider::set_rotate_refresh_tokens(bool rotate) {
  std::lock_guard lock(mutex_);
  rotate_ = rotate;
}

void IdentityProvider::script_token(std::vector<TokenAnswer> answers) {
  std::lock_guard lock(mutex_);
  // Replaces the answers left from an earlier script.
  scripted_.assign(answers.begin(), answers.end());
}

void IdentityProvider::hold_tokens() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void IdentityProvider::release_tokens() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  changed_.notify_all();
}

void IdentityProvider::wait_until_held(int count) {
  std::unique_lock lock(mutex_);
  // Counts requests now inside token(), not those seen in total. Call hold_tokens() first, or they
  // may pass through before this looks.
  changed_.wait(lock, [&] { return held_ >= count; });
}

void IdentityProvider::accept_refresh_token(std::string token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_.insert(std::move(token));
}

int IdentityProvider::authorizations() const {
  std::lock_guard lock(mutex_);
  return authorizations_;
}

int IdentityProvider::token_requests() const {
  std::lock_guard lock(mutex_);
  return token_requests_;
}

int IdentityProvider::refresh_requests() const {
  std::lock_guard lock(mutex_);
  return refresh_requests_;
}

int IdentityProvider::max_concurrent_refreshes() const {
  std::lock_guard lock(mutex_);
  return max_refreshing_;
}

std::vector<std::string> IdentityProvider::token_forms() const {
  std::lock_guard lock(mutex_);
  return forms_;
}

http_server::Answer IdentityProvider::handle(const http_server::Received& request) {
  // Only the end of the path is compared, so the same server works under whatever prefix a
  // client's configuration uses, such as "/tenant/authorize".
  if (request.method == "GET" && (ends_with(request.path, "/auth") || ends_with(request.path, "/authorize"))) {
    return authorize(request);
  }
  if (request.method == "POST" && ends_with(request.path, "/token")) return token(request);
  return json_answer(404, "{}");
}

http_server::Answer IdentityProvider::authorize(const http_server::Received& request) {
  // Without a "?" npos + 1 wraps to 0, and the whole target is searched for the keys.
  const auto query = request.target.substr(std::min(request.target.size(), request.target.find('?') + 1));
  const auto redirect = form_value(query, "redirect_uri");
  const auto state = form_value(query, "state");
  std::lock_guard lock(mutex_);
  ++authorizations_;
  // The state goes back unchanged, on a refusal too, so the client can match the answer to its
  // request.
  std::string location = redirect + "/?state=" + state;
  if (!refusal_.empty()) {
    location += "&error=" + refusal_;
  } else {
    const auto code = "code-" + std::to_string(++next_);
    // Kept for token(), which compares both values when the code is redeemed.
    codes_[code] = {form_value(query, "code_challenge"), redirect};
    location += "&code=" + code;
  }
  return {302, "", "text/html", {{"Location", location}}};
}

http_server::Answer IdentityProvider::token(const http_server::Received& request) {
  const auto grant = form_value(request.body, "grant_type");
  std::unique_lock lock(mutex_);
  ++token_requests_;
  forms_.push_back(request.body);
  const bool refreshing = grant == "refresh_token";
  if (refreshing) {
    ++refresh_requests_;
    // Counted before the wait below, so refreshes held at the same time overlap: two held together
    // make the maximum 2.
    max_refreshing_ = std::max(max_refreshing_, ++refreshing_);
  }
  ++held_;
  // The first call wakes wait_until_held(). The wait then gives up the mutex, so further requests
  // can arrive and release_tokens() can get in.
  changed_.notify_all();
  changed_.wait(lock, [&] { return !holding_; });
  --held_;
  if (refreshing) --refreshing_;

  // A scripted answer comes before the checks of the grant, so it neither uses up a code nor
  // rotates a refresh token, and the client can retry with the same one.
  if (!scripted_.empty()) {
    const auto answer = scripted_.front();
    scripted_.pop_front();
    return json_answer(answer.status, answer.body);
  }
  if (grant == "authorization_code") {
    const auto found = codes_.find(form_value(request.body, "code"));
    // The code must be known, come with the same redirect address, and have a verifier whose
    // computed challenge equals the one sent to authorize().
    if (found == codes_.end() || found->second.redirect_uri != form_value(request.body, "redirect_uri") ||
        found->second.challenge != oauth::pkce::challenge_for(form_value(request.body, "code_verifier"))) {
      return oauth_error("invalid_grant");
    }
    // Removed only on success: a code works once, but a refused attempt leaves it usable.
    codes_.erase(found);
    return json_answer(200, issue_tokens(true, true));
  }
  if (refreshing) {
    const auto given = form_value(request.body, "refresh_token");
    if (!refresh_tokens_.contains(given)) return oauth_error("invalid_grant");
    // With rotation the given token dies and the answer carries a new one. Without it the given
    // token stays valid and the answer has no "refresh_token".
    if (rotate_) refresh_tokens_.erase(given);
    return json_answer(200, issue_tokens(claims_on_refresh_, rotate_));
  }
  return oauth_error("unsupported_grant_type");
}

// Called with the lock held. The counter is shared with the codes, so a sign-in that got "code-1"
// receives "access-2" and "refresh-2" if nothing is issued in between.
std::string IdentityProvider::issue_tokens(bool with_id_token, bool with_refresh) {
  const auto n = std::to_string(++next_);
  nlohmann::json body{{"access_token", "access-" + n}, {"token_type", "Bearer"}, {"expires_in", expires_in_}};
  if (with_refresh) {
    body["refresh_token"] = "refresh-" + n;
    refresh_tokens_.insert("refresh-" + n);
  }
  if (with_id_token) body["id_token"] = id_token(claims_);
  return body.dump();
}

}  // namespace fakes::identity_provider
