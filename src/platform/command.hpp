#pragma once
// One page call of a command, as the command channel hands it to the authority and the
// command handler. Arguments and answers are never logged.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace vl::platform {

// The answer side of a call. Exactly one answer reaches the page: later ones are ignored, and a
// call dropped unanswered is rejected with "call dropped". Safe to answer from any thread.
// Answers are ordered_json so that fixed-layout records keep their field order; a plain
// nlohmann::json converts implicitly (its members already in key order).
class Responder {
 public:
  using Answer = Result<nlohmann::ordered_json>;
  using Sink = std::function<void(Answer)>;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  void resolve(nlohmann::ordered_json value);
  void reject(std::string text);
  void answer(Answer r);
  // False once the responder was moved from.
  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string command;             // name as called, byte for byte
  nlohmann::json args;             // the argument object as sent (any JSON value)
  bool bytes_payload = false;      // the page sent raw bytes instead of JSON
  std::string window_label;        // label of the calling web view's window
  std::string page_url;            // the top frame's address as the shell's isolated world saw it
  Responder responder;
};

}  // namespace vl::platform
