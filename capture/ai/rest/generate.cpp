#include "capture/ai/rest/generate.h"

namespace ai::rest {
namespace {

using Clock = std::chrono::steady_clock;

// One call's state: nothing of it outlives the call.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(std::chrono::nanoseconds budget, std::shared_ptr<google::rest::Transport> transport,
           std::shared_ptr<google::rest::TokenSource> tokens, VendorRules rules, std::string body, Done done)
      : deadline_(Clock::now() + budget),
        transport_(std::move(transport)),
        tokens_(std::move(tokens)),
        rules_(std::move(rules)),
        body_(std::move(body)),
        done_(std::move(done)) {}

  void start() {
    if (take_token(false)) run();
  }

 private:
  // False when the call has ended.
  bool take_token(bool fresh) {
    auto token = rules_.token(*tokens_, fresh);
    if (!token) {
      done_(common::err(std::move(token.error())));
      return false;
    }
    token_ = std::move(*token);
    return true;
  }

  // Posts until the call ends or must pause.
  void run() {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left <= std::chrono::milliseconds::zero()) return done_(common::err(rules_.timeout));
      auto posted = transport_->post(rules_.address, token_.token, body_, left);
      if (const auto* failure = std::get_if<google::rest::PostFailure>(&posted)) {
        return done_(common::err(failure->unreachable ? rules_.unreachable : rules_.timeout));
      }
      const auto& reply = std::get<google::rest::Reply>(posted);
      if (reply.status == 200) return done_(rules_.answer(reply.body));

      Refusal refusal = rules_.refusal(reply.status, reply.body);
      switch (refusal.kind) {
        case Refusal::Kind::SignIn:
          if (sign_in_retried_) return done_(common::err(rules_.sign_in_rejected));
          sign_in_retried_ = true;
          if (!take_token(true)) return;
          continue;
        case Refusal::Kind::Busy:
          if (busy_retried_) return done_(common::err(rules_.still_busy(reply.status)));
          busy_retried_ = true;
          transport_->pause(kBusyPause, [self = shared_from_this()] { self->run(); });
          return;
        case Refusal::Kind::Final:
          if (refusal.needs_sign_in) tokens_->mark_needs_sign_in(token_, *refusal.needs_sign_in);
          return done_(common::err(std::move(*refusal.error)));
      }
    }
  }

  const Clock::time_point deadline_;
  const std::shared_ptr<google::rest::Transport> transport_;
  const std::shared_ptr<google::rest::TokenSource> tokens_;
  const VendorRules rules_;
  const std::string body_;
  const Done done_;
  login::access::Issued token_;
  bool sign_in_retried_ = false;
  bool busy_retried_ = false;
};

}  // namespace

void generate(std::chrono::nanoseconds budget, std::shared_ptr<google::rest::Transport> transport,
              std::shared_ptr<google::rest::TokenSource> tokens, VendorRules rules, std::string body, Done done) {
  std::make_shared<Exchange>(budget, std::move(transport), std::move(tokens), std::move(rules), std::move(body),
                             std::move(done))
      ->start();
}

}  // namespace ai::rest
