#include "lib/authority.hpp"

#include <fmt/format.h>

namespace vl {

// Until the grants are compiled in, no page may call any command.
platform::Authority make_authority() {
  return [](const platform::CommandCall& call) -> Status {
    return fail(fmt::format("Command {} not allowed by ACL", call.command));
  };
}

}  // namespace vl
