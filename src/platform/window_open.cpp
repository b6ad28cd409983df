#include "platform/window_open.hpp"

#include <webkit2/webkit2.h>

#include "platform/log.hpp"

namespace vl::platform::window_open {
namespace {

constexpr const char* world = "vl-window-open";

// Page world, top frame. A target that names this page or one of its frames loads there, as the
// web view's own window.open does; so does an address it cannot read, which then fails as
// before. Every other call is a request for a new window: its address crosses to the isolated
// world on a window event, and the call answers null, as when no window was opened.
// A frame of another origin (or a sandboxed one) hides its name, yet its parent finds it by name,
// as the web view does; when the parent page's own properties shadow that name, only the web
// view's window.open can tell, and it decides.
constexpr const char* open_script = R"JS((() => {
  const open = window.open, apply = Reflect.apply, S = String, U = URL;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(window), Custom = CustomEvent;
  // true, false, or null when only the web view can tell.
  const hasFrame = (w, name) => {
    let found = false, byName;
    try { byName = w[name]; } catch (_) {}
    for (let i = 0; i < w.length; i++) {
      const frame = w[i];
      try {
        if (frame.name === name) return true;
      } catch (_) {
        if (byName === frame) return true;
        if (byName !== undefined) found = null;
      }
      const inner = hasFrame(frame, name);
      if (inner) return true;
      if (inner === null) found = null;
    }
    return found;
  };
  window.open = function (url, target) {
    const name = target === undefined ? '' : S(target);
    const named = name !== '' && !/^_blank$/i.test(name) && (name === window.name || hasFrame(window, name) !== false);
    if (/^_(self|parent|top)$/i.test(name) || named) return apply(open, this, arguments);
    let href = 'about:blank';
    if (url !== undefined && S(url) !== '') {
      try { href = new U(S(url), document.baseURI).href; } catch (_) { return apply(open, this, arguments); }
    }
    dispatch(new Custom('__vl_window_open', { detail: href }));
    return null;
  };
})();)JS";

// Isolated world, top frame: the relay to the native handler, which only this world reaches.
constexpr const char* relay_script = R"JS((() => {
  const handler = window.webkit.messageHandlers.vlWindowOpen;
  window.addEventListener('__vl_window_open', (e) => {
    if (typeof e.detail === 'string') handler.postMessage(e.detail);
  });
})();)JS";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user_data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  g_autofree char* url = jsc_value_to_string(value);
  (*static_cast<Handler*>(user_data))(url ? url : "");
}

}  // namespace

void install(WebKitUserContentManager* manager, Handler handler) {
  g_signal_connect_data(manager, "script-message-received::vlWindowOpen", G_CALLBACK(on_message),
                        new Handler(std::move(handler)),
                        [](gpointer p, GClosure*) { delete static_cast<Handler*>(p); }, GConnectFlags(0));
  if (!webkit_user_content_manager_register_script_message_handler_in_world(manager, "vlWindowOpen", world))
    log::error(log::shell_target(), "window.open handler could not be registered");

  g_autoptr(WebKitUserScript) open = webkit_user_script_new(
      open_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(manager, open);
  g_autoptr(WebKitUserScript) relay = webkit_user_script_new_for_world(
      relay_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay);
}

}  // namespace vl::platform::window_open
