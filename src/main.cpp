#include "lib/run.hpp"
#include "platform/standard_fds.hpp"
#include "platform/xdg_dirs.hpp"

// Before the program's statics and main: whatever the parent left, the process goes on with
// descriptors 0-2 open and with only the XDG variables the rules allow, before any library opens
// a descriptor or reads (and keeps) a base directory.
__attribute__((constructor(101))) static void start_clean() {
  vl::platform::open_closed_standard_fds();
  vl::platform::drop_relative_xdg_variables();
}

int main(int argc, char** argv) { return vl::bin_main_shim(argc, argv); }
