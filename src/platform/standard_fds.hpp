#pragma once
// Descriptors 0, 1 and 2 are stdin, stdout and stderr to every part of the process (the log's
// stdout and stderr writers, GLib's messages, programs started from it). Left closed by whoever
// started the process, the next descriptor opened (an eventfd, a log file) would take the number,
// and writes meant for stdout would land in it.
namespace vl::platform {

// Opens /dev/null on each of 0, 1 and 2 that is closed; the others are left as they are. Call it
// at entry, before anything opens a descriptor.
void open_closed_standard_fds();

}  // namespace vl::platform
