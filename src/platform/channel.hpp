#pragma once
// The command channel between a page and the program. The page's top frame gets the entry point
// window.__VL_SHELL__.invoke(command, args), a promise of the command's JSON answer that rejects
// with the plain failure text. Its requests are relayed by a top-frame-only script in an isolated
// script world, which adds the page's address as that world sees it (the page cannot fake it),
// to a native handler registered with reply in that world only. Sub-frames get neither.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "platform/command.hpp"
#include "platform/result.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vl::platform::channel {

struct Request {
  std::string command;
  nlohmann::json args;
  bool bytes_payload = false;
  std::string page_url;
};

// Reads the relayed request body {"command", "args"?, "bytes"?}; missing args are {}.
Result<Request> parse_request(std::string_view body, std::string page_url);

// The reply the page's promise settles with: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string envelope(const Responder::Answer& answer);

// Called on the main thread for every request of the web view; the responder may answer from
// any thread.
using RequestHandler = std::function<void(Request, Responder)>;

// Adds the entry point, the relay and the native handler to a web view's own content manager.
void install(WebKitUserContentManager* manager, RequestHandler handler);

}  // namespace vl::platform::channel
