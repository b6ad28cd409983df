/*
 * The GLib main loop blocks the calling thread while it iterates the default context, so callbacks
 * WebKit delivers there can set flags that a predicate checks. run_js and wait_load both register
 * callbacks that write into a struct on their own stack, then call pump_until until that struct
 * says done.
 */
#include "support/page_driver.hpp"

#include <webkit2/webkit2.h>

#include "platform/gobject_ptr.hpp"
#include "support/wait_factor.hpp"

namespace vl::test {

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + bound(timeout);
  // This no-op 10 ms source wakes the blocking iteration at least that often, so the deadline and
  // pred are rechecked even when nothing else fires.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Checked before pumping, so a condition that already holds returns at once.
  bool ok = pred();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = pred();
  }
  g_source_remove(tick);
  return ok;
}

void pump_for(std::chrono::milliseconds time) {
  auto until = std::chrono::steady_clock::now() + time;
  // The extra second keeps pump_until's own deadline from ending the pump before `until` is
  // reached.
  pump_until([&] { return std::chrono::steady_clock::now() >= until; }, time + std::chrono::seconds(1));
}

std::string run_js(WebKitWebView* view, const std::string& body, const std::string& world) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        const platform::GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
        if (value) {
          g_autofree char* s = jsc_value_to_string(value.get());
          o->text = s ? s : "";
        } else {
          o->text = std::string("error: ") + (error ? error->message : "unknown");
          g_clear_error(&error);
        }
        o->done = true;
      },
      &out);
  // If the pump runs out of time, the timed-out message is returned instead of the script's
  // result.
  if (!pump_until([&] { return out.done; })) return "error: timed out";
  return out.text;
}

bool wait_load(WebKitWebView* view) {
  // A failed load reports load-failed, then finishes.
  struct State {
    bool done = false, failed = false;
  } s;
  // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK can
  // cast.
  auto changed = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, State* st) {
                                    if (e == WEBKIT_LOAD_FINISHED) st->done = true;
                                  }),
                                  &s);
  auto failed = g_signal_connect(view, "load-failed",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, State* st) -> gboolean {
                                   st->failed = true;
                                   // Returning FALSE leaves the failure to the other handlers of
                                   // the signal.
                                   return FALSE;
                                 }),
                                 &s);
  // Only the finish is waited for, since a failure is followed by one. If the wait times out, done
  // stays false and the result is false.
  pump_until([&] { return s.done; });
  g_signal_handler_disconnect(view, changed);
  g_signal_handler_disconnect(view, failed);
  return s.done && !s.failed;
}

}  // namespace vl::test
