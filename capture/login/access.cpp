/*
 * Hands out bearer tokens for the AI and storage slots, from the cache or through a refresh.
 * token_with answers from the cache when it can; otherwise it waits for the one permit, takes over
 * the outcome of a refresh that ended meanwhile, or runs a Refresh itself. No inner_mutex is held
 * during network and keychain calls, so results are matched against the user and session again
 * before they change the sign-in state. A final refusal on the AI slot ends the sign-in through
 * needs_sign_in, while one on the storage slot is just reported to the caller.
 */
#include "capture/login/access.h"

#include "capture/login/gate.h"
#include "capture/login/secrets.h"
#include "capture/login/state.h"
#include "capture/login/view.h"
#include "capture/oauth/id_token.h"
#include "capture/oauth/token.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace login::access {
namespace {

using Kind = status::Status::Kind;
constexpr std::int64_t kReuseMargin = 300;

// What `signed_in` finds for a slot: the user, the session and the slot's cached token.
struct Current {
  std::string email;
  std::uint64_t session = 0;
  std::optional<AccessToken> cached;
  std::optional<std::string> rotated;  // not yet in the keychain
};

// Copies what a request needs under one lock, so that e-mail, session and tokens belong together;
// the caller then works on the copy without the lock.
std::variant<Current, AccessDenied> signed_in(LoginState& state, Slot slot) {
  std::lock_guard lock(state.inner_mutex);
  auto& inner = state.inner;
  if (inner.status.kind != Kind::SignedIn) {
    inner.drop_cache();
    if (inner.status.kind == Kind::NeedsSignIn) return AccessDenied{AccessDenied::Kind::NeedsSignIn, ""};
    return AccessDenied{AccessDenied::Kind::SignedOut, ""};
  }
  auto& cached = inner.cache[static_cast<std::size_t>(slot)];
  // `cached` is a reference into the cache, so the copy returned below shows the slot as it is
  // after the drop.
  if (cached && cached->email != inner.status.email) inner.drop_cache();
  return Current{inner.status.email, inner.session, cached, inner.rotated};
}

Denied access_denied(AccessDenied denied) { return Denied{Denied::Kind::Access, "", std::move(denied)}; }
Denied signed_out() { return Denied{Denied::Kind::SignedOut, "", {}}; }

// `now` plus the stated lifetime, kept within 0 and the largest signed 64-bit value: an endpoint
// may state any lifetime.
std::uint64_t expiry(std::uint64_t now, std::int64_t expires_in) {
  constexpr auto kLatest = std::numeric_limits<std::int64_t>::max();
  // With now 1000, a lifetime of 3600 gives 4600 and one of -5000 gives -4000, raised to 0. The
  // start is never negative, so the sum can overflow only upwards, which is why an overflow
  // becomes the largest value.
  const auto start = static_cast<std::int64_t>(std::min<std::uint64_t>(now, kLatest));
  std::int64_t at = 0;
  if (__builtin_add_overflow(start, expires_in, &at)) at = kLatest;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, at));
}

// The signed difference turns negative for an expired token, where an unsigned one would wrap to a
// huge remainder. The comparison is strict: with a margin of 300, a token expiring at 1300 no
// longer counts at 1000.
bool has_time_left(const AccessToken& token, std::uint64_t now, std::int64_t margin) {
  return static_cast<std::int64_t>(token.expires_at) - static_cast<std::int64_t>(now) > margin;
}

// One refresh of a slot, with what the request knows of the sign-in.
class Refresh {
 public:
  Refresh(LoginState& state, Slot slot, bool fresh) : state_(state), slot_(slot), fresh_(fresh) {}

