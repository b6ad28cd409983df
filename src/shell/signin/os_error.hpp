#pragma once
// Display text of an operating-system error: the system's message, then " (os error N)".
#include <string>

namespace vl::shell::signin {

std::string os_error_text(int error_number);

}  // namespace vl::shell::signin
