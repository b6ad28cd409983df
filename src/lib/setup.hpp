#pragma once
#include "platform/app.hpp"
#include "platform/result.hpp"

namespace vl {

// The setup hook: runs once on the main thread when the shell's event loop is ready. Puts the
// native surfaces in place and starts the background tasks; returns before window main exists.
// Only the application menu can make it fail; every later step logs its failure and goes on.
Status setup_app(const platform::AppHandle& app);

}  // namespace vl
