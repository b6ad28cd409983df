// Reads arbitrary JSON as the arguments of a page call with every reader: no input may crash,
// and every refusal must be a text the channel can send back as a JSON string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/args.hpp"

namespace {

template <class T>
void read_all(const vl::platform::CommandCall& call) {
  for (std::string_view key : {"profileId", "title", "enabled", "entries", ""}) {
    auto r = vl::read_arg<T>(call, key);
    if (!r) (void)nlohmann::json(r.error()).dump();  // throws (and aborts) on invalid UTF-8
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  vl::platform::CommandCall call{"submit_recent_meetings", nlohmann::json::parse(input, nullptr, false), false,
                                 "main", "", vl::platform::Responder([](vl::platform::Responder::Answer) {})};
  if (call.args.is_discarded()) call.args = nlohmann::json(std::string(input));  // raw bytes as one string
  read_all<std::string>(call);
  read_all<bool>(call);
  read_all<std::vector<vl::RecentMeeting>>(call);
  for (const auto& element : call.args.is_array() ? call.args : nlohmann::json::array({call.args}))
    if (auto m = vl::args::read_recent_meeting(element); !m) (void)nlohmann::json(m.error()).dump();
  (void)nlohmann::json(vl::args::describe(call.args)).dump();
  return 0;
}
