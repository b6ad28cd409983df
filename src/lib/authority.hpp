#pragma once
// The permission authority over the application's manifest and capability grants: it decides,
// for every page call, whether the command may reach the command handler.
#include "platform/context.hpp"

namespace vl {

// Built once by build_app_context. Refuses with "Command {} not allowed by ACL".
platform::Authority make_authority();

}  // namespace vl
