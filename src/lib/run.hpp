#pragma once
#include "platform/app.hpp"

namespace vl {

// Process entry: catches the write signals, keeps the command line for the single-instance and
// deep-link components, then runs bin_main; returns the exit status.
int bin_main_shim(int argc, char** argv);
// Process-wide: a write to a closed connection or past the file-size limit fails with its error
// (EPIPE, EFBIG) instead of ending the process. The signals are caught by a handler that does
// nothing, so programs the process starts get them with their default action.
void catch_write_signals();
void bin_main();
// The start-up sequence; hands the main thread to the shell's event loop and ends the process
// when the loop ends.
[[noreturn]] void run();

// Every event of every window, on the main thread. When window main is destroyed: the trace
// export is flushed and stopped (at most 5 s), then the process ends.
void handle_window_event(const platform::AppHandle& app, const platform::WebviewWindow& window,
                         platform::WindowEvent event);

}  // namespace vl
