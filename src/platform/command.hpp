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
class Responder {
 public:
  using Sink = std::function<void(Result<nlohmann::json>)>;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  void resolve(nlohmann::json value);
  void reject(std::string text);
  void answer(Result<nlohmann::json> r);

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