  // The outcome, and whether it is the earlier token handed out because the refresh failed.
  std::pair<StorageAnswer, bool> run() {
    // Read again although token_with has just done so: the user may have signed out or changed
    // while this request waited for the permit.
    auto current = signed_in(state_, slot_);
    if (auto* denied = std::get_if<AccessDenied>(&current)) {
      return {ai_slot() ? StorageAnswer(access_denied(*denied)) : StorageAnswer(signed_out()), false};
    }
    current_ = std::get<Current>(std::move(current));
    const auto now = state_.host().now();
    // A token too close to its end for the normal cache path can still bridge a failed refresh:
    // with 120 s left it is refreshed, but handed out if the service can't be reached. A fresh
    // request gets no such fallback, since its caller wants the cached token replaced.
    if (!fresh_ && current_.cached && has_time_left(*current_.cached, now, 0)) fallback_ = current_.cached;

    std::optional<setup::LoginSetup> setup;
    {
      // The setup is copied out because the keychain and network calls below run without this
      // lock.
      std::lock_guard lock(state_.inner_mutex);
      if (const auto* loaded = state_.inner.login_setup()) setup = *loaded;
    }
    if (!setup) return offline("Import the setup files first");
    std::string refresh_token;
    // A rotated token still on its way to the keychain goes first, as the saved one may already be
    // spent.
    if (current_.rotated) {
      refresh_token = *current_.rotated;
    } else {
      auto saved = secrets::read_at(state_.host().keychain(), secrets::account_of(setup->provider));
      if (!saved) return offline(saved.error().text);
      if (!*saved) {
        // Only the AI slot turns a missing keychain entry into a sign-in that needs renewing; a
        // storage request leaves the status alone.
        if (!ai_slot()) return {signed_out(), false};
        return dead("no saved sign-in in the keychain");
      }
      refresh_token = (*saved)->refresh_token;
    }

    const auto http = state_.host().http();
    auto answer = ai_slot() ? oauth::token::refresh(*http, setup->config, setup->client, refresh_token)
                            : oauth::token::refresh_for_scope(*http, setup->config, setup->client, refresh_token,
                                                              kStorageScope);
    if (!answer) return refused(answer.error(), *setup);
    const auto& tokens = *answer;

    // An ID token is optional in the answer, but if one comes it must pass the setup's check and
    // name the same user before the new access token is cached or returned.
    if (tokens.id_token) {
      auto claims = oauth::id_token::claims_of(*tokens.id_token);
      if (!claims) return offline(claims.error().text);
      auto identity = setup->accept(*claims);
      if (!identity) return rejected(identity.error().reason);
      const auto& email = identity->email;
      if (email != current_.email) return rejected("the refreshed token names " + email);
    }
    // False means the sign-in changed during the request. The new token is then neither cached nor
    // handed out, and a rotated refresh token is not kept either.
    if (!store(AccessToken{tokens.access_token, current_.email, expiry(now, tokens.expires_in)})) {
      return {ai_slot() ? access_denied({AccessDenied::Kind::SignedOut, ""}) : signed_out(), false};
    }
    if (tokens.refresh_token) {
      // Only the AI slot reports a failed keychain write as the last error.
      gate::keep_rotated_apart(state_, current_.email, current_.session, *tokens.refresh_token, ai_slot());
    }
    return {Issued{tokens.access_token, current_.email, current_.session}, false};
  }

 private:
  bool ai_slot() const { return slot_ == Slot::Ai; }

  std::pair<StorageAnswer, bool> refused(const oauth::token::AuthError& error, const setup::LoginSetup& setup) {
    using ErrorKind = oauth::token::AuthError::Kind;
    // For storage, an error that isn't transient is a refusal, and even a transient one is if its
    // text shows a client error; the rest counts as offline. The AI slot ends the sign-in on the
    // two permanent kinds and treats others as offline.
    if (!ai_slot()) {
      if (error.kind != ErrorKind::Transient) return {Denied{Denied::Kind::Refused, entra_code(error.text), {}}, false};
      if (auto refusal = storage_refusal(error.text)) return {Denied{Denied::Kind::Refused, *refusal, {}}, false};
      return offline(error.text);
    }
    if (error.kind == ErrorKind::NeedsSignIn) return dead(setup::dead_reason(setup.provider, error.text));
    if (error.kind == ErrorKind::ClientRejected) return dead("the OAuth client was rejected: " + error.text);
    return offline(error.text);
  }

  // The new ID token does not fit the sign-in.
  std::pair<StorageAnswer, bool> rejected(const std::string& reason) {
    if (!ai_slot()) return {Denied{Denied::Kind::Refused, reason, {}}, false};
    return dead(reason);
  }

