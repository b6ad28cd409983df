#pragma once

namespace vl {

// Process entry: ignores SIGPIPE, keeps argv for the single-instance and deep-link components,
// then runs bin_main; returns the exit status.
int bin_main_shim(int argc, char** argv);
void bin_main();
// The start-up sequence; hands the main thread to the shell's event loop.
void run();

}  // namespace vl
