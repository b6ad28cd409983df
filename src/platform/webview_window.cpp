#include "platform/webview_window.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/app_state.hpp"
#include "platform/channel.hpp"
#include "platform/cookie_file.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/local_pages.hpp"
#include "platform/log.hpp"
#include "platform/private_folder.hpp"
#include "platform/window_open.hpp"

namespace vl::platform {
namespace {

// A load asked about at its response (or its failure): only its address and frame are known.
NavigationRequest at_response(std::string url, NavigationStage stage) {
  NavigationRequest request;
  request.url = std::move(url);
  request.stage = stage;
  return request;
}

// Absolute addresses load as they are; anything else names a local page.
std::string resolve(const std::string& url) {
  if (g_uri_peek_scheme(url.c_str()) != nullptr) return url;
  return local_pages::address_of(url);
}

WebKitWebContext* web_context(AppHandle::State& state) {
  if (state.web_context) return state.web_context.get();
  auto data = state.data_dir / "webview";
  auto cache = state.cache_dir / "webview";
  for (const auto& folder : {data, cache})
    if (auto made = make_private_folder(folder); !made)
      log::warn(log::shell_target(), "web view folder {} cannot be kept private ({})", folder.string(), made.error());
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // Without a file of their own, cookies live only as long as the process.
  const auto cookies = data / "cookies.sqlite";
  if (auto usable = check_cookie_file(cookies); usable)
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  else
    log::warn(log::shell_target(), "cookie file {} cannot be used ({}): cookies are kept in memory for this run",
              cookies.string(), usable.error());
  state.web_context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  local_pages::register_scheme(state.web_context.get(), &state.context.assets, &state.context.config.csp);
  return state.web_context.get();
}

void apply_entry(GtkWindow* window, const WindowConfig& e, GdkPixbuf* icon) {
  gtk_window_set_title(window, e.title.c_str());
  gtk_window_set_default_size(window, e.width, e.height);
  GdkGeometry hints{};
  int mask = 0;
  if (e.min_width || e.min_height) {
    hints.min_width = e.min_width.value_or(0);
    hints.min_height = e.min_height.value_or(0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (e.max_width || e.max_height) {
    hints.max_width = e.max_width.value_or(G_MAXINT);
    hints.max_height = e.max_height.value_or(G_MAXINT);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(mask));
  gtk_window_set_resizable(window, e.resizable);
  gtk_window_set_decorated(window, e.decorations);
  gtk_window_set_deletable(window, e.closable);
  gtk_window_set_keep_above(window, e.always_on_top);
  gtk_window_set_keep_below(window, e.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, e.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, e.skip_taskbar);
  gtk_window_set_focus_on_map(window, e.focus);
  gtk_window_set_accept_focus(window, e.focusable);
  if (e.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (e.x && e.y) gtk_window_move(window, *e.x, *e.y);
  if (e.maximized) gtk_window_maximize(window);
  if (e.fullscreen) gtk_window_fullscreen(window);
  if (e.visible_on_all_workspaces) gtk_window_stick(window);
  if (icon) gtk_window_set_icon(window, icon);
}

// GTK's accessibility root connects a "destroy" handler to a top-level window each time it is
// shown and never removes it: without this, every show of a window shown and hidden again and
// again (the capture panel) keeps one handler more. Hidden, the window is no longer among the
// root's children, so the handlers have nothing left to do.
void drop_accessibility_destroy_handlers(GtkWidget* window, gpointer) {
  g_signal_handlers_disconnect_matched(window, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                       g_signal_lookup("destroy", GTK_TYPE_WIDGET), 0, nullptr, nullptr,
                                       atk_get_root());
}

}  // namespace

GdkPixbuf* window_icon_pixbuf(AppHandle::State& state) {
  const auto& icon = state.context.default_window_icon;
  if (state.default_icon || icon.width == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
    return state.default_icon.get();
  g_autoptr(GBytes) bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  state.default_icon.reset(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                     int(icon.height), int(icon.width) * 4));
  return state.default_icon.get();
}

Result<std::shared_ptr<GtkWebviewWindow>> GtkWebviewWindow::create(const std::shared_ptr<AppHandle::State>& state,
                                                                   const WindowConfig& entry,
                                                                   WebviewOptions options) {
  if (state->windows.contains(entry.label))
    return fail(fmt::format("a window with label {} already exists", entry.label));
  std::string url = resolve(options.url.empty() ? entry.url : options.url);
  std::shared_ptr<GtkWebviewWindow> self(new GtkWebviewWindow(state, entry.label, std::move(options)));

  GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  for (const auto& source : self->options_.init_scripts) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), script);
  }
  std::weak_ptr<GtkWebviewWindow> weak = self;
  channel::install(manager.get(), [weak](channel::Request request, Responder responder) {
    auto window = weak.lock();
    auto app = window ? window->state_.lock() : nullptr;
    if (!app) return;  // the responder rejects the call as dropped
    dispatch_call(AppHandle(app), CommandCall{std::move(request.command), std::move(request.args),
                                              request.bytes_payload, window->label_,
                                              std::move(request.page_url), std::move(responder)});
  });
  window_open::install(manager.get(), [weak](const std::string& url) {
    if (auto window = weak.lock(); window && window->options_.on_new_window) window->options_.on_new_window(url);
  });

  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(*state),
                                             "user-content-manager", manager.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(self->view_);
  webkit_settings_set_enable_javascript(settings, !entry.javascript_disabled);
  auto* raw = self.get();
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(self->view_, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(self->view_, "button-press-event", G_CALLBACK(on_button_press), raw);
  g_signal_connect(self->view_, "permission-request", G_CALLBACK(on_permission_request), raw);
  g_signal_connect(self->view_, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);

  self->window_ = gtk_application_window_new(state->gtk_app.get());
  auto* window = GTK_WINDOW(self->window_);
  apply_entry(window, entry, window_icon_pixbuf(*state));
  // A window that cannot be resized keeps its configured size.
  if (!entry.resizable) gtk_widget_set_size_request(GTK_WIDGET(self->view_), entry.width, entry.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));
  gtk_widget_show(GTK_WIDGET(self->view_));
  g_signal_connect(self->window_, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect_after(self->window_, "hide", G_CALLBACK(drop_accessibility_destroy_handlers), nullptr);

  state->windows.emplace(self->label_, self);
  self->first_url_ = url;
  if (entry.visible) {
    self->load(url);
    if (entry.focus) gtk_window_present(window);
    else gtk_widget_show(self->window_);
  } else {
    // A window made hidden loads its page when first shown: its web process, tens of MiB, is
    // only started for a window that is used.
    self->pending_url_ = std::move(url);
    self->first_map_handler_ = g_signal_connect(self->view_, "map", G_CALLBACK(on_first_map), raw);
  }
  return self;
}

void GtkWebviewWindow::load(const std::string& url) {
  program_load_ = url;
  webkit_web_view_load_uri(view_, url.c_str());
}

Status GtkWebviewWindow::alive() const {
  if (!window_) return fail(fmt::format("window {} is destroyed", label_));
  return {};
}

GtkWindow* GtkWebviewWindow::gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

Status GtkWebviewWindow::show() {
  if (auto ok = alive(); !ok) return ok;
  gtk_widget_show(window_);
  return {};
}

Status GtkWebviewWindow::hide() {
  if (auto ok = alive(); !ok) return ok;
  gtk_widget_hide(window_);
  return {};
}

Status GtkWebviewWindow::set_focus() {
  if (auto ok = alive(); !ok) return ok;
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status GtkWebviewWindow::unminimize() {
  if (auto ok = alive(); !ok) return ok;
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status GtkWebviewWindow::set_always_on_top(bool on) {
  if (auto ok = alive(); !ok) return ok;
  gtk_window_set_keep_above(GTK_WINDOW(window_), on);
  return {};
}

Result<bool> GtkWebviewWindow::is_visible() const {
  if (auto ok = alive(); !ok) return fail(ok.error());
  return bool(gtk_widget_get_visible(window_));
}

Status GtkWebviewWindow::navigate(const std::string& url) {
  if (auto ok = alive(); !ok) return ok;
  pending_url_.clear();
  load(resolve(url));
  return {};
}

Status GtkWebviewWindow::reload() {
  if (auto ok = alive(); !ok) return ok;
  program_load_ = url();
  webkit_web_view_reload(view_);
  return {};
}

Status GtkWebviewWindow::eval(const std::string& script) {
  if (auto ok = alive(); !ok) return ok;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

std::string GtkWebviewWindow::url() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

Status GtkWebviewWindow::close() {
  if (auto ok = alive(); !ok) return ok;
  // A window never shown has no close request to answer: it goes at once.
  if (gtk_widget_get_realized(window_)) gtk_window_close(GTK_WINDOW(window_));
  else gtk_widget_destroy(window_);
  return {};
}

Status GtkWebviewWindow::start_dragging() {
  if (auto ok = alive(); !ok) return ok;
  if (!last_press_) return fail("no pointer press to drag from");
  const auto& press = last_press_->button;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), int(press.button), int(press.x_root), int(press.y_root),
                             press.time);
  return {};
}

gboolean GtkWebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, int type,
                                            gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second web window is ever opened; the handler may hand the address elsewhere.
    if (self->options_.on_new_window) self->options_.on_new_window(url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!self->options_.on_navigation) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const char* method = webkit_uri_request_get_http_method(request);
  const bool redirect = webkit_navigation_action_is_redirect(action);
  // A new navigation in any frame other than the program's own load: the program's load, if still
  // under way, is being replaced (a load replaced before it starts is never reported as failed).
  // Taking a sub-frame's for it only makes a redirect of the program's load count as the page's.
  if (!redirect && self->program_load_ && url != *self->program_load_) self->program_load_.reset();
  NavigationRequest asked{url,      NavigationStage::Request, bool(webkit_navigation_action_is_user_gesture(action)),
                          redirect, method ? method : "",     self->program_load_.has_value()};
  switch (self->options_.on_navigation(asked)) {
    case NavigationVerdict::Deny:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case NavigationVerdict::DenyAskIfTopFrame:
      self->refused_unless_top_.insert(std::move(url));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case NavigationVerdict::AskAtResponse:
      self->awaiting_response_.insert(std::move(url));
      break;
    case NavigationVerdict::Allow:
      break;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

gboolean GtkWebviewWindow::decide_response(WebKitResponsePolicyDecision* decision) {
  if (!options_.on_navigation) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  std::string url = uri ? uri : "";
  awaiting_response_.erase(url);
  const auto stage = webkit_response_policy_decision_is_main_frame_main_resource(decision)
                         ? NavigationStage::TopFrameResponse
                         : NavigationStage::SubFrameResponse;
  // Anything but a refusal keeps the web view's own choice: it shows what it can, drops a response
  // of a type it cannot show, and saves one marked as an attachment into the download folder
  // without asking, as no download handler is attached.
  if (options_.on_navigation(at_response(url, stage)) != NavigationVerdict::Deny) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

// Only the top frame's failures are reported. A load refused with DenyAskIfTopFrame fails here
// when it was the top frame's: the handler is asked again, with whether the program asked for the
// load. A top-frame load let through to its response may fail before any response arrives (an
// unreachable host): the handler answers for it then, and a refusal keeps the web view's error
// page from replacing the page.
gboolean GtkWebviewWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error,
                                          gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  // A cancelled load was replaced by another one, which is the program's own if it asked for one.
  const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  const bool program_load = self->program_load_.has_value();
  if (!cancelled) self->program_load_.reset();
  if (!failing_uri) return FALSE;
  if (self->refused_unless_top_.erase(failing_uri) != 0 &&
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    auto refused = at_response(failing_uri, NavigationStage::TopFrameRefused);
    refused.program_load = program_load;
    self->options_.on_navigation(refused);
    return TRUE;
  }
  if (self->awaiting_response_.erase(failing_uri) == 0) return FALSE;
  // A cancelled load was stopped or replaced by another one: nothing is left to answer for.
  if (cancelled) return FALSE;
  const auto verdict = self->options_.on_navigation(at_response(failing_uri, NavigationStage::TopFrameResponse));
  return verdict == NavigationVerdict::Deny;
}

// A new top-frame document: loads of the frames of the last one are over, and so is the program's.
void GtkWebviewWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<GtkWebviewWindow*>(data);
  self->awaiting_response_.clear();
  self->refused_unless_top_.clear();
  self->program_load_.reset();
}

// A sub-frame's window.open after a click asks for a web view (the top frame's goes to
// window_open); none is ever made, the handler may hand the address elsewhere.
GtkWidget* GtkWebviewWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (self->options_.on_new_window) self->options_.on_new_window(uri ? uri : "");
  return nullptr;
}

gboolean GtkWebviewWindow::on_button_press(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  self->last_press_.reset(gdk_event_copy(event));
  return FALSE;
}

gboolean GtkWebviewWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Pages notify through the program's own command, never through web notifications.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  return FALSE;
}

void GtkWebviewWindow::on_first_map(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWebviewWindow*>(data);
  g_signal_handler_disconnect(self->view_, std::exchange(self->first_map_handler_, 0));
  if (self->pending_url_.empty()) return;  // navigated meanwhile
  self->load(std::exchange(self->pending_url_, {}));
}

// ---- a web process that ended ----

namespace {

// A page whose web process keeps dying is loaded again at most once in this time: never a loop.
constexpr auto revival_interval = std::chrono::minutes(1);

std::string termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    default: return fmt::format("ended (reason {})", int(reason));
  }
}

}  // namespace

