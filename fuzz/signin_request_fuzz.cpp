// Bytes from a loopback connection: gathered into a request head in reads of varying size, then
// judged as the sign-in callback. No input may crash; the head keeps its limits; an outcome
// carries exactly one well-formed member and only comes with the expected state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "shell/signin/callback_request.hpp"
#include "shell/signin/request_head.hpp"
#include "shell/signin/token_text.hpp"

using namespace vl::shell::signin;

namespace {
constexpr std::uint16_t kPort = 40123;
constexpr std::string_view kState = "fuzz-state_0123456789abc";

void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read sizes (1 to 1024 bytes), the rest is the stream.
  const std::size_t step = 1 + (data[0] * 4) % 1024;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  RequestHead head;
  std::size_t fed = 0;
  RequestHead::Step last = RequestHead::Step::NeedMore;
  while (fed < stream.size() && last == RequestHead::Step::NeedMore) {
    std::string_view chunk = stream.substr(fed, step);
    last = head.append(chunk);
    fed += chunk.size();
  }
  std::string_view read = stream.substr(0, fed);
  const bool has_terminator = read.find("\r\n\r\n") != std::string_view::npos;
  check(fed <= kMaxHeadBytes + step);
  if (last == RequestHead::Step::Complete) check(has_terminator);
  if (last == RequestHead::Step::TooLarge) check(!has_terminator && fed > kMaxHeadBytes);
  if (last == RequestHead::Step::NeedMore) check(!has_terminator && fed <= kMaxHeadBytes);

  // The parser on everything, whether or not a head was gathered.
  auto result = parse_callback_request(stream, kPort, kState);
  check(parse_callback_request(stream, kPort, kState) == result);
  if (auto* outcome = std::get_if<SigninOutcome>(&result)) {
    check(outcome->grant.has_value() != outcome->error.has_value());
    if (outcome->grant) check(is_token_text(*outcome->grant, 43, 43));
    if (outcome->error) check(is_signin_error_code(*outcome->error));
    check(stream.find("state=" + std::string(kState)) != std::string_view::npos);
    check(stream.starts_with("GET /callback"));
  }
  if (last == RequestHead::Step::Complete) {
    if (auto text = head.take_text()) check(parse_callback_request(*text, kPort, kState).index() <= 1);
  }
  return 0;
}