  std::pair<StorageAnswer, bool> offline(const std::string& text) {
    // The AI slot records the error even when the fallback still answers the caller. The true in
    // the returned pair marks that answer as a fallback, which may_reuse later checks.
    if (ai_slot()) set_last_error(text);
    if (fallback_) return {Issued{fallback_->token, current_.email, current_.session}, true};
    if (ai_slot()) return {access_denied({AccessDenied::Kind::Offline, text}), false};
    return {Denied{Denied::Kind::Offline, text, {}}, false};
  }

  std::pair<StorageAnswer, bool> dead(const std::string& reason) {
    // The fallback is not used here, even if it has time left: the sign-in itself is over.
    needs_sign_in(state_, current_.email, current_.session, reason);
    return {access_denied({AccessDenied::Kind::NeedsSignIn, ""}), false};
  }

  void set_last_error(const std::string& text) {
    {
      std::lock_guard lock(state_.inner_mutex);
      const auto& status = state_.inner.status;
      if (status.kind != Kind::SignedIn || status.email != current_.email) return;
      state_.inner.last_error = text;
    }
    status::emit_status(state_);
  }

  // Caches the token only if the same user and session are still signed in. A success on the AI
  // slot also clears the last error, and the status is emitted only if there was one to clear.
  bool store(AccessToken token) {
    bool had_error = false;
    {
      std::lock_guard lock(state_.inner_mutex);
      auto& inner = state_.inner;
      if (inner.status.kind != Kind::SignedIn || inner.status.email != current_.email ||
          inner.session != current_.session) {
        return false;
      }
      inner.cache[static_cast<std::size_t>(slot_)] = std::move(token);
      if (ai_slot()) {
        had_error = inner.last_error.has_value();
        inner.last_error.reset();
      }
    }
    if (had_error) status::emit_status(state_);
    return true;
  }

  LoginState& state_;
  Slot slot_;
  bool fresh_;
  // Filled by run before the helpers that read its e-mail and session are called.
  Current current_;
  std::optional<AccessToken> fallback_;
};

// Whether a waiting request may take over the outcome another request's refresh left. An earlier
// token handed out because that refresh failed suits every request that accepts such a fallback,
// so a burst behind a failing refresh causes one refresh; a fresh request never takes one.
bool may_reuse(const Remembered& remembered, const Current& current, bool fresh) {
  // Outcomes don't cross sessions, even for the same e-mail. Within a session a refusal is shared
  // with fresh requests too.
  if (remembered.session != current.session) return false;
  if (const auto* issued = std::get_if<Issued>(&remembered.outcome)) {
    return !(remembered.fallback && fresh) && issued->email == current.email;
  }
  return true;
}

}  // namespace

StorageAnswer token_with(LoginState& state, Slot slot, bool fresh) {
  auto& refresher = state.refresher;
  const auto index = static_cast<std::size_t>(slot);
  // Must be read before waiting for the permit. If two requests both read 4 and the first
  // refreshes, the count becomes 5; the second then sees the change and can take the remembered
  // outcome instead of refreshing again.
  const auto generation = refresher.generations[index].load();

  auto current = signed_in(state, slot);
  if (auto* denied = std::get_if<AccessDenied>(&current)) {
    return slot == Slot::Ai ? StorageAnswer(access_denied(*denied)) : StorageAnswer(signed_out());
  }
  const auto& known = std::get<Current>(current);
  // Checked before the permit, so a sign-in without storage is refused at once and doesn't wait
  // behind a running refresh.
  if (slot == Slot::Storage) {
    std::lock_guard lock(state.inner_mutex);
    const auto* setup = state.inner.login_setup();
    if (!setup || setup->provider != setup::LoginProvider::Microsoft) return Denied{Denied::Kind::NoStorage, "", {}};
  }
  if (!fresh && known.cached && has_time_left(*known.cached, state.host().now(), kReuseMargin)) {
    return Issued{known.cached->token, known.email, known.session};
  }

  // Held through the whole refresh, for both slots, as they share one refresh token. The gate and
  // inner_mutex are taken inside it, so code holding either must not ask for a token.
  std::lock_guard permit(refresher.permit);
  if (refresher.generations[index].load() != generation) {
    std::lock_guard lock(refresher.remembered_mutex);
    const auto& remembered = refresher.remembered[index];
    if (remembered && may_reuse(*remembered, known, fresh)) return remembered->outcome;
  }
  auto [outcome, fallback] = Refresh(state, slot, fresh).run();
  {
    std::lock_guard lock(refresher.remembered_mutex);
    refresher.remembered[index] = Remembered{outcome, known.session, fallback};
  }
  ++refresher.generations[index];
  return outcome;
}

