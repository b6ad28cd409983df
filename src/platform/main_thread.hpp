#pragma once
// The GTK main thread. Every GTK and WebKit call happens there; other threads reach it with post.
#include <functional>

namespace vl::platform::main_thread {

// Runs fn on the main thread's loop, soon; safe from any thread. Order of posts is kept.
void post(std::function<void()> fn);

// True on the thread that runs the GTK main loop.
bool is_current();

}  // namespace vl::platform::main_thread
