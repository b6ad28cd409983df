/*
 * Hands work to GLib's default main context: post boxes the callable on the heap, GLib runs it
 * once and then deletes the box, and is_current tells whether this thread owns that context.
 */
#include "platform/main_thread.hpp"

#include <glib.h>

namespace vl::platform::main_thread {

void post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_current() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace vl::platform::main_thread