std::string entra_code(const std::string& text) {
  if (const auto at = text.find("AADSTS"); at != std::string::npos) {
    // The scan starts at the prefix, whose letters pass the test as well: "AADSTS65001: consent"
    // gives "AADSTS65001".
    auto end = at;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    return text.substr(at, end - at);
  }
  return text.substr(0, std::min(text.find('\n'), std::size_t{120}));
}

std::optional<std::string> storage_refusal(const std::string& text) {
  constexpr std::string_view kPrefix = "token: ";
  // Reads texts such as "token: 403 access_denied", which becomes "HTTP 403 access_denied".
  // Nothing is returned for other shapes, so the caller keeps treating the failure as transient.
  if (!text.starts_with(kPrefix) || text.find("temporarily_unavailable") != std::string::npos) return std::nullopt;
  std::size_t at = kPrefix.size();
  const auto digits = at;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  // The limit of three digits also keeps std::stoi within range.
  if (at == digits || at - digits > 3) return std::nullopt;
  const int status = std::stoi(text.substr(digits, at - digits));
  // 408 (time-out) and 429 (too many requests) are client errors by number but can pass with time,
  // so they stay transient, like a 503.
  if (status < 400 || status > 499 || status == 408 || status == 429) return std::nullopt;
  if (text.find("AADSTS") != std::string::npos) return entra_code(text);
  while (at < text.size() && text[at] == ' ') ++at;
  const auto word_start = at;
  while (at < text.size() && ((text[at] >= 'a' && text[at] <= 'z') || text[at] == '_')) ++at;
  const auto word = text.substr(word_start, at - word_start);
  return "HTTP " + std::to_string(status) + (word.empty() ? "" : " " + word);
}

void needs_sign_in(LoginState& state, const std::string& email, std::uint64_t session, const std::string& reason) {
  gate::PendingDelete pending;
  {
    std::lock_guard lock(state.inner_mutex);
    auto& inner = state.inner;
    // A late refusal from an earlier session must not end a newer sign-in. When several requests
    // fail together, the first changes the status and the others return here, so the removal runs
    // once.
    if (inner.session != session || inner.status.kind != Kind::SignedIn || inner.status.email != email) return;
    inner.status = {Kind::NeedsSignIn, "", email, reason};
    inner.last_error.reset();
    // Noted under the same lock as the status change, so a sign-in saved afterwards is recognised
    // as newer and its entry is kept.
    pending = gate::note_removal(inner);
    inner.drop_cache();
  }
  // Found while a meeting may run: a locked keyring raises no prompt here, and the entry stays for
  // the next sign-in to replace.
  if (auto error = gate::remove(state, pending, keychain::kNoPrompt)) {
    std::lock_guard lock(state.inner_mutex);
    state.inner.last_error = *error;
  }
  status::emit_status(state);
}

AiAnswer AppBroker::access_token(bool fresh) {
  auto answer = token_with(state_, Slot::Ai, fresh);
  if (auto* issued = std::get_if<Issued>(&answer)) return *issued;
  const auto& denied = std::get<Denied>(answer);
  if (denied.kind == Denied::Kind::Access) return denied.access;
  // token_with wraps the AI slot's refusals as Access; this answer covers the remaining kinds of
  // the shared type.
  return AccessDenied{AccessDenied::Kind::SignedOut, ""};
}

StorageAnswer AppBroker::storage_token(bool force) { return token_with(state_, Slot::Storage, force); }

void AppBroker::mark_needs_sign_in(const Issued& issued, const std::string& reason) {
  needs_sign_in(state_, issued.email, issued.session, reason);
}

}  // namespace login::access
