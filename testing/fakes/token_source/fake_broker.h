#pragma once

#include "capture/login/access.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A token broker for the tests of the modules that carry bearer tokens (live transcription,
// summaries, storage sync): it answers scripted tokens or refusals and records what was asked.
namespace fakes::token_source {

class FakeBroker : public login::access::Broker {
 public:
  // Answers of the AI slot, in order; the last one repeats. Without any: SignedOut.
  void script_ai(std::vector<login::access::AiAnswer> answers) {
    std::lock_guard lock(mutex_);
    ai_.assign(answers.begin(), answers.end());
  }
  // Answers of the storage slot, in order; the last one repeats. Without any: SignedOut.
  void script_storage(std::vector<login::access::StorageAnswer> answers) {
    std::lock_guard lock(mutex_);
    storage_.assign(answers.begin(), answers.end());
  }

  login::access::AiAnswer access_token(bool fresh) override {
    std::lock_guard lock(mutex_);
    ai_fresh_.push_back(fresh);
    return next(ai_, login::access::AiAnswer(login::access::AccessDenied{}));
  }
  login::access::StorageAnswer storage_token(bool force) override {
    std::lock_guard lock(mutex_);
    storage_force_.push_back(force);
    return next(storage_, login::access::StorageAnswer(login::access::Denied{}));
  }
  void mark_needs_sign_in(const login::access::Issued& issued, const std::string& reason) override {
    std::lock_guard lock(mutex_);
    marks_.emplace_back(issued, reason);
  }

  // The `fresh` flag of every AI request and the `force` flag of every storage request, in order.
  std::vector<bool> ai_requests() const {
    std::lock_guard lock(mutex_);
    return ai_fresh_;
  }
  std::vector<bool> storage_requests() const {
    std::lock_guard lock(mutex_);
    return storage_force_;
  }
  // Every token marked as refused for good, with its reason.
  std::vector<std::pair<login::access::Issued, std::string>> marks() const {
    std::lock_guard lock(mutex_);
    return marks_;
  }

 private:
  template <class T>
  static T next(std::deque<T>& answers, T otherwise) {
    if (answers.empty()) return otherwise;
    T answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<login::access::AiAnswer> ai_;
  std::deque<login::access::StorageAnswer> storage_;
  std::vector<bool> ai_fresh_;
  std::vector<bool> storage_force_;
  std::vector<std::pair<login::access::Issued, std::string>> marks_;
};

}  // namespace fakes::token_source
