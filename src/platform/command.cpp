/*
 * Move-only Responders share one State whose atomic flag lets only the first answer reach the
 * sink; a Responder destroyed while it is the last holder rejects the call.
 */
#include "platform/command.hpp"

#include <atomic>

namespace vl::platform {

struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};
  void send(Answer r) {
    // Checking and claiming happen in one atomic step, so two threads answering at once cannot
    // both reach the sink.
    if (answered.exchange(true)) return;
    sink(std::move(r));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Responder::~Responder() {
  if (state_ && state_.use_count() == 1) state_->send(fail("call dropped"));
}

void Responder::resolve(nlohmann::ordered_json value) { state_->send(std::move(value)); }
void Responder::reject(std::string text) { state_->send(fail(std::move(text))); }
void Responder::answer(Answer r) { state_->send(std::move(r)); }

}  // namespace vl::platform
