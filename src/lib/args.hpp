#pragma once
// The argument reader of the commands: reads one argument of a page call by its exact key and
// converts it, or fails with the text the page receives:
//   "invalid args `{key}` for command `{command}`: {cause}"
// where the cause is one of
//   "command {} missing required key {}"        (no such key, or the arguments are no object)
//   "command {} expected a value for key {} but the IPC call used a bytes payload"
//   "invalid type: {found}, expected {wanted}"  (a JSON null is a wrong type, not a missing key)
// and, inside a RecentMeeting, "missing field `{}`" or "invalid length {}, expected {}".
// Members the command does not read are ignored.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "lib/recent_meeting.hpp"
#include "platform/command.hpp"
#include "platform/result.hpp"

namespace vl {

// Supported: std::string ("a string"), bool ("a boolean"), std::vector<RecentMeeting>
// ("a sequence" of objects {"id","title"} or two-string arrays [id, title]).
template <class T>
Result<T> read_arg(const platform::CommandCall& call, std::string_view key);

template <>
Result<std::string> read_arg<std::string>(const platform::CommandCall& call, std::string_view key);
template <>
Result<bool> read_arg<bool>(const platform::CommandCall& call, std::string_view key);
template <>
Result<std::vector<RecentMeeting>> read_arg<std::vector<RecentMeeting>>(const platform::CommandCall& call,
                                                                        std::string_view key);

namespace args {

// A JSON value in the JSON reader's words: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& value);

// "invalid type: {describe(value)}, expected {expected}".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// One RecentMeeting from one element of "entries"; the failure is the bare cause text.
Result<RecentMeeting> read_recent_meeting(const nlohmann::json& element);

}  // namespace args
}  // namespace vl
