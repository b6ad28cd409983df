/*
 * Installs the bridge that carries command requests from a page to the native request handler and
 * carries their replies back. An entry script in the page world exposes
 * window.__VL_SHELL__.invoke, which sends each request as a window event. A relay script in an
 * isolated world forwards the request, with the frame's address, to a message handler registered
 * for that world. on_message parses it into a Request and passes it to the handler with a
 * Responder. The Responder wraps the answer as an ok/value or ok/error envelope and returns it on
 * the main thread, and the relay sends it back to the page as a reply event.
 */
#include "platform/channel.hpp"

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gobject_ptr.hpp"
#include "platform/log.hpp"
#include "platform/main_thread.hpp"

namespace vl::platform::channel {
namespace {

constexpr const char* world = "vl-shell";
constexpr const char* handler_name = "vlShell";

// Page world, top frame: the entry point. Requests and replies cross between the worlds as
// strings on window events; only the isolated world can reach the native handler.
constexpr const char* entry_script = R"JS((() => {
  const stringify = JSON.stringify, parse = JSON.parse;
  const dispatch = EventTarget.prototype.dispatchEvent.bind(window);
  const Custom = CustomEvent, P = Promise, pending = new Map();
  let next = 0;
  window.addEventListener('__vl_shell_reply', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = parse(e.detail); } catch (_) { return; }
    const p = m && pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    let r;
    try { r = parse(m.reply); } catch (_) { r = { ok: false, error: 'invalid reply' }; }
    if (r.ok) p.resolve(r.value); else p.reject(r.error);
  });
  const invoke = (command, args) => new P((resolve, reject) => {
    let body;
    try {
      const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      body = stringify(bytes ? { command, bytes: true } : { command, args });
    } catch (e) {
      reject(String(e && e.message || e));
      return;
    }
    const id = ++next;
    pending.set(id, { resolve, reject });
    dispatch(new Custom('__vl_shell_request', { detail: stringify({ id, body }) }));
  });
  Object.defineProperty(window, '__VL_SHELL__', {
    value: Object.freeze({ invoke }), writable: false, enumerable: false, configurable: false,
  });
})();)JS";

// Isolated world, top frame: the relay. location.href here is the frame's real address.
constexpr const char* relay_script = R"JS((() => {
  const handler = window.webkit.messageHandlers.vlShell;
  const answer = (id, reply) => window.dispatchEvent(
    new CustomEvent('__vl_shell_reply', { detail: JSON.stringify({ id, reply }) }));
  window.addEventListener('__vl_shell_request', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    if (!m || !Number.isSafeInteger(m.id) || typeof m.body !== 'string') return;
    handler.postMessage({ request: m.body, url: location.href }).then(
      (reply) => answer(m.id, String(reply)),
      (err) => answer(m.id, JSON.stringify({ ok: false, error: String(err && err.message || err) })));
  });
})();)JS";

// Yields an empty string when the property is missing or is not a string, so parse_request then
// sees an empty body or address.
std::string string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return {};
  g_autofree char* text = jsc_value_to_string(v.get());
  return text ? text : "";
}

// An owner shared with other threads; the last one lets it go on the main thread, where WebKit's
// objects are released.
template <class Owner>
std::shared_ptr<const Owner> released_on_main_thread(Owner owner) {
  // The custom deleter frees the owner directly when on the main thread, and otherwise posts the
  // delete there.
  return std::shared_ptr<const Owner>(new Owner(std::move(owner)), [](const Owner* o) {
    if (main_thread::is_current()) delete o;
    else main_thread::post([o] { delete o; });
  });
}

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto& handler = *static_cast<RequestHandler*>(user_data);
  // The reply and the JS context are referenced here and captured by the responder, so it can
  // answer after this callback returns, from any thread.
  auto reply_ref = released_on_main_thread(
      std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>(webkit_script_message_reply_ref(reply)));
  auto context = released_on_main_thread(GObjectPtr<JSCContext>::ref(jsc_value_get_context(value)));
  Responder responder([reply_ref, context](Responder::Answer answer) {
    auto send = [reply_ref, context, text = envelope(answer)] {
      GObjectPtr<JSCValue> v(jsc_value_new_string(context->get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_ref->get(), v.get());
    };
    // The reply value is built and returned on the main thread, so an answer given on another
    // thread is posted there.
    if (main_thread::is_current()) send();
    else main_thread::post(std::move(send));
  });
  if (!jsc_value_is_object(value)) {
    responder.reject("invalid command request");
    // Returns TRUE in every path, including these immediate rejections, so WebKit waits for the
    // reply the responder sends.
    return TRUE;
  }
  auto request = parse_request(string_property(value, "request"), string_property(value, "url"));
  if (!request) {
    responder.reject(request.error());
    return TRUE;
  }
  handler(std::move(*request), std::move(responder));
  return TRUE;
}

}  // namespace

Result<Request> parse_request(std::string_view body, std::string page_url) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("invalid command request");
  auto command = j.find("command");
  if (command == j.end() || !command->is_string()) return fail("invalid command request");
  Request r;
  r.command = command->get<std::string>();
  r.page_url = std::move(page_url);
  // A "bytes" flag equal to true marks a binary payload and leaves args unset. Otherwise a missing
  // "args" becomes an empty object, so {"command":"x"} parses with args {}.
  if (auto bytes = j.find("bytes"); bytes != j.end() && *bytes == true) {
    r.bytes_payload = true;
  } else if (auto args = j.find("args"); args != j.end()) {
    r.args = std::move(*args);
  } else {
    r.args = nlohmann::json::object();
  }
  return r;
}

std::string envelope(const Responder::Answer& answer) {
  nlohmann::ordered_json e = nlohmann::ordered_json::object();
  // ordered_json keeps "ok" first: for the value 3 the text is {"ok":true,"value":3}, and for an
  // error "e" it is {"ok":false,"error":"e"}.
  e["ok"] = answer.has_value();
  if (answer) e["value"] = *answer;
  else e["error"] = answer.error();
  // Answers may carry text that is not valid UTF-8; it reaches the page replaced, not dropped.
  return e.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void install(WebKitUserContentManager* manager, RequestHandler handler) {
  g_signal_connect_data(manager, "script-message-with-reply-received::vlShell", G_CALLBACK(on_message),
                        new RequestHandler(std::move(handler)),
                        [](gpointer p, GClosure*) { delete static_cast<RequestHandler*>(p); },
                        GConnectFlags(0));
  // The handler is registered only in the isolated world, so only the relay script sees it under
  // window.webkit.messageHandlers. A registration failure is logged and not returned.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, world))
    log::error(log::shell_target(), "command channel handler could not be registered");

  // Both scripts are injected at document start in the top frame only, so invoke and the relay
  // listener exist before the page's own scripts run.
  g_autoptr(WebKitUserScript) entry = webkit_user_script_new(
      entry_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, entry);
  g_autoptr(WebKitUserScript) relay = webkit_user_script_new_for_world(
      relay_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      world, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay);
}

}  // namespace vl::platform::channel