// Killed, out of memory or crashed, the page's web process leaves the window blank. Its page (the
// address it showed, else the one it was made with) is loaded again through the navigation
// policy, unless it was already loaded again less than a minute ago.
void GtkWebviewWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                 gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // the program's own doing
  auto* self = static_cast<GtkWebviewWindow*>(data);
  const auto now = std::chrono::steady_clock::now();
  if (self->last_revival_ && now - *self->last_revival_ < revival_interval) {
    log::error(log::shell_target(),
               "the web process of window {} {} again within a minute; the window stays blank until it is reloaded",
               self->label_, termination_text(reason));
    return;
  }
  self->last_revival_ = now;
  log::error(log::shell_target(), "the web process of window {} {}; its page is loaded again", self->label_,
             termination_text(reason));
  std::string url = self->url();
  self->load(url.empty() ? self->first_url_ : url);
}

void GtkWebviewWindow::on_destroy(GtkWidget*, gpointer data) {
  static_cast<GtkWebviewWindow*>(data)->on_destroyed();
}

void GtkWebviewWindow::on_destroyed() {
  auto keep = shared_from_this();
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  view_ = nullptr;
  auto state = state_.lock();
  if (!state) return;
  if (auto it = state->windows.find(label_); it != state->windows.end() && it->second.get() == this)
    state->windows.erase(it);
  AppHandle app(state);
  auto handlers = state->window_event_handlers;
  for (const auto& handler : handlers) handler(app, *this, WindowEvent::Destroyed);
}

}  // namespace vl::platform
